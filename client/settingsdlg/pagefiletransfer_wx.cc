// The file-transfer pages.
#include "client/settingsdlg/settingsslots_wx.h"

void RegisterFileTransferPages() {}
