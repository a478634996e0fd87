// Reading and writing SSH message fields for the authentication and
// connection layers: a checked reader over ssh_decode_array and a writer
// over an SshBuffer.  Internal to qsh32/ssh2.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshencode.h"

namespace ssh2wire {

// Reads fields from the front of a message.  Every read checks the
// remaining length; after a failed read every later read fails too.
class Reader {
 public:
  Reader(const unsigned char* data, size_t len) : data_(data), len_(data ? len : 0) {}

  // A string without copying (valid as long as the message).
  bool View(const unsigned char** data, size_t* len) {
    const unsigned char* p = nullptr;
    size_t n = 0;
    if (!Take(ssh_decode_array(data_, len_, SSH_FORMAT_UINT32_STR_NOCOPY, &p, &n, SSH_FORMAT_END)))
      return false;
    if (data) *data = p;
    if (len) *len = n;
    return true;
  }
  bool String(std::string* out) {
    const unsigned char* p;
    size_t n;
    if (!View(&p, &n)) return false;
    if (out) out->assign(reinterpret_cast<const char*>(p), n);
    return true;
  }
  bool Uint32(uint32_t* value) {
    uint32_t v = 0;
    if (!Take(ssh_decode_array(data_, len_, SSH_FORMAT_UINT32, &v, SSH_FORMAT_END))) return false;
    if (value) *value = v;
    return true;
  }
  bool Boolean(bool* value) {
    int v = 0;
    if (!Take(ssh_decode_array(data_, len_, SSH_FORMAT_BOOLEAN, &v, SSH_FORMAT_END))) return false;
    if (value) *value = v != 0;
    return true;
  }
  bool Byte(unsigned int* value) {
    unsigned int v = 0;
    if (!Take(ssh_decode_array(data_, len_, SSH_FORMAT_CHAR, &v, SSH_FORMAT_END))) return false;
    if (value) *value = v;
    return true;
  }
  // Everything that is left (possibly nothing).
  void Rest(const unsigned char** data, size_t* len) {
    *data = failed_ ? nullptr : data_;
    *len = failed_ ? 0 : len_;
    data_ += *len;
    len_ = 0;
  }
  bool ok() const { return !failed_; }
  bool AtEnd() const { return !failed_ && len_ == 0; }
  size_t remaining() const { return failed_ ? 0 : len_; }

 private:
  bool Take(size_t used) {
    if (failed_ || used == 0) {
      failed_ = true;
      return false;
    }
    data_ += used;
    len_ -= used;
    return true;
  }

  const unsigned char* data_;
  size_t len_;
  bool failed_ = false;
};

// Builds a message in a buffer that is wiped when it goes (messages may
// carry passwords).
class Writer {
 public:
  Writer() : buffer_(ssh_xbuffer_allocate()) {}
  ~Writer() { ssh_buffer_free(buffer_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& Byte(unsigned int value) {
    Put(ssh_encode_buffer(buffer_, SSH_FORMAT_CHAR, value, SSH_FORMAT_END));
    return *this;
  }
  Writer& Boolean(bool value) {
    Put(ssh_encode_buffer(buffer_, SSH_FORMAT_BOOLEAN, value ? 1 : 0, SSH_FORMAT_END));
    return *this;
  }
  Writer& Uint32(uint32_t value) {
    Put(ssh_encode_buffer(buffer_, SSH_FORMAT_UINT32, value, SSH_FORMAT_END));
    return *this;
  }
  Writer& String(const void* data, size_t len) {
    Put(ssh_encode_buffer(buffer_, SSH_FORMAT_UINT32_STR,
                          static_cast<const unsigned char*>(len ? data : nullptr), len,
                          SSH_FORMAT_END));
    return *this;
  }
  Writer& String(const std::string& text) { return String(text.data(), text.size()); }
  Writer& String(const char* text) { return String(text, text ? strlen_(text) : 0); }
  Writer& Raw(const void* data, size_t len) {
    if (len) Put(ssh_buffer_append(buffer_, static_cast<const unsigned char*>(data), len) ==
                 SSH_BUFFER_OK);
    return *this;
  }

  bool ok() const { return ok_; }
  const unsigned char* data() const { return ssh_buffer_ptr(buffer_); }
  size_t size() const { return ssh_buffer_len(buffer_); }
  SshBuffer buffer() { return buffer_; }

 private:
  static size_t strlen_(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
  }
  void Put(size_t appended) {
    if (appended == 0) ok_ = false;
  }
  void Put(bool appended) {
    if (!appended) ok_ = false;
  }

  SshBuffer buffer_;
  bool ok_ = true;
};

}  // namespace ssh2wire
