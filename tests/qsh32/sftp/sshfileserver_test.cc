// The in-process SFTP server, spoken to in raw version 3 messages over a
// stream pair: what it does to the local file system, the statuses it
// gives, its extensions, its test options and its end.
#include "qsh32/sftp/sshfileserver.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "qsh32/crypto/sshhash.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "tests/fixtures/small_tmpfs.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;
using kvtest::sftp::RunUntil;

// The client end of a pair whose other end a server serves.
class RawPeer {
 public:
  // With init the constructor does the version exchange and keeps the answer in version_; without
  // it the server has seen nothing yet, and the test chooses the first bytes. The input buffer is
  // set up before the callback that appends to it is installed.
  explicit RawPeer(const SshFileServerTestOptions* options = nullptr, bool init = true) {
    SshStream server_end;
    ssh_stream_pair_create(&stream_, &server_end);
    ssh_buffer_init(&in_);
    ssh_stream_set_callback(stream_, OnStream, this);
    ssh_file_server_wrap_with_options(server_end, options);
    if (init) {
      SshFilexferRequest q;
      q.type = SSH_FXP_INIT;
      q.version = 3;
      Send(q);
      version_ = Receive();
    }
  }
  ~RawPeer() {
    // The stream goes first, because its callback appends to in_, which is released next.
    if (stream_) ssh_stream_destroy(stream_);
    ssh_buffer_uninit(&in_);
    // Let the server see the end and go.
    kvtest::sftp::SettleLoop();
  }

  const SshFilexferReply& version() const { return version_; }

  // Takes the request by value so that it can number it. Ids count up from 1; INIT gets none, as
  // that message carries a version in its place.
  void Send(SshFilexferRequest q) {
    if (q.type != SSH_FXP_INIT) q.id = next_id_++;
    SshBufferStruct b;
    ssh_buffer_init(&b);
    // A fatal assertion only returns from this function, so the caller carries on after a failure
    // here.
    ASSERT_TRUE(ssh_filexfer_encode_request(&b, q));
    SendRaw(std::string(reinterpret_cast<char*>(ssh_buffer_ptr(&b)), ssh_buffer_len(&b)));
    ssh_buffer_uninit(&b);
  }

  // Writes bytes as they are, without the encoder, so tests can send broken packets. A write may
  // take only part of the bytes, so the loop goes on from where the last one stopped.
  void SendRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      int n = ssh_stream_write(stream_, reinterpret_cast<const unsigned char*>(bytes.data()) + done,
                               bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      // Zero means the stream has closed; a negative result means it takes nothing now. Running
      // the event loop lets the server, which lives in this same process, read and make room.
      ASSERT_LT(n, 0) << "stream closed";
      kvtest::sftp::RunFor(1);
    }
  }

  // The next reply (type 0 when none came or the stream ended).
  SshFilexferReply Receive() {
    SshFilexferReply y;
    const unsigned char* p;
    size_t plen, total;
    // The wait ends on a whole packet, on a framing error (also nonzero), on the end of the
    // stream, or after the time limit. The packet is looked for again afterwards, so a reply that
    // arrived just before the end is still returned.
    RunUntil([&] {
      return ended_ || ssh_filexfer_next_packet(&in_, 1 << 20, &p, &plen, &total) != 0;
    }, 10000);
    if (ssh_filexfer_next_packet(&in_, 1 << 20, &p, &plen, &total) == 1) {
      // The data of DATA replies points into the buffer: keep a copy.
      last_.assign(p, p + plen);
      ssh_buffer_consume(&in_, total);
      EXPECT_TRUE(ssh_filexfer_decode_reply(last_.data(), last_.size(), &y));
    }
    // The data pointer of y leads into last_, so it holds only until the next Receive or Call on
    // this peer.
    return y;
  }

  // Takes the next reply to arrive as the answer without comparing ids, so no earlier request may
  // still be waiting for its reply.
  SshFilexferReply Call(SshFilexferRequest q) {
    Send(q);
    return Receive();
  }

  // Waits for the server to close its end; false means it was still open when the time ran out.
  bool ended() {
    RunUntil([this] { return ended_; }, 5000);
    return ended_;
  }

  SshStream stream() const { return stream_; }

 private:
  static void OnStream(SshStreamNotification n, void* ctx) {
    RawPeer* p = static_cast<RawPeer*>(ctx);
    if (n != SSH_STREAM_INPUT_AVAILABLE) return;
    // Reads until nothing is left: a negative result means no more for now, zero means the other
    // end has closed. Packets may arrive in pieces, so bytes are only collected here and cut into
    // packets in Receive.
    for (;;) {
      unsigned char buf[65536];
      int r = ssh_stream_read(p->stream_, buf, sizeof buf);
      if (r < 0) return;
      if (r == 0) {
        p->ended_ = true;
        return;
      }
      ssh_buffer_append(&p->in_, buf, static_cast<size_t>(r));
    }
  }

  SshStream stream_ = nullptr;
  // Bytes received but not yet taken out as packets.
  SshBufferStruct in_;
  uint32_t next_id_ = 1;
  bool ended_ = false;
  SshFilexferReply version_;
  // The last packet taken, kept because the decoded reply points into it.
  std::vector<unsigned char> last_;
};

