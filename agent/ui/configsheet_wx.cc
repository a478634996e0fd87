// The configuration sheet's pages: layout, loading and writing the
// settings, the minutes check, the log file chooser and emptier.
#include "agent/ui/configsheet_wx.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "agent/core/agentapp.h"
#include "agent/core/agentservices.h"
#include "agent/core/agentsettings.h"
#include "agent/res/agentstrings.h"

namespace {

// Ids for LoadAgentString. kStrIntegerRange is a format that takes the lower and the upper limit;
// the two log-emptying texts serve both the message box and the event log entry.
enum : unsigned int {
  kStrConfigReason = 153,
  kStrConfigCaption = 154,
  kStrLogEmptied = 261,
  kStrLogNotEmptied = 262,
  kStrIntegerRange = 61714,
  kStrPageCrypt = 47200,
  kStrPageLock = 47201,
  kStrPageLog = 47202,
  kStrGroupCryptography = 47203,
  kStrGroupOperations = 47204,
  kStrAllowSsh1 = 47205,
  kStrFipsOnly = 47206,
  kStrAllowAdd = 47207,
  kStrAllowRemove = 47208,
  kStrAskBeforeOp = 47209,
  kStrSsh1Note = 47210,
  kStrFipsNote = 47211,
  kStrOperationsNote = 47212,
  kStrAutoLock = 47220,
  kStrMinutesOfInactivity = 47221,
  kStrUnlockOnStartup = 47222,
  kStrUnlockOnAccess = 47223,
  kStrChangePassphrase = 47224,
  kStrPassphraseNote = 47225,
  kStrGroupUnlockRequests = 47226,
  kStrLogOps = 47240,
  kStrLogAdd = 47241,
  kStrLogDelete = 47242,
  kStrLogList = 47243,
  kStrLogLock = 47244,
  kStrLogInfo = 47245,
  kStrLogError = 47246,
  kStrBrowse = 47247,
  kStrEmptyLog = 47248,
  kStrGroupLogFilters = 47249,
  kStrLogFiltersNote = 47250,
  kStrGroupLogFile = 47251,
  kStrLogFileNote = 47252,
  kStrLogFileFilter = 47253,
};

// Each page id is the panel's window id and also what HelpContext() returns. It must differ from
// the ids of the page's own controls, because FindWindow on a page tests the page itself first.
constexpr int kPageCryptId = 133;
constexpr int kPageLockId = 138;
constexpr int kPageLogId = 135;
// Both limits are allowed values. The same pair feeds the test and the warning text, so the two
// cannot disagree.
constexpr int kMinutesMin = 0;
constexpr int kMinutesMax = 30000;
// The text width of the pages' explanations, in pixels.
constexpr int kNoteWidth = 400;
// The name the log file chooser offers when the path is empty.
const char kDefaultLogName[] = "kv-ssh-aa";

wxString Text(unsigned int id) { return wxString::FromUTF8(LoadAgentString(id)); }

// Wrap breaks the text once, at a width scaled for the display; the note does not reflow when the
// sheet is resized.
wxStaticText* Note(wxWindow* parent, unsigned int id) {
  auto* note = new wxStaticText(parent, wxID_ANY, Text(id));
  note->Wrap(parent->FromDIP(kNoteWidth));
  return note;
}

// A whole number in [low, high] with nothing else but spaces around it.
bool ParseInRange(const std::string& text, int low, int high, int* value) {
  // strtol itself skips leading white space and accepts a sign, so " 15" and "+15" both give 15.
  const char* start = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it; without this reset an old ERANGE would
  // reject a good number.
  errno = 0;
  long number = std::strtol(start, &end, 10);
  // end still at start means no digits were found, as in "" or "abc".
  if (end == start || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Whatever is left after the trailing blanks rejects the text: "1.5" stops at the point, "12 5"
  // at the 5.
  if (*end) return false;
  // Compared as long, before narrowing. Where long has 64 bits, 4294967301 would become 5 as an
  // int and pass. On any failure *value keeps its old content.
  if (number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

// Points at the sheet on RunConfigurationSheet's stack while its modal loop runs; it also serves
// as the guard against opening a second sheet.
CAgentConfigSheet* g_open_sheet = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// The pages' common part

CConfigPage::CConfigPage(wxWindow* parent, int dialog_id, AgentCommands& commands)
    : wxPanel(parent, dialog_id), commands_(commands), dialog_id_(dialog_id) {}

// The setting is read once, here; later changes to it do not reach the box. The parent may be a
// group's static box, since the page's FindWindow searches nested children too.
wxCheckBox* CConfigPage::AddCheck(wxWindow* parent, int id, unsigned int text_id,
                                  unsigned int setting) {
  auto* box = new wxCheckBox(parent, id, Text(text_id));
  box->SetValue(commands_.App().Settings().GetBool(setting));
  return box;
}

namespace {

// The search stays inside the given page, which is why two pages can use the same id number. If
// the id yields no check box, the setting stays unchanged.
void WriteCheck(wxWindow* page, int id, unsigned int setting, CAgentSettings& settings) {
  auto* box = dynamic_cast<wxCheckBox*>(page->FindWindow(id));
  if (box) settings.SetBool(setting, box->GetValue());
}

}  // namespace

// ---------------------------------------------------------------------------
// Access control

CPageCrypt::CPageCrypt(wxWindow* parent, AgentCommands& commands)
    : CConfigPage(parent, kPageCryptId, commands) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* crypto = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrGroupCryptography));
  // Controls of a group are made as children of its static box, not of the page, as wx recommends
  // for wxStaticBoxSizer.
  wxWindow* box = crypto->GetStaticBox();
  crypto->Add(AddCheck(box, kIdcAllowSsh1, kStrAllowSsh1, kSetAllowSSH1Access), 0, wxALL, 4);
  crypto->Add(Note(box, kStrSsh1Note), 0, wxLEFT | wxRIGHT | wxBOTTOM, 4);
  crypto->Add(AddCheck(box, kIdcFipsMode, kStrFipsOnly, kSetFipsMode), 0, wxALL, 4);
  crypto->Add(Note(box, kStrFipsNote), 0, wxLEFT | wxRIGHT | wxBOTTOM, 4);
  top->Add(crypto, 0, wxEXPAND | wxALL, 6);

  auto* ops = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrGroupOperations));
  box = ops->GetStaticBox();
  ops->Add(AddCheck(box, kIdcAllowAdd, kStrAllowAdd, kSetAllowAgentADD), 0, wxALL, 4);
  ops->Add(AddCheck(box, kIdcAllowRemove, kStrAllowRemove, kSetAllowAgentREMOVE), 0, wxALL, 4);
  ops->Add(Note(box, kStrOperationsNote), 0, wxALL, 4);
  ops->Add(AddCheck(box, kIdcAskBeforeOp, kStrAskBeforeOp, kSetAskBeforeAgentOp), 0, wxALL, 4);
  top->Add(ops, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  SetSizer(top);
}

