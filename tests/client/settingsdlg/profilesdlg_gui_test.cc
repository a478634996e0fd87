// The Profiles dialog through its real tree and pages: renames, refused
// names, drags, the pages following the selection, the save question, the
// dialog's mends (read-only folder, an existing target, unsaved client
// settings, a renamed current profile) and Connect logging in to the
// loopback sshd.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/menu.h>
#include <wx/menuitem.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/checklist_wx.h"
#include "client/settingsdlg/pagecipherlist_wx.h"
#include "client/settingsdlg/pageprofile_wx.h"
#include "client/settingsdlg/pagetcpfwd_wx.h"
#include "client/settingsdlg/profilesdlg_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/profilesdialog.h"
#include "platform/atomicfile.h"
#include "tests/client/settingsdlg/readonly_folder.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/screenshot.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using kvtest::PumpUntil;

// Fixture for the dialog tests. StartWithProfiles must come before OpenDialog, because the dialog
// reads its profiles from the user folder written there. The helpers Item, Label, TypeLabel and
// Drag all work through dialog_, so a test that gets its dialog from RunEditProfiles has to point
// dialog_ at it for as long as it uses them.
class ProfilesDialogGui : public tarnwicktest::TarnwickSuite {
 protected:
  // Takes things down in the reverse order of their setup: the dialog first, then the client it
  // works on, then the base fixture. This also runs after a fatal assertion in the middle of a
  // test, so both the dialog and the client are checked before they are ended.
  void TearDown() override {
    if (dialog_) {
      if (dialog_->IsShown()) dialog_->OnCancel();
      dialog_->Destroy();
      dialog_ = nullptr;
      // A condition that is never true turns PumpUntil into a plain wait that keeps events
      // running. wxWidgets deletes a destroyed top-level window only when the event loop gets to
      // it, so the loop has to turn before the client goes away.
      PumpUntil([] { return false; }, 50);
    }
    if (started_) ExitClient();
    tarnwicktest::TarnwickSuite::TearDown();
  }

  std::string User() const { return home_->file("user"); }
  // Takes a bare file name such as "a.b.ssh". The dots are part of the name, so folders of the
  // tree are not directories on disk.
  std::string Path(const std::string& name) const { return User() + "/" + name; }

  // The profile files of the user folder (and anything left beside them).
  std::set<std::string> Files() const {
    std::set<std::string> names;
    if (DIR* d = opendir(User().c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length test drops "." and ".." as well as a bare ".ssh". The search accepts ".ssh"
        // anywhere in the name, so "p1.ssh.bak" counts too, and a leftover starting with
        // ".profile-" makes an exact comparison of the set fail.
        if (name.size() > 4 &&
            (name.find(".ssh") != std::string::npos || name.find(".profile-") == 0))
          names.insert(name);
      }
      closedir(d);
    }
    // Only these exact names are left out, so a test need not list them. A backup such as
    // "default.ssh.bak" stays in the set, as the backup test expects.
    names.erase("default.ssh");
    names.erase("defaultsftp.ssh");
    names.erase("defaulttunnel.ssh");
    return names;
  }
  // The status of the read is not passed on, so a test that relies on the bytes has to check that
  // something came back, as the failing-rename test does with default.ssh.
  std::string Read(const std::string& name) const {
    std::string bytes;
    platform::ReadWholeFile(Path(name), 1 << 20, &bytes);
    return bytes;
  }

  // The user folder holds exactly these profiles (the defaults' values
  // with `change` applied), and the client runs on `current` without a
  // connection.
  void StartWithProfiles(
      const std::vector<std::string>& names, const std::string& current,
      const std::function<void(const std::string&, CConfigStorage*)>& change = nullptr) {
    // Whether a server is wanted is read from sshd_, so a test that connects must create sshd_
    // before calling this. The wrapper is needed because a fatal assertion leaves only the
    // function it stands in.
    ASSERT_NO_FATAL_FAILURE(PrepareUser(sshd_ != nullptr));
    // Files() leaves out the three default profiles, so they are not removed here; default.ssh is
    // written anew further down.
    for (const std::string& name : Files()) unlink(Path(name).c_str());
    CSshClientApp& app = CSshClientApp::Get();
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, tarnwicktest::MakeWiredTerminalFrame);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    // This hook and the connect dialog runner below answer what would otherwise wait for a user.
    // The runner returns false, as a cancelled dialog would, so starting the client opens no
    // connection.
    app.SetKeyConversionPromptForTesting([] { return kConvertKeysLater; });
    app.connection().SetConnectDialogRunnerForTesting(
        [](std::string*, std::string*, long*, std::string*) { return false; });
    // The global settings are made afresh before they are copied, so the profiles start from the
    // defaults and not from what an earlier test loaded.
    FreeGlobalSettings();
    InitDefaultSettings();
    std::vector<std::string> all = names;
    // default.ssh passes through the same loop, so `change` is called for it as well and must look
    // at the name if it means only certain profiles.
    all.push_back("default.ssh");
    for (const std::string& name : all) {
      // A new copy of the defaults for each file keeps what `change` sets for one profile out of
      // the next.
      CConfigStorage store(*GetSettings());
      if (change) change(name, &store);
      ASSERT_EQ(0, SaveSettingsToFile(&store, Path(name), User())) << name;
    }
    std::string profile = Path(current);
    // The array imitates a command line: program name, profile path and the closing null pointer,
    // which the count of 2 leaves out. InitInstance takes writable strings, hence the local copy
    // of the path and the cast.
    char* argv[] = {const_cast<char*>("tarnwick"), profile.data(), nullptr};
    boxes_.answer = IDNO;
    ASSERT_TRUE(app.InitInstance(2, argv));
    // Set as soon as InitInstance has succeeded and before the checks below, so that TearDown
    // still ends the client when one of them fails.
    started_ = true;
    ASSERT_FALSE(FrameList().empty());
    ASSERT_EQ(Path(current), app.GetProfilePath());
    InstallSettingsDialog();
    // Boxes shown while the client started are forgotten, so a test can count its own from zero.
    boxes_.shown.clear();
  }

  CDlgProfiles* OpenDialog() {
    // The dialog reports how it ended through outcome_, a member, so the result can still be read
    // after the dialog has closed. Show() returns at once, which lets the test call the handlers
    // itself.
    dialog_ = new CDlgProfiles(&outcome_);
    dialog_->Show();
    kvtest::WaitUntilPlaced(dialog_);
    return dialog_;
  }

  // Finds an item by its labels from the top of the profiles downwards: {"a", "b"} is the profile
  // of a.b.ssh. A missing item is a test failure here, so a test that expects an item to be gone
  // calls FindItem directly.
  wxTreeItemId Item(const std::vector<std::string>& labels) {
    wxTreeItemId item = dialog_->FindItem(labels);
    EXPECT_TRUE(item.IsOk()) << labels.back();
    return item;
  }
  std::string Label(const wxTreeItemId& item) {
    return dialog_->tree()->GetItemText(item).utf8_string();
  }
  std::vector<std::string> Children(const wxTreeItemId& parent) {
    std::vector<std::string> labels;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = dialog_->tree()->GetFirstChild(parent, cookie); c.IsOk();
         c = dialog_->tree()->GetNextChild(parent, cookie))
      labels.push_back(Label(c));
    return labels;
  }

  // Types `text` into the tree's label editor of `item` (opened by Rename
  // unless it is open already) and presses Enter; returns once the
  // dialog has acted on it (a box shown or the operation done).
  void TypeLabel(const wxTreeItemId& item, const std::string& text) {
    wxTreeCtrl* tree = dialog_->tree();
    // After a refused name the dialog has opened the editor again by itself. Typing then goes on
    // in that editor, and Rename is not called a second time.
    if (!tree->GetEditControl()) {
      tree->SelectItem(item);
      dialog_->OnRename();
    }
    wxTextCtrl* editor = tree->GetEditControl();
    ASSERT_NE(editor, nullptr);
    // The number of boxes before the edit is what tells a refusal from a success. The wait below
    // ends on either one, so the caller has to check which of them happened.
    const size_t boxes = boxes_.shown.size();
    editor->SetValue(wxString::FromUTF8(text));
    // The second argument is false to accept the text. CancelLabel passes true, which discards it.
    tree->EndEditLabel(item, false);
    ASSERT_TRUE(PumpUntil(
        [&] { return boxes_.shown.size() > boxes || dialog_->pending_operation() == 0; }, 3000));
  }
  // Ends an open label editor without a text (the label before editing).
  void CancelLabel(const wxTreeItemId& item) {
    // Cancelling makes sense only while an editor is open, so its absence is an error and not a
    // quiet success.
    ASSERT_NE(dialog_->tree()->GetEditControl(), nullptr);
    dialog_->tree()->EndEditLabel(item, true);
    ASSERT_TRUE(PumpUntil([&] { return dialog_->pending_operation() == 0; }, 3000));
  }

  // Drags `item` onto `target` with the mouse.
  void Drag(const wxTreeItemId& item, const wxTreeItemId& target) {
    wxTreeCtrl* tree = dialog_->tree();
    wxRect from, to;
    // The rectangle is that of the label alone. It exists only for an item that is laid out, so
    // callers expand the parent folders before dragging something inside them.
    ASSERT_TRUE(tree->GetBoundingRect(item, from, true));
    ASSERT_TRUE(tree->GetBoundingRect(target, to, true));
    // Both points lie 6 pixels into the label and at half its height, in screen coordinates
    // because the simulator moves the real pointer.
    const wxPoint start = tree->ClientToScreen(from.GetPosition() + wxSize(6, from.height / 2));
    const wxPoint end = tree->ClientToScreen(to.GetPosition() + wxSize(6, to.height / 2));
    sim_.MouseMove(start);
    PumpUntil([] { return false; }, 60);
    sim_.MouseDown();
    PumpUntil([] { return false; }, 60);
    // By way of a point below, so that a drop back onto the item itself is
    // a drag too.
    const wxPoint detour = start + wxSize(0, 3 * from.height);
    // The pointer moves in small steps with pauses, so the tree sees a series of motion events and
    // can recognise a drag. With rows 20 pixels high the detour is 60 pixels down, reached at 15,
    // 30, 45 and 60.
    for (int step = 1; step <= 4; ++step) {
      sim_.MouseMove(start + (detour - start) * step / 4);
      PumpUntil([] { return false; }, 30);
    }
    for (int step = 1; step <= 6; ++step) {
      sim_.MouseMove(detour + (end - detour) * step / 6);
      PumpUntil([] { return false; }, 30);
    }
    sim_.MouseUp();
    // Gives the dialog time to act on the drop before the caller looks at the files.
    PumpUntil([] { return false; }, 150);
  }

  // Needs at least one recorded box. It is still fine behind `EXPECT_TRUE(boxes_.shown.empty())
  // <<`, because the message is evaluated only when the check fails, and then there is a box.
  const std::string& LastBoxText() const { return boxes_.shown.back().request.text; }

  // Visits every tab once, so that every page has loaded and saves; then
  // selects `profile` and leaves it for `other` twice, each time unmodified
  // and without a question.
  void ExpectLeftUnmodified(const std::string& profile, const std::string& other) {
    for (size_t tab = 0; tab < dialog_->sheet()->GetPageCount(); ++tab) {
      dialog_->sheet()->SetSelection(tab);
      PumpUntil([] { return false; }, 50);
    }
    // In the second round the pages have meanwhile shown the other profile, so a value that only
    // changes through loading and saving back would show up as a modification.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      dialog_->tree()->SelectItem(Item({profile}));
      EXPECT_FALSE(dialog_->IsSelectedProfileModified());
      dialog_->tree()->SelectItem(Item({other}));
      // Looks at the whole record of boxes, so the helper can be used only while no box has been
      // shown since the start.
      EXPECT_TRUE(boxes_.shown.empty()) << LastBoxText();
    }
  }

  // Null when no dialog is open or when the dialog belongs to the Edit Profiles command. TearDown
  // destroys whatever is left here, so a borrowed pointer has to be cleared before its dialog
  // ends.
  CDlgProfiles* dialog_ = nullptr;
  ProfilesDialogOutcome outcome_;
  // Tells TearDown whether there is a client to end.
  bool started_ = false;
  wxUIActionSimulator sim_;
};

