// The terminal and appearance pages against a live terminal logged in to
// the loopback sshd: what the real Settings dialog saves reaches the frame
// and the session (fixed size, scrollback, captions at once; the terminal
// type with the next login), and saving the appearance page redraws every
// frame's bars.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/pageglobal_wx.h"
#include "client/settingsdlg/pageterminal_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/buttonbar_wx.h"
#include "client/shell/settingspages.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/term.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/screenshot.h"

namespace {

using kvtest::PumpUntil;
using tarnwicktest::PasteInto;

class GlobalPagesLive : public tarnwicktest::TarnwickSuite {
 protected:
  // Frames as the program makes them, with their bars.
  GlobalPagesLive() { frame_factory_ = tarnwicktest::MakeWiredTerminalFrame; }
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  // Runs the Settings command on `page`; `change` acts on that page, then
  // OK is clicked.
  void ChangeInDialog(int page, const std::function<void(CSettingsPage*)>& change) {
    CurrentSettingsPage = page;
    EXPECT_TRUE(settingstest::RunSettingsCommand([&](CDlgSettings* dialog) {
      change(dialog->GetPage(page));
      settingstest::ClickWindow(sim_, dialog->FindWindow(wxID_OK));
    })) << "the Settings dialog did not open";
    EXPECT_TRUE(PumpUntil([] { return settingstest::ShownSettingsDialog() == nullptr; }));
  }
  void Click(CSettingsPage* page, int id) { settingstest::ClickWindow(sim_, page->FindWindow(id)); }
  void Type(CSettingsPage* page, int id, const std::string& text) {
    wxWindow* control = page->FindWindow(id);
    control->SetFocus();
    PumpUntil([] { return false; }, 60);
    if (auto* field = dynamic_cast<wxTextCtrl*>(control)) field->SelectAll();
    if (auto* combo = dynamic_cast<wxComboBox*>(control)) combo->SelectAll();
    sim_.Text(text.c_str());
    auto value = [&] {
      if (auto* combo = dynamic_cast<wxComboBox*>(control)) return combo->GetValue();
      return static_cast<wxTextCtrl*>(control)->GetValue();
    };
    EXPECT_TRUE(PumpUntil([&] { return value() == text; })) << value();
  }

  // The view of the frame with its shell up.
  CSshTermEmulView* WaitForShell() {
    CSshTermEmulView* view = frame_->GetView();
    if (!PumpUntil([&] { return view->GetChannel() != 0; }, 20000)) {
      ADD_FAILURE() << "no shell session\n" << sshd_->log();
      return nullptr;
    }
    return view;
  }

  // Runs a command line that ends by printing `<tag>=[...]` and returns
  // what it printed between the brackets (the echoed command line holds a
  // "$" there, never the value); "" when nothing came in time.
  static std::string Bracketed(CSshTermEmulView* view, const std::string& tag,
                               const std::string& command) {
    PasteInto(view, command + "\n");
    std::string found;
    PumpUntil(
        [&] {
          for (int row = 0; row < view->GetRows(); ++row) {
            std::string line = view->ReadScreenRow(row);
            size_t at = line.find(tag + "=[");
            if (at == std::string::npos || line.find('$', at) != std::string::npos) continue;
            size_t end = line.find(']', at);
            if (end == std::string::npos) continue;
            found = line.substr(at + tag.size() + 2, end - at - tag.size() - 2);
            return true;
          }
          return false;
        },
        10000);
    return found;
  }

