// The client's external-key layer: the library's layer started with the
// configured token providers and the agent, the agent's reachability and
// window, and the indicators that the layer's events set.
#include "client/session/externalkeys.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/res/resstrings.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "platform/process.h"
#include "platform/shellopen.h"
#include "platform/userinfo.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/agent/sshagentkeys.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshfileio.h"
#include "qsh32/crypto/sshpkcs11.h"
#include "qsh32/crypto/sshx509.h"

#define SSH_DEBUG_MODULE "ExternalKeyLayer"

namespace {

enum : unsigned int { kIdsAddProviderFailed = 35900, kIdsAddProviderFailedCaption = 35901 };

// The agent's program, started when its window is asked for and no agent
// takes the request.
const char kAgentProgram[] = "pellwode";

// The certificate viewer gets this long before its file is deleted.
const long kViewedCertificateSeconds = 2;

// Set by CBEkAddProviders and cleared by EkDestroy; null means that no layer is running, and the
// functions exported here then do nothing or return an empty or fixed answer.
SshExternalKeys g_layer = nullptr;
EkMessageBoxProc g_message_box = nullptr;
EkStatusProc g_status = nullptr;
EkAgentStarter g_agent_starter = nullptr;
EkPinPromptProc g_pin_prompt = nullptr;
// The type name handed to the library for each configured token provider; it is separate from the
// type text stored in the settings, so tests can swap it.
std::string g_token_type = SSH_PKCS11_EK_TYPE;
// The shell's connect and disconnect callbacks. Members may be null, so CBEkNotify tests each one
// before it uses it.
EkShellProcs g_shell;
EkEventObserver g_event_observer = nullptr;
bool (*g_upload_allowed)() = nullptr;
void (*g_upload_dialog)(const std::string& key_name) = nullptr;

// Without an installed box procedure the text goes to the debug log instead, so callers need not
// check for one.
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
  // The agent's provider is added without an init string, so null is shown as empty text.
  MessageBox(FormatResString(kIdsAddProviderFailed, {init_string ? init_string : ""}),
             LoadResString(kIdsAddProviderFailedCaption));
}

void CBEkAddProviders(SshExternalKeys layer, void* context) {
  (void)context;
  // The handle must be stored first: EkAddProvider works on g_layer and returns at once while it
  // is null.
  g_layer = layer;
  std::string type, init_string;
  bool enabled = false;
  // The list ends at the first index GetProvider refuses. A disabled entry, or one of another
  // type, is passed over without ending the loop.
  for (int i = 0; GetProvider(i, &type, &init_string, &enabled); ++i) {
    if (enabled && type == "PKCS #11") EkAddProvider(g_token_type.c_str(), init_string.c_str());
  }
  // The agent is added after the token providers and does not depend on the settings list.
  EkAddProvider(SSH_AGENT_EK_TYPE, nullptr);
}

// The library names a provider in its events; whether it is the agent's is
// known from the provider's text.
bool IsAgentProviderName(const char* provider) {
  // Looks for the provider by name and tests its text; when no name matches, the string received
  // is itself tested as a text. Needs a live g_layer, which CBEkNotify has checked.
  std::string name, text;
  for (unsigned int i = 0; ssh_client_ek_get_provider(g_layer, i, &name, &text); ++i)
    if (name == provider) return ssh_client_ek_is_gafp_provider(g_layer, text.c_str());
  return ssh_client_ek_is_gafp_provider(g_layer, provider);
}

// Gives the event observer the provider's text for its name, or an empty string when the name is
// unknown. Like IsAgentProviderName, it needs g_layer to be set.
std::string ProviderTextOf(const char* provider) {
  std::string name, text;
  for (unsigned int i = 0; ssh_client_ek_get_provider(g_layer, i, &name, &text); ++i)
    if (name == provider) return text;
  return std::string();
}

// The "External Keys" settings are read at every event, so a change in the
// Settings dialog counts from the next event on.
EkConnectionFacts ConnectionFactsOf(const char* key_path) {
  EkConnectionFacts c;
  const std::string& authenticated = CSshProtocolClient::AuthenticatedKeyPath();
  // An empty key path must not count: it would otherwise equal an empty authenticated path, and
  // events that carry no key would look like the connection's own key.
  c.authenticated_key = key_path && *key_path && authenticated == key_path;
  if (CConfig* store = GetSettings()) {
    c.disconnect_on_remove = store->GetBool(setting::kDisconnectOnRemove);
    c.reconnect_on_insert = store->GetBool(setting::kReconnectOnInsert);
    c.wait_seconds = store->GetInt(setting::kSecondsToWaitBeforeDisconnecting);
  }
  return c;
}

