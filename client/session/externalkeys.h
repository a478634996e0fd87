// The client's one connection to the library's external-key layer: started
// at application start-up (and by the headless drivers), destroyed at exit.
// It adds the configured token providers and, last, the authentication
// agent, tells whether the agent is running, and turns the layer's token
// and key events into the frames' provider and agent indicators.
// Everything runs on the event loop's thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshexternalkey.h"

// Starts the layer: the enabled "PKCS #11" entries of the "Providers"
// setting, then the agent ("cadrelle").  Returns the library's result
// (callers ignore it).  A started layer is destroyed first.
int EkInitialize();
// Destroys the layer; afterwards there is no handle.
void EkDestroy();
// The layer, or NULL when there is none.
SshExternalKeys EkGetHandle();

// The token providers (the agent's left out), in the layer's order: names
// (their keys' paths begin with them) and the texts the user sees; both
// are appended to.
void EkGetProviders(std::vector<std::string>* names, std::vector<std::string>* texts);
// Enables or disables every token provider, or one by name.
void EkEnableProviders(bool enable);
void EkEnableProvider(const std::string& name, bool enable);
// false without a layer.
bool EkIsProviderEnabled(const std::string& name);
// No listed provider is enabled (true with none); false without a layer.
bool EkAllProvidersDisabled();
// No listed provider is disabled (true with none, and without a layer).
bool EkAllProvidersEnabled();

// The keys the layer offers now, in its order (all appended to): key path,
// label, usage (1 authentication, 2 encryption, 4 signatures; usages may
// be NULL), the certificate's DER bytes (the layer owns them) or NULL, its
// length or 0, and the subject text ("X509 Certificate: " and the subject
// name) or "".
void EkGetKeys(std::vector<std::string>* key_paths, std::vector<std::string>* labels,
               std::vector<unsigned int>* usages,
               std::vector<const unsigned char*>* certificates,
               std::vector<size_t>* certificate_lengths, std::vector<std::string>* subjects);
// "X509 Certificate: " and the subject name; "" when the bytes are no
// certificate or it has no subject name.
std::string EkFormatCertificateSubject(const unsigned char* der, size_t len);

// True while the authentication agent can be reached (its socket exists
// and its instance lock is held; nothing is connected).
bool IsAgentAvailable();
// Brings up the agent's window: the running agent is asked to show it;
// when no agent takes the request, the agent program (beside this program,
// else found in PATH) is started, without arguments.
void OpenAgentGui();

// The values of the frames' two indicators (the status seam below takes
// them): the provider pane shows "Provider", "Token" or "Key"; the agent
// pane shows not running, running without keys or keys available.  The
// "unchanged" values leave a pane as it is.
enum ProviderStatusKind : int {
  kProviderStatusUnchanged = -2,
  kProviderStatusProvider = 0,
  kProviderStatusToken = 1,
  kProviderStatusKey = 2
};
enum AgentStatusKind : int {
  kAgentStatusUnchanged = -2,
  kAgentStatusNotRunning = -1,
  kAgentStatusNoKeys = 0,
  kAgentStatusKeys = 1
};

// Where the indicators go (the application passes them to every frame);
// NULL, the default, drops them.
typedef void (*EkStatusProc)(int provider, int agent);
void EkSetStatusProc(EkStatusProc proc);

// What the layer knows when one of its events comes, and the indicator
// updates that the event makes, in order: each provider status as
// (status, unchanged), the agent status last as (unchanged, status).  An
// event outside 1-6 only refreshes the agent status.
struct EkEventFacts {
  int event = 0;
  bool agent_provider = false;  // the event's provider is the agent's
  bool agent_key = false;       // the event's key is one of the agent's
  unsigned int agent_keys = 0;  // keys offered now by the agent
  unsigned int other_keys = 0;  // keys offered now by the other providers
  bool agent_available = false;
};
std::vector<std::pair<int, int>> EkStatusUpdates(const EkEventFacts& facts);

// How the agent program is started by OpenAgentGui (tests record the
// argument vector instead); NULL restores the real start.
typedef void (*EkAgentStarter)(const std::vector<std::string>& argv);
void EkSetAgentStarterForTesting(EkAgentStarter starter);