SshFilexferRequest PathReq(unsigned int type, const std::string& path) {
  SshFilexferRequest q;
  q.type = type;
  q.path = path;
  return q;
}

SshFilexferRequest HandleReq(unsigned int type, const std::string& handle) {
  SshFilexferRequest q;
  q.type = type;
  q.handle = handle;
  return q;
}

SshFilexferRequest OpenReq(const std::string& path, uint32_t pflags) {
  SshFilexferRequest q = PathReq(SSH_FXP_OPEN, path);
  q.pflags = pflags;
  return q;
}

uint32_t StatusOf(const SshFilexferReply& y) {
  EXPECT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_STATUS));
  // Any other reply type has already failed the check above; the value returned matches no status
  // the tests expect, so the caller's comparison fails as well.
  return y.type == SSH_FXP_STATUS ? y.status : 0xffffffffu;
}

// The check is not fatal, so a refused open is reported here and the test goes on with whatever
// handle the reply holds.
std::string OpenHandle(RawPeer& peer, const std::string& path, uint32_t pflags) {
  SshFilexferReply y = peer.Call(OpenReq(path, pflags));
  EXPECT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_HANDLE)) << path;
  return y.handle;
}

// The server's answer to a check-file-handle request.
SshFilexferReply CheckFile(RawPeer& peer, const SshFilexferCheckFile& body) {
  SshBufferStruct b;
  ssh_buffer_init(&b);
  ssh_filexfer_encode_check_file(&b, body);
  std::string bytes(reinterpret_cast<char*>(ssh_buffer_ptr(&b)), ssh_buffer_len(&b));
  ssh_buffer_uninit(&b);
  SshFilexferRequest q;
  q.type = SSH_FXP_EXTENDED;
  q.extension = "check-file-handle";
  // The request only points at bytes, which must therefore live until Call has encoded it; a
  // temporary string here would dangle.
  q.data = reinterpret_cast<const unsigned char*>(bytes.data());
  q.data_len = bytes.size();
  return peer.Call(q);
}

// The file "r" holding "0123456789", opened for reading.
std::string OpenDigits(RawPeer& peer, const TempDir& dir) {
  WriteTextFile(dir.file("r"), "0123456789", 0644);
  return OpenHandle(peer, dir.file("r"), SSH_FXF_V3_READ);
}

uint32_t WriteAt(RawPeer& peer, const std::string& handle, uint64_t offset,
                 const std::string& data) {
  SshFilexferRequest q = HandleReq(SSH_FXP_WRITE, handle);
  q.offset = offset;
  // Not copied: data has to outlive the Call below, which it does as the caller's argument.
  q.data = reinterpret_cast<const unsigned char*>(data.data());
  q.data_len = data.size();
  return StatusOf(peer.Call(q));
}

// Each test gets its own event loop and folder. Peers are locals of the test bodies, so their
// destructors, which still run the loop, finish before TearDown takes it away.
class SftpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override { ssh_event_loop_uninitialize(); }
  TempDir dir_;
};

TEST_F(SftpServerTest, VersionAnnouncesTheLocalNewlineAndSha1Hashing) {
  RawPeer peer;
  EXPECT_EQ(peer.version().type, static_cast<unsigned int>(SSH_FXP_VERSION));
  EXPECT_EQ(peer.version().version, 3u);
  // The lists are compared in order: newline first, then hashing, then the extension forced by the
  // options.
  SshFilexferExtensions expected = {{"newline@kelvarin.com", "\n"}, {"check-file", "sha1"}};
  EXPECT_EQ(peer.version().extensions, expected);

  SshFileServerTestOptions options{};
  options.extension_name = "forced@example.org";
  options.extension_data = "x";
  RawPeer forced(&options);
  expected.emplace_back("forced@example.org", "x");
  EXPECT_EQ(forced.version().extensions, expected);
}

TEST_F(SftpServerTest, TestOptionsReplaceOrLeaveOutTheNewlineAndHashExtensions) {
  // The newline as one SSH string: length 2, then CR LF.
  static const char kEncoded[] = {0, 0, 0, 2, '\r', '\n'};
  // A null newline_data leaves the usual "\n" in place, while a non-null one of length 0 announces
  // an empty value. The length is given apart because the encoded form begins with zero bytes. In
  // the last case omit_newline wins over the data that is also given.
  struct Case {
    const char* what;
    const char* newline_data;
    size_t newline_len;
    bool omit_newline;
    bool omit_hash;
    SshFilexferExtensions expected;
  } cases[] = {
      {"encoded newline", kEncoded, sizeof kEncoded, false, false,
       {{"newline@kelvarin.com", std::string(kEncoded, sizeof kEncoded)}, {"check-file", "sha1"}}},
      {"empty newline", "", 0, false, false,
       {{"newline@kelvarin.com", ""}, {"check-file", "sha1"}}},
      {"no newline", nullptr, 0, true, false, {{"check-file", "sha1"}}},
      {"no hashing", nullptr, 0, false, true, {{"newline@kelvarin.com", "\n"}}},
      {"neither", "\r\n", 2, true, true, {}},
  };
  for (const Case& c : cases) {
    SshFileServerTestOptions options{};
    options.newline_data = c.newline_data;
    options.newline_len = c.newline_len;
    options.omit_newline = c.omit_newline;
    options.omit_hash = c.omit_hash;
    RawPeer peer(&options);
    EXPECT_EQ(peer.version().extensions, c.expected) << c.what;
  }
}

