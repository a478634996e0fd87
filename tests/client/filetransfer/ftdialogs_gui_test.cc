// The file-transfer window's small dialogs on a display of their own,
// driven by real clicks and keys: each one's result for each button, Enter,
// Esc and the close box, the fields it reads back, and the rules of Edit
// Transfer Queue, Favorite folder and Go to Folder.
#include "client/filetransfer/ftdialogs_wx.h"

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/editlbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "client/filetransfer/filefolderdialog.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

// How a case ends the dialog.
struct Ending {
  // Printed when a case fails. The Go to Folder test also compares it with "Enter" to decide which
  // result to expect, so renaming that case there changes what is checked.
  const char* name;
  // A non-zero id takes precedence and key is not read, so those cases give nullptr. With 0 here
  // key must be a real string, because End turns it into a std::string.
  int button;       // a button id to click, or 0
  const char* key;  // else a key to press: "Return", "Escape", "alt+F4" (the close box)
};

class FtDialogsGui : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  // Settings are set up before a test and freed after it, so favorites or an upload folder stored
  // by one test do not reach the next.
  void SetUp() override { InitDefaultSettings(); }
  void TearDown() override { FreeGlobalSettings(); }

  // Runs xdotool with args as separate arguments, so a text with a space, such as "/tmp/new dir",
  // stays one argument. A non-zero exit is reported under the subcommand's name, but the test goes
  // on.
  static void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(0, kvtest::RunCommand(argv).status) << args[0];
  }
  static void Key(const std::string& key) { Xdo({"key", key}); }
  // The keystrokes go to whatever has the focus, 20 ms apart, so a caller must have put the focus
  // in the right field first.
  static void Type(const std::string& text) { Xdo({"type", "--delay", "20", text}); }
  // Clicks the middle of the window in screen coordinates: with x 100 and width 80 the pointer
  // goes to 140. The window must exist and be laid out, so call this while the dialog is shown.
  // Move and click share one xdotool run.
  static void ClickAt(wxWindow* window) {
    wxRect r = window->GetScreenRect();
    // (No --sync: it waits for a move that never comes when the pointer is
    // there already.)
    Xdo({"mousemove", std::to_string(r.x + r.width / 2),
         std::to_string(r.y + r.height / 2), "click", "1"});
  }
  // Does the one act that should close the dialog and returns without waiting. RunModal does the
  // waiting, since real input reaches the dialog later through its event loop.
  static void End(CFtDialog* dialog, const Ending& ending) {
    if (ending.button) {
      ClickAt(dialog->FindWindow(ending.button));
    } else {
      Key(ending.key);
    }
  }

  // Runs the dialog modally; once it is on screen and active, steps run
  // inside it (real input), and the dialog has three seconds to end.
  // A screenshot named `shot` is taken before the steps when given.
  static int RunModal(CFtDialog* dialog, std::function<void()> steps,
                      const std::string& shot = std::string()) {
    // The queued callback captures the locals here by reference. It runs inside the loop of
    // DoModal, while this function has not yet returned.
    bool timed_out = false;
    // Alt+F4 closes the window that the window manager holds active, which
    // it names a moment after the toolkit has seen the focus arrive; until
    // then it may still name the dialog run before this one, which had the
    // same title.
    auto active_window = [] { return kvtest::RunCommand({"xdotool", "getactivewindow"}).output; };
    // Taken before the dialog is shown, so a later answer with the same id means that the window
    // manager has not moved on to the new dialog.
    const std::string before = active_window();
    auto active_for_the_window_manager = [&] {
      std::string id = active_window();
      // The comparison comes before the newline is cut off, because the earlier answer still has
      // its newline. Empty output means that no active window was reported.
      if (id.empty() || id == before) return false;
      id.erase(id.find_last_not_of("\n") + 1);
      // The title is checked as well, so some other window that became active in between is not
      // taken for the dialog. The window may also vanish between the two calls, which the status
      // catches.
      kvtest::CommandResult r = kvtest::RunCommand({"xdotool", "getwindowname", id});
      return r.status == 0 && r.output == std::string(dialog->GetTitle().utf8_str()) + "\n";
    };
    // DoModal blocks until the dialog ends, so the steps have to be queued before it is called.
    // The modal loop then runs them, and the nested PumpUntil calls keep the dialog handling its
    // events meanwhile.
    wxTheApp->CallAfter([&] {
      // The outcome of this wait is not looked at. If the dialog does not become active, the steps
      // run all the same and the failure shows in their checks.
      kvtest::PumpUntil([&] {
        return dialog->IsShownOnScreen() && dialog->IsActive() && active_for_the_window_manager();
      });
      // A condition that stays false makes PumpUntil a plain pause that still handles events, here
      // for 100 ms, so the dialog can paint before the screenshot and the first input.
      kvtest::PumpUntil([] { return false; }, 100);
      if (!shot.empty()) kvtest::SaveScreenshot(shot);
      steps();
      // When steps returns, its last key or click may still be on its way, so events are handled
      // until the dialog has left its modal state.
      if (!kvtest::PumpUntil([&] { return !dialog->IsModal(); })) {
        timed_out = true;
        // Ends a stuck dialog so that DoModal returns and the test fails instead of hanging the
        // run. The flag makes the failure plain whatever result the case expected.
        dialog->EndModal(-99);
      }
    });
    int result = dialog->DoModal();
    EXPECT_FALSE(timed_out) << "the dialog did not end";
    return result;
  }

  // GetLabelText gives the text without mnemonic markers, so a label stored as "a&&b.txt" comes
  // back as "a&b.txt", the way a user sees it. The id must belong to a static text, since the cast
  // is not checked.
  static std::string Label(wxWindow* dialog, int id) {
    return std::string(static_cast<wxStaticText*>(dialog->FindWindow(id))->GetLabelText().utf8_str());
  }
  // Returns the real entries in their order. The empty row that the list keeps at its end for
  // typing is not among them, so two sources give two strings although the control has three rows.
  static std::vector<std::string> Entries(wxEditableListBox* list) {
    wxArrayString strings;
    list->GetStrings(strings);
    std::vector<std::string> out;
    for (const wxString& s : strings) out.push_back(std::string(s.utf8_str()));
    return out;
  }
};

