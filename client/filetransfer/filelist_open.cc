// Opening a remote file in a local application: a temporary copy is
// downloaded, then viewed, edited (and sent back) or opened with a verb.
#include "client/filetransfer/filelist.h"

void CFileList::OpenSelectedFile() { OpenRemoteFile(1); }
void CFileList::OpenRemoteFile(int, const std::string &) {}
void CFileList::EditSelectedFile() { OpenRemoteFile(2); }
void CFileList::OpenSelectedFileWithVerb(const std::string &verb) {
  OpenRemoteFile(3, verb);
}
