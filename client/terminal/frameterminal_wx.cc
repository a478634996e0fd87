// The terminal frame: status bar, cursor and size panes, the terminal's
// menus and commands, connection hooks and the closing rules of one
// terminal window.
#include "client/terminal/frameterminal_wx.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/toolbar.h>

#include <cerrno>
#include <ctime>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/customizedlg_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "client/terminal/sshterminalhost.h"
#include "client/terminal/termhostdata.h"
#include "client/terminal/textprinter.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/util/sshfileio.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "winFrameTerminal"

namespace {

// One item of the terminal's menus; command 0 is a separator.
struct MenuItemSpec {
  int command;
  const char* text;
  bool checkable;
};

// What the terminal window adds to the application's menu bar.
const MenuItemSpec kFileItems[] = {
    {kCmdFilePrint, "&Print...", false},
    {kCmdPrintSetup, "Pr&int Setup...", false},
    {kCmdFilePrintPreview, "P&rint Preview...", false},
    {kCmdPageSetup, "Pa&ge Setup...", false},
    {0, "", false},
    {kCmdLogSession, "&Log Session...", true},
    {kCmdRawLogSession, "R&aw Log Session...", true},
    {0, "", false},
};
const MenuItemSpec kEditItems[] = {
    {kCmdEditCopy, "&Copy\tCtrl+Insert", false},
    {kCmdEditPaste, "&Paste\tShift+Insert", false},
    {kCmdPasteSelection, "Paste &Selection", false},
    {0, "", false},
    {kCmdSelectAll, "Select &All", false},
    {kCmdSelectScreen, "Select Sc&reen", false},
    {kCmdSelectNone, "Select &None", false},
    {0, "", false},
    {kCmdEditFind, "&Find...", false},
    {0, "", false},
    {kCmdSettings, "S&ettings...", false},
};
const MenuItemSpec kViewItems[] = {
    {kCmdViewToolbar, "&Toolbar", true},
    {kCmdViewProfilesBar, "&Profiles Bar", true},
    {kCmdViewStatusBar, "Status &Bar", true},
    {kCmdResetToolbars, "R&eset Toolbars", false},
    {0, "", false},
    {kCmdResetTerminal, "&Reset Terminal", false},
};
const MenuItemSpec kWindowItems[] = {
    {0, "", false},
    {kCmdNewTerminalInCurrentDirectory, "New Te&rminal In Current Directory", false},
    {0, "", false},
};

// Inserts the items at pos of menu, leaving out commands the bar already
// carries (and a separator that would then be doubled).
template <size_t N>
void InsertItems(wxMenuBar* bar, wxMenu* menu, size_t pos, const MenuItemSpec (&items)[N]) {
  for (const MenuItemSpec& item : items) {
    if (item.command == 0) {
      bool after_separator = pos > 0 && menu->FindItemByPosition(pos - 1)->IsSeparator();
      bool before_separator = pos < menu->GetMenuItemCount() &&
                              menu->FindItemByPosition(pos)->IsSeparator();
      if (pos == 0 || after_separator || before_separator) continue;
      menu->InsertSeparator(pos++);
      continue;
    }
    int id = CommandToWxId(item.command);
    if (bar->FindItem(id)) continue;
    menu->Insert(pos++, id, wxString::FromUTF8(item.text), wxEmptyString,
                 item.checkable ? wxITEM_CHECK : wxITEM_NORMAL);
  }
  // A separator left at the end of the menu.
  size_t count = menu->GetMenuItemCount();
  if (count > 0 && menu->FindItemByPosition(count - 1)->IsSeparator())
    menu->Destroy(menu->FindItemByPosition(count - 1));
}

// The bar's menu with the title, made (before `before` when the bar has
// that menu, else at the end) when the bar has none.
wxMenu* MenuOf(wxMenuBar* bar, const char* title, const char* before) {
  int index = bar->FindMenu(wxString::FromUTF8(title));
  if (index != wxNOT_FOUND) return bar->GetMenu(static_cast<size_t>(index));
  auto* menu = new wxMenu;
  int at = before ? bar->FindMenu(wxString::FromUTF8(before)) : wxNOT_FOUND;
  if (at == wxNOT_FOUND) {
    bar->Append(menu, wxString::FromUTF8(title));
  } else {
    bar->Insert(static_cast<size_t>(at), menu, wxString::FromUTF8(title));
  }
  return menu;
}

// The position just after the item with the command, or `otherwise`.
size_t PositionAfter(wxMenu* menu, int command, size_t otherwise) {
  for (size_t i = 0; i < menu->GetMenuItemCount(); ++i)
    if (CommandFromWxId(menu->FindItemByPosition(i)->GetId()) == command) return i + 1;
  return otherwise;
}

}  // namespace

