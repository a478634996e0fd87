// A UTF-8 shell on the loopback sshd in the client's terminal: accented
// file names listed by ls, a UTF-8 file in vim, and typed accents that the
// host reads back as UTF-8 bytes.  The client's locale (and so the code
// set of character set 0) is C.UTF-8, as is the shell's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/terminal/keytable_wx.h"
#include "tests/client/terminal/tarnwick_test_support.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::PasteInto;
using tarnwicktest::ScreenOf;

class TarnwickUtf8 : public tarnwicktest::TarnwickSuite {
 protected:
  void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  CSshTermEmulView* StartShell() {
    StartClient();
    if (::testing::Test::HasFatalFailure()) return nullptr;
    WaitForSessions();
    if (::testing::Test::HasFatalFailure()) return nullptr;
    CSshTermEmulView* view = frame_->GetView();
    if (!PumpUntil([&] { return view->GetChannel() != 0; }, 20000)) {
      ADD_FAILURE() << "no shell session\n" << sshd_->log();
      return nullptr;
    }
    return view;
  }

  // One paste per pass of the event loop: the loop runs first.
  static void Paste(CSshTermEmulView* view, const std::string& text) {
    PumpUntil([] { return false; }, 300);
    PasteInto(view, text);
  }

  // A screen row that holds every one of `parts` and none of `not_in`.
  static bool RowWith(CSshTermEmulView* view, const std::vector<std::string>& parts,
                      const std::string& not_in) {
    for (int row = 0; row < view->GetRows(); ++row) {
      std::string line = view->ReadScreenRow(row);
      if (!not_in.empty() && line.find(not_in) != std::string::npos) continue;
      bool all = true;
      for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
      if (all) return true;
    }
    return false;
  }
  static bool Shows(CSshTermEmulView* view, const std::vector<std::string>& parts,
                    const std::string& not_in = std::string()) {
    return PumpUntil([&] { return RowWith(view, parts, not_in); }, 15000);
  }
};

TEST_F(TarnwickUtf8, AccentedNamesTypedAccentsAndVimShowUtf8) {
  CSshTermEmulView* view = StartShell();
  ASSERT_NE(view, nullptr);
  Paste(view, "export LC_ALL=C.UTF-8; cd \"$(mktemp -d)\" && mkdir d && clear\n");

  // ls of a folder with accented names (pasted as UTF-8).
  Paste(view,
        "touch d/caf\xc3\xa9 d/\xc3\x9c" "ber d/\xe6\x97\xa5\xe6\x9c\xac && ls -C d\n");
  EXPECT_TRUE(Shows(view, {"caf\xc3\xa9", "\xc3\x9c" "ber", "\xe6\x97\xa5\xe6\x9c\xac"}, "touch"))
      << ScreenOf(view);
  kvtest::SaveScreenshot("ls");

  // Typed e acute, euro and u umlaut, read back by od on the host.
  Paste(view, "clear; read -r x; printf %s \"$x\" | od -An -tx1\n");
  PumpUntil([] { return false; }, 500);
  view->HandleChar(0xE9, false, false);
  view->HandleChar(0x20AC, false, false);
  view->HandleChar(0xFC, false, false);
  view->HandleChar('\r', false, false);
  EXPECT_TRUE(Shows(view, {"c3 a9 e2 82 ac c3 bc"})) << ScreenOf(view);

  // vim with a UTF-8 file: its first line as written, the double-width
  // pair and the combining mark included.
  Paste(view,
        "printf 'caf\\303\\251 \\346\\227\\245\\346\\234\\254 e\\314\\201 "
        "\\342\\224\\224\\342\\224\\200\\n' > f.txt; vim -u NONE -N f.txt\n");
  EXPECT_TRUE(Shows(view, {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac e\xcc\x81 \xe2\x94\x94\xe2\x94\x80"},
                    "printf"))
      << ScreenOf(view);
  kvtest::SaveScreenshot("vim");
  Paste(view, "\x1b:q!\n");

  ExitClient();
}

}  // namespace
