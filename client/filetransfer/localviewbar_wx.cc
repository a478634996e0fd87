// The local pane of the file-transfer window: layout, commands and keys.
#include "client/filetransfer/localviewbar_wx.h"

#include <glib.h>

#include <algorithm>

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/cursor.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "client/filetransfer/filetoolbar_wx.h"
#include "client/filetransfer/ftdialogs_wx.h"
#include "client/filetransfer/ftframelink.h"
#include "client/filetransfer/localfilelist_wx.h"
#include "client/filetransfer/localfilemodel.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Runs the local pane: a panel that places a toolbar, a folder-tree container and a file list by
// hand and turns commands and keys into calls on them. Keys enter at OnCharHook and mostly go on
// as menu commands through SendCommand, OnCommand and HandleCommand; what the pane does not take
// is skipped on towards the frame. Folder changes go to the list's DisplayFolder, and the list's
// change handler writes the path back to the combo. Whatever shows, hides or widens a child must
// be followed by RecalcLayout, which alone places the three children.
constexpr unsigned kIdFolderMissing = 34191;
constexpr unsigned kIdErrorCaption = 33208;
constexpr int kContainerWidth = 200;
// The container's draggable right edge, and the least width it and the
// list keep.
constexpr int kEdgeWidth = 5;
constexpr int kLeastWidth = 40;
constexpr int kContainerCloseCommand = 20;
constexpr int kOwnToolBarId = 59398;

// Gives an empty string when no settings are loaded, so callers need only one test for a missing
// value.
std::string SettingText(int id) {
  return GetSettings() ? GetSettings()->GetCString(id) : std::string();
}

// Reduces a wx key event to the model's key. Modifiers are filled in even when the key itself
// stays kKeyOther, and letter is set only together with kKeyLetter.
localfiles::LocalKey KeyOf(const wxKeyEvent& event) {
  localfiles::LocalKey key;
  key.ctrl = event.ControlDown();
  key.shift = event.ShiftDown();
  key.alt = event.AltDown();
  int code = event.GetKeyCode();
  switch (code) {
    case WXK_RETURN: case WXK_NUMPAD_ENTER: key.code = localfiles::kKeyReturn; break;
    case WXK_SPACE: key.code = localfiles::kKeySpace; break;
    case WXK_DELETE: case WXK_NUMPAD_DELETE: key.code = localfiles::kKeyDelete; break;
    case WXK_BACK: key.code = localfiles::kKeyBack; break;
    case WXK_INSERT: case WXK_NUMPAD_INSERT: key.code = localfiles::kKeyInsert; break;
    case WXK_F1: key.code = localfiles::kKeyF1; break;
    case WXK_F2: key.code = localfiles::kKeyF2; break;
    case WXK_F4: key.code = localfiles::kKeyF4; break;
    case WXK_F5: key.code = localfiles::kKeyF5; break;
    default:
      if (code >= 'A' && code <= 'Z') {
        key.code = localfiles::kKeyLetter;
        key.letter = static_cast<char>(code);
      } else if (code >= 1 && code <= 26 && key.ctrl) {  // control characters
        key.code = localfiles::kKeyLetter;
        key.letter = static_cast<char>('A' + code - 1);
      }
      break;
  }
  return key;
}

}  // namespace

// --- CLocalFileTreeContainer ----------------------------------------------

