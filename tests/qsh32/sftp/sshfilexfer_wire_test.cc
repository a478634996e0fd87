// The version 3 wire codec: what encodes decodes to the same message,
// short, long or malformed payloads are refused, and attributes map
// between the wire and the library's record as callers need.
#include "qsh32/sftp/sshfilexfer_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshencode.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Strips the four-byte length so that the result can go straight to the decoders, which take a
// payload without it. The bytes are copied, so callers may release the buffer afterwards. The
// checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value and so
// cannot be used in a function that returns one.
Bytes Payload(SshBuffer b) {
  // Drops the length field after checking it.
  const unsigned char* p = ssh_buffer_ptr(b);
  size_t n = ssh_buffer_len(b);
  EXPECT_GE(n, 4u);
  // The length counts only what follows it: a buffer of 9 bytes must start with 5.
  EXPECT_EQ(ssh_get_uint32(p), n - 4);
  return Bytes(p + 4, p + n);
}

Bytes EncodeRequest(const SshFilexferRequest& q) {
  SshBufferStruct b;
  ssh_buffer_init(&b);
  EXPECT_TRUE(ssh_filexfer_encode_request(&b, q));
  Bytes out = Payload(&b);
  ssh_buffer_uninit(&b);
  return out;
}

Bytes EncodeReply(const SshFilexferReply& y) {
  SshBufferStruct b;
  ssh_buffer_init(&b);
  EXPECT_TRUE(ssh_filexfer_encode_reply(&b, y));
  Bytes out = Payload(&b);
  ssh_buffer_uninit(&b);
  return out;
}

SshFilexferAttrs FullAttrs() {
  SshFilexferAttrs a;
  a.flags = SSH_FILEXFER_V3_ATTR_SIZE | SSH_FILEXFER_V3_ATTR_UIDGID |
            SSH_FILEXFER_V3_ATTR_PERMISSIONS | SSH_FILEXFER_V3_ATTR_ACMODTIME;
  // This is 2^32 + 1, so a codec that kept only the low 32 bits would give back 1 and fail the
  // comparison.
  a.size = 0x100000001ull;
  a.uid = 1000;
  a.gid = 100;
  a.permissions = 0100644;
  a.atime = 1700000000;
  a.mtime = 1700000100;
  // The length 3 is passed because the value holds a zero byte; built from the literal alone, the
  // string would end after "v". The flags above leave out the EXTENDED bit although a pair is
  // present, which SameAttrs allows for.
  a.extended = {{"x@example.org", std::string("v\0w", 3)}};
  return a;
}

// The arguments are not interchangeable: a is the record that was encoded and b the one decoded
// from it. The encoder is expected to set the EXTENDED bit itself when there are pairs, so the bit
// is added to a's flags before they are compared with b's. Values are compared even where their
// flag is clear, so a field that was not sent must come back with its default.
bool SameAttrs(const SshFilexferAttrs& a, const SshFilexferAttrs& b) {
  return a.size == b.size && a.uid == b.uid && a.gid == b.gid && a.permissions == b.permissions &&
         a.atime == b.atime && a.mtime == b.mtime && a.extended == b.extended &&
         (a.flags | (a.extended.empty() ? 0 : SSH_FILEXFER_V3_ATTR_EXTENDED)) == b.flags;
}

// ---------------------------------------------------------------------------

const unsigned char kData[] = {0, 1, 2, 0xff};

