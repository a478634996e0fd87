// The certificate enrolment wizard's pages and their wiring to the model.
#include "client/keys/enrollwizard_wx.h"

#include <unistd.h>

#include <functional>
#include <utility>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/font.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>

#include "client/keys/keyui_wx.h"
#include "client/res/resstrings.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "platform/shellopen.h"
#include "qsh32/core/sshmalloc.h"
#include "wxcommon/messagebox.h"

namespace {

// String table ids of the wizard's texts, looked up through Text, ErrorBox and SuccessBox. The
// fixed unsigned type matches the parameter those helpers take.
enum : unsigned int {
  kStrError = 33208,
  kStrWizardTitle = 37200,
  kStrStartHeading = 37201,
  kStrStartAction = 37202,
  kStrStartGenerate = 37203,
  kStrStartStored = 37204,
  kStrIdentityHeading = 37205,
  kStrIdentityIntro = 37206,
  kStrIdentityNext = 37207,
  kStrCommonName = 37208,
  kStrUnit = 37209,
  kStrOrganization = 37210,
  kStrCountry = 37211,
  kStrEmail = 37212,
  kStrFirewallHeading = 37213,
  kStrFirewallIntro = 37214,
  kStrFirewall = 37215,
  kStrProxy = 37216,
  kStrCaHeading = 37217,
  kStrCaIntro = 37218,
  kStrCaNext = 37219,
  kStrCaUrl = 37220,
  kStrDiscover = 37221,
  kStrCaCert = 37222,
  kStrBrowse = 37223,
  kStrFingerprint = 37224,
  kStrView = 37225,
  kStrRetrieve = 37226,
  kStrReference = 37227,
  kStrKey = 37228,
  kStrEnrollmentHeading = 37229,
  kStrCaReadError = 37230,
  kStrDiscoveryError = 37231,
  kStrFoundServices = 37232,
  kStrRetrieveFailed = 37233,
  kStrFoundCertificates = 37234,
  kStrFailedConfiguration = 37235,
  kStrFailedDelayed = 37236,
  kStrSucceeded = 37237,
  kStrSuccess = 37238,
  kStrSelectCaTitle = 37239,
  kStrCaFilter = 37240,
  kStrEnrollmentIntro = 37241,
};

// Dialog templates of the pages.
enum : int {
  // The pages are built with sizers in their constructors; these numbers are merely handed to the
  // page base classes.
  kTemplateStart = 276,
  kTemplateIdentity = 277,
  kTemplateCa = 279,
  kTemplateEnrollment = 280,
  kTemplateFirewall = 293,
};

// The model and the string table hold UTF-8 in std::string, while the controls hold wxString.
// Text, Utf8 and Wx are the crossing points, so that a name with non-ASCII letters survives the
// way from a field to the record and back.
wxString Text(unsigned int id) { return wxString::FromUTF8(LoadResString(id)); }
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }
wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

// A function-local static, so the hook exists from the first call on. It starts as an empty
// function, which RunEnrollmentWizard tests before calling it.
std::function<void(CEnrollWizard*)>& WizardHook() {
  static std::function<void(CEnrollWizard*)> hook;
  return hook;
}

// An error box with the caption "Error".
void ErrorBox(KeyUi& ui, unsigned int text) {
  // The box goes through the wizard's KeyUi rather than straight to the screen, so whoever
  // constructs the wizard decides how it is presented.
  KeyBox box;
  box.text = LoadResString(text);
  box.caption_id = kStrError;
  box.icon = MB_ICONEXCLAMATION;
  ui.Box(box);
}

// The count is formatted into the resource text. Discovery and certificate retrieval both use it,
// and a count of 0 gets a box as well.
void SuccessBox(KeyUi& ui, unsigned int text, int count) {
  KeyBox box;
  box.text = FormatResString(text, {count});
  box.caption_id = kStrSuccess;
  box.icon = MB_ICONINFORMATION;
  ui.Box(box);
}

// How long discovery looks for services.
const unsigned int kDiscoveryMs = 500;

}  // namespace

// ---------------------------------------------------------------------------
// The icons

namespace {

// The drawing functions work on a 32 by 32 canvas and paint from back to front, so a later shape
// covers an earlier one. Here the blue screen goes over the case: the case spans x from 3 to 29
// and the screen from 6 to 26, which leaves a rim of 3 on both sides.
void DrawComputer(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(40, 40, 40)));
  dc.SetBrush(wxBrush(wxColour(190, 190, 190)));
  dc.DrawRoundedRectangle(3, 3, 26, 19, 2);
  dc.SetBrush(wxBrush(wxColour(40, 90, 170)));
  dc.DrawRectangle(6, 6, 20, 13);
  dc.SetBrush(wxBrush(wxColour(150, 150, 150)));
  dc.DrawRectangle(13, 22, 6, 4);
  dc.DrawRoundedRectangle(6, 26, 20, 4, 1);
}

