// The agent's main window: layout from the window's template in dialog
// units, the page switching, the Lock and Help buttons, hiding instead of
// closing, and the button band's painting.
#include "agent/ui/mainwindow_wx.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/utils.h>

#include "agent/core/agentapp.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/colours.h"
#include "agent/ui/eventlogpage_wx.h"
#include "agent/ui/gradient_wx.h"
#include "agent/ui/keyspage_wx.h"
#include "agent/ui/statuspage_wx.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "AgentMainDlg"
#include "qsh32/core/sshdebug.h"

namespace {

enum : unsigned int {
  kStrCaption = 176,
  kStrLock = 236,
  kStrUnlock = 237,
  kStrHelp = 46001,
  kStrClose = 46002,
  kStrNavStatus = 46003,
  kStrNavEventLog = 46004,
  kStrNavKeys = 46005,
};

// Help contexts of the pages, in page order.
constexpr int kHelpContexts[] = {131, 143, 183};

// The window and its controls, dialog units.
const wxSize kWindowSize(388, 269);
struct ControlPlace {
  int id;
  int x, y, w, h;
};
constexpr ControlPlace kPlaces[] = {
    {CAgentMainDlg::kIdNavList, 5, 51, 82, 167},
    {CAgentMainDlg::kIdButtonBand, 93, 226, 252, 14},
    {CAgentMainDlg::kIdHelp, 272, 250, 50, 14},
    {CAgentMainDlg::kIdClose, 329, 250, 50, 14},
    {CAgentMainDlg::kIdPageFrame, 88, 44, 292, 174},
    {CAgentMainDlg::kIdBanner, 6, 7, 375, 37},
    {CAgentMainDlg::kIdSmallPicture, 24, 184, 40, 40},
    {CAgentMainDlg::kIdLock, 93, 250, 50, 14},
};

wxString Text(unsigned int id) { return WxTextFromBytes(LoadAgentString(id)); }

}  // namespace

CAgentMainDlg::CAgentMainDlg(AgentCommands& commands, wxWindow* owner)
    : wxDialog(owner, wxID_ANY, Text(kStrCaption), wxDefaultPosition, wxDefaultSize, wxCAPTION),
      commands_(commands) {
  SetClientSize(ConvertDialogToPixels(kWindowSize));
  auto place = [this](int id) {
    for (const ControlPlace& p : kPlaces)
      if (p.id == id)
        return wxRect(ConvertDialogToPixels(wxPoint(p.x, p.y)),
                      ConvertDialogToPixels(wxSize(p.w, p.h)));
    return wxRect();
  };

  // Colours.
  low_colour_ = !WindowHasRichColours(this);
  if (low_colour_) {
    background_ = band_start_ = band_end_ = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
    line_ = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
  } else {
    background_ = ToWxColour(ParseColourString(kColourBackground));
    band_start_ = ToWxColour(ParseColourString(kColourBandStart));
    band_end_ = ToWxColour(ParseColourString(kColourBandEnd));
    line_ = ToWxColour(ParseColourString(kColourBorder));
  }
  SetBackgroundColour(background_);

  // The page frame first, so that the book above it is drawn over it.
  const wxRect frame = place(kIdPageFrame);
  frame_ = new wxPanel(this, kIdPageFrame, frame.GetPosition(), frame.GetSize());
  banner_ = new wxPanel(this, kIdBanner, place(kIdBanner).GetPosition(), place(kIdBanner).GetSize());
  small_picture_ = new wxPanel(this, kIdSmallPicture, place(kIdSmallPicture).GetPosition(),
                               place(kIdSmallPicture).GetSize());
  band_ = new wxWindow(this, kIdButtonBand, place(kIdButtonBand).GetPosition(),
                       place(kIdButtonBand).GetSize());
  band_->Hide();

  wxListBox* nav = new wxListBox(this, kIdNavList, place(kIdNavList).GetPosition(),
                                 place(kIdNavList).GetSize());
  nav->Append(Text(kStrNavStatus));
  nav->Append(Text(kStrNavEventLog));
  nav->Append(Text(kStrNavKeys));
  nav->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
    static constexpr int kCommands[] = {kCmdStatus, kCmdEventLog, kCmdKeys};
    if (e.GetSelection() >= 0 && e.GetSelection() < 3)
      QueueEvent(new wxCommandEvent(wxEVT_MENU, kCommands[e.GetSelection()]));
  });
  nav->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { Hide(); });
  nav_ = nav;

  // The pages inside the frame.
  book_ = new wxSimplebook(this, wxID_ANY, wxPoint(frame.x + 3, frame.y + 1),
                           wxSize(frame.width - 5, frame.height - 7));
  status_page_ = new CPageStatus(book_, commands_);
  event_log_page_ = new CPageEventLog(book_, commands_);
  keys_page_ = new CPageAgentKeys(book_, commands_);
  book_->AddPage(status_page_, wxString());
  book_->AddPage(event_log_page_, wxString());
  book_->AddPage(keys_page_, wxString());

  lock_ = new wxButton(this, kIdLock, Text(kStrLock), place(kIdLock).GetPosition(),
                       place(kIdLock).GetSize());
  new wxButton(this, kIdHelp, Text(kStrHelp), place(kIdHelp).GetPosition(), place(kIdHelp).GetSize());
  new wxButton(this, kIdClose, Text(kStrClose), place(kIdClose).GetPosition(),
               place(kIdClose).GetSize());

  Bind(wxEVT_MENU, &CAgentMainDlg::OnNavCommand, this, kCmdStatus);
  Bind(wxEVT_MENU, &CAgentMainDlg::OnNavCommand, this, kCmdEventLog);
  Bind(wxEVT_MENU, &CAgentMainDlg::OnNavCommand, this, kCmdKeys);
  Bind(wxEVT_BUTTON, &CAgentMainDlg::OnLockButton, this, kIdLock);
  Bind(wxEVT_BUTTON, &CAgentMainDlg::OnHelp, this, kIdHelp);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); }, kIdClose);
  Bind(wxEVT_HELP, &CAgentMainDlg::OnHelpKey, this);
  Bind(wxEVT_CHAR_HOOK, &CAgentMainDlg::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CAgentMainDlg::OnClose, this);
  Bind(wxEVT_ACTIVATE, &CAgentMainDlg::OnActivate, this);
  Bind(wxEVT_PAINT, &CAgentMainDlg::OnPaint, this);

  nav->SetSelection(0);
  Refresh();
  ShowPage(kPageStatus);
  nav_->SetFocus();
}

