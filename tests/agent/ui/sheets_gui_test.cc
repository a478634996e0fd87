// The configuration sheet and the key generation wizard on a display of
// their own, over a real application object in a scratch home: the pages'
// checks and what OK writes, the log file emptier, Help per page, and the
// wizard's steps with real key generation (reuse, a new length, Cancel
// while the worker runs, names taken in any case, Finish storing the key).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "agent/core/agentapp.h"
#include "agent/core/agentclock.h"
#include "agent/core/agentkey.h"
#include "agent/core/agentsettings.h"
#include "agent/core/agentui.h"
#include "agent/core/eventlog.h"
#include "agent/core/keystore.h"
#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/configsheet_wx.h"
#include "agent/ui/keygenwizard_wx.h"
#include "pytra/pytra_handles.h"
#include "pytra/pytra_testing.h"
#include "tests/agent/core/agent_test_env.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

// One message box as the code under test asked for it. The flags are not kept: ShowMessageBox uses
// them to pick a default answer and then drops them, so a test can check id and text but not the
// buttons.
struct Box {
  unsigned int id;
  std::string text;
};

// Records what the user would have seen; message boxes answer from a queue
// (OK or Yes when it is empty).
class TestUi : public AgentUi {
 public:
  std::vector<Box> boxes;
  // Taken from the front, one per box, whichever box comes next. An answer left over would go to a
  // later box of the same test, so a test queues them in the order its boxes come up.
  std::deque<int> answers;
  std::vector<std::string> log;
  int change_prompts = 0;
  // When false, PromptUnlock refuses as a user who cancels would, and leaves the passphrase output
  // untouched.
  bool unlock_answer = true;

  bool PromptUnlock(const std::string&, std::string* passphrase) override {
    if (!unlock_answer) return false;
    *passphrase = "agent pass";
    return true;
  }
  bool PromptNewPassphrase(const std::string&, bool, const std::string&,
                           std::string* passphrase) override {
    *passphrase = "agent pass";
    return true;
  }
  bool PromptChangePassphrase(std::string*, std::string*) override {
    // Counted but refused, so a test can see that the change was started while the store keeps its
    // passphrase.
    ++change_prompts;
    return false;
  }
  bool ConfirmKeyOperation(const std::string&, const std::string&, const std::string&,
                           const std::string&) override {
    return false;
  }
  int ShowMessageBox(unsigned int id, const std::string& text, unsigned flags) override {
    boxes.push_back({id, text});
    if (!answers.empty()) {
      int answer = answers.front();
      answers.pop_front();
      return answer;
    }
    // The low four bits of the flags hold the kind of buttons, the rest is masked off. A Yes/No
    // box therefore gets Yes by default, and a test that wants No has to queue it.
    return (flags & 0xf) == kAgentBoxYesNo ? kAgentIdYes : kAgentIdOk;
  }
  void OpenMainWindow() override {}
  void RefreshMainWindow() override {}
  void ShowLockState(bool) override {}
  void AddEventLogRow(int, int, const std::string&, const std::string& message) override {
    log.push_back(message);
  }
  void RemoveFirstEventLogRow() override {}

  int CountBoxes(unsigned int id) const {
    int n = 0;
    for (const Box& box : boxes) n += box.id == id;
    return n;
  }
  // Compares whole messages; a part of one does not count as a match.
  bool Logged(const std::string& message) const {
    for (const auto& line : log)
      if (line == message) return true;
    return false;
  }
};

