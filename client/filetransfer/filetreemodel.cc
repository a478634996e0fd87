// The remote folder tree's model: session chain, caches and browsing.
#include "client/filetransfer/filetreemodel.h"

#include <string.h>
#include <strings.h>
#include <time.h>

#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "wxcommon/messagebox.h"

// Keeps the remote folders as nodes with cached entries and fills them through a chain of
// asynchronous SFTP requests. A session start leads to the home folder's real path, then
// ResetTree, OpenFolder, opendir, one readdir per entry, a stat for links, and the fill of the
// view's list; the reply to the directory's close turns busy off. Replies carry a Request, and
// Live drops those of an ended session. The steps share current_ (the node shown), pending_ (a
// selection made while busy) and pending_open_ (the folder asked for).
#define SSH_DEBUG_MODULE "winFileTree"

namespace {

constexpr unsigned kStrConnectedTo = 33161;
constexpr unsigned kStrErrorClosingDir = 33162;
constexpr unsigned kStrSessionFailed = 33163;
constexpr unsigned kStrChannelClosed = 33164;
constexpr unsigned kStrErrorCaption = 33208;
constexpr unsigned kStrErrorScanning = 33303;
constexpr unsigned kStrServerExited = 34005;
// Attribute flags of a link target's stat: size, permissions and times.
constexpr unsigned kLinkStatFlags = 0x25;

bool HiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

}  // namespace

// --- Remote paths -----------------------------------------------------------------

bool AppendPathComponent(const std::string& folder, const std::string& name, std::string* out) {
  // The refusal of the two dot names is what keeps a listing's own "." and ".." entries out of the
  // tree. On false, out is left untouched.
  if (folder.empty() || name == "." || name == "..") return false;
  *out = folder;
  // Only a missing slash is added: "/" and "etc" give "/etc", "/home/ann" and "src" give
  // "/home/ann/src".
  if (out->back() != '/') *out += '/';
  *out += name;
  return true;
}

bool GetRelativePath(const std::string& base, const std::string& path, std::string* out) {
  size_t b = (!base.empty() && base[0] == '/') ? 1 : 0;
  size_t p = (!path.empty() && path[0] == '/') ? 1 : 0;
  std::string rb = base.substr(b);
  std::string rp = path.substr(p);
  // A base of fewer than two components does not match, not even itself. With a home such as
  // "/root", OpenFolder therefore switches to the tree that starts at "/".
  if (rb.find('/') == std::string::npos) return false;
  if (rp.compare(0, rb.size(), rb) != 0) return false;
  if (rp.size() == rb.size()) {
    if (out) out->clear();
    return true;
  }
  // The match has to end at a component boundary: "/home/anna" starts with "/home/ann" but is not
  // inside it.
  if (rp[rb.size()] != '/') return false;
  if (out) *out = rp.substr(rb.size() + 1);
  return true;
}

// --- Status texts ---------------------------------------------------------------------

bool FormatStatus(std::string* text, int status) {
  // End of file is how a listing normally finishes, so it counts as no error, and the text stays
  // as it was.
  if (status == SSH_FX_OK || status == SSH_FX_EOF) return false;
  static const struct {
    int status;
    unsigned id;
  } kTexts[] = {{2, 33165}, {3, 33166}, {4, 33167}, {5, 33168}, {7, 33169}, {8, 33311}};
  // The general text with the number is the fallback; a status found in the table replaces it.
  std::string message = FillResString(LoadResString(33170), {status});
  for (const auto& t : kTexts)
    if (t.status == status) message = LoadResString(t.id);
  if (!text->empty()) *text += ' ';
  *text += message;
  return true;
}

std::string FormatSessionElapsed(int64_t seconds) {
  // Negative spans count as zero. 3725 seconds give 01:02:05, and the hours simply grow wider:
  // 360000 seconds give 100:00:00.
  if (seconds < 0) seconds = 0;
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
           static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buffer;
}

// --- Item images ----------------------------------------------------------------------

void FileTreeItemImages(int state, bool linked, int* image, int* selected_image) {
  // These numbers are positions in the list built by MakeFileTreeImageList. The three special
  // states look the same selected or not; a normal folder shows the open picture when selected.
  switch (state) {
    case kTreeItemFailed:
      *image = *selected_image = linked ? 7 : 2;
      return;
    case kTreeItemReading:
      *image = *selected_image = linked ? 9 : 3;
      return;
    case kTreeItemUnread:
      *image = *selected_image = linked ? 6 : 4;
      return;
    default:
      *image = linked ? 5 : 0;
      *selected_image = linked ? 8 : 1;
  }
}

