// The modal prompt dialogs of authentication: password, password change,
// key passphrase and its change, PIN, two fields, keyboard-interactive
// answers, PAM answer and the server's banner, with the control ids, the
// control order and the texts (from the string table) of the client's
// dialog templates, laid out by sizers.  Callers fill the
// public members, run ShowModal and read the members back; OK ends a dialog
// with 1, Cancel with 2.  Secret entries are masked; what a dialog read from
// an entry is wiped when the dialog goes, and the entry itself is emptied
// once read (the toolkit wipes an entry's own buffer when it is destroyed).
//
// The dialogs have no parent window: a window that closes while a prompt is
// open (the library runs inside the modal loop) cannot take the dialog, which
// lives on its caller's stack, with it.  The owner given only places the
// dialog over it.
#pragma once

#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/weakref.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "client/session/sshauthprompt.h"
#include "client/session/sshreports.h"
#include "client/session/sshsecuriddlg.h"

class wxButton;
class wxFlexGridSizer;
class wxSizer;
class wxStaticText;
class wxTextCtrl;

// Dialog results besides OK (1) and Cancel (2).
enum {
  kDlgResultOk = 1,
  kDlgResultCancel = 2,
  kDlgResultSkipKey = 3,
  kDlgResultDeleteKey = 1282,
};

// What the prompt dialogs share: the controls and their layout, the modal
// run and the OK/Cancel buttons (ids 1 and 2).
class CAuthDialog : public wxDialog {
 public:
  // Builds the controls and fills them from the members (once); ShowModal
  // does it by itself.  Tests call it to look at a dialog unshown.
  void Prepare();
  int ShowModal() override;

  // A control of the dialog by its template id (none when absent).
  wxWindow* Control(int id) const { return FindWindow(id); }

 protected:
  // caption, the template's width in dialog units (the least width);
  // extra_style is added to the modal frame.
  CAuthDialog(wxWindow* owner, const wxString& caption, int width, long extra_style = 0);

  // Builds the controls and puts the members into them.
  virtual void InitControls() = 0;
  // OK: reads the members back from the controls.
  virtual void ReadControls() {}
  // Ends the dialog with `result`; OK reads the controls first.
  virtual void OnCommand(int id);

  // Dialog units of the templates in pixels.
  int DluX(int units) const;
  int DluY(int units) const;
  // The string table's text `id`.
  static wxString Text(unsigned int id);

  // Controls are made in the template's order, which is their tab order,
  // and placed by Fields and Arrange afterwards; sizes are in dialog units.
  // A label ("&" marks its mnemonic).
  wxStaticText* AddStatic(int id, const wxString& label, long style = 0);
  // A text shown as it is, wrapped at `width` and at least `height` high.
  wxStaticText* AddMessage(int id, const wxString& text, int width, int height,
                           long style = 0);
  // An edit; masked ones take no echo of what is typed.  height 0: one line.
  wxTextCtrl* AddEdit(int id, int width, bool masked, long style = 0, int height = 0);
  wxButton* AddButton(int id, const wxString& label, bool is_default = false);
  // Labels and their fields in two columns.
  wxFlexGridSizer* Fields(std::initializer_list<std::pair<wxWindow*, wxWindow*>> rows) const;
  // Sets the dialog's layout: the content, and the buttons in a column on
  // its right or in a row below it, and fits the dialog to it.
  enum ButtonPlace { kButtonsRight, kButtonsBelow };
  void Arrange(wxSizer* content, std::initializer_list<wxWindow*> buttons, ButtonPlace place);
  // Sets the dialog's sizer and its client size to what the sizer needs.
  void FitTo(wxSizer* top);
  // The control that gets the focus when the dialog opens.
  void SetFocusTarget(wxWindow* window) { focus_target_ = window; }

  // The entry's text as UTF-8; the entry is emptied and every copy made on
  // the way is wiped.
  static std::string TakeEntry(wxTextCtrl* edit);
  // The same into a member, whose previous text is wiped.
  static void ReadEntry(wxTextCtrl* edit, std::string* member);
  // True when the two entries hold the same text (copies are wiped).
  static bool EntriesEqual(wxTextCtrl* a, wxTextCtrl* b);

  wxWeakRef<wxWindow> owner_;

 private:
  void OnButton(wxCommandEvent& event);
  void OnInitDialog(wxInitDialogEvent& event);

  bool prepared_ = false;
  wxWindow* focus_target_ = nullptr;
  int base_x_ = 1;  // dialog base units in pixels
  int base_y_ = 1;
  int min_width_ = 0;  // the template's width
};

// Template 207.
class CDlgPassword : public CAuthDialog {
 public:
  explicit CDlgPassword(wxWindow* owner = nullptr);
  ~CDlgPassword() override;

  std::string password;
  std::string caption;  // replaces "Enter Password" when not empty

 private:
  void InitControls() override;
  void ReadControls() override;
  wxTextCtrl* edit_ = nullptr;
};

