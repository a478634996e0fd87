// The "Edit Transfer Queue" dialog: a queue's type, its sources and its
// destination folder.
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/editlbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/filetransfer/filefolderdialog.h"
#include "client/filetransfer/ftdialogs_wx.h"
#include "client/filetransfer/ftdialogtext_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "platform/pathutil.h"
#include "wxcommon/msgbox_compat.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Edits a transfer queue's type, sources and destination in one modal dialog. OnOpen puts the
// fields into the controls, UpdateEnabling follows the chosen type while the dialog is open, and
// OnOk reads the controls back before ending it. The two browse methods share the UploadDirectory
// setting as their starting folder, and only the destination chooser writes it. Keys on the
// sources list are caught at two levels: OnCharHook opens the empty last row for typing, and
// OnListKey presses the list box's own buttons.
std::string UploadDirectory() {
  CConfig* settings = GetSettings();
  return settings ? settings->GetCString(setting::kUploadDirectory) : std::string();
}

// Presses one of the list box's own buttons, as its keys do.
void PressButton(wxWindow* button) {
  // A missing or hidden button is left alone, so the key then does nothing.
  if (!button || !button->IsShown()) return;
  // A command event travels up from the button to its parents, so the list box gets it as it would
  // a real click.
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

}  // namespace

CDlgEditQueue::CDlgEditQueue(wxWindow* parent)
    : CFtDialog(parent, kStrEditQueueCaption, 283, 141) {
  AddStatic(wxID_ANY, kStrQueueType, 7, 9, 19, 8);
  wxRect r = DuRect(56, 7, 68, 64);
  // Only the position and width come from the rectangle; -1 leaves the height to the control.
  type_list_ = new wxChoice(this, kIdQueueType, r.GetPosition(), wxSize(r.width, -1));
  // The order matters: Upload becomes index 0 and Download index 1, the very values of type that
  // UpdateEnabling compares with.
  type_list_->Append(FtDialogText(kStrUpload));
  type_list_->Append(FtDialogText(kStrDownload));
  r = DuRect(7, 25, 245, 66);
  sources_list_ = new wxEditableListBox(this, kIdQueueSources, FtDialogText(kStrQueueSources),
                                        r.GetPosition(), r.GetSize(),
                                        wxEL_ALLOW_NEW | wxEL_ALLOW_DELETE | wxEL_NO_REORDER);
  sources_browse_ = AddButton(kIdQueueSourcesBrowse, kStrBrowse, 258, 24, 18, 13);
  AddStatic(wxID_ANY, kStrQueueDestination, 7, 100, 60, 8);
  r = DuRect(70, 98, 182, 13);
  destination_edit_ = new wxTextCtrl(this, kIdQueueDestination, wxString(), r.GetPosition(),
                                     r.GetSize());
  destination_browse_ = AddButton(kIdQueueDestinationBrowse, kStrBrowse, 258, 98, 18, 13);
  AddButton(kDlgResultOk, kStrOk, 143, 120, 50, 14, true);
  AddButton(kDlgResultCancel, kStrCancel, 202, 120, 50, 14);

  type_list_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateEnabling(); });
  sources_browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { BrowseSources(); });
  destination_browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { BrowseDestination(); });
  // The key events come from the list control inside the box, so the handler is bound there and
  // not on the box.
  sources_list_->GetListCtrl()->Bind(wxEVT_LIST_KEY_DOWN, [this](wxListEvent& event) {
    OnListKey(event.GetKeyCode());
  });
  // Handlers bound last are asked first, so this one sees a key before those of the base class; a
  // key it skips goes on to them.
  Bind(wxEVT_CHAR_HOOK, &CDlgEditQueue::OnCharHook, this);
}

// The list's last row is the empty one that takes a new source: with it
// selected, Return or a typed character opens it for typing (the
// character goes into it), rather than ending the dialog or searching
// the rows.
void CDlgEditQueue::OnCharHook(wxKeyEvent& event) {
  // Skipped up front, so that each early return below leaves the key to its normal handling; only
  // a key that opens the row takes this back.
  event.Skip();
  wxListCtrl* list = sources_list_->GetListCtrl();
  wxWindow* focus = FindFocus();
  // The focus may be on the list or on a window inside it. While a row is already being edited the
  // keys belong to its edit control.
  if (!focus || !(focus == list || list->IsDescendant(focus)) || list->GetEditControl()) return;
  // With two sources the list has three rows and the empty one is row 2; a list without rows gives
  // -1 and is passed over next.
  long empty_row = list->GetItemCount() - 1;
  if (empty_row < 0 || list->GetItemState(empty_row, wxLIST_STATE_SELECTED) == 0 ||
      !list->GetItemText(empty_row).empty())
    return;
  // Shift is let through because it is part of typing capitals; other modifiers mean a shortcut.
  if (event.HasAnyModifiers() && event.GetModifiers() != wxMOD_SHIFT) return;
  int code = event.GetKeyCode();
  wxChar typed = event.GetUnicodeKey();
  bool enter = code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
  // Keys without a character, control characters and Delete open nothing.
  if (!enter && (typed == WXK_NONE || typed < ' ' || typed == WXK_DELETE)) return;
  event.Skip(false);
  wxTextCtrl* edit = list->EditLabel(empty_row);
  // Return only opens the row; a typed character would be lost if it were not written into the new
  // edit control here.
  if (edit && !enter) edit->WriteText(wxString(typed));
}

