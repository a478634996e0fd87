// SSH2 user authentication (RFC 4252), client and server roles.  The layer
// sits on the transport's upper stream and gives the stream that the
// connection protocol runs on; once the user is authenticated it sends the
// AUTHENTICATED cross packet up and passes everything through unchanged.
//
// Client role: the layer first sends a request for the method "none", so
// that the server's banner and its "can continue" list arrive before any
// method prompts the user (a server that accepts "none" lets the user in
// there).  It then runs a table of method functions in table order,
// filtered by the server's "can continue" lists.  A method is started with
// operation 0 and answers through a completion with one of the results
// below; replies 60-79 of the server go back to it as operation 2 (for
// result 7 also FAILURE and SUCCESS).  A method that fails is started again
// while the server still lists it: password and keyboard-interactive up to
// three times, every other method once.  A cancelled prompt (result 2) ends
// the connection with reason 13, an exhausted table with reason 14.
//
// Server role: a table of server methods, each answering requests of its
// name (and the client's packets 60-79 that follow) through a completion.
// sshauthscript.h has ready-made scripted methods.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// The vendor domain of the vendor-specific method names.
#define SSH_AUTH_VENDOR_DOMAIN "kelvarin.com"
#define SSH_AUTH_METHOD_PAM "pam-1@" SSH_AUTH_VENDOR_DOMAIN
#define SSH_AUTH_METHOD_SECURID "securid-1@" SSH_AUTH_VENDOR_DOMAIN

// Message numbers of the user-authentication protocol.  60-79 are method
// specific; their meaning depends on the method in progress.
enum {
  SSH_MSG_USERAUTH_REQUEST = 50,
  SSH_MSG_USERAUTH_FAILURE = 51,
  SSH_MSG_USERAUTH_SUCCESS = 52,
  SSH_MSG_USERAUTH_BANNER = 53,
  SSH_MSG_USERAUTH_METHOD_FIRST = 60,
  SSH_MSG_USERAUTH_METHOD_LAST = 79,
  // The method-specific numbers as the known methods use them.
  SSH_MSG_USERAUTH_PK_OK = 60,
  SSH_MSG_USERAUTH_PASSWD_CHANGEREQ = 60,
  SSH_MSG_USERAUTH_INFO_REQUEST = 60,
  SSH_MSG_USERAUTH_INFO_RESPONSE = 61,
  SSH_MSG_USERAUTH_GSSAPI_RESPONSE = 60,
  SSH_MSG_USERAUTH_GSSAPI_TOKEN = 61,
  SSH_MSG_USERAUTH_GSSAPI_EXCHANGE_COMPLETE = 63,
  SSH_MSG_USERAUTH_GSSAPI_ERROR = 64,
  SSH_MSG_USERAUTH_GSSAPI_ERRTOK = 65,
  SSH_MSG_USERAUTH_GSSAPI_MIC = 66
};

// Disconnect reasons this layer uses (the RFC 4253 numbering, as the
// transport's header defines them too).
#ifndef SSH_DISCONNECT_PROTOCOL_ERROR
#define SSH_DISCONNECT_PROTOCOL_ERROR 2
#endif
#ifndef SSH_DISCONNECT_SERVICE_NOT_AVAILABLE
#define SSH_DISCONNECT_SERVICE_NOT_AVAILABLE 7
#endif
#ifndef SSH_DISCONNECT_AUTH_CANCELLED_BY_USER
#define SSH_DISCONNECT_AUTH_CANCELLED_BY_USER 13
#endif
#ifndef SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE
#define SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE 14
#endif

// ---------------------------------------------------------------------------
// Client role

typedef enum {
  SSH_AUTH_OP_START = 0,                  // start an attempt
  SSH_AUTH_OP_START_NONINTERACTIVE = 1,   // start without prompting (never used by the layer)
  SSH_AUTH_OP_CONTINUE = 2,               // a reply packet for the method arrived
  SSH_AUTH_OP_ABORT = 3                   // free the state, clear the slot, no completion
} AuthMethodOp;

typedef enum {
  SSH_AUTH_RESULT_NO_ACTION = 0,          // nothing sent: go to the next method
  SSH_AUTH_RESULT_DISABLE = 1,            // the method failed for this connection
  SSH_AUTH_RESULT_CANCEL = 2,             // the user cancelled: authentication ends
  SSH_AUTH_RESULT_NEXT_CODE = 3,          // request with the data (as result 6)
  SSH_AUTH_RESULT_SEND_FINAL = 4,         // send the packet; FAILURE/SUCCESS decide
  SSH_AUTH_RESULT_SEND_NO_WAIT = 5,       // send the packet; the method completes again
  SSH_AUTH_RESULT_SEND_REQUEST = 6,       // USERAUTH_REQUEST with the data
  SSH_AUTH_RESULT_SEND_REQUEST_ALL = 7,   // as 6; FAILURE and SUCCESS go to the method too
  SSH_AUTH_RESULT_SEND_CONTINUATION = 8   // send the packet; the next reply goes to the method
} AuthMethodResult;

