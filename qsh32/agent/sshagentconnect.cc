// The agent transport: connects to the agent's message window and puts a
// bridge between the caller's packets and the agent's frames; and the
// hand-off calls that send one key pair to the agent.
#include "qsh32/agent/sshagentconnect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/instancelock.h"
#include "platform/msgwindow.h"
#include "qsh32/agent/sshagentbridge.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/net/sshfdstream.h"

namespace sshagent {
namespace {

constexpr size_t kReadChunk = 16 * 1024;
// Packets the bridge may hold waiting before the client is read no more.
constexpr size_t kMaxQueuedPackets = 8;

// Writes as much of *pending as the stream takes.  False when the stream
// can take no more ever.
bool WritePending(SshStream stream, std::string* pending) {
  while (!pending->empty()) {
    int n = ssh_stream_write(stream, reinterpret_cast<const unsigned char*>(pending->data()),
                             pending->size());
    if (n == 0) return false;
    if (n < 0) break;
    std::string rest(*pending, static_cast<size_t>(n));
    ssh_wipe_string(pending);
    *pending = std::move(rest);
  }
  return true;
}

// Reads what the agent's descriptor has into the frame reader.  Returns
// false at the end of input.
bool ReadFrames(SshStream stream, platform::MsgFrameReader* reader) {
  unsigned char buffer[kReadChunk];
  for (;;) {
    int n = ssh_stream_read(stream, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n < 0) return true;
    reader->Feed(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    ssh_memzero(buffer, static_cast<size_t>(n));
  }
}

// One bridged connection: the bridge's end of the caller's stream pair and
// the stream over the agent's socket.
struct BridgeConnection {
  AgentBridge bridge;
  platform::MsgFrameReader reader;
  SshStream client = nullptr;
  SshStream agent = nullptr;
  std::string to_client;
  std::string to_agent;
  bool client_input_ended = false;
  bool eof_sent = false;
  bool gone = false;  // the caller's end is gone: everything goes

  ~BridgeConnection() {
    ssh_wipe_string(&to_agent);
    if (client) ssh_stream_destroy(client);
    if (agent) ssh_stream_destroy(agent);
  }

  void ReadClient() {
    unsigned char buffer[kReadChunk];
    while (!client_input_ended && to_client.empty() &&
           (bridge.ended() || bridge.queued() < kMaxQueuedPackets)) {
      int n = ssh_stream_read(client, buffer, sizeof buffer);
      if (n < 0) break;
      if (n == 0) {
        client_input_ended = true;
        bridge.ClientEof();
        break;
      }
      // Once the bridge has ended, input is only read to see its end.
      if (!bridge.ended()) bridge.FeedClient(buffer, static_cast<size_t>(n));
      ssh_memzero(buffer, static_cast<size_t>(n));
      to_client += bridge.TakeClientOutput();
    }
  }

  void ReadAgent() {
    if (!agent) return;
    bool open = ReadFrames(agent, &reader);
    platform::MsgFrame frame;
    platform::MsgFrameReader::Result result;
    while ((result = reader.Next(&frame)) == platform::MsgFrameReader::kFrame) {
      bridge.FeedAgent(frame);
      ssh_wipe_string(&frame.data);
    }
    if (!open || result == platform::MsgFrameReader::kTooLarge) bridge.AgentGone();
  }

  // Serves whatever is possible now: until a turn moves nothing.
  void Run() {
    for (bool moved = true; moved && !gone;) {
      const size_t queued = bridge.queued();
      const bool was_outstanding = bridge.outstanding();
      const bool was_ended = bridge.ended();
      ReadAgent();
      to_client += bridge.TakeClientOutput();
      ReadClient();
      to_client += bridge.TakeClientOutput();
      to_agent += bridge.TakeAgentOutput();
      if (agent && !WritePending(agent, &to_agent)) bridge.AgentGone();
      const size_t unwritten = to_client.size();
      if (!WritePending(client, &to_client)) {
        gone = true;
        return;
      }
      if (bridge.ended()) {
        if (agent) {
          ssh_stream_destroy(agent);
          agent = nullptr;
        }
        if (to_client.empty() && !eof_sent) {
          eof_sent = true;
          ssh_stream_output_eof(client);
        }
        if (eof_sent && client_input_ended) gone = true;
      }
      moved = (unwritten > 0 && to_client.empty()) || queued != bridge.queued() ||
              was_outstanding != bridge.outstanding() || was_ended != bridge.ended();
    }
  }

  static void Finish(BridgeConnection* c) {
    if (c->gone) delete c;  // the streams' own destruction waits for the loop
  }

  static void ClientEvent(SshStreamNotification notification, void* context) {
    BridgeConnection* c = static_cast<BridgeConnection*>(context);
    if (notification == SSH_STREAM_DISCONNECTED) {
      c->gone = true;
    } else {
      c->Run();
    }
    Finish(c);
  }

  static void AgentEvent(SshStreamNotification notification, void* context) {
    BridgeConnection* c = static_cast<BridgeConnection*>(context);
    if (notification == SSH_STREAM_DISCONNECTED) {
      c->ReadAgent();  // what came before the end still counts
      c->bridge.AgentGone();
    }
    c->Run();
    Finish(c);
  }
};

}  // namespace

SshStream AgentBridgeStream(int fd) {
  SshStream agent = ssh_stream_fd_wrap(fd, true);
  if (!agent) {
    close(fd);
    return nullptr;
  }
  SshStream caller, ours;
  ssh_stream_pair_create(&caller, &ours);
  BridgeConnection* c = new BridgeConnection;
  c->client = ours;
  c->agent = agent;
  ssh_stream_set_callback(ours, BridgeConnection::ClientEvent, c);
  ssh_stream_set_callback(agent, BridgeConnection::AgentEvent, c);
  return caller;
}

}  // namespace sshagent

// ---- Connecting ----

namespace {

struct ConnectAnswer {
  KvGafpConnectCallback callback;
  void* context;
  SshStream stream;
};

void DeliverConnect(void* context) {
  ConnectAnswer* answer = static_cast<ConnectAnswer*>(context);
  KvGafpConnectCallback callback = answer->callback;
  void* caller_context = answer->context;
  SshStream stream = answer->stream;
  delete answer;
  callback(stream, caller_context);
}

}  // namespace

void kv_pseudo_gafp_connect(const char* name, KvGafpConnectCallback callback, void* context) {
  if (!callback) return;
  SshStream stream = nullptr;
  // The SSH1 names are the same agent: its packets are the same, so is the
  // bridge.
  if (name && (std::strcmp(name, KV_AGENT_WINDOW_TITLE) == 0 ||
               std::strcmp(name, KV_AGENT_WINDOW_TITLE_SSH1) == 0 ||
               std::strcmp(name, KV_AGENT_CADRELLE_NAME_SSH1) == 0)) {
    int fd = platform::MessageWindowConnect(KV_AGENT_WINDOW_TITLE);
    if (fd >= 0) stream = sshagent::AgentBridgeStream(fd);
  }
  ssh_register_timeout(0, 0, DeliverConnect, new ConnectAnswer{callback, context, stream});
}

int kv_pseudo_gafp_is_agent_available(void) {
  const std::string path = platform::MessageWindowSocketPath(KV_AGENT_WINDOW_TITLE);
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != geteuid()) {
    return 0;
  }
  return platform::IsInstanceLockHeld(KV_AGENT_LOCK_NAME, platform::MessageWindowDir()) ? 1 : 0;
}

