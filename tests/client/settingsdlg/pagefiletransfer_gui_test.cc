// The file-transfer pages under X, each on a store of its own: the
// favourites' buttons with the real favourite dialog (the 31st refused
// before the dialog opens, a nameless folder listed by its path, moves,
// edits and deletes changing the store at once), the local page without
// the server hint, the mask fields losing what is no octal digit as it is
// typed or pasted, the advanced page's refusals with their texts and the
// focus, clamps at load, the text-mode patterns both ways and the
// application browser.
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/editlbox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "client/filetransfer/ftdialogs_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/pagefiletransfer_wx.h"
#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;
using Strings = std::vector<std::string>;

// Compared with the whole text of the recorded message box, so the quotation marks and punctuation
// here have to match what the page shows character for character.
const char kFavoritesFull[] =
    "Maximum number of \"favorite\" folders exceeded; please remove at least one and try again";
// One text serves both mask fields; which of them was refused shows only in where the focus goes,
// so the tests check the focus as well.
const char kMaskText[] = "Mask must be 3 numbers long.";

// Each test builds its own PageHost in the body, puts values into host.store, and only then calls
// Show, after which the controls are expected to reflect those values. The page under test works
// on that store, while GetSettings() stays a separate one that some tests read to prove it was
// left alone.
class FileTransferPages : public kvtest::PageTestSuite {
 protected:
  // Runs after the body even when an ASSERT has ended it early, and HasFailure counts EXPECT
  // failures too, so a passing test takes no picture here.
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
  }

  // Works for any page whose constructor takes the store, a parent and a page index. The return
  // type is the base class so that the lambdas given to PageHost can all hand back the same
  // pointer type; nothing here deletes the page.
  template <class Page>
  static CSettingsPage* Make(CConfig* store, int index) {
    return new Page(store, nullptr, index);
  }
  // One class serves both favourites pages. The local one needs two things that must agree: its
  // own page index and the call to UseLocalFavorites, made here before the host gets the page and
  // so before it is shown.
  static CSettingsPage* MakeFavorites(CConfig* store, bool local) {
    auto* page = new CPageFileTransferProfile(store, nullptr,
                                              local ? kPageLocalFavorites : kPageRemoteFavorites);
    if (local) page->UseLocalFavorites();
    return page;
  }

  // Reads until ListGetAt returns null, which marks the end of the list. An entry that is an empty
  // string is still a non-null pointer, so it is collected and does not end the loop.
  static Strings List(const CConfig& store, int id) {
    Strings out;
    for (int i = 0; const char* entry = store.ListGetAt(id, i); ++i) out.push_back(entry);
    return out;
  }
  // The texts as the user sees them. They are compared separately from List because the two may
  // differ: the local page shows a stored "Drive /" under another text.
  static Strings Shown(wxListBox* list) {
    Strings out;
    for (unsigned i = 0; i < list->GetCount(); ++i) out.push_back(list->GetString(i).utf8_string());
    return out;
  }
  // Fills the open favourite dialog and presses its OK (or Cancel).
  static void AnswerFavorite(const std::string& name, const std::string& path, bool ok,
                             bool* came) {
    // Has to be set up before the click that opens the dialog, since the modal dialog holds up the
    // test's own code while it is open. The lambda runs after this function has returned, so it
    // copies the strings; `came` is copied as a pointer only, and the caller's flag must live
    // until the dialog has been answered.
    kvtest::WhenModalOpen<CDlgFavorite>([=](CDlgFavorite* dialog) {
      *came = true;
      wxStaticCast(dialog->FindWindow(kIdFavoriteName), wxTextCtrl)->SetValue(name);
      wxStaticCast(dialog->FindWindow(kIdFavoritePath), wxTextCtrl)->SetValue(path);
      // The event carries the id of the button, which is then used to find that same button, so
      // one line chooses between OK and Cancel. Processing it directly needs neither the mouse nor
      // the focus.
      wxCommandEvent press(wxEVT_BUTTON, ok ? kDlgResultOk : kDlgResultCancel);
      dialog->FindWindow(press.GetId())->GetEventHandler()->ProcessEvent(press);
    });
  }
  static void Press(kvtest::PageHost& host, int id) {
    kvtest::ClickWithMouse(host.page->FindWindow(id));
  }

  // Types `text` into the focused field with the real keyboard.
  void TypeInto(wxTextCtrl* field, const std::string& text) {
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return field->HasFocus(); }));
    sim_.Text(text.c_str());
    PumpUntil([] { return false; }, 150);
  }

  // Collects the boxes over the whole test, so a test that loops over cases and expects an exact
  // count has to clear `shown` between them.
  kvtest::RecordingMessageBoxes boxes_;
  wxUIActionSimulator sim_;
};

