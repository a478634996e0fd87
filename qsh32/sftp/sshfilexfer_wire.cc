// SFTP version 3 messages: encoding into and checked decoding from the
// library's buffers.  Every field goes through ssh_encode_buffer and
// ssh_decode_array.
#include "qsh32/sftp/sshfilexfer_wire.h"

#include <sys/stat.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshencode.h"

namespace {

// Reads fields one by one from a payload; any failure sticks.
class Reader {
 public:
  Reader(const unsigned char* p, size_t len) : p_(p), len_(len) {}

  bool ok() const { return ok_; }
  bool done() const { return ok_ && len_ == 0; }
  size_t left() const { return len_; }

  bool U32(uint32_t* v) { return Take(ssh_decode_array(p_, len_, SSH_FORMAT_UINT32, v, SSH_FORMAT_END)); }
  bool U64(uint64_t* v) { return Take(ssh_decode_array(p_, len_, SSH_FORMAT_UINT64, v, SSH_FORMAT_END)); }
  bool Byte(unsigned int* v) {
    return Take(ssh_decode_array(p_, len_, SSH_FORMAT_CHAR, v, SSH_FORMAT_END));
  }
  bool Str(std::string* v) {
    const unsigned char* s = nullptr;
    size_t n = 0;
    if (!Take(ssh_decode_array(p_, len_, SSH_FORMAT_UINT32_STR_NOCOPY, &s, &n, SSH_FORMAT_END)))
      return false;
    if (v) v->assign(reinterpret_cast<const char*>(s), n);
    return true;
  }
  bool StrRef(const unsigned char** s, size_t* n) {
    return Take(ssh_decode_array(p_, len_, SSH_FORMAT_UINT32_STR_NOCOPY, s, n, SSH_FORMAT_END));
  }
  void Rest(const unsigned char** s, size_t* n) {
    *s = p_;
    *n = len_;
    p_ += len_;
    len_ = 0;
  }
  bool Attrs(SshFilexferAttrs* a) { return Take(ssh_filexfer_decode_attrs(p_, len_, a)); }
  // Extension pairs up to the end of the payload.
  bool Pairs(SshFilexferExtensions* pairs) {
    while (ok_ && len_ > 0) {
      std::string name, data;
      if (!Str(&name) || !Str(&data)) return false;
      pairs->emplace_back(std::move(name), std::move(data));
    }
    return ok_;
  }

 private:
  bool Take(size_t used) {
    if (!ok_ || used == 0) return ok_ = false;
    p_ += used;
    len_ -= used;
    return true;
  }
  const unsigned char* p_;
  size_t len_;
  bool ok_ = true;
};

// Appends fields; on any failure the buffer goes back to where it was.
class Writer {
 public:
  explicit Writer(SshBuffer b) : b_(b), mark_(ssh_buffer_len(b)) {}

  void U32(uint32_t v) { Put(ssh_encode_buffer(b_, SSH_FORMAT_UINT32, v, SSH_FORMAT_END)); }
  void U64(uint64_t v) { Put(ssh_encode_buffer(b_, SSH_FORMAT_UINT64, v, SSH_FORMAT_END)); }
  void Byte(unsigned int v) { Put(ssh_encode_buffer(b_, SSH_FORMAT_CHAR, v, SSH_FORMAT_END)); }
  void Str(const std::string& s) { Str(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }
  void Str(const unsigned char* s, size_t n) {
    Put(ssh_encode_buffer(b_, SSH_FORMAT_UINT32_STR, s, n, SSH_FORMAT_END));
  }
  void Raw(const unsigned char* s, size_t n) {
    if (n > 0) Put(ssh_encode_buffer(b_, SSH_FORMAT_DATA, s, n, SSH_FORMAT_END));
  }
  void Attrs(const SshFilexferAttrs& a) { Put(ssh_filexfer_encode_attrs(b_, a)); }
  void Pairs(const SshFilexferExtensions& pairs) {
    for (const auto& p : pairs) {
      Str(p.first);
      Str(p.second);
    }
  }

  // For a packet: reserves the length field.
  void BeginPacket() { U32(0); }
  // Fills the length field of a packet begun here; false (and rolled back)
  // after any failure.
  bool EndPacket() {
    if (!ok_) return Rollback();
    size_t total = ssh_buffer_len(b_) - mark_;
    if (total - 4 > 0xffffffffu) return Rollback();
    ssh_put_uint32(ssh_buffer_ptr(b_) + mark_, static_cast<uint32_t>(total - 4));
    return true;
  }
  bool End() { return ok_ ? true : Rollback(); }
  bool Rollback() {
    ssh_buffer_consume_end(b_, ssh_buffer_len(b_) - mark_);
    ok_ = false;
    return false;
  }

 private:
  void Put(size_t n) {
    if (n == 0) ok_ = false;
  }
  SshBuffer b_;
  size_t mark_;
  bool ok_ = true;
};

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
    if ((have_a || cur_a) && (have_m || cur_m)) {
      wire.flags |= SSH_FILEXFER_V3_ATTR_ACMODTIME;
      wire.atime = static_cast<uint32_t>(have_a ? attrs->atime : current->atime);
      wire.mtime = static_cast<uint32_t>(have_m ? attrs->mtime : current->mtime);
    }
  }
  return wire;
}

