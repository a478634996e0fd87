// SOCKS message coding.  Every parser first works out from the bytes at
// hand how long its message is, and only then reads and consumes it.
#include "qsh32/net/sshsocks.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qsh32/core/sshmalloc.h"

namespace {

// Upper bounds of the NUL-ended fields of a version 4 request.
constexpr size_t kMaxUserId = 255;
constexpr size_t kMaxHostName = 255;

char* CopyText(const unsigned char* data, size_t len) {
  return static_cast<char*>(ssh_xmemdup(data, len));
}

char* PortText(const unsigned char* p) {
  char text[8];
  snprintf(text, sizeof text, "%u", (static_cast<unsigned int>(p[0]) << 8) | p[1]);
  return ssh_xstrdup(text);
}

char* AddressText(int family, const unsigned char* p) {
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(family, p, text, sizeof text)) return ssh_xstrdup("0.0.0.0");
  return ssh_xstrdup(text);
}

// Decimal text 0..65535 only.
bool ParsePort(const char* text, unsigned char out[2]) {
  unsigned long value = 0;
  if (!text) {
    out[0] = out[1] = 0;
    return true;
  }
  if (!*text || strlen(text) > 5) return false;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (value > 65535) return false;
  out[0] = static_cast<unsigned char>(value >> 8);
  out[1] = static_cast<unsigned char>(value & 0xff);
  return true;
}

// The position of the first NUL in [from, from + limit], or 0 when the
// field is not complete within len (*too_long when it can never be).
size_t FindNul(const unsigned char* p, size_t len, size_t from, size_t limit, bool* too_long) {
  *too_long = false;
  for (size_t i = from; i < len && i <= from + limit; i++)
    if (p[i] == 0) return i;
  if (len > from + limit) *too_long = true;
  return 0;
}

void SetInfo(SocksInfo info, unsigned int version, unsigned int code, char* ip, char* port,
             char* username) {
  ssh_socks_info_clear(info);
  info->socks_version_number = version;
  info->command_code = code;
  info->ip = ip;
  info->port = port;
  info->username = username;
}

SshSocksError Append(SshBuffer out, const std::string& bytes) {
  return ssh_buffer_append(out, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()) == SSH_BUFFER_OK
             ? SSH_SOCKS_SUCCESS
             : SSH_SOCKS_ERROR_INVALID_ARGUMENT;
}

// Reads a version 4 or 4a request or reply body after the first byte:
// code, port, IPv4 address.
SshSocksError ParseV4Request(SshBuffer in, SocksInfo info) {
  const unsigned char* p = ssh_buffer_ptr(in);
  size_t len = ssh_buffer_len(in);
  if (len < 9) return SSH_SOCKS_TRY_AGAIN;
  bool too_long;
  size_t user_end = FindNul(p, len, 8, kMaxUserId, &too_long);
  if (too_long) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;
  if (user_end == 0) return SSH_SOCKS_TRY_AGAIN;
  // 4a: the address 0.0.0.x (x not 0) says a host name follows the user id.
  bool named = p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] != 0;
  size_t end = user_end;
  if (named) {
    end = FindNul(p, len, user_end + 1, kMaxHostName, &too_long);
    if (too_long) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;
    if (end == 0) return SSH_SOCKS_TRY_AGAIN;
    if (end == user_end + 1) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;  // empty name
  }
  char* ip = named ? CopyText(p + user_end + 1, end - user_end - 1) : AddressText(AF_INET, p + 4);
  SetInfo(info, 4, p[1], ip, PortText(p + 2), CopyText(p + 8, user_end - 8));
  ssh_buffer_consume(in, end + 1);
  return SSH_SOCKS_SUCCESS;
}

// Length of a version 5 request or reply at p (both have the same form),
// len + 1 or more while unknown, 0 when the address type is unknown.
size_t V5MessageSize(const unsigned char* p, size_t len) {
  if (len < 5) return 5;
  switch (p[3]) {
    case 1:
      return 4 + 4 + 2;
    case 3:
      return 5 + p[4] + 2;
    case 4:
      return 4 + 16 + 2;
    default:
      return 0;
  }
}

