// The keymap editor on a display, driven by real key presses and clicks
// (xdotool): a binding edited and one added are saved in the file's form
// and reach a terminal view's keys; the shortcut field keeps Escape, Tab
// and F1; the entry dialog shows a binding's function and arguments;
// leaving with unsaved changes asks; a failed save is reported and keeps
// the changes.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/keymapeditor_wx.h"
#include "client/terminal/terminalhost.h"
#include "client/terminal/termview_wx.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshfileio.h"
#include "tests/client/terminal/host_reader.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/small_tmpfs.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;

const std::string kHeader = "# Tervalo Keymap File (do not delete or modify this line)\r\n\r\n";

// Steps run one after the other from a timer while a modal dialog runs:
// each waits until it is ready, then acts.  A step that does not become
// ready within `ms` of the one before ends every modal dialog, so that the
// test ends.
struct Step {
  std::string name;
  std::function<bool()> ready;
  std::function<void()> act;
};

class Script {
 public:
  explicit Script(std::vector<Step> steps, int ms = 10000) : steps_(std::move(steps)), ms_(ms) {}

  // Runs `modal` (which shows a modal dialog) with the steps; the name of
  // the step that never became ready, or "" when all ran.
  std::string Run(const std::function<void()>& modal) {
    wxTimer timer;
    wxStopWatch clock;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      if (!missed_.empty()) {
        EndInnermostModal();
        return;
      }
      if (next_ >= steps_.size()) {
        // Every step ran and the dialog is still open: its last step did
        // not end it.  Said, and the dialog ended, rather than waited on.
        if (!steps_.empty() && clock.Time() > ms_) {
          missed_ = steps_.back().name + " (the dialog stayed open after it)";
          kvtest::SaveScreenshot("stayed-open");
        }
        return;
      }
      if (steps_[next_].ready()) {
        size_t at = next_++;
        steps_[at].act();
        clock.Start();
      } else if (clock.Time() > ms_) {
        missed_ = steps_[next_].name;
        next_ = steps_.size();
        std::string shot = "missed-" + missed_;
        for (char& c : shot)
          if (c == ' ') c = '-';
        kvtest::SaveScreenshot(shot);
      }
    });
    timer.Start(50);
    modal();
    timer.Stop();
    if (missed_.empty() && next_ < steps_.size()) missed_ = steps_[next_].name + " (dialog gone)";
    return missed_;
  }

  // Ends the innermost modal dialog (one tick each: a loop ends only
  // while it is the one running).
  static void EndInnermostModal() {
    wxDialog* innermost = nullptr;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* dialog = wxDynamicCast(w, wxDialog);
      if (!dialog || !dialog->IsModal()) continue;
      bool outer = false;
      for (wxWindow* other : wxTopLevelWindows) {
        auto* d = wxDynamicCast(other, wxDialog);
        for (wxWindow* p = d && d != dialog && d->IsModal() ? d->GetParent() : nullptr; p;
             p = p->GetParent())
          if (p == dialog) outer = true;
      }
      if (!outer) innermost = dialog;
    }
    if (innermost) innermost->EndModal(wxID_CANCEL);
  }

 private:
  std::vector<Step> steps_;
  int ms_;
  size_t next_ = 0;
  std::string missed_;
};

template <typename T>
T* FindOpen() {
  for (wxWindow* w : wxTopLevelWindows) {
    T* found = dynamic_cast<T*>(w);
    if (found && found->IsShown()) return found;
  }
  return nullptr;
}

bool HasFocus(wxWindow* window) { return window && wxWindow::FindFocus() == window; }

// The toolkit names the focused field as soon as the dialog shows it, but
// the test's keys go where the X server's focus is, which follows only when
// the window manager has made the dialog active.
bool TakesKeys(wxTopLevelWindow* dialog, wxWindow* field) {
  return dialog && dialog->IsActive() && HasFocus(field);
}

void Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  kvtest::CommandResult r = kvtest::RunCommand(args, {}, "", 10);
  EXPECT_EQ(0, r.status) << r.output;
}

void Key(const std::string& keys) { Xdo({"key", "--clearmodifiers", keys}); }

