// The common base of the client's top-level windows (terminal, file
// transfer, tunnel): the status bar with its icon panes, the title, the
// idle text, where a new frame goes, and the operations that the
// application passes to every frame.  The frames join the application's
// frame list when they are made and leave it in DetachFrame.
#pragma once

#include <wx/frame.h>

#include <functional>
#include <string>
#include <vector>

#include "client/shell/framebase.h"

class CButtonBar;
class CDlgAddProfile;
class CProfilesBar;
class wxAuiManager;
class wxImageList;
class wxMenu;
struct BarButton;

// What the frames see of the current connection (the application's).
class FrameConnectionView {
 public:
  virtual ~FrameConnectionView() = default;
  virtual bool IsSsh2() const = 0;
  // The negotiated cipher, MAC and compression; false before the transport.
  virtual bool TransportInfo(std::string* cipher, std::string* mac,
                             std::string* compression) const = 0;
  virtual bool ViaSocks() const = 0;
};

class CMainFrame : public wxFrame {
 public:
  CMainFrame();
  ~CMainFrame() override;

  // Number of frames alive.
  static int FrameCount();

  // Makes the window with the status bar of the kind's `pane_count` panes,
  // each sized to its text; the first pane stretches.
  bool Create(const wxString& title, const wxPoint& pos, const wxSize& size, int pane_count);

  // The operations that concern all windows.
  virtual int GetFrameKind() const = 0;
  // The connection is authenticated: -1 without a connection, else 0 (a
  // frame then opens its own session).
  virtual int OnConnected();
  virtual void OnDisconnected();
  virtual void ApplySettings() {}
  // Stores the bars (their buttons, whether they show) and the panes'
  // layout in the kind's bar-state section.
  virtual void SaveBarState();
  // Closing the last frame becomes the Exit command before the frame's own
  // close handler runs: what that handler does first in any case (ending a
  // session log) is done here too.
  virtual void PrepareLastFrameClose() {}
  // Re-docks the main toolbar and the profiles bar at the top, shows them
  // and gives them their default buttons.
  virtual void ResetBars();
  // Draws the bars again.
  virtual void RefreshBars();
  // The file-transfer window's queues: reloaded when the profile changes,
  // saved when the application asks whether to save the settings.
  virtual void ReloadQueueBar() {}
  virtual void CheckQueueBarProfile() {}
  // Nonzero lets the application pass the setting on to the next frame.
  virtual int OnSettingChanged(int setting_id);
  // The remote folder a new window starts in (given before its session
  // opens; the terminal changes there, the file-transfer window lists it).
  virtual void SetInitialRemoteFolder(const std::string& folder) { (void)folder; }
  // Asks for the window's remote current folder: `done` gets it later, ""
  // when it is not known.  False when the window has no such folder (`done`
  // is then never called).
  virtual bool QueryRemoteFolder(std::function<void(const std::string&)> done) {
    (void)done;
    return false;
  }
  // The bars.  Customize: the customisation dialog (a frame kind may
  // refuse while other frames of its kind exist).
  virtual void OnCustomizeToolbars();
  // Profile buttons follow renamed and deleted profiles (parallel lists;
  // an empty new name: deleted) on every bar of the frame.
  virtual void RenameProfileButtons(const std::vector<std::string>& old_names,
                                    const std::vector<std::string>& new_names);
  // The pane manager of the frame's client area, the main toolbar and the
  // profiles bar (none before InstallBars).
  wxAuiManager* GetBarManager() const;
  CButtonBar* GetMainToolBar() const { return main_toolbar_; }
  CProfilesBar* GetProfilesBar() const { return profiles_bar_; }
  // Makes the frame's pane manager (the derived frame adds its own panes
  // to it) and docks the main toolbar and a new profiles bar at the top,
  // in that order; the kind's stored bar state is applied.  A child window
  // of the frame that no pane holds yet (the frame's view) becomes the
  // centre pane when there is none.  Once per frame: a later call destroys
  // the toolbar it is given.
  void InstallBars(CButtonBar* main_toolbar);
  // The bars' pane names.
  static const char kMainToolBarPane[];
  static const char kProfilesBarPane[];
  // Whether a bar's pane shows, and showing or hiding it.
  bool IsBarShown(wxWindow* bar) const;
  void ShowBar(wxWindow* bar, bool show);
  // The menu a right-click on a bar shows: the bars as check items
  // ("Toolbar" 3170, "Profiles" 34043) and "Customize..." (34044).  The
  // caller owns it.
  wxMenu* CreateBarsMenu() const;
  // The bar commands every frame handles itself: Toolbar, Profiles Bar and
  // Customize.  True when the command was one of them.
  bool DoBarCommand(int command);
  // The popup of a profile menu button: for the Profiles button the
  // profile commands and the Profiles menu, for a folder button its
  // submenu.  The caller owns it.
  wxMenu* CreateProfilesPopup(const BarButton& button);
  virtual int GetStatusPaneIndex(int logical_pane) const {
    return StatusPaneIndex(GetFrameKind(), logical_pane);
  }

