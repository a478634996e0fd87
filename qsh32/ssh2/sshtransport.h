// The SSH2 transport layer (RFC 4253), client and server role: the
// identification exchange, key exchange, the binary packet protocol with
// its ciphers, MACs and compression, and rekeying.  It runs on any library
// stream (TCP, a SOCKS connection, a stream pair) and gives the layer above
// a stream on which cross-layer packets flow (sshcross.h).
//
// What flows on the upper stream:
//   up (transport -> upper layer)
//     SSH_CROSS_PACKET       every SSH message numbered 50 and above, as
//                            received (message number byte first)
//     SSH_CROSS_DEBUG        the peer's SSH_MSG_DEBUG
//     SSH_CROSS_ALGORITHMS   after every completed key exchange (nine
//                            strings; the third is the host key's own key
//                            type, "ssh-rsa" for "x509v3-sign-rsa")
//     SSH_CROSS_SESSION_ID   once, after the first ALGORITHMS
//     SSH_CROSS_STARTUP      once, after SSH_CROSS_SESSION_ID
//     SSH_CROSS_SERVICE_ACCEPT  client: the server accepted the service
//                            named at wrap time; server: the client asked
//                            for it and was answered SERVICE_ACCEPT
//     SSH_CROSS_DISCONNECT   once, when the connection ends for any reason
//                            (peer's DISCONNECT with locally_generated 0;
//                            our own failures and disconnects asked for
//                            from above with 1).  The upper stream's input
//                            ends right after it.
//   down (upper layer -> transport)
//     SSH_CROSS_PACKET       an SSH message to send: IGNORE (2),
//                            UNIMPLEMENTED (3), DEBUG (4) or any number from
//                            50 up; other numbers are dropped (debug line).
//                            Messages wait while a key exchange runs and,
//                            when a service was named, until the service
//                            was accepted.
//     SSH_CROSS_DISCONNECT   uint32 reason, string description: sends
//                            SSH_MSG_DISCONNECT, reports it back up as a
//                            locally generated SSH_CROSS_DISCONNECT and
//                            closes the connection once the output is out.
//     SSH_CROSS_REKEY_REQUEST  starts a key exchange that proposes exactly
//                            the seven names given (key exchange methods
//                            stay the configured list); ignored while one
//                            runs, and towards peers with the rekey bug.
//   Ending the upper stream's output (or destroying it) without a
//   DISCONNECT sends DISCONNECT reason 11 and closes the connection.
//
// Services: the client sends SERVICE_REQUEST for the service named at wrap
// time right after the first key exchange and holds the upper layer's
// messages until SERVICE_ACCEPT; a server accepts exactly that service once
// (any other name: DISCONNECT reason 7).  With service NULL no service is
// requested or accepted: the layers above talk from STARTUP on, and the
// peer's SERVICE_REQUEST/ACCEPT reach them as ordinary messages.
//
// The transport itself answers UNIMPLEMENTED for unknown message numbers
// below 50, swallows IGNORE and logs the peer's UNIMPLEMENTED.  Malformed
// packets (bad length, padding or MAC, truncated fields, a payload that
// does not decompress) end the connection with a DISCONNECT of the RFC
// reason; nothing of a packet's payload or of any key ever reaches the
// debug output.
//
// Protocol 1: a client reads the server's identification line before it
// sends its own and then calls the version check.  When the check returns
// 0 the SSH1 client has taken the stream: the transport sends nothing,
// leaves the stream exactly after the server's line (it reads the
// identification byte by byte), never touches or destroys it again, and
// stays silent on the upper stream.  The transport's stream callback is
// off while the check runs, so the new owner installs its own there.  A server line "SSH-1.x" other than
// "SSH-1.99" that is not handed over ends with local reason 8
// (PROTOCOL_VERSION_NOT_SUPPORTED): with the protocol-1 refusal flag at
// once, without it after our identification line was sent.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/crypto/sshpk.h"
#include "qsh32/net/sshstream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Disconnect reasons of RFC 4253.
#define SSH_DISCONNECT_HOST_NOT_ALLOWED_TO_CONNECT 1
#define SSH_DISCONNECT_PROTOCOL_ERROR 2
#define SSH_DISCONNECT_KEY_EXCHANGE_FAILED 3
#define SSH_DISCONNECT_RESERVED 4
#define SSH_DISCONNECT_MAC_ERROR 5
#define SSH_DISCONNECT_COMPRESSION_ERROR 6
#define SSH_DISCONNECT_SERVICE_NOT_AVAILABLE 7
#define SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED 8
#define SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE 9
#define SSH_DISCONNECT_CONNECTION_LOST 10
#define SSH_DISCONNECT_BY_APPLICATION 11
#define SSH_DISCONNECT_TOO_MANY_CONNECTIONS 12
#define SSH_DISCONNECT_AUTH_CANCELLED_BY_USER 13
#define SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE 14
#define SSH_DISCONNECT_ILLEGAL_USER_NAME 15
// Under the old numbering (compat flag old_disconnect_codes) reason 4
// means that the host key could not be verified; the transport sends it
// instead of 9 to such peers.
#define SSH_DISCONNECT_OLD_HOST_AUTHENTICATION_FAILED 4