CLocalFileTreeContainer::CLocalFileTreeContainer(wxWindow* parent, wxWindowID id,
                                                 FileTransferFrameLink* frame)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(kContainerWidth, -1),
              wxTAB_TRAVERSAL | wxNO_BORDER) {
  // The caption is a panel of its own with a sizer, in which the title takes the spare width and
  // so keeps the close button at the right.
  caption_ = new wxPanel(this, wxID_ANY);
  auto* title = new wxStaticText(caption_, wxID_ANY, "Local Folders");
  auto* close = new wxButton(caption_, kContainerCloseCommand, wxString::FromUTF8("\u00d7"),
                             wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT | wxBORDER_NONE);
  close->SetToolTip("Close");
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(title, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
  row->Add(close, 0, wxALIGN_CENTER_VERTICAL);
  caption_->SetSizer(row);
  tree_ = new CLocalFileTree(this, 1, frame);
  Bind(wxEVT_SIZE, &CLocalFileTreeContainer::OnSize, this);
  close->Bind(wxEVT_BUTTON, &CLocalFileTreeContainer::OnCaptionClose, this);
  // Only the edge beside the tree is the container's own area.
  SetCursor(wxCursor(wxCURSOR_SIZEWE));
  // One handler serves press, move and release, and tells them apart by the event and by
  // drag_from_x_, which is -1 when no drag is under way.
  Bind(wxEVT_LEFT_DOWN, &CLocalFileTreeContainer::OnEdgeDrag, this);
  Bind(wxEVT_MOTION, &CLocalFileTreeContainer::OnEdgeDrag, this);
  Bind(wxEVT_LEFT_UP, &CLocalFileTreeContainer::OnEdgeDrag, this);
  // wx can take the capture away without a button release. Ending the drag here keeps later mouse
  // moves from resizing the container with no button held.
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { drag_from_x_ = -1; });
  SetSize(kContainerWidth, -1);
}

// Leaves a strip of kEdgeWidth pixels uncovered to the right of the tree: at a width of 200 the
// tree gets 195. Mouse events reach the container itself only where no child covers it, so this
// strip is what makes the edge draggable. The zero limits keep a tiny window from producing
// negative sizes.
void CLocalFileTreeContainer::OnSize(wxSizeEvent& event) {
  wxSize size = GetClientSize();
  int caption = caption_->GetBestSize().y;
  caption_->SetSize(0, 0, size.x, caption);
  caption_->Layout();
  tree_->SetSize(0, caption, std::max(0, size.x - kEdgeWidth), std::max(0, size.y - caption));
  event.Skip();
}

// Works from the width and screen position saved at the press rather than from the last move, so
// no error adds up. A press at x 500 with width 200, moved to 530, asks for 230.
void CLocalFileTreeContainer::OnEdgeDrag(wxMouseEvent& event) {
  int x = ClientToScreen(event.GetPosition()).x;
  if (event.LeftDown()) {
    drag_from_x_ = x;
    drag_from_width_ = width_;
    // The capture keeps the moves coming once the pointer leaves the narrow edge.
    if (!HasCapture()) CaptureMouse();
    return;
  }
  if (drag_from_x_ < 0) return;
  if (event.LeftUp() && HasCapture()) ReleaseMouse();
  // The list beside keeps its least width too.
  int most = std::max(kLeastWidth, GetParent()->GetClientSize().x - kLeastWidth);
  width_ = std::clamp(drag_from_width_ + x - drag_from_x_, kLeastWidth, most);
  if (event.LeftUp()) drag_from_x_ = -1;
  // The handler is set by the pane after construction, hence the test. The container cannot place
  // itself, because the list beside it has to move too.
  if (relayout_) relayout_();
}

// Only hides the container; the tree stays alive, and ToggleFolders can bring it back. The new
// layout gives the freed width to the list.
void CLocalFileTreeContainer::OnCaptionClose(wxCommandEvent&) {
  Hide();
  if (relayout_) relayout_();
}

// --- CLocalViewBar ----------------------------------------------------------

CLocalViewBar::CLocalViewBar(wxWindow* parent, wxWindowID id, FileTransferFrameLink* frame)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      frame_(frame) {
  container_ = new CLocalFileTreeContainer(this, 1, frame);
  container_->SetLayoutHandler([this]() { RecalcLayout(); });
  list_ = new CLocalFileList(this, 1, frame);
  // Tree and list each need a pointer to the other, so they are joined only once both exist.
  list_->SetRelatedTree(container_->GetTree());
  container_->GetTree()->SetRelatedList(list_);
  list_->SetFolderChangedHandler([this]() { UpdateFolderText(); });
  toolbar_ = new CFileToolBar(this, frame, CommandToWxId(kOwnToolBarId),
                              wxAUI_TB_HORZ_LAYOUT | wxAUI_TB_PLAIN_BACKGROUND);
  toolbar_->SetLocalMode(true);
  toolbar_->ResetButtons();
  // An AUI toolbar has to be realized after its tools are in place, so this stays last of the
  // three calls.
  toolbar_->Realize();
  Bind(wxEVT_SIZE, &CLocalViewBar::OnSize, this);
  // The hook event travels up from the focused window, so the pane sees keys pressed in the list,
  // tree or combo before those controls act on them.
  Bind(wxEVT_CHAR_HOOK, &CLocalViewBar::OnCharHook, this);
  Bind(wxEVT_MENU, &CLocalViewBar::OnCommand, this);
  Bind(wxEVT_UPDATE_UI, &CLocalViewBar::OnUpdateUI, this);
}

