// Fuzz target for what a hostile server sends the client's SSH2 transport
// above the packet codec: the identification exchange, KEXINIT, the key
// exchange replies, DISCONNECT, DEBUG, IGNORE and UNIMPLEMENTED.  A real
// client transport runs in process on a stream pair; the input is
//   uint16 n, n raw bytes (the server's identification, with any lines
//   before it), then frames [kind][uint16 length][payload]:
//   kind even: the payload as one server packet (in the clear, as every
//     packet is until the first NEWKEYS);
//   kind odd: the client's own latest KEXINIT sent back as the server's,
//     so that the exchange goes on with whatever the client offers.
// The client reports the end of the connection at most once, and nothing
// after it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/ssh2/sshtransport.h"
#include "qsh32/util/sshbuffer.h"
#include "tests/fuzz/fuzz_loop.h"

namespace {

constexpr unsigned char kMsgKexinit = 20;

// What came up from the transport.
struct Upper {
  int disconnects = 0;
  bool after_disconnect = false;
  bool eof = false;

  static void Received(unsigned int type, const unsigned char*, size_t, void* context) {
    Upper* u = static_cast<Upper*>(context);
    if (u->disconnects > 0 || u->eof) u->after_disconnect = true;
    if (type == SSH_CROSS_DISCONNECT) u->disconnects++;
  }
  static void Eof(void* context) { static_cast<Upper*>(context)->eof = true; }
};

// The server's end: reads what the client sends and keeps its latest
// KEXINIT; writes the server's packets.
class ServerEnd {
 public:
  explicit ServerEnd(SshStream stream) : stream_(stream) {
    reader_ = ssh_transpacket_create(nullptr);
    writer_ = ssh_transpacket_create(nullptr);
    ssh_buffer_init(&in_);
    ssh_buffer_init(&payload_);
  }
  ~ServerEnd() {
    ssh_stream_destroy(stream_);
    ssh_transpacket_destroy(reader_);
    ssh_transpacket_destroy(writer_);
    ssh_buffer_uninit(&in_);
    ssh_buffer_uninit(&payload_);
  }
  ServerEnd(const ServerEnd&) = delete;
  ServerEnd& operator=(const ServerEnd&) = delete;

  // false once the client reads no more.
  bool Write(const unsigned char* p, size_t n) {
    while (n > 0) {
      int w = ssh_stream_write(stream_, p, n);
      if (w < 0) {
        fuzzloop::Drain();
        Read();
        w = ssh_stream_write(stream_, p, n);
      }
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool Send(const unsigned char* payload, size_t n) {
    SshBufferStruct wire;
    ssh_buffer_init(&wire);
    bool ok = !ssh_transpacket_encode(writer_, payload, n, &wire) ||
              Write(ssh_buffer_ptr(&wire), ssh_buffer_len(&wire));
    ssh_buffer_uninit(&wire);
    return ok;
  }
  // Takes in what the client wrote: its identification line, then packets.
  void Read() {
    unsigned char buf[8192];
    int n;
    while ((n = ssh_stream_read(stream_, buf, sizeof buf)) > 0) ssh_buffer_append(&in_, buf, n);
    if (!ident_done_) {
      if (ssh_buffer_len(&in_) == 0) return;
      const unsigned char* p = ssh_buffer_ptr(&in_);
      const void* nl = memchr(p, '\n', ssh_buffer_len(&in_));
      if (!nl) return;
      ssh_buffer_consume(&in_, static_cast<const unsigned char*>(nl) - p + 1);
      ident_done_ = true;
    }
    while (!broken_) {
      SshTransPacketStatus st = ssh_transpacket_decode(reader_, &in_, &payload_);
      if (st == SSH_TRANSPACKET_NEED_MORE) return;
      if (st != SSH_TRANSPACKET_OK) {
        broken_ = true;  // the client's keys are in use: nothing more to learn
        return;
      }
      if (ssh_buffer_len(&payload_) > 0 && ssh_buffer_ptr(&payload_)[0] == kMsgKexinit)
        kexinit_.assign(reinterpret_cast<const char*>(ssh_buffer_ptr(&payload_)),
                        ssh_buffer_len(&payload_));
    }
  }
  const std::string& client_kexinit() const { return kexinit_; }

 private:
  SshStream stream_;
  SshTransPacketCodec reader_, writer_;
  SshBufferStruct in_, payload_;
  bool ident_done_ = false;
  bool broken_ = false;
  std::string kexinit_;
};

void AcceptKey(const char*, const unsigned char*, size_t, const char*, SshKeyCheckResultCB result,
               void* result_context, void*) {
  result(1, result_context);
}

int GoOn(const char*, void*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 100000) return 0;
  size_t ident_len = (static_cast<size_t>(data[0]) << 8 | data[1]) % 1024;
  data += 2;
  size -= 2;
  if (ident_len > size) ident_len = size;
  ssh_event_loop_initialize();
  SshStream client_end, server_stream;
  ssh_stream_pair_create(&client_end, &server_stream);
  SshStream upper = ssh_transport_client_wrap(client_end, "3.2.3 fuzz", "ssh-userauth", nullptr,
                                              "server.example", AcceptKey, nullptr, GoOn,
                                              nullptr, nullptr, nullptr, 1);
  Upper up;
  SshPacketWrapper above = ssh_packet_wrap(upper, Upper::Received, Upper::Eof, nullptr, &up);
  ssh_packet_wrapper_can_receive(above, true);
  {
    ServerEnd server(server_stream);
    fuzzloop::Drain();
    server.Read();
    bool open = server.Write(data, ident_len);
    size_t pos = ident_len;
    while (open && size - pos >= 3) {
      const uint8_t kind = data[pos];
      size_t len = static_cast<size_t>(data[pos + 1]) << 8 | data[pos + 2];
      pos += 3;
      if (len > size - pos) len = size - pos;
      fuzzloop::Drain();
      server.Read();
      if (kind & 1) {
        const std::string& k = server.client_kexinit();
        if (!k.empty())
          open = server.Send(reinterpret_cast<const unsigned char*>(k.data()), k.size());
      } else {
        open = server.Send(data + pos, len);
      }
      pos += len;
    }
    fuzzloop::Drain();
    server.Read();
  }  // the server hangs up
  fuzzloop::Drain();
  if (up.disconnects > 1 || up.after_disconnect) abort();
  ssh_packet_wrapper_destroy(above);
  fuzzloop::Drain();
  ssh_event_loop_uninitialize();
  return 0;
}
