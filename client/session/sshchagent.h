// Agent forwarding channels: asks the server for agent forwarding on
// session channels and joins the "auth-agent" and "auth-ssh1-agent"
// channels that the server then opens to the local agent, with a notice
// in front of the first data that tells the agent which host forwarded it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/session/sshcommon.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshconn.h"

#define SSH_AGENT_NAME "Kelvarin SSH Authentication Agent"
#define SSH_AGENT_NAME_SSH1 "Kelvarin SSH Authentication Agent (ssh1)"

// Per-connection context of the "auth-agent" row (and, separately, of the
// "auth-ssh1-agent" row).
struct AgentForwardStateRec {
  SshCommon common;
  int ssh1;       // 1 for the "auth-ssh1-agent" row
  int requested;  // a forwarding request of this kind went out; never cleared
};
typedef struct AgentForwardStateRec* AgentForwardState;

// The agent transport's answer: a stream to the agent, or NULL.
typedef void (*SshAgentConnectResultProc)(SshStream agent_stream, void* context);
// Connects to the agent program by name; answers now or later, once.
typedef void (*SshAgentConnectProc)(const char* agent_name, SshAgentConnectResultProc result,
                                    void* context);

// Replaces the agent transport's connect (NULL restores the library's
// kv_pseudo_gafp_connect).
void ssh_channel_agent_set_connect_proc(SshAgentConnectProc proc);
// Connects to the agent program by name through the connect in use (the
// one agent channels of both protocols reach).
void ssh_channel_agent_connect(const char* agent_name, SshAgentConnectResultProc result,
                               void* context);

// Sends "auth-agent-req" ("auth-ssh1-agent-req") on the session channel,
// without payload and without asking for a reply, and marks the kind as
// requested on the connection.
void ssh_channel_agent_send_request(SshCommon common, int channel_id);
void ssh_channel_ssh1_agent_send_request(SshCommon common, int channel_id);

// Open handlers of the two rows (context: the SshCommon).
void ssh_channel_agent_open(SshConn conn, const char* type, int channel_id,
                            const unsigned char* data, size_t len,
                            SshConnOpenCompletionProc completion, void* completion_context,
                            void* context);
void ssh_channel_ssh1_agent_open(SshConn conn, const char* type, int channel_id,
                                 const unsigned char* data, size_t len,
                                 SshConnOpenCompletionProc completion, void* completion_context,
                                 void* context);

// Type contexts of the two rows.
void* ssh_channel_agent_init(SshCommon common);
void* ssh_channel_ssh1_agent_init(SshCommon common);
void ssh_channel_agent_uninit(void* type_context);

// Installs the handlers above in the common layer's channel-type table.
void ssh_channel_agent_install(void);

// The forwarding notice for a host, address and port, in the agent's
// packet framing (uint32 length, byte 206, string host, string address,
// uint32 port).  Heap buffer; *len_return its length.
unsigned char* ssh_channel_agent_make_notice(const char* host, const char* address,
                                             uint32_t port, size_t* len_return);