// --- The close of a session -----------------------------------------------------------

SessionCloseAction DecideSessionClose(const SessionCloseFacts& f) {
  SessionCloseAction action;
  // With the whole application disconnected the action keeps its defaults, and the caller then
  // leaves the view as it is.
  if (f.app_disconnected) return action;
  action.clean_up = true;
  // The box is for a channel that ended unasked while its SSH2 connection lives on; a close by the
  // user or a requested disconnect stays silent.
  action.show_exit_box = !f.user_closed && f.has_connection && f.ssh2 && !f.disconnect_requested;
  // The setting closes the frame only if another top-level window remains: with one window it
  // stays, with two it goes. An explicit request closes it regardless.
  action.close_frame = f.close_frame_after || (f.close_window_setting && f.top_level_windows > 1);
  return action;
}

// --- The model ---------------------------------------------------------------------------

struct FileTreeModel::Anchor {
  // Set to null by the destructor, so a late reply that still gets hold of the anchor finds no
  // model.
  FileTreeModel* model;
};

// The context of one request: the model (weakly), the session it belongs
// to, and what the reply needs.
struct FileTreeModel::Request {
  std::weak_ptr<Anchor> anchor;
  // The value of session_id_ when the request was sent; Live compares the two.
  uint64_t session = 0;
  std::string path;
  // Set for the readdir chain, so that the directory can be closed even when the model is gone.
  SshFileHandle handle = nullptr;
};

FileTreeModel::FileTreeModel(SftpSessionHost* host, FileTreeView* view)
    : host_(host), view_(view), anchor_(std::make_shared<Anchor>(Anchor{this})) {}

FileTreeModel::~FileTreeModel() {
  // Comes first, so that a reply delivered while the client is being destroyed below finds no
  // model to call into.
  anchor_->model = nullptr;
  host_->Detach(this);
  if (client_) ssh_file_client_destroy(client_);
  client_ = nullptr;
}

FileTreeModel::Request* FileTreeModel::NewRequest(const std::string& path) {
  Request* r = new Request;
  r->anchor = anchor_;
  r->session = session_id_;
  r->path = path;
  return r;
}

// Null when the model is gone, its client is destroyed, or the request is from an earlier session:
// one sent in session 3 is stale once DestroyClient has made it 4. The request itself is not freed
// here; that stays with the callback.
FileTreeModel* FileTreeModel::Live(Request* request) {
  std::shared_ptr<Anchor> anchor = request->anchor.lock();
  FileTreeModel* m = anchor ? anchor->model : nullptr;
  if (!m || !m->client_ || m->session_id_ != request->session) return nullptr;
  return m;
}

void FileTreeModel::DestroyClient() {
  // The number goes up before the client is destroyed, so replies arriving during the destruction
  // are already stale.
  session_id_++;
  if (client_) ssh_file_client_destroy(client_);
  client_ = nullptr;
}

// --- Session ---------------------------------------------------------------------------

int FileTreeModel::StartSession() {
  // client_ is set from here on, before the session counts as open, so a second start during the
  // setup is refused too.
  if (!host_->HasConnection() || session_open_ || client_ || !host_->IsSsh2()) return -1;
  closing_ = false;
  SshStream client_end = nullptr;
  SshStream channel_end = nullptr;
  // The two ends are joined: the file client talks into one and the host connects the other to the
  // SFTP channel.
  ssh_stream_pair_create(&client_end, &channel_end);
  session_id_++;
  client_ = ssh_file_client_wrap(client_end, CBFileClientReady, this);
  if (host_->OpenSftpSession(channel_end, this) != 0) {
    // The client was wrapped around its end before the channel was asked for, so a refusal has to
    // take it down again, or the next start would be refused.
    DestroyClient();
    return -1;
  }
  return 0;
}

bool FileTreeModel::IsSessionOpen() { return host_->HasConnection() && session_open_; }

