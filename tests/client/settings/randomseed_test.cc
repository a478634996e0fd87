// The random seed file: written as 256 bytes with mode 0600, read back into
// the pool in chunks of 16, and what an empty, short, long or odd file does.
#include "client/settings/randomseed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/client/settings/own_process.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::RunInOwnProcess;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// RecordChunk only ever appends here, so a test clears the list right before the load it wants to
// measure.
std::vector<std::string> g_chunks;

void RecordChunk(const unsigned char* chunk, size_t len) {
  // The explicit length keeps zero bytes inside a chunk, and the copy stays valid after the loader
  // reuses its buffer.
  g_chunks.emplace_back(reinterpret_cast<const char*>(chunk), len);
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits. The
// result is -1 when stat fails, which no real mode can equal, so it also serves as the check that
// no file exists.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

TEST(RandomSeedTest, SeedFileRoundTrips) {
  TempDir scratch;
  const std::string base = scratch.file("u");
  const std::string seed = base + "/RandomSeed";
  // The test makes no folder at base, so the first save has to succeed without one prepared. A
  // failed ASSERT inside the lambda leaves only the lambda.
  RunInOwnProcess({{"SSHUSERDIR", base.c_str()}}, [&] {
    SetRandomSeedChunkHookForTesting(RecordChunk);
    EXPECT_FALSE(LoadRandomSeed()) << "no seed file yet";
    ASSERT_TRUE(SaveRandomSeed());
    const std::string first = ReadTextFile(seed);
    EXPECT_EQ(first.size(), 256u);
    EXPECT_EQ(ModeOf(seed), 0600);

    g_chunks.clear();
    ASSERT_TRUE(LoadRandomSeed());
    EXPECT_EQ(g_chunks.size(), 16u);
    for (const std::string& c : g_chunks) EXPECT_EQ(c.size(), 16u);
    EXPECT_EQ(Joined(g_chunks), first) << "the pool gets exactly the file's bytes";

    // A file left readable by others is replaced by a private one.
    ASSERT_EQ(chmod(seed.c_str(), 0644), 0);
    ASSERT_TRUE(SaveRandomSeed());
    const std::string second = ReadTextFile(seed);
    EXPECT_EQ(second.size(), 256u);
    // Each save writes new bytes; rewriting the old seed with a tighter mode would not pass.
    EXPECT_NE(second, first);
    EXPECT_EQ(ModeOf(seed), 0600);
  });
}

TEST(RandomSeedTest, SeedIsMixedInChunksOfSixteen) {
  struct Case {
    const char* name;
    size_t size;
    bool loaded;
    // Expected chunk sizes in order: 40 bytes give 16 + 16 + 8. The parentheses in
    // vector<size_t>(16, 16) matter, because they make sixteen elements of 16, where braces would
    // make just two.
    std::vector<size_t> chunks;
  } cases[] = {
      {"40 bytes", 40, true, {16, 16, 8}},
      {"one byte", 1, true, {1}},
      {"exactly 256", 256, true, std::vector<size_t>(16, 16)},
      {"only the first 256 of a longer file", 300, true, std::vector<size_t>(16, 16)},
      {"an empty file", 0, false, {}},
  };
  TempDir scratch;
  const std::string seed = scratch.file("RandomSeed");
  RunInOwnProcess({{"SSHUSERDIR", scratch.path().c_str()}}, [&] {
    SetRandomSeedChunkHookForTesting(RecordChunk);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string bytes;
      // Since 7 is odd, 256 successive values are all different modulo 256 (1, 8, 15, ...), so a
      // swapped, repeated or lost chunk changes the joined bytes.
      for (size_t i = 0; i < c.size; ++i) bytes += static_cast<char>(i * 7 + 1);
      WriteTextFile(seed, bytes);
      g_chunks.clear();
      EXPECT_EQ(LoadRandomSeed(), c.loaded);
      std::vector<size_t> sizes;
      for (const std::string& chunk : g_chunks) sizes.push_back(chunk.size());
      EXPECT_EQ(sizes, c.chunks);
      EXPECT_EQ(Joined(g_chunks), bytes.substr(0, 256));
    }
    // Something that is not a file, where reading could block, is no seed.
    unlink(seed.c_str());
    // The regular file has to be unlinked first, or mkfifo fails because the name exists. No
    // process writes to this FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo(seed.c_str(), 0600), 0);
    g_chunks.clear();
    EXPECT_FALSE(LoadRandomSeed());
    EXPECT_TRUE(g_chunks.empty());
  });
}

TEST(RandomSeedTest, UnwritableFolderReportsFailure) {
  TempDir scratch;
  const std::string base = scratch.file("u");
  // Mode 0500 lets the owner list and enter the folder but not create a file in it.
  ASSERT_EQ(mkdir(base.c_str(), 0500), 0);
  const uid_t owner = kvtest::HandToUnprivilegedOwner(scratch.path());
  // Root ignores permission bits, so under root the save must run as another user; with owner 0 it
  // could succeed and the test would prove nothing.
  if (geteuid() == 0) {
    ASSERT_NE(owner, 0u) << "no unprivileged user (nobody) to run as";
  }
  RunInOwnProcess({{"SSHUSERDIR", base.c_str()}}, [&] {
    kvtest::BecomeOwner(owner);
    EXPECT_FALSE(SaveRandomSeed());
  });
  EXPECT_EQ(ModeOf(base + "/RandomSeed"), -1);
  chmod(base.c_str(), 0700);
}

}  // namespace
