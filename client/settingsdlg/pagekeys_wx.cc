// The User Keys page: layout, the list and the buttons over the user keys
// model (client/keys/userkeys.h) and the key windows.
#include "client/settingsdlg/pagekeys_wx.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/keys/keygenwizard_wx.h"
#include "client/keys/keyui_wx.h"
#include "client/keys/uploadkey.h"
#include "client/keys/uploadkey_wx.h"
#include "client/keys/userkeys.h"
#include "client/keys/viewkey_wx.h"
#include "client/res/resstrings.h"
#include "client/session/externalkeys.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/keypages_wx.h"
#include "client/settingsdlg/pageusercerts_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/authprompt_wx.h"
#include "client/shell/settingspages.h"
#include "qsh32/core/sshwipe.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/messagebox.h"

namespace {

enum : unsigned int {
  kStrColumnType = 3010,
  kStrColumnFile = 33228,
  kStrColumnComment = 33229,
  kStrColumnFingerprint = 61268,
  kStrKeyFileFilter = 61270,
  kStrImportTitle = 61279,
  kStrChangePassphrase = 35736,
  kStrExplanation = 35960,
  kStrGenerate = 35961,
  kStrDelete = 35962,
  kStrExport = 35963,
  kStrImport = 35964,
  kStrView = 35965,
  kStrUpload = 35966,
  kStrAddToAgent = 35967,
  kStrConfigure = 35968,
  kStrConfigureText = 35969,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageKeys, CSettingsPage);

// Needed by the dynamic class macro, which creates objects without arguments.
CPageKeys::CPageKeys() : CSettingsPage(kTemplate) {}

CPageKeys::CPageKeys(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

CPageKeys::~CPageKeys() = default;

// The outer sizer only adds the margin around the content. In the content the list alone has a
// proportion, so it takes all extra height and the buttons stay at the bottom.
void CPageKeys::CreateControls() {
  auto* outer = new wxBoxSizer(wxVERTICAL);
  auto* content = new wxBoxSizer(wxVERTICAL);
  AddKeyPageText(content, this, kStrExplanation);
  list_ = MakeKeyPageList(this, kIdList);
  content->Add(list_, 1, wxEXPAND | wxBOTTOM, FromDIP(6));

  // The buttons under the list, two to a row, as wide as the widest.
  auto* buttons = new wxGridSizer(2, FromDIP(4), FromDIP(4));
  // The grid fills row by row, so each line of this table is one row on the page: Generate beside
  // Import, Delete beside Export, and so on.
  const std::pair<int, unsigned int> commands[] = {
      {kIdGenerate, kStrGenerate}, {kIdImport, kStrImport},
      {kIdDelete, kStrDelete},     {kIdExport, kStrExport},
      {kIdView, kStrView},         {kIdChangePassphrase, kStrChangePassphrase},
      {kIdUpload, kStrUpload},     {kIdAddToAgent, kStrAddToAgent}};
  for (const auto& [id, text] : commands)
    buttons->Add(new wxButton(this, id, Res(text)), 0, wxEXPAND);
  content->Add(buttons, 0, wxEXPAND | wxBOTTOM, FromDIP(8));

  auto* configure = new wxBoxSizer(wxHORIZONTAL);
  auto* configure_text = new wxStaticText(this, wxID_ANY, Res(kStrConfigureText));
  // Breaks the text into lines; unwrapped, it would ask for its full length and widen the page.
  configure_text->Wrap(FromDIP(300));
  configure->Add(configure_text, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
  configure->Add(new wxButton(this, kIdConfigure, Res(kStrConfigure)), 0,
                 wxALIGN_CENTER_VERTICAL);
  content->Add(configure, 0, wxEXPAND);

  outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(4));
  SetSizer(outer);

  Bind(wxEVT_BUTTON, &CPageKeys::OnButton, this);
  // Both events are needed: clearing the last selected row sends only the deselection, and the
  // buttons have to go grey then too.
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CPageKeys::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CPageKeys::OnListChange, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CPageKeys::OnListActivated, this);
  list_->Bind(wxEVT_LIST_COL_CLICK, &CPageKeys::OnColumnClick, this);
}

// The order counts: the columns must exist before the rows are filled in, and their least widths
// are used by RefreshKeyList when it fits them.
bool CPageKeys::OnInitDialog() {
  if (list_) {
    column_widths_ = AddKeyPageColumns(list_, {{kStrColumnType, 40},
                              {kStrColumnFile, 120},
                              {kStrColumnComment, 400},
                              {kStrColumnFingerprint, 400}});
    RefreshKeyList();
    list_->SelectItem(0);
    // RefreshKeyList has set the buttons already, but before a row was selected.
    UpdateButtons();
    // The page holds no settings: filled is loaded.
    SetLoaded();
  }
  return CSettingsPage::OnInitDialog();
}

// Replaces the paths and the rows together, because each row carries an index into key_paths_.
// Refilling one without the other would make rows stand for the wrong files. The selection is
// lost, so the buttons are set again at the end.
void CPageKeys::RefreshKeyList() {
  if (!list_) return;
  key_paths_ = ListUserKeyPaths();
  list_->DeleteAllItems();
  for (const UserKeyRow& row : MakeUserKeyRows(key_paths_)) {
    ListInsertRowWithImage(list_, -1, -1, row.index,
                           {row.type, row.file_name, row.comment, row.fingerprint});
  }
  ListFitColumns(list_, column_widths_);
  UpdateButtons();
}

// Gives an empty result before the list exists, so callers need only test for an empty selection.
std::vector<long> CPageKeys::SelectedRows() const {
  return list_ ? KeyPageSelectedRows(list_) : std::vector<long>{};
}

// Goes through the item data, not the row number, since sorting moves rows. If the third key is
// sorted to the top, row 0 carries 2 and gives key_paths_[2]. An index out of range gives "".
std::string CPageKeys::PathOfRow(long row) const {
  size_t index = list_->GetItemData(row);
  return index < key_paths_.size() ? key_paths_[index] : std::string();
}

// Delete works on any number of rows, the others listed here on exactly one. Generate, Import and
// Configure need no selection and are not in the table, so they stay enabled.
void CPageKeys::UpdateButtons() {
  const size_t selected = SelectedRows().size();
  const struct {
    int id;
    bool on;
  } states[] = {{kIdDelete, selected > 0},
                {kIdExport, selected == 1},
                {kIdView, selected == 1},
                {kIdChangePassphrase, selected == 1},
                {kIdUpload, selected == 1},
                {kIdAddToAgent, selected == 1 && IsAgentAvailable()}};
  for (const auto& state : states)
    if (wxWindow* button = FindWindow(state.id)) button->Enable(state.on);
}

// Also reached by activating a row, where the button's state does not count: with several rows
// selected the first one is shown. The row stands for the private key file, from which the public
// one's path is made.
void CPageKeys::OnViewPublicKey() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  // Declared before the dialog, so it is destroyed after it and covers the dialog's whole life.
  MessageBoxOwnerScope owner(this);
  CDlgViewKey dialog(this, UserPublicKeyPath(PathOfRow(selected.front())));
  dialog.ShowModal();
}

