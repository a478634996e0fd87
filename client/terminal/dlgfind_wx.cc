// The terminal's Find dialog: the search text and its options, the
// regular-expression menu of the "..." button, and Find Next over the
// library's text search.
#include "client/terminal/dlgfind_wx.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/shell/commandids_wx.h"
#include "client/terminal/findtext.h"
#include "client/terminal/termview_wx.h"
#include "qsh32/core/sshmalloc.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned int {
  kStrFindCaption = 35390,
  kStrFindWhat = 35391,
  kStrWholeWord = 35392,
  kStrMatchCase = 35393,
  kStrRegex = 35394,
  kStrDirection = 35395,
  kStrUp = 35396,
  kStrDown = 35397,
  kStrFindNext = 35398,
  kStrRegexInvalid = 61234,
  kStrNotFound = 61235,
  kStrNotFoundCaption = 61236,
  kStrRegexInvalidCaption = 61237,
};

// One fragment of the regular-expression menu: where the caret or the
// selection goes afterwards, counted back from the end of the inserted text.
struct RegexFragment {
  int command;
  const char* label;
  const char* text;
  int select_from;
  int select_to;
};

const RegexFragment kRegexFragments[] = {
    {34017, "Any Character", ".", 0, 0},
    {34018, "Character In Range", "[]", -1, -1},
    {34019, "Character not in Range", "[^]", -1, -1},
    {34020, "Beginning of Line", "^", 0, 0},
    {34021, "End of Line", "$", -1, -1},
    {34022, "Or", "|", 0, 0},
    {34023, "0 or more matches", "*", 0, 0},
    {34024, "1 or more matches", "+", 0, 0},
    {34025, "Optional match", "?", 0, 0},
    {34026, "Match exactly n times", "{n}", -2, -1},
    {34027, "Match n or more times", "{n,0}", -4, -3},
    {34028, "Match at most n times", "{0,n}", -2, -1},
    {34029, "Match no less than n times and no more than m times", "{n,m}", -4, -3},
};

wxString Text(unsigned int id) { return WxTextFromBytes(LoadResString(id)); }

// The Find dialogs open in the program, so that one that closes can hand
// its remembered message-box owner to a dialog that remembered it.
std::vector<CDlgFind*>& OpenDialogs() {
  static std::vector<CDlgFind*> dialogs;
  return dialogs;
}

}  // namespace

CDlgFind::CDlgFind(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text(kStrFindCaption), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      alive_(std::make_shared<bool>(true)) {
  text_ = new wxTextCtrl(this, kIdSearchText, wxEmptyString, wxDefaultPosition,
                         wxSize(ConvertDialogToPixels(wxSize(120, 0)).x, -1));
  menu_button_ =
      new wxButton(this, kIdRegexMenu, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
  word_ = new wxCheckBox(this, kIdWholeWord, Text(kStrWholeWord));
  case_ = new wxCheckBox(this, kIdMatchCase, Text(kStrMatchCase));
  regex_box_ = new wxCheckBox(this, kIdRegex, Text(kStrRegex));
  find_next_ = new wxButton(this, kIdFindNext, Text(kStrFindNext));
  wxButton* cancel = new wxButton(this, wxID_CANCEL, Text(kStrDlgCancel));

  wxBoxSizer* what = new wxBoxSizer(wxHORIZONTAL);
  what->Add(new wxStaticText(this, wxID_ANY, Text(kStrFindWhat)), 0, wxALIGN_CENTER_VERTICAL);
  what->Add(text_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
  what->Add(menu_button_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);

  wxStaticBoxSizer* direction = new wxStaticBoxSizer(wxHORIZONTAL, this, Text(kStrDirection));
  up_ = new wxRadioButton(direction->GetStaticBox(), kIdUp, Text(kStrUp), wxDefaultPosition,
                          wxDefaultSize, wxRB_GROUP);
  down_ = new wxRadioButton(direction->GetStaticBox(), kIdDown, Text(kStrDown));
  direction->Add(up_, 0, wxALL, 4);
  direction->Add(down_, 0, wxALL, 4);

  wxBoxSizer* boxes = new wxBoxSizer(wxVERTICAL);
  boxes->Add(word_, 0, wxBOTTOM, 4);
  boxes->Add(case_, 0, wxBOTTOM, 4);
  boxes->Add(regex_box_, 0);
  wxBoxSizer* options = new wxBoxSizer(wxHORIZONTAL);
  options->Add(boxes, 0, wxALIGN_BOTTOM);
  options->Add(direction, 0, wxLEFT | wxALIGN_BOTTOM, 12);

  wxBoxSizer* left = new wxBoxSizer(wxVERTICAL);
  left->Add(what, 0, wxEXPAND | wxBOTTOM, 10);
  left->Add(options, 0);
  wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
  buttons->Add(find_next_, 0, wxEXPAND | wxBOTTOM, 6);
  buttons->Add(cancel, 0, wxEXPAND);
  wxBoxSizer* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(left, 1, wxALL, 10);
  top->Add(buttons, 0, wxTOP | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(top);
  find_next_->SetDefault();
  SetEscapeId(wxID_CANCEL);

  text_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ReadControls(); });
  case_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ReadControls(); });
  word_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ReadControls(); });
  regex_box_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    ReadControls();
    EnableStyleBoxes();
  });
  find_next_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnFindNext(); });
  menu_button_->Bind(wxEVT_BUTTON, &CDlgFind::OnRegexButton, this);
  Bind(wxEVT_BUTTON, &CDlgFind::OnOK, this, wxID_OK);
  Bind(wxEVT_BUTTON, &CDlgFind::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgFind::OnClose, this);
  Bind(wxEVT_MENU, &CDlgFind::OnMenu, this);

  // As the window opens: Up, the controls from the members, the focus in
  // the search field.
  direction_ = 0;
  WriteControls();
  text_->SetFocus();
  OpenDialogs().push_back(this);
}

