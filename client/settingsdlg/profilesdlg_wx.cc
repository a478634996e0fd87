// The Profiles dialog: layout and wiring over the profiles model.
#include "client/settingsdlg/profilesdlg_wx.h"

#include <errno.h>
#include <string.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/cursor.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/cipherlist.h"
#include "client/settingsdlg/pagecipherlist_wx.h"
#include "client/settingsdlg/pagekeyboard_wx.h"
#include "client/settingsdlg/pageprofile_wx.h"
#include "client/settingsdlg/pagetcpfwd_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/settingsdlg/tunnelpage.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/dib_wx.h"
#include "client/shell/profilesmenu.h"
#include "client/shell/settingspages.h"
#include "platform/pathutil.h"
#include "wxcommon/messagebox.h"

using profiles::ItemKind;

namespace {

// Strings of the dialog.
enum : unsigned {
  kStrProfiles = 61247,
  kStrQuickConnect = 61248,
  kStrNewFolder = 61357,
  kStrSaveChanges = 3011,
  kStrProfileCaption = 61265,
  kStrDeleteProfile = 61290,
  kStrDeleteFolder = 61291,
  kStrConfirmDelete = 33182,
  kStrIllegalName = 61244,
  kStrNameTaken = 61246,
  kStrNewProfile = 35750,
  kStrCannotAddProfile = 35751,
  kStrFileOperationFailed = 35752,
  kStrMenuConnect = 35753,
  kStrMenuCopy = 35754,
  kStrMenuCut = 35755,
  kStrMenuPaste = 35756,
  kStrMenuDelete = 35757,
  kStrMenuRename = 35758,
  kStrMenuCreateShortcut = 35759,
  kStrMenuNewFolder = 35760,
  kStrMenuNewProfile = 35761,
  kStrQuickConnectConnect = 35762,
  kStrQuickConnectCopy = 35763,
};

constexpr unsigned kImagesBitmap = 215;
// Each picture in the strip is a square of this size, and its place in the strip is the number of
// the ItemKind it stands for.
constexpr int kImageSize = 16;
// Set on the label editor as it opens, so it limits typing; labels read from the disk do not pass
// through it.
constexpr size_t kMaxLabelLength = 100;

// Layout in dialog units.
const wxRect kTreeRect(7, 7, 128, 270);
// Its corner places the sheet. Its size goes to the hidden marker window alone, since the sheet's
// size is worked out from the dialog and the tree.
const wxRect kPlaceholderRect(140, 7, 241, 207);
const wxSize kDialogSize(405, 304);

// The pages in the order they are saved.
const CDlgProfiles::Page kSaveOrder[] = {CDlgProfiles::kConnection, CDlgProfiles::kKeyboard,
                                         CDlgProfiles::kCipherList, CDlgProfiles::kX11,
                                         CDlgProfiles::kLocal,      CDlgProfiles::kRemote,
                                         CDlgProfiles::kFirewall};

// The Settings dialog's slot of each tab, for its title.
const int kSheetSlots[] = {kPageConnection, kPageCipherList,  kPageFirewall,    kPageKeyboard,
                           kPageX11,        kPageTcpFwdLocal, kPageTcpFwdRemote};

std::string Text(unsigned id) { return LoadResString(id); }

// The order of the images matters: AddItem uses the numeric value of an ItemKind as the image
// index. The caller owns the list until it hands it to the tree.
wxImageList* MakeImages() {
  auto* images = new wxImageList(kImageSize, kImageSize, true, 3);
  for (const wxBitmap& image : LoadImageStrip(kImagesBitmap, kImageSize, wxColour(192, 192, 192)))
    images->Add(image);
  return images;
}

// Dialog units depend on the window's font, so position and size are converted through the window
// that will hold the control. With a font cell of 8 by 16 pixels, x counts double and y counts
// double: the tree's (7, 7, 128, 270) becomes (14, 14, 256, 540).
wxRect DialogUnits(wxWindow* window, const wxRect& rect) {
  return wxRect(window->ConvertDialogToPixels(rect.GetPosition()),
                window->ConvertDialogToPixels(rect.GetSize()));
}

// The file behind Quick Connect, and also the one RunNewProfile copies for a new profile. A path
// set in the application wins; an empty one falls back to the default name in the user's base
// directory.
std::string DefaultProfilePath() {
  const std::string& path = CSshClientApp::Get().GetDefaultProfilePath();
  return path.empty() ? JoinPath(GetUserDirectory(kUserDirBase), kDefaultProfileName) : path;
}

// The tunnel lists emptied before a profile is loaded: a profile with fewer
// tunnels than the one before must not keep the earlier entries, not even
// those past its count, which a later save would write into its file.
void EmptyTunnelLists(CConfig* store) {
  for (int first : {setting::kFirstLocalTunnel, setting::kFirstRemoteTunnel})
    for (int id = first; id < first + setting::kMaxTunnelEntries; ++id) store->RemoveSetting(id);
  // The counts go to zero together with the entries, so that the store does not announce tunnels
  // that were just removed.
  store->SetInt(setting::kNumberOfLocalTunnels, 0);
  store->SetInt(setting::kNumberOfRemoteTunnels, 0);
}

}  // namespace

