// The Font page and its face field on the screen: the lists the faces of
// an injected font table give (line-drawing faces never, the fixed sizes of
// a scalable face, a bitmap face's sizes in points, the scripts in their
// order), the machine's own fonts for names that are not installed, and
// every control through the Settings command and its real dialog into the
// settings files and back.
#include <gtest/gtest.h>
#include <stdint.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcscreen.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/fontcombo_wx.h"
#include "client/settingsdlg/fontfaces.h"
#include "client/settingsdlg/pagefont_wx.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/settingspages.h"
#include "platform/winprofile.h"
#include "tests/client/settingsdlg/font_table.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/settingsdlg/settings_command.h"
#include "tests/client/settingsdlg/settings_user_suite.h"
#include "tests/client/settingsdlg/settings_files.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"

namespace {

using fonttest::FcMatchFamily;
using fonttest::TableFonts;
using kvtest::PumpUntil;

// Copies the items out as UTF-8 in list order, so that one EXPECT_EQ compares the content, the
// order and the count of a list. The read-only container base class lets the face combo and the
// plain combo boxes go through the same function.
std::vector<std::string> Entries(const wxItemContainerImmutable& items) {
  std::vector<std::string> all;
  for (unsigned int i = 0; i < items.GetCount(); ++i)
    all.push_back(items.GetString(i).utf8_string());
  return all;
}

// What a round-trip row does to its control.
enum class Act { kTypeFace, kTypeSize, kChooseScript, kClick };

// One control's round trip. `input` is what Do() gives the control; `key` and `stored` are the
// entry of the [Font] section and the text expected there after a save. Input and stored text may
// differ: the script "Cyrillic" is stored as 204, the typed "Nimbus" as "Nimbus Mono PS".
// `control` is read for kClick alone, since the other acts reach their control through the page's
// accessors.
struct Row {
  Act act;
  int control;
  const char* input;
  const char* key;
  const char* stored;
};

class FontPageGui : public settingstest::SettingsUserSuite {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the one of the base suite, and gtest calls just the one it finds
    // on the fixture, so the base has to be called by hand.
    SettingsUserSuite::SetUpTestSuite();
    InstallSettingsDialog();
  }
  void SetUp() override {
    profile_ = GetUserDirectory(kUserDirBase) + "/fonts.ssh";
    // A failed ASSERT returns from the helper alone; the wrapper makes SetUp() stop there too, so
    // that no test body runs without its profile.
    ASSERT_NO_FATAL_FAILURE(FreshProfileAt(profile_));
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    // The injected font table is a local of its test. A test that an ASSERT ends early does not
    // reach its own reset, and the enumerator would go on pointing at a dead object; here it is
    // taken away on that path as well.
    SetFontEnumerator(nullptr);
    FreeGlobalSettings();
  }

  static CPageFont* MakePage(CConfig* store) { return new CPageFont(store, nullptr, kPageFont); }

  // Types `text` into a field with the real keyboard (its old text
  // selected first).
  void Type(wxTextEntry* field, wxWindow* window, const std::string& text) {
    // `field` and `window` are two parameters because the face combo's text is selected and read
    // through the combo, while the keyboard focus belongs to the text control inside it. For the
    // size combo both are the same object.
    window->SetFocus();
    // The wait ends as soon as some window of the application has the focus, not necessarily
    // `window`. That the keys went to the right field is shown by the comparison at the end.
    ASSERT_TRUE(PumpUntil([&] { return window->HasFocus() || wxWindow::FindFocus(); }));
    field->SelectAll();
    sim_.Text(text.c_str());
    // The wait's own result is not tested: after a timeout the comparison below fails and prints
    // what the field holds instead.
    PumpUntil([&] { return field->GetValue().utf8_string() == text; }, 3000);
    ASSERT_EQ(text, field->GetValue().utf8_string());
  }
  void Click(wxWindow* control) { settingstest::ClickWindow(sim_, control); }

  // ---- the round trip through the Settings command
  std::string FileValue(const std::string& file, const char* key) const {
    char buffer[1024] = "";
    platform::GetPrivateProfileStringA("Font", key, "<none>", buffer, sizeof buffer, file.c_str());
    return buffer;
  }
  // Where the font settings are expected as long as the profile does not include the global
  // settings.
  static std::string Global() { return GetUserDirectory(kUserDirBase) + "/global.dat"; }

