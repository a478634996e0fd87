// Our SSH-1 server role as a program, for peer tests of the SSH-1 client
// and of the server role itself: it listens on 127.0.0.1 and serves each
// connection (tests/fixtures/ssh1d/ssh1d_server.h) until it is killed,
// running commands through /bin/sh as the user who started it.
//
// Options (values as the next argument):
//   --user U              the only user let in (default: any)
//   --password PW         the password that opens (default: none does)
//   --port N              the port (default: a free one)
//   --keys DIR            folder of the PEM key files (default: the fixed
//                         keys of the tests)
//   --host-key FILE       host key file in DIR (default host_key.pem)
//   --server-key FILE     server key file in DIR (default server_key.pem)
//   --send-server-key K   sends numbers no key has instead of the server
//                         key's: "e2" (exponent 2) or "511" (a 511-bit
//                         modulus)
//   --authorized-keys F   "bits e n comment" lines of keys that open
//   --ciphers LIST        offered ciphers, comma-separated from none, des,
//                         3des, blowfish, idea, arcfour (default:
//                         des,3des,blowfish; plink offered "none" among
//                         others sends its number but encrypts anyway)
//   --auth LIST           offered logins from password, rsa, tis (default
//                         password,rsa)
//   --flags N             protocol flags offered (default 3)
//   --version TEXT        the version line (default SSH-1.5-KvTestServer_1.0)
//   --no-auth             lets the user in without a login
//   --max-auth-failures N disconnects after N refused logins
//   --challenge-leading-zero   RSA challenges start with a zero byte
//   --tis-challenge TEXT  the TIS challenge text (the answer is the password)
//   --deny WHAT           refuses compression, pty, agent or x11
//   --deny-forward N      refuses the Nth remote forward request
//   --scripted            scripted sessions (echo, print, stderr, flood,
//                         exit, portopen, agent, fault) instead of /bin/sh
//   --greeting TEXT       a session starts with this output
//   --slow-reader N       reads at most N bytes per 100 ms
//   --fault SPEC          injects a fault, "point:name" or "name" (repeatable)
//   --transcript F        JSON lines of every packet and the session key
//                         (test data only: it holds the secrets)
//   --scratch DIR         folder of X authority files and agent sockets
//                         (default: $TMPDIR or /tmp)
//   --debug LEVEL         library debug output on standard error
//
// Standard output, one line each:
//   READY port fingerprint     listening; the host key's MD5 fingerprint
//   EVENT text                 what each connection did (no secrets)
//   ERROR text                 a bad command line or key: exit status 2,
//                              or 1 when the port cannot be had
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "tests/fixtures/ssh1d/ssh1d_options.h"
#include "tests/fixtures/ssh1d/ssh1d_server.h"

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

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  ssh1d::Options options;
  options.keys_dir = KV_TESTDATA_DIR "/ssh1";
  const char* tmp = getenv("TMPDIR");
  options.config.scratch = tmp && *tmp ? tmp : "/tmp";
  std::string error;
  if (!ssh1d::ParseOptions(args, &options, &error)) return Fail(2, error);
  if (!ssh1d::LoadOptionFiles(&options, &error)) return Fail(2, error);
  if (options.debug_level > 0) {
    ssh_debug_set_global_level(options.debug_level);
    ssh_debug_register_callback(
        [](const SshDebugMessage* m, void*) {
          fprintf(stderr, "%s: %s\n", m->module ? m->module : "-", m->text ? m->text : "");
        },
        nullptr);
  }

  ssh1d::Listener listener(options.config, options.port,
                           [](const std::string& line) { Print("EVENT " + line); });
  if (!listener.listening()) return Fail(1, "cannot listen on 127.0.0.1 port " + options.port);
  g_unix_signal_add(SIGTERM, OnExitSignal, nullptr);
  g_unix_signal_add(SIGINT, OnExitSignal, nullptr);
  Print("READY " + listener.port() + " " + ssh1d::Fingerprint(options.config.host_key->numbers()));
  ssh_event_loop_dont_check_termination();
  ssh_event_loop_run();
  return 0;
}