// Mirrors the constructor: each id must be paired with the same setting in both places, or OK
// would store one box's state under another setting. A new check box needs a line in each.
void CPageCrypt::WriteSettings(CAgentSettings& settings) {
  WriteCheck(this, kIdcAllowSsh1, kSetAllowSSH1Access, settings);
  WriteCheck(this, kIdcFipsMode, kSetFipsMode, settings);
  WriteCheck(this, kIdcAllowAdd, kSetAllowAgentADD, settings);
  WriteCheck(this, kIdcAllowRemove, kSetAllowAgentREMOVE, settings);
  WriteCheck(this, kIdcAskBeforeOp, kSetAskBeforeAgentOp, settings);
}

// ---------------------------------------------------------------------------
// Lock

CPageLock::CPageLock(wxWindow* parent, AgentCommands& commands)
    : CConfigPage(parent, kPageLockId, commands) {
  CAgentSettings& settings = commands_.App().Settings();
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* lock_row = new wxBoxSizer(wxHORIZONTAL);
  lock_row->Add(AddCheck(this, kIdcAutoLock, kStrAutoLock, kSetAutoLockCheck), 0,
                wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // The stored number is shown unchecked. A stored 40000 would appear as it is and have to be
  // corrected before the user can leave the page or press OK.
  auto* minutes = new wxTextCtrl(this, kIdcAutoLockMinutes,
                                 wxString::Format("%d", settings.GetInt(kSetAutoLockMinutes)),
                                 wxDefaultPosition, wxSize(FromDIP(60), -1));
  lock_row->Add(minutes, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  lock_row->Add(new wxStaticText(this, wxID_ANY, Text(kStrMinutesOfInactivity)), 0,
                wxALIGN_CENTER_VERTICAL);
  top->Add(lock_row, 0, wxALL, 10);

  auto* unlock = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrGroupUnlockRequests));
  wxWindow* box = unlock->GetStaticBox();
  unlock->Add(AddCheck(box, kIdcUnlockOnStartup, kStrUnlockOnStartup, kSetUnlockOnStartup), 0,
              wxALL, 4);
  unlock->Add(AddCheck(box, kIdcUnlockOnAccess, kStrUnlockOnAccess, kSetUnlockOnAccess), 0,
              wxALL, 4);
  top->Add(unlock, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);

  top->Add(Note(this, kStrPassphraseNote), 0, wxALL, 10);
  auto* change = new wxButton(this, kIdcChangePassphrase, Text(kStrChangePassphrase));
  change->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChangePassphrase(); });
  top->Add(change, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizer(top);
}