size_t ssh_filexfer_decode_attrs(const unsigned char* p, size_t len, SshFilexferAttrs* out) {
  Reader r(p, len);
  SshFilexferAttrs a;
  r.U32(&a.flags);
  if (a.flags & SSH_FILEXFER_V3_ATTR_SIZE) r.U64(&a.size);
  if (a.flags & SSH_FILEXFER_V3_ATTR_UIDGID) {
    r.U32(&a.uid);
    r.U32(&a.gid);
  }
  if (a.flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS) r.U32(&a.permissions);
  if (a.flags & SSH_FILEXFER_V3_ATTR_ACMODTIME) {
    r.U32(&a.atime);
    r.U32(&a.mtime);
  }
  if (a.flags & SSH_FILEXFER_V3_ATTR_EXTENDED) {
    uint32_t count = 0;
    // Each pair takes at least 8 bytes, which bounds the count.
    if (r.U32(&count) && count > r.left() / 8) return 0;
    for (uint32_t i = 0; i < count && r.ok(); i++) {
      std::string type, data;
      if (r.Str(&type) && r.Str(&data)) a.extended.emplace_back(std::move(type), std::move(data));
    }
  }
  if (!r.ok()) return 0;
  if (out) *out = std::move(a);
  return len - r.left();
}

size_t ssh_filexfer_encode_attrs(SshBuffer out, const SshFilexferAttrs& a) {
  size_t before = ssh_buffer_len(out);
  Writer w(out);
  uint32_t flags = a.flags;
  if (!a.extended.empty()) flags |= SSH_FILEXFER_V3_ATTR_EXTENDED;
  w.U32(flags);
  if (flags & SSH_FILEXFER_V3_ATTR_SIZE) w.U64(a.size);
  if (flags & SSH_FILEXFER_V3_ATTR_UIDGID) {
    w.U32(a.uid);
    w.U32(a.gid);
  }
  if (flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS) w.U32(a.permissions);
  if (flags & SSH_FILEXFER_V3_ATTR_ACMODTIME) {
    w.U32(a.atime);
    w.U32(a.mtime);
  }
  if (flags & SSH_FILEXFER_V3_ATTR_EXTENDED) {
    w.U32(static_cast<uint32_t>(a.extended.size()));
    w.Pairs(a.extended);
  }
  if (!w.End()) return 0;
  return ssh_buffer_len(out) - before;
}