// The order of the steps matters. The opening settings are copied before a profile can be loaded
// over them, the handlers are bound before the first selection, and the first page exists before
// SelectInitialProfile, whose selection event enables the sheet and reloads the pages already
// created.
CDlgProfiles::CDlgProfiles(ProfilesDialogOutcome* outcome)
    : wxDialog(nullptr, wxID_ANY, LoadResString(kStrProfiles), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      outcome_(outcome),
      edited_path_(CSshClientApp::Get().GetProfilePath()),
      initial_path_(CSshClientApp::Get().GetProfilePath()),
      files_(GetUserDirectory(kUserDirBase)) {
  // Message boxes belong to this dialog while it is open. Finish gives the old owner back, or the
  // destructor if Finish was not reached.
  previous_owner_ = SetMessageBoxOwner(this);
  // Browsing the tree loads one profile after another into the shared settings. This copy lets
  // Finish bring back the settings the client had, should its own profile be deleted here.
  if (CConfigStorage* store = GetSettings())
    opening_store_ = std::make_unique<CConfigStorage>(*store);
  CreateControls();
  FillTree();
  ShowPage(0);
  SelectInitialProfile();
  tree_->Expand(profiles_root_);
  // Nothing in the tree was selected, for instance because the client's profile lies outside the
  // base directory. The sheet then stays usable if there is a path to edit, and is greyed if there
  // is none.
  if (!shown_item_.IsOk()) EnableSheet(!edited_path_.empty());
}

CDlgProfiles::~CDlgProfiles() {
  // Finish has already restored the owner when it ran; doing it again here could overwrite an
  // owner set since then.
  if (!finished_) SetMessageBoxOwner(previous_owner_);
  // The pages not yet shown have no parent window and go with the dialog.
  for (CSettingsPage* page : pages_)
    if (page && !page->IsPageCreated()) delete page;
}

void CDlgProfiles::CreateControls() {
  // The layout numbers count from the client area, so the client size is set and the frame and
  // title bar come on top of it.
  SetClientSize(ConvertDialogToPixels(kDialogSize));
  const wxRect tree_rect = DialogUnits(this, kTreeRect);
  tree_ = new wxTreeCtrl(this, kIdTree, tree_rect.GetPosition(), tree_rect.GetSize(),
                         wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT | wxTR_EDIT_LABELS |
                             wxTR_SINGLE | wxBORDER_SUNKEN);
  // The tree takes ownership of the image list and deletes it.
  tree_->AssignImageList(MakeImages());

  // The sheet starts at the placeholder's top-left corner (the toolkit's
  // notebook has no margin of its own to make up for) and reaches to the
  // dialog's right margin and the bottom of the tree.
  wxRect placeholder = DialogUnits(this, kPlaceholderRect);
  auto* marker =
      new wxWindow(this, kIdPlaceholder, placeholder.GetPosition(), placeholder.GetSize());
  marker->Hide();
  // In dialog units the width is 405 - 7 - 140 = 258. GetBottom() is the last row inside the tree,
  // 7 + 270 - 1 = 276, so the height is 276 - 7 + 1 = 270, the same as the tree's.
  const wxSize sheet_size = ConvertDialogToPixels(
      wxSize(kDialogSize.x - 7 - kPlaceholderRect.x, kTreeRect.GetBottom() - kTreeRect.y + 1));
  sheet_ = new wxNotebook(this, wxID_ANY, placeholder.GetPosition(), sheet_size);

  // The page objects are made now, but their windows wait until ShowPage first needs them. Until
  // then the destructor is responsible for deleting them.
  pages_[kConnection] = new CPageConnection();
  pages_[kConnection]->SetAutoLoadSave(true);
  pages_[kCipherList] = new CPageCipherList();
  pages_[kFirewall] = new CPageFirewall();
  pages_[kKeyboard] = new CPageKeyboard();
  pages_[kX11] = new CPageX11();
  auto* local = new CPageTCPFwd(CPageTCPFwd::kLocalTemplate);
  local->SetLocal(true);
  pages_[kLocal] = local;
  auto* remote = new CPageTCPFwd(CPageTCPFwd::kRemoteTemplate);
  remote->SetLocal(false);
  pages_[kRemote] = remote;
  // The position in this loop becomes the tab index and the index into containers_, and ShowPage
  // uses the same number for pages_. The slots must therefore stay in the order of the Page
  // values.
  for (int slot : kSheetSlots) {
    auto* container = new wxPanel(sheet_, wxID_ANY);
    containers_.push_back(container);
    sheet_->AddPage(container, wxString::FromUTF8(GetPageTitle(slot, false)));
  }

  const wxSize button = ConvertDialogToPixels(wxSize(50, 14));
  // The row starts at 304 - 21 = 283 units and is 14 high, which leaves a margin of 7 below. From
  // the right edge at 398, Cancel starts at 348 and OK at 294, with 4 units between them.
  const int button_y = ConvertDialogToPixels(wxPoint(0, kDialogSize.y - 21)).y;
  const int right = ConvertDialogToPixels(wxPoint(kDialogSize.x - 7, 0)).x;
  const int gap = ConvertDialogToPixels(wxPoint(4, 0)).x;
  auto* cancel =
      new wxButton(this, kIdCancel, "Cancel", wxPoint(right - button.x, button_y), button);
  auto* ok = new wxButton(this, kIdOk, "OK", wxPoint(right - 2 * button.x - gap, button_y), button);
  ok->SetDefault();
  // Without this the dialog would turn Escape into a cancel by itself, even while a label is being
  // edited. OnCharHook decides what Escape does instead.
  SetEscapeId(wxID_NONE);
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
  cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); });

  tree_->Bind(wxEVT_TREE_SEL_CHANGING, &CDlgProfiles::OnSelChanging, this);
  tree_->Bind(wxEVT_TREE_SEL_CHANGED, &CDlgProfiles::OnSelChanged, this);
  tree_->Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CDlgProfiles::OnBeginLabelEdit, this);
  tree_->Bind(wxEVT_TREE_END_LABEL_EDIT, &CDlgProfiles::OnEndLabelEdit, this);
  tree_->Bind(wxEVT_TREE_BEGIN_DRAG, &CDlgProfiles::OnBeginDrag, this);
  tree_->Bind(wxEVT_TREE_END_DRAG, &CDlgProfiles::OnEndDrag, this);
  // A handler bound this way runs before the tree's own mouse handling, so OnDragMotion can keep a
  // move from the tree by not skipping the event.
  tree_->Bind(wxEVT_MOTION, &CDlgProfiles::OnDragMotion, this);
  tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, &CDlgProfiles::OnItemActivated, this);
  tree_->Bind(wxEVT_TREE_ITEM_MENU, &CDlgProfiles::OnItemMenu, this);
  tree_->Bind(wxEVT_CONTEXT_MENU, &CDlgProfiles::OnTreeContextMenu, this);
  tree_->Bind(wxEVT_TREE_KEY_DOWN, &CDlgProfiles::OnTreeKey, this);
  // Bound after the tabs were added, so adding them runs no handler of this class; the constructor
  // shows the first page itself.
  sheet_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, &CDlgProfiles::OnPageChanging, this);
  sheet_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, &CDlgProfiles::OnPageChanged, this);
  Bind(wxEVT_CONTEXT_MENU, &CDlgProfiles::OnContextMenu, this);
  // The commands of the popup menus arrive here whether the menu was opened on the tree or on the
  // dialog, because menu events travel up to the parent window.
  Bind(wxEVT_MENU, &CDlgProfiles::OnMenu, this);
  Bind(wxEVT_CHAR_HOOK, &CDlgProfiles::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CDlgProfiles::OnClose, this);
  Centre();
}

// ---- The tree --------------------------------------------------------------

namespace {

// The cut state of an item (drawn greyed: the toolkit's tree has none).
class ItemData : public wxTreeItemData {
 public:
  // Set together with the text colour by SetCut, so the flag and the look agree.
  bool cut = false;
};

}  // namespace

void CDlgProfiles::FillTree() {
  // The root is hidden and carries no ItemData. Quick Connect and Profiles are its two children
  // and look like top-level items.
  wxTreeItemId root = tree_->AddRoot("");
  quick_connect_ = AddItem(root, Text(kStrQuickConnect), ItemKind::kQuickConnect);
  profiles_root_ = AddItem(root, Text(kStrProfiles), ItemKind::kFolder);
  ProfilesMenuModel menu;
  menu.Build(files_.base());
  AddMenuItems(profiles_root_, profiles::TreeFromMenu(menu.root()));
}

// Walks the nodes depth first and keeps their order, so the tree shows the same sequence as the
// menu model it came from.
void CDlgProfiles::AddMenuItems(const wxTreeItemId& parent, const profiles::ProfileNode& node) {
  for (const profiles::ProfileNode& child : node.children) {
    wxTreeItemId item = AddItem(parent, child.label, child.kind);
    AddMenuItems(item, child);
  }
}

