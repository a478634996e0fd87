// The shared helpers of the file-transfer panes: number texts, local file
// operations and the image lists of file icons.
#include "client/filetransfer/filehelpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <vector>

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/res/resstrings.h"
#include "wxcommon/messagebox.h"
#include "wxcommon/wxtext_wx.h"
#include "platform/pathutil.h"

std::string FormatNumberThousands(uint64_t count) {
  using ull = unsigned long long;
  char text[64];
  if (count < 1000)
    snprintf(text, sizeof text, "%llu", static_cast<ull>(count));
  else if (count < 1000000)
    snprintf(text, sizeof text, "%llu,%03llu", static_cast<ull>(count / 1000),
             static_cast<ull>(count % 1000));
  else
    snprintf(text, sizeof text, "%llu,%03llu,%03llu", static_cast<ull>(count / 1000000),
             static_cast<ull>(count / 1000 % 1000), static_cast<ull>(count % 1000));
  return text;
}

std::string FormatByteSize(uint64_t size) {
  char text[64];
  double value = static_cast<double>(size);
  if (size == 0) return "0 Bytes";
  if (size < 1000)
    snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(size));
  else if (size < 1000000)
    snprintf(text, sizeof text, "%.1f KB", value / 1000.0);
  else
    snprintf(text, sizeof text, "%.1f MB", value / 1000000.0);
  return text;
}

bool IsLocalDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool GetFileModifiedTime(const std::string& path, struct timespec* modified) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *modified = info.st_mtim;
  return true;
}

// ---- Delete and copy ----

namespace {

// The names in a folder, without "." and "..".
int ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return errno;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  return 0;
}

int DeletePath(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0 ? 0 : errno;
  std::vector<std::string> names;
  if (int error = ListFolder(path, &names)) return error;
  for (const std::string& name : names)
    if (int error = DeletePath(JoinPath(path, name))) return error;
  return rmdir(path.c_str()) == 0 ? 0 : errno;
}

int CopyFileData(const std::string& source, const std::string& target, const struct stat& info) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
  if (out < 0) {
    int error = errno;
    close(in);
    return error;
  }
  int error = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got && !error;) {
      ssize_t put = write(out, buffer.data() + done, got - done);
      if (put < 0 && errno != EINTR) error = errno;
      if (put > 0) done += put;
    }
    if (error) break;
  }
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (!error) futimens(out, times);
  if (close(out) != 0 && !error) error = errno;
  close(in);
  if (error) unlink(target.c_str());
  return error;
}

class FolderCopier {
 public:
  explicit FolderCopier(wxWindow* owner) : owner_(owner) {}
  int Copy(const std::string& source, const std::string& target);

 private:
  int CopyNew(const std::string& source, const std::string& target, const struct stat& info);
  int CopyFolderEntries(const std::string& source, const std::string& target);
  bool AskReplace(const std::string& target);
  wxWindow* owner_;
};

bool FolderCopier::AskReplace(const std::string& target) {
  std::string name = BaseName(target);
  std::string folder = DirName(target);
  wxWindow* previous = SetMessageBoxOwner(owner_);
  int answer = ShowMessageBox(FormatResString(34900, {name, folder}), LoadResString(34901).c_str(),
                              MB_YESNO, MB_ICONQUESTION, 2);
  SetMessageBoxOwner(previous);
  return answer == IDYES;
}

int FolderCopier::CopyFolderEntries(const std::string& source, const std::string& target) {
  std::vector<std::string> names;
  if (int error = ListFolder(source, &names)) return error;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    if (int error = Copy(JoinPath(source, name), JoinPath(target, name))) return error;
  return 0;
}

int FolderCopier::CopyNew(const std::string& source, const std::string& target,
                          const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    std::vector<char> link(info.st_size > 0 ? info.st_size + 1 : 4096);
    ssize_t length = readlink(source.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    std::string destination(link.data(), std::min<size_t>(length, link.size()));
    return symlink(destination.c_str(), target.c_str()) == 0 ? 0 : errno;
  }
  if (S_ISREG(info.st_mode)) return CopyFileData(source, target, info);
  if (S_ISFIFO(info.st_mode)) return mkfifo(target.c_str(), info.st_mode & 07777) == 0 ? 0 : errno;
  if (!S_ISDIR(info.st_mode)) return ENOTSUP;
  if (mkdir(target.c_str(), 0700) != 0) return errno;
  int error = CopyFolderEntries(source, target);
  chmod(target.c_str(), info.st_mode & 07777);
  return error;
}