// The minutes are checked even when the automatic lock box is clear. "0" and "30000" pass;
// "30001", "-1" and an empty field do not.
bool CPageLock::CheckValues() {
  auto* minutes = static_cast<wxTextCtrl*>(FindWindow(kIdcAutoLockMinutes));
  int value = 0;
  if (ParseInRange(minutes->GetValue().ToStdString(), kMinutesMin, kMinutesMax, &value))
    return true;
  commands_.App().MessageBoxText(FormatAgentString(kStrIntegerRange, {kMinutesMin, kMinutesMax}),
                                 kAgentBoxIconWarning);
  // Done after the message, so that the focus ends up in the field; with the text selected, typing
  // replaces the rejected entry.
  minutes->SetFocus();
  minutes->SelectAll();
  return false;
}

// Parses the text again because CheckValues keeps no number. OnOk has already refused bad text;
// should some arrive anyway, the stored minutes stay as they were.
void CPageLock::WriteSettings(CAgentSettings& settings) {
  WriteCheck(this, kIdcAutoLock, kSetAutoLockCheck, settings);
  WriteCheck(this, kIdcUnlockOnStartup, kSetUnlockOnStartup, settings);
  WriteCheck(this, kIdcUnlockOnAccess, kSetUnlockOnAccess, settings);
  auto* minutes = static_cast<wxTextCtrl*>(FindWindow(kIdcAutoLockMinutes));
  int value = 0;
  if (ParseInRange(minutes->GetValue().ToStdString(), kMinutesMin, kMinutesMax, &value))
    settings.SetInt(kSetAutoLockMinutes, value);
}

// Takes effect at once rather than with OK; cancelling the sheet does not take it back.
void CPageLock::OnChangePassphrase() { commands_.App().ChangeAgentPassphrase(); }

// ---------------------------------------------------------------------------
// Logging

CPageLog::CPageLog(wxWindow* parent, AgentCommands& commands)
    : CConfigPage(parent, kPageLogId, commands) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* filters = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrGroupLogFilters));
  wxWindow* box = filters->GetStaticBox();
  filters->Add(Note(box, kStrLogFiltersNote), 0, wxALL, 4);
  // The order of this table is the order on the page. WriteSettings repeats the id and setting
  // pairs by hand, so a new filter goes into both.
  const struct {
    int id;
    unsigned int text;
    unsigned int setting;
  } checks[] = {
      {kIdcLogOps, kStrLogOps, kSetLogOps},       {kIdcLogAdd, kStrLogAdd, kSetLogAdd},
      {kIdcLogDelete, kStrLogDelete, kSetLogDelete}, {kIdcLogList, kStrLogList, kSetLogList},
      {kIdcLogLock, kStrLogLock, kSetLogLock},    {kIdcLogInfo, kStrLogInfo, kSetLogInfo},
      {kIdcLogError, kStrLogError, kSetLogError},
  };
  for (const auto& check : checks)
    filters->Add(AddCheck(box, check.id, check.text, check.setting), 0,
                 wxLEFT | wxRIGHT | wxBOTTOM, 4);
  top->Add(filters, 0, wxEXPAND | wxALL, 6);

  auto* file = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrGroupLogFile));
  box = file->GetStaticBox();
  file->Add(Note(box, kStrLogFileNote), 0, wxALL, 4);
  auto* path_row = new wxBoxSizer(wxHORIZONTAL);
  // The settings hold the path as UTF-8 bytes. WriteSettings and OnEmpty convert back with
  // wxConvUTF8, so names outside ASCII survive whatever the locale. Proportion 1 gives the field
  // the row's spare width.
  path_row->Add(new wxTextCtrl(box, kIdcLogFile,
                               wxString::FromUTF8(
                                   commands_.App().Settings().GetString(kSetLogToFile))),
                1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  auto* browse =
      new wxButton(box, kIdcLogBrowse, Text(kStrBrowse), wxDefaultPosition, wxSize(FromDIP(36), -1));
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
  path_row->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
  file->Add(path_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
  auto* empty = new wxButton(box, kIdcLogEmpty, Text(kStrEmptyLog));
  empty->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEmpty(); });
  file->Add(empty, 0, wxALL, 4);
  top->Add(file, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  SetSizer(top);
}

