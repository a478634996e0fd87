// Reading and writing the random seed file.
#include "client/settings/randomseed.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshfileio.h"
#include "qsh32/util/sshrand.h"

// Carries randomness from one run to the next. Loading stirs the pool, feeds it the seed file
// chunk by chunk and stirs again; saving runs a load first, then draws fresh bytes from the pool
// and writes them over the same file. The seed passes through a stack buffer that is wiped once
// used, and the test hook pointer is the only state kept here.
#define SSH_DEBUG_MODULE "SshRandomSeed"

namespace {

constexpr size_t kSeedSize = 256;
constexpr size_t kNoiseChunk = 16;

void (*g_chunk_hook)(const unsigned char*, size_t) = nullptr;

std::string SeedPath() { return JoinPath(GetUserBaseDirectory(), "RandomSeed"); }

void StirThreeTimes() {
  for (int i = 0; i < 3; ++i) ssh_random_stir();
}

// Reads up to kSeedSize bytes of a regular file; the count, 0 when none.
size_t ReadSeed(const std::string& path, unsigned char* buf) {
  // Non-blocking, so that a pipe put in the file's place cannot hang us.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st;
  size_t got = 0;
  // Asked of the open descriptor, so the file checked is the file read. A read error part way
  // keeps the bytes already received.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < kSeedSize) {
      ssize_t n = read(fd, buf + got, kSeedSize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  close(fd);
  return got;
}

}  // namespace

bool LoadRandomSeed() {
  StirThreeTimes();
  unsigned char seed[kSeedSize];
  const size_t len = ReadSeed(SeedPath(), seed);
  if (len == 0) return false;
  // A short file is used as far as it goes: 40 bytes give chunks of 16, 16 and 8.
  for (size_t off = 0; off < len; off += kNoiseChunk) {
    const size_t chunk = len - off < kNoiseChunk ? len - off : kNoiseChunk;
    ssh_random_add_noise(seed + off, chunk);
    if (g_chunk_hook) g_chunk_hook(seed + off, chunk);
  }
  ssh_memzero(seed, sizeof seed);
  StirThreeTimes();
  return true;
}

bool SaveRandomSeed() {
  // The result is ignored: without an old seed file a new one must still be written.
  LoadRandomSeed();
  unsigned char seed[kSeedSize];
  for (size_t i = 0; i < kSeedSize; ++i)
    seed[i] = static_cast<unsigned char>(ssh_random_get_byte());
  const std::string path = SeedPath();
  const bool written = ssh_write_file_with_mode(path.c_str(), seed, kSeedSize, 0600) == 1;
  ssh_memzero(seed, sizeof seed);
  if (!written) SSH_DEBUG(2, ("Cannot write the random seed file %s", path.c_str()));
  return written;
}

void SetRandomSeedChunkHookForTesting(void (*hook)(const unsigned char*, size_t)) {
  g_chunk_hook = hook;
}