CLocalViewBar::~CLocalViewBar() = default;

CLocalFileTree* CLocalViewBar::GetTree() const { return container_->GetTree(); }

// A toolbar supplied from outside takes precedence over the pane's own one.
CFileToolBar* CLocalViewBar::GetFolderToolBar() const {
  return external_toolbar_ ? external_toolbar_ : toolbar_;
}

// The connected_ callback, when set, replaces the check of the application's current connection.
bool CLocalViewBar::IsConnected() const {
  if (connected_) return connected_();
  return CSshClientApp::Get().connection().current() != nullptr;
}

void CLocalViewBar::RegisterDropTargets() {
  list_->RegisterDropTarget();
  GetTree()->RegisterDropTarget();
}

// The pane's own toolbar and folder tree are shown only in the two stacked layouts, which is also
// the case without settings. RecalcLayout must come after both Show calls, since it reads which
// children are visible.
void CLocalViewBar::ApplyLayout() {
  toolbar_->FillFolderHistory(kIdLocalCombo);
  int layout = GetSettings() ? GetSettings()->GetInt(setting::kFileTransferPaneLayout)
                             : kLayoutRemoteBottom;
  bool stacked = layout == kLayoutRemoteTop || layout == kLayoutRemoteBottom;
  toolbar_->Show(stacked);
  container_->Show(stacked);
  RecalcLayout();
}

// A pending width is used up once and halved: 600 gives 300, and later calls return that 300 until
// another is pending. With neither value set, the pane's present width is taken and kept.
int CLocalViewBar::TakeDockedWidth() {
  if (pending_width_ != 0) {
    docked_width_ = pending_width_ / 2;
    pending_width_ = 0;
  } else if (docked_width_ == 0) {
    docked_width_ = GetSize().x;
  }
  return docked_width_;
}

void CLocalViewBar::OnSize(wxSizeEvent& event) {
  // Done before RecalcLayout, which asks the toolbar for its best height.
  if (toolbar_->IsShown()) toolbar_->ResizeCombo(GetClientSize().x);
  RecalcLayout();
  event.Skip();
}

// Places the toolbar on top, the container at the left below it and the list in the rest; hidden
// children take no room. In a 500 by 400 pane with a toolbar 30 high and a container 200 wide, the
// list starts at 200,30 and is 300 by 369.
void CLocalViewBar::RecalcLayout() {
  wxSize size = GetClientSize();
  int h = toolbar_->IsShown() ? toolbar_->GetBestSize().y : 0;
  if (h > 0) toolbar_->SetSize(0, 0, size.x, h);
  int rest = std::max(0, size.y - h);
  int left = 0;
  if (container_->IsShown()) {
    left = std::min(container_->width(), size.x);
    container_->SetSize(0, h, left, rest);
  }
  list_->SetSize(left, h, std::max(0, size.x - left), std::max(0, rest - 1));
  list_->Refresh();
}

// Runs whenever the list reports a new folder. With a frame the text goes through the frame,
// otherwise straight to the toolbar in use.
void CLocalViewBar::UpdateFolderText() {
  std::string text = localfiles::WithTrailingSeparator(list_->GetCurrentFolder());
  if (frame_) {
    frame_->SetLocalComboText(text);
  } else {
    GetFolderToolBar()->SetComboText(text);
  }
}

// An empty normalized path and a folder the list cannot display end in the same message, which
// shows the path as it was typed, not the expanded form.
bool CLocalViewBar::GoToFolder(const std::string& path) {
  std::string folder = localfiles::NormalizeTypedFolder(path, g_get_home_dir());
  if (!folder.empty() && list_->DisplayFolder(folder)) return true;
  ShowMessageBox(FillResString(LoadResString(kIdFolderMissing), {path}),
                 LoadResString(kIdErrorCaption).c_str(), MB_OK, MB_ICONEXCLAMATION, 0);
  return false;
}

