// Fuzz target for the agent bridge's packet side: what a forwarded agent
// channel sends goes into the bridge in pieces, and a stand-in agent
// answers every frame the bridge sends with bytes of the input.  Input:
// byte 0 sets the piece size, bytes 1-2 (big-endian) the length of the
// channel's bytes that follow; the rest are the agent's answers, each a
// selector byte, a length byte and that many bytes of answer data.
//
// What must hold: the bridge sends well-formed frames with the sender flag,
// one at a time, each beginning with a fresh id and the chain it reports;
// the client gets whole packets of the reply types only, a failure carries
// exactly its code, and never more replies than requests.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/msgwindow.h"
#include "qsh32/agent/sshagentbridge.h"
#include "qsh32/util/sshwire.h"

namespace {

using sshagent::AgentBridge;

struct Answers {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  // The next answer to a frame with this id and code, or false when the
  // agent stays silent.
  bool Next(int32_t id, uint32_t asked, platform::MsgFrame* out) {
    if (n - pos < 2) return false;
    const uint8_t selector = p[pos];
    size_t len = p[pos + 1];
    pos += 2;
    if (len > n - pos) len = n - pos;
    std::string body(reinterpret_cast<const char*>(p + pos), len);
    pos += len;
    static const uint32_t kCodes[] = {0x40E, 0x412, 0x414, 0x415, 0x428, 0x40D};
    out->code = (selector & 0x80) ? kCodes[selector % 6]
                                  : (asked == sshagent::kFrameList ? 0x40E
                                     : asked == sshagent::kFrameOp ? 0x412
                                                                   : asked);
    out->flags = 0;
    // Mostly the right id, so that the answer's fields get read.
    out->data = ((selector & 0x40) ? sshagent::FieldWriter().Int(id + 1).data()
                                   : sshagent::FieldWriter().Int(id).data()) +
                body;
    return true;
  }
};

// The client's view: whole packets of reply types.
size_t CheckReplies(const std::string& bytes) {
  sshwire::Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  size_t count = 0;
  while (r.remaining() > 0) {
    const unsigned char* packet;
    size_t len;
    if (!r.View(&packet, &len) || len == 0) abort();
    switch (packet[0]) {
      case 101:
        if (len != 1) abort();
        break;
      case 102:
      case 103:
        if (len != 5) abort();
        break;
      case 104:
      case 105: break;
      default: abort();
    }
    ++count;
  }
  return count;
}

// Every frame for the agent, checked; answered from the input.
void Serve(AgentBridge* bridge, Answers* answers, int32_t* last_id, size_t* requests_sent) {
  for (int round = 0; round < 1000; ++round) {
    const std::string out = bridge->TakeAgentOutput();
    if (out.empty()) return;
    platform::MsgFrameReader reader;
    reader.Feed(out.data(), out.size());
    platform::MsgFrame frame;
    if (reader.Next(&frame) != platform::MsgFrameReader::kFrame) abort();
    if (reader.Next(&frame) != platform::MsgFrameReader::kNeedMore || reader.pending() != 0)
      abort();  // one frame at a time
    if (frame.flags != platform::kMsgFrameHasSender) abort();
    sshagent::FieldReader fields(frame.data);
    int32_t id, count;
    if (!fields.Int(&id) || id <= *last_id || !fields.Int(&count)) abort();
    if (count != static_cast<int32_t>(bridge->chain().size())) abort();
    for (int32_t i = 0; i < count; ++i) {
      std::string host;
      if (!fields.Bytes(&host) || host != bridge->chain()[i] || host.empty()) abort();
    }
    *last_id = id;
    ++*requests_sent;
    if (!bridge->outstanding()) abort();
    platform::MsgFrame answer;
    if (!answers->Next(id, frame.code, &answer)) return;
    bridge->FeedAgent(answer);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t piece = 1 + data[0] % 64;
  size_t client_len = (static_cast<size_t>(data[1]) << 8) | data[2];
  if (client_len > size - 3) client_len = size - 3;
  const uint8_t* client = data + 3;
  Answers answers{client + client_len, size - 3 - client_len};

  AgentBridge bridge;
  int32_t last_id = 0;
  size_t requests_sent = 0;
  std::string replies;
  for (size_t pos = 0; pos < client_len && !bridge.ended(); pos += piece) {
    const size_t len = client_len - pos < piece ? client_len - pos : piece;
    bridge.FeedClient(client + pos, len);
    Serve(&bridge, &answers, &last_id, &requests_sent);
    replies += bridge.TakeClientOutput();
  }
  bridge.ClientEof();
  Serve(&bridge, &answers, &last_id, &requests_sent);
  replies += bridge.TakeClientOutput();
  if (bridge.outstanding()) {
    bridge.AgentGone();
    if (!bridge.ended() || !bridge.TakeClientOutput().empty()) abort();
  }

  // Each reply answers one packet of the channel: never more replies than
  // packets (a packet takes at least five bytes).
  if (CheckReplies(replies) > client_len / 5) abort();
  (void)requests_sent;
  return 0;
}
