// The terminal page.
#include "client/settingsdlg/settingsslots_wx.h"

void RegisterTerminalPage() {}
