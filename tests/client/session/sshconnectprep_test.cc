// What is prepared before Connect: the algorithm lists from the settings
// and the two boxes that stop a connection with an empty list.
#include "client/session/sshconnectprep.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "client/settings/config.h"
#include "client/settings/settingscatalogue.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// The key directories are made under a scratch home, not the user's.
class ScratchHome : public ::testing::Environment {
 public:
  // Both variables point at the same directory, so a lookup through XDG_CONFIG_HOME and one that
  // falls back to HOME end up in the scratch home. The last argument 1 makes setenv replace a
  // value inherited from the user's shell; with 0 that value would stay in force.
  void SetUp() override {
    home_.reset(new kvtest::TempDir());
    setenv("XDG_CONFIG_HOME", home_->path().c_str(), 1);
    setenv("HOME", home_->path().c_str(), 1);
  }
  // Runs after the last test. The two variables keep their values, so from here on they name a
  // path that home_ no longer holds.
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<kvtest::TempDir> home_;
};
::testing::Environment* const g_home = ::testing::AddGlobalTestEnvironment(new ScratchHome);

// Stands in for the user: it keeps a copy of each box in the order shown, answers OK at once, and
// declines each password, passphrase or PAM question, so no test waits for input.
struct BoxRecorder : public SshReportSink {
  std::vector<SshReportBox> boxes;
  int ShowBox(const SshReportBox& box) override {
    boxes.push_back(box);
    return kSshAnswerOk;
  }
  void ShowBanner(const std::string&) override {}
  bool AskPassword(std::string*) override { return false; }
  bool AskPassphrase(const std::string&, const std::string&, std::string*) override {
    return false;
  }
  bool AskPam(const std::string&, bool, std::string*) override { return false; }
};

TEST(ConnectPreparation, AlgorithmListsFromTheSettings) {
  struct Case {
    const char* ciphers;
    const char* macs;
    bool compression;
    // Zero when both lists are usable, otherwise the id of the text that explains which list came
    // out empty.
    unsigned int failure;
    const char* expected_ciphers;
    const char* expected_macs;
    const char* expected_compression;
  } cases[] = {
      // Order of the setting; "none" and unknown names dropped.
      {"3des,aes128", "hmac-md5,hmac-sha1", false, 0, "3des,aes128", "hmac-md5,hmac-sha1",
       "none,zlib"},
      {"none,aes128,nosuchcipher", "HMAC-SHA1", true, 0, "aes128", "hmac-sha1", "zlib,none"},
      {"none", "hmac-sha1", false, kSshTextEmptyCipherList, "", "", "none,zlib"},
      {"", "hmac-sha1", false, kSshTextEmptyCipherList, "", "", "none,zlib"},
      {"aes128", "", false, kSshTextEmptyMacList, "aes128", "", "none,zlib"},
      {"aes128", "nosuchmac", false, kSshTextEmptyMacList, "aes128", "", "none,zlib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ciphers) + " / " + c.macs);
    // A new store for each row, so no setting carries over from the row before.
    CConfig store;
    RegisterDefaultSettings(&store);
    store.SetString(setting::kCiphers, c.ciphers);
    store.SetString(setting::kHmacAlgorithms, c.macs);
    store.SetBool(setting::kCompression, c.compression);
    ConnectAlgorithms out;
    // Ciphers are judged first and a failure there ends the work on the lists: in the row "none" /
    // "hmac-sha1" the MAC setting is valid, yet macs stays empty.
    EXPECT_EQ(ConnectAlgorithmsFromSettings(store, &out), c.failure);
    EXPECT_EQ(out.ciphers, c.expected_ciphers);
    EXPECT_EQ(out.macs, c.expected_macs);
    // The setting only changes the order of preference, true giving "zlib,none" and false
    // "none,zlib". It is filled in for the failing rows too.
    EXPECT_EQ(out.compression, c.expected_compression);
  }
}

TEST(ConnectPreparation, AnEmptyListShowsItsBoxAndStops) {
  struct Case {
    const char* ciphers;
    const char* macs;
    unsigned int box;
    const char* text;
  } cases[] = {
      {"none", "hmac-sha1", 20000,
       "Cannot continue with empty cipher list. Please add e.g. 3des into cipher list."},
      {"aes128", "", 20001,
       "Cannot continue with empty hmac list. Please add e.g. hmac-sha1 into hmac list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    CConfig store;
    RegisterDefaultSettings(&store);
    store.SetString(setting::kCiphers, c.ciphers);
    store.SetString(setting::kHmacAlgorithms, c.macs);
    CSshProtocolClient connection(&store);
    BoxRecorder boxes;
    EXPECT_FALSE(PrepareConnection(&connection, store, &boxes));
    // Fatal on a mismatch, because the checks below index the first box.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text_id, c.box);
    EXPECT_EQ(boxes.boxes[0].text, c.text);
    EXPECT_EQ(boxes.boxes[0].caption, "Kelvarin SSH Client");
    EXPECT_EQ(boxes.boxes[0].icon, kSshBoxIconWarning);
    // Nothing reaches the connection unless both lists pass. In the second row "aes128" is a good
    // cipher list, but the empty MAC list still leaves the pointer null.
    EXPECT_EQ(connection.ciphers, nullptr);
  }
}

TEST(ConnectPreparation, TheObjectGetsListsForwardingAndPolicy) {
  CConfig store;
  RegisterDefaultSettings(&store);
  store.SetString(setting::kCiphers, "aes128,3des");
  store.SetString(setting::kHmacAlgorithms, "hmac-sha1");
  store.SetBool(setting::kForwardX11, true);
  store.SetInt(setting::kSsh1WarningLevel, 2);
  CSshProtocolClient connection(&store);
  BoxRecorder boxes;
  ASSERT_TRUE(PrepareConnection(&connection, store, &boxes));
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_STREQ(connection.ciphers, "aes128,3des");
  EXPECT_STREQ(connection.macs, "hmac-sha1");
  EXPECT_EQ(connection.forwardX11, 1);
  EXPECT_EQ(connection.ssh1WarningLevel, 2);
  // Must stop the test here, since building a std::string from a null pointer is undefined.
  ASSERT_NE(connection.hostKeyDir, nullptr);
  EXPECT_NE(std::string(connection.hostKeyDir).find("HostKeys"), std::string::npos);
}

TEST(ConnectPreparation, ConnectParametersFromTheSettings) {
  CConfig store;
  RegisterDefaultSettings(&store);
  store.SetString(setting::kHostName, "build.example");
  store.SetInt(setting::kPortNumber, 2222);
  store.SetBool(setting::kUseSocks, false);
  // The SOCKS host is stored while the switch is off, to show that the switch decides and not the
  // presence of a host name.
  store.SetString(setting::kSocksHostName, "gw");
  ConnectParameters p = ConnectParametersFromSettings(store);
  EXPECT_EQ(p.host, "build.example");
  EXPECT_EQ(p.port, "2222");
  EXPECT_EQ(p.socks_server, "");
  EXPECT_FALSE(p.has_socks_port);
  // Same store as before: "gw" was there all along and appears in the result only now.
  store.SetBool(setting::kUseSocks, true);
  store.SetInt(setting::kSocksPortNumber, 1081);
  p = ConnectParametersFromSettings(store);
  EXPECT_EQ(p.socks_server, "gw");
  EXPECT_TRUE(p.has_socks_port);
  EXPECT_EQ(p.socks_port, "1081");
}

}  // namespace
