// The key generation wizard's three steps: layout, the step rules, the
// poll of the job and the noise pattern.
#include "agent/ui/keygenwizard_wx.h"

#include <ctime>

#include <wx/button.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/utils.h>

#include "agent/core/agentapp.h"
#include "agent/core/agentservices.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"

namespace {

// Leads the user through choosing, generating and storing a key, one page for each step. The
// wizard's event handlers call OnWizardNext, OnKillActive or OnWizardFinish on the page being
// left, where a false result vetoes the move, and OnSetActive on the page being entered. All pages
// share the caller's KeyGenJob: the first sets its type and length, the second starts it and polls
// its state with a timer, the third stores its key. Everything here runs on the GUI thread; only
// the job's worker does not.
enum : unsigned int {
  kStrStopGeneration = 178,
  kStrGenerating = 251,
  kStrGenerationFailed = 252,
  kStrGenerationCancelled = 253,
  kStrGenerationComplete = 254,
  kStrNameExists = 255,
  kStrGenerateDoneCaption = 257,
  kStrStartCaption = 47260,
  kStrGenerateCaption = 47261,
  kStrFinishCaption = 47262,
  kStrStartIntro = 47263,
  kStrStartType = 47264,
  kStrStartLength = 47265,
  kStrKeyTypeLabel = 47266,
  kStrKeyLengthLabel = 47267,
  kStrProcess = 47268,
  kStrFinishIntro = 47269,
  kStrFinishUpload = 47270,
  kStrFinishHowTo = 47271,
  kStrCommentLabel = 47272,
  kStrNameLabel = 47273,
  // First of three consecutive ids; OnWizardFinish adds the kind of failure to it.
  kStrCannotDerive1 = 47275,
};

constexpr int kStartTemplate = 148;
constexpr int kGenerateTemplate = 150;
constexpr int kFinishTemplate = 151;
constexpr int kTextWidth = 440;

// The choices of step 1, in the order of their lists.
const char* const kTypeNames[] = {"DSA", "RSA"};
// A list index is also an index into this array, so the length list must be filled in this order.
const int kLengths[] = {768, 1024, 2048, 3072};

wxString Text(unsigned int id) { return wxString::FromUTF8(LoadAgentString(id)); }

wxStaticText* Paragraph(wxWindow* parent, const wxString& text) {
  auto* label = new wxStaticText(parent, wxID_ANY, text);
  label->Wrap(parent->FromDIP(kTextWidth));
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------
// The steps' common part

CKeyGenWizardPage::CKeyGenWizardPage(CKeyGenWizard* wizard, int template_id,
                                     unsigned int caption_id)
    : wxWizardPageSimple(wizard), wizard_(wizard), template_id_(template_id),
      caption_id_(caption_id) {}

wxString CKeyGenWizardPage::Caption() const { return Text(caption_id_); }

// Found by id because wxWizard owns the buttons. On the last page the forward button is the Finish
// button.
void CKeyGenWizardPage::SetButtons(bool back, bool next) {
  if (wxWindow* button = wizard_->FindWindow(wxID_BACKWARD)) button->Enable(back);
  if (wxWindow* button = wizard_->FindWindow(wxID_FORWARD)) button->Enable(next);
}

// ---------------------------------------------------------------------------
// Step 1: type and length

CWizardPageKvcKeygenStart::CWizardPageKvcKeygenStart(CKeyGenWizard* wizard)
    : CKeyGenWizardPage(wizard, kStartTemplate, kStrStartCaption) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(Paragraph(this, Text(kStrStartIntro)), 0, wxALL, 6);
  top->Add(Paragraph(this, Text(kStrStartType)), 0, wxALL, 6);
  auto* grid = new wxFlexGridSizer(2, 6, 8);
  grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrKeyTypeLabel)), 0, wxALIGN_CENTER_VERTICAL);
  auto* type = new wxChoice(this, kIdcKeyType);
  for (const char* name : kTypeNames) type->Append(name);
  grid->Add(type, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(grid, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
  top->Add(Paragraph(this, Text(kStrStartLength)), 0, wxALL, 6);
  auto* grid2 = new wxFlexGridSizer(2, 6, 8);
  grid2->Add(new wxStaticText(this, wxID_ANY, Text(kStrKeyLengthLabel)), 0,
             wxALIGN_CENTER_VERTICAL);
  auto* length = new wxChoice(this, kIdcKeyLength);
  for (int bits : kLengths) length->Append(wxString::Format("%d", bits));
  grid2->Add(length, 0, wxALIGN_CENTER_VERTICAL);
  top->Add(grid2, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizer(top);

  // The job's choice (DSA 2048 for a new job); a length not in the list
  // stays unselected.
  const KeyGenJob& job = wizard->Job();
  // Index 0 is DSA, as in kTypeNames; OnWizardNext reads the selection back by the same rule.
  type->SetSelection(job.type() == KeyGenJob::kDsa ? 0 : 1);
  for (size_t i = 0; i < sizeof kLengths / sizeof kLengths[0]; ++i)
    if (kLengths[i] == job.bits()) length->SetSelection(static_cast<int>(i));
}

void CWizardPageKvcKeygenStart::OnSetActive() { SetButtons(false, true); }

bool CWizardPageKvcKeygenStart::OnWizardNext() {
  auto* type = static_cast<wxChoice*>(FindWindow(kIdcKeyType));
  auto* length = static_cast<wxChoice*>(FindWindow(kIdcKeyLength));
  const int length_index = length->GetSelection();
  // No selection gives -1. Returning false keeps the user on this step, and the job is left
  // unchanged.
  if (length_index < 0 || length_index >= static_cast<int>(sizeof kLengths / sizeof kLengths[0]))
    return false;
  // Going back and choosing the same type and length keeps a finished key; a different choice
  // frees it.
  wizard_->Job().Choose(type->GetSelection() == 0 ? KeyGenJob::kDsa : KeyGenJob::kRsa,
                        kLengths[length_index]);
  return true;
}

// ---------------------------------------------------------------------------
// Step 2: generation

CWizardPageKvcKeygenGenerate::CWizardPageKvcKeygenGenerate(CKeyGenWizard* wizard)
    : CKeyGenWizardPage(wizard, kGenerateTemplate, kStrGenerateCaption),
      timer_(this),
      random_(static_cast<unsigned>(time(nullptr))) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* process = new wxStaticBoxSizer(wxVERTICAL, this, Text(kStrProcess));
  // Controls inside a static box sizer are made children of the box itself.
  wxWindow* box = process->GetStaticBox();
  auto* text = new wxStaticText(box, kIdcGenerateText, wxString());
  text->SetMinSize(wxSize(FromDIP(kTextWidth), -1));
  process->Add(text, 0, wxEXPAND | wxALL, 6);
  auto* pattern = new wxStaticText(box, kIdcGeneratePattern, wxString());
  // A fixed-width font keeps the columns of dots and colons aligned.
  pattern->SetFont(wxFont(wxFontInfo(6).Family(wxFONTFAMILY_TELETYPE)));
  process->Add(pattern, 0, wxALL, 6);
  top->Add(process, 1, wxEXPAND | wxALL, 4);
  SetSizer(top);
  // Gives the label its full number of lines from the start, so the layout reserves room for the
  // pattern.
  DrawNoise(true);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnPoll(); }, timer_.GetId());
}