void ClickAt(wxPoint screen, int count = 1) {
  // (No --sync: it waits for a motion that never comes when the pointer
  // is already there; the server keeps the order of the two anyway.)
  Xdo({"mousemove", std::to_string(screen.x), std::to_string(screen.y), "click", "--repeat",
       std::to_string(count), "--delay", "80", "1"});
}

// Waits until `window` has kept its place on the screen for a while: a
// dialog that grows when its argument rows show is placed anew by the
// window manager, and a click must go where the button ends up.
void Settle(wxWindow* window) {
  wxRect last = window->GetScreenRect();
  wxStopWatch still;
  PumpUntil(
      [&] {
        wxRect now = window->GetScreenRect();
        if (now != last) {
          last = now;
          still.Start();
        }
        return still.Time() >= 250;
      },
      3000);
}

void Click(wxWindow* window) {
  // Shown to the toolkit is not yet on the screen: its window mapped and
  // placed by the window manager.
  EXPECT_TRUE(kvtest::WaitUntilPlaced(wxGetTopLevelParent(window))) << "not placed";
  Settle(window);
  wxRect r = window->GetScreenRect();
  ClickAt(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
}

// A point inside a row of the editor's list, in screen pixels.
wxPoint RowPoint(wxListCtrl* list, long row) {
  Settle(list);
  wxRect r;
  list->GetItemRect(row, r);
  return list->ClientToScreen(wxPoint(r.x + 30, r.y + r.height / 2));
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

std::string Str(const wxString& s) { return std::string(s.utf8_str()); }

std::vector<std::pair<std::string, std::string>> Rows(wxListCtrl* list) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (long i = 0; i < list->GetItemCount(); i++)
    rows.emplace_back(Str(list->GetItemText(i, 0)), Str(list->GetItemText(i, 1)));
  return rows;
}

std::vector<long> Selected(wxListCtrl* list) {
  std::vector<long> rows;
  for (long i = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(i);
  return rows;
}

void Select(wxListCtrl* list, std::vector<long> rows) {
  for (long i = 0; i < list->GetItemCount(); i++) list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
  for (long i : rows) list->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// Chooses a function in the entry dialog as a user's choice does (the
// selection, then its event).
void ChooseFunction(CDlgKeymapEntry* entry, const std::string& name) {
  wxChoice* list = entry->function_list();
  list->SetStringSelection(name);
  wxCommandEvent event(wxEVT_CHOICE, list->GetId());
  event.SetEventObject(list);
  event.SetInt(list->GetSelection());
  list->GetEventHandler()->ProcessEvent(event);
}

class KeymapEditorGui : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    home_.Enter();
    setenv("LC_ALL", "C.UTF-8", 1);
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "");
    GetSettings()->SetString(setting::kTerminalType, "vt100");
    GetSettings()->SetBool(setting::kReverseVideo, false);
    base_ = GetUserBaseDirectory();
    ASSERT_EQ(0, ssh_directory_create(base_.c_str())) << base_;
  }
  void TearDown() override {
    CDlgKeymapEditor::SetFileChooser(nullptr);
    if (frame_) frame_->Destroy();
    PumpUntil(
        []() {
          wxTheApp->ProcessIdle();
          return wxTopLevelWindows.empty();
        },
        1000);
  }

  void OpenTerminal() {
    frame_ = new CFrameTerminal;
    ASSERT_TRUE(frame_->Create(nullptr, "terminal", wxPoint(600, 500), wxSize(560, 380), true));
    frame_->Show();
    view_ = frame_->GetView();
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetEngine() != nullptr; }));
    frame_->OnConnected(&host_);
    ASSERT_TRUE(PumpUntil([&]() { return view_->GetChannel() != 0; }));
  }
  // What pressing `keys` (xdotool's names) in the terminal sends the host.
  std::string TerminalSends(const std::string& keys, size_t want) {
    frame_->Raise();
    view_->SetFocus();
    EXPECT_TRUE(PumpUntil([&]() { return frame_->IsActive() && HasFocus(view_); }, 3000));
    Key(keys);
    std::string got;
    kvtest::ReadFromView(host_, &got, want, 3000);
    return got;
  }

  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
  std::string base_;
  StreamPairTerminalHost host_;
  CFrameTerminal* frame_ = nullptr;
  CSshTermEmulView* view_ = nullptr;
};

