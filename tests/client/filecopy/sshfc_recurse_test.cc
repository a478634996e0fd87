// The recursion in process: against our server on real folders (links to
// folders and files, empty folders, literal names, filter answers, link
// cycles, the no-follow walk) and against a scripted server for what no
// sound server does (a stat that keeps answering "link", a refused
// folder, a connection that breaks or goes away in the middle of each request).
#include "client/filecopy/sshfc_recurse.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/sftp/sshfileserver.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace {

using kvtest::sftp::RunFor;
using kvtest::sftp::RunUntil;
using kvtest::sftp::ScriptedServer;

// The %s takes the entry's own name, not its full path: a looping link at d/up is expected in the
// text as just "up".
const char kLoopFormat[] =
    "fcr_process: %s: Max symlink count for depth exceeded (we have very probably "
    "encountered a symlink loop. See man-page for velcopy2).";

// The formatted text comes from the heap, so it is copied into the std::string before ssh_xfree
// releases it.
std::string LoopText(const std::string& name) {
  char* text = ssh_file_copy_format(kLoopFormat, name.c_str());
  std::string s(text);
  ssh_xfree(text);
  return s;
}

// One node of a result tree, by full path.
struct Node {
  // Stays 0 when the entry carries no attributes, so a type check also fails for an entry that was
  // never statted.
  unsigned int type = 0;
  uint64_t size = 0;
  bool has_entries = false;  // dir_entries exists
  // 0 both for an empty list and for no list at all; has_entries tells the two apart.
  size_t entries = 0;
};
using Tree = std::map<std::string, Node>;

