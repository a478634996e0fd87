// Which commands of the menus, toolbars and status-bar popups the
// application enables: none whose window the program does not have.
#include <gtest/gtest.h>

#include "client/shell/clientapp_wx.h"
#include "client/shell/frametoolbars.h"

namespace {

TEST(CommandEnabling, CommandsWithoutTheirWindowAreGreyedOutAndTheOthersFollowTheState) {
  struct Case {
    int command;
    const char* name;
    bool enabled;  // not connected, no profile
  };
  const Case cases[] = {
      {33053, "Settings", false},
      {57607, "Print", false},
      {34009, "Print Preview", false},
      {34175, "Print Setup", false},
      {57636, "Find", false},
      {57669, "context Help", false},
      {33057, "New File Transfer", false},
      {34188, "New File Transfer In Current Directory", false},
      {34186, "New Terminal In Current Directory (needs the connection)", false},
      {33329, "New Tunnel View", false},
      {33330, "New Local Tunnel", false},
      {33331, "New Remote Tunnel", false},
      {33072, "Download Dialog", false},
      {59411, "Details view", false},
      {34183, "Cancel Transfer", false},
      {34096, "Providers: Status", false},
      {34094, "Enable All Providers", false},
      {34223, "Agent: Open", false},
      {34224, "Agent: Keys", false},
      // Handled by the application or the terminal window.
      {kCmdAppHelpContents, "Help Contents", true},
      {kCmdAppTroubleshooting, "Troubleshooting", true},
      {kCmdAppDebugging, "Debugging", true},
      {kCmdAppAbout, "About", true},
      {kCmdAppNewTerminal, "New Terminal", true},
      {kCmdAppExit, "Exit", true},
      {57634, "Copy", true},
      {57637, "Paste", true},
      {33042, "Paste Selection", true},
      // By the state: no connection, no profile path.
      {kCmdAppConnect, "Connect", true},
      {kCmdAppDisconnect, "Disconnect", false},
      {kCmdAppSaveSettings, "Save Settings", false},
  };
  CSshClientApp& app = CSshClientApp::Get();
  app.ResetForTesting();
  for (const Case& c : cases)
    EXPECT_EQ(app.IsCommandEnabled(c.command), c.enabled) << c.name << " " << c.command;
}

TEST(CommandEnabling, EveryDefaultButtonAndPopupItemIsHandledOrGreyedOut) {
  // A button that is enabled must have a handler: the application's, or
  // the terminal window's clipboard commands.
  const int handled[] = {57603, 33007, 33009, 57634, 57637, 33042, 57648, 33095};
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel}) {
    for (const ToolbarButtonSpec& button : DefaultToolbarButtons(kind)) {
      if (button.command == 0) continue;
      bool has_handler = false;
      for (int h : handled) has_handler |= h == button.command;
      EXPECT_NE(IsCommandWithoutWindow(button.command), has_handler)
          << "kind " << kind << " command " << button.command;
    }
  }
  // The icon panes' popups have no handler yet.
  for (int pane : {kStatusPaneIdProvider, kStatusPaneIdAgent})
    for (const PaneMenuItem& item : PaneMenuForPane(pane).items)
      if (item.command != 0) {
        EXPECT_TRUE(IsCommandWithoutWindow(item.command)) << item.text;
      }
}

TEST(CommandEnabling, MenuCommandsTravelAsValidWxIdsAndComeBack) {
  // wx refuses menu ids from 0x7fff on.
  const int commands[] = {kCmdAppConnect,      kCmdAppDisconnect,      kCmdAppAbout,
                          kCmdAppClose,        kCmdAppCloseOthers,     kCmdAppHelpContents,
                          kCmdAppTroubleshooting, kCmdAppDebugging,    kCmdAppSaveLayout,
                          kCmdAppSaveSettings, kCmdAppExit,            kCmdAppNewTerminal,
                          33053,               33999,                  34000};
  for (int command : commands) {
    int id = AppCommandToWxId(command);
    EXPECT_GT(id, 0) << command;
    EXPECT_LT(id, 0x7fff) << command;
    EXPECT_EQ(AppCommandFromWxId(id), command) << command;
  }
}

}  // namespace
