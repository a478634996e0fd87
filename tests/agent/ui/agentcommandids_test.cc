// The tray menu's commands travel as wx ids wx accepts and come back.
#include "agent/ui/agentcommandids.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

namespace {

TEST(AgentCommandIds, MenuCommandsTravelAsValidWxIdsAndComeBack) {
  const int commands[] = {
      kCmdOpen, kCmdAbout, kCmdUnlock, kCmdChangePassphrase, kCmdLock, kCmdHelp, kCmdExit,
      // The edges of both shifted ranges.
      32768, 32999, 57344, 57999};
  std::set<int> wx_ids;
  for (int command : commands) {
    const int id = AgentCommandToWxId(command);
    EXPECT_GT(id, 0) << command;
    // wx refuses menu ids from 0x7fff on, and keeps 4999 to 5999 for its own.
    EXPECT_LT(id, 0x7fff) << command;
    EXPECT_FALSE(id >= 4999 && id <= 5999) << command;
    EXPECT_EQ(AgentCommandFromWxId(id), command) << command;
    wx_ids.insert(id);
  }
  EXPECT_EQ(wx_ids.size(), std::size(commands));
}

TEST(AgentCommandIds, IdsOutsideTheRangesTravelAsTheyAre) {
  // The dialogs' control ids, and the first ids past each range.
  for (int id : {1, 1011, 12767, 15343, 16000, 32767, 33000, 58000}) {
    EXPECT_EQ(AgentCommandToWxId(id), id) << id;
    EXPECT_EQ(AgentCommandFromWxId(id), id) << id;
  }
}

}  // namespace
