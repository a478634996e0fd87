// One key file copied into place through a temporary file and a rename.
#include "client/keys/keyfilecopy.h"

#include <errno.h>
#include <sys/stat.h>

#include <utility>

#include "client/res/resstrings.h"
#include "platform/atomicfile.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshfileio.h"

namespace {

enum : unsigned int {
  kStrFileExistsCaption = 33223,
  kStrReadError = 33255,
  kStrReadErrorCaption = 33258,
  kStrSaveErrorCaption = 33259,
  kStrSaveError = 33260,
  kStrFileExists = 61271,
};

// The largest file copied (key files are a few kilobytes).
constexpr size_t kMaxCopiedFile = SSH_READ_FILE_DEFAULT_LIMIT;

int Show(KeyUi& ui, std::string text, unsigned int caption, unsigned int buttons, unsigned int icon,
         int default_button = 1) {
  return ui.Box(MakeKeyBox(std::move(text), caption, buttons, icon, default_button));
}

// Writes bytes over target with exactly `mode`.  A file being replaced
// passes its mode on to the new one, so it gets the wanted mode first and
// its own back when the write fails.  0 or an errno value.
int WriteWithMode(const std::string& target, const std::string& bytes, mode_t mode) {
  struct stat old;
  bool had_old = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (had_old && chmod(target.c_str(), mode & 0777) != 0) return errno;
  int error = platform::WriteFileAtomically(target, bytes, mode & 0777);
  if (error && had_old) (void)chmod(target.c_str(), old.st_mode & 07777);
  return error;
}

}  // namespace

KeyBox MakeKeyBox(std::string text, unsigned int caption_id, unsigned int buttons,
                  unsigned int icon, int default_button) {
  KeyBox box;
  box.text = std::move(text);
  box.caption_id = caption_id;
  box.buttons = buttons;
  box.icon = icon;
  box.default_button = default_button;
  return box;
}

int FileExceptionCause(int err) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case ENOSPC:
    case EDQUOT: return 13;
    default: return 1;
  }
}

KeyCopyResult CopyOneKeyFile(const KeyCopyItem& item, KeyUi& ui) {
  std::string bytes;
  int error = platform::ReadWholeFile(item.source, kMaxCopiedFile, &bytes);
  if (error) {
    Show(ui, FormatResString(kStrReadError, {item.source, FileExceptionCause(error)}),
         kStrReadErrorCaption, MB_OK, MB_ICONEXCLAMATION);
    return KeyCopyResult::kFailed;
  }
  struct stat st;
  if (lstat(item.target.c_str(), &st) == 0) {
    int answer = Show(ui, FormatResString(kStrFileExists, {item.target}), kStrFileExistsCaption,
                      MB_YESNOCANCEL, MB_ICONQUESTION, 2);
    if (answer != IDYES) {
      ssh_wipe_string(&bytes);
      return answer == IDCANCEL ? KeyCopyResult::kCancelled : KeyCopyResult::kSkipped;
    }
  }
  error = WriteWithMode(item.target, bytes, item.mode);
  ssh_wipe_string(&bytes);
  if (error) {
    Show(ui, FormatResString(kStrSaveError, {item.target, FileExceptionCause(error)}),
         kStrSaveErrorCaption, MB_OK, MB_ICONEXCLAMATION);
    return KeyCopyResult::kFailed;
  }
  return KeyCopyResult::kCopied;
}
