// The "Terminal" page of the global settings: the terminal type offered to
// the server, the scrollback length, selection and mouse behaviour,
// whether terminals are opened at all, the cursor and an optional fixed
// terminal size.  It follows the settings page protocol; the terminal
// windows apply what it saves.
#pragma once

#include <string>
#include <vector>

#include "client/settingsdlg/settingspage_wx.h"

class wxCommandEvent;

class PageTerminal : public CSettingsPage {
 public:
  static const int kTemplate = 247;
  enum : int {
    kIdType = 1229,
    kIdScrollBack = 1121,
    kIdX11Select = 1226,
    kIdPasteOnRight = 3098,
    kIdEmulate3Button = 1228,
    kIdDisableTerminal = 1203,
    kIdScrollBottom = 1345,
    kIdCursorBlinks = 1227,
    kIdFixedSize = 1204,
    kIdColumns = 1271,
    kIdRows = 1272,
  };
  // Limits of the number fields.
  static const unsigned kMaxScrollBack = 30000;
  static const unsigned kMaxColumns = 200;
  static const unsigned kMaxRows = 100;
  // Type and TypeList are read as at most this many characters.
  static const size_t kMaxTypeText = 255;

  PageTerminal();
  PageTerminal(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  // Takes the controls in and writes every setting but TypeList (nothing
  // when the page was never loaded or the exchange is refused).
  void SaveSettings(CConfig* fallback) override;

  // The entries of the type list as the combo box shows them: the
  // comma-separated names up to the first empty one, sorted as the list
  // sorts (letter case ignored), then `type` first when no entry equals it
  // exactly.
  static std::vector<std::string> TypeEntries(const std::string& type_list,
                                              const std::string& type);

  const std::string& terminal_type() const { return type_; }
  unsigned scrollback() const { return scrollback_; }
  bool x11_select() const { return x11_select_; }
  bool paste_on_right() const { return paste_on_right_; }
  bool emulate_3_button() const { return emulate_3_button_; }
  bool terminal_disabled() const { return terminal_disabled_; }
  bool scroll_bottom() const { return scroll_bottom_; }
  bool cursor_blinks() const { return cursor_blinks_; }
  bool fixed_size() const { return fixed_size_; }
  unsigned columns() const { return columns_; }
  unsigned rows() const { return rows_; }

 protected:
  void CreateControls() override;
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnFixedSize(wxCommandEvent& event);
  void EnableSizeFields();

  std::string type_;
  unsigned scrollback_ = 0;
  bool x11_select_ = false;
  bool paste_on_right_ = false;
  bool emulate_3_button_ = false;
  bool terminal_disabled_ = false;
  bool scroll_bottom_ = false;
  bool cursor_blinks_ = false;
  bool fixed_size_ = false;
  unsigned columns_ = 0;
  unsigned rows_ = 0;

  wxDECLARE_DYNAMIC_CLASS(PageTerminal);
};
