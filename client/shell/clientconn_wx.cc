#include "client/shell/clientconn_wx.h"

#include "client/session/sshforward.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "client/shell/debuglog.h"
#include "qsh32/core/sshmalloc.h"

SshClientConnection::SshClientConnection() = default;

SshClientConnection::~SshClientConnection() {
  if (owns_client_) delete client_;
}

bool SshClientConnection::Start(const ConnectParameters& parameters,
                                const Callbacks& callbacks) {
  CConfigStorage* settings = GetGlobalSettings();
  if (client_ || !settings) return false;
  callbacks_ = callbacks;
  client_ = new CSshProtocolClient(settings);
  SshConnectionUi ui;
  ui.reports = &reports_;
  ui.auth = &prompter_;
  ui.host_keys = &host_keys_;
  client_->SetUserInterface(ui);
  if (!PrepareConnection(client_, *settings, &reports_)) {
    delete client_;
    client_ = nullptr;
    return false;
  }
  client_->Connect(parameters.host.c_str(), parameters.user.c_str(), "",
                   parameters.port.c_str(),
                   parameters.socks_server.empty() ? nullptr : parameters.socks_server.c_str(),
                   parameters.has_socks_port ? parameters.socks_port.c_str() : nullptr,
                   parameters.methods.c_str(), parameters.timeout, CBConnectDone,
                   CBDisconnected, CBAuthenticated, CBDestroyed,
                   // The server's texts marked "always display" go to the
                   // terminal echo.
                   EchoDebugToTerminal, CBBeforeSsh1, this);
  return true;
}

void SshClientConnection::CBConnectDone(int code, void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  // A connection that came up is ours to delete when it is destroyed; one
  // that failed releases itself.
  if (code == 0) self->owns_client_ = true;
  else self->client_ = nullptr;
  if (self->callbacks_.connect_done) self->callbacks_.connect_done(code);
}

void SshClientConnection::CBDisconnected(int reason, int local, const char* message, void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  if (self->callbacks_.closed) self->callbacks_.closed(reason, local != 0, message ? message : "");
}

void SshClientConnection::CBAuthenticated(int result, void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  if (self->callbacks_.authenticated) self->callbacks_.authenticated(result);
}

void SshClientConnection::CBDestroyed(void* app) {
  auto* self = static_cast<SshClientConnection*>(app);
  if (self->callbacks_.destroyed) self->callbacks_.destroyed();
}

void SshClientConnection::CBBeforeSsh1(void*) {}

void SshClientConnection::SetReportErrors(bool on) {
  if (client_) client_->SetReportErrors(on ? 1 : 0);
}

void SshClientConnection::Disconnect() {
  if (client_) client_->Disconnect();
}

void SshClientConnection::OpenConnectionIdChannel() {
  if (client_) client_->OpenConnectionIdChannel();
}

bool SshClientConnection::IsSsh2() const { return client_ && client_->IsSsh2(); }

bool SshClientConnection::ViaSocks() const { return client_ && client_->IsViaSocks(); }

bool SshClientConnection::TransportInfo(std::string* cipher, std::string* mac,
                                        std::string* compression) const {
  if (!client_) return false;
  char *c = nullptr, *m = nullptr, *z = nullptr;
  client_->GetTransportInfo(&c, &m, &z);
  bool any = c || m || z;
  *cipher = c ? c : "";
  *mac = m ? m : "";
  *compression = z ? z : "";
  ssh_xfree(c);
  ssh_xfree(m);
  ssh_xfree(z);
  return any;
}

bool SshClientConnection::ForwardLocal(int listen_port, const std::string& host, int port,
                                       const std::string& protocol, bool local_only) {
  if (!client_) return false;
  return client_->ForwardLocal(listen_port, host.c_str(), port, local_only ? 1 : 0,
                               protocol.c_str()) != 0;
}

