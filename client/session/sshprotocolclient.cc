// The connection object: connect, build the SSH2 layers, hand protocol-1
// servers to the SSH1 client, report, and end (see sshprotocolclient.h).
#include "client/session/sshprotocolclient.h"

#include <string.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <vector>

#include "client/session/agentcheck.h"
#include "client/session/externalkeys.h"
#include "client/session/remotehostinfo.h"
#include "client/session/sshauthgssapi.h"
#include "client/session/sshauthkbdint.h"
#include "client/session/sshauthpam.h"
#include "client/session/sshauthpassword.h"
#include "client/session/sshauthsecurid.h"
#include "client/session/sshchagent.h"
#include "client/session/sshchx11.h"
#include "client/session/sshclientconfig.h"
#include "client/session/sshforward.h"
#include "client/session/sshkeyreadahead.h"
#include "client/session/sshpki.h"
#include "client/session/sshsecuriddlg.h"
#include "client/session/sshseams.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshcrypto.h"

// Carries one SSH connection from the TCP connect to its end. Connect copies the caller's values
// and starts the TCP connect; ConnectDone takes the result, makes the object current and has
// BuildLayers stack transport, authentication and connection layers on the stream. Events then
// come back through static CB functions that get the object as context: the version check may hand
// the stream to the SSH1 client, and both protocols end in CBDisconnect. Destruction runs from
// timeouts that wait until no box or prompt is open, since those run the event loop inside
// themselves. Connections share the current-connection pointer and the path of the key that logged
// in.
#define SSH_DEBUG_MODULE "winProtClient"

using namespace setting;

namespace {

// Not an owning pointer. ConnectDone sets it on success, and a connect that finishes while it
// points to another object gives up. The destructor clears it if it still points to the dying
// object.
CSshProtocolClient* g_current_connection = nullptr;

// Delay between checks while a prompt keeps the object from going.
constexpr long kPromptWaitMicroseconds = 50000;

// Null stays null, so a value that was not given remains distinct from an empty one. The result is
// freed with ssh_xfree.
char* CopyOrNull(const char* text) { return text ? ssh_xstrdup(text) : nullptr; }

// The old string is freed before the new one is copied, so text must not point into the old value.
void Replace(char** field, const char* text) {
  ssh_xfree(*field);
  *field = CopyOrNull(text);
}

// The pointer is reset, so a second call on the same field does nothing.
void WipeAndFree(char** field) {
  if (*field != nullptr) ssh_xfree_secret(*field);
  *field = nullptr;
}

// The login name that stands in for a user name left empty, at most 200
// characters long.
std::string DefaultUserName() {
  // The cut counts bytes, not characters of a multi-byte encoding.
  std::string name = platform::UserName();
  if (name.size() > 200) name.resize(200);
  return name;
}

// Entries of the method table: each hands the method the part of the
// SshClient it reads.
SshClient* ClientOf(void* client) { return static_cast<SshClient*>(client); }

// The entries share one signature so that they fit kStaticMethods. client is the SshClient that
// BuildLayers gives to ssh_auth_client_wrap, so the part passed on here must be filled in before
// the authentication layer starts using the table.
void PublicKeyEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                    const unsigned char* session_id, size_t session_id_len, void** state_slot,
                    SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_pubkey(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                         completion, completion_ctx, &ClientOf(client)->pubkey);
}

// Works on the same auth part as keyboard-interactive and SecurID, so one MarkDisconnected call on
// it in CBDisconnect reaches all three.
void PasswordEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                   const unsigned char* session_id, size_t session_id_len, void** state_slot,
                   SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_password(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                           completion, completion_ctx, &ClientOf(client)->auth);
}

void KbdInteractiveEntry(AuthMethodOp op, const char* user, unsigned int reply_type,
                         SshBuffer reply, const unsigned char* session_id, size_t session_id_len,
                         void** state_slot, SshAuthCompletionProc completion,
                         void* completion_ctx, void* client) {
  ssh_client_auth_kbd_interactive(op, user, reply_type, reply, session_id, session_id_len,
                                  state_slot, completion, completion_ctx,
                                  &ClientOf(client)->auth);
}

// The pointer conversion narrows auth to its SshAuthPromptCount part: this method gets the prompt
// bookkeeping but not the prompter or the preset password.
void SecurIdEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                  const unsigned char* session_id, size_t session_id_len, void** state_slot,
                  SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  SshAuthPromptCount* count = &ClientOf(client)->auth;
  ssh_client_auth_securid(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                          completion, completion_ctx, count);
}

// PAM has its own state beside auth, which is why CBDisconnect has to mark it separately.
void PamEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
              const unsigned char* session_id, size_t session_id_len, void** state_slot,
              SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_pam(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                      completion, completion_ctx, &ClientOf(client)->pam);
}

// Takes the configuration itself, so config must stay allocated as long as the authentication
// layer can call this. The destructor keeps to that by destroying the layers before
// FreeClientRecord.
void GssapiEntry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
                 const unsigned char* session_id, size_t session_id_len, void** state_slot,
                 SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  ssh_client_auth_gssapi(op, user, reply_type, reply, session_id, session_id_len, state_slot,
                         completion, completion_ctx, ClientOf(client)->config);
}

// BuildAuthMethodList compares these names exactly. The order here does not set the order of the
// attempts; that comes from the user's list.
const AuthMethodEntry kStaticMethods[] = {
    {"publickey", PublicKeyEntry},
    {"password", PasswordEntry},
    {SSH_AUTH_METHOD_SECURID, SecurIdEntry},
    {SSH_AUTH_METHOD_PAM, PamEntry},
    {"keyboard-interactive", KbdInteractiveEntry},
    {"gssapi-with-mic", GssapiEntry},
};

