// The tunnel list: columns, the 300 ms refresh, rows written in place or
// rebuilt, and the list's hold on the connection.
#include "client/tunnels/tunnellist_wx.h"

#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/shell/clientapp_wx.h"
#include "wxcommon/wxtext_wx.h"

namespace {

struct ColumnSpec {
  unsigned heading_id;
  int width;
};
const ColumnSpec kColumns[kTunnelListColumns] = {
    {3151, 200},  // Name
    {3099, 200},  // Tunnel source
    {3100, 200},  // Tunnel target
    {3101, 60},   // Protocol
    {3102, 100},  // Status
    {3103, 100},  // Active channels
    {3224, 200},  // Statistics
};

ClientConnection* CurrentConnection() { return CSshClientApp::Get().connection().current(); }

std::vector<std::string> CellsOf(const TunnelRow& row) {
  return std::vector<std::string>(std::begin(row.cells), std::end(row.cells));
}

}  // namespace

CTunnelList::CTunnelList(wxWindow* parent)
    : CListCtrlBase(parent, wxID_ANY, wxLC_REPORT | wxBORDER_SUNKEN), timer_(this) {
  SetFullRowSelect();
  for (int i = 0; i < kTunnelListColumns; ++i)
    AppendColumn(WxTextFromBytes(LoadResString(kColumns[i].heading_id)), wxLIST_FORMAT_LEFT,
                 kColumns[i].width);
  Bind(wxEVT_TIMER, &CTunnelList::OnTimer, this, timer_.GetId());
  // The list's own menu-state event would reach the frame's command rules,
  // which would enable it under its window id: the frame decides instead.
  Bind(wxEVT_UPDATE_UI, [](wxUpdateUIEvent&) {});
  RefreshTunnels(false);
  timer_.Start(kRefreshMs);
}

CTunnelList::~CTunnelList() { timer_.Stop(); }

bool CTunnelList::IsConnected() const { return CurrentConnection() != nullptr; }

int CTunnelList::OnConnected() {
  ClientConnection* connection = CurrentConnection();
  if (!connection) return -1;
  // A frame is told of the same connection more than once (a new window
  // while sessions are open): one hold per connection.
  if (held_ != connection) {
    connection->AddConnectionHold();
    held_ = connection;
  }
  RefreshTunnels(false);
  return 0;
}

void CTunnelList::ReleaseHold() {
  ClientConnection* connection = CurrentConnection();
  // A hold is given back only to the connection it was taken on; a later
  // connection never loses one of its own.
  bool held = connection && held_ == connection;
  held_ = nullptr;
  if (held) connection->ReleaseConnectionHold();
}

bool CTunnelList::HoldsConnection() const {
  return held_ != nullptr && held_ == CurrentConnection();
}

void CTunnelList::OnTimer(wxTimerEvent&) { RefreshTunnels(false); }

void CTunnelList::RefreshTunnels(bool rebuild) {
  if (!state_.Begin(rebuild)) return;
  wxWindow* focus = FindFocus();
  const CConfig* settings = GetSettings();
  const CConfig* global = GetGlobalSettings();
  // Appending selects the new row and focuses the list.  The toolkit
  // activates the window of a control that takes the focus, so the
  // tunnel window would come up over the window the user is typing in:
  // the list does not take it at all while it refreshes.
  refreshing_ = true;
  do {
    TunnelSnapshot snapshot;
    if (ClientConnection* connection = CurrentConnection())
      connection->GetTunnelSnapshot(&snapshot);
    std::vector<TunnelRow> rows;
    if (settings && global) rows = BuildTunnelRows(*settings, *global, snapshot);
    WriteRows(rows, rebuild);
  } while (state_.Again(&rebuild));
  refreshing_ = false;
  if (focus && focus != FindFocus()) focus->SetFocus();
}

void CTunnelList::SetFocus() {
  if (!refreshing_) CListCtrlBase::SetFocus();
}

void CTunnelList::WriteRows(const std::vector<TunnelRow>& rows, bool append) {
  if (append) {
    DeleteAllItems();
    ++rebuilds_;
  }
  for (;;) {
    long written = 0;
    bool mismatch = false;
    for (const TunnelRow& row : rows) {
      std::vector<std::string> cells = CellsOf(row);
      if (append) {
        if (ListInsertRow(this, -1, 0, cells) < 0) continue;
      } else if (!UpdateRow(written, cells)) {
        mismatch = true;
        break;
      }
      ++written;
    }
    if (!mismatch && GetItemCount() <= written) return;
    // A row that no longer matches its tunnel, or rows left over: the list
    // is built again from scratch in this same pass.
    DeleteAllItems();
    ++rebuilds_;
    append = true;
  }
}

bool CTunnelList::UpdateRow(long row, const std::vector<std::string>& texts) {
  if (texts.empty() || row < 0 || row >= GetItemCount()) return false;
  if (GetItemText(row, 0) != WxTextFromBytes(texts[0])) return false;
  for (size_t column = 1; column < texts.size() && static_cast<int>(column) < GetColumnCount();
       ++column) {
    wxString text = WxTextFromBytes(texts[column]);
    if (GetItemText(row, static_cast<int>(column)) != text)
      SetItem(row, static_cast<long>(column), text);
  }
  return true;
}

std::vector<std::string> CTunnelList::RowTexts(long row) const {
  std::vector<std::string> texts;
  if (row < 0 || row >= GetItemCount()) return texts;
  for (int column = 0; column < GetColumnCount(); ++column)
    texts.emplace_back(GetItemText(row, column).utf8_str());
  return texts;
}
