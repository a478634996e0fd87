// A client connection layer (SshCommon) logged in to our server role over
// the fake transport, for the channel-type tests: the server records every
// session request with its payload and runs the scripted commands.
#pragma once

#include <string.h>

#include <gtest/gtest.h>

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

}  // namespace sessiontest