void CLocalViewBar::GoHome() {
  std::string home = SettingText(setting::kFileTransferDefaultLocalDir);
  // Going through GoToFolder lets the configured folder begin with "~" and reports one that cannot
  // be shown.
  GoToFolder(home.empty() ? std::string(g_get_home_dir()) : home);
}

void CLocalViewBar::GoRoot() {
  CLocalFileTree* tree = GetTree();
  tree->SelectItem(tree->GetRootItem());
  // Skips the second listing if selecting the tree's root has already brought the list there.
  if (list_->GetCurrentFolder() != "/") list_->DisplayFolder("/");
}

void CLocalViewBar::GoUp() {
  std::string parent = localfiles::ParentFolder(list_->GetCurrentFolder());
  if (!parent.empty()) list_->DisplayFolder(parent);
}

void CLocalViewBar::Refresh(bool with_tree) {
  list_->DisplayFolder();
  if (with_tree) GetTree()->Rebuild();
}

void CLocalViewBar::SelectAll() { list_->SelectAllRows(); }
void CLocalViewBar::NewFolder() { list_->NewFolder(); }
void CLocalViewBar::DeleteSelection() { list_->DeleteSelection(); }
void CLocalViewBar::Rename() { list_->BeginRename(); }

void CLocalViewBar::SetViewStyle(long style) {
  // The mask lets only the view mode bits through, so other style bits in the argument have no
  // effect on the list.
  list_->SetSingleStyle(style & (wxLC_ICON | wxLC_SMALL_ICON | wxLC_LIST | wxLC_REPORT), true);
  list_->DisplayFolder();
}

std::string CLocalViewBar::GetCurrentFolder() const { return list_->GetCurrentFolder(); }

bool CLocalViewBar::GetSelectedPaths(std::vector<std::string>* paths) {
  return list_->GetSelectedPaths(paths);
}

bool CLocalViewBar::HasSelection() const { return list_->HasSelection(); }

void CLocalViewBar::GoToFolderDialog() {
  CDlgGotoFolder dialog(frame_ ? frame_->GetFrameWindow() : this);
  dialog.local = true;
  dialog.text = GetCurrentFolder();
  if (dialog.DoModal() != IDOK) return;
  // The text is added as typed and before the folder is tried, so a folder that fails to open is
  // in the history too.
  if (frame_) frame_->AddLocalHistory(dialog.text);
  GoToFolder(dialog.text);
}

// The text is read first because a successful change rewrites the combo through UpdateFolderText.
// Afterwards the focus goes back to the combo with the caret at the end, whether or not the folder
// was shown, so typing can go on.
void CLocalViewBar::OnQuickChangeFolder() {
  CFileToolBar* toolbar = GetFolderToolBar();
  std::string text = frame_ ? frame_->GetLocalComboText() : toolbar->GetComboText(kIdLocalCombo);
  GoToFolder(text);
  if (frame_) frame_->AddLocalHistory(text);
  SetFocus();
  toolbar->FocusCombo(kIdLocalCombo);
  if (wxComboBox* combo = toolbar->GetComboWindow(kIdLocalCombo))
    combo->SetInsertionPointEnd();
}

void CLocalViewBar::ToggleFolders() {
  container_->Show(!container_->IsShown());
  RecalcLayout();
}

// --- commands ---------------------------------------------------------------

