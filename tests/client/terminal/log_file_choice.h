// The log file a terminal window's tests choose: a file in a "logs" folder
// of the test's home, chosen while no log folder is set yet.
#pragma once

#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/terminal/frameterminal_wx.h"
#include "tests/fixtures/test_sshd.h"

namespace kvtest {

struct LogFileChoice {
  std::string path;      // what the chooser answers
  std::string asked_in;  // the folder it was asked in ("" until asked)
};

// Clears the log folder setting, makes home's "logs" and has the frame's
// log file chooser answer logs/`name`, noting in choice->asked_in the
// folder it was asked in.  *choice must outlive the frame's use of it.
// False when the folder could not be made.
inline bool ChooseLogFileInHome(const TempDir& home, const std::string& name,
                                CFrameTerminal* frame, LogFileChoice* choice) {
  GetSettings()->SetString(setting::kLogFileDirectory, "");
  if (mkdir(home.file("logs").c_str(), 0777) != 0 && errno != EEXIST) return false;
  choice->path = home.file("logs/" + name);
  frame->SetLogFileChooser([choice](const std::string& folder) {
    choice->asked_in = folder;
    return choice->path;
  });
  return true;
}

}  // namespace kvtest
