// The two dialogs of the host's printing: "Print", which picks the
// printer for a raw job or the way to a file, and "Print to File", which
// takes the name of a new output file.  Each is run through a function
// that tests may replace (a modal run would block the engine callback the
// printing starts from); by default the real dialog runs.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

class wxCheckBox;
class wxListBox;
class wxTextCtrl;

// What the Print dialog answered.
struct HostPrintChoice {
  bool ok = false;       // OK (else Cancel or the close box)
  std::string printer;   // the chosen printer; empty when none was
  bool to_file = false;  // "Print to file" was checked
};

// "Print": the printers of the print system in a list, `preselected`
// chosen when it is one of them (else the first), a "Print to file" box.
class CHostPrintDlg : public wxDialog {
 public:
  CHostPrintDlg(wxWindow* parent, const std::vector<std::string>& printers,
                const std::string& preselected);
  // Runs the dialog modally (owning the message boxes meanwhile).
  HostPrintChoice DoModal();

  // For tests: the controls.
  wxListBox* GetPrinterList() const { return list_; }
  wxCheckBox* GetToFileBox() const { return to_file_; }

 private:
  std::vector<std::string> printers_;
  wxListBox* list_ = nullptr;
  wxCheckBox* to_file_ = nullptr;
};

// "Print to File" (dialog 448): the name of the output file.  OK makes the
// file as a new one; when it exists already the user is asked whether it
// may be overwritten (Cancel keeps the dialog open); any other failure is
// shown with the system's reason and keeps the dialog open.
class CPrintToFileDlg : public wxDialog {
 public:
  static constexpr int kIdFileName = 2156;  // the file-name field
  static constexpr size_t kMaxFileName = 256;

  explicit CPrintToFileDlg(wxWindow* parent = nullptr);
  // wxID_OK or wxID_CANCEL (owning the message boxes meanwhile).
  int DoModal();
  std::string GetFileName() const { return file_name_; }

  wxTextCtrl* GetFileNameField() const { return field_; }

 private:
  void OnOK(wxCommandEvent& event);

  wxTextCtrl* field_ = nullptr;
  std::string file_name_;
};

using HostPrintDialogRunner = std::function<HostPrintChoice(
    wxWindow* parent, const std::vector<std::string>& printers, const std::string& preselected)>;
// The output file's name, or false for Cancel.
using PrintToFileDialogRunner = std::function<bool(wxWindow* parent, std::string* file_name)>;

// Replace how the dialogs run (an empty function: the real dialog);
// return the runner in place before.
HostPrintDialogRunner SetHostPrintDialogRunner(HostPrintDialogRunner runner);
PrintToFileDialogRunner SetPrintToFileDialogRunner(PrintToFileDialogRunner runner);

HostPrintChoice RunHostPrintDialog(wxWindow* parent, const std::vector<std::string>& printers,
                                   const std::string& preselected);
bool RunPrintToFileDialog(wxWindow* parent, std::string* file_name);
