// Edit Profiles: the frame's side of the Profiles dialog.
#include "client/shell/mainframe_wx.h"

void CMainFrame::OnEditProfiles() {}
