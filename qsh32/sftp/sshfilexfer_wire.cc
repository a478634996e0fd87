// SFTP version 3 messages: encoding into and checked decoding from the
// library's buffers.  Every field goes through the library's checked field
// reader and writer.
#include "qsh32/sftp/sshfilexfer_wire.h"

#include <sys/stat.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshwire.h"

namespace {

using sshwire::Reader;
using sshwire::Writer;

// Extension pairs up to the end of the payload.
bool ReadPairs(Reader& r, SshFilexferExtensions* pairs) {
  // The list has no count of its own: the end of the payload ends it. INIT and VERSION can
  // therefore carry pairs only as their last field, and when nothing is left the result is an
  // empty list and success.
  while (r.ok() && r.remaining() > 0) {
    std::string name, data;
    if (!r.String(&name) || !r.String(&data)) return false;
    pairs->emplace_back(std::move(name), std::move(data));
  }
  return r.ok();
}

// Writes no count. INIT and VERSION need none, and WriteAttrs puts one in front itself.
void WritePairs(Writer& w, const SshFilexferExtensions& pairs) {
  for (const auto& p : pairs) w.String(p.first).String(p.second);
}

// Decodes into a local block and moves it to out only when every read went well, so a failure
// leaves *out alone. out may be null: the block is then checked and skipped. The flags decide
// which fields follow: 0x0C means permissions, atime and mtime, 12 bytes after the 4 of the flags.
bool ReadAttrs(Reader& r, SshFilexferAttrs* out) {
  SshFilexferAttrs a;
  r.Uint32(&a.flags);
  if (a.flags & SSH_FILEXFER_V3_ATTR_SIZE) r.Uint64(&a.size);
  if (a.flags & SSH_FILEXFER_V3_ATTR_UIDGID) {
    r.Uint32(&a.uid);
    r.Uint32(&a.gid);
  }
  if (a.flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS) r.Uint32(&a.permissions);
  if (a.flags & SSH_FILEXFER_V3_ATTR_ACMODTIME) {
    r.Uint32(&a.atime);
    r.Uint32(&a.mtime);
  }
  if (a.flags & SSH_FILEXFER_V3_ATTR_EXTENDED) {
    uint32_t count = 0;
    // Each pair takes at least 8 bytes, which bounds the count.
    if (r.Uint32(&count) && count > r.remaining() / 8) return r.Fail();
    // The test of r.ok() ends the loop at the first bad pair instead of running through the rest
    // of the count.
    for (uint32_t i = 0; i < count && r.ok(); i++) {
      std::string type, data;
      if (r.String(&type) && r.String(&data))
        a.extended.emplace_back(std::move(type), std::move(data));
    }
  }
  if (!r.ok()) return false;
  if (out) *out = std::move(a);
  return true;
}

// The field order must stay that of ReadAttrs, since nothing on the wire names a field. The
// extended bit is added whenever there are pairs, even if a.flags lacks it; the bit without pairs
// writes a count of 0, which ReadAttrs accepts.
void WriteAttrs(Writer& w, const SshFilexferAttrs& a) {
  uint32_t flags = a.flags;
  if (!a.extended.empty()) flags |= SSH_FILEXFER_V3_ATTR_EXTENDED;
  w.Uint32(flags);
  if (flags & SSH_FILEXFER_V3_ATTR_SIZE) w.Uint64(a.size);
  if (flags & SSH_FILEXFER_V3_ATTR_UIDGID) {
    w.Uint32(a.uid);
    w.Uint32(a.gid);
  }
  if (flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS) w.Uint32(a.permissions);
  if (flags & SSH_FILEXFER_V3_ATTR_ACMODTIME) {
    w.Uint32(a.atime);
    w.Uint32(a.mtime);
  }
  if (flags & SSH_FILEXFER_V3_ATTR_EXTENDED) {
    w.Uint32(static_cast<uint32_t>(a.extended.size()));
    WritePairs(w, a.extended);
  }
}

bool HasPathOnly(unsigned int type) {
  switch (type) {
    case SSH_FXP_LSTAT:
    case SSH_FXP_STAT:
    case SSH_FXP_OPENDIR:
    case SSH_FXP_REMOVE:
    case SSH_FXP_RMDIR:
    case SSH_FXP_REALPATH:
    case SSH_FXP_READLINK:
      return true;
    default:
      return false;
  }
}

bool HasHandleOnly(unsigned int type) {
  return type == SSH_FXP_CLOSE || type == SSH_FXP_FSTAT || type == SSH_FXP_READDIR;
}

}  // namespace

