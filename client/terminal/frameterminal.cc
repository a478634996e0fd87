// The terminal frame: status bar, cursor and size panes, connection hooks
// and the closing rules of one terminal window.
#include "client/terminal/frameterminal.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/filedlg.h>
#include <wx/statusbr.h>

#include <ctime>

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/shell/messagebox.h"
#include "client/terminal/sshterminalhost.h"
#include "client/terminal/termhostdata.h"
#include "qsh32/util/sshfileio.h"
#include "client/shell/wxtext.h"

namespace {

// Widths of the eight status panes; pane 0 stretches.
const int kPaneWidths[CFrameTerminal::kPaneCount] = {-1, 190, 50, 15, 15, 15, 50, 70};

}  // namespace

// The view learns its frame here, before either has a window; the windows follow in Create.
CFrameTerminal::CFrameTerminal() { m_wndView.AttachFrame(this); }

CFrameTerminal::~CFrameTerminal() = default;

// Builds the frame's window, then the view inside it, and binds the handlers last. A false result
// leaves the handlers unbound and the frame object for the caller to destroy.
bool CFrameTerminal::Create(wxWindow* parent, const wxString& title, const wxPoint& pos,
                            const wxSize& size, bool standard_size) {
  m_standardSize = standard_size;
  (void)parent;  // frames are top-level windows
  if (!CMainFrame::Create(title, pos, size,
                          std::vector<int>(kPaneWidths, kPaneWidths + kPaneCount)))
    return false;
  if (!m_wndView.Create(this)) return false;
  Bind(wxEVT_CLOSE_WINDOW, &CFrameTerminal::OnCloseEvent, this);
  Bind(wxEVT_MENU, &CFrameTerminal::OnCommand, this);
  Bind(wxEVT_SET_FOCUS, &CFrameTerminal::OnFocus, this);
  return true;
}

void CFrameTerminal::OnCursorPosition(int column, int row) {
  // Panes count from 0, so 6 is the seventh, 50 wide in kPaneWidths; column 12, row 3 shows as
  // "12, 3".
  SetStatusPaneText(6, wxString::Format("%d, %d", column, row));
}

void CFrameTerminal::SetHostTitle(const wxString& title) {
  SetTitle(title);
  CMainFrame::SetHostTitle(true);
}

int CFrameTerminal::OnConnected() {
  int result = CMainFrame::OnConnected();
  if (result < 0) return result;
  // Made at the first successful connect and kept, so a reconnect in this frame uses the same host
  // object.
  if (!m_sshHost) m_sshHost = std::make_unique<SshTerminalHost>();
  OnConnected(m_sshHost.get());
  return 0;
}

// Gives the view its host and keymaps before StartSession, so that the session begins with both
// set. A null or unconnected host still reaches StartSession; only the idle status text is left as
// it was.
void CFrameTerminal::OnConnected(TerminalHost* host) {
  m_wndView.SetTerminalHost(host);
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
  // wx owns the event once it is queued, so it is not deleted here; OnCommand receives it later
  // from the event loop.
  QueueEvent(event);
}

void CFrameTerminal::PostClose() {
  // Close runs from the event loop, so the code that asked for it can return before OnCloseEvent
  // destroys the frame.
  CallAfter([this]() { Close(); });
}

void CFrameTerminal::OnCommand(wxCommandEvent& event) {
  if (event.GetId() == kCmdConnect) {
    m_connectRequests++;
    if (m_connect) m_connect();
    return;
  }
  // The view's own commands.
  switch (event.GetId()) {
    case kCmdEditCopy: m_wndView.OnEditCopy(); return;
    case kCmdEditPaste: m_wndView.OnEditPaste(); return;
    case kCmdPasteSelection: m_wndView.OnPasteSelection(); return;
    case kCmdSelectAll: m_wndView.OnSelectAll(); return;
    case kCmdSelectScreen: m_wndView.OnSelectScreen(); return;
    case kCmdSelectNone: m_wndView.OnSelectNone(); return;
    case kCmdResetTerminal: m_wndView.OnResetTerminal(); return;
    case kCmdLogSession: m_wndView.OnLogSession(); return;
    // Skip lets wx go on looking for a handler for the ids not listed here.
    default: event.Skip(); return;
  }
}

void CFrameTerminal::OnFocus(wxFocusEvent& event) {
  m_wndView.SetFocus();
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
  // Cleared before the engine is called, so a second StopLog returns early and adds no second
  // footer.
  m_logging = false;
  std::string footer = LogLine(false);
  if (engine) term_stop_logging(engine, footer.data(), footer.size());
}

// Returns 1 only when a log has just started; stopping one, a cancelled choice and a failure all
// give 0. The engine is remembered because OnCloseEvent has to end the log without being given
// one.
int CFrameTerminal::ToggleSessionLog(SshTerm engine) {
  m_logEngine = engine;
  if (m_logging) {
    StopLog(engine);
    return 0;
  }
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
    // The dialog has no wxFD_OVERWRITE_PROMPT, since the question about an existing file comes
    // below and also offers to append.
    wxFileDialog dialog(this, wxFileSelectorPromptStr, WxTextFromBytes(folder), wxEmptyString,
                        "Text Files (*.txt)|*.txt|All Files (*.*)|*.*",
                        wxFD_SAVE);
    if (dialog.ShowModal() == wxID_OK) path = std::string(dialog.GetPath().utf8_str());
  }
  if (path.empty()) return 0;
  // For example, /home/u/logs/a.txt gives /home/u/logs. A path with no slash, or with its only
  // slash in front such as /a.txt, gives an empty folder, and the stored setting then stays as it
  // is.
  std::string chosen_folder = path.substr(0, path.find_last_of('/') == std::string::npos
                                                 ? 0
                                                 : path.find_last_of('/'));
  bool overwrite = false;
  if (access(path.c_str(), F_OK) == 0) {
    int answer = ShowMessageBoxById(61233, 33223, MB_YESNOCANCEL, MB_ICONQUESTION, 2);
    if (answer == IDCANCEL) return 0;
    // Yes empties the file on opening; No keeps its contents and the new log goes after them.
    overwrite = answer == IDYES;
  }
  // Logs hold what the session showed: readable by the user alone.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_APPEND),
                0600);
  if (fd < 0) {
    ShowMessageBox("Cannot open " + path, nullptr, MB_OK, MB_ICONERROR, 1);
    return 0;
  }
  if (settings && !chosen_folder.empty())
    settings->SetString(setting::kLogFileDirectory, chosen_folder.c_str());
  std::string header = LogLine(true);
  // The header goes straight to the descriptor, ahead of anything the engine logs, and a short
  // write counts as failure. Until term_start_logging takes the descriptor, each early return has
  // to close it.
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

// The log ends first, even if the close is then put off. While a session is starting or open, a
// close that can be vetoed is refused and the view is asked to finish the session; the frame stays
// until a later close finds none. A close that cannot be vetoed destroys the frame at once.
void CFrameTerminal::OnCloseEvent(wxCloseEvent& event) {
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
  Destroy();
}
