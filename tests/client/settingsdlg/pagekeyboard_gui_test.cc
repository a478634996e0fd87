// The keyboard pages under X: every box of the keyboard page and the
// keypad mode clicked with the real mouse and saved into the page's store,
// the page defaults of a page never shown, the three map paths with their
// limit, Browse through a seam and once through the toolkit's own file
// dialog (each button changes only its own field), and the real keymap
// editor whose new file name lands in the additional field.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/pagekeyboard_wx.h"
#include "client/settingsdlg/pagetcpfwd_wx.h"
#include "client/terminal/keymapeditor_wx.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/gtk_dialogs.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

class KeyboardPages : public kvtest::PageTestSuite {};

TEST_F(KeyboardPages, EveryBoxClickedWithTheMouseIsSavedUnderItsSetting) {
  struct Case {
    int id;
    int setting;
  };
  const Case cases[] = {
      {CPageKeyboard::kIdBsIsDel, setting::kBsIsDel},
      {CPageKeyboard::kIdDelIsBS, setting::kDelIsBS},
      {CPageKeyboard::kIdAutoWrap, setting::kAutoWrap},
      {CPageKeyboard::kIdReturnIsCRLF, setting::kReturnIsCRLF},
      {CPageKeyboard::kIdLockFunctionKeys, setting::kLockFunctionKeys},
      {CPageKeyboard::kIdAltKeyAsMeta, setting::kAltKeyAsMeta},
      {CPageKeyboard::kIdIgnore8bitControls, setting::kIgnore8bitControls},
  };
  kvtest::PageHost host([](CConfig* store) { return new CPageKeyboard(store, nullptr, 5); });
  host.Show();
  CSettingsPage* page = host.page;
  kvtest::SaveScreenshot("keyboard");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto* box = host.Control<wxCheckBox>(c.id);
    ASSERT_NE(box, nullptr);
    bool before = host.store.GetBool(c.setting);
    EXPECT_EQ(box->GetValue(), before) << "loaded from the store";
    kvtest::ClickWithMouse(box);
    ASSERT_EQ(box->GetValue(), !before) << "the click reached the box";
    page->SaveSettings(nullptr);
    EXPECT_EQ(host.store.GetBool(c.setting), !before);
  }
}

TEST_F(KeyboardPages, KeypadRadiosShowTheStoredModeAndSaveTheChosenOne) {
  struct Case {
    bool stored;
    int shown;
    int clicked;
  };
  const Case cases[] = {
      {false, CPageKeyboard::kIdNumericKeypad, CPageKeyboard::kIdApplicationKeypad},
      {true, CPageKeyboard::kIdApplicationKeypad, CPageKeyboard::kIdNumericKeypad}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    kvtest::PageHost host([](CConfig* store) { return new CPageKeyboard(store, nullptr, 5); });
    host.store.SetBool(setting::kApplicationKeypad, c.stored);
    host.Show();
    EXPECT_TRUE(host.Control<wxRadioButton>(c.shown)->GetValue());
    EXPECT_FALSE(host.Control<wxRadioButton>(c.clicked)->GetValue());
    kvtest::ClickWithMouse(host.Control<wxRadioButton>(c.clicked));
    ASSERT_TRUE(host.Control<wxRadioButton>(c.clicked)->GetValue());
    host.page->SaveSettings(nullptr);
    EXPECT_EQ(host.store.GetBool(setting::kApplicationKeypad), !c.stored);
  }
}

TEST_F(KeyboardPages, APageNeverShownHoldsThePageDefaultsAndWritesNothing) {
  CConfig store(*GetSettings());
  const int ids[] = {setting::kBsIsDel,          setting::kDelIsBS,
                     setting::kAutoWrap,         setting::kReturnIsCRLF,
                     setting::kLockFunctionKeys, setting::kApplicationKeypad,
                     setting::kAltKeyAsMeta,     setting::kIgnore8bitControls};
  // Values that no page default matches.
  for (int id : ids) store.SetBool(id, id != setting::kIgnore8bitControls);
  CPageKeyboard page(&store, nullptr, 5);
  EXPECT_FALSE(page.IsLoaded());
  EXPECT_FALSE(page.backspace_is_delete() || page.delete_is_backspace() || page.auto_wrap() ||
               page.return_is_crlf() || page.lock_function_keys() || page.alt_key_as_meta());
  EXPECT_TRUE(page.ignore_8bit_controls());
  EXPECT_EQ(page.keypad_mode(), -1);
  page.SaveSettings(nullptr);
  for (int id : ids) EXPECT_EQ(store.GetBool(id), id != setting::kIgnore8bitControls) << id;

  CPageKeyboardMaps maps(&store, nullptr, 6);
  store.SetString(setting::kKeymapFile, "kept.map");
  maps.SaveSettings(nullptr);
  EXPECT_EQ(store.GetCString(setting::kKeymapFile), "kept.map");
}

