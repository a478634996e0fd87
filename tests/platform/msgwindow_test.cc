// The message-window transport: its private folder, socket names, the uid
// checks on both ends and the frame codec.
#include "platform/msgwindow.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fdio.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using platform::MsgFrame;
using platform::MsgFrameReader;

// Real AF_UNIX sockets carry these tests: one end listens under a title, the other connects or
// posts to the same title, and a MsgFrameReader cuts the accepted stream back into frames. The
// fixture points XDG_RUNTIME_DIR at a fresh folder, so the titles used here cannot meet a window
// outside the test. Client and server mostly share one thread, which works because the kernel
// queues a connection and its bytes until they are accepted and read. The codec tests need no
// socket. The last two tests fork a child with another effective uid and skip themselves unless
// run as root.
constexpr char kTitle[] = "Kelvarin SSH Authentication Agent";

// A private runtime folder for one test.
class MsgWindowTest : public ::testing::Test {
 protected:
  // The base folder's mode is set outright, so the tests do not depend on the mode TempDir gives
  // it.
  MsgWindowTest() : runtime_("XDG_RUNTIME_DIR", dir_.path().c_str()) {
    chmod(dir_.path().c_str(), 0700);
  }
  // Spells out the expected path by hand and creates nothing; the folder appears once the
  // transport is asked for a path.
  std::string Folder() const { return dir_.file("kelvarin-msgwin"); }

  // Must stay declared before runtime_, whose initialiser reads this folder's path.
  kvtest::TempDir dir_;
  kvtest::EnvScope runtime_;
};

// Waits up to two seconds for fd to become readable.
bool Readable(int fd) {
  // A hang-up also makes poll return 1, so the end of a stream counts as readable and the read
  // that follows sees it. A timeout (0) and an error (-1) both give false.
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 2000) == 1;
}

// Accepts the next connection, waiting for it.
int AcceptWaiting(int listen_fd, uid_t* refused) {
  // The listening socket is non-blocking, so accepting without this wait could come too early. A
  // result of -1 means a timeout or a refusal; only `refused` can tell which.
  if (!Readable(listen_fd)) return -1;
  return platform::MessageWindowAccept(listen_fd, refused);
}

// Reads frames from fd until one is whole (or the end, or two seconds).
MsgFrameReader::Result ReadFrame(int fd, MsgFrameReader* reader, MsgFrame* frame) {
  for (;;) {
    // Ask the reader before the socket: one read may have brought in several frames, and waiting
    // for new bytes would then time out with a whole frame already held.
    MsgFrameReader::Result r = reader->Next(frame);
    if (r != MsgFrameReader::kNeedMore) return r;
    if (!Readable(fd)) return MsgFrameReader::kNeedMore;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // The end of the stream and a read error look the same to the caller as a timeout: no whole
    // frame.
    if (n <= 0) return MsgFrameReader::kNeedMore;
    reader->Feed(buffer, static_cast<size_t>(n));
  }
}