// The library type that "PKCS #11" entries are handed to ("pkcs11", the
// token provider); tests name a provider type of their own.  NULL restores
// "pkcs11".
void EkSetTokenProviderTypeForTesting(const char* type);

// Shows a message box with an OK button and an exclamation icon (the
// application installs its own; without one the text goes to the debug
// output).  NULL restores that default.
typedef void (*EkMessageBoxProc)(const std::string& text, const std::string& caption);
void EkSetMessageBoxProc(EkMessageBoxProc proc);

// --- Token support --------------------------------------------------------

// The PIN prompt: the token's label (shown after "Provider:") and the
// prompt text (with its ":"); true with the typed PIN in *pin, false when
// the user cancelled.  The application installs the Enter PIN dialog; with
// none installed every request is cancelled.  The layer wipes its copies of
// the PIN once the library has its own.
typedef bool (*EkPinPromptProc)(const std::string& provider_label, const std::string& prompt,
                                std::string* pin);
void EkSetPinPromptProc(EkPinPromptProc proc);

// What the shell does for the token events: `connect` is the Connect
// command (run when the authenticated key's token comes back), and
// `disconnect_timeout` the library timeout callback that ends the current
// connection without boxes, registered with `disconnect_context` when the
// authenticated key's token goes.  Unset members do nothing.
struct EkShellProcs {
  void (*connect)() = nullptr;
  SshTimeoutCallback disconnect_timeout = nullptr;
  void* disconnect_context = nullptr;
};
void EkSetShellProcs(const EkShellProcs& procs);

// Sees every event of the layer after the layer has acted on it: the event
// number, the provider's text ("" when the layer does not list it) and the
// key path ("" when none).  NULL removes it.
typedef void (*EkEventObserver)(int event, const std::string& provider_text,
                                const std::string& key_path);
void EkSetEventObserverForTesting(EkEventObserver observer);

// The connection side of an event: whether its key is the one the current
// connection authenticated with, and the "External Keys" settings read at
// the event.
struct EkConnectionFacts {
  bool authenticated_key = false;     // the key path is AuthenticatedKeyPath (not "")
  bool disconnect_on_remove = false;  // DisconnectOnRemove
  bool reconnect_on_insert = false;   // ReconnectOnInsert
  long wait_seconds = 0;              // SecondsToWaitBeforeDisconnecting
};
// Everything one event makes the layer do, in this order: the indicator
// updates (as EkStatusUpdates), then cancelling the pending disconnects,
// running the Connect command, or registering a disconnect after
// `disconnect_seconds`.
struct EkEventActions {
  std::vector<std::pair<int, int>> status;
  bool cancel_disconnects = false;
  bool connect = false;
  bool schedule_disconnect = false;
  long disconnect_seconds = 0;
};
EkEventActions EkEventDecide(const EkEventFacts& facts, const EkConnectionFacts& connection);

// Writes the certificate's bytes to "cert_N.crt" (the first free N of
// 0-99) in a new temporary work folder: its path, or "" when it could not
// be written or every name is taken.
std::string EkSaveCertificate(const unsigned char* der, size_t len);
// Saves the certificate and opens the file with the desktop's handler; when
// that cannot be started, with the "ApplicationToExecute" program (its words
// as arguments, the path one more; no shell).  The file is deleted two
// seconds later by a library timeout.
void EkViewCertificate(const unsigned char* der, size_t len);

// The file name (without folder) under which a key's public key is
// exported: ":", "/" and "\" become ".", the characters [ ] , * ? " < >
// are dropped, blanks become "_", and ".pub" is appended.
std::string EkExportFileName(const std::string& label);
// Writes the key's public key to a temporary ".pub" file named after its
// label and runs the public-key upload dialog on it; the file is deleted
// afterwards on every path.  Nothing happens while the upload is not
// allowed (no current SSH2 connection; the check shows its own message).
void EkExportPublicKey(const std::string& key_path, const std::string& label);
// The upload steps, which live above this layer: `check_allowed` tells
// (and shows why not) whether an upload may start now; `run_dialog` runs
// the upload dialog modally on the key name (the ".pub" file's path
// without ".pub").  Without them no upload runs.
void EkSetUploadKeyProcs(bool (*check_allowed)(), void (*run_dialog)(const std::string& key_name));
