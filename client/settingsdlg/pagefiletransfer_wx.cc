// The file-transfer pages: layout, loading, the exchange with their
// controls, the favourites' buttons, the mask filter and saving.
#include "client/settingsdlg/pagefiletransfer_wx.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/editlbox.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <climits>
#include <initializer_list>

#include "client/filetransfer/ftcommandrules.h"
#include "client/filetransfer/ftdialogs_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/msgbox_compat.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Numbers of the resource strings the pages show. Res turns one into text for a label or caption,
// while ShowMessageBoxById takes the number itself. None of them is 0, which leaves 0 free to mean
// "no unit" in AddShortField.
enum : unsigned int {
  kStrFavoritesFull = 3021,
  kStrErrorCaption = 33208,
  kStrUnix = 34958,
  kStrWindows = 34959,
  kStrAdd = 35374,
  kStrEdit = 35375,
  kStrBrowse = 35411,
  kStrUp = 35572,
  kStrDown = 35575,
  kStrDefaultsAbout = 35710,
  kStrOldServersGroup = 35711,
  kStrDetectVersion = 35712,
  kStrDetectVersionAbout = 35713,
  kStrOtherwiseGroup = 35714,
  kStrAskBeforeAscii = 35715,
  kStrDelete = 35716,
  kStrHomeFolder = 35717,
  kStrHomeFolderHint = 35718,
  kStrShowRootFolder = 35719,
  kStrShowHiddenFiles = 35720,
  kStrConfirmDelete = 35721,
  kStrConfirmOverwrite = 35722,
  kStrDisplayGroup = 35723,
  kStrLargeIcons = 35724,
  kStrSmallIcons = 35725,
  kStrList = 35726,
  kStrDetails = 35727,
  kStrApplication = 35728,
  kStrTimeFormat = 35729,
  kStrLayoutGroup = 35850,
  kStrRemoteTop = 35851,
  kStrRemoteRight = 35852,
  kStrRemoteLeft = 35853,
  kStrRemoteBottom = 35854,
  kStrWideFolderField = 35855,
  kStrSelectApplication = 35856,
  kStrApplicationFilter = 35857,
  kStrPreserveTime = 35858,
  kStrUploadGroup = 35859,
  kStrPreservePermissions = 35860,
  kStrFileMask = 35861,
  kStrDirectoryMask = 35862,
  kStrEditedGroup = 35863,
  kStrUploadWait = 35864,
  kStrUploadAuto = 35865,
  kStrUploadAsk = 35866,
  kStrTempGroup = 35867,
  kStrDeleteOnDownload = 35868,
  kStrDeleteOnExit = 35869,
  kStrNeverDelete = 35870,
  kStrSendWindowGroup = 35871,
  kStrBuffers = 35872,
  kStrBufferSize = 35873,
  kStrKBytes = 35874,
  kStrMaskLength = 35875,
  kStrBuffersRange = 35876,
  kStrBufferSizeRange = 35877,
  kStrModeGroup = 35878,
  kStrModeAscii = 35879,
  kStrModeBinary = 35880,
  kStrModeAuto = 35881,
  kStrExtensions = 35882,
  kStrWildcards = 35883,
};

// Counted in characters, not bytes, because ReadText applies it when the list of patterns is
// loaded.
const int kMaxExtensionsText = 511;

// The resource text is taken as UTF-8, whatever the locale. wxString::FromUTF8 gives an empty
// string for bytes that are not valid UTF-8, so a damaged text shows as an empty label.
wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// Puts an 8 DIP margin round the content and lets it fill the page. The page takes ownership of
// the sizer, and a second SetSizer would delete the first, so each CreateControls calls this once,
// after its layout is built.
void SetPageSizer(wxWindow* page, wxSizer* content) {
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND | wxALL, page->FromDIP(8));
  page->SetSizer(outer);
}

// Static text does not break lines to fit a sizer, so the note is wrapped here at a fixed width.
// Without it a long text would ask for its full length in one line and widen the page.
wxStaticText* AddNote(wxSizer* sizer, wxWindow* page, unsigned int text, int id = wxID_ANY) {
  auto* note = new wxStaticText(page, id, Res(text));
  note->Wrap(page->FromDIP(440));
  sizer->Add(note, 0, wxBOTTOM, page->FromDIP(6));
  return note;
}

// The page is the parent even when the sizer belongs to a framed group, so FindWindow and the data
// exchange reach the box by its id from the page.
wxCheckBox* AddCheck(wxSizer* sizer, wxWindow* page, int id, unsigned int label) {
  auto* box = new wxCheckBox(page, id, Res(label));
  sizer->Add(box, 0, wxTOP, page->FromDIP(4));
  return box;
}