bool ssh_filexfer_decode_request(const unsigned char* payload, size_t len,
                                 SshFilexferRequest* out) {
  Reader r(payload, len);
  SshFilexferRequest q;
  if (!r.Byte(&q.type)) return false;
  if (q.type == SSH_FXP_INIT) {
    if (!r.U32(&q.version) || !r.Pairs(&q.extensions)) return false;
    *out = std::move(q);
    return true;
  }
  if (!r.U32(&q.id)) return false;
  switch (q.type) {
    case SSH_FXP_OPEN:
      r.Str(&q.path);
      r.U32(&q.pflags);
      r.Attrs(&q.attrs);
      break;
    case SSH_FXP_READ:
      r.Str(&q.handle);
      r.U64(&q.offset);
      r.U32(&q.length);
      break;
    case SSH_FXP_WRITE:
      r.Str(&q.handle);
      r.U64(&q.offset);
      r.StrRef(&q.data, &q.data_len);
      break;
    case SSH_FXP_SETSTAT:
    case SSH_FXP_MKDIR:
      r.Str(&q.path);
      r.Attrs(&q.attrs);
      break;
    case SSH_FXP_FSETSTAT:
      r.Str(&q.handle);
      r.Attrs(&q.attrs);
      break;
    case SSH_FXP_RENAME:
    case SSH_FXP_SYMLINK:
      r.Str(&q.path);
      r.Str(&q.path2);
      break;
    case SSH_FXP_EXTENDED:
      if (r.Str(&q.extension)) r.Rest(&q.data, &q.data_len);
      break;
    default:
      if (HasPathOnly(q.type)) {
        r.Str(&q.path);
      } else if (HasHandleOnly(q.type)) {
        r.Str(&q.handle);
      } else {
        // Unknown: the server answers by id whatever follows.
        const unsigned char* rest;
        size_t rest_len;
        r.Rest(&rest, &rest_len);
      }
      break;
  }
  if (!r.done()) return false;
  *out = std::move(q);
  return true;
}

bool ssh_filexfer_encode_request(SshBuffer out, const SshFilexferRequest& q) {
  Writer w(out);
  w.BeginPacket();
  w.Byte(q.type);
  if (q.type == SSH_FXP_INIT) {
    w.U32(q.version);
    w.Pairs(q.extensions);
    return w.EndPacket();
  }
  w.U32(q.id);
  switch (q.type) {
    case SSH_FXP_OPEN:
      w.Str(q.path);
      w.U32(q.pflags);
      w.Attrs(q.attrs);
      break;
    case SSH_FXP_READ:
      w.Str(q.handle);
      w.U64(q.offset);
      w.U32(q.length);
      break;
    case SSH_FXP_WRITE:
      w.Str(q.handle);
      w.U64(q.offset);
      w.Str(q.data, q.data_len);
      break;
    case SSH_FXP_SETSTAT:
    case SSH_FXP_MKDIR:
      w.Str(q.path);
      w.Attrs(q.attrs);
      break;
    case SSH_FXP_FSETSTAT:
      w.Str(q.handle);
      w.Attrs(q.attrs);
      break;
    case SSH_FXP_RENAME:
    case SSH_FXP_SYMLINK:
      w.Str(q.path);
      w.Str(q.path2);
      break;
    case SSH_FXP_EXTENDED:
      w.Str(q.extension);
      w.Raw(q.data, q.data_len);
      break;
    default:
      if (HasPathOnly(q.type)) {
        w.Str(q.path);
      } else if (HasHandleOnly(q.type)) {
        w.Str(q.handle);
      } else {
        return w.Rollback();
      }
      break;
  }
  return w.EndPacket();
}

bool ssh_filexfer_decode_reply(const unsigned char* payload, size_t len, SshFilexferReply* out) {
  Reader r(payload, len);
  SshFilexferReply y;
  if (!r.Byte(&y.type)) return false;
  if (y.type == SSH_FXP_VERSION) {
    if (!r.U32(&y.version) || !r.Pairs(&y.extensions)) return false;
    *out = std::move(y);
    return true;
  }
  if (!r.U32(&y.id)) return false;
  switch (y.type) {
    case SSH_FXP_STATUS:
      r.U32(&y.status);
      // Servers of the oldest versions send the status alone.
      if (r.ok() && r.left() > 0) {
        y.has_message = r.Str(&y.message);
        if (r.ok() && r.left() > 0) r.Str(&y.language);
      }
      break;
    case SSH_FXP_HANDLE:
      r.Str(&y.handle);
      break;
    case SSH_FXP_DATA:
      r.StrRef(&y.data, &y.data_len);
      break;
    case SSH_FXP_NAME: {
      uint32_t count = 0;
      // Each name takes at least 12 bytes.
      if (r.U32(&count) && count > r.left() / 12) return false;
      y.names.reserve(count);
      for (uint32_t i = 0; i < count && r.ok(); i++) {
        SshFilexferName n;
        if (r.Str(&n.name) && r.Str(&n.long_name) && r.Attrs(&n.attrs))
          y.names.push_back(std::move(n));
      }
      break;
    }
    case SSH_FXP_ATTRS:
      r.Attrs(&y.attrs);
      break;
    case SSH_FXP_EXTENDED_REPLY:
      r.Rest(&y.data, &y.data_len);
      break;
    default:
      return false;
  }
  if (!r.done()) return false;
  *out = std::move(y);
  return true;
}

