// Keys made by the key wizard's model (through the connect driver's
// --generate-key: the worker, then the passphrase page's writes) against
// the real tools: OpenSSH's ssh-keygen and PuTTY's puttygen read the public
// files, openssl opens the private file's PKCS #8 body with the passphrase,
// the fingerprint is ssh-keygen's Bubble Babble, and the fixture sshd takes
// each key for a login (an RSA 768 key it refuses).
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qsh32/util/sshbase64.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/program_path.h"
#include "tests/fixtures/sshd_suite.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/tools/driver_output.h"

namespace {

const char kPassphrase[] = "wizard pass";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

std::string Word(const std::string& line, size_t index) {
  std::istringstream in(line);
  std::string word;
  for (size_t i = 0; i <= index && (in >> word); ++i) {
  }
  return word;
}

// The Base64 body of an armoured key file: the lines between BEGIN and END
// that are not header lines (or their continuations).
std::string ArmourBody(const std::string& file) {
  std::istringstream in(file);
  std::string line, body;
  bool inside = false, continued = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("---- BEGIN", 0) == 0) {
      inside = true;
      continue;
    }
    if (line.rfind("---- END", 0) == 0) break;
    if (!inside) continue;
    bool header = continued || line.find(':') != std::string::npos;
    continued = header && !line.empty() && line.back() == '\\';
    if (!header) body += line;
  }
  return body;
}

std::string Decoded(const std::string& base64) {
  size_t len = 0;
  unsigned char* data = ssh_base64_to_buf(
      reinterpret_cast<const unsigned char*>(base64.data()), base64.size(), &len);
  std::string out = data ? std::string(reinterpret_cast<char*>(data), len) : std::string();
  ssh_xfree(data);
  return out;
}

struct KeyCase {
  const char* type;
  int bits;
};

class KeygenToolsPeerTest : public kvtest::SshdSuite {
 protected:
  void SetUp() override {
    kvtest::SshdSuite::SetUp();
    driver_ = kvtest::ProgramFolder() + "/../../tools/kv_connect_driver";
    ASSERT_EQ(access(driver_.c_str(), X_OK), 0) << "build kv_connect_driver";
  }

  // Environment of a driver run with this case's own folders.
  std::vector<std::string> Env(const kvtest::TempDir& home) const {
    return {"HOME=" + home.path(), "SSHUSERDIR=" + home.file("user"),
            "XDG_CONFIG_HOME=" + home.file("config"), "XDG_RUNTIME_DIR=" + home.path(),
            "LC_ALL=C", "TZ=UTC"};
  }

  // Generates through the driver; *path and *fingerprint from its KEY line.
  void Generate(const kvtest::TempDir& home, const KeyCase& c, std::string* path,
                std::string* fingerprint) {
    std::string choice = std::string(c.type) + ":" + std::to_string(c.bits) + ":K";
    kvtest::CommandResult r = kvtest::RunCommand(
        {driver_, "--generate-key", choice, "--passphrase", kPassphrase}, Env(home), "", 600);
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> keys = kvdriver::Lines(r.output, "KEY ");
    ASSERT_EQ(keys.size(), 1u) << r.output;
    *path = Word(keys[0], 1);
    *fingerprint = Word(keys[0], 2);
    ASSERT_EQ(access(path->c_str(), R_OK), 0) << r.output;
  }

  kvtest::CommandResult Login(const kvtest::TempDir& home) {
    return kvtest::RunCommand({driver_, "--host", "127.0.0.1", "--user", kvtest::TestUser(),
                               "--port", std::to_string(sshd_->port()), "--methods",
                               "publickey", "--passphrase", kPassphrase, "--hostkey", "yes",
                               "--disconnect-after", "0"},
                              Env(home), "", 120);
  }

  std::string driver_;
};