// Runs 13 steps on both the remote and the local list, 26 pages in all, and after each compares
// the stored paths, the stored names, the visible list and the selection. SaveSettings is not
// called, so whatever is found in the store was put there by the button itself.
TEST_F(FileTransferPages, FavoriteButtonsEditBothListsInThePagesStoreAtOnce) {
  struct Step {
    const char* what;
    int button;
    int selected;  // -1: none
    // The favourite dialog's answer, when it is expected to come.
    bool dialog;
    // Name and path are what gets typed into the dialog; they and `ok` are not used when `dialog`
    // is false.
    const char* name;
    const char* path;
    bool ok;
    // The expected lists run in parallel: entry i of one belongs to entry i of the other. An empty
    // name is stored as the path, so editing entry 1 to "" and "/x" gives /a, /x, /c and A, /x, C.
    Strings paths, names;
    // The selection is gone after a completed add, edit or delete, stays after a cancelled edit,
    // and follows a moved entry: up from 2 ends at 1, down from 0 ends at 1. At either end of the
    // list the move does nothing and the selection stays.
    int selected_after;
  };
  // Each step starts from /a "A", /b "B", /c "C".
  const Step steps[] = {
      {"add",
       CPageFileTransferProfile::kIdAdd,
       -1,
       true,
       "D",
       "/d",
       true,
       {"/a", "/b", "/c", "/d"},
       {"A", "B", "C", "D"},
       -1},
      {"add without a name",
       CPageFileTransferProfile::kIdAdd,
       1,
       true,
       "",
       "/srv/logs",
       true,
       {"/a", "/b", "/c", "/srv/logs"},
       {"A", "B", "C", "/srv/logs"},
       -1},
      {"add cancelled",
       CPageFileTransferProfile::kIdAdd,
       -1,
       true,
       "D",
       "/d",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"},
       -1},
      {"edit",
       CPageFileTransferProfile::kIdEdit,
       1,
       true,
       "",
       "/x",
       true,
       {"/a", "/x", "/c"},
       {"A", "/x", "C"},
       -1},
      {"edit cancelled",
       CPageFileTransferProfile::kIdEdit,
       1,
       true,
       "X",
       "/x",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"},
       1},
      {"edit without a selection",
       CPageFileTransferProfile::kIdEdit,
       -1,
       false,
       "",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"},
       -1},
      {"delete",
       CPageFileTransferProfile::kIdDelete,
       0,
       false,
       "",
       "",
       false,
       {"/b", "/c"},
       {"B", "C"},
       -1},
      {"delete without a selection",
       CPageFileTransferProfile::kIdDelete,
       -1,
       false,
       "",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"},
       -1},
      {"up",
       CPageFileTransferProfile::kIdUp,
       2,
       false,
       "",
       "",
       false,
       {"/a", "/c", "/b"},
       {"A", "C", "B"},
       1},
      {"up on the first",
       CPageFileTransferProfile::kIdUp,
       0,
       false,
       "",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"},
       0},
      {"down",
       CPageFileTransferProfile::kIdDown,
       0,
       false,
       "",
       "",
       false,
       {"/b", "/a", "/c"},
       {"B", "A", "C"},
       1},
      {"down on the last",
       CPageFileTransferProfile::kIdDown,
       2,
       false,
       "",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"},
       2},
      {"down without a selection",
       CPageFileTransferProfile::kIdDown,
       -1,
       false,
       "",
       "",
       false,
       {"/a", "/b", "/c"},
       {"A", "B", "C"},
       -1},
  };
  for (bool local : {false, true}) {
    // Holds the setting ids of one side's paths, names and home folder, so the same checks can run
    // against either list.
    const FavoriteIds& ids = local ? kLocalFavoriteIds : kRemoteFavoriteIds;
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + (local ? " local" : " remote"));
      // A new host for each step keeps the changes of one step out of the next, which is why every
      // step can count on starting from the same three entries.
      kvtest::PageHost host([local](CConfig* store) { return MakeFavorites(store, local); });
      for (const char* p : {"/a", "/b", "/c"}) host.store.ListAdd(ids.paths, p);
      for (const char* n : {"A", "B", "C"}) host.store.ListAdd(ids.names, n);
      // Taken before the page is shown, so that a page writing to the global settings instead of
      // its own store would be noticed at the end of the step.
      const Strings global_paths = List(*GetSettings(), ids.paths);
      ASSERT_NO_FATAL_FAILURE(host.Show());
      auto* list = host.Control<wxListBox>(CPageFileTransferProfile::kIdList);
      ASSERT_EQ(Strings({"A", "B", "C"}), Shown(list));
      // With -1 the freshly shown list is left as it is, without a selection; GetSelection reports
      // that state as -1 too, which is wxNOT_FOUND.
      if (step.selected >= 0) list->SetSelection(step.selected);
      bool came = false;
      if (step.dialog) AnswerFavorite(step.name, step.path, step.ok, &came);
      Press(host, step.button);
      // The click has been handled when Press returns: a favourite dialog
      // that it opens has been answered by then, and none comes later.
      EXPECT_EQ(step.dialog, step.dialog ? PumpUntil([&] { return came; }, 3000) : came);
      EXPECT_EQ(step.paths, List(host.store, ids.paths));
      EXPECT_EQ(step.names, List(host.store, ids.names));
      EXPECT_EQ(step.names, Shown(list));
      EXPECT_EQ(step.selected_after, list->GetSelection());
      // Only the page's store changes.
      EXPECT_EQ(global_paths, List(*GetSettings(), ids.paths));
      // Pressing Edit, Delete or Down without a selection is expected to do nothing silently,
      // without a message.
      EXPECT_TRUE(boxes_.shown.empty());
    }
  }
}

