// The modal "Connect to Remote Host" dialog: host, user, port and the
// order of the authentication methods, with the recently used hosts and
// users offered.  The caller sets the four values, runs ShowModal and reads
// them back after wxID_OK; OK also stores the method order as the setting
// "AuthMethods" of the global store.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <string>
#include <vector>

class CMethodListBox;
class wxComboBox;
class wxTextCtrl;

// Reads the entries of a recent list ("Recent Host List" with entries
// "Host", "Recent User List" with "User"), entry 1 first.
using RecentListReader =
    std::function<std::vector<std::string>(const std::string& list, const std::string& entry)>;
// Installs the reader the dialog uses; returns the previous one.  The
// default reads the library's profile store.
RecentListReader SetRecentListReader(RecentListReader reader);

class CDlgConnect : public wxDialog {
 public:
  enum { kIdUser = 1003, kIdHost = 1006, kIdPort = 1040, kIdMethods = 1205 };

  explicit CDlgConnect(wxWindow* parent = nullptr);

  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  std::string user;
  std::string host;
  long port = 22;
  std::string methods;

  CMethodListBox* method_list() const { return methods_; }

 private:
  void OnAddMethod(wxCommandEvent& event);
  void OnOk(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);

  wxComboBox* user_ = nullptr;
  wxComboBox* host_ = nullptr;
  wxTextCtrl* port_ = nullptr;
  CMethodListBox* methods_ = nullptr;
};
