// The older user certificates page.
#include "client/settingsdlg/settingsslots_wx.h"

void RegisterUserCertificatesPage() {}
