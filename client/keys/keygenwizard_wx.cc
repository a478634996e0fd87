// The key generation wizard's five pages and their wiring to the model.
#include "client/keys/keygenwizard_wx.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/font.h>
#include <wx/module.h>
#include <wx/sizer.h>

#include "client/keys/keyui_wx.h"
#include "client/keys/uploadkey.h"
#include "client/keys/uploadkey_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"
#include "wxcommon/label_wx.h"
#include "wxcommon/messagebox.h"

namespace {

// The numbers are keys into the string resources, read through LoadResString and FormatResString,
// so changing one here changes which text is shown. kStrGenerationError is formatted with the
// library's result number.
enum : unsigned int {
  kStrCancelled = 3167,
  kStrStillRunning = 3168,
  kStrStillRunningCaption = 3169,
  kStrGenerationError = 33219,
  kStrWizardTitle = 36300,
  kStrStartIntro = 36301,
  kStrStartFiles = 36302,
  kStrPropertiesHeading = 36303,
  kStrLengthLabel = 36304,
  kStrTypeLabel = 36305,
  kStrLengthAdvice = 36306,
  kStrGenerationHeading = 36307,
  kStrGenerationIntro = 36308,
  kStrGenerationDone = 36309,
  kStrPassphraseHeading = 36310,
  kStrFileNameLabel = 36311,
  kStrCommentLabel = 36312,
  kStrPassphraseLabel = 36313,
  kStrAgainLabel = 36314,
  kStrPassphraseIntro = 36315,
  kStrFinishHeading = 36316,
  kStrFinishText = 36317,
  kStrUploadButton = 36318,
};

// Dialog templates of the pages.
enum : int {
  kTemplateStart = 184,
  kTemplateProperties = 185,
  kTemplateGeneration = 186,
  kTemplatePassphrase = 187,
  kTemplateFinish = 189,
};

// Both widths are in device-independent pixels and go through FromDIP where they are used.
const int kTextWidth = 460;
const int kNoiseWidth = 580;
// The shown names also serve as values: OnSetActive selects by them and KillActive compares the
// selection with "RSA", so a renamed entry has to change in all three places.
const char* const kTypeNames[] = {"DSA", "RSA"};

wxString Text(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Overwrites the characters before clear(), which only sets the length to zero and may leave the
// bytes in the buffer. The size test keeps ssh_memzero from being called on an empty string.
void Wipe(std::string* text) {
  if (!text->empty()) ssh_memzero(&(*text)[0], text->size());
  text->clear();
}

// The one generation page that takes the worker's notices (the wizard is
// modal, so there is at most one).
CPageKeygenGeneration* g_generation_page = nullptr;

// A function-local static, so the hook exists whenever it is first asked for, whatever the order
// in which other files' globals are built.
std::function<void(CKeygenWizard*)>& WizardHook() {
  static std::function<void(CKeygenWizard*)> hook;
  return hook;
}

// The worker's notices reach the GUI thread as calls after the current
// event; a notice for a page that is gone is dropped.
void PostToGui(KeygenRunId run) {
  // Runs on the worker thread, so it touches no window: CallAfter queues the call for the GUI
  // thread. Without an application object there is nobody to tell and the notice is dropped.
  if (wxAppConsole* app = wxAppConsole::GetInstance()) {
    app->CallAfter([run] {
      // The page is looked up when the call is delivered, not captured when it is posted, because
      // the wizard may have been destroyed in between.
      if (g_generation_page) g_generation_page->OnProgress(run);
    });
  }
}

// At exit the generation still running is told to stop and is joined,
// before the application goes.
class KeygenExitModule : public wxModule {
 public:
  bool OnInit() override { return true; }
  void OnExit() override { ShutdownKeyGeneration(); }

 private:
  wxDECLARE_DYNAMIC_CLASS(KeygenExitModule);
};

}  // namespace

// Registers the class with wx's run-time type information, through which wx finds its modules,
// creates them at start and calls OnExit. Without it the worker would not be joined at exit.
wxIMPLEMENT_DYNAMIC_CLASS(KeygenExitModule, wxModule);

// Wrap puts the line breaks into the label once, for the text given here; a text set later would
// have to be wrapped again.
wxStaticText* KeyWizardParagraph(wxWindow* page, const wxString& text) {
  auto* label = new wxStaticText(page, wxID_ANY, text);
  label->Wrap(page->FromDIP(kTextWidth));
  return label;
}

wxStaticText* KeyWizardHeading(wxWindow* page, unsigned int text_id) {
  auto* label = new wxStaticText(page, wxID_ANY, Text(text_id));
  wxFont font = label->GetFont();
  font.SetWeight(wxFONTWEIGHT_BOLD);
  label->SetFont(font);
  return label;
}

// Adds two cells, the label and then the field, so `grid` must have two columns and be at the
// start of a row. `style` lets the caller ask for a password field.
wxTextCtrl* KeyWizardField(wxWindow* page, wxSizer* grid, unsigned int label_id, int id,
                           long style) {
  grid->Add(new wxStaticText(page, wxID_ANY, Text(label_id)), 0, wxALIGN_CENTER_VERTICAL);
  auto* field = new wxTextCtrl(page, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
  grid->Add(field, 1, wxEXPAND);
  return field;
}

// ---------------------------------------------------------------------------
// The pages' common part

CKeygenPage::CKeygenPage(CKeygenWizard* wizard, int template_id)
    : wxWizardPageSimple(wizard), wizard_(wizard), template_id_(template_id) {}

// Either button may be null, since the wizard looks them up by id among its windows; a missing one
// is passed over.
void CKeygenPage::SetButtons(bool back, bool next) {
  if (wxWindow* button = wizard_->BackButton()) button->Enable(back);
  if (wxWindow* button = wizard_->NextButton()) button->Enable(next);
}

// Makes this page the owner of message boxes and remembers the one before. The guard matters when
// a page is shown again without having given the boxes back: a second call would record the page
// itself as the previous owner, and restoring would then never reach the real one.
void CKeygenPage::OwnMessageBoxes() {
  if (owns_boxes_) return;
  previous_owner_ = SetMessageBoxOwner(this);
  owns_boxes_ = true;
}

// May be called at any time and more than once; the cancel path does so, through OnCancel and
// again through OnCancelEvent. Only the first call after OwnMessageBoxes has an effect.
void CKeygenPage::RestoreMessageBoxOwner() {
  if (!owns_boxes_) return;
  SetMessageBoxOwner(previous_owner_);
  owns_boxes_ = false;
}

// ---------------------------------------------------------------------------
// Start

CPageKeygenStart::CPageKeygenStart(CKeygenWizard* wizard)
    : CKeygenPage(wizard, kTemplateStart) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrWizardTitle), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrStartIntro) + Text(kStrStartFiles)), 0, wxALL, 6);
  SetSizer(top);
}

