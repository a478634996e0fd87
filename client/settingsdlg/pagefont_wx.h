// The Font page: the terminal's face, size in points and script, and
// whether the font size follows the window size.  Its face field is a
// CFontComboBox that fills the page's size and script lists; the faces are
// listed once per page object, on its first load.
#pragma once

#include "client/settingsdlg/settingspage_wx.h"

class CFontComboBox;
class wxCheckBox;
class wxComboBox;

class CPageFont : public CSettingsPage {
 public:
  static const int kTemplate = 151;
  static const unsigned int kFaceMarksBitmap = 153;
  static const size_t kMaxFaceName = 255;
  enum : int {
    kIdFace = 1034,
    kIdSize = 1036,
    kIdScript = 1221,
    kIdSynchronizeSize = 1284,
  };

  CPageFont();
  CPageFont(CConfig* store, wxWindow* owner, int index);

  void LoadSettings() override;
  // Writes Name (the face field's text), Size (the size field read as a
  // number, 0 when it is none), FontSynchronizeSize and CharSet (the
  // selected script, 0 for none); nothing when the page was never loaded.
  void SaveSettings(CConfig* fallback) override;

  CFontComboBox* face_combo() const { return face_; }
  wxComboBox* size_combo() const { return size_; }
  wxComboBox* script_combo() const { return script_; }

 protected:
  void CreateControls() override;

 private:
  CFontComboBox* face_ = nullptr;
  wxComboBox* size_ = nullptr;
  wxComboBox* script_ = nullptr;
  wxCheckBox* synchronize_ = nullptr;
  bool first_load_ = true;
  bool combos_set_up_ = false;
  bool synchronize_size_ = false;

  wxDECLARE_DYNAMIC_CLASS(CPageFont);
};
