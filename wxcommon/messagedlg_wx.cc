/*
 * Builds a message box from a text, a caption and style bits, and turns whatever ends it into one
 * answer code. The constructor only stores its arguments and binds events; InitDialog creates and
 * places the controls, and ShowModal makes sure that has happened first. Button clicks, Esc and
 * the close box all meet in Answer, which remembers the question if the user asked for that and
 * then ends the dialog through Finish.
 */
#include "wxcommon/messagedlg_wx.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/tokenzr.h>

#include "wxcommon/wxtext_wx.h"

namespace {

// The offset keeps button ids apart from wx's own OK and Cancel ids, which wxDialog handles
// itself. IDYES (6) becomes 11006, and OnButton subtracts the base to get 6 back.
constexpr int kButtonIdBase = 11000;  // button of answer a: kButtonIdBase + a
constexpr int kTextLeft = 64;
constexpr int kTextTop = 12;
constexpr int kMaxTextWidth = 560;

wxArtID ArtOf(int picture) {
  switch (picture) {
    case 294: return wxART_ERROR;
    case 293: return wxART_QUESTION;
    case 292: return wxART_WARNING;
    case 295: return wxART_INFORMATION;
  }
  return wxArtID();
}

}  // namespace

void RouteEscapeAndCloseTo(wxDialog* dialog, std::function<void()> cancel) {
  dialog->SetEscapeId(wxID_NONE);
  dialog->SetAffirmativeId(wxID_NONE);
  // The close event is not skipped, so wx's default handler does not run and the dialog stays up
  // unless `cancel` ends it.
  dialog->Bind(wxEVT_CLOSE_WINDOW, [cancel](wxCloseEvent&) { cancel(); });
  dialog->Bind(wxEVT_CHAR_HOOK, [cancel](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
      cancel();
    } else {
      // Other keys must go on, or the controls would get no keyboard input.
      event.Skip();
    }
  });
}

CDlgMessage::CDlgMessage(wxWindow* parent) : CDlgMessage(parent, std::string(), std::string(), 0) {}

CDlgMessage::CDlgMessage(wxWindow* parent, const std::string& text, const std::string& caption,
                         unsigned int style)
    : wxDialog(parent, wxID_ANY, "Tervalo", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, "kvMessageDialog"),
      text_(text),
      caption_(caption),
      style_(style) {
  Bind(wxEVT_BUTTON, &CDlgMessage::OnButton, this);
  RouteEscapeAndCloseTo(this, [this] { Answer(IDCANCEL); });
}

void CDlgMessage::InitDialog() {
  // Callers, ShowModal and wx itself may each call this; a second pass would create the controls
  // twice.
  if (laid_out_) return;
  laid_out_ = true;
  wxDialog::InitDialog();
  bool with_check = FindRememberableAnswer(text_) == 2;
  SetTitle(WxTextFromBytes(caption_));

  answers_ = MessageDialogButtons(style_);
  picture_ = MessageDialogPicture(style_);
  if (picture_ != 0) {
    picture_ctrl_ = new wxStaticBitmap(this, wxID_ANY,
                                       wxArtProvider::GetBitmap(ArtOf(picture_), wxART_MESSAGE_BOX),
                                       wxPoint(12, 12));
  }

  wxString text = WxTextFromBytes(text_);
  text_ctrl_ = new wxStaticText(this, kIdText, text, wxPoint(kTextLeft, kTextTop));
  wxClientDC dc(text_ctrl_);
  dc.SetFont(text_ctrl_->GetFont());
  wxCoord width = 0, height = 0;
  dc.GetMultiLineTextExtent(text, &width, &height);
  std::vector<int> line_widths;
  // Empty lines are kept as tokens, so "a\n\nb" gives three widths, the middle one 0.
  wxStringTokenizer lines(text, "\n", wxTOKEN_RET_EMPTY_ALL);
  while (lines.HasMoreTokens()) line_widths.push_back(dc.GetTextExtent(lines.GetNextToken()).x);

  // The check box's text sets a least width of the dialog: it is made first
  // to measure it, and placed with the rest.
  int check_width = 0;
  if (with_check) {
    check_ = new wxCheckBox(this, kIdCheck, "&Do not ask this question again");
    check_width = check_->GetBestSize().x;
  }
  layout_ = LayoutMessageDialog(width, height, line_widths, static_cast<int>(answers_.size()),
                                with_check, kTextLeft, kTextTop, check_width);
  if (width > kMaxTextWidth) text_ctrl_->Wrap(kMaxTextWidth);
  // Wrap changes the label and may resize the control, so the computed rectangle is set after it.
  text_ctrl_->SetSize(layout_.text.x, layout_.text.y, layout_.text.width, layout_.text.height);

  int default_index = MessageDialogDefaultIndex(style_);
  for (size_t i = 0; i < answers_.size(); ++i) {
    const DlgRect& r = layout_.buttons[i];
    auto* button = new wxButton(this, kButtonIdBase + answers_[i],
                                wxString::FromUTF8(MessageDialogButtonLabel(answers_[i])),
                                wxPoint(r.x, r.y),
                                wxSize(r.width, r.height));
    buttons_.push_back(button);
    if (static_cast<int>(i) == default_index) {
      button->SetDefault();
      button->SetFocus();
    }
  }
  if (check_) {
    check_->SetSize(layout_.check.x, layout_.check.y, layout_.check.width, layout_.check.height);
    // After the buttons, as the template has it.
    if (!buttons_.empty()) check_->MoveAfterInTabOrder(buttons_.back());
    // Without a check box the flag stays false, so Answer remembers nothing.
    check_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { do_not_ask_ = event.IsChecked(); });
  }
  // The final size has to be set before centring, which depends on it.
  SetClientSize(layout_.width, layout_.height);
  CentreOnParent();
}

int CDlgMessage::ShowModal() {
  InitDialog();
  return wxDialog::ShowModal();
}

void CDlgMessage::OnButton(wxCommandEvent& event) {
  int answer = event.GetId() - kButtonIdBase;
  if (answer >= IDOK && answer <= kMessageDialogHelp) {
    Answer(answer);
  } else {
    event.Skip();
  }
}

void CDlgMessage::Answer(int answer) {
  switch (answer) {
    case IDYES:
    case IDNO:
      if (do_not_ask_) RememberAnswer(text_);
      Finish(answer);
      break;
    case IDOK:
    case IDCANCEL:
      // OK and Cancel are remembered only in an OK/Cancel box: style 0x31 masks to 0x1 and
      // qualifies, while Cancel in a Yes/No/Cancel box (0x3) just ends it.
      if ((style_ & MB_TYPEMASK) == MB_OKCANCEL && do_not_ask_) RememberAnswer(text_);
      Finish(answer);
      break;
    case IDABORT:
    case IDRETRY:
    case IDIGNORE:
      Finish(answer);
      break;
    case kMessageDialogHelp:
      // Help does not call Finish, so the box stays open; the parent gets the event under its own
      // id, and without a parent nothing happens.
      if (wxWindow* parent = GetParent()) {
        wxHelpEvent help(wxEVT_HELP, parent->GetId());
        help.SetEventObject(this);
        parent->GetEventHandler()->ProcessEvent(help);
      }
      break;
  }
}

void CDlgMessage::Finish(int answer) {
  // EndModal is valid only while a modal loop runs; a modeless dialog is hidden, not destroyed,
  // and keeps its answer as the return code.
  if (IsModal()) {
    EndModal(answer);
  } else {
    SetReturnCode(answer);
    Hide();
  }
}
