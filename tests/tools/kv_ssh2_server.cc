// Our SSH2 server role as a program, for peer tests of logins that no real
// server offers: it listens on 127.0.0.1 and on ::1 at the same port (so
// "localhost" reaches it whichever address it resolves to; ::1 is skipped
// on a machine without IPv6), lets users in by the methods of
// its script (tests/tools/ssh2_server_script.h), and serves a session
// channel whose shell echoes its input and ends on a line "exit N" (exit
// status N), and the commands of tests/qsh32/ssh2/ssh2_test_session.h.
//
// Options:
//   --port P          the port (default: a free one)
//   --user U          the only user let in (default: any)
//   --script FILE     the login methods (default: "password server-pw-9")
//   --host-key FILE   an unencrypted private key: an SSH2 key file, or PEM
//                     (PKCS #1, PKCS #8 or traditional DSA) (default: a
//                     fixed RSA key of this run)
//   --host-cert FILE  an X.509 certificate (PEM or DER) of the --host-key
//                     key: the host key goes out as x509v3-sign-rsa or
//                     x509v3-sign-dss with the certificate as its blob
//   --banner TEXT     sent before the first answer (default: none)
//   --config FILE     server keywords (tests/tools/ssh2_server_pki.h): the
//                     PKI blocks that decide "publickey certificates"
//   --debug LEVEL     library debug output on standard error
//
// Standard output, one line each:
//   READY port
//   AUTH user method ok|refused|sent|protocol-error message
//       for every answer of a method to a request or a method packet
//       ("sent": a round answered, no decision yet)
//   CERT user ok|refused message
//       for every certificate decided by the --config's PKI blocks
//   STATS method requests=N packets=N accepted=N rejected=N
//       one per script line, in script order, once SIGTERM or SIGINT has
//       ended the server
//   ERROR text        a bad command line or script; exit status 2, or 1
//                     when the port cannot be had
#include <errno.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshx509.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/ssh2/ssh2_test_server.h"
#include "tests/tools/ssh2_server_script.h"
#include "tests/tools/ssh2_server_pki.h"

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

// An unencrypted private key in PEM (any form OpenSSL reads), as PKCS #8
// DER for the library; NULL when the file holds none.
SshPrivateKey ReadPemPrivateKey(const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return nullptr;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>("")),
      EVP_PKEY_free);
  if (!pkey) return nullptr;
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> p8(
      EVP_PKEY2PKCS8(pkey.get()), PKCS8_PRIV_KEY_INFO_free);
  unsigned char* der = nullptr;
  int len = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der) : -1;
  if (len <= 0) return nullptr;
  SshPrivateKey key = nullptr;
  if (ssh_private_key_import(der, static_cast<size_t>(len), nullptr, 0, &key) != SSH_CRYPTO_OK)
    key = nullptr;
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  return key;
}

// The DER of a certificate file (PEM or DER); "" when it holds none.
std::string ReadCertificateDer(const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) return "";
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) {
    BIO_reset(bio.get());
    cert = d2i_X509_bio(bio.get(), nullptr);
  }
  if (!cert) return "";
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  X509_free(cert);
  std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), len) : "";
  OPENSSL_free(der);
  return out;
}

// True when the certificate (DER) certifies the private key.
bool CertificateHoldsKey(const std::string& der, SshPrivateKey key) {
  SshPublicKey cert_key = nullptr;
  if (!ssh_pki_decode_x509cert(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                               &cert_key, nullptr))
    return false;
  SshPublicKey own = ssh_private_key_derive_public_key(key);
  bool same = own && ssh_public_key_equal(cert_key, own);
  ssh_public_key_free(cert_key);
  if (own) ssh_public_key_free(own);
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string port = "0", user, script_path, host_key_path, banner;
  std::string host_cert_path;
  std::string config_path;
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
    else if (arg == "--host-cert")
      host_cert_path = value;
    else if (arg == "--banner")
      banner = value;
    else if (arg == "--config")
      config_path = value;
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
  kvserver::ServerPki server_pki(Print);
  if (!config_path.empty() && !server_pki.Load(config_path, &error)) return Fail(2, error);
  if (script.WantsCertificates() && config_path.empty())
    return Fail(2, "publickey certificates needs --config");
  server_pki.Attach(&script);

  SshPrivateKey host_key = nullptr;
  if (!host_key_path.empty()) {
    host_key = ReadPemPrivateKey(host_key_path);
    if (!host_key && ssh_privkey_read(nullptr, host_key_path.c_str(), "", nullptr, &host_key) != 0)
      return Fail(2, "no unencrypted private key in " + host_key_path);
  }
  std::string host_cert;
  if (!host_cert_path.empty()) {
    if (!host_key) return Fail(2, "--host-cert needs --host-key");
    host_cert = ReadCertificateDer(host_cert_path);
    std::string refusal;
    if (host_cert.empty())
      refusal = "no certificate in " + host_cert_path;
    else if (!CertificateHoldsKey(host_cert, host_key))
      refusal = host_cert_path + " does not certify the key of " + host_key_path;
    if (!refusal.empty()) {
      ssh_private_key_free(host_key);
      return Fail(2, refusal);
    }
  }

  int status = 0;
  {
    // The port picked on 127.0.0.1 may be taken on ::1: pick again.
    std::unique_ptr<ssh2test::TcpServer> listening;
    for (int tries = 0; tries < 10; tries++) {
      listening = std::make_unique<ssh2test::TcpServer>(port);
      if (!listening->listening() || listening->ListenAlso("::1")) break;
      if (errno != EADDRINUSE || port != "0") break;  // no IPv6 here, or a port asked for
    }
    ssh2test::TcpServer& server = *listening;
    if (host_key && host_cert.empty()) server.SetHostKey(host_key);
    if (host_key && !host_cert.empty()) server.SetHostCertificate(host_key, host_cert);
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