// Expects the dialog's own overwrite codes rather than the ids of the clicked buttons. Enter must
// act as No, so a hasty Return overwrites nothing, while Esc and the close box both count as
// Cancel.
TEST_F(FtDialogsGui, ConfirmFileOverwriteAnswersItsOwnCodes) {
  const struct {
    Ending ending;
    int result;
  } cases[] = {
      {{"No", kIdButtonNo, nullptr}, kOverwriteNo},
      {{"Yes", kIdButtonYes, nullptr}, kOverwriteYes},
      {{"YesToAll", kIdButtonYesToAll, nullptr}, kOverwriteYesToAll},
      {{"NoToAll", kIdButtonNoToAll, nullptr}, kOverwriteNoToAll},
      {{"Cancel", kDlgResultCancel, nullptr}, kOverwriteCancel},
      {{"Rename", kIdButtonRename, nullptr}, kOverwriteRename},
      {{"Enter", 0, "Return"}, kOverwriteNo},
      {{"Esc", 0, "Escape"}, kOverwriteCancel},
      {{"CloseBox", 0, "alt+F4"}, kOverwriteCancel},
  };
  // One picture is enough for the loop; later cases pass an empty name, which RunModal takes as no
  // screenshot.
  bool first = true;
  for (const auto& c : cases) {
    CDlgConfirmFileOverwrite dialog;
    // The '&' in the names would turn into an underlined letter if a label took it as a mnemonic,
    // and the line breaks exercise labels of several lines.
    dialog.message = "The file 'a&b.txt' already exists.\nDo you want to overwrite it?";
    dialog.existing_file = "/home/u/a&b.txt\n12 bytes";
    dialog.new_file = "/tmp/a&b.txt\n30 bytes";
    dialog.icon = wxArtProvider::GetBitmap(wxART_QUESTION, wxART_MESSAGE_BOX, wxSize(32, 32));
    EXPECT_EQ(c.result, RunModal(&dialog, [&] { End(&dialog, c.ending); },
                                 first ? "dialog" : std::string()))
        << c.ending.name;
    first = false;
    // The dialog is a local object, so its title and controls can still be read after the modal
    // run has ended.
    EXPECT_EQ("Confirm File Overwrite", dialog.GetTitle());
    EXPECT_EQ(dialog.existing_file, Label(&dialog, kIdExistingFile));  // '&' shown as it is
    EXPECT_EQ(dialog.new_file, Label(&dialog, kIdNewFile));
  }
}

