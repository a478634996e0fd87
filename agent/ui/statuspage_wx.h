// The main window's Status page: the status list over the status summary.
// The main window puts it in its page book and calls RefreshStatus at
// each of its refreshes; the links go to the program through
// AgentCommands ("Add key..." to OpenKeysImport, "Settings" to
// OpenConfiguration).
//
// The page, its summary and its list live as long as the main window.
// GUI thread only.
#pragma once

#include <wx/panel.h>

#include <memory>

#include "agent/ui/statussummary.h"

class AgentCommands;
class CStatusListCtrl;

class CPageStatus : public wxPanel {
 public:
  // The list's control id.
  static constexpr int kListId = 1037;

  CPageStatus(wxWindow* parent, AgentCommands& commands, wxWindowID id = wxID_ANY);
  ~CPageStatus() override;

  // Brings every row up to date; only rows that changed are redrawn.
  void RefreshStatus();

  CStatusListCtrl& List() { return *list_; }
  CStatusSummary& Summary() { return *summary_; }

 private:
  class Links;
  void OnStatusLink(wxCommandEvent& event);
  void OnPaint(wxPaintEvent& event);

  std::unique_ptr<CAgentStatusSource> source_;
  std::unique_ptr<Links> links_;
  std::unique_ptr<CStatusSummary> summary_;
  CStatusListCtrl* list_ = nullptr;
};
