// Session channels for the connection tests: a client side that opens a
// "session" channel and records what the server sends on it, and scripted
// server commands behind the server role's session type.
//
// Commands: "cat" echoes its input until the input ends; the shell echoes
// its input too, and ends with status N after a line "exit N" ("exit":
// 0) or at the end of its input with 0; "echo TEXT" prints TEXT and a
// newline; "fail N" prints to both outputs and exits
// with N; "bulk N" prints N bytes; "signal NAME" and "signum N" end with a
// signal in the RFC and in the numbered form.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/ssh2/sshconn.h"
#include "qsh32/ssh2/sshconnserver.h"
#include "tests/qsh32/ssh2/ssh2_test_endpoint.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace ssh2test {

inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// The server role's "session" channel type over params.
inline SshConnChannelTypeStruct ServerSessionType(SshConnServerSessionParamsStruct* params) {
  SshConnChannelTypeStruct t;
  ssh_conn_server_session_type(params, &t);
  return t;
}

class ServerCommands {
 public:
  ServerCommands() {
    params.command = Command;
    params.observe = Observe;
    params.closed = Closed;
    params.context = this;
  }
  ServerCommands(const ServerCommands&) = delete;
  ServerCommands& operator=(const ServerCommands&) = delete;

  SshConnServerSessionParamsStruct params = {};
  std::vector<std::string> requests;  // every request seen, in order
  std::vector<std::string> commands;
  int closed = 0;

  SshConnChannelTypeStruct Type() { return ServerSessionType(&params); }

 private:
  struct Running {
    ServerCommands* owner;
    SshConnServerSession session;
    std::unique_ptr<Endpoint> io;
    size_t echoed = 0;
    bool done = false;
    bool shell = false;
    std::string line;  // the shell's line so far
  };

  // The status of a shell line "exit" or "exit N"; false for other lines.
  static bool ExitLine(const std::string& line, uint32_t* status) {
    size_t start = line.find_first_not_of(' ');
    size_t end = line.find_last_not_of(' ');
    std::string text = start == std::string::npos ? "" : line.substr(start, end - start + 1);
    if (text == "exit") {
      *status = 0;
      return true;
    }
    if (text.compare(0, 5, "exit ") != 0) return false;
    std::string number = text.substr(text.find_first_not_of(' ', 5));
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *status = static_cast<uint32_t>(strtoul(number.c_str(), nullptr, 10));
    return true;
  }

  // Echoes what came; a shell ends at an "exit" line.
  static void Echo(Running* r, Endpoint& e) {
    if (r->done) return;
    std::string fresh = e.received.substr(r->echoed);
    e.Write(fresh);
    r->echoed = e.received.size();
    if (r->shell) {
      for (char c : fresh) {
        uint32_t status = 0;
        if (c != '\r' && c != '\n') {
          r->line += c;
        } else if (ExitLine(r->line, &status)) {
          Finish(r, status);
          return;
        } else {
          r->line.clear();
        }
      }
    }
    if (e.input_ended) Finish(r, 0);
  }

  static void Command(SshConnServerSession session, SshConnServerStartKind kind,
                      const char* command, SshStream io, void* context) {
    ServerCommands* self = static_cast<ServerCommands*>(context);
    std::string text = command ? command : "";
    self->commands.push_back(kind == SSH_CONN_SERVER_SHELL ? "<shell>" : text);
    auto run = std::make_unique<Running>();
    Running* r = run.get();
    r->owner = self;
    r->session = session;
    r->io = std::make_unique<Endpoint>(io);
    self->running_.push_back(std::move(run));
    std::string word = text.substr(0, text.find(' '));
    std::string arg = text.find(' ') == std::string::npos ? "" : text.substr(text.find(' ') + 1);
    if (word == "cat" || kind == SSH_CONN_SERVER_SHELL) {
      r->shell = kind == SSH_CONN_SERVER_SHELL;
      r->io->on_input = [r](Endpoint& e) { Echo(r, e); };
      return;
    }
    SshStream err = ssh_conn_server_session_stderr(session);
    if (word == "echo") {
      r->io->Write(arg + "\n");
    } else if (word == "fail") {
      r->io->Write("failing\n");
      ssh_stream_write(err, reinterpret_cast<const unsigned char*>("oops\n"), 5);
    } else if (word == "bulk") {
      r->io->Write(Pattern(strtoul(arg.c_str(), nullptr, 10)));
    }
    r->io->EndOutput();
    r->done = true;
    if (word == "signal")
      ssh_conn_server_session_exit_signal(session, arg.c_str(), 0, true, "killed");
    else if (word == "signum")
      ssh_conn_server_session_exit_signal(session, nullptr, static_cast<uint32_t>(atoi(arg.c_str())),
                                          false, "killed");
    else
      ssh_conn_server_session_exit(session, word == "fail" ? static_cast<uint32_t>(atoi(arg.c_str())) : 0);
  }