// out must already be an initialised record: its owner and group strings are freed before it is
// overwritten, so stray pointers there would be freed too. Extended pairs have no place in the
// library's record and are dropped.
void ssh_filexfer_attrs_to_library(const SshFilexferAttrs& wire, SshFileAttributesStruct* out) {
  ssh_xfree(out->owner);
  ssh_xfree(out->group);
  *out = SshFileAttributesStruct();
  out->type = SSH_FILEXFER_TYPE_UNKNOWN;
  if (wire.flags & SSH_FILEXFER_V3_ATTR_SIZE) {
    out->flags |= SSH_FILEXFER_ATTR_SIZE;
    out->size = wire.size;
  }
  if (wire.flags & SSH_FILEXFER_V3_ATTR_UIDGID) {
    out->flags |= SSH_FILEXFER_ATTR_UIDGID;
    out->uid = wire.uid;
    out->gid = wire.gid;
  }
  if (wire.flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS) {
    out->flags |= SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_OWNERGROUP;
    out->permissions = wire.permissions;
    out->type = ssh_file_attributes_type_from_mode(wire.permissions);
  }
  if (wire.flags & SSH_FILEXFER_V3_ATTR_ACMODTIME) {
    out->flags |= SSH_FILEXFER_ATTR_ACCESSTIME | SSH_FILEXFER_ATTR_MODIFYTIME;
    out->atime = wire.atime;
    out->mtime = wire.mtime;
  }
}

// Null attrs give a block with flags 0, which is a valid block that sets nothing.
SshFilexferAttrs ssh_filexfer_attrs_from_library(const SshFileAttributesStruct* attrs,
                                                 const SshFileAttributesStruct* current) {
  SshFilexferAttrs wire;
  if (!attrs) return wire;
  if (attrs->flags & SSH_FILEXFER_ATTR_SIZE) {
    wire.flags |= SSH_FILEXFER_V3_ATTR_SIZE;
    wire.size = attrs->size;
  }
  if (attrs->flags & SSH_FILEXFER_ATTR_UIDGID) {
    wire.flags |= SSH_FILEXFER_V3_ATTR_UIDGID;
    wire.uid = attrs->uid;
    wire.gid = attrs->gid;
  }
  if (attrs->flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
    wire.flags |= SSH_FILEXFER_V3_ATTR_PERMISSIONS;
    wire.permissions = attrs->permissions;
  }
  const uint32_t both = SSH_FILEXFER_ATTR_ACCESSTIME | SSH_FILEXFER_ATTR_MODIFYTIME;
  if (attrs->flags & both) {
    bool have_a = attrs->flags & SSH_FILEXFER_ATTR_ACCESSTIME;
    bool have_m = attrs->flags & SSH_FILEXFER_ATTR_MODIFYTIME;
    bool cur_a = current && (current->flags & SSH_FILEXFER_ATTR_ACCESSTIME);
    bool cur_m = current && (current->flags & SSH_FILEXFER_ATTR_MODIFYTIME);
    // Both times share one wire flag, so one is never sent without the other. With only a modify
    // time of 500 in attrs and an access time of 300 in current, the wire gets atime 300 and mtime
    // 500; a time in attrs wins over the one in current.
    if ((have_a || cur_a) && (have_m || cur_m)) {
      wire.flags |= SSH_FILEXFER_V3_ATTR_ACMODTIME;
      wire.atime = static_cast<uint32_t>(have_a ? attrs->atime : current->atime);
      wire.mtime = static_cast<uint32_t>(have_m ? attrs->mtime : current->mtime);
    }
  }
  return wire;
}