TEST_F(SftpServerTest, WithoutTheHashExtensionHashRequestsAreUnsupported) {
  WriteTextFile(dir_.file("h"), "some bytes");
  // The same request is made with and without the option, which shows that the refusal (8,
  // operation unsupported) comes from the option and not from the request.
  for (bool omit : {false, true}) {
    SshFileServerTestOptions options{};
    options.omit_hash = omit;
    RawPeer peer(&options);
    SshFilexferCheckFile body;
    body.handle = OpenHandle(peer, dir_.file("h"), SSH_FXF_V3_READ);
    body.algorithms = "sha1";
    SshFilexferReply y = CheckFile(peer, body);
    if (omit)
      EXPECT_EQ(StatusOf(y), 8u);
    else
      EXPECT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_EXTENDED_REPLY));
  }
}

TEST_F(SftpServerTest, TheNthReadIsAnsweredWithNoData) {
  SshFileServerTestOptions options{};
  // Only the second READ gets an empty DATA reply, which is not the same as EOF. The third asks
  // for offset 0 again and receives "0123", so the option acts once and loses nothing.
  options.empty_read = 2;
  RawPeer peer(&options);
  std::string h = OpenDigits(peer, dir_);
  const char* expected[] = {"0123", "", "0123", "4567"};
  uint64_t offsets[] = {0, 0, 0, 4};
  for (size_t i = 0; i < 4; i++) {
    SshFilexferRequest q = HandleReq(SSH_FXP_READ, h);
    q.offset = offsets[i];
    q.length = 4;
    SshFilexferReply y = peer.Call(q);
    ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_DATA)) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(y.data), y.data_len), expected[i]) << i;
  }
}

// One open of a file holding "hello world". An open_status of 0 means a handle is expected; after
// is what the file holds at the end of the case.
struct OpenCase {
  const char* what;
  uint32_t pflags;
  const char* write;  // written at offset 0, or nullptr
  uint32_t open_status;
  const char* after;
};

TEST_F(SftpServerTest, OpenFlagsDecideAboutCreatingTruncatingAndAppending) {
  // All writes go to offset 0: "HE" overwrites two letters without truncation, is all that remains
  // with it, and "!" still lands at the end when appending.
  const uint32_t W = SSH_FXF_V3_WRITE, C = SSH_FXF_V3_CREAT;
  const OpenCase cases[] = {
      {"write and create keeps the contents", W | C, "HE", 0, "HEllo world"},
      {"truncate empties first", W | C | SSH_FXF_V3_TRUNC, "HE", 0, "HE"},
      {"exclusive refuses an existing file", W | C | SSH_FXF_V3_EXCL, nullptr, 4, "hello world"},
      {"append adds at the end", W | SSH_FXF_V3_APPEND, "!", 0, "hello world!"},
      {"read only cannot write", SSH_FXF_V3_READ, "X", 0, "hello world"},
  };
  RawPeer peer;
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.file("f");
    // The cases share one path, so the contents are put back before each.
    WriteTextFile(path, "hello world", 0644);
    SshFilexferReply y = peer.Call(OpenReq(path, c.pflags));
    if (c.open_status != 0) {
      EXPECT_EQ(StatusOf(y), c.open_status);
    } else {
      ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_HANDLE));
      if (c.write) {
        uint32_t st = WriteAt(peer, y.handle, 0, c.write);
        // Writing through a handle opened only for reading gives 4, failure, and the check of the
        // contents below shows that nothing changed.
        EXPECT_EQ(st, (c.pflags & W) ? 0u : 4u);
      }
      EXPECT_EQ(StatusOf(peer.Call(HandleReq(SSH_FXP_CLOSE, y.handle))), 0u);
    }
    EXPECT_EQ(ReadTextFile(path), c.after);
  }
  // A missing file is created with the mode asked for.
  SshFilexferRequest q = OpenReq(dir_.file("new"), W | C | SSH_FXF_V3_EXCL);
  q.attrs.flags = SSH_FILEXFER_V3_ATTR_PERMISSIONS;
  q.attrs.permissions = 0600;
  SshFilexferReply y = peer.Call(q);
  ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_HANDLE));
  struct stat st;
  ASSERT_EQ(stat(dir_.file("new").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Without the create flag a missing file is not made: 2, no such file.
  EXPECT_EQ(StatusOf(peer.Call(OpenReq(dir_.file("missing"), SSH_FXF_V3_READ))), 2u);
}

TEST_F(SftpServerTest, ReadsAreShortAtTheEndAndEofAfterIt) {
  SshFileServerTestOptions options{};
  // Caps every read at four bytes, so asking for 100 at offset 2 gives "2345". At offset 8 only
  // "89" is left. Offset 10 is exactly the end and gives EOF, as does one far beyond it.
  options.max_read_len = 4;
  RawPeer peer(&options);
  std::string h = OpenDigits(peer, dir_);
  struct ReadCase {
    uint64_t offset;
    uint32_t len;
    const char* data;  // nullptr: EOF
  } cases[] = {{0, 3, "012"}, {2, 100, "2345"}, {8, 100, "89"}, {10, 5, nullptr},
               {1ull << 40, 5, nullptr}};
  for (const ReadCase& c : cases) {
    SshFilexferRequest q = HandleReq(SSH_FXP_READ, h);
    q.offset = c.offset;
    q.length = c.len;
    SshFilexferReply y = peer.Call(q);
    if (c.data) {
      ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_DATA)) << c.offset;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(y.data), y.data_len), c.data);
    } else {
      EXPECT_EQ(StatusOf(y), 1u) << c.offset;
    }
  }
}