bool ssh_filexfer_encode_reply(SshBuffer out, const SshFilexferReply& y) {
  Writer w(out);
  w.BeginPacket();
  w.Byte(y.type);
  if (y.type == SSH_FXP_VERSION) {
    w.U32(y.version);
    w.Pairs(y.extensions);
    return w.EndPacket();
  }
  w.U32(y.id);
  switch (y.type) {
    case SSH_FXP_STATUS:
      w.U32(y.status);
      if (y.has_message) {
        w.Str(y.message);
        w.Str(y.language);
      }
      break;
    case SSH_FXP_HANDLE:
      w.Str(y.handle);
      break;
    case SSH_FXP_DATA:
      w.Str(y.data, y.data_len);
      break;
    case SSH_FXP_NAME:
      w.U32(static_cast<uint32_t>(y.names.size()));
      for (const auto& n : y.names) {
        w.Str(n.name);
        w.Str(n.long_name);
        w.Attrs(n.attrs);
      }
      break;
    case SSH_FXP_ATTRS:
      w.Attrs(y.attrs);
      break;
    case SSH_FXP_EXTENDED_REPLY:
      w.Raw(y.data, y.data_len);
      break;
    default:
      return w.Rollback();
  }
  return w.EndPacket();
}

bool ssh_filexfer_decode_check_file(const unsigned char* p, size_t len,
                                    SshFilexferCheckFile* out) {
  Reader r(p, len);
  SshFilexferCheckFile c;
  r.Str(&c.handle);
  r.Str(&c.algorithms);
  r.U64(&c.offset);
  r.U64(&c.length);
  r.U32(&c.block_size);
  if (!r.done()) return false;
  *out = std::move(c);
  return true;
}

bool ssh_filexfer_encode_check_file(SshBuffer out, const SshFilexferCheckFile& c) {
  Writer w(out);
  w.Str(c.handle);
  w.Str(c.algorithms);
  w.U64(c.offset);
  w.U64(c.length);
  w.U32(c.block_size);
  return w.End();
}

bool ssh_filexfer_decode_check_file_reply(const unsigned char* p, size_t len,
                                          std::string* algorithm,
                                          const unsigned char** digests, size_t* digests_len) {
  Reader r(p, len);
  std::string name;
  if (!r.Str(&name) || name != SSH_FILEXFER_CHECK_FILE_EXTENSION) return false;
  if (!r.Str(algorithm)) return false;
  r.Rest(digests, digests_len);
  return true;
}

bool ssh_filexfer_encode_check_file_reply(SshBuffer out, const std::string& algorithm,
                                          const unsigned char* digests, size_t digests_len) {
  Writer w(out);
  w.Str(std::string(SSH_FILEXFER_CHECK_FILE_EXTENSION));
  w.Str(algorithm);
  w.Raw(digests, digests_len);
  return w.End();
}

int ssh_filexfer_next_packet(const SshBufferStruct* in, size_t max_len,
                             const unsigned char** payload, size_t* payload_len,
                             size_t* packet_len) {
  size_t have = ssh_buffer_len(in);
  if (have < 4) return 0;
  const unsigned char* p = ssh_buffer_ptr(in);
  uint32_t n = ssh_get_uint32(p);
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
      int n = ssh_stream_write(stream, ssh_buffer_ptr(front), len);
      if (n < 0) return 0;
      if (n == 0) return -1;
      ssh_buffer_consume(front, static_cast<size_t>(n));
      if (static_cast<size_t>(n) < len) continue;
    }
    // Keep the last chunk's memory for the next packets.
    if (chunks_.size() == 1) break;
    if (spare_.size() < kSpareChunks) {
      spare_.push_back(*front);  // wiped when finally released
    } else {
      ssh_buffer_uninit(front);
    }
    chunks_.pop_front();
  }
  return 1;
}

size_t SshFilexferOutput::size() const {
  size_t total = 0;
  for (const auto& c : chunks_) total += ssh_buffer_len(&c);
  return total;
}
