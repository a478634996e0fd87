// The Debugging dialog without its window: the five debug settings, the
// contents of the debug file shown beside them, which controls are
// enabled, and what OK, Clear File and Open File in Editor do.
#pragma once

#include <string>
#include <vector>

class CConfig;

struct DebugDialogValues {
  bool display_in_terminal = false;  // "DebugOutput"
  int level = 0;                     // "DebuggingLevel", 1 to 99
  bool clear_on_startup = false;     // "Clear"
  bool log_to_file = false;          // "DebuggingEnable"
  std::string file;                  // "DebuggingFile"

  bool operator==(const DebugDialogValues& other) const;
};

// What OK came to.
enum class DebugDialogOk {
  kClose,          // nothing differed from the store: close
  kSaved,          // stored; the settings now count as modified: close
  kLevelInvalid,   // the level is not 1 to 99: the dialog stays open
  kLevelTooHigh,   // display in terminal with level 5 or more: stays open
};

// How the editor is started for the debug file: with the desktop's opener
// (use_opener), or as an argument vector run without a shell.
struct EditorLaunch {
  bool use_opener = false;
  std::vector<std::string> argv;
};

class DebugDialogModel {
 public:
  // Files above this size are not loaded into the dialog.
  static constexpr long long kMaxShownBytes = 3000000;

  DebugDialogModel(CConfig* store, std::string user_base_dir);

  // On opening: the values from the store, then the debug information.
  void Load();
  // The file's contents, or the message that stands for them.  A name
  // without a folder is first taken in the user base directory.  When the
  // file's size cannot be read the information stays as it was.
  void LoadDebugInformation();

  bool FileControlsEnabled() const { return values.log_to_file; }
  bool LevelControlsEnabled() const { return values.log_to_file || values.display_in_terminal; }

  // "Cle&ar File": empties the file; the information becomes empty.
  void ClearFile();
  // The folder the "..." file dialog starts in.
  std::string BrowseStartFolder() const;
  // The editor command of "ApplicationToExecute" for the file; use_opener
  // when the setting is empty or names the old default "notepad.exe";
  // argv empty when the setting cannot be split into words.
  EditorLaunch EditorForFile() const;
  // Starts the editor; false when it could not be started.
  bool OpenFileInEditor() const;

  // OK.  On kSaved the store holds the values and the library's levels
  // are set from them.
  DebugDialogOk Accept();

  // The message of an OK that keeps the dialog open.
  static std::string RefusalText(DebugDialogOk result);

  DebugDialogValues values;
  std::string debug_information;

 private:
  std::string Resolve(const std::string& name) const;

  CConfig* store_;
  std::string user_base_dir_;
};
