// The file-transfer window of the real program against the loopback sshd:
// how it is opened (-f, New File Transfer from a terminal window, a stored
// "F" window entry, in the terminal's current folder), its SFTP session
// (idle text, session clock, the home folder on top), a server whose sftp
// subsystem fails or is missing, and what closing the window ends.
#include <gtest/gtest.h>
#include <wx/statusbr.h>

#include <regex>
#include <string>
#include <vector>

#include "client/filetransfer/sftpsessionhost.h"
#include "qsh32/net/sshstream.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"

namespace {

using filetransfertest::AccountFolder;
using filetransfertest::FileTransferFrames;
using filetransfertest::HomeOfTestUser;
using filetransfertest::TerminalFrames;
using kvtest::PumpUntil;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenHolds;
using tarnwicktest::ScreenOf;

class FileTransferSession : public filetransfertest::FileTransferSuite {
 protected:
  // The top item of a tree (its hidden root's first child when the root
  // is hidden).
  static wxTreeItemId TopItem(wxTreeCtrl* tree) {
    wxTreeItemId root = tree->GetRootItem();
    if (!root.IsOk() || !tree->HasFlag(wxTR_HIDE_ROOT)) return root;
    wxTreeItemIdValue cookie;
    return tree->GetFirstChild(root, cookie);
  }

  static std::string Pane(CMainFrame* frame, int pane) {
    return frame->GetStatusPaneText(pane).ToStdString(wxConvUTF8);
  }

  // Whether a box with exactly this text was shown.
  bool BoxShown(const std::string& text) const {
    for (const auto& box : boxes_.shown)
      if (box.request.text == text) return true;
    return false;
  }

  std::string BoxTexts() const {
    std::string texts;
    for (const auto& box : boxes_.shown) texts += "[" + box.request.text + "]\n";
    return texts;
  }
};

TEST_F(FileTransferSession, MinusFOpensAFileTransferWindowThatEnterConnects) {
  filetransfertest::ProgramOptions options;
  options.host_arguments = false;
  options.arguments = {"-f"};
  ASSERT_NO_FATAL_FAILURE(StartProgram(options));
  ASSERT_EQ(FrameList().size(), 1u);
  ASSERT_EQ(FileTransferFrames().size(), 1u);
  CFrameFileTransfer* frame = FileTransferFrames().front();
  Present(frame);
  EXPECT_EQ(CSshClientApp::Get().connection().current(), nullptr);
  EXPECT_EQ(IdleText(frame), "Not connected - Press Enter/Space to connect");

  // Enter on the window without a connection connects (through the
  // Connect dialog, which -f asks for).
  filetransfertest::input::Click(RemoteList(frame), wxPoint(40, 60));
  filetransfertest::input::Keys({"Return"});
  EXPECT_EQ(connect_dialogs_, 1);
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(frame, HomeOfTestUser()));
  EXPECT_TRUE(TerminalFrames().empty());
  kvtest::SaveScreenshot("connected");
}

TEST_F(FileTransferSession, SessionShowsTheHomeFolderOnTopAndCountsItsTime) {
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
  const std::string home = HomeOfTestUser();
  EXPECT_EQ(IdleText(ft_), "Connected to 127.0.0.1 - " + home);

  // The top item is the home folder, named by its last component.
  wxTreeCtrl* tree = RemoteTree(ft_);
  ASSERT_NE(tree, nullptr);
  wxTreeItemId top = TopItem(tree);
  ASSERT_TRUE(top.IsOk());
  EXPECT_EQ(tree->GetItemText(top).ToStdString(wxConvUTF8), home.substr(home.rfind('/') + 1));
  EXPECT_EQ(tree->GetSelection(), top);

  // Pane 6 shows the session's age and counts up each second.
  const std::regex clock("\\d\\d:\\d\\d:\\d\\d");
  std::string first;
  ASSERT_TRUE(PumpUntil(
      [&] {
        first = Pane(ft_, 6);
        return std::regex_match(first, clock);
      },
      3000))
      << "pane 6: [" << first << "]";
  std::string later;
  EXPECT_TRUE(PumpUntil(
      [&] {
        later = Pane(ft_, 6);
        return std::regex_match(later, clock) && later > first;
      },
      3500))
      << first << " then " << later;
  kvtest::SaveScreenshot();
}

