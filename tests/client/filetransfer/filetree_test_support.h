// Test helpers for the remote folder tree: a view that records what the
// model asks of its widget, and a relay that puts a scripted SFTP server
// behind the in-process host's channel end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/filetransfer/filetreemodel.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace kvtest {
namespace filetree {

// One row of the list as the model handed it over.
struct ListRow {
  // Values are copied out of the CFileEntry, so a row stays usable after the model has dropped the
  // entry.
  std::string name;
  uint32_t folder;
  uint64_t size;
  uint32_t mode;
};

// Keeps the set of nodes that currently have an item and checks later calls against it: changing,
// expanding or selecting a node that was never inserted, or already deleted, fails the test.
class RecordingTreeView : public FileTreeView {
 public:
  // Must be set before the first SelectItem, which calls back into it.
  FileTreeModel* model = nullptr;
  FileTreeNode* selected = nullptr;
  std::set<FileTreeNode*> items;
  std::vector<ListRow> list;
  // Counts each filling, so a refill with identical rows can still be noticed.
  int fills = 0;
  bool list_enabled = true;
  bool tree_enabled = true;
  // Receives texts from both OnFolderShown and SetIdleStatusText, in the order they came.
  std::vector<std::string> idle_texts;
  std::string shown_folder;
  int open_failed = 0;
  int close_posts = 0;
  int clock_starts = 0;
  int clock_stops = 0;
  // This and windows are answers the test chooses for the model's questions, not recordings.
  bool close_window_setting = false;
  int windows = 1;

