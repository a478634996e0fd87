// Download and upload of one 200 MB file through OpenSSH's sftp-server
// run locally: our client (request size x requests in flight) beside
// OpenSSH's sftp client ("sftp -D", -B request size, -R requests in
// flight), both writing to disk.  Both talk to the server over a socket
// pair, which is what sftp -D itself uses.
//
// The request sizes sftp really uses: given -B/-R it uses exactly those
// (32768 and 64 when neither is given to a server without limits).
// Against this sftp-server it asks for the server's limits (the
// "limits@openssh.com" extension) when -B is not given, and raises the
// request size to the server's 261120 bytes (255 KiB) for reads and
// writes, with up to 64 requests in flight (`sftp -vvv` says "server
// upload/download buffer sizes 261120 / 261120; using 261120 / 261120"
// and "server handle limit 19995; using 64"); a download starts with one
// request and adds one for each answer until 64 are out.
//
// Our copier is PipelinedCopy (sftp_test_support.h): an upload keeps up to
// the depth of writes in flight, and issues each only while the client's
// output queue is empty, so the data goes to the socket straight from its
// one read buffer.
//
// Pairs, each ours then sftp's: 32 KiB x 10 (the same settings), sftp's
// own choice against this server (above; sftp without -B/-R, ours at
// 261120 x 64), then each at its best.
//
//   qsh32_sftp_transfer_bench [--benchmark_filter=...]
//   KV_BENCH_MB=50 shrinks the file; KV_BENCH_ITERATIONS=1 runs each case
//   once (default 3); TMPDIR=/dev/shm keeps the files on tmpfs (as
//   scripts/bench.sh does), so that the disk does not set the pace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/bench_support.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace {

const char kSftpServer[] = "/usr/lib/openssh/sftp-server";

// The scratch folder and its source file, made once per run.
struct Workspace {
  kvtest::TempDir dir;
  std::string source;
  uint64_t size = 0;

  Workspace() {
    size = kvtest::BenchBytes(200);
    source = dir.file("source.bin");
    int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<unsigned char> block(1 << 20);
    uint32_t x = 12345;
    for (uint64_t done = 0; done < size;) {
      for (auto& b : block) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
      }
      size_t n = size - done < block.size() ? static_cast<size_t>(size - done) : block.size();
      if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) abort();
      done += n;
    }
    fsync(fd);
    close(fd);
  }
};

// Removed at exit, with the copies.
Workspace& Space() {
  static Workspace w;
  return w;
}

void OurClient(benchmark::State& state, bool download) {
  signal(SIGPIPE, SIG_IGN);
  Workspace& w = Space();
  const size_t chunk = static_cast<size_t>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  ssh_event_loop_initialize();
  for (auto _ : state) {
    kvtest::sftp::PipeProcess server({kSftpServer}, true);
    bool ok = false;
    SshFileClient client = kvtest::sftp::WrapAndWait(server.TakeStream(), &ok);
    kvtest::sftp::PipelinedCopy copy(client, chunk, depth);
    std::string target = w.dir.file(download ? "ours-down.bin" : "ours-up.bin");
    SshFileClientError st =
        download ? copy.Download(w.source, target) : copy.Upload(w.source, target);
    // As sftp does: the server ends on the end of its input.
    ssh_file_client_destroy(client);
    server.Wait();
    if (!ok || st != SSH_FX_OK || copy.bytes() != w.size) state.SkipWithError("transfer failed");
  }
  ssh_event_loop_uninitialize();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size));
}

void OpenSshClient(benchmark::State& state, bool download) {
  Workspace& w = Space();
  std::string target = w.dir.file(download ? "openssh-down.bin" : "openssh-up.bin");
  std::string batch = w.dir.file(download ? "get.batch" : "put.batch");
  kvtest::WriteTextFile(batch, std::string(download ? "get " : "put ") + w.source + " " + target +
                                   "\n");
  // Size 0: sftp's own choice (no -B, no -R).
  std::vector<std::string> argv = {"/usr/bin/sftp", "-q", "-D", kSftpServer, "-b", batch};
  if (state.range(0) != 0)
    argv.insert(argv.end(), {"-B", std::to_string(state.range(0)), "-R",
                             std::to_string(state.range(1))});
  for (auto _ : state) {
    kvtest::CommandResult r = kvtest::RunCommand(argv, {}, "", 600);
    if (r.status != 0) state.SkipWithError(r.output.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size));
}

void BM_OurClientDownload(benchmark::State& s) { OurClient(s, true); }
void BM_OurClientUpload(benchmark::State& s) { OurClient(s, false); }
void BM_OpenSshSftpDownload(benchmark::State& s) { OpenSshClient(s, true); }
void BM_OpenSshSftpUpload(benchmark::State& s) { OpenSshClient(s, false); }

// {request size, requests in flight}: the same settings, what sftp
// chooses against this server ({0, 0} for sftp itself: no -B/-R), then
// each at its best as measured on a loaded 8-core machine (sizes 32 KiB
// to 255 KiB, depths 8 to 64 tried).
#define KV_TRANSFER(bm, own_size, own_depth, best_size, best_depth)               \
  BENCHMARK(bm)                                                                   \
      ->Args({32768, 10})                                                         \
      ->Args({own_size, own_depth})                                               \
      ->Args({best_size, best_depth})                                             \
      ->ArgNames({"size", "depth"})                                               \
      ->Unit(benchmark::kMillisecond)                                             \
      ->UseRealTime()                                                             \
      ->Iterations(kvtest::BenchIterations(3))

KV_TRANSFER(BM_OurClientDownload, 261120, 64, 65536, 16);
KV_TRANSFER(BM_OpenSshSftpDownload, 0, 0, 131072, 8);
KV_TRANSFER(BM_OurClientUpload, 261120, 64, 261120, 16);
KV_TRANSFER(BM_OpenSshSftpUpload, 0, 0, 131072, 8);

}  // namespace

BENCHMARK_MAIN();
