// One upload or download of a file-transfer window.
#include "client/filetransfer/transferjob.h"

CFileTransfer::CFileTransfer(FileTransferFrameLink *frame) : frame_(frame) {}
CFileTransfer::~CFileTransfer() = default;
int CFileTransfer::UploadFile(SshFileClient, const std::string &,
                              const std::string &, TransferDoneCallback,
                              void *) {
  return -1;
}
int CFileTransfer::DownloadFile(SshFileClient, const std::string &,
                                const std::string &, TransferDoneCallback,
                                void *) {
  return -1;
}
int CFileTransfer::UploadFiles(SshFileClient, const std::vector<std::string> &,
                               const std::string &, TransferDoneCallback,
                               void *) {
  return 0;
}
void CFileTransfer::DownloadFiles(SshFileClient,
                                  const std::vector<std::string> &,
                                  const std::string &, TransferDoneCallback,
                                  void *) {}
int CFileTransfer::UploadDialog(SshFileClient, const std::string &) {
  return 2;
}
int CFileTransfer::UploadFileList(SshFileClient, const std::string &,
                                  const std::vector<std::string> &) {
  return 2;
}
int CFileTransfer::UploadDroppedFiles(SshFileClient, const std::string &,
                                      const std::vector<std::string> &) {
  return 2;
}
int CFileTransfer::DownloadDialog(SshFileClient, const std::string &,
                                  CFileList *, const std::string &,
                                  TransferDoneCallback, void *) {
  return 2;
}
int CFileTransfer::CopyToClipboard(SshFileClient, const std::string &,
                                   CFileList *,
                                   const std::vector<std::string> *, int, bool,
                                   TransferDoneCallback, void *,
                                   std::vector<std::string> *) {
  return 2;
}
int CFileTransfer::Start(SshFileClient, int) { return 0; }
int CFileTransfer::IsBusy() { return 0; }
void CFileTransfer::SetDoneCallback(TransferDoneCallback done, void *context) {
  done_ = done;
  done_context_ = context;
}
void CFileTransfer::Cancel(CFileTransfer *) {}
int CFileTransfer::RunningJobCount() { return 0; }
const std::vector<CFileTransfer *> &CFileTransfer::LiveJobs() {
  static std::vector<CFileTransfer *> none;
  return none;
}
void CFileTransfer::FreeAttributes() {}
void CFileTransfer::Finish(const std::string &, bool) {}
int ConfirmCancelActiveTransfers() { return 0; }
