// The checked field reader and the field writer of SSH messages.
#include "qsh32/util/sshwire.h"

#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshencode.h"

namespace sshwire {

// Turns SSH message bytes into fields and back. Most reads pass the byte count from
// ssh_decode_array to Take, where zero means the field did not decode and any other count moves
// data_ and len_ on together. Writes append to one SshBuffer while ok_ holds, and Put turns a zero
// count from the encoder into a lasting failure. End comes last, since it decides whether the
// appended bytes stay.
bool Reader::Take(size_t used) {
  if (failed_ || used == 0) return Fail();
  data_ += used;
  len_ -= used;
  return true;
}

bool Reader::View(const unsigned char** data, size_t* len) {
  const unsigned char* p = nullptr;
  size_t n = 0;
  // Outputs are set only after the field was taken, so a failed read leaves them untouched.
  if (failed_ ||
      !Take(ssh_decode_array(data_, len_, SSH_FORMAT_UINT32_STR_NOCOPY, &p, &n, SSH_FORMAT_END)))
    return Fail();
  if (data) *data = p;
  if (len) *len = n;
  return true;
}

bool Reader::String(std::string* out) {
  const unsigned char* p;
  size_t n;
  if (!View(&p, &n)) return false;
  if (out) out->assign(reinterpret_cast<const char*>(p), n);
  return true;
}

template <typename T>
bool Reader::Decode(int format, T* out) {
  T v{};
  if (failed_ || !Take(ssh_decode_array(data_, len_, format, &v, SSH_FORMAT_END))) return Fail();
  if (out) *out = v;
  return true;
}

bool Reader::Uint32(uint32_t* value) { return Decode(SSH_FORMAT_UINT32, value); }

bool Reader::Uint64(uint64_t* value) { return Decode(SSH_FORMAT_UINT64, value); }

bool Reader::Byte(unsigned int* value) { return Decode(SSH_FORMAT_CHAR, value); }

bool Reader::Boolean(bool* value) {
  int v = 0;
  if (!Decode(SSH_FORMAT_BOOLEAN, &v)) return false;
  if (value) *value = v != 0;
  return true;
}

// Checks the length itself instead of calling Take, because 0 bytes is a valid request here and
// Take fails on 0.
bool Reader::Bytes(size_t len, const unsigned char** data) {
  const unsigned char* p = data_;
  if (failed_ || len > len_) return Fail();
  data_ += len;
  len_ -= len;
  if (data) *data = p;
  return true;
}

bool Reader::MpInt(std::vector<unsigned char>* magnitude) {
  unsigned char* p = nullptr;
  size_t n = 0;
  if (failed_ || !Take(ssh_decode_array(data_, len_, SSH_FORMAT_MP_INT, &p, &n, SSH_FORMAT_END)))
    return Fail();
  if (magnitude) magnitude->assign(p, p + n);
  // The decoder hands over p as an allocated block, so it is freed even when the caller skips the
  // field.
  ssh_xfree(p);
  return true;
}

bool Reader::MpIntSsh1(const unsigned char** magnitude, size_t* len) {
  const unsigned char* head;
  const unsigned char* p;
  if (!Bytes(2, &head)) return false;
  // Rounds the bit count up to whole bytes: 0x00 0x09 is 9 bits, and (9 + 7) / 8 gives 2 bytes.
  size_t n = ((static_cast<size_t>(head[0]) << 8 | head[1]) + 7) / 8;
  if (!Bytes(n, &p)) return false;
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  if (magnitude) *magnitude = p;
  if (len) *len = n;
  return true;
}

void Reader::Rest(const unsigned char** data, size_t* len) {
  *data = failed_ ? nullptr : data_;
  *len = failed_ ? 0 : len_;
  // After a failure *len is 0, so nothing moves; otherwise the reader is now at its end.
  data_ += *len;
  len_ -= *len;
}

Writer::Writer() : buffer_(ssh_xbuffer_allocate()), owned_(true), mark_(0) {}

Writer::Writer(SshBuffer target)
    : buffer_(target), owned_(false), mark_(ssh_buffer_len(target)) {}

Writer::~Writer() {
  if (owned_) ssh_buffer_free(buffer_);
}

Writer& Writer::Byte(unsigned int value) {
  if (ok_) Put(ssh_encode_buffer(buffer_, SSH_FORMAT_CHAR, value, SSH_FORMAT_END));
  return *this;
}

Writer& Writer::Boolean(bool value) {
  if (ok_) Put(ssh_encode_buffer(buffer_, SSH_FORMAT_BOOLEAN, value ? 1 : 0, SSH_FORMAT_END));
  return *this;
}

Writer& Writer::Uint32(uint32_t value) {
  if (ok_) Put(ssh_encode_buffer(buffer_, SSH_FORMAT_UINT32, value, SSH_FORMAT_END));
  return *this;
}

Writer& Writer::Uint64(uint64_t value) {
  if (ok_) Put(ssh_encode_buffer(buffer_, SSH_FORMAT_UINT64, value, SSH_FORMAT_END));
  return *this;
}

Writer& Writer::String(const void* data, size_t len) {
  if (ok_)
    Put(ssh_encode_buffer(buffer_, SSH_FORMAT_UINT32_STR,
                          static_cast<const unsigned char*>(len ? data : nullptr), len,
                          SSH_FORMAT_END));
  return *this;
}

Writer& Writer::String(const char* text) { return String(text, text ? strlen(text) : 0); }

Writer& Writer::MpInt(const unsigned char* magnitude, size_t len) {
  if (ok_) Put(ssh_encode_buffer(buffer_, SSH_FORMAT_MP_INT, magnitude, len, SSH_FORMAT_END));
  return *this;
}

Writer& Writer::MpIntSsh1(const unsigned char* magnitude, size_t len) {
  if (ok_) Put(ssh_encode_buffer(buffer_, SSH_FORMAT_MP_INT_SSH1, magnitude, len, SSH_FORMAT_END));
  return *this;
}

Writer& Writer::Raw(const void* data, size_t len) {
  // The append returns a status rather than a byte count, so ok_ is set directly; zero bytes
  // change nothing.
  if (ok_ && len)
    ok_ = ssh_buffer_append(buffer_, static_cast<const unsigned char*>(data), len) ==
          SSH_BUFFER_OK;
  return *this;
}

Writer& Writer::BeginFrame() {
  if (ok_ && depth_ == kMaxFrames) ok_ = false;
  if (!ok_) return *this;
  // Kept as an offset from the start of the buffer, not from mark_, so it stays right if the
  // buffer's memory moves as it grows.
  frames_[depth_++] = ssh_buffer_len(buffer_);
  return Uint32(0);
}

Writer& Writer::EndFrame() {
  if (ok_ && depth_ == 0) ok_ = false;
  if (!ok_) return *this;
  size_t start = frames_[--depth_];
  // The 4 reserved bytes are not counted: a frame begun at offset 10 in a buffer now 23 bytes long
  // has a body of 9. An inner frame's length field does count towards the outer body.
  size_t body = ssh_buffer_len(buffer_) - start - 4;
  if (body > 0xffffffffu) {
    ok_ = false;
    return *this;
  }
  ssh_put_uint32(ssh_buffer_ptr(buffer_) + start, static_cast<uint32_t>(body));
  return *this;
}

bool Writer::End() {
  if (ok_ && depth_ == 0) return true;
  // Cuts back to mark_, so the buffer must not have shrunk below it meanwhile. With ok_ then
  // false, later writes append nothing and another End returns false again.
  ssh_buffer_consume_end(buffer_, ssh_buffer_len(buffer_) - mark_);
  ok_ = false;
  depth_ = 0;
  return false;
}

const unsigned char* Writer::data() const { return ssh_buffer_ptr(buffer_) + mark_; }

size_t Writer::size() const { return ssh_buffer_len(buffer_) - mark_; }

}  // namespace sshwire
