// The transfer machine between two local endpoints served in process: the
// run's answers (empty list, a destination that must be a folder, fatal
// statuses), where files land, the overwrite question, truncation,
// permissions, removal of the source, aborts at every stage, names that
// would leave the destination folder, a source that cannot be opened, names
// holding a backslash and names made safe for Windows file systems.
#include "client/filecopy/sshfc_transfer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/filecopy/sshfilecopy.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileserver.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "tests/client/filecopy/filecopy_test_support.h"

namespace {

using kvtest::filecopy::ConnectLocal;
using kvtest::filecopy::EventLoopTest;
using kvtest::filecopy::LocalTree;
using kvtest::filecopy::Recorder;
using kvtest::filecopy::RunFor;
using kvtest::filecopy::RunUntil;
using kvtest::filecopy::ScopedChdir;

SshFileCopyFile Node(const std::string& name) {
  SshFileCopyFile f = ssh_file_copy_file_new();
  ssh_file_copy_file_set_name(f, ssh_xstrdup(name.c_str()));
  return f;
}

// A file list of raw items (known by name only), as the glob leaves plain
// locations before the recursion.
SshADTContainer ListOf(const std::vector<std::string>& names) {
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  for (const auto& n : names) ssh_adt_insert(list, Node(n));
  return list;
}

// A base folder node holding raw entries, as the glob and the recursion
// hand over the entries chosen in one folder.
SshADTContainer BaseWith(const std::string& base, const std::vector<std::string>& entries) {
  SshFileCopyFile top = Node(base);
  for (const auto& e : entries) ssh_file_copy_file_add_entry(top, Node(e));
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  ssh_adt_insert(list, top);
  return list;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) names.insert(e->d_name);
  closedir(d);
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Answers overwrite questions from a queue, or keeps the question open.
struct OverwriteScript {
  std::deque<std::pair<int, std::string>> answers;
  std::vector<std::string> asked;  // destination names asked about
  bool hold = false;
  SshFileCopyOverwriteAnswerCB held = nullptr;
  void* held_context = nullptr;

  static void On(SshFileCopyFile, SshFileCopyFile dest, SshFileCopyOverwriteAnswerCB answer,
                 void* answer_context, void* context) {
    OverwriteScript* s = static_cast<OverwriteScript*>(context);
    s->asked.push_back(ssh_file_copy_file_get_name(dest));
    if (s->hold || s->answers.empty()) {
      s->held = answer;
      s->held_context = answer_context;
      return;
    }
    auto a = s->answers.front();
    s->answers.pop_front();
    answer(a.first, answer_context, a.second.c_str());
  }
};

class TransferTest : public EventLoopTest {
 protected:
  // Fixtures whose servers misbehave set their options here.
  virtual void Configure() {}

  void SetUp() override {
    EventLoopTest::SetUp();
    Configure();
    src_ = ConnectLocal(&src_options_);
    dst_ = ConnectLocal(&dst_options_);
    ASSERT_NE(nullptr, src_);
    ASSERT_NE(nullptr, dst_);
    attrs_.max_buffers = 4;
    attrs_.file_mode = 0100644;
    attrs_.dir_mode = 040755;
    attrs_.recurse = true;
  }
  void TearDown() override {
    if (list_) ssh_adt_destroy(list_);
    ssh_file_copy_connection_free(src_);
    ssh_file_copy_connection_free(dst_);
    EventLoopTest::TearDown();
  }

  // Starts a run over `list` (the test owns it) into dest.
  SshOperationHandle Start(SshADTContainer list, const std::string& dest) {
    if (list_) ssh_adt_destroy(list_);
    list_ = list;
    return ssh_file_copy_transfer(src_, list_, dst_, dest.c_str(), &attrs_, Recorder::OnReady,
                                  Recorder::OnError, &rec_);
  }
  // Runs it to its end; false on a time-out.
  bool Run(SshADTContainer list, const std::string& dest) {
    Start(list, dest);
    return rec_.WaitReady();
  }
  std::string Errors() const {
    std::string all;
    for (const auto& e : rec_.errors) all += std::to_string(e.first) + " " + e.second + "\n";
    return all;
  }

