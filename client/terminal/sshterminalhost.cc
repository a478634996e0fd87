// Terminal sessions over the client's SSH connection.
#include "client/terminal/sshterminalhost.h"

#include "client/session/sshprotocolstream.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshreentry.h"

// One session: lives from the open until the connection reports the end
// (its stream must outlive the channel that reads it).
struct SshTerminalHost::Session {
  SshTerminalHost* owner = nullptr;  // none once the host has gone
  CSshProtocolClient* connection = nullptr;
  CSshProtocolStream stream;
  SessionChannel channel = nullptr;
  bool ssh1 = false;
  bool up = false;
  bool ended = false;  // the connection reported the end
  // Entries running that may run the event loop (the SSH1 start hook); an
  // orphaned, ended session is freed once the last has returned.
  int depth = 0;
  bool orphaned_end = false;
};

void SshTerminalHost::FreeSessionIfOrphaned(Session* s) {
  if (s->orphaned_end) ssh_register_timeout(0, 0, CBFreeSession, s);
}

SshTerminalHost::~SshTerminalHost() {
  if (!session_) return;
  Session* s = session_;
  session_ = nullptr;
  ssh_cancel_timeouts(CBSsh1Opened, s);
  if (s->ended) {
    if (SshReentry<Session, FreeSessionIfOrphaned>::Idle(s)) {
      delete s;
    } else {
      s->owner = nullptr;
      s->orphaned_end = true;
    }
    return;
  }
  // The connection still reads the stream: the session goes when it ends.
  s->owner = nullptr;
  if (s->channel && s->connection == Connection()) s->connection->CloseChannel(s->channel);
}

CSshProtocolClient* SshTerminalHost::Connection() const {
  return fixed_ ? fixed_ : CSshProtocolClient::GetCurrentConnection();
}

bool SshTerminalHost::IsWindowsServer() {
  CSshProtocolClient* c = Connection();
  return c && c->IsWindowsServer();
}

std::string SshTerminalHost::ConnectedHostName() {
  CSshProtocolClient* c = Connection();
  return c && c->host ? c->host : "";
}

int SshTerminalHost::OpenSession(int cols, int rows, TerminalHostEvents* events) {
  CSshProtocolClient* c = Connection();
  if (!c || cols < 1 || rows < 1) return -1;
  if (session_) {
    // The previous session must have ended; its stream goes with it.
    if (!session_->ended) return -1;
    delete session_;
    session_ = nullptr;
  }
  events_ = events;
  Session* s = new Session;
  s->owner = this;
  s->connection = c;
  if (s->stream.Init(CBData, s) != 0) {
    delete s;
    return -1;
  }
  session_ = s;
  if (c->IsSsh2()) {
    SessionChannel ch = c->OpenTerminalSession(static_cast<uint32_t>(cols),
                                               static_cast<uint32_t>(rows), s->stream.GetStream(),
                                               nullptr, CBOpened, CBClosed, s);
    if (!ch) {
      session_ = nullptr;
      delete s;
      return -1;
    }
    s->channel = ch;
  } else {
    s->ssh1 = true;
    c->SetSsh1TerminalStream(s->stream.GetStream(), CBSsh1Closed, s);
  }
  return 0;
}

void SshTerminalHost::CBData(const unsigned char* data, size_t len, void* context) {
  Session* s = static_cast<Session*>(context);
  if (s->ssh1 && !s->up) {
    // SSH1 has no open notice: the first host data says the shell is up.
    s->up = true;
    ssh_register_timeout(0, 100, CBSsh1Opened, s);
  }
  if (s->owner && s->owner->session_ == s && s->owner->events_)
    s->owner->events_->OnHostData(data, len);
}

void SshTerminalHost::CBSsh1Opened(void* context) {
  Session* s = static_cast<Session*>(context);
  SshReentry<Session, FreeSessionIfOrphaned> entry(s);
  if (!s->owner || s->owner->session_ != s) return;
  if (s->owner->ssh1_start_) {
    std::function<void()> hook = s->owner->ssh1_start_;
    hook();
    if (!s->owner || s->owner->session_ != s || s->ended) return;
  }
  if (s->owner->events_) s->owner->events_->OnSessionUp(true, kSsh1Channel);
}

void SshTerminalHost::CBOpened(int success, SessionChannel channel, void* context) {
  Session* s = static_cast<Session*>(context);
  if (success) {
    s->up = true;
    s->channel = channel;
  }
  if (s->owner && s->owner->session_ == s && s->owner->events_)
    s->owner->events_->OnSessionUp(success != 0, success ? 1 : 0);
}

void SshTerminalHost::SessionEnded(Session* s, int status) {
  ssh_cancel_timeouts(CBSsh1Opened, s);
  s->up = false;
  s->channel = nullptr;
  s->ended = true;
  SshTerminalHost* owner = s->owner;
  if (!owner) {
    // The channel lets go of the stream after this call returns; a start
    // hook still running frees it when it returns.
    if (SshReentry<Session, FreeSessionIfOrphaned>::Idle(s))
      ssh_register_timeout(0, 0, CBFreeSession, s);
    else
      s->orphaned_end = true;
    return;
  }
  if (owner->session_ == s && owner->events_) owner->events_->OnSessionClosed(status);
}

void SshTerminalHost::CBFreeSession(void* context) { delete static_cast<Session*>(context); }

void SshTerminalHost::CBClosed(uint32_t exit_status, void* context) {
  SessionEnded(static_cast<Session*>(context), static_cast<int>(exit_status));
}

void SshTerminalHost::CBSsh1Closed(int status, void* context) {
  SessionEnded(static_cast<Session*>(context), status);
}

void SshTerminalHost::WriteSessionInput(const unsigned char* data, size_t len) {
  CSshProtocolClient* c = Connection();
  if (c && session_ && session_->up) c->WriteSessionInput(&session_->stream, data, len);
}

void SshTerminalHost::SetWindowSize(int cols, int rows) {
  CSshProtocolClient* c = Connection();
  if (c && session_ && session_->up && cols >= 1 && rows >= 1)
    c->SetWindowSize(session_->channel, static_cast<uint32_t>(cols), static_cast<uint32_t>(rows));
}

void SshTerminalHost::CloseSession() {
  CSshProtocolClient* c = Connection();
  if (c && session_ && !session_->ended && (session_->up || session_->channel))
    c->CloseChannel(session_->channel);
}

void SshTerminalHost::Detach(TerminalHostEvents* events) {
  if (events_ == events) events_ = nullptr;
}