void CDlgEditQueue::OnListKey(int key_code) {
  if (key_code == WXK_INSERT) PressButton(sources_list_->GetNewButton());
  else if (key_code == WXK_DELETE) PressButton(sources_list_->GetDelButton());
}

// Neither SetSelection nor ChangeValue sends an event, so the buttons do not follow by themselves:
// a caller that changes the type must call UpdateEnabling too.
void CDlgEditQueue::ShowFields() {
  type_list_->SetSelection(type);
  destination_edit_->ChangeValue(WxTextFromBytes(destination));
}

void CDlgEditQueue::OnOpen() {
  wxArrayString entries;
  for (const std::string& source : sources) entries.Add(WxTextFromBytes(source));
  sources_list_->SetStrings(entries);
  // Must come before ShowFields, as selecting -1 would leave the type list without a choice.
  if (type == -1) type = 0;
  ShowFields();
  // Must follow ShowFields: it reads type and destination back from the controls, and the other
  // way round it would overwrite both fields with the controls' initial state.
  UpdateEnabling();
  type_list_->SetFocus();
}

void CDlgEditQueue::UpdateEnabling() {
  // Keeping type current here matters to BrowseDestination, whose ShowFields sets the list from
  // this field and would otherwise bring back an older choice.
  type = type_list_->GetSelection();
  destination = std::string(destination_edit_->GetValue().utf8_str());
  type_list_->Enable(!edit_mode);
  sources_browse_->Enable(type == 0);
  destination_browse_->Enable(type == 1);
}

void CDlgEditQueue::BrowseSources() {
  CFileFolderDialog chooser(true, "", "", kFileDialogMustExist | kFileDialogMultiple,
                            LoadResString(kStrAllFilesFilter), this);
  chooser.SetTitle(LoadResString(kStrUploadSelectFiles));
  chooser.SetInitialFolder(UploadDirectory());
  if (chooser.DoModal() != IDOK) return;
  std::string folder = chooser.GetResolvedPathName();
  // The names are appended to the folder, so it needs a separator at its end: "/srv/data" and
  // "a.txt" give "/srv/data/a.txt".
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  wxArrayString entries;
  // SetStrings replaces every row, so the present ones are fetched first and the chosen files are
  // added after them. A file already listed is added again.
  sources_list_->GetStrings(entries);
  // Position 0 marks the end of the chosen names.
  for (size_t pos = chooser.GetStartPosition(); pos != 0;)
    entries.Add(WxTextFromBytes(folder + chooser.GetNextPathName(pos)));
  sources_list_->SetStrings(entries);
}

void CDlgEditQueue::BrowseDestination() {
  CFileFolderDialog chooser(true, "", "", 0, LoadResString(kStrAllFilesFilter), this);
  chooser.SetFolderMode(true);
  chooser.SetTitle(LoadResString(kStrDownloadSelectFolder));
  chooser.SetInitialFolder(UploadDirectory());
  if (chooser.DoModal() != IDOK) return;
  std::string path = chooser.GetResolvedPathName();
  // The setting takes the path as chosen, while the field takes it without the trailing separator.
  // Without settings the choice is just not remembered.
  if (CConfig* settings = GetSettings()) settings->SetString(setting::kUploadDirectory, path.c_str());
  destination = StripTrailingSeparator(path);
  ShowFields();
}

void CDlgEditQueue::OnOk() {
  wxArrayString entries;
  // GetStrings leaves out the empty last row, so it never becomes a source.
  sources_list_->GetStrings(entries);
  sources.clear();
  for (const wxString& entry : entries) sources.push_back(std::string(entry.utf8_str()));
  type = type_list_->GetSelection();
  destination = std::string(destination_edit_->GetValue().utf8_str());
  EndWith(kDlgResultOk);
}