// The program's side: modal runs through the application's stack, with
// the test's steps run inside the dialog once it is on screen.
class TestCommands : public AgentCommands {
 public:
  explicit TestCommands(CAgentApp& app) : app_(app) {}
  CAgentApp& App() override { return app_; }
  // Runs the dialog and, from inside its event loop, the steps a test left in `inside`. ShowModal
  // blocks until the dialog ends, so the steps are queued before it is called and run once the
  // loop turns. Without steps nothing here ends the dialog.
  int RunModalDialog(wxDialog& dialog) override {
    ++modal_runs;
    // The steps are taken out and `inside` cleared before the dialog runs. The steps can then set
    // `inside` again for a dialog opened on top of this one, as the Browse test does. A moved-from
    // std::function has no specified content, hence the explicit nullptr.
    auto steps = std::move(inside);
    inside = nullptr;
    int result = wxID_CANCEL;
    app_.RunModal([&] {
      if (steps)
        wxTheApp->CallAfter([&dialog, steps] {
          EXPECT_TRUE(kvtest::WaitUntilPlaced(&dialog, 10000)) << "the dialog did not show";
          steps(dialog);
          // An ASSERT that fails in the steps returns from the steps alone and skips the button
          // press that would have closed the dialog. Ending it here turns what would be an endless
          // ShowModal into a test failure.
          if (dialog.IsModal()) {
            ADD_FAILURE() << "the steps left the dialog open";
            dialog.EndModal(wxID_ABORT);
          }
        });
      result = dialog.ShowModal();
    });
    return result;
  }
  bool BringModalToFront() override {
    ++raised;
    // Tells the caller whether there was a modal dialog to raise; the count goes up either way.
    return app_.ModalDepth() > 0;
  }
  void ShowHelp(int context) override { help.push_back(context); }
  void OpenKeysImport() override {}
  void OpenConfiguration() override {}

  // Runs inside the next modal dialog; it must end the dialog.
  std::function<void(wxDialog&)> inside;
  // Dialogs really run through RunModalDialog, nested ones included. It stays at 0 when a sheet is
  // refused before it opens.
  int modal_runs = 0;
  int raised = 0;
  std::vector<int> help;

 private:
  CAgentApp& app_;
};

// Presses a button the way a click does; false when it is missing or
// disabled.
bool Press(wxWindow* parent, int id) {
  wxWindow* button = parent->FindWindow(id);
  // The event below goes straight to the handler, past the toolkit's own check for disabled
  // buttons, so that check is made here.
  if (!button || !button->IsEnabled()) return false;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  // ProcessEvent runs the handlers before it returns, so a test can look at the outcome right
  // after Press, without pumping events.
  button->GetEventHandler()->ProcessEvent(event);
  return true;
}

// A missing window reads as disabled too; a false result does not tell the two apart.
bool Enabled(wxWindow* parent, int id) {
  wxWindow* window = parent->FindWindow(id);
  return window && window->IsEnabled();
}

// The window's text; with `flat`, lines that wrapping broke are joined.
std::string Label(wxWindow* parent, int id, bool flat = true) {
  wxWindow* window = parent->FindWindow(id);
  // Text no label is expected to have, so a missing control shows up as a readable mismatch and
  // not as a null pointer.
  if (!window) return "<missing>";
  std::string text = window->GetLabel().ToStdString();
  if (flat)
    for (char& c : text)
      if (c == '\n') c = ' ';
  return text;
}

// Permission bits only, without the file type; 0 when the file cannot be examined.
mode_t FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file. FileSize tells
// the two apart.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns -1 for a missing file, so a result of 0 proves that the file exists and is empty.
off_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The members depend on each other in the order they are declared: the application keeps using
// `ui_`, and the commands hold a reference to the application. `env_` comes first, so it is built
// before the others and destroyed after them.
class AgentSheets : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1280, 1024> {
 protected:
  void SetUp() override {
    // Set before the store is unlocked, so that the passphrase work in the test already runs with
    // the low round counts. TearDown sets both to 0 once the application is gone.
    pytra_SetVerifierRoundsForTesting(1000);
    pytra_SetExportRoundsForTesting(100);
    app_ = std::make_unique<CAgentApp>(ui_);
    app_->InitSettings();
    // The same passphrase that TestUi gives to the prompts; the two have to match for a store
    // locked during a test to open again.
    ASSERT_TRUE(app_->Store().UnlockStore("agent pass"));
    commands_ = std::make_unique<TestCommands>(*app_);
  }
  void TearDown() override {
    // The commands refer to the application, so they go first.
    commands_.reset();
    app_.reset();
    pytra_SetVerifierRoundsForTesting(0);
    pytra_SetExportRoundsForTesting(0);
  }

  agenttest::AgentTestEnv env_;
  TestUi ui_;
  std::unique_ptr<CAgentApp> app_;
  std::unique_ptr<TestCommands> commands_;
};

// ---------------------------------------------------------------------------
// The configuration sheet