// Sets host, port, ciphers and tunnels by profile name.
void DistinctProfiles(const std::string& name, CConfigStorage* store) {
  // The two profiles differ in each value set here, so anything carried over from one to the other
  // is visible. Other names, default.ssh among them, keep the defaults.
  if (name == "p1.ssh") {
    store->SetString(setting::kHostName, "host-one");
    store->SetInt(setting::kPortNumber, 2201);
    store->SetString(setting::kCiphers, "3des");
    // The first argument chooses the kind of tunnel: true for local, false for remote. So p1 has
    // one local and no remote tunnel, and p2 has no local and two remote ones.
    store->WriteTunnelSetting(true, "tcp", "7001", "inner-one", "80", "", "web");
  } else if (name == "p2.ssh") {
    store->SetString(setting::kHostName, "host-two");
    store->SetInt(setting::kPortNumber, 2202);
    store->SetString(setting::kCiphers, "blowfish,aes");
    store->WriteTunnelSetting(false, "tcp", "7101", "inner-two", "81", "", "r1");
    store->WriteTunnelSetting(false, "tcp", "7102", "inner-two", "82", "", "r2");
  }
}

// Follows labels, files and rename records through a chain of edits in one dialog. The steps build
// on each other: the items and file names of a later step exist only because of the renames before
// it.
TEST_F(ProfilesDialogGui, TheTreeShowsFoldersFromTheDotsAndRenamesGoThroughTheFiles) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"a.b.ssh", "a.c.ssh", "d.ssh", "k.m.ssh"}, "d.ssh"));
  OpenDialog();
  wxTreeCtrl* tree = dialog_->tree();
  wxTreeItemIdValue cookie;
  wxTreeItemId first = tree->GetFirstChild(tree->GetRootItem(), cookie);
  EXPECT_EQ("Quick Connect", Label(first));
  EXPECT_EQ("Profiles", Label(tree->GetNextChild(tree->GetRootItem(), cookie)));
  // Profiles come before folders on one level, so d stands ahead of a although it sorts after it.
  // The folders a and k exist only through the dots in the file names.
  EXPECT_EQ((std::vector<std::string>{"d", "a", "k"}), Children(dialog_->profiles_root()));
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), Children(Item({"a"})));
  // The current profile is selected at opening.
  EXPECT_EQ(Item({"d"}), tree->GetSelection());
  kvtest::SaveScreenshot("tree");

  // b -> B: the file follows, and no temporary file is left.
  TypeLabel(Item({"a", "b"}), "B");
  EXPECT_EQ((std::set<std::string>{"a.B.ssh", "a.c.ssh", "d.ssh", "k.m.ssh"}), Files());

  // Refused names, each answered and edited again until a good one.
  struct Refusal {
    std::string label;
    unsigned message;
  } refusals[] = {
      {"b.c", 61243}, {"b/c", 61243}, {"C", 61246},  // beside the profile c of the same folder
  };
  // The item stays the same through the refused edits, so one id serves the loop and the cancel
  // after it.
  wxTreeItemId B = Item({"a", "B"});
  // The first TypeLabel opens the editor. Each refusal leaves it open again, so the later rounds
  // type into the reopened one.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    const size_t before = boxes_.shown.size();
    // "C" is refused because names in one folder are compared without regard to case and the
    // profile c is there. The change from b to B above was accepted, since the only name it
    // matched was its own.
    TypeLabel(B, r.label);
    ASSERT_EQ(before + 1, boxes_.shown.size());
    EXPECT_EQ(LoadResString(r.message), LastBoxText());
    EXPECT_EQ("Illegal Name", boxes_.shown.back().request.caption);
    EXPECT_NE(nullptr, tree->GetEditControl()) << "editing starts again";
  }
  // An edit ending without text keeps the label it had.
  CancelLabel(B);
  EXPECT_EQ("B", Label(B));
  EXPECT_EQ((std::set<std::string>{"a.B.ssh", "a.c.ssh", "d.ssh", "k.m.ssh"}), Files());

  // A folder may take a profile's name beside it.
  tree->SelectItem(dialog_->profiles_root());
  dialog_->OnNewFolder();
  wxTreeItemId folder = tree->GetSelection();
  EXPECT_EQ("New Folder", Label(folder));
  // Accepted although the profile d stands beside it, whereas "C" was refused next to c: a folder
  // and a profile do not compete for a name. An empty folder has no file, so the file set is
  // unaffected.
  TypeLabel(folder, "D");
  EXPECT_EQ("D", Label(folder));
  EXPECT_EQ(0, dialog_->pending_operation());

  // c -> e -> f is one record; folder a -> x records its prefix and files.
  TypeLabel(Item({"a", "c"}), "e");
  TypeLabel(Item({"a", "e"}), "f");
  // Renaming the folder renames the files beneath it: a.B.ssh becomes x.B.ssh and a.f.ssh becomes
  // x.f.ssh.
  TypeLabel(Item({"a"}), "x");
  EXPECT_EQ((std::set<std::string>{"x.B.ssh", "x.f.ssh", "d.ssh", "k.m.ssh"}), Files());
  // The two lists run in parallel, and entries stand in the order of their first rename. For
  // example, a.c.ssh went to a.e.ssh, a.f.ssh and x.f.ssh, which leaves the single pair a.c.ssh
  // and x.f.ssh in third place.
  const profiles::RenameRecords& records = dialog_->records();
  // Each file keeps one entry from its first name to its last.
  EXPECT_EQ(
      (std::vector<std::string>{Path("a.b.ssh"), Path("New Folder"), Path("a.c.ssh"), Path("a")}),
      records.old_names());
  EXPECT_EQ((std::vector<std::string>{Path("x.B.ssh"), Path("D"), Path("x.f.ssh"), Path("x")}),
            records.new_names());
  dialog_->OnOk();
  EXPECT_FALSE(dialog_->IsShown());
  EXPECT_EQ(wxID_OK, outcome_.end_code);
  // OK hands the records on in the outcome. The reference is still valid here because the dialog
  // is only hidden until TearDown destroys it.
  EXPECT_EQ(records.old_names(), outcome_.old_names);
}

