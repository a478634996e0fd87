// The frame base's bars: the pane manager with the main toolbar and the
// profiles bar, their stored state and Reset Toolbars.
#include <wx/aui/framemanager.h>

#include "client/shell/buttonbar_wx.h"
#include "client/shell/mainframe_wx.h"

void CMainFrame::InstallBars(CButtonBar* main_toolbar) { main_toolbar_ = main_toolbar; }
