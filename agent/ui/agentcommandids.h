// The agent's command ids (the tray menu's), and their translation to the
// wx ids of its menus: the commands lie above wx's highest menu id, so
// 32768 to 32999 travel as 12768 to 12999 and 57344 to 57999 as 15344 to
// 15999.  Every other command is its own wx id.
#pragma once

enum AgentCommand : int {
  kCmdOpen = 32771,
  kCmdUnlock = 32800,
  kCmdLock = 32801,
  kCmdChangePassphrase = 32803,
  kCmdHelp = 32804,
  kCmdExit = 32805,
  kCmdAbout = 57664,
};

int AgentCommandToWxId(int command);
int AgentCommandFromWxId(int wx_id);
