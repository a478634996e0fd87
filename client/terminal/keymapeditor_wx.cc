// The keymap editor, its entry dialog and the shortcut-key field.
#include "client/terminal/keymapeditor_wx.h"

#include <errno.h>
#include <string.h>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/settings/userdirs.h"
#include "client/shell/filedialogfilter.h"
#include "client/terminal/keytable_wx.h"
#include "platform/pathutil.h"
#include "qsh32/util/sshfileio.h"
#include "wxcommon/help.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Shows the bindings of a keymap file as a two-column list, lets the user change the rows and
// writes the list back as a file. A row owns a heap KeyBinding through its item data, while its
// action exists only as the text of column 1. The list is therefore the working copy, modified_
// tells whether it differs from the file, and QuerySaveChanges is asked before the list is thrown
// away. Rows are added and edited through the entry dialog, whose caller fills its public fields
// before ShowModal and reads them after wxID_OK. The capture field reports a pressed key to that
// dialog as a text change.
enum : unsigned {
  kStrKeyColumn = 59426,
  kStrFunctionColumn = 59427,
  kStrKeymapEditor = 59428,
  kStrUntitled = 59430,
  kStrKeymapFilter = 61427,
  kStrConfirm = 61436,
  kStrSaveChanges = 3011,
  kStrCouldNotOpen = 34221,
  kStrNew = 35370,
  kStrOpen = 35371,
  kStrSave = 35372,
  kStrSaveAs = 35373,
  kStrAdd = 35374,
  kStrEdit = 35375,
  kStrRemove = 35376,
  kStrExit = 35377,
  kStrShortcutKey = 35378,
  kStrFunction = 35379,
  kStrArgument = 35380,
  kStrColor = 35381,
  kStrCount = 35382,
  kStrSpecialKeyName = 35383,
  kStrString = 35384,
  kStrUnits = 35385,
};

// The help topic of the entry dialog (the dialog's own id in the help map).
const int kEntryHelpId = 0x20000 + 433;

wxString Text(unsigned id) { return WxTextFromBytes(LoadResString(id)); }
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// One chooser is shared by all editors. While it is empty, ChooseFile uses the toolkit's dialog.
KeymapFileChooser& Chooser() {
  static KeymapFileChooser chooser;
  return chooser;
}

std::string ToolkitChooseFile(wxWindow* parent, bool save, const std::string& folder) {
  std::string filter = FileDialogWildcard(LoadResString(kStrKeymapFilter));
  long style = save ? (wxFD_SAVE | wxFD_OVERWRITE_PROMPT) : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  wxFileDialog dialog(parent, wxFileSelectorPromptStr, WxTextFromBytes(folder), wxEmptyString,
                      WxTextFromBytes(filter), style);
  if (dialog.ShowModal() != wxID_OK) return "";
  return Utf8(dialog.GetPath());
}

void FillChoice(wxChoice* choice, const std::vector<std::string>& values) {
  choice->Clear();
  for (const std::string& v : values) choice->Append(WxTextFromBytes(v));
}

// Selects `value` when the list holds it, else the first entry.
void SelectOrFirst(wxChoice* choice, const std::string& value) {
  // An empty value is not searched for, and the search is case-sensitive. A scroll action without
  // units thus shows "line", the first unit.
  int at = value.empty() ? wxNOT_FOUND : choice->FindString(WxTextFromBytes(value), true);
  choice->SetSelection(at == wxNOT_FOUND ? 0 : at);
}

}  // namespace

// ---------------------------------------------------------------------------
// CKeyCaptureEdit

CKeyCaptureEdit::CKeyCaptureEdit(wxWindow* parent, wxWindowID id)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY) {
  // This event comes before the toolkit uses a key for navigation or for the default button, so
  // keys such as Enter reach the field too.
  Bind(wxEVT_CHAR_HOOK, &CKeyCaptureEdit::OnCharHook, this);
}

// ChangeValue sends no wxEVT_TEXT, so showing the text of an existing binding is not taken for a
// newly pressed key.
void CKeyCaptureEdit::ShowKeyText(const std::string& text) { ChangeValue(WxTextFromBytes(text)); }