// Flattens a result list into a map from full path to node, going down through dir_entries. The
// list is only read. Should two entries share a path, the later one replaces the earlier, so the
// map cannot show duplicates; tests that care about repeats look at the filter's log or at entry
// counts instead.
void Collect(SshADTContainer list, Tree* out) {
  for (SshADTHandle h = ssh_adt_enumerate_start(list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(list, h)) {
    SshFileCopyFile f = static_cast<SshFileCopyFile>(ssh_adt_get(list, h));
    char* path = ssh_file_copy_file_full_path(f);
    Node n;
    if (f->attributes) {
      n.type = f->attributes->type;
      n.size = f->attributes->size;
    }
    n.has_entries = f->dir_entries != nullptr;
    if (f->dir_entries) {
      n.entries = ssh_adt_num_objects(f->dir_entries);
      Collect(f->dir_entries, out);
    }
    // Checked for every entry of every result, so any test that builds a tree also proves that the
    // walk closed the folders it opened.
    EXPECT_EQ(f->handle, nullptr) << path << ": a directory handle was left open";
    (*out)[path] = n;
    ssh_xfree(path);
  }
}

std::set<std::string> Paths(const Tree& tree) {
  std::set<std::string> paths;
  for (const auto& p : tree) paths.insert(p.first);
  return paths;
}

// Everything one run reported, and the filter it ran with (none: the
// recursion runs without one) with what that saw.
struct Walked : kvtest::filecopy::Recorder {
  std::function<int(const std::string&, unsigned int)> filter;
  // One element per question, in the order asked and with repeats kept, so that a second question
  // about the same entry shows up.
  std::vector<std::pair<std::string, unsigned int>> asked;

  // Runs after the ready callback has been recorded, inside it.
  std::function<void()> after_ready;

  static void OnReady(SshFileCopyError error, const char* message, SshADTContainer list,
                      void* context) {
    Walked* r = static_cast<Walked*>(context);
    OnListReady(error, message, list, context);
    if (r->after_ready) r->after_ready();
  }
  // A run that ended without a list gives an empty tree, the same as a run with an empty list;
  // tests that need the difference check the list pointer itself.
  Tree ResultTree() const {
    Tree t;
    if (list) Collect(list, &t);
    return t;
  }
  // Bridges the C callback to the std::function. The answers used in these tests are 0 to leave an
  // entry out, 1 to take it without reading it, and 3 to take it and read it. Missing attributes
  // are logged as type 0.
  static int OnFilter(const char* full_path, const SshFileAttributesStruct* attributes,
                      void* context) {
    Walked* r = static_cast<Walked*>(context);
    unsigned int type = attributes ? attributes->type : 0;
    // Logged before the filter runs, so the question is on record even when the filter changes the
    // disk, as one test does.
    r->asked.emplace_back(full_path, type);
    return r->filter(full_path, type);
  }
};

// Fixture for walks over real files in a temporary tree. A test fills tree_, gets a connection
// into connection_, calls Walk and then compares the recorded result with paths built by P. The
// fixture owns the connection and frees it at the end.
class RecurseTest : public kvtest::filecopy::EventLoopTest {
 protected:
  void TearDown() override {
    // May be null here: the scripted fixture frees the connection itself first, and some tests
    // never leave one behind. Freed before the base teardown, while what the base set up still
    // exists.
    ssh_file_copy_connection_free(connection_);
    connection_ = nullptr;
    EventLoopTest::TearDown();
  }

  void ConnectLocal() {
    connection_ = kvtest::filecopy::ConnectLocal();
    ASSERT_NE(connection_, nullptr);
  }

  // Walks one path to the end; then serves the loop a while longer, so
  // that a second ready would be seen.
  void Walk(Walked* run, const std::string& path, int link_flag = 0) {
    // Lives on the stack, which is enough because this function waits for the ready callback
    // before it returns. It is passed only when link_flag is set; otherwise the recursion gets a
    // null ordering and follows links.
    SshFileCopyRecurseOrderingStruct ordering{link_flag, nullptr, nullptr};
    // OnFilter is handed over only when a filter is set, since calling an empty std::function
    // would throw.
    ssh_file_copy_recurse_path(connection_, path.c_str(), link_flag ? &ordering : nullptr,
                               run->filter ? Walked::OnFilter : nullptr, Walked::OnReady,
                               Walked::OnError, run);
    ASSERT_TRUE(run->WaitReady());
    RunFor(20);
    EXPECT_EQ(run->ready_count, 1);
  }

  // An empty name stands for the root itself. The results are used as map keys and compared as
  // strings, so they have to be spelled exactly as the recursion builds its full paths.
  std::string P(const std::string& rel) const { return rel.empty() ? root_ : tree_.path(rel); }

  kvtest::filecopy::LocalTree tree_;
  // Initialised from tree_, so it must stay declared after it.
  const std::string root_ = tree_.root();
  SshFileCopyConnection connection_ = nullptr;
};

// Each folder reached through the link appears twice, once under each name: real and ln bring four
// paths each, which with the root and fl makes ten.
TEST_F(RecurseTest, ALinkToAFolderIsWalkedUnderTheLinksNameWithTheTargetsContents) {
  ConnectLocal();
  tree_.Dir("real");
  tree_.Dir("real/sub");
  tree_.SizedFile("real/f1", 11);
  tree_.SizedFile("real/sub/f2", 22);
  tree_.Link("ln", "real");
  tree_.Link("fl", "real/f1");
  Walked run;
  Walk(&run, root_);
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  EXPECT_EQ(run.ready_message, "Recursion complete.");
  EXPECT_TRUE(run.errors.empty());
  Tree t = run.ResultTree();
  EXPECT_EQ(Paths(t), (std::set<std::string>{P(""), P("real"), P("real/f1"), P("real/sub"),
                                             P("real/sub/f2"), P("ln"), P("ln/f1"), P("ln/sub"),
                                             P("ln/sub/f2"), P("fl")}));
  // A followed link takes over the type of its target; nothing in the entry says symlink any more.
  EXPECT_EQ(t[P("ln")].type, SSH_FILEXFER_TYPE_DIRECTORY);
  // Only direct entries count: f1 and sub. The file f2 belongs to the list of ln/sub.
  EXPECT_EQ(t[P("ln")].entries, 2u);
  EXPECT_EQ(t[P("ln/sub/f2")].size, 22u);
  EXPECT_EQ(t[P("fl")].type, SSH_FILEXFER_TYPE_REGULAR);
  EXPECT_EQ(t[P("fl")].size, 11u);

  // The link itself given as the location.
  Walked top;
  Walk(&top, P("ln"));
  EXPECT_TRUE(top.errors.empty());
  Tree l = top.ResultTree();
  EXPECT_EQ(Paths(l), (std::set<std::string>{P("ln"), P("ln/f1"), P("ln/sub"), P("ln/sub/f2")}));
  EXPECT_EQ(l[P("ln")].type, SSH_FILEXFER_TYPE_DIRECTORY);
}

// An empty folder and a file both have zero entries, but only the folder has a list. That
// difference is what has_entries checks here.
TEST_F(RecurseTest, AnEmptyFolderIsKeptWithAnEmptyListAndFilesHaveNone) {
  ConnectLocal();
  tree_.Dir("empty");
  tree_.SizedFile("f", 3);
  Walked run;
  Walk(&run, root_);
  EXPECT_TRUE(run.errors.empty());
  Tree t = run.ResultTree();
  EXPECT_TRUE(t[P("empty")].has_entries);
  EXPECT_EQ(t[P("empty")].entries, 0u);
  EXPECT_FALSE(t[P("f")].has_entries);
  EXPECT_EQ(t[P("")].entries, 2u);
}

TEST_F(RecurseTest, AFolderThatCannotBeOpenedIsKeptEmptyAndReported) {
  ConnectLocal();
  tree_.Dir("gone");
  tree_.SizedFile("gone/x", 1);
  tree_.SizedFile("f", 1);
  // The folder goes between its listing and its opening.
  Walked run;
  std::string gone = P("gone");
  // The filter serves as a hook: it is asked about the folder after the parent was listed and
  // before the folder itself is opened. Removing it at that moment makes the open fail on an entry
  // already known to be a folder.
  run.filter = [gone](const std::string& path, unsigned int) {
    if (path == gone) {
      // The file goes first because rmdir only removes an empty folder.
      unlink((gone + "/x").c_str());
      rmdir(gone.c_str());
    }
    // 3 asks for the folder to be read, without which the failing open would never be tried.
    return 3;
  };
  Walk(&run, root_);
  // Trouble with a single entry goes to the error callback only; the walk as a whole still ends
  // with OK.
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].first, SSH_FC_ERROR_NO_SUCH_FILE);
  EXPECT_EQ(run.errors[0].second,
            "fcr_opendir: gone (src): no such file (server msg: 'No such file')");
  Tree t = run.ResultTree();
  // Asserted before the lookup below, because operator[] on a map would create a default node for
  // a missing path.
  ASSERT_EQ(t.count(P("gone")), 1u);
  EXPECT_TRUE(t[P("gone")].has_entries);
  EXPECT_EQ(t[P("gone")].entries, 0u);
  EXPECT_EQ(t.count(P("f")), 1u);
}

