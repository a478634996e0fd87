// A client connection layer (SshCommon) logged in to our server role over
// the fake transport, for the channel-type tests: the server records every
// session request with its payload and runs the scripted commands.
#pragma once

#include <string.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshchagent.h"
#include "client/session/sshchsession.h"
#include "client/session/sshcommon.h"
#include "client/session/sshconfig.h"
#include "client/session/sshforward.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshconnserver.h"
#include "tests/client/session/session_test_stack.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace sessiontest {

using ssh2test::HexOf;
using ssh2test::RunUntil;
using ssh2test::Settle;

// One request the server saw: name and payload in hex.
struct SeenRequest {
  std::string name;
  std::string hex;
  bool operator==(const SeenRequest& o) const { return name == o.name && hex == o.hex; }
};
inline std::ostream& operator<<(std::ostream& os, const SeenRequest& r) {
  return os << r.name << "(" << r.hex << ")";
}

// The scripted server commands, also keeping each request's payload and
// the server's handle of the last session that sent one.
class RecordingCommands : public ssh2test::ServerCommands {
 public:
  RecordingCommands() { params.observe = Observe; }
  std::vector<SeenRequest> seen;
  SshConnServerSession last_session = nullptr;

 private:
  static void Observe(SshConnServerSession session, const char* name, const unsigned char* data,
                      size_t len, void* context) {
    auto* self = static_cast<RecordingCommands*>(static_cast<ServerCommands*>(context));
    self->requests.push_back(name);
    self->seen.push_back({name, HexOf(std::string(reinterpret_cast<const char*>(data), len))});
    self->last_session = session;
  }
};

// What a session channel reported to its caller.
struct SessionEvents {
  std::vector<int> opened;  // success values, in order
  SessionChannel session = nullptr;
  std::vector<uint32_t> closed;  // exit statuses, in order

  static void OnOpen(int success, SessionChannel s, void* context) {
    SessionEvents* e = static_cast<SessionEvents*>(context);
    e->opened.push_back(success);
    e->session = s;
  }
  static void OnClose(uint32_t status, void* context) {
    SessionEvents* e = static_cast<SessionEvents*>(context);
    e->closed.push_back(status);
    e->session = nullptr;
  }
};

// Opens a pty shell session on common; the returned end is the window's.
inline std::unique_ptr<ssh2test::Endpoint> StartShell(SshCommon common, SessionEvents* events) {
  SshStream channel_end, app_end;
  ssh_stream_pair_create(&channel_end, &app_end);
  auto app = std::make_unique<ssh2test::Endpoint>(app_end);
  ssh_channel_session_start(80, 24, common, channel_end, nullptr, true, false, nullptr, true,
                            "vt100", nullptr, false, SessionEvents::OnOpen,
                            SessionEvents::OnClose, events);
  return app;
}

// The client side is a real SshCommon (with our channel types installed);
// the server side is the server role of the connection protocol.
class CommonStack : public CommonOverFake {
 public:
  CommonStack() {
    ssh_channel_agent_install();
    ssh_forward_install();
  }

  // Logs in; the connection stays up without channels unless keep_open is
  // false.
  bool Up(bool keep_open = true) {
    SshConnGlobalRequestStruct none[] = {{nullptr, nullptr, nullptr}};
    return LogIn(none, {}, keep_open);
  }
};

// Server sessions that record every request with its payload and keep
// each started session with the server's end of its data and its input by
// command or subsystem name ("<shell>" for a shell).  With
// exit_when_input_ends, a session ends (exit status 0) when its input ends.
class RecordingSessions {
 public:
  explicit RecordingSessions(bool exit_when_input_ends = false)
      : exit_when_input_ends_(exit_when_input_ends) {
    params_.command = Command;
    params_.observe = Observe;
    params_.closed = Closed;
    params_.context = this;
  }
  SshConnChannelTypeStruct Type() { return ssh2test::ServerSessionType(&params_); }
  struct Session {
    RecordingSessions* owner;
    SshConnServerSession session;
    std::string name;
    std::unique_ptr<ssh2test::Endpoint> io;
    bool done = false;
  };
  std::vector<SeenRequest> seen;
  std::map<std::string, std::string> input;
  std::vector<std::unique_ptr<Session>> sessions;

 private:
  static void Command(SshConnServerSession session, SshConnServerStartKind kind,
                      const char* command, SshStream io, void* context) {
    RecordingSessions* self = static_cast<RecordingSessions*>(context);
    auto run = std::make_unique<Session>();
    Session* r = run.get();
    r->owner = self;
    r->session = session;
    r->name = kind == SSH_CONN_SERVER_SHELL ? "<shell>" : command;
    r->io = std::make_unique<ssh2test::Endpoint>(io);
    r->io->on_input = [r](ssh2test::Endpoint& e) {
      r->owner->input[r->name] = e.received;
      if (e.input_ended && !r->done && r->owner->exit_when_input_ends_) {
        r->done = true;
        e.EndOutput();
        ssh_conn_server_session_exit(r->session, 0);
      }
    };
    self->sessions.push_back(std::move(run));
  }
  static void Observe(SshConnServerSession, const char* name, const unsigned char* data,
                      size_t len, void* context) {
    static_cast<RecordingSessions*>(context)->seen.push_back(
        {name, HexOf(std::string(reinterpret_cast<const char*>(data), len))});
  }
  static void Closed(SshConnServerSession session, void* context) {
    for (auto& r : static_cast<RecordingSessions*>(context)->sessions)
      if (r->session == session) r->done = true;
  }
  const bool exit_when_input_ends_;
  SshConnServerSessionParamsStruct params_ = {};
};

}  // namespace sessiontest