// Tries the drops that must be refused first, while the tree is still in its starting state, and
// the one that is accepted last.
TEST_F(ProfilesDialogGui, DropsThatAreNotAllowedMoveNothingAndADropOnAFolderMovesTheFiles) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"a.b.ssh", "a.s.c.ssh", "d.ssh", "k.m.ssh"}, "d.ssh"));
  OpenDialog();
  // The folders are opened so that "s" and "m" have a place on the screen; Drag needs the
  // rectangle of its target.
  dialog_->tree()->Expand(Item({"a"}));
  dialog_->tree()->Expand(Item({"k"}));
  const std::set<std::string> files = Files();
  struct Refused {
    const char* what;
    std::vector<std::string> target;
  } refused[] = {
      {"onto itself", {"a"}},
      {"onto its own subfolder", {"a", "s"}},
      {"onto a profile", {"d"}},
      {"onto its present parent", {}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    // An empty path stands for the "Profiles" root, which is the parent of a. Dropping a there
    // would change nothing and is refused.
    wxTreeItemId target = r.target.empty() ? dialog_->profiles_root() : Item(r.target);
    Drag(Item({"a"}), target);
    EXPECT_EQ(files, Files());
    // Dragging marks the item as cut, so a refused drop has to take that mark off again.
    EXPECT_FALSE(dialog_->IsCut(Item({"a"}))) << "the cut marks are cleared";
    ASSERT_TRUE(Item({"a"}).IsOk());
  }
  Drag(Item({"a"}), dialog_->quick_connect_item());
  EXPECT_EQ(files, Files());

  // Onto another folder: every file beneath moves along.
  Drag(Item({"a"}), Item({"k"}));
  // The path of the dragged folder is put behind that of the target: a.s.c.ssh becomes
  // k.a.s.c.ssh, with its subfolder kept.
  EXPECT_EQ((std::set<std::string>{"k.a.b.ssh", "k.a.s.c.ssh", "d.ssh", "k.m.ssh"}), Files());
  EXPECT_EQ((std::vector<std::string>{"m", "a"}), Children(Item({"k"})));
  EXPECT_FALSE(dialog_->FindItem({"a"}).IsOk());
  // The records lead from the name a file had when the dialog opened to the name it has now.
  EXPECT_EQ(Path("k.a.s.c.ssh"), dialog_->records().Follow(Path("a.s.c.ssh")));
}

// Holds the mouse button down over one place after another and compares what the screen shows with
// the dialog's own drop target. It presses and releases the button itself, since the Drag helper
// would already have dropped the item by the time it returns.
TEST_F(ProfilesDialogGui, WhileDraggingOnlyAPlaceThatTakesTheDropIsHighlighted) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"a.b.ssh", "a.s.c.ssh", "d.ssh", "k.m.ssh"}, "d.ssh"));
  OpenDialog();
  wxTreeCtrl* tree = dialog_->tree();
  tree->Expand(Item({"a"}));
  tree->Expand(Item({"k"}));
  PumpUntil([] { return false; }, 100);
  const std::set<std::string> files = Files();
  // The labels of the items the tree shows as the place of the drop: in
  // the highlight's colours, or (the toolkit's own mark) with a dark line
  // along the top or bottom of the item on the screen.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  // Collected once for the whole test. That works because each drag here ends where the drop is
  // refused, so the tree is not rearranged.
  std::vector<wxTreeItemId> items;
  // Held in a std::function and captured by reference so that it can call itself for the children.
  std::function<void(const wxTreeItemId&)> collect = [&](const wxTreeItemId& parent) {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk();
         c = tree->GetNextChild(parent, cookie)) {
      items.push_back(c);
      collect(c);
    }
  };
  collect(tree->GetRootItem());
  const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  auto highlighted = [&](const std::string& picture) {
    wxImage screen(kvtest::SaveScreenshot(picture), wxBITMAP_TYPE_PNG);
    // Tells whether most of one pixel row along the item is dark, meaning the sum of red, green
    // and blue is under 200. Two pixels at each end are left out, and points outside the picture
    // are skipped. For a label 44 pixels wide, more than 20 pixels have to be dark.
    auto dark_line = [&](const wxRect& r, int y) {
      int dark = 0;
      for (int x = r.x + 2; x < r.GetRight() - 2; ++x) {
        if (x < 0 || y < 0 || x >= screen.GetWidth() || y >= screen.GetHeight()) continue;
        dark += screen.GetRed(x, y) + screen.GetGreen(x, y) + screen.GetBlue(x, y) < 200;
      }
      return dark > (r.width - 4) / 2;
    };
    std::vector<std::string> labels;
    for (const wxTreeItemId& item : items) {
      wxRect rect;
      // Items in closed folders or scrolled out of view have no usable rectangle and cannot be the
      // marked place.
      if (!tree->IsVisible(item) || !tree->GetBoundingRect(item, rect, true)) continue;
      // The picture is indexed with screen coordinates, so it has to cover the screen from its top
      // left corner at full size.
      rect.SetPosition(tree->ClientToScreen(rect.GetPosition()));
      bool marked = false;
      // The line may lie on the edge of the label or one pixel to either side of it, so three rows
      // are tried at the top and three at the bottom.
      for (int dy : {-1, 0, 1})
        marked = marked || dark_line(rect, rect.y + dy) || dark_line(rect, rect.GetBottom() + dy);
      if (marked || tree->GetItemBackgroundColour(item) == highlight) labels.push_back(Label(item));
    }
    return labels;
  };
  auto point_of = [&](const wxTreeItemId& item) {
    wxRect rect;
    EXPECT_TRUE(tree->GetBoundingRect(item, rect, true));
    return tree->ClientToScreen(rect.GetPosition() + wxSize(6, rect.height / 2));
  };
  // A point 20 pixels above the lower edge of the tree. The few items of this test have to end
  // above it, otherwise it would hit one of them.
  const wxPoint below = tree->ClientToScreen(wxPoint(20, tree->GetClientSize().y - 20));
  // Starts from where the pointer really is, so calls can follow one another without tracking the
  // position. The longer wait at the end lets the highlight settle before the picture is taken.
  auto move_to = [&](const wxPoint& to) {
    const wxPoint from = wxGetMousePosition();
    for (int step = 1; step <= 4; ++step) {
      sim_.MouseMove(from + (to - from) * step / 4);
      PumpUntil([] { return false; }, 30);
    }
    PumpUntil([] { return false; }, 150);
  };
  struct Place {
    std::vector<std::string> item;  // empty: below the items
    std::vector<std::string> shown;  // highlighted there
  };
  // This local struct hides the fixture's Drag method within the test.
  struct Drag {
    std::vector<std::string> dragged;
    std::vector<Place> places;
  } drags[] = {
      {{"a"},
       {{{"a"}, {}},            // itself
        {{"a", "s"}, {}},       // its own subfolder
        {{"d"}, {}},            // a profile
        {{"k"}, {"k"}},         // another folder
        {{"Quick"}, {}},        // Quick Connect
        {{}, {}}}},             // below the items: "Profiles", its present parent
      {{"k", "m"},
       {{{"k"}, {}},            // its present parent
        {{"a", "s"}, {"s"}},    // a folder elsewhere
        {{"k", "m"}, {}},       // itself
        {{}, {"Profiles"}}}},   // below the items: "Profiles"
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.dragged.back());
    const wxPoint start = point_of(Item(d.dragged));
    sim_.MouseMove(start);
    PumpUntil([] { return false; }, 60);
    sim_.MouseDown();
    PumpUntil([] { return false; }, 60);
    // Two short moves downwards, 12 and then 30 pixels from the start, get the drag going. The cut
    // mark on the item is the sign that it has begun, and without it the checks below would mean
    // nothing.
    move_to(start + wxSize(0, 12));
    move_to(start + wxSize(0, 30));
    ASSERT_TRUE(PumpUntil([&] { return dialog_->IsCut(Item(d.dragged)); }, 2000))
        << "the drag did not start";
    for (const Place& p : d.places) {
      SCOPED_TRACE(p.item.empty() ? std::string("below") : p.item.back());
      // Quick Connect is not beneath "Profiles", so it cannot be found by a label path. "Quick" is
      // only a marker in the table, and an empty path gives an invalid item, which selects the
      // point below the items.
      wxTreeItemId item = p.item.empty()             ? wxTreeItemId()
                          : p.item[0] == "Quick" ? dialog_->quick_connect_item()
                                                     : Item(p.item);
      move_to(item.IsOk() ? point_of(item) : below);
      EXPECT_EQ(p.shown, highlighted("drag-" + d.dragged.back() + "-over-" +
                                     (item.IsOk() ? Label(item) : std::string("below"))));
      // The dialog's own idea of the target has to agree with the picture. The free space below
      // the items stands for "Profiles", which takes k.m but refuses a, as a is already there.
      if (p.shown.empty()) {
        EXPECT_FALSE(dialog_->drop_target().IsOk());
      } else {
        EXPECT_EQ(p.shown[0], Label(dialog_->drop_target()));
      }
    }
    // Released where no drop is taken: nothing moves.
    move_to(point_of(Item({"d"})));
    sim_.MouseUp();
    PumpUntil([] { return false; }, 150);
    EXPECT_EQ(files, Files());
    EXPECT_FALSE(dialog_->IsCut(Item(d.dragged)));
    EXPECT_FALSE(dialog_->drop_target().IsOk());
  }
}

