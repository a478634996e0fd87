// The "session" channel as the client uses it: opens the channel on a
// library stream, sends the start requests (pty, X11, agent forwarding,
// environment, then the shell, command or subsystem) in one pass, takes the
// server's exit-status and exit-signal, sends window size changes and
// closes the channel.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/session/sshcommon.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshconn.h"

struct SessionChannelRec;
typedef struct SessionChannelRec* SessionChannel;

// The start result: success 1 with the session when the final start
// request was accepted; 0 with NULL when the open failed or the final
// request was refused (the record's failure text then says why, for the
// caller that kept the record).  Called at most once.
typedef void (*SshSessionOpenDoneProc)(int success, SessionChannel session, void* context);
// The channel is gone; exit_status is the last "exit-status" received (0
// when none came).  Called exactly once per channel asked to open.
typedef void (*SshSessionCloseNotifyProc)(uint32_t exit_status, void* context);

// Sends the "x11-req" of a session channel (the X11 module provides it).
typedef void (*SshSessionX11RequestProc)(SshCommon common, int channel_id);

struct SessionChannelRec {
  SshCommon common;
  int started;
  int channel_id;  // -1 until the open is confirmed
  SshSessionCloseNotifyProc close_notify;
  void* close_context;
  uint32_t columns;
  uint32_t rows;
  uint32_t width_pixels;
  uint32_t height_pixels;
  SshStream stderr_stream;  // extended data type 1, or NULL
  int stderr_auto_close;
  int is_subsystem;
  char* command_or_subsystem;  // copy, or NULL
  int allocate_pty;
  char* terminal_type;  // copy, or NULL
  char** environment;   // NULL-terminated copies "name=value", or NULL
  int forward_x11;
  SshSessionOpenDoneProc open_done;
  void* open_context;
  uint32_t exit_status;
  // Why the start failed, set before open_done reports 0 (the server's
  // refusal of the channel or of the final request); NULL otherwise.
  char* failure;
  // Bookkeeping of this module.
  int stderr_handed_over;   // the library owns the error stream now
  size_t env_sent;          // "env" requests sent (their definitions lead environment)
  size_t env_answered;      // replies to them so far, in order
};

// Opens a "session" channel on stream (which the channel owns from now
// on).  stderr_stream (may be NULL) receives the extended data of type 1;
// with auto_close the library destroys it with the channel.  environment
// may be NULL; its strings are copied.  Without a stream nothing is opened
// (the record is returned and must be freed with
// ssh_channel_session_destroy).
SessionChannel ssh_channel_session_start(uint32_t columns, uint32_t rows, SshCommon common,
                                         SshStream stream, SshStream stderr_stream,
                                         bool auto_close, bool is_subsystem,
                                         const char* command_or_subsystem, bool allocate_pty,
                                         const char* terminal_type,
                                         const char* const* environment, bool forward_x11,
                                         SshSessionOpenDoneProc open_done,
                                         SshSessionCloseNotifyProc close_notify, void* context);

// Handlers given to the connection protocol (context: the SessionChannel).
void ssh_channel_session_open_done(int result, int channel_id, const unsigned char* data,
                                   size_t len, void* context);
void ssh_channel_session_start_reply(bool success, const unsigned char* data, size_t len,
                                     void* context);
void ssh_channel_session_env_reply(bool success, const unsigned char* data, size_t len,
                                   void* context);
bool ssh_channel_session_request(SshConn conn, int channel_id, const char* name,
                                 const unsigned char* data, size_t len, void* context);
void ssh_channel_session_destroy(int channel_id, void* context);

// Stores the size and sends "window-change" (no reply asked).
void ssh_channel_session_window_change(SessionChannel session, uint32_t columns, uint32_t rows,
                                       uint32_t width_pixels, uint32_t height_pixels);
// Asks the library to close the channel.
void ssh_channel_session_close(SessionChannel session);

// The "session" row of the channel-type table: a client refuses sessions
// that the server tries to open (reason 1).  context: the SshCommon.
void ssh_channel_session_open(SshConn conn, const char* type, int channel_id,
                              const unsigned char* data, size_t len,
                              SshConnOpenCompletionProc completion, void* completion_context,
                              void* context);

// Decodes the payload of "exit-signal" in the RFC 4254 form (signal name)
// or the older numbered form.  true when one of them fits exactly; then
// exactly one of *signal_name (heap copy) and *signal_number is set
// (the other is NULL or 0).  *message is a heap copy.  The caller frees
// the strings with ssh_xfree.
bool ssh_channel_session_decode_exit_signal(const unsigned char* data, size_t len,
                                            char** signal_name, uint32_t* signal_number,
                                            bool* core_dumped, char** message);

// The sender of "x11-req" (NULL: X11 is never requested); returns the one
// set before.
SshSessionX11RequestProc ssh_channel_session_set_x11_request_proc(SshSessionX11RequestProc proc);

// Hears every well-formed "exit-signal" with the session it came on: the
// signal's name ("KILL") or, in the older numbered form, its number (the
// other is NULL or 0).  The record keeps nothing of it.
typedef void (*SshSessionExitSignalProc)(SessionChannel session, const char* signal_name,
                                         uint32_t signal_number, bool core_dumped);
// The listener of "exit-signal" (NULL, the default: nobody hears it).
void ssh_channel_session_set_exit_signal_proc(SshSessionExitSignalProc proc);