TEST_F(KeymapEditorGui, EditedAndAddedBindingsAreSavedAndDriveTheTerminal) {
  ASSERT_NO_FATAL_FAILURE(OpenTerminal());
  const std::string path = base_ + "/keys.ssm";
  ASSERT_NO_FATAL_FAILURE(WriteFile(path, kHeader + "VK_F5 = \"string(one)\"\r\n"));
  CDlgKeymapEditor* editor = new CDlgKeymapEditor(frame_);
  editor->SetFileName("keys.ssm");  // relative: in the user base directory
  CDlgKeymapEntry* entry = nullptr;
  std::string shown_function, shown_argument, entry_title;
  Script script({
      {"editor shown with the file's binding",
       [&] { return editor->IsShown() && editor->list()->GetItemCount() == 1; },
       [&] { ClickAt(RowPoint(editor->list(), 0), 2); }},  // double click: Edit
      {"entry dialog for the row",
       [&] { return (entry = FindOpen<CDlgKeymapEntry>()) && HasFocus(entry->shortcut()); },
       [&] {
         shown_function = Str(entry->function_list()->GetStringSelection());
         shown_argument = Str(entry->argument_edit()->GetValue());
         entry_title = Str(entry->GetTitle());
         kvtest::SaveScreenshot("entry");
         Click(entry->argument_edit());
       }},
      {"argument field focused", [&] { return HasFocus(entry->argument_edit()); },
       [&] {
         Key("ctrl+a");
         Xdo({"type", "--delay", "30", "two"});
       }},
      {"argument typed", [&] { return entry->argument_edit()->GetValue() == "two"; },
       [&] { Key("Return"); }},  // OK is the default button
      {"row edited",
       [&] {
         return !FindOpen<CDlgKeymapEntry>() && editor->list()->GetItemText(0, 1) == "string(two)";
       },
       [&] { Click(editor->FindWindow(kIdKeymapAdd)); }},
      {"empty entry dialog",
       [&] {
         return (entry = FindOpen<CDlgKeymapEntry>()) && TakesKeys(entry, entry->shortcut());
       },
       [&] {
         EXPECT_FALSE(entry->ok_button()->IsEnabled());
         Key("ctrl+F6");
       }},
      {"Ctrl+F6 captured", [&] { return entry->shortcut()->GetValue() == "Ctrl+F6"; },
       [&] {
         EXPECT_FALSE(entry->ok_button()->IsEnabled());  // no function yet
         Key("Tab");                                     // to the Function list
       }},
      // (The toolkit's combo box keeps the focus in an inner widget that
      // the focus query does not name: the field losing it is the sign.)
      {"focus moved on", [&] { return !HasFocus(entry->shortcut()); },
       [&] {
         // The last name, then up to set-reverse-video, nine above it.
         Key("End");
         for (int i = 0; i < 9; i++) Key("Up");
       }},
      {"set-reverse-video chosen",
       [&] { return entry->function_list()->GetStringSelection() == "set-reverse-video"; },
       [&] {
         EXPECT_TRUE(entry->argument_list()->IsShown());
         EXPECT_EQ("On", Str(entry->argument_list()->GetStringSelection()));
         EXPECT_TRUE(entry->ok_button()->IsEnabled());
         Click(entry->ok_button());
       }},
      {"row added and selected",
       [&] { return !FindOpen<CDlgKeymapEntry>() && editor->list()->GetItemCount() == 2; },
       [&] {
         EXPECT_EQ(std::vector<long>{1}, Selected(editor->list()));
         EXPECT_TRUE(editor->IsModified());
         kvtest::SaveScreenshot("editor");
         Click(editor->FindWindow(kIdKeymapSave));
       }},
      {"saved", [&] { return !editor->IsModified(); },
       [&] { Click(editor->FindWindow(wxID_OK)); }},  // Exit
  });
  int result = 0;
  EXPECT_EQ("", script.Run([&] { result = editor->ShowModal(); }));
  EXPECT_EQ(wxID_OK, result);
  EXPECT_EQ("string", shown_function);
  EXPECT_EQ("one", shown_argument);
  EXPECT_EQ("Keymap Editor", entry_title);
  EXPECT_EQ("keys.ssm", editor->GetFileName());  // the caller takes it back
  EXPECT_EQ(0, editor->list()->GetItemCount());  // rows freed on leaving
  EXPECT_TRUE(boxes_.shown.empty());
  editor->Destroy();
  EXPECT_EQ(
      kHeader + "VK_F5 = \"string(two)\"\r\n" + "VK_F6+Control = \"set-reverse-video(On)\"\r\n",
      kvtest::ReadTextFile(path));

  // The terminal takes the file when its settings are applied.
  GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "keys.ssm");
  frame_->ApplySettings();
  EXPECT_EQ("two", TerminalSends("F5", 3));
  EXPECT_FALSE(GetSettings()->GetBool(setting::kReverseVideo));
  Key("ctrl+F6");
  EXPECT_TRUE(PumpUntil([] { return GetSettings()->GetBool(setting::kReverseVideo); }));

  // F5 removed from the file: once applied, F5 is the plain key again.
  editor = new CDlgKeymapEditor(frame_);
  editor->SetFileName("keys.ssm");
  Script removal({
      {"editor shown", [&] { return editor->IsShown() && editor->list()->GetItemCount() == 2; },
       [&] {
         EXPECT_FALSE(editor->FindWindow(kIdKeymapRemove)->IsEnabled());
         ClickAt(RowPoint(editor->list(), 0));
       }},
      {"row selected", [&] { return editor->FindWindow(kIdKeymapRemove)->IsEnabled(); },
       [&] {
         EXPECT_TRUE(editor->FindWindow(kIdKeymapEdit)->IsEnabled());
         Click(editor->FindWindow(kIdKeymapRemove));
       }},
      {"row removed", [&] { return editor->list()->GetItemCount() == 1; },
       [&] { Click(editor->FindWindow(kIdKeymapSave)); }},
      {"saved", [&] { return !editor->IsModified(); }, [&] { Click(editor->FindWindow(wxID_OK)); }},
  });
  EXPECT_EQ("", removal.Run([&] { editor->ShowModal(); }));
  editor->Destroy();
  EXPECT_EQ(kHeader + "VK_F6+Control = \"set-reverse-video(On)\"\r\n", kvtest::ReadTextFile(path));
  frame_->ApplySettings();
  EXPECT_EQ("\x1b[15~", TerminalSends("F5", 5));
}