// The layer's completion.  user is the method's current user name (NULL:
// the layer's); data is the method data (results 3, 6, 7) or a whole
// packet, message number first (results 4, 5, 8), or NULL.  The layer
// copies what it needs during the call.  A method must not call it after
// operation 3.
typedef void (*SshAuthCompletionProc)(AuthMethodResult result, const char* user, SshBuffer data,
                                      void* completion_context);

// A client method.  reply_type and reply (the payload after the message
// number, which the method may consume) are set for operation 2 only.
typedef void (*SshAuthClientMethodProc)(AuthMethodOp op, const char* user, unsigned int reply_type,
                                        SshBuffer reply, const unsigned char* session_id,
                                        size_t session_id_len, void** state_slot,
                                        SshAuthCompletionProc completion,
                                        void* completion_context, void* client);

// One entry of the client's method table; the table ends with an entry
// whose name is NULL.
typedef struct {
  const char* name;
  SshAuthClientMethodProc method;
} AuthMethodEntry;

// A server's banner text (valid during the call).
typedef void (*SshAuthBannerProc)(const char* text, void* context);
// Releases the method table the layer was given, once, when the layer goes.
typedef void (*SshAuthReleaseProc)(AuthMethodEntry* methods, void* context);

// Wraps the transport's upper stream (owned from now on).  The layer starts
// when the transport reports SERVICE_ACCEPT for "ssh-userauth" and requests
// service (normally "ssh-connection").  methods (owned, released with
// release) may be empty.  client is handed to every method.  Returns the
// stream for the connection protocol; destroying it ends the layer and the
// transport below it.
SshStream ssh_auth_client_wrap(SshStream transport, const char* user, const char* service,
                               AuthMethodEntry* methods, void* client,
                               SshAuthBannerProc banner, void* banner_context,
                               SshAuthReleaseProc release, void* release_context);

// ---------------------------------------------------------------------------
// Server role

typedef enum {
  SSH_AUTH_SERVER_OP_REQUEST = 0,   // a USERAUTH_REQUEST of this method: data = method data
  SSH_AUTH_SERVER_OP_CONTINUE = 1,  // a client packet 60-79 while this method is in progress
  SSH_AUTH_SERVER_OP_ABORT = 2      // the attempt is over: free the state, clear the slot
} SshAuthServerOp;

typedef enum {
  SSH_AUTH_SERVER_ACCEPT = 0,          // the method succeeded for the user
  SSH_AUTH_SERVER_REJECT = 1,          // USERAUTH_FAILURE
  SSH_AUTH_SERVER_SEND = 2,            // send the packet (message number first) and wait
  SSH_AUTH_SERVER_SEND_AND_REJECT = 3, // send the packet, then USERAUTH_FAILURE
  SSH_AUTH_SERVER_PROTOCOL_ERROR = 4,  // disconnect with reason 2
  SSH_AUTH_SERVER_WAIT = 5             // send nothing; the client's next packet comes as op 1
} SshAuthServerResult;

typedef void (*SshAuthServerCompletionProc)(SshAuthServerResult result, const unsigned char* packet,
                                            size_t len, void* completion_context);

// A server method.  msg_type is 50 for a request (data: what follows the
// method name) and the packet's number for operation 1.  The state slot
// lives as long as the layer; it survives later requests of the same
// method (pam-1 and securid-1 answer with new requests) and is aborted when
// the client turns to another method.
typedef void (*SshAuthServerMethodProc)(SshAuthServerOp op, const char* user, unsigned int msg_type,
                                        const unsigned char* data, size_t len,
                                        const unsigned char* session_id, size_t session_id_len,
                                        void** state_slot, SshAuthServerCompletionProc completion,
                                        void* completion_context, void* method_context);

typedef struct {
  const char* name;
  SshAuthServerMethodProc method;
  void* context;
  void (*destroy)(void* context);  // called when the layer goes (may be NULL)
} SshAuthServerMethodStruct;

typedef struct {
  const char* service;                       // NULL: "ssh-connection"
  const SshAuthServerMethodStruct* methods;  // copied; the layer owns the contexts
  size_t num_methods;
  // Comma-separated methods that must all succeed; NULL or "": any one.
  // Until then each success is answered with partial success.
  const char* required;
  const char* banner;                        // sent before the first answer; NULL: none
  unsigned int max_failures;                 // 0: 20; then disconnect with reason 14
} SshAuthServerParamsStruct;

// Wraps the transport's upper stream (owned from now on) for the server.
SshStream ssh_auth_server_wrap(SshStream transport, const SshAuthServerParamsStruct* params);

#ifdef __cplusplus
}
#endif
