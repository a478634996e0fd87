// Setting keywords by name and the value parsers: comma lists, method
// lists, time values, port forwards, forward ACL rules, sub-configurations,
// facilities, algorithm lists and the certificate keywords.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshpkimap.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshmac.h"
#include "tests/client/session/config_test_support.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using configtest::Client;
using configtest::ConfigPtr;
using configtest::Describe;
using configtest::Objects;
using configtest::Server;
using configtest::Set;
using configtest::Texts;
using configtest::WarningRecorder;

constexpr uint32_t kC = SSH_CONFIG_TYPE_CLIENT;
constexpr uint32_t kS = SSH_CONFIG_TYPE_SERVER;

// The texts are copied out before the list is destroyed, and a null list is not passed to the
// destroy call.
std::vector<std::string> ParsedList(const char* text) {
  SshADTContainer list = ssh_config_make_list_plain(text, nullptr, nullptr);
  std::vector<std::string> items = Texts(list);
  if (list) ssh_adt_destroy(list);
  return items;
}

// The lookup uses "sftp" although the keyword was given as "subsystem-SFTP", so the name has to be
// lowered when it is stored. A second value replaces the first, and an empty value removes the
// entry.
TEST(ConfigParameter, SubsystemNamesAreStoredLowerCaseOnServersOnly) {
  ConfigPtr server = Server();
  EXPECT_EQ(0, Set(server.get(), "subsystem-SFTP", "internal", kS));
  EXPECT_STREQ("internal", ssh_config_get_subsystem(server.get(), "sftp"));
  EXPECT_EQ(0, Set(server.get(), "Subsystem-sftp", "/usr/lib/sftp-server", kS));
  EXPECT_STREQ("/usr/lib/sftp-server", ssh_config_get_subsystem(server.get(), "sftp"));
  EXPECT_EQ(0, Set(server.get(), "subsystem-sftp", "", kS));
  EXPECT_EQ(nullptr, ssh_config_get_subsystem(server.get(), "sftp"));

  ConfigPtr client = Client();
  WarningRecorder warnings;
  // For a client record the keyword is unknown. It is refused with a warning that repeats the
  // spelling as given, and nothing is stored.
  EXPECT_EQ(1, Set(client.get(), "subsystem-SFTP", "internal"));
  ASSERT_EQ(1u, warnings.warnings().size());
  EXPECT_EQ("Unrecognized configuration parameter 'subsystem-SFTP'.", warnings.warnings()[0]);
  EXPECT_EQ(nullptr, ssh_config_get_subsystem(client.get(), "sftp"));
}

