// The token status page over the status tree model (client/keys/ekstatus.h)
// and the external-key layer.
#include "client/settingsdlg/pageekstatus_wx.h"

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/treectrl.h>

#include "client/keys/ekstatus.h"
#include "client/res/resstrings.h"
#include "client/session/externalkeys.h"
#include "client/settingsdlg/ekimages_wx.h"
#include "client/settingsdlg/pagecadrelle_wx.h"
#include "client/settingsdlg/pageekconfig_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "client/shell/clientapp_wx.h"

namespace {

enum : unsigned int {
  kStrEnable = 36137,
  kStrDisable = 36138,
  kStrUpload = 36139,
  kStrView = 36140,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

// The tree item's data: a provider or key index.
class IndexData : public wxTreeItemData {
 public:
  // The tree control owns its item data and deletes it with the item, so each item gets an object
  // of its own.
  explicit IndexData(size_t index) : index(index) {}
  size_t index;
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageEkStatus, CSettingsPage);

CPageEkStatus::CPageEkStatus() : CSettingsPage(kTemplate) {}
CPageEkStatus::CPageEkStatus(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}
CPageEkStatus::~CPageEkStatus() = default;

void CPageEkStatus::CreateControls() {
  auto* content = new wxBoxSizer(wxVERTICAL);
  // The root is hidden, so items added directly under it look like top-level entries, and only one
  // item can be selected at a time.
  tree_ = new wxTreeCtrl(this, kIdTree, wxDefaultPosition, wxDefaultSize,
                         wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_THEME);
  tree_->SetMinSize(wxSize(FromDIP(330), FromDIP(160)));
  content->Add(tree_, 1, wxEXPAND | wxBOTTOM, FromDIP(6));
  // Starts empty; OnSelChanged fills it for items that have a usage to show.
  content->Add(new wxStaticText(this, kIdUsage, ""), 0, wxEXPAND | wxBOTTOM, FromDIP(8));
  auto* buttons = new wxGridSizer(2, FromDIP(4), FromDIP(4));
  for (const auto& [id, text] : {std::pair<int, unsigned int>{kIdEnable, kStrEnable},
                                 {kIdDisable, kStrDisable},
                                 {kIdUpload, kStrUpload},
                                 {kIdView, kStrView}}) {
    auto* button = new wxButton(this, id, Res(text));
    // Nothing is selected yet, so no action applies until OnSelChanged enables the fitting ones.
    button->Disable();
    buttons->Add(button, 0, wxEXPAND);
  }
  content->Add(buttons, 0, wxEXPAND);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(4));
  SetSizer(outer);

  Bind(wxEVT_BUTTON, &CPageEkStatus::OnButton, this);
  tree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent&) { OnSelChanged(); });
  tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent&) { OnDoubleClick(); });
}

bool CPageEkStatus::OnInitDialog() {
  // The page holds no settings: made is loaded.
  if (tree_) SetLoaded();
  // Without a handle to the external-key layer the tree stays empty and the buttons stay off.
  if (tree_ && EkGetHandle()) {
    EkGetProviders(&provider_names_, &provider_texts_);
    std::vector<const unsigned char*> certificates;
    std::vector<size_t> lengths;
    // The lists filled here run in parallel: index k means the same key in each of them, and that
    // index is what the tree items carry.
    EkGetKeys(&key_paths_, &labels_, &usages_, &certificates, &lengths, &subjects_);
    // The bytes are copied with their length, since certificate data may contain zeros. A key
    // without a certificate gets an empty entry to keep the places aligned: if key 1 has none, key
    // 2's certificate is still at index 2.
    for (size_t k = 0; k < certificates.size(); ++k)
      certificates_.emplace_back(certificates[k] ? reinterpret_cast<const char*>(certificates[k])
                                                 : "",
                                 certificates[k] ? lengths[k] : 0);
    // AssignImageList hands the images over to the tree, which deletes them; with SetImageList the
    // page would have to.
    tree_->AssignImageList(MakeEkImageList());
    EkStatusInput input{provider_names_, provider_texts_, {}, key_paths_, labels_, subjects_};
    for (const std::string& name : provider_names_)
      input.provider_enabled.push_back(EkIsProviderEnabled(name));
    const wxTreeItemId root = tree_->AddRoot("");
    std::vector<wxTreeItemId> ids;
    for (const EkStatusItem& item : BuildEkStatusTree(input)) {
      // An item names its parent by position in the same sequence, so parents have to come before
      // their children. With the parents -1, 0, 0 the first item goes under the root and the next
      // two under ids[0].
      const wxTreeItemId parent = item.parent < 0 ? root : ids[item.parent];
      ids.push_back(tree_->AppendItem(parent, wxString::FromUTF8(item.text), item.image, -1,
                                      new IndexData(item.data)));
    }
    // Done after all items are in, because an item has no children to expand when it is first
    // added.
    for (const wxTreeItemId& id : ids)
      if (tree_->ItemHasChildren(id)) tree_->Expand(id);
  }
  return CSettingsPage::OnInitDialog();
}

int CPageEkStatus::SelectedImage() const {
  const wxTreeItemId item = tree_ ? tree_->GetSelection() : wxTreeItemId();
  // The image number doubles as the item's kind throughout the page. Without a tree or a selection
  // the result is -1, which the callers treat as nothing selected.
  return item.IsOk() ? tree_->GetItemImage(item) : -1;
}