// The channel types the client accepts get their handlers before each
// connection layer is made (installing them again is harmless), so that a
// layer never depends on what was installed for an earlier one.
void InstallChannelTypes() {
  ssh_forward_install();
  ssh_channel_agent_install();
  ssh_channel_x11_install();
}

}  // namespace

// The connection's boxes and prompts go through here, so that the
// connection knows when one is open (the event loop runs inside them).
struct CSshProtocolClient::UiProxies : public SshReportSink,
                                       public SshAuthPrompter,
                                       public HostKeyPrompts {
  // Its members may be null. The methods below then answer as a cancelled or refused prompt would,
  // so a connection without a user interface still runs on.
  SshConnectionUi ui;
  // A count rather than a flag, because the event loop running inside one box can open another.
  // PromptOpen reads it through Scope::Idle.
  int depth = 0;  // boxes and prompts now open

  using Scope = SshReentry<UiProxies, nullptr>;

  // As in every method here, the Scope comes first, so that the connection counts as busy for the
  // whole time the box runs. Without it CBDestroyProtocol or CBSelfRelease, fired by the event
  // loop inside the box, could end the object under its own open box.
  int ShowBox(const SshReportBox& box) override {
    Scope s(this);
    return ui.reports ? ui.reports->ShowBox(box) : kSshAnswerCancel;
  }
  void ShowBanner(const std::string& text) override {
    Scope s(this);
    if (ui.reports) ui.reports->ShowBanner(text);
  }
  bool AskPassword(std::string* password) override {
    Scope s(this);
    return ui.reports ? ui.reports->AskPassword(password) : false;
  }
  bool AskPassphrase(const std::string& prompt, const std::string& comment,
                     std::string* passphrase) override {
    Scope s(this);
    return ui.reports ? ui.reports->AskPassphrase(prompt, comment, passphrase) : false;
  }
  bool AskPam(const std::string& prompt, bool echo, std::string* answer) override {
    Scope s(this);
    return ui.reports ? ui.reports->AskPam(prompt, echo, answer) : false;
  }
  // Two of the base interfaces have an AskPassword: this one, with a caption, goes to ui.auth, the
  // one without goes to ui.reports.
  bool AskPassword(const std::string& caption, std::string* password) override {
    Scope s(this);
    return ui.auth ? ui.auth->AskPassword(caption, password) : false;
  }
  bool AskPasswordChange(const std::string& message, std::string* old_password,
                         std::string* new_password, std::string* retyped) override {
    Scope s(this);
    return ui.auth ? ui.auth->AskPasswordChange(message, old_password, new_password, retyped)
                   : false;
  }
  void ShowPasswordMismatch() override {
    Scope s(this);
    if (ui.auth) ui.auth->ShowPasswordMismatch();
  }
  bool AskKbdInteractive(const std::string& name, const std::string& instruction,
                         const std::vector<SshAuthKbdPrompt>& prompts,
                         std::vector<std::string>* answers) override {
    Scope s(this);
    return ui.auth ? ui.auth->AskKbdInteractive(name, instruction, prompts, answers) : false;
  }
  int HostKeyMessage(int kind, const std::string& first, const std::string& second) override {
    Scope s(this);
    if (ui.host_keys) return ui.host_keys->HostKeyMessage(kind, first, second);
    // Without anyone to ask, the key is refused (for an unknown host "No"
    // would accept it without storing).
    return kind == kHostKeyMessageUnknown ? kHostKeyButtonCancel : kHostKeyButtonNo;
  }
  void HostKeyBox(int text_id, const std::string& argument) override {
    Scope s(this);
    if (ui.host_keys) ui.host_keys->HostKeyBox(text_id, argument);
  }
};

// checker_ takes the pointer held by ui_. Members are initialized in the order of their
// declaration, so ui_ must stay declared before checker_ in the class.
CSshProtocolClient::CSshProtocolClient(const CConfig* settings)
    : settings_(settings), ui_(new UiProxies), checker_(ui_.get()) {
  m_client = new SshClient();
  std::string type = Settings().GetCString(kTerminalType);
  terminalType = ssh_xstrdup(type.empty() ? "vt100" : type.c_str());
  tunnels = ssh_dllist_allocate();
  reports_.reset(new SshConnectionReports(ui_.get(), &Settings()));
  SetRemoteHostType(0, -1);
}