// A framed group of radio buttons, one per (id, label), the first opening
// the group.
wxStaticBoxSizer* AddRadioGroup(wxSizer* sizer, wxWindow* page, unsigned int caption,
                                std::initializer_list<std::pair<int, unsigned int>> buttons) {
  // The order of the buttons should match the id list given to Radio in the page's DoDataExchange,
  // which names the same ids again.
  auto* group = new wxStaticBoxSizer(wxVERTICAL, page, Res(caption));
  bool first = true;
  for (const auto& [id, label] : buttons) {
    // wxRB_GROUP on the first button starts a new exclusive set. Without it the buttons would join
    // the set made before them on the same page: on the advanced page, choosing a rule for
    // temporary files would clear the choice for edited files.
    group->Add(new wxRadioButton(page, id, Res(label), wxDefaultPosition, wxDefaultSize,
                                 first ? wxRB_GROUP : 0),
               0, wxTOP, page->FromDIP(2));
    first = false;
  }
  sizer->Add(group, 0, wxEXPAND | wxTOP, page->FromDIP(6));
  return group;
}

// A label and a short field on one line, optionally followed by a unit.
wxTextCtrl* AddShortField(wxSizer* sizer, wxWindow* page, unsigned int label, int id, int width,
                          unsigned int unit = 0) {
  // Unlike AddRadioGroup this opens no frame: label, field and unit are children of the page and
  // the row only places them. The width is in DIP and the height of -1 keeps the control's own
  // default.
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(page, wxID_ANY, Res(label)), 0, wxALIGN_CENTER_VERTICAL);
  auto* field =
      new wxTextCtrl(page, id, wxEmptyString, wxDefaultPosition, wxSize(page->FromDIP(width), -1));
  row->Add(field, 0, wxLEFT, page->FromDIP(6));
  if (unit)
    row->Add(new wxStaticText(page, wxID_ANY, Res(unit)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT,
             page->FromDIP(6));
  sizer->Add(row, 0, wxTOP, page->FromDIP(4));
  return field;
}

// A stored text, cut to at most max_chars characters.
void ReadText(const CConfig& store, int id, std::string* value, size_t max_chars) {
  // A setting that is absent leaves *value as it was, so the caller's default stays in force. A
  // setting that is present but empty does replace it.
  if (!store.HasSetting(id)) return;
  std::string text = store.GetCString(id);
  // Stops at the first byte of the character that would be one too many, so no character is split.
  // With max_chars 2 and "aéb" (bytes 61 C3 A9 62), 61 and C3 raise chars to 2, A9 is a
  // continuation byte and is passed over, and 62 breaks the loop with end at 3, which keeps "aé".
  size_t chars = 0, end = 0;
  for (; end < text.size(); ++end) {
    // A UTF-8 character starts at every byte that is no continuation byte.
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == max_chars) break;
  }
  // The loop never takes end past the size, so this only shortens; a text within the limit is kept
  // whole.
  text.resize(end);
  *value = text;
}

}  // namespace

// ---- CPageFileTransferProfileTop --------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageFileTransferProfileTop, CSettingsPage);

// The constructor without arguments is needed by wxIMPLEMENT_DYNAMIC_CLASS, which creates the
// object through wxWidgets' class information. The same holds for the other pages below.
CPageFileTransferProfileTop::CPageFileTransferProfileTop() : CSettingsPage(kTemplate) {}
CPageFileTransferProfileTop::CPageFileTransferProfileTop(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// The radio group is nested in the frame of the check box by passing that frame's sizer as its
// parent sizer. The explaining text is indented so that it reads as part of the check box above
// it.
void CPageFileTransferProfileTop::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* group = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrOldServersGroup));
  AddCheck(group, this, kIdDetectVersion, kStrDetectVersion);
  auto* about = new wxStaticText(this, wxID_ANY, Res(kStrDetectVersionAbout));
  about->Wrap(FromDIP(420));
  group->Add(about, 0, wxLEFT | wxTOP, FromDIP(18));
  AddRadioGroup(group, this, kStrOtherwiseGroup,
                {{kIdUnix, kStrUnix}, {kIdWindows, kStrWindows}, {kIdAsk, kStrAskBeforeAscii}});
  column->Add(group, 0, wxEXPAND);
  SetPageSizer(this, column);
}

// One list of bindings serves both directions: UpdateData(false) carries the members to the
// controls after loading, and UpdateData(true) carries the controls back to the members before
// saving. A control left out here would neither show its setting nor have it saved.
void CPageFileTransferProfileTop::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdDetectVersion, &detect_);
  dx->Radio({kIdUnix, kIdWindows, kIdAsk}, &host_type_);
}

