// The host's printing end to end: the client logged in to the loopback
// sshd, a shell there switches the terminal's printer on, sends a binary
// file and switches it off, and the private print queue gets the file
// unchanged; a print screen of a known screen reaches the text printer
// without the form feed the host asked to follow it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/printsetup_wx.h"
#include "client/terminal/printdialogs_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/test_cups.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenOf;

class HostPrintSession : public tarnwicktest::TarnwickSuite {
 protected:
  static void SetUpTestSuite() {
    tarnwicktest::TarnwickSuite::SetUpTestSuite();
    cups_ = new kvtest::TestCups;
    if (cups_->CanRun() && cups_->Start()) cups_->UseInThisProcess();
  }
  static void TearDownTestSuite() {
    delete cups_;
    cups_ = nullptr;
    tarnwicktest::TarnwickSuite::TearDownTestSuite();
  }
  void SetUp() override {
    if (!cups_->CanRun()) GTEST_SKIP() << cups_->log();
    ASSERT_EQ(access(cups_->socket_path().c_str(), F_OK), 0) << cups_->log();
    SetHostPrintDialogRunner([](wxWindow*, const std::vector<std::string>&, const std::string&) {
      HostPrintChoice choice;
      choice.ok = true;
      choice.printer = kvtest::TestCups::kQueue;
      return choice;
    });
  }
  void TearDown() override {
    SetHostPrintDialogRunner(nullptr);
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  std::string BoxTexts() {
    std::string texts = "boxes:";
    for (const auto& box : boxes_.shown) texts += " [" + box.request.text + "]";
    return texts + "\n";
  }

  inline static kvtest::TestCups* cups_ = nullptr;
};

TEST_F(HostPrintSession, AFileTheHostPrintsArrivesUnchangedAndAPrintScreenLosesItsFormFeed) {
  // A binary file on the host: every byte value, over many blocks.
  kvtest::TempDir remote;
  std::string data;
  for (int round = 0; round < 40; round++)
    for (int i = 0; i < 256; i++) data += static_cast<char>((i + round) & 0xff);
  kvtest::WriteTextFile(remote.file("binary.dat"), data, 0644);
  ASSERT_TRUE(kvtest::GiveToTestUser(remote.path()));

  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 20000)) << sshd_->log();
  GetGlobalSettings()->SetString(setting::kRawPrintCommand, "lp -d {printer} -o raw -t {title}");
  // The shell is there when it has run a command (the echo of the line
  // shows "$((", never the sum).
  PasteInto(view, "echo ready-$((20+1))\n");
  ASSERT_TRUE(PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "ready-21"); }, 20000))
      << ScreenOf(view);
  size_t boxes_before = boxes_.shown.size();

  // Without -opost the terminal would turn each LF of the file into CR LF.
  PasteInto(view, "stty -opost; printf '\\033[5i'; cat " + remote.file("binary.dat") +
                      "; printf '\\033[4i'; stty opost\n");
  // The session needs the event loop while the job comes.
  PumpUntil([&] { return access(cups_->capture_path().c_str(), F_OK) == 0; }, 30000);
  std::string job;
  ASSERT_TRUE(cups_->TakeCapture(&job, 100))
      << ScreenOf(view) << BoxTexts() << "collecting in: " << view->GetPrintFileName() << " "
      << kvtest::ReadTextFile(view->GetPrintFileName()).size() << "\n"
      << cups_->log();
  EXPECT_EQ(job.size(), data.size());
  EXPECT_TRUE(job == data) << "the job differs from the file";
  ASSERT_GT(boxes_.shown.size(), boxes_before);
  EXPECT_EQ(boxes_.shown[boxes_before].request.caption, "Print Data");

  // A known screen, printed with a form feed after it (DECPFF).
  std::string printed;
  view->SetPrintBlockObserver([&](const std::string& text) {
    printed = text;
    return false;  // the text printer's own dialog is not the subject here
  });
  PasteInto(view, "clear; printf 'line one\\nline two\\n\\033[?18h\\033[i'\n");
  ASSERT_TRUE(PumpUntil([&] { return !printed.empty(); }, 15000)) << ScreenOf(view);
  view->SetPrintBlockObserver(nullptr);
  EXPECT_EQ(printed.compare(0, 20, "line one\r\nline two\r\n"), 0) << printed;
  // Every row of the screen, each with its line end, and nothing after.
  size_t line_ends = 0;
  for (size_t at = printed.find("\r\n"); at != std::string::npos; at = printed.find("\r\n", at + 2))
    ++line_ends;
  EXPECT_EQ(line_ends, static_cast<size_t>(view->GetRows()));
  ASSERT_GE(printed.size(), 2u);
  EXPECT_EQ(printed.substr(printed.size() - 2), "\r\n");
  EXPECT_EQ(printed.find('\f'), std::string::npos);
}

}  // namespace