// Going back as far as this page therefore costs the key: the next visit of the generation page
// makes a new one even with the same length and type.
void CPageKeygenStart::OnSetActive() {
  SetButtons(false, true);
  KeygenStartPageShown();
}

// ---------------------------------------------------------------------------
// Properties

CPageKeygenProperties::CPageKeygenProperties(CKeygenWizard* wizard)
    : CKeygenPage(wizard, kTemplateProperties) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrPropertiesHeading), 0, wxALL, 6);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrLengthLabel)), 0, wxALIGN_CENTER_VERTICAL);
  length_ = new wxChoice(this, kIdcKeygenLength);
  for (int bits : kKeygenLengths) length_->Append(wxString::Format("%d", bits));
  grid->Add(length_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrTypeLabel)), 0, wxALIGN_CENTER_VERTICAL);
  type_ = new wxChoice(this, kIdcKeygenType);
  for (const char* name : kTypeNames) type_->Append(name);
  grid->Add(type_, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(grid, 0, wxALL, 12);
  top->Add(KeyWizardParagraph(this, Text(kStrLengthAdvice)), 0, wxALL, 6);
  SetSizer(top);
}

// The defaults are set only where nothing is selected, so a choice survives going away and coming
// back. The length starts at 2048; the type starts as RSA in certificate mode and as DSA
// otherwise.
void CPageKeygenProperties::OnSetActive() {
  SetButtons(true, true);
  if (length_->GetSelection() == wxNOT_FOUND)
    length_->SetStringSelection(wxString::Format("%d", kKeygenDefaultLength));
  if (type_->GetSelection() == wxNOT_FOUND)
    type_->SetStringSelection(m_bCertificateMode ? "RSA" : "DSA");
}

bool CPageKeygenProperties::OnWizardNext() {
  KillActive();
  return true;
}

bool CPageKeygenProperties::OnWizardBack() {
  KillActive();
  return true;
}