void CKeyCaptureEdit::Record(int vk, uint8_t modifier_flags) {
  key_.flags = static_cast<uint8_t>(KEYBINDING_VIRTKEY | modifier_flags);
  key_.key = static_cast<uint16_t>(vk);
  key_.command = 0;
  // The key and this flag must be set before SetValue, because the text event leads to
  // OnShortcutChanged, which asks for both.
  has_key_ = true;
  SetValue(WxTextFromBytes(KeyBindingText(key_)));  // tells the dialog (wxEVT_TEXT)
}

void CKeyCaptureEdit::OnCharHook(wxKeyEvent& event) {
  int code = event.GetKeyCode();
  uint8_t flags = 0;
  if (event.ShiftDown()) flags |= KEYBINDING_SHIFT;
  // RawControlDown means the Control key itself on macOS too, where ControlDown would mean
  // Command.
  if (event.RawControlDown()) flags |= KEYBINDING_CONTROL;
  if (event.AltDown()) flags |= KEYBINDING_ALT;
  // Tab alone is recorded only into an empty field, and Shift+Tab never; both still move the
  // focus, so the keyboard can leave the field. With Control or Alt held, Tab is recorded like
  // other keys.
  if (code == WXK_TAB && (flags == 0 || flags == KEYBINDING_SHIFT)) {
    if (flags == 0 && GetValue().empty()) Record(kVkTab, 0);
    event.Skip();  // the focus moves on as usual
    return;
  }
  VirtualKey vk = VirtualKeyFromWxKey(code);
  // When Ctrl+F6 is pressed, Control arrives first as a key of its own and is ignored here; it
  // counts through the flags once F6 arrives.
  if (vk.vk == 0 || vk.vk == kVkShift || vk.vk == kVkControl || vk.vk == kVkMenu ||
      vk.vk == kVkCapital)
    return;  // nothing to record; the key goes nowhere else either
  // The event is not skipped after recording, so an Enter or F1 pressed here does not also press
  // OK or open the help.
  Record(vk.vk, flags);
}

// ---------------------------------------------------------------------------
// CDlgKeymapEntry

CDlgKeymapEntry::CDlgKeymapEntry(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text(kStrKeymapEditor)) {
  // The constructor only builds the controls. Their contents wait for ShowModal, because the
  // caller sets the public fields in between.
  auto* grid = new wxFlexGridSizer(2, wxSize(8, 6));
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrShortcutKey)), 0, wxALIGN_CENTER_VERTICAL);
  shortcut_ = new CKeyCaptureEdit(this, kIdEntryShortcut);
  shortcut_->SetMinSize(wxSize(220, -1));
  grid->Add(shortcut_, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrFunction)), 0, wxALIGN_CENTER_VERTICAL);
  function_ = new wxChoice(this, kIdEntryFunction);
  grid->Add(function_, 1, wxEXPAND);
  argument_label_ = new wxStaticText(this, kIdEntryArgumentLabel, Text(kStrArgument));
  grid->Add(argument_label_, 0, wxALIGN_CENTER_VERTICAL);
  // The argument row holds the edit field or the list, whichever is shown.
  auto* argument_row = new wxBoxSizer(wxHORIZONTAL);
  argument_edit_ = new wxTextCtrl(this, kIdEntryArgumentEdit);
  argument_list_ = new wxChoice(this, kIdEntryArgumentList);
  argument_row->Add(argument_edit_, 1, wxEXPAND);
  argument_row->Add(argument_list_, 1, wxEXPAND);
  grid->Add(argument_row, 1, wxEXPAND);
  units_label_ = new wxStaticText(this, kIdEntryUnitsLabel, Text(kStrUnits));
  grid->Add(units_label_, 0, wxALIGN_CENTER_VERTICAL);
  units_ = new wxChoice(this, kIdEntryUnits);
  grid->Add(units_, 1, wxEXPAND);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  ok_ = new wxButton(this, wxID_OK, Text(kStrDlgOk));
  ok_->SetDefault();
  buttons->Add(ok_, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, Text(kStrDlgCancel)));

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 1, wxEXPAND | wxALL, 10);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizer(top);

  shortcut_->Bind(wxEVT_TEXT, &CDlgKeymapEntry::OnShortcutChanged, this);
  function_->Bind(wxEVT_CHOICE, &CDlgKeymapEntry::OnFunctionChanged, this);
  ok_->Bind(wxEVT_BUTTON, &CDlgKeymapEntry::OnOk, this);
  // Keys that the focused control's own hook does not skip never get this far, which is how the
  // shortcut field keeps F1.
  Bind(wxEVT_CHAR_HOOK, &CDlgKeymapEntry::OnHelpKey, this);
}

