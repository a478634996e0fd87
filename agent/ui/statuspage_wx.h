// The main window's Status page: the status list over the status summary.
// The main window puts it in its page book, gives it the page frame
// (SetPageFrame), merges the list's pictures into its colour list
// (MergePalette) and calls RefreshStatus at each of its refreshes.  The
// links go to the program through AgentCommands ("Add key..." to
// OpenKeysImport, "Settings" to OpenConfiguration).
//
// The page, its summary and its list live as long as the main window.
// GUI thread only.
#pragma once

#include <wx/panel.h>

#include <memory>
#include <vector>

#include "agent/ui/colours.h"
#include "agent/ui/statussummary.h"

class AgentCommands;
class CGradientPanel;
class CStatusListCtrl;

class CPageStatus : public wxPanel {
 public:
  // The list's control id.
  static constexpr int kListId = 1037;

  CPageStatus(wxWindow* parent, AgentCommands& commands, wxWindowID id = wxID_ANY);
  ~CPageStatus() override;

  // Brings every row up to date; only rows that changed are redrawn.
  void RefreshStatus();
  // The frame around the pages: it paints the page's and the list's
  // background and carries the caption "Summary".  Null for none.
  void SetPageFrame(CGradientPanel* frame);
  // The list's six pictures merged into the main window's colour list.
  size_t MergePalette(std::vector<RgbColour>* palette, int tolerance) const;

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
  CGradientPanel* frame_ = nullptr;
};