// Called for Next and Back alike, so the record holds the last choice whichever way the page is
// left. The length is read from the item's text, not its index: the entry "2048" gives 2048.
void CPageKeygenProperties::KillActive() {
  long bits = 0;
  length_->GetStringSelection().ToLong(&bits);
  KeygenTakeProperties(static_cast<int>(bits), type_->GetStringSelection() == "RSA");
}

// ---------------------------------------------------------------------------
// Generation

CPageKeygenGeneration::CPageKeygenGeneration(CKeygenWizard* wizard)
    : CKeygenPage(wizard, kTemplateGeneration), timer_(this) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrGenerationHeading), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrGenerationIntro)), 0, wxALL, 6);
  // Room for a line of 39 digits at 20 pixels and five lines.
  noise_ = new CLabel(this, kIdcKeygenNoise, wxEmptyString, wxDefaultPosition,
                      FromDIP(wxSize(kNoiseWidth, 150)));
  noise_->SetSunkenEdge(true);
  top->Add(noise_, 0, wxALL, 6);
  done_text_ = new wxStaticText(this, kIdcKeygenDoneText, Text(kStrGenerationDone));
  // Hidden until a generation succeeds. OnGenerationDone calls Layout after showing it, because
  // the sizer leaves out hidden windows.
  done_text_->Hide();
  top->Add(done_text_, 0, wxALL, 6);
  SetSizer(top);
  // Bound to this timer's id, so other timers' events do not start a generation.
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    timer_.Stop();
    StartGeneration();
  }, timer_.GetId());
  g_generation_page = this;
}

// A run still going when the page is destroyed is cancelled, which leaves its key to be freed when
// it arrives. The pointer is cleared only if it still names this page, so that a newer page would
// keep its notices.
CPageKeygenGeneration::~CPageKeygenGeneration() {
  if (running_) CancelKeyGeneration();
  if (g_generation_page == this) g_generation_page = nullptr;
}

// Either starts a generation or keeps the key. Coming back with the length and type unchanged
// keeps the key and enables both buttons; another length or type disables both, and they stay so
// until OnGenerationDone reports success.
void CPageKeygenGeneration::OnSetActive() {
  OwnMessageBoxes();
  if (first_activation_) {
    first_activation_ = false;
    noise_->SetBackgroundColor(*wxBLACK);
    noise_->SetTextColor(wxColour(250, 250, 250));
    noise_->SetFontName("Arial");
    noise_->SetFontSize(20);
  }
  // The call has effects: it clears the request for a new key and frees the old key, so it must be
  // made exactly once per visit.
  if (KeygenBeginGenerationVisit()) {
    SetButtons(false, false);
    done_text_->Hide();
    // The start is left to the timer so that this handler returns and the page can be drawn first.
    timer_.StartOnce(kStartDelayMs);
  } else {
    SetButtons(true, true);
  }
}

// Runs from the timer, with the length and type that KillActive of the properties page put into
// the record.
void CPageKeygenGeneration::StartGeneration() {
  KeygenWizardState* state = GetKeygenState();
  KeygenRunId run = 0;
  int result = StartKeyGeneration(KeygenKeyType(state->is_rsa != 0, m_bCertificateMode),
                                  static_cast<unsigned int>(state->bits), PostToGui, &run);
  // A start that failed posts no notice, so the error has to be shown here and running_ stays
  // false.
  if (result != 0) {
    KeyBox box;
    box.text = FormatResString(kStrGenerationError, {result});
    box.icon = MB_ICONEXCLAMATION;
    wizard_->Ui().Box(box);
    return;
  }
  // Setting run_ after the start loses no notice, even if the worker posts at once: PostToGui
  // queues calls that the GUI thread handles only after this handler has returned.
  run_ = run;
  progress_count_ = 0;
  running_ = true;
}

// The noise text breaks its lines with CR and LF; the CR is taken out so that LF alone ends a line
// in the label.
void CPageKeygenGeneration::ShowKeygenNoise() {
  wxString text = wxString::FromUTF8(KeygenNoiseText());
  text.Replace("\r", "");
  noise_->SetText(text);
}

// Handles progress and end alike, as the notice carries only an id. Ids of earlier runs are
// dropped first, then those HandleKeygenPost calls stale. Each remaining notice, the last
// included, draws new noise and is counted.
void CPageKeygenGeneration::OnProgress(KeygenRunId run) {
  if (run != run_) return;
  KeygenNotice notice = HandleKeygenPost(run);
  if (notice.kind == KeygenNotice::kStale) return;
  ShowKeygenNoise();
  ++progress_count_;
  if (notice.kind == KeygenNotice::kRunning) return;
  // Cleared before OnGenerationDone, which may open a message box: events go on being handled
  // while the box is up, and OnQueryCancel must not ask about a run that is over.
  running_ = false;
  OnGenerationDone(notice);
}