// Reads a version 5 request or reply: version, code, reserved, address.
SshSocksError ParseV5Message(SshBuffer in, SocksInfo info) {
  const unsigned char* p = ssh_buffer_ptr(in);
  size_t len = ssh_buffer_len(in);
  size_t size = V5MessageSize(p, len);
  if (size == 0) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;
  if (len < size) return SSH_SOCKS_TRY_AGAIN;
  char* ip;
  if (p[3] == 1) {
    ip = AddressText(AF_INET, p + 4);
  } else if (p[3] == 4) {
    ip = AddressText(AF_INET6, p + 4);
  } else {
    size_t name_len = p[4];
    if (name_len == 0 || memchr(p + 5, 0, name_len)) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;
    ip = CopyText(p + 5, name_len);
  }
  SetInfo(info, 5, p[1], ip, PortText(p + size - 2), nullptr);
  ssh_buffer_consume(in, size);
  return SSH_SOCKS_SUCCESS;
}

// The wire form of an address for a version 5 message: type byte and
// address bytes.  Names only when allowed.
bool V5Address(const char* ip, bool allow_name, std::string* out) {
  unsigned char addr[16];
  if (ip && inet_pton(AF_INET, ip, addr) == 1) {
    *out = std::string(1, '\x01') + std::string(reinterpret_cast<char*>(addr), 4);
  } else if (ip && inet_pton(AF_INET6, ip, addr) == 1) {
    *out = std::string(1, '\x04') + std::string(reinterpret_cast<char*>(addr), 16);
  } else if (allow_name) {
    size_t n = ip ? strlen(ip) : 0;
    if (n == 0 || n > 255) return false;
    *out = std::string(1, '\x03') + std::string(1, static_cast<char>(n)) + ip;
  } else {
    *out = std::string("\x01\0\0\0\0", 5);
  }
  return true;
}

// A request (client side) or a reply (server side): both carry a code, a
// port and an address in the same places.  A request needs an address it
// can send (version 4: IPv4; version 5 also a name); a reply carries
// 0.0.0.0 in place of one it cannot.
SshSocksError GenerateMessage(SshBuffer out, const SocksInfoStruct* info, bool request) {
  unsigned char port_bytes[2];
  if (info->command_code > 255 || !ParsePort(info->port, port_bytes))
    return SSH_SOCKS_ERROR_INVALID_ARGUMENT;
  const std::string code(1, static_cast<char>(info->command_code));
  const std::string port(reinterpret_cast<char*>(port_bytes), 2);
  if (info->socks_version_number == 4) {
    unsigned char addr[4] = {0, 0, 0, 0};
    if (!info->ip || inet_pton(AF_INET, info->ip, addr) != 1) {
      if (request) return SSH_SOCKS_ERROR_INVALID_ARGUMENT;
      memset(addr, 0, sizeof addr);
    }
    std::string msg = std::string(1, request ? '\x04' : '\0') + code + port +
                      std::string(reinterpret_cast<char*>(addr), 4);
    if (request) {
      const char* user = info->username ? info->username : "";
      if (strlen(user) > kMaxUserId) return SSH_SOCKS_ERROR_INVALID_ARGUMENT;
      msg += std::string(user) + std::string(1, '\0');
    }
    return Append(out, msg);
  }
  if (info->socks_version_number == 5) {
    std::string addr;
    if (!V5Address(info->ip, request, &addr)) return SSH_SOCKS_ERROR_INVALID_ARGUMENT;
    return Append(out, std::string("\x05", 1) + code + std::string(1, '\0') + addr + port);
  }
  return SSH_SOCKS_ERROR_UNSUPPORTED_VERSION;
}

}  // namespace