void DrawAuthority(wxDC& dc) {
  // A building with columns under a roof, and a seal.
  dc.SetPen(wxPen(wxColour(60, 50, 30)));
  // The roof, beam, columns and base share this brush. The columns start at 5, 11, 17 and 23 and
  // are 4 wide, so the last ends at 27, under the beam that runs from 3 to 29. The seal is painted
  // last, over the lower right corner.
  dc.SetBrush(wxBrush(wxColour(225, 215, 180)));
  wxPoint roof[] = {{2, 11}, {16, 2}, {30, 11}};
  dc.DrawPolygon(3, roof);
  dc.DrawRectangle(3, 11, 26, 3);
  for (int x : {5, 11, 17, 23}) dc.DrawRectangle(x, 14, 4, 12);
  dc.DrawRectangle(2, 26, 28, 4);
  dc.SetBrush(wxBrush(wxColour(200, 30, 30)));
  dc.DrawCircle(24, 24, 5);
}

// The two lines meet at (16, 18) and form the flap of the envelope. They start from the upper
// corners of the body, so moving the body means moving them too.
void DrawEnvelope(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(60, 60, 60)));
  dc.SetBrush(wxBrush(wxColour(250, 245, 220)));
  dc.DrawRectangle(2, 7, 28, 19);
  dc.DrawLine(2, 7, 16, 18);
  dc.DrawLine(16, 18, 30, 7);
  dc.SetBrush(wxBrush(wxColour(40, 120, 40)));
  dc.DrawRectangle(22, 3, 8, 8);  // a key tag on the request
}

// The ribbon has to be drawn before the gold seal: the seal's disc, centred at (22, 21) with
// radius 5, reaches down to y = 26 and hides the ribbon's upper edge at y = 22.
void DrawCertificate(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(60, 60, 60)));
  dc.SetBrush(wxBrush(*wxWHITE));
  dc.DrawRectangle(2, 4, 28, 21);
  dc.SetPen(wxPen(wxColour(120, 120, 120)));
  for (int y : {9, 13, 17}) dc.DrawLine(6, y, 22, y);
  dc.SetPen(wxPen(wxColour(150, 20, 20)));
  dc.SetBrush(wxBrush(wxColour(200, 30, 30)));
  wxPoint ribbon[] = {{20, 22}, {18, 31}, {22, 28}, {26, 31}, {24, 22}};
  dc.DrawPolygon(5, ribbon);
  dc.SetBrush(wxBrush(wxColour(230, 180, 40)));
  dc.DrawCircle(22, 21, 5);
}

// The white cross uses a pen 4 wide and runs from 10 to 22 in both directions, which keeps it
// inside the disc of radius 14 around (16, 16).
void DrawFailure(wxDC& dc) {
  dc.SetPen(wxPen(wxColour(120, 0, 0)));
  dc.SetBrush(wxBrush(wxColour(210, 30, 30)));
  dc.DrawCircle(16, 16, 14);
  dc.SetPen(wxPen(*wxWHITE, 4));
  dc.DrawLine(10, 10, 22, 22);
  dc.DrawLine(22, 10, 10, 22);
}

}  // namespace

// Paints one of the wizard's pictures into a new 32 by 32 bitmap with an alpha channel. An id that
// is not one of the four named cases gets the failure picture, so kIconEnrollFailure needs no case
// of its own.
wxBitmap EnrollIcon(int id) {
  wxBitmap bitmap(32, 32, 32);
  bitmap.UseAlpha();
  {
    // The inner block ends the memory DC's life before the bitmap is returned; a bitmap still
    // selected into a DC must not be used elsewhere.
    wxMemoryDC dc(bitmap);
    // Alpha 0 clears the canvas to fully transparent, so the page's own background shows around
    // the shapes.
    dc.SetBackground(wxBrush(wxColour(0, 0, 0, 0)));
    dc.Clear();
    switch (id) {
      case kIconEnrollUser: DrawComputer(dc); break;
      case kIconEnrollCa: DrawAuthority(dc); break;
      case kIconEnrollOutbound: DrawEnvelope(dc); break;
      case kIconEnrollInbound: DrawCertificate(dc); break;
      default: DrawFailure(dc); break;
    }
  }
  return bitmap;
}

// ---------------------------------------------------------------------------
// Pages whose fields go into the shared record when they are left

bool CEnrollFormPage::OnWizardNext() {
  // KillActive copies the page's fields into the shared record. Next and Back both do it, so what
  // was typed is still there when the user returns. The CA page replaces this Next with its own,
  // which has to call KillActive itself.
  KillActive();
  return true;
}

bool CEnrollFormPage::OnWizardBack() {
  KillActive();
  return true;
}