// An empty item in front or in the middle is kept, but a trailing comma adds none: ",a" gives two
// items and "a," gives one. Blanks, control characters and the byte 0xff are dropped even inside
// an item. One backslash before a comma keeps the comma and disappears itself, while two
// backslashes stay and the comma splits.
TEST(ConfigLists, ItemsSplitAtUnescapedCommasAndLoseBlanks) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"a\\,b", {"a,b"}},
      {"a b", {"ab"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
      {"", {}},
      {"x\t\x01\xffy, z ", {"xy", "z"}},
      {"a\\\\,b", {"a\\\\", "b"}},
      {"one\\,two,three", {"one,two", "three"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.items, ParsedList(c.text)) << c.text;
}

// One refused item discards the whole list, including "publickey", which the validator had
// accepted.
TEST(ConfigLists, ValidatorRefusalEmptiesTheList) {
  SshADTContainer list = ssh_config_make_list("publickey,foo", nullptr, nullptr,
                                              [](const char* item, void*) {
                                                return std::string(item) != "foo" ? 1 : 0;
                                              },
                                              nullptr);
  EXPECT_EQ(nullptr, list);
  // Blanks are taken out everywhere, not just at the ends. The result is a new string that the
  // caller frees.
  char* stripped = ssh_config_strip_whitespace(" a b\tc\n");
  EXPECT_STREQ("abc", stripped);
  ssh_xfree(stripped);
}

// Names are compared without regard to case but stored as written, so "Password" stays "Password".
// The part after the @ counts as well: "pam-1" is refused under example.com. One unknown name
// fails the whole value and leaves the list empty.
TEST(ConfigLists, MethodListsValidateNamesAndKeepTheirSpelling) {
  const struct {
    const char* keyword;
    const char* value;
    int result;
    std::vector<std::string> items;
  } cases[] = {
      {"AllowedAuthentications", "publickey, Password", 0, {"publickey", "Password"}},
      {"AllowedAuthentications", "publickey,foo", 1, {}},
      {"AllowedAuthentications", "pam-1@kelvarin.com,SECURID-1@kelvarin.com,gssapi-with-mic", 0,
       {"pam-1@kelvarin.com", "SECURID-1@kelvarin.com", "gssapi-with-mic"}},
      {"AllowedAuthentications", "pam-1@example.com", 1, {}},
      {"GSSAPI.AllowedMethods", "kerberos,NTLM", 0, {"kerberos", "NTLM"}},
      {"GSSAPI.AllowedMethods", "kerberos,spnego", 1, {}},
  };
  for (const auto& c : cases) {
    // A new record for every case keeps items from an earlier row from hiding a refused value.
    ConfigPtr config = Client();
    WarningRecorder warnings;
    EXPECT_EQ(c.result, Set(config.get(), c.keyword, c.value)) << c.value;
    SshADTContainer list = std::string(c.keyword) == "GSSAPI.AllowedMethods"
                               ? config->gssapi_allowed_authentications
                               : config->allowed_authentications;
    EXPECT_EQ(c.items, Texts(list)) << c.value;
    if (c.result) {
      ASSERT_EQ(1u, warnings.warnings().size());
      // The warning names the keyword, not the item that was refused.
      EXPECT_EQ(std::string("Parsing of value for ") + c.keyword + " failed.",
                warnings.warnings()[0]);
    }
  }
}

// A repeated keyword adds to the list instead of replacing it, 2 + 1 = 3 holders. Each holder
// keeps the syntax it came with, so one list can mix patterns from files of different styles.
TEST(ConfigLists, PatternListsGrowAndRememberTheFileSyntax) {
  ConfigPtr server = Server();
  EXPECT_EQ(0, Set(server.get(), "AllowHosts", "a*,b", kS, SSH_CONFIG_SYNTAX_ZSH));
  EXPECT_EQ(0, Set(server.get(), "AllowHosts", "c.*", kS, SSH_CONFIG_SYNTAX_EGREP));
  std::vector<SshPatternHolderRec*> holders = Objects<SshPatternHolderRec>(server->AllowHosts);
  ASSERT_EQ(3u, holders.size());
  EXPECT_STREQ("a*", holders[0]->pattern);
  EXPECT_EQ(SSH_CONFIG_SYNTAX_ZSH, holders[0]->regex_syntax);
  EXPECT_STREQ("c.*", holders[2]->pattern);
  EXPECT_EQ(SSH_CONFIG_SYNTAX_EGREP, holders[2]->regex_syntax);
}

// Commas are not separators here, since they can be part of a variable's value. Each use of the
// keyword adds exactly one entry.
TEST(ConfigLists, SetRemoteEnvKeepsTheWholeValue) {
  ConfigPtr config = Client();
  EXPECT_EQ(0, Set(config.get(), "SetRemoteEnv", "LANG=C,LC_ALL=C"));
  EXPECT_EQ(0, Set(config.get(), "SetRemoteEnv", "TZ=UTC"));
  EXPECT_EQ((std::vector<std::string>{"LANG=C,LC_ALL=C", "TZ=UTC"}), Texts(config->remote_env));
}

// A plain number is in seconds, and a unit letter in either case multiplies it. The result has to
// fit in 31 bits: 3550w is 3550 * 604800 = 2147040000 and passes, 3551w would be 2147644800 and is
// refused. A refusal returns -1. A unit with no digits before it counts as 0, but an empty text is
// refused.
TEST(ConfigTimeValues, UnitsAndRefusals) {
  const struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"90", 90},         {"2m", 120},           {"1H", 3600},          {"1w", 604800},
      {"3d", 259200},     {"10s", 10},           {"5x", -1},            {"-1", -1},
      {"-1m", -1},        {"", -1},              {"99999999w", -1},     {"2147483647", 2147483647},
      {"2147483648", -1}, {"3550w", 2147040000}, {"3551w", -1},         {"99999999999999999999", -1},
      {"m", 0},           {"-0", 0},             {" 7", 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.seconds, ssh_config_parse_time_value(c.text)) << '"' << c.text << '"';
}

// A specification is an optional protocol and slash, an optional listen address, the listen port,
// the target host and the target port. A missing protocol becomes tcp and a missing address the
// any-address. Brackets protect the colons of an IPv6 address and are not stored. Only the first
// slash ends the protocol, so "tcp/a/b:1:h:2" listens on "a/b".
TEST(ConfigForwards, EveryFormGivesItsFields) {
  const struct {
    const char* spec;
    const char* expected;  // "pr lh lp rh rp", or "" for a refusal
  } cases[] = {
      {"udp/[::1]:10:[fe80::1]:20", "udp ::1 10 fe80::1 20"},
      {"tcp/127.0.0.1:2222:[fe80::1]:22", "tcp 127.0.0.1 2222 fe80::1 22"},
      {"tcp/[::1]:2222:host:22", "tcp ::1 2222 host 22"},
      {"tcp/0.0.0.0:2222:host:22", "tcp 0.0.0.0 2222 host 22"},
      {"ftp/2121:[::2]:21", "ftp " SSH_CONFIG_ANY_ADDRESS " 2121 ::2 21"},
      {"ftp/2121:ftp.example:21", "ftp " SSH_CONFIG_ANY_ADDRESS " 2121 ftp.example 21"},
      {"[::1]:8080:[::2]:80", "tcp ::1 8080 ::2 80"},
      {"lo:8080:[::2]:80", "tcp lo 8080 ::2 80"},
      {"[::1]:8080:web:80", "tcp ::1 8080 web 80"},
      {"127.0.0.1:8080:web:80", "tcp 127.0.0.1 8080 web 80"},
      {"8080:[::2]:80", "tcp " SSH_CONFIG_ANY_ADDRESS " 8080 ::2 80"},
      {"2222:host:22", "tcp " SSH_CONFIG_ANY_ADDRESS " 2222 host 22"},
      {"22", ""},
      {"a:b", ""},
      {"1:2:3:4:5", ""},
      {"", ""},
      {"tcp/a/b:1:h:2", "tcp a/b 1 h 2"},
      {"tcp/1:h", ""},
  };
  for (const auto& c : cases) {
    SshForward chain = nullptr;
    int result = ssh_config_parse_forward(&chain, c.spec);
    // An empty expected text marks a refusal, which must leave the chain as it was, here null.
    if (*c.expected) {
      EXPECT_EQ(0, result) << c.spec;
      EXPECT_EQ(c.expected, Describe(chain)) << c.spec;
    } else {
      EXPECT_EQ(1, result) << c.spec;
      EXPECT_EQ(nullptr, chain) << c.spec;
    }
    while (chain) {
      // The next pointer is read first because the entry is gone after the free.
      SshForward next = chain->next;
      ssh_config_free_forward(chain);
      chain = next;
    }
  }
}

// Each accepted forward goes to the head of the chain, so the list reads in reverse order of the
// calls. The socks form has no fixed target, and both target fields say "dynamic". It needs a
// numeric port and is accepted for local forwards only. The refused definitions add no entry.
TEST(ConfigForwards, LocalForwardsTakeTheSocksFormAndNewestComeFirst) {
  ConfigPtr config = Client();
  WarningRecorder warnings;
  EXPECT_EQ(0, Set(config.get(), "LocalForward", "2222:host:22"));
  EXPECT_EQ(0, Set(config.get(), "LocalForward", "socks/1080"));
  EXPECT_EQ(0, Set(config.get(), "LocalForward", "socks/127.0.0.1:1081"));
  EXPECT_EQ(0, Set(config.get(), "LocalForward", "socks/[::1]:1082"));
  EXPECT_EQ(1, Set(config.get(), "LocalForward", "socks/abc"));
  EXPECT_EQ(1, Set(config.get(), "RemoteForward", "socks/1080"));
  EXPECT_EQ(0, Set(config.get(), "RemoteForward", "8080:localhost:80"));

  std::vector<std::string> local;
  for (SshForward f = config->LocalForward; f; f = f->next) local.push_back(Describe(f));
  EXPECT_EQ((std::vector<std::string>{"socks ::1 1082 dynamic dynamic",
                                      "socks 127.0.0.1 1081 dynamic dynamic",
                                      "socks " SSH_CONFIG_ANY_ADDRESS " 1080 dynamic dynamic",
                                      "tcp " SSH_CONFIG_ANY_ADDRESS " 2222 host 22"}),
            local);
  EXPECT_EQ("tcp " SSH_CONFIG_ANY_ADDRESS " 8080 localhost 80", Describe(config->RemoteForward));
  EXPECT_EQ((std::vector<std::string>{"Bad LocalForward definition \"socks/abc\"",
                                      "Bad RemoteForward definition \"socks/1080\""}),
            warnings.warnings());
}

// The keyword acts at once on what the record already holds. "no" is a valid value that changes
// nothing, and "yes" empties both chains.
TEST(ConfigForwards, ClearAllForwardingsOnlyWithATrueValue) {
  ConfigPtr config = Client();
  EXPECT_EQ(0, Set(config.get(), "LocalForward", "2222:host:22"));
  EXPECT_EQ(0, Set(config.get(), "RemoteForward", "8080:localhost:80"));
  EXPECT_EQ(0, Set(config.get(), "ClearAllForwardings", "no"));
  EXPECT_EQ(1u, configtest::ChainLength(config->LocalForward));
  EXPECT_EQ(1u, configtest::ChainLength(config->RemoteForward));
  EXPECT_EQ(0, Set(config.get(), "ClearAllForwardings", "yes"));
  EXPECT_EQ(nullptr, config->LocalForward);
  EXPECT_EQ(nullptr, config->RemoteForward);
}

// A rule is allow or deny, then local or remote, then two patterns and an optional third. The
// words are accepted in any case, and a missing third pattern is stored as null. With fewer than
// two patterns or an unknown action the rule is refused and not added.
TEST(ConfigServerRules, ForwardAclRules) {
  ConfigPtr server = Server();
  WarningRecorder warnings;
  EXPECT_EQ(0, Set(server.get(), "ForwardACL", "allow local user* host*", kS,
                   SSH_CONFIG_SYNTAX_ZSH));
  EXPECT_EQ(0, Set(server.get(), "ForwardACL", "DENY Remote u h 80", kS));
  EXPECT_EQ(1, Set(server.get(), "ForwardACL", "permit local a b", kS));
  EXPECT_EQ(1, Set(server.get(), "ForwardACL", "allow local onlyone", kS));
  std::vector<SshForwardACLRec*> rules = Objects<SshForwardACLRec>(server->ForwardACL);
  ASSERT_EQ(2u, rules.size());
  EXPECT_EQ(1, rules[0]->allow);
  EXPECT_EQ(1, rules[0]->local);
  EXPECT_STREQ("user*", rules[0]->first_pattern);
  EXPECT_STREQ("host*", rules[0]->second_pattern);
  EXPECT_EQ(nullptr, rules[0]->third_pattern);
  EXPECT_EQ(SSH_CONFIG_SYNTAX_ZSH, rules[0]->first_syntax);
  EXPECT_EQ(0, rules[1]->allow);
  EXPECT_EQ(0, rules[1]->local);
  EXPECT_STREQ("80", rules[1]->third_pattern);
  // The second rule was set without naming a syntax, so this also pins egrep as the default of the
  // Set helper.
  EXPECT_EQ(SSH_CONFIG_SYNTAX_EGREP, rules[1]->third_syntax);
  EXPECT_EQ((std::vector<std::string>{"Bad ForwardACL definition \"permit local a b\"",
                                      "Bad ForwardACL definition \"allow local onlyone\""}),
            warnings.warnings());
}

// The pattern ends at the first blank. After the run of blanks the rest of the line is the file
// name, which may itself contain blanks, as "two words" does.
TEST(ConfigServerRules, SubConfigurationsNeedAPatternAndAFile) {
  ConfigPtr server = Server();
  WarningRecorder warnings;
  EXPECT_EQ(0, Set(server.get(), "UserSpecificConfig", "ann*\t /etc/ssh2/ann.conf", kS));
  EXPECT_EQ(0, Set(server.get(), "HostSpecificConfig", "*.example two words", kS));
  EXPECT_EQ(1, Set(server.get(), "HostSpecificConfig", "lonely", kS));
  // Unlike a bad ForwardACL rule, the missing file is reported through the return value alone,
  // with no warning.
  EXPECT_TRUE(warnings.warnings().empty());
  std::vector<SshSubConfigRec*> users = Objects<SshSubConfigRec>(server->user_configurations);
  ASSERT_EQ(1u, users.size());
  EXPECT_STREQ("ann*", users[0]->pattern);
  EXPECT_STREQ("/etc/ssh2/ann.conf", users[0]->file);
  std::vector<SshSubConfigRec*> hosts = Objects<SshSubConfigRec>(server->host_configurations);
  ASSERT_EQ(1u, hosts.size());
  EXPECT_STREQ("two words", hosts[0]->file);
}

// Names are matched without regard to case and stored as an index: LOCAL0 is 5, so local7 is 5 + 7
// = 12. An unknown name gives a warning and leaves the earlier value in place.
TEST(ConfigServerRules, Facilities) {
  ConfigPtr server = Server();
  WarningRecorder warnings;
  EXPECT_EQ(0, Set(server.get(), "SysLogFacility", "local7", kS));
  EXPECT_EQ(12, server->SysLogFacility);
  EXPECT_EQ(0, Set(server.get(), "SftpSysLogFacility", "Daemon", kS));
  EXPECT_EQ(2, server->SftpSysLogFacility);
  EXPECT_EQ(1, Set(server.get(), "SysLogFacility", "kernel", kS));
  EXPECT_EQ(12, server->SysLogFacility);
  ASSERT_EQ(1u, warnings.warnings().size());
  EXPECT_EQ("Unknown SysLogFacility \"kernel\".", warnings.warnings()[0]);
  char* name = ssh_config_facility_name(5);
  EXPECT_STREQ("LOCAL0", name);
  ssh_xfree(name);
  // 13 is one past LOCAL7 and -1 is below the first index. Both must give null rather than read
  // outside the table.
  EXPECT_EQ(nullptr, ssh_config_facility_name(13));
  EXPECT_EQ(nullptr, ssh_config_facility_name(-1));
}

// Rebuilds a comma list without one name, comparing whole items: "a,none,b" without "none" gives
// "a,b".
std::string Without(const std::string& list, const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    // For the last item no comma is found and the length becomes a huge unsigned number, which
    // substr cuts at the end of the text. The break below then ends the loop.
    std::string item = list.substr(start, comma - start);
    if (item != name) out += (out.empty() ? "" : ",") + item;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

TEST(ConfigAlgorithms, WordsAndExplicitLists) {
  ConfigPtr config = Client();
  // Blanks are ignored, the short name "3des" is stored as "3des-cbc", and an unknown cipher is
  // dropped without failing the value.
  EXPECT_EQ(0, Set(config.get(), "Ciphers", " 3des , aes128-cbc, nosuch"));
  EXPECT_STREQ("3des-cbc,aes128-cbc", config->Ciphers);
  EXPECT_EQ(0, Set(config.get(), "MACs", "HMAC-MD5,hmac-sha1"));
  EXPECT_STREQ("hmac-md5,hmac-sha1", config->MACs);

  // Both calls return allocated strings, so they are copied before being freed. The checks below
  // use these lists and not fixed names, so they hold when more algorithms are supported.
  char* supported_ciphers = ssh_cipher_get_supported();
  char* supported_macs = ssh_mac_get_supported();
  const std::string ciphers = supported_ciphers, macs = supported_macs;
  ssh_xfree(supported_ciphers);
  ssh_xfree(supported_macs);

  EXPECT_EQ(0, Set(config.get(), "Ciphers", "AnyStdCipher"));
  std::string std_ciphers = config->Ciphers;
  EXPECT_EQ(0u, std_ciphers.find("aes128-cbc,3des-cbc"));
  // With a comma added at both ends, ",none," can match only the complete name, even at the start
  // or end of the list.
  EXPECT_EQ(std::string::npos, (',' + std_ciphers + ',').find(",none,"));

  // The short words "anystd" and "any" include "none", placed last, while the words that end in
  // "cipher" or "mac" leave it out.
  EXPECT_EQ(0, Set(config.get(), "Ciphers", "anystd"));
  EXPECT_EQ(std_ciphers + ",none", config->Ciphers);

  // The standard ones first, then every other supported name once.
  EXPECT_EQ(0, Set(config.get(), "Ciphers", "anycipher"));
  std::string any = config->Ciphers;
  EXPECT_EQ(0u, any.find(std_ciphers));
  EXPECT_EQ(std::string::npos, (',' + any + ',').find(",none,"));
  // The order differs from the supported list because the standard ciphers were moved to the
  // front. Equal length then shows that no name was lost or repeated.
  EXPECT_EQ(Without(ciphers, "none").size(), any.size());

  EXPECT_EQ(0, Set(config.get(), "Ciphers", "any"));
  EXPECT_EQ(any + ",none", config->Ciphers);

  EXPECT_EQ(0, Set(config.get(), "MACs", "anymac"));
  // For the MACs the complete text is compared, so the order has to be that of the supported list.
  EXPECT_EQ(Without(macs, "none"), config->MACs);
  EXPECT_EQ(0, Set(config.get(), "MACs", "anystdmac"));
  EXPECT_STREQ("hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96", config->MACs);
}

// HostCa and the server's PKI keywords read CA certificates made by
// openssl; the certificates wait in the record for the PKI object.
class CertificateKeywords : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the RSA key is made a single time. The PEM and DER files
  // hold the same certificate, which lets the tests compare what was loaded from either form and
  // offer one CA twice.
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    kvtest::CommandResult made = kvtest::RunCommand(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         dir_->file("ca.key"), "-out", dir_->file("ca.pem"), "-subj", "/CN=Test CA", "-days",
         "2"});
    ASSERT_EQ(0, made.status) << made.output;
    made = kvtest::RunCommand({"openssl", "x509", "-in", dir_->file("ca.pem"), "-outform", "DER",
                               "-out", dir_->file("ca.der")});
    ASSERT_EQ(0, made.status) << made.output;
    kvtest::WriteTextFile(dir_->file("junk.crt"), "not a certificate\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const char* name) { return dir_->file(name); }
  // Static because the suite setup fills it before any test object exists. The environment member
  // below reads it when each test object is built and would otherwise dereference a null pointer.
  static kvtest::TempDir* dir_;
  // Relative names are looked up in the user directory: here, the suite's.
  kvtest::EnvScope env_{"SSHUSERDIR", dir_->path().c_str()};
};
kvtest::TempDir* CertificateKeywords::dir_ = nullptr;

// A file that can't be used still returns 0 and only leaves a warning, so one bad certificate does
// not fail the configuration. Here the same certificate may be added twice, with each entry
// keeping its own CRL setting.
TEST_F(CertificateKeywords, HostCaTakesPemAndDerFilesAndRefusesOthersWithAWarning) {
  ConfigPtr config = Client();
  WarningRecorder warnings;
  EXPECT_EQ(0, Set(config.get(), "HostCa", File("ca.pem")));
  EXPECT_EQ(1, config->host_ca_added);
  EXPECT_EQ(0, Set(config.get(), "HostCaNoCRLs", "ca.der"));  // relative: the user directory
  EXPECT_EQ(0, Set(config.get(), "HostCa", File("junk.crt")));
  EXPECT_EQ(0, Set(config.get(), "HostCa", File("missing.crt")));
  std::vector<SshHostCaCertificateRec*> cas =
      Objects<SshHostCaCertificateRec>(config->host_ca_certificates);
  ASSERT_EQ(2u, cas.size());
  EXPECT_EQ(0, cas[0]->no_crls);
  EXPECT_EQ(1, cas[1]->no_crls);
  std::string der = kvtest::ReadTextFile(File("ca.der"));
  // Both entries equal the DER file, although the first was read from PEM: the record keeps the
  // decoded bytes.
  for (SshHostCaCertificateRec* ca : cas)
    EXPECT_EQ(der, std::string(reinterpret_cast<const char*>(ca->der), ca->len));
  EXPECT_EQ((std::vector<std::string>{
                "Could not add CA certificate " + File("junk.crt") +
                    " as a trusted CA for host authentication.",
                "Could not add CA certificate " + File("missing.crt") +
                    " as a trusted CA for host authentication."}),
            warnings.warnings());
}

// Every PKI keyword opens a new block, and the keywords after it apply to that block until the
// next one. For ExternalMapper and its timeout the first valid value in a block stays and later
// ones are passed over without a warning. So the refused "-1" does not use up the place, 30 is
// kept and 60 has no effect.
TEST_F(CertificateKeywords, PkiBlocksCollectTheirSettings) {
  kvtest::WriteTextFile(File("users.map"), "bob subject CN = Bob, O = Acme\nlonely\n");
  ConfigPtr server = Server();
  WarningRecorder warnings;
  // No block is open yet, so the keyword is ignored with a warning but still returns 0.
  EXPECT_EQ(0, Set(server.get(), "MapFile", "early.map", kS));
  EXPECT_EQ(0, Set(server.get(), "PKI", File("ca.pem"), kS));
  EXPECT_EQ(0, Set(server.get(), "MapFile", "users.map", kS));
  EXPECT_EQ(0, Set(server.get(), "MapFile", "absent.map", kS));
  EXPECT_EQ(0, Set(server.get(), "ExternalMapper", "/bin/first", kS));
  EXPECT_EQ(0, Set(server.get(), "ExternalMapper", "/bin/second", kS));
  EXPECT_EQ(1, Set(server.get(), "ExternalMapperTimeout", "-1", kS));
  EXPECT_EQ(0, Set(server.get(), "ExternalMapperTimeout", "30", kS));
  EXPECT_EQ(0, Set(server.get(), "ExternalMapperTimeout", "60", kS));
  EXPECT_EQ(0, Set(server.get(), "PKIDisableCrls", "yes", kS));
  EXPECT_EQ(0, Set(server.get(), "PKI", File("junk.crt"), kS));
  // The same CA once more: the manager has it already, so this block
  // gets none.
  EXPECT_EQ(0, Set(server.get(), "PKI", "ca.der", kS));

  // A block is created even when its certificate can't be added, hence three blocks for one usable
  // CA. The record's current block is the newest one.
  ASSERT_EQ(3u, ssh_pki_block_count(server->user_pki));
  EXPECT_EQ(ssh_pki_block_at(server->user_pki, 2), server->pki_block);
  SshPkiBlock first = ssh_pki_block_at(server->user_pki, 0);
  ASSERT_EQ(1u, first->cas.size());
  EXPECT_EQ(kvtest::ReadTextFile(File("ca.der")).size(), first->cas[0].len);
  ASSERT_EQ(1u, first->rules.size());
  EXPECT_EQ("bob", first->rules[0]->account);
  // The subject name is stored without the blanks around its separators. The bad second line of
  // the map costs only itself, and the rule from the first line stays.
  EXPECT_EQ("CN=Bob,O=Acme", first->rules[0]->dn);
  EXPECT_STREQ("/bin/first", first->external_mapper);
  EXPECT_EQ(30, first->mapper_timeout);
  EXPECT_EQ(1, first->crls_disabled);
  // The later blocks must not inherit from the first one. They keep the unset values, -1 for the
  // timeout and 0 for the CRL switch.
  for (size_t i = 1; i < 3; ++i) {
    SshPkiBlock later = ssh_pki_block_at(server->user_pki, i);
    EXPECT_TRUE(later->cas.empty());
    EXPECT_EQ(static_cast<int>(i), later->number);
    EXPECT_EQ(0, later->crls_disabled);
    EXPECT_EQ(-1, later->mapper_timeout);
  }
  // The order follows the calls. An absent map gives two messages, the first with the resolved
  // path and the second with the name as written in the configuration. The duplicate CA also gives
  // two, the reason first.
  EXPECT_EQ((std::vector<std::string>{
                "Keyword 'MapFile' mentioned before keyword 'PKI', ignoring",
                "Syntax error on line 2 of mapping file " + File("users.map") +
                    " (or ran out of memory)",
                "Could not open mapping file " + File("absent.map"),
                "Error when reading PKI mapping file absent.map",
                "Illegal ExternalMapperTimeout value '-1'.",
                "Could not add CA certificate " + File("junk.crt") + " as a trusted CA.",
                "CA certificate already in cache",
                "Could not add CA certificate ca.der as a trusted CA."}),
            warnings.warnings());
}

}  // namespace
