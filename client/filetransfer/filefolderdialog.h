// The file and folder chooser of the file-transfer window: several files
// to upload, or a folder to download into.  The result is read through the
// chooser after DoModal gave IDOK: the bare names of the chosen files and
// the folder (file mode), or the chosen folder (folder mode).
//
// The dialog is the toolkit's (a file dialog, or a folder dialog in folder
// mode); tests replace it through SetFileFolderDialogBackend.
#pragma once

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "client/shell/filedialogfilter.h"

class wxWindow;

// Flags of the chooser (the constructor's dialog flags).
constexpr long kFileDialogMustExist = 0x1000;   // file must exist
constexpr long kFileDialogMultiple = 0x200;     // several files

// What a chooser asks; what the dialog answered.
struct FileFolderRequest {
  bool open = true;
  bool folder_mode = false;
  bool multiple = false;
  bool must_exist = false;
  std::string title;
  std::string ok_caption;  // "Download"/"Upload" unless set (kept, not shown)
  std::string initial_folder;
  std::string initial_name;
  std::string wildcard;  // the toolkit's form: "All Files (*.*)|*.*"
  wxWindow* parent = nullptr;
};
struct FileFolderAnswer {
  int result = 2;  // IDOK or IDCANCEL
  std::string folder;              // the folder shown, or the folder chosen
  std::vector<std::string> names;  // file mode: bare names
};
using FileFolderDialogBackend = std::function<FileFolderAnswer(const FileFolderRequest&)>;
// Installs a backend (none: the toolkit's dialog); returns the previous one.
FileFolderDialogBackend SetFileFolderDialogBackend(FileFolderDialogBackend backend);

class CFileFolderDialog {
 public:
  // open: an open dialog (a save dialog otherwise); default_ext, file_name
  // may be empty; flags: kFileDialog*; filter "text|pattern|...||".
  CFileFolderDialog(bool open, const std::string& default_ext, const std::string& file_name,
                    long flags, const std::string& filter, wxWindow* parent);

  void SetFolderMode(bool folder_mode);
  bool IsFolderMode() const { return request_.folder_mode; }
  void SetTitle(const std::string& title) { request_.title = title; }
  void SetInitialFolder(const std::string& folder) { request_.initial_folder = folder; }
  // Used when at least two characters long.
  void SetOkCaption(const std::string& caption) { ok_caption_ = caption; }
  const FileFolderRequest& request() const { return request_; }

  // IDOK or IDCANCEL.
  int DoModal();

  // Positions over the chosen names: 0 is none, else 1 + the index.
  size_t GetStartPosition() const;
  // The name at pos (bare, without folder); advances pos (0 after the last).
  std::string GetNextPathName(size_t& pos) const;
  // The chosen path: the folder (folder mode or file mode); links need no
  // resolving here.
  std::string GetResolvedPathName() const;
  const std::vector<std::string>& selected_names() const { return names_; }

  // The chosen path of the last chooser (kept after it is gone).
  static std::string LastChosenPath();

 private:
  FileFolderRequest request_;
  std::string ok_caption_;
  std::vector<std::string> names_;
  std::string chosen_path_;
};
