// The SFTP version 3 wire codec that the client and the server share:
// message numbers, the attribute block, and one record each for a request
// and a reply with an encoder and a checked decoder.  A packet is a 32-bit
// length followed by the payload (type byte, then the fields); decoders
// take the payload and refuse short, malformed or trailing input.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileattr.h"
#include "qsh32/sftp/sshfilexfer.h"
#include "qsh32/util/sshbuffer.h"

// Message types.
enum SshFilexferPacketType : unsigned int {
  SSH_FXP_INIT = 1,
  SSH_FXP_VERSION = 2,
  SSH_FXP_OPEN = 3,
  SSH_FXP_CLOSE = 4,
  SSH_FXP_READ = 5,
  SSH_FXP_WRITE = 6,
  SSH_FXP_LSTAT = 7,
  SSH_FXP_FSTAT = 8,
  SSH_FXP_SETSTAT = 9,
  SSH_FXP_FSETSTAT = 10,
  SSH_FXP_OPENDIR = 11,
  SSH_FXP_READDIR = 12,
  SSH_FXP_REMOVE = 13,
  SSH_FXP_MKDIR = 14,
  SSH_FXP_RMDIR = 15,
  SSH_FXP_REALPATH = 16,
  SSH_FXP_STAT = 17,
  SSH_FXP_RENAME = 18,
  SSH_FXP_READLINK = 19,
  SSH_FXP_SYMLINK = 20,
  SSH_FXP_STATUS = 101,
  SSH_FXP_HANDLE = 102,
  SSH_FXP_DATA = 103,
  SSH_FXP_NAME = 104,
  SSH_FXP_ATTRS = 105,
  SSH_FXP_EXTENDED = 200,
  SSH_FXP_EXTENDED_REPLY = 201
};

// Attribute flags of version 3.
constexpr uint32_t SSH_FILEXFER_V3_ATTR_SIZE = 0x01;
constexpr uint32_t SSH_FILEXFER_V3_ATTR_UIDGID = 0x02;
constexpr uint32_t SSH_FILEXFER_V3_ATTR_PERMISSIONS = 0x04;
constexpr uint32_t SSH_FILEXFER_V3_ATTR_ACMODTIME = 0x08;
constexpr uint32_t SSH_FILEXFER_V3_ATTR_EXTENDED = 0x80000000u;

// Open flags of version 3.
constexpr uint32_t SSH_FXF_V3_READ = 0x01;
constexpr uint32_t SSH_FXF_V3_WRITE = 0x02;
constexpr uint32_t SSH_FXF_V3_APPEND = 0x04;
constexpr uint32_t SSH_FXF_V3_CREAT = 0x08;
constexpr uint32_t SSH_FXF_V3_TRUNC = 0x10;
constexpr uint32_t SSH_FXF_V3_EXCL = 0x20;

constexpr uint32_t SSH_FILEXFER_VERSION = 3;

using SshFilexferExtensions = std::vector<std::pair<std::string, std::string>>;

// The attribute block of version 3 as it is on the wire.  Extended pairs
// are decoded (so that they are checked) and kept.
struct SshFilexferAttrs {
  uint32_t flags = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t permissions = 0;
  uint32_t atime = 0;
  uint32_t mtime = 0;
  SshFilexferExtensions extended;
};

inline bool operator==(const SshFilexferAttrs& a, const SshFilexferAttrs& b) {
  return a.flags == b.flags && a.size == b.size && a.uid == b.uid && a.gid == b.gid &&
         a.permissions == b.permissions && a.atime == b.atime && a.mtime == b.mtime &&
         a.extended == b.extended;
}

// From the wire to the library's record: the type comes from the mode and
// is trusted only when a mode was sent; ACMODTIME gives both times.
void ssh_filexfer_attrs_to_library(const SshFilexferAttrs& wire, SshFileAttributesStruct* out);
// From the library's record to the wire.  ACMODTIME needs both times: a
// missing one is taken from `current` (the file's present attributes) when
// given; without it, a record with only one time sends none.  The create
// time, the type and the names are not sent.
SshFilexferAttrs ssh_filexfer_attrs_from_library(const SshFileAttributesStruct* attrs,
                                                 const SshFileAttributesStruct* current);

struct SshFilexferName {
  std::string name;
  std::string long_name;
  SshFilexferAttrs attrs;
};