// Marks the page loaded first, since SaveSettings does nothing on a page without that mark. With
// no store the members keep their present values, and those are what the controls then show.
void CPageFileTransferProfileTop::LoadSettings() {
  SetLoaded();
  if (CConfig* store = Store()) {
    store->LookupBool(setting::kFileTransferDetectVersionString, &detect_);
    store->LookupInt(setting::kFileTransferHostType, &host_type_);
  }
  UpdateData(false);
}

// A page that was never loaded writes nothing, so its untouched defaults cannot replace stored
// values. The controls are read before a store is chosen, and if that exchange fails or there is
// no store, nothing is written.
void CPageFileTransferProfileTop::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kFileTransferDetectVersionString, detect_);
  store->SetInt(setting::kFileTransferHostType, host_type_);
}

// ---- CPageFileTransferProfile -----------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageFileTransferProfile, CSettingsPage);

CPageFileTransferProfile::CPageFileTransferProfile() : CSettingsPage(kTemplate) {}
CPageFileTransferProfile::CPageFileTransferProfile(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

// Turns the page into the one for local favourites. It has to run before LoadSettings, because
// ids_ picks the setting for the home folder, and local_ decides how names are shown and whether
// the hint is hidden.
void CPageFileTransferProfile::UseLocalFavorites() {
  local_ = true;
  ids_ = kLocalFavoriteIds;
}

void CPageFileTransferProfile::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxListBox(this, kIdList, wxDefaultPosition, wxSize(-1, FromDIP(170)), 0, nullptr,
                         wxLB_SINGLE),
           1, wxEXPAND);
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  // The order here is the order on the page from top to bottom. The extra gap after the Down
  // button sets the two that move an entry apart from those that change the list.
  const std::pair<int, unsigned int> kButtons[] = {{kIdUp, kStrUp},
                                                   {kIdDown, kStrDown},
                                                   {kIdAdd, kStrAdd},
                                                   {kIdDelete, kStrDelete},
                                                   {kIdEdit, kStrEdit}};
  for (const auto& [id, label] : kButtons) {
    buttons->Add(new wxButton(this, id, Res(label)), 0, wxEXPAND | wxBOTTOM, FromDIP(4));
    if (id == kIdDown) buttons->AddSpacer(FromDIP(10));
  }
  row->Add(buttons, 0, wxLEFT, FromDIP(8));
  column->Add(row, 1, wxEXPAND);
  auto* home = new wxBoxSizer(wxHORIZONTAL);
  home->Add(new wxStaticText(this, wxID_ANY, Res(kStrHomeFolder)), 0, wxALIGN_CENTER_VERTICAL);
  home->Add(new wxTextCtrl(this, kIdHomeFolder), 1, wxLEFT, FromDIP(6));
  column->Add(home, 0, wxEXPAND | wxTOP, FromDIP(10));
  // Made for both kinds of favourites, but with an id of its own so that LoadSettings can find it
  // and hide it on the local page.
  auto* hint = new wxStaticText(this, kIdHint, Res(kStrHomeFolderHint));
  hint->Wrap(FromDIP(440));
  column->Add(hint, 0, wxTOP, FromDIP(6));
  SetPageSizer(this, column);

  Bind(wxEVT_BUTTON, &CPageFileTransferProfile::OnUp, this, kIdUp);
  Bind(wxEVT_BUTTON, &CPageFileTransferProfile::OnDown, this, kIdDown);
  Bind(wxEVT_BUTTON, &CPageFileTransferProfile::OnAdd, this, kIdAdd);
  Bind(wxEVT_BUTTON, &CPageFileTransferProfile::OnDelete, this, kIdDelete);
  Bind(wxEVT_BUTTON, &CPageFileTransferProfile::OnEdit, this, kIdEdit);
}

// Only the home folder goes through the exchange. The list is filled by FillList and changed by
// the button handlers through Favorites(), so neither UpdateData nor SaveSettings touches it.
void CPageFileTransferProfile::DoDataExchange(CDataExchange* dx) {
  dx->Text(kIdHomeFolder, &home_, kMaxHomeFolder);
}

// The list is filled directly from Favorites(), while the home folder passes through home_ and
// reaches its field only with the final UpdateData(false), which therefore must come after
// ReadText.
void CPageFileTransferProfile::LoadSettings() {
  SetLoaded();
  FillList();
  if (CConfig* store = Store()) ReadText(*store, ids_.home, &home_, kMaxHomeFolder);
  if (local_) {
    if (wxWindow* hint = FindWindow(kIdHint)) hint->Hide();
  }
  UpdateData(false);
}

