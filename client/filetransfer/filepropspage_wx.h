// The "General" page of the remote Properties sheet: the selection's name,
// type, location, size and date with its icon, and the nine permission
// boxes.  One entry without its contents is shown exactly (two-state boxes
// and the permission field); several entries, or folders processed with
// their contents, are shown as bits to force on, force off or keep
// (three-state boxes, all mixed at first, and the set and clear fields).
// The rules live in filepropsmodel.h; this is layout and wiring.
#pragma once

#include <wx/panel.h>

#include <stdint.h>

#include "client/filetransfer/filepropsmodel.h"

class wxCheckBox;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

// Control ids of the page.
enum FilePropsControl {
  kIdPropsName = 1160,
  kIdPropsLocation = 1161,
  kIdPropsSize = 1162,
  kIdPropsDate = 1163,
  kIdPropsOwnerRead = 1164,  // ... to 1172 other execute
  kIdPropsIcon = 1173,
  kIdPropsPermissionMask = 1174,
  kIdPropsSetMask = 1175,
  kIdPropsClearMask = 1176,
  kIdPropsType = 1011,
  kIdPropsSeparatorName = 1080,
  kIdPropsSeparatorPermissions = 1076,
  kIdPropsSubfolders = 1207,
  kIdPropsPermissionLabel = 1208,
  kIdPropsSetLabel = 1209,
  kIdPropsClearLabel = 1211,
  kIdPropsExplanation = 1213,
};

class CPageFileProperties : public wxPanel {
 public:
  // data: what DescribeFileProperties made of the selection.
  CPageFileProperties(wxWindow* parent, const FilePropertiesData& data);

  // The page's result (after OnOK).
  uint32_t GetSetMask() const { return set_mask_; }
  uint32_t GetKeepMask() const { return keep_mask_; }
  bool GetProcessSubfolders() const { return process_subfolders_; }
  // Computes the masks from the boxes; the sheet calls it on OK.
  void OnOK();

  // For tests and the sheet: the boxes as they stand, and whether the page
  // is in mask mode.
  PermissionBoxes GetBoxes() const;
  bool IsMaskMode() const { return mask_mode_; }

 private:
  void SetFileIcon();
  void OnProcessSubfolders();
  void UpdateMaskTexts();
  void OnPermissionMaskChanged();
  void OnSetOrClearMaskChanged();
  void SetBoxes(const PermissionBoxes& boxes);
  void WriteField(wxTextCtrl* field, const std::string& text);

  FilePropertiesData data_;
  wxStaticBitmap* icon_ = nullptr;
  wxCheckBox* boxes_[kPermissionBoxCount] = {};
  wxCheckBox* subfolders_ = nullptr;
  wxTextCtrl* permission_field_ = nullptr;
  wxTextCtrl* set_field_ = nullptr;
  wxTextCtrl* clear_field_ = nullptr;
  wxStaticText* permission_label_ = nullptr;
  wxStaticText* set_label_ = nullptr;
  wxStaticText* clear_label_ = nullptr;
  wxStaticText* explanation_ = nullptr;
  uint32_t set_mask_ = 0;
  uint32_t keep_mask_ = 0xFFFFFFFFu;
  bool process_subfolders_ = false;
  bool mask_mode_ = false;
  bool mask_edit_armed_ = true;
};