// The Settings dialog as the Settings command runs it: `edit` changes the
// dialog's copy of the settings, and the dialog ends with OK.
class SettingsEditedAndAccepted : public wxDialog {
 public:
  explicit SettingsEditedAndAccepted(std::function<void()> edit) : edit_(std::move(edit)) {}
  int ShowModal() override {
    edit_();
    return wxID_OK;
  }

 private:
  std::function<void()> edit_;
};

// Another key-binding file chosen in the Settings dialog is read when its
// OK applies the settings, and so is the same file changed on disk: the
// terminal then sends what the file binds now.
TEST_F(KeymapEditorGui, AChangedKeyBindingFileIsReadAgainWhenTheSettingsAreApplied) {
  ASSERT_NO_FATAL_FAILURE(WriteFile(base_ + "/first.ssm", kHeader + "VK_F5 = \"string(one)\"\r\n"));
  ASSERT_NO_FATAL_FAILURE(WriteFile(base_ + "/second.ssm", kHeader + "VK_F5 = \"string(two)\"\r\n"));
  GetSettings()->SetString(setting::kSimpleKeyboardMapFile, "first.ssm");
  ASSERT_NO_FATAL_FAILURE(OpenTerminal());
  EXPECT_EQ("one", TerminalSends("F5", 3));

  CSshClientApp& app = CSshClientApp::Get();
  std::string choose = "second.ssm";
  app.SetSettingsDialogFactory([&choose](CConfig* copy) -> wxDialog* {
    return new SettingsEditedAndAccepted(
        [copy, &choose] { copy->SetString(setting::kSimpleKeyboardMapFile, choose.c_str()); });
  });
  app.OnCommand(kCmdSettings);
  EXPECT_EQ("second.ssm", GetSettings()->GetCString(setting::kSimpleKeyboardMapFile));
  EXPECT_EQ("two", TerminalSends("F5", 3));

  // The same name, a new content.
  ASSERT_NO_FATAL_FAILURE(
      WriteFile(base_ + "/second.ssm", kHeader + "VK_F5 = \"string(three)\"\r\n"));
  app.OnCommand(kCmdSettings);
  EXPECT_EQ("three", TerminalSends("F5", 5));
  app.SetSettingsDialogFactory(nullptr);
}

