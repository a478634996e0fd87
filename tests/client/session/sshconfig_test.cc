// The configuration record: its keyword table, defaults, the simple setter
// kinds with their edge cases, canonicalisation and freeing.
#include "client/session/sshconfig.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshcrypto.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshnamelist.h"
#include "tests/client/session/config_test_support.h"

namespace {

using configtest::Client;
using configtest::ConfigPtr;
using configtest::Server;
using configtest::Set;
using configtest::Texts;
using configtest::WarningRecorder;

// The four kinds of configuration file a setting can come from. The tables below use them both to
// choose the record to create and as the type given to Set.
constexpr uint32_t kC = SSH_CONFIG_TYPE_CLIENT;
constexpr uint32_t kS = SSH_CONFIG_TYPE_SERVER;
constexpr uint32_t kU = SSH_CONFIG_TYPE_USER_SPEC;
constexpr uint32_t kH = SSH_CONFIG_TYPE_HOST_SPEC;

// Expected old or alternative spellings and the keyword each one leads to. The alias case also
// compares the number of aliases with 14, the number of rows here, so a new alias needs a row and
// a new count.
const struct {
  const char* alias;
  const char* target;
} kAliases[] = {
    {"AuthKbdInt.Retries", "NoOp"},       {"AuthKbdInt.Required", "NoOp"},
    {"AuthKbdInt.Optional", "NoOp"},      {"AuthKbdInt.NumOptional", "NoOp"},
    {"AuthKbdInt.Plugin", "NoOp"},        {"SecurIdGuesses", "NoOp"},
    {"FallbackToRsh", "NoOpClient"},      {"UseRsh", "NoOpClient"},
    {"RSAAuthentication", "PubkeyAuthentication"},
    {"PasswordAuthentication", "PubkeyAuthentication"},
    {"AllowX11Forwarding", "ForwardX11"}, {"X11Forwarding", "ForwardX11"},
    {"AllowAgentForwarding", "ForwardAgent"}, {"Verbose", "VerboseMode"},
};

TEST(ConfigKeywordTable, AKeywordIsTakenOnlyByTheKindsOfFileThatAcceptIt) {
  // One keyword of each scope: C client file, S main server file, U
  // user-specific and H host-specific server files.
  const struct {
    const char* keyword;
    const char* value;
    // The letters of the file kinds that accept the keyword; an empty string means that it is
    // refused everywhere.
    const char* scope;
    int32_t SshConfigRec::*field;  // where an accepted value goes (or none)
    // Compared only where the row has a field and the file kind accepts the keyword.
    int32_t expected;
  } rows[] = {
      {"Compression", "yes", "C", &SshConfigRec::Compression, 1},
      {"KeepAlive", "yes", "CS", &SshConfigRec::KeepAlive, 1},
      {"ForwardX11", "yes", "CSUH", &SshConfigRec::ForwardX11, 1},
      {"X11Forwarding", "yes", "CSUH", &SshConfigRec::ForwardX11, 1},  // an alias
      {"Ciphers", "aes128-ctr", "CSH", nullptr, 0},
      {"RequireReverseMapping", "yes", "S", &SshConfigRec::RequireReverseMapping, 1},
      {"LoginGraceTime", "90", "SH", &SshConfigRec::LoginGraceTime, 90},
      {"PermitEmptyPasswords", "yes", "SUH", &SshConfigRec::PermitEmptyPasswords, 1},
      {"NoOp", "x", "SUH", nullptr, 0},
      {"NoOpClient", "x", "C", nullptr, 0},
      {"NoSuchKeyword", "x", "", nullptr, 0},
  };
  const struct {
    char letter;
    uint32_t type;
  } kinds[] = {{'C', kC}, {'S', kS}, {'U', kU}, {'H', kH}};
  for (const auto& row : rows) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(row.keyword) + " in a " + kind.letter + " file");
      // A row's scope is searched for the letter of the file kind. LoginGraceTime has "SH", so it
      // is taken from S and H files and refused from C and U files.
      const bool accepted = std::strchr(row.scope, kind.letter) != nullptr;
      // User-specific and host-specific files are read into a server record too, so only the
      // client kind gets a client record.
      ConfigPtr config = kind.type == kC ? Client() : Server();
      // No row expects 7, so a field that still holds 7 afterwards was not written.
      if (row.field) config.get()->*row.field = 7;
      WarningRecorder warnings;
      // Set returns 0 for a value that was taken and 1 for a refusal.
      EXPECT_EQ(accepted ? 0 : 1, Set(config.get(), row.keyword, row.value, kind.type));
      if (row.field) {
        EXPECT_EQ(accepted ? row.expected : 7, config.get()->*row.field);
      }
      const std::string refused =
          std::string("Unrecognized configuration parameter '") + row.keyword + "'.";
      // Checked in both directions: a refusal must name the keyword in its warning, and an
      // accepted keyword must not bring that warning.
      EXPECT_EQ(!accepted, warnings.Joined().find(refused) != std::string::npos)
          << warnings.Joined();
    }
  }
  // Every registered keyword is found by its own name.
  ConfigPtr config = Client();
  for (const auto& row : rows) {
    // Skips the made-up keyword, which no lookup should find.
    if (!*row.scope) continue;
    const SshConfigParam* param = ssh_config_find_param(config.get(), row.keyword);
    const char* alias = ssh_config_find_alias(config.get(), row.keyword);
    // A keyword is either a parameter or an alias. X11Forwarding, for one, is found only as an
    // alias, so the name comparison below is limited to parameters.
    ASSERT_TRUE(param != nullptr || alias != nullptr) << row.keyword;
    if (param) {
      EXPECT_STREQ(row.keyword, param->name);
    }
  }
}