// ---------------------------------------------------------------------------
// Start

CPageCertEnrollStart::CPageCertEnrollStart(CEnrollWizard* wizard)
    : CKeygenPage(wizard, kTemplateStart) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrStartHeading), 0, wxALL, 6);
  for (unsigned int id : {kStrStartAction, kStrStartGenerate, kStrStartStored})
    top->Add(KeyWizardParagraph(this, Text(id)), 0, wxALL, 6);
  SetSizer(top);
}

// The first argument governs Back and the second the forward button; the first page has nothing to
// go back to.
void CPageCertEnrollStart::OnSetActive() { SetButtons(false, true); }

// ---------------------------------------------------------------------------
// Identity

CPageCertEnrollIdentity::CPageCertEnrollIdentity(CEnrollWizard* wizard)
    : CEnrollFormPage(wizard, kTemplateIdentity) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrIdentityHeading), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrIdentityIntro)), 0, wxALL, 6);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  // The fields follow the order of the calls, one row each: labels go in the first column and the
  // growing second column takes the text fields.
  auto add = [&](unsigned int label, int id) { return KeyWizardField(this, grid, label, id); };
  common_name_ = add(kStrCommonName, kIdcEnrollCommonName);
  unit_ = add(kStrUnit, kIdcEnrollUnit);
  organization_ = add(kStrOrganization, kIdcEnrollOrganization);
  country_ = add(kStrCountry, kIdcEnrollCountry);
  email_ = add(kStrEmail, kIdcEnrollEmail);
  top->Add(grid, 0, wxEXPAND | wxALL, 12);
  top->Add(KeyWizardParagraph(this, Text(kStrIdentityNext)), 0, wxALL, 6);
  SetSizer(top);
}

// Refills the fields from the record on each visit, which is also how the texts of an earlier run
// come back. ChangeValue is used because, unlike SetValue, it sends no text event.
void CPageCertEnrollIdentity::OnSetActive() {
  SetButtons(true, true);
  const EnrollWizardState* state = GetEnrollState();
  common_name_->ChangeValue(Wx(state->common_name));
  unit_->ChangeValue(Wx(state->unit));
  organization_->ChangeValue(Wx(state->organization));
  country_->ChangeValue(Wx(state->country));
  email_->ChangeValue(Wx(state->email));
}

// The counterpart of OnSetActive: a field added to the page needs a line in both, or its text is
// lost on the next visit. The texts are stored as typed, without trimming.
void CPageCertEnrollIdentity::KillActive() {
  EnrollWizardState* state = GetEnrollState();
  state->common_name = Utf8(common_name_->GetValue());
  state->unit = Utf8(unit_->GetValue());
  state->organization = Utf8(organization_->GetValue());
  state->country = Utf8(country_->GetValue());
  state->email = Utf8(email_->GetValue());
}

// ---------------------------------------------------------------------------
// Firewall

CPageCertEnrollFirewall::CPageCertEnrollFirewall(CEnrollWizard* wizard)
    : CEnrollFormPage(wizard, kTemplateFirewall) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrFirewallHeading), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrFirewallIntro)), 0, wxALL, 6);
  auto* grid = new wxFlexGridSizer(2, 8, 8);
  grid->AddGrowableCol(1);
  firewall_ = KeyWizardField(this, grid, kStrFirewall, kIdcEnrollFirewall);
  proxy_ = KeyWizardField(this, grid, kStrProxy, kIdcEnrollProxy);
  top->Add(grid, 0, wxEXPAND | wxALL, 12);
  SetSizer(top);
}

void CPageCertEnrollFirewall::OnSetActive() {
  SetButtons(true, true);
  const EnrollWizardState* state = GetEnrollState();
  proxy_->ChangeValue(Wx(state->http_proxy));
  std::string firewall = state->firewall;
  CConfigStorage* settings = GetSettings();
  // The firewall from the record wins; the SOCKS host of the settings is a default for an empty
  // one. A field the user has emptied is stored as empty, so the default is offered again on the
  // next visit.
  if (firewall.empty() && settings) firewall = settings->GetCString(setting::kSocksHostName);
  firewall_->ChangeValue(Wx(firewall));
}

void CPageCertEnrollFirewall::KillActive() {
  EnrollWizardState* state = GetEnrollState();
  state->firewall = NormalizeFirewall(Utf8(firewall_->GetValue()));
  state->http_proxy = Utf8(proxy_->GetValue());
}

// ---------------------------------------------------------------------------
// CA

