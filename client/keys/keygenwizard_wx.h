// The key generation wizard: five pages on a wxWizard (start, properties,
// generation, passphrase, finish) over the model of keygen.h.  The
// generation page shows random digits while the worker runs; Cancel during
// a generation asks first (3168) and No keeps the wizard open.  The
// generation, passphrase and finish pages own the program's message boxes
// while they are shown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/wizard.h>

#include "client/keys/keygen.h"
#include "client/keys/keyui.h"

class CLabel;
class CKeygenWizard;

// Control ids of the pages.
enum KeygenControlId {
  kIdcKeygenLength = 1114,
  kIdcKeygenType = 1116,
  kIdcKeygenNoise = 1115,
  kIdcKeygenDoneText = 1118,
  kIdcKeygenFileName = 1117,
  kIdcKeygenComment = 1100,
  kIdcKeygenPassphrase = 1103,
  kIdcKeygenAgain = 1104,
  kIdcKeygenUpload = 1075,
};

// The pages' common pieces (also the enrolment wizard's): a bold heading
// from the string table, a paragraph wrapped to the pages' text width, and
// a label with a text field in a two-column grid.
wxStaticText* KeyWizardHeading(wxWindow* page, unsigned int text_id);
wxStaticText* KeyWizardParagraph(wxWindow* page, const wxString& text);
wxTextCtrl* KeyWizardField(wxWindow* page, wxSizer* grid, unsigned int label_id, int id,
                           long style = 0);

// A page of the wizard: the message-box owner it keeps while shown.
class CKeygenPage : public wxWizardPageSimple {
 public:
  CKeygenPage(CKeygenWizard* wizard, int template_id);
  int TemplateId() const { return template_id_; }
  virtual void OnSetActive() {}
  // false keeps the wizard on this page.
  virtual bool OnWizardNext() { return true; }
  virtual bool OnWizardBack() { return true; }
  virtual bool OnWizardFinish() { return true; }
  // Gives the message boxes back to the owner before this page's visit.
  void RestoreMessageBoxOwner();

 protected:
  CKeygenWizard* wizard_;
  // Enables the wizard's Back and Next (or Finish) buttons.
  void SetButtons(bool back, bool next);
  // Makes this page the message-box owner (once per visit).
  void OwnMessageBoxes();

 private:
  int template_id_;
  bool owns_boxes_ = false;
  wxWindow* previous_owner_ = nullptr;
};

class CPageKeygenStart : public CKeygenPage {
 public:
  explicit CPageKeygenStart(CKeygenWizard* wizard);
  void OnSetActive() override;
};

class CPageKeygenProperties : public CKeygenPage {
 public:
  explicit CPageKeygenProperties(CKeygenWizard* wizard);
  void OnSetActive() override;
  bool OnWizardNext() override;
  bool OnWizardBack() override;
  wxChoice* LengthChoice() { return length_; }
  wxChoice* TypeChoice() { return type_; }
  bool m_bCertificateMode = false;

 private:
  // Takes the choices into the shared state (also on Back).
  void KillActive();
  wxChoice* length_;
  wxChoice* type_;
};

class CPageKeygenGeneration : public CKeygenPage {
 public:
  static constexpr int kStartDelayMs = 100;

  explicit CPageKeygenGeneration(CKeygenWizard* wizard);
  ~CPageKeygenGeneration() override;
  void OnSetActive() override;
  bool OnWizardNext() override;
  bool OnWizardBack() override;
  // false keeps the wizard open (3168 answered No).
  bool OnQueryCancel();
  void OnCancel();
  // A notice of the worker (run id), on the GUI thread.
  void OnProgress(KeygenRunId run);

  bool Running() const { return running_; }
  int ProgressCount() const { return progress_count_; }
  CLabel* NoiseLabel() { return noise_; }
  wxStaticText* DoneText() { return done_text_; }
  bool m_bCertificateMode = false;