void FileTreeModel::OnSftpSessionUp(bool success, const std::string& reason) {
  SSH_DEBUG(2, ("CBFileTransferSessionUp()"));
  if (success) {
    session_open_ = true;
    view_->UpdateFirewallStatus(1);
    return;
  }
  // The server's answer, when it gave one, follows the failure.
  std::string text = LoadResString(kStrSessionFailed);
  ShowMessageBox(reason.empty() ? text : text + "\n" + reason, nullptr, MB_OK, MB_ICONERROR, 0);
  view_->SetIdleStatusText(text);
  view_->EnableTree(false);
  view_->EnableList(false);
  // With no client and no open session left, the channel's later close returns early in
  // OnSftpSessionClosed instead of reporting a second time.
  DestroyClient();
}

void FileTreeModel::CBFileClientReady(void* context) {
  FileTreeModel* m = static_cast<FileTreeModel*>(context);
  // The stream ended before the server answered: the server never ran, and
  // the channel's close reports it.
  if (ssh_file_client_get_version(m->client_) == 0) return;
  // Busy stays on through the real-path requests and the first listing. The context here is the
  // model itself, not a Request, so Live is not asked.
  m->SetBusy(true);
  ssh_file_client_realpath(m->client_, ".", CBGetHomeRealPath, m->NewRequest());
  m->session_start_ = time(nullptr);
  m->view_->OnSessionClockStart();
}

void FileTreeModel::CBGetHomeRealPath(SshFileClientError status, const char* name, const char*,
                                      const SshFileAttributesStruct*, const char*, const char*,
                                      void* context) {
  SSH_DEBUG(2, ("CBGetHomeRealPath()"));
  Request* r = static_cast<Request*>(context);
  FileTreeModel* m = Live(r);
  delete r;
  if (!m) return;
  // A failure is reported but does not stop the chain: the home folder becomes empty when no name
  // came, and the tree is reset all the same.
  m->ReportError(nullptr, status);
  m->home_folder_ = StripTrailingSeparator(name ? name : "");
  // A folder set before the session wins over home; null makes ResetTree take home.
  std::string initial = m->initial_folder_;
  m->ResetTree(m->root_shown_, initial.empty() ? nullptr : initial.c_str());
}

void FileTreeModel::CloseSession(bool close_frame) {
  user_closed_ = true;
  initial_folder_.clear();
  if (host_->HasConnection() && session_open_) {
    // A second call while the close is on its way changes nothing, so the first call's close_frame
    // counts. The state is taken down later, in OnSftpSessionClosed.
    if (closing_) return;
    closing_ = true;
    host_->CloseChannel();
    close_frame_after_ = close_frame;
    return;
  }
  session_open_ = false;
}

void FileTreeModel::OnSftpSessionClosed(uint32_t exit_value) {
  SSH_DEBUG(2, ("CBFileTransferSessionClose(exit %d)", static_cast<int>(exit_value)));
  closing_ = false;
  // A channel that failed to come up was handled then; its close says
  // nothing more.
  if (!client_ && !session_open_) return;
  view_->UpdateFirewallStatus(0);
  SessionCloseFacts facts;
  facts.app_disconnected = host_->IsDisconnected();
  facts.user_closed = user_closed_;
  facts.has_connection = host_->HasConnection();
  // The host is asked about protocol and disconnect only while it has a connection; otherwise both
  // facts are false.
  facts.ssh2 = facts.has_connection && host_->IsSsh2();
  facts.disconnect_requested = facts.has_connection && host_->IsDisconnectRequested();
  facts.close_frame_after = close_frame_after_;
  facts.close_window_setting = view_->CloseWindowOnSessionClose();
  facts.top_level_windows = view_->TopLevelWindowCount();
  SessionCloseAction action = DecideSessionClose(facts);
  // The session is over either way: its replies no longer count, and a
  // folder asked for in it is no longer out.
  session_open_ = false;
  DestroyClient();
  // Were the path left here, RequestListing would take the same folder in the next session for one
  // already asked for and send nothing.
  pending_open_.clear();
  explicit_navigation_ = false;
  if (!action.clean_up) return;
  view_->OnSessionClockStop();
  view_->EnableTree(false);
  view_->EnableList(false);
  view_->SetIdleStatusText(LoadResString(kStrChannelClosed));
  SetBusy(false);
  if (action.show_exit_box) {
    ShowMessageBox(FillResString(LoadResString(kStrServerExited), {exit_value}), nullptr, MB_OK,
                   MB_ICONERROR, 0);
  }
  if (action.close_frame) view_->PostCloseFrame();
  close_frame_after_ = false;
}

// --- Errors --------------------------------------------------------------------------------

