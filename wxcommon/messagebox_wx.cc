// The wx side of the message boxes: the dialog and the backend that shows it
// on the GUI thread.
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

#include "wxcommon/messagebox_wx.h"
#include "wxcommon/messagedlg.h"
#include "wxcommon/texts.h"

namespace {

constexpr int kMaxTextWidth = 560;  // wider texts are wrapped

// The wx id of the button that gives `answer`.
int WxIdOf(int answer) {
  switch (answer) {
    case IDOK: return wxID_OK;
    case IDCANCEL: return wxID_CANCEL;
    case IDABORT: return wxID_ABORT;
    case IDRETRY: return wxID_RETRY;
    case IDIGNORE: return wxID_IGNORE;
    case IDYES: return wxID_YES;
    case IDNO: return wxID_NO;
    case IDHELP: return wxID_HELP;
    default: return wxID_NONE;
  }
}

// The answer of a button that ends the box; 0 for Help and other ids.
int AnswerOf(int wx_id) {
  for (int answer : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
    if (WxIdOf(answer) == wx_id) return answer;
  }
  return 0;
}

wxArtID PictureOf(unsigned int style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return wxART_ERROR;
    case MB_ICONQUESTION: return wxART_QUESTION;
    case MB_ICONEXCLAMATION: return wxART_WARNING;
    case MB_ICONASTERISK: return wxART_INFORMATION;
    default: return wxArtID();
  }
}

bool Contains(wxWindow* root, wxWindow* window) {
  if (root == window) return true;
  for (wxWindow* child : root->GetChildren()) {
    if (Contains(child, window)) return true;
  }
  return false;
}

// The box belongs to the owner's top-level window, so that the window
// manager keeps it above that window.
wxWindow* OwnerWindow(wxWindow* owner) {
  wxWindow* top = owner ? wxGetTopLevelParent(owner) : nullptr;
  return top ? top : owner;
}

class WxMessageBoxBackend : public MessageBoxBackend {
 public:
  bool IsGuiThread() override { return wxThread::IsMain(); }

  bool PostToGuiThread(std::function<void()> task) override {
    if (!wxTheApp) return false;
    wxTheApp->CallAfter(std::move(task));
    return true;
  }

  bool IsWindow(wxWindow* window) override {
    // Compares pointers only: a window that was deleted is no longer in
    // any top-level window's tree.
    for (wxWindow* top : wxTopLevelWindows) {
      if (Contains(top, window)) return !window->IsBeingDeleted();
    }
    return false;
  }

  wxWindow* MainWindow() override { return wxTheApp ? wxTheApp->GetTopWindow() : nullptr; }

  int ShowModal(const MessageBoxRequest& request) override {
    CMessageBoxDialog dialog(request, false);
    return dialog.ShowModal();
  }

  void ShowModeless(const MessageBoxRequest& request) override {
    auto* dialog = new CMessageBoxDialog(request, true);
    dialog->Show();
    dialog->Raise();
  }
};

}  // namespace

MessageBoxBackend& DefaultMessageBoxBackend() {
  static WxMessageBoxBackend backend;
  return backend;
}

CMessageBoxDialog::CMessageBoxDialog(const MessageBoxRequest& request, bool modeless)
    : wxDialog(OwnerWindow(request.owner), wxID_ANY, wxString::FromUTF8(request.caption), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "kvMessageBox"),
      help_context_(request.help_context),
      modeless_(modeless) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  wxArtID picture = PictureOf(request.style);
  if (!picture.empty()) {
    body->Add(new wxStaticBitmap(this, wxID_ANY,
                                 wxArtProvider::GetBitmap(picture, wxART_MESSAGE_BOX)),
              0, wxALL | wxALIGN_TOP, 10);
  }
  auto* text = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(request.text));
  text->Wrap(FromDIP(kMaxTextWidth));
  body->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  top->Add(body, 1, wxEXPAND);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  AddButtons(request.style, row);
  top->Add(row, 0, wxALIGN_CENTER | wxALL, 10);
  SetSizerAndFit(top);
  CentreOnParent();

  Bind(wxEVT_BUTTON, &CMessageBoxDialog::OnButton, this);
  Bind(wxEVT_CLOSE_WINDOW, &CMessageBoxDialog::OnClose, this);
  Bind(wxEVT_SHOW, &CMessageBoxDialog::OnShow, this);
}

