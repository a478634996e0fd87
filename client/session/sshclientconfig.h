// The client's configuration record for one connection, made from the
// settings store and the connection's own parameters once its TCP
// connection is up, and completed when the SSH2 layers exist.
#pragma once

#include <string>

#include "client/session/sshconfig.h"

class CConfig;

// What the connection object contributes.
struct SshClientConfigSource {
  std::string host;
  std::string user;
  std::string port;
  std::string password;  // the preset password; "" for none
  bool forward_x11 = false;
  bool forward_agent = false;
  bool forward_agent_ssh1 = false;  // SSH1 agents over SSH2
  bool batch_mode = false;
};

// A new client record: X11Display, Strict, SendNoopPackets, NoOpInterval
// and RekeyInterval from the store, no identification file, host, user,
// port and preset password from the connection, the forwarding switches,
// and the algorithm lists canonicalised.
SshConfig ssh_client_config_from_settings(const CConfig& store,
                                          const SshClientConfigSource& source);

// After the SSH2 layers were made: the cipher list the transport uses, and
// compression on when the compression list begins with "zlib".
void ssh_client_config_set_algorithms(SshConfig config, const char* ciphers,
                                      const char* compression);