CPageCertEnrollCA::CPageCertEnrollCA(CEnrollWizard* wizard) : CEnrollFormPage(wizard, kTemplateCa) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrCaHeading), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrCaIntro)), 0, wxALL, 6);
  // Three columns: labels, fields, buttons; the fingerprint takes the
  // first two.
  auto* grid = new wxGridBagSizer(6, 8);
  // Puts a label into the first column of the given row. The grid places items by explicit row and
  // column, so the rows used here must match those of the fields added beside them.
  auto label = [&](unsigned int id, int row) {
    grid->Add(new wxStaticText(this, wxID_ANY, Text(id)), wxGBPosition(row, 0), wxDefaultSpan,
              wxALIGN_CENTER_VERTICAL);
  };
  label(kStrCaUrl, 0);
  ca_url_ = new wxComboBox(this, kIdcEnrollCaUrl);
  grid->Add(ca_url_, wxGBPosition(0, 1), wxDefaultSpan, wxEXPAND);
  discover_ = new wxButton(this, kIdcEnrollDiscover, Text(kStrDiscover));
  grid->Add(discover_, wxGBPosition(0, 2), wxDefaultSpan, wxEXPAND);
  label(kStrCaCert, 1);
  ca_cert_ = new wxComboBox(this, kIdcEnrollCaCert);
  grid->Add(ca_cert_, wxGBPosition(1, 1), wxDefaultSpan, wxEXPAND);
  auto* browse = new wxButton(this, kIdcEnrollBrowse, Text(kStrBrowse));
  grid->Add(browse, wxGBPosition(1, 2), wxDefaultSpan, wxEXPAND);
  // wxST_NO_AUTORESIZE keeps the control from shrinking or growing with its label, so the minimum
  // size set below holds when the fingerprint changes.
  fingerprint_ = new wxStaticText(this, kIdcEnrollFingerprint, Text(kStrFingerprint),
                                  wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  // Room for the longest text, so that the page is laid out for it.
  fingerprint_->SetMinSize(fingerprint_->GetTextExtent(
      Text(kStrFingerprint) + " sha1:DDDD DDDD DDDD DDDD DDDD DDDD DDDD DDDD DDDD DDDD"));
  grid->Add(fingerprint_, wxGBPosition(2, 0), wxGBSpan(1, 2), wxALIGN_CENTER_VERTICAL);
  auto* view = new wxButton(this, kIdcEnrollView, Text(kStrView));
  grid->Add(view, wxGBPosition(2, 2), wxDefaultSpan, wxEXPAND);
  auto* retrieve = new wxButton(this, kIdcEnrollRetrieve, Text(kStrRetrieve));
  grid->Add(retrieve, wxGBPosition(3, 1), wxDefaultSpan, wxALIGN_LEFT);
  label(kStrReference, 4);
  reference_ = new wxTextCtrl(this, kIdcEnrollReference);
  grid->Add(reference_, wxGBPosition(4, 1), wxDefaultSpan, wxEXPAND);
  label(kStrKey, 5);
  key_ = new wxTextCtrl(this, kIdcEnrollKey, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                        wxTE_PASSWORD);
  grid->Add(key_, wxGBPosition(5, 1), wxDefaultSpan, wxEXPAND);
  grid->AddGrowableCol(1);
  top->Add(grid, 0, wxEXPAND | wxALL, 12);
  top->Add(KeyWizardParagraph(this, Text(kStrCaNext)), 0, wxALL, 6);
  SetSizer(top);

  // The combo events come from the user's choice; wxWidgets sends none for SetSelection. Code that
  // selects an entry itself therefore calls RequestCaCertificates or OnCaCertSelected directly
  // afterwards.
  discover_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDiscover(); });
  retrieve->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RequestCaCertificates(); });
  ca_url_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { RequestCaCertificates(); });
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
  view->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnView(); });
  ca_cert_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) { OnCaCertSelected(); });
}

// The discovery and fetch callbacks capture this page, so both operations are ended before the
// page's own data goes.
CPageCertEnrollCA::~CPageCertEnrollCA() {
  discovery_.Abort();
  fetch_.reset();
  FreeFetched();
}

// The page owns the certificate objects in fetched_. They are released together with
// fingerprints_, because the two lists run in parallel: entry i of both belongs to item i of the
// certificate combo.
void CPageCertEnrollCA::FreeFetched() {
  for (SshX509Certificate cert : fetched_)
    if (cert) ssh_x509_cert_free(cert);
  fetched_.clear();
  fingerprints_.clear();
}

// An empty text leaves just the caption, which is how a new request clears the old fingerprint.
void CPageCertEnrollCA::ShowFingerprint(const std::string& text) {
  fingerprint_->SetLabel(Text(kStrFingerprint) + " " + Wx(text));
  Layout();
}

