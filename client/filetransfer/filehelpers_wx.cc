// The file-transfer panes' pieces that need a display: the properties box
// of a local path and the image lists of file icons.
#include "client/filetransfer/filehelpers_wx.h"

#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/artprov.h>
#include <wx/settings.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "client/filetransfer/panerules.h"
#include "client/res/resstrings.h"
#include "platform/pathutil.h"
#include "wxcommon/wxtext_wx.h"

// ---- Properties ----

namespace {

// Shows the properties of a local path and supplies the icons and pointer events for the file
// rows. The properties box is filled from one lstat result and then lives on its own until it is
// closed. The icon functions share one static pair of image lists, where an index means the same
// picture in the small and the large list; it is filled with the fixed images first and grows as
// new extensions are asked for. The pointer handlers pass presses and drags to a rename rule.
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
  // Keeps the permission, set-id and sticky bits and drops the file type: octal 0100644 becomes
  // "0644".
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
  // lstat describes a link itself, so its own type, size and time are shown, and a broken link
  // still gets a box.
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
  // Two cells per row, caption then value, fill the two-column grid in order. An empty value must
  // still be added, or the later captions would slip into the value column.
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
  // Show returns at once and the box is on the heap, so both ways of closing it have to destroy
  // it. Destroy delays the deletion until pending events are handled.
  dialog->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { dialog->Destroy(); }, wxID_CANCEL);
  dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
  dialog->Show();
  return true;
}

// ---- Image lists ----

namespace {

// The icon state of the process. created says that the setup was tried, ok that the fixed pictures
// were all found; by_extension remembers the index for each extension, also when it is the plain
// file image.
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
  // Both sizes are checked before either list is touched; adding to just one would shift the
  // indexes of the two lists against each other.
  if (!small.IsOk() || !large.IsOk()) return -1;
  // An art provider may give another size than asked for, while the image list holds pictures of
  // one size.
  if (small.GetSize() != wxSize(16, 16)) small = wxBitmap(small.ConvertToImage().Rescale(16, 16));
  if (large.GetSize() != wxSize(32, 32)) large = wxBitmap(large.ConvertToImage().Rescale(32, 32));
  int index = lists.small->Add(small);
  lists.large->Add(large);
  return index;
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

bool CreateSystemImageLists() {
  SystemImageLists& lists = ImageLists();
  // A failed setup is remembered too, so later calls return false without trying again.
  if (lists.created) return lists.ok;
  lists.created = true;
  lists.small = std::make_unique<wxImageList>(16, 16, true);
  lists.large = std::make_unique<wxImageList>(32, 32, true);
  // The order must match the kFileImage constants 0 to 3, because callers use those as indexes.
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

// Null until CreateSystemImageLists has run and again after FreeSystemImageLists. The lists keep
// ownership, so a control must not use the pointer after they are freed.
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
  // The cache is keyed by the lower-cased extension, so "a.PNG" and "b.png" share one picture and
  // the theme is searched once.
  std::string extension = FileNameExtension(name);
  auto cached = lists.by_extension.find(extension);
  if (cached != lists.by_extension.end()) return cached->second;
  int index = kFileImagePlainFile;
  std::string type = ContentTypeOfExtension(extension);
  if (!type.empty()) {
    // Goes from the most specific name to the more general ones and stops at the first the art
    // provider can draw; if none works, the plain file image stays.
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


// The handlers keep the bare rule pointer, so the rule must outlive the window's mouse events.
// Each handler skips its event so that the control still does its own selecting and dragging.
void FeedSlowClickPointer(wxWindow* rows, SlowClickRename* rule) {
  rows->Bind(wxEVT_LEFT_DOWN, [rule](wxMouseEvent& event) {
    rule->OnPress(event.GetX(), event.GetY());
    event.Skip();
  });
  rows->Bind(wxEVT_MOTION, [rows, rule](wxMouseEvent& event) {
    if (event.LeftIsDown()) {
      // The toolkit's drag distance (GTK: gtk-dnd-drag-threshold).
      int dx = wxSystemSettings::GetMetric(wxSYS_DRAG_X, rows);
      int dy = wxSystemSettings::GetMetric(wxSYS_DRAG_Y, rows);
      // The metric can be -1 where the platform has no value; 3 pixels then serve as the drag
      // distance.
      rule->OnMove(event.GetX(), event.GetY(), dx > 0 ? dx : 3, dy > 0 ? dy : 3);
    }
    event.Skip();
  });
}
