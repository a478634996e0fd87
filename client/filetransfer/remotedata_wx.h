// What a remote drag and a remote clipboard copy hand to the desktop: the
// local temporary copies of remote files, as "file://" URIs
// (text/uri-list, and x-special/gnome-copied-files "copy" on the
// clipboard).  The data is made only when a peer asks for it, and only
// from complete copies: a request waits (serving the event loop) until
// the job that downloads them has ended, and a failed download offers
// nothing, so the peer's paste or drop fails instead of taking partial
// files.
//
// The job and the data meet through a RemoteCopyState both hold: the job
// reports its end there (success or not) and may be gone long before the
// clipboard lets go of the data.
#pragma once

#include <wx/dataobj.h>

#include <memory>
#include <string>

#include "client/filetransfer/remotecopystate.h"

// Waits (serving the event loop) until the state's job has ended; starts
// it first when it was not started.  True when every copy is complete.
bool WaitForRemoteCopies(RemoteCopyState* state);

// The data of the drag (mode 0) and of the clipboard (mode 1).  In a drag
// over one of our own local drop targets (DragOverLocalTarget) the paths
// are given without downloading: that target runs its own job.
class CRemoteFilesDataObject : public wxDataObject {
 public:
  enum Use { kDrag, kClipboard };
  CRemoteFilesDataObject(std::shared_ptr<RemoteCopyState> state, Use use);

  wxDataFormat GetPreferredFormat(Direction dir = Get) const override;
  size_t GetFormatCount(Direction dir = Get) const override;
  void GetAllFormats(wxDataFormat* formats, Direction dir = Get) const override;
  size_t GetDataSize(const wxDataFormat& format) const override;
  bool GetDataHere(const wxDataFormat& format, void* buf) const override;
  bool SetData(const wxDataFormat& format, size_t len, const void* buf) override;

  // The bytes offered in a format ("" when nothing is offered); waits for
  // the copies as a peer's request does.
  std::string Render(const wxDataFormat& format) const;

  static wxDataFormat UriListFormat();
  static wxDataFormat GnomeCopiedFilesFormat();

 private:
  std::shared_ptr<RemoteCopyState> state_;
  Use use_;
};
