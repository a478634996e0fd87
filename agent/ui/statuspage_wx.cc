// The Status page: its list, its rows and where its links lead.
#include "agent/ui/statuspage_wx.h"

#include <wx/dcclient.h>
#include <wx/sizer.h>

#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/colours.h"
#include "agent/ui/gradientpanel_wx.h"
#include "agent/ui/statuslist_wx.h"

namespace {

// The list's images, 0 to 5: available / loaded, locked, corrupted, and
// three more that no row shows.
constexpr CStatusListCtrl::PictureIds kStatusPictures = {265, 266, 264, 263, 269, 119};
constexpr RgbColour kBlack(0, 0, 0);
constexpr RgbColour kLinkBlue(0, 0, 255);

}  // namespace

// Passes the actions that status links ask for on to the program's commands. It holds only a
// reference, so the commands must outlive the page.
class CPageStatus::Links : public StatusLinkActions {
 public:
  explicit Links(AgentCommands& commands) : commands_(commands) {}
  void OpenKeysImport() override { commands_.OpenKeysImport(); }
  void OpenConfiguration() override { commands_.OpenConfiguration(); }

 private:
  AgentCommands& commands_;
};

// The summary is built on *source_ and *links_, so both must exist first. Members are initialised
// in the order of their declaration, not of this list, so the class has to declare summary_ after
// them.
CPageStatus::CPageStatus(wxWindow* parent, AgentCommands& commands, wxWindowID id)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE),
      source_(std::make_unique<CAgentStatusSource>(commands.App())),
      links_(std::make_unique<Links>(commands)),
      summary_(std::make_unique<CStatusSummary>(*source_, *links_)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // Created as a child window, so wxWidgets deletes it together with the page.
  list_ = new CStatusListCtrl(this, kListId);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(list_, 1, wxEXPAND);
  SetSizer(sizer);
  list_->Initialise(kStatusPictures, false, ParseColourString(kColourBackground), kBlack,
                    kLinkBlue, ParseColourString(kColourBorder));
  // Fills the list with rows whose records the summary owns; the list keeps pointers to them.
  summary_->Populate(list_);
  Bind(EVT_STATUS_LINK, &CPageStatus::OnStatusLink, this);
  Bind(wxEVT_PAINT, &CPageStatus::OnPaint, this);
}

// Defined here, after Links is complete, since deleting an object through a unique_ptr needs its
// full type.
CPageStatus::~CPageStatus() = default;

void CPageStatus::RefreshStatus() { summary_->UpdateAll(); }

void CPageStatus::SetPageFrame(CGradientPanel* frame) {
  frame_ = frame;
  // The page and the list each paint their own background from the frame, so both need the
  // pointer.
  list_->SetPageFrame(frame);
  Refresh();
}

size_t CPageStatus::MergePalette(std::vector<RgbColour>* palette, int tolerance) const {
  return list_->MergePalette(palette, tolerance);
}

void CPageStatus::OnStatusLink(wxCommandEvent& event) {
  // The list stored the target as an untyped pointer, and the cast must name the same type. A link
  // without a target is ignored.
  auto* target = static_cast<CStatusItem*>(event.GetClientData());
  if (target) target->OnLink(event.GetInt());
}

void CPageStatus::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (frame_) {
    frame_->PaintChildBackground(this, dc);
    return;
  }
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(GetBackgroundColour()));
  dc.DrawRectangle(GetClientRect());
}
