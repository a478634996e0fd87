// Command ids to wx ids and back, by a program's table of ranges.
#include "wxcommon/commandidranges.h"

int CommandToWxIdIn(const CommandIdRange* ranges, size_t count, int command) {
  for (size_t i = 0; i < count; ++i) {
    const CommandIdRange& r = ranges[i];
    if (command >= r.first && command <= r.last) return command - r.first + r.first_wx_id;
  }
  return command;
}

int CommandFromWxIdIn(const CommandIdRange* ranges, size_t count, int wx_id) {
  for (size_t i = 0; i < count; ++i) {
    const CommandIdRange& r = ranges[i];
    if (wx_id >= r.first_wx_id && wx_id <= r.first_wx_id + (r.last - r.first))
      return wx_id - r.first_wx_id + r.first;
  }
  return wx_id;
}
