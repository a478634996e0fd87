// kv_ssh2_server's server configuration (--config FILE): server keywords
// read by the configuration-file reader, whose PKI blocks (PKI, MapFile,
// ExternalMapper, ExternalMapperTimeout, PKIDisableCrls) decide the
// certificates of a "publickey certificates" script line through the
// certificate-to-account mapping.  Every decision is reported as one line:
//   CERT user ok
//   CERT user refused message
#pragma once

#include <functional>
#include <string>

#include "client/session/sshconfig.h"
#include "tests/tools/ssh2_server_script.h"

namespace kvserver {

class ServerPki {
 public:
  explicit ServerPki(std::function<void(const std::string&)> report);
  ~ServerPki();
  ServerPki(const ServerPki&) = delete;
  ServerPki& operator=(const ServerPki&) = delete;

  // Reads the configuration file; false with *error when it cannot be read.
  bool Load(const std::string& path, std::string* error);
  // Makes this configuration decide the script's certificates.
  void Attach(ServerScript* script);

 private:
  static void* Decide(const unsigned char* der, size_t len, const char* user,
                      SshAuthScriptCertificateDoneProc done, void* done_context, void* context);
  static void Cancel(void* handle, void* context);
  static void Decided(int ok, const char* message, void* context);

  std::function<void(const std::string&)> report_;
  SshConfig config_ = nullptr;
};

}  // namespace kvserver