void CPageKeys::OnDeleteKeypair() {
  if (SelectedRows().empty()) return;
  MessageBoxOwnerScope owner(this);
  KeyUiOnScreen ui;
  // One question covers all selected rows, and nothing is deleted before it is answered. The
  // callback below finds its file through the row's item data, so it has to run while that row is
  // still in the list.
  if (!ConfirmDeleteUserKeys(ui)) return;
  // The key list stays as it is: the remaining rows keep their indexes.
  RemoveSelectedKeyRows(list_, [&](long row) { DeleteUserKeyPair(PathOfRow(row), ui); });
  UpdateButtons();
}

void CPageKeys::OnExportKeypair() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  std::string folder = ChooseKeyExportFolder(this, GetUserDirectory(kUserDirUserKeys));
  // An empty folder means the choice was cancelled.
  if (folder.empty()) return;
  std::vector<std::string> paths;
  // Takes every selected row, though the button is enabled for one row only.
  for (long row : selected) paths.push_back(PathOfRow(row));
  MessageBoxOwnerScope owner(this);
  KeyUiOnScreen ui;
  ExportUserKeyPairs(paths, folder, ui);
}

void CPageKeys::OnImportKeypair() {
  std::string folder;
  std::vector<std::string> names;
  if (!ChooseKeyImportFiles(this, LoadResString(kStrImportTitle), LoadResString(kStrKeyFileFilter),
                            GetUserDirectory(kUserDirUserKeys), &folder, &names))
    return;
  MessageBoxOwnerScope owner(this);
  KeyUiOnScreen ui;
  int imported = ImportUserKeyPairs(folder, names, ui);
  // A negative count ends the import without a refresh or a summary. Zero is not an error here:
  // the list is read again and the summary is shown.
  if (imported < 0) return;
  RefreshKeyList();
  ShowKeyImportSummary(imported, ui);
}

