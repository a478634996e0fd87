// Agent forwarding channels of the client: the forwarding requests, the
// "auth-agent" and "auth-ssh1-agent" opens and the notice filter.  One
// module for both kinds; the table Kinds below holds what differs.
#include "client/session/sshchagent.h"

#include <stdlib.h>
#include <string.h>

#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshfilterstream.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshwire.h"

// Runs both agent channel kinds through one set of functions: the exported entry points pass 0 or
// 1, which selects a row of kKinds. Sending a forwarding request marks the kind's type context,
// and a later open from the server is refused unless that mark is set. An admitted open travels in
// a ConnectRecord through the procedure in g_connect to Connected, which completes the open with
// the agent's stream. Where a notice is due, that stream is first wrapped in NoticeFilter, which
// puts the notice in front of the first data.
#define SSH_DEBUG_MODULE "Ssh2ChannelAgent"

namespace {

const unsigned int kNoticeType = 206;
const size_t kFilterBufferSize = 10240;
const size_t kAgentWindowSize = 10000;

struct Kind {
  const char* type;
  const char* request;
  const char* agent_name;
  const char* module;
  const char* request_text;
};

// The ssh1 flag is the index, so the row order is fixed: 0 is "auth-agent", 1 is
// "auth-ssh1-agent". The type strings also serve as keys for looking up the type contexts, so they
// must equal the names used in ssh_channel_agent_install.
const Kind kKinds[2] = {
    {"auth-agent", "auth-agent-req", SSH_AGENT_NAME, "Ssh2ChannelAgent",
     "sending request to start agent forwarding"},
    {"auth-ssh1-agent", "auth-ssh1-agent-req", SSH_AGENT_NAME_SSH1, "Ssh2ChannelSsh1Agent",
     "sending request to start ssh1 agent forwarding"},
};

// Shared by all connections and both kinds. It is never null, because the setter puts the default
// back for a null argument, so callers don't test it.
SshAgentConnectProc g_connect = kv_pseudo_gafp_connect;

// One incoming agent channel while the agent transport connects.
struct ConnectRecord {
  SshCommon common;
  int ssh1;
  int channel_id;
  SshConnOpenCompletionProc completion;
  void* completion_context;
};

// Context of the notice filter: the notice still to be written.
struct NoticeContext {
  // Heap memory held until it is written or the filter is destroyed; null means the notice has
  // already gone out.
  unsigned char* notice;
  size_t len;
};

// Completes an open as failed. No destroy callback is passed, so nothing would take back a channel
// count; refusals therefore have to come before ssh_common_channel_opened.
void Refuse(SshConnOpenCompletionProc completion, void* completion_context, int reason) {
  completion(reason, nullptr, false, false, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
             completion_context);
}

// Passes on everything from offset to the end of the buffer, with the notice inserted at offset
// the first time data waits there. With 200 bytes buffered and offset 150, 50 bytes wait; a
// 40-byte notice makes the buffer 240 bytes and the count passed on 90.
void NoticeFilter(SshBuffer data, size_t offset, int, SshStreamFilterCompletion completion,
                  void* completion_context, void* context) {
  NoticeContext* n = static_cast<NoticeContext*>(context);
  size_t waiting = ssh_buffer_len(data) - offset;
  if (n->notice && waiting > 0) {
    if (ssh_buffer_replace_range(data, offset, 0, n->notice, n->len) != SSH_BUFFER_OK) {
      // The notice is kept and the data held, so no agent data gets ahead of it; the next call
      // tries the insertion again.
      completion(SSH_STREAM_FILTER_HOLD, completion_context);
      return;
    }
    ssh_xfree(n->notice);
    n->notice = nullptr;
    n->len = 0;
    waiting = ssh_buffer_len(data) - offset;
  }
  completion(waiting > 0 ? static_cast<int>(waiting) : SSH_STREAM_FILTER_HOLD, completion_context);
}

// Releases a notice that was never written, as when the channel ends before any data has passed.
void NoticeDestroy(void* context) {
  NoticeContext* n = static_cast<NoticeContext*>(context);
  ssh_xfree(n->notice);
  n->notice = nullptr;
}

// Takes back the count that Connected added with ssh_common_channel_opened.
void ChannelDestroyed(int, void* context) {
  ssh_common_channel_closed(static_cast<SshCommon>(context));
}

// Accepts a whole decimal number up to 65535 and gives 0 for anything else: "22" gives 22, while
// "22a", "" and "70000" give 0. The text must not be null, since strtoul reads it.
uint32_t PortNumber(const char* text) {
  char* end = nullptr;
  unsigned long port = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || port > 65535) return 0;
  return static_cast<uint32_t>(port);
}