// Builds requests with the fields that their type carries and leaves the rest at their defaults,
// which the round trip then expects back. The data pointers refer to kData, which has static
// storage, so they stay valid after the vector is returned.
std::vector<SshFilexferRequest> SampleRequests() {
  std::vector<SshFilexferRequest> all;
  // The reference points into the vector, and the next call may reallocate it. Finish filling one
  // request before adding another; writing through an older reference would be undefined.
  auto add = [&all](unsigned int type) -> SshFilexferRequest& {
    all.emplace_back();
    all.back().type = type;
    // The size already counts the new element, so the first id is 0x01020305. Its four bytes all
    // differ, which makes a wrong byte order visible.
    all.back().id = 0x01020304u + static_cast<uint32_t>(all.size());
    return all.back();
  };
  SshFilexferRequest& init = add(SSH_FXP_INIT);
  init.version = 3;
  init.extensions = {{"a", "b"}};
  SshFilexferRequest& open = add(SSH_FXP_OPEN);
  open.path = "dir/file";
  open.pflags = SSH_FXF_V3_WRITE | SSH_FXF_V3_CREAT;
  open.attrs = FullAttrs();
  // Handles are binary. This one begins with a zero byte, so code treating it as a C string would
  // see an empty handle.
  add(SSH_FXP_CLOSE).handle = std::string("\0\1", 2);
  SshFilexferRequest& read = add(SSH_FXP_READ);
  read.handle = "h";
  read.offset = 0xfffffffffull;
  read.length = 32768;
  SshFilexferRequest& write = add(SSH_FXP_WRITE);
  write.handle = "h";
  write.offset = 7;
  write.data = kData;
  write.data_len = sizeof kData;
  // Each path includes the type's number, such as "p7" for LSTAT, so these requests differ in more
  // than their type byte.
  for (unsigned int t : {SSH_FXP_LSTAT, SSH_FXP_STAT, SSH_FXP_OPENDIR, SSH_FXP_REMOVE,
                         SSH_FXP_RMDIR, SSH_FXP_REALPATH, SSH_FXP_READLINK})
    add(t).path = "p" + std::to_string(t);
  for (unsigned int t : {SSH_FXP_FSTAT, SSH_FXP_READDIR}) add(t).handle = "hh";
  SshFilexferRequest& setstat = add(SSH_FXP_SETSTAT);
  setstat.path = "s";
  setstat.attrs.flags = SSH_FILEXFER_V3_ATTR_PERMISSIONS;
  setstat.attrs.permissions = 0600;
  SshFilexferRequest& mkdir = add(SSH_FXP_MKDIR);
  mkdir.path = "m";
  SshFilexferRequest& fsetstat = add(SSH_FXP_FSETSTAT);
  fsetstat.handle = "f";
  fsetstat.attrs = FullAttrs();
  SshFilexferRequest& rename = add(SSH_FXP_RENAME);
  rename.path = "old";
  rename.path2 = "new";
  SshFilexferRequest& ext = add(SSH_FXP_EXTENDED);
  ext.extension = "check-file-handle";
  ext.data = kData;
  ext.data_len = sizeof kData;
  return all;
}

TEST(SftpWire, EveryRequestDecodesToWhatWasEncoded) {
  for (const SshFilexferRequest& q : SampleRequests()) {
    SCOPED_TRACE(q.type);
    Bytes wire = EncodeRequest(q);
    // A new record for each request keeps values from an earlier one out of the comparison. All
    // fields are compared whatever the type, so a decoder that filled in a field the message does
    // not have would be caught too.
    SshFilexferRequest d;
    ASSERT_TRUE(ssh_filexfer_decode_request(wire.data(), wire.size(), &d));
    EXPECT_EQ(d.type, q.type);
    // INIT has no id on the wire; the version stands in that place. The id given to the sample is
    // therefore lost in encoding.
    if (q.type != SSH_FXP_INIT) {
      EXPECT_EQ(d.id, q.id);
    }
    EXPECT_EQ(d.version, q.version);
    EXPECT_EQ(d.extensions, q.extensions);
    EXPECT_EQ(d.path, q.path);
    EXPECT_EQ(d.path2, q.path2);
    EXPECT_EQ(d.handle, q.handle);
    EXPECT_EQ(d.pflags, q.pflags);
    EXPECT_EQ(d.offset, q.offset);
    EXPECT_EQ(d.length, q.length);
    EXPECT_EQ(d.extension, q.extension);
    EXPECT_EQ(Bytes(d.data, d.data + d.data_len), Bytes(q.data, q.data + q.data_len));
    if (q.type == SSH_FXP_OPEN || q.type == SSH_FXP_FSETSTAT || q.type == SSH_FXP_SETSTAT) {
      EXPECT_TRUE(SameAttrs(q.attrs, d.attrs));
    }
    // Every proper prefix is refused, and so is a trailing byte.
    for (size_t cut = 0; cut < wire.size(); cut++) {
      // The data of an EXTENDED request has no length of its own and runs to the end of the
      // payload, so a cut inside it leaves a valid, shorter request. Here the payload is 1 + 4 + 4
      // + 17 + 4 = 30 bytes, and cuts from 26 to 29 are skipped.
      if (q.type == SSH_FXP_EXTENDED && cut >= wire.size() - sizeof kData) continue;
      // Five bytes are the type and the version, which make a complete INIT. A cut at 4 or 6 must
      // still fail.
      if (q.type == SSH_FXP_INIT && cut == 5) continue;  // INIT without extensions
      EXPECT_FALSE(ssh_filexfer_decode_request(wire.data(), cut, &d)) << "cut at " << cut;
    }
    // For EXTENDED one more byte would simply be more data. For INIT it would begin another
    // extension that is too short to hold its length, so refusal is still expected.
    if (q.type != SSH_FXP_EXTENDED) {
      Bytes longer = wire;
      longer.push_back(0);
      EXPECT_FALSE(ssh_filexfer_decode_request(longer.data(), longer.size(), &d));
    }
  }
}

