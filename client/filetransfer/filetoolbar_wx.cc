#include "client/filetransfer/filetoolbar_wx.h"

#include <wx/artprov.h>
#include <wx/aui/framemanager.h>
#include <wx/menu.h>

#include "client/filetransfer/ftframelink.h"
#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

constexpr unsigned kStrFavorites = 34930;
constexpr unsigned kStrRemoteFavoritesMenu = 34931;
constexpr unsigned kStrLocalFavoritesMenu = 34932;

wxString ResText(unsigned id) { return WxTextFromBytes(LoadResString(id)); }

// The part of a command's text after the line break (its tooltip), and the
// part before it (its status-bar prompt).
wxString Tooltip(unsigned id) { return ResText(id).AfterFirst('\n'); }
wxString Prompt(unsigned id) { return ResText(id).BeforeFirst('\n'); }

wxArtID FolderArt(int index) {
  switch (index) {
    case 0: return wxART_ADD_BOOKMARK;
    case 8: return wxART_GO_TO_PARENT;
    case 9: return wxART_HARDDISK;
    case 10: return wxART_GO_HOME;
    case 11: return wxART_REFRESH;
    case 35: return wxART_FOLDER_OPEN;
    case 36: return wxART_NEW_DIR;
    case 37: return wxART_DELETE;
    case 38: return wxART_GO_DOWN;
    case 39: return wxART_GO_UP;
  }
  return wxArtID();
}

// The commands of the local group, which move the focus to the local side
// wherever their button sits.
bool IsLocalGroupCommand(int command) {
  for (const FolderToolbarItem& item : LocalFolderGroup(true, false))
    if (item.kind == FolderToolbarItem::kButton && item.command == command) return true;
  return false;
}

}  // namespace

wxBitmap FolderToolbarImage(int index) {
  wxArtID art = FolderArt(index);
  wxBitmap bitmap;
  if (!art.empty()) bitmap = wxArtProvider::GetBitmap(art, wxART_TOOLBAR, wxSize(16, 16));
  if (!bitmap.IsOk()) return ToolbarStripImage(index);
  wxImage image = bitmap.ConvertToImage();
  if (image.GetWidth() != 16 || image.GetHeight() != 16) image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH);
  return wxBitmap(image.Size(wxSize(kToolbarImageWidth, kToolbarImageHeight), wxPoint(0, 0)));
}

CFileToolBar::CFileToolBar(wxWindow* parent, FileTransferFrameLink* link, wxWindowID id, long style)
    : wxAuiToolBar(parent, id, wxDefaultPosition, wxDefaultSize, style), link_(link) {
  menu_shower_ = [](wxWindow* owner, wxMenu* menu, const wxPoint& client) {
    owner->PopupMenu(menu, client);
  };
  Bind(wxEVT_TOOL, &CFileToolBar::OnToolClick, this);
  Bind(wxEVT_AUITOOLBAR_TOOL_DROPDOWN, &CFileToolBar::OnFavoritesDropDown, this);
}

CFileToolBar::~CFileToolBar() = default;

int CFileToolBar::OwnComboId() const { return local_mode_ ? kIdLocalCombo : kIdRemoteCombo; }

bool CFileToolBar::ResetButtons() {
  ClearTools();
  RemoveCombos();
  CConfig* settings = GetSettings();
  layout_ = settings ? settings->GetInt(setting::kFileTransferPaneLayout) : kLayoutRemoteBottom;
  wide_folder_field_ = settings && settings->GetBool(setting::kFileTransferButtonMode);
  combo_width_ = kFolderComboBuildWidth;
  items_ = FolderToolbarItems(local_mode_, layout_, wide_folder_field_);
  for (size_t i = 0; i < items_.size(); ++i) {
    bool local_group = false;
    if (items_[i].kind == FolderToolbarItem::kFavorites && i + 1 < items_.size())
      local_group = items_[i + 1].command == kIdLocalCombo;
    AddItem(items_[i], local_group);
  }
  Realize();
  return true;
}