TEST_F(RecurseTest, NamesAreLiteralEscapesIncluded) {
  ConnectLocal();
  tree_.SizedFile("a\\#b", 5);  // a, backslash, #, b
  // The two sizes tell the files apart: if the backslash were dropped as an escape, the lookup
  // would land on this file and report 9 instead of 5.
  tree_.SizedFile("a#b", 9);
  // Found by reading the folder: both, under their own names.
  Walked listed;
  Walk(&listed, root_);
  EXPECT_TRUE(listed.errors.empty());
  Tree t = listed.ResultTree();
  EXPECT_EQ(t[P("a\\#b")].size, 5u);
  EXPECT_EQ(t[P("a#b")].size, 9u);
  // Named directly: the backslash is part of the name, not an escape.
  Walked named;
  Walk(&named, P("a\\#b"));
  EXPECT_TRUE(named.errors.empty());
  Tree n = named.ResultTree();
  ASSERT_EQ(Paths(n), std::set<std::string>{P("a\\#b")});
  EXPECT_EQ(n[P("a\\#b")].size, 5u);
}

// Folders and files get different answers, and the result is checked along with the list of
// questions, since a wrongly read folder could be dropped from the result and still have been
// asked about.
TEST_F(RecurseTest, FilterAnswersDecideWhatIsTakenAndWhatIsRead) {
  ConnectLocal();
  for (const char* d : {"zero", "one", "three"}) {
    tree_.Dir(d);
    tree_.SizedFile(std::string(d) + "/in", 1);
  }
  tree_.SizedFile("file0", 1);
  tree_.SizedFile("file1", 1);
  Walked run;
  std::map<std::string, int> answers = {{P("zero"), 0}, {P("one"), 1},  {P("three"), 3},
                                        {P("file0"), 0}, {P("file1"), 1}};
  run.filter = [&](const std::string& path, unsigned int) {
    auto it = answers.find(path);
    // Paths without a planned answer, here the root and three/in, are taken and read.
    return it == answers.end() ? 3 : it->second;
  };
  Walk(&run, root_);
  EXPECT_TRUE(run.errors.empty());
  Tree t = run.ResultTree();
  // zero and file0 are gone entirely, one is there without one/in, and only three brings its
  // content along.
  EXPECT_EQ(Paths(t), (std::set<std::string>{P(""), P("one"), P("three"), P("three/in"),
                                             P("file1")}));
  EXPECT_FALSE(t[P("one")].has_entries) << "answer 1 takes a folder without reading it";
  EXPECT_EQ(t[P("three")].entries, 1u);
  // Each entry is asked once, with its full path and type; nothing below
  // a folder answered 0 or 1 is asked about.
  std::map<std::string, int> times;
  for (const auto& a : run.asked) times[a.first]++;
  EXPECT_EQ(times, (std::map<std::string, int>{{P(""), 1}, {P("zero"), 1}, {P("one"), 1},
                                               {P("three"), 1}, {P("three/in"), 1},
                                               {P("file0"), 1}, {P("file1"), 1}}));
  const std::set<std::string> files = {P("file0"), P("file1"), P("three/in")};
  for (const auto& a : run.asked)
    EXPECT_EQ(a.second, files.count(a.first) ? SSH_FILEXFER_TYPE_REGULAR
                                             : SSH_FILEXFER_TYPE_DIRECTORY)
        << a.first;
}