// Only success enables Next, and Back stays disabled even then. OnProgress has already filtered
// out kStale and kRunning, so the default case stands for kDone, when the key is already in the
// shared record.
void CPageKeygenGeneration::OnGenerationDone(const KeygenNotice& notice) {
  KeyBox box;
  box.icon = MB_ICONEXCLAMATION;
  switch (notice.kind) {
    case KeygenNotice::kFailed:
      box.text = FormatResString(kStrGenerationError, {notice.result});
      wizard_->Ui().Box(box);
      return;
    case KeygenNotice::kCancelled:
      box.text = LoadResString(kStrCancelled);
      wizard_->Ui().Box(box);
      GetKeygenState()->FreeKey();
      return;
    default:
      SetButtons(false, true);
      done_text_->Show();
      Layout();
      return;
  }
}

bool CPageKeygenGeneration::OnWizardNext() {
  RestoreMessageBoxOwner();
  return true;
}

bool CPageKeygenGeneration::OnWizardBack() {
  RestoreMessageBoxOwner();
  return true;
}

// Asks only while a worker runs. During the short delay before the start there is nothing to
// interrupt, so Cancel goes through without a question. False makes OnCancelEvent veto the cancel.
bool CPageKeygenGeneration::OnQueryCancel() {
  if (!running_) return true;
  KeyBox box;
  box.text = LoadResString(kStrStillRunning);
  box.caption_id = kStrStillRunningCaption;
  box.buttons = MB_YESNO;
  box.icon = MB_ICONQUESTION;
  return wizard_->Ui().Box(box) == IDYES;
}

void CPageKeygenGeneration::OnCancel() {
  // The timer goes first: if Cancel comes during the delay, a start still pending would begin a
  // run for a wizard that is closing.
  timer_.Stop();
  // Tested again because the run may have ended while the question of OnQueryCancel was on the
  // screen. Its key is then in the shared record and is freed by the FreeKey below instead.
  if (running_) CancelKeyGeneration();
  running_ = false;
  GetKeygenState()->FreeKey();
  RestoreMessageBoxOwner();
}

// ---------------------------------------------------------------------------
// Passphrase

CPageKeygenPassphrase::CPageKeygenPassphrase(CKeygenWizard* wizard)
    : CKeygenPage(wizard, kTemplatePassphrase) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrPassphraseHeading), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrPassphraseIntro)), 0, wxALL, 6);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  // Every field reports each change of its text, so Next follows the typing.
  auto add = [&](unsigned int label, int id, long style) {
    wxTextCtrl* field = KeyWizardField(this, grid, label, id, style);
    field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateWizardButtons(); });
    return field;
  };
  file_name_ = add(kStrFileNameLabel, kIdcKeygenFileName, 0);
  comment_ = add(kStrCommentLabel, kIdcKeygenComment, 0);
  passphrase_ = add(kStrPassphraseLabel, kIdcKeygenPassphrase, wxTE_PASSWORD);
  again_ = add(kStrAgainLabel, kIdcKeygenAgain, wxTE_PASSWORD);
  top->Add(grid, 0, wxEXPAND | wxALL, 12);
  SetSizer(top);
}

// ChangeValue sends no text event, so the buttons are not worked out for half-filled fields;
// OnSetActive does it once afterwards. With MyKey1 and MyKey2 taken, the proposed name is MyKey3;
// a 2048-bit RSA key gets a comment beginning "[2048-bit rsa, ".
void CPageKeygenPassphrase::InitFields() {
  KeygenWizardState* state = GetKeygenState();
  file_name_->ChangeValue(wxString::FromUTF8(DefaultKeyFileName(wizard_->KeyDir(), wizard_->FinalDir())));
  comment_->ChangeValue(wxString::FromUTF8(KeygenCommentNow(state->bits, state->is_rsa != 0)));
}

void CPageKeygenPassphrase::OnSetActive() {
  OwnMessageBoxes();
  // Filled on the first visit only, so that a name or comment the user has edited is still there
  // after Back and Next.
  if (!initialised_) {
    initialised_ = true;
    InitFields();
  }
  UpdateWizardButtons();
}

