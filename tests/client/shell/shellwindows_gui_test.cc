// The thin windows over the shell's models, under X: the Profiles popup as
// the model orders it with names shown as themselves, the Debugging dialog's
// enabling and OK, and the Troubleshooting dialog's report and clipboard.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/debugdialog_wx.h"
#include "client/shell/profilesmenu_wx.h"
#include "client/shell/troubleshooting.h"
#include "client/shell/troubleshooting_wx.h"
#include "platform/shellopen.h"
#include "qsh32/core/sshdebug.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/recording_opener.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/hyperlink_wx.h"

namespace {

// Checks that the wx windows pass on faithfully what the models behind them hold. The popup test
// fills a real wxMenu from a model and reads back labels, ids and nesting. The dialog tests set
// controls, send the matching events directly to the dialog, and then look at enabled states,
// stored settings, the clipboard or the arguments given to a started program. Message boxes and
// the program that opens links are replaced by recorders, so nothing outside the test is opened.
class ShellWindows : public kvtest::WxTestSuite {
 protected:
  void TearDown() override { ssh_debug_set_level_string(""); }

  static void Click(wxWindow* dialog, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(event);
  }
  static void Check(wxWindow* dialog, int id, bool on) {
    auto* box = wxStaticCast(dialog->FindWindow(id), wxCheckBox);
    // Setting the value sends no event, so one is sent by hand. Box and event carry the same
    // state, whichever of the two a handler reads.
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    dialog->GetEventHandler()->ProcessEvent(event);
  }
  static bool Enabled(wxWindow* dialog, int id) { return dialog->FindWindow(id)->IsEnabled(); }
  static wxTextCtrl* Text(wxWindow* dialog, int id) {
    return wxStaticCast(dialog->FindWindow(id), wxTextCtrl);
  }
};

TEST_F(ShellWindows, ProfilesPopupFollowsTheModel) {
  ProfilesMenuModel model;
  // The names test label syntax: in a wx label & marks a mnemonic and a tab starts an accelerator.
  // Sorted, the plain items are Quick Connect, R&D, b and tab, with the office submenu last.
  model.BuildFromNames(SelectProfileNames({"R&D.ssh", "office.main.ssh", "tab\tCtrl+Q.ssh", "b.ssh"}));
  wxMenu menu;
  menu.Append(12345, "stale item");
  FillProfilesMenu(&menu, model);
  // Quick Connect, three plain items and one submenu: the stale item added above must be gone, or
  // there would be six.
  ASSERT_EQ(menu.GetMenuItemCount(), 5u);
  EXPECT_EQ(menu.FindItemByPosition(0)->GetItemLabelText(), "Quick Connect (Default profile)");
  EXPECT_EQ(CommandFromWxId(menu.FindItemByPosition(0)->GetId()), kProfileCommandQuickConnect);
  EXPECT_EQ(CommandFromWxId(menu.FindItemByPosition(1)->GetId()), kProfileCommandFirst);
  // The ids beside the Profiles range are no Profiles commands.
  const int first_wx_id = CommandToWxId(kProfileCommandFirst);
  EXPECT_LT(CommandFromWxId(first_wx_id - 1), kProfileCommandFirst);
  // The range has room for 999 profiles and Quick Connect, so 1000 past its first id is already
  // outside.
  EXPECT_LT(CommandFromWxId(first_wx_id + 1000), kProfileCommandFirst);
  // GetItemLabelText strips mnemonics, so the & survives only if it was escaped when the item was
  // made.
  EXPECT_EQ(menu.FindItemByPosition(1)->GetItemLabelText(), "R&D");
  EXPECT_EQ(menu.FindItemByPosition(2)->GetItemLabelText(), "b");
  wxMenuItem* tab = menu.FindItemByPosition(3);
  // The tab has become a space; left in, it would turn Ctrl+Q into a working shortcut, which the
  // next check rules out.
  EXPECT_EQ(tab->GetItemLabelText(), "tab Ctrl+Q");
  EXPECT_EQ(tab->GetAccel(), nullptr);
  wxMenuItem* office = menu.FindItemByPosition(4);
  ASSERT_NE(office->GetSubMenu(), nullptr);
  EXPECT_EQ(office->GetItemLabelText(), "office");
  ASSERT_EQ(office->GetSubMenu()->GetMenuItemCount(), 1u);
  EXPECT_EQ(office->GetSubMenu()->FindItemByPosition(0)->GetItemLabelText(), "main");
  EXPECT_EQ(menu.FindItem(12345), nullptr);
}

TEST_F(ShellWindows, DebuggingDialogEnablesAndStores) {
  kvtest::TempDir dir;
  kvtest::RecordingMessageBoxes boxes;
  CConfigStorage store;
  // The model works on this store, so the settings are registered before it is made.
  RegisterDefaultSettings(&store);
  DebugDialogModel model(&store, dir.path());
  CDlgDebug dialog(nullptr, &model);
  EXPECT_FALSE(Enabled(&dialog, kIdDebugFile));
  EXPECT_FALSE(Enabled(&dialog, kIdDebugLevel));
  EXPECT_EQ(Text(&dialog, kIdDebugInformation)->GetValue(), "No debug information available.");
  // Terminal output alone needs a level but no file, so the file controls stay disabled until
  // logging to a file is switched on.
  Check(&dialog, kIdDebugDisplayInTerminal, true);
  EXPECT_TRUE(Enabled(&dialog, kIdDebugLevel));
  EXPECT_FALSE(Enabled(&dialog, kIdDebugClearFile));
  Check(&dialog, kIdDebugLogToFile, true);
  EXPECT_TRUE(Enabled(&dialog, kIdDebugClearFile));
  EXPECT_TRUE(Enabled(&dialog, kIdDebugOpenInEditor));

  int result = -1;
  // Queued ahead of ShowModal, which blocks, so that the steps run inside the modal loop.
  wxTheApp->CallAfter([&] {
    Text(&dialog, kIdDebugLevel)->SetValue("5");
    Text(&dialog, kIdDebugFile)->SetValue("dbg.txt");
    Click(&dialog, wxID_OK);  // refused: the terminal shows at most level 4
    EXPECT_TRUE(dialog.IsModal());
    Text(&dialog, kIdDebugLevel)->SetValue("4");
    Click(&dialog, wxID_OK);
  });
  result = dialog.ShowModal();
  EXPECT_EQ(result, wxID_OK);
  // OK was clicked twice, but only the first click, at level 5, brings up a box; at level 4 the
  // dialog closes.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].request.text,
            "SSH Client's Terminal window can not display debugging information of level 5 and "
            "higher. Use output to file instead.");
  EXPECT_TRUE(dialog.settings_changed());
  EXPECT_EQ(store.GetInt(setting::kDebuggingLevel), 4);
  EXPECT_TRUE(store.GetBool(setting::kDebugOutput));
  EXPECT_TRUE(store.GetBool(setting::kDebuggingEnable));
  // A bare file name is completed with the folder given to the model, and the field shows the full
  // path as well.
  EXPECT_EQ(store.GetCString(setting::kDebuggingFile), dir.file("dbg.txt"));
  EXPECT_EQ(Text(&dialog, kIdDebugFile)->GetValue(), dir.file("dbg.txt"));
}

