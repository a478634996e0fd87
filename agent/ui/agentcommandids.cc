// The shifts between the agent's command ids and the wx ids of its menus.
#include "agent/ui/agentcommandids.h"

#include "wxcommon/commandidranges.h"

namespace {

const CommandIdRange kShiftedRanges[] = {
    {32768, 32999, 12768},
    {57344, 57999, 15344},
};

}  // namespace

int AgentCommandToWxId(int command) { return CommandToWxIdIn(kShiftedRanges, command); }

int AgentCommandFromWxId(int wx_id) { return CommandFromWxIdIn(kShiftedRanges, wx_id); }