// The order counts: the function list must be filled before a name can be selected, and the
// argument and OK controls are then set from that selection. The names are appended, so a dialog
// object is meant to be shown once; the editor makes a new one for each use.
int CDlgKeymapEntry::ShowModal() {
  shortcut_->ShowKeyText(key_text);
  for (int i = 0; i < KeymapActionCount(); i++) function_->Append(KeymapActionName(i));
  FillChoice(units_, KeymapScrollUnits());
  int selected = action_text.empty() ? -1 : KeymapActionIndexOf(action_text);
  if (selected >= 0) function_->SetSelection(selected);
  UpdateArgumentControls(true);
  UpdateOkButton();
  shortcut_->SetFocus();
  return wxDialog::ShowModal();
}

// Hides every argument control and then shows the ones the selected function needs. Visibility
// carries meaning beyond the layout: OnOk reads the argument from whichever control is shown. With
// `opening` true the arguments in action_text are kept.
void CDlgKeymapEntry::UpdateArgumentControls(bool opening) {
  for (wxWindow* w :
       {static_cast<wxWindow*>(argument_label_), static_cast<wxWindow*>(argument_edit_),
        static_cast<wxWindow*>(argument_list_), static_cast<wxWindow*>(units_label_),
        static_cast<wxWindow*>(units_)})
    w->Hide();
  SplitKeymapArguments(action_text, &first_argument_, &second_argument_);
  int selected = function_->GetSelection();
  std::string name = selected == wxNOT_FOUND ? "" : Utf8(function_->GetString(selected));
  // After a change of function the old arguments are dropped unless action_text is just the bare
  // name. Going from "scroll-back(5,page)" to "scroll-forward" gives an empty count and the first
  // unit.
  if (!opening && action_text != name) {
    first_argument_.clear();
    second_argument_.clear();
  }
  // With no function selected the name is empty, which gives kNone, and all argument rows stay
  // hidden.
  KeymapArgument kind = KeymapArgumentOf(name);
  switch (kind) {
    case KeymapArgument::kSwitch:
    case KeymapArgument::kColor:
    case KeymapArgument::kSpecialKey:
      argument_label_->SetLabel(Text(kind == KeymapArgument::kSwitch  ? kStrArgument
                                     : kind == KeymapArgument::kColor ? kStrColor
                                                                      : kStrSpecialKeyName));
      // Three kinds of argument share this one list, so it is refilled on each change, and before
      // the selection is made.
      FillChoice(argument_list_, KeymapArgumentValues(kind));
      SelectOrFirst(argument_list_, first_argument_);
      argument_label_->Show();
      argument_list_->Show();
      break;
    case KeymapArgument::kCount:
      argument_label_->SetLabel(Text(kStrCount));
      argument_edit_->ChangeValue(WxTextFromBytes(first_argument_));
      SelectOrFirst(units_, second_argument_);
      argument_label_->Show();
      argument_edit_->Show();
      units_label_->Show();
      units_->Show();
      break;
    case KeymapArgument::kString:
      argument_label_->SetLabel(Text(kStrString));
      argument_edit_->ChangeValue(WxTextFromBytes(first_argument_));
      argument_label_->Show();
      argument_edit_->Show();
      break;
    case KeymapArgument::kNone: break;
  }
  // Hidden rows take no room: the buttons and the bottom edge move up.
  GetSizer()->Layout();
  // A minimum size left from a taller layout would keep Fit from shrinking the dialog, so it is
  // cleared first.
  SetMinSize(wxDefaultSize);
  Fit();
}