CFrameTerminal::CFrameTerminal() : m_cursorPaneTimer(this) { m_wndView.AttachFrame(this); }

CFrameTerminal::~CFrameTerminal() = default;

bool CFrameTerminal::Create(wxWindow* parent, const wxString& title, const wxPoint& pos,
                            const wxSize& size, bool standard_size) {
  m_standardSize = standard_size;
  (void)parent;  // frames are top-level windows
  if (!CMainFrame::Create(title, pos, size, kPaneCount)) return false;
  if (!m_wndView.Create(this)) return false;
  // The frame's accelerators; the view's keyboard map leaves these keys to
  // them.
  wxAcceleratorEntry keys[] = {
      wxAcceleratorEntry(wxACCEL_CTRL, WXK_INSERT, CommandToWxId(kCmdEditCopy)),
      wxAcceleratorEntry(wxACCEL_SHIFT, WXK_INSERT, CommandToWxId(kCmdEditPaste)),
  };
  SetAcceleratorTable(wxAcceleratorTable(2, keys));
  Bind(wxEVT_CLOSE_WINDOW, &CFrameTerminal::OnCloseEvent, this);
  Bind(wxEVT_MENU, &CFrameTerminal::OnCommand, this);
  Bind(wxEVT_SET_FOCUS, &CFrameTerminal::OnFocus, this);
  Bind(wxEVT_ACTIVATE, &CFrameTerminal::OnActivateEvent, this);
  Bind(wxEVT_TIMER, &CFrameTerminal::OnCursorPaneTimer, this, m_cursorPaneTimer.GetId());
  return true;
}

void CFrameTerminal::OnCursorPosition(int column, int row) {
  m_cursorText = wxString::Format("%d, %d", column, row);
  m_cursorPending = true;
  if (!m_cursorPaneTimer.IsRunning()) ShowCursorPosition();
}

void CFrameTerminal::ShowCursorPosition() {
  m_cursorPending = false;
  // Painted with the bar's next paint, never waiting for the display.
  if (auto* bar = dynamic_cast<CIconStatusBar*>(GetStatusBar()))
    bar->SetPaneTextLater(6, m_cursorText);
  m_cursorPaneTimer.StartOnce(kCursorPaneMs);
}

void CFrameTerminal::OnCursorPaneTimer(wxTimerEvent&) {
  // The latest report since the pane last changed; quiet output lets the
  // timer lapse, so that the next report shows at once.
  if (m_cursorPending) ShowCursorPosition();
}

void CFrameTerminal::SetHostTitle(const wxString& title) {
  SetTitle(title);
  CMainFrame::SetHostTitle(true);
}

void CFrameTerminal::ShowStatusPaneText(int pane, const std::string& text) {
  SetStatusPaneText(pane, WxTextFromBytes(text));
}

void CFrameTerminal::ShowIdleText(const std::string& text) { SetIdleStatusText(WxTextFromBytes(text)); }

std::string CFrameTerminal::GetIdleText() const {
  return GetIdleStatusText().ToStdString(wxConvUTF8);
}

void CFrameTerminal::ShowHostTitle(const std::string& title) { SetHostTitle(WxTextFromBytes(title)); }

int CFrameTerminal::OnConnected() {
  int result = CMainFrame::OnConnected();
  if (result < 0) return result;
  if (!m_sshHost) {
    m_sshHost = std::make_unique<SshTerminalHost>();
    // An SSH1 session shows the connection's information when it starts
    // (SSH2 shows it above) and starts the local tunnels' applications,
    // which SSH1 sets up itself.
    m_sshHost->SetSsh1StartHook([this] {
      ShowConnectionInfo();
      CSshClientApp::Get().connection().StartSsh1TunnelApplications();
    });
  }
  OnConnected(m_sshHost.get());
  return 0;
}

