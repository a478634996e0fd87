// The windowed agent: start-up with splash and tray, the modal stack, the
// user interface the core asks for, and the exit.
#include "agent/ui/agentprogram_wx.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/taskbar.h>

#include "agent/core/agentsettings.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/agentcommandids.h"
#include "agent/ui/agenthelp.h"
#include "agent/ui/configsheet_wx.h"
#include "agent/ui/confirm_wx.h"
#include "agent/ui/eventlogpage_wx.h"
#include "agent/ui/mainwindow_wx.h"
#include "agent/ui/passphrase_wx.h"
#include "agent/ui/splash_wx.h"
#include "agent/ui/systray_wx.h"
#include "pytra/pytra.h"
#include "wxcommon/help.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/messagebox_wx.h"
#include "wxcommon/texts.h"

// Ties the core application object to the wx windows. The core calls in through the AgentUi
// methods, the windows and the tray through commands, and their dialogs meet in RunModalDialog,
// which keeps the stack of open ones. core_pushed_ tells that method whether the core has already
// counted the dialog. An exit ends the open dialogs first; the windows are taken down once the
// dialogs' loops have returned, with shutdown_pending_ carrying the request across. frame_ and
// main_window_ are null before they are made and after Shutdown.
#define SSH_DEBUG_MODULE "AgentProgram"
#include "qsh32/core/sshdebug.h"

namespace {

enum : unsigned int {
  kStrCaption = 176,
  kStrConfirmExit = 245,
};
// How long the start-up splash stays.
constexpr int kSplashMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// The hidden frame

CMainFrame::CMainFrame()
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(CAgentApp::kWindowTitle), wxDefaultPosition,
              wxSize(1, 1), wxDEFAULT_FRAME_STYLE) {
  // Never shown: the dialogs it parents centre on it, so it sits at the
  // middle of the screen.
  const wxRect screen = wxDisplay(0u).GetClientArea();
  Move(screen.x + screen.width / 2, screen.y + screen.height / 2);
}

CMainFrame::~CMainFrame() { RemoveTray(); }

void CMainFrame::SetTray(std::unique_ptr<CSystemTray> tray) { tray_ = std::move(tray); }

// Does nothing the second time, which matters because Shutdown calls it and the frame's destructor
// calls it again when wx deletes the frame.
void CMainFrame::RemoveTray() {
  if (!tray_) return;
  tray_->RemoveIcon();
  tray_.reset();
}

// ---------------------------------------------------------------------------
// Start and end

CAgentProgram::CAgentProgram() : app_(new CAgentApp(*this)) {
  app_->SetExitHandler([this] { EndEverything(); });
}

CAgentProgram::~CAgentProgram() {
  // Shutdown still calls into app_, so it has to run before the reset.
  Shutdown();
  app_.reset();
}

CAgentApp::StartResult CAgentProgram::Start(const Options& options) {
  options_ = options;
  SetTextSource({&LoadAgentString, nullptr});
  // The crypto module starts at its first call.
  pytra_GetModuleMode(0);
  app_->InstallExitSignals();
  // The hook runs inside the core's start-up: settings are adjusted first, then the splash and the
  // frame are made. When InitInstance returns without calling it, frame_ stays null and Shutdown
  // skips it.
  const CAgentApp::StartResult result = app_->InitInstance([this](CAgentSettings& settings) {
    if (options_.adjust_settings) options_.adjust_settings(settings);
    MakeWindows();
  });
  if (result != CAgentApp::StartResult::kRunning) return result;
  // Without an icon the main window stands in for it, but an exit asked for during start-up must
  // not bring it up.
  if (!has_tray_ && !app_->ExitRequested()) app_->OpenMainWindow();
  return result;
}

void CAgentProgram::MakeWindows() {
  if (options_.splash) RunAgentSplash(kSplashMs);
  frame_ = new CMainFrame;
  switch (options_.tray) {
    case Options::Tray::kAuto: has_tray_ = wxTaskBarIcon::IsAvailable(); break;
    case Options::Tray::kYes: has_tray_ = true; break;
    case Options::Tray::kNo: has_tray_ = false; break;
  }
  if (!has_tray_) {
    SSH_DEBUG(2, ("no tray host: the main window stands in for the icon"));
    return;
  }
  // The hooks call back into this program, so the tray has to go before it does; Shutdown removes
  // it explicitly instead of leaving it to the frame's delayed deletion.
  CSystemTray::Hooks hooks;
  hooks.is_locked = [this] { return app_->IsLocked(); };
  hooks.modal_depth = [this] { return app_->ModalDepth(); };
  hooks.bring_modal_to_front = [this] { BringModalToFront(); };
  hooks.run_command = [this](int command) { RunCommand(command); };
  frame_->SetTray(std::unique_ptr<CSystemTray>(new CSystemTray(std::move(hooks))));
}

