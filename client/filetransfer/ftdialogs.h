// The small modal dialogs of the file-transfer window.  The caller fills a
// dialog's fields, runs it with DoModal and reads the fields and the result
// code.  The fields are shown when the dialog opens and read back only when
// it ends with OK.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include <string>
#include <vector>

class wxComboBox;
class wxChoice;
class wxEditableListBox;
class wxButton;
class wxTextCtrl;
class wxRadioButton;
class wxStaticText;

// The framework's OK and Cancel results of DoModal.
constexpr int kDlgResultOk = 1;
constexpr int kDlgResultCancel = 2;

// The answers of "Confirm File Overwrite".
enum FileOverwriteAnswer {
  kOverwriteNo = 1,
  kOverwriteYes = 2,
  kOverwriteYesToAll = 3,
  kOverwriteNoToAll = 4,
  kOverwriteCancel = 5,
  kOverwriteRename = 239,
};

// A dialog whose modal loop answers the dialog's own result codes.
class CFtDialog : public wxDialog {
 public:
  CFtDialog(wxWindow* parent, int caption_id);
  // Runs the dialog modally; the result code.
  virtual int DoModal();

 protected:
  // Called when the dialog opens: show the fields.
  virtual void OnOpen() {}
  // Ends the dialog with a result code.
  void EndWith(int code);
  // Dialog units to pixels.
  wxPoint Du(int x, int y) const;
  wxSize DuSize(int w, int h) const;
};

class CDlgConfirmFileOverwrite : public CFtDialog {
 public:
  explicit CDlgConfirmFileOverwrite(wxWindow* parent = nullptr);
  std::string message;
  std::string existing_file;
  std::string new_file;
  wxBitmap icon;  // shown beside both file texts

 protected:
  void OnOpen() override;
};

class CDlgConfirmFolderDelete : public CFtDialog {
 public:
  explicit CDlgConfirmFolderDelete(wxWindow* parent = nullptr);
  std::string folder;

 protected:
  void OnOpen() override;
};

class CDlgEditQueue : public CFtDialog {
 public:
  explicit CDlgEditQueue(wxWindow* parent = nullptr);
  std::string destination;
  int type = -1;  // 0 Upload, 1 Download; -1 becomes 0 on opening
  std::vector<std::string> sources;
  bool edit_mode = false;

  // The controls (for the callers' and the tests' eyes).
  wxEditableListBox* sources_list() const { return sources_list_; }
  wxChoice* type_list() const { return type_list_; }
  wxButton* sources_browse() const { return sources_browse_; }
  wxButton* destination_browse() const { return destination_browse_; }

  // The enabling rule: the type list off in edit mode, sources "..." only
  // for Upload, destination "..." only for Download.
  void UpdateEnabling();
  // The "..." buttons (the file chooser opens from them).
  void BrowseSources();
  void BrowseDestination();

 protected:
  void OnOpen() override;

 private:
  void OnOk(wxCommandEvent& event);
  wxEditableListBox* sources_list_ = nullptr;
  wxChoice* type_list_ = nullptr;
  wxButton* sources_browse_ = nullptr;
  wxButton* destination_browse_ = nullptr;
  wxTextCtrl* destination_edit_ = nullptr;
};

class CDlgFavorite : public CFtDialog {
 public:
  explicit CDlgFavorite(wxWindow* parent = nullptr);
  std::string name;
  std::string folder_path;

 protected:
  void OnOpen() override;

 private:
  void OnOk(wxCommandEvent& event);
  wxTextCtrl* name_edit_ = nullptr;
  wxTextCtrl* path_edit_ = nullptr;
};

class CDlgGotoFolder : public CFtDialog {
 public:
  explicit CDlgGotoFolder(wxWindow* parent = nullptr);
  bool local = false;
  std::string text;
  std::string title;  // prompt use: the caption
  std::string label;  // prompt use: the label

  wxComboBox* combo() const { return combo_; }

 protected:
  void OnOpen() override;

 private:
  void OnOk(wxCommandEvent& event);
  wxComboBox* combo_ = nullptr;
  wxStaticText* label_ = nullptr;
};

class CDlgServerType : public CFtDialog {
 public:
  explicit CDlgServerType(wxWindow* parent = nullptr);
  int server_type = 0;  // 0 Unix, 1 Windows

 protected:
  void OnOpen() override;

 private:
  void OnOk(wxCommandEvent& event);
  wxRadioButton* unix_ = nullptr;
  wxRadioButton* windows_ = nullptr;
};