// Builds a header word without the encoder, lowest byte first, so the codec is not checked only
// against itself: 0x40D gives 0D 04 00 00.
std::string Word(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

TEST_F(MsgWindowTest, FolderIsMadePrivateAndSocketNamesFollowTheTitle) {
  // With this mask a folder made with mode 0777 would end up 0755, so the 0700 below has to come
  // from the transport.
  umask(022);
  const std::string path = platform::MessageWindowSocketPath("a/b c");
  // The slash becomes "_", since it would otherwise name a subfolder; the space stays.
  EXPECT_EQ(path, Folder() + "/a_b c");
  struct stat st;
  // lstat does not follow links, so a link to a folder would fail the directory check.
  ASSERT_EQ(lstat(Folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(platform::MessageWindowDir(), Folder());
  EXPECT_EQ(platform::MessageWindowSocketPath(kTitle), Folder() + "/" + kTitle);
}

TEST_F(MsgWindowTest, UnusableTitlesHaveNoSocket) {
  struct Case {
    const char* what;
    std::string title;
  };
  // sun_path holds 108 bytes with its NUL: the folder plus the longest name
  // that fits, and one more.
  const size_t room = 107 - (Folder().size() + 1);
  // "." and ".." would name the folder itself and its parent. The last title needs its explicit
  // length of 7, or the string would end at the NUL and become the usable name "agent".
  const std::vector<Case> cases = {
      {"empty", ""},
      {"dot", "."},
      {"dot dot", ".."},
      {"one too long", std::string(room + 1, 't')},
      {"with a NUL", std::string("agent\0x", 7)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MessageWindowSocketPath(c.title), "") << c.what;
    EXPECT_EQ(platform::MessageWindowListen(c.title), -1) << c.what;
    EXPECT_EQ(platform::MessageWindowConnect(c.title), -1) << c.what;
  }
  EXPECT_EQ(platform::MessageWindowSocketPath(std::string(room, 't')),
            Folder() + "/" + std::string(room, 't'))
      << "the longest name that fits";
}

TEST_F(MsgWindowTest, FolderThatIsALinkOrNotPrivateIsRefused) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. A failed ASSERT
    // inside one leaves only that lambda, not the test.
    void (*make)(const std::string& folder, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"a link to a private folder",
       [](const std::string& folder, const std::string& elsewhere) {
         // The target is a proper private folder, so the link alone is the reason for the refusal.
         ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
         ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
       }},
      {"mode 0755",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
         // mkdir's mode is cut by the umask, chmod's is not; without this step a strict umask
         // could leave the folder private after all.
         ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
       }},
      {"mode 0710",
       [](const std::string& folder, const std::string&) {
         ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
         // A single group search bit is already too much.
         ASSERT_EQ(chmod(folder.c_str(), 0710), 0);
       }},
      {"a plain file",
       [](const std::string& folder, const std::string&) { kvtest::WriteTextFile(folder, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a runtime folder of its own, because `make` creates the same name every
    // time.
    kvtest::TempDir runtime;
    chmod(runtime.path().c_str(), 0700);
    kvtest::EnvScope env("XDG_RUNTIME_DIR", runtime.path().c_str());
    c.make(runtime.file("kelvarin-msgwin"), runtime.file("elsewhere"));
    EXPECT_EQ(platform::MessageWindowDir(), "");
    EXPECT_EQ(platform::MessageWindowSocketPath(kTitle), "");
    EXPECT_EQ(platform::MessageWindowListen(kTitle), -1);
  }
}

TEST_F(MsgWindowTest, FramesTravelBothWaysAndTheConnectionIsNonBlocking) {
  platform::UniqueFd server(platform::MessageWindowListen(kTitle));
  ASSERT_TRUE(server.valid());
  // Returns at once instead of blocking, and a null `refused` is allowed.
  EXPECT_EQ(platform::MessageWindowAccept(server.get(), nullptr), -1) << "nobody waiting";
  // Connecting succeeds before anyone accepts; the connection waits in the listen queue.
  platform::UniqueFd client(platform::MessageWindowConnect(kTitle));
  ASSERT_TRUE(client.valid());
  // An arbitrary marker, to show that accepting a peer of ours does not write here.
  uid_t refused = 12345;
  platform::UniqueFd accepted(AcceptWaiting(server.get(), &refused));
  ASSERT_TRUE(accepted.valid());
  EXPECT_EQ(refused, 12345u) << "left alone for a peer of ours";
  uid_t peer;
  ASSERT_TRUE(platform::MessageWindowPeerUid(accepted.get(), &peer));
  EXPECT_EQ(peer, geteuid());
  // On Linux an accepted socket does not inherit these flags from the listening one, so all three
  // descriptors are checked.
  for (int fd : {server.get(), client.get(), accepted.get()}) {
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }

  // The length is three header words of 4 bytes plus the 7 of "request". The encoded temporary
  // lives until the whole expression ends, so data() stays valid during the send.
  ASSERT_TRUE(platform::SendAll(client.get(), platform::EncodeMsgFrame(0x40D, 1, "request").data(),
                                12 + 7));
  MsgFrameReader reader;
  MsgFrame frame;
  ASSERT_EQ(ReadFrame(accepted.get(), &reader, &frame), MsgFrameReader::kFrame);
  EXPECT_EQ(frame.code, 0x40Du);
  EXPECT_EQ(frame.flags, platform::kMsgFrameHasSender);
  EXPECT_EQ(frame.data, "request");
  const std::string reply = platform::EncodeMsgFrame(0x40E, 0, "reply");
  ASSERT_TRUE(platform::SendAll(accepted.get(), reply.data(), reply.size()));
  // A reader holds the leftover bytes of one stream, so the other direction gets its own.
  MsgFrameReader back;
  ASSERT_EQ(ReadFrame(client.get(), &back, &frame), MsgFrameReader::kFrame);
  EXPECT_EQ(frame.code, 0x40Eu);
  EXPECT_EQ(frame.data, "reply");
}

TEST_F(MsgWindowTest, ListeningReplacesAStaleSocketButNothingElse) {
  int first = platform::MessageWindowListen(kTitle);
  ASSERT_GE(first, 0);
  close(first);  // a crashed holder leaves its socket file behind
  EXPECT_EQ(platform::MessageWindowConnect(kTitle), -1) << "nobody listens on a stale socket";
  // bind fails on a path that exists, so listening again has to clear the dead socket file first.
  platform::UniqueFd second(platform::MessageWindowListen(kTitle));
  ASSERT_TRUE(second.valid());
  platform::UniqueFd client(platform::MessageWindowConnect(kTitle));
  EXPECT_TRUE(client.valid());

  const std::string plain = platform::MessageWindowSocketPath("not a socket");
  kvtest::WriteTextFile(plain, "keep me");
  EXPECT_EQ(platform::MessageWindowListen("not a socket"), -1);
  // The refusal must also leave the file's content alone, not just report failure.
  EXPECT_EQ(kvtest::ReadTextFile(plain), "keep me");
  EXPECT_EQ(platform::MessageWindowConnect("not a socket"), -1);
}

TEST_F(MsgWindowTest, PostedFrameHasNoSenderFlagAndArrivesWhole) {
  EXPECT_FALSE(platform::PostMessageWindowFrame(kTitle, 0x416, "")) << "no window";
  platform::UniqueFd server(platform::MessageWindowListen(kTitle));
  ASSERT_TRUE(server.valid());
  // The poster has already finished when the connection is accepted below; the frame waits in the
  // kernel.
  ASSERT_TRUE(platform::PostMessageWindowFrame(kTitle, 0x416, ""));
  platform::UniqueFd accepted(AcceptWaiting(server.get(), nullptr));
  ASSERT_TRUE(accepted.valid());
  MsgFrameReader reader;
  MsgFrame frame;
  ASSERT_EQ(ReadFrame(accepted.get(), &reader, &frame), MsgFrameReader::kFrame);
  EXPECT_EQ(frame.code, 0x416u);
  EXPECT_EQ(frame.flags, 0u);
  EXPECT_EQ(frame.data, "");
  char c;
  // 0 is the end of the stream. On this non-blocking socket a poster that was still connected
  // would give -1 instead.
  EXPECT_EQ(read(accepted.get(), &c, 1), 0) << "the poster closes after its frame";
  // The server still listens, so only the size, one byte over the limit, can make this fail.
  EXPECT_FALSE(platform::PostMessageWindowFrame(kTitle, 0x414,
                                                std::string(platform::kMsgFrameMaxData + 1, 'x')))
      << "a frame the window would drop is not sent";
}

TEST(MsgFrameCodec, CutsFramesOutOfAStreamAsItArrives) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<MsgFrameReader::Result> results;  // Next() after all bytes, in turn
    size_t pending;                               // bytes held at the end
  };
  const std::string big(platform::kMsgFrameMaxData, 'b');
  // Pending bytes are those not yet handed out as frames: 12 + 3 = 15 for the cut data, and 4 of
  // 13 + 14 + 4 after two frames. An oversized header is not consumed, so asking again gives
  // kTooLarge again. With the length 0xffffffff, adding the 12 header bytes in 32 bits would wrap
  // to 11, which makes it a case of its own.
  const std::vector<Case> cases = {
      {"nothing", "", {MsgFrameReader::kNeedMore}, 0},
      {"header cut short", Word(0x40D) + Word(1), {MsgFrameReader::kNeedMore}, 8},
      {"data cut short", Word(0x40D) + Word(1) + Word(5) + "abc", {MsgFrameReader::kNeedMore}, 15},
      {"empty frame",
       Word(0x416) + Word(0) + Word(0),
       {MsgFrameReader::kFrame, MsgFrameReader::kNeedMore},
       0},
      {"two frames and a part",
       platform::EncodeMsgFrame(1, 0, "a") + platform::EncodeMsgFrame(2, 1, "bb") + Word(3),
       {MsgFrameReader::kFrame, MsgFrameReader::kFrame, MsgFrameReader::kNeedMore},
       4},
      {"largest frame", platform::EncodeMsgFrame(0x414, 1, big), {MsgFrameReader::kFrame}, 0},
      {"header above the limit",
       Word(0x414) + Word(1) + Word(platform::kMsgFrameMaxData + 1),
       {MsgFrameReader::kTooLarge, MsgFrameReader::kTooLarge},
       12},
      {"header of 4 GiB",
       Word(0x414) + Word(1) + Word(0xffffffffu),
       {MsgFrameReader::kTooLarge},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All at once, and byte by byte: the same frames.
    for (bool bytewise : {false, true}) {
      MsgFrameReader reader;
      std::vector<MsgFrame> frames;
      MsgFrame frame;
      if (bytewise) {
        for (char b : c.bytes) {
          // `b` is gone after this pass, so the reader has to keep the byte itself, not a pointer
          // to it.
          reader.Feed(&b, 1);
          // One call per byte is enough: a frame has at least 12 bytes, so a single byte can
          // complete no more than one.
          if (reader.Next(&frame) == MsgFrameReader::kFrame) frames.push_back(frame);
        }
      } else {
        reader.Feed(c.bytes.data(), c.bytes.size());
      }
      std::vector<MsgFrameReader::Result> got;
      for (size_t i = 0; i < c.results.size(); ++i) {
        MsgFrameReader::Result r = reader.Next(&frame);
        if (r == MsgFrameReader::kFrame) frames.push_back(frame);
        // Byte by byte, the frames were already taken in the loop above, so the sequence of
        // results differs and only the frames are compared.
        if (!bytewise) got.push_back(r);
      }
      if (!bytewise) {
        EXPECT_EQ(got, c.results);
      }
      EXPECT_EQ(reader.pending(), c.pending);
      size_t expected_frames = 0;
      for (MsgFrameReader::Result r : c.results) expected_frames += r == MsgFrameReader::kFrame;
      ASSERT_EQ(frames.size(), expected_frames) << (bytewise ? "byte by byte" : "at once");
      // Each frame encodes back to the bytes it came from.
      std::string again;
      for (const MsgFrame& f : frames) again += platform::EncodeMsgFrame(f.code, f.flags, f.data);
      // Only a prefix is compared, since a cut-off tail yields no frame. With no frames this holds
      // trivially, which is why the count is checked first.
      EXPECT_EQ(again, c.bytes.substr(0, again.size()));
    }
  }
}

TEST(MsgFrameCodec, HeaderWordsAreLittleEndian) {
  // Written as raw bytes, independent of Word. The length 14 (12 + 2) is needed because the
  // literal contains NULs.
  EXPECT_EQ(platform::EncodeMsgFrame(0x0411, 1, "xy"),
            std::string("\x11\x04\0\0\x01\0\0\0\x02\0\0\0xy", 14));
}

// ---- Peers of another user (as root only) ----

uid_t OtherUid(gid_t* gid) {
  // 0 stands for "no such account", as root would be no other user. `gid` is then left unset, so
  // callers must skip before using it.
  struct passwd* pw = getpwnam("kvtest2");
  if (!pw) return 0;
  *gid = pw->pw_gid;
  return pw->pw_uid;
}

// In a child: runs on with the other user's effective uid while the
// file-system uid stays ours (root), so the child reaches our private folder
// and its socket credentials name the other user.  Then a raw socket of that
// child, bound or connected to path by hand (to the transport the folder is
// no longer ours).
int OtherUsersSocket(uid_t other, const std::string& path, bool listen_there) {
  // Only the effective uid changes; real and saved stay 0. On Linux this also moves the
  // file-system uid, so setfsuid has to come after it. _exit keeps the forked child from running
  // the test program's exit handlers.
  if (setresuid(0, other, 0) != 0) _exit(90);
  setfsuid(0);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  // Copies the NUL too; it fits because the transport gives out no path longer than 107
  // characters.
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  sockaddr* address = reinterpret_cast<sockaddr*>(&a);
  bool ok = listen_there ? bind(fd, address, sizeof a) == 0 && listen(fd, 4) == 0
                         : connect(fd, address, sizeof a) == 0;
  return ok ? fd : -1;
}

TEST_F(MsgWindowTest, PeerOfAnotherUserIsClosedUnread) {
  gid_t gid;
  const uid_t other = OtherUid(&gid);
  if (geteuid() != 0 || other == 0) GTEST_SKIP() << "needs root and the kvtest2 account";
  platform::UniqueFd server(platform::MessageWindowListen(kTitle));
  ASSERT_TRUE(server.valid());
  // Taken before the fork, while the folder still counts as ours.
  const std::string path = platform::MessageWindowSocketPath(kTitle);
  // The other user connects, writes a request and waits for an answer or
  // the end: exit 0 for the end of stream without a byte.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The server may close before the request is written: a broken pipe
    // then is the refusal too, not a reason to die.
    signal(SIGPIPE, SIG_IGN);
    int fd = OtherUsersSocket(other, path, false);
    if (fd < 0) _exit(91);
    (void)!write(fds[1], "c", 1);
    const std::string request = platform::EncodeMsgFrame(0x40D, 1, Word(0) + Word(4) + Word(1));
    (void)!write(fd, request.data(), request.size());
    // Closed unread: the end of the stream, or a reset for the unread bytes.
    char c;
    // This raw socket blocks, so the child waits here until the server closes the connection. Its
    // exit code tells the failures apart: 90 for the uid change, 91 for the connection, 92 for an
    // answer or another error.
    ssize_t n = read(fd, &c, 1);
    _exit(n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE)) ? 0 : 92);
  }
  // With our copy of the writing end closed, a child that dies early gives an end of file below
  // instead of a hang.
  close(fds[1]);
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  close(fds[0]);
  uid_t refused = 0;
  EXPECT_EQ(AcceptWaiting(server.get(), &refused), -1);
  EXPECT_EQ(refused, other);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "got an answer: " << status;
  // Our own uid still gets through.
  platform::UniqueFd client(platform::MessageWindowConnect(kTitle));
  ASSERT_TRUE(client.valid());
  // Cleared so that the other user's uid from the refusal above cannot linger into the check
  // below.
  refused = 0;
  platform::UniqueFd ours(AcceptWaiting(server.get(), &refused));
  EXPECT_TRUE(ours.valid());
  EXPECT_EQ(refused, 0u);
}