// A link is refused where its target is a folder already above it on the path walked. From a, the
// link a/l leads to b and is fine, but a/l/l would lead back to a. The same holds from b, and d/up
// points at the root.
TEST_F(RecurseTest, LinksBackUpTheTreeAreRefusedAndTheRestIsWalked) {
  ConnectLocal();
  // A link to its own folder's parent, and two folders linking to each
  // other.
  tree_.Dir("d");
  tree_.SizedFile("d/f", 1);
  tree_.Link("d/up", "..");
  tree_.Dir("a");
  tree_.Dir("b");
  tree_.SizedFile("a/fa", 1);
  tree_.SizedFile("b/fb", 1);
  tree_.Link("a/l", "../b");
  tree_.Link("b/l", "../a");
  Walked run;
  Walk(&run, root_);
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  // Two of the three texts are equal, because the message holds only the bare name and both inner
  // links are called l.
  std::vector<std::pair<int, std::string>> loops = {
      {SSH_FC_ERROR_ELOOP, LoopText("l")},
      {SSH_FC_ERROR_ELOOP, LoopText("l")},
      {SSH_FC_ERROR_ELOOP, LoopText("up")},
  };
  std::vector<std::pair<int, std::string>> errors = run.errors;
  // The order in which a real folder lists its entries is not fixed, so both sides are sorted; the
  // comparison still counts repeats.
  std::sort(errors.begin(), errors.end());
  std::sort(loops.begin(), loops.end());
  EXPECT_EQ(errors, loops);
  // Each crosswise link is entered once, giving a/l/fb and b/l/fa, while the refused links a/l/l,
  // b/l/l and d/up are left out of the result.
  EXPECT_EQ(Paths(run.ResultTree()),
            (std::set<std::string>{P(""), P("d"), P("d/f"), P("a"), P("a/fa"), P("a/l"),
                                   P("a/l/fb"), P("b"), P("b/fb"), P("b/l"), P("b/l/fa")}));
}

TEST_F(RecurseTest, TheNoFollowWalkHandsLinksOverAsLinksAndNeverEntersThem) {
  ConnectLocal();
  tree_.Dir("dir");
  tree_.SizedFile("dir/in", 1);
  tree_.SizedFile("f", 4);
  tree_.Link("ln", "dir");
  tree_.Link("fl", "f");
  tree_.Link("dangling", "nowhere");
  Walked nofollow;
  // Answers 3 even for links, so it is the link flag and not the filter that keeps the walk from
  // entering them.
  nofollow.filter = [](const std::string&, unsigned int) { return 3; };
  Walk(&nofollow, root_, 1);
  EXPECT_TRUE(nofollow.errors.empty());
  Tree t = nofollow.ResultTree();
  // dangling is listed like any other entry because its target is never looked up.
  EXPECT_EQ(Paths(t), (std::set<std::string>{P(""), P("dir"), P("dir/in"), P("f"), P("ln"),
                                             P("fl"), P("dangling")}));
  for (const char* link : {"ln", "fl", "dangling"}) {
    EXPECT_EQ(t[P(link)].type, SSH_FILEXFER_TYPE_SYMLINK) << link;
    EXPECT_FALSE(t[P(link)].has_entries) << link;
  }
  std::map<std::string, unsigned int> seen(nofollow.asked.begin(), nofollow.asked.end());
  // The filter has to see the link type too, not the type of the target, or it could not decide
  // about links.
  EXPECT_EQ(seen[P("ln")], SSH_FILEXFER_TYPE_SYMLINK);
  EXPECT_EQ(seen[P("dangling")], SSH_FILEXFER_TYPE_SYMLINK);

  // The same tree walked the usual way: links are followed, and the
  // dangling one is reported and left out.
  Walked follow;
  Walk(&follow, root_, 0);
  ASSERT_EQ(follow.errors.size(), 1u);
  EXPECT_EQ(follow.errors[0].first, SSH_FC_ERROR_NO_SUCH_FILE);
  EXPECT_EQ(follow.errors[0].second,
            "fcr_stat: dangling (src): no such file (server msg: 'No such file')");
  Tree f = follow.ResultTree();
  EXPECT_EQ(f.count(P("ln/in")), 1u);
  EXPECT_EQ(f.count(P("dangling")), 0u);
}