// The substitution is made for display and on the local page only. The remote page serves as the
// counterpart: with the same entries it has to show the stored names unchanged.
TEST_F(FileTransferPages, TheLocalRootsDriveFavoriteShowsAsTheRootFolder) {
  // Both names begin with "Drive ", but only the one for "/" is replaced, so the second entry
  // shows that the prefix alone does not trigger the rule.
  const Strings paths = {"/", "/home/ann"}, names = {"Drive /", "Drive /home/ann"};
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    const FavoriteIds& ids = local ? kLocalFavoriteIds : kRemoteFavoriteIds;
    kvtest::PageHost host([local](CConfig* store) { return MakeFavorites(store, local); });
    for (const std::string& p : paths) host.store.ListAdd(ids.paths, p.c_str());
    for (const std::string& n : names) host.store.ListAdd(ids.names, n.c_str());
    ASSERT_NO_FATAL_FAILURE(host.Show());
    auto* list = host.Control<wxListBox>(CPageFileTransferProfile::kIdList);
    EXPECT_EQ(local ? Strings({"Root Folder (/)", "Drive /home/ann"}) : names, Shown(list));
    if (local) kvtest::SaveScreenshot("local-favorites-root");
    // Moving the entries shows them again by the same rule; the names stay.
    list->SetSelection(0);
    Press(host, CPageFileTransferProfile::kIdDown);
    // The move swaps the stored names, not the texts from the list box; otherwise "Root Folder
    // (/)" would end up in the store here.
    EXPECT_EQ(Strings({"Drive /home/ann", "Drive /"}), List(host.store, ids.names));
    EXPECT_EQ(local ? Strings({"Drive /home/ann", "Root Folder (/)"})
                    : Strings({"Drive /home/ann", "Drive /"}),
              Shown(list));
    // Saving is a second way by which the displayed text could reach the store, so the names are
    // checked again after it.
    host.page->SaveSettings(nullptr);
    EXPECT_EQ(Strings({"Drive /home/ann", "Drive /"}), List(host.store, ids.names));
  }
}