void CPageCertEnrollCA::OnSetActive() {
  shown_ = true;
  SetButtons(true, true);
  // The controls are filled from the record on the first visit alone. On later visits they still
  // hold the lists and the choice, which the record can't restore: for a fetched certificate it
  // keeps an empty path.
  if (!first_activation_) return;
  first_activation_ = false;
  const EnrollWizardState* state = GetEnrollState();
  ca_url_->SetValue(Wx(state->ca_url));
  key_->ChangeValue(Wx(state->key()));
  reference_->ChangeValue(Wx(state->reference));
  if (!state->ca_cert_file.empty()) {
    ca_cert_->SetValue(Wx(state->ca_cert_file));
    ShowFingerprint(FileFingerprintText(state->ca_cert_file));
  }
}

void CPageCertEnrollCA::KillActive() {
  EnrollWizardState* state = GetEnrollState();
  state->ca_url = NormalizeCaUrl(Utf8(ca_url_->GetValue()));
  std::string key = Utf8(key_->GetValue());
  state->SetKey(key);
  // Wipes this local copy of the secret once the record has taken its own. For an empty key the
  // size is 0 and nothing is written.
  ssh_memzero(&key[0], key.size());
  state->reference = Utf8(reference_->GetValue());
  std::string cert = Utf8(ca_cert_->GetValue());
  // A fetched certificate such as "CA Certificate 1" is stored as an empty path, because its file
  // lives in this run's temporary directory and would mean nothing to the next run.
  state->ca_cert_file = cert.find(kFetchedCaPrefix) == std::string::npos ? cert : "";
}

bool CPageCertEnrollCA::OnWizardNext() {
  // The fields are stored first, so they are in the record even when the certificate below is
  // refused and the page stays.
  KillActive();
  std::string text = Utf8(ca_cert_->GetValue());
  SshX509Certificate cert = nullptr;
  std::vector<unsigned char> der;
  // The tests run in this order and stop at the first failure: a text is present, its file can be
  // read as a certificate, and the record accepts it. The file is read afresh, even for a fetched
  // certificate, so the record gets an object of its own, apart from those in fetched_.
  // TakeCaCertificate frees the object if it refuses it, so freeing it here would be a double
  // free.
  if (text.empty() ||
      !ReadCaCertificateFile(static_cast<CEnrollWizard*>(wizard_)->Files().CaCertificatePath(text),
                             &cert, &der) ||
      !GetEnrollState()->TakeCaCertificate(cert, std::move(der))) {
    ErrorBox(wizard_->Ui(), kStrCaReadError);
    return false;
  }
  return true;
}

// Running operations are aborted before the files are deleted. The key made earlier in the wizard
// goes too, since a cancelled run has no certificate for it.
void CPageCertEnrollCA::OnCancel() {
  discovery_.Abort();
  if (fetch_) fetch_->Abort();
  EnrollRun& files = static_cast<CEnrollWizard*>(wizard_)->Files();
  DeleteEnrollKeyFiles(wizard_->KeyDir(), GetKeygenState()->key_file_name);
  files.DeleteFetchedFiles();
}

void CPageCertEnrollCA::OnDiscover() {
  // The button is disabled while discovery runs and OnCaDiscovered enables it again, on success
  // and on failure alike. When discovery does not start, no callback is awaited and the button
  // stays usable.
  bool started = discovery_.Start(
      kDiscoveryMs,
      [this](bool ok, const std::vector<std::string>& urls) { OnCaDiscovered(ok, urls); });
  if (started)
    discover_->Disable();
  else
    ErrorBox(wizard_->Ui(), kStrDiscoveryError);
}

// Replaces the URL list with the services found, then selects the first and asks it for its
// certificates at once. With no service found the user gets the count of 0 and nothing is
// requested.
void CPageCertEnrollCA::OnCaDiscovered(bool ok, const std::vector<std::string>& urls) {
  discover_->Enable();
  if (!ok) {
    ErrorBox(wizard_->Ui(), kStrDiscoveryError);
    return;
  }
  ca_url_->Clear();
  // The comparison is case-sensitive, and the count is taken from the combo afterwards: of three
  // answers with two equal URLs, two entries remain and the box says 2.
  for (const std::string& url : urls)
    if (ca_url_->FindString(Wx(url), true) == wxNOT_FOUND) ca_url_->Append(Wx(url));
  int added = static_cast<int>(ca_url_->GetCount());
  SuccessBox(wizard_->Ui(), kStrFoundServices, added);
  if (added > 0) {
    ca_url_->SetSelection(0);
    RequestCaCertificates();
  }
}

// Asks the CA at the current URL for its certificates. The old choice and fingerprint are cleared
// first, so a certificate of the previous CA can't be left standing beside a new URL. When the
// request can't be started they stay cleared.
void CPageCertEnrollCA::RequestCaCertificates() {
  ca_cert_->Clear();
  ca_cert_->SetValue(wxEmptyString);
  ShowFingerprint("");
  // The fetch object is made on the first request and reused for later ones; it works with the
  // wizard's EnrollRun, whose directory holds the fetched files.
  if (!fetch_)
    fetch_ = std::make_unique<EnrollCaFetch>(&static_cast<CEnrollWizard*>(wizard_)->Files());
  bool started = fetch_->Start(NormalizeCaUrl(Utf8(ca_url_->GetValue())),
                               [this](bool ok, std::vector<EnrollCaFetch::Fetched> certificates) {
                                 OnCaCertificatesResponse(ok, std::move(certificates));
                               });
  if (!started) ErrorBox(wizard_->Ui(), kStrRetrieveFailed);
}