struct MapsHost : kvtest::PageHost {
  MapsHost()
      : kvtest::PageHost([](CConfig* store) { return new CPageKeyboardMaps(store, nullptr, 6); }) {}
  CPageKeyboardMaps* maps() { return static_cast<CPageKeyboardMaps*>(page); }
};

const int kFields[] = {CPageKeyboardMaps::kIdKeymapFile, CPageKeyboardMaps::kIdOutputMapFile,
                       CPageKeyboardMaps::kIdAdditionalFile};

TEST_F(KeyboardPages, EachBrowseButtonAsksForItsFileAndChangesOnlyItsField) {
  struct Case {
    int button;
    int field;
    std::string filter;
    bool in_base_folder;  // starts in the user base directory, ".map" default
  };
  const Case cases[] = {
      {CPageKeyboardMaps::kIdKeymapBrowse, CPageKeyboardMaps::kIdKeymapFile,
       "Keymap File (*.map)|*.map", false},
      {CPageKeyboardMaps::kIdOutputMapBrowse, CPageKeyboardMaps::kIdOutputMapFile,
       "Display File (*.map)|*.map", false},
      {CPageKeyboardMaps::kIdAdditionalBrowse, CPageKeyboardMaps::kIdAdditionalFile,
       "Keymap Files (*.ssm)|*.ssm|All Files (*.*)|*.*", true},
  };
  MapsHost host;
  host.store.SetString(setting::kKeymapFile, "stored.map");
  host.Show();
  kvtest::SaveScreenshot("keyboard-maps");
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdKeymapFile), "stored.map");
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdAdditionalFile), "default.ssm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // What the user has typed into every field.
    for (int field : kFields)
      host.Control<wxTextCtrl>(field)->ChangeValue("typed-" + std::to_string(field));
    std::vector<KeyboardMapBrowse> asked;
    std::string answer = "/chosen/" + std::to_string(c.button) + ".map";
    KeyboardMapChooser previous =
        CPageKeyboardMaps::SetFileChooser([&](wxWindow*, const KeyboardMapBrowse& request) {
          asked.push_back(request);
          return answer;
        });
    wxCommandEvent click(wxEVT_BUTTON, c.button);
    host.page->FindWindow(c.button)->GetEventHandler()->ProcessEvent(click);
    // A cancelled dialog changes nothing.
    answer.clear();
    host.page->FindWindow(c.button)->GetEventHandler()->ProcessEvent(click);
    CPageKeyboardMaps::SetFileChooser(previous);

    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].title, "Browse");
    EXPECT_EQ(asked[0].filter, c.filter);
    EXPECT_EQ(asked[0].folder, c.in_base_folder ? GetUserDirectory(kUserDirBase) : "");
    EXPECT_EQ(asked[0].default_extension, c.in_base_folder ? ".map" : "");
    for (int field : kFields)
      EXPECT_EQ(host.Field(field), field == c.field ? "/chosen/" + std::to_string(c.button) + ".map"
                                                    : "typed-" + std::to_string(field));
  }
  host.maps()->SaveSettings(nullptr);
  // The last round chose the additional map; the other two were typed.
  EXPECT_EQ(host.store.GetCString(setting::kKeymapFile), "typed-1236");
  EXPECT_EQ(host.store.GetCString(setting::kOutputMapFile), "typed-1237");
  EXPECT_EQ(host.store.GetCString(setting::kSimpleKeyboardMapFile), "/chosen/2143.map");
}