// The results are written as plain numbers to pin the values themselves: 5 for Yes, 3 for Yes to
// All, 4 for No and 2 for Cancel. Enter gives 4, so Return alone does not confirm a deletion.
TEST_F(FtDialogsGui, ConfirmFolderDeleteAnswersButtonIdsAndTwoForCancel) {
  const struct {
    Ending ending;
    int result;
  } cases[] = {
      {{"Yes", kIdButtonYes, nullptr}, 5},
      {{"YesToAll", kIdButtonYesToAll, nullptr}, 3},
      {{"No", kIdButtonNo, nullptr}, 4},
      {{"Cancel", kDlgResultCancel, nullptr}, 2},
      {{"Enter", 0, "Return"}, 4},
      {{"Esc", 0, "Escape"}, 2},
      {{"CloseBox", 0, "alt+F4"}, 2},
  };
  bool first = true;
  for (const auto& c : cases) {
    CDlgConfirmFolderDelete dialog;
    dialog.folder = "/home/u/old photos";
    EXPECT_EQ(c.result, RunModal(&dialog, [&] { End(&dialog, c.ending); },
                                 first ? "dialog" : std::string()))
        << c.ending.name;
    first = false;
    EXPECT_EQ("Confirm Folder Delete", dialog.GetTitle());
    EXPECT_EQ("/home/u/old photos", Label(&dialog, kIdExistingFile));
  }
}

TEST_F(FtDialogsGui, ServerTypeReadsTheButtonsOnlyOnOk) {
  const struct {
    Ending ending;
    int result;
    int server_type;
  } cases[] = {
      {{"Ok", kDlgResultOk, nullptr}, kDlgResultOk, 1},
      {{"Enter", 0, "Return"}, kDlgResultOk, 1},
      {{"Esc", 0, "Escape"}, kDlgResultCancel, 0},  // Esc leaves Unix
      {{"CloseBox", 0, "alt+F4"}, kDlgResultCancel, 0},
  };
  bool first = true;
  for (const auto& c : cases) {
    CDlgServerType dialog;
    EXPECT_EQ(c.result, RunModal(&dialog,
                                 [&] {
                                   // Choosing Windows before the ending is what makes the cases
                                   // differ: OK must turn the field from 0 to 1, while Esc and the
                                   // close box must leave it at 0 although the button on screen
                                   // has changed.
                                   ClickAt(dialog.FindWindow(kIdServerWindows));
                                   // Lets the click take effect before the next key or click is
                                   // sent.
                                   kvtest::PumpUntil([] { return false; }, 100);
                                   // Taken here rather than through RunModal's shot argument,
                                   // which would picture the dialog before the click.
                                   if (first) kvtest::SaveScreenshot("dialog");
                                   End(&dialog, c.ending);
                                 }))
        << c.ending.name;
    first = false;
    EXPECT_EQ(c.server_type, dialog.server_type) << c.ending.name;
  }
  // The other direction: the field starts at 1 and Return is pressed without touching a button. If
  // the dialog did not show the field on opening, it would read back 0.
  CDlgServerType windows;
  windows.server_type = 1;
  EXPECT_EQ(kDlgResultOk, RunModal(&windows, [&] { Key("Return"); }));
  EXPECT_EQ(1, windows.server_type);  // the field is shown and read back
}

