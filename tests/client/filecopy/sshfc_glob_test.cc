// Glob expansion in process against our server: base directories and
// whole-path patterns, folders taken whole or walked as prefix matches,
// plain and escaped locations, and the errors and ready texts of invalid
// patterns, locations without a match and a lost connection.
#include "client/filecopy/sshfc_glob.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/client/filecopy/filecopy_test_support.h"

namespace {

using kvtest::filecopy::ConnectLocal;
using kvtest::filecopy::EventLoopTest;
using kvtest::filecopy::LocalTree;
using kvtest::filecopy::Recorder;
using kvtest::filecopy::ReverseByName;
using kvtest::filecopy::RunFor;
using kvtest::filecopy::ScopedChdir;
using kvtest::filecopy::WalkPaths;
using Errors = std::vector<std::pair<int, std::string>>;
using Paths = std::vector<std::string>;

// Each test gets a fresh scratch tree and at most one connection. The fixture does not change
// directory, so a test with relative patterns must hold a ScopedChdir into the tree while the glob
// runs.
class GlobTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    tree_.File("xa.txt", "a");
    tree_.File("xb.txt", "bb");
    tree_.File("y.txt", "y");
    tree_.Dir("xdir");
    // A near miss for "x*.txt": if "*" could cross a slash, "dir/xa" would satisfy it and this
    // file would turn up beside xa.txt and xb.txt.
    tree_.File("xdir/xa.txt", "deep");
    tree_.Dir("a");
    tree_.Dir("a/bz");
    tree_.File("a/bz/c", "c");
    tree_.File("a/bz/d", "d");
    tree_.Dir("a/bq");
    tree_.Dir("a/x");
    tree_.File("a/x/c", "c");
    tree_.File("a/b1", "file, not a folder");
    tree_.Dir("p");
    tree_.Dir("p/qq");
    tree_.File("p/qq/other", "o");
    // The brackets are part of the folder's name. Unescaped in a pattern they would form a
    // character class, and "d[1]" would mean "d1".
    tree_.Dir("d[1]");
    tree_.File("d[1]/xa", "in a bracket folder");
    tree_.File("d[1]/ya", "y");
    // As a wildcard "a*b" would match this name, ab and aab alike, so the escaped form must yield
    // this one alone.
    tree_.File("a*b", "a literal star");
    tree_.File("ab", "plain");
    tree_.File("aab", "a#");
  }
  void TearDown() override {
    // Released before the base class tears down, the reverse of the order in SetUp.
    ssh_file_copy_connection_free(conn_);
    EventLoopTest::TearDown();
  }

  // Runs the glob over the locations until ready; false when ready never
  // came or came more than once.
  bool Glob(const std::vector<std::string>& locations, Recorder* r,
            const SshFileServerTestOptions* options = nullptr) {
    // A connection already set is reused, so options count only in the first call of a test, and a
    // test may put its own endpoint in conn_ beforehand.
    if (!conn_) conn_ = ConnectLocal(options);
    if (!conn_) return false;
    SshADTContainer list = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
    // The list has no callbacks to copy or free its items and holds pointers into the caller's
    // strings. These must stay unchanged until the list is destroyed, which happens after the wait
    // for ready.
    for (const std::string& l : locations) ssh_adt_insert(list, const_cast<char*>(l.c_str()));
    ssh_file_copy_glob(conn_, list, nullptr, nullptr, Recorder::OnListReady, Recorder::OnError, r);
    bool ok = r->WaitReady();
    // Keeps the loop running a little longer so that a second ready would be counted and fail the
    // check below.
    RunFor(20);
    ssh_adt_destroy(list);
    return ok && r->ready_count == 1;
  }

  LocalTree tree_;
  SshFileCopyConnection conn_ = nullptr;
};

// One set of locations and all that the glob should report for it. A location that matched
// contributes its base node followed by what was found below, so two patterns in the same folder
// give "." twice. The ready code is 0 as soon as one location matched; an invalid pattern beside a
// good one shows only in errors.
struct GlobCase {
  std::vector<std::string> locations;
  Paths paths;  // every node of the result, in walk order
  Errors errors;
  int ready_code;
  const char* ready_message;
};