// Each number supplies eight characters, lowest bit first, and its higher bits are ignored: 5
// becomes ":.:.....". Lines break after every kGroupsPerLine groups, except after the last group,
// so the text has no trailing line feed.
wxString CWizardPageKvcKeygenGenerate::NoiseText(const std::function<unsigned()>& next) {
  wxString text;
  for (int group = 0; group < kNoiseGroups; ++group) {
    const unsigned number = next();
    for (int bit = 0; bit < 8; ++bit) text += (number >> bit) & 1 ? ':' : '.';
    if ((group + 1) % kGroupsPerLine == 0 && group + 1 < kNoiseGroups) text += '\n';
  }
  return text;
}

void CWizardPageKvcKeygenGenerate::DrawNoise(bool dots) {
  auto* pattern = static_cast<wxStaticText*>(FindWindow(kIdcGeneratePattern));
  // Zero has no bit set, so `dots` gives a pattern of dots only. The random numbers are
  // decoration; nothing from them reaches the key generation.
  pattern->SetLabel(NoiseText([&]() -> unsigned { return dots ? 0u : random_(); }));
  pattern->Refresh();
  pattern->Update();
}

// Entered from either side. Without a key it starts a generation, also after a failed or cancelled
// one; with a key it only replays the finished state through the poll.
void CWizardPageKvcKeygenGenerate::OnSetActive() {
  KeyGenJob& job = wizard_->Job();
  timer_.Stop();
  if (job.HasKey()) {
    // A kept key: the first poll shows the finished state.
    fresh_generation_ = false;
    job.MarkDone();
    timer_.Start(kKeptKeyPollMs);
    return;
  }
  auto* text = static_cast<wxStaticText*>(FindWindow(kIdcGenerateText));
  text->SetLabel(wxString::FromUTF8(FormatAgentString(
      kStrGenerating, {job.type() == KeyGenJob::kDsa ? "DSA" : "RSA", job.bits()})));
  text->Wrap(FromDIP(kTextWidth));
  DrawNoise(false);
  timer_.Start(kPollMs);
  // Both buttons stay off until OnPoll sees an end, so the page cannot be left by them while the
  // worker runs.
  SetButtons(false, false);
  // The timer is already going, but its events wait for the event loop, so the first poll sees the
  // state that Start has set.
  fresh_generation_ = job.Start();
  Layout();
}