TEST_F(SftpServerTest, ReadAndHashAnswersComeLateWithTheDelayOptions) {
  SshFileServerTestOptions options{};
  options.read_delay_ms = 300;
  options.hash_delay_ms = 200;
  RawPeer peer(&options);
  std::string h = OpenDigits(peer, dir_);
  SshFilexferCheckFile body;
  body.handle = h;
  body.algorithms = "sha1";
  gint64 hash_start = g_get_monotonic_time();
  EXPECT_EQ(CheckFile(peer, body).type, static_cast<unsigned int>(SSH_FXP_EXTENDED_REPLY));
  // The clock counts microseconds, so 200000 is the 200 ms asked for. Only lower bounds are
  // checked, so a slow machine cannot fail the test.
  EXPECT_GE(g_get_monotonic_time() - hash_start, 200000);
  // Offset 2 gives data and offset 10 the end of the file; both kinds of answer must be delayed.
  for (uint64_t offset : {2, 10}) {
    SshFilexferRequest q = HandleReq(SSH_FXP_READ, h);
    q.offset = offset;
    q.length = 3;
    gint64 start = g_get_monotonic_time();
    SshFilexferReply y = peer.Call(q);
    EXPECT_GE(g_get_monotonic_time() - start, 300000) << offset;
    if (offset == 2) {
      ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_DATA));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(y.data), y.data_len), "234");
    } else {
      EXPECT_EQ(StatusOf(y), 1u);
    }
  }
}

TEST_F(SftpServerTest, SetstatTruncatesAndSetsModeAndTimesByPathAndHandle) {
  RawPeer peer;
  std::string path = dir_.file("s");
  WriteTextFile(path, "0123456789", 0644);
  SshFilexferRequest q = PathReq(SSH_FXP_SETSTAT, path);
  q.attrs.flags = SSH_FILEXFER_V3_ATTR_SIZE | SSH_FILEXFER_V3_ATTR_PERMISSIONS |
                  SSH_FILEXFER_V3_ATTR_ACMODTIME;
  q.attrs.size = 4;
  // Holds the regular-file type bits as well as the mode, as a stat result does; only 0640 may
  // reach the file's permissions.
  q.attrs.permissions = 0100640;
  q.attrs.atime = 1000000000;
  q.attrs.mtime = 1100000000;
  EXPECT_EQ(StatusOf(peer.Call(q)), 0u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_atime, 1000000000);
  // Cutting the file sets its modification time to now, so this holds only if the server applies
  // the times after the size.
  EXPECT_EQ(st.st_mtime, 1100000000);

  std::string h = OpenHandle(peer, path, SSH_FXF_V3_WRITE);
  SshFilexferRequest f = HandleReq(SSH_FXP_FSETSTAT, h);
  f.attrs.flags = SSH_FILEXFER_V3_ATTR_SIZE;
  f.attrs.size = 1;
  EXPECT_EQ(StatusOf(peer.Call(f)), 0u);
  EXPECT_EQ(ReadTextFile(path), "0");
  // The handle was opened for writing only, yet FSTAT works on it, and its permissions include the
  // type bits.
  SshFilexferReply a = peer.Call(HandleReq(SSH_FXP_FSTAT, h));
  ASSERT_EQ(a.type, static_cast<unsigned int>(SSH_FXP_ATTRS));
  EXPECT_EQ(a.attrs.size, 1u);
  EXPECT_EQ(a.attrs.permissions, 0100640u);
  // An empty attribute record changes nothing and succeeds.
  SshFilexferRequest none = HandleReq(SSH_FXP_FSETSTAT, h);
  EXPECT_EQ(StatusOf(peer.Call(none)), 0u);
}