void CPageKeys::OnChangePassphrase() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  const std::string path = PathOfRow(selected.front());
  MessageBoxOwnerScope owner(this);
  PassphraseChangeRunner run = run_dialog_;
  // Without a runner set through SetPassphraseRunner, the real dialog is opened with this page as
  // its parent.
  if (!run) run = [this](PassphraseChangeDialog* d) { return RunChangePassphraseDialog(this, d); };
  ChangeUserKeyPassphrase(path, GetPrivateKeyComment(path), run);
}

void CPageKeys::AddKeyToAgent() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  const std::string path = PathOfRow(selected.front());
  MessageBoxOwnerScope owner(this);
  const AgentPassphrasePrompt prompt = MakeAgentPassphrasePrompt(path);
  // Returns false when the dialog is cancelled and leaves *passphrase alone then. The prompt is
  // captured by value, so the function has its own copy.
  auto ask = [this, prompt](std::string* passphrase) {
    // A new dialog each time: the passphrase field starts empty.
    CDlgPassphrase dialog(this);
    dialog.SetTitle(prompt.title);
    dialog.SetMessage(prompt.message);
    dialog.comment = prompt.comment;
    if (dialog.ShowModal() != kDlgResultOk) return false;
    // The swap hands the typed passphrase to the caller and leaves the caller's former text in the
    // dialog's field; the next line wipes that before the dialog goes.
    passphrase->swap(dialog.passphrase);
    ssh_wipe_string(&dialog.passphrase);
    return true;
  };
  KeyUiOnScreen ui;
  // The agent's answer may come after the page is gone: it uses nothing
  // of it.
  AddUserKeyToAgent(path, ask, ui, [](int status) {
    // A box object of its own, because the one above is a local of AddKeyToAgent and may be gone
    // when the answer comes.
    KeyUiOnScreen answer_ui;
    answer_ui.Box(AgentAddResultBox(status));
  });
}

// Passes the whole listing, whatever is selected. The leading :: below picks the free function;
// without it the name would mean this method.
void CPageKeys::WriteIdentificationFile() {
  MessageBoxOwnerScope owner(this);
  KeyUiOnScreen ui;
  ::WriteIdentificationFile(key_paths_, ui);
}

// sort_ is kept between clicks and handed over each time. Only the rows move; key_paths_ keeps its
// order, and the item data still leads to the right file.
void CPageKeys::OnHeaderClick(int column) { SortKeyPageList(list_, &sort_, column); }

void CPageKeys::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdGenerate: OnGenerateKeypair(); break;
    case kIdDelete: OnDeleteKeypair(); break;
    case kIdExport: OnExportKeypair(); break;
    case kIdImport: OnImportKeypair(); break;
    case kIdView: OnViewPublicKey(); break;
    case kIdChangePassphrase: OnChangePassphrase(); break;
    case kIdUpload: OnUploadPublicKey(); break;
    case kIdAddToAgent: AddKeyToAgent(); break;
    case kIdConfigure: WriteIdentificationFile(); break;
    default: event.Skip(); break;
  }
}

// Skip lets other handlers of the list see the event as well.
void CPageKeys::OnListChange(wxListEvent& event) {
  UpdateButtons();
  event.Skip();
}

void CPageKeys::OnListActivated(wxListEvent& event) {
  OnViewPublicKey();
  event.Skip();
}

void CPageKeys::OnColumnClick(wxListEvent& event) { OnHeaderClick(event.GetColumn()); }

void CPageKeys::OnGenerateKeypair() {
  // Declared outside the block so that the result outlives the owner scope, which ends before the
  // list is read again.
  bool finished;
  {
    MessageBoxOwnerScope owner(this);
    // The wizard itself marks the next run for a new key and forgets the
    // stored name, whatever the end.
    finished = RunKeygenWizard(this);
  }
  // A wizard that was not finished leaves the list, and with it the selection, as it is.
  if (finished) RefreshKeyList();
}

void CPageKeys::OnUploadPublicKey() {
  std::vector<long> selected = SelectedRows();
  if (selected.empty()) return;
  MessageBoxOwnerScope owner(this);
  KeyUiOnScreen ui;
  // Asked before the dialog is built, so a refusal ends here without opening it.
  if (!CheckKeyUploadAllowed(ui)) return;
  CDlgUploadKey dialog(this);
  dialog.SetKeyPath(PathOfRow(selected.front()));
  dialog.ShowModal();
}