void CMessageBoxDialog::OnShow(wxShowEvent& event) {
  // Every box comes up in front of its owner, also when the owner was
  // brought to the front meanwhile; raised once the box is on the screen.
  if (event.IsShown()) {
    CallAfter([this] { Raise(); });
    WatchOwnerUntilMapped();
  } else {
    StopWatchingOwner();
  }
  event.Skip();
}

// The window manager keeps a box above its owner only when it knows the
// owner as one of its windows as it takes the box on.  An owner shown just
// before the box may still wait to be put on the screen: the toolkit holds
// a frame back until the window manager has told it the sizes of the
// frame's borders, when it does not know them yet (the program's first
// frame, or after a frame of that kind left the screen).  The box then
// reaches the window manager first, is taken on as a window of its own, and
// the owner, focused as it comes, goes above it.  So the box watches an
// owner that is not mapped yet, and once it is, tells the window manager
// again whose box it is and comes to the front, at once: a call posted for
// later may wait behind the modal loop's other work until the box is gone.
void CMessageBoxDialog::WatchOwnerUntilMapped() {
  if (unmapped_owner_) return;
  GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(GetHandle()));
  if (!owner || gtk_widget_get_mapped(GTK_WIDGET(owner))) return;
  unmapped_owner_ = GTK_WIDGET(g_object_ref(owner));
  // "map" runs the toolkit's own handler first, which asks for the owner's
  // mapping: what the box asks after it comes to the window manager later.
  owner_mapped_handler_ =
      g_signal_connect(unmapped_owner_, "map", G_CALLBACK(&CMessageBoxDialog::OnOwnerMapped), this);
}

void CMessageBoxDialog::OnOwnerMapped(GtkWidget* owner, void* data) {
  auto* box = static_cast<CMessageBoxDialog*>(data);
  GdkWindow* box_window = gtk_widget_get_window(box->GetHandle());
  GdkWindow* owner_window = gtk_widget_get_window(owner);
  if (box_window && owner_window) gdk_window_set_transient_for(box_window, owner_window);
  box->StopWatchingOwner();
  box->Raise();
}

void CMessageBoxDialog::StopWatchingOwner() {
  if (!unmapped_owner_) return;
  g_signal_handler_disconnect(unmapped_owner_, owner_mapped_handler_);
  g_object_unref(unmapped_owner_);
  unmapped_owner_ = nullptr;
  owner_mapped_handler_ = 0;
}

CMessageBoxDialog::~CMessageBoxDialog() { StopWatchingOwner(); }

void CMessageBoxDialog::AddButtons(unsigned int style, wxSizer* row) {
  // The style's buttons, Help last with MB_HELP.
  std::vector<int> answers = MessageDialogButtons(style);
  // Escape and the close box answer Cancel when the box has it, OK on a box
  // with only OK, and are refused otherwise.
  for (int answer : answers) {
    if (answer == IDCANCEL) escape_answer_ = IDCANCEL;
  }
  if (escape_answer_ == 0 && (style & MB_TYPEMASK) == MB_OK) escape_answer_ = IDOK;
  SetEscapeId(escape_answer_ == IDCANCEL ? wxID_CANCEL
                                         : escape_answer_ == IDOK ? wxID_OK : wxID_NONE);
  SetAffirmativeId(wxID_NONE);

  size_t default_index = (style & MB_DEFMASK) >> 8;
  if (default_index >= answers.size()) default_index = 0;
  for (size_t i = 0; i < answers.size(); ++i) {
    auto* button = new wxButton(this, WxIdOf(answers[i]), wxString::FromUTF8(ButtonLabel(answers[i])));
    row->Add(button, 0, wxLEFT | wxRIGHT, 4);
    buttons_.push_back(button);
    if (i == default_index) {
      button->SetDefault();
      button->SetFocus();
    }
  }
}

void CMessageBoxDialog::OnButton(wxCommandEvent& event) {
  if (event.GetId() == wxID_HELP) {
    if (help_context_ != 0) ShowMessageBoxHelp(help_context_);
    return;  // the box stays open
  }
  int answer = AnswerOf(event.GetId());
  if (answer != 0) {
    Finish(answer);
  } else {
    event.Skip();
  }
}

void CMessageBoxDialog::OnClose(wxCloseEvent& event) {
  if (escape_answer_ != 0) {
    Finish(escape_answer_);
  } else if (event.CanVeto()) {
    event.Veto();
  } else {
    Finish(IDCANCEL);
  }
}

void CMessageBoxDialog::Finish(int answer) {
  if (finished_) return;
  finished_ = true;
  if (modeless_) {
    Destroy();
  } else {
    EndModal(answer);
  }
}