TEST_F(SftpServerTest, FailuresGiveTheStatusOfTheirErrno) {
  ASSERT_EQ(mkdir(dir_.file("full").c_str(), 0755), 0);
  // One entry is enough to make the rmdir below fail.
  WriteTextFile(dir_.file("full/x"), "x");
  // The target does not exist, so STAT, which follows the link, finds nothing, while LSTAT at the
  // end of the test describes the link itself.
  symlink("nowhere", dir_.file("dangling").c_str());
  struct Case {
    const char* what;
    SshFilexferRequest q;
    uint32_t status;
  };
  std::vector<Case> cases = {
      {"stat of a missing file", PathReq(SSH_FXP_STAT, dir_.file("missing")), 2},
      {"stat through a dangling link", PathReq(SSH_FXP_STAT, dir_.file("dangling")), 2},
      {"remove of a missing file", PathReq(SSH_FXP_REMOVE, dir_.file("missing")), 2},
      {"opendir of a missing folder", PathReq(SSH_FXP_OPENDIR, dir_.file("missing")), 2},
      {"rmdir of a full folder", PathReq(SSH_FXP_RMDIR, dir_.file("full")), 4},
      {"mkdir of an existing folder", PathReq(SSH_FXP_MKDIR, dir_.file("full")), 4},
      {"remove of a folder", PathReq(SSH_FXP_REMOVE, dir_.file("full")), 4},
      {"open of a folder for writing", OpenReq(dir_.file("full"), SSH_FXF_V3_WRITE), 4},
      // Refused even to the superuser.
      {"open for writing that the system denies", OpenReq("/sys/kernel/notes", SSH_FXF_V3_WRITE),
       3},
      {"remove that the system does not permit", PathReq(SSH_FXP_REMOVE, "/proc/self/status"),
       3},
      {"a request type version 3 does not have", PathReq(SSH_FXP_SYMLINK, "a"), 8},
      {"a handle that was never given", HandleReq(SSH_FXP_READDIR, "12345678"), 4},
  };
  // One connection serves all the cases, so each refusal must also leave the server ready for the
  // next request.
  RawPeer peer;
  for (const Case& c : cases) {
    SshFilexferReply y = peer.Call(c.q);
    EXPECT_EQ(StatusOf(y), c.status) << c.what;
    EXPECT_TRUE(y.has_message) << c.what;
  }
  SshFilexferRequest ext;
  ext.type = SSH_FXP_EXTENDED;
  ext.extension = "posix-rename@openssh.com";
  // An extension the server does not know is answered as unsupported, just like an unknown request
  // type.
  EXPECT_EQ(StatusOf(peer.Call(ext)), 8u);
  // A lstat does not follow the dangling link.
  SshFilexferReply l = peer.Call(PathReq(SSH_FXP_LSTAT, dir_.file("dangling")));
  ASSERT_EQ(l.type, static_cast<unsigned int>(SSH_FXP_ATTRS));
  EXPECT_EQ(l.attrs.permissions & S_IFMT, static_cast<uint32_t>(S_IFLNK));
}

// A system call's failure carries the closest status and, where the
// status alone does not name the cause, the system's text.
TEST_F(SftpServerTest, AFailedSystemCallGivesItsClosestStatusAndTheSystemsText) {
  struct Case {
    int err;
    uint32_t status;
    std::string message;
  } cases[] = {
      {ENOSPC, SSH_FX_FAILURE, "No space left on device"},
      {ENAMETOOLONG, SSH_FX_FAILURE, "File name too long"},
      {EDQUOT, SSH_FX_FAILURE, "Disk quota exceeded"},
      {EROFS, SSH_FX_WRITE_PROTECT, "Read-only file system"},
      {EACCES, SSH_FX_PERMISSION_DENIED, "Permission denied"},
      {ENOENT, SSH_FX_NO_SUCH_FILE, "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SshFileServerTestOptions options{};
    // The first request after INIT fails with the given errno. The folder exists, so without the
    // option this STAT would succeed. Each case needs a new peer because the option belongs to the
    // server.
    options.fail_request = 1;
    options.fail_errno = c.err;
    RawPeer peer(&options);
    SshFilexferReply y = peer.Call(PathReq(SSH_FXP_STAT, dir_.path()));
    EXPECT_EQ(StatusOf(y), c.status);
    EXPECT_EQ(y.message, c.message);
  }
}

TEST_F(SftpServerTest, ANameTooLongAndAFullDiskSayWhyTheyFailed) {
  RawPeer peer;
  SshFilexferReply y =
      peer.Call(OpenReq(dir_.file(std::string(5000, 'n')), SSH_FXF_V3_WRITE | SSH_FXF_V3_CREAT));
  EXPECT_EQ(StatusOf(y), static_cast<uint32_t>(SSH_FX_FAILURE));
  EXPECT_EQ(y.message, "File name too long");
  // The test command runs as root, which mounting the small disk needs.
  ASSERT_TRUE(kvtest::CanMountTmpfs()) << "mounting a tmpfs needs root";
  kvtest::SmallTmpfs disk(dir_.file("disk"), "64k");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  std::string h = OpenHandle(peer, dir_.file("disk/f"), SSH_FXF_V3_WRITE | SSH_FXF_V3_CREAT);
  // As large as the whole disk, so two such blocks cannot fit.
  std::string block(65536, 'x');
  SshFilexferRequest q = HandleReq(SSH_FXP_WRITE, h);
  q.data = reinterpret_cast<const unsigned char*>(block.data());
  q.data_len = block.size();
  SshFilexferReply w = peer.Call(q);
  q.offset = block.size();
  // The first write may just fit. Only then is a second sent, starting at 65536, and that one has
  // no room left; either way w ends up as the reply that reports the full disk.
  if (w.type == SSH_FXP_STATUS && w.status == SSH_FX_OK) w = peer.Call(q);
  EXPECT_EQ(StatusOf(w), static_cast<uint32_t>(SSH_FX_FAILURE));
  EXPECT_EQ(w.message, "No space left on device");
  // The handle is closed while the disk still exists, since an open file on it would keep the
  // mount busy.
  EXPECT_EQ(StatusOf(peer.Call(HandleReq(SSH_FXP_CLOSE, h))), 0u);
}

TEST_F(SftpServerTest, RealpathOfEmptyIsTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  RawPeer peer;
  // Only the last part of a path may be missing: "/not-yet" is returned as it is, but
  // "/no/such/thing" has no parent folder and gives status 2.
  struct Case {
    std::string path;
    std::string expect;  // empty: status 2
  } cases[] = {{"", cwd},
               {".", cwd},
               {dir_.path() + "/./sub/..", dir_.path()},
               {dir_.path() + "/not-yet", dir_.path() + "/not-yet"},
               {dir_.path() + "/no/such/thing", ""}};
  // Has to exist before the loop, because "/./sub/.." is resolved through it.
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  for (const Case& c : cases) {
    SshFilexferReply y = peer.Call(PathReq(SSH_FXP_REALPATH, c.path));
    if (c.expect.empty()) {
      EXPECT_EQ(StatusOf(y), 2u) << c.path;
      continue;
    }
    ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_NAME)) << c.path;
    ASSERT_EQ(y.names.size(), 1u);
    EXPECT_EQ(y.names[0].name, c.expect);
  }
}

