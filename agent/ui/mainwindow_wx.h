// The agent's main window: the navigation list on the left, the page frame
// with the Status, Event Log and Keys pages, the picture banner across the
// top, the small picture under the list and the button band with Lock,
// Help and Close.
//
// Lifetime: one window per agent, made on the first request to show it
// (OpenAgentMainWindow) and kept until the agent exits.  Close, Escape,
// Enter on the navigation list and the window manager's close only hide
// it; the pages are never destroyed, so the page shown and the window's
// place survive until it is shown again, and the Event Log page keeps
// taking rows while the window is hidden.  The program destroys it at
// exit.
//
// Everything runs on the GUI thread; the window reaches the program only
// through AgentCommands.
#pragma once

#include <wx/dialog.h>

class AgentCommands;
class CBannerStatic;
class CGradientPanel;
class CNavListCtrl;
class CPageAgentKeys;
class CPageEventLog;
class CPageStatus;
class wxButton;
class wxSimplebook;
class wxWindow;

class CAgentMainDlg : public wxDialog {
 public:
  // Control ids.
  enum : int {
    kIdNavList = 354,
    kIdButtonBand = 366,
    kIdHelp = 274,
    kIdClose = 2,
    kIdPageFrame = 362,
    kIdBanner = 367,
    kIdSmallPicture = 368,
    kIdLock = 1011,
  };
  // The navigation rows' commands, posted when a row becomes selected.
  enum : int { kCmdStatus = 100, kCmdEventLog = 200, kCmdKeys = 300 };
  // Pages of the book, in the navigation rows' order.
  enum : int { kPageStatus = 0, kPageEventLog = 1, kPageKeys = 2 };

  // Makes the window, hidden and centred on `owner` (or the screen).
  CAgentMainDlg(AgentCommands& commands, wxWindow* owner);

  // Brings the Status rows, the Lock button's text and the Keys list up
  // to date.
  void Refresh();
  // The Event Log page (it exists as long as the window does).
  CPageEventLog* GetEventLogPage() const { return event_log_page_; }
  // Selects the Keys page, draws it, then starts its Import command.
  void ShowKeysAndImport();
  // The help context of the page shown (0 when none is).
  int HelpContext() const;

  wxSimplebook* book() const { return book_; }
  wxButton* lock_button() const { return lock_; }
  CNavListCtrl* nav_list() const { return nav_; }
  CGradientPanel* page_frame() const { return frame_; }
  CPageStatus* status_page() const { return status_page_; }
  CPageAgentKeys* keys_page() const { return keys_page_; }

 private:
  void ShowPage(int page);
  void OnNavCommand(wxCommandEvent& event);
  void OnLockButton(wxCommandEvent& event);
  void OnHelp(wxCommandEvent& event);
  void OnHelpKey(wxHelpEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnActivate(wxActivateEvent& event);
  void OnPaint(wxPaintEvent& event);
  void ReportPalette();

  AgentCommands& commands_;
  // Colours of the window and its button band.
  bool low_colour_ = false;
  wxColour background_, band_start_, band_end_, line_;
  bool palette_built_ = false;

  CNavListCtrl* nav_ = nullptr;
  CGradientPanel* frame_ = nullptr;
  CBannerStatic* banner_ = nullptr;
  CBannerStatic* small_picture_ = nullptr;
  wxWindow* band_ = nullptr;
  wxButton* lock_ = nullptr;
  wxSimplebook* book_ = nullptr;
  CPageStatus* status_page_ = nullptr;
  CPageEventLog* event_log_page_ = nullptr;
  CPageAgentKeys* keys_page_ = nullptr;
};

// Opens the main window as the tray's Open command, a second start of the
// agent and the Status page's "Add key..." link do: while an agent dialog
// is open modally only that dialog is raised (and no window is made or
// shown); an existing window is shown and raised where it was; otherwise
// the window is made, centred, shown and raised.  Counts as user activity
// for the automatic lock.  Returns the main window (`existing`, a new one,
// or null when none exists).
CAgentMainDlg* OpenAgentMainWindow(AgentCommands& commands, wxWindow* owner,
                                   CAgentMainDlg* existing);