wxBookCtrlBase* Book(wxDialog& dialog) {
  // The cast is unchecked. It holds for the configuration sheet alone, not for another dialog run
  // through `inside`, such as the file chooser.
  return static_cast<CAgentConfigSheet&>(dialog).GetBookCtrl();
}

TEST_F(AgentSheets, MinutesOutOfRangeKeepTheLockPageOpenWithTheRangeMessage) {
  commands_->inside = [&](wxDialog& dialog) {
    EXPECT_EQ(&dialog, OpenConfigurationSheet());
    wxBookCtrlBase* book = Book(dialog);
    kvtest::SaveScreenshot("access-control");
    book->SetSelection(1);
    kvtest::PumpPending();
    kvtest::SaveScreenshot("lock");
    auto* minutes = static_cast<wxTextCtrl*>(dialog.FindWindow(kIdcAutoLockMinutes));
    ASSERT_NE(nullptr, minutes);
    EXPECT_EQ("5", minutes->GetValue());
    // One above the range, one below it, a number with trailing text, and nothing at all.
    for (const char* bad : {"30001", "-1", "12x", ""}) {
      // Cleared for each value, since the count of two below is per value.
      ui_.boxes.clear();
      minutes->SetValue(bad);
      // Leaving the Lock page runs its check and brings the first box; OK runs it again and brings
      // the second, which is boxes[1]. The page shown afterwards must be 1 although page 0 was
      // asked for.
      book->SetSelection(0);
      ASSERT_TRUE(Press(&dialog, wxID_OK));
      EXPECT_TRUE(dialog.IsModal()) << bad;
      EXPECT_EQ(1, book->GetSelection()) << bad << ": the Lock page stays in front";
      ASSERT_EQ(2u, ui_.boxes.size()) << bad << ": once leaving the page, once on OK";
      EXPECT_EQ("Please enter an integer between 0 and 30000.", ui_.boxes[1].text);
    }
    // None of the refused values got as far as the settings.
    EXPECT_EQ(5, app_->Settings().GetInt(kSetAutoLockMinutes));
    minutes->SetValue("30000");
    ASSERT_TRUE(Press(&dialog, wxID_OK));
  };
  RunConfigurationSheet(*commands_, nullptr);
  EXPECT_EQ(nullptr, OpenConfigurationSheet());
  EXPECT_EQ(30000, app_->Settings().GetInt(kSetAutoLockMinutes));
  // A second settings object, loaded afresh, sees what was stored and not what the application
  // holds in memory.
  CAgentSettings stored;
  RegisterAgentSettings(&stored);
  stored.Load();
  EXPECT_EQ(30000, stored.GetInt(kSetAutoLockMinutes)) << "OK saves to the registry";
  // The automatic lock runs with the new minutes.
  EXPECT_GT(app_->AutoLockDeadline(), AgentNowFileTime() + 29999ull * 60 * kAgentTimePerSecond);
  // The comparison above is only a lower bound, so kAgentTimeNever is ruled out separately. The
  // bound uses 29999 minutes for a setting of 30000, which leaves one minute for the time that
  // passes between OK and the check.
  EXPECT_NE(kAgentTimeNever, app_->AutoLockDeadline());
}

TEST_F(AgentSheets, OnlyPagesThatWereShownWriteAndCancelWritesNothing) {
  commands_->inside = [&](wxDialog& dialog) {
    // A change behind the sheet's back: the Logging page loaded the old
    // value, but is never shown, so OK must leave this one alone.
    app_->Settings().SetBool(kSetLogList, true);
    // This box is on the page the sheet opens with, so it counts as shown without any page change.
    auto* remove = static_cast<wxCheckBox*>(dialog.FindWindow(kIdcAllowRemove));
    ASSERT_NE(nullptr, remove);
    EXPECT_FALSE(remove->GetValue());
    remove->SetValue(true);
    ASSERT_TRUE(Press(&dialog, wxID_OK));
  };
  RunConfigurationSheet(*commands_, nullptr);
  EXPECT_TRUE(app_->Settings().GetBool(kSetAllowAgentREMOVE)) << "the shown page wrote";
  EXPECT_TRUE(app_->Settings().GetBool(kSetLogList)) << "a page never shown wrote nothing";

  // Second opening: one box is cleared on each of two pages, both of them shown, so Cancel is the
  // one thing that keeps the changes from being written.
  commands_->inside = [&](wxDialog& dialog) {
    static_cast<wxCheckBox*>(dialog.FindWindow(kIdcAllowRemove))->SetValue(false);
    Book(dialog)->SetSelection(1);
    static_cast<wxCheckBox*>(dialog.FindWindow(kIdcUnlockOnAccess))->SetValue(false);
    ASSERT_TRUE(Press(&dialog, wxID_CANCEL));
  };
  RunConfigurationSheet(*commands_, nullptr);
  EXPECT_TRUE(app_->Settings().GetBool(kSetAllowAgentREMOVE));
  EXPECT_TRUE(app_->Settings().GetBool(kSetUnlockOnAccess));
}

