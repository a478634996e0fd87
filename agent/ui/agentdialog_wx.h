// What the agent's small modal dialogs share: controls made once before the
// first show, sizes and gaps in dialog units (wxDLG_UNIT), texts from the
// agent's string table, and passphrase entries that are emptied whenever
// the dialog ends (OK, Cancel, Escape, the window manager's close) and
// whose read copies are wiped when the dialog goes.
//
// A dialog ends with wxID_OK or wxID_CANCEL.  Message boxes that a dialog
// asks go through AgentServices (the agent's caption), with the dialog as
// their owner while they are shown.
#pragma once

#include <wx/dialog.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class AgentServices;
class wxButton;
class wxFlexGridSizer;
class wxSizer;
class wxStaticText;
class wxTextCtrl;

class CAgentDialog : public wxDialog {
 public:
  // Builds the controls and fills them from the inputs (once); ShowModal
  // does it by itself.  Tests call it to look at a dialog unshown.
  void Prepare();
  int ShowModal() override;
  // Empties every passphrase entry, then ends the modal run.
  void EndModal(int code) override;

  // A control of the dialog by its id (none when absent).
  wxWindow* Control(int id) const { return FindWindow(id); }

  ~CAgentDialog() override;

 protected:
  // services: where the dialog's message boxes go (may be none when the
  // dialog asks none).
  CAgentDialog(wxWindow* parent, AgentServices* services, const wxString& caption);

  // Makes the controls and puts the inputs into them.
  virtual void InitControls() = 0;
  // OK was pressed: reads the outputs from the controls; false keeps the
  // dialog open.
  virtual bool OnOk() { return true; }
  // The enabled state of OK from the controls, after every change of a
  // passphrase entry and once when the controls are made.
  virtual void UpdateOk() {}

  // Dialog units in pixels.
  wxSize Dlu(int x, int y) const;
  int DluX(int x) const { return Dlu(x, 0).x; }
  int DluY(int y) const { return Dlu(0, y).y; }
  // The agent's string `id`.
  static wxString Text(unsigned int id);

  wxStaticText* AddLabel(const wxString& label, int id = wxID_ANY);
  // A text wrapped at `width` dialog units.
  wxStaticText* AddMessage(const wxString& text, int width, int id = wxID_ANY);
  // A masked entry whose changes re-run UpdateOk; emptied when the dialog ends.
  wxTextCtrl* AddPassphraseEntry(int id, int width);
  // A one-line entry that only shows its text.
  wxTextCtrl* AddReadOnlyEntry(int id, const std::string& text, int width);
  // OK (wxID_OK) and Cancel (wxID_CANCEL) with the given labels (empty: the
  // toolkit's own); OK is the default button.
  void AddOkCancel(const wxString& ok_label = wxString(), const wxString& cancel_label = wxString());
  wxButton* OkButton() const { return ok_; }
  wxButton* CancelButton() const { return cancel_; }
  // Labels and their fields in two columns.
  wxFlexGridSizer* Fields(std::initializer_list<std::pair<wxWindow*, wxWindow*>> rows) const;
  // The dialog's layout: the content with a margin, the buttons in a row
  // below it on the right, the dialog fitted to it.
  void Arrange(wxSizer* content);
  // The control that has the focus when the dialog opens.
  void SetFocusTarget(wxWindow* window) { focus_target_ = window; }
  // Asks a message box with the dialog as its owner; kAgentIdOk without
  // services.
  int AskText(const std::string& text, unsigned flags);
  int AskId(unsigned int id, unsigned flags);

 private:
  void OnButton(wxCommandEvent& event);
  void OnInitDialog(wxInitDialogEvent& event);
  void EmptyEntries();

  AgentServices* services_;
  bool prepared_ = false;
  wxWindow* focus_target_ = nullptr;
  wxButton* ok_ = nullptr;
  wxButton* cancel_ = nullptr;
  std::vector<wxTextCtrl*> secrets_;
};