// A failing start location is reported through the error callback like any other entry. Its name
// is the whole path as the caller gave it, so the message shows the full path where messages for
// entries found in a folder show a bare name.
TEST_F(RecurseTest, AMissingEntryIsReportedAndTheWalkStillCompletes) {
  ConnectLocal();
  Walked run;
  Walk(&run, P("missing"));
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  EXPECT_EQ(run.ready_message, "Recursion complete.");
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].first, SSH_FC_ERROR_NO_SUCH_FILE);
  EXPECT_EQ(run.errors[0].second, "fcr_parse_raw: " + P("missing") +
                                       " (src): no such file (server msg: 'No such file')");
  // A completed walk hands over a list even when nothing was found; a null list is what the tests
  // expect when the walk itself fails.
  ASSERT_NE(run.list, nullptr);
  EXPECT_EQ(ssh_adt_num_objects(run.list), 0u);
}

TEST_F(RecurseTest, AnEmptyListCompletesWithAnEmptyResult) {
  ConnectLocal();
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  Walked run;
  // Called directly, since Walk always starts from one path and cannot pass an empty list. The
  // input list stays with the caller, who destroys it below.
  ssh_file_copy_recurse(connection_, list, nullptr, nullptr, Walked::OnReady, Walked::OnError,
                        &run);
  ASSERT_TRUE(run.WaitReady());
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  EXPECT_EQ(run.ready_message, "Recursion complete.");
  ASSERT_NE(run.list, nullptr);
  EXPECT_EQ(ssh_adt_num_objects(run.list), 0u);
  ssh_adt_destroy(list);
}

TEST_F(RecurseTest, ALocalEndpointWithoutAClientIsConnectedFirst) {
  // A fresh connection has neither host nor client set here; the walk has to connect it before the
  // first request, and the client it made stays on the connection.
  connection_ = ssh_file_copy_connection_new();
  tree_.SizedFile("f", 7);
  Walked run;
  Walk(&run, root_);
  EXPECT_NE(connection_->client, nullptr);
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  EXPECT_EQ(Paths(run.ResultTree()), (std::set<std::string>{P(""), P("f")}));
}

// Orders by name, backwards; counts its calls.
int Backwards(const void* a, const void* b, void* context) {
  ++*static_cast<int*>(context);
  return -strcmp(ssh_file_copy_file_get_name(static_cast<SshFileCopyFile>(const_cast<void*>(a))),
                 ssh_file_copy_file_get_name(static_cast<SshFileCopyFile>(const_cast<void*>(b))));
}

// The top entries go in as a, m, c and must come out as m, c, a; inside m the files must come out
// as z, y, x. That shows the ordering is applied to the outer list and to the list of a folder
// alike.
TEST_F(RecurseTest, EveryResultListCarriesTheCallersOrdering) {
  ConnectLocal();
  tree_.Dir("m");
  for (const char* f : {"a", "c", "m/x", "m/z", "m/y"}) tree_.SizedFile(f, 1);
  int compares = 0;
  // The leading 0 leaves links followed; here only the comparison and its context matter.
  SshFileCopyRecurseOrderingStruct ordering{0, Backwards, &compares};
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  for (const char* top : {"a", "m", "c"}) {
    SshFileCopyFile entry = ssh_file_copy_file_new();
    ssh_file_copy_file_set_name(entry, ssh_xstrdup(P(top).c_str()));
    ssh_adt_insert(list, entry);
  }
  Walked run;
  ssh_file_copy_recurse(connection_, list, &ordering, nullptr, Walked::OnReady,
                        Walked::OnError, &run);
  ASSERT_TRUE(run.WaitReady());
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  // Compared as a vector, not a set, because the sequence is the point of this test.
  EXPECT_EQ(kvtest::filecopy::WalkPaths(run.list),
            (std::vector<std::string>{P("m"), P("m/z"), P("m/y"), P("m/x"), P("c"), P("a")}));
  EXPECT_GT(compares, 0);
  ssh_adt_destroy(list);
}