bool FileTreeModel::ReportError(const char* text, int status) {
  std::string status_text;
  if (!FormatStatus(&status_text, status)) return false;
  // A refused permission goes to the status bar alone; other errors also get a box that starts
  // with the caller's text. Success and end of file return false above, so callers can pass a
  // status unchecked.
  if (status != SSH_FX_PERMISSION_DENIED) {
    std::string message = text ? text : "";
    FormatStatus(&message, status);
    ShowMessageBox(message, LoadResString(kStrErrorCaption).c_str(), MB_OK, MB_ICONEXCLAMATION, 0);
  }
  view_->SetIdleStatusText(status_text);
  return true;
}

// --- Items ------------------------------------------------------------------------------------

std::string FileTreeModel::TopLabel() const {
  return root_shown_ ? "/" : BaseName(home_folder_);
}

FileTreeNode* FileTreeModel::FindChild(FileTreeNode* parent, const std::string& label) const {
  for (auto& child : parent->children)
    if (child->label == label) return child.get();
  return nullptr;
}

FileTreeNode* FileTreeModel::InsertChild(FileTreeNode* parent, const std::string& label) {
  auto node = std::make_unique<FileTreeNode>();
  node->label = label;
  node->parent = parent;
  FileTreeItemImages(kTreeItemUnread, false, &node->image, &node->selected_image);
  size_t index = 0;
  auto& kids = parent->children;
  while (index < kids.size()) {
    int c = strcasecmp(kids[index]->label.c_str(), label.c_str());
    // Sorted without regard to case, ties by byte order: "a" goes after "A" and before "b". The
    // view gets the same index and must keep the same order.
    if (c > 0 || (c == 0 && kids[index]->label > label)) break;
    index++;
  }
  // The node lives on the heap, so this pointer stays good when the vector moves its elements.
  FileTreeNode* raw = node.get();
  kids.insert(kids.begin() + static_cast<long>(index), std::move(node));
  view_->OnItemInserted(raw, index);
  return raw;
}

FileTreeNode* FileTreeModel::FindOrInsertPath(const std::string& path, CFileEntry* entry,
                                              bool reading) {
  // Without an entry this is a lookup and returns null for a missing component. With one, missing
  // folders are created on the way and the last node takes the entry; when null comes back the
  // entry still belongs to the caller.
  if (path.empty()) return nullptr;
  std::string rel;
  // The path is cut down to what lies below the top item: with home "/home/ann" on top,
  // "/home/ann/src" becomes "src", and home itself becomes empty and ends at the top node.
  if (root_shown_) {
    rel = path[0] == '/' ? path.substr(1) : path;
  } else if (!GetRelativePath(home_folder_, path, &rel)) {
    return nullptr;
  }
  // The top item is made on first use, even by a lookup, because ClearTree leaves none.
  if (!top_) {
    top_ = std::make_unique<FileTreeNode>();
    top_->label = TopLabel();
    FileTreeItemImages(kTreeItemUnread, false, &top_->image, &top_->selected_image);
    view_->OnItemInserted(top_.get(), 0);
  }
  FileTreeNode* node = top_.get();
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string component = rel.substr(start, end - start);
    start = end + 1;
    // Doubled or trailing slashes give empty components, which are skipped.
    if (component.empty()) continue;
    FileTreeNode* child = FindChild(node, component);
    if (!child) {
      if (!entry) return nullptr;
      // Going to a path by name, say one through ".ssh", turns hidden names on for the whole
      // model. Otherwise a hidden folder gets no node, so it stays out of both tree and list.
      if (explicit_navigation_ && HiddenName(component)) show_hidden_ = true;
      if (!show_hidden_ && HiddenName(component)) return nullptr;
      child = InsertChild(node, component);
      view_->OnItemExpand(node);
    }
    node = child;
  }
  if (entry) {
    entry->name = node->label;
    node->cache.SetFolderEntry(entry);
    if (reading) {
      SetItemIcon(node, kTreeItemReading);
    } else {
      // A new entry for a folder already read does not mark it unread again.
      SetItemIcon(node, node->cache.IsListed() ? kTreeItemNormal : kTreeItemUnread);
    }
  }
  return node;
}

FileTreeNode* FileTreeModel::AddFolder(const std::string& path, int64_t mtime, uint32_t mode,
                                       bool reading) {
  CFileEntry* entry = new CFileEntry;
  entry->folder = 1;
  entry->mtime = mtime;
  entry->mode = mode;
  FileTreeNode* node = FindOrInsertPath(path, entry, reading);
  // No node took the entry, so it is freed here.
  if (!node) delete entry;
  return node;
}