  // Works on the open dialog. A failed ASSERT returns from Do() alone and its callers go on to
  // click Cancel or OK, so the dialog gets closed even after a step that went wrong.
  void Do(CDlgSettings* dialog, const Row& row) {
    auto* page = static_cast<CPageFont*>(dialog->GetPage(kPageFont));
    switch (row.act) {
      case Act::kTypeFace:
        ASSERT_NO_FATAL_FAILURE(
            Type(page->face_combo(), page->face_combo()->GetTextCtrl(), row.input));
        sim_.Char(WXK_TAB);  // leaving the field completes the name
        // The name is completed when the field loses the focus, which arrives as an event. Going
        // on before the whole name is there could save the bare "Nimbus".
        ASSERT_TRUE(PumpUntil([&] { return page->face_combo()->GetValue() == row.stored; }));
        break;
      case Act::kTypeSize:
        ASSERT_NO_FATAL_FAILURE(Type(page->size_combo(), page->size_combo(), row.input));
        break;
      case Act::kChooseScript: {
        wxComboBox* scripts = page->script_combo();
        int index = scripts->FindString(row.input, true);
        ASSERT_NE(wxNOT_FOUND, index) << row.input;
        // SetSelection() sends no event, so nothing tells the page of the change: it has to take
        // the script from the combo when it saves.
        scripts->SetSelection(index);
        break;
      }
      case Act::kClick: {
        auto* box = dynamic_cast<wxCheckBox*>(page->FindWindow(row.control));
        ASSERT_NE(box, nullptr);
        // The click travels through the event loop, so the step waits for the box to turn from
        // whatever it held before.
        bool before = box->GetValue();
        Click(box);
        EXPECT_TRUE(PumpUntil([&] { return box->GetValue() != before; }));
        break;
      }
    }
  }
  // Gives the control's state as the user reads it. For the script that is the name and not the
  // stored number, which is why the round trip compares Shown() before OK with Shown() after the
  // reload, and checks the file's text separately.
  static std::string Shown(CDlgSettings* dialog, const Row& row) {
    auto* page = static_cast<CPageFont*>(dialog->GetPage(kPageFont));
    switch (row.act) {
      case Act::kTypeFace: return page->face_combo()->GetValue().utf8_string();
      case Act::kTypeSize: return page->size_combo()->GetValue().utf8_string();
      case Act::kChooseScript: return page->script_combo()->GetStringSelection().utf8_string();
      case Act::kClick:
        return dynamic_cast<wxCheckBox*>(page->FindWindow(row.control))->GetValue() ? "Yes" : "No";
    }
    return "";
  }

