// The translation between a program's command ids and the wx ids of its
// menus.  wx takes menu item ids up to 32767 only, so a program whose
// commands lie higher moves them down by ranges: each range of commands
// travels as a range of wx ids of the same length, and every command
// outside the ranges is its own wx id.  Each program keeps its own table.
//
//   const CommandIdRange kRanges[] = {{33000, 34999, 13000}};
//   int wx_id = CommandToWxIdIn(kRanges, 33005);    // 13005
//   int command = CommandFromWxIdIn(kRanges, 13005);  // 33005
#pragma once

#include <cstddef>

// Commands first..last travel as wx ids first_wx_id.. on.
struct CommandIdRange {
  int first, last, first_wx_id;
};

int CommandToWxIdIn(const CommandIdRange* ranges, size_t count, int command);
int CommandFromWxIdIn(const CommandIdRange* ranges, size_t count, int wx_id);

template <size_t N>
int CommandToWxIdIn(const CommandIdRange (&ranges)[N], int command) {
  return CommandToWxIdIn(ranges, N, command);
}
template <size_t N>
int CommandFromWxIdIn(const CommandIdRange (&ranges)[N], int wx_id) {
  return CommandFromWxIdIn(ranges, N, wx_id);
}