// Returns the bytes taken, so that a caller can read on behind the block. 0 can only mean failure,
// because the flags alone take 4 bytes.
size_t ssh_filexfer_decode_attrs(const unsigned char* p, size_t len, SshFilexferAttrs* out) {
  Reader r(p, len);
  if (!ReadAttrs(r, out)) return 0;
  return len - r.remaining();
}

size_t ssh_filexfer_encode_attrs(SshBuffer out, const SshFilexferAttrs& a) {
  Writer w(out);
  WriteAttrs(w, a);
  if (!w.End()) return 0;
  return w.size();
}

// The strings are copied into the record, but data of WRITE and EXTENDED points into the payload.
// Such a request must be used up before the payload's memory is consumed or reused.
bool ssh_filexfer_decode_request(const unsigned char* payload, size_t len,
                                 SshFilexferRequest* out) {
  Reader r(payload, len);
  SshFilexferRequest q;
  if (!r.Byte(&q.type)) return false;
  // INIT carries its version where the other requests carry their id, so it has to be split off
  // before the id is read.
  if (q.type == SSH_FXP_INIT) {
    // No test for trailing bytes is needed here, because ReadPairs succeeds only at the end of the
    // payload.
    if (!r.Uint32(&q.version) || !ReadPairs(r, &q.extensions)) return false;
    *out = std::move(q);
    return true;
  }
  if (!r.Uint32(&q.id)) return false;
  switch (q.type) {
    case SSH_FXP_OPEN:
      r.String(&q.path);
      r.Uint32(&q.pflags);
      ReadAttrs(r, &q.attrs);
      break;
    case SSH_FXP_READ:
      r.String(&q.handle);
      r.Uint64(&q.offset);
      r.Uint32(&q.length);
      break;
    case SSH_FXP_WRITE:
      r.String(&q.handle);
      r.Uint64(&q.offset);
      r.View(&q.data, &q.data_len);
      break;
    case SSH_FXP_SETSTAT:
    case SSH_FXP_MKDIR:
      r.String(&q.path);
      ReadAttrs(r, &q.attrs);
      break;
    case SSH_FXP_FSETSTAT:
      r.String(&q.handle);
      ReadAttrs(r, &q.attrs);
      break;
    case SSH_FXP_RENAME:
    case SSH_FXP_SYMLINK:
      r.String(&q.path);
      r.String(&q.path2);
      break;
    case SSH_FXP_EXTENDED:
      // What follows the name has a layout that depends on the extension, so it is handed on
      // unparsed. For a file hash request it is the body that ssh_filexfer_decode_check_file
      // reads.
      if (r.String(&q.extension)) r.Rest(&q.data, &q.data_len);
      break;
    default:
      if (HasPathOnly(q.type)) {
        r.String(&q.path);
      } else if (HasHandleOnly(q.type)) {
        r.String(&q.handle);
      } else {
        // Unknown: the server answers by id whatever follows.
        const unsigned char* rest;
        size_t rest_len;
        r.Rest(&rest, &rest_len);
      }
      break;
  }
  // The one check for all the cases above, whose reads go untested: it refuses fields that were
  // cut short as well as bytes left over. Only then is the caller's record replaced.
  if (!r.AtEnd()) return false;
  *out = std::move(q);
  return true;
}