  std::string profile_;
  // Records the message boxes of the whole test, so an empty list after OK covers the rows run so
  // far as well as the current one.
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

TEST_F(FontPageGui, InjectedFacesFillTheFaceSizeAndScriptListsByTheRules) {
  // Declared before the page host and therefore destroyed after it: the page can ask the table for
  // as long as it exists.
  TableFonts fonts;
  // The second value marks a scalable face. Seven entries must shrink to three: two line-drawing
  // names go, "Zeta Mono" is there twice, and "alpha fixed" differs from "Alpha Fixed" in case
  // alone. The entries are also out of order, so the sorting shows.
  fonts.faces = {{"linedraw", true},     {"Kelvarin SSH LineDraw", true}, {"Zeta Mono", true},
                 {"Alpha Fixed", false}, {"alpha fixed", false},          {"Mid Mono", true},
                 {"Zeta Mono", true}};
  fonts.langs = {
      {"Zeta Mono", {"el", "ru", "en"}}, {"Alpha Fixed", {"el", "ru"}}, {"Mid Mono", {"en", "de"}}};
  fonts.pixels = {{"Alpha Fixed", {20, 13, 10, 11, 16}}};
  // What the font system answers for names that are not installed. "Courier New" leads to a listed
  // face; "Gone" leads to one missing from the table, so that the page has to fall back once more,
  // to the first face.
  fonts.matches = {{"Courier New", "Mid Mono"}, {"Gone", "Unlisted Sans"}};
  // Has to come before the page is shown, because the page lists the faces once, on its first
  // load.
  SetFontEnumerator(&fonts);

  kvtest::PageHost host(MakePage);
  ASSERT_NO_FATAL_FAILURE(host.Show());
  auto* page = static_cast<CPageFont*>(host.page);
  CFontComboBox* face = page->face_combo();
  ASSERT_EQ(face, host.page->FindWindow(CPageFont::kIdFace));
  ASSERT_EQ(page->size_combo(), host.page->FindWindow(CPageFont::kIdSize));
  ASSERT_EQ(page->script_combo(), host.page->FindWindow(CPageFont::kIdScript));
  // Sorted, once each, without the line-drawing faces; the scalable mark.
  EXPECT_EQ((std::vector<std::string>{"Alpha Fixed", "Mid Mono", "Zeta Mono"}), Entries(*face));
  EXPECT_FALSE(face->IsScalableEntry(0));
  EXPECT_TRUE(face->IsScalableEntry(1));
  EXPECT_TRUE(face->IsScalableEntry(2));

  const std::vector<std::string> scalable = {"7",  "8",  "9",  "10", "11",
                                             "12", "14", "16", "18", "20"};
  std::vector<std::string> bitmap;
  // The point sizes depend on the screen's resolution, so the expected list is computed by the
  // same conversion at run time. The test thus checks that the page feeds it the face's pixel
  // heights and the vertical resolution, not the conversion itself.
  for (int points : PointSizesFromPixels({20, 13, 10, 11, 16}, wxScreenDC().GetPPI().y))
    bitmap.push_back(std::to_string(points));
  // With an empty list the check of the client data below would run over nothing.
  ASSERT_FALSE(bitmap.empty());
  // The scripts follow from the languages, not from their order in the table: "el, ru, en" gives
  // Western, Cyrillic and Greek. OEM/DOS stands second in each list, after the face's first
  // script. Alpha Fixed has just "el" and "ru", so its list has no Western and begins with
  // Cyrillic.
  const std::vector<std::string> zeta = {"Western", "OEM/DOS", "Cyrillic", "Greek"};
  const std::vector<std::string> alpha = {"Cyrillic", "OEM/DOS", "Greek"};
  const std::vector<std::string> mid = {"Western", "OEM/DOS"};
  // `name`, `size` and `charset` go into the store, the fields from `face` to `script` are what
  // the page then shows, and `saved_charset` is what a save writes. It differs from `charset`
  // where the face lacks the script: Mid Mono with 204 (Cyrillic) shows Western and saves 0.
  struct Case {
    const char* name;
    int size;
    int charset;
    const char* face;
    const std::vector<std::string>* sizes;
    const char* size_text;
    const std::vector<std::string>* scripts;
    const char* script;
    int saved_charset;
  };
  // clang-format off
  const Case cases[] = {
      {"Zeta Mono",   13, 0,   "Zeta Mono",   &scalable, "13", &zeta,  "Western", 0},
      {"zeta",        10, 255, "Zeta Mono",   &scalable, "10", &zeta,  "OEM/DOS", 255},
      {"Zeta Mono",   8,  161, "Zeta Mono",   &scalable, "8",  &zeta,  "Greek",   161},
      {"Alpha",       12, 255, "Alpha Fixed", &bitmap,   "12", &alpha, "OEM/DOS", 255},
      // A script the face lacks: its first.
      {"Mid Mono",    9,  204, "Mid Mono",    &scalable, "9",  &mid,   "Western", 0},
      {"Mid Mono",    11, 255, "Mid Mono",    &scalable, "11", &mid,   "OEM/DOS", 255},
      // Not installed: the face the font system draws for it, else the first.
      {"Courier New", 10, 0,   "Mid Mono",    &scalable, "10", &mid,   "Western", 0},
      {"Gone",        10, 161, "Alpha Fixed", &bitmap,   "10", &alpha, "Greek",   161},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.charset));
    host.store.SetString(setting::kFontName, c.name);
    host.store.SetInt(setting::kFontSize, c.size);
    host.store.SetInt(setting::kFontCharSet, c.charset);
    // The same page is loaded again in each round, so entries left over from the face before would
    // show: after Alpha Fixed the size list has to change back to the scalable sizes.
    page->LoadSettings();
    EXPECT_EQ(c.face, face->GetValue().utf8_string());
    EXPECT_EQ(*c.sizes, Entries(*page->size_combo()));
    EXPECT_EQ(c.size_text, page->size_combo()->GetValue().utf8_string());
    EXPECT_EQ(*c.scripts, Entries(*page->script_combo()));
    EXPECT_EQ(c.script, page->script_combo()->GetStringSelection().utf8_string());
    // A bitmap face's sizes carry their points.
    if (c.sizes == &bitmap) {
      for (unsigned int i = 0; i < bitmap.size(); ++i)
        EXPECT_EQ(
            std::stoi(bitmap[i]),
            static_cast<int>(reinterpret_cast<intptr_t>(page->size_combo()->GetClientData(i))));
    }
    // Saved back as shown, the size that is no entry too.
    page->SaveSettings(nullptr);
    // The store gets the full name of the face shown, not the name it was loaded with: "zeta"
    // comes back as "Zeta Mono".
    EXPECT_EQ(c.face, host.store.GetCString(setting::kFontName));
    EXPECT_EQ(std::stoi(c.size_text), host.store.GetInt(setting::kFontSize));
    EXPECT_EQ(c.saved_charset, host.store.GetInt(setting::kFontCharSet));
  }
  // The faces were listed once, on the first load.
  EXPECT_EQ(1, fonts.listed);

  // A size that is no number is saved as 0.
  ASSERT_NO_FATAL_FAILURE(Type(page->size_combo(), page->size_combo(), "big"));
  page->SaveSettings(nullptr);
  EXPECT_EQ(0, host.store.GetInt(setting::kFontSize));
  // Another face keeps the size field and selects the loaded script again.
  page->script_combo()->SetSelection(0);
  page->size_combo()->ChangeValue("14");
  face->SetSelection(2);
  // SetSelection() sends no event, so the one a user's choice would cause is built by hand and
  // sent through the control's own handlers. Entry 2 is Zeta Mono.
  wxCommandEvent change(wxEVT_COMBOBOX, face->GetId());
  change.SetEventObject(face);
  face->GetEventHandler()->ProcessEvent(change);
  EXPECT_EQ("14", page->size_combo()->GetValue().utf8_string());
  // Greek comes from the charset 161 loaded in the last round, not from the Cyrillic selected just
  // before. Keeping the index would fail too, as entry 0 is Cyrillic for Alpha Fixed but Western
  // for Zeta Mono.
  EXPECT_EQ("Greek", page->script_combo()->GetStringSelection().utf8_string());
  SetFontEnumerator(nullptr);
}

