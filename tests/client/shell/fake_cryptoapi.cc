// A stand-in for the system's certificate-store libraries: every entry
// point the client looks up, each doing nothing.  Built as "crypt32.dll"
// and "cryptui.dll" in a folder on a window test's run path, so that the
// client's start-up finds them by the names it asks for.
#include <stdint.h>

extern "C" {

__attribute__((visibility("default"))) void* CertOpenStore(const char*, uint32_t, uintptr_t,
                                                           uint32_t, const void*) {
  return nullptr;
}
__attribute__((visibility("default"))) const void* CertEnumCertificatesInStore(void*,
                                                                               const void*) {
  return nullptr;
}
__attribute__((visibility("default"))) int CertFreeCertificateContext(const void*) { return 1; }
__attribute__((visibility("default"))) const void* CertDuplicateCertificateContext(const void*) {
  return nullptr;
}
__attribute__((visibility("default"))) uint32_t CertNameToStrA(uint32_t, void*, uint32_t, char*,
                                                               uint32_t) {
  return 0;
}
__attribute__((visibility("default"))) int CryptSignMessage(void*, int, uint32_t,
                                                            const uint8_t* const*,
                                                            const uint32_t*, uint8_t*,
                                                            uint32_t*) {
  return 0;
}
__attribute__((visibility("default"))) int CryptUIStartCertMgr(const void*) { return 0; }

}  // extern "C"