TEST_F(SftpServerTest, RenameNeverReplacesAnExistingName) {
  WriteTextFile(dir_.file("a"), "A");
  WriteTextFile(dir_.file("b"), "B");
  RawPeer peer;
  SshFilexferRequest q = PathReq(SSH_FXP_RENAME, dir_.file("a"));
  q.path2 = dir_.file("b");
  // The plain rename call would silently replace "b"; the server has to answer with failure and
  // leave both files as they were.
  EXPECT_EQ(StatusOf(peer.Call(q)), 4u);
  EXPECT_EQ(ReadTextFile(dir_.file("a")), "A");
  EXPECT_EQ(ReadTextFile(dir_.file("b")), "B");
  // The same request with a free target name succeeds, so the refusal was due to the existing
  // file.
  q.path2 = dir_.file("c");
  EXPECT_EQ(StatusOf(peer.Call(q)), 0u);
  EXPECT_EQ(ReadTextFile(dir_.file("c")), "A");
  EXPECT_NE(access(dir_.file("a").c_str(), F_OK), 0);
}

TEST_F(SftpServerTest, ReaddirListsEveryEntryOnceThenEof) {
  std::set<std::string> made = {".", ".."};
  for (int i = 0; i < 250; i++) {
    std::string name = "file" + std::to_string(i);
    // File number i holds i bytes, so the size in each entry can be checked against the number in
    // its name.
    WriteTextFile(dir_.file(name), std::string(i, 'x'));
    made.insert(name);
  }
  // Names that no real folder can hold; the server must pass them on unchanged next to the real
  // ones.
  SshFileServerName extra[] = {{"a/b", 3}, {"", 0}};
  SshFileServerTestOptions options{};
  options.extra_names = extra;
  options.extra_name_count = 2;
  RawPeer peer(&options);
  SshFilexferReply d = peer.Call(PathReq(SSH_FXP_OPENDIR, dir_.path()));
  ASSERT_EQ(d.type, static_cast<unsigned int>(SSH_FXP_HANDLE));
  // A multiset, so that an entry listed twice makes the final comparison fail.
  std::multiset<std::string> seen;
  int replies = 0;
  for (;;) {
    SshFilexferReply y = peer.Call(HandleReq(SSH_FXP_READDIR, d.handle));
    if (y.type == SSH_FXP_STATUS) {
      // The end of the listing is a status, 1 for EOF, and not an empty list of names.
      EXPECT_EQ(y.status, 1u);
      break;
    }
    ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_NAME));
    ASSERT_LE(y.names.size(), 102u);
    for (const auto& n : y.names) {
      seen.insert(n.name);
      if (n.name.rfind("file", 0) == 0) {
        EXPECT_EQ(n.attrs.size, std::stoul(n.name.substr(4)));
        EXPECT_EQ(n.attrs.permissions & S_IFMT, static_cast<uint32_t>(S_IFREG));
        // The long name starts with the ten-character mode string, as in "ls -l", and ends with
        // the file's name.
        EXPECT_EQ(n.long_name.substr(0, 10), "-rw-------");
        EXPECT_EQ(n.long_name.substr(n.long_name.size() - n.name.size()), n.name);
      }
    }
    replies++;
  }
  // 250 files, "." and "..", and the two extra names make 254; at no more than 102 a reply that
  // takes three or more, so the listing has to continue across requests.
  EXPECT_GE(replies, 3);
  std::multiset<std::string> expected(made.begin(), made.end());
  expected.insert("a/b");
  expected.insert("");
  EXPECT_EQ(seen, expected);
}