// The order matters: first whatever could still call back with this object as context, then the
// layers, then the record and strings that the layers were given.
CSshProtocolClient::~CSshProtocolClient() {
  SSH_DEBUG(4, ("destructor"));
  // The function registered in Connect captures this object, so it must not outlive it.
  ssh_securid_dlg_clear_report_flag(this);
  if (connectHandle_ != nullptr) ssh_operation_abort(connectHandle_);
  connectHandle_ = nullptr;
  if (ssh1Handle != nullptr) ssh_operation_abort(ssh1Handle);
  ssh1Handle = nullptr;
  // All three timeouts carry a bare pointer to the object; one left pending would fire on freed
  // memory.
  ssh_cancel_timeouts(CBDestroyProtocol, this);
  ssh_cancel_timeouts(CBSelfRelease, this);
  ssh_cancel_timeouts(CBSSH1Ended, this);
  if (g_current_connection == this) g_current_connection = nullptr;
  // The pointer is cleared and destroyNotified_ set before the call, so that a CBDestroyNotify
  // coming out of the destruction does not schedule CBDestroyProtocol for an object that is going.
  // CBDestroyNotify also writes to m_client, so the record must still exist here.
  if (m_client->common != nullptr) {
    SshCommon common = m_client->common;
    m_client->common = nullptr;
    destroyNotified_ = 1;
    ssh_common_destroy(common);
  }
  FreeClientRecord();
  // Released after the layers and the client record, because pubkey and the connection layer were
  // given its compatibility flags by pointer in BuildLayers.
  if (transportContext != nullptr) ssh_transport_context_release(transportContext);
  transportContext = nullptr;
  if (connidLocalEnd != nullptr) ssh_stream_destroy(connidLocalEnd);
  connidLocalEnd = nullptr;

  ssh_xfree(host);
  ssh_xfree(user);
  WipeAndFree(&password);
  ssh_xfree(port);
  ssh_xfree(ciphers);
  ssh_xfree(macs);
  ssh_xfree(compression);
  ssh_xfree(methods);
  ssh_xfree(userKeyDir);
  ssh_xfree(hostKeyDir);
  ssh_xfree(ssh1HostKeyDir);
  ssh_xfree(terminalType);
  // A record owns its targetHost and its context, and the context owns a separate targetHost
  // string. The X11 context is also known to the connection layer as x11TrafficContext, so it may
  // be freed only after that layer has been destroyed above.
  if (tunnels != nullptr) {
    ssh_dllist_rewind(tunnels);
    while (ssh_dllist_is_current_valid(tunnels)) {
      TunnelRecord* record = static_cast<TunnelRecord*>(ssh_dllist_delete_current(tunnels));
      ssh_xfree(record->targetHost);
      if (record->context != nullptr) {
        ssh_xfree(record->context->targetHost);
        delete record->context;
      }
      delete record;
    }
    ssh_dllist_free(tunnels);
    tunnels = nullptr;
  }
}

// Does nothing when the record is already gone. The layers must be destroyed first, since they use
// the config and the method state kept in it.
void CSshProtocolClient::FreeClientRecord() {
  if (m_client == nullptr) return;
  if (m_client->config != nullptr) {
    // A host certificate still being checked is never answered now.
    checker_.AbortCertificateCheck();
    // The PKI objects hang on the config, so they are released while it can still be reached.
    ssh_config_release_pkis(m_client->config);
    ssh_config_free(m_client->config);
    m_client->config = nullptr;
  }
  SSH_ASSERT(m_client->user_data == 0);
  ssh_xfree(m_client->ssh1Host);
  ssh_xfree(m_client->ssh1User);
  ssh_xfree(m_client->ssh1Command);
  ssh_xfree(m_client->ssh1TerminalType);
  ssh_wipe_string(&m_client->auth.password_caption);
  delete m_client;
  m_client = nullptr;
}

// An object made without settings of its own reads the global ones.
const CConfig& CSshProtocolClient::Settings() const {
  return settings_ ? *settings_ : *static_cast<const CConfig*>(GetSettings());
}

void CSshProtocolClient::SetUserInterface(const SshConnectionUi& ui) { ui_->ui = ui; }

// A null list leaves its field null, and CreateTransportParams then keeps the transport's default.
// An empty string is a real value and goes out as an empty list.
void CSshProtocolClient::SetAlgorithms(const char* c, const char* m, const char* z) {
  Replace(&ciphers, c);
  Replace(&macs, m);
  Replace(&compression, z);
}

void CSshProtocolClient::SetForwardX11(int flag) { forwardX11 = flag; }

// The agent is looked for at the moment of this call, so one started later is not used. It must be
// called before the connect finishes, because BuildLayers copies both flags into the
// configuration.
void CSshProtocolClient::SetAgentForwarding(int agent, int agentSsh1) {
  if (IsAgentAvailable()) {
    forwardAgent = agent;
    forwardAgentSsh1 = agentSsh1;
  } else {
    forwardAgent = 0;
    forwardAgentSsh1 = 0;
  }
}

void CSshProtocolClient::SetKeyDirectories(const char* userKeys, const char* hostKeys,
                                           const char* ssh1HostKeys) {
  Replace(&userKeyDir, userKeys);
  Replace(&hostKeyDir, hostKeys);
  Replace(&ssh1HostKeyDir, ssh1HostKeys);
}

void CSshProtocolClient::SetSsh1WarningLevel(int level) { ssh1WarningLevel = level; }

void CSshProtocolClient::SetReportErrors(int flag) { reports_->SetReportErrors(flag); }

int CSshProtocolClient::GetReportErrors() const { return reports_->report_errors(); }

// Asks three places: the proxies here, the reports, and the authentication methods' own counts.
// The delayed destruction relies on it, so a prompt that none of the three knows of would not hold
// the object back.
bool CSshProtocolClient::PromptOpen() const {
  return !UiProxies::Scope::Idle(ui_.get()) || reports_->PromptOpen() ||
         (m_client && m_client->PromptOpen());
}

CSshProtocolClient* CSshProtocolClient::GetCurrentConnection() { return g_current_connection; }

void CSshProtocolClient::SetCurrentConnection(CSshProtocolClient* connection) {
  g_current_connection = connection;
}

// One path for the whole process. BuildLayers clears it and CBAuthenticated fills it, so it
// describes the latest connection and stays empty if that one did not log in with a key file.
std::string& CSshProtocolClient::AuthenticatedKeyPath() {
  static std::string path;
  return path;
}