// Backs up, restores and deletes the backups while p1 is the current profile. The backup reads the
// profiles through the settings, so the test also checks that neither the other files nor the
// current values get mixed up.
TEST_F(ProfilesDialogGui, BackupsOfEveryProfileLeaveTheCurrentSettingsAlone) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"p1.ssh", "p2.ssh"}, "p1.ssh", DistinctProfiles));
  OpenDialog();
  const std::string p2 = Read("p2.ssh");
  // Zero means success here and in the two calls further down.
  ASSERT_EQ(0, dialog_->BackupProfiles());
  // The default profile is backed up too. Its backup appears in the set because Files() leaves out
  // only the plain name.
  EXPECT_EQ((std::set<std::string>{"default.ssh.bak", "p1.ssh", "p1.ssh.bak", "p2.ssh",
                                   "p2.ssh.bak"}),
            Files());
  EXPECT_EQ(p2, Read("p2.ssh.bak"));
  // Each profile was read and written again through the settings, whole.
  EXPECT_NE(std::string::npos, Read("p2.ssh").find("HostName=host-two"));
  // The copy starts with p1's values, including its local tunnel. Reading p2 into it must
  // therefore remove that tunnel, which makes the count of 0 below a real check.
  CConfigStorage reread(*GetSettings());
  ASSERT_EQ(0, LoadSettingsFromFile(&reread, Path("p2.ssh"), User()));
  EXPECT_EQ(2, reread.GetInt(setting::kNumberOfRemoteTunnels));
  EXPECT_EQ(0, reread.GetInt(setting::kNumberOfLocalTunnels)) << "no tunnel of p1 came along";
  // The program's settings are still those of the current profile.
  EXPECT_EQ("host-one", GetSettings()->GetCString(setting::kHostName));

  // A restore brings the backup back; then the backups can go.
  kvtest::WriteTextFile(Path("p2.ssh"), "[Connection]\nHostName=changed\n");
  EXPECT_EQ(0, dialog_->RestoreProfiles());
  EXPECT_EQ(p2, Read("p2.ssh"));
  EXPECT_EQ(0, dialog_->DeleteProfileBackups());
  EXPECT_EQ((std::set<std::string>{"p1.ssh", "p2.ssh"}), Files());
}