bool CLocalViewBar::HandleCommand(int command) {
  // Null when no name is being edited. Copy and paste belong to the pane only during an edit;
  // otherwise they return false and go on to the frame.
  wxTextCtrl* edit = list_->GetLabelEdit();
  switch (command) {
    case kCmdUp:
    case kCmdLocalUp: GoUp(); return true;
    case kCmdRoot:
    case kCmdLocalRoot: GoRoot(); return true;
    case kCmdHome:
    case kCmdLocalHome: GoHome(); return true;
    case kCmdRefresh:
    case kCmdLocalRefresh: Refresh(true); return true;
    case kCmdNewFolder:
    case kCmdLocalNewFolder: NewFolder(); return true;
    case kCmdDelete:
    case kCmdLocalDelete: DeleteSelection(); return true;
    case kCmdLocalRename: list_->BeginRename(); return true;
    case kCmdOpen: list_->OpenSelection(); return true;
    case kCmdProperties: list_->ShowProperties(); return true;
    case kCmdSelectAllFiles:
      // The name being edited, not the rows: the edit stays open.
      if (edit) edit->SelectAll(); else SelectAll();
      return true;
    case kCmdGoToFolder: GoToFolderDialog(); return true;
    case kIdLocalCombo: OnQuickChangeFolder(); return true;
    case kCmdToggleLocalFolders: ToggleFolders(); return true;
    case kCmdEditCopy:
      if (!edit) return false;
      edit->Copy();
      return true;
    case kCmdEditPaste:
      if (!edit) return false;
      edit->Paste();
      return true;
    default: return false;  // the frame's
  }
}

void CLocalViewBar::OnCommand(wxCommandEvent& event) {
  // Skipping lets wx pass the event up the parents; without it, a command the pane does not know
  // would end here.
  if (!HandleCommand(CommandFromWxId(event.GetId()))) event.Skip();
}

// Up is disabled at the root and local delete without a selection. A command that is neither
// listed nor skipped is enabled here, so one whose state the frame should decide has to join the
// skipped group.
void CLocalViewBar::OnUpdateUI(wxUpdateUIEvent& event) {
  switch (CommandFromWxId(event.GetId())) {
    case kCmdUp:
    case kCmdLocalUp: event.Enable(list_->GetCurrentFolder() != "/"); break;
    case kCmdLocalDelete:
      event.Enable(list_->HasSelection());
      break;
    case kCmdToggleLocalFolders:
      event.Enable(true);
      event.Check(container_->IsShown());
      break;
    case kCmdEditCopy:
    case kCmdEditPaste:
    case kCmdEditCut:
    case kCmdArrangeByName:
    case kCmdArrangeBySize:
    case kCmdArrangeByType:
    case kCmdArrangeByDate:
    case kCmdViewLocal:
    case kCmdUpload:
    case kCmdDownload:
    case kCmdViewSmallIcons:
    case kCmdViewLargeIcons:
    case kCmdViewList:
    case kCmdViewDetails:
      event.Skip();  // the frame decides
      break;
    default:
      event.Enable(true);
      break;
  }
}

// Posts a command to the pane, which handles it or passes it to the frame.
void CLocalViewBar::SendCommand(int command) {
  // ProcessEvent runs the handlers before it returns, so the command is finished by then. The id
  // is mapped to wx form here and back again in OnCommand.
  wxCommandEvent event(wxEVT_MENU, CommandToWxId(command));
  event.SetEventObject(this);
  GetEventHandler()->ProcessEvent(event);
}

void CLocalViewBar::OnCharHook(wxKeyEvent& event) {
  localfiles::LocalKey key = KeyOf(event);
  // Accelerators come first and so win even while the combo or a name edit has the focus. Command
  // 0 means no accelerator.
  if (int command = localfiles::LocalAcceleratorCommand(key)) {
    SendCommand(command);
    return;
  }
  wxComboBox* combo = toolbar_->GetComboWindow(kIdLocalCombo);
  wxWindow* focus = FindFocus();
  // The focus may be on a child window inside the combo instead of the combo itself; both count.
  bool combo_focused = combo && focus && (focus == combo || focus->GetParent() == combo);
  switch (localfiles::DecideLocalKey(key, combo_focused, list_->IsEditingLabel(), IsConnected())) {
    case localfiles::LocalKeyAction::kQuickChange: OnQuickChangeFolder(); return;
    case localfiles::LocalKeyAction::kConnect: SendCommand(33007); return;
    case localfiles::LocalKeyAction::kDelete: SendCommand(kCmdLocalDelete); return;
    case localfiles::LocalKeyAction::kUp: SendCommand(kCmdLocalUp); return;
    case localfiles::LocalKeyAction::kOpen: list_->OpenSelectionWith(event.ShiftDown()); return;
    // Skip sends the key on to the focused control. The other cases return without it, which uses
    // the key up.
    case localfiles::LocalKeyAction::kDefault: event.Skip(); return;
  }
}
