// The colour page.
#include "client/settingsdlg/settingsslots_wx.h"

void RegisterColorPage() {}
