// The tunnels page's rows and their rules, without the page's window.
#include "client/settingsdlg/tunnelpage.h"

#include <algorithm>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "wxcommon/messagebox.h"

namespace {

// The comparison is exact, so "FTP" or an empty type becomes "tcp".
std::string ShownType(const std::string& type) { return type == "ftp" ? "ftp" : "tcp"; }

}  // namespace

bool TunnelPageRow::operator==(const TunnelPageRow& o) const {
  return name == o.name && listen_port == o.listen_port && host == o.host && port == o.port &&
         type == o.type && application == o.application;
}

void ShowTunnelPageMessage(const TunnelPageMessage& message) {
  // Empty text means the message has nothing to fill in, so the box is looked up by its id alone.
  if (message.text.empty())
    ShowMessageBoxById(message.text_id, message.caption_id, MB_OK, message.icon, 0);
  else
    ShowMessageBox(message.text, LoadResString(message.caption_id).c_str(), MB_OK, message.icon, 0);
}

TunnelPageModel::TunnelPageModel(bool local) : local_(local), sink_(ShowTunnelPageMessage) {}

unsigned int TunnelPageModel::ExplanationId() const {
  return local_ ? kStrLocalTunnelsText : kStrRemoteTunnelsText;
}

void TunnelPageModel::Load(const CConfig& store) {
  rows_.clear();
  selected_.clear();
  // The loop stops at the first unreadable entry: if 0 and 1 can be read but 2 cannot, entry 3 is
  // never tried. A later Save then drops it from the store too, because Save clears the whole
  // range.
  for (int n = 0; n < kMaxRows; ++n) {
    TunnelPageRow row;
    if (!store.ReadTunnelSetting(local_, n, &row.type, &row.listen_port, &row.host, &row.port,
                                 &row.application, &row.name))
      break;
    row.type = ShownType(row.type);
    // Only local tunnels carry an application; clearing it here gives loaded rows the same form as
    // those from RowFromValues.
    if (!local_) row.application.clear();
    rows_.push_back(std::move(row));
  }
}

void TunnelPageModel::Save(CConfig* store) const {
  int first = local_ ? setting::kFirstLocalTunnel : setting::kFirstRemoteTunnel;
  // Every entry id of the direction goes, not only those up to the first
  // gap, so that no entry from before comes back behind the new ones.
  for (int id = first; id < first + setting::kMaxTunnelEntries; ++id) store->RemoveSetting(id);
  // WriteTunnelSetting is handed no index, so the place of each entry is left to the store. The
  // old ids and the count must therefore be cleared before the first row is written; clearing
  // afterwards would erase the new rows.
  store->SetInt(local_ ? setting::kNumberOfLocalTunnels : setting::kNumberOfRemoteTunnels, 0);
  for (const TunnelPageRow& r : rows_) {
    store->WriteTunnelSetting(local_, r.type.c_str(), r.listen_port.c_str(), r.host.c_str(),
                              r.port.c_str(), local_ ? r.application.c_str() : "", r.name.c_str());
  }
}

// A plain Load and Save per direction, needing neither a dialog runner nor a message sink. What
// Load does not take in is gone from the store afterwards.
void WriteTunnelsInPageForm(CConfig* store) {
  for (bool local : {true, false}) {
    TunnelPageModel page(local);
    page.Load(*store);
    page.Save(store);
  }
}

void TunnelPageModel::Select(int row, bool selected) {
  // Out-of-range rows are ignored because Edit and Remove index rows_ with the selected numbers
  // without checking them again.
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  if (selected)
    selected_.insert(row);
  else
    selected_.erase(row);
}

void TunnelPageModel::SelectOnly(int row) {
  selected_.clear();
  if (rows_.empty()) return;
  // The index is clamped into the list: with 3 rows, 5 selects row 2 and -1 selects row 0. The
  // empty list has to be handled first, since it has no row to clamp to.
  row = std::max(0, std::min(row, static_cast<int>(rows_.size()) - 1));
  selected_.insert(row);
}

void TunnelPageModel::Refuse(unsigned int id, const std::string& port) const {
  if (!sink_) return;
  TunnelPageMessage message;
  message.text_id = id;
  // Without a port the text stays empty, which tells ShowTunnelPageMessage to use the id.
  if (!port.empty()) message.text = FormatResString(id, {port});
  message.icon = MB_ICONINFORMATION;
  sink_(message);
}

// Ports are compared as text, not as numbers, so "80" and "080" count as different. Passing -1 as
// `except` matches no index and so checks the whole list.
int TunnelPageModel::FindListenPort(const std::string& port, int except) const {
  for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
    if (i != except && rows_[i].listen_port == port) return i;
  return -1;
}

TunnelPageRow TunnelPageModel::RowFromValues(const TcpForwardValues& v, bool local) {
  return TunnelPageRow{v.name, v.listen_port,         v.host,
                       v.port, ShownType(v.protocol), local ? v.application : std::string()};
}

bool TunnelPageModel::Add() {
  TcpForwardValues values;
  if (!runner_ || !runner_(local_ ? kTcpForwardAddLocal : kTcpForwardAddRemote, &values))
    return false;
  // Both refusals come after the dialog has been accepted, so the values typed there are discarded
  // and the list and selection stay as they were.
  if (static_cast<int>(rows_.size()) >= kMaxRows) {
    Refuse(local_ ? kStrTooManyLocalTunnels : kStrTooManyRemoteTunnels, "");
    return false;
  }
  if (FindListenPort(values.listen_port, -1) >= 0) {
    Refuse(local_ ? kStrLocalPortInUse : kStrRemotePortInUse, values.listen_port);
    return false;
  }
  rows_.push_back(RowFromValues(values, local_));
  SelectOnly(static_cast<int>(rows_.size()) - 1);
  return true;
}

bool TunnelPageModel::Edit() {
  if (selected_.empty() || !runner_) return false;
  // The set is ordered, so with several rows selected the one with the lowest index is edited.
  int index = *selected_.begin();
  const TunnelPageRow& row = rows_[index];
  TcpForwardValues values;
  values.name = row.name;
  values.listen_port = row.listen_port;
  values.host = row.host;
  values.port = row.port;
  values.protocol = ShownType(row.type);
  values.application = row.application;
  if (!runner_(local_ ? kTcpForwardEditLocal : kTcpForwardEditRemote, &values)) return false;
  // The edited row is left out of the search so that it can keep its own listen port.
  if (FindListenPort(values.listen_port, index) >= 0) {
    Refuse(local_ ? kStrLocalPortInUse : kStrRemotePortInUse, values.listen_port);
    return false;
  }
  rows_[index] = RowFromValues(values, local_);
  SelectOnly(index);
  return true;
}

// Deletes from the lowest selected index up, renumbering the remaining selection after each erase.
// With rows A B C D and 1 and 3 selected, B goes, 3 becomes 2, then D goes at index 2. A and C
// remain, and SelectOnly(2) is clamped to row 1, which is C.
void TunnelPageModel::Remove() {
  int last = 0;
  while (!selected_.empty()) {
    int index = *selected_.begin();
    selected_.erase(selected_.begin());
    rows_.erase(rows_.begin() + index);
    // The rows below move up by one, and so does their selection.
    std::set<int> moved;
    for (int s : selected_) moved.insert(s > index ? s - 1 : s);
    selected_.swap(moved);
    last = index;
  }
  SelectOnly(last);
}
