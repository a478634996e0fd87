// The record of one SSH protocol 1.5 connection and the functions the
// modules of the SSH1 client call of each other (connection, packet layer,
// key exchange, authentication, session and channels).  Internal to
// client/ssh1: the rest of the client sees only ssh1protocol.h.
//
// Lifetime: the record lives from ssh1_client_wrap until destruction has
// finished.  Destruction may start inside any handler; a function that may
// destroy the connection returns int: 1 while the connection lives, 0 once
// it is being destroyed, and its caller then touches the record no more
// (it returns 0 in turn).  The memory itself is released only when no
// entry of the record is running: every call into the client from outside
// (stream callbacks, timeouts, completions of the agent or of a connect)
// holds an Ssh1Entry for its duration, so a record freed inside it goes
// away when the outermost entry returns.  In state 17 (being destroyed)
// callbacks only buffer data or do nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "client/session/sshconfig.h"
#include "client/session/sshreports.h"
#include "client/session/sshseams.h"
#include "client/ssh1/ssh1crcattack.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshssh1key.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshtransport.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshzlib.h"

struct SshClient;
typedef struct SshAgentRec* SshAgent;
// Defined by the authentication and channel modules in their own headers.
struct Ssh1AuthCandidate;
struct Ssh1Channel;
struct Ssh1LocalForward;
struct Ssh1RemoteForward;

// States of a connection, in the order they are passed.
enum Ssh1State {
  SSH1_STATE_BUILDING = 0,          // record being built
  SSH1_STATE_VERSION_SENT = 1,      // waiting for SSH_SMSG_PUBLIC_KEY
  SSH1_STATE_SESSION_KEY_SENT = 2,  // waiting for SSH_SMSG_SUCCESS
  SSH1_STATE_USER_SENT = 3,
  SSH1_STATE_PASSWORD_SENT = 4,
  SSH1_STATE_RSA_FILE = 5,          // RSA authentication with a key file asked for
  SSH1_STATE_RSA_AGENT = 6,         // RSA authentication with an agent key asked for
  SSH1_STATE_AGENT_RESPONSE = 7,    // the agent computes the challenge response
  SSH1_STATE_RSA_RESPONSE_SENT = 8,
  SSH1_STATE_AUTHENTICATED = 9,
  SSH1_STATE_COMPRESSION = 10,      // compression requested
  SSH1_STATE_REMOTE_FORWARD = 11,   // a remote forward requested
  SSH1_STATE_AGENT_FORWARDING = 12,
  SSH1_STATE_X11_FORWARDING = 13,
  SSH1_STATE_PTY = 14,              // pty requested
  SSH1_STATE_INTERACTIVE = 15,      // shell or command running
  SSH1_STATE_INTERACTIVE_EOF = 16,  // end of terminal input sent
  SSH1_STATE_DESTROYING = 17
};
// Debug name of a state ("?" outside the table).
const char* ssh1_state_name(int state);

