// Remote files opened for editing: their local copies are watched and
// sent back when they change.
#include "client/filetransfer/filetree.h"
#include "client/filetransfer/framefiletransfer.h"

void CFileTree::RegisterEditedFile(const std::string &, const std::string &) {}

void CFileTree::SetCheckEditedFiles(bool) {}

void CFileTree::DestroyEditedFiles() {}

void CFrameFileTransfer::CheckEditedFiles() {}
