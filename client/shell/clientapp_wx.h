// The client's application object: start-up and exit, the frame list's
// commands and titles and the settings-change callback.  The frames of
// each kind are made by factories that the program registers (the terminal
// frame lives in a folder above this one); the connection, with the
// Connect and Disconnect commands and the profile's tunnels, is the
// AppConnection object it holds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/res/commandids.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/cmdline.h"
#include "client/shell/framebase.h"
#include "client/shell/mainframe_wx.h"

class CConfig;
class wxDialog;
// Makes the Settings dialog on a store (the working copy), without parent.
// The dialog ends with wxID_OK when its pages were written into the store.
using SettingsDialogFactory = std::function<wxDialog*(CConfig* store)>;

class CSshClientApp {
 public:
  static CSshClientApp& Get();

  using FrameFactory = std::function<CMainFrame*(const wxPoint& pos, const wxSize& size,
                                                 bool default_size)>;
  void SetFrameFactory(int kind, FrameFactory factory);
  void SetSettingsDialogFactory(SettingsDialogFactory factory) {
    settings_dialog_factory_ = std::move(factory);
  }

  // Start-up with the program's arguments; the first frames are made.
  bool InitInstance(int argc, char** argv);
  int ExitInstance();
  // Run by ExitInstance, in the order added (what a window kind keeps for
  // the whole program, such as its image lists).
  void AddExitHook(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }

  // Frames.
  CMainFrame* CreateFrame(int kind, int left, int top, int width, int height,
                          bool default_size);
  CMainFrame* NewFrameOfKind(int kind);
  // A new frame of the kind, made active; `folder` (when not empty) is the
  // remote folder it starts in.  It opens its session when sessions are
  // open.
  CMainFrame* OpenNewFrame(int kind, const std::string& folder = std::string());
  // New ... In Current Directory: a new frame of the kind in the active
  // frame's remote current folder (asked of the frame; none when it has
  // no such folder).
  void OpenNewFrameInCurrentFolder(int kind);
  CMainFrame* GetOrCreateTerminalFrame();
  void UpdateFrameTitles();
  void SaveAllBarStates();
  // The window events already queued for the frames run now (a terminal
  // view calls it before it takes in host data).
  void PumpFrameMessages();
  // Rebuilds the Profiles menu of every frame from the profile files.
  void BuildProfilesMenu();
  // The window entries of the open frames (but `except`) into the store.
  void SaveWindowLayout(const CMainFrame* except = nullptr);
  // After a profile was loaded: the other frames close, the new profile's
  // frames are made, then the old frame closes.
  void ReopenLayout();
  void SetProviderAndAgentStatus(int provider, int agent);
  // The provider state the panes show now (-1 before the first).
  int LastProviderStatus() const { return provider_state_ >= -1 ? provider_state_ : -1; }
  // The frames' shared state, which the frame base keeps up to date: the
  // active frame and the number of frame objects alive.
  CMainFrame* active_frame() const { return active_frame_; }
  void set_active_frame(CMainFrame* frame) { active_frame_ = frame; }
  int frame_count() const { return frame_count_; }
  void CountFrame(int delta) { frame_count_ += delta; }

  // Commands (ids as the menus carry them); false when not handled.
  bool OnCommand(int id);
  bool IsCommandEnabled(int id) const;
  // As a frame of the kind sees it.
  bool IsCommandEnabledIn(int id, int frame_kind) const;

  // Exit.
  void OnExit();
  // Closing the last frame: runs the Exit command and keeps the frame
  // (true), which the exit sequence then closes; a close that cannot be
  // refused lets the frame go and ends the program (false).
  bool OnLastFrameClose(bool can_veto);
  // The end of both exits (the Exit command's and the one a watched
  // tunnel application's end makes): clipboard, temporary files, then the
  // exit timer.
  void FinishExit(bool remove_work_directories);
  int ConfirmSaveSettings();
  bool exiting() const { return exit_timer_armed_; }

  // The connection object: Connect, Disconnect, the current connection
  // and the tunnels it starts.
  AppConnection& connection() const { return *connection_; }

