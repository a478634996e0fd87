// Shared by the fuzz targets that work on files: one scratch folder per
// run, on tmpfs where there is one so that the fsync of each rewrite costs
// nothing.  Each input leaves the folder as it found it, so that it can be
// removed at exit (libFuzzer may end without exit handlers: then only the
// empty folder stays).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fuzzscratch {

// The run's folder "<tmpfs>/kvfuzz-<what>.XXXXXX", made at the first call.
inline const std::string& Dir(const char* what) {
  static std::string made;
  if (made.empty()) {
    std::string templ = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                        std::string("/kvfuzz-") + what + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      std::perror("scratch folder");
      abort();
    }
    made = buf.data();
    atexit([] { rmdir(made.c_str()); });
  }
  return made;
}

}  // namespace fuzzscratch
