// CMP enrolment of a new key pair: the template, the request through the
// library's PKI session, the certificate saved before it is confirmed, and
// one report per enrolment.
#include "client/keys/cmpenroll.h"

#include <map>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshfileio.h"

// Runs certificate enrolments over a PKI session and reports how each one ends. A template holds
// its own copies of a matching key pair and of the names to certify; starting an enrolment turns
// it into one request and records the running exchange under a new id. The library then calls back
// twice on success, first to save the certificate and later with the outcome, both times with the
// same heap record as context. That record is freed by the response or by an abort, whichever
// comes first. The running map, the id counter and the completion callback are process-wide and
// unlocked, so all calls belong on one thread.
#define SSH_DEBUG_MODULE "SshCmpEnroll"

// Owns both key copies. The destructor frees whichever are set, so a template can be deleted at
// any point while it is being built.
struct SshCmpEnrollTemplateRec {
  SshPublicKey public_key = nullptr;
  SshPrivateKey private_key = nullptr;
  unsigned int key_usage = 0;
  std::vector<std::string> subject_types, subject_values;
  std::vector<std::string> emails;
  std::vector<std::string> extended_key_usages;
  bool pop_signature = true;

  ~SshCmpEnrollTemplateRec() {
    if (public_key) ssh_public_key_free(public_key);
    if (private_key) ssh_private_key_free(private_key);
  }
};

namespace {

SshCmpEnrollCB g_callback = nullptr;
void* g_callback_context = nullptr;

// The extended key usages a template asks for, in this order.
const char* const kExtendedKeyUsages[] = {"ikeIntermediate", "emailProtection", "clientAuth"};

// One enrolment in flight.
struct Enrollment {
  SshCmpEnrollId id = 0;
  std::string target;  // the certificate's path without ".crt"
  // Filled in once the request has been sent; an abort needs it to stop the exchange.
  SshOperationHandle operation = nullptr;
};

// Incremented before use, so the first id is 1 and 0 stays free to mean "none".
SshCmpEnrollId g_last_id = 0;
// Holds the enrolments still in flight. Whoever removes an entry also deletes the record, which
// keeps it from being freed twice.
std::map<SshCmpEnrollId, Enrollment*> g_running;

// The certificate has come and passed the library's checks: it is saved
// before it is confirmed.  A file that cannot be written only warns; the
// confirmation still goes.
int SaveCertificate(const unsigned char* cert, size_t cert_len, void* context) {
  Enrollment* e = static_cast<Enrollment*>(context);
  const std::string path = e->target + ".crt";
  const std::string name = ":b:" + path;
  if (ssh_write_gen_file(name.c_str(), cert, cert_len) == 1)
    ssh_warning("Certificate saved to file %s", path.c_str());
  else
    ssh_warning("Warning: Failed to save certificate");
  return 0;
}

}  // namespace

void ssh_cmp_enroll_set_callback(SshCmpEnrollCB callback, void* context) {
  // Both values are read when a report is made, so a replacement also receives the reports of
  // enrolments already running.
  g_callback = callback;
  g_callback_context = context;
}

SshCmpEnrollTemplate ssh_cmp_enroll_make_template(
    SshPublicKey public_key, SshPrivateKey private_key, unsigned int key_usage,
    const SshPkiNameEntryStruct* subject, size_t num_subject, const char* const* emails,
    size_t num_emails, int pop, int archive, SshPublicKey ca_public_key) {
  (void)ca_public_key;
  if (!public_key || !private_key || archive) return nullptr;
  // The public half is derived from the private key and compared, so a mismatched pair is refused
  // before anything is allocated for the template.
  SshPublicKey derived = ssh_private_key_derive_public_key(private_key);
  bool matches = derived && ssh_public_key_equal(derived, public_key);
  if (derived) ssh_public_key_free(derived);
  if (!matches) return nullptr;
  auto* t = new SshCmpEnrollTemplateRec;
  // If the second copy fails, deleting the template releases the first.
  if (ssh_public_key_copy(public_key, &t->public_key) != SSH_CRYPTO_OK ||
      ssh_private_key_copy(private_key, &t->private_key) != SSH_CRYPTO_OK) {
    delete t;
    return nullptr;
  }
  for (size_t i = 0; i < num_subject; ++i) {
    // One incomplete subject entry rejects the whole template, whereas an empty e-mail address
    // below is merely skipped: three addresses with one empty give two.
    if (!subject[i].type || !*subject[i].type || !subject[i].value || !*subject[i].value) {
      delete t;
      return nullptr;
    }
    t->subject_types.push_back(subject[i].type);
    t->subject_values.push_back(subject[i].value);
  }
  for (size_t i = 0; i < num_emails; ++i)
    if (emails[i] && *emails[i]) t->emails.push_back(emails[i]);
  t->key_usage = key_usage;
  for (const char* name : kExtendedKeyUsages) {
    // A usage name the library does not know is left out of the request without failing the
    // template.
    const SshOidStruct* oid = ssh_oid_find_by_std_name(name);
    if (oid) t->extended_key_usages.push_back(oid->oid);
  }
  t->pop_signature = pop != 0;
  return t;
}

void ssh_cmp_enroll_free_template(SshCmpEnrollTemplate templ) { delete templ; }

