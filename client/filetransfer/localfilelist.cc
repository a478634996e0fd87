// The local file list and folder tree widgets.
#include "client/filetransfer/localfilelist.h"

// Defines the two remote-drag flags, off at the start, and plain forms of the local list and tree:
// their constructors make a report-style list and a default tree and keep the frame link, and
// their event tables are empty.
bool RemoteDragActive = false;
bool RemoteDragFromTree = false;

wxBEGIN_EVENT_TABLE(CLocalFileList, wxListCtrl)
wxEND_EVENT_TABLE()

CLocalFileList::CLocalFileList(wxWindow* parent, wxWindowID id,
                               FileTransferFrameLink* frame)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT),
      frame_(frame) {}
CLocalFileList::~CLocalFileList() = default;

wxBEGIN_EVENT_TABLE(CLocalFileTree, wxTreeCtrl)
wxEND_EVENT_TABLE()

CLocalFileTree::CLocalFileTree(wxWindow* parent, wxWindowID id,
                               FileTransferFrameLink* frame)
    : wxTreeCtrl(parent, id), frame_(frame) {}
CLocalFileTree::~CLocalFileTree() = default;