TEST_F(KeyboardPages, APathOverTheLimitIsRefusedAndNothingIsWritten) {
  kvtest::RecordingMessageBoxes boxes;
  MapsHost host;
  std::string long_path = "/" + std::string(256, 'k');  // 257 characters
  host.store.SetString(setting::kOutputMapFile, long_path.c_str());
  host.store.SetString(setting::kKeymapFile, "before.map");
  host.Show();
  // A stored path over the limit is shown whole, so that it is not cut
  // silently; typing stops at the limit.
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdOutputMapFile), long_path);
  host.Control<wxTextCtrl>(CPageKeyboardMaps::kIdKeymapFile)->ChangeValue("after.map");
  host.maps()->SaveSettings(nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].request.text, "Please enter no more than 256 characters.");
  EXPECT_EQ(host.store.GetCString(setting::kKeymapFile), "before.map");
  EXPECT_EQ(host.store.GetCString(setting::kOutputMapFile), long_path);
  EXPECT_EQ(wxWindow::FindFocus(), host.page->FindWindow(CPageKeyboardMaps::kIdOutputMapFile));
}

// Answers the toolkit's file-open dialog with `path` once it is on the
// screen and has selected the file (it loads the folder first); `title`
// gets its title and `folder` the folder it opened in.
void AnswerGtkFileDialog(const std::string& path, std::string* title, std::string* folder) {
  struct Answer {
    std::string path;
    std::string* title;
    std::string* folder;
    bool asked = false;
    int ticks = 0;
  };
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        GtkWidget* dialog = kvtest::MappedGtkWindowOfType("GtkFileChooserDialog");
        if (++answer->ticks > 200) {  // ten seconds: give up, the test fails
          if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          delete answer;
          return G_SOURCE_REMOVE;
        }
        if (!dialog) return G_SOURCE_CONTINUE;
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (!answer->asked) {
          // The folder it opened in, once it has one.
          gchar* opened = gtk_file_chooser_get_current_folder(chooser);
          if (!opened) return G_SOURCE_CONTINUE;
          *answer->folder = opened;
          g_free(opened);
          *answer->title = gtk_window_get_title(GTK_WINDOW(dialog));
          gtk_file_chooser_set_filename(chooser, answer->path.c_str());
          answer->asked = true;
          return G_SOURCE_CONTINUE;
        }
        gchar* selected = gtk_file_chooser_get_filename(chooser);
        bool ready = selected && answer->path == selected;
        g_free(selected);
        if (!ready) return G_SOURCE_CONTINUE;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        delete answer;
        return G_SOURCE_REMOVE;
      },
      new Answer{path, title, folder});
}

TEST_F(KeyboardPages, TheToolkitsFileDialogPutsTheChosenFileIntoItsFieldOnly) {
  kvtest::TempDir folder;
  std::string chosen = folder.file("display.map");
  std::ofstream(chosen) << "map\n";
  MapsHost host;
  host.Show();
  host.Control<wxTextCtrl>(CPageKeyboardMaps::kIdKeymapFile)->ChangeValue("typed.map");
  std::string title, opened_in;
  AnswerGtkFileDialog(chosen, &title, &opened_in);
  host.maps()->OnBrowseOutputMap();
  EXPECT_EQ(title, "Browse");
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdOutputMapFile), chosen);
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdKeymapFile), "typed.map");

  // The additional map's dialog opens in the user base directory.
  std::string base = GetUserDirectory(kUserDirBase);
  std::string bindings = base + "/bindings.ssm";
  std::ofstream(bindings) << "\n";
  AnswerGtkFileDialog(bindings, &title, &opened_in);
  host.maps()->OnBrowseAdditional();
  EXPECT_EQ(opened_in, base);
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdAdditionalFile), bindings);
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdOutputMapFile), chosen);
  unlink(bindings.c_str());
}

// The keymap editor that is open now, or none.
CDlgKeymapEditor* OpenEditor() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* editor = dynamic_cast<CDlgKeymapEditor*>(w))
      if (editor->IsModal()) return editor;
  return nullptr;
}