TEST(ConfigKeywordTable, AliasesStandForTheirKeywords) {
  ConfigPtr config = Client();
  // Catches an alias added to the program without a row in kAliases, which the loop alone would
  // miss.
  EXPECT_EQ(14u, ssh_config_alias_count(config.get()));
  for (const auto& row : kAliases) {
    const char* target = ssh_config_find_alias(config.get(), row.alias);
    ASSERT_NE(nullptr, target) << row.alias;
    EXPECT_STREQ(row.target, target);
    // The target has to be a parameter itself, so a single step always leads from an alias to its
    // setter.
    EXPECT_NE(nullptr, ssh_config_find_param(config.get(), target));
  }
}

TEST(ConfigKeywordTable, NamesAreFoundWithoutRegardToCase) {
  ConfigPtr config = Client();
  EXPECT_NE(nullptr, ssh_config_find_param(config.get(), "sTrIcThOsTkEyChEcKiNg"));
  EXPECT_NE(nullptr, ssh_config_find_alias(config.get(), "verbose"));
  // The odd spelling has to reach the setter as well as the lookup.
  EXPECT_EQ(0, Set(config.get(), "port", "2222"));
  EXPECT_STREQ("2222", config->Port);
}

TEST(ConfigDefaults, ClientAndServerRecordsDifferWhereTheyShould) {
  ConfigPtr client = Client();
  ConfigPtr server = Server();
  EXPECT_EQ(1, client->client);
  EXPECT_EQ(0, server->client);
  // The order is compared along with the names. Unlike the server, the client starts with
  // keyboard-interactive.
  EXPECT_EQ((std::vector<std::string>{"keyboard-interactive", "publickey", "password"}),
            Texts(client->allowed_authentications));
  EXPECT_EQ((std::vector<std::string>{"publickey", "password"}),
            Texts(server->allowed_authentications));
  EXPECT_EQ((std::vector<std::string>{"kerberos", "ntlm"}),
            Texts(client->gssapi_allowed_authentications));
  EXPECT_STREQ("foobar", client->Ssh1Path);
  EXPECT_STREQ("foobar too", server->Ssh1Path);
  // Some containers exist on one side only: the environment for the remote end belongs to the
  // client, the host-specific files to the server. Code that handles both kinds of record has to
  // expect null.
  EXPECT_NE(nullptr, client->remote_env);
  EXPECT_EQ(nullptr, server->remote_env);
  EXPECT_EQ(nullptr, client->user_configurations);
  EXPECT_NE(nullptr, server->host_configurations);
  EXPECT_STREQ("22", client->Port);
  EXPECT_EQ(3600u, client->RekeyIntervalSeconds);
  // The same value that the word "ask" sets, as the edge cases below show.
  EXPECT_EQ(2, client->StrictHostkeyChecking);
  EXPECT_EQ(-1, client->SftpSysLogFacility);
  EXPECT_STREQ("~", client->EscapeChar);
  EXPECT_STREQ(SSH_CONFIG_ANY_ADDRESS, client->ListenAddress);
  EXPECT_STREQ("3.2.3 Kelvarin SSH Windows Client", client->ProtocolVersionString);
  // Stays null until ssh_config_canonicalize_algs fills it in, whereas Ciphers has a value from
  // the start.
  EXPECT_EQ(nullptr, client->MACs);
  EXPECT_EQ(nullptr, client->preset_password);
}