int FileTreeModel::AddFile(const std::string& path, uint64_t size, int64_t mtime, uint32_t mode) {
  std::string folder;
  std::string name;
  if (!SplitPath(path, &folder, &name)) return -1;
  // The folder has to be in the tree already; it is looked up, not created. A late reply for a
  // folder since removed ends with -1.
  FileTreeNode* node = FindOrInsertPath(folder, nullptr, false);
  if (!node) return -1;
  CFileEntry* entry = new CFileEntry;
  entry->name = name;
  entry->size = size;
  entry->mtime = mtime;
  entry->mode = mode;
  node->cache.AddEntry(entry);
  return 0;
}

std::string FileTreeModel::GetItemPath(const FileTreeNode* node) const {
  if (!node) return std::string();
  std::string tail;
  // The top node's label is left out, since the prefix below stands for it.
  for (const FileTreeNode* n = node; n && n->parent; n = n->parent) tail = n->label + "/" + tail;
  std::string path = (root_shown_ ? std::string("/") : home_folder_ + "/") + tail;
  // The loop leaves a trailing slash: "/home/ann/" plus "src/" loses its last character and gives
  // "/home/ann/src". A result of one or two characters, as for the top of the root tree, becomes
  // "/".
  if (path.size() > 2) return path.substr(0, path.size() - 1);
  return "/";
}

void FileTreeModel::SetItemIcon(FileTreeNode* node, int state) {
  if (!node) return;
  FileTreeItemImages(state, node->IsLinked(), &node->image, &node->selected_image);
  view_->OnItemImageChanged(node);
}

void FileTreeModel::FillList(FileTreeNode* node) {
  if (!node) return;
  // The view gets pointers to the caches' own entries, not copies.
  std::vector<CFileEntry*> entries;
  for (size_t i = 0; i < node->cache.size(); i++) {
    CFileEntry* e = node->cache.at(i);
    if (show_hidden_ || (!e->name.empty() && !HiddenName(e->name))) entries.push_back(e);
  }
  // Child folders need no filter by name here, because FindOrInsertPath decides about hidden ones
  // when their nodes are made.
  for (auto& child : node->children)
    if (child->cache.GetFolderEntry()) entries.push_back(child->cache.GetFolderEntry());
  view_->FillList(entries);
  explicit_navigation_ = false;
  std::string idle =
      FillResString(LoadResString(kStrConnectedTo), {host_->HostName(), current_folder_});
  view_->OnFolderShown(current_folder_, idle);
}