void CDlgKeymapEntry::UpdateOkButton() {
  ok_->Enable(has_key && function_->GetSelection() != wxNOT_FOUND);
}

void CDlgKeymapEntry::OnShortcutChanged(wxCommandEvent&) {
  // Without a recorded key, the key the caller passed in captured_key stays.
  if (!shortcut_->HasKey()) return;
  captured_key = shortcut_->GetKey();
  has_key = true;
  UpdateOkButton();
}

void CDlgKeymapEntry::OnFunctionChanged(wxCommandEvent&) {
  UpdateArgumentControls(false);
  UpdateOkButton();
}

void CDlgKeymapEntry::OnOk(wxCommandEvent&) {
  int selected = function_->GetSelection();
  // The same two conditions that enable the button; when one fails, the dialog simply stays open.
  if (!has_key || selected == wxNOT_FOUND) return;
  std::string first;
  if (argument_edit_->IsShown())
    first = Utf8(argument_edit_->GetValue());
  else if (argument_list_->IsShown() && argument_list_->GetSelection() != wxNOT_FOUND)
    first = Utf8(argument_list_->GetStringSelection());
  std::string units = units_->IsShown() ? Utf8(units_->GetStringSelection()) : "";
  // For example, "scroll-back", "5" and "page" give "scroll-back(5,page)". A function without
  // arguments still gets its parentheses, as in "redraw()".
  action_text = BuildKeymapAction(Utf8(function_->GetString(selected)), first, units);
  key_text = KeyBindingText(captured_key);
  EndModal(wxID_OK);
}

void CDlgKeymapEntry::OnHelpKey(wxKeyEvent& event) {
  // The shortcut field keeps F1 as a key; anywhere else it is the help.
  if (event.GetKeyCode() == WXK_F1 && !event.HasAnyModifiers()) {
    ShowHelp(kEntryHelpId);
    return;
  }
  event.Skip();
}

// ---------------------------------------------------------------------------
// CDlgKeymapEditor

CDlgKeymapEditor::CDlgKeymapEditor(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, Text(kStrKeymapEditor), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* files = new wxBoxSizer(wxHORIZONTAL);
  const struct {
    int id;
    unsigned text;
    wxArtID art;
  } file_buttons[] = {{kIdKeymapNew, kStrNew, wxART_NEW},
                      {kIdKeymapOpen, kStrOpen, wxART_FILE_OPEN},
                      {kIdKeymapSave, kStrSave, wxART_FILE_SAVE},
                      {kIdKeymapSaveAs, kStrSaveAs, wxART_FILE_SAVE_AS}};
  for (const auto& b : file_buttons) {
    auto* button = new wxButton(this, b.id, Text(b.text));
    button->SetBitmap(wxArtProvider::GetBitmap(b.art, wxART_BUTTON, wxSize(16, 16)));
    files->Add(button, 0, wxRIGHT, 4);
  }

  list_ = new wxListCtrl(this, kIdKeymapList, wxDefaultPosition, wxSize(370, 220),
                         wxLC_REPORT | wxBORDER_SUNKEN);
  list_->AppendColumn(Text(kStrKeyColumn), wxLIST_FORMAT_LEFT, 150);
  list_->AppendColumn(Text(kStrFunctionColumn), wxLIST_FORMAT_LEFT, 200);

  auto* side = new wxBoxSizer(wxVERTICAL);
  side->Add(new wxButton(this, kIdKeymapAdd, Text(kStrAdd)), 0, wxEXPAND | wxBOTTOM, 4);
  edit_ = new wxButton(this, kIdKeymapEdit, Text(kStrEdit));
  side->Add(edit_, 0, wxEXPAND | wxBOTTOM, 4);
  remove_ = new wxButton(this, kIdKeymapRemove, Text(kStrRemove));
  side->Add(remove_, 0, wxEXPAND | wxBOTTOM, 4);
  side->AddStretchSpacer();
  // Exit has the id wxID_OK, but OnButton turns it into Leave, so the question about unsaved
  // changes comes before the dialog ends.
  auto* exit = new wxButton(this, wxID_OK, Text(kStrExit));
  exit->SetDefault();
  side->Add(exit, 0, wxEXPAND);

  auto* middle = new wxBoxSizer(wxHORIZONTAL);
  middle->Add(list_, 1, wxEXPAND | wxRIGHT, 8);
  middle->Add(side, 0, wxEXPAND);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(files, 0, wxALL, 8);
  top->Add(middle, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  // This also makes the fitted size the minimum, so the resizable dialog cannot be made smaller
  // than its contents.
  SetSizerAndFit(top);

  // Button events travel up from child to parent, so one handler on the dialog serves all buttons.
  // A bound handler runs before the toolkit's own wxID_OK handling, which would end the dialog at
  // once.
  Bind(wxEVT_BUTTON, &CDlgKeymapEditor::OnButton, this);
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CDlgKeymapEditor::OnListSelection, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CDlgKeymapEditor::OnListSelection, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CDlgKeymapEditor::OnListActivated, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgKeymapEditor::OnClose, this);
  // Escape is Cancel (the toolkit would press Exit, the only button that
  // ends the dialog).
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Leave ends in EndModal, which is valid only while the dialog runs modally; hence the IsModal
    // test.
    if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers() && IsModal())
      Leave(wxID_CANCEL);
    else
      event.Skip();
  });
  UpdateButtons();
}