wxTreeItemId CDlgProfiles::AddItem(const wxTreeItemId& parent, const std::string& label,
                                   ItemKind kind) {
  // The image index doubles as the record of the item's kind, which KindOf reads back. The same
  // image serves the normal and the selected state, and the tree owns the new ItemData.
  const int image = static_cast<int>(kind);
  return tree_->AppendItem(parent, wxString::FromUTF8(label), image, image, new ItemData);
}

// Follows the labels down from the Profiles item, one level for each label, taking the first child
// whose text matches exactly. For {"Work", "Host"} it finds Work under Profiles and then Host
// under Work. A missing level, or an empty list, gives an invalid item.
wxTreeItemId CDlgProfiles::FindItem(const std::vector<std::string>& labels) const {
  wxTreeItemId place = profiles_root_;
  wxTreeItemId found;
  for (const std::string& label : labels) {
    found = wxTreeItemId();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_->GetFirstChild(place, cookie); child.IsOk();
         child = tree_->GetNextChild(place, cookie))
      if (tree_->GetItemText(child).utf8_string() == label) {
        found = child;
        break;
      }
    if (!found.IsOk()) return found;
    place = found;
  }
  return found;
}

void CDlgProfiles::SelectInitialProfile() {
  // The tree shows the profiles of the base directory, so a path from elsewhere has no item to
  // select.
  if (initial_path_.empty() || DirName(initial_path_) != files_.base()) return;
  std::vector<std::string> labels = profiles::LabelsOfProfilePath(initial_path_);
  if (labels.empty()) return;
  // Each folder on the way is opened.
  for (size_t depth = 1; depth < labels.size(); ++depth) {
    // With the labels {a, b, c} the loop opens {a} and then {a, b}; the last label is the profile
    // and is looked up afterwards.
    wxTreeItemId folder =
        FindItem(std::vector<std::string>(labels.begin(), labels.begin() + depth));
    if (!folder.IsOk()) return;
    tree_->Expand(folder);
  }
  wxTreeItemId item = FindItem(labels);
  // Selecting the item fires the same events as a click, so OnSelChanged loads the profile and
  // enables the sheet. A folder of the same name is not taken for it.
  if (item.IsOk() && KindOf(item) == ItemKind::kProfile) tree_->SelectItem(item);
}

wxTreeItemId CDlgProfiles::ItemAt(const wxPoint& screen) const {
  int flags = 0;
  wxTreeItemId item = tree_->HitTest(tree_->ScreenToClient(screen), flags);
  // The whole row counts as the item: its indent, its button and the space to the right of the
  // label. Empty space below the last row gives an invalid item.
  const int on_item = wxTREE_HITTEST_ONITEMICON | wxTREE_HITTEST_ONITEMLABEL |
                      wxTREE_HITTEST_ONITEMINDENT | wxTREE_HITTEST_ONITEMRIGHT |
                      wxTREE_HITTEST_ONITEMBUTTON;
  return item.IsOk() && (flags & on_item) ? item : wxTreeItemId();
}

wxTreeItemId CDlgProfiles::ItemAtCursor() const { return ItemAt(wxGetMousePosition()); }

// The hidden root can come back as the selection; it is reported as no selection, so callers need
// only test IsOk().
wxTreeItemId CDlgProfiles::selected_item() const {
  wxTreeItemId item = tree_->GetSelection();
  return item.IsOk() && item != tree_->GetRootItem() ? item : wxTreeItemId();
}

// The reverse of AddItem. Changing an item's image would change its kind.
ItemKind CDlgProfiles::KindOf(const wxTreeItemId& item) const {
  return static_cast<ItemKind>(tree_->GetItemImage(item));
}

// Quick Connect counts as a profile here: it has a file and can be edited and connected. An
// invalid item does not count.
bool CDlgProfiles::IsProfileLike(const wxTreeItemId& item) const {
  return item.IsOk() && KindOf(item) != ItemKind::kFolder;
}

// Climbs from the item through its parents, so an item counts as beneath itself. An invalid item
// gives false.
bool CDlgProfiles::IsSameOrBeneath(const wxTreeItemId& item, const wxTreeItemId& ancestor) const {
  for (wxTreeItemId at = item; at.IsOk(); at = tree_->GetItemParent(at))
    if (at == ancestor) return true;
  return false;
}

// The labels run from the outermost folder inwards and leave out the item itself. A profile in B,
// which is in A, gives {"A", "B"}; an item directly under Profiles gives an empty list.
std::vector<std::string> CDlgProfiles::FolderLabels(const wxTreeItemId& item) const {
  std::vector<std::string> labels;
  for (wxTreeItemId at = tree_->GetItemParent(item); at.IsOk() && at != profiles_root_;
       at = tree_->GetItemParent(at))
    labels.insert(labels.begin(), tree_->GetItemText(at).utf8_string());
  return labels;
}

// The label is passed separately so that RunRename can ask for the path an item had under its
// earlier label, when the tree already shows the new one. Quick Connect ignores it, as its path
// does not come from its place in the tree.
std::string CDlgProfiles::PathOf(const wxTreeItemId& item, const std::string& label) const {
  if (item == quick_connect_) return DefaultProfilePath();
  return profiles::ItemPath(files_.base(), FolderLabels(item), label,
                            KindOf(item) != ItemKind::kFolder);
}

std::string CDlgProfiles::PathOf(const wxTreeItemId& item) const {
  return PathOf(item, tree_->GetItemText(item).utf8_string());
}

// A copy of the item and all that lies beneath it, which the folder operations of files_ take in
// place of tree items.
profiles::ProfileNode CDlgProfiles::NodeOf(const wxTreeItemId& item) const {
  profiles::ProfileNode node;
  node.label = tree_->GetItemText(item).utf8_string();
  node.kind = KindOf(item);
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree_->GetFirstChild(item, cookie); child.IsOk();
       child = tree_->GetNextChild(item, cookie))
    node.children.push_back(NodeOf(child));
  return node;
}

// The copies get fresh ItemData, so they are not greyed even if the source is cut. The destination
// must not lie beneath the source, or the walk would keep meeting the items it adds.
void CDlgProfiles::CopyChildItems(const wxTreeItemId& from, const wxTreeItemId& to) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree_->GetFirstChild(from, cookie); child.IsOk();
       child = tree_->GetNextChild(from, cookie)) {
    wxTreeItemId copy = AddItem(to, tree_->GetItemText(child).utf8_string(), KindOf(child));
    CopyChildItems(child, copy);
  }
}

bool CDlgProfiles::IsCut(const wxTreeItemId& item) const {
  auto* data = static_cast<ItemData*>(tree_->GetItemData(item));
  return data && data->cut;
}

void CDlgProfiles::SetCut(const wxTreeItemId& item, bool cut, bool with_children) {
  // The hidden root has no data; it is passed over, but its children are still reached.
  if (auto* data = static_cast<ItemData*>(tree_->GetItemData(item))) {
    data->cut = cut;
    tree_->SetItemTextColour(
        item, cut ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT) : wxNullColour);
  }
  if (!with_children) return;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree_->GetFirstChild(item, cookie); child.IsOk();
       child = tree_->GetNextChild(item, cookie))
    SetCut(child, cut, true);
}