  LocalTree src_tree_;
  LocalTree dst_tree_;
  SshFileServerTestOptions src_options_{};
  SshFileServerTestOptions dst_options_{};
  SshFileCopyConnection src_ = nullptr;
  SshFileCopyConnection dst_ = nullptr;
  SshFileCopyTransferAttrsStruct attrs_{};
  SshADTContainer list_ = nullptr;
  Recorder rec_;
};

// ---- The run's answers ---------------------------------------------------------

TEST_F(TransferTest, EmptyListAnswersBeforeReturningAndGivesNoHandle) {
  SshOperationHandle op = Start(ListOf({}), dst_tree_.root());
  EXPECT_EQ(nullptr, op);
  EXPECT_EQ(1, rec_.ready_count);
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_EQ("No files to transfer.", rec_.ready_message);
  // A base folder with an empty list of entries counts no file either.
  Recorder second;
  SshADTContainer empty_base = BaseWith(src_tree_.root(), {});
  SshFileCopyFile top = static_cast<SshFileCopyFile>(
      ssh_adt_get(empty_base, ssh_adt_enumerate_start(empty_base)));
  top->dir_entries = ssh_file_copy_file_list_new(nullptr, nullptr);
  EXPECT_EQ(nullptr, ssh_file_copy_transfer(src_, empty_base, dst_, "x", nullptr,
                                            Recorder::OnReady, Recorder::OnError, &second));
  EXPECT_EQ(1, second.ready_count);
  ssh_adt_destroy(empty_base);
}

TEST_F(TransferTest, TwoFilesToAMissingDestinationEndTheRunWithDestNotDir) {
  src_tree_.File("a", "aaa");
  src_tree_.File("b", "bbb");
  const std::string dest = dst_tree_.path("missing");
  ASSERT_TRUE(Run(ListOf({src_tree_.path("a"), src_tree_.path("b")}), dest));
  EXPECT_EQ(SSH_FC_ERROR_DEST_NOT_DIR, rec_.ready_code);
  EXPECT_EQ("destination (" + dest + ") is not a directory.", rec_.ready_message);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_TRUE(attrs_.dest_must_be_dir);
  EXPECT_EQ((std::set<std::string>{".", ".."}), Listing(dst_tree_.root()));
  RunFor(50);
  EXPECT_EQ(1, rec_.ready_count);
}

TEST_F(TransferTest, RunWritesItsDefaultsIntoTheAttributes) {
  src_tree_.File("a", "x");
  attrs_ = SshFileCopyTransferAttrsStruct{};
  attrs_.max_buf_size = 1u << 20;
  ASSERT_TRUE(Run(ListOf({src_tree_.path("a")}), dst_tree_.path("b")));
  EXPECT_EQ(10u, attrs_.max_buffers);
  EXPECT_EQ(100u, attrs_.max_concurrent_hashes);
  // One request never carries more than a server takes.
  EXPECT_EQ(261120u, attrs_.max_buf_size);
  EXPECT_FALSE(attrs_.dest_must_be_dir);
}

// ---- Where files land ------------------------------------------------------------

TEST_F(TransferTest, FilesAndTreesLandUnderTheirRelativeNames) {
  src_tree_.File("one.txt", "first file");
  src_tree_.Dir("dir");
  src_tree_.Dir("dir/sub");
  src_tree_.File("dir/sub/f", std::string(100000, 'f'));
  src_tree_.File("dir/top", "");
  // A base folder with a file and a folder whose tree the recursion found.
  SshFileCopyFile base = Node(src_tree_.root());
  SshFileCopyFile dir = Node("dir");
  SshFileCopyFile sub = Node("sub");
  ssh_file_copy_file_add_entry(sub, Node("f"));
  ssh_file_copy_file_add_entry(dir, sub);
  ssh_file_copy_file_add_entry(dir, Node("top"));
  ssh_file_copy_file_add_entry(base, dir);
  ssh_file_copy_file_add_entry(base, Node("one.txt"));
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  ssh_adt_insert(list, base);
  ASSERT_TRUE(Run(list, dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_EQ("", rec_.ready_message);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_EQ("first file", dst_tree_.Read("one.txt"));
  EXPECT_EQ(std::string(100000, 'f'), dst_tree_.Read("dir/sub/f"));
  EXPECT_TRUE(dst_tree_.Exists("dir/top"));
  EXPECT_EQ("", dst_tree_.Read("dir/top"));
  EXPECT_EQ(0755u, ModeOf(dst_tree_.path("dir/sub")));
}

TEST_F(TransferTest, SingleFileToAMissingNameIsWrittenUnderThatName) {
  src_tree_.SizedFile("a.bin", 70000);
  ASSERT_TRUE(Run(ListOf({src_tree_.path("a.bin")}), dst_tree_.path("renamed")));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_EQ(src_tree_.Read("a.bin"), dst_tree_.Read("renamed"));
}

TEST_F(TransferTest, EndpointsWithoutClientAreConnectedFirst) {
  src_tree_.File("a", "via local connects");
  SshFileCopyConnection src = ssh_file_copy_connection_new();
  SshFileCopyConnection dst = ssh_file_copy_connection_new();
  list_ = ListOf({src_tree_.path("a")});
  ssh_file_copy_transfer(src, list_, dst, dst_tree_.root().c_str(), &attrs_, Recorder::OnReady,
                         Recorder::OnError, &rec_);
  ASSERT_TRUE(rec_.WaitReady());
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_NE(nullptr, src->client);
  EXPECT_NE(nullptr, dst->client);
  EXPECT_EQ("via local connects", dst_tree_.Read("a"));
  ssh_adt_destroy(list_);
  list_ = nullptr;
  ssh_file_copy_connection_free(src);
  ssh_file_copy_connection_free(dst);
}

TEST_F(TransferTest, NodesThatAreNoFileAreReportedAndSkipped) {
  struct Case {
    const char* what;
    bool recurse;
    std::string expected;  // the report after "File ``<path>''"
  };
  src_tree_.Dir("dir");
  src_tree_.File("dir/inside", "x");
  ASSERT_EQ(0, mkfifo(src_tree_.path("fifo").c_str(), 0644));
  src_tree_.File("file", "copied");
  src_tree_.Link("link", "file");
  const Case cases[] = {
      {"dir", false,
       " is a directory, and directory creation (recursion) has not been enabled. "},
      {"fifo", true, " not a regular file, directory or symlink."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalTree dst;
    attrs_.recurse = c.recurse;
    Recorder rec;
    SshADTContainer list = BaseWith(src_tree_.root(), {c.what, "link"});
    ssh_file_copy_transfer(src_, list, dst_, dst.root().c_str(), &attrs_, Recorder::OnReady,
                           Recorder::OnError, &rec);
    ASSERT_TRUE(rec.WaitReady());
    EXPECT_EQ(SSH_FC_OK, rec.ready_code);
    ASSERT_EQ(1u, rec.errors.size());
    EXPECT_EQ(SSH_FC_ERROR, rec.errors[0].first);
    EXPECT_EQ("File ``" + src_tree_.path(c.what) + "''" + c.expected, rec.errors[0].second);
    // The link is followed: its target's contents under the link's name.
    EXPECT_EQ("copied", dst.Read("link"));
    EXPECT_EQ((std::set<std::string>{".", "..", "link"}), Listing(dst.root()));
    ssh_adt_destroy(list);
  }
}

TEST_F(TransferTest, TimesFollowTheSourceWhenAskedAndAlwaysForFolders) {
  src_tree_.Dir("d");
  src_tree_.File("d/f", "timed");
  const struct timespec old_times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, src_tree_.path("d/f").c_str(), old_times, 0));
  ASSERT_EQ(0, utimensat(AT_FDCWD, src_tree_.path("d").c_str(), old_times, 0));
  for (bool preserve : {false, true}) {
    SCOPED_TRACE(preserve ? "preserve_time" : "no preserve_time");
    LocalTree dst;
    attrs_.preserve_time = preserve;
    Recorder rec;
    SshADTContainer list = BaseWith(src_tree_.root(), {"d"});
    SshFileCopyFile base =
        static_cast<SshFileCopyFile>(ssh_adt_get(list, ssh_adt_enumerate_start(list)));
    SshADTContainer entries = ssh_file_copy_file_get_dir_entries(base);
    ssh_file_copy_file_add_entry(
        static_cast<SshFileCopyFile>(ssh_adt_get(entries, ssh_adt_enumerate_start(entries))),
        Node("f"));
    ssh_file_copy_transfer(src_, list, dst_, dst.root().c_str(), &attrs_, Recorder::OnReady,
                           Recorder::OnError, &rec);
    ASSERT_TRUE(rec.WaitReady());
    EXPECT_TRUE(rec.errors.empty());
    struct stat f {}, dir {};
    ASSERT_EQ(0, stat(dst.path("d/f").c_str(), &f));
    ASSERT_EQ(0, stat(dst.path("d").c_str(), &dir));
    EXPECT_EQ(preserve, f.st_mtime == 1100000000) << f.st_mtime;
    EXPECT_EQ(1100000000, dir.st_mtime);
    EXPECT_EQ("timed", dst.Read("d/f"));
    ssh_adt_destroy(list);
  }
}

// ---- Newline conventions -----------------------------------------------------

TEST_F(TransferTest, SourceNewlineComesFromTheServerOrFallsBackToTheAttributes) {
  struct Case {
    const char* what;
    std::string data;  // the newline extension's data
    bool omit;
    const char* expected;
  };
  // The source holds "\r\n" and "X"; the destination announces "\n".
  const Case cases[] = {
      {"plain text", "\r\n", false, "a\nbXc"},
      {"plain text up to its NUL", std::string("\r\n\0zz", 5), false, "a\nbXc"},
      {"an SSH string", std::string("\0\0\0\2\r\n", 6), false, "a\nbXc"},
      {"a malformed SSH string", std::string("\0\0\0\x09\r\n", 6), false, "a\r\nb\nc"},
      {"an empty SSH string", std::string("\0\0\0\0", 4), false, "a\r\nb\nc"},
      {"no announcement", "", true, "a\r\nb\nc"},
  };
  attrs_.transfer_mode = SSH_FC_TRANSFER_MODE_ALL_TEXT;
  attrs_.src_newline = "X";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalTree src, dst;
    src.File("t", "a\r\nbXc");
    SshFileServerTestOptions options{};
    options.newline_data = c.data.data();
    options.newline_len = c.data.size();
    options.omit_newline = c.omit;
    SshFileCopyConnection server = ConnectLocal(&options);
    ASSERT_NE(nullptr, server);
    Recorder rec;
    SshADTContainer list = ListOf({src.path("t")});
    ssh_file_copy_transfer(server, list, dst_, dst.root().c_str(), &attrs_, Recorder::OnReady,
                           Recorder::OnError, &rec);
    ASSERT_TRUE(rec.WaitReady());
    EXPECT_EQ(SSH_FC_OK, rec.ready_code);
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(c.expected, dst.Read("t"));
    ssh_adt_destroy(list);
    ssh_file_copy_connection_free(server);
  }
}

// ---- Overwriting -----------------------------------------------------------------

TEST_F(TransferTest, OverwriteAnswersDecideWhatHappensToAnExistingFile) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> answers;  // new names relative to dst
    bool ask;                                          // an overwrite callback is given
    int expected_asks;
    std::vector<std::pair<std::string, std::string>> expected;  // dst file, contents
  };
  const Case cases[] = {
      {"skip", {{0, ""}}, true, 1, {{"f", "old"}}},
      {"overwrite", {{1, ""}}, true, 1, {{"f", "new contents"}}},
      {"new name", {{2, "g"}}, true, 1, {{"f", "old"}, {"g", "new contents"}}},
      {"new name that exists asks again",
       {{2, "taken"}, {1, ""}},
       true,
       2,
       {{"f", "old"}, {"taken", "new contents"}}},
      {"new name that exists, then skipped",
       {{2, "taken"}, {0, ""}},
       true,
       2,
       {{"f", "old"}, {"taken", "old taken"}}},
      {"no callback overwrites", {}, false, 0, {{"f", "new contents"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LocalTree src, dst;
    src.File("f", "new contents");
    dst.File("f", "old");
    dst.File("taken", "old taken");
    OverwriteScript script;
    for (const auto& a : c.answers)
      script.answers.emplace_back(a.first, a.second.empty() ? "" : dst.path(a.second));
    attrs_.overwrite_cb = c.ask ? OverwriteScript::On : nullptr;
    attrs_.context = &script;
    Recorder rec;
    SshADTContainer list = ListOf({src.path("f")});
    ASSERT_NE(nullptr, ssh_file_copy_transfer(src_, list, dst_, dst.root().c_str(), &attrs_,
                                              Recorder::OnReady, Recorder::OnError, &rec));
    ASSERT_TRUE(rec.WaitReady());
    EXPECT_EQ(SSH_FC_OK, rec.ready_code);
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_EQ(c.expected_asks, static_cast<int>(script.asked.size()));
    std::vector<std::string> expected_asked = {dst.path("f"), dst.path("taken")};
    expected_asked.resize(static_cast<size_t>(c.expected_asks));
    EXPECT_EQ(expected_asked, script.asked);
    for (const auto& e : c.expected) EXPECT_EQ(e.second, dst.Read(e.first)) << e.first;
    EXPECT_EQ("new contents", src.Read("f"));
    ssh_adt_destroy(list);
  }
}

TEST_F(TransferTest, LargerDestinationIsTruncatedToTheSource) {
  src_tree_.SizedFile("f", 40000);
  dst_tree_.File("f", std::string(150000, 'z'));
  ASSERT_TRUE(Run(ListOf({src_tree_.path("f")}), dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_EQ(src_tree_.Read("f"), dst_tree_.Read("f"));
}

TEST_F(TransferTest, PermissionsOfNewAndExistingFiles) {
  struct Case {
    bool preserve;
    bool existing;
    mode_t expected;
  };
  const Case cases[] = {
      {true, false, 0600}, {true, true, 0640}, {false, false, 0600}, {false, true, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.preserve ? "preserve" : "no preserve") +
                 (c.existing ? ", existing" : ", new"));
    LocalTree src, dst;
    src.File("f", "data", 0644);
    if (c.existing) dst.File("f", "older data", 0640);
    attrs_.preserve_permissions = c.preserve;
    attrs_.file_mode = 0100600;
    Recorder rec;
    SshADTContainer list = ListOf({src.path("f")});
    ssh_file_copy_transfer(src_, list, dst_, dst.root().c_str(), &attrs_, Recorder::OnReady,
                           Recorder::OnError, &rec);
    ASSERT_TRUE(rec.WaitReady());
    EXPECT_EQ(SSH_FC_OK, rec.ready_code);
    EXPECT_EQ("data", dst.Read("f"));
    EXPECT_EQ(c.expected, ModeOf(dst.path("f")));
    ssh_adt_destroy(list);
  }
}

// ---- Removing the source ----------------------------------------------------------

TEST_F(TransferTest, SourceIsRemovedOnlyAfterACompleteCopy) {
  attrs_.remove_source = true;
  src_tree_.File("copied", "copy me");
  src_tree_.File("skipped", "keep me");
  dst_tree_.File("skipped", "existing");
  OverwriteScript script;
  script.answers = {{0, ""}};
  attrs_.overwrite_cb = OverwriteScript::On;
  attrs_.context = &script;
  ASSERT_TRUE(Run(BaseWith(src_tree_.root(), {"copied", "skipped"}), dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_FALSE(src_tree_.Exists("copied"));
  EXPECT_EQ("copy me", dst_tree_.Read("copied"));
  // Answer 0: neither copied nor removed.
  EXPECT_EQ("keep me", src_tree_.Read("skipped"));
  EXPECT_EQ("existing", dst_tree_.Read("skipped"));
}

TEST_F(TransferTest, SourceFoundEqualByDigestsIsRemovedWithoutCopying) {
  attrs_.remove_source = true;
  attrs_.checksum = true;
  src_tree_.File("same", "identical contents");
  dst_tree_.File("same", "identical contents");
  struct stat before;
  ASSERT_EQ(0, stat(dst_tree_.path("same").c_str(), &before));
  ASSERT_TRUE(Run(ListOf({src_tree_.path("same")}), dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_FALSE(src_tree_.Exists("same"));
  EXPECT_EQ("identical contents", dst_tree_.Read("same"));
}

// One server fails one request (counted from 1 after INIT) with a status.
struct FailingRequest {
  bool on_source;
  uint32_t request;
  uint32_t status;
  int code;  // the copy error expected
};

class FailingRequestTest : public TransferTest,
                           public ::testing::WithParamInterface<FailingRequest> {
 protected:
  void Configure() override {
    SshFileServerTestOptions& o = GetParam().on_source ? src_options_ : dst_options_;
    o.fail_request = GetParam().request;
    o.fail_status = GetParam().status;
  }
};

// The source's third request (stat, open, then the first READ) fails.
class SourceReadFailsTest : public FailingRequestTest {};

TEST_P(SourceReadFailsTest, ReadErrorKeepsTheSource) {
  attrs_.remove_source = true;
  src_tree_.File("f", "cannot be read");
  ASSERT_TRUE(Run(ListOf({src_tree_.path("f")}), dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  ASSERT_EQ(1u, rec_.errors.size()) << Errors();
  EXPECT_EQ(SSH_FC_ERROR_FAILURE, rec_.errors[0].first);
  EXPECT_EQ(0u, rec_.errors[0].second.find("f (src): undefined error")) << Errors();
  EXPECT_EQ("cannot be read", src_tree_.Read("f"));
}

INSTANTIATE_TEST_SUITE_P(Failure, SourceReadFailsTest,
                         ::testing::Values(FailingRequest{true, 3, SSH_FX_FAILURE, 8}));

// Stat, open, then one read at a time: the sixth request is the fourth
// read, after three blocks were written.
class SourceFailsMidFileTest : public FailingRequestTest {};

TEST_P(SourceFailsMidFileTest, WhatWasWrittenStaysInThePartialFile) {
  attrs_.max_buffers = 1;
  attrs_.max_buf_size = 4096;
  src_tree_.SizedFile("big", 40000);
  ASSERT_TRUE(Run(ListOf({src_tree_.path("big")}), dst_tree_.root()));
  ASSERT_EQ(1u, rec_.errors.size()) << Errors();
  EXPECT_EQ(0u, rec_.errors[0].second.find("big (src): undefined error")) << Errors();
  std::string written = dst_tree_.Read("big");
  ASSERT_GE(written.size(), 3u * 4096u);
  EXPECT_EQ(src_tree_.Read("big").substr(0, written.size()), written);
}

INSTANTIATE_TEST_SUITE_P(Failure, SourceFailsMidFileTest,
                         ::testing::Values(FailingRequest{true, 6, SSH_FX_FAILURE, 8}));

// ---- A source that cannot be opened -----------------------------------------------

// The source's second request (stat, then the open) fails.
class SourceOpenFailsTest : public FailingRequestTest {};

TEST_P(SourceOpenFailsTest, LeavesAnExistingDestinationAloneAndCreatesNothing) {
  src_tree_.File("f", "short");
  src_tree_.File("g", "short");
  dst_tree_.File("f", "a longer destination that must stay as it is");
  ASSERT_TRUE(Run(ListOf({src_tree_.path("f")}), dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  ASSERT_EQ(1u, rec_.errors.size()) << Errors();
  EXPECT_EQ(GetParam().code, rec_.errors[0].first);
  EXPECT_EQ(0u, rec_.errors[0].second.find("open: f (src): ")) << Errors();
  EXPECT_EQ("a longer destination that must stay as it is", dst_tree_.Read("f"));

  // A new name: nothing is created.
  Recorder rec;
  SshFileCopyConnection src = ConnectLocal(&src_options_);
  ASSERT_NE(nullptr, src);
  SshADTContainer list = ListOf({src_tree_.path("g")});
  ssh_file_copy_transfer(src, list, dst_, dst_tree_.path("new").c_str(), &attrs_,
                         Recorder::OnReady, Recorder::OnError, &rec);
  ASSERT_TRUE(rec.WaitReady());
  EXPECT_EQ(1u, rec.errors.size());
  EXPECT_FALSE(dst_tree_.Exists("new"));
  ssh_adt_destroy(list);
  ssh_file_copy_connection_free(src);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SourceOpenFailsTest,
                         ::testing::Values(FailingRequest{true, 2, SSH_FX_PERMISSION_DENIED, 7},
                                           FailingRequest{true, 2, SSH_FX_NO_SUCH_FILE, 6}));

// ---- Fatal statuses -------------------------------------------------------------------

// One of the destination's requests fails with a status that ends the run:
// the second (the destination folder's stat, then the file's), or one whose
// reply the file's work does not wait for (the fifth, the permission change
// of the first file, and the eighth, its close).
class DestinationFatalTest : public FailingRequestTest {};

TEST_P(DestinationFatalTest, EndsTheRunThroughReadyOnce) {
  src_tree_.File("a", "a");
  src_tree_.File("b", "b");
  ASSERT_TRUE(Run(BaseWith(src_tree_.root(), {"a", "b"}), dst_tree_.root()));
  EXPECT_EQ(GetParam().code, rec_.ready_code);
  EXPECT_NE(std::string::npos, rec_.ready_message.find("a (dst): ")) << rec_.ready_message;
  RunFor(100);
  EXPECT_EQ(1, rec_.ready_count);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_FALSE(dst_tree_.Exists("b"));
}

INSTANTIATE_TEST_SUITE_P(Statuses, DestinationFatalTest,
                         ::testing::Values(FailingRequest{false, 2, SSH_FX_CONNECTION_LOST, 5},
                                           FailingRequest{false, 2, SSH_FX_BAD_MESSAGE, 9},
                                           FailingRequest{false, 5, SSH_FX_CONNECTION_LOST, 5},
                                           FailingRequest{false, 8, SSH_FX_BAD_MESSAGE, 9}));

// ---- Reports in file order --------------------------------------------------------------

// A permission or time change, and a close, go out without the file's work
// waiting for the reply: the next file starts while it is on its way.  A
// failure such a reply brings is still reported in its file's place: after
// the files before it and before anything of the files after it, even a
// report that comes at once without any request (a name that is refused).
struct HeldReport {
  const char* name;
  uint32_t failing;  // the destination's failing request
  std::vector<std::string> events;
};

// The destination's requests: 1 the destination folder's stat; 7 for each
// of a and b: stat, open, stat again (a new file), permissions, write,
// size, close.  So 12 is b's permission change and 14 its size change.
const HeldReport kHeldReports[] = {
    {"PermissionChange", 12, {"done a", "error 7 chmod_dest: b (dst): permission denied", "done b",
          "error 1 refused", "done y"}},
    {"SizeChange", 14, {"done a", "done b", "error 7 chmod_dest: b (dst): permission denied",
          "error 1 refused", "done y"}},
};

class HeldReportTest : public TransferTest, public ::testing::WithParamInterface<HeldReport> {
 protected:
  void Configure() override {
    dst_options_.fail_request = GetParam().failing;
    dst_options_.fail_status = SSH_FX_PERMISSION_DENIED;
  }
  // What the run reported, in order; the context of every callback.
  struct Events {
    std::vector<std::string> list;
    std::string folder;  // left out of the reports: the temporary folder
    bool ready = false;
    int ready_code = -1;
  };
  static void OnReady(SshFileCopyError code, const char*, void* context) {
    static_cast<Events*>(context)->ready = true;
    static_cast<Events*>(context)->ready_code = code;
  }
  static void OnProgress(SshFileCopyConnection, SshFileCopyFile source, SshFileCopyConnection,
                         SshFileCopyFile, uint64_t, uint64_t, uint64_t, uint64_t, int finished,
                         void* context) {
    if (finished)
      static_cast<Events*>(context)->list.push_back(std::string("done ") +
                                                    ssh_file_copy_file_get_name(source));
  }
  static void OnError(SshFileCopyError code, const char* message, void* context) {
    Events* events = static_cast<Events*>(context);
    std::string m = message;
    for (size_t at; (at = m.find(events->folder)) != std::string::npos;)
      m.erase(at, events->folder.size());
    // The refused name's text holds the temporary folder's path.
    if (m.find("destination name leaves the destination folder") != std::string::npos)
      m = "refused";
    // Up to the status words: a server message may follow.
    else if (m.find("denied") != std::string::npos)
      m = m.substr(0, m.find("denied") + 6);
    events->list.push_back("error " + std::to_string(code) + " " + m);
  }
};

TEST_P(HeldReportTest, FailuresOfRepliesNobodyWaitedForComeInTheirFilesPlace) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a", "first"}, {"b", "second"}, {"x/../..", ""}, {"y", "last"}};
  Events events;
  events.folder = dst_tree_.root() + "/";
  attrs_.progress_cb = OnProgress;
  attrs_.context = &events;
  // Attributes known, as the recursion leaves them: the refused name is
  // reported at once, with no request before it.
  SshFileCopyFile base = Node(src_tree_.root());
  for (const auto& f : files) {
    if (f.first[0] != 'x') src_tree_.File(f.first, f.second);
    SshFileCopyFile node = Node(f.first);
    SshFileAttributes attrs = ssh_file_attributes_allocate();
    attrs->flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS;
    attrs->permissions = 0100644;
    attrs->size = f.second.size();
    ssh_file_copy_file_set_attrs(node, attrs);
    ssh_file_copy_file_add_entry(base, node);
  }
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  ssh_adt_insert(list, base);
  if (list_) ssh_adt_destroy(list_);
  list_ = list;
  ssh_file_copy_transfer(src_, list_, dst_, dst_tree_.root().c_str(), &attrs_,
                         OnReady, OnError, &events);
  ASSERT_TRUE(RunUntil([&events] { return events.ready; }, 20000));
  EXPECT_EQ(SSH_FC_OK, events.ready_code);
  EXPECT_EQ(GetParam().events, events.list);
  EXPECT_EQ("first", dst_tree_.Read("a"));
  EXPECT_EQ("second", dst_tree_.Read("b"));
  EXPECT_EQ("last", dst_tree_.Read("y"));
}

INSTANTIATE_TEST_SUITE_P(Requests, HeldReportTest, ::testing::ValuesIn(kHeldReports),
                         [](const ::testing::TestParamInfo<HeldReport>& info) {
                           return std::string(info.param.name);
                         });

// ---- A new destination's stat goes out behind its open ---------------------------------

// A stream between the destination's client and its server that notes, in
// order, each packet the client writes and each one the client reads (type
// and id), so the order shows what the client sent before it had a reply.
// With hold_ms, the client gets nothing more for that long after it has
// read the reply to an open, so a reply that follows it comes late.
class WireTap {
 public:
  struct Packet {
    bool sent;  // by the client; else read by it
    int type;
    uint32_t id;
    std::string path;  // of a request that names a path first (open, stat ...)
  };
  std::vector<Packet> packets;
  long hold_ms = 0;

  // A stream over `inner` (which it owns) for the client; the tap must
  // outlive it.
  SshStream Wrap(SshStream inner) {
    inner_ = inner;
    static const SshStreamMethodsStruct kMethods = {Read, Write, OutputEof, SetCallback,
                                                    Destroy};
    return ssh_stream_create(&kMethods, this);
  }

 private:
  static void Parse(std::string* bytes, bool sent, std::vector<Packet>* out) {
    while (bytes->size() >= 4) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes->data());
      uint32_t len = (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
      if (bytes->size() < 4 + size_t{len}) return;
      uint32_t id = len >= 5 ? (uint32_t{p[5]} << 24) | (p[6] << 16) | (p[7] << 8) | p[8] : 0;
      const int type = len >= 1 ? p[4] : -1;
      std::string path;
      const bool names_path = type == SSH_FXP_OPEN || type == SSH_FXP_STAT ||
                              type == SSH_FXP_LSTAT || type == SSH_FXP_SETSTAT;
      if (sent && names_path && len >= 9) {
        uint32_t n = (uint32_t{p[9]} << 24) | (p[10] << 16) | (p[11] << 8) | p[12];
        if (n <= len - 9) path.assign(reinterpret_cast<const char*>(p + 13), n);
      }
      out->push_back({sent, type, id, path});
      bytes->erase(0, 4 + size_t{len});
    }
  }
  // Length of the first packet in in_, 0 while incomplete.
  size_t FirstPacket() const {
    if (in_.size() < 4) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in_.data());
    size_t len = 4 + ((size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    return in_.size() >= len ? len : 0;
  }
  static int Read(void* context, unsigned char* buffer, size_t size) {
    WireTap* t = static_cast<WireTap*>(context);
    if (t->holding_) return -1;
    unsigned char chunk[65536];
    int n;
    while ((n = ssh_stream_read(t->inner_, chunk, sizeof(chunk))) > 0)
      t->in_.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(n));
    // Up to the end of the first whole packet per read, so each is noted
    // as the client takes it.
    size_t first = t->FirstPacket();
    if (first == 0) return n == 0 && t->in_.empty() ? 0 : -1;
    size_t give = std::min(first, size);
    memcpy(buffer, t->in_.data(), give);
    t->taken_.append(t->in_, 0, give);
    t->in_.erase(0, give);
    size_t noted = t->packets.size();
    Parse(&t->taken_, false, &t->packets);
    if (t->hold_ms > 0 && t->packets.size() > noted && t->IsOpenReply(t->packets.back())) {
      t->holding_ = true;
      ssh_register_timeout(0, t->hold_ms * 1000, Release, t);
    } else if (!t->in_.empty()) {
      ssh_register_timeout(0, 0, Release, t);
    }
    return static_cast<int>(give);
  }
  bool IsOpenReply(const Packet& reply) const {
    for (const Packet& p : packets)
      if (p.sent && p.type == SSH_FXP_OPEN && p.id == reply.id) return true;
    return false;
  }
  static void Release(void* context) {
    WireTap* t = static_cast<WireTap*>(context);
    t->holding_ = false;
    if (t->callback_) t->callback_(SSH_STREAM_INPUT_AVAILABLE, t->callback_context_);
  }
  static int Write(void* context, const unsigned char* data, size_t size) {
    WireTap* t = static_cast<WireTap*>(context);
    int n = ssh_stream_write(t->inner_, data, size);
    if (n > 0) {
      t->out_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      Parse(&t->out_, true, &t->packets);
    }
    return n;
  }
  static void OutputEof(void* context) {
    ssh_stream_output_eof(static_cast<WireTap*>(context)->inner_);
  }
  static void Notify(SshStreamNotification notification, void* context) {
    WireTap* t = static_cast<WireTap*>(context);
    if (notification == SSH_STREAM_INPUT_AVAILABLE && t->holding_) return;
    if (t->callback_) t->callback_(notification, t->callback_context_);
  }
  static void SetCallback(void* context, SshStreamCallback callback, void* callback_context) {
    WireTap* t = static_cast<WireTap*>(context);
    t->callback_ = callback;
    t->callback_context_ = callback_context;
    ssh_stream_set_callback(t->inner_, callback ? Notify : nullptr, t);
  }
  static void Destroy(void* context) {
    WireTap* t = static_cast<WireTap*>(context);
    ssh_cancel_timeouts(Release, t);
    ssh_stream_destroy(t->inner_);
    t->inner_ = nullptr;
    t->callback_ = nullptr;
  }

  SshStream inner_ = nullptr;
  std::string in_;     // read from the server, not yet taken by the client
  std::string taken_;  // taken by the client, not yet a whole packet
  std::string out_;  // written by the client, not yet a whole packet
  bool holding_ = false;
  SshStreamCallback callback_ = nullptr;
  void* callback_context_ = nullptr;
};

struct EarlyStatCase {
  const char* name;
  bool existing;      // the destination file exists before the copy
  uint32_t failing;   // the destination's failing request (0: none)
  uint32_t status;    // its status
  long hold_ms;       // replies after the open's come this late
  const char* error;  // the prefix of the one report expected ("" none), about a
  bool copied;        // the file is there afterwards with the source's bytes
};

// The destination's requests: 1 the folder's stat, then the file's stat
// (2), its open (3) and, for a new file, its stat again (4); b follows.
const EarlyStatCase kEarlyStatCases[] = {
    {"NewFile", false, 0, 0, 0, "", true},
    {"NewFileStatReplyLate", false, 0, 0, 30, "", true},
    {"ExistingFileIsNotStatedAgain", true, 0, 0, 0, "", true},
    {"OpenFails", false, 3, SSH_FX_PERMISSION_DENIED, 0, "open: ", false},
    {"OpenFailsStatReplyLate", false, 3, SSH_FX_PERMISSION_DENIED, 30, "open: ",
     false},
    {"StatAfterOpenFails", false, 4, SSH_FX_PERMISSION_DENIED, 0, "stat_after: ",
     false},
    {"StatAfterOpenFailsLate", false, 4, SSH_FX_PERMISSION_DENIED, 30,
     "stat_after: ", false},
};

// A run whose destination is reached through a tap.
class TappedTransferTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    // The destination again, through the tap.
    ssh_file_copy_connection_free(dst_);
    SshStream client_end = nullptr, server_end = nullptr;
    ssh_stream_pair_create(&client_end, &server_end);
    ssh_file_server_wrap_with_options(server_end, &dst_options_);
    bool ok = false;
    dst_ = ssh_file_copy_connection_new();
    dst_->client = kvtest::sftp::WrapAndWait(tap_.Wrap(client_end), &ok);
    ASSERT_TRUE(ok);
  }
  // Index in the tap's packets of the first one with this direction, type
  // and id; -1 when none.
  int Find(bool sent, int type, uint32_t id) const {
    for (size_t i = 0; i < tap_.packets.size(); i++)
      if (tap_.packets[i].sent == sent && tap_.packets[i].type == type && tap_.packets[i].id == id)
        return static_cast<int>(i);
    return -1;
  }
  int FindSent(int type, int from) const {
    for (size_t i = static_cast<size_t>(from); i < tap_.packets.size(); i++)
      if (tap_.packets[i].sent && tap_.packets[i].type == type) return static_cast<int>(i);
    return -1;
  }
  int CountSent(int type) const {
    int n = 0;
    for (const auto& p : tap_.packets) n += p.sent && p.type == type;
    return n;
  }
  WireTap tap_;
};

class EarlyStatTest : public TappedTransferTest,
                      public ::testing::WithParamInterface<EarlyStatCase> {
 protected:
  void Configure() override {
    dst_options_.fail_request = GetParam().failing;
    dst_options_.fail_status = GetParam().status;
    tap_.hold_ms = GetParam().hold_ms;
  }
};

TEST_P(EarlyStatTest, StatOfANewFileGoesOutBeforeTheOpensReply) {
  const EarlyStatCase& c = GetParam();
  src_tree_.File("a", "first file");
  src_tree_.File("b", "second file");
  if (c.existing) {
    dst_tree_.File("a", "an older and longer first file");
    dst_tree_.File("b", "an older and longer second file");
  }
  ASSERT_TRUE(Run(BaseWith(src_tree_.root(), {"a", "b"}), dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code) << rec_.ready_message;
  EXPECT_EQ(1, rec_.ready_count);
  if (*c.error) {
    ASSERT_EQ(1u, rec_.errors.size()) << Errors();
    EXPECT_EQ(0u, rec_.errors[0].second.find(c.error)) << Errors();
    EXPECT_NE(std::string::npos, rec_.errors[0].second.find("/a (dst): ")) << Errors();
  } else {
    EXPECT_TRUE(rec_.errors.empty()) << Errors();
  }
  if (c.copied) {
    EXPECT_EQ("first file", dst_tree_.Read("a"));
  } else if (c.failing == 3) {
    EXPECT_FALSE(dst_tree_.Exists("a"));
  }
  EXPECT_EQ("second file", dst_tree_.Read("b"));

  // Each file's open, and what the client sent before it read its reply.
  int opens = 0;
  for (int at = FindSent(SSH_FXP_OPEN, 0); at >= 0; at = FindSent(SSH_FXP_OPEN, at + 1)) {
    opens++;
    const uint32_t id = tap_.packets[static_cast<size_t>(at)].id;
    const int reply = std::max(Find(false, SSH_FXP_HANDLE, id), Find(false, SSH_FXP_STATUS, id));
    ASSERT_GT(reply, at) << "open " << id;
    const int stat = FindSent(SSH_FXP_STAT, at + 1);
    if (c.existing) {
      // Its attributes are known: no stat after the open at all.
      EXPECT_TRUE(stat < 0 || stat > reply) << "open " << id;
    } else {
      ASSERT_GE(stat, 0) << "open " << id;
      EXPECT_LT(stat, reply) << "open " << id;
      EXPECT_EQ(id + 1, tap_.packets[static_cast<size_t>(stat)].id);
    }
  }
  EXPECT_EQ(2, opens);
  // The folder's stat and each file's stat, plus one after each new file's
  // open: never more.
  EXPECT_EQ(c.existing ? 3 : 5, CountSent(SSH_FXP_STAT));
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyStatTest, ::testing::ValuesIn(kEarlyStatCases),
                         [](const ::testing::TestParamInfo<EarlyStatCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- The next file's stat goes out while this file is written ---------------------------

// A folder node whose entries carry their attributes (a regular file of
// `size` bytes each), as the recursion hands over a folder's listing.
SshADTContainer FolderWithFiles(const std::string& base,
                                const std::vector<std::pair<std::string, size_t>>& files) {
  SshFileCopyFile top = Node(base);
  for (const auto& f : files) {
    SshFileCopyFile node = Node(f.first);
    SshFileAttributes a = ssh_file_attributes_allocate();
    a->flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS;
    a->size = f.second;
    a->permissions = 0100644;
    ssh_file_copy_file_set_attrs(node, a);
    ssh_file_copy_file_add_entry(top, node);
  }
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  ssh_adt_insert(list, top);
  return list;
}

struct StatAheadCase {
  const char* name;
  std::vector<std::pair<int, const char*>> answers;  // overwrite answers (new names)
  bool a_exists;       // the destination holds a before the copy
  bool b_exists;       // and b
  std::vector<const char*> asked;  // the names asked about, in order
  uint32_t failing;    // the destination's failing request (0: none)
  uint32_t status;     // its status
  bool ahead;          // b's stat goes out before a's close
  const char* b_gets;  // what the destination's b holds afterwards
};

const char kFileA[] = "the first file, the longer one";
const char kFileB[] = "second";

// The destination's requests for a new a: 1 the folder's stat, 2 a's stat,
// 3 its open, 4 its stat after the open, 5 its permissions, 6 b's stat
// sent ahead.
const StatAheadCase kStatAheadCases[] = {
    {"NewFiles", {}, false, false, {}, 0, 0, true, kFileB},
    {"NextExistsAndIsAskedAboutInItsTurn", {{1, nullptr}}, false, true, {"b"}, 0, 0, true,
     kFileB},
    {"NextSkippedInItsTurn", {{0, nullptr}}, false, true, {"b"}, 0, 0, true, "old b"},
    // a is renamed onto b's name: b's stat must see a's finished file.
    {"ThisRenamedOntoTheNextsNameIsNotStatedAhead",
     {{2, "b"}, {1, nullptr}, {1, nullptr}}, true, true, {"a", "b", "b"}, 0, 0, false, kFileB},
    // A failed reply is not taken: the stat is made again in b's turn.
    {"FailedStatIsMadeAgain", {}, false, false, {}, 6, SSH_FX_PERMISSION_DENIED, true, kFileB},
    {"FatalStatusIsMadeAgain", {}, false, false, {}, 6, SSH_FX_CONNECTION_LOST, true, kFileB},
};

class StatAheadTest : public TappedTransferTest,
                      public ::testing::WithParamInterface<StatAheadCase> {
 protected:
  void Configure() override {
    dst_options_.fail_request = GetParam().failing;
    dst_options_.fail_status = GetParam().status;
  }
};

TEST_P(StatAheadTest, NextFilesStatGoesOutWhileThisOneIsWritten) {
  const StatAheadCase& c = GetParam();
  src_tree_.File("a", kFileA);
  src_tree_.File("b", kFileB);
  if (c.a_exists) dst_tree_.File("a", "old a");
  if (c.b_exists) dst_tree_.File("b", "old b");
  OverwriteScript script;
  for (const auto& a : c.answers)
    script.answers.emplace_back(a.first, a.second ? dst_tree_.path(a.second) : "");
  attrs_.overwrite_cb = c.answers.empty() ? nullptr : OverwriteScript::On;
  attrs_.context = &script;
  ASSERT_TRUE(Run(FolderWithFiles(src_tree_.root(), {{"a", sizeof(kFileA) - 1},
                                                      {"b", sizeof(kFileB) - 1}}),
                  dst_tree_.root()));
  EXPECT_EQ(1, rec_.ready_count);
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code) << rec_.ready_message;
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  // The questions, in the files' order.
  std::vector<std::string> asked;
  for (const char* name : c.asked) asked.push_back(dst_tree_.path(name));
  EXPECT_EQ(asked, script.asked);
  EXPECT_EQ(c.b_gets, dst_tree_.Read("b"));
  if (!c.a_exists) {
    EXPECT_EQ(kFileA, dst_tree_.Read("a"));
  }

  // b's stats while a is written (between a's open and its close), and
  // between a's close and b's open: one in all, the first when sent ahead.
  const std::string b = dst_tree_.path("b");
  const int a_open = FindSent(SSH_FXP_OPEN, 0);
  const int a_close = FindSent(SSH_FXP_CLOSE, 0);
  ASSERT_GE(a_open, 0);
  ASSERT_GT(a_close, a_open);
  int while_written = 0, after = 0;
  for (size_t i = static_cast<size_t>(a_open) + 1; i < tap_.packets.size(); i++) {
    const auto& p = tap_.packets[i];
    if (!p.sent || p.path != b) continue;
    if (p.type == SSH_FXP_OPEN && i > static_cast<size_t>(a_close)) break;
    if (p.type == SSH_FXP_STAT) (i < static_cast<size_t>(a_close) ? while_written : after)++;
  }
  EXPECT_EQ(c.ahead ? 1 : 0, while_written);
  EXPECT_EQ(c.ahead && !c.failing ? 0 : 1, after);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatAheadTest, ::testing::ValuesIn(kStatAheadCases),
                         [](const ::testing::TestParamInfo<StatAheadCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Names -------------------------------------------------------------------------------

TEST_F(TransferTest, NamesThatWouldLeaveTheDestinationAreRefused) {
  LocalTree top;
  top.Dir("dest");
  top.Dir("src");
  top.Dir("src/d");
  top.File("src/d/inner", "inner");
  top.File("src/ok", "fine");
  top.File("x", "outside");
  const std::set<std::string> before = Listing(top.root());
  // A location climbing out, and names a broken server could list.
  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  ssh_adt_insert(list, Node(top.path("src/d/..")));
  SshFileCopyFile base = Node(top.path("src"));
  ssh_file_copy_file_add_entry(base, Node("../x"));
  ssh_file_copy_file_add_entry(base, Node(".."));
  ssh_file_copy_file_add_entry(base, Node("ok"));
  ssh_adt_insert(list, base);
  ASSERT_TRUE(Run(list, top.path("dest")));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  ASSERT_EQ(3u, rec_.errors.size()) << Errors();
  std::set<std::string> refused;
  for (const auto& e : rec_.errors) {
    EXPECT_EQ(SSH_FC_ERROR, e.first);
    refused.insert(e.second);
  }
  const std::string tail = "'': destination name leaves the destination folder.";
  EXPECT_EQ((std::set<std::string>{"File ``" + top.path("src/d/..") + tail,
                                   "File ``" + top.path("src/../x") + tail,
                                   "File ``" + top.path("src/..") + tail}),
            refused);
  EXPECT_EQ(before, Listing(top.root()));
  EXPECT_EQ("outside", top.Read("x"));
  EXPECT_EQ((std::set<std::string>{".", "..", "ok"}), Listing(top.path("dest")));
}

TEST_F(TransferTest, NamesAreLiteralBackslashesIncluded) {
  src_tree_.File("a\\*b", "the file with the backslash");
  src_tree_.File("a*b", "the other file");
  src_tree_.File("c\\\\d", "two backslashes");
  ASSERT_TRUE(Run(BaseWith(src_tree_.root(), {"a\\*b", "c\\\\d"}), dst_tree_.root()));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_EQ("the file with the backslash", dst_tree_.Read("a\\*b"));
  EXPECT_EQ("two backslashes", dst_tree_.Read("c\\\\d"));
  EXPECT_EQ((std::set<std::string>{".", "..", "a\\*b", "c\\\\d"}), Listing(dst_tree_.root()));
}

struct NameChanges {
  std::vector<std::pair<std::string, std::string>> seen;
  static void On(SshFileCopyFile, const char* old_name, const char* new_name, void* context) {
    static_cast<NameChanges*>(context)->seen.emplace_back(old_name, new_name);
  }
};

TEST_F(TransferTest, WindowsSafeNamesReplaceReservedCharacters) {
  // Relative destination names, so that a drive-like "C:" comes first.
  ScopedChdir in(dst_tree_.root());
  ASSERT_TRUE(in.ok());
  dst_tree_.Dir("C:");
  dst_tree_.Dir("C:/x");
  src_tree_.File("a:b?.txt", "1");
  src_tree_.File("q\"<>|*.c", "2");
  src_tree_.File("plain", "3");
  NameChanges changes;
  attrs_.windows_safe_names = true;
  attrs_.name_changed_cb = NameChanges::On;
  attrs_.context = &changes;
  ASSERT_TRUE(Run(BaseWith(src_tree_.root(), {"a:b?.txt", "q\"<>|*.c", "plain"}), "C:/x"));
  EXPECT_EQ(SSH_FC_OK, rec_.ready_code);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {"C:/x/a:b?.txt", "C:/x/a_b_.txt"}, {"C:/x/q\"<>|*.c", "C:/x/q_____.c"}}),
            changes.seen);
  EXPECT_EQ("1", dst_tree_.Read("C:/x/a_b_.txt"));
  EXPECT_EQ("2", dst_tree_.Read("C:/x/q_____.c"));
  EXPECT_EQ("3", dst_tree_.Read("C:/x/plain"));
}

TEST_F(TransferTest, WithoutTheFlagNamesComeThroughByteIdentical) {
  src_tree_.File("a:b?.txt", "1");
  NameChanges changes;
  attrs_.name_changed_cb = NameChanges::On;
  attrs_.context = &changes;
  ASSERT_TRUE(Run(ListOf({src_tree_.path("a:b?.txt")}), dst_tree_.root()));
  EXPECT_TRUE(changes.seen.empty());
  EXPECT_EQ("1", dst_tree_.Read("a:b?.txt"));
}

// ---- Aborts ----------------------------------------------------------------------------------

TEST_F(TransferTest, AbortWhileConnectingBringsNothing) {
  src_tree_.File("a", "a");
  SshFileCopyConnection src = ssh_file_copy_connection_new();
  list_ = ListOf({src_tree_.path("a")});
  SshOperationHandle op = ssh_file_copy_transfer(src, list_, dst_, dst_tree_.root().c_str(),
                                                 &attrs_, Recorder::OnReady, Recorder::OnError,
                                                 &rec_);
  // Aborted from a timeout registered after the run's own first step, so
  // that it runs right after that step has started connecting the source
  // and before anything of the connect goes on (a turn of the loop may run
  // a whole in-process connect).
  ssh_register_timeout(0, 0, [](void* c) { ssh_operation_abort(static_cast<SshOperationHandle>(c)); },
                       op);
  RunFor(200);
  EXPECT_EQ(0, rec_.ready_count);
  EXPECT_EQ(nullptr, src->client);  // the half-made client went with the abort
  EXPECT_FALSE(dst_tree_.Exists("a"));
  ssh_file_copy_connection_free(src);
}

TEST_F(TransferTest, AbortWhileAQuestionIsOpenBringsNothing) {
  src_tree_.File("f", "new");
  src_tree_.File("g", "new g");
  dst_tree_.File("f", "old");
  OverwriteScript script;
  script.hold = true;
  attrs_.overwrite_cb = OverwriteScript::On;
  attrs_.context = &script;
  SshOperationHandle op = Start(BaseWith(src_tree_.root(), {"f", "g"}), dst_tree_.root());
  ASSERT_TRUE(RunUntil([&] { return script.held != nullptr; }));
  ssh_operation_abort(op);
  // The caller may free what it lent the run at once.
  ssh_adt_destroy(list_);
  list_ = nullptr;
  RunFor(200);
  EXPECT_EQ(0, rec_.ready_count);
  EXPECT_TRUE(rec_.errors.empty());
  EXPECT_EQ("old", dst_tree_.Read("f"));
  EXPECT_FALSE(dst_tree_.Exists("g"));
  EXPECT_EQ(1u, script.asked.size());
}

TEST_F(TransferTest, AbortFromTheErrorCallbackEndsTheRunThere) {
  src_tree_.File("b", "b");
  struct Ctx {
    SshOperationHandle op = nullptr;
    int errors = 0;
    SshADTContainer* list = nullptr;
  } ctx;
  ctx.list = &list_;
  auto on_error = [](SshFileCopyError, const char*, void* c) {
    Ctx* x = static_cast<Ctx*>(c);
    x->errors++;
    ssh_operation_abort(x->op);
    // From inside a callback the list goes after the run has let go.
    ssh_register_timeout(
        0, 0,
        [](void* l) {
          SshADTContainer* list = static_cast<SshADTContainer*>(l);
          ssh_adt_destroy(*list);
          *list = nullptr;
        },
        x->list);
  };
  auto on_ready = [](SshFileCopyError, const char*, void* c) {
    static_cast<Ctx*>(c)->errors += 100;
  };
  // "a" does not exist: its stat fails first.
  list_ = BaseWith(src_tree_.root(), {"a", "b"});
  ctx.op = ssh_file_copy_transfer(src_, list_, dst_, dst_tree_.root().c_str(), &attrs_, on_ready,
                                  on_error, &ctx);
  RunUntil([&] { return ctx.errors > 0; });
  RunFor(200);
  EXPECT_EQ(1, ctx.errors);
  EXPECT_FALSE(dst_tree_.Exists("b"));
}

// The source server hands out small reads, so that a file takes many turns.
class SlowSourceTest : public TransferTest {
 protected:
  void Configure() override { src_options_.max_read_len = 512; }
};

TEST_F(SlowSourceTest, AbortMidFileClosesEverythingAndBringsNothing) {
  src_tree_.SizedFile("big", 8 << 20);
  src_tree_.File("next", "next");
  attrs_.max_buf_size = 4096;
  SshOperationHandle op = Start(BaseWith(src_tree_.root(), {"big", "next"}), dst_tree_.root());
  struct stat st {};
  ASSERT_TRUE(RunUntil([&] {
    return stat(dst_tree_.path("big").c_str(), &st) == 0 && st.st_size > 0;
  }));
  ssh_operation_abort(op);
  ssh_adt_destroy(list_);
  list_ = nullptr;
  RunFor(300);
  struct stat later {};
  ASSERT_EQ(0, stat(dst_tree_.path("big").c_str(), &later));
  RunFor(100);
  struct stat last {};
  ASSERT_EQ(0, stat(dst_tree_.path("big").c_str(), &last));
  EXPECT_EQ(later.st_size, last.st_size);
  EXPECT_LT(last.st_size, 8 << 20);
  EXPECT_EQ(0, rec_.ready_count);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_FALSE(dst_tree_.Exists("next"));
  // Both clients still serve requests.
  auto reply = kvtest::sftp::StatPath(src_->client, src_tree_.path("next"));
  EXPECT_EQ(SSH_FX_OK, reply.status);
  reply = kvtest::sftp::StatPath(dst_->client, dst_tree_.path("big"));
  EXPECT_EQ(SSH_FX_OK, reply.status);
}

TEST_F(TransferTest, AbortFromTheLastProgressReportBringsNothingMore) {
  src_tree_.SizedFile("a", 100000);
  src_tree_.File("b", "b");
  struct Ctx {
    SshOperationHandle op = nullptr;
    int finished = 0;
    static void OnProgress(SshFileCopyConnection, SshFileCopyFile, SshFileCopyConnection,
                           SshFileCopyFile, uint64_t, uint64_t, uint64_t, uint64_t,
                           int finished, void* context) {
      Ctx* c = static_cast<Ctx*>(context);
      if (!finished) return;
      c->finished++;
      ssh_operation_abort(c->op);
    }
  } ctx;
  attrs_.progress_cb = Ctx::OnProgress;
  attrs_.context = &ctx;
  ctx.op = Start(BaseWith(src_tree_.root(), {"a", "b"}), dst_tree_.root());
  ASSERT_TRUE(RunUntil([&] { return ctx.finished > 0; }));
  RunFor(200);
  EXPECT_EQ(1, ctx.finished);
  EXPECT_EQ(0, rec_.ready_count);
  EXPECT_TRUE(rec_.errors.empty()) << Errors();
  EXPECT_FALSE(dst_tree_.Exists("b"));
}

TEST_F(TransferTest, AbortAfterTheEndDoesNothing) {
  src_tree_.File("a", "a");
  SshOperationHandle op = Start(ListOf({src_tree_.path("a")}), dst_tree_.root());
  ASSERT_TRUE(rec_.WaitReady());
  ssh_operation_abort(op);
  RunFor(50);
  EXPECT_EQ(1, rec_.ready_count);
  EXPECT_EQ("a", dst_tree_.Read("a"));
}

}  // namespace