int FolderCopier::Copy(const std::string& source, const std::string& target) {
  struct stat info, existing;
  if (lstat(source.c_str(), &info) != 0) return errno;
  if (lstat(target.c_str(), &existing) != 0) return errno == ENOENT ? CopyNew(source, target, info) : errno;
  if (info.st_dev == existing.st_dev && info.st_ino == existing.st_ino) return EINVAL;
  if (S_ISDIR(info.st_mode) && S_ISDIR(existing.st_mode)) return CopyFolderEntries(source, target);
  if (!AskReplace(target)) return 0;
  if (int error = DeletePath(target)) return error;
  return CopyNew(source, target, info);
}

// Whether `inner` is `outer` or lies inside it (both existing).
bool IsInside(const std::string& inner, const std::string& outer) {
  std::unique_ptr<char, decltype(&free)> in(realpath(inner.c_str(), nullptr), free);
  std::unique_ptr<char, decltype(&free)> out(realpath(outer.c_str(), nullptr), free);
  if (!in || !out) return false;
  std::string a = in.get(), b = out.get();
  if (b == "/") return true;
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

}  // namespace

int ShellCopyIntoFolder(wxWindow* owner, const std::string& source, const std::string& folder) {
  std::string trimmed = source;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string name = BaseName(trimmed);
  if (name.empty() || name == "/" || name == "." || name == "..") return EINVAL;
  struct stat info;
  if (lstat(trimmed.c_str(), &info) != 0) return errno;
  if (!IsLocalDirectory(folder)) return ENOTDIR;
  if (S_ISDIR(info.st_mode) && IsInside(folder, trimmed)) return EINVAL;
  return FolderCopier(owner).Copy(trimmed, JoinPath(folder, name));
}

int ShellDeleteFile(wxWindow*, const std::string& path) {
  if (path.empty()) return ENOENT;
  return DeletePath(path);
}

// ---- Properties ----

namespace {

std::string ModifiedText(const struct stat& info) {
  struct tm local;
  char text[64];
  time_t when = info.st_mtim.tv_sec;
  if (!localtime_r(&when, &local) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
    return "";
  return text;
}

std::string ModeText(const struct stat& info) {
  char text[16];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

std::string TypeText(const std::string& path, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return LoadResString(34911);
  if (S_ISDIR(info.st_mode)) return LoadResString(34909);
  std::string type = GetFileTypeName(path);
  return type.empty() ? LoadResString(34910) : type;
}

}  // namespace

bool ShowShellProperties(wxWindow* owner, const std::string& path) {
  struct stat info;
  if (path.empty() || lstat(path.c_str(), &info) != 0) return false;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string name = BaseName(trimmed);
  std::string folder = DirName(trimmed);
  const std::pair<unsigned int, std::string> rows[] = {
      {34903, name},
      {34904, TypeText(trimmed, info)},
      {34905, folder},
      {34906, S_ISDIR(info.st_mode) ? "" : FormatResString(34913, {FormatNumberThousands(info.st_size)})},
      {34907, ModifiedText(info)},
      {34908, ModeText(info)},
  };
  auto* dialog = new wxDialog(owner, wxID_ANY, WxTextFromBytes(FormatResString(34902, {name})));
  auto* grid = new wxFlexGridSizer(2, wxSize(12, 6));
  for (const auto& row : rows) {
    grid->Add(new wxStaticText(dialog, wxID_ANY, WxTextFromBytes(LoadResString(row.first))));
    grid->Add(new wxStaticText(dialog, wxID_ANY, WxTextFromBytes(row.second)));
  }
  auto* close = new wxButton(dialog, wxID_CANCEL, WxTextFromBytes(LoadResString(34912)));
  close->SetDefault();
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(grid, 0, wxALL, 12);
  column->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  column->SetMinSize(wxSize(320, -1));
  dialog->SetSizerAndFit(column);
  dialog->SetEscapeId(wxID_CANCEL);
  dialog->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->Destroy(); }, wxID_CANCEL);
  dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
  dialog->Show();
  return true;
}

