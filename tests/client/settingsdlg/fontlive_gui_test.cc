// The Font page against a live terminal: the client logged in to the
// loopback sshd, a larger size and the Cyrillic script chosen in the real
// Settings dialog change the view's cells at once, the host's idea of the
// terminal size follows the cells that fit, and host bytes are read in the
// script's code page.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/fontcombo_wx.h"
#include "client/settingsdlg/pagefont_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "client/terminal/termview_wx.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/client/terminal/tarnwick_test_support.h"

namespace {

using kvtest::PumpUntil;

class FontLiveGui : public tarnwicktest::TarnwickSuite {
 protected:
  // `stty size` on the host: "rows columns".
  std::string HostSize(CSshTermEmulView* view, const std::string& tag) {
    return Bracketed(view, tag, "clear; printf '%s=[%s]\\n' " + tag + " \"$(stty size)\"\n");
  }
  static std::string ViewSize(CSshTermEmulView* view) {
    return std::to_string(view->GetRows()) + " " + std::to_string(view->GetColumns());
  }
  // The host's size once it agrees with the view's: the window manager may
  // hand out a new window size in more than one step, so the shell is
  // asked again until both settle on the same (the last answer when they
  // never do).
  std::string SettledHostSize(CSshTermEmulView* view, const std::string& tag) {
    std::string host;
    int step = 0;
    PumpUntil(
        [&] {
          host = HostSize(view, tag + std::to_string(++step));
          return host == ViewSize(view);
        },
        20000);
    return host;
  }

  wxUIActionSimulator sim_;
};

TEST_F(FontLiveGui, ALargerFontGrowsTheCellsAndTheCyrillicScriptReadsHostBytesInItsCodePage) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshTermEmulView* view = WaitForShell();
  ASSERT_NE(view, nullptr);
  InstallSettingsDialog();
  PumpUntil([] { return false; }, 300);

  const int cell_width = view->GetCellWidth(), cell_height = view->GetCellHeight();
  const int columns = view->GetColumns();
  const wxSize client = view->GetClientSize();
  EXPECT_EQ(ViewSize(view), SettledHostSize(view, "before"));

  // Size 16 and the Cyrillic script, typed and chosen on the Font page.
  CurrentSettingsPage = kPageFont;
  EXPECT_TRUE(settingstest::RunSettingsCommand([&](CDlgSettings* dialog) {
    auto* page = static_cast<CPageFont*>(dialog->GetPage(kPageFont));
    wxComboBox* size = page->size_combo();
    size->SetFocus();
    PumpUntil([&] { return size->HasFocus(); }, 1000);
    size->SelectAll();
    sim_.Text("16");
    PumpUntil([&] { return size->GetValue() == "16"; }, 3000);
    EXPECT_EQ("16", size->GetValue());
    int cyrillic = page->script_combo()->FindString("Cyrillic", true);
    EXPECT_NE(wxNOT_FOUND, cyrillic);
    page->script_combo()->SetSelection(cyrillic);
    settingstest::ClickWindow(sim_, dialog->FindWindow(wxID_OK));
  }));
  ASSERT_EQ(16, GetSettings()->GetInt(setting::kFontSize));
  ASSERT_EQ(204, GetSettings()->GetInt(setting::kFontCharSet));

  // Larger cells at once; the host's size is what the view shows.
  EXPECT_GT(view->GetCellHeight(), cell_height);
  EXPECT_GT(view->GetCellWidth(), cell_width);
  EXPECT_EQ(ViewSize(view), SettledHostSize(view, "larger"));

  // The window back at its old size holds fewer cells, and the host
  // follows.
  wxSize grown = view->GetClientSize() - client;
  frame_->SetSize(frame_->GetSize() - grown);
  EXPECT_TRUE(PumpUntil([&] { return view->GetColumns() < columns; }, 5000))
      << view->GetColumns() << " columns";
  EXPECT_LE(view->GetColumns() * view->GetCellWidth(), view->GetClientSize().x);
  EXPECT_LE(view->GetRows() * view->GetCellHeight(), view->GetClientSize().y);
  EXPECT_EQ(ViewSize(view), SettledHostSize(view, "back"));

  // Host byte 0xC0 is Cyrillic capital A in the Cyrillic code page.
  EXPECT_EQ("\xD0\x90", Bracketed(view, "cs", "printf '%s=[\\300]\\n' cs\n"));
  kvtest::SaveScreenshot("font-live");
  ExitClient();
}

}  // namespace