// Key exchange methods of this library, in the order proposed by default:
// Curve25519 (RFC 8731, and its earlier name for servers that know only
// that one) and the SHA-2 Diffie-Hellman forms (RFC 8268, RFC 4419) before
// the SHA-1 ones, which stay for old servers.
#define SSH_TRANSPORT_KEX_ALGORITHMS                                           \
  "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group16-sha512," \
  "diffie-hellman-group14-sha256,diffie-hellman-group-exchange-sha256,"        \
  "diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1"

// Host-key algorithms of a client by default.  An ssh-rsa host key is
// checked with SHA-2 (rsa-sha2-512, rsa-sha2-256, RFC 8332) before SHA-1;
// ssh-dss stays first, so that a server holding both kinds keeps showing
// the DSA key a client has stored.
#define SSH_TRANSPORT_HOST_KEY_ALGORITHMS \
  "ssh-dss,rsa-sha2-512,rsa-sha2-256,ssh-rsa,x509v3-sign-dss,x509v3-sign-rsa"

// What a server names in its "server-sig-algs" extension (RFC 8308): the
// signature algorithms it takes for user keys.
#define SSH_TRANSPORT_SERVER_SIG_ALGS \
  "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-dss,x509v3-sign-rsa,x509v3-sign-dss"

// Compatibility flags, detected from the peer's software version (the
// text after "SSH-x.y-" up to the first blank).  A server also takes the
// flags of its own version string, so that setting an old version makes it
// behave like that old server.  Patterns ("*" any text):
//   old_disconnect_codes   2.0.*
//   bare_signature         2.0.*
//   raw_session_id         2.0.*, 2.1.0*
//   pk_draft               2.0.*, 2.1.*
//   sign_userauth_service  2.0.*, 2.1.*, 2.2.*
//   rekey_bug              2.0.*, 2.1.*, 2.2.*, 2.3.*
//   rsa_md5                2.0.*, 2.4.0*
//   ignore_bug             2.4.1*
typedef struct SshTransportCompatFlagsRec {
  // Disconnect reasons in the numbering of the early drafts.
  int old_disconnect_codes;
  // The peer cannot take SSH_MSG_IGNORE: no keep-alive packets (the
  // transport drops IGNORE messages sent from above).
  int ignore_bug;
  // The peer cannot take a second key exchange: no rekey requests (the
  // transport ignores SSH_CROSS_REKEY_REQUEST; a rekey the peer starts is
  // still served).
  int rekey_bug;
  // publickey authentication data without the algorithm name.
  int pk_draft;
  // publickey signatures cover "ssh-userauth" as the service name.
  int sign_userauth_service;
  // publickey signatures cover the session id without its length.
  int raw_session_id;
  // Signatures are the raw signature without the "string name" wrapper
  // (in the key exchange too).
  int bare_signature;
  // ssh-rsa signatures hash with MD5 (in the key exchange too).
  int rsa_md5;
} SshTransportCompatFlagsStruct, *SshTransportCompatFlags;