void CFileToolBar::AddItem(const FolderToolbarItem& item, bool local_group) {
  switch (item.kind) {
    case FolderToolbarItem::kSeparator: AddSeparator(); return;
    case FolderToolbarItem::kButton:
      AddTool(CommandToWxId(item.command), wxString(), FolderToolbarImage(item.image), wxNullBitmap,
              wxITEM_NORMAL, Tooltip(item.text_id), Prompt(item.text_id), nullptr);
      return;
    case FolderToolbarItem::kFavorites: {
      int id = local_group ? kLocalFavoritesToolId : kRemoteFavoritesToolId;
      AddTool(id, ResText(kStrFavorites), FolderToolbarImage(item.image), wxNullBitmap,
              wxITEM_NORMAL, ResText(kStrFavorites), wxString(), nullptr);
      SetToolDropDown(id, true);
      return;
    }
    case FolderToolbarItem::kCombo: {
      auto* combo = new wxComboBox(this, item.command, wxString(), wxDefaultPosition,
                                   wxSize(combo_width_, -1), 0, nullptr,
                                   wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
      combo->SetToolTip(ResText(item.text_id));
      combos_.push_back(combo);
      AddControl(combo);
      return;
    }
  }
}

void CFileToolBar::RemoveCombos() {
  for (wxComboBox* combo : combos_) combo->Destroy();
  combos_.clear();
}

wxComboBox* CFileToolBar::FindCombo(int combo_id) const {
  if (combo_id == 0) combo_id = OwnComboId();
  for (wxComboBox* combo : combos_)
    if (combo->GetId() == combo_id) return combo;
  return nullptr;
}

bool CFileToolBar::IsFloating() const {
  wxAuiManager* manager = wxAuiManager::GetManager(const_cast<CFileToolBar*>(this));
  if (!manager) return false;
  wxAuiPaneInfo& pane = manager->GetPane(const_cast<CFileToolBar*>(this));
  return pane.IsOk() && pane.IsFloating();
}

void CFileToolBar::SetComboWidths() {
  for (wxComboBox* combo : combos_) {
    wxSize size(combo_width_, combo->GetSize().GetHeight());
    combo->SetSize(size);
    combo->SetMinSize(size);
    if (wxAuiToolBarItem* item = FindTool(combo->GetId())) item->SetMinSize(size);
  }
  Realize();
}

void CFileToolBar::ResizeCombo(int available_width) {
  if (!FindCombo(0)) return;
  if (IsFloating()) {
    // The combo's height is the toolkit's: the drop-down list's height is
    // no part of the window here.
    FindCombo(0)->SetSize(wxSize(kFolderComboBuildWidth, FindCombo(0)->GetSize().y));
    return;
  }
  int left = GetParent() ? GetPosition().x : 0;
  int w = FolderComboAvailableWidth(available_width, layout_, local_mode_, left);
  wxComboBox* stretched = FindCombo(StretchedComboId(local_mode_, layout_));
  if (!stretched) stretched = FindCombo(0);
  Realize();
  int x = GetToolRect(stretched->GetId()).x;
  combo_width_ = FolderComboWidth(w, x);
  SetComboWidths();
}

wxComboBox* CFileToolBar::GetComboWindow(int combo_id) const { return FindCombo(combo_id); }

std::string CFileToolBar::GetComboText(int combo_id) const {
  wxComboBox* combo = FindCombo(combo_id);
  return combo ? std::string(combo->GetValue().utf8_str()) : std::string();
}

void CFileToolBar::SetComboText(const std::string& text, int combo_id) {
  wxComboBox* combo = FindCombo(combo_id);
  if (!combo) return;
  combo->ChangeValue(WxTextFromBytes(text));
  combo->SetInsertionPointEnd();
}

bool CFileToolBar::IsComboFocused(int combo_id) const {
  wxComboBox* combo = FindCombo(combo_id);
  wxWindow* focus = wxWindow::FindFocus();
  for (wxWindow* w = focus; combo && w; w = w->GetParent())
    if (w == combo) return true;
  return false;
}

void CFileToolBar::FocusCombo(int combo_id) {
  wxComboBox* combo = FindCombo(combo_id);
  if (!combo) return;
  combo->SetFocus();
  combo->SetInsertionPointEnd();
}

void CFileToolBar::SendComboMessage(int message, int combo_id) {
  wxComboBox* combo = FindCombo(combo_id);
  if (!combo) return;
  if (message == wxID_CUT) combo->Cut();
  else if (message == wxID_COPY) combo->Copy();
  else if (message == wxID_PASTE) combo->Paste();
}

void CFileToolBar::FillFolderHistory(int combo_id) {
  wxComboBox* combo = FindCombo(combo_id);
  if (!combo) return;
  int key = combo->GetId() == kIdRemoteCombo ? setting::kFolderHistory : setting::kFileTransferLocalHistory;
  wxString text = combo->GetValue();
  combo->Clear();
  CConfig* settings = GetSettings();
  for (int i = 0; settings; ++i) {
    const char* entry = settings->ListGetAt(key, i);
    if (!entry) break;
    combo->Append(WxTextFromBytes(entry));
  }
  combo->ChangeValue(text);
}

bool CFileToolBar::OnSendCommand(int command) {
  if (link_ && CommandMovesFocusToSide(command))
    link_->FocusPane(local_mode_ || IsLocalGroupCommand(command));
  return true;
}

wxMenu* CFileToolBar::CreateFavoritesMenu(bool local_group) {
  auto* menu = new wxMenu;
  if (local_group) {
    // The string of this id is the Settings page title "Local Favorites".
    menu->Append(CommandToWxId(kCmdAddLocalFavorite), "&Add current folder to local favorites");
    menu->Append(CommandToWxId(kCmdArrangeLocalFavorites), ResText(kCmdArrangeLocalFavorites));
  } else {
    menu->Append(CommandToWxId(kCmdAddFavorite), ResText(kCmdAddFavorite));
    menu->Append(CommandToWxId(kCmdArrangeFavorites), ResText(kCmdArrangeFavorites));
  }
  menu->AppendSeparator();
  return menu;
}

void CFileToolBar::ShowFavoritesMenu(int tool_id) {
  wxMenu* menu = CreateFavoritesMenu(tool_id == kLocalFavoritesToolId);
  wxRect rect = GetToolRect(tool_id);
  menu_shower_(this, menu, rect.GetBottomLeft());
  delete menu;
}

void CFileToolBar::OnToolClick(wxCommandEvent& event) {
  int id = event.GetId();
  if (id == kRemoteFavoritesToolId || id == kLocalFavoritesToolId) {
    ShowFavoritesMenu(id);
    return;
  }
  if (FindTool(id) && !FindCombo(id)) OnSendCommand(CommandFromWxId(id));
  event.Skip();
}

void CFileToolBar::OnFavoritesDropDown(wxAuiToolBarEvent& event) {
  if (event.IsDropDownClicked()) ShowFavoritesMenu(event.GetId());
  else event.Skip();
}