// Starts at the hidden root and so reaches the whole tree, whichever item was cut.
void CDlgProfiles::ClearCutMarks() { SetCut(tree_->GetRootItem(), false, true); }

// Item ids are no longer usable once the tree deletes the item, so each member that points at the
// item or at something beneath it is reset before the Delete. Any selection event caused by the
// deletion then finds no shown profile to ask about or to save.
void CDlgProfiles::RemoveItem(const wxTreeItemId& item) {
  if (clipboard_.IsOk() && IsSameOrBeneath(clipboard_, item)) clipboard_ = wxTreeItemId();
  if (shown_item_.IsOk() && IsSameOrBeneath(shown_item_, item)) {
    // Its file is gone (or never was): nothing is saved into it.
    shown_item_ = wxTreeItemId();
    edited_path_.clear();
    skip_save_ = false;
    EnableSheet(false);
  }
  tree_->Delete(item);
}

// ---- Selection -------------------------------------------------------------

CSettingsPage* CDlgProfiles::ActivePage() const {
  return active_page_ >= 0 ? pages_[active_page_] : nullptr;
}

// The cipher list is checked whichever tab is open. Of the others only the open page needs its
// fields read, since a page that was left had to pass OnKillActive first.
bool CDlgProfiles::PagesAccept() {
  auto* ciphers = static_cast<CPageCipherList*>(pages_[kCipherList]);
  if (!ciphers->ValidateSettings()) return false;
  CSettingsPage* page = ActivePage();
  return !page || page->UpdateData(true);
}

int CDlgProfiles::AskSaveChanges(const wxTreeItemId& item) {
  std::string text = Text(kStrSaveChanges);
  const std::string label = tree_->GetItemText(item).utf8_string();
  // The label is put in by plain text replacement rather than by formatting, so a percent sign
  // within a profile's name stays as it is. A text without the marker is shown unchanged.
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, label);
  const std::string caption = Text(kStrProfileCaption);
  return ShowMessageBox(text, caption.c_str(), MB_YESNOCANCEL, MB_ICONEXCLAMATION, 1);
}

// Finds out whether the pages differ from the stored settings without touching the store: the
// pages save into a copy, both sides are brought to the same form, and the two are compared. With
// no store the answer is false.
bool CDlgProfiles::IsSelectedProfileModified() {
  CConfigStorage* store = GetSettings();
  if (!store) return false;
  CConfigStorage scratch(*store);
  for (Page index : kSaveOrder) {
    TraceSettingsStep(index, "scratch SaveSettings");
    pages_[index]->SaveSettings(&scratch);
  }
  // Both sides in the pages' form: a hand-written "TCP" that a page writes
  // back as "tcp" is no change, nor a cipher the library does not offer
  // (the default list names one) that the cipher page drops.
  const CipherListSource ciphers = LibraryCipherListSource();
  WriteTunnelsInPageForm(&scratch);
  WriteCipherListsInPageForm(&scratch, ciphers);
  // The reference side starts again from the store, not from the scratch copy that the pages have
  // written to.
  CConfigStorage normal(*store);
  WriteTunnelsInPageForm(&normal);
  WriteCipherListsInPageForm(&normal, ciphers);
  // Starts out equal to the stored settings and then takes the pages' values, so the modified
  // state afterwards tells whether those values made a difference.
  CConfigStorage compare(normal);
  compare.AssignFrom(&scratch);
  return compare.IsModified();
}

int CDlgProfiles::BackupProfiles() {
  const std::string base = files_.base();
  // The callback rewrites one profile in place: it is loaded into a copy of the settings and saved
  // to the same path, which leaves the shared settings alone. Its result is an errno value: EINVAL
  // without settings, EIO when the save fails.
  return files_.BackupAll([&base](const std::string& path) {
    CConfigStorage* store = GetSettings();
    if (!store) return EINVAL;
    CConfigStorage scratch(*store);
    // The copy starts with the tunnels of the profile now loaded. They must go first, or they
    // would be written into the other profile's file.
    EmptyTunnelLists(&scratch);
    LoadSettingsFromFile(&scratch, path, base);
    return SaveSettingsToFile(&scratch, path, base) == 0 ? 0 : EIO;
  });
}

int CDlgProfiles::RestoreProfiles() { return files_.RestoreAll(); }

int CDlgProfiles::DeleteProfileBackups() { return files_.DeleteBackups(); }

void CDlgProfiles::SavePages() {
  CConfigStorage* store = GetSettings();
  // An empty path means that no profile is being edited, as with a folder selected or after the
  // shown profile was deleted. Clearing edited_path_ is thus enough to stop a save.
  if (!store || edited_path_.empty()) return;
  // All pages write into the shared settings before the file is written once, so the file holds
  // the pages' values together.
  for (Page index : kSaveOrder) {
    TraceSettingsStep(index, "SaveSettings");
    pages_[index]->SaveSettings(store);
  }
  TraceSettingsStep(-1, "write file");
  SaveSettingsToFile(store, edited_path_, files_.base());
}

void CDlgProfiles::OnSelChanging(wxTreeEvent& event) {
  // The tree can still send selection events while the dialog is being torn down; after Finish
  // they must not ask questions or save.
  if (finished_) return;
  TraceSettingsStep(-1, "validate");
  // A page with bad input keeps the selection where it is, so the user can correct it before
  // another profile replaces the values.
  if (!PagesAccept()) {
    event.Veto();
    return;
  }
  if (shown_item_.IsOk() && IsSelectedProfileModified()) {
    TraceSettingsStep(-1, "question");
    switch (AskSaveChanges(shown_item_)) {
      case IDCANCEL: event.Veto(); return;
      // No lets the selection move on, but OnSelChanged would save the old profile. The flag tells
      // it to leave that out once. Yes needs nothing here, as saving is what OnSelChanged does by
      // default.
      case IDNO: skip_save_ = true; break;
      default: break;
    }
  }
}

void CDlgProfiles::LoadProfile(const std::string& path) {
  CConfigStorage* store = GetSettings();
  if (!store) return;
  // From here on SavePages writes to this file, so the previous profile has to be saved before
  // this method is called.
  edited_path_ = path;
  TraceSettingsStep(-1, "empty tunnels");
  EmptyTunnelLists(store);
  TraceSettingsStep(-1, "load file");
  LoadSettingsFromFile(store, path, files_.base());
  for (int index = 0; index < kPageCount; ++index) {
    CSettingsPage* page = pages_[index];
    // A page without a window has no controls to refresh.
    if (!page->IsPageCreated()) continue;
    TraceSettingsStep(index, "reload");
    page->LoadSettings();
  }
}

void CDlgProfiles::OnSelChanged(wxTreeEvent& event) {
  if (finished_) return;
  // The old profile is saved first, while edited_path_ still names its file and the pages still
  // show its values. Loading the new one first would write the old values into the wrong file. The
  // flag is used up here, so it affects one change of selection.
  if (skip_save_) {
    skip_save_ = false;
  } else if (shown_item_.IsOk()) {
    SavePages();
  }
  wxTreeItemId item = event.GetItem();
  if (IsProfileLike(item)) {
    shown_item_ = item;
    EnableSheet(true);
    LoadProfile(PathOf(item));
  } else {
    shown_item_ = wxTreeItemId();
    EnableSheet(false);
    // With a folder selected there is no file to save into, and SavePages returns at once.
    edited_path_.clear();
  }
}

