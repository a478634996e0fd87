// The file-transfer panes' pieces that need a display: the properties box
// of a local path and the two process-wide image lists of file icons.  The
// image lists need a running wx application and are freed once at exit
// through FreeSystemImageLists (the program registers it with the
// application).  The formatters and file operations are in filehelpers.h.
#pragma once

#include <string>

#include "client/filetransfer/filehelpers.h"

class SlowClickRename;
class wxImageList;
class wxWindow;

// Feeds a list's slow-click rule the presses and the held pointer's moves
// over its rows window, so that a press moved as far as the system's drag
// distance renames nothing.  The rule lives as long as the rows window.
void FeedSlowClickPointer(wxWindow* rows, SlowClickRename* rule);

// Shows a small read-only box of the path's name, type, folder, size,
// modified time and mode, modelessly; false when the path cannot be read.
bool ShowShellProperties(wxWindow* owner, const std::string& path);

// The image lists: one process-wide pair (16 and 32 pixels), made on the
// first call of CreateSystemImageLists (false when making them failed,
// which is not retried).  Fixed images first (see the kFileImage indexes),
// then one image per file extension as it is asked for.  A list control
// takes them without owning them (SetImageList, never AssignImageList).
bool CreateSystemImageLists();
wxImageList* GetLargeSystemImageList();  // none before creation
wxImageList* GetSmallSystemImageList();  // none before creation
// Frees both lists; nothing when they were never made.  Called once at exit.
void FreeSystemImageLists();

// The index of a closed folder's small icon (3 when the lists cannot be made).
int GetFolderIconIndex();
// The image for a file name, by its extension (cached per extension); the
// plain file image when the type has no icon.  Makes the lists when needed.
int GetFileIconIndex(const std::string& name);