CDlgFind::~CDlgFind() {
  Finish(false);
  *alive_ = false;
}

void CDlgFind::BeginSearch(CSshTermEmulView* view) {
  view_ = view;
  search_text_ = view ? view->GetLastFindText() : std::string();
  WriteControls();
  text_->SetFocus();
  text_->SelectAll();
  ssh_search_free(search_);
  search_ = ssh_search_create();
  wxWindow* previous = SetMessageBoxOwner(this);
  if (!owner_taken_) previous_owner_ = previous;
  owner_taken_ = true;
}

void CDlgFind::ReadControls() {
  search_text_ = std::string(text_->GetValue().utf8_str());
  match_case_ = case_->GetValue();
  whole_word_ = word_->GetValue();
  regex_ = regex_box_->GetValue();
  direction_ = down_->GetValue() ? 1 : 0;
}

void CDlgFind::WriteControls() {
  text_->ChangeValue(WxTextFromBytes(search_text_));
  case_->SetValue(match_case_ != 0);
  word_->SetValue(whole_word_ != 0);
  regex_box_->SetValue(regex_ != 0);
  (direction_ == 1 ? down_ : up_)->SetValue(true);
  EnableStyleBoxes();
}

// Regular expressions carry their own case and word rules.
void CDlgFind::EnableStyleBoxes() {
  case_->Enable(!regex_);
  word_->Enable(!regex_);
}

void CDlgFind::OnFindNext() {
  ReadControls();
  SetMessageBoxOwner(this);
  find_next_->Enable(false);
  char* text = nullptr;
  size_t len = 0;
  if (!view_ || !search_ || !view_->ReadScrollbackText(&text, &len)) {
    find_next_->Enable(true);
    return;
  }
  ssh_search_set_text(search_, text, len);
  int col = -1, line = -1;
  view_->GetSelectionPosition(&col, &line);
  ssh_search_set_pos(search_, FindStartOffset(text, len, col, line));
  ssh_search_set_style(search_, match_case_, whole_word_);
  int direction = direction_ == 1 ? 1 : -1;
  long offset = -1, match_len = static_cast<long>(search_text_.size());
  bool valid = true;
  if (regex_) {
    valid = ssh_search_find_regex(search_, search_text_.data(), search_text_.size(), direction,
                                  &offset, &match_len) != 0;
  } else {
    offset = ssh_search_find_str(search_, search_text_.data(), search_text_.size(), direction);
  }
  if (valid && offset >= 0) {
    FoundCells found = FindMatchCells(text, len, offset, match_len);
    view_->SelectFoundText(found.col, found.line, found.cells);
  }
  ssh_xfree(text);
  if (!valid) {
    SearchFailed(kStrRegexInvalid, kStrRegexInvalidCaption);
  } else if (offset < 0) {
    SearchFailed(kStrNotFound, kStrNotFoundCaption);
  } else {
    find_next_->Enable(true);
  }
}

