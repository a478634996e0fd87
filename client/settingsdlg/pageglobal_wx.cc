// The global root, appearance and security pages.
#include "client/settingsdlg/settingsslots_wx.h"

void RegisterGlobalPages() {}