// Receives the connect's answer and owns the record from here on: both the failure and the success
// path free it after their last use of its fields.
void Connected(SshStream agent_stream, void* context) {
  ConnectRecord* r = static_cast<ConnectRecord*>(context);
  const Kind& kind = kKinds[r->ssh1];
  if (!agent_stream) {
    ssh_debug(kind.module, 1, "Connecting to the real agent failed.");
    Refuse(r->completion, r->completion_context, SSH_OPEN_CONNECT_FAILED);
    ssh_xfree(r);
    return;
  }
  ssh_debug(kind.module, 5, "connection to real agent established");
  SshCommon common = r->common;
  // Counted only now that a stream exists; ChannelDestroyed, passed to the completion below, is
  // the matching decrease.
  ssh_common_channel_opened(common);
  SshStream stream = agent_stream;
  // The ssh1 kind passed the same mode test in AgentOpen, but the answer may come later, so the
  // configuration is read again here.
  bool notice = !r->ssh1 || (common->config && common->config->Ssh1AgentCompatibility == 2);
  if (notice) {
    NoticeContext* n = static_cast<NoticeContext*>(ssh_xcalloc(1, sizeof(NoticeContext)));
    n->notice = ssh_channel_agent_make_notice(common->hostName ? common->hostName : "",
                                              common->remoteAddress, PortNumber(common->remotePort),
                                              &n->len);
    stream = ssh_stream_filter_create(agent_stream, kFilterBufferSize, NoticeFilter, nullptr,
                                      NoticeDestroy, n);
  }
  r->completion(SSH_OPEN_OK, stream, true, true, kAgentWindowSize, 0, nullptr, 0, nullptr,
                ChannelDestroyed, common, r->completion_context);
  ssh_xfree(r);
}

// Each failed check completes the open and returns before a ConnectRecord exists, so only an open
// that reaches g_connect has one to free.
void AgentOpen(int ssh1, int channel_id, const unsigned char* data, size_t len,
               SshConnOpenCompletionProc completion, void* completion_context, SshCommon common) {
  const Kind& kind = kKinds[ssh1];
  ssh_debug(kind.module, 5, "agent channel open request received");
  if (data && len > 0) {
    ssh_debug(kind.module, 0, "Bad agent channel open request");
    Refuse(completion, completion_context, SSH_OPEN_CONNECT_FAILED);
    return;
  }
  if (!common->client) {
    ssh_warning("Refused attempted agent connection to server.");
    Refuse(completion, completion_context, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
    return;
  }
  AgentForwardState state =
      static_cast<AgentForwardState>(ssh_common_get_type_context(common, kind.type));
  // The mark belongs to the connection, not to a session channel: one request sent on any session
  // admits agent channels of that kind from then on.
  if (!state || !state->requested) {
    ssh_warning("Refused attempted agent connection when forwarding not requested.");
    Refuse(completion, completion_context, SSH_OPEN_ADMINISTRATIVELY_PROHIBITED);
    return;
  }
  // The far side of an SSH1 agent channel speaks the agent packets, after
  // the notice, only in compatibility mode 2; otherwise it speaks the
  // traditional SSH-1 agent protocol, which nothing here translates.
  if (ssh1 && !(common->config && common->config->Ssh1AgentCompatibility == 2)) {
    ssh_debug(kind.module, 2,
              "SSH1 agent channel refused: the traditional SSH-1 agent protocol is not served.");
    Refuse(completion, completion_context, SSH_OPEN_CONNECT_FAILED);
    return;
  }
  ConnectRecord* r = static_cast<ConnectRecord*>(ssh_xcalloc(1, sizeof(ConnectRecord)));
  r->common = common;
  r->ssh1 = ssh1;
  r->channel_id = channel_id;
  r->completion = completion;
  r->completion_context = completion_context;
  // The answer may come before this call returns, and Connected frees the record, so r must not be
  // touched afterwards.
  g_connect(kind.agent_name, Connected, r);
}

// Marks the kind once the request is sent. No reply is asked for, so the mark says that forwarding
// was requested, not that the server agreed.
void SendRequest(int ssh1, SshCommon common, int channel_id) {
  const Kind& kind = kKinds[ssh1];
  ssh_debug(kind.module, 5, "%s", kind.request_text);
  ssh_conn_send_channel_request(common->conn, channel_id, kind.request, nullptr, 0, nullptr,
                                nullptr);
  AgentForwardState state =
      static_cast<AgentForwardState>(ssh_common_get_type_context(common, kind.type));
  if (state) state->requested = 1;
}

// The zeroed allocation leaves requested at 0, so opens of this kind are refused until SendRequest
// has run.
void* Init(SshCommon common, int ssh1) {
  AgentForwardState state =
      static_cast<AgentForwardState>(ssh_xcalloc(1, sizeof(AgentForwardStateRec)));
  state->common = common;
  state->ssh1 = ssh1;
  return state;
}

}  // namespace

