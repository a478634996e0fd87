// SSH2 connection protocol (RFC 4254): channels carried over the stream of
// the user-authentication layer, each bound to a library stream, with
// flow-control windows, maximum packet sizes, extended data, EOF and close
// handshakes and channel requests; global requests; the cross-layer
// packets between the layers below and the owner.  One module for both
// roles: which channel types and requests are served is the owner's table.
//
// A channel moves data between its stream and the peer: what the stream
// gives is sent (as the peer's window allows, in pieces no larger than the
// peer's maximum packet), what the peer sends is written to the stream (the
// window is given back as the stream takes it).  The end of the stream's
// input sends EOF; the peer's EOF ends the stream's output.  With
// close_on_eof the channel is closed from this side once both directions
// have ended; otherwise it waits for the peer's CLOSE or
// ssh_conn_channel_close.  When the channel is gone the stream is destroyed
// (auto_close) or left to its owner with its output ended.
//
// Every handler may call back into the module, also to destroy the
// connection.  Handlers never run inside the call that caused them unless
// stated.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshConnRec* SshConn;

enum {
  SSH_MSG_GLOBAL_REQUEST = 80,
  SSH_MSG_REQUEST_SUCCESS = 81,
  SSH_MSG_REQUEST_FAILURE = 82,
  SSH_MSG_CHANNEL_OPEN = 90,
  SSH_MSG_CHANNEL_OPEN_CONFIRMATION = 91,
  SSH_MSG_CHANNEL_OPEN_FAILURE = 92,
  SSH_MSG_CHANNEL_WINDOW_ADJUST = 93,
  SSH_MSG_CHANNEL_DATA = 94,
  SSH_MSG_CHANNEL_EXTENDED_DATA = 95,
  SSH_MSG_CHANNEL_EOF = 96,
  SSH_MSG_CHANNEL_CLOSE = 97,
  SSH_MSG_CHANNEL_REQUEST = 98,
  SSH_MSG_CHANNEL_SUCCESS = 99,
  SSH_MSG_CHANNEL_FAILURE = 100
};

// Results of a channel open: 0, or the RFC 4254 failure reason.
enum {
  SSH_OPEN_OK = 0,
  SSH_OPEN_ADMINISTRATIVELY_PROHIBITED = 1,
  SSH_OPEN_CONNECT_FAILED = 2,
  SSH_OPEN_UNKNOWN_CHANNEL_TYPE = 3,
  SSH_OPEN_RESOURCE_SHORTAGE = 4
};

// What a window size or maximum packet size of 0 stands for on the wire.
#define SSH_CONN_DEFAULT_WINDOW_SIZE 65536u
#define SSH_CONN_DEFAULT_MAX_PACKET_SIZE 32768u

#define SSH_EXTENDED_DATA_STDERR 1u

// The connection ended: reason is the SSH disconnect reason, message the
// description (may be empty).  Called once.
typedef void (*SshConnDisconnectProc)(int reason, bool locally_generated, const char* message,
                                      void* context);
// The peer's SSH_MSG_DEBUG.
typedef void (*SshConnDebugProc)(bool always_display, const char* message, void* context);
// A cross-layer packet from below other than DISCONNECT and DEBUG: STARTUP,
// ALGORITHMS, AUTHENTICATED and any type this module does not know.
typedef void (*SshConnSpecialProc)(int type, const unsigned char* data, size_t len,
                                   void* context);

// An incoming global request: true for success.  Data appended to reply
// goes with the success answer.  Requests without a handler are refused,
// and only when the peer wants a reply.
typedef bool (*SshConnGlobalRequestProc)(SshConn conn, const char* name,
                                         const unsigned char* data, size_t len, SshBuffer reply,
                                         void* context);
// The answer to our global request (data: what followed the success).
typedef void (*SshConnGlobalReplyProc)(bool success, const unsigned char* data, size_t len,
                                       void* context);

// An incoming channel request: true accepts it (the answer is sent when
// the peer wants one).
typedef bool (*SshConnChannelRequestProc)(SshConn conn, int channel_id, const char* name,
                                          const unsigned char* data, size_t len, void* context);
// The answer to our channel request (data: bytes after the recipient; a
// conforming answer has none).  Called exactly once per request sent with
// a reply handler while the connection lives: a channel that goes first
// answers its pending requests with failure.
typedef void (*SshConnChannelReplyProc)(bool success, const unsigned char* data, size_t len,
                                        void* context);
// The channel is gone (once per channel that was asked to open or was
// accepted); its statistic can still be read during the call.
typedef void (*SshConnChannelDestroyProc)(int channel_id, void* context);
// Our open was answered: result SSH_OPEN_OK with the confirmation's data,
// or the failure reason (the destroy handler follows).
typedef void (*SshConnOpenDoneProc)(int result, int channel_id, const unsigned char* data,
                                    size_t len, void* context);