// Turns a comma-separated list into a zeroed table of fixed size, in the list's order.
// "password,foo,publickey,password" gives password, publickey and then empty entries: the unknown
// name and the repeat are dropped. A null list gives an empty table. ReleaseAuthMethodList frees
// it.
AuthMethodEntry* CSshProtocolClient::BuildAuthMethodList(const char* text) {
  AuthMethodEntry* table =
      static_cast<AuthMethodEntry*>(ssh_xcalloc(SSH_CLIENT_METHOD_SLOTS, sizeof(AuthMethodEntry)));
  if (text == nullptr) return table;
  std::string list = text;
  size_t used = 0;
  size_t start = 0;
  // With <= the loop also ends cleanly after the last item. For "a,b" (size 3), start goes 0, 2, 4
  // and 4 ends it. An empty list or a trailing comma gives one empty item, which matches no name.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    start = comma + 1;
    for (const AuthMethodEntry& known : kStaticMethods) {
      // Spaces are not trimmed, so " password" after a comma and a space is not recognized.
      if (item != known.name) continue;
      bool repeated = false;
      for (size_t i = 0; i < used; i++) repeated |= strcmp(table[i].name, known.name) == 0;
      // The last slot is never filled: its zeroed name marks the end of the table.
      if (!repeated && used < SSH_CLIENT_METHOD_SLOTS - 1) table[used++] = known;
      break;
    }
  }
  return table;
}

void CSshProtocolClient::ReleaseAuthMethodList(AuthMethodEntry* table, void*) {
  if (table == nullptr) return;
  // Overwriting the entries first makes a use after the release fail on bad pointers instead of
  // seeming to work.
  memset(table, 'F', SSH_CLIENT_METHOD_SLOTS * sizeof(AuthMethodEntry));
  ssh_xfree(table);
}

std::string CSshProtocolClient::SocksUrl(const char* socksServer, const char* socksPort) {
  if (socksServer == nullptr || *socksServer == '\0') return "";
  if (strncmp(socksServer, "socks://", 8) == 0) return socksServer;
  std::string url = std::string("socks://") + socksServer;
  if (socksPort != nullptr) url += std::string(":") + socksPort;
  return url;
}

// Everything but 5 means version 4, including 0 or an unknown setting.
unsigned int CSshProtocolClient::SocksVersion(int firewallSocksVer) {
  return firewallSocksVer == 5 ? 5 : 4;
}

// The object must be on the heap: after a failed connect, or when another connection is already
// current, CBSelfRelease deletes it, and the caller must not use it any more. In the second case
// no callback tells the caller.
void CSshProtocolClient::Connect(const char* h, const char* u, const char* pw, const char* p,
                                 const char* socksServer, const char* socksPort, const char* m,
                                 int connectTimeout, SshConnectDoneCB connectDone,
                                 SshDisconnectedCB disconnected, SshAuthenticatedCB authenticated,
                                 SshDestroyedCB destroyed, SshDebugTextCB debug,
                                 SshBeforeSsh1CB beforeSsh1, void* app) {
  ssh_pytra_set_fips_mode(Settings().GetBool(kFIPSMode) ? 1 : 0);

  Replace(&host, h ? h : "");
  // The temporary returned by DefaultUserName lives until the end of this statement, long enough
  // for Replace to copy it.
  Replace(&user, (u && *u) ? u : DefaultUserName().c_str());
  WipeAndFree(&password);
  // An empty password counts as none and leaves the field null.
  if (pw && *pw) password = ssh_xstrdup(pw);
  Replace(&port, (p && *p) ? p : "22");
  // A null list keeps the methods set earlier, while the other fields are overwritten on each
  // call.
  if (m) Replace(&methods, m);

  reports_->SetHost(host);
  // The lambda reads onDebug when a text arrives, not now, so it may be installed before onDebug
  // is set below.
  reports_->SetDebugCallback([this](int always, const std::string& text) {
    if (onDebug) onDebug(always, text.c_str(), appContext);
  });
  onConnectDone = connectDone;
  onDisconnected = disconnected;
  onAuthenticated = authenticated;
  onDestroyed = destroyed;
  onDebug = debug;
  onBeforeSsh1 = beforeSsh1;
  // The SecurID prompts silence this connection's error boxes on Cancel.
  ssh_securid_dlg_set_report_flag(this, [this](int flag) { SetReportErrors(flag); });
  appContext = app;

  std::string socksUrl = SocksUrl(socksServer, socksPort);
  if (!socksUrl.empty()) viaSocks = 1;
  SshTcpConnectParamsStruct params = {};
  params.socks_server_url = socksUrl.empty() ? nullptr : socksUrl.c_str();
  params.socks_type = SocksVersion(Settings().GetInt(kFirewallSocksVer));
  params.connection_attempts = 1;
  // Zero and negative values become 0. Cast directly, -1 would turn into a timeout of over four
  // billion.
  params.connection_timeout = connectTimeout > 0 ? static_cast<unsigned int>(connectTimeout) : 0;
  params.protocol_mask = 3;
  SSH_DEBUG(4, ("Connect(%s, %s, %s)", host, user, port));
  connectHandle_ = ssh_tcp_connect(host, port, &params, CBConnectDone, this);
}

void CSshProtocolClient::CBConnectDone(SshTcpError code, SshStream stream, void* context) {
  static_cast<CSshProtocolClient*>(context)->ConnectDone(code, stream);
}

