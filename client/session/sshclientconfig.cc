// Filling the client's configuration record from the settings store and
// the connection's parameters.
#include "client/session/sshclientconfig.h"

#include <strings.h>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "qsh32/core/sshmalloc.h"

namespace {

// Builds a connection's configuration record in two stages. The first function copies stored
// settings and connection parameters into a new record; the second fills in the cipher list and
// compression flag later. The record owns its strings, so a replaced one is freed before the new
// copy is stored.
void Replace(char** slot, const std::string& value) {
  ssh_xfree(*slot);
  *slot = ssh_xstrdup(value.c_str());
}

}  // namespace

SshConfig ssh_client_config_from_settings(const CConfig& store,
                                          const SshClientConfigSource& source) {
  SshConfig config = ssh_client_config_allocate();
  config->x11_display = store.GetInt(setting::kX11Display);
  config->StrictHostkeyChecking = store.GetBool(setting::kStrict) ? 1 : 0;
  config->send_noop = store.GetBool(setting::kSendNoopPackets) ? 1 : 0;
  config->NoOpTimeout = store.GetInt(setting::kNoOpInterval);
  ssh_xfree(config->IdentityFile);
  config->IdentityFile = nullptr;
  Replace(&config->Host, source.host);
  Replace(&config->User, source.user);
  // An empty password becomes null, so the record never holds an empty preset password.
  config->preset_password = source.password.empty() ? nullptr : ssh_xstrdup(source.password.c_str());
  config->ForwardX11 = source.forward_x11 ? 1 : 0;
  config->ForwardAgent = source.forward_agent ? 1 : 0;
  config->Ssh1AgentCompatibility = source.forward_agent_ssh1 ? 2 : 0;
  config->Batchmode = source.batch_mode ? 1 : 0;
  config->GatewayPorts = 0;
  ssh_config_canonicalize_algs(config);
  Replace(&config->Port, source.port);
  config->RekeyIntervalSeconds = static_cast<uint32_t>(store.GetInt(setting::kRekeyInterval));
  return config;
}

void ssh_client_config_set_algorithms(SshConfig config, const char* ciphers,
                                      const char* compression) {
  // The old list is freed before the new one is copied, so ciphers must not point into
  // config->Ciphers.
  ssh_xfree(config->Ciphers);
  config->Ciphers = ciphers ? ssh_xstrdup(ciphers) : nullptr;
  // Only the first four characters count, in either case: "ZLIB,none" gives 1, while "none,zlib"
  // and null give 0.
  config->Compression = compression && strncasecmp(compression, "zlib", 4) == 0 ? 1 : 0;
}
