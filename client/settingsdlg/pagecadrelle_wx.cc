// The agent keys page over the agent rows model (client/keys/ekagentkeys.h)
// and the external-key layer.
#include "client/settingsdlg/pagecadrelle_wx.h"

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/keys/ekagentkeys.h"
#include "client/res/resstrings.h"
#include "client/session/externalkeys.h"
#include "client/settingsdlg/ekimages_wx.h"
#include "client/settingsdlg/keypages_wx.h"
#include "wxcommon/hyperlink_wx.h"
#include "wxcommon/listctrlbase_wx.h"

// A const at namespace scope is normally private to its source file; the extern declaration in the
// header included above is what lets other files link to this one.
const char kAgentProductPage[] = "https://www.kelvarin.com/products/ssh-agent/";

namespace {

enum : unsigned int {
  kStrUpload = 36139,
  kStrView = 36140,
  kStrGoToAgent = 36141,
  kStrListTitle = 36142,
  kStrAbout = 36143,
  kStrAboutMore = 36144,
  kStrLink = 36145,
};

wxString Res(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CPageCadrelle, CSettingsPage);

CPageCadrelle::CPageCadrelle() : CSettingsPage(kTemplate) {}
CPageCadrelle::CPageCadrelle(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}
CPageCadrelle::~CPageCadrelle() = default;

void CPageCadrelle::CreateControls() {
  auto* content = new wxBoxSizer(wxVERTICAL);
  AddKeyPageText(content, this, kStrAbout);
  AddKeyPageText(content, this, kStrAboutMore);
  // The link has no address yet; OnInitDialog sets it.
  link_ = new CHyperLink(this, kIdLink, Res(kStrLink), "");
  content->Add(link_, 0, wxBOTTOM, FromDIP(10));
  content->Add(new wxStaticText(this, wxID_ANY, Res(kStrListTitle)), 0, wxBOTTOM, FromDIP(4));
  // The list has one column without a title, so the header is left out and the text above the list
  // serves instead.
  list_ = new CListCtrlBase(this, kIdList, wxLC_REPORT | wxLC_NO_HEADER | wxBORDER_THEME);
  list_->SetMinSize(wxSize(FromDIP(300), FromDIP(110)));
  content->Add(list_, 1, wxEXPAND | wxBOTTOM, FromDIP(6));
  auto* buttons = new wxGridSizer(3, FromDIP(4), FromDIP(4));
  // Only the first entry names its pair type. The loop deduces the element type from it, and the
  // two brace lists after it are converted to the same type.
  for (const auto& [id, text] : {std::pair<int, unsigned int>{kIdUpload, kStrUpload},
                                 {kIdView, kStrView},
                                 {kIdGoToAgent, kStrGoToAgent}})
    buttons->Add(new wxButton(this, id, Res(text)), 0, wxEXPAND);
  content->Add(buttons, 0, wxEXPAND);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(content, 1, wxEXPAND | wxALL, FromDIP(4));
  SetSizer(outer);

  Bind(wxEVT_BUTTON, &CPageCadrelle::OnButton, this);
  // The buttons follow clicks in the list, not keys.
  // (The rows are a window of their own, which gets the mouse.)
  wxWindow* rows = ListRowsWindow(list_);
  (rows ? rows : list_)->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
    // Without Skip the list would not handle the click itself, and the row would not be selected.
    event.Skip();
    // The selection may change only after this handler returns, so the buttons are brought up to
    // date from the event loop, when the click has been dealt with.
    CallAfter([this] { UpdateButtons(); });
  });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
    UpdateButtons();
    event.Skip();
  });
}

// The order matters: the column must exist before rows are inserted, and the buttons depend on the
// filled list. The list takes ownership of the image list through AssignImageList, so the page
// does not delete it.
bool CPageCadrelle::OnInitDialog() {
  if (list_) {
    list_->InsertColumn(0, "", wxLIST_FORMAT_LEFT, FromDIP(300));
    list_->SetFullRowSelect();
    list_->AssignImageList(MakeEkImageList(), wxIMAGE_LIST_SMALL);
    FillList();
    UpdateButtons();
    link_->SetURL(kAgentProductPage);
    // The page holds no settings: filled is loaded.
    SetLoaded();
  }
  return CSettingsPage::OnInitDialog();
}

