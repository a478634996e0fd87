// "PKCS #11 Provider": one entry of the token provider list, its type, its
// initialization string and whether it is enabled.  For the type
// "PKCS #11" the string is put together from the DLL, slots and additional
// parameters fields (ekconfig.h) and cannot be typed; any other type has no
// parts and its string is typed as a whole.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxChoice;
class wxCheckBox;
class wxTextCtrl;

class CDlgExternalKeyProvider : public wxDialog {
 public:
  enum : int {
    kTemplate = 270,
    kIdType = 1191,
    kIdInitString = 1293,
    kIdEnabled = 1314,
    kIdDll = 1316,
    kIdSlots = 1317,
    kIdAdditional = 1318,
  };

  explicit CDlgExternalKeyProvider(wxWindow* owner);

  // Set before ShowModal, read after wxID_OK.  A new provider: type
  // "PKCS #11", no string, enabled.
  std::string type = "PKCS #11";
  std::string init_string;
  bool enabled = true;

  // Fills the controls from the values, then shows the dialog.
  int ShowModal() override;

  // The handlers (also called by the window tests).
  void OnInitDialog();
  void OnTypeChanged();
  void OnPartChanged();

 private:
  void ReadControls();
  void ShowValues();
  void OnOk(wxCommandEvent& event);

  wxChoice* type_choice_ = nullptr;
  wxTextCtrl* init_field_ = nullptr;
  wxCheckBox* enabled_box_ = nullptr;
  wxTextCtrl* dll_field_ = nullptr;
  wxTextCtrl* slots_field_ = nullptr;
  wxTextCtrl* extra_field_ = nullptr;
  std::string dll_, slots_, extra_;
};