void CSshProtocolClient::ConnectDone(SshTcpError code, SshStream stream) {
  // The operation has finished, so the destructor must not abort it.
  connectHandle_ = nullptr;
  if (g_current_connection != nullptr && g_current_connection != this) {
    // Another connection won: this one goes without a trace, and the
    // stream it was given goes with it.
    SSH_DEBUG(2, ("CBConnectDone: another connection is current"));
    if (stream != nullptr) ssh_stream_destroy(stream);
    connectFailed_ = 1;
    // This still runs inside the connect's callback, so the object is not deleted here but from
    // the event loop.
    ssh_register_timeout(0, 0, CBSelfRelease, this);
    return;
  }
  // Set before onConnectDone, so that the application already finds this object through
  // GetCurrentConnection.
  if (code == SSH_TCP_OK) g_current_connection = this;
  if (code != SSH_TCP_OK || stream == nullptr) {
    if (stream != nullptr) ssh_stream_destroy(stream);
    // Success without a stream is turned into SSH_TCP_FAILURE, because 0 would tell the
    // application that the connect worked.
    int failure = code == SSH_TCP_OK ? SSH_TCP_FAILURE : code;
    // Given up before the report, whose box runs the event loop: another connect finishing
    // meanwhile can then become the current one.
    if (g_current_connection == this) g_current_connection = nullptr;
    connectFailed_ = 1;
    reports_->ReportConnectError(failure);
    if (onConnectDone) onConnectDone(failure, appContext);
    ssh_register_timeout(0, 0, CBSelfRelease, this);
    return;
  }
  // The layers do not exist yet while this callback runs, so a Disconnect called from it returns
  // without effect.
  if (onConnectDone) onConnectDone(0, appContext);
  if (!BuildLayers(stream)) SSH_DEBUG(1, ("ssh_common_wrap FAILED"));
}

SshTransportParams CSshProtocolClient::CreateTransportParams() const {
  SshTransportParams params = ssh_transport_create_params();
  // A null value keeps the default that ssh_transport_create_params put there. Otherwise the
  // default is freed and replaced by a copy, so the params own all their strings.
  auto set = [](char** field, const char* value) {
    if (value == nullptr) return;
    ssh_xfree(*field);
    *field = ssh_xstrdup(value);
  };
  // What goes out is the connection's own lists (the settings' lists, cut
  // to what the library supports), never the configuration's standard
  // ones.  A list that canonicalises to nothing goes out empty, so that the
  // exchange fails rather than offering what the user left out.  The
  // host-key algorithms stay the transport's (SSH_TRANSPORT_HOST_KEY_ALGORITHMS).
  if (ciphers != nullptr) {
    char* canonical = ssh_cipher_list_canonicalize(ciphers);
    set(&params->ciphers_c_to_s, canonical ? canonical : "");
    set(&params->ciphers_s_to_c, canonical ? canonical : "");
    ssh_xfree(canonical);
  }
  set(&params->macs_c_to_s, macs);
  set(&params->macs_s_to_c, macs);
  set(&params->compressions_c_to_s, compression);
  set(&params->compressions_s_to_c, compression);
  // Level 2 means no protocol 1 at all; CBVersionCheck clears Ssh1Compatibility for the same
  // level.
  params->refuse_protocol_1 = ssh1WarningLevel == 2 ? 1 : 0;
  return params;
}

