// The ten images of the remote folder tree, drawn in code: a folder, an
// open folder, and the failed, reading and unread states, each also with
// the arrow of a folder reached through a link (see FileTreeItemImages).
#pragma once

class wxImageList;

// A new 16-pixel list in the order the item states index it.
wxImageList* MakeFileTreeImageList();