TEST_F(GlobTest, LocationsExpandToBaseNodesWithWhatMatched) {
  const GlobCase cases[] = {
      // No slash before the wildcard: base "." and pattern "./x*.txt".
      {{"x*.txt"}, {".", "./xa.txt", "./xb.txt"}, {}, 0, "Globbing successful."},
      // "*" never crosses "/": a matching folder is taken whole.
      {{"x*"}, {".", "./xa.txt", "./xb.txt", "./xdir"}, {}, 0, "Globbing successful."},
      // Walked through the prefix-matching a/bz and a/bq, not a/x.
      {{"a/b*/c"}, {"a", "a/bq", "a/bz", "a/bz/c"}, {}, 0, "Globbing successful."},
      // A prefix folder without any hit below it still counts.
      {{"p/q*/z"}, {"p", "p/qq"}, {}, 0, "Globbing successful."},
      // An escaped wildcard: the plain name, no walk.
      {{"a\\*b"}, {".", "./a*b"}, {}, 0, "Globbing successful."},
      {{"sub/no\\?such"}, {"sub", "sub/no?such"}, {}, 0, "Globbing successful."},
      {{"xdir/"}, {".", "./xdir"}, {}, 0, "Globbing successful."},
      // The base directory loses its escapes, the pattern keeps them.
      {{"d\\[1\\]/x*"}, {"d[1]", "d[1]/xa"}, {}, 0, "Globbing successful."},
      {{"(xa|y).txt"}, {".", "./xa.txt", "./y.txt"}, {}, 0, "Globbing successful."},
      {{"a#b"}, {".", "./aab", "./ab"}, {}, 0, "Globbing successful."},
      {{"[xy]?.txt", "[y].txt"},
       {".", "./xa.txt", "./xb.txt", ".", "./y.txt"}, {}, 0, "Globbing successful."},
      {{}, {}, {}, 10, "No matches."},
      {{"zz*"}, {}, {{10, "No match (pattern ``./zz*'')"}}, 10, "No matches."},
      {{"x[", "y*"},
       {".", "./y.txt"},
       {{8, "Pattern ``./x['' was deemed invalid by the sshregex-library."}},
       0, "Globbing successful."},
      {{"a/(b"}, {}, {{8, "Pattern ``a/(b'' was deemed invalid by the sshregex-library."}},
       10, "No matches."},
  };
  ScopedChdir in(tree_.root());
  ASSERT_TRUE(in.ok());
  for (const GlobCase& c : cases) {
    // The empty case has no first location to index, hence the substitute label.
    SCOPED_TRACE(c.locations.empty() ? "<empty>" : c.locations[0]);
    Recorder r;
    ASSERT_TRUE(Glob(c.locations, &r));
    EXPECT_EQ(c.ready_code, r.ready_code);
    EXPECT_EQ(c.ready_message, r.ready_message);
    EXPECT_EQ(c.errors, r.errors);
    EXPECT_EQ(c.paths, WalkPaths(r.list));
    // A failed glob hands over no list at all, rather than an empty one.
    if (c.ready_code != 0) {
      EXPECT_EQ(nullptr, r.list);
    }
  }
}

