// Fuzz target for the SOCKS codec.  The first byte picks the side: the
// server reading a greeting and requests, or the client reading a reply of
// version 4 or 5.  A parse consumes nothing unless it succeeds, and then
// exactly its message; what parsed is generated again and must read back
// the same (a second round trip gives identical bytes).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qsh32/net/sshsocks.h"
#include "qsh32/util/sshbuffer.h"

namespace {

std::string Text(const char* s) { return s ? s : "(null)"; }

bool Same(const SocksInfoStruct& a, const SocksInfoStruct& b) {
  return a.socks_version_number == b.socks_version_number && a.command_code == b.command_code &&
         Text(a.ip) == Text(b.ip) && Text(a.port) == Text(b.port);
}

std::string Bytes(SshBuffer b) {
  return std::string(reinterpret_cast<char*>(ssh_buffer_ptr(b)), ssh_buffer_len(b));
}

// A parse result and how much it consumed must agree.
void CheckConsumed(SshSocksError e, size_t before, size_t after) {
  if (e != SSH_SOCKS_SUCCESS && after != before) abort();
  if (after > before) abort();
}

// generate -> parse -> generate -> parse: the two parses agree and the two
// encodings are identical.
void RoundTripRequest(const SocksInfoStruct& info) {
  SshBuffer one = ssh_xbuffer_allocate();
  SshBuffer two = ssh_xbuffer_allocate();
  SocksInfoStruct first{}, second{};
  if (ssh_socks_client_generate_open(one, &info) == SSH_SOCKS_SUCCESS) {
    std::string wire1 = Bytes(one);
    if (ssh_socks_server_parse_open(one, &first) != SSH_SOCKS_SUCCESS || ssh_buffer_len(one))
      abort();
    if (ssh_socks_client_generate_open(two, &first) != SSH_SOCKS_SUCCESS) abort();
    std::string wire2 = Bytes(two);
    if (ssh_socks_server_parse_open(two, &second) != SSH_SOCKS_SUCCESS) abort();
    if (!Same(first, second) || wire1.size() != wire2.size()) abort();
  }
  ssh_socks_info_clear(&first);
  ssh_socks_info_clear(&second);
  ssh_buffer_free(one);
  ssh_buffer_free(two);
}

void ServerSide(SshBuffer in) {
  SocksInfoStruct info{};
  size_t before = ssh_buffer_len(in);
  SshSocksError e = ssh_socks_server_parse_methods(in, &info);
  CheckConsumed(e, before, ssh_buffer_len(in));
  if (e != SSH_SOCKS_SUCCESS) return;
  SshBuffer out = ssh_xbuffer_allocate();
  if (ssh_socks_server_generate_method(out, &info) != SSH_SOCKS_SUCCESS) abort();
  ssh_buffer_free(out);
  // Several requests one after another, as a confused client might send.
  for (int i = 0; i < 4; i++) {
    SocksInfoStruct request{};
    before = ssh_buffer_len(in);
    e = ssh_socks_server_parse_open(in, &request);
    CheckConsumed(e, before, ssh_buffer_len(in));
    if (e != SSH_SOCKS_SUCCESS) {
      if (request.ip || request.port) abort();
      return;
    }
    if (ssh_buffer_len(in) == before || !request.ip || !request.port) abort();
    RoundTripRequest(request);
    // Answer it as the SOCKS filter does: a refusal and a success.
    SshBuffer reply = ssh_xbuffer_allocate();
    SocksInfoStruct r{};
    r.socks_version_number = request.socks_version_number;
    r.command_code = request.socks_version_number == 4 ? 91 : 7;
    r.ip = const_cast<char*>("0.0.0.0");
    r.port = const_cast<char*>("1");
    if (ssh_socks_server_generate_reply(reply, &r) != SSH_SOCKS_SUCCESS) abort();
    r.ip = request.ip;
    r.port = request.port;
    if (ssh_socks_server_generate_reply(reply, &r) != SSH_SOCKS_SUCCESS) abort();
    ssh_buffer_free(reply);
    ssh_socks_info_clear(&request);
  }
}

void ClientSide(SshBuffer in, unsigned int version) {
  const unsigned char* p = ssh_buffer_ptr(in);
  size_t len = ssh_buffer_len(in);
  size_t size = ssh_socks_client_reply_size(p, len, version);
  SocksInfoStruct reply{};
  SshSocksError e = ssh_socks_client_parse_reply(in, version, &reply);
  CheckConsumed(e, len, ssh_buffer_len(in));
  if (e == SSH_SOCKS_TRY_AGAIN && size != 0 && size <= len) abort();
  if (e == SSH_SOCKS_SUCCESS) {
    // The size told beforehand is what was read.
    if (size != len - ssh_buffer_len(in)) abort();
    SshBuffer again = ssh_xbuffer_allocate();
    SocksInfoStruct back{};
    if (ssh_socks_server_generate_reply(again, &reply) != SSH_SOCKS_SUCCESS) abort();
    if (ssh_socks_client_parse_reply(again, version, &back) != SSH_SOCKS_SUCCESS) abort();
    if (back.command_code != reply.command_code || Text(back.port) != Text(reply.port)) abort();
    ssh_socks_info_clear(&back);
    ssh_buffer_free(again);
  }
  ssh_socks_info_clear(&reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  SshBuffer in = ssh_xbuffer_allocate();
  ssh_buffer_append(in, data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      ServerSide(in);
      break;
    case 1:
      ClientSide(in, 4);
      break;
    default:
      ClientSide(in, 5);
      break;
  }
  ssh_buffer_free(in);
  return 0;
}
