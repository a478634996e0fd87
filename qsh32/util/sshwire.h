// Reading and writing SSH message fields: a checked reader over
// ssh_decode_array and a writer over an SshBuffer, for every protocol
// layer of the library (transport, authentication, connection, SFTP).
//
//   sshwire::Reader r(payload, len);
//   uint32_t id;
//   std::string path;
//   r.Uint32(&id);
//   r.String(&path);
//   if (!r.AtEnd()) ... short, malformed or trailing input ...
//
//   sshwire::Writer w(out);          // appends to `out`
//   w.BeginFrame().Byte(type).Uint32(id).String(path).EndFrame();
//   if (!w.End()) ... nothing was appended ...
//
// Both keep their first failure: after a failed read every later read
// fails too, and a writer that could not append a field appends nothing
// more and reports the failure at the end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qsh32/util/sshbuffer.h"

namespace sshwire {

// Reads fields from the front of a message.  Every read checks the
// remaining length; outputs may be null to skip a field.
class Reader {
 public:
  Reader(const unsigned char* data, size_t len) : data_(data), len_(data ? len : 0) {}

  // A string without copying (valid as long as the message).
  bool View(const unsigned char** data, size_t* len);
  bool String(std::string* out);
  bool Uint32(uint32_t* value);
  bool Uint64(uint64_t* value);
  bool Boolean(bool* value);
  bool Byte(unsigned int* value);
  // Exactly len bytes without a length field (a cookie), not copied.
  bool Bytes(size_t len, const unsigned char** data);
  // A non-negative SSH2 multiple-precision integer as its big-endian
  // magnitude without leading zeros (empty for 0).
  bool MpInt(std::vector<unsigned char>* magnitude);
  // An SSH-1 multiple-precision integer (16-bit bit count, then the bytes)
  // as its magnitude without leading zeros, not copied (key files hold
  // secrets here: no copy is left behind).
  bool MpIntSsh1(const unsigned char** magnitude, size_t* len);
  // Everything that is left (possibly nothing); null and 0 after a failure.
  void Rest(const unsigned char** data, size_t* len);
  // Marks the message bad (a field read fine but its value is not
  // acceptable); always false.
  bool Fail() {
    failed_ = true;
    return false;
  }

  bool ok() const { return !failed_; }
  bool AtEnd() const { return !failed_ && len_ == 0; }
  size_t remaining() const { return failed_ ? 0 : len_; }

 private:
  bool Take(size_t used);
  // One value of a fixed-size format into *out (when not null).
  template <typename T>
  bool Decode(int format, T* out);

  const unsigned char* data_;
  size_t len_;
  bool failed_ = false;
};

// Appends fields to a buffer: one of its own, wiped when the writer goes
// (messages may carry passwords), or the caller's, where End() takes back
// everything this writer appended when anything failed.
class Writer {
 public:
  Writer();
  explicit Writer(SshBuffer target);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& Byte(unsigned int value);
  Writer& Boolean(bool value);
  Writer& Uint32(uint32_t value);
  Writer& Uint64(uint64_t value);
  Writer& String(const void* data, size_t len);
  Writer& String(const std::string& text) { return String(text.data(), text.size()); }
  Writer& String(const char* text);
  // A non-negative multiple-precision integer from its big-endian
  // magnitude (leading zeros are dropped).
  Writer& MpInt(const unsigned char* magnitude, size_t len);
  // An SSH-1 multiple-precision integer (fails past 65535 bits).
  Writer& MpIntSsh1(const unsigned char* magnitude, size_t len);
  // Bytes without a length field.
  Writer& Raw(const void* data, size_t len);

  // A length-prefixed frame (an SFTP packet, a string built from fields):
  // BeginFrame reserves a 32-bit length, EndFrame fills in the number of
  // bytes written since.  Frames nest up to kMaxFrames deep; an EndFrame
  // without its BeginFrame fails the writer.
  static constexpr int kMaxFrames = 4;
  Writer& BeginFrame();
  Writer& EndFrame();

  // True when every field went in and every frame was closed; otherwise
  // false, and everything this writer appended is taken back.
  bool End();
  // Gives up: takes back everything this writer appended; always false.
  bool Fail() {
    ok_ = false;
    return End();
  }

  bool ok() const { return ok_; }
  // This writer's bytes (in the caller's buffer: those after its start).
  const unsigned char* data() const;
  size_t size() const;
  SshBuffer buffer() { return buffer_; }

 private:
  void Put(size_t appended) {
    if (appended == 0) ok_ = false;
  }

  SshBuffer buffer_;
  bool owned_;
  size_t mark_;  // where this writer's bytes begin
  size_t frames_[kMaxFrames];
  int depth_ = 0;
  bool ok_ = true;
};

}  // namespace sshwire
