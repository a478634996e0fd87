// CMP enrolment of a new key pair: the template, the request through the
// library's PKI session, the certificate saved before it is confirmed, and
// one report per enrolment.
#include "client/keys/cmpenroll.h"

#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "SshCmpEnroll"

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

}  // namespace

void ssh_cmp_enroll_set_callback(SshCmpEnrollCB callback, void* context) {
  g_callback = callback;
  g_callback_context = context;
}

SshCmpEnrollTemplate ssh_cmp_enroll_make_template(
    SshPublicKey public_key, SshPrivateKey private_key, unsigned int key_usage,
    const SshPkiNameEntryStruct* subject, size_t num_subject, const char* const* emails,
    size_t num_emails, int pop, int archive, SshPublicKey ca_public_key) {
  (void)ca_public_key;
  if (!public_key || !private_key || archive) return nullptr;
  SshPublicKey derived = ssh_private_key_derive_public_key(private_key);
  bool matches = derived && ssh_public_key_equal(derived, public_key);
  if (derived) ssh_public_key_free(derived);
  if (!matches) return nullptr;
  auto* t = new SshCmpEnrollTemplateRec;
  if (ssh_public_key_copy(public_key, &t->public_key) != SSH_CRYPTO_OK ||
      ssh_private_key_copy(private_key, &t->private_key) != SSH_CRYPTO_OK) {
    delete t;
    return nullptr;
  }
  for (size_t i = 0; i < num_subject; ++i) {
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
    const SshOidStruct* oid = ssh_oid_find_by_std_name(name);
    if (oid) t->extended_key_usages.push_back(oid->oid);
  }
  t->pop_signature = pop != 0;
  return t;
}

void ssh_cmp_enroll_free_template(SshCmpEnrollTemplate templ) { delete templ; }