// Must write the fields in the order in which the decoder reads them. Unlike the decoder, it
// refuses types it does not know, since it cannot tell which fields they need.
bool ssh_filexfer_encode_request(SshBuffer out, const SshFilexferRequest& q) {
  Writer w(out);
  w.BeginFrame();
  w.Byte(q.type);
  if (q.type == SSH_FXP_INIT) {
    w.Uint32(q.version);
    WritePairs(w, q.extensions);
    return w.EndFrame().End();
  }
  w.Uint32(q.id);
  switch (q.type) {
    case SSH_FXP_OPEN:
      w.String(q.path);
      w.Uint32(q.pflags);
      WriteAttrs(w, q.attrs);
      break;
    case SSH_FXP_READ:
      w.String(q.handle);
      w.Uint64(q.offset);
      w.Uint32(q.length);
      break;
    case SSH_FXP_WRITE:
      w.String(q.handle);
      w.Uint64(q.offset);
      w.String(q.data, q.data_len);
      break;
    case SSH_FXP_SETSTAT:
    case SSH_FXP_MKDIR:
      w.String(q.path);
      WriteAttrs(w, q.attrs);
      break;
    case SSH_FXP_FSETSTAT:
      w.String(q.handle);
      WriteAttrs(w, q.attrs);
      break;
    case SSH_FXP_RENAME:
    case SSH_FXP_SYMLINK:
      w.String(q.path);
      w.String(q.path2);
      break;
    case SSH_FXP_EXTENDED:
      w.String(q.extension);
      w.Raw(q.data, q.data_len);
      break;
    default:
      if (HasPathOnly(q.type)) {
        w.String(q.path);
      } else if (HasHandleOnly(q.type)) {
        w.String(q.handle);
      } else {
        return w.Fail();
      }
      break;
  }
  return w.EndFrame().End();
}

// Encodes the request with empty data and then corrects two length fields, so that the data itself
// need not be copied into the buffer. With a 4-byte handle the payload is 1 + 4 + 8 + 8 + 4 = 25
// bytes; for 1000 bytes of data the packet length becomes 1025 and the last four bytes become
// 1000.
bool ssh_filexfer_encode_write_header(SshBuffer out, const SshFilexferRequest& q) {
  if (q.type != SSH_FXP_WRITE) return false;
  SshFilexferRequest head = q;
  head.data = nullptr;
  head.data_len = 0;
  // The buffer may already hold earlier packets, so the new header is found by its offset. The
  // pointer is taken after encoding, because appending can move the buffer's memory.
  size_t start = ssh_buffer_len(out);
  if (!ssh_filexfer_encode_request(out, head)) return false;
  unsigned char* p = ssh_buffer_ptr(out) + start;
  size_t head_len = ssh_buffer_len(out) - start;
  // Added in 64 bits, so that a sum too large for the 32-bit length field is seen instead of
  // wrapping round.
  uint64_t frame = static_cast<uint64_t>(ssh_get_uint32(p)) + q.data_len;
  if (q.data_len > UINT32_MAX || frame > UINT32_MAX) {
    // Takes the finished header off again, which leaves the buffer as it was before the call.
    ssh_buffer_consume_end(out, head_len);
    return false;
  }
  ssh_put_uint32(p, static_cast<uint32_t>(frame));
  // The data's length field is the last thing the encoder wrote, as the data was empty; hence the
  // last four bytes.
  ssh_put_uint32(p + head_len - 4, static_cast<uint32_t>(q.data_len));
  return true;
}

// As with requests, data points into the payload while strings and names are copied. A reply of an
// unknown type is refused, although an unknown request is accepted.
bool ssh_filexfer_decode_reply(const unsigned char* payload, size_t len, SshFilexferReply* out) {
  Reader r(payload, len);
  SshFilexferReply y;
  if (!r.Byte(&y.type)) return false;
  if (y.type == SSH_FXP_VERSION) {
    if (!r.Uint32(&y.version) || !ReadPairs(r, &y.extensions)) return false;
    *out = std::move(y);
    return true;
  }
  if (!r.Uint32(&y.id)) return false;
  switch (y.type) {
    case SSH_FXP_STATUS:
      r.Uint32(&y.status);
      // Servers of the oldest versions send the status alone.
      if (r.ok() && r.remaining() > 0) {
        // has_message keeps a missing message apart from an empty one. The language is looked for
        // only behind a message and may be missing as well.
        y.has_message = r.String(&y.message);
        if (r.ok() && r.remaining() > 0) r.String(&y.language);
      }
      break;
    case SSH_FXP_HANDLE:
      r.String(&y.handle);
      break;
    case SSH_FXP_DATA:
      r.View(&y.data, &y.data_len);
      break;
    case SSH_FXP_NAME: {
      uint32_t count = 0;
      // Each name takes at least 12 bytes.
      if (r.Uint32(&count) && count > r.remaining() / 12) return false;
      // The bound above keeps a small packet from reserving memory for billions of names. The 12
      // bytes are two empty strings of 4 bytes each and the attribute flags: with 120 bytes left,
      // a count of 11 is refused.
      y.names.reserve(count);
      for (uint32_t i = 0; i < count && r.ok(); i++) {
        SshFilexferName n;
        if (r.String(&n.name) && r.String(&n.long_name) && ReadAttrs(r, &n.attrs))
          y.names.push_back(std::move(n));
      }
      break;
    }
    case SSH_FXP_ATTRS:
      ReadAttrs(r, &y.attrs);
      break;
    case SSH_FXP_EXTENDED_REPLY:
      r.Rest(&y.data, &y.data_len);
      break;
    default:
      return false;
  }
  if (!r.AtEnd()) return false;
  *out = std::move(y);
  return true;
}