// A request (client to server), INIT included.  Which fields count depends
// on the type:
//   INIT: version (extension pairs in `extensions`)
//   OPEN: path, pflags, attrs          CLOSE, FSTAT, READDIR: handle
//   READ: handle, offset, length       WRITE: handle, offset, data
//   LSTAT, STAT, OPENDIR, REMOVE, RMDIR, REALPATH, READLINK: path
//   SETSTAT, MKDIR: path, attrs        FSETSTAT: handle, attrs
//   RENAME: path (old), path2 (new)    SYMLINK: path, path2 (as sent)
//   EXTENDED: extension, data (the rest of the payload)
// Any other type: only the id (when the payload holds one).
struct SshFilexferRequest {
  unsigned int type = 0;
  uint32_t id = 0;
  uint32_t version = 0;
  SshFilexferExtensions extensions;
  std::string path;
  std::string path2;
  std::string handle;
  uint32_t pflags = 0;
  SshFilexferAttrs attrs;
  uint64_t offset = 0;
  uint32_t length = 0;
  // WRITE data or EXTENDED payload; points into the decoded input or the
  // caller's memory when encoding.
  const unsigned char* data = nullptr;
  size_t data_len = 0;
  std::string extension;
};

// A reply (server to client), VERSION included:
//   VERSION: version, extensions       STATUS: status, message, language
//   HANDLE: handle                     DATA: data
//   NAME: names                        ATTRS: attrs
//   EXTENDED_REPLY: data (the rest of the payload)
struct SshFilexferReply {
  unsigned int type = 0;
  uint32_t id = 0;
  uint32_t version = 0;
  SshFilexferExtensions extensions;
  uint32_t status = 0;
  bool has_message = false;  // a STATUS may leave out message and language
  std::string message;
  std::string language;
  std::string handle;
  const unsigned char* data = nullptr;
  size_t data_len = 0;
  std::vector<SshFilexferName> names;
  SshFilexferAttrs attrs;
};

// The "check-file-handle" request body (after the extension name) and the
// "check-file" reply body (the EXTENDED_REPLY data).
struct SshFilexferCheckFile {
  std::string handle;
  std::string algorithms;  // comma-separated list
  uint64_t offset = 0;
  uint64_t length = 0;     // 0: to the end of the file
  uint32_t block_size = 0; // 0: one hash of the whole range
};

// Decoders: true when the payload is one well-formed message of a type
// they know (the request decoder also accepts unknown types that carry an
// id).  `out` is complete only on success.
bool ssh_filexfer_decode_request(const unsigned char* payload, size_t len,
                                 SshFilexferRequest* out);
bool ssh_filexfer_decode_reply(const unsigned char* payload, size_t len, SshFilexferReply* out);
size_t ssh_filexfer_decode_attrs(const unsigned char* p, size_t len, SshFilexferAttrs* out);
bool ssh_filexfer_decode_check_file(const unsigned char* p, size_t len,
                                    SshFilexferCheckFile* out);
// The reply body ("check-file", the algorithm used, the digests): the
// algorithm and the digests (pointing into p).
bool ssh_filexfer_decode_check_file_reply(const unsigned char* p, size_t len,
                                          std::string* algorithm,
                                          const unsigned char** digests, size_t* digests_len);

// Encoders append one whole packet (length included) and give false, with
// the buffer as it was, when it does not fit or the type is unknown.
bool ssh_filexfer_encode_request(SshBuffer out, const SshFilexferRequest& request);
// The part of a WRITE request before its data: the packet's length and the
// data's length field count request.data_len bytes still to follow.
bool ssh_filexfer_encode_write_header(SshBuffer out, const SshFilexferRequest& request);
bool ssh_filexfer_encode_reply(SshBuffer out, const SshFilexferReply& reply);
size_t ssh_filexfer_encode_attrs(SshBuffer out, const SshFilexferAttrs& attrs);
// The bodies above, without a packet around them.
bool ssh_filexfer_encode_check_file(SshBuffer out, const SshFilexferCheckFile& body);
bool ssh_filexfer_encode_check_file_reply(SshBuffer out, const std::string& algorithm,
                                          const unsigned char* digests, size_t digests_len);

// Framing: when the buffer starts with a whole packet, its payload and the
// bytes it takes.  0: not complete yet.  -1: the length field is 0 or above
// max_len (the peer is not speaking the protocol).
int ssh_filexfer_next_packet(const SshBufferStruct* in, size_t max_len,
                             const unsigned char** payload, size_t* payload_len,
                             size_t* packet_len);

// Packets waiting for a stream: kept in chunks, so that queueing behind a
// megabyte of writes never moves what is already queued.
class SshFilexferOutput {
 public:
  SshFilexferOutput() = default;
  ~SshFilexferOutput();
  SshFilexferOutput(const SshFilexferOutput&) = delete;
  SshFilexferOutput& operator=(const SshFilexferOutput&) = delete;

  // The buffer to encode the next packet into.
  SshBuffer Tail();
  // Writes what the stream takes now: 1 when everything went, 0 when the
  // stream would block (it reports when it can take more), -1 when it is
  // closed.
  int Flush(SshStream stream);
  // Flush, then the stream takes what it can of data straight from the
  // caller's memory; only what it did not take is copied in behind.
  int FlushThrough(SshStream stream, const unsigned char* data, size_t len);
  size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  std::deque<SshBufferStruct> chunks_;
  std::vector<SshBufferStruct> spare_;  // emptied chunks kept for reuse
};