// The box, then the search field's selection collapsed to its end.  The
// dialog may go while the box is open (its view went): nothing of it is
// touched then.
void CDlgFind::SearchFailed(unsigned int text_id, unsigned int caption_id) {
  std::shared_ptr<bool> alive = alive_;
  ShowMessageBoxById(text_id, caption_id, MB_OK, MB_ICONEXCLAMATION, 1);
  if (!*alive) return;
  text_->SetInsertionPointEnd();
  find_next_->Enable(true);
}

wxMenu* CDlgFind::CreateRegexMenu() {
  auto* menu = new wxMenu;
  for (const RegexFragment& f : kRegexFragments)
    menu->Append(CommandToWxId(f.command), wxString::FromUTF8(f.label));
  return menu;
}

void CDlgFind::OnRegexButton(wxCommandEvent&) {
  std::unique_ptr<wxMenu> menu(CreateRegexMenu());
  wxPoint at = menu_button_->GetPosition();
  at.x += menu_button_->GetSize().x + 2;
  // Its commands come back to OnMenu while it is open.
  PopupMenu(menu.get(), at);
}

void CDlgFind::OnMenu(wxCommandEvent& event) {
  if (!InsertRegexCommand(CommandFromWxId(event.GetId()))) event.Skip();
}

bool CDlgFind::InsertRegexCommand(int command) {
  for (const RegexFragment& f : kRegexFragments) {
    if (f.command != command) continue;
    InsertRegexText(f.text, f.select_from, f.select_to);
    return true;
  }
  return false;
}

void CDlgFind::InsertRegexText(const char* fragment, int select_from, int select_to) {
  if (!regex_) {
    regex_ = 1;
    regex_box_->SetValue(true);
    ReadControls();
    EnableStyleBoxes();
  }
  long from = 0, to = 0;
  text_->GetSelection(&from, &to);
  wxString inserted = wxString::FromUTF8(fragment);
  text_->Replace(from, to, inserted);
  long p = from + static_cast<long>(inserted.length());
  text_->SetFocus();
  text_->SetSelection(p + select_from, p + select_to);
}

void CDlgFind::OnOK(wxCommandEvent&) {
  // The boxes go back and the dialog closes.  The view is told, so that
  // its next Find opens a dialog again; the search text is not handed back.
  Finish(false);
  Destroy();
}

void CDlgFind::OnCancel(wxCommandEvent&) {
  Finish(true);
  Destroy();
}

void CDlgFind::OnClose(wxCloseEvent&) {
  Finish(true);
  Destroy();
}

void CDlgFind::CloseForView() {
  view_ = nullptr;
  Finish(false);
  Destroy();
}

// Frees the search, tells the view its dialog is gone and hands it the
// search text for the next one, and gives the message boxes back.
void CDlgFind::Finish(bool hand_back_text) {
  if (finished_) return;
  finished_ = true;
  ssh_search_free(search_);
  search_ = nullptr;
  if (view_) {
    if (hand_back_text) view_->SetLastFindText(std::string(text_->GetValue().utf8_str()));
    view_->FindDialogGone(this);
    view_ = nullptr;
  }
  std::vector<CDlgFind*>& open = OpenDialogs();
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
  if (!owner_taken_) return;
  // The boxes go back to the window that had them, unless another window
  // has taken them meanwhile; a dialog that remembered this one as their
  // owner remembers this one's predecessor instead.
  wxWindow* current = SetMessageBoxOwner(previous_owner_);
  if (current != this) SetMessageBoxOwner(current);
  for (CDlgFind* other : open)
    if (other->previous_owner_ == this) other->previous_owner_ = previous_owner_;
}
