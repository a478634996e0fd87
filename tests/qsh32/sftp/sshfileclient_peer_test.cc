// Our SFTP client against OpenSSH's sftp-server on pipes: long listings,
// files of the sizes around a request's length moved both ways unchanged,
// the statuses OpenSSH gives, and "connection lost" when the server dies
// in the middle of a transfer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qsh32/sftp/sshfileclient.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;
using kvtest::sftp::PipeProcess;
using kvtest::sftp::PipelinedCopy;
using kvtest::sftp::Reply;
using kvtest::sftp::RunFor;
using kvtest::sftp::RunUntil;
using kvtest::sftp::Sync;

const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

class OpenSshServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write to the pipe of a killed server must fail, not end us.
    signal(SIGPIPE, SIG_IGN);
    ssh_event_loop_initialize();
    ASSERT_EQ(access(kSftpServer, X_OK), 0) << kSftpServer << " is missing: scripts/setup.sh installs it";
  }
  void TearDown() override {
    if (client_) ssh_file_client_destroy(client_);
    RunFor(5);
    server_.reset();
    ssh_event_loop_uninitialize();
  }

  void Start(const std::vector<std::string>& extra = {}, int input_pipe_size = 0) {
    std::vector<std::string> argv = {kSftpServer, "-d", dir_.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_.reset(new PipeProcess(argv, false, input_pipe_size));
    ASSERT_GT(server_->pid(), 0);
    bool ok = false;
    client_ = kvtest::sftp::WrapAndWait(server_->TakeStream(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ssh_file_client_get_version(client_), 3u);
  }

  Reply Stat(const std::string& path) { return kvtest::sftp::StatPath(client_, path); }
  Reply Open(const std::string& path, unsigned int flags) {
    return kvtest::sftp::OpenPath(client_, path, flags);
  }
  Reply Close(SshFileHandle h) { return kvtest::sftp::CloseHandle(h); }

  TempDir dir_;
  std::unique_ptr<PipeProcess> server_;
  SshFileClient client_ = nullptr;
};

TEST_F(OpenSshServerTest, ListsAFolderOfHundredsOfEntriesOneByOne) {
  std::set<std::string> made = {".", ".."};
  for (int i = 0; i < 420; i++) {
    std::string name = "n" + std::to_string(i * 37) + (i % 2 ? ".txt" : "");
    WriteTextFile(dir_.file(name), std::to_string(i));
    made.insert(name);
  }
  Start();
  Reply d = Sync([&](Reply* r) {
    ssh_file_client_opendir(client_, dir_.path().c_str(), Reply::OnHandle, r);
  });
  ASSERT_EQ(d.status, SSH_FX_OK);
  std::multiset<std::string> seen;
  for (;;) {
    Reply e = Sync([&](Reply* r) { ssh_file_client_readdir(d.handle, Reply::OnName, r); });
    ASSERT_EQ(e.count, 1);
    if (e.status == SSH_FX_EOF) {
      EXPECT_FALSE(e.has_name);
      break;
    }
    ASSERT_EQ(e.status, SSH_FX_OK);
    EXPECT_FALSE(e.long_name.empty());
    if (e.name != "." && e.name != "..") {
      EXPECT_EQ(e.attrs.type, SSH_FILEXFER_TYPE_REGULAR) << e.name;
      EXPECT_EQ(e.attrs.size, ReadTextFile(dir_.file(e.name)).size());
    }
    seen.insert(e.name);
  }
  EXPECT_EQ(seen, std::multiset<std::string>(made.begin(), made.end()));
  EXPECT_EQ(Close(d.handle).status, SSH_FX_OK);
}

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

TEST_F(OpenSshServerTest, FilesAroundTheRequestSizeMoveBothWaysUnchanged) {
  Start();
  const size_t sizes[] = {0, 1, 32767, 32768, 32769, 5000000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string content = Pattern(size, static_cast<unsigned>(size));
    std::string local = dir_.file("local-" + std::to_string(size));
    std::string remote = dir_.file("remote-" + std::to_string(size));
    std::string back = dir_.file("back-" + std::to_string(size));
    WriteTextFile(local, content);
    PipelinedCopy up(client_, 32768, 10);
    ASSERT_EQ(up.Upload(local, remote), SSH_FX_OK);
    EXPECT_EQ(up.bytes(), size);
    PipelinedCopy down(client_, 32768, 10);
    ASSERT_EQ(down.Download(remote, back), SSH_FX_OK);
    EXPECT_EQ(down.bytes(), size);
    EXPECT_TRUE(ReadTextFile(remote) == content);
    EXPECT_TRUE(ReadTextFile(back) == content);
  }
  // Writes larger than OpenSSH takes in one message are split for it.
  PipelinedCopy big(client_, 1000000, 2);
  ASSERT_EQ(big.Upload(dir_.file("local-5000000"), dir_.file("big")), SSH_FX_OK);
  EXPECT_TRUE(ReadTextFile(dir_.file("big")) == ReadTextFile(dir_.file("local-5000000")));
}

// Writes of every size around the largest request, all in flight at once,
// their buffers scribbled over as soon as each call returns: whatever the
// pipe takes at once goes straight out, the rest was copied in time, and the
// file comes out byte for byte.
TEST_F(OpenSshServerTest, WritesInFlightAtOnceLandWholeThoughTheCallerReusesItsBuffer) {
  const size_t sizes[] = {0, 1, SSH_FILEXFER_MAX_DATA - 1, SSH_FILEXFER_MAX_DATA,
                          SSH_FILEXFER_MAX_DATA + 1, 700001, 4096, SSH_FILEXFER_MAX_DATA};
  Start();
  Reply f = Open(dir_.file("many"), SSH_FXF_WRITE | SSH_FXF_CREATE | SSH_FXF_TRUNCATE);
  ASSERT_EQ(f.status, SSH_FX_OK);
  std::string expected;
  std::vector<Reply> replies(sizeof sizes / sizeof sizes[0]);
  std::string buffer;
  for (size_t i = 0; i < replies.size(); i++) {
    buffer = Pattern(sizes[i], static_cast<unsigned>(i + 1));
    ssh_file_client_write(f.handle, expected.size(),
                          reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size(),
                          Reply::OnStatus, &replies[i]);
    expected += buffer;
    buffer.assign(buffer.size(), '\xee');
  }
  ASSERT_TRUE(RunUntil([&] {
    for (const Reply& r : replies)
      if (!r.done()) return false;
    return true;
  }));
  for (size_t i = 0; i < replies.size(); i++) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(replies[i].status, SSH_FX_OK);
    EXPECT_EQ(replies[i].count, 1);
  }
  EXPECT_EQ(Close(f.handle).status, SSH_FX_OK);
  std::string got = ReadTextFile(dir_.file("many"));
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// Uploads that pace on the pipe, with the caller's one buffer overwritten
// as soon as each write call returns while earlier writes are still in
// flight (and part of the last one still waits in the client's queue): the
// file on disk holds exactly the bytes each call was given.
TEST_F(OpenSshServerTest, PacedUploadsReusingOneBufferWriteTheBytesGiven) {
  struct Case {
    size_t chunk;
    int depth;
  };
  const Case cases[] = {{261120, 64}, {32768, 10}, {1000000, 2}, {8192, 64}};
  // A pipe of one page: every write finds it full part of the way.
  Start({}, 4096);
  std::string content = Pattern(3 * 1000000 + 12345, 7);
  std::string local = dir_.file("paced-source");
  WriteTextFile(local, content);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + " x " + std::to_string(c.depth));
    std::string remote = dir_.file("paced-" + std::to_string(c.chunk));
    PipelinedCopy up(client_, c.chunk, c.depth);
    up.set_scribble(true);
    ASSERT_EQ(up.Upload(local, remote), SSH_FX_OK);
    EXPECT_EQ(up.bytes(), content.size());
    EXPECT_TRUE(ReadTextFile(remote) == content);
    // The pipe took less than a write: the copy waited for the queue to
    // drain, and the client's callback set it going again.
    EXPECT_GT(up.stalls(), 0);
    EXPECT_GT(up.resumes(), 0);
  }
}

