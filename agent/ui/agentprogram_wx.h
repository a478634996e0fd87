// The windowed agent: the core's application object (CAgentApp) with the
// user interface around it.  It implements what the core asks of the user
// (AgentUi) with the agent's dialogs and windows, and what the windows ask
// of the program (AgentCommands); it makes the hidden frame with the tray
// icon at start-up and takes everything down at exit.
//
// Lifetime: one object per process, made after the wx application has
// started.  Start runs the core's start-up; when it says kRunning the
// program runs the wx main loop.  Exit (the tray's Exit answered Yes,
// SIGTERM, SIGINT) ends every open modal dialog as cancelled and the main
// loop, and takes the windows down (Shutdown) as soon as no modal dialog of
// the agent's stack is open any more; Shutdown is also safe to call again
// (the destructor does).  GUI thread only.
//
// Modal stack: every modal agent dialog runs through RunModalDialog, which
// puts it on CAgentApp's stack (a prompt the core asks for is on it
// already) and keeps it as the innermost dialog while it runs; the
// configuration sheet is also kept as the outermost (slot 0), so that a
// second open raises it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/frame.h>

#include "agent/core/agentapp.h"
#include "agent/core/agentui.h"
#include "agent/ui/agentcommands_wx.h"

class CAgentMainDlg;
class CSystemTray;
class HelpBackend;
class wxDialog;

// The hidden frame: never shown, it holds the tray icon and is the parent
// of the agent's dialogs, centred on the screen so that they centre there.
class CMainFrame : public wxFrame {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // The tray icon; none without a tray host.
  CSystemTray* tray() const { return tray_.get(); }
  void SetTray(std::unique_ptr<CSystemTray> tray);
  // Removes the icon from the notification area and forgets it.
  void RemoveTray();

 private:
  std::unique_ptr<CSystemTray> tray_;
};

class CAgentProgram : public AgentUi, public AgentCommands {
 public:
  struct Options {
    // The splash at start-up.
    bool splash = true;
    // Whether a tray host is there; unset: wxTaskBarIcon::IsAvailable().
    enum class Tray { kAuto, kYes, kNo } tray = Tray::kAuto;
    // Ends the wx main loop (unset: wxTheApp->ExitMainLoop()).
    std::function<void()> end_main_loop;
    // Runs after the settings are loaded, before they are applied.
    std::function<void(CAgentSettings&)> adjust_settings;
    // Shows the help book (none: the wx help viewer beside the program).
    HelpBackend* help = nullptr;
  };

  CAgentProgram();
  ~CAgentProgram() override;
  CAgentProgram(const CAgentProgram&) = delete;
  CAgentProgram& operator=(const CAgentProgram&) = delete;

  // Start-up: the core's InitInstance, with the splash and the hidden frame
  // with its tray icon made once the instance lock is ours; without a tray
  // host the main window is opened at the end.
  CAgentApp::StartResult Start(const Options& options);
  // Takes the icon, the main window and the frame down and runs the core's
  // ExitInstance (the request socket goes).
  void Shutdown();
  bool IsShutDown() const { return shut_down_; }

  // The tray menu's commands (agent/ui/agentcommandids.h).
  void RunCommand(int command);
  // The About command: the About window, then the automatic lock re-armed.
  void OnAppAbout();

  CMainFrame* frame() const { return frame_; }
  CSystemTray* tray() const;
  CAgentMainDlg* main_window() const { return main_window_; }
  // The innermost modal agent dialog and the open configuration sheet.
  wxDialog* innermost_modal() const { return modal_stack_.empty() ? nullptr : modal_stack_.back(); }
  wxDialog* configuration_sheet() const { return sheet_; }

  // AgentCommands.
  CAgentApp& App() override { return *app_; }
  int RunModalDialog(wxDialog& dialog) override;
  bool BringModalToFront() override;
  void ShowHelp(int context) override;
  void OpenKeysImport() override;
  void OpenConfiguration() override;

  // AgentUi.
  bool PromptUnlock(const std::string& reason, std::string* passphrase) override;
  bool PromptNewPassphrase(const std::string& explanation, bool empty_allowed,
                           const std::string& question, std::string* passphrase) override;
  bool PromptChangePassphrase(std::string* old_passphrase, std::string* new_passphrase) override;
  bool ConfirmKeyOperation(const std::string& comment, const std::string& name,
                           const std::string& operation, const std::string& source) override;
  int ShowMessageBox(unsigned int string_id, const std::string& text, unsigned flags) override;
  void OpenMainWindow() override;
  void RefreshMainWindow() override;
  void ShowLockState(bool locked) override;
  void AddEventLogRow(int level, int slot, const std::string& time_text,
                      const std::string& message) override;
  void RemoveFirstEventLogRow() override;

 private:
  // The splash and the hidden frame with its icon (the adjust hook).
  void MakeWindows();
  // The parent of a new dialog: the innermost modal one, the main window
  // when shown, else the hidden frame.
  wxWindow* DialogParent() const;
  // A prompt the core put on its stack already: `run` shows its dialog.
  template <typename Run>
  bool CorePrompt(Run run);
  // The exit handler: every modal dialog ends as cancelled, then the loop.
  void EndEverything();
  // Without a tray host, hiding the main window (Close, Escape, the window
  // manager's close) asks 245.
  void OnMainWindowShow(wxShowEvent& event);

  Options options_;
  std::unique_ptr<CAgentApp> app_;
  CMainFrame* frame_ = nullptr;
  CAgentMainDlg* main_window_ = nullptr;
  std::vector<wxDialog*> modal_stack_;
  wxDialog* sheet_ = nullptr;
  bool core_pushed_ = false;
  bool has_tray_ = false;
  bool shutdown_pending_ = false;
  bool shut_down_ = false;
};
