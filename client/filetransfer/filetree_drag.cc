// The remote tree's drag out and the drops on its items.
#include "client/filetransfer/filetree.h"

int CFileTree::DropOnItem(const wxTreeItemId &,
                          const std::vector<std::string> &) {
  return 0;
}
