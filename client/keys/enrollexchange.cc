// The enrolment wizard's network steps.
#include "client/keys/enrollexchange.h"

#include <sys/stat.h>

#include <utility>

#include "client/keys/keygen.h"
#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshdebug.h"

// Runs the wizard's three network steps: discovery, fetching CA certificates and the enrolment.
// Each Start first aborts the object's previous step, then keeps the caller's function and a
// handle or id for the new one. The static callbacks get the object back from the context pointer
// and pass the result on. Discovery and fetching deliver one result and are then over, while an
// enrolment may report several times and is matched by its id.
#define SSH_DEBUG_MODULE "EnrollWizard"

namespace {

const unsigned int kEnrollKeyUsage = 128;  // digitalSignature
const unsigned int kMessageTimeoutSecs = 60;
const unsigned int kTotalTimeoutSecs = 86400;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// "" stays NULL for the session's optional texts.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// ---------------------------------------------------------------------------
// Discovery

bool EnrollDiscovery::Start(unsigned int timeout_ms, Done done) {
  Abort();
  done_ = std::move(done);
  op_ = ssh_pd_find_services(0, timeout_ms, &EnrollDiscovery::OnFound, this);
  return op_ != nullptr;
}

void EnrollDiscovery::Abort() {
  if (!op_) return;
  SshOperationHandle op = op_;
  // Cleared before the abort call, so the object already counts as idle while the operation is
  // being stopped.
  op_ = nullptr;
  ssh_operation_abort(op);
}

void EnrollDiscovery::OnFound(SshADTContainer services, void* context) {
  auto* self = static_cast<EnrollDiscovery*>(context);
  // The operation is over, so its handle must not be aborted later; the receiver may also start a
  // new one.
  self->op_ = nullptr;
  std::vector<std::string> urls;
  if (services) {
    for (SshADTHandle h = ssh_adt_enumerate_start(services); h != SSH_ADT_INVALID;
         h = ssh_adt_enumerate_next(services, h)) {
      auto* service = static_cast<const SshPdServiceStruct*>(ssh_adt_get(services, h));
      if (!service || !service->type || !service->url) continue;
      std::string url = service->url;
      // The prefix test also lets "https" URLs through.
      if (std::string(service->type) != "CMP" || url.compare(0, 4, "http") != 0) continue;
      bool known = false;
      for (const std::string& u : urls) known = known || u == url;
      if (!known) urls.push_back(url);
    }
  }
  // Moved to a local because the receiver may restart or destroy this object; self isn't used
  // after the call.
  Done done = std::move(self->done_);
  if (done) done(services != nullptr, urls);
}

// ---------------------------------------------------------------------------
// CA certificates

bool EnrollCaFetch::Start(const std::string& url_text, Done done) {
  Abort();
  std::string url = url_text;
  // Must come before back(), which is undefined on an empty string.
  if (url.empty()) return false;
  if (url.back() != '/') url += "/";
  SshPkiSession session = ssh_pki_session_create(1, url.c_str(), nullptr, nullptr, 0, 0);
  if (!session) return false;
  done_ = std::move(done);
  op_ = ssh_pki_get_ca_certificates(session, &EnrollCaFetch::OnResponse, this);
  ssh_pki_session_free(session);
  return op_ != nullptr;
}

void EnrollCaFetch::Abort() {
  if (!op_) return;
  SshOperationHandle op = op_;
  op_ = nullptr;
  ssh_operation_abort(op);
}

void EnrollCaFetch::OnResponse(const SshPkiResponseStruct* response, void* context) {
  auto* self = static_cast<EnrollCaFetch*>(context);
  self->op_ = nullptr;
  std::vector<Fetched> certificates;
  bool ok = response && response->status == SSH_PKI_STATUS_OK;
  if (ok) {
    for (size_t i = 0; i < response->num_extra_certs; ++i) {
      const SshCmpBlob& blob = response->extra_certs[i];
      // Numbers start at 1 and tie the displayed name to the file that EnrollRun writes for it.
      int n = static_cast<int>(i) + 1;
      self->run_->WriteFetched(n, blob.der, blob.len);
      SshX509Certificate cert = ssh_x509_cert_allocate(0);
      if (cert && ssh_x509_cert_decode(blob.der, blob.len, cert) != 0) {
        ssh_x509_cert_free(cert);
        // An undecodable certificate keeps its place with a null handle, so the numbering still
        // follows the answer.
        cert = nullptr;
      }
      certificates.push_back({FetchedCaName(n), MakeSha1Fingerprint(blob.der, blob.len), cert});
    }
  } else if (response && response->error_text) {
    SSH_DEBUG(5, ("CA certificates not retrieved: %s", response->error_text));
  }
  Done done = std::move(self->done_);
  if (done) {
    done(ok, std::move(certificates));
  } else {
    // Ownership normally passes to the receiver; with none, the decoded certificates have to be
    // freed here.
    for (Fetched& f : certificates)
      if (f.cert) ssh_x509_cert_free(f.cert);
  }
}

// ---------------------------------------------------------------------------
// The enrolment

bool EnrollExchange::Start(const EnrollWizardState& state, SshPrivateKey private_key,
                           const std::string& certs_dir, const std::string& name, Report report) {
  Abort();
  if (!private_key || !state.ca_cert || name.empty()) return false;

  // The name entries below hold pointers into these strings, so this list must stay unchanged
  // until the template is made.
  std::vector<EnrollSubjectEntry> entries = EnrollSubjectEntries(state);
  std::vector<SshPkiNameEntryStruct> subject;
  for (const EnrollSubjectEntry& entry : entries)
    subject.push_back({entry.attribute.c_str(), entry.value.c_str()});
  const char* email = state.email.c_str();
  // The address of email is passed as an array of one; a count of 0 makes a blank address drop
  // out.
  size_t num_emails = state.email.empty() ? 0 : 1;

  SshPublicKey public_key = ssh_private_key_derive_public_key(private_key);
  if (!public_key) return false;
  SshCmpEnrollTemplate templ =
      ssh_cmp_enroll_make_template(public_key, private_key, kEnrollKeyUsage, subject.data(),
                                   subject.size(), &email, num_emails, 1, 0, state.ca_public_key);
  ssh_public_key_free(public_key);
  if (!templ) return false;

  SshPkiSession session =
      ssh_pki_session_create(1, state.ca_url.c_str(), OrNull(state.http_proxy),
                             OrNull(state.firewall), kMessageTimeoutSecs, kTotalTimeoutSecs);
  if (!session) {
    ssh_cmp_enroll_free_template(templ);
    return false;
  }
  std::string target = GeneratedKeyPath(certs_dir, name);
  cert_path_ = target + ".crt";
  // Has to be checked before the start, since the enrolment itself writes this file.
  cert_existed_ = Exists(cert_path_);
  report_ = std::move(report);
  // Installed before the start and taken out again below if no enrolment came about.
  ssh_cmp_enroll_set_callback(&EnrollExchange::OnReport, this);
  SshCmpEnrollTargetStruct save = {target.c_str()};
  const std::string& key = state.key();
  SshCmpEnrollId id = ssh_cmp_enroll_start(
      session, SSH_CMP_ENROLL_INITIALIZATION_REQUEST, templ, private_key, nullptr, state.ca_cert,
      nullptr, reinterpret_cast<const unsigned char*>(state.reference.data()),
      state.reference.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
      &save);
  // The template and the session are released whether or not the start succeeded; the id is what
  // identifies the enrolment from here on.
  ssh_cmp_enroll_free_template(templ);
  ssh_pki_session_free(session);
  if (id == 0) {
    ssh_cmp_enroll_set_callback(nullptr, nullptr);
    report_ = nullptr;
    return false;
  }
  gate_.Begin(id);
  return true;
}

void EnrollExchange::Abort() {
  // Read before End, since the id is still needed for the abort call.
  SshCmpEnrollId id = gate_.Current();
  gate_.End();
  if (id) ssh_cmp_enroll_abort(id);
  // The callback belongs to the module, not to one enrolment, so it is removed only if this object
  // still holds a report function.
  if (report_) ssh_cmp_enroll_set_callback(nullptr, nullptr);
  report_ = nullptr;
}

void EnrollExchange::OnReport(int status, SshCmpEnrollId id, void* context) {
  auto* self = static_cast<EnrollExchange*>(context);
  // Drops reports that the gate doesn't accept for the current enrolment.
  if (!self->gate_.Accept(id) || !self->report_) return;
  // Copied, not moved, because further reports may follow. The copy also keeps the function alive
  // if it calls Abort, which clears report_.
  Report report = self->report_;
  report(status);
}
