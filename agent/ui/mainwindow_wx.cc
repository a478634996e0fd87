// The agent's main window: layout from the window's template in dialog
// units, the page switching, the Lock and Help buttons, hiding instead of
// closing, and the button band's painting.
#include "agent/ui/mainwindow_wx.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/utils.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "agent/core/agentapp.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/banner_wx.h"
#include "agent/ui/colours.h"
#include "agent/ui/eventlogpage_wx.h"
#include "agent/ui/gradient_wx.h"
#include "agent/ui/gradientpanel_wx.h"
#include "agent/ui/keyspage_wx.h"
#include "agent/ui/navlist_wx.h"
#include "agent/ui/picture.h"
#include "agent/ui/statuspage_wx.h"
#include "wxcommon/wxtext_wx.h"

#define SSH_DEBUG_MODULE "AgentMainDlg"
#include "qsh32/core/sshdebug.h"

namespace {

enum : unsigned int {
  kStrBannerLink = 102,
  kStrSideLink = 103,
  kStrCaption = 176,
  kStrLock = 236,
  kStrUnlock = 237,
  kStrHelp = 46001,
  kStrClose = 46002,
  kStrNavStatus = 46003,
  kStrNavEventLog = 46004,
  kStrNavKeys = 46005,
};

// The navigation rows: label, picture and command, in page order.
struct NavRow {
  unsigned int label;
  int picture;
  int command;
};
constexpr NavRow kNavRows[] = {
    {kStrNavStatus, 134, CAgentMainDlg::kCmdStatus},
    {kStrNavEventLog, 147, CAgentMainDlg::kCmdEventLog},
    {kStrNavKeys, 146, CAgentMainDlg::kCmdKeys},
};
// The frame's top and bottom line up with this many navigation rows.
constexpr int kNavFrameRows = 6;
// The page frame's caption font.
constexpr char kFrameFont[] = "Arial";
constexpr int kFrameCaptionPoints = 14;
// The pages' distance from the frame's edges, pixels: enough to clear the
// corners' ellipse of 20.
constexpr int kPageInset = 6;

// Pictures, their transparent colour and the hand cursor over the links.
enum : int {
  kPictureBannerSmall = 129,
  kPictureBannerLarge = 132,
  kPictureSide = 133,
  kCursorHand = 105,
};
constexpr RgbColour kPictureMagenta(255, 0, 255);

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
  frame_ = new CGradientPanel(this, kIdPageFrame, wxString(), frame.GetPosition(), frame.GetSize());
  banner_ = new CBannerStatic(this, kIdBanner, place(kIdBanner).GetPosition(),
                              place(kIdBanner).GetSize());
  band_ = new wxWindow(this, kIdButtonBand, place(kIdButtonBand).GetPosition(),
                       place(kIdButtonBand).GetSize());
  band_->Hide();
  nav_ = new CNavListCtrl(this, kIdNavList, place(kIdNavList).GetPosition(),
                          place(kIdNavList).GetSize());
  // Under the navigation rows, inside the list's rectangle: made after the
  // list so that it is drawn over the list's empty part.
  small_picture_ = new CBannerStatic(this, kIdSmallPicture, place(kIdSmallPicture).GetPosition(),
                                     place(kIdSmallPicture).GetSize());

  nav_->Initialise(ParseColourString(kColourNavNormalStart), ParseColourString(kColourNavNormalEnd),
                   ParseColourString(kColourNavPressedStart), ParseColourString(kColourNavPressedEnd),
                   ParseColourString(kColourNavSelectedStart),
                   ParseColourString(kColourNavSelectedEnd), ParseColourString(kColourBackground),
                   ParseColourString(kColourBorder));
  banner_->SetPictures(kPictureBannerSmall, 0, 0, kPictureBannerLarge, 0, 0, kPictureMagenta,
                       kPictureStretch);
  small_picture_->SetPictures(kPictureSide, 0, 0, 0, 0, 0, kPictureMagenta,
                              kPictureCentreVertically);
  banner_->SetLink(LoadAgentString(kStrBannerLink), kCursorHand);
  small_picture_->SetLink(LoadAgentString(kStrSideLink), kCursorHand);
  for (const NavRow& row : kNavRows) {
    auto item = std::make_unique<NavItem>();
    item->picture.SetResources(row.picture, 0, 0);
    item->transparent = kPictureMagenta;
    item->command = row.command;
    nav_->InsertItem(nav_->GetRowCount(), Text(row.label), std::move(item));
  }
  frame_->SetStyle(20, kFrameFont, kFrameCaptionPoints * 10, wxSYS_COLOUR_BTNSHADOW, wxSYS_COLOUR_WINDOW,
                   ParseColourString(kColourBorder), ParseColourString(kColourBackground),
                   ParseColourString(kColourFrameEnd), 1);
  frame_->AlignToList(*nav_, kNavFrameRows);
  frame_->SetCaptionOffset(0);

  // The pages sit inside the frame as it is drawn, lined up with the
  // navigation rows, clear of its border and rounded corners.
  // A caption set into the frame's top edge (the Status page's) stays
  // clear of them too.
  const int top = frame.y + frame_->TopOffset();
  const int bottom = frame.y + frame.height + frame_->BottomOffset();
  const wxFont caption_font(wxFontInfo(kFrameCaptionPoints).FaceName(kFrameFont));
  int caption_height = 0;
  GetTextExtent("Ag", nullptr, &caption_height, nullptr, nullptr, &caption_font);
  const int top_inset = std::max(kPageInset, caption_height / 2 + 2);
  book_ = new wxSimplebook(this, wxID_ANY, wxPoint(frame.x + kPageInset, top + top_inset),
                           wxSize(frame.width - 2 * kPageInset, bottom - top - top_inset - kPageInset));
  status_page_ = new CPageStatus(book_, commands_);
  event_log_page_ = new CPageEventLog(book_, commands_);
  keys_page_ = new CPageAgentKeys(book_, commands_);
  // The pages continue the frame's gradient behind them.
  status_page_->SetPageFrame(frame_);
  event_log_page_->SetBackgroundPainter(frame_);
  keys_page_->SetBackgroundPainter(frame_);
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

  nav_->SelectRow(0);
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
  nav_->SelectRow(kPageKeys);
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
  if (!palette_built_) {
    palette_built_ = true;
    ReportPalette();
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

void CAgentMainDlg::ReportPalette() {
  // X realises no palettes: the colours the window's pictures would need
  // are only counted, as a display with a palette would have to hold them.
  std::vector<RgbColour> palette(1);
  small_picture_->Picture().MergeInto(&palette, 6);
  status_page_->MergePalette(&palette, 8);
  nav_->MergePalette(&palette, 8);
  banner_->Picture().MergeInto(&palette, 0);
  SSH_DEBUG(2, ("Main window palette size: %u", static_cast<unsigned>(palette.size())));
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