// Writes just the home folder; the entries of the list were already handed to Favorites() when
// each button was pressed.
void CPageFileTransferProfile::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  if (CConfig* store = SaveStore(fallback)) store->SetString(ids_.home, home_.c_str());
}

// Rebuilds the list from a fresh Favorites() object, so it shows what a handler has just changed
// through another one. Row i is favourite i, and the handlers rely on that when they pass the
// selected row on as an index. Clearing also drops the selection, so a handler that wants to keep
// one must set it again.
void CPageFileTransferProfile::FillList() {
  auto* list = dynamic_cast<wxListBox*>(FindWindow(kIdList));
  if (!list) return;
  list->Clear();
  FavoriteFolders favorites = Favorites();
  std::vector<std::string> names = favorites.Names();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // For local favourites the shown text is worked out from both name and path and may differ
    // from the stored name. Rows must therefore be matched to favourites by index, never by their
    // text.
    list->Append(WxTextFromBytes(
        local_ ? ShownLocalFavoriteName(name, favorites.Path(static_cast<int>(i))) : name));
  }
}

// Gives wxNOT_FOUND, which is -1, both when no row is selected and when the list control does not
// exist, so callers need only one test for a negative index.
int CPageFileTransferProfile::Selected() const {
  auto* list = dynamic_cast<wxListBox*>(FindWindow(kIdList));
  return list ? list->GetSelection() : wxNOT_FOUND;
}

void CPageFileTransferProfile::Select(int index) {
  if (auto* list = dynamic_cast<wxListBox*>(FindWindow(kIdList))) list->SetSelection(index);
}

// Both arguments go in as the starting texts and come back changed only when the dialog ends with
// OK. After a cancel they are untouched and the caller must store nothing.
bool CPageFileTransferProfile::EditFavorite(std::string* name, std::string* path) {
  // No parent, as the favourite dialog of the file-transfer window.
  CDlgFavorite dialog;
  dialog.name = *name;
  dialog.folder_path = *path;
  if (dialog.DoModal() != kDlgResultOk) return false;
  *name = dialog.name;
  *path = dialog.folder_path;
  return true;
}

void CPageFileTransferProfile::OnUp(wxCommandEvent&) {
  int index = Selected();
  // One test covers two cases: -1 for no selection and 0 for the top row, which has nowhere to go.
  // For row 2, Move shifts the entry to 1, the list is rebuilt and row 1 is selected, so repeated
  // presses carry the same entry upwards.
  if (index <= 0 || !Favorites().Move(index, -1)) return;
  FillList();
  Select(index - 1);
}

void CPageFileTransferProfile::OnDown(wxCommandEvent&) {
  int index = Selected();
  // Only a missing selection is tested here. Whether the entry could go down is left to the result
  // of Move, and on false both the list and its selection stay as they are.
  if (index < 0 || !Favorites().Move(index, 1)) return;
  FillList();
  Select(index + 1);
}

void CPageFileTransferProfile::OnAdd(wxCommandEvent&) {
  // Asked before the dialog opens, so the user does not fill in a favourite that has no room.
  if (Favorites().IsFull()) {
    ShowMessageBoxById(kStrFavoritesFull, 0, MB_OK, MB_ICONEXCLAMATION, 1);
    return;
  }
  std::string name, path;
  if (!EditFavorite(&name, &path)) return;
  // The list is rebuilt only if the entry was taken, and no row is selected afterwards.
  if (Favorites().Add(name, path)) FillList();
}

void CPageFileTransferProfile::OnDelete(wxCommandEvent&) {
  // With nothing selected Remove receives -1. The list is redrawn only on true, so a removal that
  // did not happen also keeps the selection.
  if (Favorites().Remove(Selected())) FillList();
}

void CPageFileTransferProfile::OnEdit(wxCommandEvent&) {
  int index = Selected();
  if (index < 0) return;
  // One object is kept for reading and replacing, and the index was taken before the dialog
  // opened. The dialog is modal, so the page's own buttons cannot shift the rows meanwhile.
  FavoriteFolders favorites = Favorites();
  std::string name = favorites.Name(index), path = favorites.Path(index);
  if (!EditFavorite(&name, &path)) return;
  if (favorites.Replace(index, name, path)) FillList();
}

// ---- CPageFileTransfer ------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageFileTransfer, CSettingsPage);

namespace {
// Null in normal running, when OnBrowse opens the real file dialog. It is shared by every page of
// this class, not held by one page.
CPageFileTransfer::BrowseRunner browse_runner = nullptr;
}

