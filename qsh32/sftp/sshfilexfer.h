// What the SFTP client and server share with their callers: the status
// values that completions carry, the client's open flags and the names of
// the two extensions our endpoints speak beyond protocol version 3.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Status of a completed request.  0-8 are the statuses of protocol version
// 3 as the server sends them; 9-13 are statuses of later versions that a
// server may send as well.  6 and 7 are also the client's own: 6 for a
// request made before the versions were exchanged, 7 for every request
// that was pending or made after the connection ended (or the client was
// destroyed).  A server status outside 0-13 reaches callers as 4.
typedef enum {
  SSH_FX_OK = 0,
  SSH_FX_EOF = 1,
  SSH_FX_NO_SUCH_FILE = 2,
  SSH_FX_PERMISSION_DENIED = 3,
  SSH_FX_FAILURE = 4,
  SSH_FX_BAD_MESSAGE = 5,
  SSH_FX_NO_CONNECTION = 6,
  SSH_FX_CONNECTION_LOST = 7,
  SSH_FX_OP_UNSUPPORTED = 8,
  SSH_FX_INVALID_HANDLE = 9,
  SSH_FX_NO_SUCH_PATH = 10,
  SSH_FX_FILE_ALREADY_EXISTS = 11,
  SSH_FX_WRITE_PROTECT = 12,
  SSH_FX_NO_MEDIA = 13,
  SSH_FX_OUT_OF_MEMORY = 129
} SshFileClientError;

// Flags of ssh_file_client_open.  Without SSH_FXF_WRITE a file is opened
// for reading only, so 0 reads and 0x102 writes, creating a missing file
// and keeping an existing file's contents.
#define SSH_FXF_READ 0x001u      // with SSH_FXF_WRITE: read and write
#define SSH_FXF_WRITE 0x002u
#define SSH_FXF_APPEND 0x004u
#define SSH_FXF_TRUNCATE 0x010u
#define SSH_FXF_EXCLUSIVE 0x020u  // with SSH_FXF_CREATE: fail when it exists
#define SSH_FXF_CREATE 0x100u

// The domain of our vendor-specific names.
#define SSH_FILEXFER_VENDOR_DOMAIN "kelvarin.com"
// Announced by our server in its VERSION message; the data is the newline
// sequence of the server's host ("\n" here).
#define SSH_FILEXFER_NEWLINE_EXTENSION "newline@" SSH_FILEXFER_VENDOR_DOMAIN
// Hashing of file ranges by the server: announced as "check-file" with the
// supported algorithms as data, requested as "check-file-handle".
#define SSH_FILEXFER_CHECK_FILE_EXTENSION "check-file"
#define SSH_FILEXFER_CHECK_FILE_HANDLE_REQUEST "check-file-handle"

// The largest data that one READ or WRITE request carries (a larger write is
// split; a larger read is answered short).  Servers drop a connection
// whose messages exceed 256 KiB.
#define SSH_FILEXFER_MAX_DATA 261120u

#ifdef __cplusplus
}
#endif