// Reads the state first and the error code only in the error case, as the job's publishing order
// requires. Each final state stops the timer, so its text and buttons are set once; a pending
// cancel request keeps it going until the worker answers.
void CWizardPageKvcKeygenGenerate::OnPoll() {
  KeyGenJob& job = wizard_->Job();
  auto* text = static_cast<wxStaticText*>(FindWindow(kIdcGenerateText));
  auto show = [&](const std::string& message) {
    text->SetLabel(wxString::FromUTF8(message));
    text->Wrap(FromDIP(kTextWidth));
  };
  switch (job.state()) {
    case KeyGenJob::kRunning:
      // The pattern changes only when the module has reported progress since the last poll, so a
      // still picture means no report.
      if (job.TakeProgress()) DrawNoise(false);
      break;
    case KeyGenJob::kDone:
      DrawNoise(true);
      show(LoadAgentString(kStrGenerationComplete));
      SetButtons(true, true);
      wizard_->SetTitle(Text(kStrGenerateDoneCaption));
      timer_.Stop();
      if (fresh_generation_) wxBell();
      fresh_generation_ = false;
      break;
    case KeyGenJob::kCancelled:
      DrawNoise(false);
      show(LoadAgentString(kStrGenerationCancelled));
      // Back leads to step 1, from which Next starts a new generation; there is no key to go
      // forward with.
      SetButtons(true, false);
      timer_.Stop();
      break;
    case KeyGenJob::kError:
      DrawNoise(false);
      show(FormatAgentString(kStrGenerationFailed, {job.error_code()}));
      SetButtons(true, false);
      timer_.Stop();
      break;
    case KeyGenJob::kCancelRequested:
      break;
  }
}

// Agreeing to stop does not close the wizard at once. The state becomes cancel requested, the
// result is false and the cancel is vetoed; the poll then shows the cancelled text, and a further
// Cancel closes the wizard.
bool CWizardPageKvcKeygenGenerate::OnQueryCancel() {
  KeyGenJob& job = wizard_->Job();
  if (job.state() == KeyGenJob::kRunning &&
      wizard_->Commands().App().MessageBoxId(kStrStopGeneration,
                                             kAgentBoxYesNo | kAgentBoxIconQuestion) != kAgentIdNo)
    job.RequestCancel();
  // Read anew, because the generation may have ended while the question was on screen. In that
  // case the wizard may close whatever the answer was.
  switch (job.state()) {
    case KeyGenJob::kDone:
    case KeyGenJob::kError:
    case KeyGenJob::kCancelled:
      return true;
    default:
      return false;
  }
}

// A poll arriving after the page was left would change the title and buttons of another step.
void CWizardPageKvcKeygenGenerate::OnKillActive() { timer_.Stop(); }

// ---------------------------------------------------------------------------
// Step 3: name and store

CWizardPageKvcKeygenFinish::CWizardPageKvcKeygenFinish(CKeyGenWizard* wizard)
    : CKeyGenWizardPage(wizard, kFinishTemplate, kStrFinishCaption) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(Paragraph(this, Text(kStrFinishIntro)), 0, wxALL, 6);
  auto* grid = new wxFlexGridSizer(2, 6, 8);
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrCommentLabel)), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(new wxTextCtrl(this, kIdcKeyComment), 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, Text(kStrNameLabel)), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(new wxTextCtrl(this, kIdcKeyName), 1, wxEXPAND);
  top->Add(grid, 0, wxEXPAND | wxALL, 6);
  top->Add(Paragraph(this, Text(kStrFinishUpload) + Text(kStrFinishHowTo)), 0, wxALL, 6);
  SetSizer(top);
}

// Runs each time the step is shown, so a name or comment typed before going back is replaced by
// fresh proposals. The time in the comment is that of showing this step.
void CWizardPageKvcKeygenFinish::OnSetActive() {
  const KeyGenJob& job = wizard_->Job();
  CKeyStore& store = wizard_->Commands().App().Store();
  const std::string name =
      DefaultAgentKeyName([&](const std::string& candidate) { return store.NameExists(candidate); });
  static_cast<wxTextCtrl*>(FindWindow(kIdcKeyName))->SetValue(wxString::FromUTF8(name));
  static_cast<wxTextCtrl*>(FindWindow(kIdcKeyComment))
      ->SetValue(wxString::FromUTF8(KeyGenComment(job.bits(), job.type(), time(nullptr))));
  SetButtons(true, true);
}