TEST_F(AgentSheets, EmptyLogFileAndAnEmptyPathSwitchingFileLoggingOff) {
  const std::string log_path = env_.file("agent.log");
  app_->Settings().SetString(kSetLogToFile, log_path);
  // Setting the path alone changes only the stored value; applying the settings is what makes the
  // event log start writing to the file.
  app_->ApplySettings();
  app_->LogEvent(kAgentLogInfo, "a line before", nullptr);
  ASSERT_GT(FileSize(log_path), 0);
  ASSERT_TRUE(app_->EventLog().FileLoggingOn());

  const std::string created = env_.file("new.log");
  commands_->inside = [&](wxDialog& dialog) {
    Book(dialog)->SetSelection(2);
    kvtest::PumpPending();
    kvtest::SaveScreenshot("logging");
    auto* path = static_cast<wxTextCtrl*>(dialog.FindWindow(kIdcLogFile));
    ASSERT_NE(nullptr, path);
    EXPECT_EQ(log_path, path->GetValue().ToStdString());

    // The file named by the edit, not yet saved: emptied (the log's own
    // line about it is the first of the file again).
    ASSERT_TRUE(Press(&dialog, kIdcLogEmpty));
    // This file is still the active log, so the message about the emptying lands in it after the
    // old lines are gone.
    const std::string content = FileText(log_path);
    EXPECT_EQ(std::string::npos, content.find("a line before")) << content;
    EXPECT_NE(std::string::npos, content.find("Log file has been emptied.")) << content;
    ASSERT_EQ(1u, ui_.boxes.size());
    EXPECT_EQ(261u, ui_.boxes[0].id);
    // A missing file is created, readable by its owner only.
    path->SetValue(created);
    ASSERT_TRUE(Press(&dialog, kIdcLogEmpty));
    // The size is 0 because the path in the edit is not saved yet: the log's own line about the
    // emptying goes to the active file, not to this one.
    EXPECT_EQ(0, FileSize(created));
    EXPECT_EQ(0600u, FileMode(created));
    // A folder that does not exist: 262, logged as an error.
    path->SetValue(env_.file("no-such-folder/x.log"));
    ASSERT_TRUE(Press(&dialog, kIdcLogEmpty));
    // Boxes so far: one for the emptied log, one for the created file, and this error as the
    // third, at index 2.
    ASSERT_EQ(3u, ui_.boxes.size());
    EXPECT_EQ(262u, ui_.boxes[2].id);
    // An empty path: nothing at all.
    path->SetValue("");
    ASSERT_TRUE(Press(&dialog, kIdcLogEmpty));
    EXPECT_EQ(3u, ui_.boxes.size());
    // OK with the edit still empty is what stores the empty path and ends file logging.
    ASSERT_TRUE(Press(&dialog, wxID_OK));
  };
  RunConfigurationSheet(*commands_, nullptr);
  EXPECT_TRUE(ui_.Logged("Log file has been emptied."));
  EXPECT_TRUE(ui_.Logged("Could not open log file for writing; log file not emptied."));
  EXPECT_EQ("", app_->Settings().GetString(kSetLogToFile));
  EXPECT_FALSE(app_->EventLog().FileLoggingOn());
  // Measured only now, because the emptying done in the sheet wrote further lines to this file.
  const off_t before = FileSize(log_path);
  app_->LogEvent(kAgentLogInfo, "a line after", nullptr);
  EXPECT_EQ(before, FileSize(log_path)) << "file logging is off";
}