// ---- Image lists ----

namespace {

struct SystemImageLists {
  bool created = false;
  bool ok = false;
  std::unique_ptr<wxImageList> large;
  std::unique_ptr<wxImageList> small;
  std::map<std::string, int> by_extension;
};

SystemImageLists& ImageLists() {
  static SystemImageLists lists;
  return lists;
}

// Adds the same picture to both lists; its index, or -1.
int AddArt(const wxArtID& id) {
  SystemImageLists& lists = ImageLists();
  wxBitmap small = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(16, 16));
  wxBitmap large = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(32, 32));
  if (!small.IsOk() || !large.IsOk()) return -1;
  if (small.GetSize() != wxSize(16, 16)) small = wxBitmap(small.ConvertToImage().Rescale(16, 16));
  if (large.GetSize() != wxSize(32, 32)) large = wxBitmap(large.ConvertToImage().Rescale(32, 32));
  int index = lists.small->Add(small);
  lists.large->Add(large);
  return index;
}

// The guessed content type of a name with this extension ("" unknown).
std::string ContentTypeOfExtension(const std::string& extension) {
  if (extension.empty()) return "";
  std::string probe = "a." + extension;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
  std::string result = type && !uncertain ? type : "";
  g_free(type);
  return result;
}

// The themed icon names of a content type, most specific first.
std::vector<std::string> IconNames(const std::string& content_type) {
  std::vector<std::string> names;
  GIcon* icon = g_content_type_get_icon(content_type.c_str());
  if (icon && G_IS_THEMED_ICON(icon))
    for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); *name; ++name)
      names.push_back(*name);
  if (icon) g_object_unref(icon);
  return names;
}

}  // namespace

std::string FileNameExtension(const std::string& name) {
  std::string base = BaseName(name);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = base.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool CreateSystemImageLists() {
  SystemImageLists& lists = ImageLists();
  if (lists.created) return lists.ok;
  lists.created = true;
  lists.small = std::make_unique<wxImageList>(16, 16, true);
  lists.large = std::make_unique<wxImageList>(32, 32, true);
  const wxArtID fixed[] = {wxART_FOLDER, wxART_FOLDER_OPEN, wxART_EXECUTABLE_FILE, wxART_NORMAL_FILE};
  lists.ok = true;
  for (const wxArtID& id : fixed) {
    if (AddArt(id) >= 0) continue;
    lists.ok = false;  // keep the fixed indexes in place
    lists.small->Add(wxBitmap(16, 16));
    lists.large->Add(wxBitmap(32, 32));
  }
  return lists.ok;
}

wxImageList* GetLargeSystemImageList() { return ImageLists().large.get(); }
wxImageList* GetSmallSystemImageList() { return ImageLists().small.get(); }

void FreeSystemImageLists() {
  SystemImageLists& lists = ImageLists();
  if (!lists.created) return;
  // Afresh: a later call makes new lists instead of handing out none.
  lists = SystemImageLists();
}

int GetFolderIconIndex() { return CreateSystemImageLists() ? kFileImageFolder : 3; }

int GetFileIconIndex(const std::string& name) {
  if (!CreateSystemImageLists()) return kFileImagePlainFile;
  SystemImageLists& lists = ImageLists();
  std::string extension = FileNameExtension(name);
  auto cached = lists.by_extension.find(extension);
  if (cached != lists.by_extension.end()) return cached->second;
  int index = kFileImagePlainFile;
  std::string type = ContentTypeOfExtension(extension);
  if (!type.empty()) {
    for (const std::string& icon : IconNames(type)) {
      int added = AddArt(wxArtID(icon));
      if (added >= 0) {
        index = added;
        break;
      }
    }
  }
  lists.by_extension[extension] = index;
  return index;
}

std::string GetFileTypeName(const std::string& name) {
  std::string type = ContentTypeOfExtension(FileNameExtension(name));
  if (type.empty()) return "";
  gchar* description = g_content_type_get_description(type.c_str());
  std::string text = description ? description : "";
  g_free(description);
  return text;
}
