// The keyboard settings changed in the real Settings dialog reach a live
// terminal at once: the client logged in to the loopback sshd, the remote
// shell reads the bytes the real X keys sent, before and after OK on the
// keyboard page (Backspace, Enter, Alt as meta key, the application
// keypad) and on the keyboard mappings page (a new keymap file, without
// reconnecting).
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/pagekeyboard_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/settings_command.h"
#include "tests/client/terminal/tarnwick_test_support.h"

namespace {

using kvtest::PumpUntil;

class SettingsKeysLive : public tarnwicktest::TarnwickSuite {
 protected:
  // Runs the Settings command on `page` (steps as RunSettingsCommand).
  void RunSettings(int page, const std::function<void(CDlgSettings*)>& steps) {
    kvtest::RunSettingsCommand(page, steps);
  }
  void ClickAt(wxWindow* window) { settingstest::ClickWindow(sim_, window); }

  // The terminal in front with the keyboard focus and the pointer over it.
  void TakeRealInput(CSshTermEmulView* view) {
    frame_->Raise();
    view->SetFocus();
    wxPoint centre = view->ClientToScreen(wxPoint(60, 60));
    sim_.MouseMove(centre);
    ASSERT_TRUE(PumpUntil([&] { return wxFindWindowAtPoint(centre) == view; }, 2000));
  }

  // Has the remote shell read `count` raw bytes while `type` presses real
  // keys, and returns them in hexadecimal ("" when they did not come).
  std::string BytesOfKeys(CSshTermEmulView* view, int count, const std::function<void()>& type) {
    const std::string tag = "kvkeys" + std::to_string(++step_);
    // The command line's echo shows kv""ready and "$a"; the output neither.
    tarnwicktest::PasteInto(view, "clear; stty raw -echo; echo kv\"\"ready" + tag +
                                      "; a=$(dd bs=1 count=" + std::to_string(count) +
                                      " 2>/dev/null | od -An -tx1 | tr -d ' \\n'); stty sane; "
                                      "echo \"" +
                                      tag + "=[$a]\"\n");
    if (!PumpUntil([&] { return tarnwicktest::ScreenHolds(view, "kvready" + tag); }, 15000)) {
      ADD_FAILURE() << "the shell did not start reading\n" << tarnwicktest::ScreenOf(view);
      return "";
    }
    TakeRealInput(view);
    type();
    return ReadBracketed(view, tag, 10000);
  }

  wxUIActionSimulator sim_;
  int step_ = 0;
};

TEST_F(SettingsKeysLive, KeyboardPagesChangedInTheDialogChangeWhatKeysSendAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  InstallSettingsDialog();
  CSshTermEmulView* view = frame_->GetView();
  ASSERT_TRUE(PumpUntil([&] { return view->GetChannel() != 0; }, 20000));

  // As registered: Backspace sends Delete, Enter only CR; F5 its sequence.
  EXPECT_EQ(BytesOfKeys(view, 1, [&] { sim_.Char(WXK_BACK); }), "7f");
  EXPECT_EQ(BytesOfKeys(view, 1, [&] { sim_.Char(WXK_RETURN); }), "0d");
  EXPECT_EQ(BytesOfKeys(view, 5, [&] { sim_.Char(WXK_F5); }), "1b5b31357e");

  RunSettings(kPageKeyboard, [&](CDlgSettings* dialog) {
    CSettingsPage* page = dialog->GetPage(kPageKeyboard);
    ASSERT_TRUE(PumpUntil([&] { return page->IsShownOnScreen(); }));
    const int clicked[] = {CPageKeyboard::kIdBsIsDel, CPageKeyboard::kIdReturnIsCRLF,
                           CPageKeyboard::kIdAltKeyAsMeta, CPageKeyboard::kIdApplicationKeypad};
    for (int id : clicked) {
      wxWindow* control = page->FindWindow(id);
      if (!control) {
        ADD_FAILURE() << "no control " << id;
        continue;
      }
      ClickAt(control);
    }
    EXPECT_FALSE(
        dynamic_cast<wxCheckBox*>(page->FindWindow(CPageKeyboard::kIdBsIsDel))->GetValue());
    kvtest::SaveScreenshot("keyboard-page");
    ClickAt(dialog->FindWindow(wxID_OK));
  });
  ASSERT_FALSE(GetSettings()->GetBool(setting::kBsIsDel));
  ASSERT_TRUE(GetSettings()->GetBool(setting::kReturnIsCRLF));
  ASSERT_TRUE(GetSettings()->GetBool(setting::kAltKeyAsMeta));
  ASSERT_TRUE(GetSettings()->GetBool(setting::kApplicationKeypad));

  struct Case {
    const char* name;
    int count;
    std::function<void()> type;
    const char* bytes;
  };
  const Case after[] = {
      {"Backspace", 1, [&] { sim_.Char(WXK_BACK); }, "08"},
      {"Enter", 2, [&] { sim_.Char(WXK_RETURN); }, "0d0a"},
      {"Alt+x", 2, [&] { sim_.Char('x', wxMOD_ALT); }, "1b78"},
      {"keypad 0", 3, [&] { sim_.Char(WXK_NUMPAD0); }, "1b4f70"},
  };
  for (const Case& c : after) EXPECT_EQ(BytesOfKeys(view, c.count, c.type), c.bytes) << c.name;

  // A keymap file of our own, named on the mappings page: F5 sends its text
  // on the same connection.
  std::string keymap = home_->file("mine.map");
  std::ofstream(keymap) << "# Tarnwick Keyboard Map 1\n@normal\n"
                           "VK_SHIFT = \"modifier(Shift)\"\nVK_CONTROL = \"modifier(Control)\"\n"
                           "VK_F5 = \"string(kv5)\"\n";
  RunSettings(kPageKeyboardMaps, [&](CDlgSettings* dialog) {
    auto* field = dynamic_cast<wxTextCtrl*>(
        dialog->GetPage(kPageKeyboardMaps)->FindWindow(CPageKeyboardMaps::kIdKeymapFile));
    if (!field) {
      ADD_FAILURE() << "no keymap field";
      dialog->EndModal(wxID_CANCEL);
      return;
    }
    ASSERT_TRUE(PumpUntil([&] { return field->IsShownOnScreen(); }));
    ClickAt(field);
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field; }));
    field->SelectAll();
    sim_.Text(keymap.c_str());
    PumpUntil([&] { return field->GetValue().utf8_string() == keymap; }, 5000);
    kvtest::SaveScreenshot("keyboard-maps-page");
    ClickAt(dialog->FindWindow(wxID_OK));
  });
  ASSERT_EQ(GetSettings()->GetCString(setting::kKeymapFile), keymap);
  EXPECT_EQ(BytesOfKeys(view, 3, [&] { sim_.Char(WXK_F5); }), "6b7635");
  ExitClient();
}

}  // namespace