// Works on copies of both passphrases and wipes them as soon as the answer is known, since this
// runs at every keystroke.
void CPageKeygenPassphrase::UpdateWizardButtons() {
  std::string passphrase = Utf8(passphrase_->GetValue());
  std::string again = Utf8(again_->GetValue());
  bool next = KeygenPassphrasePageComplete(Utf8(file_name_->GetValue()), passphrase, again);
  Wipe(&passphrase);
  Wipe(&again);
  SetButtons(true, next);
}

// Returning false keeps the wizard on this page, as OnPageChanging vetoes the move. The question
// about replacing an enrolled pair comes before anything is written, and the passphrase is copied
// only once that is settled.
bool CPageKeygenPassphrase::OnWizardNext() {
  std::string name = Utf8(file_name_->GetValue());
  std::string final_dir = wizard_->FinalDir();
  if (!final_dir.empty() && !ConfirmReplacingEnrolledPair(final_dir, name, wizard_->Ui()))
    return false;
  std::string passphrase = Utf8(passphrase_->GetValue());
  bool written = WriteGeneratedKey(wizard_->KeyDir(), name, Utf8(comment_->GetValue()),
                                   passphrase, wizard_->Ui());
  Wipe(&passphrase);
  // After a refusal the page stays up and must go on owning the message boxes, so they are given
  // back only on success.
  if (written) RestoreMessageBoxOwner();
  return written;
}

bool CPageKeygenPassphrase::OnWizardBack() {
  RestoreMessageBoxOwner();
  return true;
}

// ---------------------------------------------------------------------------
// Finish

CPageKeygenFinish::CPageKeygenFinish(CKeygenWizard* wizard)
    : CKeygenPage(wizard, kTemplateFinish) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrFinishHeading), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrFinishText)), 0, wxALL, 6);
  auto* upload = new wxButton(this, kIdcKeygenUpload, Text(kStrUploadButton));
  upload->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnUploadPublicKey(); });
  top->Add(upload, 0, wxALL, 12);
  SetSizer(top);
}

void CPageKeygenFinish::OnSetActive() {
  OwnMessageBoxes();
  SetButtons(true, true);
}

// The path is built from the name WriteGeneratedKey stored in the record, so the dialog gets the
// pair that was really written, not what the name field holds.
void CPageKeygenFinish::OnUploadPublicKey() {
  if (!CheckKeyUploadAllowed(wizard_->Ui())) return;
  CDlgUploadKey dialog(this);
  dialog.SetKeyPath(GeneratedKeyPath(wizard_->KeyDir(), GetKeygenState()->key_file_name));
  dialog.ShowModal();
}

// The key itself stays in the record, so the passphrase page can write it again under another name
// or passphrase without a new generation.
bool CPageKeygenFinish::OnWizardBack() {
  DeleteGeneratedKeyFiles(wizard_->KeyDir(), GetKeygenState()->key_file_name);
  RestoreMessageBoxOwner();
  return true;
}

// Frees the key in memory and forgets the name; the files written by the passphrase page remain.
bool CPageKeygenFinish::OnWizardFinish() {
  KeygenFinished();
  RestoreMessageBoxOwner();
  return true;
}

// ---------------------------------------------------------------------------
// The wizard

CKeygenWizard::CKeygenWizard(wxWindow* parent, KeyUi& ui) : ui_(ui) {
  Create(parent, wxID_ANY, Text(kStrWizardTitle));
  start_ = new CPageKeygenStart(this);
  properties_ = new CPageKeygenProperties(this);
  generation_ = new CPageKeygenGeneration(this);
  passphrase_ = new CPageKeygenPassphrase(this);
  finish_ = new CPageKeygenFinish(this);
  wxWizardPageSimple::Chain(start_, properties_);
  wxWizardPageSimple::Chain(properties_, generation_);
  wxWizardPageSimple::Chain(generation_, passphrase_);
  wxWizardPageSimple::Chain(passphrase_, finish_);
  for (wxWizardPage* page : {static_cast<wxWizardPage*>(start_),
                             static_cast<wxWizardPage*>(properties_),
                             static_cast<wxWizardPage*>(generation_),
                             static_cast<wxWizardPage*>(passphrase_),
                             static_cast<wxWizardPage*>(finish_)})
    AddPageToArea(page);
  BindEvents();
}

