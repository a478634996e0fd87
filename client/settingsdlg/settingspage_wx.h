// The protocol every settings page follows, and the exchange of a page's
// members with its controls.
//
// A page object exists before its window: the Settings dialog makes all of
// its pages at once but creates a page's window (its controls) only when
// the page is first shown, so that a page the user never opened writes
// nothing.  CreatePage makes the window, the page's controls
// (CreateControls) and then runs OnInitDialog, which loads the settings.
//
// A page works on its own store when it has one, else on the global one.
// A page with an owner queues EVT_SETTINGS_PAGE_ACTIVE (the page index in
// the event's int) to the owner every time it becomes active.  With
// automatic load and save, activation loads again and leaving the page
// takes the controls in and saves into the global store.
#pragma once

#include <wx/event.h>
#include <wx/panel.h>

#include <functional>
#include <initializer_list>
#include <string>

class CConfig;

// Queued to the owner when a page becomes active; GetInt() is the index.
wxDECLARE_EVENT(EVT_SETTINGS_PAGE_ACTIVE, wxCommandEvent);

// String ids of the exchange's messages.
enum : unsigned int {
  kStrEnterInteger = 35500,          // "Please enter an integer."
  kStrEnterPositiveInteger = 35501,  // "Please enter a positive integer."
  kStrEnterIntegerBetween = 61714,   // "... between %1 and %2."
  kStrEnterNoMoreThan = 61716,       // "... no more than %1 characters."
};

// One exchange between a page's members and its controls (found by id
// below the page).  Towards the controls every call fills its control;
// from the controls every call reads and checks its control, and the first
// refusal shows its message (default caption, exclamation icon), puts the
// focus on the control with its text selected and marks the exchange
// failed; later calls then do nothing.
class CDataExchange {
 public:
  CDataExchange(wxWindow* page, bool save_and_validate);

  bool IsSaving() const { return saving_; }
  bool Failed() const { return failed_; }

  // A text field.  max_chars > 0: the control takes at most that many
  // characters, and more are refused with 61716.
  void Text(int id, std::string* value, size_t max_chars = 0);
  // Number fields: a signed field refuses a non-number with "Please enter
  // an integer.", an unsigned one (also a minus sign) with "Please enter a
  // positive integer."; a number outside min..max with 61714.
  void Int(int id, int* value, int min, int max);
  void UInt(int id, unsigned* value, unsigned min, unsigned max);
  void Check(int id, bool* value);
  // A group of radio buttons in order: the index of the chosen one, -1
  // for none.
  void Radio(std::initializer_list<int> ids, int* value);
  // The selected entry of a choice, combo or list box, -1 for none.
  void ListIndex(int id, int* value);

  // Refuses the exchange at control `id` with the text (used by the calls
  // above and by pages' own checks).
  void Fail(int id, const std::string& text);

 private:
  wxWindow* Control(int id) const;
  // The one number exchange of Int and UInt: towards the controls fills
  // the field with `shown`; from them reads it into *parsed and refuses a
  // text that is no number of the field's kind or one outside min..max.
  // True when *parsed holds an accepted number.
  bool ExchangeNumber(int id, long long shown, bool is_signed, long long min, long long max,
                      long long* parsed);

  wxWindow* page_;
  bool saving_;
  bool failed_ = false;
};

class CSettingsPage : public wxPanel {
 public:
  // No store (the global settings), no owner, index -1.
  explicit CSettingsPage(int template_id);
  // `store` (not owned; none: the global settings) is the page's own,
  // `owner` (not owned) gets the activation events.
  CSettingsPage(int template_id, CConfig* store, wxWindow* owner, int index);
  ~CSettingsPage() override;

  int GetTemplateId() const { return template_id_; }
  int GetIndex() const { return index_; }
  wxWindow* GetPageOwner() const { return owner_; }
  // The page's own store, or null.
  CConfig* GetOwnStore() const { return store_; }
  // The page's own store, else the global store.
  CConfig* Store() const;
  // The page's own store, else `fallback`.
  CConfig* SaveStore(CConfig* fallback) const { return store_ ? store_ : fallback; }

  bool IsLoaded() const { return loaded_; }
  // True once CreatePage has made the window.
  bool IsPageCreated() const { return created_; }

  // Makes the window under `parent`, then the controls, then runs
  // OnInitDialog.  False when the window cannot be made.
  bool CreatePage(wxWindow* parent);

  // The protocol.  Pages override what they have; the defaults do nothing
  // (ValidateSettings: true).
  virtual bool OnInitDialog();
  virtual void LoadSettings() {}
  virtual void SaveSettings(CConfig* fallback) { (void)fallback; }
  virtual bool ValidateSettings() { return true; }
  void SetAutoLoadSave(bool on) { auto_load_save_ = on; }
  bool GetAutoLoadSave() const { return auto_load_save_; }
  // Activation: queues the event to the owner, then (automatic load and
  // save) LoadSettings.  True.
  virtual bool OnSetActive();
  // Deactivation: false while ValidateSettings fails; then (automatic load
  // and save) false when the controls cannot be taken in, else
  // SaveSettings into the global store.  True when the page may be left.
  virtual bool OnKillActive();

  // Runs DoDataExchange in one direction (true: from the controls into the
  // members, with checks).  False when it was refused.  Does nothing and
  // succeeds before the window exists.
  bool UpdateData(bool save_and_validate = true);

 protected:
  // Makes the page's controls with their ids below the page.
  virtual void CreateControls() {}
  virtual void DoDataExchange(CDataExchange* dx) { (void)dx; }
  void SetLoaded() { loaded_ = true; }

 private:
  int template_id_;
  CConfig* store_ = nullptr;
  wxWindow* owner_ = nullptr;
  int index_ = -1;
  bool loaded_ = false;
  bool auto_load_save_ = false;
  bool created_ = false;

  wxDECLARE_ABSTRACT_CLASS(CSettingsPage);
};

// Test seam: every protocol step is reported as "index:step" (steps
// "OnInitDialog", "LoadSettings", "OnSetActive", "post", "OnKillActive",
// "exchange", and what the dialog adds).  Returns the previous recorder.
using SettingsTrace = std::function<void(const std::string& line)>;
SettingsTrace SetSettingsTrace(SettingsTrace trace);
// Reports one step when a recorder is installed.
void TraceSettingsStep(int index, const char* step);