// The steps share one dialog and build on each other: p1 is saved with "changed-one", and the last
// check expects that value to be back in the settings after Cancel.
TEST_F(ProfilesDialogGui, PagesShowTheSelectedProfileAndLeavingAnEditedOneAsks) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"p1.ssh", "p2.ssh"}, "p1.ssh", DistinctProfiles));
  OpenDialog();
  auto* connection = dialog_->page(CDlgProfiles::kConnection);
  // Looks the field up at each call and returns a marker text if it is missing, so the comparison
  // fails with a readable message and not with a crash.
  auto host = [&] {
    auto* text = dynamic_cast<wxTextCtrl*>(connection->FindWindow(CPageConnection::kIdHostName));
    return text ? text->GetValue().utf8_string() : std::string("(none)");
  };
  auto port = [&] {
    auto* text = dynamic_cast<wxTextCtrl*>(connection->FindWindow(CPageConnection::kIdPort));
    return text ? text->GetValue().utf8_string() : std::string("(none)");
  };
  // Every tab once, so that every page has loaded.
  for (size_t tab = 0; tab < dialog_->sheet()->GetPageCount(); ++tab) {
    dialog_->sheet()->SetSelection(tab);
    PumpUntil([] { return false; }, 100);
    kvtest::SaveScreenshot("tab" + std::to_string(tab));
  }
  dialog_->sheet()->SetSelection(0);
  auto* ciphers = static_cast<CPageCipherList*>(dialog_->page(CDlgProfiles::kCipherList));
  auto* local = static_cast<CPageTCPFwd*>(dialog_->page(CDlgProfiles::kLocal));
  auto* remote = static_cast<CPageTCPFwd*>(dialog_->page(CDlgProfiles::kRemote));
  // p1 appears twice on purpose. The second visit shows that p2's two remote tunnels and its other
  // values are gone from the pages again.
  struct Shown {
    const char* profile;
    std::string host, port, ciphers;
    int local_rows, remote_rows;
  } shown[] = {
      {"p1", "host-one", "2201", "3des", 1, 0},
      {"p2", "host-two", "2202", "blowfish,aes", 0, 2},
      {"p1", "host-one", "2201", "3des", 1, 0},
  };
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.profile);
    // No events are run between the selection and the checks, so the pages have to be up to date
    // when SelectItem returns.
    dialog_->tree()->SelectItem(Item({s.profile}));
    EXPECT_EQ(Path(std::string(s.profile) + ".ssh"), dialog_->edited_profile_path());
    EXPECT_EQ(s.host, host());
    EXPECT_EQ(s.port, port());
    EXPECT_EQ(s.ciphers, ciphers->GetCheckedCiphers());
    ASSERT_TRUE(local->GetList() && remote->GetList()) << "the tunnel pages were not made";
    EXPECT_EQ(s.local_rows, local->GetList()->GetItemCount());
    EXPECT_EQ(s.remote_rows, remote->GetList()->GetItemCount());
  }
  EXPECT_TRUE(boxes_.shown.empty()) << LastBoxText();

  // An edited profile left: Yes writes it, No does not.
  auto* host_field =
      dynamic_cast<wxTextCtrl*>(connection->FindWindow(CPageConnection::kIdHostName));
  ASSERT_NE(host_field, nullptr);
  // SetValue sends the same change event as typing does, so the page sees an edit by the user.
  host_field->SetValue("changed-one");
  // The answer has to be set before the selection changes, since the question comes up and is
  // answered inside SelectItem.
  boxes_.answer = IDYES;
  dialog_->tree()->SelectItem(Item({"p2"}));
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ("Save changes to profile 'p1'?", LastBoxText());
  EXPECT_EQ("Profile ", boxes_.shown.back().request.caption);
  EXPECT_NE(std::string::npos, Read("p1.ssh").find("HostName=changed-one"));
  // The save must not disturb the change of profile: p1 has been written, and the page already
  // shows p2.
  EXPECT_EQ("host-two", host());

  host_field->SetValue("changed-two");
  boxes_.answer = IDNO;
  dialog_->tree()->SelectItem(Item({"p1"}));
  ASSERT_EQ(2u, boxes_.shown.size());
  EXPECT_EQ("Save changes to profile 'p2'?", LastBoxText());
  EXPECT_EQ(std::string::npos, Read("p2.ssh").find("changed-two"));
  EXPECT_NE(std::string::npos, Read("p2.ssh").find("HostName=host-two"));

  // A page that refuses its contents keeps the selection: no cipher left.
  CCheckListCtrl* cipher_rows = ciphers->GetCipherList();
  // The ticked rows are remembered first, because the same list is used afterwards to tick them
  // again.
  std::vector<long> checked;
  for (long row = 0; row < cipher_rows->GetItemCount(); ++row)
    if (cipher_rows->IsChecked(row)) checked.push_back(row);
  for (long row : checked) cipher_rows->ToggleCheck(row);
  const size_t refused_at = boxes_.shown.size();
  dialog_->tree()->SelectItem(Item({"p2"}));
  // p1 was selected and stays so: the page's refusal turns the change of selection back.
  EXPECT_EQ(Item({"p1"}), dialog_->tree()->GetSelection());
  ASSERT_EQ(refused_at + 1, boxes_.shown.size());
  EXPECT_EQ(LoadResString(CPageCipherList::kStrNoCipher), LastBoxText());
  // With its ticks back the page accepts its contents again. Otherwise the next attempt to leave
  // would end at the refusal and not reach the save question.
  for (long row : checked) cipher_rows->ToggleCheck(row);
  boxes_.shown.pop_back();

  // Cancel keeps the selection and the edit.
  host_field->SetValue("changed-again");
  boxes_.answer = IDCANCEL;
  dialog_->tree()->SelectItem(Item({"p2"}));
  EXPECT_EQ(Item({"p1"}), dialog_->tree()->GetSelection());
  EXPECT_EQ("changed-again", host());

  // OK on the modified profile, then No: the dialog stays; Cancel then
  // closes it without saving.
  boxes_.answer = IDNO;
  // No at this point does not mean closing without saving, so the dialog has to remain open with
  // the edit in it.
  dialog_->OnOk();
  EXPECT_TRUE(dialog_->IsShown());
  dialog_->OnCancel();
  EXPECT_FALSE(dialog_->IsShown());
  EXPECT_EQ(wxID_CANCEL, outcome_.end_code);
  EXPECT_EQ(std::string::npos, Read("p1.ssh").find("changed-again"));
  // The current profile is back in the store.
  EXPECT_EQ("changed-one", GetSettings()->GetCString(setting::kHostName));
}

// The tunnel pages write the tunnels back when a profile is left. A type spelled "TCP" or "Tcp" in
// the file must not count as an edit only because of its capitals.
TEST_F(ProfilesDialogGui, AHandWrittenTunnelTypeInCapitalsIsNoChange) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles(
      {"hand.ssh", "p2.ssh"}, "p2.ssh", [](const std::string& name, CConfigStorage* store) {
        // (Ciphers the cipher page shows as they are.)
        store->SetString(setting::kCiphers, "aes,3des");
        if (name != "hand.ssh") return;
        store->WriteTunnelSetting(true, "TCP", "7001", "inner", "80", "", "web");
        store->WriteTunnelSetting(false, "Tcp", "7101", "inner", "81", "", "back");
      }));
  // Makes sure the capitals really reached the file; if saving had changed them, the rest of the
  // test would prove nothing.
  ASSERT_NE(std::string::npos, Read("hand.ssh").find("TCP"));
  OpenDialog();
  ExpectLeftUnmodified("hand", "p2");
  // A tunnel added is a change.
  dialog_->tree()->SelectItem(Item({"hand"}));
  auto* local = static_cast<CPageTCPFwd*>(dialog_->page(CDlgProfiles::kLocal));
  // Takes the place of the dialog that asks for a tunnel. It fills in the values and returns true,
  // as if the user had pressed OK.
  local->SetDialogRunner([](int, TcpForwardValues* values) {
    values->name = "more";
    values->listen_port = "7002";
    values->host = "inner";
    values->port = "82";
    values->protocol = "tcp";
    return true;
  });
  local->OnAdd();
  // The counterpart to the checks above: ignoring the spelling must not hide a real change.
  EXPECT_TRUE(dialog_->IsSelectedProfileModified());
}

TEST_F(ProfilesDialogGui, TheDefaultCipherListIsNoChange) {
  // The default list names a cipher the library does not offer, which the
  // cipher page drops when it writes the list back.
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles(
      {"plain.ssh", "p2.ssh"}, "p2.ssh", [](const std::string& name, CConfigStorage* store) {
        // p2 gets a list the page shows as it is, so only "plain" is left with the default list
        // and a failure points at that one.
        if (name == "p2.ssh") store->SetString(setting::kCiphers, "aes,3des");
      }));
  OpenDialog();
  ExpectLeftUnmodified("plain", "p2");
}

// Records the steps of one change from the edited p1 to p2 and compares them with the full
// expected order. A page added, removed or reordered in the dialog needs its entries in `want`
// changed as well.
TEST_F(ProfilesDialogGui, OneSelectionChangeFollowsThePageProtocol) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"p1.ssh", "p2.ssh"}, "p1.ssh", DistinctProfiles));
  OpenDialog();
  // Page 3 is opened so that two pages have been shown by the time of the change. In the expected
  // steps the seven pages are saved, while "reload" comes for pages 0 and 3 alone.
  dialog_->sheet()->SetSelection(3);  // the keyboard page, made and shown
  PumpUntil([] { return false; }, 50);
  dialog_->sheet()->SetSelection(0);
  auto* host = dynamic_cast<wxTextCtrl*>(
      dialog_->page(CDlgProfiles::kConnection)->FindWindow(CPageConnection::kIdHostName));
  ASSERT_NE(host, nullptr);
  host->SetValue("edited");
  std::vector<std::string> steps;
  const std::set<std::string> ours = {
      "validate",   "scratch SaveSettings", "question",  "SaveSettings",
      "write file", "empty tunnels",        "load file", "reload"};
  // The previous trace is kept and put back right after the selection, because this one writes
  // into local variables of the test.
  SettingsTrace previous = SetSettingsTrace([&](const std::string& line) {
    // Cuts off the page number: "0:reload" gives "reload". In a line without a colon, find returns
    // npos and adding 1 makes 0, so the whole line is compared. The full line is what gets
    // recorded.
    const std::string step = line.substr(line.find(':') + 1);
    if (ours.count(step)) steps.push_back(line);
  });
  boxes_.answer = IDYES;
  dialog_->tree()->SelectItem(Item({"p2"}));
  SetSettingsTrace(previous);
  // Pages: 0 connection, 1 ciphers, 2 firewall, 3 keyboard, 4 X11, 5 local
  // and 6 remote tunnels; saved in the order 0 3 1 4 5 6 2.
  const std::vector<std::string> want = {"-1:validate",
                                         "0:scratch SaveSettings",
                                         "3:scratch SaveSettings",
                                         "1:scratch SaveSettings",
                                         "4:scratch SaveSettings",
                                         "5:scratch SaveSettings",
                                         "6:scratch SaveSettings",
                                         "2:scratch SaveSettings",
                                         "-1:question",
                                         "0:SaveSettings",
                                         "3:SaveSettings",
                                         "1:SaveSettings",
                                         "4:SaveSettings",
                                         "5:SaveSettings",
                                         "6:SaveSettings",
                                         "2:SaveSettings",
                                         "-1:write file",
                                         "-1:empty tunnels",
                                         "-1:load file",
                                         "0:reload",
                                         "3:reload"};
  EXPECT_EQ(want, steps);
  EXPECT_NE(std::string::npos, Read("p1.ssh").find("HostName=edited"));
  // The tunnels of p1 are not carried over to p2.
  EXPECT_EQ(0, GetSettings()->GetInt(setting::kNumberOfLocalTunnels));
  EXPECT_FALSE(GetSettings()->HasSetting(setting::kFirstLocalTunnel));
  EXPECT_EQ(2, GetSettings()->GetInt(setting::kNumberOfRemoteTunnels));
  // Nor p2's second remote tunnel back to p1, which has none, whose file
  // gets no entry past its count when it is saved.
  dialog_->tree()->SelectItem(Item({"p1"}));
  // Tunnels have consecutive setting ids, so this is the second remote one. The test asks for the
  // setting itself, since a leftover entry beyond the count would not show in the count.
  EXPECT_FALSE(GetSettings()->HasSetting(setting::kFirstRemoteTunnel + 1));
  // Another edit makes p1 modified again, and the answer is still Yes, so leaving it rewrites its
  // file.
  host->SetValue("edited again");
  dialog_->tree()->SelectItem(Item({"p2"}));
  EXPECT_EQ(std::string::npos, Read("p1.ssh").find("inner-two"));
}

