// The small modal dialogs of the file-transfer window.  The caller fills a
// dialog's fields, runs it with DoModal and reads the fields and the result
// code.  The fields are shown when the dialog opens and read back only when
// it ends with OK; any other ending leaves them as they were.  Controls
// carry the ids of the dialogs' layouts, so callers and tests find them by
// id.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include <map>
#include <string>
#include <vector>

class wxButton;
class wxChoice;
class wxComboBox;
class wxEditableListBox;
class wxRadioButton;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

// The framework's OK and Cancel results of DoModal (also the ids of the OK
// and Cancel buttons).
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

// Control ids of the dialogs.
enum FtDialogControl {
  kIdOverwriteMessage = 1200,
  kIdOverwriteIconExisting = 3066,
  kIdOverwriteIconNew = 3067,
  kIdExistingFile = 3068,  // also the folder of "Confirm Folder Delete"
  kIdNewFile = 3069,
  kIdButtonYesToAll = 3,
  kIdButtonNo = 4,
  kIdButtonYes = 5,
  kIdButtonNoToAll = 6,
  kIdButtonRename = 3194,
  kIdQueueType = 1191,
  kIdQueueSources = 1389,
  kIdQueueSourcesBrowse = 1385,
  kIdQueueDestination = 1388,
  kIdQueueDestinationBrowse = 1386,
  kIdFavoriteName = 2137,
  kIdFavoritePath = 1249,
  kIdGotoLabel = 2153,
  kIdGotoCombo = 1383,
  kIdServerUnix = 1403,
  kIdServerWindows = 1404,
};

// A dialog laid out in dialog units whose modal loop answers the dialog's
// own result codes: Enter presses the focused button, else the default
// one; Esc and the close box are the dialog's Cancel.
class CFtDialog : public wxDialog {
 public:
  CFtDialog(wxWindow* parent, unsigned caption_id, int width_du, int height_du);
  // Shows the fields, runs the dialog modally; the result code.
  virtual int DoModal();

 protected:
  // Called when the dialog opens: show the fields, place the focus.
  virtual void OnOpen() {}
  // The OK button (id 1): read the fields and end with OK.
  virtual void OnOk() { EndWith(kDlgResultOk); }
  // Esc, the close box and the Cancel button (id 2).
  virtual void OnCancel() { EndWith(cancel_result_); }
  void EndWith(int code) { EndModal(code); }

  // Buttons that end the dialog with a code of their own.
  void EndOnButton(int button_id, int result) { button_results_[button_id] = result; }
  void set_cancel_result(int result) { cancel_result_ = result; }

  // Controls placed in dialog units; text ids are string-table ids.
  wxStaticText* AddStatic(int id, unsigned text_id, int x, int y, int w, int h);
  wxButton* AddButton(int id, unsigned text_id, int x, int y, int w, int h,
                      bool is_default = false);
  wxRect DuRect(int x, int y, int w, int h) const;

 private:
  void OnButton(wxCommandEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnClose(wxCloseEvent& event);
  std::map<int, int> button_results_;
  int cancel_result_ = kDlgResultCancel;
};

class CDlgConfirmFileOverwrite : public CFtDialog {
 public:
  explicit CDlgConfirmFileOverwrite(wxWindow* parent = nullptr);
  std::string message;
  std::string existing_file;
  std::string new_file;
  wxBitmap icon;  // shown beside both file texts
  // Without an icon: the file icon of this name's type.
  std::string file_name;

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

  wxEditableListBox* sources_list() const { return sources_list_; }
  wxChoice* type_list() const { return type_list_; }
  wxButton* sources_browse() const { return sources_browse_; }
  wxButton* destination_browse() const { return destination_browse_; }
  wxTextCtrl* destination_edit() const { return destination_edit_; }

  // The enabling rule: the type list off in edit mode, sources "..." only
  // for Upload, destination "..." only for Download.
  void UpdateEnabling();
  // The "..." buttons: the file chooser adds local sources, or sets the
  // destination folder (and the UploadDirectory setting).
  void BrowseSources();
  void BrowseDestination();

 protected:
  void OnOpen() override;
  void OnOk() override;

 private:
  void OnListKey(int key_code);
  void OnCharHook(wxKeyEvent& event);
  void ShowFields();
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
  void OnOk() override;

 private:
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
  void OnOk() override;

 private:
  wxComboBox* combo_ = nullptr;
  wxStaticText* label_ = nullptr;
};

class CDlgServerType : public CFtDialog {
 public:
  explicit CDlgServerType(wxWindow* parent = nullptr);
  int server_type = 0;  // 0 Unix, 1 Windows

 protected:
  void OnOpen() override;
  void OnOk() override;

 private:
  wxRadioButton* unix_ = nullptr;
  wxRadioButton* windows_ = nullptr;
};
