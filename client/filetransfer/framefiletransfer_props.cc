// The Properties sheet of remote files: shows the selection and applies
// the permissions the page hands back.
#include "client/filetransfer/framefiletransfer.h"

void CFrameFileTransfer::ShowRemoteProperties() {}
