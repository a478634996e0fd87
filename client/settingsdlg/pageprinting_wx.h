// The Printing settings page: the printer font (face, size, script), the
// margins in millimetres and the header and footer items.  It keeps its
// members current while the user edits (every margin keystroke, check box
// click and size choice takes the controls in), so that it can be saved
// after its window is gone, as Page Setup does.
#pragma once

#include <wx/panel.h>

#include "client/settingsdlg/printingpage.h"

class wxCheckBox;
class wxComboBox;
class wxTextCtrl;
class CConfig;
class CFontComboBox;

class CPagePrinting : public wxPanel {
 public:
  // Picture of the face marks.
  static const unsigned int kFaceMarksBitmap = 153;
  // Margin fields in the order top, bottom, left, right.
  enum Margin { kTop, kBottom, kLeft, kRight, kMarginCount };

  // No store: the page loads from the global settings; no owner.
  CPagePrinting() = default;
  // `store` (not owned, none: the global settings) is the page's own.
  explicit CPagePrinting(CConfig* store) : store_(store) {}
  // Makes the window and loads the settings.
  bool Create(wxWindow* parent);

  // Reads the page's settings from its own store, or the global one, into
  // the members and the controls.
  void LoadSettings();
  // Writes the members (the controls are not read) into the page's own
  // store, or `fallback` when it has none; nothing when never loaded.
  void SaveSettings(CConfig* fallback) const;
  // Takes the controls into the members; false (after the message, with
  // the field focused) when a margin is no number in range.
  bool TransferFromControls();
  // The page is confirmed: the chosen script is taken from the script list.
  void OnConfirm();

  const PrintingPageSettings& GetSettings() const { return settings_; }
  bool IsLoaded() const { return loaded_; }

  // The controls, for the sheets and tests that drive the page.
  CFontComboBox* GetFaceCombo() const { return face_; }
  wxComboBox* GetSizeCombo() const { return size_; }
  wxComboBox* GetScriptCombo() const { return script_; }
  wxTextCtrl* GetMarginField(Margin margin) const { return margins_[margin]; }
  wxCheckBox* GetTitleCheck() const { return title_; }
  wxCheckBox* GetDateCheck() const { return date_; }
  wxCheckBox* GetPageNumberCheck() const { return page_number_; }

 private:
  void TransferToControls();
  void OnFieldChanged(wxCommandEvent& event);

  CConfig* store_ = nullptr;
  PrintingPageSettings settings_;
  bool loaded_ = false;
  bool first_load_ = true;
  bool combos_set_up_ = false;
  bool exchanging_ = false;  // a message of the exchange is open
  CFontComboBox* face_ = nullptr;
  wxComboBox* size_ = nullptr;
  wxComboBox* script_ = nullptr;
  wxTextCtrl* margins_[kMarginCount] = {};
  wxCheckBox* title_ = nullptr;
  wxCheckBox* date_ = nullptr;
  wxCheckBox* page_number_ = nullptr;
};
