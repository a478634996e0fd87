// The host's printer data collected without a window: bytes and page
// breaks in order, one file for one printer-on run, the file handed over
// whole or removed when it is dropped.
#include "client/terminal/termhostprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;

// Any failure of stat counts as absent, not only a missing file.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Everything left in a descriptor from where it stands.
std::string ReadAll(int fd) {
  std::string text;
  char buf[256];
  // Signed because read returns -1 on failure. That ends the loop just as 0 at the end of the file
  // does, so a read error shows up as text that is too short.
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

struct WriteCase {
  const char* what;
  // Code 0 writes the byte itself, and code 2 writes one form feed whatever the byte is. Codes 1
  // and 3 write nothing, yet Write still returns true for them.
  std::vector<std::pair<int, int>> units;  // (byte, code)
  std::string file;
};

TEST(TermHostPrint, CollectsDataBytesAndPageBreaksInOrder) {
  // The form feed literal is split before "b" because b is a hex digit and would otherwise join
  // the escape. The last case gives its length of 3, since a plain C string would end at the
  // leading zero byte.
  const WriteCase cases[] = {
      {"data bytes", {{'a', 0}, {'b', 0}}, "ab"},
      {"a page break is one form feed", {{'a', 0}, {'x', 2}, {'b', 0}}, "a\x0c" "b"},
      {"other codes write nothing", {{'a', 0}, {'x', 1}, {'y', 3}, {'b', 0}}, "ab"},
      {"every byte value goes as it is", {{0, 0}, {0xFF, 0}, {'\n', 0}}, std::string("\0\xff\n", 3)},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TermHostPrint print;
    ASSERT_TRUE(print.Start(dir.path()));
    for (const auto& unit : c.units) EXPECT_TRUE(print.Write(unit.first, unit.second));
    std::string name;
    platform::UniqueFd file = print.Take(&name);
    ASSERT_TRUE(file.valid());
    // Nothing seeks before this read, so it also checks that Take hands over the descriptor
    // positioned at the start of the file.
    EXPECT_EQ(ReadAll(file.get()), c.file);
    EXPECT_EQ(ReadTextFile(name), c.file);
    // After Take the file belongs to the caller, so the test has to remove it.
    unlink(name.c_str());
  }
}

TEST(TermHostPrint, StartingAgainWhileCollectingKeepsTheSameFile) {
  TempDir dir;
  TermHostPrint print;
  ASSERT_TRUE(print.Start(dir.path()));
  std::string first = print.file_name();
  // The slash is part of the compared prefix, so a sibling folder whose name merely begins the
  // same way does not match.
  EXPECT_EQ(first.compare(0, dir.path().size() + 1, dir.path() + "/"), 0) << first;
  print.Write('a', 0);
  // A second Start that opened a new file would lose the 'a' already written; the final "ab" shows
  // that it does not.
  ASSERT_TRUE(print.Start(dir.path()));
  print.Write('b', 0);
  EXPECT_EQ(print.file_name(), first);
  std::string name;
  platform::UniqueFd file = print.Take(&name);
  EXPECT_EQ(name, first);
  EXPECT_EQ(ReadAll(file.get()), "ab");
  unlink(name.c_str());
}

TEST(TermHostPrint, TakingEndsCollectingAndLeavesTheFileToTheCaller) {
  TempDir dir;
  TermHostPrint print;
  ASSERT_TRUE(print.Start(dir.path()));
  std::string name;
  platform::UniqueFd file = print.Take(&name);
  EXPECT_FALSE(print.IsCollecting());
  EXPECT_TRUE(print.file_name().empty());
  // Nothing more is written, and a second take finds nothing.
  EXPECT_TRUE(print.Write('a', 0));
  // Preset so that the empty result proves Take clears the name even when it has no file to give.
  std::string again = "unchanged";
  EXPECT_FALSE(print.Take(&again).valid());
  EXPECT_TRUE(again.empty());
  // Discard after Take must leave the file alone, because the object no longer owns it.
  print.Discard();
  EXPECT_TRUE(Exists(name));
  unlink(name.c_str());
}

TEST(TermHostPrint, AFileStillCollectingIsRemovedWhenDroppedOrDestroyed) {
  TempDir dir;
  // Declared outside the block so that the path can still be checked once the destructor has run.
  std::string name;
  {
    TermHostPrint print;
    ASSERT_TRUE(print.Start(dir.path()));
    print.Write('a', 0);
    name = print.file_name();
    ASSERT_TRUE(Exists(name));
    print.Discard();
    EXPECT_FALSE(print.IsCollecting());
    EXPECT_FALSE(Exists(name));
    // Discard leaves the object usable. This second file is deliberately left collecting, for the
    // destructor to remove.
    ASSERT_TRUE(print.Start(dir.path()));
    name = print.file_name();
    ASSERT_TRUE(Exists(name));
  }
  EXPECT_FALSE(Exists(name));
}

TEST(TermHostPrint, NoFolderToCollectInCollectsNothing) {
  TempDir dir;
  // An empty folder name and a folder that does not exist must both fail without leaving a file
  // name behind.
  const std::string folders[] = {"", dir.file("missing")};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    TermHostPrint print;
    EXPECT_FALSE(print.Start(folder));
    EXPECT_FALSE(print.IsCollecting());
    EXPECT_TRUE(print.file_name().empty());
  }
}

// Start is not called here: the observer works apart from collecting. With no observer set a block
// passes; with one, its return value decides.
TEST(TermHostPrint, BlocksGoThroughUnlessTheObserverStopsThem) {
  TermHostPrint print;
  EXPECT_TRUE(print.LetBlockThrough("page"));
  std::string seen;
  print.SetBlockObserver([&seen](const std::string& text) {
    seen = text;
    return text != "stop";
  });
  EXPECT_TRUE(print.LetBlockThrough("page"));
  EXPECT_EQ(seen, "page");
  EXPECT_FALSE(print.LetBlockThrough("stop"));
  EXPECT_EQ(seen, "stop");
}

}  // namespace
