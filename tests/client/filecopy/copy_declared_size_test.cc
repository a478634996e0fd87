// Downloads whose source declares a size the data does not back: a scripted
// server announces 2^63-1 or 2^64-1 bytes and then serves a little data
// (or none at all).  The copy never holds more than the buffers in flight,
// the event loop keeps turning, the run ends with a clear error when the
// data ends, and a cancel stops it.  A sparse file of 2 GiB from our own
// server copies with the heap flat (the bytes in use are counted, not the
// resident memory, which a sanitizer's quarantine of freed buffers fills).
//
// A watch thread samples the resident memory every few milliseconds and
// ends the program at once when it passes the limit, so a copy that
// allocates without bound fails here instead of taking the machine's memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "client/filecopy/filetransferwin.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KV_TEST_ASAN 1
#endif
#ifdef KV_TEST_ASAN
// The sanitizer's own count of the bytes in use (its allocator interface).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using kvtest::TempDir;
using kvtest::filecopy::Recorder;
using kvtest::sftp::RunFor;
using kvtest::sftp::RunUntil;
using kvtest::sftp::ScriptedServer;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kResidentLimit = 100 * kMiB;

uint64_t ResidentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0, resident = 0;
  int n = fscanf(f, "%llu %llu", &pages, &resident);
  fclose(f);
  return n == 2 ? resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Bytes the program has allocated and not freed (a sanitizer's quarantine
// not counted).
uint64_t LiveHeapBytes() {
#ifdef KV_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Samples the resident memory from its own thread while it lives, and ends
// the program when it passes the limit.
class ResidentWatch {
 public:
  ResidentWatch() : thread_([this] { Watch(); }) {}
  ~ResidentWatch() {
    stop_ = true;
    thread_.join();
  }
  uint64_t peak() const { return peak_; }

 private:
  void Watch() {
    while (!stop_) {
      uint64_t now = ResidentBytes();
      if (now > peak_) peak_ = now;
      if (now > kResidentLimit) {
        fprintf(stderr, "resident memory %llu bytes passed the limit of %llu: ending the test\n",
                static_cast<unsigned long long>(now),
                static_cast<unsigned long long>(kResidentLimit));
        fflush(stderr);
        _exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

// One regular file "big" of the declared size, of which the first
// `data` bytes can be read, at most kReplyData bytes a read; a read beyond
// them gets end of file, or, with hold_reads, no answer at all.
class BigFileServer {
 public:
  static constexpr uint64_t kReplyData = 4096;
  BigFileServer(uint64_t declared, uint64_t data) : declared_(declared), data_(data) {
    server_.set_handler([this](const SshFilexferRequest& q) { Serve(q); });
  }
  void hold_reads() { hold_reads_ = true; }
  // The client of the server, to be lent to a run.
  SshFileClient Connect() {
    bool ok = false;
    client_ = kvtest::sftp::WrapAndWait(server_.TakeClientEnd(), &ok);
    EXPECT_TRUE(ok);
    return client_;
  }
  ~BigFileServer() {
    if (client_) ssh_file_client_destroy(client_);
    kvtest::sftp::SettleLoop();
  }
  size_t reads() const { return reads_; }
  int faults() const { return server_.faults(); }

 private:
  SshFilexferAttrs Attrs() const {
    SshFilexferAttrs a;
    a.flags = SSH_FILEXFER_V3_ATTR_SIZE | SSH_FILEXFER_V3_ATTR_PERMISSIONS;
    a.size = declared_;
    a.permissions = 0100644;
    return a;
  }
  void Serve(const SshFilexferRequest& q) {
    SshFilexferReply y;
    y.id = q.id;
    switch (q.type) {
      case SSH_FXP_STAT:
      case SSH_FXP_LSTAT:
      case SSH_FXP_FSTAT:
        y.type = SSH_FXP_ATTRS;
        y.attrs = Attrs();
        break;
      case SSH_FXP_OPEN:
        y.type = SSH_FXP_HANDLE;
        y.handle = "big";
        break;
      case SSH_FXP_REALPATH:
        y.type = SSH_FXP_NAME;
        y.names.push_back({q.path, q.path, SshFilexferAttrs()});
        break;
      case SSH_FXP_READ: {
        reads_++;
        if (hold_reads_) return;
        if (q.offset >= data_) return server_.Status(q.id, SSH_FX_EOF);
        // Short replies keep what waits in the stream pair small.
        uint64_t n = std::min<uint64_t>({q.length, data_ - q.offset, kReplyData});
        chunk_.assign(n, 'z');
        y.type = SSH_FXP_DATA;
        y.data = reinterpret_cast<const unsigned char*>(chunk_.data());
        y.data_len = chunk_.size();
        break;
      }
      case SSH_FXP_CLOSE:
      case SSH_FXP_SETSTAT:
      case SSH_FXP_FSETSTAT: return server_.Status(q.id, SSH_FX_OK);
      case SSH_FXP_EXTENDED: return server_.Status(q.id, SSH_FX_OP_UNSUPPORTED);
      default: return server_.Status(q.id, SSH_FX_FAILURE);
    }
    server_.Reply(y);
  }

  ScriptedServer server_;
  SshFileClient client_ = nullptr;
  uint64_t declared_;
  uint64_t data_;
  bool hold_reads_ = false;
  size_t reads_ = 0;
  std::string chunk_;
};

// What a download reported, and its operation handle.
struct Download : Recorder {
  SshOperationHandle handle = nullptr;
  static void OnPerFile(const char*, const char*, uint64_t, void*) {}
  static void OnStarted(SshOperationHandle handle, void* context) {
    static_cast<Download*>(context)->handle = handle;
  }
};

// Starts the download of `path` into `dest` with the default attributes
// (10 buffers of 32 KiB).
void StartDownload(SshFileClient client, const std::string& path, const std::string& dest,
                   Download* run) {
  SshADTContainer locations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  ssh_adt_insert(locations, const_cast<char*>(path.c_str()));
  file_transfer_start(client, false, locations, dest.c_str(), nullptr, Download::OnReady,
                      Download::OnError, Download::OnPerFile, Download::OnStarted, run);
  ssh_adt_destroy(locations);
}

class DeclaredSizeTest : public kvtest::filecopy::EventLoopTest {};

TEST_F(DeclaredSizeTest, AHugeDeclaredSizeEndsWithAClearErrorWhenTheDataEnds) {
  const uint64_t sizes[] = {(uint64_t{1} << 63) - 1, UINT64_MAX};
  for (uint64_t declared : sizes) {
    SCOPED_TRACE(declared);
    TempDir local;
    ResidentWatch watch;
    BigFileServer server(declared, 1 * kMiB);
    SshFileClient client = server.Connect();
    ASSERT_NE(client, nullptr);
    Download run;
    auto start = std::chrono::steady_clock::now();
    StartDownload(client, "big", local.path(), &run);
    ASSERT_TRUE(run.WaitReady(10000)) << "the run did not end";
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RunFor(20);
    EXPECT_LT(seconds, 5.0);
    EXPECT_EQ(run.ready_count, 1);
    ASSERT_EQ(run.errors.size(), 1u) << run.ready_message;
    EXPECT_EQ(run.errors[0].first, SSH_FC_ERROR);
    EXPECT_EQ(run.errors[0].second, "big (src): got EOF reading file ");
    // What was written is the data there was (the writes still out when
    // the end was met are abandoned with the file).
    std::string copied = kvtest::ReadTextFile(local.file("big"));
    EXPECT_GT(copied.size(), 0u);
    EXPECT_LE(copied.size(), 1 * kMiB);
    EXPECT_TRUE(copied == std::string(copied.size(), 'z'));
    // Reads are asked for only as buffers free up.
    EXPECT_LE(server.reads(), 1 * kMiB / BigFileServer::kReplyData + 10);
    EXPECT_LT(watch.peak(), kResidentLimit);
    EXPECT_EQ(server.faults(), 0);
  }
}

TEST_F(DeclaredSizeTest, ACopyOfAHugeDeclaredSizeCanBeCancelled) {
  TempDir local;
  ResidentWatch watch;
  BigFileServer server((uint64_t{1} << 63) - 1, 0);
  server.hold_reads();
  SshFileClient client = server.Connect();
  ASSERT_NE(client, nullptr);
  Download run;
  StartDownload(client, "big", local.path(), &run);
  // The loop keeps turning while the reads are out: the first ten are
  // asked for, and no more, since every buffer is then in use.
  ASSERT_TRUE(RunUntil([&] { return server.reads() >= 10; }, 10000));
  RunFor(50);
  EXPECT_EQ(server.reads(), 10u);
  ASSERT_NE(run.handle, nullptr);
  ssh_operation_abort(run.handle);
  RunFor(50);
  EXPECT_EQ(run.ready_count, 0);
  EXPECT_TRUE(run.errors.empty());
  EXPECT_LT(watch.peak(), kResidentLimit);
  EXPECT_EQ(server.faults(), 0);
}

// The heap stays where it was, give or take the buffers in flight (10 of
// 32 KiB here, and what the servers hold for their replies).
TEST_F(DeclaredSizeTest, ASparseFileOfTwoGigabytesCopiesWithTheHeapFlat) {
  constexpr uint64_t kSize = uint64_t{2} << 30;
  TempDir remote, local;
  std::string source = remote.file("sparse");
  int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);
  ASSERT_EQ(pwrite(fd, "end", 3, static_cast<off_t>(kSize - 3)), 3);
  close(fd);
  SshFileCopyConnection server = kvtest::filecopy::ConnectLocal();
  ASSERT_NE(server, nullptr);
  SshFileClient client = server->client;
  server->client = nullptr;
  ssh_file_copy_connection_free(server);

  uint64_t before = LiveHeapBytes();
  uint64_t peak = before;
  Download run;
  StartDownload(client, source, local.path(), &run);
  ASSERT_TRUE(RunUntil(
      [&] {
        uint64_t now = LiveHeapBytes();
        if (now > peak) peak = now;
        return run.ready();
      },
      120000));
  EXPECT_EQ(run.ready_code, SSH_FC_OK) << run.ready_message;
  EXPECT_TRUE(run.errors.empty());
  std::string copy = local.file("sparse");
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), kSize);
  char tail[3] = {};
  fd = open(copy.c_str(), O_RDONLY);
  EXPECT_EQ(pread(fd, tail, 3, static_cast<off_t>(kSize - 3)), 3);
  close(fd);
  EXPECT_EQ(std::string(tail, 3), "end");
  unlink(copy.c_str());
  EXPECT_LT(peak - before, 4 * kMiB);
  // The server's end of the local pair lets go of the client's stream once
  // it has seen the close: give it the turns of the loop it needs.
  ssh_file_client_destroy(client);
  RunFor(200);
}

}  // namespace