void SetStatus(const std::pair<int, int>& update) {
  if (g_status) g_status(update.first, update.second);
}

// A token, key or provider event of the layer, or the agent's coming or
// going: the frames' indicators follow; when the key the current
// connection authenticated with goes, the connection ends after the
// configured wait, and when it comes back the wait is cancelled and,
// if asked for, Connect runs.
void CBEkNotify(int event, const char* provider, const char* key_path, void* context) {
  (void)context;
  if (!g_layer) return;
  if (!provider) provider = "";
  if (!key_path) key_path = "";
  // The facts are gathered here so that EkEventDecide can choose the actions without touching the
  // layer; the rest of this function only carries them out.
  EkEventFacts facts;
  facts.event = event;
  const unsigned int all = ssh_client_ek_get_available_key_count(g_layer);
  facts.agent_keys = ssh_client_ek_get_available_gafp_key_count(g_layer);
  // The counts are unsigned and come from two separate calls, so the comparison keeps the
  // difference from wrapping: 5 keys with 2 from the agent give 3, and 2 with 3 give 0.
  facts.other_keys = all > facts.agent_keys ? all - facts.agent_keys : 0;
  facts.agent_provider = IsAgentProviderName(provider);
  facts.agent_key = ssh_client_ek_is_gafp_key(g_layer, key_path);
  facts.agent_available = IsAgentAvailable();
  SSH_DEBUG(5, ("event %d (%s, %s): agent keys %u, other keys %u", event, provider, key_path,
                facts.agent_keys, facts.other_keys));
  const EkEventActions actions = EkEventDecide(facts, ConnectionFactsOf(key_path));
  // The provider indicator first, then the connection, the agent's last.
  for (size_t i = 0; i + 1 < actions.status.size(); ++i) SetStatus(actions.status[i]);
  if (actions.cancel_disconnects && g_shell.disconnect_timeout) {
    SSH_DEBUG(3, ("the authenticated key %s is back: no disconnect", key_path));
    // Cancels pending calls of this callback whatever context they were registered with, so no
    // earlier removal can still end the connection.
    ssh_cancel_timeouts(g_shell.disconnect_timeout, SSH_ALL_CONTEXTS);
  }
  if (actions.schedule_disconnect && g_shell.disconnect_timeout) {
    SSH_DEBUG(3, ("the authenticated key %s went: disconnecting in %ld s", key_path,
                  actions.disconnect_seconds));
    // Even a wait of 0 seconds is registered as a timeout and not called directly from this event
    // handler.
    ssh_register_timeout(actions.disconnect_seconds, 0, g_shell.disconnect_timeout,
                         g_shell.disconnect_context);
  }
  // The last entry is the agent's, because EkStatusUpdates appends it after any provider entry;
  // the loop above stops one short to leave it for here.
  if (!actions.status.empty()) SetStatus(actions.status.back());
  if (g_event_observer) g_event_observer(event, ProviderTextOf(provider), key_path);
  // Last: the Connect command may run a modal dialog.
  if (actions.connect && g_shell.connect) g_shell.connect();
}

// The library's PIN request for a key: the Enter PIN prompt with the
// token's label and the prompt text.  The library gets its own copy; ours
// is wiped.
char* CBEkAskPin(const char* key_path, const char* prompt, void* context) {
  (void)context;
  // The prompt still appears when the layer is gone, the key is not known or its label is empty;
  // only the label falls back to "Unknown".
  std::string provider_label;
  if (!g_layer ||
      !ssh_client_ek_get_labels(g_layer, key_path ? key_path : "", &provider_label, nullptr,
                                nullptr) ||
      provider_label.empty())
    provider_label = "Unknown";
  // A null or empty prompt becomes "PIN:", while "Enter code" becomes "Enter code:".
  const std::string text = std::string(prompt && *prompt ? prompt : "PIN") + ":";
  std::string pin;
  // A missing prompt procedure counts as a cancelled prompt, and the library then gets null.
  const bool ok = g_pin_prompt && g_pin_prompt(provider_label, text, &pin);
  CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection();
  // The current connection, if there is one, reports errors after an answered prompt and stops
  // doing so after a cancelled one.
  if (connection) connection->SetReportErrors(ok ? 1 : 0);
  char* copy = ok ? ssh_xstrdup(pin.c_str()) : nullptr;
  ssh_wipe_string(&pin);
  SSH_DEBUG(4, ("PIN request for %s (%s): %s", key_path ? key_path : "", provider_label.c_str(),
                ok ? "answered" : "cancelled"));
  return copy;
}

