#include "client/settingsdlg/settingsdlg_wx.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/res/dialogtext.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settingsdlg/settingspage_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "wxcommon/help.h"
#include "wxcommon/label_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

#include <vector>

const int kSettingsSaveOrder[25] = {
    kPageCipherList,
    kPageRootHost,
    kPageFont,
    kPageConnection,
    kPageX11,
    kPageTcpFwdLocal,
    kPageTcpFwdRemote,
    kPageColor,
    kPageFirewall,
    kPageKeyboard,
    kPageKeyboardMaps,
    kPageAppearance,
    kPageFileTransfer,
    kPageSecurity,
    kPagePrinting,
    kPageTerminal,
    kPageEkConfiguration,
    kPageAuthentication,
    kPageTransferMode,
    kPageFileTransferAdvanced,
    kPageLdapServers,
    kPageCertificates,
    kPageRemoteFavorites,
    kPageLocalFavorites,
    kPageFileTransferProfileTop,
};

const int kSettingsValidateOrder[2] = {kPageCipherList, kPageFileTransferAdvanced};

namespace {

// The dialog's own texts.
enum : unsigned int {
  kStrSettingsCaption = 35510,  // "Settings"
  kStrSettingsHelp = 35511,     // "Help"
};

// The template in dialog units.
const wxSize kDialogSize(417, 294);
const wxRect kTreeRect(5, 5, 129, 269);
const wxRect kCaptionRect(142, 5, 262, 16);
const wxRect kPlaceholderRect(141, 9, 153, 12);
// A property sheet's page sits this far inside the sheet on every side,
// and below the row its hidden tabs would take (the placeholder's height).
const int kSheetMargin = 7;
// The sheet's offset from the placeholder, in pixels.
const int kSheetOffset = 7;
const int kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 5;

class PageItemData : public wxTreeItemData {
 public:
  explicit PageItemData(int index) : index_(index) {}
  int index() const { return index_; }

 private:
  int index_;
};

bool IsEmptySlot(CSettingsPage* page) { return !page || dynamic_cast<CPageEmpty*>(page); }

}  // namespace

CDlgSettings::CDlgSettings(CConfig* store, wxWindow* parent) : store_(store) {
  Create(parent, wxID_ANY, WxTextFromBytes(LoadResString(kStrSettingsCaption)), wxDefaultPosition,
         wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
  for (int index = 0; index < kSettingsPageCount; ++index)
    pages_[index] = MakeSettingsPage(index, store_, this);
  CreateControls();

  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent&) { InitSheet(); });
  Bind(wxEVT_TREE_SEL_CHANGING, &CDlgSettings::OnSelChanging, this, kSettingsIdTree);
  Bind(wxEVT_TREE_SEL_CHANGED, &CDlgSettings::OnSelChanged, this, kSettingsIdTree);
  Bind(EVT_SETTINGS_PAGE_ACTIVE, &CDlgSettings::OnPageActive, this);
  Bind(wxEVT_BUTTON, &CDlgSettings::OnHelp, this, kSettingsIdHelp);
  Bind(wxEVT_HELP, [this](wxHelpEvent&) {
    wxCommandEvent help(wxEVT_BUTTON, kSettingsIdHelp);
    OnHelp(help);
  });
  Bind(wxEVT_CHAR_HOOK, &CDlgSettings::OnCharHook, this);
  Bind(wxEVT_BUTTON, &CDlgSettings::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &CDlgSettings::OnCancel, this, wxID_CANCEL);
}

CDlgSettings::~CDlgSettings() {
  // Boxes must not go to a window that is about to go.
  wxWindow* owner = SetMessageBoxOwner(nullptr);
  bool ours = owner == this;
  for (CSettingsPage* page : pages_) ours |= owner && owner == page;
  if (!ours) SetMessageBoxOwner(owner);
  // Pages with a window are children of the sheet and go with it.
  for (CSettingsPage*& page : pages_) {
    if (page && !page->IsPageCreated()) delete page;
    page = nullptr;
  }
}

