// The desktop's data of a remote drag or clipboard copy, made from
// complete temporary copies only.

#include "client/filetransfer/remotedata_wx.h"

#include <string.h>
#include <wx/evtloop.h>

#include "client/filetransfer/filedroprules.h"
#include "client/filetransfer/filedroptarget_wx.h"
#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "winFileTransfer"

bool WaitForRemoteCopies(RemoteCopyState* state) {
  if (!state->started && !state->ended) {
    state->started = true;
    if (!state->start || !state->start()) {
      state->ended = true;
      state->success = false;
    }
  }
  if (!state->ended) {
    // The job's callbacks come from the library's event loop, which the
    // toolkit's loop serves: a nested loop keeps the download going while
    // the peer waits for its answer.
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    while (!state->ended) loop.DispatchTimeout(100);
  }
  if (!state->success) SSH_DEBUG(1, ("Errors during transfer, no data for the peer."));
  return state->success;
}

CRemoteFilesDataObject::CRemoteFilesDataObject(std::shared_ptr<RemoteCopyState> state, Use use)
    : state_(std::move(state)), use_(use) {}

wxDataFormat CRemoteFilesDataObject::UriListFormat() {
  static const wxDataFormat format("text/uri-list");
  return format;
}

wxDataFormat CRemoteFilesDataObject::GnomeCopiedFilesFormat() {
  static const wxDataFormat format("x-special/gnome-copied-files");
  return format;
}

wxDataFormat CRemoteFilesDataObject::GetPreferredFormat(Direction) const { return UriListFormat(); }

size_t CRemoteFilesDataObject::GetFormatCount(Direction dir) const {
  if (dir == Set) return 0;
  return use_ == kClipboard ? 2 : 1;
}

void CRemoteFilesDataObject::GetAllFormats(wxDataFormat* formats, Direction dir) const {
  if (dir == Set) return;
  formats[0] = UriListFormat();
  if (use_ == kClipboard) formats[1] = GnomeCopiedFilesFormat();
}

std::string CRemoteFilesDataObject::Render(const wxDataFormat& format) const {
  bool uri_list = format == UriListFormat();
  bool gnome = use_ == kClipboard && format == GnomeCopiedFilesFormat();
  if (!uri_list && !gnome) return std::string();
  // Our own local pane or queue list under a drag takes the paths and runs
  // its own job.
  bool own_target = use_ == kDrag && DragOverLocalTarget;
  if (!own_target && !WaitForRemoteCopies(state_.get())) return std::string();
  if (uri_list) return BuildUriList(state_->paths);
  std::string text = "copy";
  for (const std::string& path : state_->paths) text += "\n" + FileUriFromPath(path);
  return text;
}

size_t CRemoteFilesDataObject::GetDataSize(const wxDataFormat& format) const {
  return Render(format).size();
}

bool CRemoteFilesDataObject::GetDataHere(const wxDataFormat& format, void* buf) const {
  std::string data = Render(format);
  if (data.empty()) return false;
  memcpy(buf, data.data(), data.size());
  return true;
}

bool CRemoteFilesDataObject::SetData(const wxDataFormat&, size_t, const void*) { return false; }