// The viewed certificate's file goes once its viewer had time to read it.
void DeleteViewedCertificate(void* context) {
  // The path string was allocated by EkViewCertificate for this timeout and is owned here, so it
  // is freed whether or not the file could be removed.
  auto* path = static_cast<std::string*>(context);
  if (unlink(path->c_str()) != 0)
    SSH_DEBUG(3, ("the viewed certificate %s could not be deleted", path->c_str()));
  delete path;
}

// The exit status is ignored: the viewer and the agent program are started and then left to
// themselves.
void ReapQuietly(pid_t, int, void*) {}

// The fallback viewer: the words of ApplicationToExecute and the path as
// one more argument, started without a shell.
bool StartFallbackViewer(const std::string& path) {
  CConfig* store = GetSettings();
  const std::string command = store ? store->GetCString(setting::kApplicationToExecute) : "";
  std::vector<std::string> argv;
  size_t pos = 0;
  // Splits at runs of spaces and tabs; quote marks have no special meaning. "viewer -r" with the
  // path "/tmp/a b.crt" gives three arguments, the path staying whole because it is appended after
  // the split. On the last word end is npos, which makes the next search fail and ends the loop.
  while ((pos = command.find_first_not_of(" \t", pos)) != std::string::npos) {
    const size_t end = command.find_first_of(" \t", pos);
    argv.push_back(command.substr(pos, end == std::string::npos ? end : end - pos));
    pos = end;
  }
  // A missing or blank setting means there is no fallback viewer; without this test the
  // certificate's path itself would be run as the program.
  if (argv.empty()) return false;
  argv.push_back(path);
  const pid_t pid = platform::SpawnProcess(argv);
  if (pid < 0) return false;
  ssh_event_loop_register_process(pid, ReapQuietly, nullptr);
  return true;
}

void StartAgentProgram() {
  // Beside this program when installed together, else by name in PATH.
  const std::string own = platform::ExecutablePath();
  // For a client in /opt/x/bin the first choice is /opt/x/bin/pellwode; if that does not exist, or
  // the client's own path is unknown, the bare name is used.
  std::string program = own.empty() ? std::string() : JoinPath(DirName(own), kAgentProgram);
  if (program.empty() || !platform::ProgramExists(program)) program = kAgentProgram;
  const std::vector<std::string> argv = {program};
  // An installed starter takes the place of the spawn and receives the same argument list.
  if (g_agent_starter) {
    g_agent_starter(argv);
    return;
  }
  pid_t pid = platform::SpawnProcess(argv);
  if (pid < 0) {
    SSH_DEBUG(2, ("the agent program %s could not be started", program.c_str()));
    return;
  }
  ssh_event_loop_register_process(pid, ReapQuietly, nullptr);
}

}  // namespace

// Turns one event into indicator updates: at most one for the provider indicator, then always one
// for the agent. Each pair leaves the other indicator unchanged. CBEkNotify depends on the agent's
// entry being last.
std::vector<std::pair<int, int>> EkStatusUpdates(const EkEventFacts& f) {
  std::vector<std::pair<int, int>> updates;
  auto provider = [&updates](int status) { updates.emplace_back(status, kAgentStatusUnchanged); };
  // What the provider indicator falls back to after a loss: with 0 keys outside the agent it shows
  // the provider only, with 2 left it still shows a key.
  const int none_or_key = f.other_keys == 0 ? kProviderStatusProvider : kProviderStatusKey;
  switch (f.event) {
    case SSH_EK_EVENT_PROVIDER_ADDED:
      if (!f.agent_provider) provider(kProviderStatusProvider);
      break;
    case SSH_EK_EVENT_KEY_AVAILABLE:
      if (!f.agent_key) provider(kProviderStatusKey);
      break;
    // No test for an agent key is needed here: the state comes from the count of other keys, which
    // the loss of an agent key does not change.
    case SSH_EK_EVENT_KEY_UNAVAILABLE: provider(none_or_key); break;
    case SSH_EK_EVENT_TOKEN_INSERTED:
      provider(f.other_keys == 0 ? kProviderStatusToken : kProviderStatusKey);
      break;
    case SSH_EK_EVENT_TOKEN_REMOVED:
    case SSH_EK_EVENT_PROVIDER_FAILED: provider(none_or_key); break;
  }
  // Reachability is tested before the count, so an agent that cannot be reached shows as not
  // running even if the layer still counts keys of it.
  const int agent = !f.agent_available ? kAgentStatusNotRunning
                    : f.agent_keys > 0 ? kAgentStatusKeys
                                       : kAgentStatusNoKeys;
  updates.emplace_back(kProviderStatusUnchanged, agent);
  return updates;
}

