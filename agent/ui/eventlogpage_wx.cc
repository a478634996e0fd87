// The Event Log page: a report list over the agent's event log ring.
#include "agent/ui/eventlogpage_wx.h"

#include <wx/dcclient.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "agent/core/agentapp.h"
#include "agent/core/agentservices.h"
#include "agent/core/eventlog.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/eventlogpage.h"
#include "agent/ui/gradientpanel_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned int {
  kStrColumnTime = 46006,
  kStrColumnEvent = 46007,
  kStrColumnMessage = 46008,
};

wxString Text(unsigned int id) { return WxTextFromBytes(LoadAgentString(id)); }

// The columns' widths are pixels of a font whose average character is six
// pixels wide (four dialog units); they grow with the page's font.
int ColumnWidth(const wxWindow* page, int pixels) {
  return page->ConvertDialogToPixels(wxSize(pixels * 4 / 6, 0)).x;
}

// Passes the ring's rows to a page as the event log hands them out.
class PageFiller : public AgentLogObserver {
 public:
  explicit PageFiller(CPageEventLog& page) : page_(page) {}
  void OnLogRowAdded(int level, int slot, const std::string& time_text,
                     const std::string& message) override {
    page_.AddRow(level, slot, time_text, message);
  }
  void OnLogFirstRowRemoved() override { page_.RemoveFirstRow(); }
  void OnLogChanged() override {}

 private:
  CPageEventLog& page_;
};

}  // namespace

CPageEventLog::CPageEventLog(wxWindow* parent, AgentCommands& commands)
    : wxPanel(parent, wxID_ANY), commands_(commands) {
  list_ = new wxListCtrl(this, kIdList, wxDefaultPosition, wxDefaultSize,
                         wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN | wxTAB_TRAVERSAL);
  // The list takes the whole page, whatever room the frame leaves it.
  wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(list_, 1, wxEXPAND);
  SetSizer(sizer);
  list_->AppendColumn(Text(kStrColumnTime), wxLIST_FORMAT_LEFT, ColumnWidth(this, 60));
  list_->AppendColumn(Text(kStrColumnEvent), wxLIST_FORMAT_LEFT, ColumnWidth(this, 60));
  list_->AppendColumn(Text(kStrColumnMessage), wxLIST_FORMAT_LEFT, ColumnWidth(this, 400));
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CPageEventLog::OnActivated, this);
  Bind(wxEVT_PAINT, &CPageEventLog::OnPaint, this);

  // Entries logged before the page was made are in the ring.
  PageFiller filler(*this);
  commands_.App().EventLog().FillEventLogPage(filler);
}

void CPageEventLog::SetBackgroundPainter(const CGradientPanel* frame) {
  painter_ = frame;
  Refresh();
}

void CPageEventLog::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (painter_) painter_->PaintChildBackground(this, dc);
}

void CPageEventLog::AddRow(int level, int slot, const std::string& time_text,
                           const std::string& message) {
  const long row = list_->InsertItem(list_->GetItemCount(), WxTextFromBytes(time_text));
  if (row < 0) return;
  list_->SetItem(row, 1, WxTextFromBytes(CEventLog::LevelName(level)));
  list_->SetItem(row, 2, WxTextFromBytes(message));
  list_->SetItemData(row, slot);
  list_->EnsureVisible(row);
}

void CPageEventLog::RemoveFirstRow() {
  if (list_->GetItemCount() > 0) list_->DeleteItem(0);
}

void CPageEventLog::OnActivated(wxListEvent&) {
  const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row < 0) return;
  const long slot = static_cast<long>(list_->GetItemData(row));
  if (slot < 0 || slot >= kAgentLogSlots) return;
  CAgentApp& app = commands_.App();
  app.MessageBoxText(EventLogEntryText(app.EventLog().GetLogEntry(static_cast<int>(slot))),
                     kAgentBoxOk);
}