TEST_F(FileTransferPages, TheThirtyFirstFavoriteIsRefusedBeforeTheDialogOpens) {
  kvtest::PageHost host([](CConfig* store) { return MakeFavorites(store, false); });
  // Fills the list exactly to the limit, /f0 to /f29, with each path also serving as its name so
  // that the two lists have equal length.
  for (int i = 0; i < 30; ++i) {
    std::string path = "/f" + std::to_string(i);
    host.store.ListAdd(setting::kFolderFavorite, path.c_str());
    host.store.ListAdd(setting::kFavoriteDescription, path.c_str());
  }
  ASSERT_NO_FATAL_FAILURE(host.Show());
  bool came = false;
  // Set up although the first Add is to be refused: if the dialog did open, it would be answered
  // and `came` would tell. The same answer then stays waiting for the second Add further down.
  AnswerFavorite("", "/late", true, &came);
  Press(host, CPageFileTransferProfile::kIdAdd);
  ASSERT_TRUE(PumpUntil([&] { return !boxes_.shown.empty(); }, 2000));
  // The condition is never true, so this simply runs the event loop for the full 600 ms and gives
  // a dialog that opens late the time to appear.
  PumpUntil([] { return false; }, 600);
  EXPECT_FALSE(came) << "the favourite dialog opened";
  // An ASSERT, because the lines after it index shown[0].
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ(kFavoritesFull, boxes_.shown[0].request.text);
  // The two masks keep just the button set and the icon of the style, so other flags in it do not
  // matter to the comparison.
  EXPECT_EQ(MB_OK | MB_ICONEXCLAMATION,
            boxes_.shown[0].request.style & (MB_TYPEMASK | MB_ICONMASK));
  EXPECT_EQ(30, host.store.ListGetCount(setting::kFolderFavorite));
  // Below thirty the dialog comes again.
  host.Control<wxListBox>(CPageFileTransferProfile::kIdList)->SetSelection(0);
  // Removing /f0 leaves 29 entries at indexes 0 to 28, so the next Add is allowed and its entry
  // lands at index 29, where the last check looks for it.
  Press(host, CPageFileTransferProfile::kIdDelete);
  Press(host, CPageFileTransferProfile::kIdAdd);
  EXPECT_TRUE(PumpUntil([&] { return came; }, 3000));
  // `came` is set as the first act of the answer, before the fields are filled and OK is pressed,
  // so a little more time is given for the Add to finish.
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ("/late", std::string(host.store.ListGetAt(setting::kFolderFavorite, 29)));
}

// The home folder behaves differently from the lists on the same page: editing the field leaves
// the store alone until SaveSettings.
TEST_F(FileTransferPages, HomeFolderIsSavedOnlyBySaveAndTheLocalPageHasNoServerHint) {
  for (bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "remote");
    const FavoriteIds& ids = local ? kLocalFavoriteIds : kRemoteFavoriteIds;
    kvtest::PageHost host([local](CConfig* store) { return MakeFavorites(store, local); });
    host.store.SetString(ids.home, "/start");
    ASSERT_NO_FATAL_FAILURE(host.Show());
    EXPECT_EQ("/start", host.Field(CPageFileTransferProfile::kIdHomeFolder));
    // FindWindow finds hidden windows as well: the hint exists on both pages and is merely not
    // shown on the local one.
    EXPECT_EQ(!local, host.page->FindWindow(CPageFileTransferProfile::kIdHint)->IsShown());
    kvtest::SaveScreenshot(local ? "page19" : "page11");
    host.Control<wxTextCtrl>(CPageFileTransferProfile::kIdHomeFolder)->SetValue("/elsewhere");
    EXPECT_EQ("/start", host.store.GetCString(ids.home));
    host.page->SaveSettings(nullptr);
    EXPECT_EQ("/elsewhere", host.store.GetCString(ids.home));
    // 256 characters are taken, 257 refused.
    auto* field = host.Control<wxTextCtrl>(CPageFileTransferProfile::kIdHomeFolder);
    // Zero lifts the control's own length limit. Without this the field itself might cut the text,
    // and the page's check for 257 characters would not be reached.
    field->SetMaxLength(0);
    // The slash counts: 1 + 255 makes 256, the longest accepted text, and 1 + 256 below makes 257.
    field->SetValue("/" + std::string(255, 'h'));
    EXPECT_TRUE(host.page->UpdateData(true));
    field->SetValue("/" + std::string(256, 'h'));
    EXPECT_FALSE(host.page->UpdateData(true));
    ASSERT_EQ(1u, boxes_.shown.size());
    EXPECT_EQ("Please enter no more than 256 characters.", boxes_.shown[0].request.text);
    // The second pass of the loop again expects exactly one box.
    boxes_.shown.clear();
  }
}