// Template 421.  Comparing the two new entries is the caller's work.
class CDlgChangePassword : public CAuthDialog {
 public:
  explicit CDlgChangePassword(wxWindow* owner = nullptr);
  ~CDlgChangePassword() override;

  std::string old_password;
  std::string new_password;
  std::string retyped_password;
  std::string message;

 private:
  void InitControls() override;
  void ReadControls() override;
  wxTextCtrl* old_ = nullptr;
  wxTextCtrl* new_ = nullptr;
  wxTextCtrl* retyped_ = nullptr;
};

// Template 182.  Results: 1 OK, 2 Cancel, 3 skip the key, 1282 delete it
// (the last two only while offered).
class CDlgPassphrase : public CAuthDialog {
 public:
  explicit CDlgPassphrase(wxWindow* owner = nullptr);
  ~CDlgPassphrase() override;

  void SetTitle(const std::string& text) { caption = text; }
  void SetMessage(const std::string& text) { message = text; }

  std::string comment;
  std::string passphrase;
  std::string message;  // empty keeps the template's text
  bool offer_skip_delete = false;
  std::string caption;

 private:
  void InitControls() override;
  void ReadControls() override;
  void OnCommand(int id) override;
  wxTextCtrl* edit_ = nullptr;
};

// Template 194.  OK is enabled only while the new passphrase equals the
// retyped one; the old passphrase always starts empty.
class CDlgChangePassphrase : public CAuthDialog {
 public:
  explicit CDlgChangePassphrase(wxWindow* owner = nullptr);
  ~CDlgChangePassphrase() override;

  std::string new_passphrase;
  std::string retyped_passphrase;
  std::string old_passphrase;
  std::string comment;
  std::string key_file;
  std::string caption;

 private:
  void InitControls() override;
  void ReadControls() override;
  void UpdateOk();
  wxButton* ok_ = nullptr;
  wxTextCtrl* new_ = nullptr;
  wxTextCtrl* retyped_ = nullptr;
  wxTextCtrl* old_ = nullptr;
};

// Template 264: stays on top of the other windows.
class CDlgEnterPin : public CAuthDialog {
 public:
  explicit CDlgEnterPin(wxWindow* owner = nullptr);
  ~CDlgEnterPin() override;

  std::string pin;
  std::string message;
  std::string provider;

 private:
  void InitControls() override;
  void ReadControls() override;
  wxTextCtrl* edit_ = nullptr;
};

// Template 287.  With match required, OK is enabled only while both values
// are equal.
class CDlgTwoFields : public CAuthDialog {
 public:
  explicit CDlgTwoFields(wxWindow* owner = nullptr);
  ~CDlgTwoFields() override;

  void SetTitle(const std::string& text) { caption_ = text; }
  // index 0 or 1; other indexes do nothing.
  void SetLabel(int index, const std::string& text);
  // The value of field 0 or 1; false for other indexes.
  bool GetValue(int index, std::string* value) const;
  void SetValue(int index, const std::string& value);
  void SetMessage(const std::string& text) { message_ = text; }
  // 0: plain text; any other character masks the field.
  void SetPasswordChar(int index, char character);
  void SetMatchRequired(bool flag) { match_required_ = flag; }

 private:
  void InitControls() override;
  void ReadControls() override;
  void UpdateOk();
  std::string values_[2];
  std::string labels_[2];
  std::string message_;
  bool match_required_ = false;
  std::string caption_;
  char password_char_[2] = {0, 0};
  wxTextCtrl* edits_[2] = {nullptr, nullptr};
  wxButton* ok_ = nullptr;
};

// Template 303 with one row (prompt and entry) per prompt, at most
// kMaxRows; the dialog grows by 48 pixels per row.
class CDlgKbdInteractive : public CAuthDialog {
 public:
  static constexpr int kMaxRows = 20;
  static constexpr int kRowHeight = 48;
  static constexpr int kLabelHeight = 18;  // the prompt's part of a row
  static constexpr int kFirstEditId = 30000;

  explicit CDlgKbdInteractive(wxWindow* owner = nullptr);
  ~CDlgKbdInteractive() override;

  void SetText(const std::string& caption, const std::string& instruction);
  // Appends a prompt, its echo flag and an empty default answer.
  void AddPrompt(const std::string& text, bool echo);
  void SetDefaultAnswer(size_t index, const std::string& text);
  // Answer i after OK; false when there is none.
  bool GetAnswer(size_t index, std::string* text) const;
  size_t GetAnswerCount() const { return answers_.size(); }

 private:
  void InitControls() override;
  void ReadControls() override;
  std::string caption_;
  std::string instruction_;
  std::vector<std::string> prompts_;
  std::vector<bool> echo_;
  std::vector<std::string> answers_;
  std::vector<std::string> defaults_;
  std::vector<wxTextCtrl*> edits_;
};