void CDlgProfiles::EnableSheet(bool enable) {
  // The state of the sheet is the one that ShowPage reads later. Only the open page is changed
  // here, child by child so that each control looks greyed; other pages catch up when they are
  // shown.
  sheet_->Enable(enable);
  if (CSettingsPage* page = ActivePage()) {
    page->Enable(enable);
    for (wxWindow* child : page->GetChildren()) child->Enable(enable);
    page->Refresh();
  }
}

// ---- The sheet -------------------------------------------------------------

void CDlgProfiles::ShowPage(int index) {
  // The window of a page is made on the first visit to its tab. If that fails, active_page_ keeps
  // its old value and the page is tried again on the next visit.
  CSettingsPage* page = pages_[index];
  if (!page->IsPageCreated()) {
    wxWindow* container = containers_[index];
    if (!page->CreatePage(container)) return;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND | wxALL, ConvertDialogToPixels(wxSize(7, 0)).x);
    container->SetSizer(sizer);
    container->Layout();
  }
  active_page_ = index;
  page->OnSetActive();
  // The sheet may have been enabled or disabled while this page was hidden or not yet created, and
  // EnableSheet reached only the page open at that time.
  const bool enable = sheet_->IsEnabled();
  page->Enable(enable);
  for (wxWindow* child : page->GetChildren()) child->Enable(enable);
}

void CDlgProfiles::OnPageChanging(wxBookCtrlEvent& event) {
  CSettingsPage* page = ActivePage();
  // A page that refuses to be left keeps its tab open. PagesAccept relies on this when it checks
  // just the open page.
  if (page && !page->OnKillActive()) event.Veto();
}

void CDlgProfiles::OnPageChanged(wxBookCtrlEvent& event) {
  // Ignores a notebook without a selection, and an event for the page already shown, which would
  // otherwise be activated twice.
  if (event.GetSelection() >= 0 && event.GetSelection() != active_page_)
    ShowPage(event.GetSelection());
}

// ---- Labels ----------------------------------------------------------------

void CDlgProfiles::OnBeginLabelEdit(wxTreeEvent& event) {
  wxTreeItemId item = event.GetItem();
  // These two items are fixed parts of the tree, not files or folders that could take another
  // name.
  if (item == profiles_root_ || item == quick_connect_) {
    event.Veto();
    return;
  }
  // During a repeated edit the tree already shows the rejected text, so the label from before the
  // first attempt is kept. RunRename needs it to find the old path.
  if (remember_label_) label_before_ = tree_->GetItemText(item).utf8_string();
  // The editor does not exist until this event has been handled, so the limit is set afterwards.
  // By then the edit may be over, hence the test.
  CallAfter([this] {
    if (wxTextCtrl* editor = tree_->GetEditControl()) editor->SetMaxLength(kMaxLabelLength);
  });
}

void CDlgProfiles::OnEndLabelEdit(wxTreeEvent& event) {
  // The label is set here, after the checks, not by the tree.
  event.Veto();
  // A cancelled edit is passed on as empty text, which FinishLabelEdit replaces by the earlier
  // label. A new item therefore keeps its suggested name and is still created.
  const std::string text = event.IsEditCancelled() ? std::string() : event.GetLabel().utf8_string();
  wxTreeItemId item = event.GetItem();
  // Put off until the tree has finished closing its editor, because the checks may show a message
  // box or open the editor again.
  CallAfter([this, item, text] { FinishLabelEdit(item, text); });
}

void CDlgProfiles::EditAgain(const wxTreeItemId& item) {
  // pending_ is left as it is, so the next attempt carries on with the same operation: a rejected
  // name for a paste is still a paste.
  remember_label_ = false;
  tree_->EditLabel(item);
}

void CDlgProfiles::FinishLabelEdit(const wxTreeItemId& item, const std::string& text) {
  // Clearing the text of "Host" and pressing Enter leaves "Host". OnPaste also comes through here
  // directly, with the label of the copied item and no editor open.
  const std::string label = text.empty() ? label_before_ : text;
  tree_->SetItemText(item, wxString::FromUTF8(label));
  std::vector<profiles::Sibling> siblings;
  int self = -1;
  wxTreeItemId parent = tree_->GetItemParent(item);
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree_->GetFirstChild(parent, cookie); child.IsOk();
       child = tree_->GetNextChild(parent, cookie)) {
    // The item is in the list of siblings too, and its position tells the check which entry is its
    // own. For the children A, B and C, with B being edited, self is 1.
    if (child == item) self = static_cast<int>(siblings.size());
    siblings.push_back({tree_->GetItemText(child).utf8_string(), KindOf(child)});
  }
  ProfileNameCheck check = profiles::CheckLabel(label, KindOf(item), siblings, self);
  if (check != ProfileNameCheck::kOk) {
    ShowMessageBoxById(ProfileNameMessageId(check), kStrIllegalName, MB_OK, MB_ICONEXCLAMATION, 1);
    EditAgain(item);
    return;
  }
  // The label has been accepted, so the next edit records its own starting label again.
  remember_label_ = true;
  const PendingEdit operation = pending_;
  // Renaming covers the rest: a new folder, the Rename command, and an edit that the tree began by
  // itself, for which no operation was noted.
  if (operation == kPendingPaste) {
    RunPaste(item);
  } else if (operation == kPendingNewProfile) {
    RunNewProfile(item);
  } else {
    RunRename(item);
  }
}

void CDlgProfiles::ShowFileError(int error) {
  std::string text = Text(kStrFileOperationFailed);
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, strerror(error));
  ShowMessageBox(text, nullptr, MB_OK, MB_ICONEXCLAMATION, 1);
}

void CDlgProfiles::RunRename(const wxTreeItemId& item) {
  const std::string label = tree_->GetItemText(item).utf8_string();
  // The tree already shows the new label, so the old path has to be built from the remembered one.
  const std::string from = PathOf(item, label_before_);
  const std::string to = PathOf(item, label);
  int error = 0;
  if (KindOf(item) == ItemKind::kProfile) {
    if (from != to) error = files_.MoveProfile(from, to);
  } else {
    // A new folder has no files yet; its prefix rename is recorded all
    // the same.
    profiles::ProfileNode node = NodeOf(item);
    // The node supplies what lies beneath the folder, while the two paths say where it was and
    // where it goes.
    if (from != to || pending_ == kPendingNewFolder) error = files_.MoveFolder(node, from, to);
  }
  // A taken name is not the end of the operation: pending_ stays set and the editor opens again.
  // That is why it is cleared only below this block.
  if (error == EEXIST) {
    ShowMessageBoxById(kStrNameTaken, kStrIllegalName, MB_OK, MB_ICONEXCLAMATION, 1);
    EditAgain(item);
    return;
  }
  pending_ = kNoPendingEdit;
  if (error) {
    ShowFileError(error);
    // The files did not move, so the tree must show the old label again; PathOf would otherwise
    // name a file that is not there.
    tree_->SetItemText(item, wxString::FromUTF8(label_before_));
    return;
  }
  // The profile being edited may be the renamed one or lie in the renamed folder. Later saves have
  // to go to its new place, not recreate the old file.
  edited_path_ = profiles::PathAfterMove(edited_path_, from, to, KindOf(item) == ItemKind::kFolder);
}

