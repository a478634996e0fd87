// Fuzz target for the SOCKS server of "socks" tunnels: the input (after a
// first byte that sets the size of the pieces it is written in) is what
// the local application sends through the tunnel's accepted connection.
// The filter either hands the connection over once, to a target it read
// from a request that parses, or ends it; it never does both, and what it
// answers the application is a SOCKS reply of the request's version.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/session/sshsocksfilter.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshsocks.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbuffer.h"
#include "tests/fuzz/fuzz_loop.h"

namespace {

struct Tunnel {
  SshActiveForwardHead head{};  // first: the filter sees this record
  bool in_list = false;
  int opened = 0;
  int done = 0;
  std::string host, port;
  SshStream handed = nullptr;
};
Tunnel* g_tunnel = nullptr;

void AddToList(ActiveForward forward) { reinterpret_cast<Tunnel*>(forward)->in_list = true; }

void Open(SshCommon, SshStream stream, const char* host, const char* port, const char*,
          const char*, ActiveForward forward) {
  Tunnel* t = reinterpret_cast<Tunnel*>(forward);
  if (t != g_tunnel || !host || !port || !*port) abort();
  t->opened++;
  t->host = host;
  t->port = port;
  t->handed = stream;
}

void Done(void* context) { static_cast<Tunnel*>(context)->done++; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 60000) return 0;
  const size_t piece = 1 + data[0] % 32;
  data++;
  size--;
  ssh_event_loop_initialize();
  Tunnel tunnel;
  g_tunnel = &tunnel;
  SshStream filter_end, app_end;
  ssh_stream_pair_create(&filter_end, &app_end);
  SshSocksFilterForward info{"127.0.0.1", "40000", "1080", AddToList, Open};
  SshOperationHandle handle = ssh_socks_filter_create(
      filter_end, nullptr, reinterpret_cast<ActiveForward>(&tunnel), Done, &tunnel, &info);
  if (!handle) abort();
  std::string answer;
  for (size_t pos = 0; pos < size && !tunnel.done;) {
    size_t len = size - pos < piece ? size - pos : piece;
    int written = ssh_stream_write(app_end, data + pos, len);
    fuzzloop::Drain();
    answer += fuzzloop::ReadAvailable(app_end);
    if (written <= 0) break;  // the filter reads no more
    pos += written;
  }
  ssh_stream_output_eof(app_end);
  fuzzloop::Drain();
  answer += fuzzloop::ReadAvailable(app_end);

  if (tunnel.opened > 1 || tunnel.done > 1) abort();
  if (tunnel.opened && (!tunnel.done || !tunnel.in_list)) abort();
  // A hand-over answers with one whole reply of the request's version.
  if (tunnel.opened) {
    SshBuffer b = ssh_xbuffer_allocate();
    ssh_buffer_append(b, reinterpret_cast<const unsigned char*>(answer.data()), answer.size());
    const unsigned int version = data[0] == 4 ? 4 : 5;
    if (version == 5) ssh_buffer_consume(b, ssh_buffer_len(b) < 2 ? ssh_buffer_len(b) : 2);
    SocksInfoStruct reply{};
    if (ssh_socks_client_parse_reply(b, version, &reply) != SSH_SOCKS_SUCCESS ||
        ssh_buffer_len(b) != 0)
      abort();
    ssh_socks_info_clear(&reply);
    ssh_buffer_free(b);
    ssh_stream_destroy(tunnel.handed);
  }
  // The refusal delay, or an exchange still waiting for bytes, ends here.
  if (!tunnel.done) ssh_operation_abort(handle);
  ssh_stream_destroy(app_end);
  fuzzloop::Drain();
  ssh_event_loop_uninitialize();
  g_tunnel = nullptr;
  return 0;
}
