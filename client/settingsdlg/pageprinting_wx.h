// The Printing settings page: the printer font (face, size, script), the
// margins in millimetres and the header and footer items.  It keeps its
// members current while the user edits (every margin keystroke, check box
// click and size choice takes the controls in), so that it is saved from
// its members without reading its controls: Page Setup saves it after its
// sheet is gone.
#pragma once

#include "client/settingsdlg/printingpage.h"
#include "client/settingsdlg/settingspage_wx.h"

class wxCheckBox;
class wxComboBox;
class wxTextCtrl;
class CConfig;
class CFontComboBox;

class CPagePrinting : public CSettingsPage {
 public:
  static const int kTemplate = 202;
  // Picture of the face marks.
  static const unsigned int kFaceMarksBitmap = 153;
  enum : int {
    kIdFace = 1034,
    kIdSize = 1036,
    kIdScript = 1221,
    kIdTop = 1153,
    kIdBottom = 1154,
    kIdLeft = 1155,
    kIdRight = 1156,
    kIdTitle = 1157,
    kIdDate = 1158,
    kIdPageNumber = 1159,
  };
  // Margin fields in the order top, bottom, left, right.
  enum Margin { kTop, kBottom, kLeft, kRight, kMarginCount };

  // No store (the global settings), no owner.
  CPagePrinting();
  CPagePrinting(CConfig* store, wxWindow* owner, int index);

  // Reads the page's settings from its own store, or the global one, into
  // the members and the controls.
  void LoadSettings() override;
  // Writes the members (the controls are not read) into the page's own
  // store, or `fallback` when it has none; nothing when never loaded.
  void SaveSettings(CConfig* fallback) override;
  // The page is confirmed (its sheet's OK): the chosen script is taken
  // from the script list, 0 when none is selected.
  void OnConfirm();

  const PrintingPageSettings& GetMembers() const { return settings_; }

  // The controls, for the sheets and tests that drive the page.
  CFontComboBox* GetFaceCombo() const { return face_; }
  wxComboBox* GetSizeCombo() const { return size_; }
  wxComboBox* GetScriptCombo() const { return script_; }
  wxTextCtrl* GetMarginField(Margin margin) const { return margins_[margin]; }
  wxCheckBox* GetTitleCheck() const { return title_; }
  wxCheckBox* GetDateCheck() const { return date_; }
  wxCheckBox* GetPageNumberCheck() const { return page_number_; }

 protected:
  void CreateControls() override;
  // Towards the controls the face and size lists select the first entry
  // that begins with the member's text; from the controls their field
  // texts are taken as they are.  The margins are signed numbers 0..100.
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void OnFieldChanged(wxCommandEvent& event);

  PrintingPageSettings settings_;
  bool first_load_ = true;
  bool combos_set_up_ = false;
  bool exchanging_ = false;  // an exchange (perhaps with its message) runs
  CFontComboBox* face_ = nullptr;
  wxComboBox* size_ = nullptr;
  wxComboBox* script_ = nullptr;
  wxTextCtrl* margins_[kMarginCount] = {};
  wxCheckBox* title_ = nullptr;
  wxCheckBox* date_ = nullptr;
  wxCheckBox* page_number_ = nullptr;

  wxDECLARE_DYNAMIC_CLASS(CPagePrinting);
};