TEST_F(KeygenToolsPeerTest, ToolsReadTheKeysAndSshdTakesThemForALogin) {
  const KeyCase cases[] = {{"rsa", 1024}, {"rsa", 2048}, {"rsa", 3072},
                           {"dsa", 1024}, {"dsa", 2048}};
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.bits));
    kvtest::TempDir home;
    std::string key, fingerprint;
    Generate(home, c, &key, &fingerprint);
    if (HasFatalFailure()) return;
    const std::string pub = key + ".pub";

    // ssh-keygen: the import, the listing and the Bubble Babble.
    kvtest::CommandResult imported = kvtest::RunCommand({"ssh-keygen", "-i", "-f", pub});
    ASSERT_EQ(imported.status, 0) << imported.output;
    std::string line = imported.output.substr(0, imported.output.find('\n'));
    EXPECT_EQ(Word(line, 0), std::string(c.type) == "rsa" ? "ssh-rsa" : "ssh-dss");
    const std::string openssh = home.file("K.openssh.pub");
    WriteFile(openssh, line + " wizard key\n");
    // (ssh-keygen -l reads only OpenSSH's own form: the imported line.)
    kvtest::CommandResult listed = kvtest::RunCommand({"ssh-keygen", "-l", "-f", openssh});
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(Word(listed.output, 0), std::to_string(c.bits)) << listed.output;
    kvtest::CommandResult babble = kvtest::RunCommand({"ssh-keygen", "-B", "-f", openssh});
    ASSERT_EQ(babble.status, 0) << babble.output;
    EXPECT_EQ(Word(babble.output, 1), fingerprint) << babble.output;

    // puttygen gives the same OpenSSH key.
    const std::string putty_out = home.file("putty.pub");
    kvtest::CommandResult putty =
        kvtest::RunCommand({"puttygen", pub, "-O", "public-openssh", "-o", putty_out});
    ASSERT_EQ(putty.status, 0) << putty.output;
    EXPECT_EQ(Word(ReadFile(putty_out), 1), Word(line, 1));

    // The private file's body is PKCS #8 that openssl opens with the
    // passphrase; its public half is the .pub file's key.
    const std::string der = home.file("body.der");
    WriteFile(der, Decoded(ArmourBody(ReadFile(key))));
    kvtest::CommandResult opened = kvtest::RunCommand(
        {"openssl", "pkey", "-inform", "DER", "-in", der, "-passin",
         std::string("pass:") + kPassphrase, "-pubout"});
    ASSERT_EQ(opened.status, 0) << opened.output;
    kvtest::CommandResult expected =
        kvtest::RunCommand({"ssh-keygen", "-e", "-m", "PKCS8", "-f", openssh});
    ASSERT_EQ(expected.status, 0) << expected.output;
    EXPECT_EQ(opened.output, expected.output);
    kvtest::CommandResult wrong = kvtest::RunCommand(
        {"openssl", "pkey", "-inform", "DER", "-in", der, "-passin", "pass:not it", "-pubout"});
    EXPECT_NE(wrong.status, 0);

    // The login with the key.
    kvtest::CommandResult sha256 =
        kvtest::RunCommand({"ssh-keygen", "-l", "-E", "sha256", "-f", openssh});
    std::string log_fingerprint = Word(sha256.output, 1);
    ASSERT_EQ(log_fingerprint.rfind("SHA256:", 0), 0u) << sha256.output;
    sshd_->AuthorizeKey(line + " wizard key");
    kvtest::CommandResult login = Login(home);
    EXPECT_EQ(login.status, 0) << login.output;
    EXPECT_EQ(kvdriver::Lines(login.output, "EVENT authenticated 1").size(), 1u) << login.output;
    std::string log = sshd_->log();
    EXPECT_NE(log.find("Accepted publickey"), std::string::npos) << log;
    EXPECT_NE(log.find(log_fingerprint), std::string::npos) << log;
  }
}

TEST_F(KeygenToolsPeerTest, AnRsa768KeyIsRefusedBySshd) {
  kvtest::TempDir home;
  std::string key, fingerprint;
  Generate(home, {"rsa", 768}, &key, &fingerprint);
  if (HasFatalFailure()) return;
  // ssh-keygen refuses to import so short a key; puttygen converts it.
  kvtest::CommandResult imported = kvtest::RunCommand({"ssh-keygen", "-i", "-f", key + ".pub"});
  EXPECT_NE(imported.status, 0) << imported.output;
  const std::string line_file = home.file("short.pub");
  kvtest::CommandResult putty =
      kvtest::RunCommand({"puttygen", key + ".pub", "-O", "public-openssh", "-o", line_file});
  ASSERT_EQ(putty.status, 0) << putty.output;
  std::string line = ReadFile(line_file);
  line = line.substr(0, line.find('\n'));
  ASSERT_EQ(Word(line, 0), "ssh-rsa") << line;
  sshd_->AuthorizeKey(Word(line, 0) + " " + Word(line, 1) + " short key");
  kvtest::CommandResult login = Login(home);
  EXPECT_NE(login.status, 0) << login.output;
  EXPECT_TRUE(kvdriver::Lines(login.output, "EVENT authenticated 1").empty()) << login.output;
  EXPECT_EQ(kvdriver::Lines(login.output, "EVENT authenticated 0").size(), 1u) << login.output;
}

}  // namespace