TEST_F(RecurseTest, AnEndpointThatCannotBeConnectedEndsTheWalkOnce) {
  // A named host without a lent client is never connected here.
  connection_ = ssh_file_copy_connection_new();
  connection_->host = ssh_xstrdup("elsewhere");
  tree_.SizedFile("f", 1);
  Walked run;
  Walk(&run, root_);
  EXPECT_EQ(run.ready_code, SSH_FC_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(run.ready_message, "Connecting to source failed");
  // Null rather than empty: no walk took place, so there is no result to hand over. Compare the
  // missing entry above, which still yields a list.
  EXPECT_EQ(run.list, nullptr);
  EXPECT_TRUE(run.errors.empty());
}

// An entry that already has dir_entries is walked by that list. The file other exists on disk next
// to chosen, so it would turn up in the result if the folder were read again.
TEST_F(RecurseTest, KnownEntriesAreWalkedWithoutReadingTheirFolderAgain) {
  ConnectLocal();
  tree_.Dir("base");
  tree_.SizedFile("base/chosen", 2);
  tree_.SizedFile("base/other", 3);
  // A base folder that holds one chosen entry, as the glob hands it over.
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  SshFileCopyFile base = ssh_file_copy_file_new();
  ssh_file_copy_file_set_name(base, ssh_xstrdup(P("base").c_str()));
  SshFileCopyFile chosen = ssh_file_copy_file_new();
  // A bare name is enough, since the full path base/chosen is put together from the parent it is
  // added to.
  ssh_file_copy_file_set_name(chosen, ssh_xstrdup("chosen"));
  ssh_file_copy_file_add_entry(base, chosen);
  ssh_adt_insert(list, base);
  Walked run;
  ssh_file_copy_recurse(connection_, list, nullptr, nullptr, Walked::OnReady, Walked::OnError,
                        &run);
  ASSERT_TRUE(run.WaitReady());
  EXPECT_TRUE(run.errors.empty());
  Tree t = run.ResultTree();
  EXPECT_EQ(Paths(t), (std::set<std::string>{P("base"), P("base/chosen")}));
  EXPECT_EQ(t[P("base/chosen")].size, 2u);
  // The caller's entries are untouched: still raw.
  EXPECT_EQ(base->attributes, nullptr);
  EXPECT_EQ(chosen->attributes, nullptr);
  ssh_adt_destroy(list);
}

// ---------------------------------------------------------------------------
// A scripted server that serves a small made-up tree, for answers no sound
// server gives.

struct FakeEntry {
  // File type and permission bits together, as in st_mode.
  uint32_t mode;
  std::vector<std::string> children;  // of a folder
};

// Fixture in which the server's answers come from a map instead of the disk. Start installs a
// server and puts a client on the connection; Walk then sends requests that Answer looks up by
// path. Results are compared with the made-up paths directly, not through P.
class ScriptedRecurseTest : public RecurseTest {
 protected:
  void TearDown() override {
    // The client goes before the server it talks to. The pointer is nulled because the base
    // teardown frees it once more.
    ssh_file_copy_connection_free(connection_);
    connection_ = nullptr;
    if (server_) {
      EXPECT_EQ(server_->faults(), 0);
    }
    server_.reset();
    RecurseTest::TearDown();
  }

  // Serves `tree` (paths as the client asks for them); a request of type
  // hang_on (0: none) ends the connection instead of being answered, or
  // with garble set gets bytes that are no reply at all.
  void Start(std::map<std::string, FakeEntry> tree, unsigned int hang_on = 0,
             bool garble = false) {
    tree_ = std::move(tree);
    // When a test starts several servers, the faults of the previous one are checked here, before
    // it is replaced and its count is lost.
    if (server_) {
      EXPECT_EQ(server_->faults(), 0);
    }
    server_.reset(new ScriptedServer());
    server_->set_handler([this, hang_on, garble](const SshFilexferRequest& q) {
      // This comes before Answer, so a request of the chosen type never gets a proper reply, while
      // the requests leading up to it do.
      if (q.type == hang_on) return garble ? server_->Raw(std::string(8, '\xff'))
                                           : server_->Hangup();
      Answer(q);
    });
    // An existing endpoint is kept and only its client is set; a test that restarts has to free
    // the old one first, as the loop over the failure cases does.
    if (connection_ == nullptr) connection_ = ssh_file_copy_connection_new();
    bool ok = false;
    connection_->client = kvtest::sftp::WrapAndWait(server_->TakeClientEnd(), &ok);
    ASSERT_TRUE(ok);
  }

  // The flags say which fields count. Version 3 attributes have no type field, so the type of an
  // entry can only come from the mode bits.
  static SshFilexferAttrs AttrsOf(uint32_t mode) {
    SshFilexferAttrs a;
    a.flags = SSH_FILEXFER_V3_ATTR_PERMISSIONS | SSH_FILEXFER_V3_ATTR_SIZE;
    a.permissions = mode;
    a.size = 1;
    return a;
  }

  // Answers from the map alone. LSTAT and STAT give the same mode, so a link stays a link however
  // often it is followed, which no real file system would do.
  void Answer(const SshFilexferRequest& q) {
    SshFilexferReply y;
    y.id = q.id;
    // READDIR names a handle and the other requests a path. As OPENDIR below gives out the path
    // itself as the handle, both find the same entry.
    auto it = tree_.find(q.type == SSH_FXP_READDIR ? q.handle : q.path);
    switch (q.type) {
      case SSH_FXP_LSTAT:
      case SSH_FXP_STAT:
        if (it == tree_.end()) return server_->Status(q.id, SSH_FX_NO_SUCH_FILE);
        y.type = SSH_FXP_ATTRS;
        y.attrs = AttrsOf(it->second.mode);
        return server_->Reply(y);
      case SSH_FXP_REALPATH:
        y.type = SSH_FXP_NAME;
        // A leading slash is all that is added, so top becomes /top and two different paths never
        // resolve to the same folder.
        y.names.push_back(SshFilexferName{"/" + q.path, "", {}});
        return server_->Reply(y);
      case SSH_FXP_OPENDIR:
        if (q.path == refused_) {
          y.type = SSH_FXP_STATUS;
          y.status = SSH_FX_PERMISSION_DENIED;
          y.has_message = true;
          y.message = "Permission denied";
          return server_->Reply(y);
        }
        y.type = SSH_FXP_HANDLE;
        y.handle = q.path;
        return server_->Reply(y);
      case SSH_FXP_READDIR:
        // The first read of a handle inserts it and returns all children; the next finds it
        // already there and gets end of file. Without this the client would be given the same
        // names forever.
        if (it == tree_.end() || !listed_.insert(q.handle).second)
          return server_->Status(q.id, SSH_FX_EOF);
        y.type = SSH_FXP_NAME;
        // A child's mode is taken from its own map entry, so a folder top that lists f needs an
        // entry top/f as well.
        for (const std::string& child : it->second.children)
          y.names.push_back(
              SshFilexferName{child, child, AttrsOf(tree_[q.handle + "/" + child].mode)});
        return server_->Reply(y);
      default:
        // Requests without a case of their own, such as closing a handle, simply succeed.
        return server_->Status(q.id, SSH_FX_OK);
    }
  }

  size_t Count(unsigned int type) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& q : server_->requests) n += q.type == type;
    return n;
  }

  std::unique_ptr<ScriptedServer> server_;
  // Hides the base member of the same name, so inside this class tree_ means the made-up map,
  // while P still builds paths in the real temporary tree.
  std::map<std::string, FakeEntry> tree_;
  // Folders already listed, by handle. Start does not clear it, so a test that walks the same
  // paths again has to.
  std::set<std::string> listed_;
  std::string refused_;
};