TEST_F(AgentSheets, BrowseOffersTheDefaultNameAndPutsTheChosenFileInTheEdit) {
  const std::string folder = env_.file("logs");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  // Filled in by the chooser's steps and compared after both dialogs have closed.
  std::string offered;
  int filters = 0;
  commands_->inside = [&](wxDialog& dialog) {
    Book(dialog)->SetSelection(2);
    // The chooser, run on the modal stack over the sheet: GTK's own dialog.
    commands_->inside = [&](wxDialog& chooser) {
      // The sheet is the first level of the modal stack and the chooser the second.
      EXPECT_EQ(2, app_->ModalDepth());
      GtkWidget* widget = chooser.GetHandle();
      ASSERT_TRUE(GTK_IS_FILE_CHOOSER(widget));
      GtkFileChooser* files = GTK_FILE_CHOOSER(widget);
      gchar* name = gtk_file_chooser_get_current_name(files);
      offered = name ? name : "";
      // GTK returns a newly allocated name, which the caller frees. For the filters only the list
      // itself is freed below, since the filters belong to the chooser.
      g_free(name);
      GSList* list = gtk_file_chooser_list_filters(files);
      filters = static_cast<int>(g_slist_length(list));
      g_slist_free(list);
      gtk_file_chooser_set_current_folder(files, folder.c_str());
      gtk_file_chooser_set_current_name(files, "agent-events.log");
      // Stands for the user pressing the accept button of the chooser.
      gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_ACCEPT);
      // Waits until wxWidgets has ended its side of the dialog; otherwise RunModalDialog would
      // report that the steps left it open.
      kvtest::PumpUntil([&] { return !chooser.IsModal(); }, 5000);
    };
    ASSERT_TRUE(Press(&dialog, kIdcLogBrowse));
    EXPECT_EQ(folder + "/agent-events.log",
              static_cast<wxTextCtrl*>(dialog.FindWindow(kIdcLogFile))->GetValue().ToStdString());
    ASSERT_TRUE(Press(&dialog, wxID_OK));
  };
  RunConfigurationSheet(*commands_, nullptr);
  // The default name with the log filter's extension, as GTK shows it.
  EXPECT_EQ("kv-ssh-aa.log", offered);
  EXPECT_EQ(2, filters);
  EXPECT_EQ(folder + "/agent-events.log", app_->Settings().GetString(kSetLogToFile));
  EXPECT_TRUE(app_->EventLog().FileLoggingOn());
}

TEST_F(AgentSheets, HelpIsTheFrontPagesAndASecondOpenOnlyRaises) {
  commands_->inside = [&](wxDialog& dialog) {
    ASSERT_TRUE(Press(&dialog, wxID_HELP));
    Book(dialog)->SetSelection(2);
    kvtest::PumpPending();
    // F1 as the user presses it, in the focused page.
    dialog.Raise();
    // xdotool sends the key to whichever window has the focus, so the sheet must be active first.
    ASSERT_TRUE(kvtest::PumpUntil([&] { return dialog.IsActive(); }, 15000));
    kvtest::RunCommand({"xdotool", "key", "F1"});
    // The key travels through the display server and arrives some time later. The result is not
    // checked here; a missing F1 shows in the comparison of the help list at the end.
    kvtest::PumpUntil([&] { return commands_->help.size() == 2; }, 15000);
    Book(dialog)->SetSelection(1);
    ASSERT_TRUE(Press(&dialog, wxID_HELP));
    // The Lock page's Change Passphrase runs the change.
    ASSERT_TRUE(Press(&dialog, kIdcChangePassphrase));
    EXPECT_EQ(1, ui_.change_prompts);
    // Another entry point while open: the open sheet is raised, no second one.
    const int runs = commands_->modal_runs;
    // Called from within the open sheet, so it must return at once; a second modal run would show
    // in the count.
    RunConfigurationSheet(*commands_, nullptr);
    EXPECT_EQ(runs, commands_->modal_runs);
    EXPECT_EQ(1, commands_->raised);
    ASSERT_TRUE(Press(&dialog, wxID_CANCEL));
  };
  RunConfigurationSheet(*commands_, nullptr);
  // In the order of the requests: 133 for page 0, 135 from F1 on page 2, 138 for page 1. This also
  // proves that Help follows the page in front and not the order of the pages.
  EXPECT_EQ((std::vector<int>{133, 135, 138}), commands_->help);
}