TEST_F(FileTransferPages, MaskFieldsDropWhatIsNoOctalDigitAsItIsTypedOrPasted) {
  kvtest::PageHost host([](CConfig* store) {
    return Make<CPageFileTransferAdvanced>(store, kPageFileTransferAdvanced);
  });
  ASSERT_NO_FATAL_FAILURE(host.Show());
  auto* mask = host.Control<wxTextCtrl>(CPageFileTransferAdvanced::kIdFileMask);
  // Nothing was stored by this test, so 644 and 755 are the defaults the page shows.
  EXPECT_EQ("644", host.Field(CPageFileTransferAdvanced::kIdFileMask));
  EXPECT_EQ("755", host.Field(CPageFileTransferAdvanced::kIdDirectoryMask));
  kvtest::SaveScreenshot("page18");
  // `typed` goes in at position `caret` of `start`. The filter works by character, not by
  // keystroke group: "x5" into an empty field loses the x and keeps the 5.
  struct Case {
    const char* start;
    long caret;
    const char* typed;
    const char* after;
  };
  const Case cases[] = {
      {"64", 1, "8", "64"}, {"64", 2, "a", "64"}, {"64", 0, "9", "64"},
      {"", 0, "7", "7"},    {"6", 1, "0", "60"},  {"", 0, "x5", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " + " + c.typed);
    // ChangeValue sends no text event, so setting the start text does not itself set off the
    // page's filtering; only the simulated keys do.
    mask->ChangeValue(c.start);
    mask->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return mask->HasFocus(); }));
    // Comes after the focus has arrived, because gaining the focus can itself move the caret or
    // select the text.
    mask->SetInsertionPoint(c.caret);
    sim_.Text(c.typed);
    PumpUntil([&] { return mask->GetValue().utf8_string() == c.after; }, 1000);
    // Needed where the expected text equals the start text: with "64" and a typed 8 the wait above
    // is satisfied at once, perhaps before the key has arrived. The extra 80 ms let a character
    // that wrongly stays show up.
    PumpUntil([] { return false; }, 80);
    EXPECT_EQ(c.after, mask->GetValue().utf8_string());
  }
  // A paste of "6x4" over the whole text leaves "64", which OK refuses.
  ASSERT_TRUE(wxTheClipboard->Open());
  // The clipboard takes ownership of the data object, so it must not be deleted here.
  wxTheClipboard->SetData(new wxTextDataObject("6x4"));
  wxTheClipboard->Close();
  mask->SetFocus();
  mask->SelectAll();
  sim_.Char('v', wxMOD_CONTROL);
  EXPECT_TRUE(PumpUntil([&] { return mask->GetValue() == "64"; }, 2000)) << mask->GetValue();
  // Moves the focus away from the mask first, so that finding it there at the end proves the
  // refusal brought it back.
  host.page->FindWindow(CPageFileTransferAdvanced::kIdBuffers)->SetFocus();
  PumpUntil([] { return false; }, 50);
  EXPECT_FALSE(host.page->ValidateSettings());
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ(kMaskText, boxes_.shown[0].request.text);
  EXPECT_EQ("Error", boxes_.shown[0].request.caption);
  EXPECT_TRUE(PumpUntil([&] { return mask->HasFocus(); }, 1000));
}