// Fills flags from a whole identification string ("SSH-2.0-2.0.13 x") or a
// bare software version ("2.0.13"); unknown versions give all zeros.
void ssh_transport_compat_flags_from_version(const char* version,
                                             SshTransportCompatFlagsStruct* flags);

// Transport statistics.  The layout is shared with the SSH1 client
// (sixteen pointer-sized words); names are static texts, never freed.
typedef struct SshTransportStatisticsRec {
  size_t compressed_incoming_bytes;     // 0: payload bytes as received
  size_t uncompressed_incoming_bytes;   // 1: after decompression
  size_t compressed_outgoing_bytes;     // 2: payload bytes as sent
  size_t uncompressed_outgoing_bytes;   // 3: before compression
  size_t incoming_packets;              // 4
  size_t outgoing_packets;              // 5
  size_t reserved;                      // 6: zero
  const char* kex_name;                 // 7: key exchange (NULL before it)
  const char* host_key_algorithm;       // 8: as negotiated, "rsa-sha2-512" for
                                        //    an RSA key checked with SHA-512 (NULL before)
  const char* host_key_type;            // 9: the key's own type (NULL before)
  const char* cipher_c_to_s;            // 10
  const char* mac_c_to_s;               // 11
  const char* compression_c_to_s;       // 12
  const char* cipher_s_to_c;            // 13
  const char* mac_s_to_c;               // 14
  const char* compression_s_to_c;       // 15
} SshTransportStatisticsStruct, *SshTransportStatistics;

// One host key of a server.  algorithm is "ssh-rsa", "ssh-dss",
// "x509v3-sign-rsa" or "x509v3-sign-dss"; blob is the public key blob
// (the DER certificate for the x509v3 names).  The wrap copies the key and
// the blob.
typedef struct SshTransportHostKeyRec {
  const char* algorithm;
  SshPrivateKey private_key;
  const unsigned char* blob;
  size_t blob_len;
} SshTransportHostKeyStruct;

// Parameters of a transport.  ssh_transport_create_params fills the
// library's defaults; the strings are heap texts that belong to the record
// (replace one with ssh_xfree and ssh_xstrdup).  Lists are comma-separated
// SSH names; names the library cannot use are left out of the proposal.
// The wrap copies what it needs, so the record may be destroyed after it.
typedef struct SshTransportParamsRec {
  char* kex_algorithms;         // SSH_TRANSPORT_KEX_ALGORITHMS
  // Client: proposed exactly as given.  Server: NULL proposes the
  // algorithms of its host keys; a list proposes those of them it names.
  // A server proposes each RSA key's rsa-sha2 forms too, unless its own
  // version is one of the old ones whose quirks it shows.
  char* host_key_algorithms;    // SSH_TRANSPORT_HOST_KEY_ALGORITHMS
  char* ciphers_c_to_s;         // the library's default cipher list
  char* ciphers_s_to_c;
  char* macs_c_to_s;            // "hmac-sha1,hmac-md5,hmac-sha1-96,hmac-md5-96"
  char* macs_s_to_c;
  char* compressions_c_to_s;    // "none,zlib"
  char* compressions_s_to_c;
  int compression_level;        // zlib level 1..9 (6)
  // Client: a server that speaks only protocol 1 ends the connection with
  // local reason 8 before anything is sent.
  int refuse_protocol_1;
  // Group exchange: the sizes a client asks for (1024, 2048, 8192).
  unsigned int gex_min_bits, gex_preferred_bits, gex_max_bits;
  // Server role: the host keys (not owned by the record).
  const SshTransportHostKeyStruct* host_keys;
  size_t num_host_keys;
} SshTransportParamsStruct, *SshTransportParams;

