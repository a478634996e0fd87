// The Keys page: layout, the list of stored keys and the buttons' wiring to
// the Keys page's commands.
#include "agent/ui/keyspage_wx.h"

#include <sys/stat.h>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>

#include "agent/core/agentapp.h"
#include "agent/core/agentkey.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/gradientpanel_wx.h"
#include "agent/ui/keygenwizard_wx.h"
#include "agent/ui/keyprops_wx.h"
#include "agent/ui/passphrase_wx.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "qsh32/util/sshuser.h"
#include "wxcommon/listctrlbase_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// The columns' widths.
constexpr int kNameColumnWidth = 80;
constexpr int kCommentColumnWidth = 500;

wxString Text(unsigned int id) { return WxTextFromBytes(LoadAgentString(id)); }

// A missing path, a stat failure and a plain file all read as "no", so the caller needs only one
// fallback. stat follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Import opens in the client's folder of user keys, else the home folder.
std::string ImportFolder() {
  // An empty base must not be joined, or a relative "UserKeys" could be looked up in the current
  // directory. The empty result fails IsFolder(), and the home folder is used.
  const std::string base = GetUserBaseDirectory();
  const std::string user_keys = base.empty() ? std::string() : JoinPath(base, "UserKeys");
  return IsFolder(user_keys) ? user_keys : platform::HomeDir();
}

}  // namespace

// The page's side of the Keys page's commands: its dialogs and its list.
class CPageAgentKeys::Host : public KeysPageHost {
 public:
  // Only stores the reference: the page makes its Host in the initialiser list, before the list
  // and the buttons exist.
  explicit Host(CPageAgentKeys& page) : page_(page) {}

  bool ChooseImportFile(std::string* path) override {
    return ChooseFile(ImportFolder(), wxFD_OPEN | wxFD_FILE_MUST_EXIST, path);
  }
  bool ChooseExportFile(std::string* path) override {
    return ChooseFile(platform::HomeDir(), wxFD_SAVE | wxFD_OVERWRITE_PROMPT, path);
  }
  bool AskKeyPassphrase(const std::string& name, const std::string& comment,
                        std::string* passphrase) override;
  bool RunKeyGenWizard() override;
  void RunKeyProperties(int index) override;
  // Fails when no row is selected or the row can't be read, so callers must test the result before
  // using `row`.
  bool SelectedRow(KeysListRow* row) override {
    const long selected = page_.list_->GetSelectedIndex();
    if (selected < 0) return false;
    wxUIntPtr data = 0;
    if (!ListReadRow(page_.list_, selected, &data, {&row->name})) return false;
    // The row's data is the key's GetIndex() as stored by Refresh(), not its position in the list:
    // a key with index 7 shown in the first row gives 7 here.
    row->index = static_cast<int>(data);
    return true;
  }
  void RefreshKeyList() override { page_.Refresh(); }
  void BringModalToFront() override { page_.commands_.BringModalToFront(); }

 private:
  // Runs the dialog through AgentCommands instead of calling ShowModal() directly, which keeps it
  // on the agent's modal-dialog stack. Cancelling leaves `*path` untouched.
  bool ChooseFile(const std::string& folder, long style, std::string* path) {
    wxFileDialog dialog(&page_, wxFileSelectorPromptStr, WxTextFromBytes(folder), wxEmptyString,
                        Text(kStrKeysFileFilter), style);
    if (page_.commands_.RunModalDialog(dialog) != wxID_OK) return false;
    *path = dialog.GetPath().utf8_string();
    return !path->empty();
  }

  CPageAgentKeys& page_;
};

bool CPageAgentKeys::Host::AskKeyPassphrase(const std::string& name, const std::string& comment,
                                            std::string* passphrase) {
  // The prompt takes the comment before the passphrase and the name last, unlike this method. Both
  // are strings, so a swap is easy to miss.
  return RunKeyPassphrasePrompt(page_.commands_, &page_, comment, passphrase, name);
}

// The leading :: picks the free function; without it, lookup would stop at this member of the same
// name.
bool CPageAgentKeys::Host::RunKeyGenWizard() { return ::RunKeyGenWizard(page_.commands_, &page_); }

void CPageAgentKeys::Host::RunKeyProperties(int index) {
  ::RunKeyProperties(page_.commands_, &page_, index);
}