TEST_F(AgentSheets, ARefusedUnlockOpensNoSheet) {
  app_->Lock();
  ui_.unlock_answer = false;
  // These steps run only if the sheet opens against expectation; they close it at once, so the
  // test fails on the count and does not hang.
  commands_->inside = [](wxDialog& dialog) { dialog.EndModal(wxID_CANCEL); };
  RunConfigurationSheet(*commands_, nullptr);
  EXPECT_EQ(0, commands_->modal_runs);
  commands_->inside = nullptr;
}

// ---------------------------------------------------------------------------
// The key generation wizard

CKeyGenWizard& Wizard(wxDialog& dialog) { return static_cast<CKeyGenWizard&>(dialog); }

// Derives the public half and returns it in the form the store uses, so a key in the wizard can be
// compared with a stored one. A null key or a failed derivation gives an empty blob; two failures
// would compare equal, so a test checks first that the blob is not empty.
std::vector<unsigned char> PublicBlob(PytraPrivateKey key) {
  PytraPublicKey derived = nullptr;
  if (!key || pytra_PrivateKeyDerivePublic(&derived, key, 0) != PYTRA_OK) return {};
  // Takes over the handle only after the derivation has succeeded, and keeps it alive until the
  // blob has been made.
  pytra::PublicKeyPtr owned(derived);
  CAgentKey agent_key;
  agent_key.SetFromPublicHandle(derived);
  return agent_key.GetBlob();
}

// Picks type and length on step 1 and presses Next.
void ChooseAndNext(wxDialog& dialog, int type_index, int length_index) {
  // Type 0 is DSA and 1 is RSA; of the lengths, index 0 is 768, 1 is 1024 and 3 is 3072 bits.
  // SetSelection sends no selection event, unlike a choice made by the user.
  static_cast<wxChoice*>(dialog.FindWindow(kIdcKeyType))->SetSelection(type_index);
  static_cast<wxChoice*>(dialog.FindWindow(kIdcKeyLength))->SetSelection(length_index);
  ASSERT_TRUE(Press(&dialog, wxID_FORWARD));
}

// Waits until step 2 offers Next (the key is there).
bool WaitForDone(wxDialog& dialog, int ms = 60000) {
  // Next stays disabled while the key is generated and after a cancelled run, so in those cases
  // this runs into the timeout and returns false.
  return kvtest::PumpUntil([&] { return Enabled(&dialog, wxID_FORWARD); }, ms);
}