TEST(ConfigDefaults, CiphersAreTheStandardOnesTheLibrarySupportsWithoutNone) {
  ConfigPtr config = Client();
  ASSERT_NE(nullptr, config->Ciphers);
  std::string ciphers = config->Ciphers;
  // Commas are put round the list so that "none" matches as a whole name wherever it stands,
  // including first and last, and not as a part of a longer name.
  EXPECT_EQ(std::string::npos, (',' + ciphers + ',').find(",none,"));
  EXPECT_NE(std::string::npos, ciphers.find("aes128-cbc"));
  EXPECT_NE(std::string::npos, ciphers.find("3des-cbc"));
  // Only supported names.
  size_t start = 0;
  // Walks the list by hand. For the last name find returns npos, and substr then takes the rest of
  // the text. The break has to come before start is moved on, because npos + 1 wraps round to 0
  // and the walk would begin again.
  while (start <= ciphers.size()) {
    size_t comma = ciphers.find(',', start);
    std::string name = ciphers.substr(start, comma - start);
    EXPECT_TRUE(ssh_cipher_supported(name.c_str())) << name;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// The standard lists keep their texts and name only the crypto tables'
// algorithms, spelt as the tables spell them.
TEST(ConfigDefaults, StandardListsNameTheCryptoTablesAlgorithms) {
  // Compared as whole texts, so a changed order fails as well as a changed name.
  EXPECT_STREQ(
      "aes128-cbc,3des-cbc,twofish128-cbc,cast128-cbc,twofish-cbc,blowfish-cbc,idea-cbc,"
      "aes192-cbc,aes256-cbc,twofish192-cbc,twofish256-cbc,arcfour,none",
      SSH_CONFIG_STD_CIPHERS);
  EXPECT_STREQ("hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96,none", SSH_CONFIG_STD_MACS);
  // The native name equals the given one only if the list uses the table's own spelling and not
  // another accepted name for the same algorithm.
  for (const std::string& name : ssh_name_list_split(SSH_CONFIG_STD_CIPHERS))
    EXPECT_STREQ(name.c_str(), ssh_cipher_get_native_name(name.c_str()));
  for (const std::string& name : ssh_name_list_split(SSH_CONFIG_STD_MACS))
    EXPECT_STREQ(name.c_str(), ssh_mac_get_native_name(name.c_str()));
}

TEST(ConfigCanonicalize, FillsMacsAndKeepsCiphersThatAreSet) {
  ConfigPtr config = Client();
  // The record owns its strings, so the default is released first and the replacement is allocated
  // with ssh_xstrdup, ready for the record to free.
  ssh_xfree(config->Ciphers);
  config->Ciphers = ssh_xstrdup("3des-cbc");
  ssh_config_canonicalize_algs(config.get());
  EXPECT_STREQ("3des-cbc", config->Ciphers);
  ASSERT_NE(nullptr, config->MACs);
  // The standard MAC list without its last entry, "none": an unset list must not end up allowing
  // connections without integrity protection.
  EXPECT_STREQ("hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96", config->MACs);

  ssh_xfree(config->Ciphers);
  // Null stands for "not set", which is what makes the next call fill the list in.
  config->Ciphers = nullptr;
  ssh_config_canonicalize_algs(config.get());
  ASSERT_NE(nullptr, config->Ciphers);
  // Compares only the first 19 characters, 10 for aes128-cbc, 1 for the comma and 8 for 3des-cbc,
  // because the names after them depend on what the library supports.
  EXPECT_EQ(0, std::strncmp(config->Ciphers, "aes128-cbc,3des-cbc", 19)) << config->Ciphers;
}

TEST(ConfigCanonicalize, ServerTakesIgnoreRhostsForRootWhenUnset) {
  ConfigPtr server = Server();
  EXPECT_EQ(0, Set(server.get(), "IgnoreRhosts", "yes", kS));
  ssh_config_canonicalize_algs(server.get());
  // IgnoreRootRhosts was not set, so it takes the value of IgnoreRhosts.
  EXPECT_EQ(1, server->IgnoreRootRhosts);
  ConfigPtr other = Server();
  EXPECT_EQ(0, Set(other.get(), "IgnoreRhosts", "yes", kS));
  // An explicit "no" has to survive. So the record must be able to tell a field that was never set
  // from one that was set to 0.
  EXPECT_EQ(0, Set(other.get(), "IgnoreRootRhosts", "no", kS));
  ssh_config_canonicalize_algs(other.get());
  EXPECT_EQ(0, other->IgnoreRootRhosts);
}

// Boolean keywords write their own field; only K, T and Y start a true.
TEST(ConfigSetters, BooleansWriteTheirOwnFieldAndReadTruthWords) {
  const struct {
    const char* keyword;
    // A pointer to the member, so one loop can check the same words on every field in the table
    // and catch a keyword wired to the wrong one.
    int32_t SshConfigRec::*field;
    uint32_t type;
  } fields[] = {
      {"QuietMode", &SshConfigRec::QuietMode, kC},
      {"ForwardX11", &SshConfigRec::ForwardX11, kC},
      {"ForwardAgent", &SshConfigRec::ForwardAgent, kC},
      {"KeepAlive", &SshConfigRec::KeepAlive, kC},
      {"NoDelay", &SshConfigRec::NoDelay, kC},
      {"UseSOCKS5", &SshConfigRec::UseSOCKS5, kC},
      {"GSSAPI.DelegateToken", &SshConfigRec::GSSAPI_DelegateToken, kC},
      {"Compression", &SshConfigRec::Compression, kC},
      {"Batchmode", &SshConfigRec::Batchmode, kC},
      {"AuthenticationNotify", &SshConfigRec::AuthenticationNotify, kC},
      {"DontReadStdin", &SshConfigRec::DontReadStdin, kC},
      {"GatewayPorts", &SshConfigRec::GatewayPorts, kC},
      {"ForcePTTYAllocation", &SshConfigRec::ForcePTTYAllocation, kC},
      {"TryEmptyPassword", &SshConfigRec::TryEmptyPassword, kC},
      {"AuthenticationSuccessMsg", &SshConfigRec::AuthenticationSuccessMsg, kC},
      {"TrustX11Applications", &SshConfigRec::TrustX11Applications, kC},
      {"Ssh1InternalEmulation", &SshConfigRec::Ssh1InternalEmulation, kC},
      {"Ssh1Compatibility", &SshConfigRec::Ssh1Compatibility, kC},
      {"FascistLogging", &SshConfigRec::FascistLogging, kS},
      {"UserKnownHosts", &SshConfigRec::UserKnownHosts, kS},
      {"IgnoreRhosts", &SshConfigRec::IgnoreRhosts, kS},
      {"IgnoreRootRhosts", &SshConfigRec::IgnoreRootRhosts, kS},
      {"PermitEmptyPasswords", &SshConfigRec::PermitEmptyPasswords, kS},
      {"StrictModes", &SshConfigRec::StrictModes, kS},
      {"PrintMOTD", &SshConfigRec::PrintMOTD, kS},
      {"CheckMail", &SshConfigRec::CheckMail, kS},
      {"AllowTcpForwarding", &SshConfigRec::AllowTcpForwarding, kS},
      {"HostbasedAuthForceClientHostnameDNSMatch",
       &SshConfigRec::HostbasedAuthForceClientHostnameDNSMatch, kS},
      {"RequireReverseMapping", &SshConfigRec::RequireReverseMapping, kS},
      {"ResolveClientHostName", &SshConfigRec::ResolveClientHostName, kS},
  };
  // The first letter decides, in either case: "kylla" counts as true, while "on", "1" and the
  // empty text count as false. None of these words is refused, so a misspelt value quietly means
  // no.
  const struct {
    const char* value;
    int32_t expected;
  } words[] = {{"yes", 1}, {"True", 1}, {"kylla", 1}, {"Y", 1},  {"on", 0},
               {"1", 0},   {"", 0},     {"no", 0},    {"false", 0}};
  for (const auto& f : fields) {
    ConfigPtr config = f.type == kC ? Client() : Server();
    for (const auto& w : words) {
      // Reset to a value that is neither 0 nor 1 before each word, so that a written 0 can be told
      // from a field left alone.
      config.get()->*f.field = 7;
      EXPECT_EQ(0, Set(config.get(), f.keyword, w.value, f.type));
      EXPECT_EQ(w.expected, config.get()->*f.field) << f.keyword << " " << w.value;
    }
  }
}

TEST(ConfigSetters, TextKeywordsReplaceTheirOwnField) {
  const struct {
    const char* keyword;
    // Note that keyword and field need not share a name: on the server Sshd1Path is stored in
    // Ssh1Path, the field the client fills from its own Ssh1Path keyword.
    char* SshConfigRec::*field;
    uint32_t type;
  } fields[] = {
      {"UserConfigDirectory", &SshConfigRec::UserConfigDirectory, kC},
      {"RandomSeedFile", &SshConfigRec::RandomSeedFile, kC},
      {"XauthPath", &SshConfigRec::XauthPath, kC},
      {"SocksServer", &SshConfigRec::SocksServer, kC},
      {"IdentityFile", &SshConfigRec::IdentityFile, kC},
      {"Host", &SshConfigRec::Host, kC},
      {"User", &SshConfigRec::User, kC},
      {"PasswordPrompt", &SshConfigRec::PasswordPrompt, kC},
      {"Ssh1Path", &SshConfigRec::Ssh1Path, kC},
      {"SshSignerPath", &SshConfigRec::SshSignerPath, kC},
      {"DefaultDomain", &SshConfigRec::DefaultDomain, kC},
      {"DebugLogFile", &SshConfigRec::DebugLogFile, kC},
      {"EKProvider", &SshConfigRec::EKProvider, kC},
      {"EKInitString", &SshConfigRec::EKInitString, kC},
      {"LDAPServers", &SshConfigRec::LDAPServers, kC},
      {"AuthorizationFile", &SshConfigRec::AuthorizationFile, kS},
      {"PasswdPath", &SshConfigRec::PasswdPath, kS},
      {"ExternalAuthorizationProgram", &SshConfigRec::ExternalAuthorizationProgram, kS},
      {"Sshd1Path", &SshConfigRec::Ssh1Path, kS},
      {"Sshd1ConfigFile", &SshConfigRec::Sshd1ConfigFile, kS},
      {"BannerMessageFile", &SshConfigRec::BannerMessageFile, kS},
      {"ProtocolVersionString", &SshConfigRec::ProtocolVersionString, kS},
  };
  for (const auto& f : fields) {
    ConfigPtr config = f.type == kC ? Client() : Server();
    // Set twice so that the second value is seen to replace the first and not to be joined to it,
    // unlike the host key keywords further down, which add up.
    EXPECT_EQ(0, Set(config.get(), f.keyword, "first value", f.type));
    EXPECT_EQ(0, Set(config.get(), f.keyword, "second", f.type));
    ASSERT_NE(nullptr, config.get()->*f.field) << f.keyword;
    EXPECT_STREQ("second", config.get()->*f.field) << f.keyword;
  }
}

// One row per edge case of the setter kinds: the value, whether it is
// taken, the field afterwards and the warning.
TEST(ConfigSetters, EdgeCasesOfTheSetterKinds) {
  // Port keeps its text but judges the leading number: "22ab" passes as 22 and stays "22ab", while
  // 0 and 65536 fall outside 1 to 65535. The value 4294967318 is 2^32 + 22, which would pass as
  // port 22 if it were cut to 32 bits before the range check.
  const struct {
    uint32_t type;
    const char* keyword;
    // Byte counts for rekeying follow C notation: 0x100 is 256 and 010 is octal, so 8. Plain
    // numbers skip leading spaces and a plus sign, so " +5" is 5. Text without a number, such as
    // "junk", counts as 0 and is still taken.
    const char* value;
    // Values that are too large are treated in two ways. Numbers are cut to the field's limit and
    // taken: 4294967295 for RekeyIntervalSeconds, 2147483647 for MaxConnections. Times with a unit
    // are refused: 99999999w times 604,800 seconds a week does not fit in 32 bits, while 2m is
    // taken as 120.
    int result;
    // Turns the field into text, so that strings, signed and unsigned numbers fit into one table.
    // The rows for keywords without a field of interest return an empty string.
    std::string (*field)(SshConfig);
    // In a row with a refused value this is the value the record had before, such as port 22 or
    // compression level -1, which shows that a refusal leaves the field alone.
    const char* expected;
    // A warning does not imply a refusal: deprecated keywords such as SshPAMClientPath warn and
    // still return 0, while aliases of the NoOp keywords are taken without a word.
    const char* warning;  // "" for none
  } cases[] = {
      {kC, "Port", "22ab", 0, [](SshConfig c) { return std::string(c->Port); }, "22ab", ""},
      {kC, "Port", "0", 1, [](SshConfig c) { return std::string(c->Port); }, "22",
       "Ignoring illegal port number 0"},
      {kC, "Port", "65536", 1, [](SshConfig c) { return std::string(c->Port); }, "22",
       "Ignoring illegal port number 65536"},
      {kC, "Port", "4294967318", 1, [](SshConfig c) { return std::string(c->Port); }, "22",
       "Ignoring illegal port number 4294967318"},
      {kC, "Port", "65535", 0, [](SshConfig c) { return std::string(c->Port); }, "65535", ""},
      {kC, "CompressionLevel", "0", 1,
       [](SshConfig c) { return std::to_string(c->CompressionLevel); }, "-1",
       "Ignoring illegal value 0 for CompressionLevel"},
      {kC, "CompressionLevel", "10", 1,
       [](SshConfig c) { return std::to_string(c->CompressionLevel); }, "-1",
       "Ignoring illegal value 10 for CompressionLevel"},
      {kC, "CompressionLevel", "9", 0,
       [](SshConfig c) { return std::to_string(c->CompressionLevel); }, "9", ""},
      {kC, "RekeyIntervalBytes", "0x100", 0,
       [](SshConfig c) { return std::to_string(c->RekeyIntervalBytes); }, "256", ""},
      {kC, "RekeyIntervalBytes", "010", 0,
       [](SshConfig c) { return std::to_string(c->RekeyIntervalBytes); }, "8", ""},
      {kC, "RekeyIntervalSeconds", "99999999999", 0,
       [](SshConfig c) { return std::to_string(c->RekeyIntervalSeconds); }, "4294967295", ""},
      {kC, "RekeyIntervalSeconds", "junk", 0,
       [](SshConfig c) { return std::to_string(c->RekeyIntervalSeconds); }, "0", ""},
      {kC, "StrictHostkeyChecking", "ASK", 0,
       [](SshConfig c) { return std::to_string(c->StrictHostkeyChecking); }, "2", ""},
      {kC, "StrictHostkeyChecking", "yes", 0,
       [](SshConfig c) { return std::to_string(c->StrictHostkeyChecking); }, "1", ""},
      {kC, "StrictHostkeyChecking", "askme", 0,
       [](SshConfig c) { return std::to_string(c->StrictHostkeyChecking); }, "0", ""},
      {kS, "PermitRootLogin", "NoPwd", 0,
       [](SshConfig c) { return std::to_string(c->PermitRootLogin); }, "2", ""},
      {kS, "PermitRootLogin", "no", 0,
       [](SshConfig c) { return std::to_string(c->PermitRootLogin); }, "0", ""},
      {kC, "Ssh1AgentCompatibility", "SSH2", 0,
       [](SshConfig c) { return std::to_string(c->Ssh1AgentCompatibility); }, "2", ""},
      {kC, "Ssh1AgentCompatibility", "traditional", 0,
       [](SshConfig c) { return std::to_string(c->Ssh1AgentCompatibility); }, "1", ""},
      {kC, "Ssh1AgentCompatibility", "both", 1,
       [](SshConfig c) { return std::to_string(c->Ssh1AgentCompatibility); }, "0",
       "Bad Ssh1AgentCompatibility definition \"both\""},
      {kC, "EscapeChar", "None", 0, [](SshConfig c) { return std::string(c->EscapeChar); }, "",
       ""},
      {kC, "EscapeChar", "^", 0, [](SshConfig c) { return std::string(c->EscapeChar); }, "^",
       ""},
      {kC, "GoBackground", "oneshot", 0,
       [](SshConfig c) {
         // Two flags are joined into one text. The value "oneshot" sets both, giving "11".
         return std::to_string(c->GoBackground) + std::to_string(c->one_shot_forwarding);
       },
       "11", ""},
      {kC, "GoBackground", "yes", 0,
       [](SshConfig c) {
         // A plain "yes" goes to the background without one-shot forwarding, giving "10".
         return std::to_string(c->GoBackground) + std::to_string(c->one_shot_forwarding);
       },
       "10", ""},
      {kS, "ListenAddress", "ANY", 0, [](SshConfig c) { return std::string(c->ListenAddress); },
       SSH_CONFIG_ANY_ADDRESS, ""},
      {kS, "ListenAddress", "192.0.2.1", 0,
       [](SshConfig c) { return std::string(c->ListenAddress); }, "192.0.2.1", ""},
      {kS, "PasswordGuesses", "-1", 1,
       [](SshConfig c) { return std::to_string(c->PasswordGuesses); }, "3",
       "Ignoring illegal value -1 for PasswordGuesses"},
      {kS, "LoginGraceTime", "0", 0,
       [](SshConfig c) { return std::to_string(c->LoginGraceTime); }, "0", ""},
      {kS, "MaxConnections", "99999999999", 0,
       [](SshConfig c) { return std::to_string(c->MaxConnections); }, "2147483647", ""},
      {kC, "NumberOfPasswordPrompts", " +5", 0,
       [](SshConfig c) { return std::to_string(c->NumberOfPasswordPrompts); }, "5", ""},
      {kS, "IdleTimeout", "2m", 0, [](SshConfig c) { return std::to_string(c->IdleTimeout); },
       "120", ""},
      {kS, "IdleTimeout", "99999999w", 1,
       [](SshConfig c) { return std::to_string(c->IdleTimeout); }, "0",
       "Illegal IdleTimeout value '99999999w'."},
      {kS, "IdleTimeout", "5x", 1, [](SshConfig c) { return std::to_string(c->IdleTimeout); },
       "0", "Illegal IdleTimeout value '5x'."},
      {kC, "Ssh1MaskPasswordLength", "yes", 0,
       [](SshConfig c) { return std::to_string(c->Ssh1MaskPasswordLength); }, "0", ""},
      {kC, "Ssh1MaskPasswordLength", "no", 0,
       [](SshConfig c) { return std::to_string(c->Ssh1MaskPasswordLength); }, "1", ""},
      {kC, "PasswordAuthentication", "yes", 0, [](SshConfig) { return std::string(); }, "",
       "Configuration option PasswordAuthentication is deprecated."},
      {kS, "SshPAMClientPath", "/x", 0, [](SshConfig) { return std::string(); }, "",
       "Configuration option SshPAMClientPath is deprecated."},
      {kS, "AuthKbdInt.Retries", "5", 0, [](SshConfig) { return std::string(); }, "", ""},
      {kC, "UseRsh", "yes", 0, [](SshConfig) { return std::string(); }, "", ""},
      {kC, "NoSuchKeyword", "1", 1, [](SshConfig) { return std::string(); }, "",
       "Unrecognized configuration parameter 'NoSuchKeyword'."},
      {kS, "Host", "example", 1, [](SshConfig c) { return std::string(c->Host ? c->Host : "-"); },
       "-", "Unrecognized configuration parameter 'Host'."},
      {kU, "AllowUsers", "ann", 1,
       [](SshConfig c) { return std::to_string(c->AllowUsers != nullptr); }, "0",
       "Unrecognized configuration parameter 'AllowUsers'."},
      {kC, "AllowX11Forwarding", "no", 0,
       [](SshConfig c) { return std::to_string(c->ForwardX11); }, "0", ""},
  };
  // Each row gets a fresh record and a fresh recorder, so no value or warning carries over and the
  // warning count belongs to that row alone.
  for (const auto& row : cases) {
    // Everything but the client kind uses a server record, including the user-specific row.
    ConfigPtr config = row.type == kC ? Client() : Server();
    WarningRecorder warnings;
    EXPECT_EQ(row.result, Set(config.get(), row.keyword, row.value, row.type))
        << row.keyword << " " << row.value;
    EXPECT_EQ(row.expected, row.field(config.get())) << row.keyword << " " << row.value;
    if (*row.warning) {
      // An assertion, because the next line reads the first element and the list must not be
      // empty.
      ASSERT_EQ(1u, warnings.warnings().size()) << row.keyword << " " << row.value;
      EXPECT_EQ(row.warning, warnings.warnings()[0]);
    } else {
      EXPECT_TRUE(warnings.warnings().empty()) << warnings.Joined();
    }
  }
}

TEST(ConfigSetters, ValueNumberAndFlag) {
  // Each text is read both ways. The number skips spaces, takes a sign and stops at the first
  // other character, so "  -7x" is -7; a word gives 0. Numbers too large for an int are held at
  // INT_MAX or INT_MIN instead of wrapping. The flag is 1 just for a first letter K, T or Y, so
  // "42" gives 0.
  const struct {
    const char* value;
    int number;
    int flag;
  } cases[] = {
      {"42", 42, 0},          {"  -7x", -7, 0},   {"+3", 3, 0},   {"", 0, 0},
      {"Kylla", 0, 1},        {"t", 0, 1},        {"yes", 0, 1},  {"no", 0, 0},
      {"99999999999", INT_MAX, 0}, {"-99999999999", INT_MIN, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.number, ssh_config_value_number(c.value)) << c.value;
    EXPECT_EQ(c.flag, ssh_config_value_flag(c.value)) << c.value;
  }
}

TEST(ConfigSetters, FipsModeSwitchesTheCryptoPolicy) {
  ConfigPtr config = Client();
  // The policy belongs to the whole process and not to the record, so the value found here is put
  // back at the end; otherwise later tests would run under the mode left behind by this one.
  const int before = ssh_pytra_get_fips_mode();
  EXPECT_EQ(0, Set(config.get(), "FipsMode", "yes"));
  EXPECT_EQ(1, config->FipsMode);
  // The setter has to do two things: store the field and switch the library at once.
  EXPECT_EQ(1, ssh_pytra_get_fips_mode());
  EXPECT_EQ(0, Set(config.get(), "FipsMode", "no"));
  EXPECT_EQ(0, ssh_pytra_get_fips_mode());
  ssh_pytra_set_fips_mode(before);
}

TEST(ConfigSetters, VerboseRaisesTheDebugLevelAndClearsModulesWhenOff) {
  ConfigPtr config = Client();
  // Debug levels are shared by the whole process, so the case starts from an empty setting and
  // clears it again at the end.
  ssh_debug_set_level_string("");
  ssh_debug_set_module_level("Other*", 9);
  // Switched on through the alias and off through the real keyword, so both ways to the setter are
  // covered.
  EXPECT_EQ(0, Set(config.get(), "Verbose", "yes"));
  EXPECT_EQ(1, config->VerboseMode);
  // Verbose means level 2 for every module: messages at level 2 pass and those at level 3 do not.
  EXPECT_TRUE(ssh_debug_enabled("AnyModule", 2));
  EXPECT_FALSE(ssh_debug_enabled("AnyModule", 3));
  // Sets the module's own level again just before switching off, so that there is certainly one to
  // clear whatever "yes" did to the earlier one.
  ssh_debug_set_module_level("Other*", 9);
  EXPECT_EQ(0, Set(config.get(), "VerboseMode", "no"));
  EXPECT_EQ(0, config->VerboseMode);
  // The pattern "Other*" would let this module through at level 9, so a false answer shows that
  // its entry is gone and not just the general level.
  EXPECT_FALSE(ssh_debug_enabled("OtherModule", 9));
  ssh_debug_set_level_string("");
}

TEST(ConfigSetters, HostKeyKeywordsAreGatheredForTheServer) {
  ConfigPtr server = Server();
  WarningRecorder warnings;
  // A repeated HostKeyFile adds an entry instead of replacing the first: two lines give a count of
  // 2, and index 1 is the later one.
  EXPECT_EQ(0, Set(server.get(), "HostKeyFile", "hostkey", kS));
  EXPECT_EQ(0, Set(server.get(), "HostKeyFile", "hostkey2", kS));
  EXPECT_EQ(0, Set(server.get(), "PublicHostKeyFile", "hostkey.pub", kS));
  EXPECT_EQ(0, Set(server.get(), "HostCertificateFile", "host.crt", kS));
  EXPECT_EQ(0, Set(server.get(), "HostkeyEkProvider", "p11", kS));
  EXPECT_EQ(0, Set(server.get(), "HostkeyEKInitString", "slot=1", kS));
  EXPECT_EQ(0, Set(server.get(), "HostkeyEKTimeOut", "1m", kS));
  // The refused value must leave the earlier "1m" in place, so the timeout read below is still 60
  // seconds.
  EXPECT_EQ(1, Set(server.get(), "HostkeyEKTimeOut", "-5", kS));
  // Borrowed from the record, which stays the owner, so the test does not free it.
  SshHostKeyList keys = server->host_keys;
  EXPECT_EQ(2u, ssh_host_key_list_count(keys, "private"));
  EXPECT_STREQ("hostkey2", ssh_host_key_list_get(keys, "private", 1));
  EXPECT_STREQ("hostkey.pub", ssh_host_key_list_get(keys, "public", 0));
  EXPECT_STREQ("host.crt", ssh_host_key_list_get(keys, "certificate", 0));
  EXPECT_STREQ("p11", ssh_host_key_list_get(keys, "provider", 0));
  EXPECT_STREQ("slot=1", ssh_host_key_list_get(keys, "initstring", 0));
  EXPECT_EQ(60, ssh_host_key_list_external_timeout(keys));
  // Exactly one warning, from the negative timeout; the seven accepted settings before it must
  // stay silent.
  ASSERT_EQ(1u, warnings.warnings().size());
  EXPECT_EQ("Illegal HostkeyEKTimeOut value '-5'.", warnings.warnings()[0]);
}

TEST(ConfigFree, AnEmptyRecordAndAFullOneFreeCleanly) {
  // Null is accepted, so cleanup code need not check for it.
  ssh_config_free(nullptr);
  // A client record that no keyword has touched since it was allocated, freed while its optional
  // parts are still unset.
  SshConfig bare = ssh_client_config_allocate();
  ssh_config_free(bare);

  // Fills as many kinds of owned data as it can: plain text, forwards, the remote environment and
  // algorithm names. The release happens when the pointer goes out of scope, so a fault would show
  // as a crash or a memory checker's report and not as a failed expectation.
  ConfigPtr config = Client();
  config->preset_password = ssh_xstrdup("secret password");
  EXPECT_EQ(0, Set(config.get(), "LocalForward", "2222:host:22"));
  EXPECT_EQ(0, Set(config.get(), "RemoteForward", "8080:localhost:80"));
  EXPECT_EQ(0, Set(config.get(), "SetRemoteEnv", "LANG=C"));
  EXPECT_EQ(0, Set(config.get(), "MACs", "hmac-sha1"));
  // The server record adds the parts that a client does not have, such as host lists, forwarding
  // rules and user-specific files.
  ConfigPtr server = Server();
  EXPECT_EQ(0, Set(server.get(), "AllowHosts", "a,b", kS));
  EXPECT_EQ(0, Set(server.get(), "ForwardACL", "allow local a b", kS));
  EXPECT_EQ(0, Set(server.get(), "UserSpecificConfig", "ann ann.conf", kS));
  // A writable array and not a literal, so the name can be passed as a mutable buffer.
  char name[] = "subsystem-sftp";
  SshMetaConfig meta{1, 1, 1};
  // Calls the setter directly, because this case supplies its own SshMetaConfig. Subsystem names
  // are open-ended: the part after "subsystem-" is chosen by whoever writes the file.
  EXPECT_EQ(0, ssh_config_set_parameter(server.get(), &meta, name, "internal", kS));
}

}  // namespace
