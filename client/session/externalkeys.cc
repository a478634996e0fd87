// The client's external-key layer: the library's layer started with the
// configured token providers and the agent, the agent's reachability and
// window, and the indicators that the layer's events set.
#include "client/session/externalkeys.h"

#include <string>

#include "client/res/resstrings.h"
#include "client/settings/settingscatalogue.h"
#include "platform/pathutil.h"
#include "platform/process.h"
#include "platform/userinfo.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/agent/sshagentkeys.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkcs11.h"
#include "qsh32/crypto/sshx509.h"

#define SSH_DEBUG_MODULE "ExternalKeyLayer"

namespace {

enum : unsigned int { kIdsAddProviderFailed = 35900, kIdsAddProviderFailedCaption = 35901 };

// The agent's program, started when its window is asked for and no agent
// takes the request.
const char kAgentProgram[] = "pellwode";

SshExternalKeys g_layer = nullptr;
EkMessageBoxProc g_message_box = nullptr;
EkStatusProc g_status = nullptr;
EkAgentStarter g_agent_starter = nullptr;

void MessageBox(const std::string& text, const std::string& caption) {
  if (g_message_box)
    g_message_box(text, caption);
  else
    SSH_DEBUG(1, ("%s: %s", caption.c_str(), text.c_str()));
}

// A provider the library refuses gets its box; the others are still added.
void EkAddProvider(const char* type, const char* init_string) {
  if (!g_layer) return;
  if (ssh_client_ek_add_provider(g_layer, type, init_string) == 0) return;
  MessageBox(FormatResString(kIdsAddProviderFailed, {init_string ? init_string : ""}),
             LoadResString(kIdsAddProviderFailedCaption));
}

void CBEkAddProviders(SshExternalKeys layer, void* context) {
  (void)context;
  g_layer = layer;
  std::string type, init_string;
  bool enabled = false;
  for (int i = 0; GetProvider(i, &type, &init_string, &enabled); ++i) {
    if (enabled && type == "PKCS #11") EkAddProvider("pkcs11", init_string.c_str());
  }
  EkAddProvider(SSH_AGENT_EK_TYPE, nullptr);
}

// The library names a provider in its events; whether it is the agent's is
// known from the provider's text.
bool IsAgentProviderName(const char* provider) {
  std::string name, text;
  for (unsigned int i = 0; ssh_client_ek_get_provider(g_layer, i, &name, &text); ++i)
    if (name == provider) return ssh_client_ek_is_gafp_provider(g_layer, text.c_str());
  return ssh_client_ek_is_gafp_provider(g_layer, provider);
}

// A token, key or provider event of the layer, or the agent's coming or
// going: the frames' indicators follow.  Disconnecting when the
// authenticated key goes, and reconnecting when it comes back, belong to
// the token support.
void CBEkNotify(int event, const char* provider, const char* key_path, void* context) {
  (void)context;
  if (!g_layer) return;
  EkEventFacts facts;
  facts.event = event;
  const unsigned int all = ssh_client_ek_get_available_key_count(g_layer);
  facts.agent_keys = ssh_client_ek_get_available_gafp_key_count(g_layer);
  facts.other_keys = all > facts.agent_keys ? all - facts.agent_keys : 0;
  facts.agent_provider = IsAgentProviderName(provider);
  facts.agent_key = ssh_client_ek_is_gafp_key(g_layer, key_path);
  facts.agent_available = IsAgentAvailable();
  SSH_DEBUG(5, ("event %d (%s, %s): agent keys %u, other keys %u", event, provider, key_path,
                facts.agent_keys, facts.other_keys));
  for (const auto& update : EkStatusUpdates(facts))
    if (g_status) g_status(update.first, update.second);
}

void StartAgentProgram() {
  // Beside this program when installed together, else by name in PATH.
  const std::string own = platform::ExecutablePath();
  std::string program = own.empty() ? std::string() : JoinPath(DirName(own), kAgentProgram);
  if (program.empty() || !platform::ProgramExists(program)) program = kAgentProgram;
  const std::vector<std::string> argv = {program};
  if (g_agent_starter) {
    g_agent_starter(argv);
    return;
  }
  pid_t pid = platform::SpawnProcess(argv);
  if (pid < 0) {
    SSH_DEBUG(2, ("the agent program %s could not be started", program.c_str()));
    return;
  }
  ssh_event_loop_register_process(
      pid, [](pid_t, int, void*) {}, nullptr);
}

}  // namespace