// Builds from the bottom up, each layer wrapping the stream of the one below. The configuration
// comes first because all of them take values from it. Returns false when the connection layer
// cannot be made.
bool CSshProtocolClient::BuildLayers(SshStream stream) {
  SshClientConfigSource source;
  source.host = host ? host : "";
  source.user = user ? user : "";
  source.port = port ? port : "22";
  source.password = password ? password : "";
  source.forward_x11 = forwardX11 != 0;
  source.forward_agent = forwardAgent != 0;
  source.forward_agent_ssh1 = forwardAgentSsh1 != 0;
  source.batch_mode = batchMode != 0;
  m_client->config = ssh_client_config_from_settings(Settings(), source);
  // The source was a temporary; its clear-text password must not linger in freed memory.
  ssh_wipe_string(&source.password);
  AuthenticatedKeyPath().clear();
  // Done before the transport exists, since checking a host certificate needs the CAs that
  // GetHostPki offers.
  LoadTrustedCAs(m_client->config, Settings());

  SshTransportParams params = CreateTransportParams();
  // The cast to HostKeyCheckOwner is needed because the pointer travels as void* and a base class
  // can lie at another address than the object. The rekey callback gets the address of
  // m_client->common, not its value, which is still null here.
  SshStream transport = ssh_transport_client_wrap(
      stream, SSH_CLIENT_VERSION_STRING, "ssh-userauth", params, m_client->config->Host,
      ssh_client_key_check, static_cast<HostKeyCheckOwner*>(this), CBVersionCheck, this,
      ssh_common_rekey_notify, &m_client->common, 1);
  ssh_transport_destroy_params(params);
  transportContext = ssh_transport_get_context(transport);
  // noCompat_ is a member, so the pointer kept by pubkey and the connection layer stays valid
  // without a transport context too.
  const SshTransportCompatFlagsStruct* compat =
      transportContext ? ssh_transport_get_compatibility_flags(transportContext) : &noCompat_;

  AuthMethodEntry* table = BuildAuthMethodList(methods);
  // These callbacks get the reports object as context, not the connection. The SSH1 client is
  // given the connection instead, hence the two CBSSH1Ask wrappers, which translate.
  m_client->callbackContext = reports_.get();
  m_client->listKeyFiles = ListUserKeyFiles;
  m_client->showPublicKeyError = CBPublicKeyError;
  m_client->askPassphrase = CBAskPassphrase;
  m_client->askPam = CBPamPrompt;
  m_client->ekHandle = ssh_client_ek_provider(EkGetHandle());
  m_client->getPubKeyMethod = CBPubKeyMethodDigit;

  m_client->auth.prompter = ui_.get();
  // Points into the config instead of copying the password, so the config must outlive the
  // methods.
  m_client->auth.preset_password = &m_client->config->preset_password;
  m_client->auth.password_caption = Settings().GetCString(kPasswordPrompt);
  m_client->auth.set_report_errors = [this](int flag) { SetReportErrors(flag); };
  m_client->pubkey.compat_flags = compat;
  m_client->pubkey.transport = transportContext;
  // This and the fields below are copied from m_client, so they must come after the assignments
  // above.
  m_client->pubkey.ek_handle = m_client->ekHandle;
  m_client->pubkey.get_pub_key_method = m_client->getPubKeyMethod;
  m_client->pubkey.list_key_files = m_client->listKeyFiles;
  m_client->pubkey.ask_passphrase = m_client->askPassphrase;
  m_client->pubkey.show_public_key_error = m_client->showPublicKeyError;
  m_client->pubkey.callback_context = reports_.get();
  m_client->pubkey.set_report_errors = [this](int flag) { SetReportErrors(flag); };
  // Needs methods and the reports, and comes before the authentication layer is made, so that
  // decoding can get ahead of the login.
  StartKeyReadAhead();
  m_client->pam.ask_pam = m_client->askPam;
  m_client->pam.callback_context = reports_.get();
  m_client->pam.config = m_client->config;

  SshStream auth = ssh_auth_client_wrap(transport, m_client->config->User, "ssh-connection", table,
                                        m_client, CBAuthBannerText, this, ReleaseAuthMethodList,
                                        nullptr);
  InstallChannelTypes();
  SshCommon common = ssh_common_wrap(stream, auth, 1, m_client->config, m_client->config->Host,
                                     CBDisconnect, CBDebug, CBAuthenticated, CBDestroyNotify,
                                     compat, this);
  if (common == nullptr) return false;
  m_client->common = common;

  // The same context goes to the connection layer and to a tunnel record. The record owns it, and
  // the destructor frees it through the list. Ports of -1 and a null host mark that this record
  // has no address of its own.
  if (forwardX11) {
    ForwardContext* x11 = new ForwardContext();
    x11->connection = this;
    x11->kind = 2;
    common->x11TrafficCallback = CBTunnelTraffic;
    common->x11TrafficContext = x11;
    AddTunnel(3, -1, nullptr, -1, 1, x11);
  }
  if (!Settings().GetBool(kEnableTerminal)) common->keepOpen = 1;
  ssh_client_config_set_algorithms(m_client->config, ciphers, compression);
  // CBVersionCheck hands this stream to the SSH1 client, so it must be set before the event loop
  // gets to the server's version.
  m_client->tcpStream = stream;
  m_client->onAuthenticated = CBAuthenticated;
  m_client->connection = this;
  return true;
}

// Reading ahead pays only if public-key login is on the list, at least one configured way is key
// files (digit 1) and there are key files. Digits are read until the first negative one, seven at
// most: 2, 1, -1 stops at the third and finds key files.
void CSshProtocolClient::StartKeyReadAhead() {
  if (methods == nullptr || strstr(methods, "publickey") == nullptr) return;
  bool key_files = false;
  for (int i = 0; i < 7; ++i) {
    int digit = CBPubKeyMethodDigit(i, reports_.get());
    if (digit < 0) break;
    key_files = key_files || digit == 1;
  }
  if (!key_files) return;
  std::vector<std::string> paths;
  ListUserPrivateKeyFiles(&paths);
  if (paths.empty()) return;
  m_client->pubkey.read_ahead =
      std::make_shared<PrivateKeyReadAhead>(m_client->pubkey.user_data, paths);
}

// Takes over context, which must come from new, and copies targetHost. The destructor frees both.
void CSshProtocolClient::AddTunnel(int kind, int listenPort, const char* targetHost,
                                   int targetPort, int status, ForwardContext* context) {
  TunnelRecord* record = new TunnelRecord();
  record->kind = kind;
  record->listenPort = listenPort;
  record->targetPort = targetPort;
  record->targetHost = CopyOrNull(targetHost);
  record->status = status;
  record->context = context;
  ssh_dllist_add_item(tunnels, record, SSH_DLLIST_END);
}

