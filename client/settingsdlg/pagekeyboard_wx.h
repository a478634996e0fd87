// The two keyboard pages of a profile: CPageKeyboard (what Backspace,
// Delete and Enter send, line wrap, locked function keys, the keypad mode,
// Alt as meta key and 8-bit control codes) and CPageKeyboardMaps (the
// keymap, output map and additional map files, with Browse for each and
// the keymap editor for the additional one).  Both follow the settings
// page protocol; the terminal windows apply what they save.
#pragma once

#include <functional>
#include <string>

#include "client/settingsdlg/settingspage_wx.h"

class wxCommandEvent;

class CPageKeyboard : public CSettingsPage {
 public:
  static const int kTemplate = 162;
  enum : int {
    kIdBsIsDel = 1066,
    kIdDelIsBS = 1067,
    kIdReturnIsCRLF = 1068,
    kIdLockFunctionKeys = 1069,
    kIdAutoWrap = 1070,
    kIdNumericKeypad = 1071,
    kIdApplicationKeypad = 1072,
    kIdAltKeyAsMeta = 3095,
    kIdIgnore8bitControls = 3096,
  };

  CPageKeyboard();
  CPageKeyboard(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  // Takes the controls in and writes the eight settings (nothing when the
  // page was never loaded).
  void SaveSettings(CConfig* fallback) override;

  // The members (a page that was never loaded holds the page defaults:
  // everything off but the 8-bit box, no keypad mode chosen).
  bool backspace_is_delete() const { return bs_is_del_; }
  bool delete_is_backspace() const { return del_is_bs_; }
  bool auto_wrap() const { return auto_wrap_; }
  bool return_is_crlf() const { return return_is_crlf_; }
  bool lock_function_keys() const { return lock_function_keys_; }
  // 0 numeric, 1 application, -1 none chosen.
  int keypad_mode() const { return keypad_; }
  bool alt_key_as_meta() const { return alt_key_as_meta_; }
  bool ignore_8bit_controls() const { return ignore_8bit_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  bool bs_is_del_ = false;
  bool del_is_bs_ = false;
  bool auto_wrap_ = false;
  bool return_is_crlf_ = false;
  bool lock_function_keys_ = false;
  int keypad_ = -1;
  bool alt_key_as_meta_ = false;
  bool ignore_8bit_ = true;

  wxDECLARE_DYNAMIC_CLASS(CPageKeyboard);
};

// What a Browse button of the maps page asks for: an existing file.
struct KeyboardMapBrowse {
  std::string title;
  std::string filter;             // wx form, without a trailing "||"
  std::string folder;             // "" for the dialog's own choice
  std::string default_extension;  // "" for none
};
// Asks for a file: the chosen full path, "" when cancelled.  The default is
// the toolkit's file-open dialog.
using KeyboardMapChooser =
    std::function<std::string(wxWindow* parent, const KeyboardMapBrowse& request)>;

class CPageKeyboardMaps : public CSettingsPage {
 public:
  static const int kTemplate = 296;
  static const size_t kMaxPath = 256;
  enum : int {
    kIdKeymapFile = 1236,
    kIdOutputMapFile = 1237,
    kIdKeymapBrowse = 1238,
    kIdOutputMapBrowse = 1239,
    kIdAdditionalFile = 1240,
    kIdAdditionalBrowse = 2143,
    kIdEditAdditional = 3051,
  };

  CPageKeyboardMaps();
  CPageKeyboardMaps(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  // Takes the controls in and writes the three paths; nothing when the page
  // was never loaded or a path is too long.
  void SaveSettings(CConfig* fallback) override;

  // The three Browse buttons (each changes only its own field) and the
  // keymap editor on the additional map file.
  void OnBrowseKeymap();
  void OnBrowseOutputMap();
  void OnBrowseAdditional();
  void OnEditAdditional();

  // Installs a chooser for the Browse buttons (none: the toolkit's dialog);
  // returns the previous one.
  static KeyboardMapChooser SetFileChooser(KeyboardMapChooser chooser);
  // The request each Browse button makes (1238, 1239 or 2143).
  static KeyboardMapBrowse BrowseRequest(int button_id);

  const std::string& keymap_file() const { return keymap_file_; }
  const std::string& output_map_file() const { return output_map_file_; }
  const std::string& additional_file() const { return additional_file_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void Browse(int button_id, int field_id);
  void OnButton(wxCommandEvent& event);

  std::string keymap_file_;
  std::string output_map_file_;
  std::string additional_file_;

  wxDECLARE_DYNAMIC_CLASS(CPageKeyboardMaps);
};