TEST_F(FileTransferSession, NewFileTransferFromATerminalWindowOpensAFileTransferWindow) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ASSERT_EQ(TerminalFrames().size(), 1u);
  CFrameTerminal* terminal = TerminalFrames().front();

  Command(terminal, kCmdNewFileTransfer);
  ASSERT_TRUE(PumpUntil([] { return FrameList().size() == 2; }, 5000));
  EXPECT_EQ(TerminalFrames().size(), 1u);
  ASSERT_EQ(FileTransferFrames().size(), 1u);
  CFrameFileTransfer* frame = FileTransferFrames().front();
  // Opened on a connection that is up: its session starts at once.
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(frame, HomeOfTestUser()));
}

TEST_F(FileTransferSession, StoredWindowEntriesOfKindFOpenFileTransferWindows) {
  filetransfertest::ProgramOptions options;
  options.host_arguments = false;
  // Without -f the program's first window would be a terminal.
  options.profile_windows = {"F 60 40 700 500"};
  ASSERT_NO_FATAL_FAILURE(StartProgram(options));
  ASSERT_EQ(FrameList().size(), 1u);
  EXPECT_NE(dynamic_cast<CFrameFileTransfer*>(FrameList()[0]), nullptr);
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  ASSERT_EQ(FileTransferFrames().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(FileTransferFrames().front(), HomeOfTestUser()));
}

TEST_F(FileTransferSession, NewFileTransferInCurrentDirectoryOpensAtTheTerminalsFolder) {
  AccountFolder base("kvftcwd");
  ASSERT_FALSE(base.path().empty());
  ASSERT_TRUE(base.AddFolder("where I am"));
  const std::string folder = base.path() + "/where I am";

  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CFrameTerminal* terminal = TerminalFrames().front();
  CSshTermEmulView* view = terminal->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000));
  PasteInto(view, "cd '" + folder + "' && echo moved-$((40+2))\n");
  ASSERT_TRUE(PumpUntil([&] { return ScreenHolds(view, "moved-42"); }, 10000)) << ScreenOf(view);

  Command(terminal, kCmdNewFileTransferInCurrentDirectory);
  ASSERT_TRUE(PumpUntil([] { return FileTransferFrames().size() == 1; }, 10000));
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(FileTransferFrames().front(), folder));
}

TEST_F(FileTransferSession, SftpServerThatExitsIsReportedWithItsExitValue) {
  filetransfertest::ProgramOptions options;
  options.sftp_server = "/bin/false";
  // Otherwise the connection ends with its only channel and the window
  // shows the disconnected state instead.
  options.keep_connection_open = true;
  ASSERT_NO_FATAL_FAILURE(OpenFileTransfer(options));
  CFrameFileTransfer* frame = ft_;
  const std::string box =
      "File transfer server could not be started or it exited unexpectedly.\n"
      "Exit value 1 was returned.";
  EXPECT_TRUE(PumpUntil([&] { return BoxShown(box); }, 10000)) << BoxTexts();
  EXPECT_TRUE(PumpUntil(
      [&] { return IdleText(frame) == "Channel closed - Press Enter/Space to restart"; }, 5000))
      << IdleText(frame);
  ASSERT_NE(RemoteList(frame), nullptr);
  ASSERT_NE(RemoteTree(frame), nullptr);
  EXPECT_FALSE(RemoteList(frame)->IsEnabled());
  EXPECT_FALSE(RemoteTree(frame)->IsEnabled());
  kvtest::SaveScreenshot();
}

TEST_F(FileTransferSession, ServerWithoutSftpSubsystemFailsTheSession) {
  filetransfertest::ProgramOptions options;
  options.sftp_server = "";
  // Otherwise the connection ends with its only channel and the window
  // shows the disconnected state instead.
  options.keep_connection_open = true;
  ASSERT_NO_FATAL_FAILURE(OpenFileTransfer(options));
  CFrameFileTransfer* frame = ft_;
  const std::string text = "Failed to open a secure file transfer session.";
  // The box adds the server's answer: sshd refuses the subsystem request.
  EXPECT_TRUE(PumpUntil(
      [&] { return BoxShown(text + "\nThe server refused to start the subsystem \"sftp\"."); },
      10000))
      << BoxTexts();
  EXPECT_TRUE(PumpUntil([&] { return IdleText(frame) == text; }, 5000)) << IdleText(frame);
  ASSERT_NE(RemoteList(frame), nullptr);
  EXPECT_FALSE(RemoteList(frame)->IsEnabled());
}