 private:
  void StartGeneration();
  void OnGenerationDone(const KeygenNotice& notice);
  void ShowKeygenNoise();

  CLabel* noise_ = nullptr;
  wxStaticText* done_text_ = nullptr;
  wxTimer timer_;
  bool first_activation_ = true;
  bool running_ = false;
  KeygenRunId run_ = 0;
  int progress_count_ = 0;
};

class CPageKeygenPassphrase : public CKeygenPage {
 public:
  explicit CPageKeygenPassphrase(CKeygenWizard* wizard);
  void OnSetActive() override;
  bool OnWizardNext() override;
  bool OnWizardBack() override;
  // Back always; Next when the name and the passphrases allow it.
  void UpdateWizardButtons();
  wxTextCtrl* FileName() { return file_name_; }
  wxTextCtrl* Comment() { return comment_; }
  wxTextCtrl* Passphrase() { return passphrase_; }
  wxTextCtrl* Again() { return again_; }

 private:
  void InitFields();
  bool initialised_ = false;
  wxTextCtrl* file_name_;
  wxTextCtrl* comment_;
  wxTextCtrl* passphrase_;
  wxTextCtrl* again_;
};

class CPageKeygenFinish : public CKeygenPage {
 public:
  explicit CPageKeygenFinish(CKeygenWizard* wizard);
  void OnSetActive() override;
  bool OnWizardBack() override;
  bool OnWizardFinish() override;
  void OnUploadPublicKey();
};

class CKeygenWizard : public wxWizard {
 public:
  // The wizard over UserKeys; `ui` shows the models' boxes.
  CKeygenWizard(wxWindow* parent, KeyUi& ui);
  ~CKeygenWizard() override;
  // Runs from the start page; true when it ended with Finish.
  bool Run();

  KeyUi& Ui() { return ui_; }
  std::string KeyDir() const;
  // The folder the pair ends in when it is not KeyDir() (an enrolled pair
  // moves to UserCertificates at Finish); "" for none.
  virtual std::string FinalDir() const { return std::string(); }
  CPageKeygenStart* StartPage() { return start_; }
  CPageKeygenProperties* PropertiesPage() { return properties_; }
  CPageKeygenGeneration* GenerationPage() { return generation_; }
  CPageKeygenPassphrase* PassphrasePage() { return passphrase_; }
  CPageKeygenFinish* FinishPage() { return finish_; }
  CKeygenPage* CurrentKeygenPage();
  // The wizard's Back and Next (or Finish) buttons.
  wxWindow* BackButton();
  wxWindow* NextButton();

 protected:
  // A wizard that reuses the properties, generation and passphrase pages in
  // certificate mode (RSA by default, the certificate key type), without
  // the start and finish pages: the derived wizard adds and chains its own.
  CKeygenWizard(wxWindow* parent, KeyUi& ui, const wxString& title);
  // Cancel (a veto keeps the wizard open); an override calls this first.
  virtual void OnCancelEvent(wxWizardEvent& event);
  // Puts a page into the wizard's page area (its size counts).
  void AddPageToArea(wxWizardPage* page);

 private:
  void BindEvents();
  void OnPageChanging(wxWizardEvent& event);
  void OnPageChanged(wxWizardEvent& event);

  KeyUi& ui_;
  CPageKeygenStart* start_;
  CPageKeygenProperties* properties_;
  CPageKeygenGeneration* generation_;
  CPageKeygenPassphrase* passphrase_;
  CPageKeygenFinish* finish_;
};

// The wizard of the User Keys page's "&Generate New Keypair...", run
// modally with the program's message boxes; true when it ended with
// Finish (the pair is stored).  Whatever the end, the launcher's steps
// follow before it returns: the next run generates anew and the stored
// name is forgotten (EndKeygenWizardRun).
bool RunKeygenWizard(wxWindow* parent);

// For window tests: called with each wizard just before it runs.
void SetKeygenWizardHook(std::function<void(CKeygenWizard*)> hook);