// The same file is reached twice, by its plain name and by a wildcard, to compare the nodes that
// the two routes build.
TEST_F(GlobTest, PlainNodesAreRawAndWalkedNodesCarryAttributes) {
  ScopedChdir in(tree_.root());
  ASSERT_TRUE(in.ok());
  Recorder r;
  ASSERT_TRUE(Glob({"y.txt", "y*"}, &r));
  ASSERT_EQ(2u, ssh_adt_num_objects(r.list));
  // No ordering function was given and both base nodes are ".", so they are expected in the order
  // of the locations: plain first, walked last.
  SshFileCopyFile plain = static_cast<SshFileCopyFile>(
      ssh_adt_get(r.list, ssh_adt_get_handle_to_location(r.list, SSH_ADT_BEGINNING)));
  SshFileCopyFile walked = static_cast<SshFileCopyFile>(
      ssh_adt_get(r.list, ssh_adt_get_handle_to_location(r.list, SSH_ADT_END)));
  // A plain location becomes nodes from its text alone, without attributes. This is also why a
  // name that does not exist, such as "sub/no?such" above, expands without an error.
  EXPECT_EQ(nullptr, ssh_file_copy_file_get_attrs(plain));
  SshADTContainer plain_entries = ssh_file_copy_file_get_dir_entries(plain);
  ASSERT_NE(nullptr, plain_entries);
  SshFileCopyFile child = static_cast<SshFileCopyFile>(
      ssh_adt_get(plain_entries, ssh_adt_enumerate_start(plain_entries)));
  EXPECT_EQ(nullptr, ssh_file_copy_file_get_attrs(child));
  EXPECT_STREQ("y.txt", ssh_file_copy_file_get_name(child));
  EXPECT_EQ(plain, child->parent);

  ASSERT_NE(nullptr, ssh_file_copy_file_get_attrs(walked));
  SshADTContainer entries = ssh_file_copy_file_get_dir_entries(walked);
  ASSERT_NE(nullptr, entries);
  SshFileCopyFile found =
      static_cast<SshFileCopyFile>(ssh_adt_get(entries, ssh_adt_enumerate_start(entries)));
  ASSERT_NE(nullptr, ssh_file_copy_file_get_attrs(found));
  // y.txt holds the single byte "y", so a size of 1 shows that the attributes belong to the real
  // file.
  EXPECT_EQ(1u, ssh_file_copy_file_get_attrs(found)->size);
}

TEST_F(GlobTest, AbsolutePatternsMatchInTheirFolderOnly) {
  tree_.Dir("y");
  tree_.File("y/xa", "not at the top");
  const std::string root = tree_.root();
  Recorder r;
  // The base is the absolute folder itself, so the paths carry no "./" and the test need not
  // change directory.
  ASSERT_TRUE(Glob({root + "/x*.txt"}, &r));
  EXPECT_EQ(0, r.ready_code);
  EXPECT_EQ((Paths{root, root + "/xa.txt", root + "/xb.txt"}), WalkPaths(r.list));
  EXPECT_TRUE(r.errors.empty());
}

TEST_F(GlobTest, PatternRightBelowTheRootHasTheBaseSlash) {
  // Whatever "/" holds: /tmp is a folder that "/tm?" takes whole, and
  // nothing deeper is looked at.
  Recorder r;
  ASSERT_TRUE(Glob({"/tm?"}, &r));
  EXPECT_EQ(0, r.ready_code);
  EXPECT_EQ((Paths{"/", "/tmp"}), WalkPaths(r.list));

  // "/x*" against the real root listing.
  Paths expected{"/"};
  // What the root holds differs between machines, so the expectation is read from it. If it cannot
  // be opened or has no such name, only the base "/" remains in the list.
  if (DIR* d = opendir("/")) {
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] == 'x') expected.push_back(std::string("/") + e->d_name);
    closedir(d);
  }
  // The sort starts behind the base node, which comes first in walk order.
  std::sort(expected.begin() + 1, expected.end());
  Recorder x;
  ASSERT_TRUE(Glob({"/x*"}, &x));
  // Only the base is left, so nothing matched: the glob must then report an error instead of
  // returning a bare "/".
  if (expected.size() == 1) {
    EXPECT_EQ((Errors{{10, "No match (pattern ``/x*'')"}}), x.errors);
    EXPECT_EQ(10, x.ready_code);
  } else {
    EXPECT_EQ(expected, WalkPaths(x.list));
  }
}

TEST_F(GlobTest, CallersOrderingSortsTheResultAndTheWalkedLists) {
  ScopedChdir in(tree_.root());
  ASSERT_TRUE(in.ok());
  conn_ = ConnectLocal();
  ASSERT_NE(nullptr, conn_);
  std::string location = "x*";
  SshADTContainer locations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  ssh_adt_insert(locations, &location[0]);
  int calls = 0;
  Recorder r;
  // Called directly because the Glob helper passes no ordering function. The address of calls is
  // the ordering's context, and the count checked at the end shows that it arrived there.
  ssh_file_copy_glob(conn_, locations, ReverseByName, &calls, Recorder::OnListReady,
                     Recorder::OnError, &r);
  ASSERT_TRUE(r.WaitReady());
  ssh_adt_destroy(locations);
  // Siblings come in reverse, xdir before xb.txt before xa.txt, while the base still precedes its
  // children.
  EXPECT_EQ((Paths{".", "./xdir", "./xb.txt", "./xa.txt"}), WalkPaths(r.list));
  EXPECT_GT(calls, 0);
}