TEST_F(SftpServerTest, CheckFileHashesTheRangeWithSha1) {
  std::string content;
  for (int i = 0; i < 200000; i++) content += static_cast<char>(i * 7);
  WriteTextFile(dir_.file("h"), content);
  RawPeer peer;
  std::string h = OpenHandle(peer, dir_.file("h"), SSH_FXF_V3_READ);
  // The second case lists md5 first, and the server picks sha1, the one it has. With md5 alone, or
  // with a nonzero block size asking for a hash per block, it answers 8, unsupported.
  struct Case {
    uint64_t offset, length;
    const char* algorithms;
    uint32_t block;
    size_t from, to;  // the range expected; to == 0: status 8
  } cases[] = {{0, 200000, "sha1", 0, 0, 200000},
               {70000, 65536, "md5,sha1", 0, 70000, 135536},
               {150000, 0, "sha1", 0, 150000, 200000},       // 0: to the end
               {190000, 50000, "sha1", 0, 190000, 200000},   // cut at the end
               {0, 10, "md5", 0, 0, 0},
               {0, 4096, "sha1", 256, 0, 0}};
  for (const Case& c : cases) {
    SshFilexferCheckFile body;
    body.handle = h;
    body.algorithms = c.algorithms;
    body.offset = c.offset;
    body.length = c.length;
    body.block_size = c.block;
    SshFilexferReply y = CheckFile(peer, body);
    if (c.to == 0) {
      EXPECT_EQ(StatusOf(y), 8u) << c.algorithms;
      continue;
    }
    ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_EXTENDED_REPLY));
    std::string alg;
    const unsigned char* digest;
    size_t len;
    // The digest points into the reply's data and so into the peer's last packet; it has to be
    // compared before the next Call.
    ASSERT_TRUE(ssh_filexfer_decode_check_file_reply(y.data, y.data_len, &alg, &digest, &len));
    EXPECT_EQ(alg, "sha1");
    unsigned char want[20];
    // Hashes the same range of the bytes in memory, such as 190000 to 200000 where the request ran
    // past the end.
    ssh_hash_of_buffer("sha1", content.data() + c.from, c.to - c.from, want);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), len),
              std::string(reinterpret_cast<const char*>(want), 20))
        << c.offset;
  }
}

TEST_F(SftpServerTest, AFileOpenedForWritingOnlyIsHashedToo) {
  RawPeer peer;
  // A descriptor open only for writing cannot be read from, so the server needs another way to the
  // contents to hash them.
  std::string h = OpenHandle(peer, dir_.file("w"), SSH_FXF_V3_WRITE | SSH_FXF_V3_CREAT);
  ASSERT_EQ(WriteAt(peer, h, 0, "written so far"), 0u);
  SshFilexferCheckFile body;
  body.handle = h;
  body.algorithms = "sha1";
  // "written " is 8 bytes long, so the range covers the last six, "so far".
  body.offset = 8;
  body.length = 6;
  SshFilexferReply y = CheckFile(peer, body);
  ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_EXTENDED_REPLY));
  std::string alg;
  const unsigned char* digest;
  size_t len;
  ASSERT_TRUE(ssh_filexfer_decode_check_file_reply(y.data, y.data_len, &alg, &digest, &len));
  unsigned char want[20];
  ssh_hash_of_buffer("sha1", "so far", 6, want);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest), len),
            std::string(reinterpret_cast<const char*>(want), 20));
}

TEST_F(SftpServerTest, TheNthRequestGetsTheInjectedStatus) {
  SshFileServerTestOptions options{};
  // INIT is not counted: the first STAT succeeds, the second gets the status, and the third
  // succeeds again.
  options.fail_request = 2;
  // Above the codes version 3 defines (0 to 8), so it can only come from the option.
  options.fail_status = 11;
  RawPeer peer(&options);
  SshFilexferRequest q = PathReq(SSH_FXP_STAT, dir_.path());
  EXPECT_EQ(peer.Call(q).type, static_cast<unsigned int>(SSH_FXP_ATTRS));
  EXPECT_EQ(StatusOf(peer.Call(q)), 11u);
  EXPECT_EQ(peer.Call(q).type, static_cast<unsigned int>(SSH_FXP_ATTRS));
}

