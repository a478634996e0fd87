// Helpers of the configuration tests: records that free themselves, the
// library's warnings as a list, keyword setting by name, list contents.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "qsh32/core/sshdebug.h"

namespace configtest {

struct ConfigFree {
  void operator()(SshConfigRec* config) const { ssh_config_free(config); }
};
using ConfigPtr = std::unique_ptr<SshConfigRec, ConfigFree>;

inline ConfigPtr Client() { return ConfigPtr(ssh_client_config_allocate()); }
inline ConfigPtr Server() { return ConfigPtr(ssh_server_config_allocate()); }

// Records the library's warnings while it lives.
class WarningRecorder {
 public:
  WarningRecorder() { ssh_debug_register_callback(Record, this); }
  ~WarningRecorder() { ssh_debug_register_callback(nullptr, nullptr); }
  const std::vector<std::string>& warnings() const { return warnings_; }
  std::string Joined() const {
    std::string all;
    for (const std::string& w : warnings_) all += w + "\n";
    return all;
  }

 private:
  static void Record(const SshDebugMessage* m, void* context) {
    if (m->kind == SSH_DEBUG_KIND_WARNING)
      static_cast<WarningRecorder*>(context)->warnings_.push_back(m->text);
  }
  std::vector<std::string> warnings_;
};

// Sets a keyword as a configuration file of the given syntax would.
inline int Set(SshConfig config, const std::string& name, const std::string& value,
               uint32_t type = SSH_CONFIG_TYPE_CLIENT, int syntax = SSH_CONFIG_SYNTAX_EGREP) {
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  SshMetaConfig meta{1, 1, syntax};
  return ssh_config_set_parameter(config, &meta, buffer.data(), value.c_str(), type);
}

// The texts of a list of texts.
inline std::vector<std::string> Texts(SshADTContainer list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (SshADTHandle h = ssh_adt_enumerate_start(list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(list, h))
    out.push_back(static_cast<const char*>(ssh_adt_get(list, h)));
  return out;
}

template <typename T>
std::vector<T*> Objects(SshADTContainer list) {
  std::vector<T*> out;
  if (!list) return out;
  for (SshADTHandle h = ssh_adt_enumerate_start(list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(list, h))
    out.push_back(static_cast<T*>(ssh_adt_get(list, h)));
  return out;
}

// A forward as "pr lh lp rh rp".
inline std::string Describe(SshForward f) {
  if (!f) return "(none)";
  return std::string(f->protocol) + " " + f->local_host + " " + f->local_port + " " +
         f->remote_host + " " + f->remote_port;
}

inline size_t ChainLength(SshForward f) {
  size_t n = 0;
  for (; f; f = f->next) ++n;
  return n;
}

}  // namespace configtest