void CPageLog::WriteSettings(CAgentSettings& settings) {
  WriteCheck(this, kIdcLogOps, kSetLogOps, settings);
  WriteCheck(this, kIdcLogAdd, kSetLogAdd, settings);
  WriteCheck(this, kIdcLogDelete, kSetLogDelete, settings);
  WriteCheck(this, kIdcLogList, kSetLogList, settings);
  WriteCheck(this, kIdcLogLock, kSetLogLock, settings);
  WriteCheck(this, kIdcLogInfo, kSetLogInfo, settings);
  WriteCheck(this, kIdcLogError, kSetLogError, settings);
  auto* path = static_cast<wxTextCtrl*>(FindWindow(kIdcLogFile));
  // Stored as typed: this page does not override CheckValues, and an empty path is written as an
  // empty string.
  settings.SetString(kSetLogToFile, path->GetValue().ToStdString(wxConvUTF8));
}

// Changes only the text field; the setting follows when the sheet ends with OK.
void CPageLog::OnBrowse() {
  auto* path = static_cast<wxTextCtrl*>(FindWindow(kIdcLogFile));
  wxString current = path->GetValue();
  if (current.empty()) current = kDefaultLogName;
  wxString folder, name, ext;
  // The chooser takes folder and file name separately: "/home/u/agent.log" splits into "/home/u",
  // "agent" and "log". The extension comes without its dot, so the next step rebuilds "agent.log".
  wxFileName::SplitPath(current, &folder, &name, &ext);
  if (!ext.empty()) name += "." + ext;
  wxFileDialog chooser(wxGetTopLevelParent(this), wxFileSelectorPromptStr, folder, name,
                       Text(kStrLogFileFilter), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  const int answer = commands_.RunModalDialog(chooser);
  // Comes before the answer is tested, so the sheet is raised after a cancelled chooser too.
  if (wxWindow* sheet = wxGetTopLevelParent(this)) sheet->Raise();
  if (answer != wxID_OK) return;
  wxString chosen = chooser.GetPath();
  // The log filter's extension when the name has none.
  if (chooser.GetFilterIndex() == 0 && wxFileName(chosen).GetExt().empty()) chosen += ".log";
  path->SetValue(chosen);
}

// Works on the path now in the field, even one not yet confirmed with OK, and at once: Cancel does
// not bring the contents back.
void CPageLog::OnEmpty() {
  auto* path = static_cast<wxTextCtrl*>(FindWindow(kIdcLogFile));
  const std::string file = path->GetValue().ToStdString(wxConvUTF8);
  if (file.empty()) return;
  CAgentApp& app = commands_.App();
  // Opening does the whole job: O_TRUNC cuts the file to zero length. O_CREAT makes a missing
  // file, which therefore also counts as emptied; mode 0600 applies only to a file created here
  // and leaves an existing file's permissions alone.
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    app.MessageBoxId(kStrLogNotEmptied, kAgentBoxIconWarning);
    app.LogEvent(kAgentLogError, LoadAgentString(kStrLogNotEmptied), nullptr);
    return;
  }
  close(fd);
  app.MessageBoxId(kStrLogEmptied, kAgentBoxIconInformation);
  app.LogEvent(kAgentLogInfo, LoadAgentString(kStrLogEmptied), nullptr);
}

// ---------------------------------------------------------------------------
// The sheet

