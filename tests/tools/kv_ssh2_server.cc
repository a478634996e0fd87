// Our SSH2 server role as a program, for peer tests of logins that no real
// server offers: it listens on 127.0.0.1, lets users in by the methods of
// its script (tests/tools/ssh2_server_script.h), and serves a session
// channel whose shell echoes its input and ends on a line "exit N" (exit
// status N), and the commands of tests/qsh32/ssh2/ssh2_test_session.h.
//
// Options:
//   --port P          the port (default: a free one)
//   --user U          the only user let in (default: any)
//   --script FILE     the login methods (default: "password server-pw-9")
//   --host-key FILE   an unencrypted SSH2 private key file (default: a
//                     fixed RSA key of this run)
//   --banner TEXT     sent before the first answer (default: none)
//   --debug LEVEL     library debug output on standard error
//
// Standard output, one line each:
//   READY port
//   AUTH user method ok|refused|sent|protocol-error message
//       for every answer of a method to a request or a method packet
//       ("sent": a round answered, no decision yet)
//   STATS method requests=N packets=N accepted=N rejected=N
//       one per script line, in script order, once SIGTERM or SIGINT has
//       ended the server
//   ERROR text        a bad command line or script; exit status 2, or 1
//                     when the port cannot be had
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/ssh2/ssh2_test_server.h"
#include "tests/tools/ssh2_server_script.h"

namespace {

void Print(const std::string& line) {
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

int Fail(int status, const std::string& text) {
  Print("ERROR " + text);
  return status;
}

gboolean OnExitSignal(gpointer) {
  ssh_event_loop_abort();
  return G_SOURCE_CONTINUE;
}

void EnableDebug(int level) {
  ssh_debug_set_global_level(level);
  ssh_debug_register_callback(
      [](const SshDebugMessage* m, void*) {
        fprintf(stderr, "%s: %s\n", m->module ? m->module : "-", m->text ? m->text : "");
      },
      nullptr);
}

std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string port = "0", user, script_path, host_key_path, banner;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Fail(2, "missing value of " + arg);
    std::string value = argv[++i];
    if (arg == "--port")
      port = value;
    else if (arg == "--user")
      user = value;
    else if (arg == "--script")
      script_path = value;
    else if (arg == "--host-key")
      host_key_path = value;
    else if (arg == "--banner")
      banner = value;
    else if (arg == "--debug")
      EnableDebug(atoi(value.c_str()));
    else
      return Fail(2, "unknown option " + arg);
  }

  kvserver::ServerScript script;
  std::string error;
  std::string text = "password server-pw-9\n";
  if (!script_path.empty()) {
    if (access(script_path.c_str(), R_OK) != 0) return Fail(2, "cannot read " + script_path);
    text = kvtest::ReadTextFile(script_path);
  }
  if (!script.Parse(text, &error) || !script.LoadKeys(Folder(script_path), &error))
    return Fail(2, error);

  SshPrivateKey host_key = nullptr;
  if (!host_key_path.empty() &&
      ssh_privkey_read(nullptr, host_key_path.c_str(), "", nullptr, &host_key) != 0)
    return Fail(2, "no unencrypted private key in " + host_key_path);

  int status = 0;
  {
    ssh2test::TcpServer server(port);
    if (host_key) server.SetHostKey(host_key);
    server.banner = banner;
    server.methods = [&script, &user] {
      return kvserver::ReportingEntries(
          script.Entries(user), [](const kvserver::AuthReport& r) { Print(r.Line()); });
    };
    if (!server.listening()) {
      status = Fail(1, "cannot listen on 127.0.0.1 port " + port);
    } else {
      g_unix_signal_add(SIGTERM, OnExitSignal, nullptr);
      g_unix_signal_add(SIGINT, OnExitSignal, nullptr);
      Print("READY " + server.port());
      ssh_event_loop_dont_check_termination();
      ssh_event_loop_run();
      for (const kvserver::ScriptMethod& m : script.methods()) Print(kvserver::StatsLine(m));
    }
  }
  if (host_key) ssh_private_key_free(host_key);
  return status;
}