// Returns the runner it replaces, so that a test can put it back when it ends; passing null
// restores the real dialog.
CPageFileTransfer::BrowseRunner CPageFileTransfer::SetBrowseRunnerForTesting(BrowseRunner runner) {
  BrowseRunner previous = browse_runner;
  browse_runner = runner;
  return previous;
}

CPageFileTransfer::CPageFileTransfer() : CSettingsPage(kTemplate) {}
CPageFileTransfer::CPageFileTransfer(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageFileTransfer::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddNote(column, this, kStrDefaultsAbout);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  auto* checks = new wxBoxSizer(wxVERTICAL);
  AddCheck(checks, this, kIdShowRootFolder, kStrShowRootFolder);
  AddCheck(checks, this, kIdShowHiddenFiles, kStrShowHiddenFiles);
  AddCheck(checks, this, kIdConfirmDelete, kStrConfirmDelete);
  AddCheck(checks, this, kIdConfirmOverwrite, kStrConfirmOverwrite);
  top->Add(checks, 1);
  // The group goes into the horizontal sizer beside the check boxes; the layout group further down
  // goes into the column and so takes the page's full width.
  AddRadioGroup(top, this, kStrDisplayGroup,
                {{kIdLargeIcons, kStrLargeIcons},
                 {kIdSmallIcons, kStrSmallIcons},
                 {kIdList, kStrList},
                 {kIdDetails, kStrDetails}});
  column->Add(top, 0, wxEXPAND);
  auto* label = new wxStaticText(this, wxID_ANY, Res(kStrApplication));
  column->Add(label, 0, wxTOP, FromDIP(8));
  auto* application = new wxBoxSizer(wxHORIZONTAL);
  application->Add(new wxTextCtrl(this, kIdApplication), 1, wxALIGN_CENTER_VERTICAL);
  application->Add(new wxButton(this, kIdBrowse, Res(kStrBrowse)), 0, wxLEFT, FromDIP(6));
  column->Add(application, 0, wxEXPAND | wxTOP, FromDIP(2));
  column->Add(new wxStaticText(this, wxID_ANY, Res(kStrTimeFormat)), 0, wxTOP, FromDIP(6));
  column->Add(new wxTextCtrl(this, kIdTimeFormat), 0, wxEXPAND | wxTOP, FromDIP(2));
  AddRadioGroup(column, this, kStrLayoutGroup,
                {{kIdRemoteTop, kStrRemoteTop},
                 {kIdRemoteRight, kStrRemoteRight},
                 {kIdRemoteLeft, kStrRemoteLeft},
                 {kIdRemoteBottom, kStrRemoteBottom}});
  AddCheck(column, this, kIdWideFolderField, kStrWideFolderField);
  SetPageSizer(this, column);
  Bind(wxEVT_BUTTON, &CPageFileTransfer::OnBrowse, this, kIdBrowse);
}

// The members of both radio groups run from 0 to 3, one value for each of the four ids, which is
// the range LoadSettings enforces. The two texts are limited to kMaxText here as well as in
// ReadText.
void CPageFileTransfer::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdShowRootFolder, &show_root_);
  dx->Check(kIdShowHiddenFiles, &show_hidden_);
  dx->Check(kIdConfirmDelete, &confirm_delete_);
  dx->Check(kIdConfirmOverwrite, &confirm_overwrite_);
  dx->Radio({kIdLargeIcons, kIdSmallIcons, kIdList, kIdDetails}, &display_mode_);
  dx->Text(kIdApplication, &application_, kMaxText);
  dx->Text(kIdTimeFormat, &time_format_, kMaxText);
  dx->Radio({kIdRemoteTop, kIdRemoteRight, kIdRemoteLeft, kIdRemoteBottom}, &pane_layout_);
  dx->Check(kIdWideFolderField, &wide_folder_field_);
}

void CPageFileTransfer::LoadSettings() {
  SetLoaded();
  if (CConfig* store = Store()) {
    store->LookupBool(setting::kShowRootFolder, &show_root_);
    store->LookupBool(setting::kShowHiddenFiles, &show_hidden_);
    store->LookupBool(setting::kConfirmDelete, &confirm_delete_);
    store->LookupBool(setting::kConfirmOverWrite, &confirm_overwrite_);
    store->LookupInt(setting::kListDisplayMode, &display_mode_);
    ReadText(*store, setting::kApplicationToExecute, &application_, kMaxText);
    ReadText(*store, setting::kTimeFormat, &time_format_, kMaxText);
    store->LookupInt(setting::kFileTransferPaneLayout, &pane_layout_);
    store->LookupBool(setting::kFileTransferButtonMode, &wide_folder_field_);
  }
  // Stored numbers may be anything, so both are brought into the range of their four buttons
  // before UpdateData shows them. This stands outside the store test and so covers the members'
  // own values too.
  display_mode_ = ClampSetting(display_mode_, 0, 3);
  pane_layout_ = ClampSetting(pane_layout_, 0, 3);
  UpdateData(false);
}

