// The client's external-key layer: the library's layer started with the
// configured token providers and the agent, and the agent's reachability.
#include "client/session/externalkeys.h"

#include <string>

#include "client/res/resstrings.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/agent/sshagentkeys.h"
#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "ExternalKeyLayer"

namespace {

enum : unsigned int { kIdsAddProviderFailed = 35900, kIdsAddProviderFailedCaption = 35901 };

SshExternalKeys g_layer = nullptr;
EkMessageBoxProc g_message_box = nullptr;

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

}  // namespace

int EkInitialize() {
  if (g_layer) EkDestroy();
  ssh_agent_ek_register();
  return ssh_client_ek_initialize(CBEkAddProviders, nullptr, nullptr, nullptr, 0);
}

void EkDestroy() {
  if (!g_layer) return;
  ssh_client_ek_destroy(g_layer);
  g_layer = nullptr;
}

SshExternalKeys EkGetHandle() { return g_layer; }

bool IsAgentAvailable() { return kv_pseudo_gafp_is_agent_available() != 0; }

void OpenAgentGui() { kv_pseudo_gafp_open_gui(); }

void EkSetMessageBoxProc(EkMessageBoxProc proc) { g_message_box = proc; }
