#include "client/settingsdlg/settingsslots_wx.h"

void RegisterAuthenticationPage() {}