void SshClientConnection::ForwardRemote(int listen_port, const std::string& host, int port,
                                        const std::string& protocol,
                                        std::function<void(bool ok)> done) {
  if (!client_) {
    if (done) done(false);
    return;
  }
  remote_forward_done_.push_back(std::move(done));
  sending_remote_forward_ = true;
  client_->ForwardRemote(listen_port, host.c_str(), port, protocol.c_str(), CBRemoteForward, this);
  if (!sending_remote_forward_) return;  // answered while it was being sent
  // An SSH1 request is part of the session set-up and gets no answer; an
  // SSH2 connection without its connection layer sends nothing.
  if (!client_->IsSsh2())
    AnswerRemoteForward(true);
  else if (!client_->GetProtocolConnection())
    AnswerRemoteForward(false);
  else
    sending_remote_forward_ = false;
}

void SshClientConnection::CBRemoteForward(int ok, void* context) {
  static_cast<SshClientConnection*>(context)->AnswerRemoteForward(ok != 0);
}

void SshClientConnection::AnswerRemoteForward(bool ok) {
  if (remote_forward_done_.empty()) return;
  std::function<void(bool ok)> done;
  if (sending_remote_forward_) {
    // The request being sent is answered before it left: the answer is its
    // own, not that of an earlier request still waiting for the server.
    sending_remote_forward_ = false;
    done = std::move(remote_forward_done_.back());
    remote_forward_done_.pop_back();
  } else {
    done = std::move(remote_forward_done_.front());
    remote_forward_done_.pop_front();
  }
  if (done) done(ok);
}

void SshClientConnection::SetTunnelStatus(int kind, int listen_port, int status) {
  if (client_) client_->SetTunnelStatus(kind, listen_port, status);
}

void SshClientConnection::SetX11Display(int display) {
  if (client_) client_->SetX11Display(display);
}

void SshClientConnection::SetNoopInterval(bool enabled, int seconds) {
  if (!client_ || !client_->IsSsh2()) return;
  if (SshCommon common = client_->GetProtocolConnection())
    ssh_common_set_noop_interval(common, enabled ? 1 : 0, seconds);
}

bool SshClientConnection::GetTunnelSnapshot(TunnelSnapshot* snapshot) const {
  *snapshot = TunnelSnapshot();
  if (!client_) return false;
  snapshot->connected = true;
  if (SshDlList list = client_->GetTunnels()) {
    for (ssh_dllist_rewind(list); ssh_dllist_is_current_valid(list); ssh_dllist_fw(list, 1)) {
      const auto* r = static_cast<const TunnelRecord*>(ssh_dllist_current(list));
      TunnelRecordInfo info;
      info.kind = r->kind;
      info.listen_port = r->listenPort;
      info.target_port = r->targetPort;
      info.target_host = r->targetHost ? r->targetHost : "";
      info.status = r->status;
      info.bytes_first = r->bytesFirst;
      info.bytes_second = r->bytesSecond;
      snapshot->records.push_back(std::move(info));
    }
  }
  SshCommon common = client_->IsSsh2() ? client_->GetProtocolConnection() : nullptr;
  if (!common || !common->conn) return true;
  snapshot->has_connection_layer = true;
  for (SshADTContainer container :
       {common->localForwards, common->remoteForwards, common->x11Forwards}) {
    if (!container) continue;
    for (SshADTHandle h = ssh_adt_enumerate_start(container); h != SSH_ADT_INVALID;
         h = ssh_adt_enumerate_next(container, h)) {
      const auto* forward = static_cast<const ActiveForwardRecord*>(ssh_adt_get(container, h));
      ActiveForwardInfo info;
      info.type = forward->head.kind;
      info.listen_port = forward->listenPort ? forward->listenPort : "";
      info.target_host = forward->targetHost ? forward->targetHost : "";
      info.target_port = forward->targetPort ? forward->targetPort : "";
      info.channel_id = forward->channelId;
      if (forward->channelId != -1) {
        info.has_statistic = ssh_conn_get_channel_statistic(common->conn, forward->channelId,
                                                            &info.received, &info.sent);
      }
      snapshot->forwards.push_back(std::move(info));
    }
  }
  return true;
}

bool SshClientConnection::HasTunnel(int kind, int listen_port) const {
  return client_ && client_->HasTunnel(kind, listen_port);
}

void SshClientConnection::AddConnectionHold() {
  if (client_) client_->AddConnectionHold();
}

void SshClientConnection::ReleaseConnectionHold() {
  if (client_) client_->ReleaseConnectionHold();
}

int SshClientConnection::GetSessionCount() const {
  return client_ ? client_->GetSessionCount() : 0;
}