// Answer to an incoming open, now or later.  result 0 accepts it with the
// stream (owned by the channel from now on) and its settings; any other
// result refuses it with that reason and the rest is ignored.  A window or
// packet size of 0 is the default.
typedef void (*SshConnOpenCompletionProc)(int result, SshStream stream, bool auto_close,
                                          bool close_on_eof, size_t window_size,
                                          size_t max_packet_size, const unsigned char* data,
                                          size_t len, SshConnChannelRequestProc request,
                                          SshConnChannelDestroyProc destroy,
                                          void* handler_context, void* completion_context);
// An incoming open of a type in the table.
typedef void (*SshConnOpenProc)(SshConn conn, const char* type, int channel_id,
                                const unsigned char* data, size_t len,
                                SshConnOpenCompletionProc completion, void* completion_context,
                                void* context);

// Tables end with an entry whose name is NULL.  A NULL context stands for
// the connection's context.
typedef struct {
  const char* name;
  SshConnGlobalRequestProc handler;
  void* context;
} SshConnGlobalRequestStruct;

typedef struct {
  const char* type;
  SshConnOpenProc open;  // NULL: opens of this type are refused (reason 1)
  void* context;
} SshConnChannelTypeStruct;

// Runs the connection protocol on the authentication layer's stream (owned
// from now on).  The tables are copied.  compat is the transport's
// compatibility record.
SshConn ssh_conn_wrap(SshStream auth_stream, const char* service,
                      const SshConnGlobalRequestStruct* requests,
                      const SshConnChannelTypeStruct* channel_types,
                      SshConnDisconnectProc disconnect, SshConnDebugProc debug,
                      SshConnSpecialProc special, const void* compat, void* context);
// Ends every channel (their destroy handlers run; pending opens and
// replies are not answered) and the layers below.
void ssh_conn_destroy(SshConn conn);
// The same; gone(context) is called once the connection is gone and every
// channel's destroy handler has run, which is later than the return when
// the call comes from inside one of the connection's own handlers.
void ssh_conn_destroy_then(SshConn conn, void (*gone)(void* context), void* context);

// Sends a disconnect (the transport closes afterwards); the disconnect
// handler hears of it from the event loop unless it heard of another end.
void ssh_conn_send_disconnect(SshConn conn, int reason, const char* text);
// Passes a cross-layer packet down (SSH_CROSS_PACKET with a whole message,
// SSH_CROSS_REKEY_REQUEST, ...).
bool ssh_conn_send_cross_packet(SshConn conn, int type, const unsigned char* data, size_t len);

// Global requests; a reply is asked for when reply is given.
bool ssh_conn_send_global_request(SshConn conn, const char* name, const unsigned char* data,
                                  size_t len, SshConnGlobalReplyProc reply, void* context);

// Opens a channel on stream.  Returns the channel id (done and destroy get
// it too), or -1 without a stream.  When the connection has already ended,
// done reports SSH_OPEN_CONNECT_FAILED from the event loop.
int ssh_conn_send_channel_open(SshConn conn, const char* type, SshStream stream, bool auto_close,
                               bool close_on_eof, size_t window_size, size_t max_packet_size,
                               const unsigned char* data, size_t len,
                               SshConnChannelRequestProc request,
                               SshConnChannelDestroyProc destroy, void* context,
                               SshConnOpenDoneProc done, void* done_context);

// Extended data of data_type: what the peer sends of it goes to stream;
// what stream gives is sent as that type.  With close_on_eof the stream's
// output ends with the peer's EOF; with auto_close it is destroyed with the
// channel (otherwise its output is ended then).
bool ssh_conn_channel_register_extended(SshConn conn, int channel_id, uint32_t data_type,
                                        SshStream stream, bool close_on_eof, bool auto_close);

// Closes the channel from this side (after the data already taken from
// its stream).  Unknown or closed channels are ignored.
void ssh_conn_channel_close(SshConn conn, int channel_id);

bool ssh_conn_send_channel_request(SshConn conn, int channel_id, const char* name,
                                   const unsigned char* data, size_t len,
                                   SshConnChannelReplyProc reply, void* context);

// Byte counters of a channel: bytes received from the peer (data and
// extended data) and bytes sent to it.  false (and zeros) for an unknown
// channel.
bool ssh_conn_get_channel_statistic(SshConn conn, int channel_id, uint64_t* received,
                                    uint64_t* sent);

// End-of-data events of one channel, for owners that act when a direction
// has ended (the server sends the exit status after the output).
typedef enum {
  SSH_CONN_EOF_SENT = 0,      // the stream's input ended and EOF went out
  SSH_CONN_EOF_RECEIVED = 1   // the peer's EOF was passed to the stream
} SshConnEofEvent;
typedef void (*SshConnEofProc)(SshConn conn, int channel_id, SshConnEofEvent event,
                               void* context);
bool ssh_conn_channel_set_eof_notify(SshConn conn, int channel_id, SshConnEofProc notify,
                                     void* context);

#ifdef __cplusplus
}
#endif
