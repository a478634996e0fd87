// The certificate enrolment wizard: a new key pair certified by a CA over
// CMP, left with its certificate in UserCertificates.  Its pages: start,
// identity, the key generation wizard's properties, generation and
// passphrase pages in certificate mode, firewall, CA and enrolment, over
// the model of enrollwizard.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "client/keys/enrollexchange.h"
#include "client/keys/enrollwizard.h"
#include "client/keys/keygenwizard_wx.h"

class CEnrollWizard;

// Control ids of the pages.
enum EnrollControlId {
  kIdcEnrollCommonName = 2137,
  kIdcEnrollOrganization = 2138,
  kIdcEnrollUnit = 2139,
  kIdcEnrollCountry = 2140,
  kIdcEnrollEmail = 2141,
  kIdcEnrollFirewall = 1285,
  kIdcEnrollProxy = 2145,
  kIdcEnrollCaUrl = 1357,
  kIdcEnrollDiscover = 1356,
  kIdcEnrollCaCert = 1359,
  kIdcEnrollBrowse = 2143,
  kIdcEnrollFingerprint = 1379,
  kIdcEnrollView = 2160,
  kIdcEnrollRetrieve = 1304,
  kIdcEnrollReference = 2146,
  kIdcEnrollKey = 2147,
  kIdcEnrollLeftIcon = 2148,
  kIdcEnrollRightIcon = 2149,
  kIdcEnrollMovingIcon = 2150,
  kIdcEnrollResult = 2151,
};

// The pictures of the enrolment page (EnrollIconId), drawn in code at
// 32 x 32 pixels.
wxBitmap EnrollIcon(int id);

class CPageCertEnrollStart : public CKeygenPage {
 public:
  explicit CPageCertEnrollStart(CEnrollWizard* wizard);
  void OnSetActive() override;
};

// A page whose fields go into the shared record when it is left, by Next
// or by Back.
class CEnrollFormPage : public CKeygenPage {
 public:
  using CKeygenPage::CKeygenPage;
  bool OnWizardNext() override;
  bool OnWizardBack() override;

 protected:
  virtual void KillActive() = 0;
};

class CPageCertEnrollIdentity : public CEnrollFormPage {
 public:
  explicit CPageCertEnrollIdentity(CEnrollWizard* wizard);
  void OnSetActive() override;
  wxTextCtrl* CommonName() { return common_name_; }
  wxTextCtrl* Organization() { return organization_; }
  wxTextCtrl* Unit() { return unit_; }
  wxTextCtrl* Country() { return country_; }
  wxTextCtrl* Email() { return email_; }

 private:
  void KillActive() override;
  wxTextCtrl* common_name_;
  wxTextCtrl* unit_;
  wxTextCtrl* organization_;
  wxTextCtrl* country_;
  wxTextCtrl* email_;
};

class CPageCertEnrollFirewall : public CEnrollFormPage {
 public:
  explicit CPageCertEnrollFirewall(CEnrollWizard* wizard);
  void OnSetActive() override;
  wxTextCtrl* Firewall() { return firewall_; }
  wxTextCtrl* Proxy() { return proxy_; }

 private:
  void KillActive() override;
  wxTextCtrl* firewall_;
  wxTextCtrl* proxy_;
};

class CPageCertEnrollCA : public CEnrollFormPage {
 public:
  explicit CPageCertEnrollCA(CEnrollWizard* wizard);
  ~CPageCertEnrollCA() override;
  void OnSetActive() override;
  bool OnWizardNext() override;
  void OnCancel();
  bool Shown() const { return shown_; }

  void OnDiscover();
  void OnBrowse();
  void OnView();
  // Retrieve, and a selection in the CA URL combo.
  void RequestCaCertificates();
  void OnCaCertSelected();

  wxComboBox* CaUrl() { return ca_url_; }
  wxComboBox* CaCert() { return ca_cert_; }
  wxStaticText* Fingerprint() { return fingerprint_; }
  wxTextCtrl* Reference() { return reference_; }
  wxTextCtrl* Key() { return key_; }
  wxButton* DiscoverButton() { return discover_; }
  // The fingerprints of the fetched certificates, in combo order.
  const std::vector<std::string>& Fingerprints() const { return fingerprints_; }