extern "C" {

void ssh_socks_info_clear(SocksInfo info) {
  ssh_xfree(info->ip);
  ssh_xfree(info->port);
  ssh_xfree(info->username);
  info->ip = info->port = info->username = nullptr;
}

SshSocksError ssh_socks_server_parse_methods(SshBuffer in, SocksInfo info) {
  const unsigned char* p = ssh_buffer_ptr(in);
  size_t len = ssh_buffer_len(in);
  if (len < 1) return SSH_SOCKS_TRY_AGAIN;
  if (p[0] == 4) {
    info->socks_version_number = 4;
    return SSH_SOCKS_SUCCESS;
  }
  if (p[0] != 5) return SSH_SOCKS_ERROR_UNSUPPORTED_VERSION;
  if (len < 2) return SSH_SOCKS_TRY_AGAIN;
  size_t count = p[1];
  if (len < 2 + count) return SSH_SOCKS_TRY_AGAIN;
  if (!memchr(p + 2, 0, count)) return SSH_SOCKS_ERROR_NO_ACCEPTABLE_METHOD;
  info->socks_version_number = 5;
  ssh_buffer_consume(in, 2 + count);
  return SSH_SOCKS_SUCCESS;
}

SshSocksError ssh_socks_server_generate_method(SshBuffer out, const SocksInfoStruct* info) {
  if (info->socks_version_number == 4) return SSH_SOCKS_SUCCESS;
  if (info->socks_version_number != 5) return SSH_SOCKS_ERROR_UNSUPPORTED_VERSION;
  return Append(out, std::string("\x05\x00", 2));
}

SshSocksError ssh_socks_server_parse_open(SshBuffer in, SocksInfo info) {
  if (ssh_buffer_len(in) < 1) return SSH_SOCKS_TRY_AGAIN;
  switch (ssh_buffer_ptr(in)[0]) {
    case 4:
      return ParseV4Request(in, info);
    case 5:
      return ParseV5Message(in, info);
    default:
      return SSH_SOCKS_ERROR_UNSUPPORTED_VERSION;
  }
}

SshSocksError ssh_socks_server_generate_reply(SshBuffer out, const SocksInfoStruct* info) {
  return GenerateMessage(out, info, false);
}

SshSocksError ssh_socks_client_generate_methods(SshBuffer out, unsigned int version) {
  if (version == 4) return SSH_SOCKS_SUCCESS;
  if (version != 5) return SSH_SOCKS_ERROR_UNSUPPORTED_VERSION;
  return Append(out, std::string("\x05\x01\x00", 3));
}

SshSocksError ssh_socks_client_parse_method(SshBuffer in) {
  const unsigned char* p = ssh_buffer_ptr(in);
  if (ssh_buffer_len(in) < 2) return SSH_SOCKS_TRY_AGAIN;
  if (p[0] != 5) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;
  if (p[1] != 0) return SSH_SOCKS_ERROR_NO_ACCEPTABLE_METHOD;
  ssh_buffer_consume(in, 2);
  return SSH_SOCKS_SUCCESS;
}

SshSocksError ssh_socks_client_generate_open(SshBuffer out, const SocksInfoStruct* info) {
  return GenerateMessage(out, info, true);
}

SshSocksError ssh_socks_client_parse_reply(SshBuffer in, unsigned int version, SocksInfo info) {
  const unsigned char* p = ssh_buffer_ptr(in);
  size_t len = ssh_buffer_len(in);
  if (version == 4) {
    if (len < 1) return SSH_SOCKS_TRY_AGAIN;
    // The reply's version byte is 0; some servers echo 4.
    if (p[0] != 0 && p[0] != 4) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;
    if (len < 8) return SSH_SOCKS_TRY_AGAIN;
    SetInfo(info, 4, p[1], AddressText(AF_INET, p + 4), PortText(p + 2), nullptr);
    ssh_buffer_consume(in, 8);
    return SSH_SOCKS_SUCCESS;
  }
  if (version != 5) return SSH_SOCKS_ERROR_UNSUPPORTED_VERSION;
  if (len < 1) return SSH_SOCKS_TRY_AGAIN;
  if (p[0] != 5) return SSH_SOCKS_ERROR_PROTOCOL_ERROR;
  return ParseV5Message(in, info);
}

size_t ssh_socks_client_reply_size(const unsigned char* data, size_t len, unsigned int version) {
  if (version == 4) return len >= 1 && data[0] != 0 && data[0] != 4 ? 0 : 8;
  if (version != 5 || (len >= 1 && data[0] != 5)) return 0;
  return V5MessageSize(data, len);
}

}  // extern "C"
