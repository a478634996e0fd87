// Server side of the connection protocol for the server role: a ready-made
// "session" channel type that hands exec, shell and subsystem requests to
// a command function and ends the channel with exit-status or exit-signal
// after the command's output, and the channel opens a server makes towards
// a client (session, x11, auth-agent, auth-ssh1-agent, forwarded-tcpip).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/ssh2/sshconn.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshConnServerSessionRec* SshConnServerSession;

typedef enum {
  SSH_CONN_SERVER_SHELL = 0,
  SSH_CONN_SERVER_EXEC = 1,
  SSH_CONN_SERVER_SUBSYSTEM = 2
} SshConnServerStartKind;

// A session's start request.  command is the exec command or subsystem
// name (NULL for a shell).  The command owns io (its standard input and
// output) from now on; when it is done it ends io's output (or destroys
// it) and calls one of the exit functions.  Called inside the request,
// before it is answered.
typedef void (*SshConnServerCommandProc)(SshConnServerSession session, SshConnServerStartKind kind,
                                         const char* command, SshStream io, void* context);
// Every request on a session channel, before it is answered.
typedef void (*SshConnServerObserveProc)(SshConnServerSession session, const char* name,
                                         const unsigned char* data, size_t len, void* context);
// The session's channel is gone; the session handle dies after the call.
typedef void (*SshConnServerClosedProc)(SshConnServerSession session, void* context);

typedef struct {
  SshConnServerCommandProc command;  // NULL: start requests are refused
  SshConnServerObserveProc observe;  // may be NULL
  SshConnServerClosedProc closed;    // may be NULL
  void* context;
  size_t window_size;                // 0: the default
  size_t max_packet_size;            // 0: the default
} SshConnServerSessionParamsStruct;

// Fills a "session" row of a channel-type table; params must outlive the
// connection.
void ssh_conn_server_session_type(const SshConnServerSessionParamsStruct* params,
                                  SshConnChannelTypeStruct* entry);

SshConn ssh_conn_server_session_conn(SshConnServerSession session);
int ssh_conn_server_session_channel(SshConnServerSession session);
// What the command writes here goes to the client as extended data 1 (the
// session owns the stream and ends it when the command exits).
SshStream ssh_conn_server_session_stderr(SshConnServerSession session);

// The command has ended: once its output has gone out, the exit status (or
// the signal) is sent and the channel closed.  A signal_name gives the
// RFC 4254 form ("TERM"); NULL the numbered form of the early drafts.
void ssh_conn_server_session_exit(SshConnServerSession session, uint32_t status);
void ssh_conn_server_session_exit_signal(SshConnServerSession session, const char* signal_name,
                                         uint32_t signal_number, bool core_dumped,
                                         const char* message);

// The requests themselves, on any channel (no reply asked).
bool ssh_conn_send_exit_status(SshConn conn, int channel_id, uint32_t status);
bool ssh_conn_send_exit_signal(SshConn conn, int channel_id, const char* signal_name,
                               uint32_t signal_number, bool core_dumped, const char* message);

// Channel opens towards the client with the default window and packet
// sizes; the stream is closed with the channel.  old_form sends the x11
// originator as one message string, as early servers did.
int ssh_conn_server_open_session(SshConn conn, SshStream stream, SshConnOpenDoneProc done,
                                 void* context);
int ssh_conn_server_open_x11(SshConn conn, SshStream stream, const char* originator,
                             uint32_t originator_port, bool old_form, SshConnOpenDoneProc done,
                             void* context);
int ssh_conn_server_open_agent(SshConn conn, SshStream stream, bool ssh1,
                               SshConnOpenDoneProc done, void* context);
int ssh_conn_server_open_forwarded_tcpip(SshConn conn, SshStream stream,
                                         const char* connected_address, uint32_t connected_port,
                                         const char* originator, uint32_t originator_port,
                                         SshConnOpenDoneProc done, void* context);

#ifdef __cplusplus
}
#endif
