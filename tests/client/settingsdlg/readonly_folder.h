// Makes a folder refuse every change for a while.  Root writes through
// permission bits, so as root the folder gets a tmpfs of its own that is
// remounted read-only; otherwise its mode drops the write bit.  What the
// folder held before stays hidden under the tmpfs until the object goes.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/fixtures/small_tmpfs.h"

namespace settingstest {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string folder) : folder_(std::move(folder)) {
    if (kvtest::CanMountTmpfs()) disk_ = std::make_unique<kvtest::SmallTmpfs>(folder_);
  }
  ~ReadOnlyFolder() {
    if (!disk_) chmod(folder_.c_str(), 0700);
  }
  // Whether the folder could be set up (a tmpfs that failed to mount).
  bool ok() const { return !disk_ || disk_->mounted(); }
  // From now on nothing in the folder can change.
  bool Lock() {
    if (!disk_) return chmod(folder_.c_str(), 0500) == 0;
    return mount("tmpfs", folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string folder_;
  std::unique_ptr<kvtest::SmallTmpfs> disk_;
};

}  // namespace settingstest