TEST_F(KeyboardPages, TheKeymapEditorsNewFileNameLandsInTheAdditionalField) {
  kvtest::TempDir folder;
  std::string saved = folder.file("mine.ssm");
  MapsHost host;
  host.Show();
  host.Control<wxTextCtrl>(CPageKeyboardMaps::kIdAdditionalFile)->ChangeValue("");
  host.Control<wxTextCtrl>(CPageKeyboardMaps::kIdKeymapFile)->ChangeValue("typed.map");
  KeymapFileChooser previous = CDlgKeymapEditor::SetFileChooser(
      [&](wxWindow*, bool save, const std::string&) { return save ? saved : std::string(); });
  std::string opened_with = "unset";
  bool had_parent = true;
  wxTheApp->CallAfter([&] {
    CDlgKeymapEditor* editor = OpenEditor();
    if (!editor) {
      ADD_FAILURE() << "no keymap editor open";
      return;
    }
    opened_with = editor->GetFileName();
    had_parent = editor->GetParent() != nullptr;
    EXPECT_TRUE(kvtest::PumpUntil([editor] { return editor->IsShownOnScreen(); }));
    kvtest::SaveScreenshot("keymap-editor");
    editor->OnSaveAs();
    editor->EndModal(wxID_OK);
  });
  host.maps()->OnEditAdditional();
  CDlgKeymapEditor::SetFileChooser(previous);
  EXPECT_EQ(opened_with, "") << "an empty field opens the editor without a file";
  EXPECT_FALSE(had_parent);
  EXPECT_EQ(access(saved.c_str(), F_OK), 0) << "the editor saved the new file";
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdAdditionalFile), saved);
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdKeymapFile), "typed.map");

  // The field's file is the one the editor opens; an editor left without a
  // file name leaves the field as it is.
  wxTheApp->CallAfter([&] {
    CDlgKeymapEditor* editor = OpenEditor();
    if (!editor) {
      ADD_FAILURE() << "no keymap editor open";
      return;
    }
    opened_with = editor->GetFileName();
    editor->SetFileName("");
    editor->EndModal(wxID_CANCEL);
  });
  host.maps()->OnEditAdditional();
  EXPECT_EQ(opened_with, saved);
  EXPECT_EQ(host.Field(CPageKeyboardMaps::kIdAdditionalFile), saved);
}

// The Profiles dialog makes these pages by name, without store or owner:
// they load from the global settings and save into the store it gives.
TEST_F(KeyboardPages, PagesMadeByNameWorkOnTheGlobalSettingsAndTheFallback) {
  struct Case {
    const char* name;
    int template_id;
    // Makes the fallback differ from the global settings in what the page
    // saves; `saved` then tells whether the page's save reached it.
    std::function<void(CConfig*)> differ;
    std::function<bool(const CConfig&)> saved;
  };
  const Case cases[] = {
      {"CPageKeyboardMaps", 296,
       [](CConfig* s) { s->SetString(setting::kKeymapFile, "fallback.map"); },
       [](const CConfig& s) { return s.GetCString(setting::kKeymapFile).empty(); }},
      {"CPageKeyboard", 162, [](CConfig* s) { s->SetBool(setting::kBsIsDel, false); },
       [](const CConfig& s) { return s.GetBool(setting::kBsIsDel); }},
      {"CPageTCPFwd", 225,
       [](CConfig* s) { s->WriteTunnelSetting(false, "tcp", "1", "h", "2", "", "t"); },
       [](const CConfig& s) { return s.GetInt(setting::kNumberOfRemoteTunnels) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* page = wxDynamicCast(wxCreateDynamicObject(c.name), CSettingsPage);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetTemplateId(), c.template_id);
    EXPECT_EQ(page->GetOwnStore(), nullptr);
    EXPECT_EQ(page->GetPageOwner(), nullptr);
    kvtest::PageHost host([page](CConfig*) { return page; });
    host.Show();
    CConfig fallback(*GetSettings());
    c.differ(&fallback);
    ASSERT_FALSE(c.saved(fallback));
    page->SaveSettings(&fallback);
    EXPECT_TRUE(c.saved(fallback)) << "the global settings' value saved into the fallback";
  }
  // The Profiles dialog's local tunnels page.
  CPageTCPFwd local(CPageTCPFwd::kLocalTemplate);
  local.SetLocal(true);
  EXPECT_EQ(local.GetTemplateId(), 156);
  EXPECT_TRUE(local.IsLocal());
}

}  // namespace