TEST_F(KeymapEditorGui, TheShortcutFieldKeepsEscapeTabAndF1) {
  // Help without a help book says so in a box: a box or a page is help
  // having run.
  auto HelpShown = [this](const kvtest::RecordingHelp& help) {
    return boxes_.shown.size() + help.loaded.size() + help.book_pages.size() + help.browser.size();
  };
  kvtest::RecordingHelp help(home_.path());
  CDlgKeymapEntry* entry = new CDlgKeymapEntry(nullptr);
  size_t help_before = 0;
  Script script({
      {"entry shown", [&] { return entry->IsShown() && TakesKeys(entry, entry->shortcut()); },
       [&] { Key("Tab"); }},
      {"Tab recorded in the empty field, focus moved on",
       [&] { return !HasFocus(entry->shortcut()); },
       [&] {
         EXPECT_EQ("TAB", Str(entry->shortcut()->GetValue()));
         Key("shift+Tab");
       }},
      {"back in the field", [&] { return HasFocus(entry->shortcut()); }, [&] { Key("Escape"); }},
      {"Escape recorded", [&] { return entry->shortcut()->GetValue() == "ESCAPE"; },
       [&] {
         help_before = HelpShown(help);
         Key("F1");
       }},
      {"F1 recorded", [&] { return entry->shortcut()->GetValue() == "F1"; },
       [&] {
         EXPECT_TRUE(entry->IsModal());  // Escape did not cancel it
         EXPECT_EQ(help_before, HelpShown(help));
         EXPECT_EQ(0x70, entry->captured_key.key);
         EXPECT_FALSE(entry->ok_button()->IsEnabled());  // no function chosen
         Key("Tab");                                     // not empty now: only moves on
       }},
      {"on the function list", [&] { return !HasFocus(entry->shortcut()); },
       [&] {
         EXPECT_EQ("F1", Str(entry->shortcut()->GetValue()));
         Key("F1");  // here it is the help
       }},
      {"help asked", [&] { return HelpShown(help) > help_before; },
       [&] { Key("Escape"); }},  // outside the field Escape cancels
  });
  int result = 0;
  EXPECT_EQ("", script.Run([&] { result = entry->ShowModal(); }));
  EXPECT_EQ(wxID_CANCEL, result);
  entry->Destroy();
}

struct EntryCase {
  const char* action;
  const char* function;
  const char* label;     // "" when no argument row is shown
  bool list;             // the argument is a list (else an edit field)
  const char* argument;  // the list's selection or the field's text
  const char* units;     // "" when the units are hidden
};

