// The bridge between the SSH agent packets a client speaks and the agent
// program's message-window frames.  The translation itself does no I/O:
// bytes and frames go in, bytes and frames come out, so it is driven the
// same way by the transport's stream (sshagentconnect.cc), by tests and by
// the fuzzer.  The mapping is described with kv_pseudo_gafp_connect.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/msgwindow.h"
#include "qsh32/net/sshstream.h"

namespace sshagent {

// The agent program's frame codes.
constexpr uint32_t kFrameList = 0x40D;
constexpr uint32_t kFrameListReply = 0x40E;
constexpr uint32_t kFrameOp = 0x411;
constexpr uint32_t kFrameOpReply = 0x412;
constexpr uint32_t kFrameAdd = 0x414;
constexpr uint32_t kFrameDelete = 0x415;
constexpr uint32_t kFrameOpenWindow = 0x416;
constexpr uint32_t kFrameFailure = 0x428;

// The SSH agent packet types the bridge speaks.
enum : unsigned {
  kPacketVersionRequest = 1,
  kPacketSuccess = 101,
  kPacketFailure = 102,
  kPacketVersionResponse = 103,
  kPacketKeyList = 104,
  kPacketOpComplete = 105,
  kPacketAddKey = 202,
  kPacketDeleteAll = 203,
  kPacketListKeys = 204,
  kPacketPrivateKeyOp = 205,
  kPacketForwardingNotice = 206,
  kPacketDeleteKey = 207,
  kPacketLock = 208,
  kPacketUnlock = 209,
  kPacketRandom = 213,
};

// Failure codes of 102.
enum : uint32_t {
  kCodeOpFailed = 3,
  kCodeKeyUnknown = 4,
  kCodeLocked = 5,
  kCodeRefused = 6,
  kCodeMalformed = 7,
  kCodeUnsupported = 8,
};

// The largest packet accepted from the client: what fits one frame.
constexpr size_t kMaxPacket = platform::kMsgFrameMaxData;

// The agent's little-endian fields (a 32-bit kind, 0 integer or 1 bytes, a
// 32-bit length, the data): what the bridge writes into frames.
class FieldWriter {
 public:
  FieldWriter& Int(int32_t value);
  FieldWriter& Bytes(const void* data, size_t len);
  FieldWriter& Bytes(const std::string& text) { return Bytes(text.data(), text.size()); }
  const std::string& data() const { return data_; }
  ~FieldWriter();  // wipes: add requests carry private keys

 private:
  std::string data_;
};

// Reads the agent's fields from the front of a frame; every read checks the
// remaining length and the first failure sticks.  A byte field of length 0
// reads as empty.
class FieldReader {
 public:
  FieldReader(const std::string& data) : data_(data) {}
  bool Int(int32_t* value);
  bool Bytes(std::string* value);
  bool AtEnd() const { return ok_ && pos_ == data_.size(); }
  bool ok() const { return ok_; }

 private:
  bool Word(uint32_t* value);
  const std::string& data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class AgentBridge {
 public:
  AgentBridge();
  ~AgentBridge();
  AgentBridge(const AgentBridge&) = delete;
  AgentBridge& operator=(const AgentBridge&) = delete;

  // Bytes the client wrote.
  void FeedClient(const unsigned char* data, size_t len);
  // The client ended its output: nothing more is sent to the agent once
  // what is queued has been answered.
  void ClientEof();
  // A frame from the agent.
  void FeedAgent(const platform::MsgFrame& frame);
  // The agent's connection ended (or sent more than a frame may hold).
  void AgentGone();

  // Packet bytes for the client, taken.
  std::string TakeClientOutput();
  // Encoded frames for the agent, taken.
  std::string TakeAgentOutput();
  // True once the stream is to end (after the client output is delivered).
  bool ended() const { return ended_; }
  // Whole packets waiting their turn.
  size_t queued() const { return queue_.size(); }
  // True while a request waits for the agent's answer.
  bool outstanding() const { return outstanding_ != 0; }
  // The hosts of the forwarding notices seen, in order.
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  void Pump();
  void Serve(unsigned type, const unsigned char* payload, size_t len);
  void SendFrame(uint32_t code, const std::string& body);
  void Packet(unsigned type, const std::string& payload);
  void Failure(uint32_t code);
  void Answer(const platform::MsgFrame& frame);
  std::string Head();

  std::string in_;                 // client bytes not yet a whole packet
  std::deque<std::string> queue_;  // whole packets waiting their turn
  std::string to_client_;
  std::string to_agent_;
  std::vector<std::string> chain_;
  int32_t next_id_ = 1;
  uint32_t outstanding_ = 0;  // the frame code of the request waiting, 0 none
  int32_t outstanding_id_ = 0;
  bool client_eof_ = false;
  bool ended_ = false;
};

// A stream whose other end is a bridge over `fd`, a connected descriptor
// to the agent's message window (taken; closed when the stream goes).
SshStream AgentBridgeStream(int fd);

}  // namespace sshagent
