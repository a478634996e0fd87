/*
 * Runs two modal dialogs of start-up. In the seed dialog a mouse event goes through OnMouseMove
 * and MouseMovedTo to the gatherer, which feeds the random pool and tells when to close. The
 * splash box loads its picture and takes its size from it in the constructor; Run then places it,
 * starts the timer if one is wanted and blocks until it closes. Keys, mouse buttons and the timer
 * all end in OnClose.
 */
#include "client/shell/startupwin_wx.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "client/res/resstrings.h"
#include "qsh32/util/sshrand.h"
#include "wxcommon/wxtext_wx.h"

namespace {

const unsigned kEnoughNoise = 2048;
// The same text stands in kClientVersionText of the troubleshooting report; change both together.
const char kProductVersion[] = "5.4 Build 34";

}  // namespace

bool RandomSeedGatherer::Move(int x, int y, unsigned ticks) {
  // Tested before anything is added, so the call that crosses the limit still returns false. After
  // 410 samples the count is 2050, and the next call, whatever its position, returns true.
  if (gathered_ > kEnoughNoise) return true;
  // A purely horizontal or vertical step is not counted and does not move the remembered point.
  // After (10, 10), a move to (15, 10) is dropped, and (16, 11) is then compared with (10, 10).
  if (x != last_x_ && y != last_y_) {
    last_x_ = x;
    last_y_ = y;
    // Only the low byte of each coordinate and the low 16 bits of the tick count go into the
    // sample.
    unsigned char sample[4] = {static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                               static_cast<unsigned char>(ticks),
                               static_cast<unsigned char>(ticks >> 8)};
    ssh_random_add_noise(sample, sizeof sample);
    gathered_ += 5;
    // Whole percent, rounded down: the first four samples show 0, the fifth gives 25 * 100 / 2048
    // = 1, and 2050 units give 100.
    int shown = static_cast<int>(gathered_ * 100 / kEnoughNoise);
    if (shown > progress_) progress_ = shown > 100 ? 100 : shown;
  }
  return false;
}

CRandomSeedDlg::CRandomSeedDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Generate Random Seed") {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
  CDib die;
  if (die.Load(418)) {
    wxBitmap picture(die.GetSize());
    {
      // The inner block ends the memory DC, which releases the bitmap; wx wants a bitmap
      // deselected before it is used elsewhere.
      wxMemoryDC dc(picture);
      die.Draw(dc);
    }
    row->Add(new wxStaticBitmap(this, wxID_ANY, picture), 0, wxALL, 10);
  }
  row->Add(new wxStaticText(this, kIdText,
                            "Please move the mouse in this window to initialize \n"
                            "the random number generator. The window will \n"
                            "disappear when enough randomness has been \n"
                            "accumulated. You are only asked to do this at \n"
                            "the first time when you run this program."),
           1, wxALL, 10);
  top->Add(row, 1, wxEXPAND);
  progress_ = new wxGauge(this, kIdProgress, 100);
  top->Add(progress_, 0, wxEXPAND | wxALL, 10);
  SetSizerAndFit(top);
  // Movements over any part of the dialog count.
  Bind(wxEVT_MOTION, &CRandomSeedDlg::OnMouseMove, this);
  // Mouse events do not propagate from a child to its parent, so each child needs its own binding.
  // The loop has to come after all the controls are made.
  for (wxWindow* child : GetChildren()) child->Bind(wxEVT_MOTION, &CRandomSeedDlg::OnMouseMove, this);
}

void CRandomSeedDlg::OnMouseMove(wxMouseEvent& event) {
  // The event's own position is relative to whichever child got it; the screen position turned
  // into dialog coordinates is the same for all of them.
  wxPoint at = ScreenToClient(wxGetMousePosition());
  MouseMovedTo(at.x, at.y, static_cast<unsigned>(wxGetLocalTimeMillis().GetLo()));
  event.Skip();
}

void CRandomSeedDlg::MouseMovedTo(int x, int y, unsigned ticks) {
  if (gatherer_.Move(x, y, ticks)) {
    // EndModal is valid only during ShowModal, so a dialog fed through MouseMovedTo without being
    // shown modally just stays as it is.
    if (IsModal()) EndModal(wxID_OK);
    return;
  }
  if (progress_->GetValue() != gatherer_.progress()) progress_->SetValue(gatherer_.progress());
}

CSplashDlg::CSplashDlg(unsigned bitmap_id, unsigned auto_close_ms, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxBORDER_NONE | wxSTAY_ON_TOP),
      bitmap_id_(bitmap_id),
      auto_close_ms_(auto_close_ms) {
  // Tells wx not to erase the background before a paint event, which avoids flicker under the
  // picture.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  if (picture_.Load(bitmap_id_)) SetClientSize(picture_.GetSize());
  Bind(wxEVT_PAINT, &CSplashDlg::OnPaint, this);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent&) { OnClose(); });
  Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent&) { OnClose(); });
  Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OnClose(); });
  Bind(wxEVT_MIDDLE_UP, [this](wxMouseEvent&) { OnClose(); });
  Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) { OnClose(); });
}

int CSplashDlg::Run() {
  // The start-up splash sits in the middle of the screen, the About box
  // over its parent.
  if (auto_close_ms_ != 0 || !GetParent()) CentreOnScreen();
  else CentreOnParent();
  // The id 1 ties this timer to the handler bound below. With a delay of 0 it is never started,
  // and only the user closes the box.
  wxTimer timer(this, 1);
  if (auto_close_ms_ != 0) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnClose(); }, 1);
    timer.Start(static_cast<int>(auto_close_ms_), wxTIMER_ONE_SHOT);
  }
  int result = ShowModal();
  // A key or a click may have closed the box before the timer fired.
  timer.Stop();
  return result;
}

void CSplashDlg::OnClose() {
  // Several events can ask to close, such as a key press and the timer; after the first one the
  // box is no longer modal and the rest do nothing.
  if (IsModal()) EndModal(wxID_CANCEL);
}

void CSplashDlg::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  picture_.Draw(dc);
  wxRect text = GetClientRect();
  // The text area starts 28 percent down and 70 pixels in from the left: a client height of 200
  // gives top 56 and leaves a height of 144.
  int top = text.height * 28 / 100;
  text.y += top;
  text.height -= top;
  text.x += 70;
  text.width -= 70;
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(*wxBLACK);
  dc.SetFont(wxFont(wxFontInfo(8).Bold().FaceName("Arial")));
  wxString product = WxTextFromBytes(LoadResString(128)) + " " + kProductVersion;
  dc.DrawLabel(product, text, wxALIGN_CENTER_HORIZONTAL | wxALIGN_TOP);
  dc.SetFont(wxFont(wxFontInfo(7).FaceName("Arial")));
  dc.DrawLabel(WxTextFromBytes(LoadResString(20031)), text,
               wxALIGN_CENTER_HORIZONTAL | wxALIGN_TOP);
}