std::vector<std::pair<int, int>> EkStatusUpdates(const EkEventFacts& f) {
  std::vector<std::pair<int, int>> updates;
  auto provider = [&updates](int status) { updates.emplace_back(status, kAgentStatusUnchanged); };
  const int none_or_key = f.other_keys == 0 ? kProviderStatusProvider : kProviderStatusKey;
  switch (f.event) {
    case SSH_EK_EVENT_PROVIDER_ADDED:
      if (!f.agent_provider) provider(kProviderStatusProvider);
      break;
    case SSH_EK_EVENT_KEY_AVAILABLE:
      if (!f.agent_key) provider(kProviderStatusKey);
      break;
    case SSH_EK_EVENT_KEY_UNAVAILABLE: provider(none_or_key); break;
    case SSH_EK_EVENT_TOKEN_INSERTED:
      provider(f.other_keys == 0 ? kProviderStatusToken : kProviderStatusKey);
      break;
    case SSH_EK_EVENT_TOKEN_REMOVED:
    case SSH_EK_EVENT_PROVIDER_FAILED: provider(none_or_key); break;
  }
  const int agent = !f.agent_available ? kAgentStatusNotRunning
                    : f.agent_keys > 0 ? kAgentStatusKeys
                                       : kAgentStatusNoKeys;
  updates.emplace_back(kProviderStatusUnchanged, agent);
  return updates;
}

int EkInitialize() {
  if (g_layer) EkDestroy();
  ssh_agent_ek_register();
  ssh_pkcs11_ek_register();
  return ssh_client_ek_initialize(CBEkAddProviders, CBEkNotify, nullptr, nullptr, 0);
}

void EkDestroy() {
  if (!g_layer) return;
  ssh_client_ek_destroy(g_layer);
  g_layer = nullptr;
}

SshExternalKeys EkGetHandle() { return g_layer; }

void EkGetProviders(std::vector<std::string>* names, std::vector<std::string>* texts) {
  if (!g_layer) return;
  std::string name, text;
  for (unsigned int i = 0; ssh_client_ek_get_provider(g_layer, i, &name, &text); ++i) {
    if (ssh_client_ek_is_gafp_provider(g_layer, text.c_str())) continue;
    if (names) names->push_back(name);
    if (texts) texts->push_back(text);
  }
}

void EkEnableProviders(bool enable) {
  if (g_layer) ssh_client_ek_enable_providers(g_layer, enable);
}

void EkEnableProvider(const std::string& name, bool enable) {
  if (g_layer) ssh_client_ek_enable_provider(g_layer, name.c_str(), enable);
}

bool EkIsProviderEnabled(const std::string& name) {
  return g_layer && ssh_client_ek_provider_enabled(g_layer, name.c_str());
}

bool EkAllProvidersDisabled() {
  if (!g_layer) return false;
  std::vector<std::string> names;
  EkGetProviders(&names, nullptr);
  for (const std::string& name : names)
    if (EkIsProviderEnabled(name)) return false;
  return true;
}

bool EkAllProvidersEnabled() {
  std::vector<std::string> names;
  EkGetProviders(&names, nullptr);
  for (const std::string& name : names)
    if (!EkIsProviderEnabled(name)) return false;
  return true;
}

void EkGetKeys(std::vector<std::string>* key_paths, std::vector<std::string>* labels,
               std::vector<unsigned int>* usages,
               std::vector<const unsigned char*>* certificates,
               std::vector<size_t>* certificate_lengths, std::vector<std::string>* subjects) {
  if (!g_layer) return;
  std::string key_path, label;
  unsigned int usage = 0;
  for (unsigned int i = 0; ssh_client_ek_get_key(g_layer, i, &key_path, &label, &usage); ++i) {
    const unsigned char* der = nullptr;
    size_t len = 0;
    std::string cert_path;
    if (ssh_client_ek_get_certificate(g_layer, i, &der, &len, &cert_path) && len > 0) {
      key_path = cert_path;
      certificates->push_back(der);
      certificate_lengths->push_back(len);
      subjects->push_back(EkFormatCertificateSubject(der, len));
    } else {
      certificates->push_back(nullptr);
      certificate_lengths->push_back(0);
      subjects->push_back("");
    }
    key_paths->push_back(key_path);
    labels->push_back(label);
    if (usages) usages->push_back(usage);
  }
}

std::string EkFormatCertificateSubject(const unsigned char* der, size_t len) {
  SshX509Certificate cert = ssh_x509_cert_allocate(0);
  if (!cert) return "";
  std::string subject;
  char* name = nullptr;
  if (ssh_x509_cert_decode(der, len, cert) == 0 && ssh_x509_cert_get_subject_name(cert, &name)) {
    subject = std::string("X509 Certificate: ") + name;
    ssh_xfree(name);
  }
  ssh_x509_cert_free(cert);
  return subject;
}

bool IsAgentAvailable() { return kv_pseudo_gafp_is_agent_available() != 0; }

void OpenAgentGui() {
  if (kv_pseudo_gafp_open_gui()) return;
  SSH_DEBUG(3, ("no agent took the request for its window: starting it"));
  StartAgentProgram();
}

void EkSetMessageBoxProc(EkMessageBoxProc proc) { g_message_box = proc; }

void EkSetStatusProc(EkStatusProc proc) { g_status = proc; }

void EkSetAgentStarterForTesting(EkAgentStarter starter) { g_agent_starter = starter; }