TEST_F(FontPageGui, InstalledFontsStandInForNamesThatAreNotInstalled) {
  kvtest::PageHost host(MakePage);
  ASSERT_NO_FATAL_FAILURE(host.Show());
  kvtest::WaitUntilPlaced(host.frame);
  auto* page = static_cast<CPageFont*>(host.page);
  CFontComboBox* face = page->face_combo();
  // With a single face in the list every fallback below would end at it, and nothing would tell
  // them apart.
  ASSERT_GT(face->GetCount(), 1u);
  // An alias and a proportional face have to stay out of the list. FindString() compares whole
  // entries, so "DejaVu Sans" does not match "DejaVu Sans Mono", which the machine must have
  // installed.
  EXPECT_EQ(wxNOT_FOUND, face->FindString("Monospace"));
  EXPECT_EQ(wxNOT_FOUND, face->FindString("DejaVu Sans"));
  EXPECT_NE(wxNOT_FOUND, face->FindString("DejaVu Sans Mono"));

  // The default "Courier New" is only an alias: the face it draws with.
  const std::string courier = FcMatchFamily("Courier New");
  ASSERT_FALSE(courier.empty());
  EXPECT_EQ(courier, face->GetValue().utf8_string());
  // A name the font system has nothing fixed-pitch for: the first face.
  host.store.SetString(setting::kFontName, "NoSuchFont");
  page->LoadSettings();
  EXPECT_EQ(face->GetString(0), face->GetValue());
  // The premise of the check above: if the font system's match for this name were a listed face,
  // the page would show that one and not the first.
  EXPECT_EQ(wxNOT_FOUND, face->FindString(wxString::FromUTF8(FcMatchFamily("NoSuchFont"))));

  // "Deja" typed into the face field, which is left with Tab.
  ASSERT_NO_FATAL_FAILURE(Type(face, face->GetTextCtrl(), "Deja"));
  sim_.Char(WXK_TAB);
  EXPECT_TRUE(PumpUntil([&] { return face->GetValue() == "DejaVu Sans Mono"; }));
  // The text could be right with no entry selected, so the selection has to name the same face.
  ASSERT_NE(wxNOT_FOUND, face->GetSelection());
  EXPECT_EQ(wxString("DejaVu Sans Mono"), face->GetString(face->GetSelection()));
  page->SaveSettings(nullptr);
  EXPECT_EQ("DejaVu Sans Mono", host.store.GetCString(setting::kFontName));
}