int EkInitialize() {
  // A second call restarts the layer. Both provider types are registered before it starts, since
  // CBEkAddProviders adds providers of these types. g_layer is set in that callback, not from the
  // value returned here.
  if (g_layer) EkDestroy();
  ssh_agent_ek_register();
  ssh_pkcs11_ek_register();
  return ssh_client_ek_initialize(CBEkAddProviders, CBEkNotify, CBEkAskPin, nullptr, 0);
}

void EkDestroy() {
  if (!g_layer) return;
  ssh_client_ek_destroy(g_layer);
  g_layer = nullptr;
}

SshExternalKeys EkGetHandle() { return g_layer; }

// Appends to the vectors without clearing them, and either may be null. The agent's provider is
// left out, so positions here can differ from the library's provider indexes; names and texts
// match each other by position.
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

// Without a layer the answer is false. With a layer whose only provider is the agent's it is true,
// as EkGetProviders leaves the agent out and there is nothing to check.
bool EkAllProvidersDisabled() {
  if (!g_layer) return false;
  std::vector<std::string> names;
  EkGetProviders(&names, nullptr);
  for (const std::string& name : names)
    if (EkIsProviderEnabled(name)) return false;
  return true;
}

// An empty list counts as all enabled, and so does a missing layer, where EkAllProvidersDisabled
// answers false.
bool EkAllProvidersEnabled() {
  std::vector<std::string> names;
  EkGetProviders(&names, nullptr);
  for (const std::string& name : names)
    if (!EkIsProviderEnabled(name)) return false;
  return true;
}

// Appends one entry per key to each vector, so index i describes the same key in all of them. Only
// usages may be null. The certificate pointers are passed on as the layer gave them, without
// copying the bytes.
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
      // A key with a certificate is listed under the certificate's path in place of its plain key
      // path.
      key_path = cert_path;
      certificates->push_back(der);
      certificate_lengths->push_back(len);
      subjects->push_back(EkFormatCertificateSubject(der, len));
    } else {
      // A key without a certificate still gets its placeholders; skipping them would shift the
      // later entries against key_paths.
      certificates->push_back(nullptr);
      certificate_lengths->push_back(0);
      subjects->push_back("");
    }
    key_paths->push_back(key_path);
    labels->push_back(label);
    if (usages) usages->push_back(usage);
  }
}

// Returns an empty string when the bytes do not decode or the subject cannot be read. The two
// calls signal success differently: decoding returns 0, reading the name returns nonzero. The name
// is a separate allocation, freed apart from the certificate.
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

// A running agent is asked first; its program is started only when nobody takes the request.
void OpenAgentGui() {
  if (kv_pseudo_gafp_open_gui()) return;
  SSH_DEBUG(3, ("no agent took the request for its window: starting it"));
  StartAgentProgram();
}

void EkSetMessageBoxProc(EkMessageBoxProc proc) { g_message_box = proc; }

void EkSetStatusProc(EkStatusProc proc) { g_status = proc; }

void EkSetAgentStarterForTesting(EkAgentStarter starter) { g_agent_starter = starter; }

void EkSetPinPromptProc(EkPinPromptProc proc) { g_pin_prompt = proc; }

// Null restores the built-in type. The type is read while providers are being added, so a change
// counts from the next EkInitialize.
void EkSetTokenProviderTypeForTesting(const char* type) {
  g_token_type = type ? type : SSH_PKCS11_EK_TYPE;
}

void EkSetShellProcs(const EkShellProcs& procs) { g_shell = procs; }

void EkSetEventObserverForTesting(EkEventObserver observer) { g_event_observer = observer; }