TEST_F(ShellWindows, TroubleshootingDialogShowsAndCopiesTheReport) {
  const std::string report = "Kelvarin SSH Client Windows Troubleshooting Report\nline two\n";
  CDlgTroubleshooting dialog(nullptr, report, "FATAL OPERATION");
  EXPECT_EQ(dialog.GetTitle(), "FATAL OPERATION");
  EXPECT_EQ(Text(&dialog, kIdTroubleshootingReport)->GetValue(), report);
  ASSERT_TRUE(dialog.CopyReportToClipboard());
  // Taken only after the copy, since the dialog needs the clipboard open for itself. The locker
  // closes it again at the end of the scope.
  wxClipboardLocker locker;
  ASSERT_TRUE(!!locker);
  wxTextDataObject data;
  ASSERT_TRUE(wxTheClipboard->GetData(data));
  EXPECT_EQ(data.GetText(), report);

  CDlgTroubleshooting plain(nullptr, "x", "");
  EXPECT_EQ(plain.GetTitle(), "Troubleshooting");
}

TEST_F(ShellWindows, TroubleshootingLinkOpensTheSupportPage) {
  kvtest::RecordingOpener opener;
  platform::SetShellOpenProgram(opener.program());
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Hyperlink", wxPoint(0, 0), wxSize(640, 320));
  frame->Show();
  kvtest::PumpUntil([&] { return frame->IsShownOnScreen(); });
  {
    // The dialog is on the stack and a child of frame, so it lives in an inner block that ends
    // before the frame is destroyed; otherwise the frame would delete it too.
    CDlgTroubleshooting dialog(frame, "report text", "");
    dialog.Show();
    kvtest::PumpUntil([&] { return dialog.IsShownOnScreen(); });
    kvtest::SaveScreenshot("troubleshooting");
    auto* link = dynamic_cast<CHyperLink*>(dialog.FindWindow(kIdTroubleshootingLink));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetURL(), kSupportWebAddress);
    link->Click();
    // The program runs as a process of its own, so Arguments waits for its record. The address
    // must arrive as the single argument, unchanged.
    EXPECT_EQ(opener.Arguments(), std::vector<std::string>{kSupportWebAddress});
    EXPECT_TRUE(link->IsVisited());
  }
  frame->Destroy();
  platform::SetShellOpenProgram("");
}

}  // namespace