int kv_pseudo_gafp_open_gui(void) {
  return platform::PostMessageWindowFrame(KV_AGENT_WINDOW_TITLE, sshagent::kFrameOpenWindow, "")
             ? 1
             : 0;
}

// ---- Handing a key pair over ----

struct PellwodeHandleRec {
  int fd = -1;
  SshStream stream = nullptr;
  platform::MsgFrameReader reader;
  std::string out;
  PellwodeAddKeyPairDone done = nullptr;
  void* context = nullptr;
  bool finished = false;

  ~PellwodeHandleRec() {
    ssh_wipe_string(&out);
    if (stream) {
      ssh_stream_destroy(stream);
    } else if (fd >= 0) {
      close(fd);
    }
  }
};

namespace {

constexpr int32_t kAddRequestId = 1;

void AddTimedOut(void* context);

// Reports the answer once and releases the handle.
void AddFinished(PellwodeHandle h, int status) {
  if (h->finished) return;
  h->finished = true;
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, h);
  PellwodeAddKeyPairDone done = h->done;
  void* context = h->context;
  delete h;
  done(status, context);
}

void AddTimedOut(void* context) { AddFinished(static_cast<PellwodeHandle>(context), -1); }

// The status of the agent's answer to the add request, or -2 while none
// is there yet.
int AddAnswer(PellwodeHandle h) {
  platform::MsgFrame frame;
  switch (h->reader.Next(&frame)) {
    case platform::MsgFrameReader::kNeedMore: return -2;
    case platform::MsgFrameReader::kTooLarge: return -1;
    case platform::MsgFrameReader::kFrame: break;
  }
  if (frame.code == sshagent::kFrameFailure) return 1;  // the agent could not take it
  sshagent::FieldReader r(frame.data);
  int32_t id, status;
  if (frame.code != sshagent::kFrameAdd || !r.Int(&id) || id != kAddRequestId || !r.Int(&status) ||
      !r.AtEnd() || (status != 0 && status != 1)) {
    return -1;
  }
  return status;
}