void CDlgSettings::CreateControls() {
  SetClientSize(ConvertDialogToPixels(kDialogSize));
  auto place = [this](wxWindow* window, const wxRect& dlu) {
    window->SetSize(
        wxRect(ConvertDialogToPixels(dlu.GetPosition()), ConvertDialogToPixels(dlu.GetSize())));
  };
  tree_ = new wxTreeCtrl(
      this, kSettingsIdTree, wxDefaultPosition, wxDefaultSize,
      wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_SINGLE | wxBORDER_SUNKEN);
  place(tree_, kTreeRect);
  caption_static_ = new wxStaticText(this, kSettingsIdCaptionStatic, "dynamic", wxDefaultPosition,
                                     wxDefaultSize, wxST_NO_AUTORESIZE | wxBORDER_SUNKEN);
  place(caption_static_, kCaptionRect);
  placeholder_ = new wxStaticText(this, kSettingsIdSheetPlaceholder, wxEmptyString,
                                  wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  place(placeholder_, kPlaceholderRect);
  placeholder_->Hide();

  // OK, Cancel and Help along the bottom, right-aligned under the sheet.
  const int button_top = kTreeRect.GetBottom() + 1 + 3;
  int left = kCaptionRect.GetRight() + 1 - 3 * kButtonWidth - 2 * kButtonGap;
  auto button = [&](int id, unsigned int text) {
    auto* b = new wxButton(this, id, WxTextFromBytes(LoadResString(text)));
    place(b, wxRect(left, button_top, kButtonWidth, kButtonHeight));
    left += kButtonWidth + kButtonGap;
    return b;
  };
  button(wxID_OK, kStrDlgOk)->SetDefault();
  button(wxID_CANCEL, kStrDlgCancel);
  button(kSettingsIdHelp, kStrSettingsHelp);
  SetEscapeId(wxID_CANCEL);
  SetAffirmativeId(wxID_OK);
}

CSettingsPage* CDlgSettings::GetPage(int index) const {
  return index >= 0 && index < kSettingsPageCount ? pages_[index] : nullptr;
}

wxString CDlgSettings::GetCaptionText() const {
  return caption_ ? caption_->GetLabel() : wxString();
}

int CDlgSettings::DoModal() { return ShowModal() == wxID_OK ? IDOK : IDCANCEL; }

// ---- Initialisation --------------------------------------------------------

void CDlgSettings::InitSheet() {
  if (sheet_) return;
  // Steps 2 and 3: one container per page, in index order, so that a
  // page's place in the sheet is its index; the sheet has no tabs and
  // starts on page 0, whose window it makes at once.
  sheet_ = new wxSimplebook(this, wxID_ANY);
  for (int index = 0; index < kSettingsPageCount; ++index) {
    containers_[index] = new wxPanel(sheet_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxNO_BORDER);
    sheet_->AddPage(containers_[index], wxEmptyString, false);
  }
  PlaceSheet();
  ActivatePage(0);
  CreateCaption();
  BuildTree();
  SelectTreeItem(CurrentSettingsPage);
  tree_->SetFocus();
}

void CDlgSettings::PlaceSheet() {
  // Step 4, in the dialog's client coordinates: from the placeholder's
  // corner less the margin, as wide as the caption reaches, as low as the
  // tree.
  const wxRect placeholder = placeholder_->GetRect();
  const wxRect caption = caption_static_->GetRect();
  const wxRect tree = tree_->GetRect();
  sheet_->SetSize(placeholder.GetLeft() - kSheetOffset, placeholder.GetTop() - kSheetOffset,
                  caption.GetRight() + 1 - placeholder.GetLeft() + kSheetOffset,
                  tree.GetBottom() + 1 - placeholder.GetTop());
  sheet_->Lower();
}

void CDlgSettings::CreateCaption() {
  // Step 5: the caption over the static's rectangle, in its place.
  if (!caption_static_) return;
  auto* label = new CLabel(this, wxID_ANY, wxEmptyString, caption_static_->GetPosition(),
                           caption_static_->GetSize());
  label->SetText(WxTextFromBytes(GetPageTitle(0, true)))
      .SetFontName("Arial")
      .SetFontSize(18)
      .SetFontBold(true)
      .SetSunkenEdge(true)
      .SetTextColor(wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT))
      .SetBackgroundColor(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION));
  caption_static_->Hide();
  caption_ = label;
}

void CDlgSettings::SetCaptionTitle(int index) {
  if (caption_) caption_->SetText(WxTextFromBytes(GetPageTitle(index, true)));
}
void CDlgSettings::BuildTree() {
  // Step 6: every row as the last child of its parent, the page index as
  // the item's data; the whole tree shows.
  wxTreeItemId root = tree_->AddRoot(wxEmptyString);
  wxTreeItemId items[kSettingsPageCount];
  for (const SettingsPageRow& row : SettingsPageTable) {
    wxTreeItemId parent =
        row.parent >= 0 && row.parent < kSettingsPageCount ? items[row.parent] : root;
    if (!parent.IsOk()) parent = root;
    items[row.index] = tree_->AppendItem(parent, WxTextFromBytes(GetPageTitle(row.index, false)),
                                         -1, -1, new PageItemData(row.index));
  }
  for (const wxTreeItemId& item : items)
    if (item.IsOk() && tree_->ItemHasChildren(item)) tree_->Expand(item);
}

wxTreeItemId CDlgSettings::FindTreeItem(int index) const {
  // Depth first from the first top item, through children and then the
  // next siblings.
  std::vector<wxTreeItemId> pending;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId top = tree_->GetFirstChild(tree_->GetRootItem(), cookie); top.IsOk();
       top = tree_->GetNextSibling(top)) {
    pending.assign(1, top);
    while (!pending.empty()) {
      wxTreeItemId item = pending.back();
      pending.pop_back();
      auto* data = static_cast<PageItemData*>(tree_->GetItemData(item));
      if (data && data->index() == index) return item;
      std::vector<wxTreeItemId> children;
      wxTreeItemIdValue child_cookie;
      for (wxTreeItemId child = tree_->GetFirstChild(item, child_cookie); child.IsOk();
           child = tree_->GetNextSibling(child))
        children.push_back(child);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
  }
  return wxTreeItemId();
}

