/*
 * Builds the file-transfer window's modal dialogs from layouts in dialog units and returns their
 * answers as result codes. Each constructor creates the controls, the caller then fills the public
 * fields, and DoModal has OnOpen copy them into the controls before the modal loop starts. Button
 * clicks, Enter, Esc and the close box all meet in the base class, which calls OnOk or OnCancel or
 * looks the button up in button_results_. The two Ask functions at the end wrap this sequence for
 * callers that need only the answer.
 */
#include "client/filetransfer/ftdialogs_wx.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/editlbox.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/filetransfer/filehelpers_wx.h"
#include "client/filetransfer/ftdialogtext_wx.h"
#include "client/filetransfer/transferjobwindow.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// The in-place editor of a list's label: it keeps Enter and Esc.
bool IsListLabelEditor(wxWindow* window) {
  // A null window is allowed, as nothing may have the focus. A text field counts only when its
  // parent is a list control, so ordinary text fields still let Enter and Esc reach the dialog.
  return window && wxDynamicCast(window, wxTextCtrl) && window->GetParent() &&
         wxDynamicCast(window->GetParent(), wxListCtrl);
}

// Shows a field's text as it is (an '&' in it is no mnemonic).
void SetFieldText(wxWindow* dialog, int id, const std::string& text) {
  // The id must belong to a static text made by the constructor; the result of FindWindow is cast
  // and used without a check.
  static_cast<wxStaticText*>(dialog->FindWindow(id))->SetLabelText(WxTextFromBytes(text));
}

}  // namespace

CFtDialog::CFtDialog(wxWindow* parent, unsigned caption_id, int width_du, int height_du)
    : wxDialog(parent, wxID_ANY, FtDialogText(caption_id)) {
  // The font must be set before any conversion, because dialog units are derived from it. The size
  // below and every DuRect call in the derived constructors depend on this.
  SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  SetClientSize(ConvertDialogToPixels(wxSize(width_du, height_du)));
  // Button events are command events and travel up from the child, so this one binding serves each
  // button of a derived dialog.
  Bind(wxEVT_BUTTON, &CFtDialog::OnButton, this);
  Bind(wxEVT_CHAR_HOOK, &CFtDialog::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CFtDialog::OnClose, this);
}

int CFtDialog::DoModal() {
  // Runs here and not in the constructor, since the caller fills the fields in between and the
  // derived override is reachable only once construction is done.
  OnOpen();
  return ShowModal();
}

wxRect CFtDialog::DuRect(int x, int y, int w, int h) const {
  return wxRect(ConvertDialogToPixels(wxPoint(x, y)), ConvertDialogToPixels(wxSize(w, h)));
}

