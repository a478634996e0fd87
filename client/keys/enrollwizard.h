// The certificate enrolment wizard's model: the record its pages share
// (EnrollWizardState), the subject built entry by entry, the CA URL and
// firewall forms, the CA certificate fingerprint, the run's fetched CA
// certificate files, the key files' Finish and Cancel steps, and the
// enrolment page's animation and result as a small state machine.  No
// windows here: the pages of enrollwizard_wx.h and the tests use it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qsh32/crypto/sshpk.h"
#include "qsh32/crypto/sshx509.h"

// The record the wizard's pages share, one for the process.  Its texts stay
// from one run to the next and prefill the next run.
struct EnrollWizardState {
  std::string common_name;
  std::string organization;
  std::string unit;
  std::string country;
  std::string email;
  std::string ca_url;
  std::string reference;
  std::string http_proxy;
  // A path chosen by the user; empty when a fetched CA certificate is used.
  std::string ca_cert_file;
  std::string firewall;  // a SOCKS URL or empty

  // The shared secret typed on the CA page; wiped whenever it is replaced.
  const std::string& key() const { return key_; }
  void SetKey(const std::string& key);

  // The CA certificate taken on the CA page's Next (owned by the record),
  // its DER bytes and its public key.
  SshX509Certificate ca_cert = nullptr;
  std::vector<unsigned char> ca_cert_der;
  SshPublicKey ca_public_key = nullptr;
  // Takes a decoded certificate and its bytes; an earlier one is freed.
  // false (nothing taken, cert freed) when no public key can be read from it.
  bool TakeCaCertificate(SshX509Certificate cert, std::vector<unsigned char> der);
  void FreeCaCertificate();

  // Everything back to the empty record (tests).
  void Clear();

  EnrollWizardState() = default;
  ~EnrollWizardState();
  EnrollWizardState(const EnrollWizardState&) = delete;
  EnrollWizardState& operator=(const EnrollWizardState&) = delete;

 private:
  std::string key_;
};

EnrollWizardState* GetEnrollState();

// ---- the subject ------------------------------------------------------------

// One relative name of the subject: "C", "O", "OU" or "CN" and its value,
// which is kept whole ("Acme, Inc" is one value).
struct EnrollSubjectEntry {
  std::string attribute;
  std::string value;
  bool operator==(const EnrollSubjectEntry& other) const {
    return attribute == other.attribute && value == other.value;
  }
};
// The entries of the subject in the order C, O, OU, CN, each only when its
// field is not empty.
std::vector<EnrollSubjectEntry> EnrollSubjectEntries(const EnrollWizardState& state);
// The display text: "C=%s," "O=%s," "OU=%s," and "CN=%s" for the entries
// given (no comma after CN; only a unit gives "OU=x,").
std::string EnrollSubjectText(const std::vector<EnrollSubjectEntry>& entries);

// ---- the forms of the typed texts -----------------------------------------

// The CA URL as the CA page stores it: blanks cut at both ends, "http://"
// in front when it has no "://", a final "/" when it has none.  An empty
// (or blank) text stays empty.
std::string NormalizeCaUrl(const std::string& text);
// The firewall as the firewall page stores it: a text that is not empty and
// does not begin with "socks://" gets "socks://" in front.
std::string NormalizeFirewall(const std::string& text);

// The SHA-1 fingerprint of the bytes: ten groups of four upper-case hex
// digits separated by blanks ("" when SHA-1 is not available).
std::string MakeSha1Fingerprint(const unsigned char* data, size_t len);
// "sha1:" and the fingerprint of the file's bytes (read as they are), or
// "sha1:" alone when the file can't be read.
std::string FileFingerprintText(const std::string& path);

// Reads a CA certificate file: as Base64 (an armour's body or the whole
// file) and decoded, else as it is and decoded.  true with a new object
// (freed with ssh_x509_cert_free) and its DER bytes.
bool ReadCaCertificateFile(const std::string& path, SshX509Certificate* cert,
                           std::vector<unsigned char>* der);

// ---- the run's fetched CA certificates -----------------------------------

// "CA Certificate": the fetched certificates' names in the CA combo are
// "CA Certificate 1", "CA Certificate 2", ...; their files are those names
// with ".crt" in the run's temporary directory.
extern const char kFetchedCaPrefix[];
std::string FetchedCaName(int n);
// true for a combo text that names a fetched certificate (it begins with
// "CA Certificate").
bool IsFetchedCaName(const std::string& text);

