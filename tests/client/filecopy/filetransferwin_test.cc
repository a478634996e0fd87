// The window-side driver run in process: the "remote" end is a client on
// our in-process server, the local end the driver's own; both serve the
// scratch folder the test changes into.
#include "client/filecopy/filetransferwin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/client/filecopy/filecopy_test_support.h"

namespace kvtest {
namespace filecopy {
namespace {

// Everything a run reported, in order, as one line each.
struct RunSeen {
  std::vector<std::string> events;
  int done_count = 0;
  int done_code = -1;
  int started_count = 0;
  int progress_count = 0;
  SshOperationHandle handle = nullptr;
  // Where the test aborts the run through the started handle.
  enum { kNoAbort, kAbortInStarted, kAbortInProgress, kAbortFromTheLoop } abort_at = kNoAbort;

  bool done() const { return done_count > 0; }

  static RunSeen* Of(void* context) { return static_cast<RunSeen*>(context); }
  static void OnDone(SshFileCopyError error, const char* message, void* context) {
    RunSeen* s = Of(context);
    s->done_count++;
    s->done_code = error;
    s->events.push_back("done " + std::to_string(error) + " " + (message ? message : ""));
  }
  static void OnError(SshFileCopyError error, const char* message, void* context) {
    Of(context)->events.push_back("error " + std::to_string(error) + " " +
                                  (message ? message : ""));
  }
  static void OnPerFile(const char* source, const char* dest, uint64_t size, void* context) {
    Of(context)->events.push_back(std::string("per_file ") + source + " | " + dest + " | " +
                                  std::to_string(size));
  }
  static void OnStarted(SshOperationHandle handle, void* context) {
    RunSeen* s = Of(context);
    s->started_count++;
    s->handle = handle;
    s->events.push_back(handle ? "started" : "started none");
    if (handle && s->abort_at == kAbortInStarted) ssh_operation_abort(handle);
  }
  static void OnProgress(SshFileCopyConnection, SshFileCopyFile, SshFileCopyConnection,
                         SshFileCopyFile, uint64_t, uint64_t, uint64_t, uint64_t, int,
                         void* context) {
    RunSeen* s = Of(context);
    if (s->progress_count++ == 0 && s->abort_at == kAbortInProgress)
      ssh_operation_abort(s->handle);
  }
};

void StartRun(RunSeen* seen, SshFileClient client, bool upload,
              const std::vector<std::string>& locations, const std::string& dest,
              SshFileCopyTransferAttrs attrs = nullptr) {
  SshADTContainer list = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  for (const std::string& l : locations) ssh_adt_insert(list, const_cast<char*>(l.c_str()));
  file_transfer_start(client, upload, list, dest.c_str(), attrs, RunSeen::OnDone,
                      RunSeen::OnError, RunSeen::OnPerFile, RunSeen::OnStarted, seen);
  // The locations were copied.
  ssh_adt_destroy(list);
}

class FileTransferWinTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    chdir_ = std::make_unique<ScopedChdir>(tree_.root());
    ASSERT_TRUE(chdir_->ok());
  }
  void TearDown() override {
    ssh_file_copy_connection_free(remote_);
    chdir_.reset();
    EventLoopTest::TearDown();
  }

  // The window's client; options make its server misbehave.
  SshFileClient Remote(const SshFileServerTestOptions* options = nullptr) {
    remote_ = ConnectLocal(options);
    return remote_ ? remote_->client : nullptr;
  }

  // Runs to done and a little beyond, to see that nothing follows it.
  void RunToDone(RunSeen* seen) {
    ASSERT_TRUE(RunUntil([seen] { return seen->done(); }));
    RunFor(50);
    EXPECT_EQ(seen->done_count, 1);
  }

  LocalTree tree_;
  std::unique_ptr<ScopedChdir> chdir_;
  SshFileCopyConnection remote_ = nullptr;
};

// A file below a folder lands in the destination without that folder, in
// both directions.
TEST_F(FileTransferWinTest, OneFileIsReportedAndCopiedWithoutItsFolder) {
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    std::string dest = upload ? "up" : "down";
    tree_.Dir("d" + dest);
    tree_.File("d" + dest + "/x", "hello");
    tree_.Dir(dest);
    RunSeen seen;
    StartRun(&seen, Remote(), upload, {"d" + dest + "/x"}, dest);
    RunToDone(&seen);
    std::vector<std::string> want = {"per_file d" + dest + "/x | " + dest + "/x | 5", "started",
                                     "done 0 "};
    EXPECT_EQ(seen.events, want);
    EXPECT_EQ(seen.done_code, 0);
    EXPECT_EQ(tree_.Read(dest + "/x"), "hello");
    ssh_file_copy_connection_free(remote_);
    remote_ = nullptr;
  }
}