// The list control does not free item data, so rows still present are freed here, while the child
// list still exists. After Leave there are none.
CDlgKeymapEditor::~CDlgKeymapEditor() { ClearRows(); }

// The setting holds for all editors, not for one dialog. The previous chooser is returned so that
// the caller can put it back.
KeymapFileChooser CDlgKeymapEditor::SetFileChooser(KeymapFileChooser chooser) {
  KeymapFileChooser previous = std::move(Chooser());
  Chooser() = std::move(chooser);
  return previous;
}

int CDlgKeymapEditor::ShowModal() {
  // The owner is set before the file is loaded, because loading can already show a warning; the
  // previous owner is restored at the end.
  wxWindow* previous_owner = SetMessageBoxOwner(this);
  if (!file_name_.empty()) LoadKeyBindings();
  int result = wxDialog::ShowModal();
  SetMessageBoxOwner(previous_owner);
  return result;
}

// A relative name is taken from the user's base directory: "keys.ssm" becomes that directory plus
// "/keys.ssm". An empty name stays empty.
std::string CDlgKeymapEditor::FullPath() const {
  if (file_name_.empty() || file_name_[0] == '/') return file_name_;
  return GetUserBaseDirectory() + "/" + file_name_;
}

void CDlgKeymapEditor::SetTitleFor(const std::string& name) {
  std::string title = LoadResString(kStrKeymapEditor);
  if (!name.empty()) title += " : " + BaseNameAnySeparator(name);
  SetTitle(WxTextFromBytes(title));
}

void CDlgKeymapEditor::AppendRow(const KeyBinding& binding, const std::string& action) {
  long row = list_->InsertItem(list_->GetItemCount(), WxTextFromBytes(KeyBindingText(binding)));
  list_->SetItem(row, 1, WxTextFromBytes(action));
  // The row owns this copy until ClearRows or OnRemove deletes it. Saving uses this record and not
  // the key text in column 0, which is for display.
  list_->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(new KeyBinding(binding)));
}

void CDlgKeymapEditor::ClearRows() {
  if (!list_) return;
  // The records go first, because DeleteAllItems drops the only pointers to them.
  for (long row = 0; row < list_->GetItemCount(); row++)
    delete reinterpret_cast<KeyBinding*>(list_->GetItemData(row));
  list_->DeleteAllItems();
  UpdateButtons();
}

