// The remote folder tree of a file-transfer window without its widget: the
// window's SFTP session, the folders visited so far (one entry cache per
// item), the busy flag with its pending item, and the browsing chain of
// requests.  The widget mirrors the items through FileTreeView; tests
// drive the model headless against our in-process server.
//
// Every request is asynchronous and continues in a callback from the event
// loop.  A callback's record holds a weak reference to the model and the
// session it was made in: replies that arrive after the model has gone, or
// after their session ended, are dropped (their records freed).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/fileentry.h"
#include "client/filetransfer/sftpsessionhost.h"
#include "qsh32/sftp/sshfileclient.h"

// --- Remote paths ('/' separated) -----------------------------------------

// out = folder + '/' (unless the folder ends with one) + name; false, out
// untouched, for an empty folder or the names "." and "..".
bool AppendPathComponent(const std::string& folder, const std::string& name, std::string* out);
// Whether `path` lies inside `base` (one leading '/' skipped on each); out
// (may be null) gets the rest after the base and its '/' ("" when equal).
// A base of fewer than two components contains nothing.
bool GetRelativePath(const std::string& base, const std::string& path, std::string* out);

// --- Status texts ------------------------------------------------------------

// Appends (after a blank when text is not empty) the text of an SFTP
// status and returns true; false, text untouched, for 0 and 1.
bool FormatStatus(std::string* text, int status);
// Status pane 6: "%02d:%02d:%02d" of total hours, minutes and seconds.
std::string FormatSessionElapsed(int64_t seconds);

// --- Item images --------------------------------------------------------------

enum FileTreeItemState {
  kTreeItemNormal = 0,
  kTreeItemFailed = 2,
  kTreeItemReading = 3,
  kTreeItemUnread = 4,
};
// The image and selected image of an item state (linked: the folder entry
// carries kModeLinkedFolder).  Ten images in all.
void FileTreeItemImages(int state, bool linked, int* image, int* selected_image);
constexpr int kFileTreeImageCount = 10;

// --- The close of a session ----------------------------------------------------

struct SessionCloseFacts {
  bool app_disconnected = false;  // the whole connection reported closed
  bool user_closed = false;
  bool has_connection = false;
  bool ssh2 = false;
  bool disconnect_requested = false;
  bool close_frame_after = false;      // CloseSession(true) asked for it
  bool close_window_setting = false;   // CloseWindowOnSessionClose
  int top_level_windows = 0;
};
struct SessionCloseAction {
  bool clean_up = false;       // drop the client, disable, idle text 33164
  bool show_exit_box = false;  // box 34005 with the exit value
  bool close_frame = false;    // post a close to the frame
};
SessionCloseAction DecideSessionClose(const SessionCloseFacts& facts);

// --- Items ---------------------------------------------------------------------

struct FileTreeNode {
  std::string label;
  FileTreeNode* parent = nullptr;
  // In sorted order (labels ignoring case, then exactly).
  std::vector<std::unique_ptr<FileTreeNode>> children;
  CFileEntryList cache;
  int image = 0;
  int selected_image = 0;
  // The widget's own handle of the mirrored item.
  void* view_data = nullptr;

  bool IsLinked() const {
    return cache.GetFolderEntry() && (cache.GetFolderEntry()->mode & kModeLinkedFolder);
  }
};

// What the model asks of its widget and window.  Every call is made on the
// GUI thread from the model's operations and callbacks.
class FileTreeView {
 public:
  virtual ~FileTreeView() = default;
  // A new item (parent none: the top item) at `index` among its siblings.
  virtual void OnItemInserted(FileTreeNode* node, size_t index) = 0;
  // The item and its subtree are about to be deleted.
  virtual void OnItemDeleting(FileTreeNode* node) = 0;
  virtual void OnItemImageChanged(FileTreeNode* node) = 0;
  virtual void OnItemExpand(FileTreeNode* node) = 0;
  // Select the item in the widget; the notification that follows comes
  // back through FileTreeModel::OnSelectionChanged.
  virtual void SelectItem(FileTreeNode* node) = 0;
  // The list: emptied, enabled/disabled, or filled with these entries
  // (owned by the model's caches), then sorted and counted.
  virtual void ClearList() = 0;
  virtual void EnableList(bool on) = 0;
  virtual void FillList(const std::vector<CFileEntry*>& entries) = 0;
  virtual void EnableTree(bool on) = 0;
  // The frame: a folder was listed (idle text, combo); the idle text; the
  // firewall pane; an explicit navigation failed; a close of the frame.
  virtual void OnFolderShown(const std::string& folder, const std::string& idle_text) = 0;
  virtual void SetIdleStatusText(const std::string& text) = 0;
  virtual void UpdateFirewallStatus(int on) = 0;
  virtual void OnOpenFolderFailed() = 0;
  virtual void PostCloseFrame() = 0;
  // The session clock: the client became ready (start timer 2) or the
  // session ended (stop it, empty pane 6).
  virtual void OnSessionClockStart() = 0;
  virtual void OnSessionClockStop() = 0;
  // The busy cursor.
  virtual void OnBusyChanged(bool busy) = 0;
  // Settings and the application as the close rule needs them.
  virtual bool CloseWindowOnSessionClose() = 0;
  virtual int TopLevelWindowCount() = 0;
};

class FileTreeModel : public SftpSessionEvents {
 public:
  // Neither is owned; both outlive the model.
  FileTreeModel(SftpSessionHost* host, FileTreeView* view);
  // Detaches from the host and destroys the client; replies still out are
  // dropped.
  ~FileTreeModel() override;
  FileTreeModel(const FileTreeModel&) = delete;
  FileTreeModel& operator=(const FileTreeModel&) = delete;

