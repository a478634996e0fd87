// The shifts between the client's command ids and the wx ids of its menus.
#include "client/shell/commandids_wx.h"

#include "client/res/commandids.h"
#include "wxcommon/commandidranges.h"

namespace {

const CommandIdRange kShiftedRanges[] = {
    {33000, 34999, 13000},
    {57344, 57999, 15344},
    {59000, 59999, 17000},
    {40000, 42099, 20000},
    {kProfileCommandFirst, kProfileCommandQuickConnect, 19000},
};

}  // namespace

int CommandToWxId(int command) { return CommandToWxIdIn(kShiftedRanges, command); }

int CommandFromWxId(int wx_id) { return CommandFromWxIdIn(kShiftedRanges, wx_id); }