void CPageFileTransfer::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kShowRootFolder, show_root_);
  store->SetBool(setting::kShowHiddenFiles, show_hidden_);
  store->SetBool(setting::kConfirmDelete, confirm_delete_);
  store->SetBool(setting::kConfirmOverWrite, confirm_overwrite_);
  store->SetInt(setting::kListDisplayMode, display_mode_);
  store->SetString(setting::kApplicationToExecute, application_.c_str());
  store->SetString(setting::kTimeFormat, time_format_.c_str());
  store->SetInt(setting::kFileTransferPaneLayout, pane_layout_);
  store->SetBool(setting::kFileTransferButtonMode, wide_folder_field_);
}

void CPageFileTransfer::OnBrowse(wxCommandEvent&) {
  auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(kIdApplication));
  if (!field) return;
  // The starting folder comes from the text in the field, not from application_, which does not
  // yet hold what the user has typed since loading.
  std::string folder = ApplicationFolder(field->GetValue().utf8_string());
  std::string chosen;
  if (browse_runner) {
    // A false result counts as a cancel, just as any answer but wxID_OK does from the real dialog:
    // the field keeps its text.
    if (!browse_runner(folder, &chosen)) return;
  } else {
    // Programs have no extension here, so every file is offered first.
    wxFileDialog dialog(this, Res(kStrSelectApplication), WxTextFromBytes(folder), wxEmptyString,
                        Res(kStrApplicationFilter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    chosen = dialog.GetPath().utf8_string();
  }
  // Only the field changes here. application_ follows at the next UpdateData(true), so a chosen
  // program is not stored unless the page is saved.
  field->ChangeValue(WxTextFromBytes(chosen));
}

// ---- CPageFileTransferAdvanced ----------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageFileTransferAdvanced, CSettingsPage);

CPageFileTransferAdvanced::CPageFileTransferAdvanced() : CSettingsPage(kTemplate) {}
CPageFileTransferAdvanced::CPageFileTransferAdvanced(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageFileTransferAdvanced::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddNote(column, this, kStrDefaultsAbout);
  AddCheck(column, this, kIdPreserveTime, kStrPreserveTime);
  auto* upload = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrUploadGroup));
  AddCheck(upload, this, kIdPreservePermissions, kStrPreservePermissions);
  AddShortField(upload, this, kStrFileMask, kIdFileMask, 50);
  AddShortField(upload, this, kStrDirectoryMask, kIdDirectoryMask, 50);
  column->Add(upload, 0, wxEXPAND | wxTOP, FromDIP(6));
  auto* groups = new wxBoxSizer(wxHORIZONTAL);
  AddRadioGroup(groups, this, kStrEditedGroup,
                {{kIdUploadWait, kStrUploadWait},
                 {kIdUploadAuto, kStrUploadAuto},
                 {kIdUploadAsk, kStrUploadAsk}});
  auto* window = new wxStaticBoxSizer(wxVERTICAL, this, Res(kStrSendWindowGroup));
  AddShortField(window, this, kStrBuffers, kIdBuffers, 50);
  AddShortField(window, this, kStrBufferSize, kIdBufferSize, 50, kStrKBytes);
  groups->Add(window, 1, wxEXPAND | wxLEFT | wxTOP, FromDIP(6));
  column->Add(groups, 0, wxEXPAND);
  AddRadioGroup(column, this, kStrTempGroup,
                {{kIdDeleteOnDownload, kStrDeleteOnDownload},
                 {kIdDeleteOnExit, kStrDeleteOnExit},
                 {kIdNeverDelete, kStrNeverDelete}});
  SetPageSizer(this, column);
  // Both mask fields share one handler, which tells them apart by the event's object.
  for (int id : {kIdFileMask, kIdDirectoryMask})
    Bind(wxEVT_TEXT, &CPageFileTransferAdvanced::OnMaskText, this, id);
}

void CPageFileTransferAdvanced::DoDataExchange(CDataExchange* dx) {
  dx->Check(kIdPreserveTime, &preserve_time_);
  dx->Check(kIdPreservePermissions, &preserve_permissions_);
  dx->Text(kIdFileMask, &file_mask_);
  dx->Text(kIdDirectoryMask, &directory_mask_);
  dx->Radio({kIdUploadWait, kIdUploadAuto, kIdUploadAsk}, &auto_upload_);
  dx->Radio({kIdDeleteOnDownload, kIdDeleteOnExit, kIdNeverDelete}, &delete_temp_);
  // The full range of int is allowed so that the exchange turns down no number for its size. The
  // real limits are checked in ValidateSettings, which has a message of its own for each field.
  dx->Int(kIdBuffers, &buffers_, INT_MIN, INT_MAX);
  dx->Int(kIdBufferSize, &buffer_kb_, INT_MIN, INT_MAX);
}

