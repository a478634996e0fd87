// Copying one key file into place, as the key imports and exports do: the
// copy is written to a temporary file in the target's folder and renamed
// over the target, so a copy that fails leaves no half key and any earlier
// target as it was.
#pragma once

#include <sys/types.h>

#include <string>

#include "client/keys/keyui.h"

// A box of the key models with its text, caption string, buttons and icon.
KeyBox MakeKeyBox(std::string text, unsigned int caption_id, unsigned int buttons,
                  unsigned int icon, int default_button = 1);

// The file-exception cause shown in the "(%d)" of the open and save error
// boxes, from an errno value: ENOENT 2 (file not found), ENOTDIR and
// ENAMETOOLONG 3 (bad path), EMFILE and ENFILE 4 (too many open files),
// EACCES, EPERM and EROFS 5 (access denied), ENOSPC and EDQUOT 13 (disk
// full), anything else 1 (generic).
int FileExceptionCause(int err);

// One file to copy: the source, the whole target path, and the mode the
// target gets whatever the source's mode (0600 for a private key, 0644
// for a public one).
struct KeyCopyItem {
  std::string source, target;
  mode_t mode;
};

enum class KeyCopyResult {
  kCopied,     // the target now holds the source's bytes
  kSkipped,    // the target exists and the user answered No
  kFailed,     // the source could not be read or the target written (reported)
  kCancelled,  // the target exists and the user answered Cancel
};

// Copies item.source to item.target.  A source that cannot be opened
// shows 33255 ("(%d)" the cause) with caption 33258 and fails.  An
// existing target asks 61271 with caption 33223, Yes/No/Cancel, default
// button 2.  A target that cannot be written shows 33260 with the cause
// and caption 33259 and fails; the old target then stays intact.
KeyCopyResult CopyOneKeyFile(const KeyCopyItem& item, KeyUi& ui);
