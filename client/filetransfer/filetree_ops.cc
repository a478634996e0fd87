// The changes the remote tree makes to the server for the whole window:
// new folders, renames, deletes and the recursive permission change.
#include "client/filetransfer/filetree.h"

void CFileTree::StartNewFolder() {}
void CFileTree::StartRename() {}
void CFileTree::CreateFolder(const std::string &) {}
void CFileTree::RenameEntry(const std::string &, const std::string &) {}
void CFileTree::DeleteNextSelected() {}
void CFileTree::DeleteSelectedFolder() {}
void CFileTree::DeleteItemsRecursive(const std::string &,
                                     const std::vector<std::string> &) {}
int CFileTree::ChangePermissionsRecursive(std::vector<CFileEntry *>,
                                          const std::vector<std::string> &,
                                          uint32_t, uint32_t) {
  return 0;
}
void CFileTree::DestroyRemoteOps() {}