// Octal POSIX modes: the leading digits give the file type and the last three the permissions, so
// 040755 is a directory with 0755.
constexpr uint32_t kDir = 040755, kFile = 0100644, kLink = 0120777;

TEST_F(ScriptedRecurseTest, ALinkThatKeepsResolvingToALinkIsGivenUpAtThe65thFollow) {
  Start({{"l", {kLink, {}}}});
  Walked run;
  Walk(&run, "l");
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].first, SSH_FC_ERROR_ELOOP);
  EXPECT_EQ(run.errors[0].second, LoopText("l"));
  // Each follow costs one STAT, and each is answered with a link again. The count pins the limit
  // exactly: 64 follows are tolerated, the 65th ends in the loop error.
  EXPECT_EQ(Count(SSH_FXP_STAT), 65u);
  ASSERT_NE(run.list, nullptr);
  EXPECT_EQ(ssh_adt_num_objects(run.list), 0u);
}

TEST_F(ScriptedRecurseTest, ARefusedFolderIsReportedWithTheServersMessageAndKeptEmpty) {
  // Has to be the path as OPENDIR sends it, not the bare name. The child x needs no map entry
  // because the folder is never listed.
  refused_ = "top/closed";
  Start({{"top", {kDir, {"closed", "f"}}}, {"top/closed", {kDir, {"x"}}},
         {"top/f", {kFile, {}}}});
  Walked run;
  Walk(&run, "top");
  EXPECT_EQ(run.ready_code, SSH_FC_OK);
  ASSERT_EQ(run.errors.size(), 1u);
  EXPECT_EQ(run.errors[0].first, SSH_FC_ERROR_PERMISSION_DENIED);
  EXPECT_EQ(run.errors[0].second,
            "fcr_opendir: closed (src): permission denied (server msg: 'Permission denied')");
  Tree t = run.ResultTree();
  EXPECT_EQ(Paths(t), (std::set<std::string>{"top", "top/closed", "top/f"}));
  EXPECT_TRUE(t["top/closed"].has_entries);
  EXPECT_EQ(t["top/closed"].entries, 0u);
}