// Where a case has two bad values, the expected text tells which check comes first: with 64 and 75
// the file mask is reported, and with 0 buffers and size 33 the buffers are.
TEST_F(FileTransferPages, AdvancedPageRefusesInOrderWithItsTextsAndFocus) {
  struct Case {
    const char* file_mask;
    const char* directory_mask;
    const char* buffers;
    const char* size;
    const char* text;  // "" accepted
    int focus;
  };
  using P = CPageFileTransferAdvanced;
  // The accepted rows sit on the limits, 39 buffers with size 32 and 1 with 1; the refused ones
  // lie just outside, at 40 and 0 buffers and at sizes 0 and 33. An accepted row has focus 0,
  // which is not used.
  const Case cases[] = {
      {"644", "755", "39", "32", "", 0},
      {"600", "700", "1", "1", "", 0},
      {"64", "75", "10", "32", kMaskText, P::kIdFileMask},
      {"644", "", "10", "32", kMaskText, P::kIdDirectoryMask},
      {"644", "755", "40", "32", "Number of buffers must be between 1 and 39.", P::kIdBuffers},
      {"644", "755", "0", "33", "Number of buffers must be between 1 and 39.", P::kIdBuffers},
      {"644", "755", "10", "0", "Buffer size must be between 1 and 32.", P::kIdBufferSize},
      {"644", "755", "10", "33", "Buffer size must be between 1 and 32.", P::kIdBufferSize},
      {"644", "755", "x", "32", "Please enter an integer.", P::kIdBuffers},
  };
  kvtest::PageHost host([](CConfig* store) {
    return Make<CPageFileTransferAdvanced>(store, kPageFileTransferAdvanced);
  });
  ASSERT_NO_FATAL_FAILURE(host.Show());
  // All cases share one page. That works because each turn overwrites all four fields and empties
  // the recorded boxes, leaving nothing of the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file_mask) + " " + c.directory_mask + " " + c.buffers + " " +
                 c.size);
    boxes_.shown.clear();
    host.Control<wxTextCtrl>(P::kIdFileMask)->ChangeValue(c.file_mask);
    host.Control<wxTextCtrl>(P::kIdDirectoryMask)->ChangeValue(c.directory_mask);
    host.Control<wxTextCtrl>(P::kIdBuffers)->ChangeValue(c.buffers);
    host.Control<wxTextCtrl>(P::kIdBufferSize)->ChangeValue(c.size);
    // The check box is none of the four fields that can be refused, so the focus found later on a
    // field must have been set by the refusal.
    host.page->FindWindow(P::kIdPreserveTime)->SetFocus();
    PumpUntil([] { return false; }, 50);
    bool accepted = host.page->ValidateSettings();
    EXPECT_EQ(*c.text == 0, accepted);
    // Leaving the page asks the same.
    EXPECT_EQ(accepted, host.page->OnKillActive());
    if (accepted) {
      EXPECT_TRUE(boxes_.shown.empty());
      continue;
    }
    // One box comes from ValidateSettings and one from OnKillActive; an accepted case has to
    // produce none from either.
    ASSERT_EQ(2u, boxes_.shown.size());
    EXPECT_EQ(c.text, boxes_.shown[0].request.text);
    EXPECT_TRUE(PumpUntil([&] { return host.page->FindWindow(c.focus)->HasFocus(); }, 1000));
  }
  // What was accepted is written.
  host.Control<wxTextCtrl>(P::kIdFileMask)->ChangeValue("600");
  host.Control<wxTextCtrl>(P::kIdDirectoryMask)->ChangeValue("700");
  host.Control<wxTextCtrl>(P::kIdBuffers)->ChangeValue("39");
  host.Control<wxTextCtrl>(P::kIdBufferSize)->ChangeValue("1");
  // The masks are stored as strings, the two numbers as integers. 39 and 1 are opposite limits, so
  // mixing up the two number fields would be noticed.
  host.page->SaveSettings(nullptr);
  EXPECT_EQ("600", host.store.GetCString(setting::kDefaultFilePermissionMask));
  EXPECT_EQ("700", host.store.GetCString(setting::kDefaultDirectoryPermissionMask));
  EXPECT_EQ(39, host.store.GetInt(setting::kFileTransferNumberOfBuffers));
  EXPECT_EQ(1, host.store.GetInt(setting::kFileTransferBufferSize));
}