TEST_F(OpenSshServerTest, GivesEndOfFileNoSuchFileFailureAndUnsupported) {
  WriteTextFile(dir_.file("a"), "abc");
  WriteTextFile(dir_.file("b"), "b");
  ASSERT_EQ(mkdir(dir_.file("full").c_str(), 0755), 0);
  WriteTextFile(dir_.file("full/x"), "x");
  Start();
  EXPECT_EQ(Stat(dir_.file("missing")).status, SSH_FX_NO_SUCH_FILE);
  EXPECT_TRUE(Stat(dir_.file("missing")).has_message);
  Reply f = Open(dir_.file("a"), 0);
  ASSERT_EQ(f.status, SSH_FX_OK);
  Reply eof = Sync([&](Reply* r) { ssh_file_client_read(f.handle, 3, 10, Reply::OnData, r); });
  EXPECT_EQ(eof.status, SSH_FX_EOF);
  EXPECT_FALSE(eof.has_data);
  Reply hash = Sync([&](Reply* r) {
    ssh_file_client_hash(f.handle, 0, 3, "sha1", Reply::OnData, r);
  });
  EXPECT_EQ(hash.status, SSH_FX_OP_UNSUPPORTED);
  EXPECT_EQ(Close(f.handle).status, SSH_FX_OK);
  Reply rename = Sync([&](Reply* r) {
    ssh_file_client_rename(client_, dir_.file("a").c_str(), dir_.file("b").c_str(),
                           Reply::OnStatus, r);
  });
  EXPECT_EQ(rename.status, SSH_FX_FAILURE);
  EXPECT_EQ(ReadTextFile(dir_.file("b")), "b");
  Reply rmdir = Sync([&](Reply* r) {
    ssh_file_client_rmdir(client_, dir_.file("full").c_str(), Reply::OnStatus, r);
  });
  EXPECT_EQ(rmdir.status, SSH_FX_FAILURE);
}

