// The bridge between SSH agent packets and the agent's frames: requests are
// served one at a time in arrival order; each goes to the agent as one frame
// with an id of the bridge's, and the agent's answer becomes the reply packet.
#include "qsh32/agent/sshagentbridge.h"

#include <utility>

#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshwire.h"

namespace sshagent {
namespace {

// Translates between two byte formats held in memory buffers. FeedClient cuts client bytes into
// packets on queue_, and Pump passes them to Serve, which either answers at once through Packet or
// Failure or hands a frame to SendFrame. A sent frame sets outstanding_, which stops Pump until
// FeedAgent has matched the answer by id, written the client's packet and pumped again. Callers
// collect the results with the two Take calls; once ended_ is set nothing here clears it, and
// further input is ignored.
constexpr int32_t kAgentProtocolVersion = 2;
constexpr char kDeleteAllTarget[] = "*all*";
constexpr char kChallengeResponse[] = "ssh1-challenge-response";

// Constraint types of the add request.
enum : unsigned {
  kConstraintLifetimeHigh = 50,  // dropped: the agent keeps no such limit
  kConstraintLifetime = 51,
  kConstraintUses = 52,          // dropped likewise
  kConstraintForwardPath = 100,  // dropped likewise
  kConstraintSsh1 = 150,
};

// Field kinds of the agent's encoding.
constexpr uint32_t kFieldInt = 0;
constexpr uint32_t kFieldBytes = 1;

// Appends the value low byte first whatever the host's byte order: 0x40D becomes 0D 04 00 00.
void PutWord(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

// ---- Fields ----

FieldWriter& FieldWriter::Int(int32_t value) {
  // An integer field takes 12 bytes: kind 0, length 4, then the value.
  PutWord(&data_, kFieldInt);
  PutWord(&data_, 4);
  PutWord(&data_, static_cast<uint32_t>(value));
  return *this;
}

FieldWriter& FieldWriter::Bytes(const void* data, size_t len) {
  PutWord(&data_, kFieldBytes);
  PutWord(&data_, static_cast<uint32_t>(len));
  data_.append(static_cast<const char*>(data), len);
  return *this;
}

FieldWriter::~FieldWriter() { ssh_wipe_string(&data_); }

// Since pos_ moves only after a length check, it never passes the end and the subtraction cannot
// wrap. A failure clears ok_, so every later read fails too.
bool FieldReader::Word(uint32_t* value) {
  if (!ok_ || data_.size() - pos_ < 4) return ok_ = false;
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
  pos_ += 4;
  *value = v;
  return true;
}

// All three words are consumed before the kind and length are checked; a mismatch makes the reader
// fail for good, so the position no longer matters. The value is written only on success.
bool FieldReader::Int(int32_t* value) {
  uint32_t kind, length, v;
  if (!Word(&kind) || !Word(&length) || !Word(&v)) return false;
  if (kind != kFieldInt || length != 4) return ok_ = false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool FieldReader::Bytes(std::string* value) {
  uint32_t kind, length;
  if (!Word(&kind) || !Word(&length)) return false;
  // The length comes from the agent, so it is compared with what is left before anything is
  // copied.
  if (kind != kFieldBytes || data_.size() - pos_ < length) return ok_ = false;
  value->assign(data_, pos_, length);
  pos_ += length;
  return true;
}

// ---- The bridge ----

AgentBridge::AgentBridge() = default;

AgentBridge::~AgentBridge() {
  ssh_wipe_string(&in_);
  for (std::string& packet : queue_) ssh_wipe_string(&packet);
  ssh_wipe_string(&to_agent_);
}

void AgentBridge::FeedClient(const unsigned char* data, size_t len) {
  if (ended_) return;
  in_.append(reinterpret_cast<const char*>(data), len);
  for (;;) {
    sshwire::Reader header(reinterpret_cast<const unsigned char*>(in_.data()), in_.size());
    uint32_t length;
    if (!header.Uint32(&length)) break;
    // A length of zero would leave no type byte, and Pump reads bytes[0] of each queued packet
    // unchecked.
    if (length == 0 || length > kMaxPacket) {
      // No packet can be cut out of what follows: the stream ends.
      ended_ = true;
      ssh_wipe_string(&in_);
      return;
    }
    // An incomplete packet stays in in_, prefix included, and is parsed again from its start when
    // more bytes arrive.
    if (header.remaining() < length) break;
    // The queued copy leaves out the 4-byte length. With 12 bytes buffered and a length of 5, the
    // packet is bytes 4 to 8 and the rest starts at byte 9.
    queue_.emplace_back(in_, 4, length);
    std::string rest(in_, 4 + length);
    // The old buffer may hold a private key, so the tail is copied out first and the buffer wiped
    // before it is replaced.
    ssh_wipe_string(&in_);
    in_ = std::move(rest);
  }
  Pump();
}

void AgentBridge::ClientEof() {
  client_eof_ = true;
  // An idle bridge ends right here; with a request still waiting, the Pump call after its answer
  // ends it.
  Pump();
}

// Client output already produced is kept for TakeClientOutput, while queued packets are no longer
// served because Pump stops on ended_.
void AgentBridge::AgentGone() {
  ended_ = true;
  outstanding_ = 0;
}

std::string AgentBridge::TakeClientOutput() { return std::exchange(to_client_, std::string()); }

std::string AgentBridge::TakeAgentOutput() { return std::exchange(to_agent_, std::string()); }

// Loops because some packets, such as version requests, notices and refusals, send no frame and
// leave outstanding_ at 0; the first one that does send a frame stops the loop.
void AgentBridge::Pump() {
  while (!ended_ && !outstanding_ && !queue_.empty()) {
    std::string packet = std::move(queue_.front());
    queue_.pop_front();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet.data());
    Serve(bytes[0], bytes + 1, packet.size() - 1);
    ssh_wipe_string(&packet);
  }
  // Bytes of an unfinished packet in in_ do not delay the end, as no more input will complete
  // them.
  if (client_eof_ && !outstanding_ && queue_.empty()) ended_ = true;
}

void AgentBridge::Packet(unsigned type, const std::string& payload) {
  sshwire::Writer w;
  w.BeginFrame().Byte(type).Raw(payload.data(), payload.size()).EndFrame();
  if (w.End()) to_client_.append(reinterpret_cast<const char*>(w.data()), w.size());
}

void AgentBridge::Failure(uint32_t code) {
  sshwire::Writer w;
  w.Uint32(code);
  Packet(kPacketFailure, std::string(reinterpret_cast<const char*>(w.data()), w.size()));
}

// The id and the source chain that begin every request.
std::string AgentBridge::Head() {
  FieldWriter f;
  f.Int(next_id_);
  f.Int(static_cast<int32_t>(chain_.size()));
  for (const std::string& host : chain_) f.Bytes(host);
  return f.data();
}

// Expects outstanding_ to be 0, which Pump ensures, since there is room to remember just one
// request. An oversized request is answered with a failure, uses up no id and leaves the bridge
// free for the next packet.
void AgentBridge::SendFrame(uint32_t code, const std::string& body) {
  std::string data = Head() + body;
  if (data.size() > platform::kMsgFrameMaxData) {
    // The agent would drop the whole connection for it.
    ssh_wipe_string(&data);
    Failure(kCodeMalformed);
    return;
  }
  to_agent_ += platform::EncodeMsgFrame(code, platform::kMsgFrameHasSender, data);
  ssh_wipe_string(&data);
  outstanding_ = code;
  outstanding_id_ = next_id_;
  // Wraps to 1 rather than overflowing the signed id, so ids stay positive.
  next_id_ = next_id_ == INT32_MAX ? 1 : next_id_ + 1;
}

void AgentBridge::Serve(unsigned type, const unsigned char* payload, size_t len) {
  sshwire::Reader r(payload, len);
  FieldWriter body;
  switch (type) {
    case kPacketVersionRequest: {
      // Named or bare: the bridge itself is the agent of version 2.
      sshwire::Writer w;
      w.Uint32(kAgentProtocolVersion);
      Packet(kPacketVersionResponse,
             std::string(reinterpret_cast<const char*>(w.data()), w.size()));
      return;
    }
    case kPacketListKeys:
      if (!r.AtEnd()) return Failure(kCodeMalformed);
      return SendFrame(kFrameList, std::string());
    case kPacketPrivateKeyOp: {
      std::string name, blob, data;
      if (!r.String(&name) || !r.String(&blob)) return Failure(kCodeMalformed);
      // This operation's data is everything after the blob, with no length prefix of its own;
      // other operations carry it as one string that must end the packet.
      if (name == kChallengeResponse) {
        const unsigned char* rest;
        size_t rest_len;
        r.Rest(&rest, &rest_len);
        data.assign(reinterpret_cast<const char*>(rest), rest_len);
      } else if (!r.String(&data) || !r.AtEnd()) {
        return Failure(kCodeMalformed);
      }
      body.Bytes(name).Bytes(blob).Bytes(data);
      return SendFrame(kFrameOp, body.data());
    }
    case kPacketAddKey: {
      std::string private_blob, public_blob, comment;
      // These values go to the agent when the packet names no such constraint.
      int32_t lifetime = -1, ssh1 = 1;
      bool ok = r.String(&private_blob) && r.String(&public_blob) && r.String(&comment);
      while (ok && r.remaining() > 0) {
        unsigned constraint;
        uint32_t number;
        bool flag;
        if (!r.Byte(&constraint)) break;
        switch (constraint) {
          case kConstraintLifetimeHigh:
          // A dropped constraint's number must still be read, or its bytes would be taken for the
          // next constraint type.
          case kConstraintUses: ok = r.Uint32(&number); break;
          case kConstraintLifetime:
            ok = r.Uint32(&number);
            lifetime = static_cast<int32_t>(number);
            break;
          case kConstraintForwardPath: ok = r.String(nullptr); break;
          case kConstraintSsh1:
            // A packet cut off after the constraint byte leaves no flag.
            ok = r.Boolean(&flag);
            if (ok) ssh1 = flag ? 1 : 0;
            break;
          // The size of an unknown constraint's value is not known, so nothing after it can be
          // parsed and the whole request is refused.
          default: ok = false;
        }
      }
      if (ok && !r.ok()) ok = false;
      if (ok) {
        body.Int(1).Bytes(public_blob).Bytes(comment).Int(lifetime).Int(ssh1).Bytes(private_blob);
        SendFrame(kFrameAdd, body.data());
      } else {
        Failure(kCodeMalformed);
      }
      // Both outcomes reach this wipe, which is why the parsing above records errors in ok instead
      // of returning early.
      ssh_wipe_string(&private_blob);
      return;
    }
    case kPacketDeleteAll:
      if (!r.AtEnd()) return Failure(kCodeMalformed);
      // The size without the final NUL: 5 bytes for the target text.
      body.Bytes(kDeleteAllTarget, sizeof kDeleteAllTarget - 1);
      return SendFrame(kFrameDelete, body.data());
    case kPacketDeleteKey: {
      std::string blob, description;
      if (!r.String(&blob) || !r.String(&description) || !r.AtEnd()) return Failure(kCodeMalformed);
      // The agent deletes by blob and name; without a name nothing matches.
      if (description.empty()) return Failure(kCodeRefused);
      body.Bytes(blob).Bytes(description);
      return SendFrame(kFrameDelete, body.data());
    }
    case kPacketForwardingNotice: {
      std::string host, address;
      uint32_t port;
      if (!r.String(&host) || !r.String(&address) || !r.Uint32(&port) || !r.AtEnd())
        return Failure(kCodeMalformed);
      // The agent cannot read an empty name (and would refuse every later
      // request of the stream): a host without a name goes by its address.
      if (host.empty()) host = address.empty() ? "UNKNOWN" : address;
      size_t total = 0;
      // Each host costs its text plus 8 bytes for the kind and length words, so an 11-byte name
      // counts as 19.
      for (const std::string& h : chain_) total += h.size() + 8;
      if (total + host.size() + 8 > platform::kMsgFrameMaxData) {
        ended_ = true;  // no request could carry this chain any more
        return;
      }
      // A notice gets no reply. Requests served after it carry the longer chain, because Head
      // writes chain_ afresh for each frame.
      chain_.push_back(host);
      return;
    }
    case kPacketLock:
    case kPacketUnlock:
    case kPacketRandom: return Failure(kCodeUnsupported);
    default: return Failure(kCodeMalformed);
  }
}

void AgentBridge::FeedAgent(const platform::MsgFrame& frame) {
  if (!outstanding_ || ended_) return;  // nothing asked: not an answer
  // Accepted for whichever request is waiting, without looking at an id.
  if (frame.code == kFrameFailure) {
    outstanding_ = 0;
    Failure(kCodeMalformed);
    Pump();
    return;
  }
  FieldReader r(frame.data);
  int32_t id;
  // Returning with outstanding_ still set keeps the bridge waiting for the right answer.
  if (!r.Int(&id) || id != outstanding_id_) return;  // another request's: not ours
  const uint32_t asked = outstanding_;
  outstanding_ = 0;
  // List and operation requests have reply codes of their own; add and delete are answered under
  // the request's code.
  const uint32_t expected = asked == kFrameList ? kFrameListReply
                            : asked == kFrameOp ? kFrameOpReply
                                                : asked;
  int32_t status;
  if (frame.code != expected) {
    Failure(kCodeMalformed);
  } else if (asked == kFrameOp && r.AtEnd()) {
    Failure(kCodeLocked);  // the id alone: the agent stayed locked
  } else if (!r.Int(&status)) {
    Failure(kCodeMalformed);
  } else if (asked == kFrameList) {
    int32_t count;
    sshwire::Writer w;
    bool ok = status == 0 && r.Int(&count) && count >= 0;
    if (ok) w.Uint32(static_cast<uint32_t>(count));
    // A count larger than the frame really holds ends at the first entry that cannot be read, and
    // the client gets a failure instead of a partial list.
    for (int32_t i = 0; ok && i < count; ++i) {
      int32_t kind, lifetime, ssh1;
      std::string blob, comment;
      ok = r.Int(&kind) && r.Bytes(&blob) && r.Bytes(&comment) && r.Int(&lifetime) && r.Int(&ssh1);
      // Kind, lifetime and the last flag are read only to reach the next entry; the client
      // receives blob and comment.
      if (ok) w.String(blob).String(comment);
    }
    if (ok && r.AtEnd() && w.End()) {
      Packet(kPacketKeyList, std::string(reinterpret_cast<const char*>(w.data()), w.size()));
    } else {
      Failure(kCodeMalformed);
    }
  } else if (asked == kFrameOp) {
    std::string result;
    if (status == 0 && r.Bytes(&result) && r.AtEnd()) {
      sshwire::Writer w;
      w.String(result);
      Packet(kPacketOpComplete, std::string(reinterpret_cast<const char*>(w.data()), w.size()));
    } else if ((status == 3 || status == 4) && r.AtEnd()) {
      Failure(status == 3 ? kCodeOpFailed : kCodeKeyUnknown);
    } else {
      Failure(kCodeMalformed);
    }
  } else if (!r.AtEnd() || (status != 0 && status != 1)) {
    Failure(kCodeMalformed);
  } else if (status == 0) {
    Packet(kPacketSuccess, std::string());
  } else {
    Failure(kCodeRefused);
  }
  Pump();
}

}  // namespace sshagent