// Decides from its arguments alone, with no access to the layer or the settings. The indicator
// updates are filled in for any event; the connection actions only for the authenticated key.
EkEventActions EkEventDecide(const EkEventFacts& facts, const EkConnectionFacts& c) {
  EkEventActions actions;
  actions.status = EkStatusUpdates(facts);
  // Only the key the connection authenticated with, and only while the
  // user asked for the disconnect; reconnecting depends on it too.
  if (!c.authenticated_key || !c.disconnect_on_remove) return actions;
  if (facts.event == SSH_EK_EVENT_KEY_AVAILABLE) {
    actions.cancel_disconnects = true;
    actions.connect = c.reconnect_on_insert;
  } else if (facts.event == SSH_EK_EVENT_KEY_UNAVAILABLE) {
    actions.schedule_disconnect = true;
    // A negative setting means no wait: -5 gives 0, while 30 stays 30.
    actions.disconnect_seconds = c.wait_seconds > 0 ? c.wait_seconds : 0;
  }
  return actions;
}

std::string EkSaveCertificate(const unsigned char* der, size_t len) {
  const std::string folder = GetUserDirectory(kUserDirNewTempWork);
  for (int n = 0; n < 100; ++n) {
    const std::string path = JoinPath(folder, "cert_" + std::to_string(n) + ".crt");
    struct stat st;
    // The first unused number is taken: with cert_0.crt present the file becomes cert_1.crt. lstat
    // looks at the entry itself, so a dangling symbolic link also counts as taken. When all 100
    // names are in use the result is empty.
    if (lstat(path.c_str(), &st) == 0) continue;
    if (ssh_write_file(path.c_str(), der, len)) return path;
    SSH_DEBUG(2, ("the certificate could not be written to %s", path.c_str()));
    // A failed write ends the search, as the next number would go into the same folder.
    return std::string();
  }
  return std::string();
}

void EkViewCertificate(const unsigned char* der, size_t len) {
  const std::string path = EkSaveCertificate(der, len);
  if (path.empty()) return;
  if (!platform::ShellOpen(path) && !StartFallbackViewer(path))
    SSH_DEBUG(2, ("no viewer could be started for %s", path.c_str()));
  // The deletion is scheduled even if no viewer started, so the file does not stay behind. The
  // timeout gets its own heap copy of the path, which DeleteViewedCertificate frees.
  ssh_register_timeout(kViewedCertificateSeconds, 0, DeleteViewedCertificate,
                       new std::string(path));
}

// Makes a label usable as a file name: separators and colons become dots, spaces become
// underscores, and brackets, commas, wildcards, double quotes and angle brackets are dropped.
// "A/B: [x]" gives "A.B._x.pub".
std::string EkExportFileName(const std::string& label) {
  std::string name;
  for (char c : label) {
    switch (c) {
      case ':':
      case '/':
      case '\\': name += '.'; break;
      case '[':
      case ']':
      case ',':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>': break;
      case ' ': name += '_'; break;
      default: name += c;
    }
  }
  return name + ".pub";
}

void EkExportPublicKey(const std::string& key_path, const std::string& label) {
  if (!g_upload_allowed || !g_upload_dialog) {
    SSH_DEBUG(2, ("no public-key upload is available"));
    return;
  }
  // Asked before any key is fetched or file written, so a refusal leaves nothing to undo.
  if (!g_upload_allowed()) return;
  SshPublicKey key = nullptr;
  if (!g_layer || !ssh_client_ek_get_pubkey(g_layer, key_path.c_str(), &key)) {
    MessageBox("Public key is unavailable.", "Public Key Unavailable");
    return;
  }
  const std::string file =
      JoinPath(GetUserDirectory(kUserDirNewTempWork), EkExportFileName(label));
  // EkExportFileName always ends in these four characters, so the cut removes exactly the
  // extension; the upload dialog receives the full path without it.
  const std::string key_name = file.substr(0, file.size() - 4);  // without ".pub"
  const int written = ssh_pubkey_write(nullptr, file.c_str(), nullptr, key, 0);
  // Freed before the result is examined, so the success and failure paths both release the key.
  ssh_public_key_free(key);
  if (written != 0) {
    // Removes whatever a failed write may have left under that name.
    unlink(file.c_str());
    MessageBox("Error", "Error");
    return;
  }
  g_upload_dialog(key_name);
  // The file exists only while the dialog procedure runs, so that procedure must have finished
  // with it before it returns.
  unlink(file.c_str());
}

// Both procedures are needed: with either one null, EkExportPublicKey logs that no upload is
// available and stops.
void EkSetUploadKeyProcs(bool (*check_allowed)(), void (*run_dialog)(const std::string& key_name)) {
  g_upload_allowed = check_allowed;
  g_upload_dialog = run_dialog;
}