SshOperationHandle ssh_cmp_enroll_send_request(
    SshPkiSession session, int request_type, SshCmpEnrollTemplate templ,
    SshPrivateKey private_key, SshPrivateKey other_key, SshX509Certificate ca_cert,
    const char* ra_name, const unsigned char* reference, size_t reference_len,
    const unsigned char* key, size_t key_len, SshPkiCertConfCB certconf, void* certconf_context,
    SshPkiResponseCB callback, void* context) {
  // An empty ra_name counts as none, but any other_key is refused.
  if (!session || !templ || !private_key || !ca_cert || other_key || (ra_name && *ra_name))
    return nullptr;
  // The revocation type, 11, is defined in the header but not accepted here.
  if (request_type != SSH_CMP_ENROLL_INITIALIZATION_REQUEST &&
      request_type != SSH_CMP_ENROLL_CERTIFICATION_REQUEST)
    return nullptr;
  // The proof of possession is signed with private_key: it must be the
  // key the template certifies.
  SshPublicKey derived = ssh_private_key_derive_public_key(private_key);
  bool matches = derived && ssh_public_key_equal(derived, templ->public_key);
  if (derived) ssh_public_key_free(derived);
  if (!matches) return nullptr;
  unsigned char* ca_der = nullptr;
  size_t ca_len = 0;
  // From here on ca_der must be freed, so there is no early return before the ssh_xfree below.
  if (ssh_x509_cert_encode(ca_cert, &ca_der, &ca_len) != 0 || !ca_der) return nullptr;

  std::vector<SshPkiNameEntryStruct> subject;
  for (size_t i = 0; i < templ->subject_types.size(); ++i)
    subject.push_back({templ->subject_types[i].c_str(), templ->subject_values[i].c_str()});
  std::vector<const char*> emails, ekus;
  for (const std::string& e : templ->emails) emails.push_back(e.c_str());
  for (const std::string& e : templ->extended_key_usages) ekus.push_back(e.c_str());

  // The parameters point into the template, the local vectors and ca_der. None of these is sure to
  // outlive this call, so ssh_pki_enroll has to copy what it needs before it returns.
  SshPkiEnrollParamsStruct params{};
  params.body_type = request_type;
  params.private_key = private_key;
  params.subject = subject.data();
  params.num_subject = subject.size();
  params.emails = emails.data();
  params.num_emails = emails.size();
  params.key_usage = templ->key_usage;
  params.extended_key_usages = ekus.data();
  params.num_extended_key_usages = ekus.size();
  params.pop_signature = templ->pop_signature;
  params.ca_cert = ca_der;
  params.ca_cert_len = ca_len;
  params.reference = reference;
  // A null pointer forces the length to 0, whatever the caller passed; the secret is treated the
  // same way.
  params.reference_len = reference ? reference_len : 0;
  params.secret = key;
  params.secret_len = key ? key_len : 0;
  params.certconf = certconf;
  params.certconf_context = certconf_context;
  SshOperationHandle op = ssh_pki_enroll(session, &params, callback, context);
  ssh_xfree(ca_der);
  return op;
}

SshCmpEnrollId ssh_cmp_enroll_start(SshPkiSession session, int request_type,
                                    SshCmpEnrollTemplate templ, SshPrivateKey private_key,
                                    SshPrivateKey other_key, SshX509Certificate ca_cert,
                                    const char* ra_name, const unsigned char* reference,
                                    size_t reference_len, const unsigned char* key,
                                    size_t key_len, const SshCmpEnrollTargetStruct* target) {
  if (!target || !target->path || !*target->path) return 0;
  auto* e = new Enrollment;
  // The number is used up even when the send fails: if the first start fails, the next one gets id
  // 2.
  e->id = ++g_last_id;
  e->target = target->path;
  // The record must exist before the send, because it is the context of both the save and the
  // response callback.
  e->operation = ssh_cmp_enroll_send_request(
      session, request_type, templ, private_key, other_key, ca_cert, ra_name, reference,
      reference_len, key, key_len, SaveCertificate, e, ssh_cmp_enroll_response, e);
  // Without an operation no callback will come to free the record, so it is freed here.
  if (!e->operation) {
    delete e;
    return 0;
  }
  // Registering after the send relies on responses coming from the event loop; one delivered
  // inside the send would already have deleted the record.
  g_running[e->id] = e;
  return e->id;
}

void ssh_cmp_enroll_abort(SshCmpEnrollId id) {
  auto it = g_running.find(id);
  // A finished enrolment has left the map, so a late abort with its id does nothing.
  if (it == g_running.end()) return;
  Enrollment* e = it->second;
  g_running.erase(it);
  // The operation is stopped before the record is deleted, since its callbacks still hold that
  // pointer.
  ssh_operation_abort(e->operation);
  delete e;
}

void ssh_cmp_enroll_response(const SshPkiResponseStruct* response, void* context) {
  Enrollment* e = static_cast<Enrollment*>(context);
  // Failure is the starting value, so no answer, a refusal and any status not listed below are all
  // reported as 1.
  int status = SSH_CMP_ENROLL_FAILED;
  switch (response->status) {
    case SSH_PKI_STATUS_OK:
      status = SSH_CMP_ENROLL_OK;
      break;
    case SSH_PKI_STATUS_DELAYED:
      ssh_warning("Delayed certificate enrollment is not supported.");
      status = SSH_CMP_ENROLL_DELAYED;
      break;
    case SSH_PKI_STATUS_NO_ANSWER:
      ssh_warning("Session aborted..");
      SSH_DEBUG(5, ("Session aborted...(others may continue)"));
      break;
    case SSH_PKI_STATUS_FAILED:
      ssh_warning("Certificate enrollment failed.");
      SSH_DEBUG(5, ("Certification failed"));
      break;
  }
  if (response->error_text) SSH_DEBUG(5, ("%s", response->error_text));
  // The id is copied out because the record is gone before the callback runs. With the entry
  // already erased, the callback may start another enrolment, or abort this id without effect.
  const SshCmpEnrollId id = e->id;
  g_running.erase(id);
  delete e;
  if (g_callback) g_callback(status, id, g_callback_context);
}
