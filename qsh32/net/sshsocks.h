// SOCKS 4, 4a and 5 message coding (CONNECT without authentication), for
// both sides: the server side serves the SOCKS tunnels of the client, the
// client side lets ssh_tcp_connect go through a SOCKS server.
//
// Parsers read from the front of a buffer and consume exactly the bytes of
// the one message they read, nothing on failure or when the message is not
// complete yet (SSH_SOCKS_TRY_AGAIN: call again when more has arrived).
// Generators append one message to a buffer, or nothing on failure.
#pragma once

#include <stddef.h>

#include "qsh32/util/sshbuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  SSH_SOCKS_SUCCESS = 0,
  SSH_SOCKS_TRY_AGAIN = 1,                  // the message is not complete yet
  SSH_SOCKS_ERROR_PROTOCOL_ERROR = 2,       // malformed message
  SSH_SOCKS_ERROR_UNSUPPORTED_VERSION = 3,  // neither 4 nor 5
  SSH_SOCKS_ERROR_NO_ACCEPTABLE_METHOD = 4,  // version 5 without "no authentication"
  SSH_SOCKS_ERROR_INVALID_ARGUMENT = 5      // a value that cannot be sent
} SshSocksError;

// Commands of a request.
#define SSH_SOCKS_COMMAND_CONNECT 1
#define SSH_SOCKS_COMMAND_BIND 2
#define SSH_SOCKS_COMMAND_UDP_ASSOCIATE 3

// Reply codes of version 4 ...
#define SSH_SOCKS4_REPLY_GRANTED 90
#define SSH_SOCKS4_REPLY_FAILED 91
#define SSH_SOCKS4_REPLY_NO_IDENTD 92
#define SSH_SOCKS4_REPLY_IDENTD_MISMATCH 93
// ... and of version 5.
#define SSH_SOCKS5_REPLY_SUCCESS 0
#define SSH_SOCKS5_REPLY_FAILURE 1
#define SSH_SOCKS5_REPLY_NOT_ALLOWED 2
#define SSH_SOCKS5_REPLY_NET_UNREACHABLE 3
#define SSH_SOCKS5_REPLY_HOST_UNREACHABLE 4
#define SSH_SOCKS5_REPLY_REFUSED 5
#define SSH_SOCKS5_REPLY_TTL_EXPIRED 6
#define SSH_SOCKS5_REPLY_COMMAND_NOT_SUPPORTED 7
#define SSH_SOCKS5_REPLY_ADDRESS_NOT_SUPPORTED 8

// One request or reply.  The strings belong to the record once a parser
// filled them (free them with ssh_socks_info_clear); generators only read
// them.
typedef struct {
  unsigned int socks_version_number;  // 4 or 5
  unsigned int command_code;          // request: command; reply: reply code
  char* ip;        // address: IPv4 or IPv6 text, or a host name (4a, 5)
  char* port;      // decimal text
  char* username;  // version 4 user id (possibly empty); NULL for version 5
} SocksInfoStruct, *SocksInfo;

void ssh_socks_info_clear(SocksInfo info);

// Server side.
// The greeting.  A version 4 request has none: then the version is 4 and
// nothing is consumed.  A version 5 greeting must offer "no
// authentication".
SshSocksError ssh_socks_server_parse_methods(SshBuffer in, SocksInfo info);
// The method answer: "05 00" for version 5, nothing for version 4.
SshSocksError ssh_socks_server_generate_method(SshBuffer out, const SocksInfoStruct* info);
// A request of version 4, 4a or 5 (address types 1, 3 and 4), whatever
// version the greeting had: the caller compares.  Sets version, command,
// ip, port (and username for version 4).
SshSocksError ssh_socks_server_parse_open(SshBuffer in, SocksInfo info);
// A reply with info's version and command_code as the reply code; ip and
// port are the bound address ("0.0.0.0" when ip is NULL or no address of
// a kind the version can carry, port 0 when NULL).  port must be decimal
// text up to 65535.
SshSocksError ssh_socks_server_generate_reply(SshBuffer out, const SocksInfoStruct* info);

// Client side.
// The greeting: "05 01 00" for version 5, nothing for version 4.
SshSocksError ssh_socks_client_generate_methods(SshBuffer out, unsigned int version);
// The server's method answer to a version 5 greeting.
SshSocksError ssh_socks_client_parse_method(SshBuffer in);
// A request with info's version and command.  Version 4 needs an IPv4
// address in ip (the caller resolves names); version 5 sends IP addresses
// as such and anything else as a host name of at most 255 bytes.
SshSocksError ssh_socks_client_generate_open(SshBuffer out, const SocksInfoStruct* info);
// The server's reply to a request of the given version: sets the version,
// the reply code (command_code), ip and port.  A failure code is a
// successful parse: the caller looks at command_code.
SshSocksError ssh_socks_client_parse_reply(SshBuffer in, unsigned int version, SocksInfo info);
// How many bytes the reply whose first len bytes are at data will have in
// all, as far as those bytes tell (at least len + 1 while more are
// needed to know); 0 when they cannot start a reply.  Lets a reader take
// exactly the reply from a stream and nothing that follows it.
size_t ssh_socks_client_reply_size(const unsigned char* data, size_t len, unsigned int version);

#ifdef __cplusplus
}
#endif
