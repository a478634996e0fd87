// Fuzz target for what an SFTP server sends the client.  The first byte
// picks the mode:
// - even: the rest is one reply payload for the decoder; whatever decodes
//   must encode to a payload that decodes to the same reply;
// - odd: the rest is the server's whole byte stream to a real client that,
//   once the versions are exchanged, sends a spread of requests (open,
//   read, write, readdir, hash, setstat with one time, realpath, ...) and
//   works on the handles it gets; with bit 1 set as well, one write is
//   longer than a request carries and goes out in two (a quarter of a
//   megabyte to encode, so only the inputs that ask for it pay for it).
//   The client must neither crash nor leak.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileclient.h"
#include "qsh32/sftp/sshfilexfer_wire.h"

namespace {

bool SameReply(const SshFilexferReply& a, const SshFilexferReply& b) {
  if (a.type != b.type || a.id != b.id || a.version != b.version ||
      a.extensions != b.extensions || a.status != b.status || a.has_message != b.has_message ||
      a.message != b.message || a.language != b.language || a.handle != b.handle ||
      a.data_len != b.data_len || a.names.size() != b.names.size() ||
      !(a.attrs == b.attrs))
    return false;
  if (a.data_len && memcmp(a.data, b.data, a.data_len) != 0) return false;
  for (size_t i = 0; i < a.names.size(); i++) {
    if (a.names[i].name != b.names[i].name || a.names[i].long_name != b.names[i].long_name ||
        !(a.names[i].attrs == b.names[i].attrs))
      return false;
  }
  return true;
}

void DecodeOne(const unsigned char* p, size_t n) {
  SshFilexferReply first;
  if (!ssh_filexfer_decode_reply(p, n, &first)) return;
  SshBufferStruct b;
  ssh_buffer_init(&b);
  // A decoded reply always encodes (the input was no larger).
  if (!ssh_filexfer_encode_reply(&b, first)) abort();
  SshFilexferReply second;
  if (!ssh_filexfer_decode_reply(ssh_buffer_ptr(&b) + 4, ssh_buffer_len(&b) - 4, &second))
    abort();
  if (!SameReply(first, second)) abort();
  if (first.type == SSH_FXP_EXTENDED_REPLY) {
    std::string alg;
    const unsigned char* digests;
    size_t len;
    if (ssh_filexfer_decode_check_file_reply(first.data, first.data_len, &alg, &digests, &len) &&
        (digests < first.data || digests + len > first.data + first.data_len))
      abort();
  }
  ssh_buffer_uninit(&b);
}

// ---------------------------------------------------------------------------
// A real client fed the input as its server's stream.

void Ignore(SshFileClientError, const char*, const char*, void*) {}
void IgnoreData(SshFileClientError, const unsigned char* data, size_t len, const char*,
                const char*, void*) {
  // The data must be readable.
  volatile unsigned char sum = 0;
  for (size_t i = 0; i < len; i++) sum = static_cast<unsigned char>(sum + data[i]);
}
void IgnoreAttrs(SshFileClientError, const SshFileAttributesStruct*, const char*, const char*,
                 void*) {}

void OnEntry(SshFileClientError st, const char* name, const char*, const SshFileAttributesStruct*,
             const char*, const char*, void* ctx) {
  // Names that reach callers are never empty and never hold "/".
  if (st == SSH_FX_OK && (!name || !*name || strchr(name, '/'))) abort();
  (void)ctx;
}

// Whether the file opened for writing also gets a write split in two.
bool g_split_write = false;

// ctx is non-NULL for the file opened for writing.
void OnOpen(SshFileClientError st, SshFileHandle h, const char*, const char*, void* ctx) {
  if (st != SSH_FX_OK) return;
  static const unsigned char bytes[SSH_FILEXFER_MAX_DATA + 5] = {1};
  ssh_file_client_read(h, 0, 100, IgnoreData, nullptr);
  ssh_file_client_write(h, 5, bytes, ctx && g_split_write ? sizeof bytes : 7, Ignore, nullptr);
  ssh_file_client_fstat(h, 0, IgnoreAttrs, nullptr);
  SshFileAttributesStruct a{};
  a.flags = SSH_FILEXFER_ATTR_MODIFYTIME | SSH_FILEXFER_ATTR_SIZE;
  a.mtime = 1;
  ssh_file_client_fsetstat(h, &a, Ignore, nullptr);
  ssh_file_client_hash(h, 0, 100, "sha1", IgnoreData, nullptr);
  ssh_file_client_readdir(h, OnEntry, nullptr);
  ssh_file_client_readdir(h, OnEntry, nullptr);
  ssh_operation_abort(ssh_file_client_read(h, 10, 10, IgnoreData, nullptr));
  ssh_file_client_close(h, nullptr, nullptr);
}

void OnName(SshFileClientError, const char*, const char*, const SshFileAttributesStruct*,
            const char*, const char*, void*) {}

void OnReady(void* ctx) {
  SshFileClient c = *static_cast<SshFileClient*>(ctx);
  ssh_file_client_open(c, "f", SSH_FXF_WRITE | SSH_FXF_CREATE, nullptr, OnOpen, c);
  ssh_file_client_opendir(c, "d", OnOpen, nullptr);
  ssh_file_client_stat(c, "s", 0, IgnoreAttrs, nullptr);
  ssh_file_client_realpath(c, "", OnName, nullptr);
  SshFileAttributesStruct a{};
  a.flags = SSH_FILEXFER_ATTR_ACCESSTIME;
  ssh_file_client_setstat(c, "t", &a, Ignore, nullptr);
  ssh_file_client_rename(c, "a", "b", Ignore, nullptr);
  ssh_operation_abort(ssh_file_client_open(c, "g", 0, nullptr, OnOpen, nullptr));
}

void RunClient(const unsigned char* p, size_t n) {
  if (n > 100000) return;  // the pair buffers 128 KiB
  ssh_event_loop_initialize();
  SshStream client_end, server_end;
  ssh_stream_pair_create(&client_end, &server_end);
  SshFileClient client = nullptr;
  client = ssh_file_client_wrap(client_end, OnReady, &client);
  if (n > 0 && ssh_stream_write(server_end, p, n) != static_cast<int>(n)) abort();
  ssh_stream_output_eof(server_end);
  // Ends once every completion has run.
  ssh_event_loop_run();
  ssh_file_client_destroy(client);
  ssh_stream_destroy(server_end);
  ssh_event_loop_run();
  ssh_event_loop_uninitialize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_split_write = (data[0] & 2) != 0;
  if (data[0] % 2 == 0) DecodeOne(data + 1, size - 1);
  else RunClient(data + 1, size - 1);
  return 0;
}