void CPageCertEnrollCA::OnCaCertificatesResponse(bool ok,
                                                 std::vector<EnrollCaFetch::Fetched> certificates) {
  // Releases the certificates of the previous answer before the lists are filled anew; otherwise
  // the new combo items would no longer match their indexes.
  FreeFetched();
  if (ok) {
    ca_cert_->Clear();
    for (EnrollCaFetch::Fetched& fetched : certificates) {
      // Name, fingerprint and certificate are appended in step, which keeps the three lists
      // aligned. Ownership of the certificate object passes to fetched_, and FreeFetched releases
      // it later.
      ca_cert_->Append(Wx(fetched.name));
      fingerprints_.push_back(fetched.fingerprint);
      fetched_.push_back(fetched.cert);
    }
  }
  int count = static_cast<int>(fetched_.size());
  SuccessBox(wizard_->Ui(), kStrFoundCertificates, count);
  if (count > 0) {
    // SetSelection sends no event, so the fingerprint of the first certificate has to be shown by
    // a direct call.
    ca_cert_->SetSelection(0);
    OnCaCertSelected();
  }
}

void CPageCertEnrollCA::OnBrowse() {
  // The filter of the string table ends in "||" and matches every file
  // with "*.*"; here every file is "*".
  wxString filter = Text(kStrCaFilter);
  while (filter.EndsWith("|")) filter.RemoveLast();
  filter.Replace("|*.*", "|*");
  wxFileDialog dialog(this, Text(kStrSelectCaTitle), Wx(GetUserDirectory(kUserDirCACertificates)),
                      wxEmptyString, filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  std::string path = Utf8(dialog.GetPath());
  // The chosen path becomes the combo's text, which is what Next, View and KillActive read; the
  // file itself is read here just for its fingerprint.
  ca_cert_->SetValue(Wx(path));
  ShowFingerprint(FileFingerprintText(path));
}

// Opens the certificate named in the combo, a fetched one through its file in the temporary
// directory. The system's handler is tried first and the program from the settings second; with
// neither, or with an empty combo, nothing happens.
void CPageCertEnrollCA::OnView() {
  std::string path =
      static_cast<CEnrollWizard*>(wizard_)->Files().CaCertificatePath(Utf8(ca_cert_->GetValue()));
  if (path.empty()) return;
  if (platform::ShellOpen(path)) return;
  CConfigStorage* settings = GetSettings();
  std::string program = settings ? settings->GetCString(setting::kApplicationToExecute) : "";
  if (!program.empty()) platform::ShellOpenWith(program, path);
}

void CPageCertEnrollCA::OnCaCertSelected() {
  // GetSelection gives wxNOT_FOUND, which is -1, when the text is not a list item. That must be
  // ruled out before the cast to size_t. The stored fingerprints have no "sha1:", so it is added
  // to match the look of FileFingerprintText.
  int index = ca_cert_->GetSelection();
  if (index >= 0 && static_cast<size_t>(index) < fingerprints_.size())
    ShowFingerprint("sha1:" + fingerprints_[index]);
}

// ---------------------------------------------------------------------------
// Enrolment

namespace {

// The stage: the user's computer on the left, the CA on the right, the
// moving icon between them on the animation's coordinates.
const wxPoint kLeftIconAt(115, 95);
// These positions are in device-independent units and pass through FromDIP before use. The result
// text starts at x = 180 and is wrapped at 330, so it ends by 510, inside the stage's width of
// 520.
const wxPoint kRightIconAt(372, 95);
const wxPoint kResultTextAt(180, 128);
const wxSize kStageSize(520, 190);
const int kResultWidth = 330;

}  // namespace

CPageCertEnrollEnrollment::CPageCertEnrollEnrollment(CEnrollWizard* wizard)
    : CKeygenPage(wizard, kTemplateEnrollment), timer_(this) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(KeyWizardHeading(this, kStrEnrollmentHeading), 0, wxALL, 6);
  top->Add(KeyWizardParagraph(this, Text(kStrEnrollmentIntro)), 0, wxALL, 6);
  stage_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, FromDIP(kStageSize));
  stage_->SetMinSize(FromDIP(kStageSize));
  left_ = new wxStaticBitmap(stage_, kIdcEnrollLeftIcon, EnrollIcon(kIconEnrollUser),
                             FromDIP(kLeftIconAt));
  right_ = new wxStaticBitmap(stage_, kIdcEnrollRightIcon, EnrollIcon(kIconEnrollCa),
                              FromDIP(kRightIconAt));
  // The three pictures are drawn once and kept, so that a timer tick does not have to paint them.
  // shown_icon_ must name the picture given to moving_, because ShowAnimation changes the bitmap
  // only when the two ids differ.
  icons_[0] = EnrollIcon(kIconEnrollOutbound);
  icons_[1] = EnrollIcon(kIconEnrollInbound);
  icons_[2] = EnrollIcon(kIconEnrollFailure);
  moving_ = new wxStaticBitmap(stage_, kIdcEnrollMovingIcon, icons_[0], FromDIP(wxPoint(155, 95)));
  shown_icon_ = kIconEnrollOutbound;
  result_ = new wxStaticText(stage_, kIdcEnrollResult, wxEmptyString, FromDIP(kResultTextAt));
  result_->Hide();
  top->Add(stage_, 0, wxALL, 6);
  SetSizer(top);
  // Binding with the timer's id limits the handler to events of this page's own timer.
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { OnTimer(); }, timer_.GetId());
}