// The masks are cut to kMaxMask as they are read. Limiting the fields is a separate step, because
// SetMaxLength restricts what a user enters and does not shorten text already there.
void CPageFileTransferAdvanced::LoadSettings() {
  SetLoaded();
  if (CConfig* store = Store()) {
    store->LookupBool(setting::kPreserveTime, &preserve_time_);
    store->LookupBool(setting::kPreserveOriginalFilePermissions, &preserve_permissions_);
    ReadText(*store, setting::kDefaultFilePermissionMask, &file_mask_, kMaxMask);
    ReadText(*store, setting::kDefaultDirectoryPermissionMask, &directory_mask_, kMaxMask);
    store->LookupInt(setting::kAutoUploadEditedFiles, &auto_upload_);
    store->LookupInt(setting::kDeleteTempFilesMethod, &delete_temp_);
    store->LookupInt(setting::kFileTransferNumberOfBuffers, &buffers_);
    store->LookupInt(setting::kFileTransferBufferSize, &buffer_kb_);
  }
  UpdateData(false);
  for (int id : {kIdFileMask, kIdDirectoryMask})
    if (auto* field = dynamic_cast<wxTextCtrl*>(FindWindow(id))) field->SetMaxLength(3);
}

// Characters that are no octal digit leave a mask field as soon as they
// are typed or pasted; the caret stays where the change left it.
void CPageFileTransferAdvanced::OnMaskText(wxCommandEvent& event) {
  auto* field = dynamic_cast<wxTextCtrl*>(event.GetEventObject());
  // filtering_ is set only while this handler replaces the text itself, so a change event raised
  // by that replacement would return here at once instead of starting the filter again.
  if (filtering_ || !field) return;
  std::string text = field->GetValue().utf8_string();
  std::string clean = KeepOctalDigits(text);
  // Text that is already clean is left alone; replacing it on every keystroke would disturb the
  // caret for nothing.
  if (clean == text) return;
  long from = 0, to = 0;
  // Read before the text is replaced, because the replacement moves the caret.
  field->GetSelection(&from, &to);
  filtering_ = true;
  field->ChangeValue(WxTextFromBytes(clean));
  filtering_ = false;
  // The position is held within the shortened text: for "75x" with the caret at 3, the clean text
  // is "75" and the caret goes to 2. Octal digits take one byte each, so the byte size is also the
  // number of characters.
  field->SetInsertionPoint(std::min<long>(to, static_cast<long>(clean.size())));
}

// A page that was never loaded has nothing to check and must not block the dialog. Otherwise the
// controls are read first, so the check sees what the user entered and not what was loaded.
bool CPageFileTransferAdvanced::ValidateSettings() {
  if (!IsLoaded()) return true;
  if (!UpdateData(true)) return false;
  int field = 0;
  unsigned int text = 0;
  // One fault is reported at a time. The two masks share a message, so the focus set below is what
  // shows the user which of them is meant.
  switch (CheckTransferLimits(file_mask_, directory_mask_, buffers_, buffer_kb_)) {
    case TransferLimitsFault::kNone: return true;
    case TransferLimitsFault::kFileMask: field = kIdFileMask, text = kStrMaskLength; break;
    case TransferLimitsFault::kDirectoryMask:
      field = kIdDirectoryMask, text = kStrMaskLength;
      break;
    case TransferLimitsFault::kBuffers: field = kIdBuffers, text = kStrBuffersRange; break;
    case TransferLimitsFault::kBufferSize: field = kIdBufferSize, text = kStrBufferSizeRange; break;
  }
  ShowMessageBoxById(text, kStrErrorCaption, MB_OK, MB_ICONEXCLAMATION, 1);
  // Set after the message box has closed, so that the user lands in the field to correct.
  if (wxWindow* control = FindWindow(field)) control->SetFocus();
  return false;
}

// Stores the values as read from the controls without checking the limits again, so they hold only
// if ValidateSettings has passed first.
void CPageFileTransferAdvanced::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetBool(setting::kPreserveTime, preserve_time_);
  store->SetString(setting::kDefaultFilePermissionMask, file_mask_.c_str());
  store->SetString(setting::kDefaultDirectoryPermissionMask, directory_mask_.c_str());
  store->SetBool(setting::kPreserveOriginalFilePermissions, preserve_permissions_);
  store->SetInt(setting::kFileTransferNumberOfBuffers, buffers_);
  store->SetInt(setting::kFileTransferBufferSize, buffer_kb_);
  store->SetInt(setting::kAutoUploadEditedFiles, auto_upload_);
  store->SetInt(setting::kDeleteTempFilesMethod, delete_temp_);
}

