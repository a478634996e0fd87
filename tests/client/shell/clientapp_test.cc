// Which commands of the menus, toolbars and status-bar popups the
// application enables: none whose window the program does not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/frametoolbars.h"

namespace {

// Every command a toolbar button or a status-bar popup offers.
std::vector<int> OfferedCommands() {
  std::vector<int> commands;
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel})
    for (const ToolbarButtonSpec& button : DefaultToolbarButtons(kind))
      if (button.command != 0) commands.push_back(button.command);
  for (int pane : {kStatusPaneIdProvider, kStatusPaneIdAgent})
    for (const PaneMenuItem& item : PaneMenuForPane(pane).items)
      if (item.command != 0) commands.push_back(item.command);
  return commands;
}

// Not connected and no profile loaded: a command is enabled when its window
// exists and it needs neither a connection nor a profile.
bool EnabledWhenIdle(int command) {
  if (IsCommandWithoutWindowIn(command, kFrameTerminal)) return false;
  // The agent's window and keys page are there while the agent runs.
  if (command == kCmdAgentOpen || command == kCmdAgentKeys) return IsAgentAvailable();
  // Each of the two is greyed out once it would change nothing.
  if (command == kCmdEnableAllProviders) return !EkAllProvidersEnabled();
  if (command == kCmdDisableAllProviders) return !EkAllProvidersDisabled();
  return command != kCmdDisconnect && command != kCmdNewTerminalInCurrentDirectory &&
         command != kCmdSaveSettings;
}

TEST(CommandEnabling, CommandsWithoutTheirWindowAreGreyedOutAndTheOthersFollowTheState) {
  CSshClientApp& app = CSshClientApp::Get();
  app.ResetForTesting();
  std::vector<int> commands = OfferedCommands();
  commands.insert(commands.end(), {kCmdConnect, kCmdDisconnect, kCmdSaveSettings,
                                   kCmdNewTerminalInCurrentDirectory});
  for (int command : commands)
    EXPECT_EQ(app.IsCommandEnabled(command), EnabledWhenIdle(command)) << command;
  // Both kinds occur among the offered commands.
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), IsCommandWithoutWindow));
  EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), EnabledWhenIdle));
}

TEST(CommandEnabling, EveryDefaultButtonAndPopupItemIsHandledOrGreyedOut) {
  // A button that is enabled must have a handler: the application's, or
  // the windows' clipboard commands; the terminal window prints and finds;
  // the file-transfer window has its transfer view, the list views and
  // the transfers; the tunnel window its new tunnels and Refresh.
  const int handled[] = {57603, 33007, 33009, 57634, 57637, 33042,
                         57648, 33057, 33095, 34175, kCmdNewTunnelView, kCmdSettings};
  const int tunnel_own[] = {kCmdNewLocalTunnel, kCmdNewRemoteTunnel, kCmdRefresh};
  const int terminal_own[] = {57607, 34009, 34010, 57636};
  const int file_transfer_own[] = {34182, 59409, 59408, 59410, 59411, 33072,
                                   33071, 34183, 34090, 34091, 34092};
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel}) {
    for (const ToolbarButtonSpec& button : DefaultToolbarButtons(kind)) {
      if (button.command == 0) continue;
      bool has_handler = false;
      for (int h : handled) has_handler |= h == button.command;
      if (kind == kFrameFileTransfer)
        for (int h : file_transfer_own) has_handler |= h == button.command;
      if (kind == kFrameTerminal)
        for (int h : terminal_own) has_handler |= h == button.command;
      if (kind == kFrameTunnel)
        for (int h : tunnel_own) has_handler |= h == button.command;
      EXPECT_NE(IsCommandWithoutWindowIn(button.command, kind), has_handler)
          << "kind " << kind << " command " << button.command;
    }
  }
  // Every item of the icon panes' popups has its handler.
  for (int pane : {kStatusPaneIdProvider, kStatusPaneIdAgent})
    for (const PaneMenuItem& item : PaneMenuForPane(pane).items)
      if (item.command != 0) {
        EXPECT_FALSE(IsCommandWithoutWindow(item.command)) << item.text;
      }
}

TEST(CommandEnabling, MenuCommandsTravelAsValidWxIdsAndComeBack) {
  // wx refuses menu ids from 0x7fff on.
  const int commands[] = {
      kCmdConnect, kCmdDisconnect, kCmdAbout, kCmdClose, kCmdCloseOthers, kCmdHelpContents,
      kCmdTroubleshooting, kCmdDebugging, kCmdSaveLayout, kCmdSaveSettings, kCmdExit,
      kCmdNewTerminal, 33053, 33999, 34000,
      // The edges of every shifted range, and ids that travel as they are.
      33000, 34999, 57344, 57999, 59000, 59999, kCmdViewToolbar, kProfileCommandFirst,
      kProfileCommandQuickConnect, 3039, 12999, 40000, 41000, 42000, 42099, 3023, 3165};
  std::set<int> wx_ids;
  for (int command : commands) {
    int id = CommandToWxId(command);
    EXPECT_GT(id, 0) << command;
    EXPECT_LT(id, 0x7fff) << command;
    EXPECT_EQ(CommandFromWxId(id), command) << command;
    wx_ids.insert(id);
  }
  // No two commands share a wx id.
  EXPECT_EQ(wx_ids.size(), std::set<int>(std::begin(commands), std::end(commands)).size());
}

}  // namespace