// A WRITE's header with its data appended is the whole request, byte for
// byte, and one whose data cannot be counted is refused untouched.
TEST(SftpWire, AWriteHeaderFollowedByItsDataIsTheWholeRequest) {
  const size_t lengths[] = {0, 1, 255, 65536, SSH_FILEXFER_MAX_DATA};
  for (size_t len : lengths) {
    SCOPED_TRACE(len);
    Bytes data(len);
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats. A
    // lost or shifted byte therefore shows up in the comparison.
    for (size_t i = 0; i < len; i++) data[i] = static_cast<unsigned char>(i * 7 + 3);
    SshFilexferRequest q;
    q.type = SSH_FXP_WRITE;
    q.id = 0x01020304;
    q.handle = std::string("\0h\xff", 3);
    q.offset = 0x0102030405060708ull;
    q.data = data.data();
    q.data_len = len;
    SshBufferStruct whole, split;
    ssh_buffer_init(&whole);
    ssh_buffer_init(&split);
    // Two bytes already in the buffer check that the header is appended after them and that its
    // length field counts only the new packet.
    ssh_buffer_append(&split, reinterpret_cast<const unsigned char*>("xy"), 2);
    ASSERT_TRUE(ssh_filexfer_encode_request(&whole, q));
    // The length field must already include data that is not in the buffer yet. With one data byte
    // the payload is 1 + 4 + 7 + 8 + 4 + 1 = 25, so the field says 25 although only 24 bytes
    // follow it until the caller appends the data.
    ASSERT_TRUE(ssh_filexfer_encode_write_header(&split, q));
    ssh_buffer_append(&split, data.data(), len);
    ASSERT_EQ(ssh_buffer_len(&split), ssh_buffer_len(&whole) + 2);
    EXPECT_EQ(Bytes(ssh_buffer_ptr(&split) + 2, ssh_buffer_ptr(&split) + ssh_buffer_len(&split)),
              Bytes(ssh_buffer_ptr(&whole), ssh_buffer_ptr(&whole) + ssh_buffer_len(&whole)));
    ssh_buffer_uninit(&whole);
    ssh_buffer_uninit(&split);
  }
  SshBufferStruct b;
  ssh_buffer_init(&b);
  SshFilexferRequest q;
  q.type = SSH_FXP_WRITE;
  q.handle = "h";
  // The fields before the data take 1 + 4 + 5 + 8 + 4 = 22 bytes, and 0xfffffff0 + 22 is 2^32 + 6,
  // which would wrap to 6 in the length field. The data pointer is not set, so the refusal has to
  // come from the count alone.
  q.data_len = 0xfffffff0u;  // the packet's length would pass 2^32 - 1
  EXPECT_FALSE(ssh_filexfer_encode_write_header(&b, q));
  // Only a WRITE has this header. The buffer is checked once after both refusals, so neither may
  // leave a partly written header behind.
  q.type = SSH_FXP_READ;
  q.data_len = 0;
  EXPECT_FALSE(ssh_filexfer_encode_write_header(&b, q));
  EXPECT_EQ(ssh_buffer_len(&b), 0u);
  ssh_buffer_uninit(&b);
}

