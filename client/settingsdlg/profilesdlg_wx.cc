// The Profiles dialog.
#include "client/settingsdlg/settingsslots_wx.h"

void InstallProfilesDialog() {}