// Tries two kinds of failure: a target name that is taken on disk, and a folder that cannot be
// written to. In both, the label and the files have to end up as they were.
TEST_F(ProfilesDialogGui, ARenameThatFailsIsReportedAndNothingReplacesAFile) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"p1.ssh"}, "p1.ssh"));
  // Kept to compare byte by byte later. The check for content comes first, so that two empty reads
  // cannot pass as equal.
  const std::string default_bytes = Read("default.ssh");
  ASSERT_FALSE(default_bytes.empty());
  OpenDialog();
  // "default" is not in the tree, but its file exists: refused.
  TypeLabel(Item({"p1"}), "default");
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ(LoadResString(61246), LastBoxText());
  // While the editor is open again the item carries the refused text, so it is found as "default".
  // Cancelling brings back "p1".
  CancelLabel(Item({"default"}));
  EXPECT_EQ("p1", Label(dialog_->tree()->GetSelection()));
  EXPECT_EQ(default_bytes, Read("default.ssh"));
  EXPECT_EQ((std::set<std::string>{"p1.ssh"}), Files());
  // The first dialog is closed here because the folder is set up anew below, and the second one
  // has to read it afresh.
  dialog_->OnCancel();
  dialog_->Destroy();
  dialog_ = nullptr;

  // A folder that refuses every change: the failure is reported, the file
  // and the label stay.
  settingstest::ReadOnlyFolder read_only(User());
  ASSERT_TRUE(read_only.ok());
  {
    CConfigStorage store(*GetSettings());
    // The profile files have to be written before Lock(), since nothing can be saved into the
    // folder afterwards.
    ASSERT_EQ(0, SaveSettingsToFile(&store, Path("p1.ssh"), User()));
    ASSERT_EQ(0, SaveSettingsToFile(&store, Path("default.ssh"), User()));
  }
  ASSERT_TRUE(read_only.Lock());
  OpenDialog();
  TypeLabel(Item({"p1"}), "q1");
  // Two in total: the refused name from the first part and the failure reported now.
  ASSERT_EQ(2u, boxes_.shown.size());
  // The position 0 means that the message begins with this sentence; what follows it is left open.
  EXPECT_EQ(0u, LastBoxText().find("The profile files could not be changed:")) << LastBoxText();
  EXPECT_EQ("p1", Label(dialog_->tree()->GetSelection()));
  EXPECT_EQ((std::set<std::string>{"p1.ssh"}), Files());
  // A rename that failed must leave no record, or the client would follow the profile to a file
  // that does not exist.
  EXPECT_TRUE(dialog_->records().old_names().empty());
  // Closed within the test body, since read_only is destroyed at its end, before TearDown would
  // get to the dialog.
  dialog_->OnCancel();
  dialog_->Destroy();
  dialog_ = nullptr;
}

// Runs the Edit Profiles command; `steps` runs once the dialog is placed
// and must end it.  False when no dialog opened.
bool RunEditProfiles(const std::function<void(CDlgProfiles*)>& steps) {
  // The command does not return until the dialog has ended, so the steps are run from a timer that
  // fires while the dialog's own event loop is running.
  wxTimer timer;
  bool started = false;
  int ticks = 0;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    auto* dialog = dynamic_cast<CDlgProfiles*>(OpenProfilesDialog());
    // `started` is set before the steps run. They pump events themselves, so the timer fires again
    // in the middle of them and must not start them a second time.
    if (!started && dialog && dialog->IsShownOnScreen()) {
      started = true;
      kvtest::WaitUntilPlaced(dialog);
      steps(dialog);
    } else if (++ticks > 400 && dialog) {
      ADD_FAILURE() << "the dialog was left open";
      dialog->OnCancel();
    }
  });
  timer.Start(50);
  CSshClientApp::Get().OnCommand(kCmdEditProfiles);
  timer.Stop();
  return started;
}

// Three parts on one client: the question about unsaved settings, a rename of the current profile
// that the client follows, and its deletion. The last part works on "e", the name given in the
// second.
TEST_F(ProfilesDialogGui, EditProfilesAsksAboutUnsavedSettingsAndFollowsARenamedProfile) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"d.ssh", "w.ssh"}, "d.ssh"));
  CSshClientApp& app = CSshClientApp::Get();
  // Unsaved settings: Cancel opens nothing.
  app.SetSettingsModified(true);
  boxes_.answer = IDCANCEL;
  // The steps are not expected to run. They cancel the dialog all the same, so that one opened by
  // mistake would not hold up the test.
  EXPECT_FALSE(RunEditProfiles([](CDlgProfiles* d) { d->OnCancel(); }));
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_EQ(LoadResString(33270), LastBoxText());

  // No: the dialog opens on the profile as stored.
  boxes_.answer = IDNO;
  EXPECT_TRUE(RunEditProfiles([](CDlgProfiles* d) { d->OnCancel(); }));
  EXPECT_EQ(2u, boxes_.shown.size());
  // Cleared so that the later runs open without the question, and so that the title is compared in
  // its unmodified form.
  app.SetSettingsModified(false);
  app.UpdateFrameTitles();
  const wxString title_before = FrameList().front()->GetTitle();
  EXPECT_NE(wxNOT_FOUND, title_before.Find("[d]")) << title_before;

  // The current profile renamed, a new profile added: OK lists it in the
  // Profiles menu and the client follows the rename.
  ASSERT_TRUE(RunEditProfiles([&](CDlgProfiles* d) {
    // Lent to the fixture so that Item and TypeLabel can be used. It is given back before OnOk,
    // because this dialog belongs to the command and TearDown must not destroy it.
    dialog_ = d;
    TypeLabel(Item({"d"}), "e");
    // The new profile goes beneath the selected item, so selecting the root puts it on the top
    // level as fresh.ssh.
    d->tree()->SelectItem(d->profiles_root());
    d->OnNewProfile();
    wxTreeItemId item = d->tree()->GetSelection();
    TypeLabel(item, "fresh");
    dialog_ = nullptr;
    d->OnOk();
  }));
  EXPECT_EQ((std::set<std::string>{"e.ssh", "fresh.ssh", "w.ssh"}), Files());
  EXPECT_EQ(Path("e.ssh"), app.GetProfilePath());
  wxString title_after = title_before;
  // Only the profile name in the title may change, so the expected title is made from the old one.
  title_after.Replace("[d]", "[e]");
  EXPECT_EQ(title_after, FrameList().front()->GetTitle());
  wxMenuBar* bar = FrameList().front()->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  wxMenu* menu = bar->GetMenu(static_cast<size_t>(bar->FindMenu("Profiles")));
  std::vector<std::string> items;
  for (wxMenuItem* item : menu->GetMenuItems())
    items.push_back(item->GetItemLabelText().utf8_string());
  EXPECT_NE(items.end(), std::find(items.begin(), items.end(), "fresh"));
  EXPECT_NE(items.end(), std::find(items.begin(), items.end(), "e"));
  EXPECT_EQ(items.end(), std::find(items.begin(), items.end(), "d"));

  // The current profile deleted: the client keeps its settings, marked
  // modified.
  GetSettings()->SetString(setting::kHostName, "kept-host");
  boxes_.answer = IDYES;
  app.SetSettingsModified(false);
  const size_t before = boxes_.shown.size();
  ASSERT_TRUE(RunEditProfiles([&](CDlgProfiles* d) {
    d->tree()->SelectItem(d->FindItem({"e"}));
    d->OnDelete();
    d->OnOk();
  }));
  // The first box after the command started is the delete question; with the modified mark
  // cleared, none comes before it.
  EXPECT_EQ(LoadResString(61290), boxes_.shown[before].request.text);
  EXPECT_EQ((std::set<std::string>{"fresh.ssh", "w.ssh"}), Files());
  EXPECT_TRUE(app.settings_modified());
  EXPECT_EQ("kept-host", GetSettings()->GetCString(setting::kHostName));
}

