// The SFTP session of a file-transfer window over the client's connection,
// and the in-process one for tests; and what the transfer jobs take of the
// program's current settings and connection.
#include "client/filetransfer/sftpsessionhost.h"

#include "client/filetransfer/transferjob.h"
#include "client/filetransfer/transferjobrules.h"
#include "client/session/sshchsession.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/configstorage.h"
#include "client/shell/clientapp_wx.h"
#include "qsh32/core/ssheloop.h"

// --- Over the connection -------------------------------------------------------

// One channel: lives from the request until the connection reports the
// channel gone (the connection calls back with it as context until then).
struct SshSftpSessionHost::Session {
  SshSftpSessionHost* owner = nullptr;  // none once the host has gone
  SftpSessionEvents* events = nullptr;
  CSshProtocolClient* connection = nullptr;
  SessionChannel channel = nullptr;
  // The channel's end of the stream: the channel leaves it to us once it
  // has gone (the connection lets go of it before it reports that).
  SshStream stream = nullptr;
  bool close_asked = false;
};

SshSftpSessionHost::~SshSftpSessionHost() {
  if (!session_) return;
  Session* s = session_;
  session_ = nullptr;
  s->owner = nullptr;
  s->events = nullptr;
  if (s->channel && !s->close_asked && s->connection == Connection()) {
    s->close_asked = true;
    s->connection->CloseChannel(s->channel);
  }
}

CSshProtocolClient* SshSftpSessionHost::Connection() const {
  return fixed_ ? fixed_ : CSshProtocolClient::GetCurrentConnection();
}

bool SshSftpSessionHost::IsSsh2() {
  CSshProtocolClient* c = Connection();
  return c && c->IsSsh2();
}

bool SshSftpSessionHost::IsDisconnectRequested() {
  CSshProtocolClient* c = Connection();
  return c && c->IsDisconnectRequested();
}

bool SshSftpSessionHost::IsDisconnected() {
  return CSshClientApp::Get().connection().IsDisconnected();
}

std::string SshSftpSessionHost::HostName() {
  CSshProtocolClient* c = Connection();
  return c && c->host ? c->host : "";
}

int SshSftpSessionHost::OpenSftpSession(SshStream stream, SftpSessionEvents* events) {
  CSshProtocolClient* c = Connection();
  if (!c || (session_ && !session_->close_asked && session_->channel)) {
    ssh_stream_destroy(stream);
    return -1;
  }
  if (session_) session_->owner = nullptr;  // the old channel ends on its own
  Session* s = new Session;
  s->owner = this;
  s->events = events;
  s->connection = c;
  s->stream = stream;
  SessionChannel ch = c->OpenSftpSession(stream, CBOpened, CBClosed, s);
  if (!ch) {
    delete s;
    ssh_stream_destroy(stream);
    return -1;
  }
  s->channel = ch;
  session_ = s;
  return 0;
}

void SshSftpSessionHost::CBOpened(int success, SessionChannelRec* channel, void* context) {
  Session* s = static_cast<Session*>(context);
  if (success) s->channel = channel;
  std::string reason;
  if (!success && s->channel && s->channel->failure) reason = s->channel->failure;
  if (s->owner && s->events) s->events->OnSftpSessionUp(success != 0, reason);
}

void SshSftpSessionHost::CBClosed(uint32_t exit_value, void* context) {
  Session* s = static_cast<Session*>(context);
  SftpSessionEvents* events = s->owner ? s->events : nullptr;
  if (s->owner && s->owner->session_ == s) s->owner->session_ = nullptr;
  ssh_stream_destroy(s->stream);
  delete s;
  if (events) events->OnSftpSessionClosed(exit_value);
}

void SshSftpSessionHost::CloseChannel() {
  CSshProtocolClient* c = Connection();
  if (!c || !session_ || session_->close_asked || !session_->channel) return;
  session_->close_asked = true;
  c->CloseChannel(session_->channel);
}

void SshSftpSessionHost::Detach(SftpSessionEvents* events) {
  if (session_ && session_->events == events) session_->events = nullptr;
}

// --- In process -------------------------------------------------------------------

StreamPairSftpHost::~StreamPairSftpHost() { ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this); }

void StreamPairSftpHost::SetServerOptions(const SshFileServerTestOptions* options) {
  use_options_ = options != nullptr;
  if (options) options_ = *options;
}

int StreamPairSftpHost::OpenSftpSession(SshStream stream, SftpSessionEvents* events) {
  if (!connected_ || active_) {
    ssh_stream_destroy(stream);
    return -1;
  }
  events_ = events;
  sessions_opened_++;
  if (fail_open_ || server_missing_) {
    ssh_stream_destroy(stream);
  } else if (serve_) {
    serve_(stream);
  } else if (use_options_) {
    ssh_file_server_wrap_with_options(stream, &options_);
  } else {
    ssh_file_server_wrap(stream);
  }
  active_ = !fail_open_;
  ssh_register_timeout(0, 0, CBUp, this);
  return 0;
}

void StreamPairSftpHost::CBUp(void* context) {
  auto* self = static_cast<StreamPairSftpHost*>(context);
  bool up = self->active_;
  if (self->events_) self->events_->OnSftpSessionUp(up, std::string());
  // A channel that never came up is still reported closed, as the
  // connection does when it lets go of the channel.
  if (!up && self->events_) self->events_->OnSftpSessionClosed(0);
  if (up && self->server_missing_) {
    // The stream's end reaches the client first; the exit value and the
    // close follow a little later, as they do over a connection.
    self->exit_value_ = self->missing_exit_;
    ssh_register_timeout(0, 50000, CBClosed, self);
  }
}

void StreamPairSftpHost::EndSession(uint32_t exit_value) {
  if (!active_) return;
  exit_value_ = exit_value;
  ssh_register_timeout(0, 0, CBClosed, this);
}

void StreamPairSftpHost::CBClosed(void* context) {
  auto* self = static_cast<StreamPairSftpHost*>(context);
  if (!self->active_) return;
  self->active_ = false;
  if (self->events_) self->events_->OnSftpSessionClosed(self->exit_value_);
}

void StreamPairSftpHost::CloseChannel() {
  if (!active_) return;
  channels_closed_++;
  EndSession(0);
}

void StreamPairSftpHost::Detach(SftpSessionEvents* events) {
  if (events_ == events) events_ = nullptr;
}

namespace {

// The program's current settings and connection, as the jobs see them.
class CurrentJobHost : public TransferJobHost {
 public:
  CConfigStorage* Settings() override { return GetSettings(); }
  CConfigStorage* GlobalSettings() override { return GetGlobalSettings(); }
  void ReadConnectionNewline(NewlineFacts* facts) override {
    if (CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection()) {
      facts->windows_version = connection->IsWindowsServer();
      facts->remembered = connection->GetRemoteNewline(&facts->remembered_newline) != 0;
    }
  }
  void RememberConnectionNewline(const char* newline) override {
    if (CSshProtocolClient* connection = CSshProtocolClient::GetCurrentConnection())
      connection->SetRemoteNewline(newline);
  }
};

}  // namespace

TransferJobHost* CurrentTransferJobHost() {
  static CurrentJobHost host;
  return &host;
}