  // The status-bar prompt of a command: the idle text for the framework's
  // idle-message id, else the command's string up to its first line break.
  wxString GetMessageString(int command) const;

  void SetIdleStatusText(const wxString& text);
  wxString GetIdleStatusText() const { return idle_text_; }
  void SetStatusPaneText(int pane, const wxString& text);
  wxString GetStatusPaneText(int pane) const;
  // The connection's protocol and algorithms in pane 1.
  void ShowConnectionInfo();
  void UpdateProviderAndAgentStatus(int provider, int agent);
  void UpdateFirewallStatus(bool show);
  // The tip text of a status pane (its icon's meaning).
  wxString GetStatusPaneTip(int pane) const;
  int GetStatusPaneImage(int pane) const;

  void SetTitleBase(const std::string& base) { title_base_ = base; }
  void SetFrameTitle(int index, const std::string& profile, const std::string& host,
                     bool modified, bool several_frames);
  void SetHostTitle(bool set) { host_title_ = set; }
  bool HasHostTitle() const { return host_title_; }

  // The Add Profile dialog: offered after a connection was made (at the
  // frame's right edge, when "ShowAddProfileDlg" is on and none is open),
  // and by the Add Profile command (centred over the frame).  Each returns
  // the dialog shown, or none.
  CDlgAddProfile* ShowAddProfileDialog();
  CDlgAddProfile* OnAddProfile();
  // Edit Profiles: the Profiles dialog (one at a time; a second request
  // raises it), then the menus, profile buttons and the chosen profile.
  void OnEditProfiles();
  // Import Profiles: the import of the earlier file-transfer client's
  // address book and of other installations' profile files, run modally.
  void OnImportProfiles();
  // Open Profile: a file dialog picks a profile file, which opens.
  void OnOpenProfile();

  // The status bar is the icon status bar of the frame's kind.
  wxStatusBar* OnCreateStatusBar(int number, long style, wxWindowID id,
                                 const wxString& name) override;

  FrameRect GetFrameRect() const;
  void PlaceNewFrame();
  // The last step of closing: leaves the frame list, makes the last frame
  // active, destroys the window.
  void DetachFrame();
  // Destroying a frame detaches it first: the frame list counts only the
  // frames that stay, while the window object goes later.
  bool Destroy() override;

 protected:
  // Closing the last frame of the list goes to the last-frame handler.
  bool TryBefore(wxEvent& event) override;
  // The pane manager of the client area, managing the frame from the first
  // call on (a frame with panes of its own adds them before InstallBars).
  wxAuiManager& PaneManager();
  // After InstallBars applied a stored layout: a frame whose docking
  // follows a setting docks its panes again.
  virtual void AfterBarLayoutLoaded() {}

 private:
  void SetPaneIcon(int pane, const StatusIcon& icon);
  // Takes the keyboard focus and passes it on as the frame's focus handler
  // says.
  void TakeFocus();
  // A menu item under the pointer: its prompt in the message pane.
  void OnMenuHighlight(wxMenuEvent& event);
  // The bar commands' menu and update events (Toolbar, Profiles Bar,
  // Customize); true when it took the event.
  bool HandleBarEvent(wxEvent& event);
  void OnBarContextMenu(CButtonBar* bar, const wxPoint& client);
  CButtonBar* FindBarByName(const std::string& name) const;
  void ReleaseBarManager();

  wxString idle_text_;
  std::string title_base_;
  bool host_title_ = false;
  wxAuiManager* bar_manager_ = nullptr;
  CButtonBar* main_toolbar_ = nullptr;
  CProfilesBar* profiles_bar_ = nullptr;
  std::vector<int> pane_images_;
  std::vector<wxString> pane_tips_;
};

// What closing the last frame of the list does: the handler is given the
// frame and whether the close may be refused, and returns true when it
// keeps the frame open (the close is refused).  None installed: the frame
// closes as any other.
using LastFrameCloseHandler = std::function<bool(CMainFrame* frame, bool can_veto)>;
void SetLastFrameCloseHandler(LastFrameCloseHandler handler);

// The application's frame list, in creation order.
std::vector<CMainFrame*>& FrameList();
CMainFrame* GetActiveFrame();
// none: the last frame of the list.
void SetActiveFrame(CMainFrame* frame);
int GetFrameCount(int kind);
CMainFrame* FindFrameOfKind(int kind);