TEST_F(SftpServerTest, MalformedRequestsGetBadMessageAndKeepTheConnection) {
  RawPeer peer;
  // A STAT whose path length runs past the packet.
  peer.SendRaw(std::string("\0\0\0\x0d\x11\0\0\0\x09\0\0\0\x40zzzz", 17));
  SshFilexferReply y = peer.Receive();
  // The 13 bytes of the packet are type 17, id 9, a path length of 64 and just four letters. The
  // id can still be read, so the reply carries it.
  EXPECT_EQ(y.id, 9u);
  EXPECT_EQ(StatusOf(y), 5u);
  // A path holding a NUL would name another file.
  WriteTextFile(dir_.file("cut"), "x");
  // Passed to a system call, this path would end at the NUL and remove "cut" itself. Status 5, bad
  // message, and the intact file show that it was refused before that.
  EXPECT_EQ(StatusOf(peer.Call(PathReq(SSH_FXP_REMOVE, dir_.file("cut") + std::string("\0zz", 3)))),
            5u);
  EXPECT_EQ(ReadTextFile(dir_.file("cut")), "x");
  EXPECT_EQ(peer.Call(PathReq(SSH_FXP_STAT, dir_.path())).type,
            static_cast<unsigned int>(SSH_FXP_ATTRS));
}

// The bytes are strings built with explicit lengths because they contain NULs; init tells whether
// the version exchange comes first.
struct EndCase {
  const char* what;
  std::string bytes;
  bool init;
};

TEST_F(SftpServerTest, ProtocolBreachesBeforeOrOutsideThePacketsEndTheServer) {
  // These break the framing or the order of the protocol, so the server closes instead of
  // answering. The last sends only a length of 0x01000000, 16 MiB: the server must refuse it
  // without waiting for the body.
  const EndCase cases[] = {
      {"a request before INIT", std::string("\0\0\0\x09\x11\0\0\0\x01\0\0\0\0", 13), false},
      {"a second INIT", std::string("\0\0\0\x05\x01\0\0\0\x03", 9), true},
      {"a packet length of zero", std::string("\0\0\0\0", 4), true},
      {"a packet longer than a server takes", std::string("\x01\0\0\0", 4), true},
  };
  // Each breach ends its server, so every case starts a new one.
  for (const EndCase& c : cases) {
    RawPeer peer(nullptr, c.init);
    peer.SendRaw(c.bytes);
    EXPECT_TRUE(peer.ended()) << c.what;
  }
}

// The count includes ".", ".." and the descriptor opendir itself uses. They are the same each
// time, so only differences between two counts mean something.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

TEST_F(SftpServerTest, EndOfInputEndsTheServerAndClosesItsHandles) {
  WriteTextFile(dir_.file("f"), "data");
  // Taken before the peer exists: the later before + 2 allows for the open file and the open
  // folder only, so the stream pair may use no descriptors.
  int before = OpenDescriptors();
  RawPeer peer;
  OpenHandle(peer, dir_.file("f"), SSH_FXF_V3_READ);
  SshFilexferReply d = peer.Call(PathReq(SSH_FXP_OPENDIR, dir_.path()));
  ASSERT_EQ(d.type, static_cast<unsigned int>(SSH_FXP_HANDLE));
  EXPECT_EQ(OpenDescriptors(), before + 2);
  // Pending requests are still answered before the server ends.
  peer.Send(PathReq(SSH_FXP_STAT, dir_.path()));
  // Ends only the sending direction; the peer can still receive the answer to the STAT queued just
  // before.
  ssh_stream_output_eof(peer.stream());
  EXPECT_EQ(peer.Receive().type, static_cast<unsigned int>(SSH_FXP_ATTRS));
  EXPECT_TRUE(peer.ended());
  // No CLOSE was sent and the peer still exists, so it is the server's own end that released both
  // handles.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(SftpServerTest, ManyLargeReadsQueuedAtOnceAreAllAnswered) {
  std::string content;
  // The shifted term changes the pattern every 4096 bytes, so neighbouring pages differ.
  for (int i = 0; i < 4 * 1024 * 1024; i++) content += static_cast<char>(i * 13 + (i >> 12));
  WriteTextFile(dir_.file("big"), content);
  RawPeer peer;
  std::string h = OpenHandle(peer, dir_.file("big"), SSH_FXF_V3_READ);
  const uint32_t kLen = 200000;
  // 4194304 / 200000 is 20, and one more read makes 21; the last starts at 4000000 and gets the
  // remaining 194304 bytes.
  int count = static_cast<int>(content.size() / kLen) + 1;
  // All requests go out before any reply is taken, so the server has up to 4 MiB of answers to
  // deliver while more requests arrive.
  for (int i = 0; i < count; i++) {
    SshFilexferRequest q = HandleReq(SSH_FXP_READ, h);
    q.offset = static_cast<uint64_t>(i) * kLen;
    q.length = kLen;
    peer.Send(q);
  }
  std::string got;
  for (int i = 0; i < count; i++) {
    SshFilexferReply y = peer.Receive();
    ASSERT_EQ(y.type, static_cast<unsigned int>(SSH_FXP_DATA)) << i;
    // Appended in order of arrival, so the comparison below holds only if the answers come in
    // request order and none is cut short.
    got.append(reinterpret_cast<const char*>(y.data), y.data_len);
  }
  EXPECT_TRUE(got == content);
}

}  // namespace