void ssh_channel_agent_set_connect_proc(SshAgentConnectProc proc) {
  g_connect = proc ? proc : kv_pseudo_gafp_connect;
}

void ssh_channel_agent_connect(const char* agent_name, SshAgentConnectResultProc result,
                               void* context) {
  g_connect(agent_name, result, context);
}

void ssh_channel_agent_send_request(SshCommon common, int channel_id) {
  SendRequest(0, common, channel_id);
}

void ssh_channel_ssh1_agent_send_request(SshCommon common, int channel_id) {
  SendRequest(1, common, channel_id);
}

void ssh_channel_agent_open(SshConn, const char*, int channel_id, const unsigned char* data,
                            size_t len, SshConnOpenCompletionProc completion,
                            void* completion_context, void* context) {
  AgentOpen(0, channel_id, data, len, completion, completion_context,
            static_cast<SshCommon>(context));
}

void ssh_channel_ssh1_agent_open(SshConn, const char*, int channel_id, const unsigned char* data,
                                 size_t len, SshConnOpenCompletionProc completion,
                                 void* completion_context, void* context) {
  AgentOpen(1, channel_id, data, len, completion, completion_context,
            static_cast<SshCommon>(context));
}

void* ssh_channel_agent_init(SshCommon common) { return Init(common, 0); }

void* ssh_channel_ssh1_agent_init(SshCommon common) { return Init(common, 1); }

void ssh_channel_agent_uninit(void* type_context) {
  if (!type_context) return;
  memset(type_context, 'F', sizeof(AgentForwardStateRec));
  ssh_xfree(type_context);
}

void ssh_channel_agent_install(void) {
  ssh_common_set_type_handlers("auth-agent", ssh_channel_agent_open, ssh_channel_agent_init,
                               ssh_channel_agent_uninit);
  ssh_common_set_type_handlers("auth-ssh1-agent", ssh_channel_ssh1_agent_open,
                               ssh_channel_ssh1_agent_init, ssh_channel_agent_uninit);
}

// The host must not be null; Connected passes "" when it has none. For a 9-byte host and an 8-byte
// address the length field is 1 + (4 + 9) + (4 + 8) + 4 = 30, and *len_return is 34.
unsigned char* ssh_channel_agent_make_notice(const char* host, const char* address, uint32_t port,
                                             size_t* len_return) {
  if (!address || !*address) address = "UNKNOWN";
  sshwire::Writer w;
  // The length counts everything after its own four bytes.
  w.BeginFrame().Byte(kNoticeType).String(host).String(address).Uint32(port).EndFrame();
  w.End();
  *len_return = w.size();
  // The writer's bytes end with this function, so the caller gets a copy of its own to release
  // with ssh_xfree.
  return static_cast<unsigned char*>(ssh_xmemdup(w.data(), w.size()));
}