bool FileTreeModel::Contains(const FileTreeNode* ancestor, const FileTreeNode* node) const {
  for (const FileTreeNode* n = node; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

void FileTreeModel::ClearTree() {
  // The view hears of the deletion while the nodes still exist, as it is handed a pointer to one;
  // current_ and pending_ would dangle afterwards.
  if (top_) view_->OnItemDeleting(top_.get());
  top_.reset();
  current_ = nullptr;
  pending_ = nullptr;
}

void FileTreeModel::DeleteNode(FileTreeNode* node) {
  if (node == top_.get()) {
    ClearTree();
    return;
  }
  view_->OnItemDeleting(node);
  // Contains climbs the parent links, so these checks must run before the erase. The current
  // folder may be the node itself or lie deep below it.
  if (Contains(node, current_)) current_ = nullptr;
  if (Contains(node, pending_)) pending_ = nullptr;
  auto& kids = node->parent->children;
  for (auto it = kids.begin(); it != kids.end(); ++it) {
    if (it->get() == node) {
      kids.erase(it);
      return;
    }
  }
}

// --- Busy and selection ------------------------------------------------------------------

void FileTreeModel::SetBusy(bool on) {
  busy_ = on;
  view_->OnBusyChanged(on);
  // Busy is a flag, not a count: one off ends it. A selection noted meanwhile then becomes
  // current, and the list is emptied if that is another folder; nothing is requested here.
  if (on || !pending_) return;
  if (pending_ != current_) view_->ClearList();
  current_ = pending_;
  pending_ = nullptr;
}

void FileTreeModel::OnSelectionChanged(FileTreeNode* node) {
  if (!node) return;
  // While requests are out the choice is only noted, and SetBusy(false) takes it over.
  if (busy_) {
    pending_ = node;
    return;
  }
  current_ = node;
  explicit_navigation_ = false;
  OpenFolder(GetItemPath(node).c_str());
}

bool FileTreeModel::SelectChildByName(const std::string& name) {
  if (!current_) return false;
  FileTreeNode* child = FindChild(current_, name);
  if (!child) return false;
  view_->SelectItem(child);
  return true;
}

// --- Navigation --------------------------------------------------------------------------

void FileTreeModel::ResetTree(bool root_shown, const char* path) {
  // The nodes are freed before path is copied, so path must not point into one of them.
  ClearTree();
  root_shown_ = root_shown;
  std::string target = path ? path : home_folder_;
  std::string name;
  // While hidden names are off, a target whose last component is hidden gives way to home; the
  // components before it are not looked at.
  if (!show_hidden_ && SplitPath(target, nullptr, &name) && HiddenName(name))
    target = home_folder_;
  // Without a client the tree stays empty and busy is left alone, as no reply would come to turn
  // it off.
  if (!client_) return;
  SetBusy(true);
  ssh_file_client_realpath(client_, target.c_str(), CBGetRealPath, NewRequest());
}

void FileTreeModel::CBGetRealPath(SshFileClientError status, const char* name, const char*,
                                  const SshFileAttributesStruct*, const char*, const char*,
                                  void* context) {
  SSH_DEBUG(2, ("CBGetRealPath()"));
  Request* r = static_cast<Request*>(context);
  FileTreeModel* m = Live(r);
  delete r;
  if (!m) return;
  // With no real path there is no folder to show, so tree and list are disabled and the navigation
  // ends here.
  if (status != SSH_FX_OK || !name) {
    m->view_->EnableTree(false);
    m->view_->EnableList(false);
    m->view_->ClearList();
    m->explicit_navigation_ = false;
    m->SetBusy(false);
    return;
  }
  // An answer that is not absolute is replaced by the root.
  std::string folder = name[0] == '/' ? name : "/";
  m->current_folder_ = folder;
  m->OpenFolder(folder.c_str());
}

void FileTreeModel::OpenFolder(const char* path) {
  std::string folder;
  // Absolute paths are taken as they are, others are joined to home: "src" becomes
  // "/home/ann/src". Null, empty, "." and ".." all lead to home itself.
  if (path && path[0] == '/') {
    folder = path;
  } else if (!path || !*path || strcmp(path, ".") == 0 ||
             !AppendPathComponent(home_folder_, path, &folder)) {
    folder = home_folder_;
  }
  current_folder_ = folder;
  // A folder outside home has no place under a top item that stands for home. The tree is rebuilt
  // from "/" and CBGetRealPath comes back here; the root is then shown, so this branch is not
  // taken twice.
  if (!root_shown_ && !GetRelativePath(home_folder_, folder, nullptr)) {
    ResetTree(true, folder.c_str());
    return;
  }
  FileTreeNode* node = FindOrInsertPath(folder, nullptr, false);
  // Busy goes on before the view selects the node: if the view reports that selection back,
  // OnSelectionChanged notes it as pending instead of opening the folder again.
  SetBusy(true);
  if (node) {
    view_->SelectItem(node);
    current_ = node;
    // A folder already read is shown from its cache without asking the server; Refresh is the way
    // to read it anew.
    if (node->cache.IsListed()) {
      FillList(node);
      SetBusy(false);
      return;
    }
    SetItemIcon(node, kTreeItemReading);
  } else {
    // Missing ancestors are created along with the folder. Time and mode are not known yet and
    // start at zero.
    current_ = AddFolder(folder, 0, 0, true);
    if (!current_) {
      // Nothing could be placed: this navigation is over.
      explicit_navigation_ = false;
      SetBusy(false);
      return;
    }
  }
  RequestListing();
}

void FileTreeModel::RequestListing() {
  // The same folder is already asked for, and busy stays on until that reply arrives.
  if (pending_open_ == current_folder_) return;
  if (!client_) {
    SetBusy(false);
    return;
  }
  pending_open_ = current_folder_;
  ssh_file_client_opendir(client_, current_folder_.c_str(), CBOpenDir,
                          NewRequest(current_folder_));
}

void FileTreeModel::GoToFolder(const std::string& path) {
  if (busy_ || explicit_navigation_) return;
  // Lets a hidden component turn hidden names on, and makes a failure call OnOpenFolderFailed. It
  // is cleared when the folder opens, is filled from the cache, or fails.
  explicit_navigation_ = true;
  OpenFolder(path.c_str());
}

void FileTreeModel::GoUp() {
  // The top item has no parent, so going up stops at home when home is the top; GoToRoot leads
  // beyond it.
  if (busy_ || !current_ || !current_->parent) return;
  OpenFolder(GetItemPath(current_->parent).c_str());
}

void FileTreeModel::GoToRoot() {
  if (busy_) return;
  OpenFolder("/");
}

void FileTreeModel::Refresh(const char* path) {
  if (busy_) return;
  FileTreeNode* node = path ? FindOrInsertPath(path, nullptr, false) : current_;
  if (!node) return;
  int64_t mtime = 0;
  uint32_t mode = 0;
  // Time and mode are saved because the entry goes with the node; the new node gets them back
  // below.
  if (CFileEntry* e = node->cache.GetFolderEntry()) {
    mtime = e->mtime;
    mode = e->mode;
  }
  // The path is built from the parent links, so it has to be taken before the node is deleted.
  std::string folder = GetItemPath(node);
  current_folder_ = folder;
  SetBusy(true);
  // Deleting the node drops its cache and those of the folders below it. The one added next is
  // unlisted, which makes OpenFolder ask the server instead of filling from the cache.
  DeleteNode(node);
  current_ = AddFolder(folder, mtime, mode, true);
  OpenFolder(folder.c_str());
}

void FileTreeModel::SetShowHidden(bool on) {
  show_hidden_ = on;
  // Hidden files are cached and filtered at the fill, but hidden folders got no node at all, so
  // switching them on needs a new listing. While busy, Refresh does nothing.
  if (IsSessionOpen() && client_) Refresh(nullptr);
}

// --- The listing chain -----------------------------------------------------------------

void FileTreeModel::CBOpenDir(SshFileClientError status, SshFileHandle handle, const char*,
                              const char*, void* context) {
  SSH_DEBUG(2, ("CBOpenDir()"));
  Request* r = static_cast<Request*>(context);
  FileTreeModel* m = Live(r);
  std::string folder = r->path;
  delete r;
  if (!m) {
    // The reply came too late for the model, but its directory is open and has to be closed all
    // the same.
    if (handle) ssh_file_client_close(handle, nullptr, nullptr);
    return;
  }
  // The folder comes from the request, not from current_folder_, which may have changed since it
  // was sent.
  m->listing_folder_ = folder;
  m->OnOpenDirDone(status, handle);
}

void FileTreeModel::OnOpenDirDone(int status, SshFileHandle handle) {
  // Cleared for success and failure alike, so the same folder can be asked for again.
  pending_open_.clear();
  view_->ClearList();
  if (status != SSH_FX_OK || !handle) {
    if (handle) ssh_file_client_close(handle, nullptr, nullptr);
    SetBusy(false);
    bool was_explicit = explicit_navigation_;
    explicit_navigation_ = false;
    // Shown in the status bar only: a folder the user may not read is no
    // reason for a box.
    std::string status_text;
    // A success without a handle counts as a failure.
    if (FormatStatus(&status_text, status ? status : SSH_FX_FAILURE))
      view_->SetIdleStatusText(status_text);
    if (status == SSH_FX_NO_SUCH_FILE) {
      // The missing folder's item is not read now, and the tree falls back
      // to its top item (also when that is selected already).
      SetItemIcon(current_, kTreeItemFailed);
      current_ = nullptr;
      if (top_) view_->SelectItem(top_.get());
      // If the view reported the selection back, current_ is set again and the top folder is being
      // opened already. If it was selected before and no report came, the open is started by hand.
      if (top_ && !current_ && !busy_) OnSelectionChanged(top_.get());
    } else if (current_) {
      SetItemIcon(current_, kTreeItemFailed);
      view_->SelectItem(current_);
      view_->EnableList(false);
    }
    if (was_explicit) view_->OnOpenFolderFailed();
    return;
  }
  if (current_) view_->SelectItem(current_);
  view_->EnableTree(true);
  // The folder named is open: a hidden name in its listing is no hidden
  // component of that name and turns nothing on.
  explicit_navigation_ = false;
  Request* r = NewRequest(listing_folder_);
  // One request carries the handle through the whole readdir chain and is freed when the chain
  // ends.
  r->handle = handle;
  ssh_file_client_readdir(handle, CBReadDir, r);
}

void FileTreeModel::CBReadDir(SshFileClientError status, const char* name, const char*,
                              const SshFileAttributesStruct* attributes, const char*, const char*,
                              void* context) {
  Request* r = static_cast<Request*>(context);
  FileTreeModel* m = Live(r);
  if (!m) {
    ssh_file_client_close(r->handle, nullptr, nullptr);
    delete r;
    return;
  }
  // End of file reports nothing. Another error is reported and ends the listing as well; the
  // entries read so far stay and are shown.
  m->ReportError(LoadResString(kStrErrorScanning).c_str(), status);
  if (status == SSH_FX_OK && name) {
    // Set again for each entry, since the reply to another opendir may have changed it in between.
    m->listing_folder_ = r->path;
    m->OnEntry(name, attributes);
    ssh_file_client_readdir(r->handle, CBReadDir, r);
    return;
  }
  SshFileHandle handle = r->handle;
  delete r;
  // The old request is gone, so the close gets a new one. CBFileStatus, not EndListing, turns busy
  // off.
  ssh_file_client_close(handle, CBFileStatus, m->NewRequest());
  m->EndListing();
}

void FileTreeModel::OnEntry(const std::string& name, const SshFileAttributesStruct* attributes) {
  std::string full;
  if (!AppendPathComponent(listing_folder_, name, &full)) return;
  // An entry without attributes is read as zeros, matches neither type below and is added as a
  // file of size and time zero.
  SshFileAttributesStruct none{};
  const SshFileAttributesStruct& a = attributes ? *attributes : none;
  switch (a.permissions & kModeTypeMask) {
    case kModeFolder:
      AddFolder(full, a.mtime, a.permissions, false);
      break;
    case kModeLink:
      // The listing describes the link itself, so the target is asked for. The entry appears when
      // that reply comes; a link whose target cannot be read is not added.
      ssh_file_client_stat(client_, full.c_str(), kLinkStatFlags, CBStat, NewRequest(full));
      break;
    default:
      AddFile(full, a.size, a.mtime, a.permissions);
  }
}

void FileTreeModel::EndListing() {
  if (!current_) return;
  // Marked before the fill, so that OpenFolder can use the cache from now on and OnLinkStat knows
  // that late links need a new fill.
  current_->cache.SetListed();
  SetItemIcon(current_, kTreeItemNormal);
  FillList(current_);
}

void FileTreeModel::CBStat(SshFileClientError status, const SshFileAttributesStruct* attributes,
                           const char*, const char*, void* context) {
  SSH_DEBUG(2, ("CBStat()"));
  Request* r = static_cast<Request*>(context);
  FileTreeModel* m = Live(r);
  if (m && status == SSH_FX_OK && attributes) m->OnLinkStat(r->path, attributes);
  delete r;
}

void FileTreeModel::OnLinkStat(const std::string& path, const SshFileAttributesStruct* a) {
  FileTreeNode* parent = nullptr;
  if ((a->permissions & kModeTypeMask) == kModeFolder) {
    // The extra mode flag marks a folder reached through a link; the rest of the mode is the
    // target's.
    FileTreeNode* node = AddFolder(path, a->mtime, a->permissions | kModeLinkedFolder, false);
    parent = node ? node->parent : nullptr;
  } else {
    // The type becomes a link whatever the target is (a pipe or a socket
    // would otherwise get a type that names nothing).
    uint32_t mode = (a->permissions & ~kModeTypeMask) | kModeLink;
    if (AddFile(path, a->size, a->mtime, mode) != 0) return;
    std::string folder;
    SplitPath(path, &folder, nullptr);
    parent = FindOrInsertPath(folder, nullptr, false);
  }
  // A reply after its folder's listing ended: the list shows it too.
  if (parent && parent == current_ && parent->cache.IsListed()) FillList(parent);
}

void FileTreeModel::CBFileStatus(SshFileClientError status, const char*, const char*,
                                 void* context) {
  SSH_DEBUG(2, ("CBFileStatus()"));
  Request* r = static_cast<Request*>(context);
  FileTreeModel* m = Live(r);
  delete r;
  if (!m) return;
  // Busy goes off even if the close failed, and before ReportError can open its box.
  m->SetBusy(false);
  m->ReportError(LoadResString(kStrErrorClosingDir).c_str(), status);
}