// Message numbers of SSH protocol 1.5.
enum Ssh1MessageType {
  SSH1_MSG_NONE = 0,
  SSH1_MSG_DISCONNECT = 1,
  SSH1_SMSG_PUBLIC_KEY = 2,
  SSH1_CMSG_SESSION_KEY = 3,
  SSH1_CMSG_USER = 4,
  SSH1_CMSG_AUTH_RHOSTS = 5,
  SSH1_CMSG_AUTH_RSA = 6,
  SSH1_SMSG_AUTH_RSA_CHALLENGE = 7,
  SSH1_CMSG_AUTH_RSA_RESPONSE = 8,
  SSH1_CMSG_AUTH_PASSWORD = 9,
  SSH1_CMSG_REQUEST_PTY = 10,
  SSH1_CMSG_WINDOW_SIZE = 11,
  SSH1_CMSG_EXEC_SHELL = 12,
  SSH1_CMSG_EXEC_CMD = 13,
  SSH1_SMSG_SUCCESS = 14,
  SSH1_SMSG_FAILURE = 15,
  SSH1_CMSG_STDIN_DATA = 16,
  SSH1_SMSG_STDOUT_DATA = 17,
  SSH1_SMSG_STDERR_DATA = 18,
  SSH1_CMSG_EOF = 19,
  SSH1_SMSG_EXITSTATUS = 20,
  SSH1_MSG_CHANNEL_OPEN_CONFIRMATION = 21,
  SSH1_MSG_CHANNEL_OPEN_FAILURE = 22,
  SSH1_MSG_CHANNEL_DATA = 23,
  SSH1_MSG_CHANNEL_CLOSE = 24,
  SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION = 25,
  SSH1_SMSG_X11_OPEN = 27,
  SSH1_CMSG_PORT_FORWARD_REQUEST = 28,
  SSH1_MSG_PORT_OPEN = 29,
  SSH1_CMSG_AGENT_REQUEST_FORWARDING = 30,
  SSH1_SMSG_AGENT_OPEN = 31,
  SSH1_MSG_IGNORE = 32,
  SSH1_CMSG_EXIT_CONFIRMATION = 33,
  SSH1_CMSG_X11_REQUEST_FORWARDING = 34,
  SSH1_CMSG_AUTH_RHOSTS_RSA = 35,
  SSH1_MSG_DEBUG = 36,
  SSH1_CMSG_REQUEST_COMPRESSION = 37,
  SSH1_CMSG_MAX_PACKET_SIZE = 38,
  SSH1_CMSG_AUTH_TIS = 39,
  SSH1_SMSG_AUTH_TIS_CHALLENGE = 40,
  SSH1_CMSG_AUTH_TIS_RESPONSE = 41,
  SSH1_CMSG_AUTH_KERBEROS = 42,
  SSH1_SMSG_AUTH_KERBEROS_RESPONSE = 43,
  SSH1_CMSG_HAVE_KERBEROS_TGT = 44
};

// Cipher numbers (SSH1_CIPHER_NONE and SSH1_CIPHER_3DES come with the
// key-file module).
#define SSH1_CIPHER_IDEA 1
#define SSH1_CIPHER_DES 2
#define SSH1_CIPHER_ARCFOUR 5
#define SSH1_CIPHER_BLOWFISH 6

// Protocol flags the client echoes in SSH_CMSG_SESSION_KEY.
#define SSH1_PROTOFLAG_SCREEN_NUMBER 1
#define SSH1_PROTOFLAG_HOST_IN_FWD_OPEN 2

// Authentication methods (bits of the supported-authentications mask).
#define SSH1_AUTH_RSA 2
#define SSH1_AUTH_PASSWORD 3

// Limits of the packet layer.
#define SSH1_MAX_PACKET_LENGTH 262144u     // largest length field accepted
#define SSH1_MAX_INFLATED (262144u + 1024u)  // largest message after inflation
#define SSH1_TERMINAL_HIGH_WATER 65536u    // reader pauses above this
#define SSH1_OUTPUT_HIGH_WATER (1024u * 1024u)  // outgoing buffer is congested above
#define SSH1_READER_PAUSE_USEC 100000L
#define SSH1_SESSION_KEY_LEN 32
#define SSH1_SESSION_ID_LEN 16

// The statistics block: the layout of the SSH2 transport's (sixteen
// pointer-sized words, names as static texts).
typedef SshTransportStatisticsStruct Ssh1Statistics;

struct Ssh1Connection {
  // Identity.
  SshOperationHandle handle;  // returned to the caller; retired in destruction
  int aborted;                // the handle was aborted: no done callback
  int state;                  // Ssh1State
  int saved_state;            // the state when destruction started
  int depth;                  // entries running (Ssh1Entry)
  int freed;                  // destruction finished: free at the last exit
  int destroy_retry_pending;  // the 100 ms flush retry of destruction is registered

  // Peers.
  SshClient* client;     // shared, not owned
  SshStream server_stream;  // owned

  // Version.
  int major_matched;  // the server's version matched "SSH-1.<digit>-"
  int minor;
  int version;        // 10 * major + minor (15 for 1.5; 0 when nothing matched)
  int full_protocol;  // 1 only for 1.5; 0 is terminal-only mode