// A wildcard that matches files in several folders keeps each folder in
// the destination path; files are reported sorted by path.
TEST_F(FileTransferWinTest, WildcardAcrossFoldersKeepsTheFolders) {
  tree_.Dir("d");
  tree_.Dir("d/sub");
  tree_.Dir("d/other");
  tree_.File("d/sub/f", "12");
  tree_.File("d/other/f", "123");
  tree_.File("d/f", "not matched");
  tree_.Dir("dest");
  RunSeen seen;
  StartRun(&seen, Remote(), false, {"d/*/f"}, "dest");
  RunToDone(&seen);
  ASSERT_GE(seen.events.size(), 3u);
  EXPECT_EQ(seen.events[0], "per_file d/other/f | dest/other/f | 3");
  EXPECT_EQ(seen.events[1], "per_file d/sub/f | dest/sub/f | 2");
  EXPECT_EQ(seen.events[2], "started");
  EXPECT_EQ(seen.done_code, 0) << seen.events.back();
  EXPECT_EQ(tree_.Read("dest/sub/f"), "12");
  EXPECT_EQ(tree_.Read("dest/other/f"), "123");
  EXPECT_FALSE(tree_.Exists("dest/f"));
}

// A folder given as a location is copied whole under its own name; an
// empty folder in it is copied but not reported.
TEST_F(FileTransferWinTest, FolderLocationKeepsItsName) {
  tree_.Dir("d");
  tree_.Dir("d/s");
  tree_.Dir("d/empty");
  tree_.File("d/a", "a");
  tree_.File("d/s/b", "bb");
  tree_.Dir("dest");
  RunSeen seen;
  StartRun(&seen, Remote(), false, {"d"}, "dest");
  RunToDone(&seen);
  ASSERT_EQ(seen.events.size(), 4u);
  EXPECT_EQ(seen.events[0], "per_file ./d/a | dest/d/a | 1");
  EXPECT_EQ(seen.events[1], "per_file ./d/s/b | dest/d/s/b | 2");
  EXPECT_EQ(seen.events[2], "started");
  EXPECT_EQ(seen.done_code, 0) << seen.events.back();
  EXPECT_EQ(tree_.Read("dest/d/s/b"), "bb");
  EXPECT_TRUE(tree_.Exists("dest/d/empty"));
}

// Names with characters that Windows refuses come down as they are: the
// driver keeps the names in both directions on this system.
TEST_F(FileTransferWinTest, DownloadKeepsNamesWindowsWouldRefuse) {
  const std::string name = "q?x:y|z\"<a>*";
  tree_.Dir("w");
  tree_.File("w/" + name, "odd");
  tree_.Dir("dest");
  RunSeen seen;
  StartRun(&seen, Remote(), false, {"w"}, "dest");
  RunToDone(&seen);
  ASSERT_FALSE(seen.events.empty());
  EXPECT_EQ(seen.events[0], "per_file ./w/" + name + " | dest/w/" + name + " | 3");
  EXPECT_EQ(seen.done_code, 0) << seen.events.back();
  EXPECT_EQ(tree_.Read("dest/w/" + name), "odd");
}