// Returns 1 to let the transport go on with the stream, and 0 once the SSH1 client has taken it.
int CSshProtocolClient::CBVersionCheck(const char* version, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  const char* v = version ? version : "";
  SSH_DEBUG(3, ("CBVersionCheck: remote version '%s'\r\n", v));
  SetRemoteVersion(v);
  self->remoteVersion = v;
  SshConfig config = self->m_client->config;
  // "SSH-1.99-x" is a server that speaks both protocols and counts as SSH2, as does "SSH-2.0-x".
  // "SSH-1.5-x" goes on to the SSH1 part. A null version has become "" and takes the SSH2 way.
  if (strncmp(v, "SSH-1.", 6) != 0 || strncmp(v, "SSH-1.99", 8) == 0) {
    self->isSsh2 = 1;
    self->reports_->SetSsh2(true);
    config->Ssh1Compatibility = self->ssh1WarningLevel != 2 ? 1 : 0;
    return 1;
  }
  bool allowed = self->reports_->CheckSsh1Allowed(v);
  if (!allowed) {
    // A refused SSH1 server is handled as SSH2 from here on, with the stream left to the
    // transport. Reports are off, so the end that follows brings up no error box.
    self->isSsh2 = 1;
    self->SetReportErrors(0);
    return 1;
  }
  self->isSsh2 = 0;
  self->reports_->SetSsh2(false);
  // The SSH1 client reads its own keys: the SSH2 keys decoded ahead go.
  self->m_client->pubkey.read_ahead.reset();
  config->Ssh1InternalEmulation = 1;
  config->Ssh1MaskPasswordLength = self->Settings().GetBool(kSecurityMaskDisabled) ? 1 : 0;
  SshClient* client = self->m_client;
  Replace(&client->ssh1Host, config->Host);
  Replace(&client->ssh1User, config->User);
  Replace(&client->ssh1Command, nullptr);
  client->ssh1AllocatePty = 1;
  Replace(&client->ssh1TerminalType, self->terminalType);
  // Must run before the next line, so that the application can still supply ssh1TerminalStream
  // from this callback.
  if (self->onBeforeSsh1) self->onBeforeSsh1(self->appContext);
  client->ssh1TerminalStream = self->ssh1TerminalStream;
  client->ssh1Reserved = nullptr;
  const char* m = self->methods ? self->methods : "";
  // A method missing from the user's list gets a null callback, which leaves the SSH1 client no
  // way to ask for that secret.
  SshOperationHandle handle = ssh1_protocol_wrap(
      client->tcpStream, v, client, CBSSH1Destroy, ListUserKeyFiles(self->reports_.get()),
      ssh_client_key_check, strstr(m, "password") ? CBSSH1AskPassword : nullptr,
      strstr(m, "publickey") ? CBSSH1AskPassphrase : nullptr, self);
  self->ssh1Handle = handle;
  // A terminal size given before the client existed goes to it now.
  if (handle != nullptr && self->ssh1PendingColumns_ > 0) {
    ssh1_protocol_window_change(handle, self->ssh1PendingColumns_, self->ssh1PendingRows_, 0, 0);
    self->ssh1PendingColumns_ = self->ssh1PendingRows_ = 0;
  }
  return 0;
}

void CSshProtocolClient::CBAuthBannerText(const char* text, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  self->reports_->AuthBanner(text);
}

void CSshProtocolClient::CBDebug(bool always_display, const char* message, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  if (self->onDebug) self->onDebug(always_display ? 1 : 0, message, self);
}

// Serves both protocols: the connection layer gets it as a callback, and BuildLayers also stores
// it in m_client->onAuthenticated.
void CSshProtocolClient::CBAuthenticated(const char* /*user*/, int result, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  SSH_DEBUG(3, ("CBAuthenticated(result %d)", result));
  self->reports_->ReportAuthenticationFailure(result);
  // Copied only when a key was used, so after a password login the shared path stays as empty as
  // BuildLayers left it.
  if (!self->m_client->pubkey.auth_key_path.empty()) {
    AuthenticatedKeyPath() = self->m_client->pubkey.auth_key_path;
  }
  // Keys decoded ahead and not used go now, not with the connection.
  self->m_client->pubkey.read_ahead.reset();
  if (self->onAuthenticated) self->onAuthenticated(result, self->appContext);
}

// The common end of both protocols: called by the connection layer, by CBSSH1Ended and, for SSH1,
// by Disconnect. Pending checks and prompts are cut off first, then the user and the application
// are told, and the layers go last.
void CSshProtocolClient::CBDisconnect(int reason, bool local, const char* message,
                                      void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  SSH_DEBUG(3, ("CBDisconnect(reason %d, local %d, msg %s", reason, local ? 1 : 0,
                message ? message : "(null)"));
  self->pendingCloses = 0;
  self->m_client->pubkey.read_ahead.reset();
  // The transport has gone: a host certificate's check answers nobody.
  self->checker_.AbortCertificateCheck();
  // Methods whose prompt is still open answer nothing when it returns.
  self->m_client->auth.MarkDisconnected();
  self->m_client->pubkey.MarkDisconnected();
  self->m_client->pam.MarkDisconnected();
  const SshTransportCompatFlagsStruct* compat =
      self->transportContext ? ssh_transport_get_compatibility_flags(self->transportContext)
                             : nullptr;
  self->reports_->ReportDisconnect(reason, message, compat && compat->old_disconnect_codes);
  if (self->onDisconnected) self->onDisconnected(reason, local ? 1 : 0, message, self->appContext);
  // Looked up only now, because the report's box may have run the event loop and CBDestroyNotify
  // may have cleared the pointer. It is cleared before the destruction, so a nested call cannot
  // destroy the layer twice.
  if (self->m_client->common != nullptr) {
    SshCommon common = self->m_client->common;
    self->m_client->common = nullptr;
    ssh_common_destroy(common);
  }
}

void CSshProtocolClient::CBSSH1Destroy(int status, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  SSH_DEBUG(3, ("CBSSH1Destroy"));
  // The SSH1 client may end inside its own wrap, which the transport's
  // version check is still running: the teardown (the box, the SSH2
  // layers, the terminal's callback) runs from the event loop.  The last
  // warning is the one that ended the session, so it is taken now.
  self->ssh1Handle = nullptr;
  char* warning = ssh_get_last_warning();
  self->ssh1EndWarning_ = warning ? warning : "";
  ssh_xfree(warning);
  self->ssh1EndStatus_ = status;
  // Cancelling first keeps at most one CBSSH1Ended pending. Its status and warning wait in the
  // object, as the timeout carries nothing but the pointer.
  ssh_cancel_timeouts(CBSSH1Ended, self);
  ssh_register_timeout(0, 0, CBSSH1Ended, self);
}