void CDlgProfiles::RunNewProfile(const wxTreeItemId& item) {
  const std::string path = PathOf(item);
  // A new profile starts as a copy of the default one, so it has that profile's settings.
  int error = profiles::CopyFile(DefaultProfilePath(), path);
  if (error == EEXIST) {
    ShowMessageBoxById(kStrNameTaken, kStrIllegalName, MB_OK, MB_ICONEXCLAMATION, 1);
    EditAgain(item);
    return;
  }
  pending_ = kNoPendingEdit;
  if (error) {
    ShowMessageBoxById(kStrCannotAddProfile, 0, MB_OK, MB_ICONEXCLAMATION, 1);
    // There is no file behind the item, so it must not stay in the tree.
    RemoveItem(item);
    return;
  }
  // The item was selected before it had a file and possibly under another label. Loading again
  // brings in the copied settings and sets edited_path_ to the final path.
  if (shown_item_ == item) LoadProfile(path);
}

void CDlgProfiles::RunPaste(const wxTreeItemId& item) {
  // The source can be gone by the time a repeated label edit ends. The new item then has nothing
  // to be filled from and is dropped.
  if (!clipboard_.IsOk()) {
    pending_ = kNoPendingEdit;
    RemoveItem(item);
    return;
  }
  const wxTreeItemId parent = tree_->GetItemParent(item);
  // Leaving the shown profile runs the selection handlers, so the question about changes and the
  // save come before its file is copied or moved.
  if (selected_item() != parent) tree_->SelectItem(parent);
  const std::string from = PathOf(clipboard_);
  const std::string to = PathOf(item);
  int error = 0;
  if (KindOf(item) == ItemKind::kProfile) {
    error = cut_ ? files_.MoveProfile(from, to) : profiles::CopyFile(from, to);
  } else {
    // The contents are taken from the source, because the new item has no children yet.
    profiles::ProfileNode node = NodeOf(clipboard_);
    error = cut_ ? files_.MoveFolder(node, from, to) : files_.CopyFolder(node, from, to);
  }
  if (error == EEXIST) {
    ShowMessageBoxById(kStrNameTaken, kStrIllegalName, MB_OK, MB_ICONEXCLAMATION, 1);
    // Set again so that the next label is used for this paste and not for a rename.
    pending_ = kPendingPaste;
    EditAgain(item);
    return;
  }
  pending_ = kNoPendingEdit;
  if (error) {
    ShowFileError(error);
    RemoveItem(item);
    return;
  }
  // The items follow once the files are in place, and before a cut source is removed, since they
  // are read from it.
  if (KindOf(item) == ItemKind::kFolder) CopyChildItems(clipboard_, item);
  if (cut_) {
    // A separate copy of the id is needed: RemoveItem takes its argument by reference and resets
    // clipboard_ on the way, which would clear the very item it is about to delete.
    wxTreeItemId source = clipboard_;
    RemoveItem(source);
    clipboard_ = wxTreeItemId();
    edited_path_ =
        profiles::PathAfterMove(edited_path_, from, to, KindOf(item) == ItemKind::kFolder);
  }
  ClearCutMarks();
  // Selecting a pasted profile loads it from its new path. After a copy the clipboard still holds
  // the source and can be pasted again; after a cut it is empty.
  tree_->SelectItem(item);
  tree_->Refresh();
}

// ---- Commands --------------------------------------------------------------

void CDlgProfiles::OnCopy() {
  wxTreeItemId item = selected_item();
  // Quick Connect may be copied, which makes an ordinary way to start a profile from it, but OnCut
  // refuses it.
  if (!item.IsOk() || item == profiles_root_) return;
  ClearCutMarks();
  clipboard_ = item;
  cut_ = false;
}

void CDlgProfiles::OnCut() {
  wxTreeItemId item = selected_item();
  if (!item.IsOk() || item == profiles_root_ || item == quick_connect_) return;
  ClearCutMarks();
  // Cutting changes only the look and the clipboard; no file moves until the paste. The contents
  // are greyed with the folder because they will go with it.
  SetCut(item, true, true);
  clipboard_ = item;
  cut_ = true;
}

bool CDlgProfiles::CanPasteOn(const wxTreeItemId& target) const {
  if (!target.IsOk() || KindOf(target) != ItemKind::kFolder) return false;
  // Zeroed first, so that without a clipboard the remaining fields have defined values.
  // DecidePaste makes the decision from plain facts and needs no tree items.
  profiles::PasteRequest request{};
  request.has_clipboard = clipboard_.IsOk();
  if (request.has_clipboard) {
    request.clipboard_kind = KindOf(clipboard_);
    request.cut = cut_;
    // Both relations matter for a cut or a folder: pasting where the item already is, and pasting
    // a folder into itself or into something beneath it.
    request.target_is_clipboard_parent = tree_->GetItemParent(clipboard_) == target;
    request.target_is_clipboard_or_beneath = IsSameOrBeneath(target, clipboard_);
  }
  return profiles::DecidePaste(request) == profiles::PasteAction::kPaste;
}

void CDlgProfiles::OnPaste() {
  wxTreeItemId target = selected_item();
  // With nothing selected the paste goes to Profiles. A selected profile is not replaced by its
  // folder; CanPasteOn refuses it.
  if (!target.IsOk()) target = profiles_root_;
  if (!CanPasteOn(target)) return;
  ItemKind kind = KindOf(clipboard_);
  // The new item is only a placeholder under the source's name. It goes through the same checks as
  // a typed label, so a name already taken opens the editor, and no file is touched before
  // RunPaste.
  wxTreeItemId item = AddItem(target, tree_->GetItemText(clipboard_).utf8_string(), kind);
  tree_->Expand(target);
  label_before_ = tree_->GetItemText(item).utf8_string();
  remember_label_ = true;
  pending_ = kPendingPaste;
  FinishLabelEdit(item, label_before_);
}

void CDlgProfiles::OnDelete() {
  wxTreeItemId item = selected_item();
  if (!item.IsOk() || item == profiles_root_ || item == quick_connect_) return;
  const bool folder = KindOf(item) == ItemKind::kFolder;
  if (ShowMessageBoxById(folder ? kStrDeleteFolder : kStrDeleteProfile, kStrConfirmDelete,
                         MB_YESNOCANCEL, MB_ICONQUESTION, 2) != IDYES)
    return;
  int error =
      folder ? files_.DeleteFolder(NodeOf(item), PathOf(item)) : files_.DeleteProfile(PathOf(item));
  if (error) {
    ShowFileError(error);
    // A profile that could not be deleted stays in the tree. A folder's item is removed even after
    // an error has been shown.
    if (!folder) return;
  }
  RemoveItem(item);
}