// Template 267.
class CDlgPam : public CAuthDialog {
 public:
  explicit CDlgPam(wxWindow* owner = nullptr);
  ~CDlgPam() override;

  std::string answer;
  std::string question;
  bool echo = false;

 private:
  void InitControls() override;
  void ReadControls() override;
  wxTextCtrl* edit_ = nullptr;
};

// Template 439: the server's banner, read-only, in the terminal font.
class CDlgUserAuthBanner : public CAuthDialog {
 public:
  explicit CDlgUserAuthBanner(const std::string& text, wxWindow* owner = nullptr);

 private:
  void InitControls() override;
  std::string text_;
  wxFont font_;
};

// Template 251: the SecurID passcode; the "Wait for token to change" line
// shows only when the next token code is asked for.  At most 99 bytes are
// read (cut at a character boundary).
class CDlgSecurIdPasscode : public CAuthDialog {
 public:
  explicit CDlgSecurIdPasscode(wxWindow* owner = nullptr);
  ~CDlgSecurIdPasscode() override;

  std::string passcode;
  bool next_code = false;

 private:
  void InitControls() override;
  void ReadControls() override;
  wxTextCtrl* edit_ = nullptr;
};

// Template 252: a new SecurID PIN and its confirmation (at most 99 bytes
// each, as above); comparing them is the caller's work.
class CDlgSecurIdNewPin : public CAuthDialog {
 public:
  explicit CDlgSecurIdNewPin(wxWindow* owner = nullptr);
  ~CDlgSecurIdNewPin() override;

  std::string pin;
  std::string confirm;
  std::string message;

 private:
  void InitControls() override;
  void ReadControls() override;
  wxTextCtrl* pin_ = nullptr;
  wxTextCtrl* confirm_ = nullptr;
};

// Shows the server's authentication banner in CDlgUserAuthBanner.
void ShowUserAuthBanner(const std::string& text, wxWindow* owner = nullptr);

// The answers of AskKeyPassphrase.
enum AskKeyPassphraseResult {
  kAskKeyPassphraseCancel = 0,
  kAskKeyPassphraseOk = 1,
  kAskKeyPassphraseSkip = -1,
  kAskKeyPassphraseDelete = -2,
};

// Asks for the passphrase of the private key at `path` so that it can be
// converted; skipping and deleting the key are offered.  On OK the typed
// passphrase (possibly empty) goes to *passphrase.
AskKeyPassphraseResult AskKeyPassphrase(const std::string& path, const std::string& comment,
                                        std::string* passphrase, wxWindow* owner = nullptr);

// The same in the form the key conversion installs
// (ssh_user_keys_set_passphrase_prompt): context is the owner window or
// none; an OK answer is copied into passphrase, cut to size - 1 bytes.
int WxAskKeyPassphraseProc(const char* path, const char* comment, char* passphrase, size_t size,
                           void* context);

// A connection's boxes and prompts: the message-box helpers and the dialogs
// above.
class WxReportSink : public SshReportSink {
 public:
  explicit WxReportSink(wxWindow* owner = nullptr) : owner_(owner) {}

  int ShowBox(const SshReportBox& box) override;
  void ShowBanner(const std::string& text) override;
  bool AskPassword(std::string* password) override;
  bool AskPassphrase(const std::string& prompt, const std::string& comment,
                     std::string* passphrase) override;
  bool AskPam(const std::string& prompt, bool echo, std::string* answer) override;

 private:
  wxWeakRef<wxWindow> owner_;
};

// The prompts of the password and keyboard-interactive methods as dialogs.
class WxAuthPrompter : public SshAuthPrompter {
 public:
  // owner: the window the dialogs are placed over (none: the main window).
  explicit WxAuthPrompter(wxWindow* owner = nullptr) : owner_(owner) {}

  bool AskPassword(const std::string& caption, std::string* password) override;
  bool AskPasswordChange(const std::string& message, std::string* old_password,
                         std::string* new_password, std::string* retyped) override;
  void ShowPasswordMismatch() override;
  bool AskKbdInteractive(const std::string& name, const std::string& instruction,
                         const std::vector<SshAuthKbdPrompt>& prompts,
                         std::vector<std::string>* answers) override;

 private:
  wxWeakRef<wxWindow> owner_;
};

// The SecurID prompts as dialogs 251 and 252 and message boxes, placed
// over the window the Connect command hands on (none, or once it has
// gone: the main window).
class WxSecurIdPrompter : public SecurIdPrompter {
 public:
  bool AskPasscode(bool next_code, std::string* passcode) override;
  bool AskNewPin(const std::string& message, std::string* pin, std::string* confirm) override;
  void Warn(unsigned int text_id, const std::string& text, const std::string& caption) override;
  bool AskYesNo(unsigned int text_id, const std::string& text,
                const std::string& caption) override;
  void SetOwner(void* owner) override { owner_ = static_cast<wxWindow*>(owner); }

 private:
  wxWeakRef<wxWindow> owner_;
};