void CFrameTerminal::OnConnected(TerminalHost* host) {
  m_wndView.SetTerminalHost(host);
  // The folder's form depends on the server, known from here on.
  if (!m_initialFolder.empty()) m_wndView.SetInitialRemoteDirectory(m_initialFolder);
  m_initialFolder.clear();
  m_wndView.ReloadKeymaps();
  if (host && host->IsConnected()) {
    std::string text = LoadResString(33184);
    SetIdleStatusText(WxTextFromBytes(text));
  }
  m_wndView.StartSession();
}

void CFrameTerminal::OnDisconnected() {
  CMainFrame::OnDisconnected();
  m_wndView.RequestSessionClose(false);
  m_wndView.Refresh(false);
}

void CFrameTerminal::OnCustomizeToolbars() {
  if (!CustomizeRefusedWhileOthers(kFrameTerminal, 61277)) CMainFrame::OnCustomizeToolbars();
}

void CFrameTerminal::ApplySettings() {
  m_wndView.ApplySettings();
  m_wndView.ReloadKeymaps();
}

int CFrameTerminal::OnSettingChanged(int setting_id) {
  return m_wndView.ReloadKeymapSetting(setting_id) ? 1 : 0;
}

void CFrameTerminal::EmulateOutput(const char* text, size_t len) {
  m_wndView.EmulateOutput(reinterpret_cast<const unsigned char*>(text), len);
}

void CFrameTerminal::PostConnect() {
  wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, kCmdConnect);
  QueueEvent(event);
}

void CFrameTerminal::PumpFrameMessages() { CSshClientApp::Get().PumpFrameMessages(); }

void CFrameTerminal::PostClose() {
  CallAfter([this]() { Close(); });
}

void CFrameTerminal::OnCommand(wxCommandEvent& event) {
  if (CommandFromWxId(event.GetId()) == kCmdConnect) {
    m_connectRequests++;
    if (m_connect) m_connect();
    return;
  }
  event.Skip();
}

void CFrameTerminal::SetMenuBar(wxMenuBar* menu_bar) {
  if (menu_bar) {
    wxMenu* file = MenuOf(menu_bar, "&File", nullptr);
    InsertItems(menu_bar, file, 0, kFileItems);
    // Edit and View go between the application's File (and Profiles) and
    // Window menus.
    InsertItems(menu_bar, MenuOf(menu_bar, "&Edit", "&Window"), 0, kEditItems);
    wxMenu* view = MenuOf(menu_bar, "&View", "&Window");
    InsertItems(menu_bar, view, view->GetMenuItemCount(), kViewItems);
    wxMenu* window = MenuOf(menu_bar, "&Window", "&Help");
    InsertItems(menu_bar, window,
                PositionAfter(window, kCmdNewFileTransfer, window->GetMenuItemCount()),
                kWindowItems);
  }
  CMainFrame::SetMenuBar(menu_bar);
}

// The application binds its command handler to every frame after the
// frame is made, so its handler would run first; the view is offered its
// commands here, before any bound handler, as the menus and the toolbar
// send them.
bool CFrameTerminal::TryBefore(wxEvent& event) {
  wxEventType type = event.GetEventType();
  if (type == wxEVT_MENU) {
    if (DoTerminalCommand(CommandFromWxId(event.GetId()))) return true;
  } else if (type == wxEVT_UPDATE_UI) {
    if (UpdateTerminalCommand(CommandFromWxId(event.GetId()),
                              static_cast<wxUpdateUIEvent&>(event)))
      return true;
  }
  return CMainFrame::TryBefore(event);
}

bool CFrameTerminal::DoTerminalCommand(int command) {
  switch (command) {
    case kCmdEditCopy: m_wndView.OnEditCopy(); return true;
    case kCmdEditPaste: m_wndView.OnEditPaste(); return true;
    case kCmdPasteSelection: m_wndView.OnPasteSelection(); return true;
    case kCmdSelectAll: m_wndView.OnSelectAll(); return true;
    case kCmdSelectScreen: m_wndView.OnSelectScreen(); return true;
    case kCmdSelectNone: m_wndView.OnSelectNone(); return true;
    case kCmdResetTerminal: m_wndView.OnResetTerminal(); return true;
    case kCmdLogSession: m_wndView.OnLogSession(); return true;
    case kCmdRawLogSession: m_wndView.OnRawLogSession(); return true;
    case kCmdFilePrint: m_wndView.OnFilePrint(); return true;
    case kCmdFilePrintPreview: m_wndView.OnFilePrintPreview(); return true;
    case kCmdPageSetup: m_wndView.OnPageSetup(); return true;
    case kCmdEditFind: m_wndView.OnEditFind(); return true;
    case kCmdNewTerminalInCurrentDirectory: NewTerminalInCurrentDirectory(); return true;
    case kCmdViewStatusBar:
      if (wxWindow* bar = GetStatusBar()) {
        bar->Show(!bar->IsShown());
        SendSizeEvent();
      }
      return true;
  }
  return false;
}