bool CDlgSettings::SelectTreeItem(int index) {
  wxTreeItemId item = FindTreeItem(index);
  if (!item.IsOk()) return false;
  tree_->SelectItem(item);
  return true;
}

// ---- Page changes ----------------------------------------------------------

bool CDlgSettings::ActivatePage(int index) {
  CSettingsPage* page = GetPage(index);
  if (!page || !sheet_) return false;
  if (index == active_) return true;
  if (active_ >= 0 && !pages_[active_]->OnKillActive()) return false;
  if (!page->IsPageCreated()) {
    wxWindow* container = containers_[index];
    if (!page->CreatePage(container)) return false;
    // Inside the sheet's margins, below the row of its hidden tabs.
    const wxSize margin = ConvertDialogToPixels(wxSize(kSheetMargin, kSheetMargin));
    const int top = ConvertDialogToPixels(wxSize(0, kSheetMargin + kPlaceholderRect.height)).y;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(top);
    sizer->Add(page, 1, wxEXPAND | wxLEFT | wxRIGHT, margin.x);
    sizer->AddSpacer(margin.y);
    container->SetSizer(sizer);
    container->Layout();
  }
  sheet_->ChangeSelection(static_cast<size_t>(index));
  active_ = index;
  page->OnSetActive();
  return true;
}

void CDlgSettings::MakeActivePageBoxOwner() {
  if (CSettingsPage* page = GetPage(active_)) SetMessageBoxOwner(page);
}

void CDlgSettings::OnSelChanging(wxTreeEvent& event) {
  if (reselecting_) return;
  CSettingsPage* page = GetPage(active_);
  if (page && !page->UpdateData(true)) event.Veto();
}

void CDlgSettings::OnSelChanged(wxTreeEvent& event) {
  if (reselecting_) return;
  auto* data = static_cast<PageItemData*>(tree_->GetItemData(event.GetItem()));
  int index = data ? data->index() : -1;
  if (index < 0) return;
  if (!ActivatePage(index)) {
    TraceSettingsStep(index, "refused");
    reselecting_ = true;
    wxTreeItemId previous = event.GetOldItem();
    if (!previous.IsOk()) previous = FindTreeItem(active_);
    if (previous.IsOk()) tree_->SelectItem(previous);
    reselecting_ = false;
    return;
  }
  CurrentSettingsPage = index;
  SetCaptionTitle(index);
  tree_->SetFocus();
  MakeActivePageBoxOwner();
}

void CDlgSettings::OnPageActive(wxCommandEvent& event) {
  const int index = event.GetInt();
  if (CurrentSettingsPage == active_ || CurrentSettingsPage == index) {
    TraceSettingsStep(index, "consumed");
    return;
  }
  // A page came on view other than through the tree.
  TraceSettingsStep(index, "follow");
  CurrentSettingsPage = index;
  SetCaptionTitle(index);
  reselecting_ = true;
  SelectTreeItem(index);
  reselecting_ = false;
  MakeActivePageBoxOwner();
  if (CSettingsPage* page = GetPage(active_)) page->SetFocus();
}

// ---- Buttons ---------------------------------------------------------------

void CDlgSettings::OnHelp(wxCommandEvent&) {
  const SettingsPageRow* row = FindSettingsPageRow(CurrentSettingsPage);
  if (row && row->help_id != 0) ShowHelp(row->help_id);
}

void CDlgSettings::OnCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_F1 && !event.HasAnyModifiers()) {
    wxCommandEvent help(wxEVT_BUTTON, kSettingsIdHelp);
    OnHelp(help);
    return;
  }
  event.Skip();
}

bool CDlgSettings::ApplyPages() {
  // The page on view hands over its controls first; a refusal has been
  // shown and keeps the dialog open.
  if (CSettingsPage* page = GetPage(active_); page && !page->UpdateData(true)) return false;
  for (int index : kSettingsValidateOrder) {
    CSettingsPage* page = GetPage(index);
    if (IsEmptySlot(page)) continue;
    TraceSettingsStep(index, "ValidateSettings");
    if (!page->ValidateSettings()) return false;
  }
  // Every page has the dialog's store as its own, so the fallback is never
  // used; a page that was never shown writes nothing.
  for (int index : kSettingsSaveOrder) {
    CSettingsPage* page = GetPage(index);
    if (IsEmptySlot(page)) continue;
    if (page->IsLoaded()) TraceSettingsStep(index, "SaveSettings");
    page->SaveSettings(GetSettings());
  }
  return true;
}

void CDlgSettings::OnOk(wxCommandEvent&) {
  if (!ApplyPages()) return;
  TraceSettingsStep(-1, "IDOK");
  EndModal(wxID_OK);
}

void CDlgSettings::OnCancel(wxCommandEvent&) {
  TraceSettingsStep(-1, "IDCANCEL");
  EndModal(wxID_CANCEL);
}

// ---- The Settings command --------------------------------------------------

void InstallSettingsCommand() {
  CSshClientApp::Get().SetSettingsDialogFactory(
      [](CConfig* store) -> wxDialog* { return new CDlgSettings(store, nullptr); });
}
