// The terminal frame: the top-level window of one terminal session.  It
// embeds the terminal view, lays out the status bar with its eight panes,
// adds the terminal's own menus to the menu bar, offers the view every
// command first, shows the cursor position and terminal size the view
// reports, and decides what closing the window means for the session.  The
// status bar, titles and the frame list come from the client's frame base.
#pragma once

#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>

#include "client/res/commandids.h"
#include "client/shell/mainframe_wx.h"
#include "client/terminal/termframelink.h"
#include "client/terminal/termview_wx.h"

class SshTerminalHost;

class CFrameTerminal : public CMainFrame, public TermFrameLink {
 public:
  static const int kPaneCount = 8;

  CFrameTerminal();
  ~CFrameTerminal() override;

  // Creates the window and its view (the view makes its engine on its first
  // paint or size query).  standard_size: start at 80 x 24.
  bool Create(wxWindow* parent, const wxString& title, const wxPoint& pos, const wxSize& size,
              bool standard_size);

  CSshTermEmulView* GetView() { return &m_wndView; }
  bool IsStandardSize() const override { return m_standardSize; }
  int GetFrameKind() const override { return kFrameTerminal; }

  // The view's cursor report: column and row counted from 1.  The cursor
  // pane shows the latest report at once when it has been quiet, otherwise
  // at most every kCursorPaneMs (output moves the cursor on every chunk).
  void OnCursorPosition(int column, int row) override;
  static const int kCursorPaneMs = 250;
  // The host set the title; it is kept when the application renames frames.
  void SetHostTitle(const wxString& title);

  // Connection hooks.
  // The connection is up: the session opens on the current connection.
  int OnConnected() override;
  void OnConnected(TerminalHost* host);
  void OnDisconnected() override;
  void ApplySettings() override;
  int OnSettingChanged(int setting_id) override;
  // Refused while other terminal windows exist.
  void OnCustomizeToolbars() override;
  // Host-style bytes into the view, as if the host had sent them.
  void EmulateOutput(const char* text, size_t len);

  // Session log (the view's Log Session command): 1 when logging has just
  // started, 0 when it stopped, was cancelled or failed.
  int ToggleSessionLog(SshTerm engine) override;
  // Ends an active session log with its footer.
  void StopLog(SshTerm engine) override;
  // Closing the last window runs the Exit sequence instead of the close
  // handler: the session log gets its footer here.
  void PrepareLastFrameClose() override { StopLog(m_logEngine); }
  bool IsLogging() const { return m_logging; }
  // The engine is going away (Reset Terminal): forget it.
  void ForgetLogEngine(SshTerm engine) override {
    if (m_logEngine == engine) m_logEngine = nullptr;
  }
  // The raw log (the view's Raw Log Session command).
  int OpenRawLogFile() override { return OpenLogFile(false); }
  void SetRawLogOn(bool on) override { m_rawLog = on; }
  bool IsRawLogOn() const { return m_rawLog; }
  // Asks for the log file, starting in a folder: the path, or "" when
  // cancelled.  The default is a save dialog.
  void SetLogFileChooser(std::function<std::string(const std::string&)> chooser) {
    m_chooseLogFile = std::move(chooser);
  }

  // What the Connect command (Enter/Space without a connection) runs; the
  // application installs it.
  void SetConnectHandler(std::function<void()> handler) { m_connect = std::move(handler); }
  // Whether other frames exist (for CloseWindowOnSessionClose); the
  // application installs it; without one this frame counts as the only one.
  void SetFrameCounter(std::function<int()> counter) { m_frameCount = std::move(counter); }
  int GetFrameCount() const override { return m_frameCount ? m_frameCount() : 1; }
  // Posted by the view: the Connect command and the deferred close.
  void PostConnect() override;
  void PostClose() override;
  void PumpFrameMessages() override;
  // The Connect commands that reached the frame.
  int GetConnectRequests() const { return m_connectRequests; }

  // The rest of what the view asks of its frame (TermFrameLink).
  wxWindow* GetFrameWindow() override { return this; }
  void ShowStatusPaneText(int pane, const std::string& text) override;
  void ShowIdleText(const std::string& text) override;
  std::string GetIdleText() const override;
  void ShowHostTitle(const std::string& title) override;
  void UpdateFirewallStatus(bool show) override { CMainFrame::UpdateFirewallStatus(show); }

  // The menu bar the application gives every frame, with the terminal's
  // Edit and View menus and its File and Window commands added.
  void SetMenuBar(wxMenuBar* menu_bar) override;

  // The shell changes to the folder once its session is up.
  void SetInitialRemoteFolder(const std::string& folder) override;
  // The shell's current directory, as the host answers it.
  bool QueryRemoteFolder(std::function<void(const std::string&)> done) override;

  // New Terminal In Current Directory: asks the host for the shell's
  // current directory and opens a new terminal window that starts there
  // (in no particular directory when the host does not answer).
  void NewTerminalInCurrentDirectory();
  // Opens a new terminal window (none when it could not); the default asks
  // the application for one.
  void SetNewTerminalOpener(std::function<CFrameTerminal*()> opener) {
    m_openNewTerminal = std::move(opener);
  }

 protected:
  // The view's commands and their menu states, under the ids the menus
  // and the toolbar send, before any other handler of the frame.
  bool TryBefore(wxEvent& event) override;

 private:
  void OnCloseEvent(wxCloseEvent& event);
  void OnCommand(wxCommandEvent& event);
  void OnFocus(wxFocusEvent& event);
  void OnActivateEvent(wxActivateEvent& event);
  void OnCursorPaneTimer(wxTimerEvent& event);
  void ShowCursorPosition();

  std::string LogLine(bool started) const;
  // Asks for a log file and opens it for writing, truncated or appended as
  // the user chose: the descriptor, or -1 when cancelled or failed (a
  // failure shown in a box when `report_failure`).
  int OpenLogFile(bool report_failure);
  // A command of the view or the frame itself (by its command id): true
  // when it was carried out.
  bool DoTerminalCommand(int command);
  bool UpdateTerminalCommand(int command, wxUpdateUIEvent& event);
  static void CBCurrentDirectory(const char* directory, void* context);
  static void CBFolderQuery(const char* directory, void* context);
  void OpenTerminalIn(const std::string& directory);

  bool m_rawLog = false;
  SshTerm m_logEngine = nullptr;
  bool m_logging = false;
  std::function<std::string(const std::string&)> m_chooseLogFile;
  bool m_standardSize = false;
  int m_connectRequests = 0;
  std::unique_ptr<SshTerminalHost> m_sshHost;
  std::function<void()> m_connect;
  std::function<int()> m_frameCount;
  std::function<CFrameTerminal*()> m_openNewTerminal;
  std::string m_initialFolder;  // applied again when the host is known
  std::function<void(const std::string&)> m_folderQuery;
  wxTimer m_cursorPaneTimer;
  wxString m_cursorText;  // the latest report
  bool m_cursorPending = false;  // it waits for the timer
  CSshTermEmulView m_wndView;
};

// The debug echo's writer (SetDebugTerminalWriter): the text goes into the
// first terminal window of the frame list, as if the host had sent it
// (posted to its view, emulated after the current event);
// text from another thread is handed to the GUI thread.
void WriteDebugToFirstTerminal(const std::string& text);
