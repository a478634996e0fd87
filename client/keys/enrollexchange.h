// The enrolment wizard's network steps, without windows: looking for CA
// services, fetching a CA's certificates with a general message, and the
// enrolment itself through the CMP enrolment module.  Each object runs one
// step at a time; its result comes from the event loop to the function
// given at the start, never inside the start call and never after the
// object has been aborted or destroyed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/keys/cmpenroll.h"
#include "client/keys/enrollwizard.h"
#include "qsh32/crypto/sshcmp.h"

// PKI service discovery: the URLs of the CMP services found.
class EnrollDiscovery {
 public:
  // ok false: the discovery could not start ("Error starting the pki
  // discovery.").  urls: the services whose type is exactly "CMP" and whose
  // URL begins with "http", each once, in the order found.
  using Done = std::function<void(bool ok, const std::vector<std::string>& urls)>;

  ~EnrollDiscovery() { Abort(); }
  // false when nothing was started (no result follows).
  bool Start(unsigned int timeout_ms, Done done);
  void Abort();
  bool Running() const { return op_ != nullptr; }

 private:
  static void OnFound(SshADTContainer services, void* context);
  SshOperationHandle op_ = nullptr;
  Done done_;
};

// The CA's certificates asked for with a general message.
class EnrollCaFetch {
 public:
  struct Fetched {
    std::string name;         // "CA Certificate n"
    std::string fingerprint;  // ten groups of four hex digits
    // Decoded, owned by the receiver; NULL for one that doesn't decode.
    SshX509Certificate cert;
  };
  // ok false: no answer that could be read; certificates: the answer's
  // extraCerts numbered from 1 in the answer's order, each written to its
  // file in the run's temporary folder.
  using Done = std::function<void(bool ok, std::vector<Fetched> certificates)>;

  explicit EnrollCaFetch(EnrollRun* run) : run_(run) {}
  ~EnrollCaFetch() { Abort(); }
  // The URL gets a final "/" when it has none.  false when nothing could
  // be sent ("Retreiving CA Certificates failed."): an empty URL, or one
  // the PKI session does not take.
  bool Start(const std::string& url, Done done);
  void Abort();
  bool Running() const { return op_ != nullptr; }

 private:
  static void OnResponse(const SshPkiResponseStruct* response, void* context);
  EnrollRun* run_;
  SshOperationHandle op_ = nullptr;
  Done done_;
};

// The enrolment of the generated key: an initialization request with the
// state's subject, e-mail address, reference number and key, through the
// state's HTTP proxy and firewall, protected by the password-based MAC; the
// module writes "<certs_dir>/<name>.crt" before it confirms the
// certificate.
class EnrollExchange {
 public:
  // Each report of the current enrolment (0 success, 1 failure, 2 delayed).
  using Report = std::function<void(int status)>;

  ~EnrollExchange() { Abort(); }
  // false when the enrolment could not start (no session for the URL, no
  // template for the key, no CA certificate): no report follows.
  bool Start(const EnrollWizardState& state, SshPrivateKey private_key,
             const std::string& certs_dir, const std::string& name, Report report);
  // Stops the current enrolment: nothing is saved after it and no report
  // follows.
  void Abort();
  // The enrolment in flight (0: none).
  SshCmpEnrollId Current() const { return gate_.Current(); }
  // The certificate file this enrolment writes, and whether it was there
  // before the enrolment started.
  const std::string& CertificatePath() const { return cert_path_; }
  bool CertificateExistedBefore() const { return cert_existed_; }

 private:
  static void OnReport(int status, SshCmpEnrollId id, void* context);
  EnrollReportGate gate_;
  Report report_;
  std::string cert_path_;
  bool cert_existed_ = false;
};
