// The shifts between the client's command ids and the wx ids of its menus.
#include "client/shell/commandids_wx.h"

#include "client/res/commandids.h"

namespace {

// A range of commands and the wx id of its first one.
struct ShiftedRange {
  int first, last, first_wx_id;
};

const ShiftedRange kShiftedRanges[] = {
    {33000, 34999, 13000},
    {57344, 57999, 15344},
    {59000, 59999, 17000},
    {40000, 42099, 20000},
    {kProfileCommandFirst, kProfileCommandQuickConnect, 19000},
};

}  // namespace

int CommandToWxId(int command) {
  for (const ShiftedRange& r : kShiftedRanges)
    if (command >= r.first && command <= r.last) return command - r.first + r.first_wx_id;
  return command;
}

int CommandFromWxId(int wx_id) {
  for (const ShiftedRange& r : kShiftedRanges)
    if (wx_id >= r.first_wx_id && wx_id <= r.first_wx_id + (r.last - r.first))
      return wx_id - r.first_wx_id + r.first;
  return wx_id;
}