// `flows_` is given `*host_`, so `host_` must stay declared before it in the class. Destruction
// then runs in reverse, and the flows go before the host they refer to.
CPageAgentKeys::CPageAgentKeys(wxWindow* parent, AgentCommands& commands)
    : wxPanel(parent, wxID_ANY),
      commands_(commands),
      host_(new Host(*this)),
      flows_(new CKeysFlows(commands.App(), *host_)) {
  // Single selection lets the commands work on at most one key at a time.
  list_ = new CListCtrlBase(this, kIdList, wxLC_REPORT | wxLC_SINGLE_SEL);
  list_->SetFullRowSelect();
  auto* generate = new wxButton(this, kIdGenerate, Text(kStrKeysGenerate));
  // Generate and Import need no selected key and are never disabled, so they stay local; the other
  // three are members for EnableKeyButtons().
  auto* import = new wxButton(this, kIdImport, Text(kStrKeysImport));
  export_ = new wxButton(this, kIdExport, Text(kStrKeysExport));
  properties_ = new wxButton(this, kIdProperties, Text(kStrKeysProperties));
  delete_ = new wxButton(this, kIdDelete, Text(kStrKeysDelete));

  auto* buttons = new wxBoxSizer(wxVERTICAL);
  for (wxButton* button : {generate, import, export_})
    buttons->Add(button, wxSizerFlags().Expand().Border(wxBOTTOM, 4));
  buttons->AddSpacer(8);
  for (wxButton* button : {properties_, delete_})
    buttons->Add(button, wxSizerFlags().Expand().Border(wxBOTTOM, 4));
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(list_, wxSizerFlags(1).Expand().Border(wxRIGHT, 6));
  top->Add(buttons, wxSizerFlags());
  SetSizer(top);

  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CPageAgentKeys::OnItemChanged, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &CPageAgentKeys::OnItemChanged, this);
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CPageAgentKeys::OnItemActivated, this);
  // Button events travel up from the buttons to the page, where the id picks the command. An event
  // posted straight to the page with kIdImport therefore takes the same path as a click.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { flows_->Generate(); }, kIdGenerate);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { flows_->Import(); }, kIdImport);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { flows_->Export(); }, kIdExport);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { flows_->Delete(); }, kIdDelete);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { flows_->Properties(); }, kIdProperties);
  Bind(wxEVT_PAINT, &CPageAgentKeys::OnPaint, this);

  // Comes last because it fills the list and disables three buttons, all of which must exist by
  // now.
  Refresh();
}

// Defaulted here, where Host is a complete type, since unique_ptr can't delete an incomplete one.
CPageAgentKeys::~CPageAgentKeys() = default;

void CPageAgentKeys::Refresh() {
  // Changing the list can raise selection events. The flag makes OnItemChanged() ignore them while
  // rows are half built, and stops a nested rebuild.
  if (rebuilding_) return;
  rebuilding_ = true;
  EnableKeyButtons(false);
  // ClearAll() drops the columns along with the rows, so both are inserted again.
  list_->ClearAll();
  list_->InsertColumn(0, Text(kStrKeysColumnName), wxLIST_FORMAT_LEFT, kNameColumnWidth);
  list_->InsertColumn(1, Text(kStrKeysColumnComment), wxLIST_FORMAT_LEFT, kCommentColumnWidth);
  list_->SetFullRowSelect();
  const CKeyStore& store = commands_.App().Store();
  KeyStorePosition position;
  const CAgentKey* key = nullptr;
  for (bool more = store.First(&position, &key); more; more = store.Next(&position, &key)) {
    ListInsertRowWithImage(list_, -1, -1, static_cast<wxUIntPtr>(key->GetIndex()),
                           {key->GetName(), key->GetComment()});
  }
  rebuilding_ = false;
}

void CPageAgentKeys::SetBackgroundPainter(const CGradientPanel* painter) {
  painter_ = painter;
  SetBackgroundStyle(painter ? wxBG_STYLE_PAINT : wxBG_STYLE_ERASE);
  // Qualified because this class's own Refresh() hides the repainting one and would rebuild the
  // list, losing the selection.
  wxWindow::Refresh();
}

void CPageAgentKeys::OnItemChanged(wxListEvent& event) {
  event.Skip();
  if (rebuilding_) return;
  KeysListRow row;
  // Deselection also ends up here and disables the buttons, as does a row whose key has since left
  // the store.
  EnableKeyButtons(host_->SelectedRow(&row) &&
                   commands_.App().Store().FindByIndex(row.index) != nullptr);
}

void CPageAgentKeys::OnItemActivated(wxListEvent&) { flows_->Properties(); }

void CPageAgentKeys::OnPaint(wxPaintEvent&) {
  // The paint DC is made even when there is no painter, because wx requires one in each paint
  // handler.
  wxPaintDC dc(this);
  if (painter_) painter_->PaintChildBackground(this, dc);
}

void CPageAgentKeys::EnableKeyButtons(bool enable) {
  delete_->Enable(enable);
  export_->Enable(enable);
  properties_->Enable(enable);
}