TEST_F(ScriptedRecurseTest, ALostOrBrokenConnectionEndsTheWalkOnceWithItsText) {
  struct Case {
    unsigned int request;
    bool garble;       // the reply is garbage rather than the stream ending
    // For STAT this is ln, since following a link is what makes the walk send one; the earlier
    // requests are about top.
    const char* name;  // the entry the failed request was about
  };
  const Case cases[] = {
      {SSH_FXP_LSTAT, false, "top"},   {SSH_FXP_REALPATH, false, "top"},
      {SSH_FXP_OPENDIR, false, "top"}, {SSH_FXP_READDIR, false, "top"},
      {SSH_FXP_STAT, false, "ln"},     {SSH_FXP_READDIR, true, "top"},
      {SSH_FXP_STAT, true, "ln"},
  };
  // The caller may also free the endpoint, and with it the client, as soon
  // as it hears of the failure.
  auto check = [this](const Case& c, bool free_in_ready) {
    SCOPED_TRACE(testing::Message() << c.request << (c.garble ? " garbled" : " lost")
                                    << (free_in_ready ? ", freed in ready" : ""));
    Start({{"top", {kDir, {"f", "ln"}}}, {"top/f", {kFile, {}}}, {"top/ln", {kLink, {}}}},
          c.request, c.garble);
    Walked run;
    if (free_in_ready) {
      // Frees the connection from inside the callback, so the walk must not touch it after
      // reporting. Nulling the pointer makes the free after the walk harmless.
      run.after_ready = [this] {
        ssh_file_copy_connection_free(connection_);
        connection_ = nullptr;
      };
    }
    Walk(&run, "top");
    if (c.garble) {
      EXPECT_EQ(run.ready_code, SSH_FC_ERROR_PROTOCOL_MISMATCH);
      EXPECT_EQ(run.ready_message, std::string(c.name) + " (src): bad message");
    } else {
      EXPECT_EQ(run.ready_code, SSH_FC_ERROR_CONNECTION_LOST);
      EXPECT_EQ(run.ready_message, std::string(c.name) + " (src): connection lost");
    }
    EXPECT_EQ(run.list, nullptr);
    // A lost connection is not the fault of one entry, so it is reported through the ready
    // callback alone.
    EXPECT_TRUE(run.errors.empty());
    ssh_file_copy_connection_free(connection_);
    connection_ = nullptr;
    // Otherwise the next round would get end of file on its first read of top, see an empty
    // folder, and never reach ln for the STAT cases.
    listed_.clear();
  };
  for (const Case& c : cases) {
    check(c, false);
    check(c, true);
  }
}

}  // namespace
