// The real program's file-transfer window against the loopback sshd and a
// clipboard whose owner (xclip) is stopped for a while.  Asking the
// clipboard what it offers waits for its owner in a nested loop that holds
// input and paint back: the window's command updates never ask it, and a
// transfer's question that falls due while someone else asks comes after
// the wait, is answered by real input, and the copy ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/transferjob.h"
#include "platform/process.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::DoneRecord;
using filetransfertest::ModalDriver;
using kvtest::PumpUntil;


// What the test's own watch saw while it asked the clipboard.  The watch is
// a plain GLib timeout: it runs inside the toolkit's nested loops as well.
struct QueryWatch {
  bool in_query = false;
  bool question_in_query = false;

  static gboolean Look(gpointer data) {
    auto* watch = static_cast<QueryWatch*>(data);
    if (!watch->in_query) return G_SOURCE_CONTINUE;
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(top);
      if (dialog && dialog->IsModal()) {
        // Nobody could answer it: note it and end it, so the test goes on.
        watch->question_in_query = true;
        dialog->EndModal(wxID_CANCEL);
      }
    }
    return G_SOURCE_CONTINUE;
  }
};

class ClipboardWaitWindow : public filetransfertest::FileTransferSuite {
 protected:
  void TearDown() override {
    if (owner_ > 0) {
      kill(owner_, SIGCONT);
      kill(owner_, SIGTERM);
      platform::WaitProcess(owner_);
    }
    FileTransferSuite::TearDown();
  }

  // xclip takes the clipboard with `text` and is stopped: whoever asks the
  // clipboard now waits until it goes on.
  void StopOwnerOfClipboard(const std::string& text) {
    std::string file = local_.file("offer.txt");
    kvtest::WriteTextFile(file, text, 0644);
    owner_ = platform::SpawnProcess({"xclip", "-quiet", "-selection", "clipboard", "-i", file});
    ASSERT_GT(owner_, 0);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return kvtest::RunCommand({"xclip", "-selection", "clipboard", "-o"}, {}, "", 5).output ==
                 text;
        },
        5000));
    ASSERT_EQ(0, kill(owner_, SIGSTOP));
  }

  pid_t owner_ = -1;
  kvtest::TempDir local_;
};

TEST_F(ClipboardWaitWindow, CommandUpdatesDoNotWaitForTheClipboardsOwner) {
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
  ASSERT_NO_FATAL_FAILURE(StopOwnerOfClipboard("offered"));
  // Every command of the window, the menus and the bars, as idle passes
  // update them, for a second: none of them waits.  Asking the clipboard
  // waits in a nested loop until its owner goes on, and the nested loop
  // runs the test's GLib timeout: the timeout counts its runs inside an
  // update, and lets the owner go on once it has seen one, so that the
  // wait ends.  (A bound on each update's time told the two apart on an
  // idle machine only: a loaded one held an update up as long on its own.)
  struct Watch {
    pid_t owner;
    bool in_update = false;
    int runs_in_update = 0;
    static gboolean Tick(gpointer data) {
      auto* watch = static_cast<Watch*>(data);
      if (watch->in_update && watch->runs_in_update++ == 0) kill(watch->owner, SIGCONT);
      return G_SOURCE_CONTINUE;
    }
  } watch{owner_};
  guint watch_source = g_timeout_add(1, &Watch::Tick, &watch);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    watch.in_update = true;
    ft_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    wxUpdateUIEvent paste(CommandToWxId(kCmdEditPaste));
    paste.SetEventObject(ft_);
    ft_->UpdateFileTransferCommand(kCmdEditPaste, paste);
    watch.in_update = false;
    kvtest::PumpPending(50);
    g_usleep(50000);
  }
  EXPECT_EQ(0, watch.runs_in_update) << "an update waited in a nested loop";
  // The watch sees a wait for the clipboard: asked now, its owner still
  // stopped.
  if (watch.runs_in_update == 0) {
    watch.in_update = true;
    bool text = false;
    if (wxTheClipboard->Open()) {
      text = wxTheClipboard->IsSupported(wxDF_UNICODETEXT);
      wxTheClipboard->Close();
    }
    watch.in_update = false;
    EXPECT_TRUE(text);
    EXPECT_GT(watch.runs_in_update, 0) << "the watch did not see the clipboard's wait";
  }
  g_source_remove(watch_source);
}

TEST_F(ClipboardWaitWindow, AQuestionDueWhileTheClipboardIsAskedComesAfterwardsAndIsAnswered) {
  filetransfertest::ProgramOptions options;
  options.keep_connection_open = true;
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer(options));
  SshFileClient client = ft_->GetFileTree()->GetFileClient();
  ASSERT_NE(client, nullptr);
  AccountFolder remote("kvftquestion");
  ASSERT_FALSE(remote.path().empty());
  // Unknown server type: the first text file asks for it.
  GetSettings()->SetInt(setting::kFileTransferHostType, 2);
  kvtest::WriteTextFile(local_.file("one.txt"), "a\nb\n", 0644);
  ASSERT_NO_FATAL_FAILURE(StopOwnerOfClipboard("offered"));

  ModalDriver driver({filetransfertest::ChooseWindowsServer});
  QueryWatch watch;
  guint watch_source = g_timeout_add(10, QueryWatch::Look, &watch);

  DoneRecord done;
  (new CFileTransfer(ft_))
      ->UploadFiles(client, {local_.file("one.txt")}, remote.path(), DoneRecord::Callback, &done);
  // The owner goes on after two seconds, long enough for the copy to reach
  // its question many times over.
  const pid_t owner = owner_;
  std::thread resume([owner] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(owner, SIGCONT);
  });
  watch.in_query = true;
  bool text = false;
  if (wxTheClipboard->Open()) {
    text = wxTheClipboard->IsSupported(wxDF_UNICODETEXT);
    wxTheClipboard->Close();
  }
  watch.in_query = false;
  resume.join();
  EXPECT_TRUE(text);
  EXPECT_FALSE(watch.question_in_query) << "the question came up inside the clipboard's wait";

  ASSERT_TRUE(PumpUntil([&] { return done.calls > 0; }, 30000));
  g_source_remove(watch_source);
  EXPECT_EQ(1, done.success);
  ASSERT_EQ(1u, driver.titles.size());
  EXPECT_EQ("a\r\nb\r\n", kvtest::ReadTextFile(remote.path() + "/one.txt"));
}

}  // namespace