  // Settings.
  // The Settings command: the dialog edits a copy of the global settings,
  // which the settings take over on OK (the frames and the connection then
  // follow); Cancel throws the copy away.  While the dialog is open a
  // second command only raises it.
  void OnSettings();
  // The Settings dialog while the command runs it, else none.
  wxDialog* open_settings_dialog() const { return open_settings_dialog_; }
  void OnSettingsChanged(int setting_id);
  bool settings_modified() const { return settings_modified_; }
  void SetSettingsModified(bool modified) { settings_modified_ = modified; }
  const std::string& profile_path() const { return profile_path_; }
  // The current profile file's full path ("" when none is loaded), and the
  // default profile chosen at start-up ("" when a profile was named).
  const std::string& GetProfilePath() const { return profile_path_; }
  const std::string& GetDefaultProfilePath() const { return default_profile_path_; }
  int LoadSettingsFile(const std::string& path);
  // Opens a profile (a bare name is taken in the user base directory):
  // while connected in a new client process; otherwise after the save
  // question, loading it and its window layout when it is not the current
  // one, and connecting when its "AutoConnect" is on.
  void OpenProfile(const std::string& path_or_name);
  // Save Settings: the profile without host and user name when the clear
  // options say so; the running client keeps both.
  void OnSaveSettings();
  // Save As: a file dialog names the new profile file (".ssh"), which
  // becomes the profile path before Save Settings runs.
  void OnSaveSettingsAs();
  // The profile path becomes `path`, then Save Settings runs.
  void SaveProfileAs(const std::string& path);
  // A desktop shortcut that starts this program on a profile: `name` (the
  // Profiles dialog's label; "default.ssh2" for Quick Connect), or the
  // current profile when empty.  A failure is shown.
  void CreateProfileShortcut(const std::string& name = std::string());
  // Every frame repaints its toolbars and status bar (after the look of
  // the bars changed).
  void RefreshAllFrameBars();
  int SaveSettingsFile(const std::string& path);
  // A missing default profile: the settings are read (global.dat) and the
  // profile file is made from them; global.dat stays as it is.
  void CreateDefaultProfile(const std::string& path);

  // Test hook: the start-up prompt about converting keys (returns the
  // answer; none: the prompt dialog).
  void SetKeyConversionPromptForTesting(std::function<int()> ask) {
    convert_keys_ask_ = std::move(ask);
  }
  // Test hook: starting a client with a profile (gets the argument vector;
  // none: a new process).
  void SetClientStarterForTesting(std::function<void(const std::vector<std::string>&)> start) {
    client_starter_ = std::move(start);
  }
  // Test hook: the program a desktop shortcut starts (empty: this program).
  void SetShortcutProgramForTesting(const std::string& program) { shortcut_program_ = program; }
  // New: another client process, started as a plain start (no profile).
  void OnNewProcess();
  // Quick Connect (the profiles bar's button): a new client while
  // connected, else the Connect dialog on the current profile.
  void OnQuickConnect();
  // Reset Toolbars: the stored bar states go and the frames of the active
  // frame's kind get their default bars.
  void OnResetToolbars();
  // After profiles were renamed or deleted (parallel lists, empty new name:
  // deleted): every frame's profile buttons follow.
  void RenameProfileButtonsInFrames(const std::vector<std::string>& old_names,
                                    const std::vector<std::string>& new_names);
  // Forgets every state of a previous run (tests start the application
  // several times in one process).
  void ResetForTesting();

 private:
  static void OnExitTimer(void* context);
  static void PostConnectCommand(void* context);
  void StartClientWithProfile(const std::string& path);
  StartupMode LayoutMode() const;
  void PostConnect();

  FrameFactory factories_[3];
  CMainFrame* active_frame_ = nullptr;
  int frame_count_ = 0;
  SettingsDialogFactory settings_dialog_factory_;
  wxDialog* open_settings_dialog_ = nullptr;
  std::unique_ptr<AppConnection> connection_ = std::make_unique<AppConnection>(*this);
  CommandLine command_line_;
  std::string profile_path_, default_profile_path_;
  bool settings_modified_ = false;
  bool exit_timer_armed_ = false;
  int exit_retries_ = 0;
  int agent_state_ = -2, provider_state_ = -2;
  std::function<int()> convert_keys_ask_;
  std::function<void(const std::vector<std::string>&)> client_starter_;
  std::string shortcut_program_;
  std::vector<std::function<void()>> exit_hooks_;
};

// Commands of the menus, toolbars and status-bar popups whose windows this
// program does not have: never enabled.
bool IsCommandWithoutWindow(int command);
// The same as a frame of the kind sees it: a window's own commands are not
// greyed out there.
bool IsCommandWithoutWindowIn(int command, int frame_kind);

// Writes a desktop shortcut `name` that starts `program` with `arguments`;
// 0, else the error code (an errno value).
int CreateDesktopShortcut(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& name);

class ProfilesMenuModel;
class wxMenuBar;
// The menu bar every frame carries (File, Profiles, Window, Help).
wxMenuBar* CreateClientMenuBar(const ProfilesMenuModel& profiles);
// Gives a new frame the application's menu bar and toolbar and hands the
// frame's commands and command states to the application.
void ConnectFrameToApp(CMainFrame* frame);
// The last steps of every frame factory: Enter/Space without a connection
// runs Connect, the frame counts the frames of the list (which a closing
// frame leaves at once, while the window object goes later), and the frame
// gets the application's bars and commands.
template <class Frame>
CMainFrame* WireClientFrame(Frame* frame) {
  frame->SetConnectHandler([] { CSshClientApp::Get().OnCommand(kCmdConnect); });
  frame->SetFrameCounter([] { return static_cast<int>(FrameList().size()); });
  ConnectFrameToApp(frame);
  return frame;
}