  // Session.
  int StartSession();
  void CloseSession(bool close_frame);
  bool IsSessionOpen();
  SshFileClient GetFileClient() const { return client_; }
  std::string GetCurrentFolder() const { return current_folder_; }
  std::string GetHomeFolder() const { return home_folder_; }
  // Set by the session from the server's answer; tests set it directly.
  void SetHomeFolder(const std::string& path) { home_folder_ = path; }
  void SetInitialFolder(const std::string& path) { initial_folder_ = path; }
  bool IsBusy() const { return busy_; }
  int64_t SessionStartTime() const { return session_start_; }

  // Navigation and view (null path: the home folder / the current item).
  void OpenFolder(const char* path);
  void GoToFolder(const std::string& path);
  void GoUp();
  void GoToRoot();
  void Refresh(const char* path);
  void ResetTree(bool root_shown, const char* path);
  bool IsRootShown() const { return root_shown_; }
  void SetRootShown(bool on) { root_shown_ = on; }
  bool GetShowHidden() const { return show_hidden_; }
  // Stores the flag; with an open session, refreshes the current folder.
  void SetShowHidden(bool on);
  bool SelectChildByName(const std::string& name);
  bool IsExplicitNavigation() const { return explicit_navigation_; }

  // The widget's selection notification (TVN_SELCHANGED).
  void OnSelectionChanged(FileTreeNode* node);

  // Items and caches.
  FileTreeNode* GetTopItem() const { return top_.get(); }
  FileTreeNode* GetCurrentItem() const { return current_; }
  FileTreeNode* GetPendingItem() const { return pending_; }
  std::string GetItemPath(const FileTreeNode* node) const;
  // Drops every item and its cache (the widget is being emptied).
  void ClearItems() { ClearTree(); }
  FileTreeNode* FindOrInsertPath(const std::string& path, CFileEntry* entry, bool reading);
  FileTreeNode* AddFolder(const std::string& path, int64_t mtime, uint32_t mode, bool reading);
  int AddFile(const std::string& path, uint64_t size, int64_t mtime, uint32_t mode);
  void SetItemIcon(FileTreeNode* node, int state);
  void FillList(FileTreeNode* node);
  void SetBusy(bool on);

  // Shows a box (not for status 3) and the idle text; whether the status
  // was an error.
  bool ReportError(const char* text, int status);

  // SftpSessionEvents.
  void OnSftpSessionUp(bool success, const std::string& reason) override;
  void OnSftpSessionClosed(uint32_t exit_value) override;

 private:
  struct Request;
  struct Anchor;
  Request* NewRequest(const std::string& path = std::string());
  // The request's model when it still matters (alive, same session).
  static FileTreeModel* Live(Request* request);

  static void CBFileClientReady(void* context);
  static void CBGetHomeRealPath(SshFileClientError status, const char* name, const char* long_name,
                                const SshFileAttributesStruct* attributes, const char* error_msg,
                                const char* lang, void* context);
  static void CBGetRealPath(SshFileClientError status, const char* name, const char* long_name,
                            const SshFileAttributesStruct* attributes, const char* error_msg,
                            const char* lang, void* context);
  static void CBOpenDir(SshFileClientError status, SshFileHandle handle, const char* error_msg,
                        const char* lang, void* context);
  static void CBReadDir(SshFileClientError status, const char* name, const char* long_name,
                        const SshFileAttributesStruct* attributes, const char* error_msg,
                        const char* lang, void* context);
  static void CBStat(SshFileClientError status, const SshFileAttributesStruct* attributes,
                     const char* error_msg, const char* lang, void* context);
  static void CBFileStatus(SshFileClientError status, const char* error_msg, const char* lang,
                           void* context);

  void DestroyClient();
  void ClearTree();
  void DeleteNode(FileTreeNode* node);
  void RequestListing();
  void EndListing();
  void OnOpenDirDone(int status, SshFileHandle handle);
  void OnEntry(const std::string& name, const SshFileAttributesStruct* attributes);
  void OnLinkStat(const std::string& path, const SshFileAttributesStruct* attributes);
  FileTreeNode* FindChild(FileTreeNode* parent, const std::string& label) const;
  FileTreeNode* InsertChild(FileTreeNode* parent, const std::string& label);
  std::string TopLabel() const;
  bool Contains(const FileTreeNode* ancestor, const FileTreeNode* node) const;

  SftpSessionHost* host_;
  FileTreeView* view_;
  std::shared_ptr<Anchor> anchor_;
  uint64_t session_id_ = 0;

  SshFileClient client_ = nullptr;
  SshFileHandle dir_handle_ = nullptr;
  bool session_open_ = false;
  bool closing_ = false;
  bool user_closed_ = false;
  bool close_frame_after_ = false;
  bool busy_ = false;
  bool explicit_navigation_ = false;
  bool root_shown_ = false;
  bool show_hidden_ = false;
  int64_t session_start_ = 0;
  std::string current_folder_;
  std::string home_folder_;
  std::string initial_folder_;
  std::string pending_open_;
  // The folder whose listing is being read (the stat replies of its links
  // may come after the listing ended).
  std::string listing_folder_;

  std::unique_ptr<FileTreeNode> top_;
  FileTreeNode* current_ = nullptr;
  FileTreeNode* pending_ = nullptr;
};
