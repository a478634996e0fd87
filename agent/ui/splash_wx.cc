// The splash and About window: the picture, its text and its dismissal.
#include "agent/ui/splash_wx.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/settings.h>

#include "agent/core/agentsettings.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/agentbitmaps_wx.h"

namespace {

enum : unsigned int {
  kStrAgentTitle = 176,
  kStrNotices = 175,
  kStrModuleInfo = 184,
  kStrVersion = 46910,
};
constexpr int kPicture = 415;
// The template's size in dialog units, the window's size without the picture.
constexpr int kTemplateWidth = 267, kTemplateHeight = 172;

}  // namespace

CAgentSplashDlg::CAgentSplashDlg(wxWindow* parent, int close_ms)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxBORDER_NONE | wxWANTS_CHARS),
      timer_(this),
      close_ms_(close_ms) {
  picture_ = LoadAgentBitmap(kPicture);
  if (picture_.IsOk()) {
    SetClientSize(picture_.GetWidth(), picture_.GetHeight());
  } else {
    SetClientSize(ConvertDialogToPixels(wxSize(kTemplateWidth, kTemplateHeight)));
  }
  // The picture is drawn on a canvas that takes the keyboard focus, so
  // that a key reaches the window.
  canvas_ = new wxWindow(this, wxID_ANY, wxPoint(0, 0), GetClientSize(), wxWANTS_CHARS);
  canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  if (!parent || close_ms > 0)
    CentreOnScreen();
  else
    CentreOnParent();
  canvas_->Bind(wxEVT_PAINT, &CAgentSplashDlg::OnPaint, this);
  Bind(wxEVT_CHAR_HOOK, &CAgentSplashDlg::OnDismissKey, this);
  canvas_->Bind(wxEVT_KEY_DOWN, &CAgentSplashDlg::OnDismissKey, this);
  canvas_->Bind(wxEVT_LEFT_UP, &CAgentSplashDlg::OnDismissMouse, this);
  canvas_->Bind(wxEVT_RIGHT_UP, &CAgentSplashDlg::OnDismissMouse, this);
  canvas_->Bind(wxEVT_MIDDLE_UP, &CAgentSplashDlg::OnDismissMouse, this);
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent&) { canvas_->SetFocus(); });
  Bind(wxEVT_TIMER, &CAgentSplashDlg::OnTimer, this);
  // Without the picture there is no close time: only a key or a click.
  if (picture_.IsOk() && close_ms_ > 0) timer_.StartOnce(close_ms_);
}

CAgentSplashDlg::~CAgentSplashDlg() { timer_.Stop(); }

wxString CAgentSplashDlg::VersionLine() { return wxString::FromUTF8(LoadAgentString(kStrVersion)); }

wxString CAgentSplashDlg::NoticeText() {
  return wxString::FromUTF8(LoadAgentString(kStrNotices) +
                            FormatModuleInfo(LoadAgentString(kStrModuleInfo)));
}

void CAgentSplashDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(canvas_);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  if (picture_.IsOk()) dc.DrawBitmap(picture_, 0, 0, true);

  // R: the client area from 28 percent of its height down, moved 70 pixels
  // right; R2: R moved 12 pixels down.  Each text is centred across its
  // rectangle from the rectangle's top.
  const wxSize client = canvas_->GetClientSize();
  wxRect r(0, client.y * 28 / 100, client.x, client.y - client.y * 28 / 100);
  r.Offset(70, 0);
  wxRect r2 = r;
  r2.Offset(0, 12);
  dc.SetBackgroundMode(wxTRANSPARENT);
  dc.SetTextForeground(*wxBLACK);
  dc.SetFont(wxFont(wxFontInfo(8).FaceName("Arial").Bold()));
  dc.DrawLabel(wxString::FromUTF8(LoadAgentString(kStrAgentTitle)), r,
               wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
  dc.DrawLabel(VersionLine(), r2, wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
  dc.SetFont(wxFont(wxFontInfo(7).FaceName("Arial")));
  dc.DrawLabel(NoticeText(), r2, wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
}

void CAgentSplashDlg::OnDismissKey(wxKeyEvent&) { Dismiss(); }

void CAgentSplashDlg::OnDismissMouse(wxMouseEvent&) { Dismiss(); }

void CAgentSplashDlg::OnTimer(wxTimerEvent&) { Dismiss(); }

void CAgentSplashDlg::Dismiss() {
  timer_.Stop();
  if (IsModal()) EndModal(wxID_OK);
}

void RunAgentSplash(int close_ms) {
  CAgentSplashDlg splash(nullptr, close_ms);
  splash.ShowModal();
}