// One run of the wizard: its temporary directory, made when first needed.
class EnrollRun {
 public:
  EnrollRun() = default;
  ~EnrollRun();
  EnrollRun(const EnrollRun&) = delete;
  EnrollRun& operator=(const EnrollRun&) = delete;

  // The temporary directory ("" when none could be made).
  const std::string& TempDir();
  // The path a CA combo text names: a fetched certificate's file for
  // "CA Certificate ..." texts, else the text itself.
  std::string CaCertificatePath(const std::string& combo_text);
  // Writes the n-th fetched certificate (from 1); false when it fails.
  bool WriteFetched(int n, const unsigned char* der, size_t len);
  // Deletes "CA Certificate n.crt" for n = 1, 2, ... until a deletion fails.
  void DeleteFetchedFiles();

 private:
  std::string temp_dir_;
};

// ---- the key files ----------------------------------------------------------

// Finish: the private key file `name` moves from the keys directory to the
// certificates directory under the same name (a file there is replaced)
// and the public key file (name + ".pub") is deleted from the keys
// directory.  false when the key could not be moved.
bool MoveEnrolledKey(const std::string& keys_dir, const std::string& certs_dir,
                     const std::string& name);
// Cancel: the generated key file and its ".pub" are deleted from the keys
// directory (nothing for an empty name).
void DeleteEnrollKeyFiles(const std::string& keys_dir, const std::string& name);

// ---- the enrolment page ---------------------------------------------------

// Icons of the enrolment page (our own pictures, drawn in code).
enum EnrollIconId {
  kIconEnrollCa = 278,        // the right end: the CA
  kIconEnrollUser = 281,      // the left end: the user's computer
  kIconEnrollInbound = 283,   // the certificate coming back; success
  kIconEnrollOutbound = 284,  // the request going out
  kIconEnrollFailure = 285,
};

struct EnrollRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const EnrollRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// What the enrolment page shows while the exchange runs: a request icon
// travelling on an arc from the user's computer to the CA and a certificate
// icon travelling back, until the module has reported; then the result.
// Driven by Tick every 50 ms and by Report for each of the module's reports.
class EnrollAnimation {
 public:
  static constexpr int kTickMs = 50;
  enum Result { kNone, kSucceeded, kFailedConfiguration, kFailedDelayed };

  // The state on the page's activation.
  void Start();
  // A report of the enrolment module (0 success, 1 failure, 2 delayed).
  // The first report with a non-zero status, before any other report,
  // ends the animation with the failure display.  Every report marks the
  // exchange finished.
  void Report(int status);
  // One timer tick; nothing once the animation is done.
  void Tick();

  bool Done() const { return done_; }          // the animation has stopped
  bool Finished() const { return finished_; }  // the module has reported
  Result GetResult() const { return result_; }
  int Icon() const { return icon_; }  // the moving icon's picture
  bool IconShown() const { return icon_shown_; }
  const EnrollRect& Rect() const { return rect_; }
  int Step() const { return step_; }
  bool EndIconsShown() const { return result_ == kNone; }
  bool TimerRunning() const { return !done_; }
  // The wizard's Finish button is enabled only after a success.
  bool FinishEnabled() const { return result_ == kSucceeded; }

 private:
  void Place(int left);
  void ShowResult(Result result, int icon);

  EnrollRect rect_;
  int step_ = 7;
  int pause_ = 0;
  int icon_ = kIconEnrollOutbound;
  bool icon_shown_ = true;
  bool finished_ = false;
  bool done_ = false;
  Result result_ = kNone;
};

// ---- reports of the enrolment module -------------------------------------

// Each enrolment has an id; reports of other ids (an earlier run, an
// aborted one) are dropped.
class EnrollReportGate {
 public:
  // A new enrolment becomes the current one.
  void Begin(std::uint64_t id) { current_ = id; }
  // No enrolment is current (Cancel, Back): every report is dropped.
  void End() { current_ = 0; }
  std::uint64_t Current() const { return current_; }
  bool Accept(std::uint64_t id) const { return id != 0 && id == current_; }

 private:
  std::uint64_t current_ = 0;
};