TEST(SftpWire, EveryReplyDecodesToWhatWasEncoded) {
  std::vector<SshFilexferReply> all(8);
  all[0].type = SSH_FXP_VERSION;
  all[0].version = 3;
  all[0].extensions = {{"newline@kelvarin.com", "\n"}, {"check-file", "sha1"}};
  all[1].type = SSH_FXP_STATUS;
  all[1].status = 2;
  all[1].has_message = true;
  all[1].message = "No such file";
  all[1].language = "en";
  all[2].type = SSH_FXP_STATUS;
  // has_message stays false here, which lets the decoder's result tell an absent message from an
  // empty one.
  all[2].status = 4;  // without message, as the oldest servers send it
  all[3].type = SSH_FXP_HANDLE;
  all[3].handle = std::string("\0\0\0\1", 4);
  all[4].type = SSH_FXP_DATA;
  all[4].data = kData;
  all[4].data_len = sizeof kData;
  all[5].type = SSH_FXP_NAME;
  all[5].names.resize(2);
  all[5].names[0].name = "a";
  all[5].names[0].long_name = "-rw-r--r-- a";
  all[5].names[0].attrs = FullAttrs();
  // The second entry has no long name and no attributes, so anything carried over from the first
  // entry while decoding would fail the checks.
  all[5].names[1].name = "b";
  all[6].type = SSH_FXP_ATTRS;
  all[6].attrs = FullAttrs();
  all[7].type = SSH_FXP_EXTENDED_REPLY;
  all[7].data = kData;
  all[7].data_len = sizeof kData;
  uint32_t id = 77;
  for (SshFilexferReply& y : all) {
    y.id = id++;
    SCOPED_TRACE(y.type);
    Bytes wire = EncodeReply(y);
    SshFilexferReply d;
    ASSERT_TRUE(ssh_filexfer_decode_reply(wire.data(), wire.size(), &d));
    EXPECT_EQ(d.type, y.type);
    if (y.type != SSH_FXP_VERSION) {
      EXPECT_EQ(d.id, y.id);
    }
    EXPECT_EQ(d.extensions, y.extensions);
    EXPECT_EQ(d.status, y.status);
    EXPECT_EQ(d.has_message, y.has_message);
    EXPECT_EQ(d.message, y.message);
    EXPECT_EQ(d.language, y.language);
    EXPECT_EQ(d.handle, y.handle);
    EXPECT_EQ(Bytes(d.data, d.data + d.data_len), Bytes(y.data, y.data + y.data_len));
    ASSERT_EQ(d.names.size(), y.names.size());
    for (size_t i = 0; i < y.names.size(); i++) {
      EXPECT_EQ(d.names[i].name, y.names[i].name);
      EXPECT_EQ(d.names[i].long_name, y.names[i].long_name);
      EXPECT_TRUE(SameAttrs(y.names[i].attrs, d.names[i].attrs));
    }
    if (y.type == SSH_FXP_ATTRS) {
      EXPECT_TRUE(SameAttrs(y.attrs, d.attrs));
    }
    // The data of an EXTENDED_REPLY also runs to the end, so an extra byte is not an error there.
    // The STATUS without a message must still refuse one, since a single byte cannot hold the
    // length of a message.
    if (y.type != SSH_FXP_EXTENDED_REPLY && y.type != SSH_FXP_VERSION) {
      Bytes longer = wire;
      longer.push_back(0);
      EXPECT_FALSE(ssh_filexfer_decode_reply(longer.data(), longer.size(), &d));
    }
  }
}

struct BadCase {
  const char* what;
  Bytes payload;
};