wxStaticText* CFtDialog::AddStatic(int id, unsigned text_id, int x, int y, int w, int h) {
  wxRect r = DuRect(x, y, w, h);
  // A text_id of 0 makes an empty text for OnOpen to fill. wxST_NO_AUTORESIZE keeps its layout
  // size when the label changes later.
  auto* text = new wxStaticText(this, id, text_id ? FtDialogText(text_id) : wxString(),
                                r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
  // A fixed text is shown whole even where the toolkit's font is wider than
  // the layout's.
  wxSize size = r.GetSize();
  // IncTo takes the larger value in each direction: 40x8 with a best size of 52x7 becomes 52x8.
  // Only fixed texts get the result; fields keep the layout's size.
  size.IncTo(text->GetBestSize());
  if (text_id) text->SetSize(size);
  return text;
}

wxButton* CFtDialog::AddButton(int id, unsigned text_id, int x, int y, int w, int h,
                               bool is_default) {
  wxRect r = DuRect(x, y, w, h);
  auto* button = new wxButton(this, id, FtDialogText(text_id), r.GetPosition(), r.GetSize());
  if (is_default) button->SetDefault();
  return button;
}

void CFtDialog::OnButton(wxCommandEvent& event) {
  int id = event.GetId();
  // OK and Cancel are recognised before the table is searched, so a result registered for either
  // id would not be used. A button found nowhere is skipped on to other handlers.
  if (id == kDlgResultOk) {
    OnOk();
  } else if (id == kDlgResultCancel) {
    OnCancel();
  } else {
    auto found = button_results_.find(id);
    if (found == button_results_.end()) event.Skip();
    else EndWith(found->second);
  }
}

void CFtDialog::OnCharHook(wxKeyEvent& event) {
  int key = event.GetKeyCode();
  bool enter = key == WXK_RETURN || key == WXK_NUMPAD_ENTER;
  wxWindow* focus = FindFocus();
  // Only plain Enter and Esc are handled. With a modifier, or inside a list's label editor, the
  // key goes on so that the editor can finish or drop its edit.
  if ((key != WXK_ESCAPE && !enter) || event.HasAnyModifiers() || IsListLabelEditor(focus)) {
    event.Skip();
    return;
  }
  if (key == WXK_ESCAPE) {
    OnCancel();
    return;
  }
  // Enter presses the button that has the focus, else the default one.
  wxWindow* target = wxDynamicCast(focus, wxButton) ? focus : GetDefaultItem();
  // The cast also covers a dialog without a default item: null stays null, and the key is passed
  // on, as it is for a disabled button.
  auto* button = wxDynamicCast(target, wxButton);
  if (!button || !button->IsEnabled()) {
    event.Skip();
    return;
  }
  // The made-up click takes the same route as a mouse click and ends in OnButton, so Enter needs
  // no result handling of its own.
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// The close box goes the way of Cancel and Esc, so all three give the same result.
void CFtDialog::OnClose(wxCloseEvent&) { OnCancel(); }

// ---------------------------------------------------------------------------

CDlgConfirmFileOverwrite::CDlgConfirmFileOverwrite(wxWindow* parent)
    : CFtDialog(parent, kStrOverwriteCaption, 346, 139) {
  // The texts created with text id 0 are the ones OnOpen fills from message, existing_file and
  // new_file.
  AddStatic(kIdOverwriteMessage, 0, 7, 7, 266, 17);
  AddStatic(wxID_ANY, kStrOverwriteQuestion, 7, 27, 129, 8);
  wxRect icon = DuRect(25, 42, 20, 20);
  new wxStaticBitmap(this, kIdOverwriteIconExisting, wxNullBitmap, icon.GetPosition(), icon.GetSize());
  AddStatic(kIdExistingFile, 0, 53, 43, 278, 17);
  AddStatic(wxID_ANY, kStrWithThisOne, 7, 67, 44, 8);
  icon = DuRect(25, 80, 20, 20);
  new wxStaticBitmap(this, kIdOverwriteIconNew, wxNullBitmap, icon.GetPosition(), icon.GetSize());
  AddStatic(kIdNewFile, 0, 53, 81, 278, 17);
  AddButton(kIdButtonYes, kStrYes, 8, 118, 50, 14);
  AddButton(kIdButtonYesToAll, kStrYesToAll, 64, 118, 50, 14);
  AddButton(kIdButtonNo, kStrNo, 120, 118, 50, 14, true);
  AddButton(kIdButtonRename, kStrRename, 176, 118, 50, 14);
  AddButton(kIdButtonNoToAll, kStrNoToAll, 232, 118, 50, 14);
  AddButton(kDlgResultCancel, kStrCancelAmp, 288, 118, 50, 14);
  // Button ids and answers are separate numbers, so each button is mapped to its answer.
  EndOnButton(kIdButtonNo, kOverwriteNo);
  EndOnButton(kIdButtonYes, kOverwriteYes);
  EndOnButton(kIdButtonYesToAll, kOverwriteYesToAll);
  EndOnButton(kIdButtonNoToAll, kOverwriteNoToAll);
  EndOnButton(kIdButtonRename, kOverwriteRename);
  // Cancel goes through OnCancel and not the button table, so its answer is set separately.
  // ftdialogs.h gives kDlgResultCancel and kOverwriteYes the same value, 2, so the plain code
  // could not tell the two apart.
  set_cancel_result(kOverwriteCancel);
}

void CDlgConfirmFileOverwrite::OnOpen() {
  // An icon set by the caller wins; the system list is consulted only without one and when a file
  // name is known.
  if (!icon.IsOk() && !file_name.empty()) {
    if (wxImageList* images = GetLargeSystemImageList()) {
      int index = GetFileIconIndex(file_name);
      // An index outside the list falls back to image 3, or to the last one in a shorter list: two
      // images give 1. An empty list gives -1, which the next test rejects.
      if (index < 0 || index >= images->GetImageCount())
        index = std::min(3, images->GetImageCount() - 1);
      if (index >= 0) icon = images->GetBitmap(index);
    }
  }
  for (int id : {kIdOverwriteIconExisting, kIdOverwriteIconNew})
    static_cast<wxStaticBitmap*>(FindWindow(id))->SetBitmap(icon);
  SetFieldText(this, kIdOverwriteMessage, message);
  SetFieldText(this, kIdExistingFile, existing_file);
  SetFieldText(this, kIdNewFile, new_file);
  // Enter presses the focused button, so a hasty Enter answers No.
  FindWindow(kIdButtonNo)->SetFocus();
}

// ---------------------------------------------------------------------------

CDlgConfirmFolderDelete::CDlgConfirmFolderDelete(wxWindow* parent)
    : CFtDialog(parent, kStrFolderDeleteCaption, 307, 62) {
  AddStatic(wxID_ANY, kStrFolderDeleteQuestion, 7, 11, 193, 8);
  AddStatic(kIdExistingFile, 0, 7, 25, 292, 11);
  AddButton(kIdButtonYes, kStrYes, 29, 41, 50, 14);
  AddButton(kIdButtonYesToAll, kStrYesToAll, 95, 41, 50, 14);
  AddButton(kIdButtonNo, kStrNo, 161, 41, 50, 14, true);
  AddButton(kDlgResultCancel, kStrCancelAmp, 227, 41, 50, 14);
  // Here the button ids themselves are the result codes, unlike the overwrite dialog with its own
  // answer values.
  for (int id : {kIdButtonYes, kIdButtonYesToAll, kIdButtonNo}) EndOnButton(id, id);
}

void CDlgConfirmFolderDelete::OnOpen() {
  // The id is shared with the overwrite dialog without a clash, because FindWindow searches only
  // this dialog's children.
  SetFieldText(this, kIdExistingFile, folder);
  FindWindow(kIdButtonNo)->SetFocus();
}

// ---------------------------------------------------------------------------

CDlgFavorite::CDlgFavorite(wxWindow* parent) : CFtDialog(parent, kStrFavoriteCaption, 200, 77) {
  AddStatic(wxID_ANY, kStrFavoriteName, 7, 10, 20, 8);
  wxRect r = DuRect(88, 10, 105, 13);
  name_edit_ = new wxTextCtrl(this, kIdFavoriteName, wxString(), r.GetPosition(), r.GetSize());
  AddStatic(wxID_ANY, kStrFavoritePath, 7, 31, 36, 8);
  r = DuRect(88, 28, 105, 13);
  path_edit_ = new wxTextCtrl(this, kIdFavoritePath, wxString(), r.GetPosition(), r.GetSize());
  AddButton(kDlgResultOk, kStrOk, 88, 56, 50, 14, true);
  AddButton(kDlgResultCancel, kStrCancel, 143, 56, 50, 14);
}

void CDlgFavorite::OnOpen() {
  // ChangeValue sets the text without sending a text-changed event, which SetValue would.
  name_edit_->ChangeValue(WxTextFromBytes(name));
  path_edit_->ChangeValue(WxTextFromBytes(folder_path));
  name_edit_->SetFocus();
}

void CDlgFavorite::OnOk() {
  name = Utf8(name_edit_->GetValue());
  folder_path = Utf8(path_edit_->GetValue());
  // Returning without EndWith keeps the dialog open after the message, so the path can be filled
  // in.
  if (folder_path.empty()) {
    ShowMessageBoxById(kStrEmptyFavoritePath, 0, MB_OK, MB_ICONEXCLAMATION, 1);
    return;
  }
  EndWith(kDlgResultOk);
}

// ---------------------------------------------------------------------------

CDlgGotoFolder::CDlgGotoFolder(wxWindow* parent) : CFtDialog(parent, kStrGotoCaption, 202, 52) {
  label_ = AddStatic(kIdGotoLabel, kStrGotoLabel, 5, 5, 62, 8);
  wxRect r = DuRect(5, 16, 192, 130);
  // Only the width of the rectangle is used; -1 leaves the height to the toolkit.
  combo_ = new wxComboBox(this, kIdGotoCombo, wxString(), r.GetPosition(), wxSize(r.width, -1), 0,
                          nullptr, wxCB_DROPDOWN);
  AddButton(kDlgResultOk, kStrOk, 90, 33, 50, 14, true);
  AddButton(kDlgResultCancel, kStrCancel, 146, 33, 50, 14);
}

void CDlgGotoFolder::OnOpen() {
  // The title also selects the use: with one set the dialog is a plain prompt, and the favourites
  // below are not loaded.
  if (!title.empty()) SetTitle(WxTextFromBytes(title));
  if (!label.empty()) {
    // The label may be wider than the layout's label field.
    label_->SetSize(wxSize(DuRect(0, 0, 192, 8).width, label_->GetSize().y));
    label_->SetLabel(WxTextFromBytes(label));
  }
  combo_->ChangeValue(WxTextFromBytes(text));
  if (title.empty()) {
    CConfig* settings = GetSettings();
    int key = local ? setting::kFileTransferLocalFavorites : setting::kFolderFavorite;
    // Ends at the first null entry and does not start without settings, leaving the combo empty.
    for (int i = 0; settings; ++i) {
      const char* entry = settings->ListGetAt(key, i);
      if (!entry) break;
      combo_->Append(WxTextFromBytes(entry));
    }
    // The first favourite is only a suggestion for an empty field; text from the caller is not
    // replaced.
    if (text.empty() && combo_->GetCount() > 0) combo_->SetSelection(0);
  }
  combo_->SetFocus();
}

void CDlgGotoFolder::OnOk() {
  text = Utf8(combo_->GetValue());
  EndWith(kDlgResultOk);
}

// ---------------------------------------------------------------------------

CDlgServerType::CDlgServerType(wxWindow* parent)
    : CFtDialog(parent, kStrServerTypeCaption, 116, 78) {
  AddStatic(wxID_ANY, kStrServerTypeIs, 12, 11, 46, 8);
  wxRect r = DuRect(34, 24, 53, 10);
  // wxRB_GROUP starts the group and the next radio button joins it, so choosing one clears the
  // other.
  unix_ = new wxRadioButton(this, kIdServerUnix, FtDialogText(kStrUnix), r.GetPosition(), r.GetSize(),
                            wxRB_GROUP);
  r = DuRect(34, 37, 68, 10);
  windows_ = new wxRadioButton(this, kIdServerWindows, FtDialogText(kStrWindows), r.GetPosition(),
                               r.GetSize());
  AddButton(kDlgResultOk, kStrOk, 33, 56, 50, 14, true);
}

// Any server_type other than 1 shows as Unix.
void CDlgServerType::OnOpen() {
  (server_type == 1 ? windows_ : unix_)->SetValue(true);
  (server_type == 1 ? windows_ : unix_)->SetFocus();
}

void CDlgServerType::OnOk() {
  server_type = windows_->GetValue() ? 1 : 0;
  EndWith(kDlgResultOk);
}

int AskFileOverwrite(wxWindow* parent, const OverwriteQuestion& question) {
  CDlgConfirmFileOverwrite dialog(parent);
  dialog.message = question.message;
  dialog.existing_file = question.existing_file;
  dialog.new_file = question.new_file;
  // The icon is left unset, so OnOpen looks it up from file_name. All fields must be set before
  // DoModal, which reads them on opening.
  dialog.file_name = question.file_name;
  return dialog.DoModal();
}

int AskServerType(wxWindow* parent) {
  CDlgServerType dialog(parent);
  // The result code is not needed: server_type is written only in OnOk, so a cancelled dialog
  // returns the value it started with.
  dialog.DoModal();
  return dialog.server_type;
}