bool ssh_filexfer_encode_reply(SshBuffer out, const SshFilexferReply& y) {
  Writer w(out);
  w.BeginFrame();
  w.Byte(y.type);
  if (y.type == SSH_FXP_VERSION) {
    w.Uint32(y.version);
    WritePairs(w, y.extensions);
    return w.EndFrame().End();
  }
  w.Uint32(y.id);
  switch (y.type) {
    case SSH_FXP_STATUS:
      w.Uint32(y.status);
      // Without a message the status goes alone, the short form that the reply decoder also takes.
      if (y.has_message) {
        w.String(y.message);
        w.String(y.language);
      }
      break;
    case SSH_FXP_HANDLE:
      w.String(y.handle);
      break;
    case SSH_FXP_DATA:
      w.String(y.data, y.data_len);
      break;
    case SSH_FXP_NAME:
      w.Uint32(static_cast<uint32_t>(y.names.size()));
      for (const auto& n : y.names) {
        w.String(n.name);
        w.String(n.long_name);
        WriteAttrs(w, n.attrs);
      }
      break;
    case SSH_FXP_ATTRS:
      WriteAttrs(w, y.attrs);
      break;
    case SSH_FXP_EXTENDED_REPLY:
      w.Raw(y.data, y.data_len);
      break;
    default:
      return w.Fail();
  }
  return w.EndFrame().End();
}

// Takes the bytes behind the extension name, which are the data of a decoded EXTENDED request, and
// not a whole payload.
bool ssh_filexfer_decode_check_file(const unsigned char* p, size_t len,
                                    SshFilexferCheckFile* out) {
  Reader r(p, len);
  SshFilexferCheckFile c;
  r.String(&c.handle);
  r.String(&c.algorithms);
  r.Uint64(&c.offset);
  r.Uint64(&c.length);
  r.Uint32(&c.block_size);
  if (!r.AtEnd()) return false;
  *out = std::move(c);
  return true;
}

bool ssh_filexfer_encode_check_file(SshBuffer out, const SshFilexferCheckFile& c) {
  Writer w(out);
  w.String(c.handle);
  w.String(c.algorithms);
  w.Uint64(c.offset);
  w.Uint64(c.length);
  w.Uint32(c.block_size);
  return w.End();
}

// The digests are returned as one run that points into p, so they last no longer than p does.
// *algorithm may already be set when the result is false.
bool ssh_filexfer_decode_check_file_reply(const unsigned char* p, size_t len,
                                          std::string* algorithm,
                                          const unsigned char** digests, size_t* digests_len) {
  Reader r(p, len);
  std::string name;
  if (!r.String(&name) || name != SSH_FILEXFER_CHECK_FILE_EXTENSION) return false;
  if (!r.String(algorithm)) return false;
  r.Rest(digests, digests_len);
  return true;
}

bool ssh_filexfer_encode_check_file_reply(SshBuffer out, const std::string& algorithm,
                                          const unsigned char* digests, size_t digests_len) {
  Writer w(out);
  w.String(std::string(SSH_FILEXFER_CHECK_FILE_EXTENSION));
  w.String(algorithm);
  w.Raw(digests, digests_len);
  return w.End();
}