  static void Finish(Running* r, uint32_t status) {
    r->done = true;
    r->io->EndOutput();
    ssh_conn_server_session_exit(r->session, status);
  }

  static void Observe(SshConnServerSession, const char* name, const unsigned char*, size_t,
                      void* context) {
    static_cast<ServerCommands*>(context)->requests.push_back(name);
  }

  static void Closed(SshConnServerSession session, void* context) {
    ServerCommands* self = static_cast<ServerCommands*>(context);
    self->closed++;
    for (auto& r : self->running_)
      if (r->session == session) r->done = true;
  }

  std::vector<std::unique_ptr<Running>> running_;
};

// The client's side of one session channel.
class ClientSession {
 public:
  ClientSession() = default;
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  SshConn conn = nullptr;
  int id = -1;
  int open_result = -1;
  int destroyed = 0;
  std::unique_ptr<Endpoint> app;
  std::unique_ptr<Endpoint> err;
  std::vector<std::string> requests;  // from the server
  bool has_exit_status = false;
  uint32_t exit_status = 0;
  std::string exit_signal;            // payload of exit-signal
  std::vector<int> replies;           // answers to our requests, in order
  uint64_t final_received = 0, final_sent = 0;
  bool with_stderr = true;

  int Open(SshConn c, size_t window = 100000, size_t max_packet = 8192) {
    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    app = std::make_unique<Endpoint>(app_end);
    return OpenOn(c, channel_end, window, max_packet);
  }
  // The channel on a stream of the test's own (no app endpoint).
  int OpenOn(SshConn c, SshStream channel_end, size_t window = 100000, size_t max_packet = 8192) {
    conn = c;
    id = ssh_conn_send_channel_open(conn, "session", channel_end, true, false, window, max_packet,
                                    nullptr, 0, Request, Destroy, this, Done, this);
    return id;
  }
  bool Exec(const std::string& command) {
    std::string data = Str(command);
    return Send("exec", data, true);
  }
  bool Send(const char* name, const std::string& data, bool want_reply) {
    return ssh_conn_send_channel_request(conn, id, name,
                                         reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), want_reply ? Reply : nullptr, this);
  }

 private:
  static void Done(int result, int, const unsigned char*, size_t, void* context) {
    ClientSession* s = static_cast<ClientSession*>(context);
    s->open_result = result;
    if (result != SSH_OPEN_OK || !s->with_stderr) return;
    SshStream channel_end, app_end;
    ssh_stream_pair_create(&channel_end, &app_end);
    ssh_conn_channel_register_extended(s->conn, s->id, SSH_EXTENDED_DATA_STDERR, channel_end,
                                       true, true);
    s->err = std::make_unique<Endpoint>(app_end);
  }
  static bool Request(SshConn, int, const char* name, const unsigned char* data, size_t len,
                      void* context) {
    ClientSession* s = static_cast<ClientSession*>(context);
    s->requests.push_back(name);
    std::string request = name;
    if (request == "exit-status") {
      uint32_t status;
      if (!ssh_decode_array_exact(data, len, SSH_FORMAT_UINT32, &status, SSH_FORMAT_END))
        return false;
      s->has_exit_status = true;
      s->exit_status = status;
      return true;
    }
    if (request == "exit-signal") {
      s->exit_signal.assign(reinterpret_cast<const char*>(data), len);
      return true;
    }
    return false;
  }
  static void Reply(bool success, const unsigned char*, size_t, void* context) {
    static_cast<ClientSession*>(context)->replies.push_back(success ? 1 : 0);
  }
  static void Destroy(int channel_id, void* context) {
    ClientSession* s = static_cast<ClientSession*>(context);
    s->destroyed++;
    ssh_conn_get_channel_statistic(s->conn, channel_id, &s->final_received, &s->final_sent);
  }
};

// A client and a server stack that have logged in with a password, the
// server serving session channels with the scripted commands.
class LoggedInTest : public ::testing::Test {
 protected:
  void Up() {
    stack_.server_types.push_back(commands_.Type());
    stack_.client.passwords = {"pw"};
    stack_.Build({{"password", PasswordMethod}}, {ServerPassword("pw")});
    ASSERT_TRUE(stack_.RunUntilAuthenticated());
  }

  ServerCommands commands_;  // outlives the stack
  Stack stack_;
};

}  // namespace ssh2test