void AddEvent(SshStreamNotification, void* context) {
  PellwodeHandle h = static_cast<PellwodeHandle>(context);
  if (!sshagent::WritePending(h->stream, &h->out)) return AddFinished(h, -1);
  bool open = sshagent::ReadFrames(h->stream, &h->reader);
  int status = AddAnswer(h);
  if (status != -2) return AddFinished(h, status);
  if (!open) AddFinished(h, -1);
}

void AddStart(void* context) {
  PellwodeHandle h = static_cast<PellwodeHandle>(context);
  h->stream = ssh_stream_fd_wrap(h->fd, true);
  if (!h->stream) return AddFinished(h, -1);
  ssh_stream_set_callback(h->stream, AddEvent, h);
  // The stream reports output room only after a write that had to wait.
  AddEvent(SSH_STREAM_CAN_OUTPUT, h);
}

}  // namespace

PellwodeHandle PELLWODE_Available(int, int) {
  int fd = platform::MessageWindowConnect(KV_AGENT_WINDOW_TITLE);
  if (fd < 0) return nullptr;
  PellwodeHandle h = new PellwodeHandleRec;
  h->fd = fd;
  return h;
}

int PELLWODE_AddKeyPair(PellwodeHandle handle, int timeout_ms, PellwodeAddKeyPairDone done,
                        void* context, const PellwodeKeyEntry* entry,
                        const unsigned char* private_blob, size_t private_len) {
  if (!handle) return -1;
  if (!done || !entry || entry->kind != 1 || !entry->blob || entry->blob_len == 0 ||
      !private_blob || private_len == 0) {
    PELLWODE_Release(handle);
    return -1;
  }
  sshagent::FieldWriter body;
  const char* comment = entry->comment ? entry->comment : "";
  body.Int(kAddRequestId).Int(0);  // no forwarding hosts
  body.Int(entry->kind).Bytes(entry->blob, entry->blob_len).Bytes(comment, std::strlen(comment));
  body.Int(entry->lifetime).Int(entry->ssh1).Bytes(private_blob, private_len);
  handle->out =
      platform::EncodeMsgFrame(sshagent::kFrameAdd, platform::kMsgFrameHasSender, body.data());
  handle->done = done;
  handle->context = context;
  if (timeout_ms >= 0)
    ssh_register_timeout(timeout_ms / 1000, (timeout_ms % 1000) * 1000L, AddTimedOut, handle);
  // Everything from the loop: done never runs inside this call.
  ssh_register_timeout(0, 0, AddStart, handle);
  return 0;
}

void PELLWODE_Release(PellwodeHandle handle) {
  if (handle) {
    ssh_cancel_timeouts(SSH_ALL_CALLBACKS, handle);
    delete handle;
  }
}
