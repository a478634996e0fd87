/*
 * Runs a small modeless dialog that offers to save the current connection under a typed name.
 * Losing the name field's focus starts a timer if the dialog was shown automatically, and each
 * tick asks AddProfileBlink whether to colour the button, restore it or close; gaining the focus
 * stops the timer. Pressing the button reads the field and tries to save, closing on success and
 * blinking again on refusal. Every closing path inside the class meets in CloseDialog, where
 * closed_ makes the teardown happen once, and the destructor covers destruction by the parent.
 */
#include "client/shell/addprofile_wx.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "client/res/resstrings.h"
#include "wxcommon/wxtext_wx.h"

namespace {
constexpr int kBlinkTimerId = 1;
}  // namespace

CDlgAddProfile::CDlgAddProfile(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Add Profile", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX, "kvAddProfile"),
      timer_(this, kBlinkTimerId) {
  name_field_ = new wxTextCtrl(this, kIdName, wxString(), wxDefaultPosition,
                               wxSize(FromDIP(140), -1));
  name_field_->SetMaxLength(kMaxNewProfileNameLength);
  add_button_ = new wxButton(this, kIdAdd, "Add Current Connection to Profiles");
  add_button_->SetDefault();
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(name_field_, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  row->Add(add_button_, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
  SetSizerAndFit(row);

  name_ = LoadResString(61253);
  name_field_->ChangeValue(WxTextFromBytes(name_));
  SetButtonHighlight(true);
  name_field_->SetFocus();

  name_field_->Bind(wxEVT_SET_FOCUS, &CDlgAddProfile::OnNameFocusEvent, this);
  name_field_->Bind(wxEVT_KILL_FOCUS, &CDlgAddProfile::OnNameFocusEvent, this);
  Bind(wxEVT_BUTTON, &CDlgAddProfile::OnAddButton, this, kIdAdd);
  Bind(wxEVT_TIMER, &CDlgAddProfile::OnTimer, this, kBlinkTimerId);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgAddProfile::OnCloseWindow, this);
  Bind(wxEVT_ACTIVATE, &CDlgAddProfile::OnActivate, this);
}

CDlgAddProfile::~CDlgAddProfile() {
  // The toolkit still moves the focus away from the field while the base
  // class takes the window down (a parent destroying the dialog while it
  // has the focus): by then this object is gone, so every handler bound to
  // it goes first.
  name_field_->Unbind(wxEVT_SET_FOCUS, &CDlgAddProfile::OnNameFocusEvent, this);
  name_field_->Unbind(wxEVT_KILL_FOCUS, &CDlgAddProfile::OnNameFocusEvent, this);
  Unbind(wxEVT_BUTTON, &CDlgAddProfile::OnAddButton, this, kIdAdd);
  Unbind(wxEVT_TIMER, &CDlgAddProfile::OnTimer, this, kBlinkTimerId);
  Unbind(wxEVT_CLOSE_WINDOW, &CDlgAddProfile::OnCloseWindow, this);
  Unbind(wxEVT_ACTIVATE, &CDlgAddProfile::OnActivate, this);
  timer_.Stop();
  // Every way out clears the flag, also a parent destroying the dialog.
  if (!closed_) SetAddProfileDlgOpen(false);
}

void CDlgAddProfile::ShowInactive() {
  // SetAuto has to be called before this, because the handler below starts the blinking only when
  // auto_ is set. It is called by hand since a window shown without activation need not get a real
  // focus-loss event.
  ShowWithoutActivating();
  OnNameKillFocus();
}

bool CDlgAddProfile::IsButtonHighlighted() const { return highlighted_; }

void CDlgAddProfile::SetButtonHighlight(bool highlight) {
  highlighted_ = highlight;
  add_button_->SetForegroundColour(wxSystemSettings::GetColour(
      highlight ? wxSYS_COLOUR_HIGHLIGHT : wxSYS_COLOUR_WINDOWTEXT));
  add_button_->Refresh();
}

void CDlgAddProfile::OnNameFocusEvent(wxFocusEvent& event) {
  if (event.GetEventType() == wxEVT_SET_FOCUS)
    OnNameSetFocus();
  else
    OnNameKillFocus();
  // Skipping lets the native text control process the focus change too; without it the caret and
  // selection may misbehave.
  event.Skip();
}

void CDlgAddProfile::OnNameSetFocus() {
  name_field_->SelectAll();
  SetButtonHighlight(false);
  StopBlinking();
}

void CDlgAddProfile::OnNameKillFocus() {
  // closed_ matters here because hiding the dialog can itself take the focus from the field, which
  // would otherwise restart the timer on a dialog awaiting destruction.
  if (auto_ && !closed_) StartBlinking();
}

void CDlgAddProfile::StartBlinking() {
  blink_.Start();
  timer_.Start(AddProfileBlink::kPeriodMs);
}

void CDlgAddProfile::StopBlinking() {
  if (timer_.IsRunning()) timer_.Stop();
}

void CDlgAddProfile::OnTimer(wxTimerEvent&) { BlinkStep(); }

void CDlgAddProfile::OnAddButton(wxCommandEvent&) { OnAddCurrentConnection(); }

void CDlgAddProfile::BlinkStep() {
  switch (blink_.Tick()) {
    case AddProfileBlink::Step::kHighlight: SetButtonHighlight(true); break;
    case AddProfileBlink::Step::kNormal: SetButtonHighlight(false); break;
    case AddProfileBlink::Step::kClose:
      StopBlinking();
      CloseDialog();
      break;
  }
}

void CDlgAddProfile::ReadName() {
  // The limit is applied again in characters, before the conversion, so the UTF-8 result may hold
  // more bytes than kMaxNewProfileNameLength.
  wxString text = name_field_->GetValue().Left(kMaxNewProfileNameLength);
  name_ = text.ToStdString(wxConvUTF8);
}

void CDlgAddProfile::OnAddCurrentConnection() {
  if (closed_) return;
  ReadName();
  StopBlinking();
  // A refused name is already in name_ at this point, and the blinking restarts here even if auto_
  // is false.
  if (AddCurrentConnectionAsProfile(name_) != ProfileNameCheck::kOk) {
    // A refused name: the dialog stays and invites again.
    StartBlinking();
    return;
  }
  CloseDialog();
}

void CDlgAddProfile::CloseDialog() {
  if (closed_) return;
  // Set before Hide so that focus and activation events raised while hiding find the dialog
  // closed. Destroy only schedules the deletion, so handlers may still run afterwards.
  closed_ = true;
  SetAddProfileDlgOpen(false);
  StopBlinking();
  Hide();
  Destroy();
}

void CDlgAddProfile::OnCloseWindow(wxCloseEvent&) {
  // Close box and Esc alike end as Cancel: the name goes back into the field
  // and the dialog goes away.
  name_field_->ChangeValue(WxTextFromBytes(name_));
  CloseDialog();
}

void CDlgAddProfile::OnActivate(wxActivateEvent& event) {
  if (event.GetActive() && !closed_) name_field_->SetFocus();
  event.Skip();
}