  // Packet I/O.
  SshBuffer outgoing;       // bytes for the server
  SshBuffer stdout_buf;     // bytes for the terminal stream
  SshBuffer stderr_buf;     // bytes for the stderr stream
  SshBuffer pending_stdin;  // terminal input held until the session starts
  int reader_paused;        // a 100 ms reader pause is running
  int reader_running;       // ssh1_read_packet is on the stack (a prompt may run the loop)
  int stdin_eof_seen;
  int output_congested;     // the outgoing buffer went above SSH1_OUTPUT_HIGH_WATER
  // Channels whose local write buffer holds more than 1 MiB, counted by
  // the channel module: the reader pauses in 100 ms steps while nonzero.
  int congested_channels;
  unsigned char header[4];  // the length field being read
  unsigned char* input;     // the body being read (input_size bytes), or NULL
  size_t input_offset;      // bytes of the header, then of the body, read
  uint32_t packet_length;   // L
  size_t input_size;        // L + 8 - (L mod 8)
  int stdout_flushing;      // re-entry guard of the stdout flush

  // Crypto.
  SshCipher in_cipher[3];   // inbound contexts in order of application
  SshCipher out_cipher[3];  // outbound contexts in order of application
  SshZlib in_zlib;          // inbound decompressor
  SshZlib out_zlib;         // outbound compressor
  int cipher_number;        // -1 before key exchange
  SshPublicKey host_key;
  SshPublicKey server_key;
  unsigned char cookie[8];
  uint32_t protocol_flags;
  uint32_t supported_ciphers;
  uint32_t supported_auths;
  unsigned char session_id[SSH1_SESSION_ID_LEN];
  unsigned char session_key[SSH1_SESSION_KEY_LEN];
  unsigned char* encrypted_session_key;  // big-endian, heap
  size_t encrypted_session_key_len;
  Ssh1CrcDetector crc_detector;  // the CRC compensation attack detector's table

  // Authentication.
  SshAgent agent;
  Ssh1AuthCandidate* auth_head;
  Ssh1AuthCandidate* auth_tail;
  Ssh1AuthCandidate* auth_current;
  int auth_pass;     // 1 to 3
  int auth_started;

  // Session.
  int pty_allocated;
  int agent_forwarding_on;
  int x11_forwarding_on;
  SshForward current_remote_forward;  // entry of the config's RemoteForward chain
  char x11_fake_proto[32];
  size_t x11_fake_proto_len;
  char x11_real_proto[32];
  size_t x11_real_proto_len;
  unsigned char x11_fake_data[16];
  size_t x11_fake_data_len;
  unsigned char x11_real_data[16];
  size_t x11_real_data_len;
  char x11_fake_data_hex[33];
  int x11_screen_number;
  // The last terminal size given (ssh1_client_window_change), sent only
  // while the session is interactive.
  int window_size_set;
  int window_columns;
  int window_rows;
  int window_width_pixels;
  int window_height_pixels;

  // Channels.
  Ssh1LocalForward* local_forwards;
  Ssh1RemoteForward* remote_forwards;
  Ssh1Channel* channels;
  uint32_t last_local_channel;

  // Caller.
  Ssh1ProtocolDoneCB done;
  SshKeyCheckCB host_key_check;
  int host_key_verdict;
  Ssh1AskPasswordCB password_prompt;
  Ssh1AskPassphraseCB passphrase_prompt;
  UserKeyFileEntry* key_files;  // owned
  void* context;

  // Result.
  Ssh1Statistics statistics;
  int32_t exit_status;
};

// Runs when the outermost entry of a record returns: frees a record whose
// destruction has finished.
void ssh1_connection_last_out(Ssh1Connection* c);
// Held by every call that enters the client from outside.
using Ssh1Entry = SshReentry<Ssh1Connection, ssh1_connection_last_out>;

// ---------------------------------------------------------------------------
// Connection (ssh1connection.cc)