  std::vector<std::string> ListNames() const {
    std::vector<std::string> names;
    for (const auto& row : list) names.push_back(row.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The pointer leads into list and is valid only until the next fill or clear. Null means there
  // is no such row.
  const ListRow* Row(const std::string& name) const {
    for (const auto& row : list)
      if (row.name == name) return &row;
    return nullptr;
  }
  std::string LastIdle() const { return idle_texts.empty() ? "" : idle_texts.back(); }

  void OnItemInserted(FileTreeNode* node, size_t) override { items.insert(node); }
  // Takes the whole subtree, children first, as deleting a tree item also removes those below it.
  // If a child was selected, selected becomes null without a notification to the model.
  void OnItemDeleting(FileTreeNode* node) override {
    for (auto& child : node->children) OnItemDeleting(child.get());
    items.erase(node);
    if (selected == node) selected = nullptr;
  }
  void OnItemImageChanged(FileTreeNode* node) override { EXPECT_TRUE(items.count(node)); }
  void OnItemExpand(FileTreeNode* node) override { EXPECT_TRUE(items.count(node)); }
  // As the tree control does: a change of selection notifies.
  void SelectItem(FileTreeNode* node) override {
    EXPECT_TRUE(items.count(node));
    // Selecting the same node again is silent. The new node is stored before the model is told, so
    // a nested call for it ends here instead of looping.
    if (node == selected) return;
    selected = node;
    model->OnSelectionChanged(node);
  }
  void ClearList() override { list.clear(); }
  void EnableList(bool on) override { list_enabled = on; }
  void FillList(const std::vector<CFileEntry*>& entries) override {
    list.clear();
    for (const CFileEntry* e : entries) list.push_back({e->name, e->folder, e->size, e->mode});
    // Filling also enables the list, while ClearList leaves that state alone.
    list_enabled = true;
    fills++;
  }
  void EnableTree(bool on) override { tree_enabled = on; }
  void OnFolderShown(const std::string& folder, const std::string& idle_text) override {
    shown_folder = folder;
    idle_texts.push_back(idle_text);
  }
  void SetIdleStatusText(const std::string& text) override { idle_texts.push_back(text); }
  void UpdateFirewallStatus(int) override {}
  void OnOpenFolderFailed() override { open_failed++; }
  void PostCloseFrame() override { close_posts++; }
  void OnSessionClockStart() override { clock_starts++; }
  void OnSessionClockStop() override { clock_stops++; }
  void OnBusyChanged(bool) override {}
  bool CloseWindowOnSessionClose() override { return close_window_setting; }
  int TopLevelWindowCount() override { return windows; }
};

// Copies bytes both ways between two streams; when either ends, both go.
class StreamRelay {
 public:
  // The relay takes over both streams and gives them its own address as callback context, so it
  // can be neither copied nor moved.
  StreamRelay(SshStream a, SshStream b) : a_(a), b_(b) {
    ssh_stream_set_callback(a_, OnA, this);
    ssh_stream_set_callback(b_, OnB, this);
  }
  ~StreamRelay() { Drop(); }
  StreamRelay(const StreamRelay&) = delete;
  StreamRelay& operator=(const StreamRelay&) = delete;

 private:
  static void OnA(SshStreamNotification, void* context) {
    auto* r = static_cast<StreamRelay*>(context);
    r->Pump(r->a_, r->b_);
  }
  static void OnB(SshStreamNotification, void* context) {
    auto* r = static_cast<StreamRelay*>(context);
    r->Pump(r->b_, r->a_);
  }
  // Reads until the source has nothing more for now (negative), then waits for the next callback.
  // Zero is the end of the stream and closes both sides. A waiting block of 70000 bytes needs at
  // least two passes, as the buffer holds 65536.
  void Pump(SshStream from, SshStream to) {
    unsigned char buffer[65536];
    while (a_ && b_) {
      int n = ssh_stream_read(from, buffer, sizeof buffer);
      if (n < 0) return;
      if (n == 0) {
        Drop();
        return;
      }
      // No leftover bytes are kept, so a write that takes less than the whole chunk counts as a
      // test failure.
      EXPECT_EQ(n, ssh_stream_write(to, buffer, static_cast<size_t>(n)));
    }
  }
  void Drop() {
    if (a_) ssh_stream_destroy(a_);
    if (b_) ssh_stream_destroy(b_);
    // Cleared handles stop the loop in Pump and make a second Drop, such as the one from the
    // destructor, do nothing.
    a_ = b_ = nullptr;
  }

  SshStream a_;
  SshStream b_;
};

// A scripted server per session of a StreamPairSftpHost: each channel end
// is relayed to a new ScriptedServer whose handler the test gives.
class ScriptedSessions {
 public:
  using Handler = std::function<void(kvtest::sftp::ScriptedServer*, const SshFilexferRequest&)>;

  // The host's callback captures this object, so it has to live as long as the host may open
  // sessions.
  void Install(StreamPairSftpHost* host, Handler handler) {
    handler_ = std::move(handler);
    host->SetServer([this](SshStream channel_end) {
      servers_.push_back(std::make_unique<kvtest::sftp::ScriptedServer>());
      // The plain pointer remains valid when the vector grows, because each server is allocated
      // separately.
      kvtest::sftp::ScriptedServer* s = servers_.back().get();
      s->set_handler([this, s](const SshFilexferRequest& q) { handler_(s, q); });
      relays_.push_back(std::make_unique<StreamRelay>(channel_end, s->TakeClientEnd()));
    });
  }
  size_t sessions() const { return servers_.size(); }
  // Sessions are numbered from 0 in the order they were opened; i must be below sessions().
  kvtest::sftp::ScriptedServer* server(size_t i) { return servers_[i].get(); }
  // Requests of one type and path over every session.
  int Count(unsigned type, const std::string& path) const {
    int n = 0;
    for (const auto& s : servers_)
      for (const auto& q : s->requests)
        if (q.type == type && q.path == path) n++;
    return n;
  }

 private:
  Handler handler_;
  std::vector<std::unique_ptr<StreamRelay>> relays_;
  std::vector<std::unique_ptr<kvtest::sftp::ScriptedServer>> servers_;
};

// Replies of a scripted server.
inline void ReplyName(kvtest::sftp::ScriptedServer* s, uint32_t id,
                      std::vector<SshFilexferName> names) {
  SshFilexferReply y;
  y.type = SSH_FXP_NAME;
  // The client matches replies to requests by this number, so each helper must be given the id of
  // the request it answers.
  y.id = id;
  y.names = std::move(names);
  s->Reply(y);
}
inline void ReplyHandle(kvtest::sftp::ScriptedServer* s, uint32_t id, const std::string& h) {
  SshFilexferReply y;
  y.type = SSH_FXP_HANDLE;
  y.id = id;
  y.handle = h;
  s->Reply(y);
}
inline void ReplyAttrs(kvtest::sftp::ScriptedServer* s, uint32_t id, uint32_t permissions,
                       uint64_t size) {
  SshFilexferReply y;
  y.type = SSH_FXP_ATTRS;
  y.id = id;
  // The flags say which attributes are present; a size or mode without its flag would not count as
  // sent.
  y.attrs.flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS;
  y.attrs.permissions = permissions;
  y.attrs.size = size;
  s->Reply(y);
}
// The permissions also carry the file type, so a folder needs its type bits: 040755 rather than
// 0755.
inline SshFilexferName Name(const std::string& name, uint32_t permissions, uint64_t size = 0) {
  SshFilexferName n;
  n.name = name;
  n.long_name = name;
  n.attrs.flags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_PERMISSIONS;
  n.attrs.permissions = permissions;
  n.attrs.size = size;
  return n;
}

}  // namespace filetree
}  // namespace kvtest