TEST_F(KeymapEditorGui, TheEntryDialogShowsTheBindingsFunctionAndArguments) {
  const EntryCase cases[] = {
      {"insert-selection()", "insert", "", false, "", ""},
      {"string(one)", "string", "&String:", false, "one", ""},
      {"scroll-back(5,page)", "scroll-back", "&Count:", false, "5", "page"},
      {"scroll-forward(2)", "scroll-forward", "&Count:", false, "2", "line"},
      {"foreground(Fuschia)", "foreground", "&Color:", true, "Fuschia", ""},
      {"default-background(Pink)", "default-background", "&Color:", true, "Black", ""},
      {"set-reverse-video(Toggle)", "set-reverse-video", "&Argument:", true, "Toggle", ""},
      {"special-key(TH_KP_F2)", "special-key", "&TH_Name:", true, "TH_KP_F2", ""},
  };
  int heights[3] = {0, 0, 0};  // by the number of argument rows
  for (const EntryCase& c : cases) {
    CDlgKeymapEntry* entry = new CDlgKeymapEntry(nullptr);
    entry->action_text = c.action;
    entry->key_text = "F5";
    entry->captured_key = KeyBinding{KEYBINDING_VIRTKEY, 0x74, 0};
    entry->has_key = true;
    std::string got_action;
    Script script({
        {"entry shown", [&] { return entry->IsShown(); },
         [&] {
           EXPECT_EQ("F5", Str(entry->shortcut()->GetValue())) << c.action;
           EXPECT_EQ(c.function, Str(entry->function_list()->GetStringSelection())) << c.action;
           EXPECT_EQ(*c.label != 0, entry->argument_label()->IsShown()) << c.action;
           if (*c.label) {
             EXPECT_EQ(c.label, Str(entry->argument_label()->GetLabel())) << c.action;
           }
           EXPECT_EQ(*c.label && c.list, entry->argument_list()->IsShown()) << c.action;
           EXPECT_EQ(*c.label && !c.list, entry->argument_edit()->IsShown()) << c.action;
           if (*c.label && c.list) {
             EXPECT_EQ(c.argument, Str(entry->argument_list()->GetStringSelection())) << c.action;
           }
           if (*c.label && !c.list) {
             EXPECT_EQ(c.argument, Str(entry->argument_edit()->GetValue())) << c.action;
           }
           EXPECT_EQ(*c.units != 0, entry->units_list()->IsShown()) << c.action;
           if (*c.units) {
             EXPECT_EQ(c.units, Str(entry->units_list()->GetStringSelection()));
           }
           heights[*c.label ? (*c.units ? 2 : 1) : 0] = entry->GetSize().y;
           Click(entry->ok_button());
         }},
    });
    EXPECT_EQ("", script.Run([&] { entry->ShowModal(); })) << c.action;
    // OK writes the action as the dialog shows it.
    std::string want = std::string(c.function) + "(" + c.argument +
                       (*c.units ? std::string(",") + c.units : "") + ")";
    EXPECT_EQ(want, entry->action_text) << c.action;
    entry->Destroy();
  }
  // Rows that are hidden take no room.
  EXPECT_LT(heights[0], heights[1]);
  EXPECT_LT(heights[1], heights[2]);

  // Another function clears the binding's arguments, even back at its own.
  CDlgKeymapEntry* entry = new CDlgKeymapEntry(nullptr);
  entry->action_text = "string(one)";
  Script script({
      {"entry shown", [&] { return entry->IsShown(); },
       [&] {
         EXPECT_FALSE(entry->ok_button()->IsEnabled());  // no key captured
         ChooseFunction(entry, "scroll-back");
         EXPECT_EQ("", Str(entry->argument_edit()->GetValue()));
         EXPECT_EQ("line", Str(entry->units_list()->GetStringSelection()));
         ChooseFunction(entry, "string");
         EXPECT_EQ("", Str(entry->argument_edit()->GetValue()));
         kvtest::SaveScreenshot("string");
         Script::EndInnermostModal();
       }},
  });
  EXPECT_EQ("", script.Run([&] { entry->ShowModal(); }));
  entry->Destroy();
}

