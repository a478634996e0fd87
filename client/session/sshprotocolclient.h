// The one SSH connection of the client: the TCP connection (directly or
// through SOCKS), the SSH2 transport, user-authentication and connection
// layers built on it (or the SSH1 client for a protocol-1 server), the
// host-key check, the reports to the user and the callbacks into the
// application, plus the services that windows use on a live connection.
//
// The object is created with new.  The application deletes it when
// onDestroyed comes; an object whose TCP connect failed (it never became
// the current connection) deletes itself after onConnectDone.
//
// Boxes and prompts run the event loop inside them, so the library may end
// the connection while one is open: the object then only marks the
// methods aborted and delays onDestroyed until the last prompt returned.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "client/session/sshauthpam.h"
#include "client/session/sshauthprompt.h"
#include "client/session/sshauthpubkey.h"
#include "client/session/sshchsession.h"
#include "client/session/sshcommon.h"
#include "client/session/sshconfig.h"
#include "client/session/sshhostkey.h"
#include "client/session/sshreports.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshdllist.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/net/sshtcp.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshtransport.h"

class CConfig;
class CSshProtocolClient;
class CSshProtocolStream;

// Our software version as the transport announces it.
#define SSH_CLIENT_VERSION_STRING "3.2.3 KELVARIN SSH for Windows"
// The text of a disconnect the user asked for.
#define SSH_CLIENT_DISCONNECT_TEXT "Disconnect requested by Windows SSH Client."
// The method table handed to the authentication layer: six methods and the
// terminating entry.
#define SSH_CLIENT_METHOD_SLOTS 7

// The record the connection shares with the authentication layer (the
// client pointer of every method), the methods and the SSH1 client.
struct SshClient {
  SshCommon common = nullptr;
  SshConfig config = nullptr;  // owned by the connection object
  SshUser user_data = nullptr;  // must be none when the record is freed
  SshStream ssh1TerminalStream = nullptr;
  SshStream tcpStream = nullptr;
  SshStream ssh1Reserved = nullptr;
  int ssh1 = 0;  // set once the SSH1 client took the connection over
  char* ssh1Host = nullptr;
  char* ssh1User = nullptr;
  char* ssh1Command = nullptr;
  int ssh1AllocatePty = 0;
  char* ssh1TerminalType = nullptr;
  void (*onAuthenticated)(const char* user, int result, void* context) = nullptr;
  SshExternalKeyProvider* ekHandle = nullptr;
  SshClientPubKeyMethodProc getPubKeyMethod = nullptr;
  SshClientAskPassphraseProc askPassphrase = nullptr;
  SshClientListKeyFilesProc listKeyFiles = nullptr;
  SshClientPublicKeyErrorProc showPublicKeyError = nullptr;
  SshClientPamPromptProc askPam = nullptr;
  void* callbackContext = nullptr;  // of the five callbacks above
  CSshProtocolClient* connection = nullptr;

  // What each method reads of the connection (the method table's entries
  // pass the matching part on).  The publickey part holds the key path of
  // the external key that authenticated (auth_key_path).
  SshAuthClientContext auth;   // password, keyboard-interactive
  SshAuthPubKeyClient pubkey;  // publickey
  SshAuthPamClient pam;        // pam-1

  bool PromptOpen() const {
    return auth.PromptOpen() || pubkey.PromptOpen() || pam.PromptOpen();
  }
};

// Application callbacks; each gets the application's context last.
typedef void (*SshConnectDoneCB)(int code, void* app);
typedef void (*SshDisconnectedCB)(int reason, int local, const char* message, void* app);
typedef void (*SshAuthenticatedCB)(int result, void* app);
typedef void (*SshDestroyedCB)(void* app);
typedef void (*SshDebugTextCB)(int always_display, const char* text, void* app);
typedef void (*SshBeforeSsh1CB)(void* app);
typedef void (*SshRemoteForwardResultCB)(int ok, void* context);
typedef void (*SshSsh1SessionClosedCB)(int status, void* context);

