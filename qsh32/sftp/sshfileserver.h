// The in-process SFTP server: serves the local file system (relative paths
// from the current folder) over any stream, speaking protocol version 3.
// It announces the newline extension with "\n" and hashing of file ranges
// with "sha1", and ends by itself, destroying its stream, when the stream
// ends.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfilexfer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Starts a server on the stream, which it owns from now on.  The caller
// keeps no reference: the server lives until its stream ends.
void ssh_file_server_wrap(SshStream stream);

// For tests only: ways to make the server misbehave on purpose.
typedef struct {
  const char* data;  // may hold any byte, NUL and "/" included
  size_t len;
} SshFileServerName;

typedef struct {
  // Longest data of one READ reply (0: SSH_FILEXFER_MAX_DATA).
  uint32_t max_read_len;
  // The fail_request-th request after INIT (counting from 1) is answered
  // with a STATUS of fail_status instead of being served (0: none).
  uint32_t fail_request;
  uint32_t fail_status;
  // When not 0, that request fails instead as a system call failing with
  // this errno would (its status and text).
  int fail_errno;
  // Names added to the first READDIR reply of every directory handle, as
  // regular files of size 0.
  const SshFileServerName* extra_names;
  size_t extra_name_count;
  // One more extension pair for the VERSION message (name NULL: none).
  const char* extension_name;
  const char* extension_data;
  // The newline extension's data instead of "\n": newline_len bytes, any
  // byte (NUL included), from newline_data (NULL: keep "\n").
  const char* newline_data;
  size_t newline_len;
  // Leave the newline extension out of VERSION.
  bool omit_newline;
  // Leave the hashing extension out of VERSION and answer hash requests
  // with OP_UNSUPPORTED, as servers without it do.
  bool omit_hash;
  // The empty_read-th READ (counting from 1) is answered with DATA of no
  // bytes, whatever the file holds (0: none).
  uint32_t empty_read;
  // Every answer to a READ, or to a hash request, is sent this many
  // milliseconds late (0: at once).
  uint32_t read_delay_ms;
  uint32_t hash_delay_ms;
} SshFileServerTestOptions;

void ssh_file_server_wrap_with_options(SshStream stream, const SshFileServerTestOptions* options);

#ifdef __cplusplus
}
#endif