// The timer and the exchange's callback both refer to this page, so they are stopped before its
// members are destroyed.
CPageCertEnrollEnrollment::~CPageCertEnrollEnrollment() { Stop(); }

// Called on Back, Finish, Cancel and destruction, so it runs more than once in a normal run and
// has to be harmless when nothing is active.
void CPageCertEnrollEnrollment::Stop() {
  timer_.Stop();
  exchange_.Abort();
}

void CPageCertEnrollEnrollment::OnSetActive() {
  shown_ = true;
  // The order matters: StartEnrollment may report a failure before it returns. The animation must
  // be reset and the timer started by then, or the reset would erase that failure and the timer
  // would run on after ShowAnimation had stopped it. Coming back to the page starts a new
  // exchange.
  animation_.Start();
  result_->Hide();
  ShowAnimation();
  timer_.Start(EnrollAnimation::kTickMs);
  StartEnrollment();
}

void CPageCertEnrollEnrollment::StartEnrollment() {
  // The request combines the enrolment record with the key pair made earlier in the wizard. The
  // certificate directory and the key's file name go along, so the certificate can be stored under
  // a name that belongs to the key.
  KeygenWizardState* keygen = GetKeygenState();
  bool started =
      exchange_.Start(*GetEnrollState(), keygen->key, GetUserDirectory(kUserDirUserCertificates),
                      keygen->key_file_name, [this](int status) { OnEnrollmentDone(status); });
  // An enrolment that cannot start fails at once (the page would wait for
  // a report that never comes).
  if (!started) OnEnrollmentDone(SSH_CMP_ENROLL_FAILED);
}

void CPageCertEnrollEnrollment::OnEnrollmentDone(int status) {
  // A report changes the model, and the display is brought up to date at once instead of at the
  // next tick.
  animation_.Report(status);
  ShowAnimation();
}

void CPageCertEnrollEnrollment::OnTimer() {
  animation_.Tick();
  ShowAnimation();
}

// Copies the whole state of the animation to the controls. Activation, ticks and reports all end
// here, so the model holds the state and the controls merely follow it. The timer is stopped from
// here as soon as the model says it is done.
void CPageCertEnrollEnrollment::ShowAnimation() {
  const EnrollAnimation& a = animation_;
  if (!a.TimerRunning()) timer_.Stop();
  if (a.Icon() != shown_icon_) {
    shown_icon_ = a.Icon();
    moving_->SetBitmap(shown_icon_ == kIconEnrollOutbound  ? icons_[0]
                       : shown_icon_ == kIconEnrollInbound ? icons_[1]
                                                           : icons_[2]);
  }
  const EnrollRect& r = a.Rect();
  // The model's rectangle holds edges, while the control takes a position and a size: left 155 and
  // right 187 give a width of 32 before scaling.
  moving_->SetSize(
      wxRect(FromDIP(wxPoint(r.left, r.top)), FromDIP(wxSize(r.right - r.left, r.bottom - r.top))));
  moving_->Show(a.IconShown());
  left_->Show(a.EndIconsShown());
  right_->Show(a.EndIconsShown());
  unsigned int text = 0;
  switch (a.GetResult()) {
    case EnrollAnimation::kSucceeded: text = kStrSucceeded; break;
    case EnrollAnimation::kFailedConfiguration: text = kStrFailedConfiguration; break;
    case EnrollAnimation::kFailedDelayed: text = kStrFailedDelayed; break;
    case EnrollAnimation::kNone: break;
  }
  // The text is set once per result: while it is visible, later calls leave it alone. OnSetActive
  // hides it, which lets the next exchange show its own. Wrap puts line breaks into the label, so
  // it must follow SetLabel.
  if (text && !result_->IsShown()) {
    result_->SetLabel(Text(text));
    result_->Wrap(FromDIP(kResultWidth));
    result_->Show();
  }
  // Back stays enabled throughout; the forward button, which is Finish on this last page, waits
  // for a successful result.
  SetButtons(true, a.FinishEnabled());
}