// One opened session channel (made by an opener, freed in its close).
struct SessionContext {
  CSshProtocolClient* connection = nullptr;
  void* userData = nullptr;
  SshSessionOpenDoneProc opened = nullptr;  // may be none
  SshSessionCloseNotifyProc closed = nullptr;
  CSshProtocolStream* errorStream = nullptr;  // owned; none when the caller gave one
};

// One SSH2 tunnel's statistics context, owned by its TunnelRecord.
struct ForwardContext {
  CSshProtocolClient* connection = nullptr;
  int32_t listenPort = -1;   // -1 for X11
  char* targetHost = nullptr;  // owned; none for X11
  int32_t targetPort = -1;   // -1 for X11
  int kind = 0;              // 0 local, 1 remote, 2 X11
};

// One tunnel the connection was asked for, in the order asked.
struct TunnelRecord {
  int32_t kind = 0;  // 1 local, 2 remote, 3 X11
  int32_t listenPort = -1;
  int32_t targetPort = -1;
  char* targetHost = nullptr;  // owned; none for X11
  int32_t status = 0;          // 1 active, 0 failed to start
  uint64_t bytesFirst = 0;
  uint64_t bytesSecond = 0;
  ForwardContext* context = nullptr;  // owned; none for SSH1 tunnels
};

// The user interface of a connection: the reports' boxes and prompts, the
// password and keyboard-interactive prompts and the host-key questions.
struct SshConnectionUi {
  SshReportSink* reports = nullptr;
  SshAuthPrompter* auth = nullptr;
  HostKeyPrompts* host_keys = nullptr;
};

class CSshProtocolClient : public HostKeyCheckOwner {
 public:
  // settings: the store the connection reads (NULL: the global settings).
  explicit CSshProtocolClient(const CConfig* settings = nullptr);
  virtual ~CSshProtocolClient();
  CSshProtocolClient(const CSshProtocolClient&) = delete;
  CSshProtocolClient& operator=(const CSshProtocolClient&) = delete;

  // Where boxes and prompts go; set before Connect.
  void SetUserInterface(const SshConnectionUi& ui);

  void SetAlgorithms(const char* ciphers, const char* macs, const char* compression);
  void SetForwardX11(int flag);
  void SetAgentForwarding(int forwardAgent, int forwardAgentSsh1);
  void SetKeyDirectories(const char* userKeys, const char* hostKeys, const char* ssh1HostKeys);
  void SetSsh1WarningLevel(int level);
  void SetReportErrors(int flag) override;
  int GetReportErrors() const;
  void SetBatchMode(int flag) { batchMode = flag; }

  void Connect(const char* host, const char* user, const char* password, const char* port,
               const char* socksServer, const char* socksPort, const char* methods,
               int connectTimeout, SshConnectDoneCB onConnectDone,
               SshDisconnectedCB onDisconnected, SshAuthenticatedCB onAuthenticated,
               SshDestroyedCB onDestroyed, SshDebugTextCB onDebug, SshBeforeSsh1CB onBeforeSsh1,
               void* appContext);
  void Disconnect();
  int IsDisconnectRequested() const { return disconnectRequested; }
  int IsSsh2() const { return isSsh2; }
  int IsViaSocks() const { return viaSocks; }
  std::string GetRemoteVersion() const { return remoteVersion; }

  static CSshProtocolClient* GetCurrentConnection();
  static void SetCurrentConnection(CSshProtocolClient* connection);

  // The process-wide path of the external key that authenticated the
  // current connection ("" when none).
  static std::string& AuthenticatedKeyPath();

  // True while any box or prompt of this connection is open.
  bool PromptOpen() const;

