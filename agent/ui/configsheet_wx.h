// The agent's configuration sheet: the pages Access control (CPageCrypt),
// Lock (CPageLock) and Logging (CPageLog) over the agent's settings.
//
// Each page loads its settings into its controls when it is made and, once
// it has been shown, writes them back when the sheet ends with OK; a page
// never shown leaves its settings as they were.  OK then saves the settings
// to the registry and applies them (CAgentApp::ApplySettings).  A page
// whose values do not hold (minutes outside 0 to 30000) keeps the sheet
// open on that page with message 61714.
#pragma once

#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/propdlg.h>
#include <wx/textctrl.h>

#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/propsheet_wx.h"

class CAgentApp;
class CAgentSettings;

// Control ids of the pages (each page's own; the same number may stand on
// two pages).
enum ConfigPageControlId {
  // Access control (133).
  kIdcAllowSsh1 = 1019,
  kIdcFipsMode = 1020,
  kIdcAllowAdd = 1017,
  kIdcAllowRemove = 1018,
  kIdcAskBeforeOp = 1008,
  // Lock (138).
  kIdcAutoLock = 1010,
  kIdcAutoLockMinutes = 1021,
  kIdcUnlockOnStartup = 1008,
  kIdcUnlockOnAccess = 1009,
  kIdcChangePassphrase = 1022,
  // Logging (135).
  kIdcLogOps = 1038,
  kIdcLogAdd = 1017,
  kIdcLogDelete = 1010,
  kIdcLogList = 1037,
  kIdcLogLock = 1011,
  kIdcLogInfo = 1012,
  kIdcLogError = 1014,
  kIdcLogFile = 1039,
  kIdcLogBrowse = 1040,
  kIdcLogEmpty = 1044,
};

// What the three pages share: the help context, the shown flag and the
// settings they load and write.
class CConfigPage : public wxPanel, public CAgentSheetPage {
 public:
  CConfigPage(wxWindow* parent, int dialog_id, AgentCommands& commands);
  int HelpContext() const override { return dialog_id_; }
  bool WasShown() const { return shown_; }
  void MarkShown() { shown_ = true; }
  // The page's values hold; otherwise it has told the user why.
  virtual bool CheckValues() { return true; }
  // Copies the controls into the settings.
  virtual void WriteSettings(CAgentSettings& settings) = 0;

 protected:
  AgentCommands& commands_;
  // A check box with id and text id, loaded from the setting.
  wxCheckBox* AddCheck(wxWindow* parent, int id, unsigned int text_id, unsigned int setting);

 private:
  int dialog_id_;
  bool shown_ = false;
};

class CPageCrypt : public CConfigPage {
 public:
  CPageCrypt(wxWindow* parent, AgentCommands& commands);
  void WriteSettings(CAgentSettings& settings) override;
};

class CPageLock : public CConfigPage {
 public:
  CPageLock(wxWindow* parent, AgentCommands& commands);
  bool CheckValues() override;
  void WriteSettings(CAgentSettings& settings) override;

 private:
  void OnChangePassphrase();
};

class CPageLog : public CConfigPage {
 public:
  CPageLog(wxWindow* parent, AgentCommands& commands);
  void WriteSettings(CAgentSettings& settings) override;
  // "..." and "&Empty log file".
  void OnBrowse();
  void OnEmpty();
};

class CAgentConfigSheet : public CMyPropertySheet<wxPropertySheetDialog> {
 public:
  CAgentConfigSheet(AgentCommands& commands, wxWindow* parent);
  CConfigPage* Page(size_t i) const;
  // Writes the values of every page that was shown into the settings.
  void WriteShownPages(CAgentSettings& settings);

 private:
  void OnOk();
};

// Opens the configuration sheet: when one is open already, only raises the
// open modal dialog; otherwise asks for the agent passphrase (reason 153;
// refused: nothing opens), then runs the sheet through
// AgentCommands::RunModalDialog.  OK saves and applies the settings.  The
// automatic lock is re-armed when the sheet opens and when it closes.
void RunConfigurationSheet(AgentCommands& commands, wxWindow* parent);
// The configuration sheet while RunConfigurationSheet runs it, else null.
CAgentConfigSheet* OpenConfigurationSheet();