TEST_F(KeymapEditorGui, LeavingWithUnsavedChangesAsks) {
  const std::string path = home_.file("two.ssm");
  const std::string text = kHeader + "VK_F5 = \"string(a)\"\r\nVK_F6 = \"string(b)\"\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteFile(path, text));
  ASSERT_NO_FATAL_FAILURE(WriteFile(home_.file("plain.txt"), "not a keymap file\r\n"));
  std::string chosen;
  std::vector<bool> chooser_saves;
  CDlgKeymapEditor::SetFileChooser([&](wxWindow*, bool save, const std::string& folder) {
    chooser_saves.push_back(save);
    EXPECT_EQ(GetUserDirectory(kUserDirBase), folder);
    return chosen;
  });
  CDlgKeymapEditor* editor = new CDlgKeymapEditor(nullptr);
  editor->SetFileName(path);
  boxes_.live_windows.insert(editor);
  Script script({
      {"editor shown", [&] { return editor->IsShown() && editor->list()->GetItemCount() == 2; },
       [&] {
         EXPECT_EQ("Keymap Editor : two.ssm", Str(editor->GetTitle()));
         Select(editor->list(), {0});
         editor->OnRemove();
         EXPECT_EQ(std::vector<long>{0}, Selected(editor->list()));  // the row after it
         boxes_.answer = IDCANCEL;
         Key("Escape");
       }},
      {"asked, and Cancel stays", [&] { return boxes_.shown.size() == 1; },
       [&] {
         EXPECT_TRUE(editor->IsModal());
         // New asks as well; No goes on and leaves an untitled, empty list.
         boxes_.answer = IDNO;
         editor->OnNew();
         EXPECT_EQ(2u, boxes_.shown.size());
         EXPECT_EQ("", editor->GetFileName());
         EXPECT_EQ("Keymap Editor", Str(editor->GetTitle()));
         EXPECT_EQ(0, editor->list()->GetItemCount());
         EXPECT_FALSE(editor->IsModified());
         // Unchanged, Open asks nothing; a file without the header is
         // reported and leaves the editor untitled.
         chosen = home_.file("plain.txt");
         editor->OnOpen();
         EXPECT_EQ(3u, boxes_.shown.size());
         EXPECT_EQ("", editor->GetFileName());
         EXPECT_EQ("Keymap Editor", Str(editor->GetTitle()));
         chosen = path;
         editor->OnOpen();
         EXPECT_EQ(3u, boxes_.shown.size());
         EXPECT_EQ(2, editor->list()->GetItemCount());
         EXPECT_EQ("Keymap Editor : two.ssm", Str(editor->GetTitle()));
         // Changed while untitled: Yes saves through Save As.
         editor->SetFileName("");
         Select(editor->list(), {1});
         editor->OnRemove();
         chosen = home_.file("saved");
         boxes_.answer = IDYES;
         Key("Escape");
       }},
  });
  int result = 0;
  EXPECT_EQ("", script.Run([&] { result = editor->ShowModal(); }));
  EXPECT_EQ(wxID_CANCEL, result);
  EXPECT_EQ((std::vector<bool>{false, false, true}), chooser_saves);
  EXPECT_EQ(home_.file("saved.ssm"), editor->GetFileName());  // ".ssm" added
  editor->Destroy();
  ASSERT_EQ(4u, boxes_.shown.size());
  EXPECT_EQ("Save changes to profile 'two.ssm'?", boxes_.shown[0].request.text);
  EXPECT_EQ("Confirm", boxes_.shown[0].request.caption);
  EXPECT_EQ(static_cast<unsigned>(MB_YESNOCANCEL | MB_ICONQUESTION),
            boxes_.shown[0].request.style & (MB_TYPEMASK | MB_ICONMASK));
  EXPECT_EQ(0u, boxes_.shown[0].request.style & MB_DEFMASK);  // Yes
  EXPECT_EQ(static_cast<wxWindow*>(editor), boxes_.shown[0].request.owner);
  EXPECT_EQ("Save changes to profile 'two.ssm'?", boxes_.shown[1].request.text);
  EXPECT_EQ("User defined keymap file could not be read.", boxes_.shown[2].request.text);
  EXPECT_EQ("Save changes to profile 'Untitled'?", boxes_.shown[3].request.text);
  EXPECT_EQ(text, kvtest::ReadTextFile(path));  // never saved
  EXPECT_EQ(kHeader + "VK_F5 = \"string(a)\"\r\n", kvtest::ReadTextFile(home_.file("saved.ssm")));
}