void CDlgProfiles::OnRename() {
  wxTreeItemId item = selected_item();
  if (!item.IsOk() || item == profiles_root_ || item == quick_connect_) return;
  // Set before the editor opens, because the operation is looked up when the edit ends.
  pending_ = kPendingRename;
  tree_->EditLabel(item);
}

void CDlgProfiles::AddItemAndEditLabel(ItemKind kind, unsigned text_id, PendingEdit pending) {
  wxTreeItemId parent = selected_item();
  // A new item goes into the selected folder. If a profile or nothing is selected it goes directly
  // under Profiles, not into the folder of that profile.
  if (!parent.IsOk() || KindOf(parent) != ItemKind::kFolder) parent = profiles_root_;
  wxTreeItemId item = AddItem(parent, Text(text_id), kind);
  tree_->Expand(parent);
  // The item has no file at this point. The file or folder operation follows when the label edit
  // ends, chosen by pending_.
  tree_->SelectItem(item);
  pending_ = pending;
  remember_label_ = true;
  tree_->EditLabel(item);
}

void CDlgProfiles::OnNewFolder() {
  AddItemAndEditLabel(ItemKind::kFolder, kStrNewFolder, kPendingNewFolder);
}

void CDlgProfiles::OnNewProfile() {
  AddItemAndEditLabel(ItemKind::kProfile, kStrNewProfile, kPendingNewProfile);
}

void CDlgProfiles::OnCreateShortcut() {
  wxTreeItemId item = selected_item();
  if (!IsProfileLike(item)) return;
  // A profile in a folder is named by its whole file name: its label alone
  // would name a file that does not exist.
  CSshClientApp::Get().CreateProfileShortcut(item == quick_connect_ ? std::string("default.ssh2")
                                                                    : BaseName(PathOf(item)));
}

void CDlgProfiles::OnConnect() {
  wxTreeItemId item = selected_item();
  if (!IsProfileLike(item)) return;
  // Input is checked before anything is queued, so a page that refuses leaves the dialog open with
  // no connection on its way.
  if (!PagesAccept()) return;
  if (item == quick_connect_) {
    // Queued on the application rather than run here, so that this handler can finish and close
    // the dialog first.
    wxTheApp->CallAfter([] { CSshClientApp::Get().OnCommand(kCmdQuickConnect); });
  } else {
    // Handed to the caller through the outcome in Finish; the dialog itself does not connect to a
    // stored profile.
    connect_path_ = PathOf(item);
  }
  // Connecting saves the pages without the question that OnOk asks.
  SavePages();
  Finish(wxID_OK);
}

void CDlgProfiles::OnOk() {
  if (!PagesAccept()) return;
  // Any answer but Yes returns to the dialog, with nothing written and the edits still in the
  // pages.
  if (shown_item_.IsOk() && IsSelectedProfileModified() && AskSaveChanges(shown_item_) != IDYES)
    return;
  SavePages();
  Finish(wxID_OK);
}

// The pages are not saved, but renames, deletions and pastes have already been carried out on the
// files and stay. Finish still has to follow them.
void CDlgProfiles::OnCancel() { Finish(wxID_CANCEL); }

void CDlgProfiles::OnClose(wxCloseEvent&) { Finish(wxID_CANCEL); }

void CDlgProfiles::Finish(int code) {
  if (finished_) return;
  // Set before anything else, so that events caused by closing are ignored and a second call does
  // nothing.
  finished_ = true;
  SetMessageBoxOwner(previous_owner_);
  CSshClientApp& app = CSshClientApp::Get();
  CConfigStorage* store = GetSettings();
  // Follows the opening profile through the moves made here. The result is empty if it was
  // deleted, a new path if it or its folder was moved, and the same path otherwise.
  const std::string current = files_.records().Follow(initial_path_);
  if (store && !initial_path_.empty()) {
    if (current.empty()) {
      // The current profile was deleted: the client keeps the settings it
      // had, and Exit offers to save them.
      if (opening_store_) store->AssignFrom(opening_store_.get());
      app.SetSettingsModified(true);
      app.UpdateFrameTitles();
    } else if (current != initial_path_) {
      // Loading the file from its new place must not change whether the client regards its
      // settings as modified, so the flag is carried across.
      const bool modified = app.settings_modified();
      app.LoadSettingsFile(current);
      app.SetSettingsModified(modified);
      app.UpdateFrameTitles();
    } else {
      // The shared settings may hold another profile that was looked at last, so the client's own
      // is read again, including what was just saved to it.
      LoadSettingsFromFile(store, initial_path_, files_.base());
    }
  }
  if (outcome_) {
    outcome_->end_code = code;
    outcome_->connect_path = connect_path_;
    outcome_->old_names = files_.records().old_names();
    outcome_->new_names = files_.records().new_names();
  }
  // EndModal may be used only while a modal loop is running; otherwise the code is stored and the
  // window hidden.
  if (IsModal()) {
    EndModal(code);
  } else {
    SetReturnCode(code);
    Hide();
  }
}

// ---- Drag and drop ---------------------------------------------------------

void CDlgProfiles::OnBeginDrag(wxTreeEvent& event) {
  wxTreeItemId item = event.GetItem();
  if (!item.IsOk() || item == profiles_root_ || item == quick_connect_) return;
  // OnCut works on the selection, so the dragged item must be selected first. If the selection is
  // vetoed there is no drag.
  tree_->SelectItem(item);
  if (selected_item() != item) return;
  drag_item_ = item;
  // A drag is a cut followed by a paste on the drop target, and the item is greyed in the same
  // way.
  OnCut();
  // The toolkit does not start a drag unless the handler allows it.
  event.Allow();
}

wxTreeItemId CDlgProfiles::DropTargetAt(const wxTreeItemId& under) const {
  if (!drag_item_.IsOk()) return wxTreeItemId();
  // Empty space stands for the Profiles item, as it does for the context menu.
  wxTreeItemId target = under.IsOk() ? under : profiles_root_;
  profiles::DropTarget drop{KindOf(target), tree_->GetItemParent(drag_item_) == target,
                            IsSameOrBeneath(target, drag_item_)};
  if (target == quick_connect_) drop.kind = ItemKind::kQuickConnect;
  return profiles::CanDropOn(drop) ? target : wxTreeItemId();
}

void CDlgProfiles::OnDragMotion(wxMouseEvent& event) {
  // The toolkit's tree marks whatever item the mouse is over as the place
  // of the drop; while an item is dragged the moves are ours, and only a
  // place that takes the drop is shown.
  if (!drag_item_.IsOk() || !event.Dragging()) {
    // Without a drag, moves go on to the tree as usual.
    event.Skip();
    return;
  }
  ShowDropTarget();
}

void CDlgProfiles::ShowDropTarget() {
  if (!drag_item_.IsOk()) return;
  const wxTreeItemId target = DropTargetAt(ItemAtCursor());
  // The highlight is changed only when the target changes, which avoids redrawing on every move.
  // The old mark is removed before the new one is set.
  if (target != drop_target_) {
    if (drop_target_.IsOk()) tree_->SetItemDropHighlight(drop_target_, false);
    if (target.IsOk()) tree_->SetItemDropHighlight(target, true);
    drop_target_ = target;
  }
  tree_->SetCursor(target.IsOk() ? wxNullCursor : wxCursor(wxCURSOR_NO_ENTRY));
}