bool CFrameTerminal::UpdateTerminalCommand(int command, wxUpdateUIEvent& event) {
  SshTerm engine = m_wndView.GetEngine();
  bool selection = engine && term_query_selection(engine);
  switch (command) {
    case kCmdEditCopy: event.Enable(selection); return true;
    // Whether the clipboard holds text is not asked here: on this desktop
    // that is a round trip to the clipboard's owner on every idle pass.
    case kCmdEditPaste: event.Enable(m_wndView.IsSessionOpen()); return true;
    case kCmdPasteSelection:
      event.Enable(m_wndView.IsSessionOpen() && m_wndView.CanPasteSelection());
      return true;
    case kCmdSelectAll:
    case kCmdSelectScreen:
    case kCmdSelectNone:
    case kCmdResetTerminal:
    case kCmdFilePrint:
    case kCmdFilePrintPreview:
    case kCmdPageSetup:
    case kCmdEditFind: event.Enable(true); return true;
    case kCmdLogSession:
      event.Enable(true);
      event.Check(m_logging);
      return true;
    case kCmdRawLogSession:
      event.Enable(true);
      event.Check(m_rawLog);
      return true;
    case kCmdNewTerminalInCurrentDirectory: {
      TerminalHost* host = m_wndView.GetTerminalHost();
      event.Enable(host && host->IsConnected());
      return true;
    }
    case kCmdViewStatusBar: {
      wxWindow* bar = GetStatusBar();
      event.Enable(bar != nullptr);
      event.Check(bar && bar->IsShown());
      return true;
    }
  }
  return false;
}

void CFrameTerminal::NewTerminalInCurrentDirectory() {
  m_wndView.QueryRemoteDirectory(&CFrameTerminal::CBCurrentDirectory, this);
}

void CFrameTerminal::CBCurrentDirectory(const char* directory, void* context) {
  auto* frame = static_cast<CFrameTerminal*>(context);
  std::string folder = directory ? directory : "";
  // The answer comes inside the host's data callback; the new window opens
  // a session of its own, so it is made after that callback returned.
  frame->CallAfter([frame, folder]() { frame->OpenTerminalIn(folder); });
}

void CFrameTerminal::SetInitialRemoteFolder(const std::string& folder) {
  m_initialFolder = folder;
  m_wndView.SetInitialRemoteDirectory(folder);
}

bool CFrameTerminal::QueryRemoteFolder(std::function<void(const std::string&)> done) {
  TerminalHost* host = m_wndView.GetTerminalHost();
  if (!host || !host->IsConnected()) return false;
  m_folderQuery = std::move(done);
  m_wndView.QueryRemoteDirectory(&CFrameTerminal::CBFolderQuery, this);
  return true;
}

void CFrameTerminal::CBFolderQuery(const char* directory, void* context) {
  auto* frame = static_cast<CFrameTerminal*>(context);
  auto done = std::move(frame->m_folderQuery);
  frame->m_folderQuery = nullptr;
  if (done) done(directory ? directory : "");
}

void CFrameTerminal::OpenTerminalIn(const std::string& directory) {
  CFrameTerminal* frame =
      m_openNewTerminal
          ? m_openNewTerminal()
          : dynamic_cast<CFrameTerminal*>(CSshClientApp::Get().OpenNewFrame(kFrameTerminal));
  // The new window's session changes to the directory once it is up.
  if (frame && !directory.empty()) frame->GetView()->SetInitialRemoteDirectory(directory);
}

void CFrameTerminal::OnFocus(wxFocusEvent& event) {
  m_wndView.SetFocus();
  event.Skip();
}

void CFrameTerminal::OnActivateEvent(wxActivateEvent& event) {
  // The toolkit hands an activated window's focus to its first child that
  // takes one, a toolbar here, and the frame itself gets none: the keys
  // belong to the view.  The toolkit places its focus after this event.
  if (event.GetActive())
    CallAfter([this]() {
      if (IsActive() && !m_wndView.HasFocus()) m_wndView.SetFocus();
    });
  event.Skip();
}

