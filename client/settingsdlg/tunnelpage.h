// What a tunnels settings page does apart from its window: the rows of one
// direction (local or remote tunnels) read from a settings store, Add and
// Edit through the Forwarded Connection dialog with the page's own
// refusals (a listen port already in the list, more than 44 tunnels),
// Remove of the selected rows, and Save, which writes the rows back as the
// direction's only entries.
//
// The dialog and the message boxes come in as callbacks, so that the rules
// run without a display; the defaults are the real dialog's runner (given
// by the window) and the program's message boxes.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/tunnels/tcpforward.h"

class CConfig;

// One row of the list, in the order of its columns.
struct TunnelPageRow {
  std::string name;
  std::string listen_port;
  std::string host;
  std::string port;
  std::string type;         // "tcp" or "ftp"
  std::string application;  // local tunnels only

  bool operator==(const TunnelPageRow& other) const;
};

// String ids of the page's messages and texts.
enum : unsigned int {
  kStrLocalPortInUse = 20004,
  kStrRemotePortInUse = 20005,
  kStrTooManyLocalTunnels = 20006,
  kStrTooManyRemoteTunnels = 20007,
  kStrLocalTunnelsText = 33234,
  kStrRemoteTunnelsText = 33235,
  kStrTunnelPageCaption = 128,
};

// One refusal as the page shows it: the filled text, the caption's string id
// and the icon (MB_ICONINFORMATION).
struct TunnelPageMessage {
  unsigned int text_id = 0;
  std::string text;
  unsigned int caption_id = kStrTunnelPageCaption;
  unsigned int icon = 0;
};
using TunnelPageMessageSink = std::function<void(const TunnelPageMessage& message)>;

// The program's message box (ShowMessageBoxById, or ShowMessageBox for a
// filled text).
void ShowTunnelPageMessage(const TunnelPageMessage& message);

// Rewrites the tunnel entries of both directions as the pages save them
// (the type in its normal form, "tcp" or "ftp"), so that a store read from
// a hand-written file compares equal to what unchanged pages write.
void WriteTunnelsInPageForm(CConfig* store);

class TunnelPageModel {
 public:
  // The most tunnels of one direction.
  static const int kMaxRows = 44;

  explicit TunnelPageModel(bool local);

  bool IsLocal() const { return local_; }
  // The explanation text's string id (33234 or 33235).
  unsigned int ExplanationId() const;

  void SetDialogRunner(TcpForwardRunner runner) { runner_ = std::move(runner); }
  void SetMessageSink(TunnelPageMessageSink sink) { sink_ = std::move(sink); }

  // The tunnels of the direction as rows (at most 44, reading ends at the
  // first entry that cannot be read); a type other than exactly "ftp" is
  // shown as "tcp".  Nothing is selected afterwards.
  void Load(const CConfig& store);
  // Removes every entry id of the direction from the store, sets its count
  // to 0 and writes the rows back in order.
  void Save(CConfig* store) const;

  const std::vector<TunnelPageRow>& rows() const { return rows_; }

  // Selection.  Inserting or replacing a row selects that row alone.
  void Select(int row, bool selected);
  void SelectOnly(int row);
  bool HasSelection() const { return !selected_.empty(); }
  const std::set<int>& selection() const { return selected_; }
  // Edit and Remove are offered exactly while a row is selected.
  bool CanEdit() const { return HasSelection(); }
  bool CanRemove() const { return HasSelection(); }

  // Add: the dialog in the add mode of the direction; after OK the row is
  // appended unless the list is full or another row has the same listen
  // port text (both refused with a message).  True when a row was added.
  bool Add();
  // Edit: the first selected row in the edit mode; after OK it is replaced
  // unless another row has the same listen port text.  True when replaced.
  bool Edit();
  // Remove: deletes the first selected row until none is selected, then
  // selects the row at the index of the last row deleted (the last row
  // when that is past the end; row 0 when nothing was selected).
  void Remove();

 private:
  void Refuse(unsigned int id, const std::string& port) const;
  // The index of a row other than `except` with this listen port text, or
  // -1.
  int FindListenPort(const std::string& port, int except) const;
  static TunnelPageRow RowFromValues(const TcpForwardValues& values, bool local);

  bool local_;
  std::vector<TunnelPageRow> rows_;
  std::set<int> selected_;
  TcpForwardRunner runner_;
  TunnelPageMessageSink sink_;
};