// Only requests the end: each EndModal lets its ShowModal return later, so the open dialogs are
// still on modal_stack_ when this function finishes, and the teardown is left to RunModalDialog.
void CAgentProgram::EndEverything() {
  // Innermost first; then whatever else runs modally (a message box, a
  // file dialog) ends as cancelled too.
  for (auto it = modal_stack_.rbegin(); it != modal_stack_.rend(); ++it)
    if ((*it)->IsModal()) (*it)->EndModal(wxID_CANCEL);
  // Dialogs outside modal_stack_ are found through wx's window list. RunModalDialog does not see
  // them close, so when one of them alone delays the teardown, the destructor's Shutdown completes
  // it at the latest.
  bool other_modal = false;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (!dialog || !dialog->IsModal()) continue;
    other_modal = true;
    dialog->EndModal(dynamic_cast<CMessageBoxDialog*>(dialog) ? static_cast<int>(IDCANCEL)
                                                               : static_cast<int>(wxID_CANCEL));
  }
  if (options_.end_main_loop)
    options_.end_main_loop();
  else if (wxTheApp)
    wxTheApp->ExitMainLoop();
  // The windows go once the dialogs' loops have returned.
  if (modal_stack_.empty() && !other_modal)
    Shutdown();
  else
    shutdown_pending_ = true;
}

void CAgentProgram::Shutdown() {
  if (shut_down_) return;
  // Set before the work, so that a call made while the windows are going returns at once.
  shut_down_ = true;
  shutdown_pending_ = false;
  if (frame_) frame_->RemoveTray();
  if (main_window_) {
    // The window goes when the loop is next idle, and may be hidden before
    // that, after this program has gone.
    main_window_->Unbind(wxEVT_SHOW, &CAgentProgram::OnMainWindowShow, this);
    main_window_->Destroy();
    main_window_ = nullptr;
  }
  if (frame_) {
    frame_->Destroy();
    frame_ = nullptr;
  }
  app_->ExitInstance();
}

CSystemTray* CAgentProgram::tray() const { return frame_ ? frame_->tray() : nullptr; }

// ---------------------------------------------------------------------------
// Commands

void CAgentProgram::RunCommand(int command) {
  switch (command) {
    case kCmdOpen: app_->OpenMainWindow(); break;
    case kCmdAbout: OnAppAbout(); break;
    case kCmdUnlock: app_->Unlock(); break;
    case kCmdLock: app_->Lock(); break;
    case kCmdChangePassphrase: app_->ChangeAgentPassphrase(); break;
    case kCmdHelp: ShowHelp(0); break;
    case kCmdExit: app_->OnExitCommand(); break;
    default: SSH_DEBUG(2, ("unknown command %d", command)); break;
  }
}

void CAgentProgram::OnAppAbout() {
  RunAgentSplash(0);
  app_->RearmAutoLock();
}

// Shows a dialog in one of two ways. A prompt from the core arrives with core_pushed_ set and runs
// directly; any other dialog goes through app_->RunModal, which puts it on the core's stack. When
// the dialog is not shown the answer is wxID_CANCEL.
int CAgentProgram::RunModalDialog(wxDialog& dialog) {
  int answer = wxID_CANCEL;
  // The configuration sheet is kept as the outermost dialog (slot 0).
  const bool is_sheet = &dialog == OpenConfigurationSheet();
  auto run = [&] {
    if (is_sheet) sheet_ = &dialog;
    // ShowModal blocks while further dialogs may open and close on top, each pushing and popping
    // in turn, so the entry popped afterwards is this one.
    modal_stack_.push_back(&dialog);
    answer = dialog.ShowModal();
    modal_stack_.pop_back();
    if (is_sheet) sheet_ = nullptr;
  };
  // The flag is used up before the dialog runs, so that a second dialog opened from inside the
  // prompt goes through RunModal.
  if (core_pushed_) {
    // The core put this prompt on its stack when it asked for it.
    core_pushed_ = false;
    if (app_->ExitRequested()) return wxID_CANCEL;
    run();
  } else if (!app_->RunModal(run)) {
    return wxID_CANCEL;
  }
  // The last agent dialog to close performs the teardown that EndEverything had to postpone; inner
  // ones leave it to the dialogs still open below them.
  if (shutdown_pending_ && modal_stack_.empty()) Shutdown();
  return answer;
}

bool CAgentProgram::BringModalToFront() {
  if (wxDialog* innermost = innermost_modal()) {
    // Raised before the dialog, so that the dialog ends up above it.
    if (main_window_ && main_window_->IsShown()) main_window_->Raise();
    innermost->Raise();
    innermost->SetFocus();
    return true;
  }
  if (main_window_ && main_window_->IsShown()) main_window_->Raise();
  return false;
}