bool CPageCertEnrollEnrollment::OnWizardBack() {
  Stop();
  return true;
}

bool CPageCertEnrollEnrollment::OnWizardFinish() {
  // Refusing here backs up the disabled button: without a success the key stays where it is and
  // the wizard stays open.
  if (!animation_.FinishEnabled()) return false;
  Stop();
  MoveEnrolledKey(wizard_->KeyDir(), wizard_->FinalDir(),
                  GetKeygenState()->key_file_name);
  static_cast<CEnrollWizard*>(wizard_)->Files().DeleteFetchedFiles();
  // The key is in its file now; the next run generates anew.
  KeygenFinished();
  return true;
}

void CPageCertEnrollEnrollment::OnCancel() {
  // Read before Stop, because Stop aborts the exchange and the question is whether one was
  // running. It decides whether the certificate file is removed below; a file that existed before
  // this run is kept.
  bool in_flight = exchange_.Current() != 0;
  Stop();
  DeleteEnrollKeyFiles(wizard_->KeyDir(), GetKeygenState()->key_file_name);
  static_cast<CEnrollWizard*>(wizard_)->Files().DeleteFetchedFiles();
  // A certificate this run saved would stay without its key.
  if (in_flight && !exchange_.CertificateExistedBefore() && !exchange_.CertificatePath().empty())
    unlink(exchange_.CertificatePath().c_str());
}

// ---------------------------------------------------------------------------
// The wizard

CEnrollWizard::CEnrollWizard(wxWindow* parent, KeyUi& ui)
    : CKeygenWizard(parent, ui, Text(kStrWizardTitle)) {
  start_ = new CPageCertEnrollStart(this);
  identity_ = new CPageCertEnrollIdentity(this);
  firewall_ = new CPageCertEnrollFirewall(this);
  ca_ = new CPageCertEnrollCA(this);
  enrollment_ = new CPageCertEnrollEnrollment(this);
  // The order is start, identity, the key generation pages from PropertiesPage to PassphrasePage,
  // firewall, CA, enrolment. The links between those two inherited pages are not made here, so
  // both ends must be joined for the chain to be whole.
  wxWizardPageSimple::Chain(start_, identity_);
  wxWizardPageSimple::Chain(identity_, PropertiesPage());
  wxWizardPageSimple::Chain(PassphrasePage(), firewall_);
  wxWizardPageSimple::Chain(firewall_, ca_);
  wxWizardPageSimple::Chain(ca_, enrollment_);
  // The casts give the braced list a single element type; the pages are of different classes and
  // the list could not be deduced without them.
  for (wxWizardPage* page :
       {static_cast<wxWizardPage*>(start_), static_cast<wxWizardPage*>(identity_),
        static_cast<wxWizardPage*>(firewall_), static_cast<wxWizardPage*>(ca_),
        static_cast<wxWizardPage*>(enrollment_)})
    AddPageToArea(page);
}

CEnrollWizard::~CEnrollWizard() = default;

// Enrolled keys end up in the user certificates directory, the same one StartEnrollment names for
// the certificate, so Finish brings key and certificate together.
std::string CEnrollWizard::FinalDir() const {
  return GetUserDirectory(kUserDirUserCertificates);
}

// The base class goes first and may veto the cancel; then nothing may be deleted, since the wizard
// goes on. The enrolment page cleans up before the CA page so that its exchange is stopped first.
// When both have been shown, the second finds the key files already gone.
void CEnrollWizard::OnCancelEvent(wxWizardEvent& event) {
  CKeygenWizard::OnCancelEvent(event);
  if (!event.IsAllowed()) return;
  if (enrollment_->Shown()) enrollment_->OnCancel();
  if (ca_->Shown()) ca_->OnCancel();
}

bool CEnrollWizard::Run() { return RunWizard(start_); }

int RunEnrollmentWizard(wxWindow* parent) {
  KeyUiOnScreen ui;
  bool finished = false;
  {
    MessageBoxOwnerScope owner(parent);
    CEnrollWizard wizard(parent, ui);
    // The hook sees the wizard fully built but not yet running. The pointer is good just until
    // this block ends.
    if (WizardHook()) WizardHook()(&wizard);
    finished = wizard.Run();
  }
  EndKeygenWizardRun();
  return finished ? wxID_OK : wxID_CANCEL;
}

// Replaces the hook for later runs; an empty function removes it.
void SetEnrollWizardHook(std::function<void(CEnrollWizard*)> hook) {
  WizardHook() = std::move(hook);
}