// In text mode the local files keep "\n": our server announces it, and the
// remote side's announced newline is converted from or to it.
TEST_F(FileTransferWinTest, TextModeKeepsTheLocalNewline) {
  SshFileServerTestOptions crlf{};
  crlf.newline_data = "\r\n";
  crlf.newline_len = 2;
  struct Case {
    bool upload;
    std::string source;  // its contents
    std::string copied;
  } cases[] = {
      {false, "one\r\ntwo\r\n", "one\ntwo\n"},
      {true, "one\ntwo\n", "one\r\ntwo\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upload ? "upload" : "download");
    std::string from = c.upload ? "up" : "down";
    tree_.Dir(from);
    tree_.File(from + "/t.txt", c.source);
    tree_.Dir(from + "-dest");
    SshFileCopyTransferAttrsStruct attrs;
    file_transfer_default_attributes(&attrs);
    attrs.transfer_mode = SSH_FC_TRANSFER_MODE_ALL_TEXT;
    RunSeen seen;
    StartRun(&seen, Remote(&crlf), c.upload, {from + "/t.txt"}, from + "-dest", &attrs);
    RunToDone(&seen);
    EXPECT_EQ(seen.done_code, 0) << seen.events.back();
    EXPECT_EQ(tree_.Read(from + "-dest/t.txt"), c.copied);
    ssh_file_copy_connection_free(remote_);
    remote_ = nullptr;
  }
}

// Runs that end before the transfer: nothing is reported but the glob's
// or the recursion's errors and the one done.
TEST_F(FileTransferWinTest, RunsThatEndBeforeTheTransfer) {
  tree_.Dir("d");
  tree_.File("d/x", "x");
  tree_.Dir("dest");
  SshFileServerTestOptions lost_first{};
  lost_first.fail_request = 1;
  lost_first.fail_status = SSH_FX_CONNECTION_LOST;
  struct Case {
    const char* what;
    std::string location;
    const SshFileServerTestOptions* options;
    std::vector<std::string> events;  // without the done line
    int done_code;
    std::string done_message;  // its end
  } cases[] = {
      {"no match", "nothing*", nullptr, {"error 10 No match (pattern ``./nothing*'')"}, 10,
       "No matches."},
      {"lost in the glob", "d/*", &lost_first, {}, 5, "(src): connection lost"},
      {"lost in the recursion", "d/x", &lost_first, {}, 5, "(src): connection lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunSeen seen;
    StartRun(&seen, Remote(c.options), false, {c.location}, "dest");
    RunToDone(&seen);
    ASSERT_FALSE(seen.events.empty());
    std::string done = seen.events.back();
    seen.events.pop_back();
    EXPECT_EQ(seen.events, c.events);
    EXPECT_EQ(seen.done_code, c.done_code) << done;
    EXPECT_GE(done.size(), c.done_message.size());
    EXPECT_EQ(done.substr(done.size() - std::min(done.size(), c.done_message.size())),
              c.done_message);
    EXPECT_EQ(seen.started_count, 0);
    ssh_file_copy_connection_free(remote_);
    remote_ = nullptr;
  }
}

// When nothing is left to copy the transfer ends at once: done comes
// first, then started without a handle.
TEST_F(FileTransferWinTest, NothingToCopyGivesDoneBeforeStartedWithoutHandle) {
  tree_.Dir("dest");
  RunSeen seen;
  StartRun(&seen, Remote(), false, {"missing"}, "dest");
  ASSERT_TRUE(RunUntil([&seen] { return seen.started_count > 0; }));
  RunFor(50);
  ASSERT_EQ(seen.events.size(), 3u);
  EXPECT_EQ(seen.events[0].substr(0, 24), "error 6 fcr_parse_raw: m");
  EXPECT_EQ(seen.events[1], "done 0 No files to transfer.");
  EXPECT_EQ(seen.events[2], "started none");
}

// The lent client is never destroyed: after a download it serves the
// window, and an upload can start on it at once.  The caller's attribute
// record is copied, not written, and the spent handle is harmless.
TEST_F(FileTransferWinTest, TheClientWorksAfterARunAndServesTheNext) {
  tree_.Dir("d");
  tree_.File("d/x", "first");
  tree_.Dir("dest");
  tree_.Dir("back");
  SshFileClient client = Remote();
  SshFileCopyTransferAttrsStruct attrs;
  file_transfer_default_attributes(&attrs);
  attrs.max_buffers = 0;
  attrs.max_buf_size = 0;
  RunSeen first;
  StartRun(&first, client, false, {"d/x"}, "dest", &attrs);
  RunToDone(&first);
  EXPECT_EQ(first.done_code, 0);
  EXPECT_EQ(attrs.max_buffers, 0u);
  EXPECT_EQ(attrs.max_buf_size, 0u);
  // The handle is spent once done has come: aborting it does nothing.
  ASSERT_NE(first.handle, nullptr);
  ssh_operation_abort(first.handle);
  RunFor(20);

  kvtest::sftp::Reply stat = kvtest::sftp::StatPath(client, "dest/x");
  ASSERT_TRUE(stat.done());
  EXPECT_EQ(stat.status, SSH_FX_OK);
  EXPECT_EQ(stat.attrs.size, 5u);

  RunSeen second;
  StartRun(&second, client, true, {"dest/x"}, "back");
  RunToDone(&second);
  EXPECT_EQ(second.done_code, 0);
  EXPECT_EQ(tree_.Read("back/x"), "first");
}

// Aborting the handle that started gave stops the copy: no done follows,
// the client is handed back working, and everything of the run is freed
// (the sanitizer build checks that) - also when the abort comes from inside
// a callback of the run.
TEST_F(FileTransferWinTest, AbortThroughTheStartedHandle) {
  tree_.Dir("d");
  tree_.SizedFile("d/big", 8 << 20);
  tree_.Dir("dest");
  struct Case {
    const char* what;
    decltype(RunSeen::kNoAbort) abort_at;
  } cases[] = {
      {"inside started", RunSeen::kAbortInStarted},
      {"inside the first progress report", RunSeen::kAbortInProgress},
      {"from the event loop after the first progress", RunSeen::kAbortFromTheLoop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SshFileClient client = Remote();
    RunSeen seen;
    seen.abort_at = c.abort_at;
    SshFileCopyTransferAttrsStruct attrs;
    file_transfer_default_attributes(&attrs);
    attrs.max_buffers = 2;
    attrs.max_buf_size = 4096;
    attrs.progress_cb = RunSeen::OnProgress;
    attrs.context = &seen;
    StartRun(&seen, client, false, {"d/big"}, "dest", &attrs);
    ASSERT_TRUE(RunUntil([&seen] { return seen.started_count > 0; }));
    ASSERT_NE(seen.handle, nullptr);
    if (c.abort_at != RunSeen::kAbortInStarted) {
      ASSERT_TRUE(RunUntil([&seen] { return seen.progress_count > 0; }));
    }
    if (c.abort_at == RunSeen::kAbortFromTheLoop) ssh_operation_abort(seen.handle);
    int progress = seen.progress_count;
    RunFor(1500);
    EXPECT_EQ(seen.done_count, 0);
    EXPECT_EQ(seen.progress_count, progress);
    kvtest::sftp::Reply stat = kvtest::sftp::StatPath(client, "d/big");
    ASSERT_TRUE(stat.done());
    EXPECT_EQ(stat.status, SSH_FX_OK);
    EXPECT_EQ(stat.attrs.size, 8u << 20);
    ssh_file_copy_connection_free(remote_);
    remote_ = nullptr;
  }
}

// The overwrite question is open when the user cancels the transfer: from
// inside the question (its Cancel button), or from the loop that a modal
// question serves while it is open.  The question then goes unanswered;
// nothing more is copied and the run reports nothing more.
TEST_F(FileTransferWinTest, CancelWhileTheOverwriteQuestionIsOpen) {
  struct Question {
    RunSeen* seen = nullptr;
    bool nested_loop = false;
    int asked = 0;
    static void On(SshFileCopyFile, SshFileCopyFile, SshFileCopyOverwriteAnswerCB, void*,
                   void* context) {
      Question* q = static_cast<Question*>(context);
      q->asked++;
      if (!q->nested_loop) return ssh_operation_abort(q->seen->handle);
      ssh_register_timeout(
          0, 0, [](void* c) { ssh_operation_abort(static_cast<RunSeen*>(c)->handle); }, q->seen);
      RunFor(200);
    }
  };
  tree_.Dir("d");
  tree_.File("d/f", "new");
  tree_.File("d/g", "new g");
  for (bool nested_loop : {false, true}) {
    SCOPED_TRACE(nested_loop ? "from a nested loop" : "inside the question");
    std::string dest = nested_loop ? "dest2" : "dest1";
    tree_.Dir(dest);
    tree_.Dir(dest + "/d");
    tree_.File(dest + "/d/f", "old");
    SshFileClient client = Remote();
    RunSeen seen;
    Question question;
    question.seen = &seen;
    question.nested_loop = nested_loop;
    SshFileCopyTransferAttrsStruct attrs;
    file_transfer_default_attributes(&attrs);
    attrs.overwrite_cb = Question::On;
    attrs.context = &question;
    StartRun(&seen, client, false, {"d"}, dest, &attrs);
    ASSERT_TRUE(RunUntil([&question] { return question.asked > 0; }));
    RunFor(300);
    EXPECT_EQ(question.asked, 1);
    EXPECT_EQ(seen.done_count, 0);
    EXPECT_EQ(tree_.Read(dest + "/d/f"), "old");
    EXPECT_FALSE(tree_.Exists(dest + "/d/g"));
    // The window's client still serves.
    kvtest::sftp::Reply stat = kvtest::sftp::StatPath(client, "d/f");
    EXPECT_EQ(stat.status, SSH_FX_OK);
    ssh_file_copy_connection_free(remote_);
    remote_ = nullptr;
  }
}

}  // namespace
}  // namespace filecopy
}  // namespace kvtest