void CDlgProfiles::ClearDropTarget() {
  if (drop_target_.IsOk()) tree_->SetItemDropHighlight(drop_target_, false);
  drop_target_ = wxTreeItemId();
  tree_->SetCursor(wxNullCursor);
}

void CDlgProfiles::OnEndDrag(wxTreeEvent& event) {
  if (!drag_item_.IsOk()) return;
  // The highlight and the cursor are reset first, while the drag is still known, whether or not
  // the drop is accepted.
  ClearDropTarget();
  const wxTreeItemId target = DropTargetAt(event.GetItem());
  if (target.IsOk()) {
    // OnPaste pastes on the selected item, so the target is selected first. This also settles
    // changes to the shown profile.
    tree_->SelectItem(target);
    clipboard_ = drag_item_;
    cut_ = true;
    // The drag ends before the paste begins, as the paste may show messages and mouse moves must
    // no longer mark a target.
    drag_item_ = wxTreeItemId();
    OnPaste();
  } else {
    drag_item_ = wxTreeItemId();
    ClearCutMarks();
  }
}

// ---- Menus and keys --------------------------------------------------------

std::unique_ptr<wxMenu> CDlgProfiles::MakeContextMenu(const wxTreeItemId& item) const {
  auto menu = std::make_unique<wxMenu>();
  auto add = [&menu](int id, unsigned text) {
    // The dialog's command numbers are turned into toolkit ids here and turned back in OnMenu, so
    // both sides must use the same pair of functions.
    menu->Append(CommandToWxId(id), wxString::FromUTF8(Text(text)));
  };
  if (item == quick_connect_) {
    add(kIdConnect, kStrQuickConnectConnect);
    add(kIdCopy, kStrQuickConnectCopy);
    add(kIdCreateShortcut, kStrMenuCreateShortcut);
  } else if (KindOf(item) == ItemKind::kProfile) {
    add(kIdConnect, kStrMenuConnect);
    add(kIdCopy, kStrMenuCopy);
    add(kIdCut, kStrMenuCut);
    add(kIdDelete, kStrMenuDelete);
    add(kIdRename, kStrMenuRename);
    add(kIdCreateShortcut, kStrMenuCreateShortcut);
  } else if (item == profiles_root_) {
    add(kIdPaste, kStrMenuPaste);
    add(kIdNewFolder, kStrMenuNewFolder);
    add(kIdNewProfile, kStrMenuNewProfile);
  } else {
    add(kIdCopy, kStrMenuCopy);
    add(kIdCut, kStrMenuCut);
    add(kIdPaste, kStrMenuPaste);
    add(kIdDelete, kStrMenuDelete);
    add(kIdRename, kStrMenuRename);
    add(kIdNewFolder, kStrMenuNewFolder);
    add(kIdNewProfile, kStrMenuNewProfile);
  }
  // Menus without Paste have no entry to enable, so it is looked up first.
  if (menu->FindItem(CommandToWxId(kIdPaste)))
    menu->Enable(CommandToWxId(kIdPaste), CanPasteOn(item));
  return menu;
}

void CDlgProfiles::OnItemMenu(wxTreeEvent& event) {
  wxTreeItemId item = event.GetItem();
  if (!item.IsOk()) item = profiles_root_;
  // The commands act on the selection, so the item under the mouse is selected before its menu
  // opens. If a page or the user refuses the change, no menu appears, as it would act on another
  // item.
  tree_->SelectItem(item);
  if (selected_item() != item) return;
  std::unique_ptr<wxMenu> menu = MakeContextMenu(item);
  // The call returns when the menu has closed, so the menu can be freed at the end of this method.
  tree_->PopupMenu(menu.get(), event.GetPoint());
}

void CDlgProfiles::OnContextMenu(wxContextMenuEvent& event) {
  // Below the items: the Profiles root; from the keyboard, the selected
  // item.
  wxPoint at = event.GetPosition();
  // The default position marks a request from the keyboard. One from the mouse carries screen
  // coordinates, which are converted for the popup below.
  wxTreeItemId item = at == wxDefaultPosition ? selected_item() : wxTreeItemId();
  if (!item.IsOk()) item = profiles_root_;
  tree_->SelectItem(item);
  if (selected_item() != item) return;
  std::unique_ptr<wxMenu> menu = MakeContextMenu(item);
  PopupMenu(menu.get(), at == wxDefaultPosition ? wxDefaultPosition : ScreenToClient(at));
}

void CDlgProfiles::OnTreeContextMenu(wxContextMenuEvent& event) {
  // A right click on an item has had that item's menu already (the tree's
  // item-menu event comes first); the toolkit's context-menu request that
  // follows the same click is not another one.
  const wxPoint at = event.GetPosition();
  if (at != wxDefaultPosition && ItemAt(at).IsOk()) return;
  OnContextMenu(event);
}

void CDlgProfiles::OnMenu(wxCommandEvent& event) {
  switch (CommandFromWxId(event.GetId())) {
    case kIdConnect: OnConnect(); break;
    case kIdCopy: OnCopy(); break;
    case kIdCut: OnCut(); break;
    case kIdPaste: OnPaste(); break;
    case kIdDelete: OnDelete(); break;
    case kIdRename: OnRename(); break;
    case kIdCreateShortcut: OnCreateShortcut(); break;
    case kIdNewFolder: OnNewFolder(); break;
    case kIdNewProfile: OnNewProfile(); break;
    default: event.Skip(); break;
  }
}

void CDlgProfiles::OnItemActivated(wxTreeEvent& event) {
  if (IsProfileLike(event.GetItem())) OnConnect();
}

void CDlgProfiles::OnTreeKey(wxTreeEvent& event) {
  // Delete and F2 pressed in the label editor are meant for the text, not for the item.
  if (tree_->GetEditControl()) {
    event.Skip();
    return;
  }
  switch (event.GetKeyCode()) {
    case WXK_DELETE: OnDelete(); return;
    // The toolkit's tree has no key of its own for editing a label.
    case WXK_F2: OnRename(); return;
    default: event.Skip();
  }
}

void CDlgProfiles::OnCharHook(wxKeyEvent& event) {
  // While a label is edited, Enter and Escape belong to the editor alone
  // (the dialog's own Escape handling is switched off).
  if (tree_->GetEditControl()) {
    event.Skip();
    return;
  }
  // The dialog sees these keys before the focused control does, so Enter acts as OK and Escape as
  // Cancel wherever the focus is.
  switch (event.GetKeyCode()) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: OnOk(); return;
    case WXK_ESCAPE:
    case WXK_CANCEL: OnCancel(); return;
    default: event.Skip();
  }
}

// Registers the function that makes this dialog, so that code asking for it depends on the factory
// and not on this class. The dialog is returned to the caller, and the outcome it is given is
// filled in by Finish.
void InstallProfilesDialog() {
  SetProfilesDialogFactory(
      [](ProfilesDialogOutcome* outcome) -> wxDialog* { return new CDlgProfiles(outcome); });
}