TEST_F(FtDialogsGui, FavoriteReadsBothFieldsAndRefusesAnEmptyPath) {
  // Records message boxes in shown instead of opening them, so the warning about the empty path
  // does not wait for a click. It has to exist before the dialogs run.
  kvtest::RecordingMessageBoxes boxes;
  const struct {
    Ending ending;
    int result;
    bool read;
  } cases[] = {
      {{"Ok", kDlgResultOk, nullptr}, kDlgResultOk, true},
      {{"Enter", 0, "Return"}, kDlgResultOk, true},
      {{"Cancel", kDlgResultCancel, nullptr}, kDlgResultCancel, false},
      {{"Esc", 0, "Escape"}, kDlgResultCancel, false},
      {{"CloseBox", 0, "alt+F4"}, kDlgResultCancel, false},
  };
  for (const auto& c : cases) {
    CDlgFavorite dialog;
    dialog.name = "web";
    dialog.folder_path = "/var/www";
    EXPECT_EQ(c.result, RunModal(&dialog, [&] {
                // Puts the caret behind "web" and drops a selection, so the typed 2 is appended
                // and gives "web2" instead of replacing the name.
                Key("End");
                Type("2");  // the name field has the focus
                End(&dialog, c.ending);
              })) << c.ending.name;
    EXPECT_EQ(c.read ? "web2" : "web", dialog.name) << c.ending.name;
    EXPECT_EQ("/var/www", dialog.folder_path);
  }
  // The path was filled in for the cases above, so none of them may have brought up the warning.
  EXPECT_TRUE(boxes.shown.empty());

  CDlgFavorite empty;
  empty.name = "nowhere";
  EXPECT_EQ(kDlgResultCancel, RunModal(&empty, [&] {
              ClickAt(empty.FindWindow(kDlgResultOk));
              // The click is handled a moment later, so the recorded box is the sign that OK was
              // processed. Only then does it mean something that the dialog is still modal.
              kvtest::PumpUntil([&] { return !boxes.shown.empty(); });
              EXPECT_TRUE(empty.IsModal());  // it stays open
              // A path is now typed so that the field on screen differs from the member. Without
              // it, the check after Esc would pass even if Esc read the fields.
              ClickAt(empty.FindWindow(kIdFavoritePath));
              Type("/srv");
              kvtest::SaveScreenshot("dialog");
              Key("Escape");
            }));
  ASSERT_EQ(1u, boxes.shown.size());
  EXPECT_EQ("Path to a \"favorite\" folder can not be empty", boxes.shown[0].request.text);
  // In the Win32 layout the low byte holds the button set and the icon, so the mask leaves out
  // higher flags such as the modality.
  EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONEXCLAMATION), boxes.shown[0].request.style & 0xff);
  EXPECT_EQ("", empty.folder_path);  // Esc does not read "/srv"
}

TEST_F(FtDialogsGui, GotoFolderListsTheSidesFavoritesUnderOneCaption) {
  CConfig* settings = GetSettings();
  // Both lists are emptied first, so the combo must match exactly the paths added here, whatever
  // the default settings hold.
  settings->ListRemoveAll(setting::kFolderFavorite);
  settings->ListRemoveAll(setting::kFileTransferLocalFavorites);
  for (const char* path : {"/srv/www", "/var/log"}) settings->ListAdd(setting::kFolderFavorite, path);
  for (const char* path : {"/home/me/Documents", "/tmp"})
    settings->ListAdd(setting::kFileTransferLocalFavorites, path);

  const struct {
    bool local;
    std::vector<std::string> listed;
  } sides[] = {{false, {"/srv/www", "/var/log"}}, {true, {"/home/me/Documents", "/tmp"}}};
  for (const auto& side : sides) {
    CDlgGotoFolder dialog;
    dialog.local = side.local;
    EXPECT_EQ(kDlgResultOk, RunModal(&dialog,
                                     [&] {
                                       std::vector<std::string> listed;
                                       // The order counts as well: the list is compared as a
                                       // whole, and its first entry is what the dialog proposes.
                                       for (unsigned i = 0; i < dialog.combo()->GetCount(); ++i)
                                         listed.push_back(dialog.combo()->GetString(i).ToStdString());
                                       EXPECT_EQ(side.listed, listed);
                                       // Nothing preset: the first favourite is chosen.
                                       EXPECT_EQ(side.listed[0], dialog.combo()->GetValue());
                                       Key("Return");
                                     },
                                     side.local ? "local" : "remote"));
    // The same caption is expected in both rounds, including the one for the local side.
    EXPECT_EQ("Go to Remote Folder", dialog.GetTitle());
    EXPECT_EQ("Enter Folder Name:", Label(&dialog, kIdGotoLabel));
    EXPECT_EQ(side.listed[0], dialog.text);
  }

  // A preset text, replaced by typing; Esc and the close box keep the field.
  for (const Ending& ending : {Ending{"Enter", 0, "Return"}, Ending{"Ok", kDlgResultOk, nullptr},
                               Ending{"Esc", 0, "Escape"}, Ending{"CloseBox", 0, "alt+F4"},
                               Ending{"Cancel", kDlgResultCancel, nullptr}}) {
    CDlgGotoFolder dialog;
    dialog.text = "/home/u";
    // Enter has no button id, so it is recognised by its name. The other three endings must give
    // Cancel and leave the text alone.
    bool ok = ending.button == kDlgResultOk || std::string(ending.name) == "Enter";
    EXPECT_EQ(ok ? kDlgResultOk : kDlgResultCancel, RunModal(&dialog, [&] {
                EXPECT_EQ("/home/u", dialog.combo()->GetValue());
                // Selects the preset text so that typing replaces it instead of adding to
                // "/home/u".
                Key("ctrl+a");
                Type("/tmp/new dir");
                End(&dialog, ending);
              })) << ending.name;
    EXPECT_EQ(ok ? "/tmp/new dir" : "/home/u", dialog.text) << ending.name;
  }
}