// Consumes nothing: payload points into the buffer, and the caller drops packet_len bytes when it
// has finished with it. With 10 bytes buffered, a length of 6 gives a payload of 6 and a packet of
// 10, while a length of 20 gives 0. The three results are set only when 1 is returned.
int ssh_filexfer_next_packet(const SshBufferStruct* in, size_t max_len,
                             const unsigned char** payload, size_t* payload_len,
                             size_t* packet_len) {
  size_t have = ssh_buffer_len(in);
  if (have < 4) return 0;
  const unsigned char* p = ssh_buffer_ptr(in);
  uint32_t n = ssh_get_uint32(p);
  // Tested before completeness, so that an impossible length is reported from its four bytes alone
  // instead of waiting for data that may not come.
  if (n == 0 || n > max_len) return -1;
  if (have - 4 < n) return 0;
  *payload = p + 4;
  *payload_len = n;
  *packet_len = 4 + static_cast<size_t>(n);
  return 1;
}

namespace {
// A chunk takes more packets while it holds less than this.
constexpr size_t kOutputChunk = 64 * 1024;
// Emptied chunks kept for the next packets, so that large writes do not
// allocate (and fault in) fresh memory each time.
constexpr size_t kSpareChunks = 8;
}  // namespace

SshFilexferOutput::~SshFilexferOutput() {
  for (auto& c : chunks_) ssh_buffer_uninit(&c);
  for (auto& c : spare_) ssh_buffer_uninit(&c);
}

// The chunk size is a threshold and not a limit: a chunk holding 65535 bytes still takes a whole
// packet and grows past 64 KiB. Take the buffer anew for each packet, since Flush may retire the
// chunk returned earlier.
SshBuffer SshFilexferOutput::Tail() {
  if (chunks_.empty() || ssh_buffer_len(&chunks_.back()) >= kOutputChunk) {
    if (!spare_.empty()) {
      chunks_.push_back(spare_.back());
      spare_.pop_back();
    } else {
      chunks_.emplace_back();
      ssh_buffer_init(&chunks_.back());
    }
  }
  return &chunks_.back();
}

int SshFilexferOutput::Flush(SshStream stream) {
  while (!chunks_.empty()) {
    SshBuffer front = &chunks_.front();
    size_t len = ssh_buffer_len(front);
    if (len > 0) {
      // A negative result means that the stream would block, and 0 that it is closed.
      int n = ssh_stream_write(stream, ssh_buffer_ptr(front), len);
      if (n < 0) return 0;
      if (n == 0) return -1;
      ssh_buffer_consume(front, static_cast<size_t>(n));
      // After a partial write the same chunk is tried again until the stream refuses, so a return
      // of 0 means that the stream really said it would block.
      if (static_cast<size_t>(n) < len) continue;
    }
    // Keep the last chunk's memory for the next packets.
    if (chunks_.size() == 1) break;
    if (spare_.size() < kSpareChunks) {
      spare_.push_back(*front);  // wiped when finally released
    } else {
      ssh_buffer_uninit(front);
    }
    // The pop does not release the buffer's memory: by now it has either been handed to spare_ by
    // the struct copy or been released.
    chunks_.pop_front();
  }
  return 1;
}

// Meant to follow a header that is already in the queue: Flush goes first, so the data cannot
// overtake it. If the stream takes 60000 of 100000 bytes, the other 40000 are queued and the
// result is 0; the caller must not send them again. After -1 nothing more is queued.
int SshFilexferOutput::FlushThrough(SshStream stream, const unsigned char* data, size_t len) {
  int r = Flush(stream);
  size_t sent = 0;
  while (r == 1 && sent < len) {
    int n = ssh_stream_write(stream, data + sent, len - sent);
    if (n <= 0) {
      r = n < 0 ? 0 : -1;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (r >= 0 && sent < len && ssh_buffer_append(Tail(), data + sent, len - sent) != SSH_BUFFER_OK)
    return -1;
  return r;
}

// Counts bytes and not chunks, because Flush leaves an empty last chunk in place; empty() rests on
// this.
size_t SshFilexferOutput::size() const {
  size_t total = 0;
  for (const auto& c : chunks_) total += ssh_buffer_len(&c);
  return total;
}
