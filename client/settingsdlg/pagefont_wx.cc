// The font page.
#include "client/settingsdlg/settingsslots_wx.h"

void RegisterFontPage() {}