// Compares the commands of each kind of menu, shows each menu once, and then follows the clipboard
// through cut, copy, paste and delete. The clipboard part relies on nothing having been copied
// during the loop.
TEST_F(ProfilesDialogGui, ContextMenusOfEachKind) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"a.b.ssh", "d.ssh"}, "d.ssh"));
  OpenDialog();
  struct Case {
    const char* name;
    std::vector<std::string> item;  // empty: Quick Connect; {""}: the root
    std::vector<int> ids;
  } cases[] = {
      {"profile", {"d"}, {34072, 34053, 34054, 34052, 34051, 3149}},
      {"folder", {"a"}, {34053, 34054, 34062, 34052, 34051, 34059, 34066}},
      {"root", {""}, {34062, 34059, 34066}},
      {"quickconnect", {}, {34072, 34053, 3149}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order of the tests matters: the first label may be looked at only once the path is known
    // not to be empty.
    wxTreeItemId item = c.item.empty()      ? dialog_->quick_connect_item()
                        : c.item[0].empty() ? dialog_->profiles_root()
                                            : Item(c.item);
    dialog_->tree()->SelectItem(item);
    std::unique_ptr<wxMenu> menu = dialog_->MakeContextMenu(item);
    std::vector<int> ids;
    for (wxMenuItem* entry : menu->GetMenuItems()) ids.push_back(CommandFromWxId(entry->GetId()));
    EXPECT_EQ(c.ids, ids);
    // Nothing on the clipboard: Paste is grey.
    if (menu->FindItem(CommandToWxId(34062))) {
      EXPECT_FALSE(menu->IsEnabled(CommandToWxId(34062)));
    }
    // The menu on screen, for the picture.
    wxRect rect;
    dialog_->tree()->GetBoundingRect(item, rect, true);
    // PopupMenu does not return until the menu is closed, so the timer has to be running
    // beforehand. It fires once, takes the picture and closes the menu with Escape.
    wxTimer close;
    close.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      kvtest::SaveScreenshot(std::string("menu-") + c.name);
      sim_.Char(WXK_ESCAPE);
    });
    close.StartOnce(400);
    dialog_->tree()->PopupMenu(menu.get(), rect.GetPosition() + wxSize(10, rect.height));
  }
  // Paste: grey on the copied item itself and beneath a cut folder, and
  // for a copy of Quick Connect; offered on another folder.
  dialog_->tree()->SelectItem(Item({"a"}));
  dialog_->OnCut();
  EXPECT_TRUE(dialog_->IsCut(Item({"a", "b"})));
  EXPECT_FALSE(dialog_->CanPasteOn(Item({"a"})));
  EXPECT_FALSE(dialog_->CanPasteOn(dialog_->profiles_root()));  // its own parent
  dialog_->tree()->SelectItem(Item({"d"}));
  // Copying d replaces the cut folder on the clipboard, so the marks on the folder and on what
  // lies beneath it go away.
  dialog_->OnCopy();
  EXPECT_FALSE(dialog_->IsCut(Item({"a", "b"})));
  EXPECT_TRUE(dialog_->CanPasteOn(Item({"a"})));
  dialog_->tree()->SelectItem(dialog_->quick_connect_item());
  dialog_->OnCopy();
  EXPECT_FALSE(dialog_->CanPasteOn(Item({"a"})));
  // A pasted copy of d lands in a as a file of its own.
  dialog_->tree()->SelectItem(Item({"d"}));
  dialog_->OnCopy();
  dialog_->tree()->SelectItem(Item({"a"}));
  dialog_->OnPaste();
  EXPECT_EQ((std::set<std::string>{"a.b.ssh", "a.d.ssh", "d.ssh"}), Files());
  EXPECT_EQ(Read("d.ssh"), Read("a.d.ssh"));

  // Deleting the folder asks once and takes every profile beneath it;
  // the clipboard item inside it goes too.
  dialog_->tree()->SelectItem(Item({"a", "b"}));
  dialog_->OnCopy();
  dialog_->tree()->SelectItem(Item({"a"}));
  boxes_.answer = IDYES;
  const size_t before = boxes_.shown.size();
  dialog_->OnDelete();
  ASSERT_EQ(before + 1, boxes_.shown.size());
  EXPECT_EQ(LoadResString(61291), LastBoxText());
  EXPECT_EQ("Confirm Delete", boxes_.shown.back().request.caption);
  EXPECT_EQ((std::set<std::string>{"d.ssh"}), Files());
  EXPECT_FALSE(dialog_->FindItem({"a"}).IsOk());
  EXPECT_FALSE(dialog_->CanPasteOn(dialog_->profiles_root()));
  // A deletion is recorded as a pair with an empty new name. The pasted a.d.ssh was made during
  // this dialog and is listed under its own name like the older file.
  EXPECT_EQ((std::vector<std::string>{Path("a.b.ssh"), Path("a.d.ssh")}),
            dialog_->records().old_names());
  EXPECT_EQ((std::vector<std::string>{"", ""}), dialog_->records().new_names());
}

