// The remote tree's drag out (a folder, as temporary local copies handed
// to the drop target) and the drops of local files on its items.
#include "client/filetransfer/filetree_wx.h"

#include "client/filetransfer/transferjob.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/messagebox.h"

#define SSH_DEBUG_MODULE "winFileTree"

namespace {
constexpr unsigned kIdRootNotDraggable = 33180;
}  // namespace

void CFileTree::BindDragEvents() { Bind(wxEVT_TREE_BEGIN_DRAG, &CFileTree::OnBeginDrag, this); }

int CFileTree::DropOnItem(const wxTreeItemId& item, const std::vector<std::string>& paths) {
  std::string folder = GetItemPath(item);
  if (folder.empty() || paths.empty()) return 0;
  auto* job = new CFileTransfer(frame_);
  job->UploadFileList(GetFileClient(), folder, paths);
  return 1;
}

void CFileTree::OnBeginDrag(wxTreeEvent& event) {
  wxTreeItemId item = event.GetItem();
  if (!item.IsOk()) return;
  // Selecting the item opens its folder: the drag carries the current one.
  wxTreeCtrl::SelectItem(item);
  std::string path = GetItemPath(item);
  ssh_debug(SSH_DEBUG_MODULE, 2, "begin drag from filetree : %s\n", path.c_str());
  if (path.empty() || path == "/") {
    ShowMessageBoxById(kIdRootNotDraggable, 0, MB_OK, MB_ICONEXCLAMATION, 0);
    return;
  }
  if (!GetFileClient()) return;
  auto* job = new CFileTransfer(frame_);
  // Returns when the drag is over.
  job->CopyToClipboard(GetFileClient(), path, nullptr, nullptr, CFileTransfer::kModeDrag, false,
                       nullptr, nullptr, nullptr);
}