SshTransportParams ssh_transport_create_params(void);
void ssh_transport_destroy_params(SshTransportParams params);

// The check of the server's host key (client role).  Called during every
// key exchange after the exchange hash verified with the key; the answer
// comes through result_cb(1 accept | 0 reject, result_context) exactly
// once, during the call or later; an answer after the transport was
// destroyed is harmless.
typedef void (*SshKeyCheckResultCB)(int result, void* result_context);
typedef void (*SshKeyCheckCB)(const char* server_host_name, const unsigned char* blob,
                              size_t blob_len, const char* algorithm,
                              SshKeyCheckResultCB result_cb, void* result_context,
                              void* context);
// The peer's identification line (without CR LF).  Client: 1 goes on with
// SSH2, 0 means the stream was handed over.  Server: 0 refuses the client
// (local reason 8).
typedef int (*SshVersionCallback)(const char* remote_version, void* context);
// A re-exchange begins (we or the peer sent its KEXINIT).  Called before
// that exchange's host-key check, never for the first key exchange.
typedef void (*SshRekeyNotifyCallback)(void* context);

// Wraps stream (which the transport owns from now on, except after a
// hand-over) and returns the upper stream.  version is our software
// version and comments ("3.2.3 KELVARIN SSH for Windows"); our line is
// "SSH-2.0-" and version, or version itself when it begins with "SSH-".
// service: see above.  params NULL means the defaults.  Every callback may
// be NULL (a client without key_check accepts any host key).  statistics
// nonzero keeps the byte and packet counters; the names are kept always.
// NULL only when stream is NULL.
SshStream ssh_transport_client_wrap(SshStream stream, const char* version, const char* service,
                                    SshTransportParams params, const char* server_host_name,
                                    SshKeyCheckCB key_check, void* key_check_context,
                                    SshVersionCallback version_check,
                                    void* version_check_context,
                                    SshRekeyNotifyCallback rekey_notify,
                                    void* rekey_notify_context, int statistics);

// The server role: params must give at least one host key; the version
// string is settable as for the client (a version listed in the
// compatibility table makes the server send that version's signature
// forms).
SshStream ssh_transport_server_wrap(SshStream stream, const char* version, const char* service,
                                    SshTransportParams params,
                                    SshVersionCallback version_check,
                                    void* version_check_context,
                                    SshRekeyNotifyCallback rekey_notify,
                                    void* rekey_notify_context, int statistics);

// What the transport tells about itself, through a context that the
// caller holds (and releases) independently of the streams' lifetimes.
typedef struct SshTransportContextRec* SshTransportContext;

// A new reference to the context of an upper stream made by one of the
// wraps (NULL for any other stream).
SshTransportContext ssh_transport_get_context(SshStream upper_stream);
void ssh_transport_context_release(SshTransportContext context);

// A copy of the statistics.
void ssh_transport_get_statistics(SshTransportContext context,
                                  SshTransportStatisticsStruct* statistics);
// The compatibility flags (all zero until the peer's version is known).
// The record stays valid while the context is held.
const SshTransportCompatFlagsStruct* ssh_transport_get_compatibility_flags(
    SshTransportContext context);
// The peer's identification line; NULL until it is known.
const char* ssh_transport_get_remote_version(SshTransportContext context);
// True when the SSH1 client took the stream over.
bool ssh_transport_handed_over(SshTransportContext context);
// Client: the server's "server-sig-algs" (RFC 8308), the signature
// algorithms it takes for user keys; NULL when it sent none.  A client
// asks for it with ext-info-c in its first KEXINIT; a server sends its own
// (SSH_TRANSPORT_SERVER_SIG_ALGS) after its first NEWKEYS to a client that
// asked.
const char* ssh_transport_get_server_sig_algs(SshTransportContext context);

#ifdef __cplusplus
}
#endif