// Destroys the connection (immediate 1: at once, on abort; 0: after the
// terminal streams took the remaining output, retried every 100 ms).
// Always returns 0.
int ssh1_protocol_destroy(Ssh1Connection* c, int immediate);
// The abort function of the operation handle (context: the record).
void ssh1_protocol_abort(void* context);

// ---------------------------------------------------------------------------
// Packet layer (ssh1packet.cc)

// Sends one message (type byte and data; the caller keeps msg).  1, or 0
// when the connection was destroyed.
int ssh1_send_packet(SshBuffer msg, Ssh1Connection* c);
// Reads and dispatches packets until no complete packet is waiting, the
// reader pauses or the connection is destroyed.  1, or 0 when destroyed.
int ssh1_read_packet(Ssh1Connection* c);
// Writes the outgoing buffer to the server.  1, or 0 when destroyed.
int ssh1_write_to_server(Ssh1Connection* c);
// "SSH1 PROTOCOL ERROR: <text>", exit status -1, destruction.  Returns 0.
int ssh1_protocol_error(const char* text, Ssh1Connection* c);
// True while the outgoing buffer holds more than 1 MiB: local peers and
// the terminal are not read meanwhile.  When it falls back to 1 MiB or
// less, the packet layer calls ssh1_session_output_drained and
// ssh1_channels_output_drained.
bool ssh1_output_congested(const Ssh1Connection* c);
// The server stream's callback (context: the record).
void ssh1_server_stream_callback(SshStreamNotification notification, void* context);

// ---------------------------------------------------------------------------
// Key exchange (ssh1kex.cc)

// SSH_SMSG_PUBLIC_KEY (data after the type byte).  1, or 0 when destroyed.
int ssh1_handle_public_key(Ssh1Connection* c, const unsigned char* data, size_t len);
// The cipher to use: the first name of the comma-separated list that the
// mask offers (arcfour is refused with a warning); -1 for none.
int ssh1_choose_cipher(uint32_t supported_ciphers, const char* list);
// A cipher number for a name of the list, or -1.
int ssh1_cipher_name_to_number(const char* name);
// MD5 over host modulus, server modulus and cookie.  1, or 0 on failure.
int ssh1_compute_session_id(Ssh1Connection* c, unsigned char out[SSH1_SESSION_ID_LEN]);

// ---------------------------------------------------------------------------
// Authentication (ssh1auth.cc)

// Types 7, 14 and 15 in states 2 to 8 (SSH_SMSG_SUCCESS in state 2 is the
// accepted session key).  data: the message after the type byte.
int ssh1_auth_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data, size_t len);
// Closes the agent connection and frees the candidates and the key-file
// list (first step of destruction).
void ssh1_auth_free(Ssh1Connection* c);

// ---------------------------------------------------------------------------
// Session and channels (ssh1session.cc, ssh1channel.cc)

// Types 14 and 15 in states 10 to 16, and 17, 18, 20 in any state.
int ssh1_session_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data,
                          size_t len);
// Types 21 to 25, 27, 29 and 31.
int ssh1_channel_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data,
                          size_t len);
// Authentication succeeded: the set-up chain starts.
int ssh1_session_start(Ssh1Connection* c);
// The terminal stream's and the stderr stream's callbacks (context: the
// record).
void ssh1_terminal_callback(SshStreamNotification notification, void* context);
void ssh1_stderr_callback(SshStreamNotification notification, void* context);
// The terminal's size changed.
void ssh1_session_window_change(Ssh1Connection* c, int columns, int rows, int width_pixels,
                                int height_pixels);
// The outgoing buffer fell back to 1 MiB or less: reading the terminal and
// the local peers goes on.
void ssh1_session_output_drained(Ssh1Connection* c);
void ssh1_channels_output_drained(Ssh1Connection* c);
// Destruction: closes the local-forward listeners (first step) and deletes
// every channel (third step).
void ssh1_close_listeners(Ssh1Connection* c);
void ssh1_channel_delete_all(Ssh1Connection* c);
// Offers the stdout and stderr buffers to the terminal streams; true when
// both are empty afterwards.
bool ssh1_terminal_flushed(Ssh1Connection* c);