// Rows are appended to whatever the list holds, so a caller that replaces a file must call
// ClearRows first, as OnOpen does.
void CDlgKeymapEditor::LoadKeyBindings() {
  SetTitleFor(file_name_);
  KeymapFileResult result = ReadKeymapFile(FullPath());
  // When the file cannot be read, for example because it does not exist yet, file_name_ is kept,
  // and Save will write to that path.
  if (!result.read) return;
  for (const KeymapFileEntry& e : result.entries) AppendRow(e.binding, e.action);
  if (!result.header_ok) {
    // Without the header the file may be something else altogether. Forgetting its name makes Save
    // ask for a new one instead of overwriting it.
    file_name_.clear();
    SetTitleFor("");
  }
  if (KeymapFileNeedsWarning(result))
    ShowMessageBoxById(59429, 33208, MB_OK, MB_ICONEXCLAMATION, 1);
  if (result.header_ok) modified_ = false;
  UpdateButtons();
}

// The file text is built anew from the rows in list order: the key from the record, the action
// from column 1. Comments and lines that were not understood are not in the list and so are not
// written back.
bool CDlgKeymapEditor::SaveKeyBindings() {
  std::vector<KeymapFileEntry> entries;
  for (long row = 0; row < list_->GetItemCount(); row++) {
    const KeyBinding* binding = reinterpret_cast<const KeyBinding*>(list_->GetItemData(row));
    entries.push_back({*binding, Utf8(list_->GetItemText(row, 1))});
  }
  std::string text = WriteKeymapText(entries);
  // Cleared so that a failure which sets no errno does not report the reason of some earlier call.
  errno = 0;
  if (!ssh_write_file(FullPath().c_str(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size())) {
    // The changes are still only here: say so, and keep them marked.
    std::string reason = errno ? strerror(errno) : "";
    ShowMessageBox(FormatResString(kStrCouldNotOpen, {reason.substr(0, 256)}), nullptr, MB_OK,
                   MB_ICONWARNING, 1);
    return false;
  }
  modified_ = false;
  return true;
}

// Returns 1 when the caller may go on and 0 when it must leave the list alone. Answering No goes
// on and gives up the changes.
int CDlgKeymapEditor::QuerySaveChanges() {
  if (!modified_) return 1;
  std::string name = file_name_.empty() ? LoadResString(kStrUntitled) : BaseNameAnySeparator(file_name_);
  int answer =
      ShowMessageBox(FormatResString(kStrSaveChanges, {name}), LoadResString(kStrConfirm).c_str(),
                     MB_YESNOCANCEL, MB_ICONQUESTION, 1);
  if (answer == IDCANCEL) return 0;
  if (answer == IDYES) {
    // OnSave returns nothing, so the outcome is read from the members: modified_ still set with a
    // file name means a failed write, and an empty name means a cancelled Save As.
    OnSave();
    // A file that could not be written keeps the editor open, so that the
    // changes can go elsewhere; a cancelled Save As goes on.
    if (modified_ && !file_name_.empty()) return 0;
  }
  return 1;
}

std::string CDlgKeymapEditor::ChooseFile(bool save) {
  std::string folder = GetUserDirectory(kUserDirBase);
  std::string path =
      Chooser() ? Chooser()(this, save, folder) : ToolkitChooseFile(this, save, folder);
  // Only the last part of the path is searched for a dot, so "/my.dir/keys" becomes
  // "/my.dir/keys.ssm", while "keys.txt" stays as it is.
  if (save && !path.empty() && BaseNameAnySeparator(path).find('.') == std::string::npos) path += ".ssm";
  return path;
}

void CDlgKeymapEditor::OnNew() {
  if (!QuerySaveChanges()) return;
  ClearRows();
  file_name_.clear();
  modified_ = false;
  SetTitleFor("");
}

void CDlgKeymapEditor::OnOpen() {
  if (!QuerySaveChanges()) return;
  std::string path = ChooseFile(false);
  // A cancelled choice leaves the present rows and name untouched, since clearing comes only after
  // this test.
  if (path.empty()) return;
  ClearRows();
  file_name_ = path;
  LoadKeyBindings();
}

void CDlgKeymapEditor::OnSave() {
  if (file_name_.empty())
    OnSaveAs();
  else
    SaveKeyBindings();
}

void CDlgKeymapEditor::OnSaveAs() {
  std::string path = ChooseFile(true);
  if (path.empty()) return;
  // The name is taken over before the write. If the write fails, the name stays with modified_
  // still set, the state in which QuerySaveChanges keeps the editor open.
  file_name_ = path;
  SetTitleFor(file_name_);
  SaveKeyBindings();
}

void CDlgKeymapEditor::OnAdd() {
  CDlgKeymapEntry entry(this);
  if (entry.ShowModal() != wxID_OK) return;
  modified_ = true;
  KeyBinding binding{entry.captured_key.flags, entry.captured_key.key, entry.captured_key.command};
  AppendRow(binding, entry.action_text);
  long last = list_->GetItemCount() - 1;
  // The new row becomes the only selected one, so Edit and Remove then apply to it alone.
  for (long row = 0; row <= last; row++)
    list_->SetItemState(row, row == last ? wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED : 0,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list_->EnsureVisible(last);
  UpdateButtons();
}

void CDlgKeymapEditor::OnEdit() {
  long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (row < 0) return;
  // This is the row's own record. The dialog works on a copy, so Cancel changes nothing; after OK
  // the record is updated in place and the item data pointer stays valid.
  KeyBinding* binding = reinterpret_cast<KeyBinding*>(list_->GetItemData(row));
  CDlgKeymapEntry entry(this);
  entry.key_text = Utf8(list_->GetItemText(row, 0));
  entry.action_text = Utf8(list_->GetItemText(row, 1));
  entry.captured_key = *binding;
  // The row already has a key, so OK is available without pressing the shortcut again.
  entry.has_key = true;
  if (entry.ShowModal() != wxID_OK) return;
  modified_ = true;
  binding->flags = entry.captured_key.flags;
  binding->key = entry.captured_key.key;
  binding->command = entry.captured_key.command;
  list_->SetItem(row, 0, WxTextFromBytes(KeyBindingText(*binding)));
  list_->SetItem(row, 1, WxTextFromBytes(entry.action_text));
}

void CDlgKeymapEditor::OnRemove() {
  long removed = -1;
  for (long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list_->GetNextItem(row - 1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    modified_ = true;
    // The record must be freed before DeleteItem, which drops the pointer and moves the following
    // rows.
    delete reinterpret_cast<KeyBinding*>(list_->GetItemData(row));
    list_->DeleteItem(row);
    removed = row;
  }
  if (removed >= 0 && list_->GetItemCount() > 0) {
    // Selects the row that moved into the last gap, or the new last row: removing row 4 of five
    // leaves four rows, and min(4, 3) selects row 3.
    long select = std::min(removed, static_cast<long>(list_->GetItemCount() - 1));
    list_->SetItemState(select, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  UpdateButtons();
}

// The common way out for Exit, Escape and the window's close button. A Cancel in the save question
// returns before anything is cleared, so the editor stays open with its rows.
void CDlgKeymapEditor::Leave(int result) {
  if (!QuerySaveChanges()) return;
  ClearRows();
  EndModal(result);
}

void CDlgKeymapEditor::UpdateButtons() {
  int selected = list_ ? list_->GetSelectedItemCount() : 0;
  if (remove_) remove_->Enable(selected > 0);
  // Editing works on one row, so exactly one must be selected; Remove takes any number.
  if (edit_) edit_->Enable(selected == 1);
}

void CDlgKeymapEditor::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdKeymapNew: OnNew(); break;
    case kIdKeymapOpen: OnOpen(); break;
    case kIdKeymapSave: OnSave(); break;
    case kIdKeymapSaveAs: OnSaveAs(); break;
    case kIdKeymapAdd: OnAdd(); break;
    case kIdKeymapEdit: OnEdit(); break;
    case kIdKeymapRemove: OnRemove(); break;
    case wxID_OK: Leave(wxID_OK); break;
    // Other buttons are passed on to the toolkit's own handling.
    default: event.Skip(); break;
  }
}

void CDlgKeymapEditor::OnListSelection(wxListEvent&) { UpdateButtons(); }

void CDlgKeymapEditor::OnListActivated(wxListEvent&) { OnEdit(); }

void CDlgKeymapEditor::OnClose(wxCloseEvent& event) {
  if (!IsModal()) {
    event.Skip();
    return;
  }
  // The event is not skipped, so the window closes only if Leave gets as far as EndModal.
  Leave(wxID_CANCEL);
}