TEST_F(FileTransferSession, ClosingTheOnlyWindowExitsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartFileTransfer());
  CSshClientApp& app = CSshClientApp::Get();
  boxes_.answer = IDOK;  // the disconnect question
  // The window manager's close (Alt+F4 on the window).
  filetransfertest::input::Click(RemoteList(ft_), wxPoint(40, 60));
  filetransfertest::input::Keys({"alt+F4"});
  EXPECT_TRUE(PumpUntil([] { return FrameList().empty(); }, 15000));
  EXPECT_TRUE(app.exiting());
  EXPECT_TRUE(PumpUntil([&] { return app.connection().current() == nullptr; }, 15000));
  app.ExitInstance();
}

TEST_F(FileTransferSession, ClosingAFileTransferWindowBesideATerminalEndsOnlyItsChannel) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CFrameTerminal* terminal = TerminalFrames().front();
  CSshTermEmulView* view = terminal->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 10000));
  Command(terminal, kCmdNewFileTransfer);
  ASSERT_TRUE(PumpUntil([] { return FileTransferFrames().size() == 1; }, 5000));
  CFrameFileTransfer* frame = FileTransferFrames().front();
  ASSERT_NO_FATAL_FAILURE(WaitForFolder(frame, HomeOfTestUser()));
  Present(frame);
  size_t boxes_before = boxes_.shown.size();
  // sshd numbers the shell's session 0 and the sftp session 1.
  auto closed = [&](int id) {
    return std::regex_search(sshd_->log(), std::regex("Close session: user " + kvtest::TestUser() +
                                                      " from 127\\.0\\.0\\.1 port \\d+ id " +
                                                      std::to_string(id)));
  };
  ASSERT_FALSE(closed(1)) << sshd_->log();

  filetransfertest::input::Click(RemoteList(frame), wxPoint(40, 60));
  filetransfertest::input::Keys({"alt+F4"});
  ASSERT_TRUE(PumpUntil([] { return FileTransferFrames().empty(); }, 10000));
  EXPECT_EQ(boxes_.shown.size(), boxes_before) << BoxTexts();  // no question, no error
  ASSERT_NE(CSshClientApp::Get().connection().current(), nullptr);
  // sshd saw the sftp session end, and only that; the shell goes on.
  EXPECT_TRUE(PumpUntil([&] { return closed(1); }, 10000)) << sshd_->log();
  PasteInto(view, "echo still-$((6*7))\n");
  EXPECT_TRUE(PumpUntil([&] { return ScreenHolds(view, "still-42"); }, 10000)) << ScreenOf(view);
  EXPECT_FALSE(closed(0)) << sshd_->log();
  EXPECT_EQ(TerminalFrames().size(), 1u);
}

}  // namespace

// The channel's end of the session's stream belongs to the host from the
// request on: it is destroyed once the connection reports the channel gone.
TEST_F(FileTransferSession, TheSessionsStreamIsDestroyedWhenItsChannelHasGone) {
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  struct Far {
    bool destroyed = false;
  } far;
  static const SshStreamMethodsStruct kMethods = {
      [](void*, unsigned char*, size_t) { return -1; },  // nothing to send yet
      [](void*, const unsigned char*, size_t size) { return static_cast<int>(size); },
      [](void*) {},
      [](void*, SshStreamCallback, void*) {},
      [](void* context) { static_cast<Far*>(context)->destroyed = true; },
  };
  struct Events : SftpSessionEvents {
    int up = -1;
    bool closed = false;
    void OnSftpSessionUp(bool success, const std::string&) override { up = success; }
    void OnSftpSessionClosed(uint32_t) override { closed = true; }
  } events;
  SshSftpSessionHost host;
  ASSERT_EQ(0, host.OpenSftpSession(ssh_stream_create(&kMethods, &far), &events));
  ASSERT_TRUE(PumpUntil([&] { return events.up >= 0; }, 10000));
  EXPECT_EQ(1, events.up);
  host.CloseChannel();
  ASSERT_TRUE(PumpUntil([&] { return events.closed; }, 10000));
  EXPECT_TRUE(far.destroyed);
}