void CAgentProgram::ShowHelp(int context) {
  ShowAgentHelp(options_.help ? *options_.help : DefaultHelpBackend(), *app_, context);
}

void CAgentProgram::OpenKeysImport() {
  app_->OpenMainWindow();
  if (main_window_ && app_->ModalDepth() == 0) main_window_->ShowKeysAndImport();
}

void CAgentProgram::OpenConfiguration() {
  // A second open raises the sheet that is open.
  RunConfigurationSheet(*this, DialogParent());
}

wxWindow* CAgentProgram::DialogParent() const {
  if (wxDialog* innermost = innermost_modal()) return innermost;
  if (main_window_ && main_window_->IsShown()) return main_window_;
  return frame_;
}

// ---------------------------------------------------------------------------
// What the core asks of the user

template <typename Run>
bool CAgentProgram::CorePrompt(Run run) {
  core_pushed_ = true;
  const bool answered = run();
  // RunModalDialog normally clears the flag. Clearing it again covers a prompt that returns
  // without showing a dialog; a flag left set would make the next ordinary dialog bypass RunModal.
  core_pushed_ = false;
  return answered;
}

bool CAgentProgram::PromptUnlock(const std::string& reason, std::string* passphrase) {
  return CorePrompt([&] { return RunUnlockPrompt(*this, DialogParent(), reason, passphrase); });
}

bool CAgentProgram::PromptNewPassphrase(const std::string& explanation, bool empty_allowed,
                                        const std::string& question, std::string* passphrase) {
  return CorePrompt([&] {
    return RunNewPassphrasePrompt(*this, DialogParent(), explanation, empty_allowed, question,
                                  passphrase);
  });
}

bool CAgentProgram::PromptChangePassphrase(std::string* old_passphrase,
                                           std::string* new_passphrase) {
  return CorePrompt([&] {
    return RunChangePassphrasePrompt(*this, DialogParent(), old_passphrase, new_passphrase);
  });
}

bool CAgentProgram::ConfirmKeyOperation(const std::string& comment, const std::string& name,
                                        const std::string& operation, const std::string& source) {
  return CorePrompt([&] {
    return RunConfirmKeyOperation(*this, DialogParent(), comment, name, operation, source);
  });
}

// This box does not pass through modal_stack_, which is why EndEverything looks for message boxes
// separately. The flags are split by bits: 0x34 is passed on as 0x4 and 0x30.
int CAgentProgram::ShowMessageBox(unsigned int, const std::string& text, unsigned flags) {
  const std::string caption = LoadAgentString(kStrCaption);
  MessageBoxOwnerScope owner(DialogParent());
  return ::ShowMessageBox(text, caption.c_str(), flags & 0xF, flags & 0xF0,
                          (flags & kAgentBoxDefault2) ? 2 : 1);
}

void CAgentProgram::OpenMainWindow() {
  if (shut_down_) return;
  CAgentMainDlg* const before = main_window_;
  main_window_ = OpenAgentMainWindow(*this, frame_, main_window_);
  // Bound only when a new window was made, since binding again on a reopened one would run the
  // handler more than once for a single hide.
  if (main_window_ && main_window_ != before && !has_tray_)
    main_window_->Bind(wxEVT_SHOW, &CAgentProgram::OnMainWindowShow, this);
}

void CAgentProgram::RefreshMainWindow() {
  if (main_window_) main_window_->Refresh();
}

void CAgentProgram::ShowLockState(bool locked) {
  if (CSystemTray* icon = tray()) icon->ShowState(locked);
  RefreshMainWindow();
}

void CAgentProgram::AddEventLogRow(int level, int slot, const std::string& time_text,
                                   const std::string& message) {
  if (main_window_) main_window_->GetEventLogPage()->AddRow(level, slot, time_text, message);
}

void CAgentProgram::RemoveFirstEventLogRow() {
  if (main_window_) main_window_->GetEventLogPage()->RemoveFirstRow();
}

// ---------------------------------------------------------------------------
// Without a tray host

void CAgentProgram::OnMainWindowShow(wxShowEvent& event) {
  event.Skip();
  if (event.IsShown() || shut_down_ || app_->ExitRequested()) return;
  // The window is hidden: the tray's Exit is not there to end the agent,
  // so the question comes now, once the hiding is done.  No keeps it
  // hidden.
  if (wxTheApp) wxTheApp->CallAfter([this] {
    // Tested again because the call runs later from the event loop, and an exit may have begun in
    // between.
    if (!shut_down_ && !app_->ExitRequested()) app_->OnExitCommand();
  });
}