// False keeps the wizard open with the fields as typed, so the user can correct the name and try
// again.
bool CWizardPageKvcKeygenFinish::OnWizardFinish() {
  CAgentApp& app = wizard_->Commands().App();
  const std::string name =
      static_cast<wxTextCtrl*>(FindWindow(kIdcKeyName))->GetValue().ToStdString(wxConvUTF8);
  const std::string comment =
      static_cast<wxTextCtrl*>(FindWindow(kIdcKeyComment))->GetValue().ToStdString(wxConvUTF8);
  const KeyGenFinishResult result =
      StoreGeneratedKey(app, app.Store(), wizard_->Job(), name, comment);
  switch (result) {
    case kKeyGenStored:
      return true;
    case kKeyGenNameExists:
      app.MessageBoxId(kStrNameExists, kAgentBoxIconError);
      return false;
    default:
      // The ids follow the result codes: kKeyGenPrivateFailed (3) gives 47275 + 3 - 1 = 47277.
      app.MessageBoxText(LoadAgentString(kStrCannotDerive1 + result - kKeyGenDeriveFailed),
                         kAgentBoxIconError);
      return false;
  }
}

// ---------------------------------------------------------------------------
// The wizard

CKeyGenWizard::CKeyGenWizard(AgentCommands& commands, wxWindow* parent, KeyGenJob& job)
    : CMyPropertySheet<wxWizard>(commands), job_(job) {
  // wxWizard looks at this style while it creates its buttons, so it must be set before Create.
  SetExtraStyle(GetExtraStyle() | wxWIZARD_EX_HELPBUTTON);
  Create(parent, wxID_ANY, Text(kStrStartCaption));
  start_ = new CWizardPageKvcKeygenStart(this);
  generate_ = new CWizardPageKvcKeygenGenerate(this);
  finish_ = new CWizardPageKvcKeygenFinish(this);
  // The chain defines what Back and Next lead to; the first page has no predecessor, and the last
  // has no successor, which makes it the finishing page.
  wxWizardPageSimple::Chain(start_, generate_);
  wxWizardPageSimple::Chain(generate_, finish_);
  // Each page is added so that the page area is sized to hold the largest of them.
  GetPageAreaSizer()->Add(start_);
  GetPageAreaSizer()->Add(generate_);
  GetPageAreaSizer()->Add(finish_);

  // The event carries the page being left, and its direction is true for Next and Finish. Going
  // back from the first or last step needs no check.
  Bind(wxEVT_WIZARD_PAGE_CHANGING, [this](wxWizardEvent& event) {
    wxWizardPage* page = event.GetPage();
    if (page == start_ && event.GetDirection()) {
      if (!start_->OnWizardNext()) event.Veto();
    } else if (page == generate_) {
      // The last step needs the key.
      if (event.GetDirection() && !job_.HasKey()) {
        // Returns before OnKillActive, so the poll keeps running while the page stays.
        event.Veto();
        return;
      }
      generate_->OnKillActive();
    } else if (page == finish_ && event.GetDirection()) {
      if (!finish_->OnWizardFinish()) event.Veto();
    }
  });
  // Here the event carries the page just entered. The caption is set before OnSetActive, and a
  // later poll may replace it with the finished caption.
  Bind(wxEVT_WIZARD_PAGE_CHANGED, [this](wxWizardEvent& event) {
    auto* page = dynamic_cast<CKeyGenWizardPage*>(event.GetPage());
    if (!page) return;
    SetTitle(page->Caption());
    if (page == start_) start_->OnSetActive();
    if (page == generate_) generate_->OnSetActive();
    if (page == finish_) finish_->OnSetActive();
  });
  // Only the generation step can refuse a cancel; on the other steps the wizard closes directly.
  Bind(wxEVT_WIZARD_CANCEL, [this](wxWizardEvent& event) {
    if (event.GetPage() == generate_ && !generate_->OnQueryCancel()) event.Veto();
  });
  RouteHelp();
}

// Entered twice in one run. Without a current page the call goes to RunWizard, which shows start_
// and calls ShowModal again; the page is then set and the base class runs the dialog. Without the
// check the two would call each other endlessly.
int CKeyGenWizard::ShowModal() {
  // RunWizard shows the first step and comes back here for the modal run.
  if (!GetCurrentPage()) return RunWizard(start_) ? wxID_OK : wxID_CANCEL;
  return CMyPropertySheet<wxWizard>::ShowModal();
}

bool RunKeyGenWizard(AgentCommands& commands, wxWindow* parent) {
  // Declared outside the block so that it outlives the wizard, whose pages and poll use it by
  // reference.
  KeyGenJob job;
  bool finished = false;
  {
    CKeyGenWizard wizard(commands, parent, job);
    finished = commands.RunModalDialog(wizard) == wxID_OK;
  }
  // The wizard is gone; the job stops and joins its worker when it goes.
  return finished;
}
