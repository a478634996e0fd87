// Fuzz target for the SFTP server's request decoder: the input is one
// request payload.  Whatever decodes must encode to a payload that decodes
// to the same request; a "check-file-handle" body is decoded as the server
// does, and its attribute block as well.  (The server itself is not run:
// it would change the file system of the fuzzing machine.)
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qsh32/sftp/sshfilexfer_wire.h"

namespace {

bool SameRequest(const SshFilexferRequest& a, const SshFilexferRequest& b) {
  return a.type == b.type && a.id == b.id && a.version == b.version &&
         a.extensions == b.extensions && a.path == b.path && a.path2 == b.path2 &&
         a.handle == b.handle && a.pflags == b.pflags && a.attrs == b.attrs &&
         a.offset == b.offset && a.length == b.length && a.extension == b.extension &&
         a.data_len == b.data_len && (a.data_len == 0 || memcmp(a.data, b.data, a.data_len) == 0);
}

bool Encodable(unsigned int type) {
  return (type >= SSH_FXP_INIT && type <= SSH_FXP_SYMLINK && type != SSH_FXP_VERSION) ||
         type == SSH_FXP_EXTENDED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SshFilexferRequest first;
  if (!ssh_filexfer_decode_request(data, size, &first)) return 0;
  if (first.data_len && (first.data < data || first.data + first.data_len > data + size))
    abort();
  if (first.type == SSH_FXP_EXTENDED) {
    SshFilexferCheckFile c;
    ssh_filexfer_decode_check_file(first.data, first.data_len, &c);
  }
  // Types the server does not know are answered by id only.
  if (!Encodable(first.type)) return 0;
  SshBufferStruct b;
  ssh_buffer_init(&b);
  if (!ssh_filexfer_encode_request(&b, first)) abort();
  SshFilexferRequest second;
  if (!ssh_filexfer_decode_request(ssh_buffer_ptr(&b) + 4, ssh_buffer_len(&b) - 4, &second))
    abort();
  if (!SameRequest(first, second)) abort();
  ssh_buffer_uninit(&b);
  return 0;
}