TEST_F(GlobTest, UnconnectedLocalEndpointIsConnectedByTheWalk) {
  ScopedChdir in(tree_.root());
  ASSERT_TRUE(in.ok());
  // Set before Glob runs, so the helper keeps this endpoint, which has no client yet, instead of
  // making a connected one.
  conn_ = ssh_file_copy_connection_new();
  Recorder r;
  ASSERT_TRUE(Glob({"y*"}, &r));
  EXPECT_EQ(0, r.ready_code);
  EXPECT_EQ((Paths{".", "./y.txt"}), WalkPaths(r.list));
  EXPECT_NE(nullptr, conn_->client);
}

TEST_F(GlobTest, LinksAreMatchedUnderTheirOwnNames) {
  tree_.Link("xlink", "a/bz");
  tree_.Link("xfile", "y.txt");
  ScopedChdir in(tree_.root());
  ASSERT_TRUE(in.ok());
  Recorder r;
  // The first location is plain and taken as written. The second walks through the link into a/bz,
  // where "?" matches the one-letter names c and d.
  ASSERT_TRUE(Glob({"xlink/c", "xl*/?"}, &r));
  EXPECT_EQ(0, r.ready_code);
  // The walk sorts the top list too: "." before "xlink".
  EXPECT_EQ((Paths{".", "./xlink", "./xlink/c", "./xlink/d", "xlink", "xlink/c"}),
            WalkPaths(r.list));
  Recorder f;
  ASSERT_TRUE(Glob({"xf*"}, &f));
  ASSERT_NE(nullptr, f.list);
  // The link to a file appears as xfile, not under its target's name y.txt.
  EXPECT_EQ((Paths{".", "./xfile"}), WalkPaths(f.list));
}

TEST_F(GlobTest, MissingBaseDirectoryReportsTheRecursionErrorThenNoMatch) {
  ScopedChdir in(tree_.root());
  ASSERT_TRUE(in.ok());
  Recorder r;
  ASSERT_TRUE(Glob({"nodir/x*", "y.txt"}, &r));
  // The failed walk gives two errors in a fixed order: the missing folder, then the pattern that
  // matched nothing. Neither stops the glob, so y.txt still makes it succeed.
  ASSERT_EQ(2u, r.errors.size());
  EXPECT_EQ(SSH_FC_ERROR_NO_SUCH_FILE, r.errors[0].first);
  // Position 0 means that the message begins with "fcr_"; the rest of its text is left open.
  EXPECT_EQ(0u, r.errors[0].second.find("fcr_")) << r.errors[0].second;
  EXPECT_EQ((std::pair<int, std::string>{10, "No match (pattern ``nodir/x*'')"}), r.errors[1]);
  EXPECT_EQ(0, r.ready_code);
  EXPECT_EQ((Paths{".", "./y.txt"}), WalkPaths(r.list));
}

TEST_F(GlobTest, LostConnectionEndsTheGlobThroughReady) {
  // Every request after the version exchange: the first fails fatally.
  SshFileServerTestOptions options = {};
  options.fail_request = 1;
  options.fail_status = SSH_FX_CONNECTION_LOST;
  ScopedChdir in(tree_.root());
  ASSERT_TRUE(in.ok());
  Recorder r;
  // The loss ends the whole run, not just the first pattern: even y.txt, a plain name that needs
  // no walk, yields no node. The failure arrives through ready alone, and the error callback stays
  // silent.
  ASSERT_TRUE(Glob({"x*", "y.txt", "a/*"}, &r, &options));
  EXPECT_EQ(SSH_FC_ERROR_CONNECTION_LOST, r.ready_code);
  EXPECT_NE(std::string::npos, r.ready_message.find("connection lost")) << r.ready_message;
  EXPECT_EQ(nullptr, r.list);
  EXPECT_TRUE(r.errors.empty());
}

}  // namespace