TEST_F(FileTransferPages, StoredModesOutOfRangeShowAndSaveClamped) {
  // `shown` and `saved` describe the same clamped value, once as the radio button that must be on
  // and once as the number written back.
  struct Case {
    int page;
    int setting;
    int stored;
    int shown;  // control id of the radio button
    int saved;
  };
  // The list display and pane layout run from 0 to 3, the transfer mode from 0 to 2. A value
  // beyond either end goes to the nearest limit: 7 becomes 3, 5 becomes 2, and -2 becomes 0.
  const Case cases[] = {
      {kPageFileTransfer, setting::kListDisplayMode, 7, CPageFileTransfer::kIdDetails, 3},
      {kPageFileTransfer, setting::kListDisplayMode, -2, CPageFileTransfer::kIdLargeIcons, 0},
      {kPageFileTransfer, setting::kFileTransferPaneLayout, 9, CPageFileTransfer::kIdRemoteBottom,
       3},
      {kPageFileTransfer, setting::kFileTransferPaneLayout, -1, CPageFileTransfer::kIdRemoteTop, 0},
      {kPageTransferMode, setting::kTransferMode, 5, CPageTransferMode::kIdAuto, 2},
      {kPageTransferMode, setting::kTransferMode, -3, CPageTransferMode::kIdAscii, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.stored));
    // Holding `c` by reference is fine, as the host is destroyed at the end of the same turn of
    // the loop.
    kvtest::PageHost host([&c](CConfig* store) -> CSettingsPage* {
      if (c.page == kPageTransferMode) return Make<CPageTransferMode>(store, c.page);
      return Make<CPageFileTransfer>(store, c.page);
    });
    host.store.SetInt(c.setting, c.stored);
    ASSERT_NO_FATAL_FAILURE(host.Show());
    EXPECT_TRUE(host.Control<wxRadioButton>(c.shown)->GetValue());
    // No control has been touched, so saving alone replaces the out-of-range number in the store.
    host.page->SaveSettings(nullptr);
    EXPECT_EQ(c.saved, host.store.GetInt(c.setting));
  }
}

