// The remote list's label edits (new folder, rename), its drops on rows
// and its drag out.
#include "client/filetransfer/filelist.h"

void CFileList::StartNewFolder() {}
void CFileList::StartRename() {}
void CFileList::SendEditCommand(int) {}
int CFileList::DropOnRow(long, const std::vector<std::string> &) { return 0; }
