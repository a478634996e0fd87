// The Properties sheet of remote files: shows the selection and applies
// the permissions the page hands back.
#include <wx/bookctrl.h>
#include <wx/propdlg.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

#include "client/filetransfer/filelist_wx.h"
#include "client/filetransfer/filepropspage_wx.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"

namespace {

enum : unsigned {
  kStrTopFolderRefused = 3190,
  kStrFile = 61224,
  kStrGeneral = 35162,
  kStrPropertiesFor = 35163,
};

}  // namespace

// Anything but the remote tree counts as the list, including the local panes and the path boxes.
// With the focus outside the cycled panes, GetFocusedPane answers with the last one remembered.
void CFrameFileTransfer::ShowRemoteProperties() {
  ShowRemoteProperties(GetFocusedPane() != kPaneRemoteTree);
}

void CFrameFileTransfer::ShowRemoteProperties(bool from_list) {
  if (!m_fileTree || !m_fileList || !IsSessionOpen()) return;
  std::vector<const CFileEntry*> entries;
  if (from_list) {
    // Each search continues after the row passed in; -1 starts before the first row and also comes
    // back when no selected row is left. Rows without an entry are skipped.
    for (long row = m_fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = m_fileList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      if (const CFileEntry* entry = m_fileList->GetRowEntry(row)) entries.push_back(entry);
  } else {
    wxTreeItemId item = m_fileTree->GetSelection();
    if (!item.IsOk()) return;
    if (item == m_fileTree->GetRootItem()) {
      ShowMessageBoxById(kStrTopFolderRefused, 0, MB_OK, MB_ICONEXCLAMATION, 1);
      return;
    }
    auto* data = static_cast<FileTreeItemData*>(m_fileTree->GetItemData(item));
    if (data && data->node()->cache.GetFolderEntry())
      entries.push_back(data->node()->cache.GetFolderEntry());
  }
  if (entries.empty()) return;

  std::string location = m_fileTree->GetCurrentFolder();
  FilePropertiesData shown = DescribeFileProperties(entries, location);
  std::string title = entries.size() > 1 ? LoadResString(kStrFile) : entries.front()->name;
  wxPropertySheetDialog sheet(this, wxID_ANY,
                              WxTextFromBytes(FormatResString(kStrPropertiesFor, {title})));
  sheet.CreateButtons(wxOK | wxCANCEL);
  auto* page = new CPageFileProperties(sheet.GetBookCtrl(), shown);
  sheet.GetBookCtrl()->AddPage(page, WxTextFromBytes(LoadResString(kStrGeneral)));
  sheet.LayoutDialog();
  // The entries belong to the tree's cache, which a reply may renew while
  // the sheet is open: what is applied is copied now.
  std::vector<CFileEntry> copies;
  for (const CFileEntry* entry : entries) copies.push_back(*entry);
  // ShowModal runs its own event loop, in which this window can be destroyed. The weak reference
  // then turns null, and no member may be touched after that.
  wxWeakRef<wxWindow> self(this);
  int answer = sheet.ShowModal();
  if (!self || answer != wxID_OK) return;
  // The sheet owns the page and lives until this method returns, so the page can still be read
  // after the dialog has closed.
  page->OnOK();

  uint32_t set_mask = page->GetSetMask();
  uint32_t keep_mask = page->GetKeepMask();
  bool subfolders = page->GetProcessSubfolders();
  std::vector<CFileEntry*> changed;
  std::vector<std::string> folders;
  for (CFileEntry& entry : copies) {
    entry.mode = ApplyPermissionMasks(entry.mode, set_mask, keep_mask);
    // From here on the name holds a full path. A list entry is joined to the current folder, while
    // for the tree the current folder is itself the path.
    entry.name = from_list ? JoinPath(location, entry.name) : location;
    // Folders to be descended into go by path alone, and the masks go along for their contents.
    // The pointers to the others stay valid because copies no longer grows.
    if (subfolders && entry.folder)
      folders.push_back(entry.name);
    else
      changed.push_back(&entry);
  }
  // The keep mask comes before the set mask here, the reverse of ApplyPermissionMasks.
  m_fileTree->ChangePermissionsRecursive(changed, folders, keep_mask, set_mask);
}