TEST_F(AgentSheets, WizardReusesTheKeyForTheSameChoiceAndGeneratesAnewForAnother) {
  std::vector<unsigned char> first;
  commands_->inside = [&](wxDialog& dialog) {
    CKeyGenWizard& wizard = Wizard(dialog);
    ASSERT_EQ(wizard.StartPage(), wizard.GetCurrentPage());
    EXPECT_EQ("(Step 1/3) Select key type and size", wizard.GetTitle());
    EXPECT_EQ(0, static_cast<wxChoice*>(dialog.FindWindow(kIdcKeyType))->GetSelection());
    EXPECT_EQ(2, static_cast<wxChoice*>(dialog.FindWindow(kIdcKeyLength))->GetSelection());
    EXPECT_FALSE(Enabled(&dialog, wxID_BACKWARD));
    kvtest::SaveScreenshot("step1");
    ASSERT_TRUE(Press(&dialog, wxID_HELP));

    ChooseAndNext(dialog, 1, 1);  // RSA 1024
    ASSERT_EQ(wizard.GeneratePage(), wizard.GetCurrentPage());
    ASSERT_TRUE(WaitForDone(dialog));
    EXPECT_EQ("(Step 2/3) Generating key... Done.", wizard.GetTitle());
    EXPECT_EQ("Key generation complete. Press \"Next\" button to continue.",
              Label(&dialog, kIdcGenerateText));
    const std::string pattern = Label(&dialog, kIdcGeneratePattern, false);
    // The first row is 128 dots, and its line break is the 129th character. The whole pattern is
    // 13 rows with 12 breaks between them: 13 * 128 + 12 = 1676 characters. The label is read
    // unflattened because the breaks count here.
    EXPECT_EQ(std::string(128, '.') + "\n", pattern.substr(0, 129));
    EXPECT_EQ(13 * 128 + 12u, pattern.size());
    kvtest::SaveScreenshot("step2");
    ASSERT_TRUE(Press(&dialog, wxID_HELP));
    first = PublicBlob(wizard.Job().key());
    ASSERT_FALSE(first.empty());

    ASSERT_TRUE(Press(&dialog, wxID_FORWARD));
    ASSERT_EQ(wizard.FinishPage(), wizard.GetCurrentPage());
    kvtest::SaveScreenshot("step3");
    ASSERT_TRUE(Press(&dialog, wxID_HELP));
    EXPECT_EQ("AgentKey1",
              static_cast<wxTextCtrl*>(dialog.FindWindow(kIdcKeyName))->GetValue());
    const std::string comment =
        static_cast<wxTextCtrl*>(dialog.FindWindow(kIdcKeyComment))->GetValue().ToStdString();
    // Only the two ends of the comment are compared, 15 characters in front and 20 at the back;
    // what stands between them is left open.
    EXPECT_EQ("[1024-bit rsa, ", comment.substr(0, 15));
    EXPECT_EQ(" Kelvarin SSH Agent]", comment.substr(comment.size() - 20));

    // Back to step 2: done at once with the same key; back to step 1 and
    // on with the same choice: the same key again.
    ASSERT_TRUE(Press(&dialog, wxID_BACKWARD));
    ASSERT_EQ(wizard.GeneratePage(), wizard.GetCurrentPage());
    // A short limit, as a key that is reused needs no generation. The comparison of the blobs is
    // what proves that it is the same key.
    ASSERT_TRUE(WaitForDone(dialog, 3000));
    EXPECT_EQ(first, PublicBlob(wizard.Job().key()));
    ASSERT_TRUE(Press(&dialog, wxID_BACKWARD));
    ASSERT_EQ(wizard.StartPage(), wizard.GetCurrentPage());
    ChooseAndNext(dialog, 1, 1);
    ASSERT_TRUE(WaitForDone(dialog, 3000));
    EXPECT_EQ(first, PublicBlob(wizard.Job().key()));

    // Another length: a new key of that length.
    ASSERT_TRUE(Press(&dialog, wxID_BACKWARD));
    ChooseAndNext(dialog, 1, 0);  // RSA 768
    ASSERT_TRUE(WaitForDone(dialog));
    std::vector<unsigned char> second = PublicBlob(wizard.Job().key());
    EXPECT_NE(first, second);
    EXPECT_EQ(768, wizard.Job().bits());
    // Kept outside the dialog, to be compared with the stored key once the wizard has closed.
    first = second;
    ASSERT_TRUE(Press(&dialog, wxID_FORWARD));
    ASSERT_TRUE(Press(&dialog, wxID_FORWARD));  // Finish
  };
  EXPECT_TRUE(RunKeyGenWizard(*commands_, nullptr));
  // Help was pressed once on each step, in the order 1, 2, 3.
  EXPECT_EQ((std::vector<int>{148, 150, 151}), commands_->help);
  ASSERT_EQ(1u, app_->Store().Count());
  const CAgentKey* key = app_->Store().KeyAt(0);
  EXPECT_EQ("AgentKey1", key->GetName());
  EXPECT_EQ(first, key->GetBlob());
  EXPECT_EQ("RSA (768 bits)", key->Describe());
  EXPECT_TRUE(ui_.Logged("Generated and added private keypair \"AgentKey1\" : rsa 768-bit"));
}