TEST_F(OpenSshServerTest, AReadOnlyServerDeniesChanges) {
  WriteTextFile(dir_.file("a"), "abc");
  Start({"-R"});
  EXPECT_EQ(Open(dir_.file("a"), SSH_FXF_WRITE | SSH_FXF_CREATE).status,
            SSH_FX_PERMISSION_DENIED);
  EXPECT_EQ(Sync([&](Reply* r) {
              ssh_file_client_mkdir(client_, dir_.file("d").c_str(), nullptr, Reply::OnStatus, r);
            }).status,
            SSH_FX_PERMISSION_DENIED);
  EXPECT_EQ(Sync([&](Reply* r) {
              ssh_file_client_remove(client_, dir_.file("a").c_str(), Reply::OnStatus, r);
            }).status,
            SSH_FX_PERMISSION_DENIED);
  EXPECT_EQ(ReadTextFile(dir_.file("a")), "abc");
}

TEST_F(OpenSshServerTest, AttributesAreSetAsTheCopyEngineAsks) {
  std::string path = dir_.file("t");
  WriteTextFile(path, "0123456789");
  Start();
  // Open for writing with creation keeps the contents.
  Reply f = Open(path, SSH_FXF_WRITE | SSH_FXF_CREATE);
  ASSERT_EQ(f.status, SSH_FX_OK);
  EXPECT_EQ(ReadTextFile(path), "0123456789");
  SshFileAttributesStruct a{};
  a.flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS;
  a.size = 4;
  a.permissions = 0640;
  EXPECT_EQ(Sync([&](Reply* r) { ssh_file_client_fsetstat(f.handle, &a, Reply::OnStatus, r); })
                .status,
            SSH_FX_OK);
  EXPECT_EQ(Close(f.handle).status, SSH_FX_OK);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Only the modification time is set: the access time stays.
  const std::pair<time_t, time_t> kept(1000000000, 1200000000);
  EXPECT_EQ(kvtest::sftp::SetModifyTimeAlone(client_, path), kept);
  Reply home = Sync([&](Reply* r) { ssh_file_client_realpath(client_, "", Reply::OnName, r); });
  EXPECT_EQ(home.status, SSH_FX_OK);
  EXPECT_EQ(home.name, dir_.path());
}

struct SlowDownload {
  SshFileHandle handle = nullptr;
  uint64_t offset = 0;
  uint64_t received = 0;
  int pending = 0;
  std::vector<SshFileClientError> failures;
  static void OnData(SshFileClientError st, const unsigned char*, size_t len, const char*,
                     const char*, void* ctx) {
    SlowDownload* d = static_cast<SlowDownload*>(ctx);
    d->pending--;
    if (st != SSH_FX_OK) {
      d->failures.push_back(st);
      return;
    }
    d->received += len;
    d->Next();
  }
  void Next() {
    pending++;
    ssh_file_client_read(handle, offset, 4096, OnData, this);
    offset += 4096;
  }
};

TEST_F(OpenSshServerTest, KillingTheServerMidTransferLosesTheConnection) {
  WriteTextFile(dir_.file("big"), Pattern(5000000, 3));
  Start();
  Reply f = Open(dir_.file("big"), 0);
  ASSERT_EQ(f.status, SSH_FX_OK);
  SlowDownload d;
  d.handle = f.handle;
  for (int i = 0; i < 8; i++) d.Next();
  ASSERT_TRUE(RunUntil([&] { return d.received > 100000; }));
  server_->Kill();
  ASSERT_TRUE(RunUntil([&] { return d.pending == 0; }));
  EXPECT_LT(d.received, 5000000u);
  ASSERT_EQ(d.failures.size(), 8u);
  for (SshFileClientError st : d.failures) EXPECT_EQ(st, SSH_FX_CONNECTION_LOST);
  EXPECT_EQ(Stat(dir_.path()).status, SSH_FX_CONNECTION_LOST);
  EXPECT_EQ(Close(f.handle).status, SSH_FX_CONNECTION_LOST);
}

}  // namespace