std::string CFrameTerminal::LogLine(bool started) const {
  std::string host = GetSettings() ? GetSettings()->GetCString(setting::kHostName) : "";
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return SessionLogLine(LoadResString(started ? 61261 : 61262), host, local);
}

void CFrameTerminal::StopLog(SshTerm engine) {
  if (!m_logging) return;
  m_logging = false;
  std::string footer = LogLine(false);
  if (engine) term_stop_logging(engine, footer.data(), footer.size());
}

int CFrameTerminal::OpenLogFile(bool report_failure) {
  CConfigStorage* settings = GetSettings();
  std::string folder = settings ? settings->GetCString(setting::kLogFileDirectory) : "";
  if (folder.empty()) {
    folder = GetUserDirectory(kUserDirBase);
    if (settings) settings->SetString(setting::kLogFileDirectory, folder.c_str());
  }
  std::string path;
  if (m_chooseLogFile) {
    path = m_chooseLogFile(folder);
  } else {
    wxFileDialog dialog(this, wxFileSelectorPromptStr, WxTextFromBytes(folder), wxEmptyString,
                        "Text Files (*.txt)|*.txt|All Files (*.*)|*.*",
                        wxFD_SAVE);
    if (dialog.ShowModal() == wxID_OK) path = std::string(dialog.GetPath().utf8_str());
  }
  if (path.empty()) return -1;
  std::string chosen_folder;
  SplitPath(path, &chosen_folder, nullptr);
  bool overwrite = false;
  if (access(path.c_str(), F_OK) == 0) {
    int answer = ShowMessageBoxById(61233, 33223, MB_YESNOCANCEL, MB_ICONQUESTION, 2);
    if (answer == IDCANCEL) return -1;
    overwrite = answer == IDYES;
  }
  // Logs hold what the session showed: readable by the user alone.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND),
                0600);
  if (fd < 0) {
    if (report_failure) ShowMessageBox("Cannot open " + path, nullptr, MB_OK, MB_ICONERROR, 1);
    SSH_DEBUG(2, ("Createfile fails, lasterro %d", errno));
    return -1;
  }
  if (settings && !chosen_folder.empty())
    settings->SetString(setting::kLogFileDirectory, chosen_folder.c_str());
  return fd;
}

int CFrameTerminal::ToggleSessionLog(SshTerm engine) {
  m_logEngine = engine;
  if (m_logging) {
    StopLog(engine);
    return 0;
  }
  int fd = OpenLogFile(true);
  if (fd < 0) return 0;
  std::string header = LogLine(true);
  if (write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
    close(fd);
    return 0;
  }
  if (!engine) {
    close(fd);
    return 0;
  }
  term_start_logging(engine, fd);  // the engine owns the descriptor now
  m_logging = true;
  return 1;
}

void CFrameTerminal::OnCloseEvent(wxCloseEvent& event) {
  // The view's print dialog runs an event loop of its own on the view's
  // printer: the window closes once the dialog has ended.  A close that
  // cannot be refused takes the window off the screen at once and waits
  // too, since destroying the view would free the printer under the
  // dialog.
  CTextPrinter* printer = m_wndView.GetTextPrinter();
  if (printer && printer->IsDialogOpen()) {
    printer->CloseAfterDialog(this, !event.CanVeto());
    if (event.CanVeto()) {
      event.Veto();
    } else {
      Hide();
    }
    return;
  }
  StopLog(m_logEngine);
  if (event.CanVeto()) {
    if (m_wndView.IsSessionStarting()) {
      m_wndView.SetCloseWhenStarted();
      event.Veto();
      return;
    }
    if (m_wndView.IsSessionOpen()) {
      m_wndView.RequestSessionClose(true);
      event.Veto();
      return;
    }
  }
  SaveBarState();
  Destroy();
}

void WriteDebugToFirstTerminal(const std::string& text) {
  if (!wxThread::IsMain()) {
    if (wxTheApp) wxTheApp->CallAfter([text] { WriteDebugToFirstTerminal(text); });
    return;
  }
  for (CMainFrame* f : FrameList()) {
    // A frame still being made is not shown yet: its kind is not known.
    if (!f->IsShown() || f->GetFrameKind() != kFrameTerminal) continue;
    // Posted: debug text may come from inside the engine's own output.
    if (auto* terminal = dynamic_cast<CFrameTerminal*>(f)) terminal->GetView()->PostAcceptData(text);
    return;
  }
}