// Reads the agent's keys afresh. The vectors and the rows must be renewed together, since each
// row's item data is an index into these vectors.
void CPageCadrelle::FillList() {
  list_->DeleteAllItems();
  key_paths_.clear();
  labels_.clear();
  subjects_.clear();
  certificates_.clear();
  std::vector<const unsigned char*> certificates;
  std::vector<size_t> lengths;
  SshExternalKeys layer = EkGetHandle();
  // Without a layer the vectors stay empty, and the rows are made from empty input.
  if (layer) EkGetKeys(&key_paths_, &labels_, nullptr, &certificates, &lengths, &subjects_);
  // A null certificate becomes an empty string instead of being left out, so that index k keeps
  // its meaning: if entry 1 of 3 is null, the third certificate is still certificates_[2].
  for (size_t k = 0; k < certificates.size(); ++k)
    certificates_.emplace_back(
        certificates[k] ? reinterpret_cast<const char*>(certificates[k]) : "",
        certificates[k] ? lengths[k] : 0);
  auto is_agent_key = [layer](const std::string& path) {
    return ssh_client_ek_is_gafp_key(layer, path.c_str());
  };
  for (const EkAgentKeyRow& row : MakeEkAgentKeyRows(key_paths_, labels_, subjects_, is_agent_key))
    ListInsertRowWithImage(list_, -1, row.image, row.data, {row.text});
  list_->SetColumnWidth(0, FromDIP(500));
}

// Gives the item data of the selected row, not its position, or -1 when there is no list or no
// selection. The data tells keys from certificates: a small value is an index into key_paths_,
// while values from kEkAgentCertificateData on stand for certificates.
long CPageCadrelle::SelectedData() const {
  const long row = list_ ? list_->GetSelectedIndex() : -1;
  return row < 0 ? -1 : static_cast<long>(list_->GetItemData(row));
}

// Needs the three buttons from CreateControls, as the results of FindWindow are used directly.
void CPageCadrelle::UpdateButtons() {
  const EkAgentKeyButtons buttons = EkAgentKeyButtonsFor(SelectedData(), IsAgentAvailable());
  FindWindow(kIdUpload)->Enable(buttons.upload);
  FindWindow(kIdView)->Enable(buttons.view);
  FindWindow(kIdGoToAgent)->Enable(buttons.go_to_agent);
}

// The range test turns away both "no selection" (-1) and the data of certificate rows, which lies
// beyond the key indices.
void CPageCadrelle::OnUploadPublicKey() {
  const long k = SelectedData();
  if (k >= 0 && static_cast<size_t>(k) < key_paths_.size())
    EkExportPublicKey(key_paths_[k], labels_[k]);
}

void CPageCadrelle::OnViewCertificate() {
  const long data = SelectedData();
  // This test must come before the subtraction, which is unsigned and would wrap round to a huge
  // index for a smaller value.
  if (data < static_cast<long>(kEkAgentCertificateData)) return;
  // Data of kEkAgentCertificateData + 2, for example, leads to certificates_[2].
  const size_t k = static_cast<size_t>(data) - kEkAgentCertificateData;
  if (k < certificates_.size())
    EkViewCertificate(reinterpret_cast<const unsigned char*>(certificates_[k].data()),
                      certificates_[k].size());
}

void CPageCadrelle::OnGoToAgent() { OpenAgentGui(); }

void CPageCadrelle::OnButton(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdUpload: OnUploadPublicKey(); break;
    case kIdView: OnViewCertificate(); break;
    case kIdGoToAgent: OnGoToAgent(); break;
    // Buttons the page does not know are passed on to the handlers further up.
    default: event.Skip(); break;
  }
}