TEST_F(AgentSheets, CancelWhileGeneratingAsksAndClosesOnlyAfterTheWorkerReports) {
  commands_->inside = [&](wxDialog& dialog) {
    CKeyGenWizard& wizard = Wizard(dialog);
    ChooseAndNext(dialog, 0, 3);  // DSA 3072: far longer than this test
    ASSERT_EQ(KeyGenJob::kRunning, wizard.Job().state());
    EXPECT_FALSE(Enabled(&dialog, wxID_BACKWARD));
    EXPECT_FALSE(Enabled(&dialog, wxID_FORWARD));
    EXPECT_EQ("A keypair (DSA, 3072 bits) is being generated. It might take from less than a "
              "second to several minutes, depending on key size and the speed of your computer.",
              Label(&dialog, kIdcGenerateText));
    kvtest::SaveScreenshot("step2-running");
    // The close box, answered No: the generation goes on and the wizard
    // stays.
    ui_.answers = {kAgentIdNo, kAgentIdYes};
    dialog.Close();
    kvtest::PumpPending();
    EXPECT_TRUE(dialog.IsModal());
    EXPECT_EQ(1, ui_.CountBoxes(178));
    EXPECT_EQ(KeyGenJob::kRunning, wizard.Job().state());
    // Cancel, answered Yes: the stop is asked for; the wizard still stays
    // until the worker has reported.
    ASSERT_TRUE(Press(&dialog, wxID_CANCEL));
    // Press has already run the handler, so this sees the state right after the Yes, before the
    // worker's report has been handled.
    EXPECT_TRUE(dialog.IsModal());
    EXPECT_EQ(2, ui_.CountBoxes(178));
    // Back becoming available again is the sign that the worker has reported; while it runs, both
    // Back and Next are disabled.
    ASSERT_TRUE(kvtest::PumpUntil([&] { return Enabled(&dialog, wxID_BACKWARD); }, 30000));
    EXPECT_EQ(KeyGenJob::kCancelled, wizard.Job().state());
    EXPECT_FALSE(Enabled(&dialog, wxID_FORWARD));
    EXPECT_EQ("Key generation cancelled.", Label(&dialog, kIdcGenerateText));
    // Now Cancel closes without a question.
    ASSERT_TRUE(Press(&dialog, wxID_CANCEL));
    EXPECT_FALSE(dialog.IsModal());
  };
  EXPECT_FALSE(RunKeyGenWizard(*commands_, nullptr));
  // Still 2, so the last Cancel asked nothing. The queue of answers was used up by then, but a
  // third question would have been counted here all the same.
  EXPECT_EQ(2, ui_.CountBoxes(178));
  EXPECT_EQ(0u, app_->Store().Count());
}

TEST_F(AgentSheets, WizardProposesTheFirstFreeNameAndRefusesATakenOneInAnyCase) {
  // Makes an RSA 768 key and finishes with `name` (the proposal when
  // empty); returns the proposal.
  auto make_key = [&](const std::string& name, const std::string& taken) {
    std::string proposal;
    commands_->inside = [&](wxDialog& dialog) {
      ChooseAndNext(dialog, 1, 0);
      ASSERT_TRUE(WaitForDone(dialog));
      ASSERT_TRUE(Press(&dialog, wxID_FORWARD));
      auto* edit = static_cast<wxTextCtrl*>(dialog.FindWindow(kIdcKeyName));
      // Read before the edit is changed, so it is the wizard's own proposal that is returned.
      proposal = edit->GetValue().ToStdString();
      if (!taken.empty()) {
        // Finish with a taken name must bring box 255 and leave the wizard open on its last page,
        // where another name can be typed.
        edit->SetValue(taken);
        ASSERT_TRUE(Press(&dialog, wxID_FORWARD));
        EXPECT_TRUE(dialog.IsModal()) << taken;
        EXPECT_EQ(Wizard(dialog).FinishPage(), Wizard(dialog).GetCurrentPage());
        ASSERT_FALSE(ui_.boxes.empty());
        EXPECT_EQ(255u, ui_.boxes.back().id);
      }
      // With `taken` set, `name` must be given too: the edit still holds the refused name, and the
      // next Finish would be refused again.
      if (!name.empty()) edit->SetValue(name);
      ASSERT_TRUE(Press(&dialog, wxID_FORWARD));
    };
    EXPECT_TRUE(RunKeyGenWizard(*commands_, nullptr));
    return proposal;
  };
  // The calls build on each other. The first key is stored as AgentKey1, so the second proposal is
  // AgentKey2. That key is stored as agentkey2, which still blocks AgentKey2, so the third
  // proposal is AgentKey3. AGENTKEY1 is then refused because of the first key, and the third is
  // stored as Third.
  EXPECT_EQ("AgentKey1", make_key("", ""));
  EXPECT_EQ("AgentKey2", make_key("agentkey2", ""));
  EXPECT_EQ("AgentKey3", make_key("Third", "AGENTKEY1"));
  ASSERT_EQ(3u, app_->Store().Count());
  EXPECT_EQ("Third", app_->Store().KeyAt(2)->GetName());
}

}  // namespace