size_t CPageEkStatus::SelectedData() const {
  // Uses the tree without a test, so callers first make sure that something is selected.
  const wxTreeItemId item = tree_->GetSelection();
  auto* data = item.IsOk() ? dynamic_cast<IndexData*>(tree_->GetItemData(item)) : nullptr;
  // The fallback is the largest size_t, so the callers' comparison with a list's size rejects it
  // like any index that is too large.
  return data ? data->index : static_cast<size_t>(-1);
}

void CPageEkStatus::OnSelChanged() {
  const int image = SelectedImage();
  const size_t data = image >= 0 ? SelectedData() : static_cast<size_t>(-1);
  // The remainder removes the shift of the disabled images, so a provider is recognised in either
  // state. For -1 it stays -1, and the test for image >= 0 below rules that out.
  const int kind = image % kEkImageDisabledShift;
  const bool provider = image >= 0 && (kind == kEkImageProvider ||
                                       kind == kEkImageProviderWithKeys);
  const bool enabled =
      provider && data < provider_names_.size() && EkIsProviderEnabled(provider_names_[data]);
  // Gets the image with its shift, not the reduced kind, so the choice of actions can tell a
  // disabled item from an enabled one.
  const EkStatusActions actions = EkStatusActionsFor(image, enabled);
  FindWindow(kIdUpload)->Enable(actions.upload);
  FindWindow(kIdView)->Enable(actions.view);
  FindWindow(kIdEnable)->Enable(actions.enable_provider);
  FindWindow(kIdDisable)->Enable(actions.disable_provider);
  // Stays empty for an item without usage, which clears the text left by the previous selection.
  std::string usage;
  if (actions.show_usage && data < usages_.size()) usage = EkUsageText(usages_[data]);
  if (auto* text = dynamic_cast<wxStaticText*>(FindWindow(kIdUsage)))
    text->SetLabel(wxString::FromUTF8(usage));
}

// Shared by Enable and Disable. It does nothing unless a provider with a valid index is selected,
// since a key's index would pick an unrelated provider from provider_names_.
void CPageEkStatus::SetProviderEnabled(bool enable) {
  const wxTreeItemId item = tree_ ? tree_->GetSelection() : wxTreeItemId();
  if (!item.IsOk()) return;
  const int kind = SelectedImage() % kEkImageDisabledShift;
  const size_t p = SelectedData();
  if ((kind != kEkImageProvider && kind != kEkImageProviderWithKeys) ||
      p >= provider_names_.size())
    return;
  EkEnableProvider(provider_names_[p], enable);
  // The selection does not change here, so OnSelChanged does not run and the two buttons are
  // flipped by hand.
  FindWindow(kIdEnable)->Enable(!enable);
  FindWindow(kIdDisable)->Enable(enable);
  // Passes the last provider status again and leaves the agent's status as it is.
  CSshClientApp::Get().SetProviderAndAgentStatus(CSshClientApp::Get().LastProviderStatus(),
                                                 kAgentStatusUnchanged);
  // The shift marks disabled items, hence the negation: enabling takes it away from the provider
  // and everything below it.
  ShiftSubtreeImages(item, !enable);
}

// Changes the item first and then calls itself for each child, so the whole branch is covered
// whatever its depth.
void CPageEkStatus::ShiftSubtreeImages(const wxTreeItemId& item, bool disable) {
  tree_->SetItemImage(item, EkShiftedImage(tree_->GetItemImage(item), disable));
  // The cookie holds the place in this item's children. Each level of the recursion has its own,
  // so a nested walk does not disturb the outer one.
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree_->GetFirstChild(item, cookie); child.IsOk();
       child = tree_->GetNextChild(item, cookie))
    ShiftSubtreeImages(child, disable);
}

void CPageEkStatus::OnEnableProvider() { SetProviderEnabled(true); }
void CPageEkStatus::OnDisableProvider() { SetProviderEnabled(false); }

void CPageEkStatus::OnUploadPublicKey() {
  // Compares the full image number, not the remainder, so a key shown as disabled is not exported.
  if (SelectedImage() != kEkImageKey) return;
  const size_t k = SelectedData();
  // The index is tested against key_paths_ and then used for labels_ too, which relies on both
  // coming from the same EkGetKeys call.
  if (k < key_paths_.size()) EkExportPublicKey(key_paths_[k], labels_[k]);
}

void CPageEkStatus::OnViewCertificate() {
  // As with keys, only the unshifted certificate image matches, so a disabled certificate does not
  // open.
  if (SelectedImage() != kEkImageCertificate) return;
  const size_t k = SelectedData();
  // Certificates are stored under their key's index, so the item's data finds the right bytes
  // directly.
  if (k < certificates_.size())
    EkViewCertificate(reinterpret_cast<const unsigned char*>(certificates_[k].data()),
                      certificates_[k].size());
}

void CPageEkStatus::OnDoubleClick() {
  // A key is exported and a certificate is opened; for other images, providers among them, no
  // action is started here.
  const int image = SelectedImage();
  if (image == kEkImageKey)
    OnUploadPublicKey();
  else if (image == kEkImageCertificate)
    OnViewCertificate();
}

void CPageEkStatus::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdEnable: OnEnableProvider(); break;
    case kIdDisable: OnDisableProvider(); break;
    case kIdUpload: OnUploadPublicKey(); break;
    case kIdView: OnViewCertificate(); break;
    // Events from buttons other than these four go on to other handlers.
    default: event.Skip(); break;
  }
}

// Registers three pages in one call: this one, the provider configuration and the agent keys page.
void RegisterEkPages() {
  RegisterSettingsPageClass<CPageEkStatus>(kPageEkStatus);
  RegisterSettingsPageClass<CPageEkConfiguration>(kPageEkConfiguration);
  RegisterSettingsPageClass<CPageCadrelle>(kPageAgentKeys);
}
