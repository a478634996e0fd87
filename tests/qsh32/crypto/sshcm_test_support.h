// Helpers of the certificate manager's tests: a manager that adds and
// searches in one call, bit sets, and a recorder of search results.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qsh32/crypto/sshcm.h"
#include "qsh32/crypto/sshmp.h"
#include "tests/qsh32/net/net_test_support.h"

namespace cmtest {

inline const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A bit set in a big number.
struct Bits {
  explicit Bits(const std::vector<unsigned>& bits) {
    for (unsigned b : bits) ssh_mprz_set_bit(mp, b);
  }
  ~Bits() { ssh_mprz_free(mp); }
  Bits(const Bits&) = delete;
  Bits& operator=(const Bits&) = delete;
  SshMPInteger mp = ssh_mprz_malloc();
};

struct SearchResult {
  bool called = false;
  int calls = 0;
  SshCMStatus status = SSH_CM_STATUS_FAILURE;
  uint32_t state = 0;
  std::vector<std::string> ders;
  std::function<void()> on_result;  // runs inside the callback
};

inline void OnResult(void* context, SshCMSearchInfo info, SshCMCertList list) {
  auto* r = static_cast<SearchResult*>(context);
  r->called = true;
  r->calls++;
  r->status = info->status;
  r->state = info->state;
  r->ders.clear();
  for (size_t i = 0; i < ssh_cm_cert_list_count(list); ++i) {
    size_t len = 0;
    const unsigned char* der = ssh_cm_cert_list_ber(list, i, &len);
    r->ders.emplace_back(reinterpret_cast<const char*>(der), len);
  }
  // The list is the callback's to free; the manager may be gone by then.
  ssh_cm_cert_list_free(nullptr, list);
  if (r->on_result) r->on_result();
}

class Manager {
 public:
  Manager() : cm(ssh_cm_allocate()) {}
  ~Manager() { ssh_cm_free(cm); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Adds a certificate (trusted: an anchor; non_crl: its CRLs are not
  // checked; set: its trusted sets).  The cache id goes to last_id.
  SshCMStatus Add(const std::string& der, bool trusted, bool non_crl,
                  SshMPInteger set = nullptr) {
    SshCMCertificate cert = ssh_cm_cert_allocate(cm);
    if (ssh_cm_cert_set_ber(cert, Bytes(der), der.size()) != SSH_CM_STATUS_OK) {
      ssh_cm_cert_free(cert);
      return SSH_CM_STATUS_FAILURE;
    }
    if (trusted && ssh_cm_cert_force_trusted(cert) != SSH_CM_STATUS_OK) {
      ssh_cm_cert_free(cert);
      return SSH_CM_STATUS_FAILURE;
    }
    if (non_crl) ssh_cm_cert_non_crl_issuer(cert);
    if (set) ssh_cm_cert_set_trusted_set(cert, set);
    SshCMStatus status = ssh_cm_add(cert);
    last_id = ssh_cm_cert_get_cache_id(cert);
    if (status != SSH_CM_STATUS_OK) ssh_cm_cert_free(cert);
    return status;
  }

  // Starts a search for the cache ids.
  SshCMStatus Find(const std::vector<unsigned int>& ids, int mode, SshMPInteger set,
                   SearchResult* r) {
    SshCMSearchConstraints search = ssh_cm_search_allocate();
    SshCertDBKey* keys = nullptr;
    for (unsigned int id : ids) ssh_cm_key_set_cache_id(&keys, id);
    ssh_cm_search_set_keys(search, keys);
    ssh_cm_search_set_ocsp_vs_crl(search, mode);
    if (set) ssh_cm_search_set_trusted_set(search, set);
    return ssh_cm_find(cm, search, OnResult, r);
  }

  // Searches the cache ids and waits for the answer.
  SearchResult SearchIds(const std::vector<unsigned int>& ids, int mode = 2,
                         SshMPInteger set = nullptr, int limit_ms = 20000) {
    SearchResult r;
    if (Find(ids, mode, set, &r) == SSH_CM_STATUS_FAILURE) return r;
    nettest::RunUntil([&] { return r.called; }, limit_ms);
    return r;
  }

  // Caches the certificate (untrusted unless it is already cached) and
  // searches it.
  SearchResult Search(const std::string& der, int mode = 2, SshMPInteger set = nullptr,
                      int limit_ms = 20000) {
    SshCMStatus added = Add(der, false, false);
    if (added != SSH_CM_STATUS_OK && added != SSH_CM_STATUS_ALREADY_EXISTS) return SearchResult();
    return SearchIds({last_id}, mode, set, limit_ms);
  }

  SshCMContext cm;
  unsigned int last_id = 0;
};

}  // namespace cmtest