TEST(SftpWire, MalformedRepliesAreRefused) {
  // Payloads start at the type byte, without the packet length. Each but the first two breaks off
  // at a different place: the handle claims 9 bytes and has 1, the size has 3 of its 8 bytes, and
  // the STATUS has 2 bytes where a four-byte length should be. The two huge counts, 0xffffffff
  // names and 0x10000000 extended pairs, have nothing behind them and must end in a refusal, not
  // in a list of that size.
  const BadCase cases[] = {
      {"empty", {}},
      {"unknown type", {99, 0, 0, 0, 1}},
      {"name count beyond the data", {SSH_FXP_NAME, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}},
      {"string longer than the data", {SSH_FXP_HANDLE, 0, 0, 0, 1, 0, 0, 0, 9, 'a'}},
      {"attrs cut in the size", {SSH_FXP_ATTRS, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}},
      {"extended count beyond the data",
       {SSH_FXP_ATTRS, 0, 0, 0, 1, 0x80, 0, 0, 0, 0x10, 0, 0, 0}},
      {"status message without its length", {SSH_FXP_STATUS, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"version cut in an extension", {SSH_FXP_VERSION, 0, 0, 0, 3, 0, 0, 0, 1, 'a'}},
  };
  for (const BadCase& c : cases) {
    SshFilexferReply y;
    // For the empty case data() may be a null pointer, so the decoder has to refuse a zero length
    // without reading.
    EXPECT_FALSE(ssh_filexfer_decode_reply(c.payload.data(), c.payload.size(), &y)) << c.what;
  }
}

// The return value has three meanings: 0 means more bytes are needed, 1 means a whole packet is at
// the front and the outputs are set, and -1 means the length can never be accepted.
TEST(SftpWire, FramingWaitsForWholePacketsAndRefusesBadLengths) {
  SshBufferStruct b;
  ssh_buffer_init(&b);
  const unsigned char* p;
  size_t plen, total;
  const unsigned char part[] = {0, 0, 0, 5, 1, 2};
  ssh_buffer_append(&b, part, sizeof part);
  EXPECT_EQ(ssh_filexfer_next_packet(&b, 1024, &p, &plen, &total), 0);
  // Three of these bytes complete the packet of 5, and the 9 already belongs to whatever follows.
  // The buffer then holds 10 bytes but total must be 9, the length field plus the payload, so that
  // a caller can step over exactly one packet. The payload pointer starts after the length field,
  // at the byte 1.
  const unsigned char rest[] = {3, 4, 5, 9};
  ssh_buffer_append(&b, rest, sizeof rest);
  ASSERT_EQ(ssh_filexfer_next_packet(&b, 1024, &p, &plen, &total), 1);
  EXPECT_EQ(plen, 5u);
  EXPECT_EQ(total, 9u);
  EXPECT_EQ(p[0], 1);
  ssh_buffer_clear(&b);
  // A packet of length zero would have no room even for its type byte.
  const unsigned char zero[] = {0, 0, 0, 0};
  ssh_buffer_append(&b, zero, sizeof zero);
  EXPECT_EQ(ssh_filexfer_next_packet(&b, 1024, &p, &plen, &total), -1);
  ssh_buffer_clear(&b);
  // The length is 0x0401 = 1025, one more than the limit of 1024. It must be refused from these
  // four bytes alone, without waiting for a payload that would be too large.
  const unsigned char huge[] = {0, 0, 4, 1};
  ssh_buffer_append(&b, huge, sizeof huge);
  EXPECT_EQ(ssh_filexfer_next_packet(&b, 1024, &p, &plen, &total), -1);
  ssh_buffer_uninit(&b);
}

TEST(SftpWire, CheckFileBodiesRoundTrip) {
  SshFilexferCheckFile c;
  c.handle = "h1";
  c.algorithms = "sha1,md5";
  c.offset = 1ull << 40;
  c.length = 4096;
  SshBufferStruct b;
  ssh_buffer_init(&b);
  // Unlike a whole request, this body has no packet length in front, so the buffer goes to the
  // decoder as it is. The block size was never set and must come back as 0.
  ASSERT_TRUE(ssh_filexfer_encode_check_file(&b, c));
  SshFilexferCheckFile d;
  ASSERT_TRUE(ssh_filexfer_decode_check_file(ssh_buffer_ptr(&b), ssh_buffer_len(&b), &d));
  EXPECT_EQ(d.handle, "h1");
  EXPECT_EQ(d.algorithms, "sha1,md5");
  EXPECT_EQ(d.offset, 1ull << 40);
  EXPECT_EQ(d.length, 4096u);
  EXPECT_EQ(d.block_size, 0u);
  ssh_buffer_clear(&b);
  ASSERT_TRUE(ssh_filexfer_encode_check_file_reply(&b, "sha1", kData, sizeof kData));
  std::string alg;
  const unsigned char* digest;
  size_t len;
  ASSERT_TRUE(ssh_filexfer_decode_check_file_reply(ssh_buffer_ptr(&b), ssh_buffer_len(&b), &alg,
                                                   &digest, &len));
  EXPECT_EQ(alg, "sha1");
  EXPECT_EQ(Bytes(digest, digest + len), Bytes(kData, kData + sizeof kData));
  ssh_buffer_uninit(&b);
}

// ---------------------------------------------------------------------------
// Attributes between the wire and the library's record.

struct ToLibraryCase {
  const char* what;
  uint32_t wire_flags;
  // Reaches the conversion in every case, but should affect the type only when wire_flags includes
  // the permissions bit.
  uint32_t mode;
  uint32_t expect_flags;
  unsigned int expect_type;
};

TEST(SftpAttributes, FromTheWireTheTypeIsTrustedOnlyWithAMode) {
  // Version 3 has a single flag for both times, while the library's record has one for each, so
  // one wire bit turns into two.
  const uint32_t kTimes = SSH_FILEXFER_ATTR_ACCESSTIME | SSH_FILEXFER_ATTR_MODIFYTIME;
  // A mode from the wire is expected to set OWNERGROUP as well as PERMISSIONS, as the four cases
  // with a mode show. Numeric ids set only UIDGID.
  const uint32_t kTrusted = SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_OWNERGROUP;
  const ToLibraryCase cases[] = {
      {"nothing", 0, 0, 0, SSH_FILEXFER_TYPE_UNKNOWN},
      {"size only", SSH_FILEXFER_V3_ATTR_SIZE, 0, SSH_FILEXFER_ATTR_SIZE,
       SSH_FILEXFER_TYPE_UNKNOWN},
      {"regular file", SSH_FILEXFER_V3_ATTR_PERMISSIONS, 0100644, kTrusted,
       SSH_FILEXFER_TYPE_REGULAR},
      {"directory", SSH_FILEXFER_V3_ATTR_PERMISSIONS, 040755, kTrusted,
       SSH_FILEXFER_TYPE_DIRECTORY},
      {"symbolic link", SSH_FILEXFER_V3_ATTR_PERMISSIONS, 0120777, kTrusted,
       SSH_FILEXFER_TYPE_SYMLINK},
      {"fifo", SSH_FILEXFER_V3_ATTR_PERMISSIONS, 010600, kTrusted, SSH_FILEXFER_TYPE_FIFO},
      {"both times from one flag", SSH_FILEXFER_V3_ATTR_ACMODTIME, 0, kTimes,
       SSH_FILEXFER_TYPE_UNKNOWN},
      {"ids", SSH_FILEXFER_V3_ATTR_UIDGID, 0, SSH_FILEXFER_ATTR_UIDGID,
       SSH_FILEXFER_TYPE_UNKNOWN},
  };
  for (const ToLibraryCase& c : cases) {
    // Starting from a full record and replacing its flags leaves values in the fields that are not
    // flagged, so the conversion must go by the flags and not by what is filled in. The extended
    // pair stays too, and the "nothing" case shows that it adds no flag to the library's record.
    SshFilexferAttrs w = FullAttrs();
    w.flags = c.wire_flags;
    w.permissions = c.mode;
    SshFileAttributesStruct a{};
    ssh_filexfer_attrs_to_library(w, &a);
    EXPECT_EQ(a.flags, c.expect_flags) << c.what;
    EXPECT_EQ(a.type, c.expect_type) << c.what;
    if (c.wire_flags & SSH_FILEXFER_V3_ATTR_ACMODTIME) {
      EXPECT_EQ(a.atime, 1700000000);
      EXPECT_EQ(a.mtime, 1700000100);
    }
  }
}

TEST(SftpAttributes, ToTheWireAMissingTimeComesFromTheCurrentOne) {
  SshFileAttributesStruct current{};
  current.flags = SSH_FILEXFER_ATTR_ACCESSTIME | SSH_FILEXFER_ATTR_MODIFYTIME;
  current.atime = 111;
  current.mtime = 222;

  SshFileAttributesStruct only_m{};
  // Version 3 sends access and modification time together, so the missing access time, 111, is
  // taken from the current attributes while 999 is kept. The creation time has no place in version
  // 3 and must leave no flag.
  only_m.flags = SSH_FILEXFER_ATTR_MODIFYTIME | SSH_FILEXFER_ATTR_CREATETIME;
  only_m.mtime = 999;
  only_m.createtime = 5;
  SshFilexferAttrs w = ssh_filexfer_attrs_from_library(&only_m, &current);
  EXPECT_EQ(w.flags, SSH_FILEXFER_V3_ATTR_ACMODTIME);
  EXPECT_EQ(w.atime, 111u);
  EXPECT_EQ(w.mtime, 999u);

  SshFileAttributesStruct only_a{};
  only_a.flags = SSH_FILEXFER_ATTR_ACCESSTIME;
  only_a.atime = 333;
  w = ssh_filexfer_attrs_from_library(&only_a, &current);
  EXPECT_EQ(w.atime, 333u);
  EXPECT_EQ(w.mtime, 222u);
  // Without the file's times a half is never made up (atime is never zeroed).
  w = ssh_filexfer_attrs_from_library(&only_a, nullptr);
  EXPECT_EQ(w.flags, 0u);

  SshFileAttributesStruct all{};
  // None of these fields needs the current attributes, so null is enough for them. OWNERGROUP has
  // no counterpart in version 3 and disappears from the wire flags, while the numeric ids stay.
  all.flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS |
              SSH_FILEXFER_ATTR_UIDGID | SSH_FILEXFER_ATTR_OWNERGROUP;
  all.size = 42;
  all.permissions = 0100600;
  all.uid = 7;
  all.gid = 8;
  w = ssh_filexfer_attrs_from_library(&all, nullptr);
  EXPECT_EQ(w.flags, SSH_FILEXFER_V3_ATTR_SIZE | SSH_FILEXFER_V3_ATTR_PERMISSIONS |
                         SSH_FILEXFER_V3_ATTR_UIDGID);
  EXPECT_EQ(w.size, 42u);
  EXPECT_EQ(w.permissions, 0100600u);
  EXPECT_EQ(ssh_filexfer_attrs_from_library(nullptr, nullptr).flags, 0u);
}

TEST(SftpAttributes, DupCopiesNamesAndRenderListsWhatIsPresent) {
  SshFileAttributes a = ssh_file_attributes_allocate();
  EXPECT_EQ(a->flags, 0u);
  EXPECT_EQ(a->type, SSH_FILEXFER_TYPE_UNKNOWN);
  a->flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_OWNERGROUP;
  a->size = 1234;
  a->owner = ssh_xstrdup("alice");
  a->group = ssh_xstrdup("staff");
  SshFileAttributes b = ssh_file_attributes_dup(a);
  // Compares the pointers themselves: the copy must own a string of its own, with the same text.
  ASSERT_NE(b->owner, a->owner);
  EXPECT_STREQ(b->owner, "alice");
  // The original goes first on purpose, so that rendering the copy would read freed memory if the
  // two shared their names.
  ssh_file_attributes_destroy(a);
  char text[128];
  ssh_file_attributes_render(text, sizeof text, b);
  EXPECT_STREQ(text, "size = 1234, owner = alice, group = staff");
  // Six bytes hold five characters and the terminating zero. The result is the number of
  // characters written, 5, and not the length of the full text as snprintf would return.
  EXPECT_EQ(ssh_file_attributes_render(text, 6, b), 5);
  EXPECT_STREQ(text, "size ");
  ssh_file_attributes_destroy(b);
  EXPECT_EQ(ssh_file_attributes_dup(nullptr), nullptr);
}

}  // namespace