TEST_F(FontPageGui, EachControlCancelledLeavesAllAloneAndOkReachesTheSettingsFiles) {
  // The rows lean on the machine's fonts: "Nimbus Mono PS" must be installed, and the face shown
  // at the start must offer Cyrillic.
  const Row rows[] = {
      {Act::kTypeFace, CPageFont::kIdFace, "Nimbus", "Name", "Nimbus Mono PS"},
      {Act::kTypeSize, CPageFont::kIdSize, "14", "Size", "14"},
      {Act::kChooseScript, CPageFont::kIdScript, "Cyrillic", "CharSet", "204"},
      {Act::kClick, CPageFont::kIdSynchronizeSize, "", "FontSynchronizeSize", "Yes"},
  };
  // Each row runs once for either file the font settings can go to, and from a fresh profile, so
  // that it does not start from a value another row has saved.
  for (bool in_profile : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.key) + (in_profile ? " in the profile" : " in global.dat"));
      ASSERT_NO_FATAL_FAILURE(FreshProfileAt(profile_));
      if (in_profile) {
        GetSettings()->SetBool(setting::kIncludeGlobalSettings, true);
        // Written out before the files are recorded below, so that the Save Settings after Cancel
        // has nothing new to write.
        ASSERT_EQ(0, CSshClientApp::Get().SaveSettingsFile(profile_));
      }
      const std::string file = in_profile ? profile_ : Global();
      // If the file held the value already, the check after OK would pass without the page having
      // written anything.
      ASSERT_NE(row.stored, FileValue(file, row.key)) << "the row changes nothing";

      // The change and Cancel.
      const std::map<std::string, std::string> files = settingstest::UserBaseFiles();
      // The font settings that three of the rows change, joined for one comparison after Cancel.
      // The check box of the fourth row is covered by the modified flag and by the comparison of
      // the files.
      std::string all = GetSettings()->GetCString(setting::kFontName) + "/" +
                        std::to_string(GetSettings()->GetInt(setting::kFontSize)) + "/" +
                        std::to_string(GetSettings()->GetInt(setting::kFontCharSet));
      kvtest::RunSettingsCommand(kPageFont, [&](CDlgSettings* dialog) {
        Do(dialog, row);
        Click(dialog->FindWindow(wxID_CANCEL));
      });
      EXPECT_EQ(all, GetSettings()->GetCString(setting::kFontName) + "/" +
                         std::to_string(GetSettings()->GetInt(setting::kFontSize)) + "/" +
                         std::to_string(GetSettings()->GetInt(setting::kFontCharSet)));
      EXPECT_FALSE(CSshClientApp::Get().settings_modified());
      ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
      EXPECT_EQ(files, settingstest::UserBaseFiles());

      // The change and OK, then Save Settings.
      std::string changed;
      kvtest::RunSettingsCommand(kPageFont, [&](CDlgSettings* dialog) {
        Do(dialog, row);
        // Read before the click on OK, while the dialog and its page still exist.
        changed = Shown(dialog, row);
        if (row.act == Act::kChooseScript && !in_profile) kvtest::SaveScreenshot("page15");
        if (row.act == Act::kTypeFace && !in_profile) {
          // The face list open in the dialog, as the user sees it.
          CFontComboBox* face = static_cast<CPageFont*>(dialog->GetPage(kPageFont))->face_combo();
          face->Popup();
          PumpUntil([&] { return face->IsPopupShown(); });
          // A condition that stays false makes this a plain wait of 300 ms with events running,
          // which gives the open list time to be painted.
          PumpUntil([] { return false; }, 300);
          kvtest::SaveScreenshot("page15-faces");
          face->Dismiss();
          // The popup has to be gone before the click on OK, which it could otherwise take for
          // itself.
          PumpUntil([&] { return !face->IsPopupShown(); });
        }
        Click(dialog->FindWindow(wxID_OK));
      });
      EXPECT_TRUE(boxes_.shown.empty());
      ASSERT_TRUE(CSshClientApp::Get().OnCommand(kCmdSaveSettings));
      EXPECT_EQ(row.stored, FileValue(file, row.key));

      // Read back from the files, the page shows it.
      FreeGlobalSettings();
      // The old settings object is dropped and the file is loaded over fresh defaults, so a value
      // that had stayed in memory alone cannot pass for a saved one.
      InitDefaultSettings();
      ASSERT_EQ(0, CSshClientApp::Get().LoadSettingsFile(profile_));
      std::string shown;
      kvtest::RunSettingsCommand(kPageFont, [&](CDlgSettings* dialog) {
        shown = Shown(dialog, row);
        Click(dialog->FindWindow(wxID_CANCEL));
      });
      EXPECT_EQ(changed, shown);
    }
  }
}

}  // namespace
