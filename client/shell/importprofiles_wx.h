// The modal "Import profiles from Kelvarin SSH FTP" dialog: the entries of
// the earlier file-transfer client's address book in a list, Import writing
// a profile for each selected entry, and a button that copies profile files
// of another installation of this client into the user folder.  What is
// listed, written and copied is the import model's (profileimport.h); the
// dialog holds the layout and the buttons' wiring.  When it closes, the
// firewall password the legacy readers unscrambled is wiped.
//
//   CImportFtpProfilesDialog dialog;
//   dialog.ShowModal();   // wxID_OK after an import or a copy
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ProfileImportModel;
class wxButton;
class wxListBox;
class wxMouseEvent;

// Picks the profile files to copy: their full paths in the order the user
// gave them; none when cancelled.
using ImportProfileFileChooser = std::function<std::vector<std::string>(wxWindow* parent)>;

class CImportFtpProfilesDialog : public wxDialog {
 public:
  enum { kIdList = 1222, kIdSelectAll = 1223, kIdImportFromClient = 1243 };

  explicit CImportFtpProfilesDialog(wxWindow* parent = nullptr);
  ~CImportFtpProfilesDialog() override;

  // Lists the address book (a box for each key held badly, then the
  // list), then runs the dialog as the owner of the boxes shown meanwhile.
  int ShowModal() override;

  // The chooser of "Import from Kelvarin SSH Client..." (none: the
  // toolkit's open dialog); returns the previous one.
  static ImportProfileFileChooser SetFileChooser(ImportProfileFileChooser chooser);

  wxListBox* list() const { return list_; }
  wxButton* import_button() const { return import_; }

  // The buttons' and the list's commands.
  void OnSelChange();
  void OnSelectAll();
  void OnOK();
  void OnImportFromClient();

 private:
  void OnInitDialog();
  void OnListClick(wxMouseEvent& event);

  std::unique_ptr<ProfileImportModel> model_;
  wxListBox* list_ = nullptr;
  wxButton* import_ = nullptr;
};