  wxUIActionSimulator sim_;
};

// Counts the paint events a window gets.
struct PaintCounter {
  explicit PaintCounter(wxWindow* window) : window(window) {
    window->Bind(wxEVT_PAINT, &PaintCounter::OnPaint, this);
  }
  ~PaintCounter() { window->Unbind(wxEVT_PAINT, &PaintCounter::OnPaint, this); }
  void OnPaint(wxPaintEvent& event) {
    ++count;
    event.Skip();
  }
  wxWindow* window;
  int count = 0;
};

TEST_F(GlobalPagesLive, WhatThePagesSaveReachesTheLoggedInTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  InstallSettingsDialog();
  CSshTermEmulView* view = WaitForShell();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(Bracketed(view, "T0", "echo T0=[$TERM]"), "vt100");

  {
    SCOPED_TRACE("saving the appearance page redraws the bars, changed or not");
    ASSERT_NE(frame_->GetMainToolBar(), nullptr);
    ASSERT_NE(frame_->GetStatusBar(), nullptr);
    // A page of its own on a hidden frame, so that nothing else uncovers
    // the bars.
    auto* hidden = new wxFrame(nullptr, wxID_ANY, "hidden");
    auto* page = new CPageAppearance(nullptr, nullptr, kPageAppearance);
    ASSERT_TRUE(page->CreatePage(hidden));
    ASSERT_NE(frame_->GetProfilesBar(), nullptr);
    PaintCounter toolbar(frame_->GetMainToolBar());
    PaintCounter profiles(frame_->GetProfilesBar());
    PaintCounter status(frame_->GetStatusBar());
    PumpUntil([] { return false; }, 600);
    toolbar.count = profiles.count = status.count = 0;
    PumpUntil([] { return false; }, 600);
    EXPECT_EQ(toolbar.count + profiles.count, 0) << "the bars are drawn without a reason";
    page->SaveSettings(nullptr);
    EXPECT_TRUE(PumpUntil(
        [&] { return toolbar.count > 0 && profiles.count > 0 && status.count > 0; }, 2000))
        << toolbar.count << " " << profiles.count << " " << status.count;
    hidden->Destroy();
  }

  {
    SCOPED_TRACE("Display Host Name off drops the host from the caption");
    ASSERT_TRUE(PumpUntil([&] { return frame_->GetTitle().Contains("127.0.0.1"); }))
        << frame_->GetTitle();
    ChangeInDialog(kPageAppearance, [&](CSettingsPage* page) {
      kvtest::SaveScreenshot("page21");
      Click(page, CPageAppearance::kIdShowHostnameInTitle);
    });
    EXPECT_FALSE(GetSettings()->GetBool(setting::kShowHostnameInTitle));
    EXPECT_TRUE(PumpUntil([&] { return !frame_->GetTitle().Contains("127.0.0.1"); }))
        << frame_->GetTitle();
  }

  {
    SCOPED_TRACE("a fixed size of 100 x 30 reaches the pseudo-terminal");
    ChangeInDialog(kPageTerminal, [&](CSettingsPage* page) {
      Click(page, PageTerminal::kIdFixedSize);
      Type(page, PageTerminal::kIdColumns, "100");
      Type(page, PageTerminal::kIdRows, "30");
      kvtest::SaveScreenshot("page13");
    });
    EXPECT_EQ(Bracketed(view, "S1", "echo S1=[$(stty size)]"), "30 100");
  }

  {
    SCOPED_TRACE("a scrollback of 1000 keeps 1000 lines");
    ChangeInDialog(kPageTerminal,
                   [&](CSettingsPage* page) { Type(page, PageTerminal::kIdScrollBack, "1000"); });
    ASSERT_EQ(Bracketed(view, "Q", "seq 100001 102000; echo Q=[$((6*7))]"), "42");
    SshTerm engine = view->GetEngine();
    EXPECT_EQ(term_get_scrollback_lines(engine), view->GetRows() + 1000);
    char* text = nullptr;
    size_t len = 0;
    ASSERT_EQ(term_read_scrollback_buffer(engine, &text, &len, "\n", 1), 1);
    std::string buffer(text, len);
    ssh_xfree(text);
    // Every line that holds one of the numbers, in buffer order.
    std::vector<int> numbers;
    static const std::regex number("^1[0-9]{5}$");
    size_t start = 0;
    while (start <= buffer.size()) {
      size_t end = buffer.find('\n', start);
      if (end == std::string::npos) end = buffer.size();
      std::string line = buffer.substr(start, end - start);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (std::regex_match(line, number)) numbers.push_back(std::stoi(line));
      start = end + 1;
    }
    // The buffer holds the screen and 1000 lines above it: the last of the
    // numbers among them, the first ones gone.
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), 102000);
    EXPECT_GT(numbers.front(), 100001);
    EXPECT_GE(numbers.size(), 1000u - 5);
    EXPECT_LE(numbers.size(), 1000u + view->GetRows());
  }

  {
    SCOPED_TRACE("the type xterm is the TERM of the next login");
    ChangeInDialog(kPageTerminal,
                   [&](CSettingsPage* page) { Type(page, PageTerminal::kIdType, "xterm"); });
    ASSERT_EQ(GetSettings()->GetCString(setting::kTerminalType), "xterm");
    boxes_.answer = IDOK;
    CSshClientApp::Get().OnCommand(kCmdDisconnect);
    ASSERT_TRUE(
        PumpUntil([] { return CSshClientApp::Get().connection().current() == nullptr; }, 10000));
    CSshClientApp::Get().OnCommand(kCmdConnect);
    ASSERT_NO_FATAL_FAILURE(WaitForSessions());
    view = WaitForShell();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Bracketed(view, "T1", "echo T1=[$TERM]"), "xterm");
  }
  ExitClient();
}

}  // namespace