  // --- Services for windows (bodies in sshprotocolclient_services.cc) ---
  SessionChannel OpenTerminalSession(uint32_t columns, uint32_t rows, SshStream stream,
                                     SshStream errorStream, SshSessionOpenDoneProc opened,
                                     SshSessionCloseNotifyProc closed, void* userData);
  SessionChannel OpenSftpSession(SshStream stream, SshSessionOpenDoneProc opened,
                                 SshSessionCloseNotifyProc closed, void* userData);
  SessionChannel OpenCommandSession(uint32_t columns, uint32_t rows, SshStream stream,
                                    SshStream errorStream, const char* command,
                                    SshSessionOpenDoneProc opened,
                                    SshSessionCloseNotifyProc closed, void* userData);
  void SetSsh1TerminalStream(SshStream stream, SshSsh1SessionClosedCB closed, void* userData);
  int WriteSessionInput(CSshProtocolStream* stream, const unsigned char* data, size_t len);
  void SetWindowSize(SessionChannel channel, uint32_t columns, uint32_t rows);
  void CloseChannel(SessionChannel channel);
  int GetSessionCount();
  void GetTransportInfo(char** cipher, char** mac, char** compression);
  // A copy of the transport's statistics: the SSH2 transport's (with the
  // negotiated key exchange and host-key algorithm), or the SSH1 client's
  // block of the same layout while it runs; false before either exists and
  // after the SSH1 client ended.
  bool GetTransportStatistics(SshTransportStatisticsStruct* statistics) const;
  bool IsWindowsServer() const;
  void SetRemoteNewline(const char* text);
  int GetRemoteNewline(std::string* text) const;
  void SetX11Display(int number);

  // Holds keep the SSH2 connection while no channel is open; releasing the
  // last with no channel open ends it as the last channel's close does.
  // ReleaseConnectionHold returns the holds left.
  void AddConnectionHold() {
    if (m_client->common) ssh_common_hold(m_client->common);
  }
  int ReleaseConnectionHold() {
    if (!m_client->common) return 0;
    ssh_common_release_hold(m_client->common);
    return m_client->common->holdCount;
  }
  SshCommon GetProtocolConnection() const { return m_client->common; }

  int ForwardLocal(int listenPort, const char* targetHost, int targetPort, int localOnly,
                   const char* protocol);
  // Why the last ForwardLocal that returned 0 failed: the system's error
  // number (EADDRINUSE for a port another program holds), 0 when unknown.
  int GetLastForwardError() const { return last_forward_error_; }
  void ForwardRemote(int listenPort, const char* targetHost, int targetPort,
                     const char* protocol, SshRemoteForwardResultCB result, void* resultContext);
  bool HasTunnel(int kind, int listenPort) const;
  bool SetTunnelStatus(int kind, int listenPort, int status);
  void OpenConnectionIdChannel();
  // The tunnel list (of TunnelRecord*), in the order asked.
  SshDlList GetTunnels() const { return tunnels; }

  // Statistics callback of every forward (context: a ForwardContext).
  static void CBTunnelTraffic(uint64_t a, uint64_t b, void* context);

  // HostKeyCheckOwner.
  HostKeyChecker& GetHostKeyChecker() override;
  HostKeyCheckSettings GetHostKeyCheckSettings() override;
  bool IsRekeyInProgress() override;
  SshPki GetHostPki() override;

 private:
  struct UiProxies;
  friend struct UiProxies;

  // Library entry points (context: the connection).
  static void CBConnectDone(SshTcpError code, SshStream stream, void* context);
  static int CBVersionCheck(const char* version, void* context);
  static void CBDisconnect(int reason, bool local, const char* message, void* context);
  static void CBAuthenticated(const char* user, int result, void* context);
  static void CBDestroyNotify(void* context);
  static void CBDestroyProtocol(void* context);
  static void CBDebug(bool always_display, const char* message, void* context);
  static void CBAuthBannerText(const char* text, void* context);
  static void CBSSH1Destroy(int status, void* context);
  static void CBSSH1Ended(void* context);
  // The SSH1 client's prompts; their context is the connection, as for
  // every callback of the SSH1 client.
  static int CBSSH1AskPassword(char** out, void* context);
  static int CBSSH1AskPassphrase(char** out, const char* keyPath, const char* comment,
                                 void* context);
  static void CBSelfRelease(void* context);
  // Services' callbacks.
  static void CBSessionUp(int success, SessionChannel channel, void* context);
  static void CBSessionClose(uint32_t status, void* context);
  static void CBRemoteForward(int result, void* context);
  static void CBConnidUp(int success, SessionChannel channel, void* context);
  static void CBConnidClose(uint32_t status, void* context);

