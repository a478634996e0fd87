// The system certificate-store services, loaded at start-up when the system
// has them: the store, certificate and message-signing entry points and the
// certificate manager.  Users check IsCryptoApiAvailable (or the one slot
// they need) before calling; where the libraries are missing every slot
// stays empty and the features that need them are simply not offered.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Opaque handles of the certificate services.
typedef void* HCERTSTORE;
typedef const void* PCCERT_CONTEXT;
typedef struct CRYPT_SIGN_MESSAGE_PARA_REC* PCRYPT_SIGN_MESSAGE_PARA;
typedef struct CERT_NAME_BLOB_REC* PCERT_NAME_BLOB;

typedef HCERTSTORE (*CertOpenStoreFn)(const char* store_provider, uint32_t encoding_type,
                                      uintptr_t crypt_provider, uint32_t flags,
                                      const void* para);
typedef PCCERT_CONTEXT (*CertEnumCertificatesInStoreFn)(HCERTSTORE store, PCCERT_CONTEXT prev);
typedef int (*CertFreeCertificateContextFn)(PCCERT_CONTEXT context);
typedef PCCERT_CONTEXT (*CertDuplicateCertificateContextFn)(PCCERT_CONTEXT context);
typedef uint32_t (*CertNameToStrAFn)(uint32_t encoding_type, PCERT_NAME_BLOB name,
                                     uint32_t str_type, char* out, uint32_t out_size);
typedef int (*CryptSignMessageFn)(PCRYPT_SIGN_MESSAGE_PARA para, int detached,
                                  uint32_t to_be_signed_count, const uint8_t* const* to_be_signed,
                                  const uint32_t* to_be_signed_sizes, uint8_t* signed_blob,
                                  uint32_t* signed_blob_size);
typedef int (*CryptUIStartCertMgrFn)(const void* para);

// The process-wide slots; null while not loaded.
struct CryptoApiSlots {
  void* crypt32 = nullptr;
  CertOpenStoreFn open_store = nullptr;
  CertEnumCertificatesInStoreFn enum_certificates = nullptr;
  CertFreeCertificateContextFn free_certificate = nullptr;
  CertDuplicateCertificateContextFn duplicate_certificate = nullptr;
  CertNameToStrAFn name_to_string = nullptr;
  CryptSignMessageFn sign_message = nullptr;
  void* cryptui = nullptr;
  CryptUIStartCertMgrFn start_cert_mgr = nullptr;
};
extern CryptoApiSlots g_cryptoApi;

// Loads both libraries and looks up their entry points by name (a missing
// one stays empty).  Called once at start-up.
void LoadCryptoApi();
// The same with other library names (tests).
void LoadCryptoApiFrom(const char* crypt32_name, const char* cryptui_name);
// Empties every slot and releases the libraries that were loaded.
void UnloadCryptoApi();
// True when the store library was loaded and all six of its entry points
// were found.
bool IsCryptoApiAvailable();
