// The Event Log page of the agent's main window: the entries of the event
// log ring, oldest first, one row each ("Time", "Event", "Message"; each
// row's item data is its ring slot).  The page is filled from the ring
// when it is made and then follows the ring through AddRow and
// RemoveFirstRow, which the program calls for every entry kept and every
// entry dropped (AgentUi::AddEventLogRow and RemoveFirstEventLogRow), also
// while the window is hidden.  A double click (or Enter) on a row shows the
// whole entry with its date in a message box.
//
// The page lives as long as the main window; nothing on it ends its window.
#pragma once

#include <wx/panel.h>

#include <string>

class AgentCommands;
class CGradientPanel;
class wxListCtrl;
class wxListEvent;

class CPageEventLog : public wxPanel {
 public:
  // Control id of the list.
  static constexpr int kIdList = 1006;

  CPageEventLog(wxWindow* parent, AgentCommands& commands);

  // The main window's page frame, which continues its gradient under the
  // page (none: the default background).
  void SetBackgroundPainter(const CGradientPanel* frame);

  // A row for the entry in ring slot `slot`, scrolled into view.
  void AddRow(int level, int slot, const std::string& time_text, const std::string& message);
  // Removes the first (oldest) row.
  void RemoveFirstRow();

  wxListCtrl* list() const { return list_; }

 private:
  void OnActivated(wxListEvent& event);
  void OnPaint(wxPaintEvent& event);

  AgentCommands& commands_;
  wxListCtrl* list_;
  const CGradientPanel* painter_ = nullptr;
};