CAgentConfigSheet::CAgentConfigSheet(AgentCommands& commands, wxWindow* parent)
    : CMyPropertySheet<wxPropertySheetDialog>(commands) {
  // The book exists only after Create, and the pages need it as their parent, so the order of
  // these steps matters.
  Create(parent, wxID_ANY, Text(kStrConfigCaption));
  CreateButtons(wxOK | wxCANCEL | wxHELP);
  wxBookCtrlBase* book = GetBookCtrl();
  book->AddPage(new CPageCrypt(book, commands), Text(kStrPageCrypt), true);
  book->AddPage(new CPageLock(book, commands), Text(kStrPageLock));
  book->AddPage(new CPageLog(book, commands), Text(kStrPageLog));
  // Page 0 was selected before the handlers below were bound, so no event marks it. Without this
  // call, edits on the first page would be dropped on OK.
  Page(0)->MarkShown();
  // Leaving a page checks it first, as OK does.
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGING, [this](wxBookCtrlEvent& event) {
    // With no old page the selection is -1, which becomes a huge size_t; Page then returns null
    // and the change goes ahead.
    CConfigPage* from = Page(static_cast<size_t>(event.GetOldSelection()));
    if (from && !from->CheckValues()) event.Veto();
  });
  // Sent only after a change has really happened, so a vetoed change does not mark its target as
  // shown.
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
    if (CConfigPage* to = Page(static_cast<size_t>(event.GetSelection()))) to->MarkShown();
  });
  // The handler does not skip the event, so wx's own OK handling does not run and the sheet closes
  // only through EndModal in OnOk. Cancel keeps the wx default.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
  RouteHelp();
  // Runs after the pages are added, because the dialog is sized to fit them.
  LayoutDialog();
  Centre();
}

// Null past the last page; WriteShownPages relies on that to end its loop. The const_cast is there
// because GetBookCtrl is not const.
CConfigPage* CAgentConfigSheet::Page(size_t i) const {
  wxBookCtrlBase* book = const_cast<CAgentConfigSheet*>(this)->GetBookCtrl();
  if (!book || i >= book->GetPageCount()) return nullptr;
  return dynamic_cast<CConfigPage*>(book->GetPage(i));
}

void CAgentConfigSheet::OnOk() {
  wxBookCtrlBase* book = GetBookCtrl();
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    CConfigPage* page = Page(i);
    // A page never shown cannot hold up OK: a stored value out of range on an unopened Lock page
    // is neither checked nor rewritten.
    if (!page || !page->WasShown()) continue;
    if (!page->CheckValues()) {
      // ChangeSelection, unlike SetSelection, sends no page events, so the veto handler does not
      // check the page being left in the middle of this loop.
      if (static_cast<size_t>(book->GetSelection()) != i) book->ChangeSelection(i);
      return;
    }
  }
  // Nothing has been written yet; the values stay in the controls until RunConfigurationSheet
  // collects them.
  EndModal(wxID_OK);
}

void CAgentConfigSheet::WriteShownPages(CAgentSettings& settings) {
  for (size_t i = 0; Page(i); ++i)
    if (Page(i)->WasShown()) Page(i)->WriteSettings(settings);
}

// The sheet is a local object of RunConfigurationSheet, so callers must not keep this pointer
// beyond the modal run.
CAgentConfigSheet* OpenConfigurationSheet() { return g_open_sheet; }

void RunConfigurationSheet(AgentCommands& commands, wxWindow* parent) {
  // Tested before the unlock request, so a second call does not ask for the passphrase again.
  if (g_open_sheet) {
    commands.BringModalToFront();
    return;
  }
  CAgentApp& app = commands.App();
  if (!app.RequestUnlock(LoadAgentString(kStrConfigReason), false)) return;
  // Made only after the unlock succeeded. It lives until this function returns, so its controls
  // can still be read after the modal loop has ended.
  CAgentConfigSheet sheet(commands, parent);
  app.RearmAutoLock();
  g_open_sheet = &sheet;
  const int answer = commands.RunModalDialog(sheet);
  // Cleared before the settings are applied, so OpenConfigurationSheet() already returns null
  // while ApplySettings runs.
  g_open_sheet = nullptr;
  if (answer == wxID_OK) {
    CAgentSettings& settings = app.Settings();
    // Save and ApplySettings must follow this step, since until now the edits exist only in the
    // controls. After Cancel the whole block is skipped and those edits are lost with the sheet.
    sheet.WriteShownPages(settings);
    // A failed save is not reported: the settings in memory apply all the same.
    settings.Save();
    app.ApplySettings();
  }
  // Reached after OK and Cancel alike, and after any new lock values are in the settings.
  app.RearmAutoLock();
}