 private:
  void KillActive() override;
  void ShowFingerprint(const std::string& text);
  void FreeFetched();
  void OnCaDiscovered(bool ok, const std::vector<std::string>& urls);
  void OnCaCertificatesResponse(bool ok, std::vector<EnrollCaFetch::Fetched> certificates);

  EnrollDiscovery discovery_;
  std::unique_ptr<EnrollCaFetch> fetch_;
  wxComboBox* ca_url_;
  wxButton* discover_;
  wxComboBox* ca_cert_;
  wxStaticText* fingerprint_;
  wxTextCtrl* reference_;
  wxTextCtrl* key_;
  std::vector<SshX509Certificate> fetched_;
  std::vector<std::string> fingerprints_;
  bool first_activation_ = true;
  bool shown_ = false;
};

class CPageCertEnrollEnrollment : public CKeygenPage {
 public:
  explicit CPageCertEnrollEnrollment(CEnrollWizard* wizard);
  ~CPageCertEnrollEnrollment() override;
  void OnSetActive() override;
  bool OnWizardBack() override;
  bool OnWizardFinish() override;
  void OnCancel();
  bool Shown() const { return shown_; }

  const EnrollAnimation& Animation() const { return animation_; }
  wxStaticBitmap* MovingIcon() { return moving_; }
  wxStaticBitmap* LeftIcon() { return left_; }
  wxStaticBitmap* RightIcon() { return right_; }
  wxStaticText* ResultText() { return result_; }
  // The enrolment in flight (0: none).
  SshCmpEnrollId Enrollment() const { return exchange_.Current(); }

 private:
  void StartEnrollment();
  void OnEnrollmentDone(int status);
  void OnTimer();
  void ShowAnimation();
  // Stops the exchange and the timer (Back, Cancel).
  void Stop();

  EnrollExchange exchange_;
  EnrollAnimation animation_;
  wxTimer timer_;
  wxPanel* stage_;
  wxStaticBitmap* left_;
  wxStaticBitmap* right_;
  wxStaticBitmap* moving_;
  wxStaticText* result_;
  wxBitmap icons_[3];  // outbound, inbound, failure
  int shown_icon_ = 0;
  bool shown_ = false;
};

class CEnrollWizard : public CKeygenWizard {
 public:
  CEnrollWizard(wxWindow* parent, KeyUi& ui);
  ~CEnrollWizard() override;
  // Runs from the start page; true when it ended with Finish.
  bool Run();

  EnrollRun& Files() { return run_; }
  std::string FinalDir() const override;
  CPageCertEnrollStart* EnrollStartPage() { return start_; }
  CPageCertEnrollIdentity* IdentityPage() { return identity_; }
  CPageCertEnrollFirewall* FirewallPage() { return firewall_; }
  CPageCertEnrollCA* CaPage() { return ca_; }
  CPageCertEnrollEnrollment* EnrollmentPage() { return enrollment_; }

 protected:
  void OnCancelEvent(wxWizardEvent& event) override;

 private:
  EnrollRun run_;
  CPageCertEnrollStart* start_;
  CPageCertEnrollIdentity* identity_;
  CPageCertEnrollFirewall* firewall_;
  CPageCertEnrollCA* ca_;
  CPageCertEnrollEnrollment* enrollment_;
};

// The certificates pages' "&Enroll...": runs the wizard modally with the
// program's message boxes owned by `parent`; returns wxID_OK when it ended
// with Finish (the pair is in UserCertificates), else wxID_CANCEL.
// However it ended, the next key generation starts anew and the stored
// key file name is forgotten.
int RunEnrollmentWizard(wxWindow* parent);

// For window tests: called with each wizard just before it runs.
void SetEnrollWizardHook(std::function<void(CEnrollWizard*)> hook);
