// The local pane of the file-transfer window.
#include "client/filetransfer/localviewbar.h"

#include "client/filetransfer/localfilelist.h"

// Builds the local pane's window tree: the pane creates a folder-tree container and a list, the
// container creates its tree, and all get the same frame link. wx destroys children with their
// parent.
CLocalFileTreeContainer::CLocalFileTreeContainer(wxWindow* parent, wxWindowID id,
                                                 FileTransferFrameLink* frame)
    : wxPanel(parent, id) {
  tree_ = new CLocalFileTree(this, 1, frame);
}

CLocalViewBar::CLocalViewBar(wxWindow* parent, wxWindowID id,
                             FileTransferFrameLink* frame)
    : wxPanel(parent, id), frame_(frame) {
  container_ = new CLocalFileTreeContainer(this, 1, frame);
  list_ = new CLocalFileList(this, 1, frame);
}
CLocalViewBar::~CLocalViewBar() = default;