void CAgentMainDlg::Refresh() {
  status_page_->RefreshStatus();
  const wxString label = Text(commands_.App().IsLocked() ? kStrUnlock : kStrLock);
  if (lock_->GetLabel() != label) lock_->SetLabel(label);
  keys_page_->Refresh();
}

int CAgentMainDlg::HelpContext() const {
  const int page = book_->GetSelection();
  return page >= 0 && page < static_cast<int>(std::size(kHelpContexts)) ? kHelpContexts[page] : 0;
}

void CAgentMainDlg::ShowPage(int page) {
  book_->ChangeSelection(page);
  book_->wxWindow::Refresh();
}

void CAgentMainDlg::ShowKeysAndImport() {
  ShowPage(kPageKeys);
  static_cast<wxListBox*>(nav_)->SetSelection(2);
  keys_page_->wxWindow::Refresh();
  keys_page_->Update();
  wxPostEvent(keys_page_, wxCommandEvent(wxEVT_BUTTON, CPageAgentKeys::kIdImport));
}

void CAgentMainDlg::OnNavCommand(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kCmdStatus: ShowPage(kPageStatus); break;
    case kCmdEventLog: ShowPage(kPageEventLog); break;
    case kCmdKeys: ShowPage(kPageKeys); break;
  }
}

void CAgentMainDlg::OnLockButton(wxCommandEvent&) {
  CAgentApp& app = commands_.App();
  if (app.IsLocked()) app.Unlock();
  else app.Lock();
}

void CAgentMainDlg::OnHelp(wxCommandEvent&) { commands_.ShowHelp(HelpContext()); }

void CAgentMainDlg::OnHelpKey(wxHelpEvent&) { commands_.ShowHelp(HelpContext()); }

void CAgentMainDlg::OnCharHook(wxKeyEvent& event) {
  switch (event.GetKeyCode()) {
    case WXK_ESCAPE: Hide(); return;
    case WXK_F1: commands_.ShowHelp(HelpContext()); return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      // On the navigation list Enter closes the window; a focused button
      // takes it as its own click, and the pages keep theirs.
      if (FindFocus() == nav_) {
        Hide();
        return;
      }
      break;
  }
  event.Skip();
}

void CAgentMainDlg::OnClose(wxCloseEvent& event) {
  if (!event.CanVeto()) {
    Destroy();
    return;
  }
  event.Veto();
  Hide();
}

void CAgentMainDlg::OnActivate(wxActivateEvent& event) {
  event.Skip();
  if (!event.GetActive()) return;
  wxDialog::Refresh();
  commands_.BringModalToFront();
}

void CAgentMainDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  static bool palette_logged = false;
  if (!palette_logged) {
    palette_logged = true;
    SSH_DEBUG(2, ("Main window palette size: %d", 1));
  }
  if (low_colour_) return;
  const wxRect band = band_->GetRect();
  const int y = band.y + band.height / 2;
  const wxSize client = GetClientSize();
  FillGradient(dc, wxRect(0, y, client.x, client.y - y), FromWxColour(band_start_),
               FromWxColour(band_end_), false);
  dc.SetPen(wxPen(line_, 1));
  dc.DrawLine(0, y, client.x, y);
}

CAgentMainDlg* OpenAgentMainWindow(AgentCommands& commands, wxWindow* owner,
                                   CAgentMainDlg* existing) {
  CAgentApp& app = commands.App();
  if (app.ModalDepth() > 0) {
    app.RearmAutoLock();
    commands.BringModalToFront();
    return existing;
  }
  CAgentMainDlg* window = existing;
  if (!window) {
    window = new CAgentMainDlg(commands, owner);
    window->CentreOnScreen();
  }
  window->Show();
  window->Raise();
  app.RearmAutoLock();
  return window;
}