// The leading :: picks the free function of the same name, which expects the reports object as its
// context.
int CSshProtocolClient::CBSSH1AskPassword(char** out, void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  return ::CBSSH1AskPassword(out, self->reports_.get());
}

int CSshProtocolClient::CBSSH1AskPassphrase(char** out, const char* keyPath, const char* comment,
                                            void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  return ::CBSSH1AskPassphrase(out, keyPath, comment, self->reports_.get());
}

void CSshProtocolClient::CBSSH1Ended(void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  SSH_DEBUG(3, ("CBSSH1Ended(status %d)", self->ssh1EndStatus_));
  int status = self->ssh1EndStatus_;
  self->reports_->ReportSsh1ExitStatus(status, self->ssh1EndWarning_.c_str());
  self->ssh1EndWarning_.clear();
  // The exit status has just been reported; without this CBDisconnect could bring up a second box
  // for the same end.
  self->SetReportErrors(0);
  // The object is used again below, so onDisconnected must not delete it. The place to do that is
  // onDestroyed, which comes later from the event loop.
  CBDisconnect(0, false, nullptr, self);
  if (self->onSsh1SessionClosed) self->onSsh1SessionClosed(status, self->ssh1SessionContext);
}

void CSshProtocolClient::CBDestroyNotify(void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  SSH_DEBUG(3, ("CBDestroyNotify"));
  // The layer is going: nothing may reach it through the record again.
  self->m_client->common = nullptr;
  // Set by the destructor, where scheduling a timeout would leave a pointer to a freed object.
  if (self->destroyNotified_) return;
  if (g_current_connection == self) self->ScheduleDestroyProtocol();
}

// Replaces a pending timeout instead of adding one, so the application hears of the end once even
// if this is called again.
void CSshProtocolClient::ScheduleDestroyProtocol() {
  ssh_cancel_timeouts(CBDestroyProtocol, this);
  ssh_register_timeout(0, 0, CBDestroyProtocol, this);
}

// Tells the application that the connection is over. It may delete the object inside onDestroyed,
// so nothing may touch self after that call. While a prompt is open it tries again every 50000
// microseconds, about twenty times a second.
void CSshProtocolClient::CBDestroyProtocol(void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  if (self->PromptOpen()) {
    // A box or prompt of this connection still runs: the object must
    // outlive it.
    ssh_register_timeout(0, kPromptWaitMicroseconds, CBDestroyProtocol, self);
    return;
  }
  SSH_DEBUG(3, ("CBDestroyProtocol"));
  if (g_current_connection == self && self->onDestroyed) self->onDestroyed(self->appContext);
}

// The end of a connection that never got going: it deletes itself without calling onDestroyed,
// after the same wait for open prompts.
void CSshProtocolClient::CBSelfRelease(void* context) {
  CSshProtocolClient* self = static_cast<CSshProtocolClient*>(context);
  if (self->PromptOpen()) {
    ssh_register_timeout(0, kPromptWaitMicroseconds, CBSelfRelease, self);
    return;
  }
  delete self;
}

// Has no effect until the connection layer exists; a TCP connect still under way is not stopped by
// it.
void CSshProtocolClient::Disconnect() {
  if (m_client == nullptr || m_client->common == nullptr || m_client->common->conn == nullptr) {
    return;
  }
  if (isSsh2) {
    ssh_conn_send_disconnect(m_client->common->conn, 11, SSH_CLIENT_DISCONNECT_TEXT);
  } else {
    bool aborted = ssh1Handle != nullptr;
    // The member is cleared before the abort, so that nothing called from within it can abort the
    // same operation again.
    if (aborted) {
      SshOperationHandle handle = ssh1Handle;
      ssh1Handle = nullptr;
      ssh_operation_abort(handle);
    }
    CBDisconnect(0, false, nullptr, this);
    // An aborted SSH1 client reports no end: the terminal hears it here,
    // as the SSH2 channels hear theirs when their layer goes, so that its
    // window can connect again.
    if (aborted && onSsh1SessionClosed) onSsh1SessionClosed(-1, ssh1SessionContext);
  }
  disconnectRequested = 1;
}

HostKeyChecker& CSshProtocolClient::GetHostKeyChecker() { return checker_; }

HostKeyCheckSettings CSshProtocolClient::GetHostKeyCheckSettings() {
  // The SSH1 directory is used only for an SSH1 server and only if one was set; otherwise SSH1
  // host keys share hostKeyDir. isSsh2 is settled by CBVersionCheck, which runs before host keys
  // are checked.
  const char* dir = isSsh2 || ssh1HostKeyDir == nullptr ? hostKeyDir : ssh1HostKeyDir;
  return HostKeyCheckSettingsFromStore(Settings(), dir ? dir : "", port ? port : "22",
                                       user ? user : "");
}

// Null before BuildLayers has made the config and after it is freed. The config keeps ownership,
// so callers must not release the result.
SshPki CSshProtocolClient::GetHostPki() {
  return m_client != nullptr && m_client->config != nullptr ? m_client->config->host_pki
                                                             : nullptr;
}

// Without a connection layer, before it is built or after it has gone, the answer is false.
bool CSshProtocolClient::IsRekeyInProgress() {
  return m_client->common != nullptr && m_client->common->rekeyInProgress != 0;
}
