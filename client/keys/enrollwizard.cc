// The certificate enrolment wizard's model.
#include "client/keys/enrollwizard.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <utility>

#include "client/keys/keygen.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/util/sshfileio.h"

namespace {

// Holds the data behind the wizard's pages: the shared record, the clean-up of typed texts, the
// reading of CA certificates, the files of a run and the icon animation. The pages share one
// record, which owns its CA certificate, the public key taken from it and the secret enrolment
// key. Fetched certificates live as numbered files in a temporary folder and are found again
// through their display names. The animation is advanced by ticks, and the enrolment's outcome
// reaches it through Report.
void Wipe(std::string* text) {
  // clear() alone would only reset the length and leave the secret's bytes in memory.
  if (!text->empty()) ssh_memzero(&(*text)[0], text->size());
  text->clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared record

void EnrollWizardState::SetKey(const std::string& key) {
  // The old key is zeroed before the assignment, which might otherwise release its buffer unwiped.
  // The argument must not refer to key_ itself.
  Wipe(&key_);
  key_ = key;
}

bool EnrollWizardState::TakeCaCertificate(SshX509Certificate cert, std::vector<unsigned char> der) {
  SshPublicKey key = nullptr;
  // The certificate belongs to this method from the call on and is freed on failure. The previous
  // one is dropped only after the new key has been decoded, so a failure leaves the record as it
  // was.
  if (!cert || der.empty() || !ssh_pki_decode_x509cert(der.data(), der.size(), &key, nullptr)) {
    if (cert) ssh_x509_cert_free(cert);
    return false;
  }
  FreeCaCertificate();
  ca_cert = cert;
  ca_cert_der = std::move(der);
  ca_public_key = key;
  return true;
}

void EnrollWizardState::FreeCaCertificate() {
  if (ca_cert) ssh_x509_cert_free(ca_cert);
  if (ca_public_key) ssh_public_key_free(ca_public_key);
  // Null handles make a second call harmless, as when the destructor runs after an explicit Clear.
  ca_cert = nullptr;
  ca_public_key = nullptr;
  ca_cert_der.clear();
}

void EnrollWizardState::Clear() {
  FreeCaCertificate();
  common_name.clear();
  organization.clear();
  unit.clear();
  country.clear();
  email.clear();
  ca_url.clear();
  reference.clear();
  http_proxy.clear();
  ca_cert_file.clear();
  firewall.clear();
  Wipe(&key_);
}

EnrollWizardState::~EnrollWizardState() { Clear(); }

EnrollWizardState* GetEnrollState() {
  // Created on first use and destroyed at program exit, when the destructor wipes the key.
  static EnrollWizardState state;
  return &state;
}

// ---------------------------------------------------------------------------
// The subject

std::vector<EnrollSubjectEntry> EnrollSubjectEntries(const EnrollWizardState& state) {
  std::vector<EnrollSubjectEntry> entries;
  // This order decides the subject's order, from country down to common name; empty fields are
  // left out.
  const std::pair<const char*, const std::string*> fields[] = {
      {"C", &state.country},
      {"O", &state.organization},
      {"OU", &state.unit},
      {"CN", &state.common_name},
  };
  for (const auto& field : fields)
    if (!field.second->empty()) entries.push_back({field.first, *field.second});
  return entries;
}

std::string EnrollSubjectText(const std::vector<EnrollSubjectEntry>& entries) {
  std::string text;
  for (const EnrollSubjectEntry& entry : entries) {
    text += entry.attribute + "=" + entry.value;
    // Relies on CN being the last entry: country "FI" and name "Ann" give "C=FI,CN=Ann".
    if (entry.attribute != "CN") text += ",";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Typed texts

std::string NormalizeCaUrl(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // Text made of blanks only counts as empty, and the early return keeps substr and back() valid.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  std::string url = text.substr(first, last - first + 1);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  if (url.back() != '/') url += "/";
  return url;
}

std::string NormalizeFirewall(const std::string& text) {
  // Empty means no firewall and must stay empty, because EnrollExchange then passes null to the
  // session.
  if (text.empty() || text.compare(0, 8, "socks://") == 0) return text;
  return "socks://" + text;
}

std::string MakeSha1Fingerprint(const unsigned char* data, size_t len) {
  unsigned char digest[20];
  // The length check protects the 20-byte buffer before the hash is written into it.
  if (ssh_hash_digest_length("sha1") != sizeof digest ||
      ssh_hash_of_buffer("sha1", data, len, digest) != SSH_CRYPTO_OK)
    return "";
  std::string text;
  char hex[8];
  for (int group = 0; group < 10; ++group) {
    // Two bytes make one group: 0x0A and 0xF3 give "0AF3". Ten groups and nine blanks make 49
    // characters.
    snprintf(hex, sizeof hex, "%.2X%.2X", digest[2 * group], digest[2 * group + 1]);
    if (group) text += " ";
    text += hex;
  }
  return text;
}

std::string FileFingerprintText(const std::string& path) {
  unsigned char* data = nullptr;
  size_t len = 0;
  std::string text = "sha1:";
  // If the file can't be read, the result is just "sha1:".
  if (ssh_read_gen_file(path.c_str(), &data, &len)) {
    text += MakeSha1Fingerprint(data, len);
    ssh_xfree(data);
  }
  return text;
}

namespace {

bool DecodeCertificate(unsigned char* data, size_t len, SshX509Certificate* cert,
                       std::vector<unsigned char>* der) {
  SshX509Certificate decoded = ssh_x509_cert_allocate(0);
  if (!decoded) return false;
  // The outputs are set only after decoding succeeds, so the caller has nothing to free on
  // failure.
  if (ssh_x509_cert_decode(data, len, decoded) != 0) {
    ssh_x509_cert_free(decoded);
    return false;
  }
  *cert = decoded;
  der->assign(data, data + len);
  return true;
}

}  // namespace

bool ReadCaCertificateFile(const std::string& path, SshX509Certificate* cert,
                           std::vector<unsigned char>* der) {
  unsigned char* data = nullptr;
  size_t len = 0;
  bool ok = false;
  // Base64 is tried first. If the file can't be read that way, or its content doesn't decode as a
  // certificate, the general read gets its turn.
  if (ssh_read_file_base64(path.c_str(), &data, &len)) {
    ok = DecodeCertificate(data, len, cert, der);
    ssh_xfree(data);
    data = nullptr;
  }
  if (!ok && ssh_read_gen_file(path.c_str(), &data, &len)) {
    ok = DecodeCertificate(data, len, cert, der);
    ssh_xfree(data);
  }
  return ok;
}

// ---------------------------------------------------------------------------
// Fetched CA certificates

const char kFetchedCaPrefix[] = "CA Certificate";

std::string FetchedCaName(int n) { return std::string(kFetchedCaPrefix) + " " + std::to_string(n); }

bool IsFetchedCaName(const std::string& text) {
  // The size less its terminating zero is 14, so just the prefix is compared and the number is not
  // checked.
  return text.compare(0, sizeof kFetchedCaPrefix - 1, kFetchedCaPrefix) == 0;
}

EnrollRun::~EnrollRun() {
  // The files are deleted by Finish and Cancel; the directory goes when
  // nothing is left in it.
  if (!temp_dir_.empty()) rmdir(temp_dir_.c_str());
}

const std::string& EnrollRun::TempDir() {
  if (temp_dir_.empty()) {
    std::string dir = GetUserDirectory(kUserDirNewTempWork);
    // An unusable folder isn't remembered, so the next call asks again.
    if (dir != "." && !dir.empty()) temp_dir_ = dir;
  }
  return temp_dir_;
}

std::string EnrollRun::CaCertificatePath(const std::string& combo_text) {
  // Any other text is taken as the path of a file the user chose.
  if (!IsFetchedCaName(combo_text)) return combo_text;
  return TempDir() + "/" + combo_text + ".crt";
}

bool EnrollRun::WriteFetched(int n, const unsigned char* der, size_t len) {
  if (TempDir().empty()) return false;
  return ssh_write_file(CaCertificatePath(FetchedCaName(n)).c_str(), der, len) == 1;
}

void EnrollRun::DeleteFetchedFiles() {
  if (temp_dir_.empty()) return;
  // Stops at the first number that can't be deleted: with files 1 to 3, the attempt at 4 ends the
  // loop. This relies on numbering without gaps.
  for (int n = 1;; ++n)
    if (unlink(CaCertificatePath(FetchedCaName(n)).c_str()) != 0) break;
}

// ---------------------------------------------------------------------------
// Key files

bool MoveEnrolledKey(const std::string& keys_dir, const std::string& certs_dir,
                     const std::string& name) {
  if (name.empty()) return false;
  std::string from = GeneratedKeyPath(keys_dir, name);
  std::string to = GeneratedKeyPath(certs_dir, name);
  if (rename(from.c_str(), to.c_str()) != 0) {
    // Only a move between file systems is worth copying for; any other error leaves the key where
    // it is.
    if (errno != EXDEV) return false;
    // Another file system: copy atomically, then delete the original.
    unsigned char* data = nullptr;
    size_t len = 0;
    if (!ssh_read_gen_file(from.c_str(), &data, &len)) return false;
    int written = ssh_write_file(to.c_str(), data, len);
    // The buffer held the private key file, so it is zeroed before being freed.
    ssh_memzero(data, len);
    ssh_xfree(data);
    // The original is deleted only once the copy has been written, so a failed write doesn't lose
    // the key.
    if (!written) return false;
    unlink(from.c_str());
  }
  unlink((from + ".pub").c_str());
  return true;
}

void DeleteEnrollKeyFiles(const std::string& keys_dir, const std::string& name) {
  if (name.empty()) return;
  DeleteGeneratedKeyFiles(keys_dir, name);
}

// ---------------------------------------------------------------------------
// The enrolment page's animation

namespace {

const int kIconSize = 32;
const int kStartLeft = 155;
const int kStartTop = 95;
const int kRightTurn = 335;
const int kLeftTurn = 155;
const int kResultLeft = 140;
const int kResultTop = 124;

}  // namespace

void EnrollAnimation::Start() {
  rect_ = {kStartLeft, kStartTop, kStartLeft + 31, kStartTop + 31};
  step_ = 7;
  pause_ = 0;
  icon_ = kIconEnrollOutbound;
  icon_shown_ = true;
  finished_ = false;
  done_ = false;
  result_ = kNone;
}

void EnrollAnimation::ShowResult(Result result, int icon) {
  done_ = true;
  result_ = result;
  icon_ = icon;
  icon_shown_ = true;
  rect_ = {kResultLeft, kResultTop, kResultLeft + kIconSize, kResultTop + kIconSize};
}

void EnrollAnimation::Report(int status) {
  // A failure is shown at once, but only if it is the first report. Success just sets finished_,
  // and Tick shows it when the icon is back at the left.
  if (status != 0 && !finished_ && !done_)
    ShowResult(status == 1 ? kFailedConfiguration : kFailedDelayed, kIconEnrollFailure);
  finished_ = true;
}

void EnrollAnimation::Place(int left) {
  // A parabola with its highest point at left 245, where top is 95; at 155 and at 335 top is 106.
  double x = (245.0 - left) / 270.0;
  int top = static_cast<int>(kStartTop + 100.0 * x * x);
  rect_ = {left, top, left + 31, top + 31};
}

void EnrollAnimation::Tick() {
  if (done_) return;
  // A pause of 2 skips one tick and a pause of 5 skips four; the tick after that shows the icon
  // again and moves it.
  if (pause_ > 1) {
    --pause_;
    return;
  }
  if (pause_ == 1) {
    pause_ = 0;
    icon_shown_ = true;
  }
  int left = rect_.left + step_;
  // In steps of 7 from 155 the icon first reaches the turn at 337, on the 26th step, and 26 steps
  // back bring it to 155 again.
  if (step_ > 0 && left >= kRightTurn) {
    step_ = -step_;
    icon_ = kIconEnrollInbound;
    icon_shown_ = false;
    pause_ = 2;
  } else if (step_ < 0 && left <= kLeftTurn) {
    // Success is shown only here, so the icon completes its way back first. Without a report it
    // sets out on another round.
    if (finished_) {
      ShowResult(kSucceeded, kIconEnrollInbound);
      return;
    }
    step_ = -step_;
    icon_ = kIconEnrollOutbound;
    icon_shown_ = false;
    pause_ = 5;
  }
  Place(left);
}