// ---- CPageTransferMode ------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CPageTransferMode, CSettingsPage);

CPageTransferMode::CPageTransferMode() : CSettingsPage(kTemplate) {}
CPageTransferMode::CPageTransferMode(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageTransferMode::CreateControls() {
  auto* column = new wxBoxSizer(wxVERTICAL);
  AddRadioGroup(column, this, kStrModeGroup,
                {{kIdAscii, kStrModeAscii}, {kIdBinary, kStrModeBinary}, {kIdAuto, kStrModeAuto}});
  // The page owns the control as its parent, and extensions_ is only a pointer to it for loading
  // and saving. Without wxEL_ALLOW_EDIT the list offers buttons to add and delete, but none to
  // edit.
  extensions_ = new wxEditableListBox(this, kIdExtensions, Res(kStrExtensions), wxDefaultPosition,
                                      wxSize(-1, FromDIP(170)), wxEL_ALLOW_NEW | wxEL_ALLOW_DELETE);
  // The list comes with move buttons of its own; this list has none.
  for (wxBitmapButton* button : {extensions_->GetUpButton(), extensions_->GetDownButton()})
    if (button) button->Hide();
  column->Add(extensions_, 1, wxEXPAND | wxTOP, FromDIP(8));
  AddNote(column, this, kStrWildcards);
  SetPageSizer(this, column);
}

// Covers the mode alone. The list of extensions has no binding here, so LoadSettings and
// SaveSettings move its entries themselves.
void CPageTransferMode::DoDataExchange(CDataExchange* dx) {
  dx->Radio({kIdAscii, kIdBinary, kIdAuto}, &mode_);
}

// The patterns are stored as one text, which SplitAsciiExtensions breaks into the rows of the
// list. With no store the text is empty, and the mode is still brought into 0 to 2 for its three
// buttons.
void CPageTransferMode::LoadSettings() {
  SetLoaded();
  std::string patterns;
  if (CConfig* store = Store()) {
    store->LookupInt(setting::kTransferMode, &mode_);
    ReadText(*store, setting::kAsciiExtensions, &patterns, kMaxExtensionsText);
  }
  mode_ = ClampSetting(mode_, 0, 2);
  if (extensions_) {
    wxArrayString items;
    for (const std::string& pattern : SplitAsciiExtensions(patterns))
      items.Add(WxTextFromBytes(pattern));
    // Replaces all rows, so loading again does not add the patterns twice.
    extensions_->SetStrings(items);
  }
  UpdateData(false);
}

void CPageTransferMode::SaveSettings(CConfig* fallback) {
  if (!IsLoaded() || !UpdateData(true)) return;
  CConfig* store = SaveStore(fallback);
  if (!store) return;
  store->SetInt(setting::kTransferMode, mode_);
  std::vector<std::string> patterns;
  if (extensions_) {
    wxArrayString items;
    extensions_->GetStrings(items);
    // Rows are taken in the order shown and turned back into UTF-8, the form in which LoadSettings
    // reads them; JoinAsciiExtensions then makes the single stored text.
    for (const wxString& item : items) patterns.push_back(item.utf8_string());
  }
  store->SetString(setting::kAsciiExtensions, JoinAsciiExtensions(patterns).c_str());
}

// ---- Registration -----------------------------------------------------------

void RegisterFileTransferPages() {
  RegisterSettingsPageClass<CPageFileTransferProfileTop>(kPageFileTransferProfileTop);
  RegisterSettingsPageClass<CPageFileTransferProfile>(kPageRemoteFavorites);
  // Local and remote favourites share one class, so this slot needs its own maker: it switches the
  // new page to the local set before handing it over, and thus before anything can be loaded.
  // Registered by class alone, the page would work on the remote favourites.
  RegisterSettingsPage(kPageLocalFavorites,
                       [](CConfig* store, wxWindow* owner, int slot) -> CSettingsPage* {
                         auto* page = new CPageFileTransferProfile(store, owner, slot);
                         page->UseLocalFavorites();
                         return page;
                       });
  RegisterSettingsPageClass<CPageFileTransfer>(kPageFileTransfer);
  RegisterSettingsPageClass<CPageFileTransferAdvanced>(kPageFileTransferAdvanced);
  RegisterSettingsPageClass<CPageTransferMode>(kPageTransferMode);
}
