// The profile commands that work on files: Save As, Open Profile and the
// desktop shortcuts.
#include "client/shell/clientapp_wx.h"
#include "client/shell/mainframe_wx.h"

void CSshClientApp::OnSaveSettingsAs() {}

void CSshClientApp::SaveProfileAs(const std::string& path) { (void)path; }

void CSshClientApp::CreateProfileShortcut(const std::string& name) { (void)name; }

int CreateDesktopShortcut(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& name) {
  (void)program;
  (void)arguments;
  (void)name;
  return 0;
}

void CMainFrame::OnOpenProfile() {}