CKeygenWizard::CKeygenWizard(wxWindow* parent, KeyUi& ui, const wxString& title)
    : ui_(ui), start_(nullptr), finish_(nullptr) {
  // The certificate-mode wizard has no start or finish page of its own. start_ stays null, so Run,
  // which begins at start_, is for the five-page wizard only.
  Create(parent, wxID_ANY, title);
  properties_ = new CPageKeygenProperties(this);
  generation_ = new CPageKeygenGeneration(this);
  passphrase_ = new CPageKeygenPassphrase(this);
  // Setting the mode after construction is early enough: the pages read it when they are shown and
  // when the generation starts, not in their constructors.
  properties_->m_bCertificateMode = true;
  generation_->m_bCertificateMode = true;
  wxWizardPageSimple::Chain(properties_, generation_);
  wxWizardPageSimple::Chain(generation_, passphrase_);
  AddPageToArea(properties_);
  AddPageToArea(generation_);
  AddPageToArea(passphrase_);
  BindEvents();
}

// Pages in this sizer count towards the wizard's size, so it is large enough for the biggest of
// them.
void CKeygenWizard::AddPageToArea(wxWizardPage* page) { GetPageAreaSizer()->Add(page); }

void CKeygenWizard::BindEvents() {
  Bind(wxEVT_WIZARD_PAGE_CHANGING, &CKeygenWizard::OnPageChanging, this);
  Bind(wxEVT_WIZARD_PAGE_CHANGED, &CKeygenWizard::OnPageChanged, this);
  Bind(wxEVT_WIZARD_CANCEL, &CKeygenWizard::OnCancelEvent, this);
}

CKeygenWizard::~CKeygenWizard() = default;

std::string CKeygenWizard::KeyDir() const { return GetUserDirectory(kUserDirUserKeys); }

wxWindow* CKeygenWizard::BackButton() { return FindWindow(wxID_BACKWARD); }
wxWindow* CKeygenWizard::NextButton() { return FindWindow(wxID_FORWARD); }

CKeygenPage* CKeygenWizard::CurrentKeygenPage() {
  return dynamic_cast<CKeygenPage*>(GetCurrentPage());
}

// The event names the page being left, and that page's handler decides: false vetoes the move.
// Direction false means Back. Pages that are not a CKeygenPage are let through.
void CKeygenWizard::OnPageChanging(wxWizardEvent& event) {
  auto* page = dynamic_cast<CKeygenPage*>(event.GetPage());
  if (!page) return;
  bool ok = true;
  if (!event.GetDirection())
    ok = page->OnWizardBack();
  else if (!page->GetNext())  // the last page: Finish
    ok = page->OnWizardFinish();
  else
    ok = page->OnWizardNext();
  if (!ok) event.Veto();
}

// Here the event names the page that has just been shown, unlike in OnPageChanging.
void CKeygenWizard::OnPageChanged(wxWizardEvent& event) {
  if (auto* page = dynamic_cast<CKeygenPage*>(event.GetPage())) page->OnSetActive();
}

void CKeygenWizard::OnCancelEvent(wxWizardEvent& event) {
  // Only the generation page can refuse a cancel. Its OnCancel must run before the key is freed
  // below, so that the timer and the worker are stopped first.
  if (event.GetPage() == generation_) {
    if (!generation_->OnQueryCancel()) {
      event.Veto();
      return;
    }
    generation_->OnCancel();
  }
  // The key is discarded on Cancel, whichever page; a page that owns the
  // boxes gives them back.
  GetKeygenState()->FreeKey();
  if (auto* page = dynamic_cast<CKeygenPage*>(event.GetPage())) page->RestoreMessageBoxOwner();
}

// True when the user finished, false when the wizard was cancelled.
bool CKeygenWizard::Run() { return RunWizard(start_); }

bool RunKeygenWizard(wxWindow* parent) {
  // Declared outside the block because the wizard shows its boxes through it and so must be
  // destroyed before it.
  KeyUiOnScreen ui;
  bool finished = false;
  {
    // Declared before the wizard and so destroyed after it: `parent` remains the owner that the
    // pages restore for as long as they exist.
    MessageBoxOwnerScope owner(parent);
    CKeygenWizard wizard(parent, ui);
    // The hook gets the wizard with its pages built but before the modal loop, which does not
    // return until the wizard ends.
    if (WizardHook()) WizardHook()(&wizard);
    finished = wizard.Run();
  }
  // Reached after Finish and Cancel alike, and only once the wizard is gone and its generation
  // page has cancelled any run left over.
  EndKeygenWizardRun();
  return finished;
}

// The hook stays for all later runs until it is replaced; an empty function turns it off.
void SetKeygenWizardHook(std::function<void(CKeygenWizard*)> hook) {
  WizardHook() = std::move(hook);
}
