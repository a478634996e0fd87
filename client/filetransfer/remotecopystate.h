// The record that a remote drag or clipboard copy and the job that
// downloads its temporary copies both hold (remotedata_wx.h): the job
// reports its end there and may be gone long before the desktop lets go of
// the data.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The shared record of one set of temporary copies.
struct RemoteCopyState {
  std::vector<std::string> paths;  // the temporary copies, in order
  bool started = false;            // the download was started
  bool ended = false;              // the job ended (finished, cancelled or gone)
  bool success = false;            // ... with every copy complete
  // Starts the download when a drag's drop asks for the data (the drag
  // defers it to then); false when it could not be started.
  std::function<bool()> start;
};