TEST_F(KeymapEditorGui, AFailedSaveIsReportedAndKeepsTheChanges) {
  const std::string folder = home_.file("locked");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
  std::unique_ptr<kvtest::SmallTmpfs> disk;
  if (kvtest::CanMountTmpfs()) {
    disk = std::make_unique<kvtest::SmallTmpfs>(folder);
    ASSERT_TRUE(disk->mounted()) << disk->error();
  }
  const std::string path = folder + "/keys.ssm";
  const std::string text = kHeader + "VK_F5 = \"string(a)\"\r\nVK_F6 = \"string(b)\"\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteFile(path, text));
  // Read-only from here on, for root too.
  if (disk)
    ASSERT_EQ(0, mount("tmpfs", folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr))
        << strerror(errno);
  else
    ASSERT_EQ(0, chmod(folder.c_str(), 0555));
  CDlgKeymapEditor* editor = new CDlgKeymapEditor(nullptr);
  editor->SetFileName(path);
  Script script({
      {"editor shown", [&] { return editor->IsShown() && editor->list()->GetItemCount() == 2; },
       [&] {
         Select(editor->list(), {1});
         editor->OnRemove();
         EXPECT_EQ(std::vector<long>{0}, Selected(editor->list()));  // the last row went
         Click(editor->FindWindow(kIdKeymapSave));
       }},
      {"failure reported", [&] { return boxes_.shown.size() == 1; },
       [&] {
         EXPECT_TRUE(editor->IsModified());
         // Leaving asks; Yes tries again, fails again and stays.
         boxes_.answer = IDYES;
         Click(editor->FindWindow(wxID_OK));
       }},
      {"asked and failed again", [&] { return boxes_.shown.size() == 3; },
       [&] {
         EXPECT_TRUE(editor->IsModal());
         boxes_.answer = IDNO;
         Key("Escape");
       }},
  });
  int result = 0;
  EXPECT_EQ("", script.Run([&] { result = editor->ShowModal(); }));
  EXPECT_EQ(wxID_CANCEL, result);
  editor->Destroy();
  ASSERT_EQ(4u, boxes_.shown.size());
  std::string reason = disk ? strerror(EROFS) : strerror(EACCES);
  EXPECT_EQ("Could not open the file: " + reason, boxes_.shown[0].request.text);
  EXPECT_EQ("Kelvarin SSH Client", boxes_.shown[0].request.caption);
  EXPECT_EQ(static_cast<unsigned>(MB_OK | MB_ICONWARNING),
            boxes_.shown[0].request.style & (MB_TYPEMASK | MB_ICONMASK));
  EXPECT_EQ("Save changes to profile 'keys.ssm'?", boxes_.shown[1].request.text);
  EXPECT_EQ(boxes_.shown[0].request.text, boxes_.shown[2].request.text);
  EXPECT_EQ("Save changes to profile 'keys.ssm'?", boxes_.shown[3].request.text);
  EXPECT_EQ(text, kvtest::ReadTextFile(path));
}

TEST_F(KeymapEditorGui, RemoveTakesEverySelectedRowAndSelectsTheNext) {
  const std::string path = home_.file("four.ssm");
  std::string text = kHeader;
  for (const char* k : {"F1", "F2", "F3", "F4"})
    text += std::string("VK_") + k + " = \"redraw()\"\r\n";
  ASSERT_NO_FATAL_FAILURE(WriteFile(path, text));
  CDlgKeymapEditor* editor = new CDlgKeymapEditor(nullptr);
  editor->SetFileName(path);
  wxWindow* edit = editor->FindWindow(kIdKeymapEdit);
  wxWindow* remove = editor->FindWindow(kIdKeymapRemove);
  Script script({
      {"editor shown", [&] { return editor->IsShown() && editor->list()->GetItemCount() == 4; },
       [&] {
         editor->OnRemove();  // nothing selected: nothing goes
         EXPECT_EQ(4, editor->list()->GetItemCount());
         EXPECT_FALSE(editor->IsModified());
         ClickAt(RowPoint(editor->list(), 1));
       }},
      {"one row selected", [&] { return edit->IsEnabled(); },
       [&] {
         Xdo({"keydown", "ctrl"});
         ClickAt(RowPoint(editor->list(), 2));
         Xdo({"keyup", "ctrl"});
       }},
      {"two rows selected", [&] { return Selected(editor->list()).size() == 2; },
       [&] {
         EXPECT_FALSE(edit->IsEnabled());  // Edit wants exactly one
         EXPECT_TRUE(remove->IsEnabled());
         Click(remove);
       }},
      {"removed", [&] { return editor->list()->GetItemCount() == 2; },
       [&] {
         EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"F1", "redraw()"},
                                                                     {"F4", "redraw()"}}),
                   Rows(editor->list()));
         EXPECT_EQ(std::vector<long>{1}, Selected(editor->list()));
         boxes_.answer = IDNO;
         Script::EndInnermostModal();
       }},
  });
  EXPECT_EQ("", script.Run([&] { editor->ShowModal(); }));
  editor->Destroy();
}

}  // namespace