  void ConnectDone(SshTcpError code, SshStream stream);
  bool BuildLayers(SshStream stream);
  // Starts decoding the key files of the publickey method while the key
  // exchange runs, when the method and its key-file source are asked for.
  void StartKeyReadAhead();
  SshTransportParams CreateTransportParams() const;
  void FreeClientRecord();
  void AddTunnel(int kind, int listenPort, const char* targetHost, int targetPort, int status,
                 ForwardContext* context);
  const CConfig& Settings() const;
  void ScheduleDestroyProtocol();

 public:
  // The method table from an AuthMethods text: known names in the text's
  // order, each at most once, at most six (the last slot ends the table).
  // Released with ReleaseAuthMethodList.
  static AuthMethodEntry* BuildAuthMethodList(const char* methods);
  static void ReleaseAuthMethodList(AuthMethodEntry* table, void* context);
  // The SOCKS server's URL: the server as it stands when it is a socks URL,
  // else "socks://" server [":" port]; "" for none.
  static std::string SocksUrl(const char* socksServer, const char* socksPort);
  // FirewallSocksVer 5 selects SOCKS 5, any other value SOCKS 4.
  static unsigned int SocksVersion(int firewallSocksVer);

  // Fields (in the order of the connection's record).
  char* host = nullptr;
  char* user = nullptr;
  char* password = nullptr;
  char* port = nullptr;
  char* ciphers = nullptr;
  char* macs = nullptr;
  char* compression = nullptr;
  char* methods = nullptr;
  int32_t forwardX11 = 0;
  int32_t forwardAgent = 0;
  int32_t forwardAgentSsh1 = 0;
  char* userKeyDir = nullptr;
  char* hostKeyDir = nullptr;
  char* ssh1HostKeyDir = nullptr;
  char* terminalType = nullptr;
  SshClient* m_client = nullptr;
  int32_t pendingCloses = 0;
  int32_t ssh1WarningLevel = 0;
  SshConnectDoneCB onConnectDone = nullptr;
  SshAuthenticatedCB onAuthenticated = nullptr;
  SshDisconnectedCB onDisconnected = nullptr;
  SshDestroyedCB onDestroyed = nullptr;
  SshRemoteForwardResultCB onRemoteForwardResult = nullptr;
  SshDebugTextCB onDebug = nullptr;
  SshSsh1SessionClosedCB onSsh1SessionClosed = nullptr;
  void* ssh1SessionContext = nullptr;
  void* appContext = nullptr;
  void* remoteForwardContext = nullptr;
  SshTransportContext transportContext = nullptr;
  int32_t isSsh2 = 0;
  SshOperationHandle ssh1Handle = nullptr;
  SshStream ssh1TerminalStream = nullptr;
  SshBeforeSsh1CB onBeforeSsh1 = nullptr;
  int32_t disconnectRequested = 0;
  std::string remoteVersion;
  int32_t viaSocks = 0;
  int32_t batchMode = 0;
  std::string remoteNewline;
  SshDlList tunnels = nullptr;
  SshStream connidLocalEnd = nullptr;
  SshStream connidChannelEnd = nullptr;

 private:
  const CConfig* settings_;
  std::unique_ptr<SshConnectionReports> reports_;
  std::unique_ptr<UiProxies> ui_;
  HostKeyChecker checker_;
  int last_forward_error_ = 0;
  SshOperationHandle connectHandle_ = nullptr;
  SshTransportCompatFlagsStruct noCompat_ = {};
  int connectFailed_ = 0;
  int destroyNotified_ = 0;
  // How the SSH1 client ended, until the event loop reports it.
  int ssh1EndStatus_ = 0;
  std::string ssh1EndWarning_;
  // A terminal size given before the SSH1 client took over (0: none).
  int ssh1PendingColumns_ = 0;
  int ssh1PendingRows_ = 0;
};