TEST_F(FileTransferPages, TextModePatternsLoadAsItemsAndSaveWithACommaAfterEach) {
  struct Case {
    const char* stored;
    Strings items;
    const char* saved;
  };
  // A comma at the very end closes the last pattern and adds no empty one, so the first two rows
  // load alike. An empty pattern between two commas is kept: "a,,b" gives three items and is saved
  // as "a,,b,". An empty list saves as an empty string, without a comma.
  const Case cases[] = {
      {"txt,html,htm,bat", {"txt", "html", "htm", "bat"}, "txt,html,htm,bat,"},
      {"txt,html,htm,bat,", {"txt", "html", "htm", "bat"}, "txt,html,htm,bat,"},
      {"a,,b", {"a", "", "b"}, "a,,b,"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    kvtest::PageHost host(
        [](CConfig* store) { return Make<CPageTransferMode>(store, kPageTransferMode); });
    host.store.SetString(setting::kAsciiExtensions, c.stored);
    ASSERT_NO_FATAL_FAILURE(host.Show());
    // host.page is a pointer to the base class; the cast holds because the lambda above made
    // exactly this type of page.
    auto* list = static_cast<CPageTransferMode*>(host.page)->GetExtensionsList();
    wxArrayString items;
    list->GetStrings(items);
    Strings shown;
    for (const wxString& item : items) shown.push_back(item.utf8_string());
    EXPECT_EQ(c.items, shown);
    if (c.items.size() == 4) kvtest::SaveScreenshot("page20");
    host.page->SaveSettings(nullptr);
    EXPECT_EQ(c.saved, host.store.GetCString(setting::kAsciiExtensions));
  }
  // New and Delete are the list's only buttons.
  kvtest::PageHost host(
      [](CConfig* store) { return Make<CPageTransferMode>(store, kPageTransferMode); });
  ASSERT_NO_FATAL_FAILURE(host.Show());
  auto* list = static_cast<CPageTransferMode*>(host.page)->GetExtensionsList();
  // A button the list was created without may be a null pointer, which counts as not shown here.
  auto shown = [](wxWindow* button) { return button && button->IsShownOnScreen(); };
  EXPECT_TRUE(shown(list->GetNewButton()));
  EXPECT_TRUE(shown(list->GetDelButton()));
  EXPECT_FALSE(shown(list->GetUpButton()));
  EXPECT_FALSE(shown(list->GetDownButton()));
  EXPECT_FALSE(shown(list->GetEditButton()));
  // Delete with the real mouse takes the selected pattern out.
  list->GetListCtrl()->SetItemState(1, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                    wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  // The selected item 1 is "html". This host stored no patterns, so the list holds the defaults,
  // and the saved text then shows the other three with a comma after each.
  kvtest::ClickWithMouse(list->GetDelButton());
  host.page->SaveSettings(nullptr);
  EXPECT_EQ("txt,htm,bat,", host.store.GetCString(setting::kAsciiExtensions));
}

// The browser seam: what the page asked for, and the answer it gets.
std::string browse_folder;
// Together with browse_folder this lives outside the fixture, because the plain function below has
// no object to keep them in. The test sets it before each press of Browse.
bool browse_answer = false;
// With a false answer `chosen` is left untouched, as when the user cancels; with a true one it
// must point to a string.
bool RecordBrowse(const std::string& folder, std::string* chosen) {
  browse_folder = folder;
  if (browse_answer) *chosen = "/usr/bin/gedit";
  return browse_answer;
}

TEST_F(FileTransferPages, BrowseStartsInTheApplicationsFolderAndCancelKeepsTheText) {
  // The runner is set on the class, not on one page, so it outlives this page; the earlier one is
  // kept and put back at the end.
  auto previous = CPageFileTransfer::SetBrowseRunnerForTesting(RecordBrowse);
  kvtest::PageHost host(
      [](CConfig* store) { return Make<CPageFileTransfer>(store, kPageFileTransfer); });
  host.store.SetString(setting::kApplicationToExecute, "/opt/tools/view");
  ASSERT_NO_FATAL_FAILURE(host.Show());
  kvtest::SaveScreenshot("page17");
  // The global settings still hold the default application although the page's own store was given
  // another one.
  EXPECT_EQ("notepad.exe", GetSettings()->GetCString(setting::kApplicationToExecute));
  EXPECT_EQ("%c", host.Field(CPageFileTransfer::kIdTimeFormat));
  browse_answer = false;
  Press(host, CPageFileTransfer::kIdBrowse);
  // The folder is the stored path without its last part and without a trailing slash:
  // "/opt/tools/view" gives "/opt/tools".
  EXPECT_EQ("/opt/tools", browse_folder);
  EXPECT_EQ("/opt/tools/view", host.Field(CPageFileTransfer::kIdApplication));
  browse_answer = true;
  Press(host, CPageFileTransfer::kIdBrowse);
  EXPECT_EQ("/usr/bin/gedit", host.Field(CPageFileTransfer::kIdApplication));
  // Browsing has changed only the field so far; the store is checked after this call.
  host.page->SaveSettings(nullptr);
  EXPECT_EQ("/usr/bin/gedit", host.store.GetCString(setting::kApplicationToExecute));
  CPageFileTransfer::SetBrowseRunnerForTesting(previous);
}

TEST_F(FileTransferPages, ServerTypePageShowsAndSavesItsTwoSettings) {
  struct Case {
    bool detect;
    int type;
    int radio;
  };
  using P = CPageFileTransferProfileTop;
  // The stored numbers do not follow an obvious order: 0 is Unix, 1 Windows and 2 Ask. Detection
  // is off in the Unix row, so both states of the check box are covered.
  const Case cases[] = {{true, 2, P::kIdAsk}, {false, 0, P::kIdUnix}, {true, 1, P::kIdWindows}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    kvtest::PageHost host(
        [](CConfig* store) { return Make<P>(store, kPageFileTransferProfileTop); });
    host.store.SetBool(setting::kFileTransferDetectVersionString, c.detect);
    host.store.SetInt(setting::kFileTransferHostType, c.type);
    ASSERT_NO_FATAL_FAILURE(host.Show());
    if (c.type == 2) kvtest::SaveScreenshot("page10");
    EXPECT_EQ(c.detect, host.Control<wxCheckBox>(P::kIdDetectVersion)->GetValue());
    EXPECT_TRUE(host.Control<wxRadioButton>(c.radio)->GetValue());
    host.Control<wxCheckBox>(P::kIdDetectVersion)->SetValue(!c.detect);
    // Switching one radio button on turns the others of its group off. Neither SetValue sends an
    // event, so the page has to read the controls when it saves. In the Unix row this changes
    // nothing, and only the flipped check box differs.
    host.Control<wxRadioButton>(P::kIdUnix)->SetValue(true);
    host.page->SaveSettings(nullptr);
    EXPECT_EQ(!c.detect, host.store.GetBool(setting::kFileTransferDetectVersionString));
    EXPECT_EQ(0, host.store.GetInt(setting::kFileTransferHostType));
  }
}

}  // namespace