TEST_F(MsgWindowTest, ClientTalksOnlyToAWindowOfOurs) {
  gid_t gid;
  const uid_t other = OtherUid(&gid);
  if (geteuid() != 0 || other == 0) GTEST_SKIP() << "needs root and the kvtest2 account";
  // A socket file that belongs to another user.
  {
    platform::UniqueFd server(platform::MessageWindowListen(kTitle));
    ASSERT_TRUE(server.valid());
    const std::string path = platform::MessageWindowSocketPath(kTitle);
    // Root could still connect despite the new owner, so a refusal has to come from the
    // transport's own check.
    ASSERT_EQ(chown(path.c_str(), other, gid), 0);
    EXPECT_EQ(platform::MessageWindowConnect(kTitle), -1);
    EXPECT_FALSE(platform::PostMessageWindowFrame(kTitle, 0x416, ""));
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    platform::UniqueFd ok(platform::MessageWindowConnect(kTitle));
    EXPECT_TRUE(ok.valid()) << "the same socket once it is ours";
  }
  // A socket file of ours whose listening process runs as another user.
  const std::string path = platform::MessageWindowSocketPath("other's window");
  // `ready` tells us that the child listens; `stay` keeps it alive until we close our end.
  int ready[2], stay[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stay), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // The child must drop its own copy of this writing end, or its read on stay[0] would never see
    // the end.
    close(stay[1]);
    int fd = OtherUsersSocket(other, path, true);
    (void)!write(ready[1], fd >= 0 ? "y" : "n", 1);
    char c;
    (void)!read(stay[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(stay[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  struct stat st;
  // A socket file belongs to the file-system uid that bound it, which the child kept at 0.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the file is ours; only the peer check can tell";
  EXPECT_EQ(platform::MessageWindowConnect("other's window"), -1);
  // Closing the last writing end lets the child exit; waiting for it before this would never
  // return.
  close(stay[1]);
  close(ready[0]);
  waitpid(pid, nullptr, 0);
}

}  // namespace