TEST_F(FtDialogsGui, GotoFolderPromptUseTakesTitleAndLabelAndNoFavorites) {
  // A favorite is stored on purpose: the empty combo checked below then shows that the prompt
  // leaves favorites out, not that there were none to list.
  GetSettings()->ListAdd(setting::kFolderFavorite, "/srv/www");
  CDlgGotoFolder dialog;
  dialog.title = "Add Queue";
  dialog.label = "Queue Name:";
  EXPECT_EQ(kDlgResultOk, RunModal(&dialog, [&] {
              // Typed without a click, which also checks that the input field has the focus when
              // the dialog opens.
              Type("nightly");
              kvtest::SaveScreenshot("dialog");
              Key("Return");
            }));
  EXPECT_EQ("Add Queue", dialog.GetTitle());
  EXPECT_EQ("Queue Name:", Label(&dialog, kIdGotoLabel));
  EXPECT_EQ(0u, dialog.combo()->GetCount());
  EXPECT_EQ("nightly", dialog.text);
}

TEST_F(FtDialogsGui, EditQueueEnablesTheChoosersByTypeAndReadsOnOk) {
  CDlgEditQueue dialog;
  dialog.destination = "/home/u";
  dialog.sources = {"/tmp/a.txt", "/tmp/b c.txt"};
  EXPECT_EQ(kDlgResultOk, RunModal(&dialog,
                                   [&] {
                                     // The type member was not set, so it still holds its initial
                                     // -1, and the dialog must show that as the first choice.
                                     EXPECT_EQ(0, dialog.type_list()->GetSelection());  // -1 is Upload
                                     EXPECT_TRUE(dialog.type_list()->IsEnabled());
                                     EXPECT_TRUE(dialog.sources_browse()->IsEnabled());
                                     EXPECT_FALSE(dialog.destination_browse()->IsEnabled());
                                     EXPECT_EQ("/home/u", dialog.destination_edit()->GetValue());
                                     EXPECT_EQ(dialog.sources, Entries(dialog.sources_list()));
                                     // Download swaps the two choosers.
                                     dialog.type_list()->SetSelection(1);
                                     // SetSelection sends no event, so the dialog would not notice
                                     // the change. The event is built and processed by hand to run
                                     // the same handler as a user's choice.
                                     wxCommandEvent change(wxEVT_CHOICE, kIdQueueType);
                                     change.SetEventObject(dialog.type_list());
                                     dialog.type_list()->GetEventHandler()->ProcessEvent(change);
                                     EXPECT_FALSE(dialog.sources_browse()->IsEnabled());
                                     EXPECT_TRUE(dialog.destination_browse()->IsEnabled());
                                     ClickAt(dialog.destination_edit());
                                     Key("ctrl+a");
                                     Type("/tmp/in");
                                     Key("Return");  // the default button
                                   },
                                   "dialog"));
  EXPECT_EQ(1, dialog.type);
  EXPECT_EQ("/tmp/in", dialog.destination);
  EXPECT_EQ((std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.txt"}), dialog.sources);

  // Cancel keeps every field.
  CDlgEditQueue cancelled;
  // Download is preset so that the chooser for the sources starts disabled, and edit mode locks
  // the type list as well.
  cancelled.type = 1;
  cancelled.edit_mode = true;
  EXPECT_EQ(kDlgResultCancel, RunModal(&cancelled, [&] {
              EXPECT_FALSE(cancelled.type_list()->IsEnabled());  // edit mode
              EXPECT_FALSE(cancelled.sources_browse()->IsEnabled());
              ClickAt(cancelled.destination_edit());
              // Text is left in the field when Esc is pressed, so an empty destination afterwards
              // shows that Cancel did not read it.
              Type("/x");
              Key("Escape");
            }));
  EXPECT_EQ(1, cancelled.type);
  EXPECT_EQ("", cancelled.destination);
}

TEST_F(FtDialogsGui, EditQueueEditModeDisablesTheTypeWhateverItIs) {
  for (int type : {0, 1}) {
    CDlgEditQueue dialog;
    dialog.type = type;
    dialog.edit_mode = true;
    EXPECT_EQ(kDlgResultCancel, RunModal(&dialog, [&] {
                EXPECT_FALSE(dialog.type_list()->IsEnabled());
                EXPECT_EQ(type, dialog.type_list()->GetSelection());
                // Edit mode locks the type but not the choosers, which still follow it: type 0
                // enables the one for the sources, type 1 the one for the destination.
                EXPECT_EQ(type == 0, dialog.sources_browse()->IsEnabled());
                EXPECT_EQ(type == 1, dialog.destination_browse()->IsEnabled());
                Key("alt+F4");
              }));
  }
}

TEST_F(FtDialogsGui, EditQueueChoosersAddSourcesAndSetTheUploadFolder) {
  GetSettings()->SetString(setting::kUploadDirectory, "/home/u/up");
  std::vector<FileFolderRequest> asked;
  std::vector<FileFolderAnswer> answers = {
      {1, "/data", {"one.bin", "two words.txt"}},  // the sources' chooser
      {1, "/srv/drop/", {}},                       // the destination's
  };
  // Replaces the real chooser by one that notes the request and hands out the prepared answers in
  // order, one for each request. It captures locals by reference, so it has to be removed before
  // they go out of scope.
  FileFolderDialogBackend previous = SetFileFolderDialogBackend([&](const FileFolderRequest& r) {
    asked.push_back(r);
    FileFolderAnswer answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  });
  CDlgEditQueue dialog;
  dialog.sources = {"/first"};
  EXPECT_EQ(kDlgResultOk, RunModal(&dialog, [&] {
              ClickAt(dialog.sources_browse());
              // The type may change only after this click was handled. Switching to Download
              // disables the sources' chooser, and a click that arrived later would do nothing.
              kvtest::PumpUntil([&] { return asked.size() == 1; });
              dialog.type_list()->SetSelection(1);
              wxCommandEvent change(wxEVT_CHOICE, kIdQueueType);
              change.SetEventObject(dialog.type_list());
              dialog.type_list()->GetEventHandler()->ProcessEvent(change);
              ClickAt(dialog.destination_browse());
              kvtest::PumpUntil([&] { return asked.size() == 2; });
              EXPECT_EQ("/srv/drop", dialog.destination_edit()->GetValue());
              ClickAt(dialog.FindWindow(kDlgResultOk));
            }));
  // Restored before the ASSERT below, which may leave the test early and would otherwise leave the
  // backend pointing at dead locals.
  SetFileFolderDialogBackend(previous);
  ASSERT_EQ(2u, asked.size());
  EXPECT_FALSE(asked[0].folder_mode);
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_TRUE(asked[0].must_exist);
  EXPECT_EQ("Upload - Select Files", asked[0].title);
  // The chooser starts in the upload folder from the settings, which was set at the top of the
  // test.
  EXPECT_EQ("/home/u/up", asked[0].initial_folder);
  EXPECT_TRUE(asked[1].folder_mode);
  EXPECT_EQ("Download - Select Folder", asked[1].title);
  // Chosen files are joined to their folder and appended, so "/data" and "one.bin" give
  // "/data/one.bin" and the source that was there stays first.
  EXPECT_EQ((std::vector<std::string>{"/first", "/data/one.bin", "/data/two words.txt"}),
            dialog.sources);
  EXPECT_EQ("/srv/drop", dialog.destination);
  // The setting keeps the chosen folder with its trailing slash, while the edit field and the
  // destination drop it.
  EXPECT_EQ("/srv/drop/", GetSettings()->GetCString(setting::kUploadDirectory));
  EXPECT_EQ(1, dialog.type);
}

TEST_F(FtDialogsGui, EditQueueInsertAndDeleteKeysEditTheSources) {
  CDlgEditQueue dialog;
  dialog.sources = {"/a", "/b"};
  EXPECT_EQ(kDlgResultOk, RunModal(&dialog, [&] {
              wxListCtrl* list = dialog.sources_list()->GetListCtrl();
              list->SetFocus();
              // Delete works on the selected row, so the first one gets both selection and focus.
              // The mask names the same two bits, so other states stay as they are.
              list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
              Key("Delete");
              kvtest::PumpUntil([&] { return Entries(dialog.sources_list()).size() == 1; });
              Key("Insert");
              // Text typed before the in-place editor exists would be lost, so the test waits for
              // the editor that Insert opens.
              kvtest::PumpUntil([&] { return list->GetEditControl() != nullptr; });
              Type("/c");
              Key("Return");  // ends the edit, not the dialog
              kvtest::PumpUntil([&] { return list->GetEditControl() == nullptr; }, 1000);
              EXPECT_TRUE(dialog.IsModal());
              // With no editor open, Return now reaches the default button. The result "/b", "/c"
              // shows that the deletion and the new entry were both read back.
              Key("Return");
            }));
  EXPECT_EQ((std::vector<std::string>{"/b", "/c"}), dialog.sources);
}

TEST_F(FtDialogsGui, EditQueueTheEmptySourcesRowTakesATypedSource) {
  // A click on the empty row, or Return on it, opens it for typing; a
  // typed key opens it too.  Return then ends the entry, not the dialog.
  const struct {
    const char* what;
    bool click;  // else Return (the row selected by the keyboard)
  } cases[] = {{"clicked", true}, {"Return", false}};
  for (const auto& c : cases) {
    CDlgEditQueue dialog;
    bool still_open = false;
    EXPECT_EQ(kDlgResultOk, RunModal(&dialog, [&] {
                wxListCtrl* list = dialog.sources_list()->GetListCtrl();
                // An ASSERT in a lambda leaves just the lambda. The dialog then stays open until
                // RunModal times out and ends it.
                ASSERT_EQ(1, list->GetItemCount()) << "the empty row";
                wxRect rect;
                list->GetItemRect(0, rect);
                // The point is converted through the window that holds the rows, because the row's
                // rectangle is used relative to that window here.
                wxWindow* rows = ListRowsWindow(list);
                if (c.click) {
                  wxPoint at = rows->ClientToScreen(wxPoint(rect.x + 30, rect.y + rect.height / 2));
                  Xdo({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
                  kvtest::PumpUntil([] { return false; }, 150);
                  Type("/from/click");
                } else {
                  list->SetFocus();
                  list->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
                  kvtest::PumpUntil([] { return false; }, 100);
                  Key("Return");
                  // Return on the selected row opens the editor; typing waits for it so that no
                  // letter goes to the list instead.
                  kvtest::PumpUntil([&] { return list->GetEditControl() != nullptr; }, 1000);
                  Type("/from/return");
                }
                kvtest::PumpUntil([] { return false; }, 100);
                Key("Return");  // ends the entry
                kvtest::PumpUntil([&] { return list->GetEditControl() == nullptr; }, 1000);
                // If the Return that ends the entry were also passed on to the dialog, the dialog
                // would close within this pause and still_open would become false.
                kvtest::PumpUntil([] { return false; }, 100);
                still_open = dialog.IsModal();
                Key("Return");
              }, std::string("edit-queue-empty-row-") + c.what))
        << c.what;
    EXPECT_TRUE(still_open) << c.what;
    EXPECT_EQ(std::vector<std::string>{c.click ? "/from/click" : "/from/return"}, dialog.sources)
        << c.what;
  }
}

}  // namespace
