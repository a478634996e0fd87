// Run-time loading of the system certificate-store services.
#include "client/session/cryptoapi.h"

#include <dlfcn.h>

#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "CryptoApi"

CryptoApiSlots g_cryptoApi;

namespace {

const char kCrypt32[] = "crypt32.dll";
const char kCryptUi[] = "cryptui.dll";

// Sets the slot in either case: a null library empties it without a log line, while a name missing
// from a loaded library is logged and leaves it null.
template <typename Fn>
void Find(void* library, const char* name, Fn* slot) {
  *slot = library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
  if (library && !*slot) SSH_DEBUG(3, ("entry point %s not found", name));
}

}  // namespace

void LoadCryptoApiFrom(const char* crypt32_name, const char* cryptui_name) {
  // Drops whatever an earlier load left, so loading twice does not lose the old library handles.
  UnloadCryptoApi();
  CryptoApiSlots& s = g_cryptoApi;
  s.crypt32 = crypt32_name ? dlopen(crypt32_name, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!s.crypt32) SSH_DEBUG(3, ("%s is not available", crypt32_name ? crypt32_name : "(none)"));
  Find(s.crypt32, "CertOpenStore", &s.open_store);
  Find(s.crypt32, "CertEnumCertificatesInStore", &s.enum_certificates);
  Find(s.crypt32, "CertFreeCertificateContext", &s.free_certificate);
  Find(s.crypt32, "CertDuplicateCertificateContext", &s.duplicate_certificate);
  Find(s.crypt32, "CertNameToStrA", &s.name_to_string);
  Find(s.crypt32, "CryptSignMessage", &s.sign_message);
  s.cryptui = cryptui_name ? dlopen(cryptui_name, RTLD_NOW | RTLD_LOCAL) : nullptr;
  Find(s.cryptui, "CryptUIStartCertMgr", &s.start_cert_mgr);
}

void LoadCryptoApi() { LoadCryptoApiFrom(kCrypt32, kCryptUi); }

void UnloadCryptoApi() {
  CryptoApiSlots& s = g_cryptoApi;
  void* crypt32 = s.crypt32;
  void* cryptui = s.cryptui;
  // The slots are emptied before the libraries are closed, so none is left pointing into code that
  // dlclose may unmap.
  s = CryptoApiSlots();
  if (crypt32) dlclose(crypt32);
  if (cryptui) dlclose(cryptui);
}

bool IsCryptoApiAvailable() {
  const CryptoApiSlots& s = g_cryptoApi;
  // The certificate manager is not counted: this can be true while start_cert_mgr is null, so its
  // callers must test that slot separately.
  return s.crypt32 && s.open_store && s.enum_certificates && s.free_certificate &&
         s.duplicate_certificate && s.name_to_string && s.sign_message;
}
