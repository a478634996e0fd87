#include "client/settingsdlg/settingsslots_wx.h"

void RegisterProfilePages() {}