// Uses real clicks and keys, so that a second menu or an editor closing too early would be
// noticed. The cases run in order on the same two profiles, and the names grow with each one.
TEST_F(ProfilesDialogGui, RenameFromTheContextMenuOrF2EditsTheProfilesLabel) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"a.b.ssh", "d.ssh"}, "d.ssh"));
  OpenDialog();
  wxTreeCtrl* tree = dialog_->tree();
  // Each menu that opens is answered: the first with Rename's key, any
  // further one (there should be none) with Escape.
  int menus = 0, answered = 0;
  dialog_->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    if (event.GetMenu() && !event.GetMenu()->GetParent()) ++menus;
    // Skipping the event lets the dialog's own handling of an opening menu go on as usual.
    event.Skip();
  });
  wxTimer answer;
  answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (answered >= menus) return;
    if (answered == 1) kvtest::SaveScreenshot("second-menu");
    sim_.Char(answered++ == 0 ? int{'r'} : int{WXK_ESCAPE});
  });
  answer.Start(100);
  struct Case {
    const char* how;
    // Each rename adds a "2", so the third case has to look for d2, which the first one made.
    // Altogether d becomes d2 and then d22, while a.b becomes a.b2 and then a2.b2.
    std::vector<std::string> item;
  } cases[] = {{"menu", {"d"}}, {"menu", {"a", "b"}}, {"F2", {"d2"}}, {"F2", {"a"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.item.back());
    // Done in each round, because b has to be visible to be clicked.
    tree->Expand(Item({"a"}));
    const wxTreeItemId item = Item(c.item);
    wxRect rect;
    ASSERT_TRUE(tree->GetBoundingRect(item, rect, true));
    sim_.MouseMove(tree->ClientToScreen(rect.GetPosition() + wxSize(6, rect.height / 2)));
    PumpUntil([] { return false; }, 60);
    // Reset before the click, so that only the menus of this case are counted and the first one
    // gets the Rename key.
    menus = answered = 0;
    if (std::string(c.how) == "menu") {
      sim_.MouseClick(wxMOUSE_BTN_RIGHT);
      ASSERT_TRUE(PumpUntil([&] { return answered > 0 && tree->GetEditControl(); }, 3000))
          << "menus " << menus;
    } else {
      sim_.MouseClick();
      // F2 acts on the selected item, so the click has to have taken effect before the key is
      // sent.
      ASSERT_TRUE(PumpUntil([&] { return dialog_->selected_item() == item; }, 2000));
      tree->SetFocus();
      ASSERT_TRUE(PumpUntil([&] { return tree->HasFocus(); }, 2000));
      sim_.Char(WXK_F2);
      ASSERT_TRUE(PumpUntil([&] { return tree->GetEditControl() != nullptr; }, 3000));
    }
    // Waits a while after the editor has opened, so that one which closes again at once is caught
    // by the checks below.
    PumpUntil([] { return false; }, 300);
    kvtest::SaveScreenshot(std::string("rename-") + c.how);
    // For "menu" exactly one menu has to open. For "F2" the comparison adds 1, so the count itself
    // has to be 0.
    EXPECT_EQ(1, menus + (std::string(c.how) == "F2")) << "one menu, the item's own";
    EXPECT_EQ(item, dialog_->selected_item());
    ASSERT_NE(nullptr, tree->GetEditControl());
    EXPECT_EQ(Label(item), tree->GetEditControl()->GetValue().utf8_string());
    EXPECT_EQ(CDlgProfiles::kPendingRename, dialog_->pending_operation());
    TypeLabel(item, Label(item) + "2");
    EXPECT_EQ(c.item.back() + "2", Label(item));
  }
  EXPECT_EQ((std::set<std::string>{"a2.b2.ssh", "d22.ssh"}), Files());
}

// Return and Escape also mean OK and Cancel to a dialog. While a label is being edited they must
// end the editing and nothing more, so the test sends them as real keys to a dialog opened by the
// command.
TEST_F(ProfilesDialogGui, TheKeyThatEndsLabelEditingDoesNotCloseTheDialog) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"d.ssh"}, "d.ssh"));
  struct Case {
    int key;
    std::string label;  // after editing
  } cases[] = {
      {WXK_RETURN, "dz"},  // accepted
      {WXK_ESCAPE, "dz"},  // cancelled: the label stays
  };
  bool closed_by_escape = false;
  ASSERT_TRUE(RunEditProfiles([&](CDlgProfiles* d) {
    dialog_ = d;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      wxTreeItemId item = d->selected_item();
      ASSERT_TRUE(item.IsOk());
      d->OnRename();
      wxTextCtrl* editor = d->tree()->GetEditControl();
      ASSERT_NE(editor, nullptr);
      ASSERT_TRUE(PumpUntil([&] { return editor->HasFocus(); }, 2000));
      // Moves the caret behind the text and drops any selection, so the typed letter is added and
      // does not replace the label.
      editor->SetInsertionPointEnd();
      sim_.Char('z');
      // The letter has to arrive before the ending key is sent, otherwise the edit could end
      // without it.
      EXPECT_TRUE(PumpUntil([&] { return editor->GetValue().EndsWith("z"); }, 2000))
          << editor->GetValue();
      sim_.Char(c.key);
      ASSERT_TRUE(PumpUntil([&] { return d->pending_operation() == 0; }, 3000));
      EXPECT_TRUE(d->IsShown());
      EXPECT_EQ(c.label, Label(item));
    }
    // Given back before the dialog closes, so that TearDown leaves it to the command.
    dialog_ = nullptr;
    EXPECT_EQ((std::set<std::string>{"dz.ssh"}), Files());
    // Without an editor, Escape is Cancel.
    d->tree()->SetFocus();
    sim_.Char(WXK_ESCAPE);
    closed_by_escape = PumpUntil([&] { return !d->IsShown(); }, 3000);
    // Ends the dialog if Escape did not, so that the command returns; the check after it then
    // reports the failure.
    if (!closed_by_escape) d->OnCancel();
  }));
  EXPECT_TRUE(closed_by_escape);
}

// The default profile has no item in the tree, so there is nothing to select. The pages still edit
// it, and the profiles are shown opened out.
TEST_F(ProfilesDialogGui, TheDefaultProfileAsCurrentSelectsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"d.ssh"}, "default.ssh"));
  OpenDialog();
  EXPECT_FALSE(dialog_->selected_item().IsOk()) << Label(dialog_->selected_item());
  EXPECT_EQ(Path("default.ssh"), dialog_->edited_profile_path());
  EXPECT_TRUE(dialog_->tree()->IsExpanded(dialog_->profiles_root()));
}

TEST_F(ProfilesDialogGui, CreateShortcutNamesTheProfileFile) {
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles({"a.b.ssh", "d.ssh"}, "d.ssh"));
  // The path contains a space, so the shortcut works only if the program is written in quotes.
  CSshClientApp::Get().SetShortcutProgramForTesting("/opt/tarnwick bin/tarnwick");
  const std::string desktop = home_->file("Desktop");
  OpenDialog();
  struct Case {
    std::vector<std::string> item;  // empty: Quick Connect
    std::string file, profile;
  } cases[] = {
      {{"d"}, "d.desktop", "d.ssh"},
      {{"a", "b"}, "a.b.desktop", "a.b.ssh"},
      // Quick Connect's shortcut opens the default profile.
      {{}, "Quick Connect.desktop", "default.ssh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dialog_->tree()->SelectItem(c.item.empty() ? dialog_->quick_connect_item() : Item(c.item));
    dialog_->OnCreateShortcut();
    std::string text;
    ASSERT_EQ(0, platform::ReadWholeFile(desktop + "/" + c.file, 1 << 16, &text));
    // Program and profile are quoted separately, and the profile is given by its full path. The
    // line break at the end makes sure that nothing follows on the line.
    const std::string exec = "Exec=\"/opt/tarnwick bin/tarnwick\" \"" + Path(c.profile) + "\"\n";
    EXPECT_NE(std::string::npos, text.find(exec)) << text;
  }
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(ProfilesDialogGui, ConnectOnAProfileWithAutoConnectLogsIn) {
  // Started before StartWithProfiles for two reasons: that function looks at sshd_ to prepare the
  // user, and the port written into the profile is known only once the server runs.
  sshd_ = std::make_unique<kvtest::TestSshd>(std::vector<std::string>{});
  ASSERT_TRUE(sshd_->Start()) << sshd_->log();
  const std::string port = std::to_string(sshd_->port());
  ASSERT_NO_FATAL_FAILURE(StartWithProfiles(
      {"idle.ssh", "live.ssh"}, "idle.ssh", [&](const std::string& name, CConfigStorage* store) {
        // "idle" is the current profile at the start and keeps the defaults, so a login can come
        // only from choosing "live" in the dialog.
        if (name != "live.ssh") return;
        store->SetString(setting::kHostName, "127.0.0.1");
        store->SetInt(setting::kPortNumber, std::stoi(port));
        store->SetString(setting::kUserName, kvtest::TestUser().c_str());
        store->SetString(setting::kAuthMethods, "publickey");
        store->SetBool(setting::kAutoConnect, true);
      }));
  boxes_.answer = IDYES;  // the host key: saved
  ASSERT_TRUE(RunEditProfiles([&](CDlgProfiles* d) {
    // Uses the dialog passed in and its FindItem directly, as dialog_ is not set here.
    d->tree()->SelectItem(d->FindItem({"live"}));
    d->OnConnect();
  }));
  // Connect has to make the chosen profile the client's current one, as well as ending the dialog
  // and starting the login.
  EXPECT_EQ(Path("live.ssh"), CSshClientApp::Get().GetProfilePath());
  // The login goes on after the command has returned, so the connection is looked at only once the
  // sessions are there.
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  EXPECT_NE(nullptr, CSshClientApp::Get().connection().current());
}

}  // namespace
