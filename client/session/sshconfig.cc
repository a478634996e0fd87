// The configuration record: allocation with the defaults, the keyword and
// alias tables, the simple setter kinds, canonicalisation and freeing.
#include "client/session/sshconfig.h"
#include "client/session/sshpki.h"

#include <stddef.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "client/session/sshconfig_internal.h"
#include "client/settings/sshappcommon.h"
#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshcrypto.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshnamelist.h"

// Builds a client or server configuration record, fills it with defaults and lets keywords change
// it through a per-record table of setters. Allocation binds each keyword to the address of its
// field in that record, so a setter gets a plain pointer and need not know the record's layout. A
// lookup takes a keyword, or an alias that leads to one, and yields the entry holding setter,
// field and flags. After the keywords are applied, ssh_config_canonicalize_algs fills what is
// still open and prepares a server's PKI. ssh_config_free then releases the tables, texts, lists,
// PKI state and finally the record.
#define SSH_DEBUG_MODULE "SshConfig"

// What the host-key keywords of a server configuration gathered.
struct SshHostKeyListRec {
  // The vectors keep their values in the order the keywords came, duplicates included. Nothing
  // here ties an entry of one vector to an entry of another.
  std::vector<std::string> private_keys;
  std::vector<std::string> public_keys;
  std::vector<std::string> certificates;
  std::vector<std::string> providers;
  std::vector<std::string> init_strings;
  // Stays -1 until a timeout keyword is accepted. Zero is a value a configuration can set, so it
  // can't stand for "not set".
  int32_t external_timeout = -1;
};

namespace sshconfig {

// Rotates the sum left by 17 bits and adds the next character in lower case, so names differing
// only in ASCII case hash alike. For "ab" or "AB": 97 after the first letter, then 97 * 131072 +
// 98 = 12714082. An empty name gives 0.
uint32_t NameHash(const char* key) {
  uint32_t h = 0;
  for (const char* p = key; *p; ++p) {
    // The cast to signed char makes bytes from 0x80 up count as negative on every platform,
    // whatever the sign of plain char. Byte 0xFF adds 0xFFFFFFFF, that is, it subtracts 1.
    signed char c = static_cast<signed char>(
        (*p >= 'A' && *p <= 'Z') ? *p - 'A' + 'a' : *p);
    // The arithmetic is unsigned, so overflow wraps modulo 2^32 and is well defined.
    h = ((h << 17) | (h >> 15)) + static_cast<uint32_t>(static_cast<int32_t>(c));
  }
  return h;
}

// Has to agree with CaseEqual: keys that compare equal must hash equal, or lookups would miss
// them. Both fold just A to Z, so a change to the folding belongs in both places.
size_t CaseHash::operator()(const std::string& key) const { return NameHash(key.c_str()); }

// Folds ASCII letters by hand instead of calling tolower, which keeps the result independent of
// the process locale. Different lengths end the comparison early and make the shared index valid
// for both strings.
bool CaseEqual::operator()(const std::string& a, const std::string& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The slot owns its text. The old text is freed before the new one is copied, so value must not
// point into the text the slot holds now. A null value leaves the slot null.
void ReplaceText(char** slot, const char* value) {
  ssh_xfree(*slot);
  *slot = value ? ssh_xstrdup(value) : nullptr;
}

// Element destructor in the form the containers expect; NewTextList hands it to its lists.
void DestroyText(void* object, void* context) {
  (void)context;
  ssh_xfree(object);
}

// Compiles in the application's global regex context and hands the raw pattern over to the Regex
// wrapper, so callers don't free it themselves.
Regex Compile(const char* pattern, int syntax) {
  return Regex(ssh_regex_create(ssh_app_get_global_regex_context(), pattern, syntax));
}

// The library returns a separate text that must be freed, so it is copied into the result first. A
// group that took no part in the match and one that matched nothing both give an empty string;
// pass present when the difference matters.
std::string Submatch(const Regex& regex, int n, bool* present) {
  char* text = ssh_regex_get_submatch(regex.get(), n);
  if (present) *present = text != nullptr;
  std::string result = text ? text : "";
  ssh_xfree(text);
  return result;
}

namespace {

// --- setter kinds that need nothing but the value -------------------------

const char* TrueFalse(int flag) { return flag ? "TRUE" : "FALSE"; }

// Setters share one signature: value is the word as text, number and flag are its readings as
// integer and as yes/no, and field is the address bound in RegisterKeywords. They return 0 when
// the keyword is accepted and 1 when it is refused, in which case the field keeps its earlier
// value.
SSH_CONFIG_SETTER(SetText) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  SSH_DEBUG(4, ("Setting variable '%s' to '%s'.", name, value));
  ReplaceText(static_cast<char**>(field), value);
  return 0;
}

// Stores like SetText but writes no debug line, so the values of keywords such as EKInitString
// don't reach the debug log from here.
SSH_CONFIG_SETTER(SetQuietText) {
  (void)config, (void)metaconfig, (void)name, (void)number, (void)flag;
  ReplaceText(static_cast<char**>(field), value);
  return 0;
}

SSH_CONFIG_SETTER(SetBoolean) {
  (void)config, (void)metaconfig, (void)value, (void)number;
  SSH_DEBUG(4, ("Setting variable '%s' to '%s'.", name, TrueFalse(flag)));
  *static_cast<int32_t*>(field) = flag ? 1 : 0;
  return 0;
}

// For fields whose meaning is the reverse of their keyword: a true flag stores 0 and a false one
// stores 1. The debug line shows the stored value, not the configured word.
SSH_CONFIG_SETTER(SetNegatedBoolean) {
  (void)config, (void)metaconfig, (void)value, (void)number;
  SSH_DEBUG(4, ("Setting variable '%s' to '%s'.", name, TrueFalse(!flag)));
  *static_cast<int32_t*>(field) = flag ? 0 : 1;
  return 0;
}

// Acts beyond the record: the debug level belongs to the process, so setting this in one
// configuration changes the output of the others too.
SSH_CONFIG_SETTER(SetVerbose) {
  (void)config, (void)metaconfig, (void)value, (void)number;
  SSH_DEBUG(2, ("Setting variable '%s' to '%s'.", name, TrueFalse(flag)));
  *static_cast<int32_t*>(field) = flag ? 1 : 0;
  // The message above is emitted before the level changes, so whether it appears depends on the
  // level that was in force until now.
  if (flag)
    ssh_debug_set_level_string("2");
  else
    ssh_debug_clear_modules();
  return 0;
}

// Switches the crypto library's mode at once, through a call that takes no configuration. The
// field merely records the last choice.
SSH_CONFIG_SETTER(SetFips) {
  (void)config, (void)metaconfig, (void)value, (void)number;
  SSH_DEBUG(2, ("Setting variable '%s' to '%s'.", name, TrueFalse(flag)));
  *static_cast<int32_t*>(field) = flag ? 1 : 0;
  ssh_pytra_set_fips_mode(flag ? 1 : 0);
  return 0;
}

// An unsigned 32-bit number in decimal, "0x" hexadecimal or "0" octal;
// larger numbers (and negative ones) are held at the largest value.
SSH_CONFIG_SETTER(SetNumber) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  // strtoull sets errno on overflow but doesn't clear it on success, so a stale ERANGE would
  // otherwise turn a good number into the largest value.
  errno = 0;
  // Base 0 picks the radix from the prefix: "16" and "0x10" give 16, "010" gives 8. Text without
  // digits gives 0.
  unsigned long long n = strtoull(value, nullptr, 0);
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  // The sign is tested separately because strtoull accepts a minus and negates in unsigned
  // arithmetic: "-18446744073709551615" would come back as 1 with no error. With the tests, "-5"
  // and "4294967296" both become 4294967295.
  if (*p == '-' || errno == ERANGE || n > UINT32_MAX) n = UINT32_MAX;
  SSH_DEBUG(4, ("Setting variable '%s' to '%llu'.", name, n));
  *static_cast<uint32_t*>(field) = static_cast<uint32_t>(n);
  return 0;
}

// Works on the integer already read from the value. Zero is accepted; a negative number leaves the
// field as it was and returns 1.
SSH_CONFIG_SETTER(SetNonNegative) {
  (void)config, (void)metaconfig, (void)value, (void)flag;
  if (number < 0) {
    ssh_warning("Ignoring illegal value %d for %s", number, name);
    return 1;
  }
  SSH_DEBUG(4, ("Setting variable '%s' to '%d'.", name, number));
  *static_cast<int32_t*>(field) = number;
  return 0;
}

// Accepts 1 to 9, so the default of -1 from ssh_config_allocate can't be chosen through the
// keyword.
SSH_CONFIG_SETTER(SetCompressionLevel) {
  (void)config, (void)metaconfig, (void)value, (void)flag;
  if (number < 1 || number > 9) {
    ssh_warning("Ignoring illegal value %d for %s", number, name);
    return 1;
  }
  *static_cast<int32_t*>(field) = number;
  return 0;
}

// The range is checked on the integer but the text is stored, since the port field is a string. 1
// and 65535 pass, 0 and 65536 are refused.
SSH_CONFIG_SETTER(SetPort) {
  (void)config, (void)metaconfig, (void)name, (void)flag;
  if (number < 1 || number > 65535) {
    ssh_warning("Ignoring illegal port number %s", value);
    return 1;
  }
  ReplaceText(static_cast<char**>(field), value);
  return 0;
}

// Three states in one integer: "ask" gives 2, otherwise yes gives 1 and no gives 0. The word is
// compared first because the flag can carry just two of them.
SSH_CONFIG_SETTER(SetHostKeyChecking) {
  (void)config, (void)metaconfig, (void)name, (void)number;
  *static_cast<int32_t*>(field) = SameWord(value, "ask") ? 2 : (flag ? 1 : 0);
  return 0;
}

// Same scheme as SetHostKeyChecking, with "nopwd" as the third state: 2 for that word, else 1 or 0
// from the flag.
SSH_CONFIG_SETTER(SetRootLogin) {
  (void)config, (void)metaconfig, (void)name, (void)number;
  *static_cast<int32_t*>(field) = SameWord(value, "nopwd") ? 2 : (flag ? 1 : 0);
  return 0;
}

// Unlike the yes/no setters, an unknown word is an error here: the mode stays as it was and 1 is
// returned. The modes are 0 for "none", 1 for "traditional" and 2 for "ssh2".
SSH_CONFIG_SETTER(SetSsh1AgentMode) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  int32_t mode;
  if (SameWord(value, "none")) {
    mode = 0;
  } else if (SameWord(value, "traditional")) {
    mode = 1;
  } else if (SameWord(value, "ssh2")) {
    mode = 2;
  } else {
    ssh_warning("Bad %s definition \"%s\"", name, value);
    return 1;
  }
  *static_cast<int32_t*>(field) = mode;
  return 0;
}

// Translates the word "none" before storing, so it isn't kept as literal text. Other values are
// stored whole, not cut to one character.
SSH_CONFIG_SETTER(SetEscapeChar) {
  (void)config, (void)metaconfig, (void)name, (void)number, (void)flag;
  ReplaceText(static_cast<char**>(field), SameWord(value, "none") ? "" : value);
  return 0;
}

// Needs the record besides its own field, because "oneshot" turns on two settings: going to the
// background and one_shot_forwarding.
SSH_CONFIG_SETTER(SetBackground) {
  (void)metaconfig, (void)name, (void)number;
  if (SameWord(value, "oneshot")) {
    *static_cast<int32_t*>(field) = 1;
    config->one_shot_forwarding = 1;
  } else {
    *static_cast<int32_t*>(field) = flag ? 1 : 0;
  }
  return 0;
}

// The word "any" becomes the same constant that ssh_config_allocate uses as the default, so both
// ways of asking for every address store the same text.
SSH_CONFIG_SETTER(SetListenAddress) {
  (void)config, (void)metaconfig, (void)name, (void)number, (void)flag;
  ReplaceText(static_cast<char**>(field), SameWord(value, "any") ? SSH_CONFIG_ANY_ADDRESS : value);
  return 0;
}

// Maps a kind name to its vector and is shared by the setters and the public query functions.
// Kinds are compared with exact case. A null list or an unknown kind gives null, which the query
// functions turn into an empty answer.
std::vector<std::string>* HostKeySlot(SshHostKeyList list, const char* kind) {
  if (!list) return nullptr;
  if (std::strcmp(kind, "private") == 0) return &list->private_keys;
  if (std::strcmp(kind, "public") == 0) return &list->public_keys;
  if (std::strcmp(kind, "certificate") == 0) return &list->certificates;
  if (std::strcmp(kind, "provider") == 0) return &list->providers;
  if (std::strcmp(kind, "initstring") == 0) return &list->init_strings;
  return nullptr;
}

// Dereferences the slot unchecked, so kind must be one of the five names HostKeySlot knows and
// host_keys must exist, which holds from allocation until ssh_config_free_pki. The value is copied
// and appended, so a repeated keyword adds an entry instead of replacing one.
int AddHostKeyEntry(SshConfig config, const char* kind, const char* value) {
  HostKeySlot(config->host_keys, kind)->push_back(value);
  return 0;
}

// The host key setters ignore field: their keywords share the host_keys offset, and the kind
// string selects the vector instead.
SSH_CONFIG_SETTER(SetHostKeyFile) {
  (void)metaconfig, (void)name, (void)number, (void)flag, (void)field;
  return AddHostKeyEntry(config, "private", value);
}
SSH_CONFIG_SETTER(SetPublicHostKeyFile) {
  (void)metaconfig, (void)name, (void)number, (void)flag, (void)field;
  return AddHostKeyEntry(config, "public", value);
}
SSH_CONFIG_SETTER(SetHostCertificate) {
  (void)metaconfig, (void)name, (void)number, (void)flag, (void)field;
  return AddHostKeyEntry(config, "certificate", value);
}
SSH_CONFIG_SETTER(SetHostKeyProvider) {
  (void)metaconfig, (void)name, (void)number, (void)flag, (void)field;
  return AddHostKeyEntry(config, "provider", value);
}
SSH_CONFIG_SETTER(SetHostKeyInitString) {
  (void)metaconfig, (void)name, (void)number, (void)flag, (void)field;
  return AddHostKeyEntry(config, "initstring", value);
}

// A negative result from the time parser marks a bad value; it is refused with a warning and the
// earlier timeout stays.
SSH_CONFIG_SETTER(SetHostKeyTimeout) {
  (void)metaconfig, (void)number, (void)flag, (void)field;
  int64_t seconds = ssh_config_parse_time_value(value);
  if (seconds < 0) {
    ssh_warning("Illegal %s value '%s'.", name, value);
    return 1;
  }
  config->host_keys->external_timeout = static_cast<int32_t>(seconds);
  return 0;
}

// Returns 0, so a keyword without effect still counts as accepted. It leaves no more than a debug
// line, while SetDeprecated gives a warning.
SSH_CONFIG_SETTER(SetIgnored) {
  (void)config, (void)metaconfig, (void)value, (void)number, (void)flag, (void)field;
  SSH_DEBUG(2, ("Silently ignoring %s.", name));
  return 0;
}

// Warns but returns 0, so an old configuration that still has the keyword isn't rejected because
// of it.
SSH_CONFIG_SETTER(SetDeprecated) {
  (void)config, (void)metaconfig, (void)value, (void)number, (void)flag, (void)field;
  ssh_warning("Configuration option %s is deprecated.", name);
  return 0;
}

// --- the tables -----------------------------------------------------------

constexpr uint32_t C = SSH_CONFIG_TYPE_CLIENT;
// Flag bits for the table below. They are combined with | to name the kinds of configuration a
// keyword belongs to; S | H, for example, covers the server and host-specific kinds.
constexpr uint32_t S = SSH_CONFIG_TYPE_SERVER;
constexpr uint32_t U = SSH_CONFIG_TYPE_USER_SPEC;
constexpr uint32_t H = SSH_CONFIG_TYPE_HOST_SPEC;
// Negative because 0 is a valid offset, that of the record's first member.
constexpr ptrdiff_t kNoField = -1;

// One row of the static table. It holds an offset rather than an address, since the same row
// serves every record; RegisterKeywords turns it into an address.
struct KeywordDef {
  const char* name;
  ptrdiff_t offset;
  uint32_t flags;
  SshConfigSetter setter;
};

// Turns a member name into its offset in SshConfigRec. Defined for the table alone and removed
// right after it.
#define F(member) static_cast<ptrdiff_t>(offsetof(SshConfigRec, member))

// Field and setter must fit together: the field travels as void*, so the compiler can't catch a
// SetBoolean row that points at a char*. SetText needs a char* field, SetBoolean an int32_t,
// SetNumber a uint32_t. Several rows may share one field, as the host key rows do, but a repeated
// name trips the assertion in RegisterKeywords.
const KeywordDef kKeywords[] = {
    {"NoOp", kNoField, S | U | H, SetIgnored},
    {"NoOpClient", kNoField, C, SetIgnored},
    {"VerboseMode", F(VerboseMode), C | S | U | H, SetVerbose},
    {"UserConfigDirectory", F(UserConfigDirectory), C | S | U | H, SetText},
    {"AllowedAuthentications", F(allowed_authentications), C | S | U | H, SetMethodList},
    {"QuietMode", F(QuietMode), C | S | U | H, SetBoolean},
    {"RekeyIntervalBytes", F(RekeyIntervalBytes), C | S | U | H, SetNumber},
    {"RekeyIntervalSeconds", F(RekeyIntervalSeconds), C | S | U | H, SetNumber},
    {"ForwardX11", F(ForwardX11), C | S | U | H, SetBoolean},
    {"ForwardAgent", F(ForwardAgent), C | S | U | H, SetBoolean},
    {"Ciphers", F(Ciphers), C | S | H, SetAlgorithmList},
    {"MACs", F(MACs), C | S | H, SetAlgorithmList},
    {"RandomSeedFile", F(RandomSeedFile), C | S, SetText},
    {"Port", F(Port), C | S, SetPort},
    {"KeepAlive", F(KeepAlive), C | S, SetBoolean},
    {"NoDelay", F(NoDelay), C | S, SetBoolean},
    {"XauthPath", F(XauthPath), C | S, SetText},
    {"SocksServer", F(SocksServer), C | S, SetText},
    {"UseSOCKS5", F(UseSOCKS5), C | S, SetBoolean},
    {"GSSAPI.AllowedMethods", F(gssapi_allowed_authentications), C | S, SetGssapiMethodList},
    {"GSSAPI.DelegateToken", F(GSSAPI_DelegateToken), C | S, SetBoolean},
    {"AuthorizationFile", F(AuthorizationFile), S | U | H, SetText},
    {"FascistLogging", F(FascistLogging), S | U | H, SetBoolean},
    {"RequiredAuthentications", F(required_authentications), S | U | H, SetMethodList},
    {"SysLogFacility", F(SysLogFacility), S | U | H, SetFacility},
    {"SftpSysLogFacility", F(SftpSysLogFacility), S | U | H, SetFacility},
    {"UserKnownHosts", F(UserKnownHosts), S | U | H, SetBoolean},
    {"IgnoreRhosts", F(IgnoreRhosts), S | U | H, SetBoolean},
    {"IgnoreRootRhosts", F(IgnoreRootRhosts), S | U | H, SetBoolean},
    {"PermitEmptyPasswords", F(PermitEmptyPasswords), S | U | H, SetBoolean},
    {"StrictModes", F(StrictModes), S | U | H, SetBoolean},
    {"PrintMOTD", F(PrintMOTD), S | U | H, SetBoolean},
    {"CheckMail", F(CheckMail), S | U | H, SetBoolean},
    {"AllowTcpForwarding", F(AllowTcpForwarding), S | U | H, SetBoolean},
    {"HostbasedAuthForceClientHostnameDNSMatch", F(HostbasedAuthForceClientHostnameDNSMatch),
     S | U | H, SetBoolean},
    {"PasswdPath", F(PasswdPath), S | U | H, SetText},
    {"PasswordGuesses", F(PasswordGuesses), S | U | H, SetNonNegative},
    {"AuthInteractiveFailureTimeout", F(AuthInteractiveFailureTimeout), S | U | H,
     SetNonNegative},
    {"IdleTimeout", F(IdleTimeout), S | U | H, SetTime},
    {"AuthPublicKey.MinSize", F(AuthPublicKey_MinSize), S | U | H, SetNonNegative},
    {"AuthPublicKey.MaxSize", F(AuthPublicKey_MaxSize), S | U | H, SetNonNegative},
    {"AuthPublicKey.Cert.MinSize", F(AuthPublicKey_Cert_MinSize), S | U | H, SetNonNegative},
    {"AuthPublicKey.Cert.MaxSize", F(AuthPublicKey_Cert_MaxSize), S | U | H, SetNonNegative},
    {"AllowShosts", F(AllowShosts), S | U | H, SetPatternList},
    {"DenyShosts", F(DenyShosts), S | U | H, SetPatternList},
    {"SettableEnvironmentVars", F(SettableEnvironmentVars), S | U | H, SetPatternList},
    {"AllowUsers", F(AllowUsers), S | H, SetPatternList},
    {"DenyUsers", F(DenyUsers), S | H, SetPatternList},
    {"AllowGroups", F(AllowGroups), S | H, SetPatternList},
    {"DenyGroups", F(DenyGroups), S | H, SetPatternList},
    {"AllowTcpForwardingForUsers", F(AllowTcpForwardingForUsers), S | H, SetPatternList},
    {"DenyTcpForwardingForUsers", F(DenyTcpForwardingForUsers), S | H, SetPatternList},
    {"AllowTcpForwardingForGroups", F(AllowTcpForwardingForGroups), S | H, SetPatternList},
    {"DenyTcpForwardingForGroups", F(DenyTcpForwardingForGroups), S | H, SetPatternList},
    {"ExternalAuthorizationProgram", F(ExternalAuthorizationProgram), S | H, SetText},
    {"ForwardACL", F(ForwardACL), S | H, SetForwardAcl},
    {"ChrootUsers", F(ChrootUsers), S | H, SetPatternList},
    {"ChrootGroups", F(ChrootGroups), S | H, SetPatternList},
    {"Sshd1Path", F(Ssh1Path), S | H, SetText},
    {"Sshd1ConfigFile", F(Sshd1ConfigFile), S | H, SetText},
    {"BannerMessageFile", F(BannerMessageFile), S | H, SetText},
    {"ProtocolVersionString", F(ProtocolVersionString), S, SetText},
    {"LoginGraceTime", F(LoginGraceTime), S | H, SetNonNegative},
    {"PermitRootLogin", F(PermitRootLogin), S | H, SetRootLogin},
    {"MaxBroadcastsPerSecond", F(MaxBroadcastsPerSecond), S, SetNonNegative},
    {"MaxConnections", F(MaxConnections), S, SetNonNegative},
    {"RequireReverseMapping", F(RequireReverseMapping), S, SetBoolean},
    {"ResolveClientHostName", F(ResolveClientHostName), S, SetBoolean},
    {"ListenAddress", F(ListenAddress), S, SetListenAddress},
    {"HostKeyFile", F(host_keys), S, SetHostKeyFile},
    {"PublicHostKeyFile", F(host_keys), S, SetPublicHostKeyFile},
    {"UserSpecificConfig", F(user_configurations), S, SetSubConfig},
    {"HostSpecificConfig", F(host_configurations), S, SetSubConfig},
    {"AllowHosts", F(AllowHosts), S, SetPatternList},
    {"DenyHosts", F(DenyHosts), S, SetPatternList},
    {"IdentityFile", F(IdentityFile), C, SetText},
    {"Host", F(Host), C, SetText},
    {"User", F(User), C, SetText},
    {"Compression", F(Compression), C, SetBoolean},
    {"CompressionLevel", F(CompressionLevel), C, SetCompressionLevel},
    {"Batchmode", F(Batchmode), C, SetBoolean},
    {"AuthenticationNotify", F(AuthenticationNotify), C, SetBoolean},
    {"PasswordPrompt", F(PasswordPrompt), C, SetText},
    {"DontReadStdin", F(DontReadStdin), C, SetBoolean},
    {"Ssh1Path", F(Ssh1Path), C, SetText},
    {"SshSignerPath", F(SshSignerPath), C, SetText},
    {"GatewayPorts", F(GatewayPorts), C, SetBoolean},
    {"LocalForward", F(LocalForward), C, SetLocalForward},
    {"RemoteForward", F(RemoteForward), C, SetRemoteForward},
    {"ClearAllForwardings", kNoField, C, SetClearForwardings},
    {"ForcePTTYAllocation", F(ForcePTTYAllocation), C, SetBoolean},
    {"TryEmptyPassword", F(TryEmptyPassword), C, SetBoolean},
    {"DefaultDomain", F(DefaultDomain), C, SetText},
    {"AuthenticationSuccessMsg", F(AuthenticationSuccessMsg), C, SetBoolean},
    {"DebugLogFile", F(DebugLogFile), C, SetText},
    {"Ssh1AgentCompatibility", F(Ssh1AgentCompatibility), C, SetSsh1AgentMode},
    {"StrictHostkeyChecking", F(StrictHostkeyChecking), C, SetHostKeyChecking},
    {"SetRemoteEnv", F(remote_env), C, SetAppend},
    {"EscapeChar", F(EscapeChar), C, SetEscapeChar},
    {"GoBackground", F(GoBackground), C, SetBackground},
    {"NumberOfPasswordPrompts", F(NumberOfPasswordPrompts), C, SetNonNegative},
    {"TrustX11Applications", F(TrustX11Applications), C, SetBoolean},
    {"FipsMode", F(FipsMode), C, SetFips},
    {"NoOpTimeout", F(NoOpTimeout), C, SetNonNegative},
    {"Ssh1InternalEmulation", F(Ssh1InternalEmulation), C, SetBoolean},
    {"Ssh1MaskPasswordLength", F(Ssh1MaskPasswordLength), C, SetNegatedBoolean},
    {"Ssh1Compatibility", F(Ssh1Compatibility), C, SetBoolean},
    {"EKProvider", F(EKProvider), C, SetQuietText},
    {"EKInitString", F(EKInitString), C, SetQuietText},
    {"HostkeyEkProvider", F(host_keys), C | S, SetHostKeyProvider},
    {"HostkeyEKInitString", F(host_keys), C | S, SetHostKeyInitString},
    {"HostkeyEKTimeOut", F(host_keys), C | S, SetHostKeyTimeout},
    {"HostCa", F(host_pki), C | S, SetHostCa},
    {"HostCaNoCRLs", F(host_pki), C | S, SetHostCa},
    {"LDAPServers", F(LDAPServers), C | S, SetQuietText},
    {"HostCertificateFile", F(host_keys), S, SetHostCertificate},
    {"PKI", F(user_pki), S, SetPkiBlock},
    {"MapFile", F(pki_block), S, SetMapFile},
    {"ExternalMapper", F(pki_block), S, SetExternalMapper},
    {"ExternalMapperTimeout", F(pki_block), S, SetExternalMapperTimeout},
    {"PKIDisableCrls", F(pki_block), S, SetPkiDisableCrls},
    {"PubkeyAuthentication", kNoField, C | S, SetDeprecated},
    {"SshPAMClientPath", kNoField, S, SetDeprecated},
};

#undef F

// Other spellings of table keywords. A target must be a name from kKeywords, as registration
// doesn't check it. Old client options lead to NoOpClient and old server ones to NoOp, because the
// NoOp row doesn't carry the client flag.
const struct {
  const char* alias;
  const char* target;
} kAliases[] = {
    {"AuthKbdInt.Retries", "NoOp"},
    {"AuthKbdInt.Required", "NoOp"},
    {"AuthKbdInt.Optional", "NoOp"},
    {"AuthKbdInt.NumOptional", "NoOp"},
    {"AuthKbdInt.Plugin", "NoOp"},
    {"SecurIdGuesses", "NoOp"},
    {"FallbackToRsh", "NoOpClient"},
    {"UseRsh", "NoOpClient"},
    {"RSAAuthentication", "PubkeyAuthentication"},
    {"PasswordAuthentication", "PubkeyAuthentication"},
    {"AllowX11Forwarding", "ForwardX11"},
    {"X11Forwarding", "ForwardX11"},
    {"AllowAgentForwarding", "ForwardAgent"},
    {"Verbose", "VerboseMode"},
};

// Builds the lookup maps of one record. The entries hold addresses inside that very record, so it
// can't be moved or copied byte by byte: the copy's keywords would write into the original.
void RegisterKeywords(SshConfig config) {
  config->set_param = new SshConfigParamMapRec;
  config->set_param_aliases = new SshConfigAliasMapRec;
  for (const KeywordDef& def : kKeywords) {
    // Keywords without a field get a null pointer, so their setters must not touch field; those in
    // the table ignore it.
    void* field = def.offset == kNoField ? nullptr : reinterpret_cast<char*>(config) + def.offset;
    auto inserted = config->set_param->entries.emplace(
        def.name, SshConfigParam{nullptr, field, def.flags, def.setter});
    // Fails when two rows carry a name the map treats as the same key.
    SSH_ASSERT(inserted.second);
    // Filled in after the insert because it points at the key string stored in the map, which
    // exists only from then on. It lives as long as the entry.
    inserted.first->second.name = inserted.first->first.c_str();
  }
  for (const auto& alias : kAliases) {
    bool fresh = config->set_param_aliases->targets.emplace(alias.alias, alias.target).second;
    SSH_ASSERT(fresh);
  }
}

// Adapts the typed free function to the container's void* callback, so destroying the list also
// releases its records.
void DestroySubConfig(void* object, void* context) {
  (void)context;
  ssh_config_free_subconfig(static_cast<SshSubConfig>(object));
}

void DestroyForwardAcl(void* object, void* context) {
  (void)context;
  ssh_config_free_forward_acl(static_cast<SshForwardACL>(object));
}

// The encoded certificate is a separate allocation and has to go before the record that holds its
// pointer.
void DestroyHostCa(void* object, void* context) {
  (void)context;
  SshHostCaCertificate ca = static_cast<SshHostCaCertificate>(object);
  ssh_xfree(ca->der);
  ssh_xfree(ca);
}

// A list that owns its strings: DestroyText releases them with ssh_xfree, so entries must come
// from the matching allocator, such as ssh_xstrdup.
SshADTContainer NewTextList() {
  return ssh_adt_create_generic(SSH_ADT_LIST, nullptr, DestroyText, nullptr);
}

// "%D/Kelvarin SSH" while there is a home folder; otherwise "Users/%U" in
// the folder above the program's folder.
std::string DefaultUserConfigDirectory() {
  // An empty HOME is treated like a missing one. The % sequences are returned as they stand;
  // nothing expands them here.
  const char* home = getenv("HOME");
  if (home && *home) return "%D/Kelvarin SSH";
  // For a program at /opt/app/bin/ssh the inner DirName gives /opt/app/bin, the outer one
  // /opt/app, and the result is /opt/app/Users/%U.
  return JoinPath(DirName(DirName(platform::ExecutablePath())), "Users/%U");
}

// Keeps the names found in both comma-separated lists and then drops "none", so the null algorithm
// doesn't get in by default even when both lists have it. For "x,none" and "none,x" the result is
// "x". The caller owns the result and still owns both inputs.
char* AlgList(const char* first, const char* second) {
  char* both = ssh_snlist_intersection(first, second);
  char* result = ssh_cipher_list_exclude(both, "none");
  ssh_xfree(both);
  return result;
}

// Skips a list that was not created and clears the pointer afterwards, so a second call does
// nothing. Role-specific lists that the other role lacks rely on this.
void DestroyList(SshADTContainer* list) {
  if (*list) ssh_adt_destroy(*list);
  *list = nullptr;
}

void FreeText(char** text) {
  ssh_xfree(*text);
  *text = nullptr;
}

}  // namespace
}  // namespace sshconfig

using namespace sshconfig;

// The caller owns the record and releases it with ssh_config_free. Defaults are assigned directly
// rather than through the setters, so allocation triggers none of their side effects, such as
// changing the debug level.
SshConfig ssh_config_allocate(int client) {
  // Zeroed memory is part of the defaults: members not assigned below start as 0 or null, which
  // the freeing code and ssh_config_canonicalize_algs depend on. MACs, for one, stays null until
  // canonicalisation.
  SshConfig config = static_cast<SshConfig>(ssh_xcalloc(1, sizeof(SshConfigRec)));
  config->client = client ? 1 : 0;
  RegisterKeywords(config);
  config->host_keys = new SshHostKeyListRec;
  if (config->client) {
    // The lists of the other role stay null, so code for both roles has to test them before use.
    config->remote_env = NewTextList();
  } else {
    config->user_configurations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, DestroySubConfig,
                                                         nullptr);
    config->host_configurations = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, DestroySubConfig,
                                                         nullptr);
  }

  config->ForwardAgent = 1;
  config->ForwardX11 = 1;
  config->TrustX11Applications = 1;
  config->AllowTcpForwarding = 1;
  config->CompressionLevel = -1;
  config->UserKnownHosts = 1;
  config->Port = ssh_xstrdup("22");
  config->UserConfigDirectory = ssh_xstrdup(DefaultUserConfigDirectory().c_str());
  config->IdentityFile = ssh_xstrdup("identification");
  config->AuthorizationFile = ssh_xstrdup("authorization");
  config->RandomSeedFile = ssh_xstrdup("RandomSeed");
  config->pubring = ssh_xstrdup("pubring.pgp");
  config->secring = ssh_xstrdup("secring.pgp");
  config->PasswdPath = ssh_xstrdup("/bin/passwd");
  config->PasswordPrompt = ssh_xstrdup("%U's password: ");
  config->PasswordGuesses = 3;
  config->NumberOfPasswordPrompts = 3;
  config->AuthInteractiveFailureTimeout = 2;
  // One hour. RekeyIntervalBytes is not assigned and stays 0.
  config->RekeyIntervalSeconds = 3600;
  config->ResolveClientHostName = 1;
  config->SysLogFacility = 0;
  config->SftpSysLogFacility = -1;
  // The value SetHostKeyChecking stores for "ask".
  config->StrictHostkeyChecking = 2;
  config->EscapeChar = ssh_xstrdup("~");
  // Marks "not configured". SetBoolean stores 0 or 1, so a -1 found later means the keyword was
  // absent, and canonicalisation then copies IgnoreRhosts.
  config->IgnoreRootRhosts = -1;
  config->PermitRootLogin = 1;
  config->PermitEmptyPasswords = 1;
  config->StrictModes = 1;
  config->PrintMOTD = 1;
  config->CheckMail = 1;
  config->AuthenticationSuccessMsg = 1;
  config->KeepAlive = 1;
  config->LoginGraceTime = 600;
  config->Ssh1Compatibility = 1;
  config->Ssh1Path = ssh_xstrdup(config->client ? "foobar" : "foobar too");
  config->Ssh1InternalEmulation = 1;
  config->BannerMessageFile = ssh_xstrdup("/etc/ssh2/ssh_banner_message");
  config->ProtocolVersionString = ssh_xstrdup("3.2.3 Kelvarin SSH Windows Client");

  // required_authentications is left empty; the other two lists get their default methods below.
  config->allowed_authentications = NewTextList();
  config->required_authentications = NewTextList();
  config->gssapi_allowed_authentications = NewTextList();
  // The defaults differ by role: a client also gets keyboard-interactive, placed before publickey
  // and password, while a server gets the latter two.
  if (config->client) {
    ParseMethodList("keyboard-interactive,publickey,password", config->allowed_authentications,
                    false);
  } else if (ssh_adt_num_objects(config->allowed_authentications) == 0) {
    ParseMethodList("publickey,password", config->allowed_authentications, false);
  }
  if (ssh_adt_num_objects(config->gssapi_allowed_authentications) == 0)
    ParseMethodList("kerberos,ntlm", config->gssapi_allowed_authentications, true);

  char* supported = ssh_cipher_get_supported();
  // Ciphers is filled at once, unlike MACs, so the cipher branch of ssh_config_canonicalize_algs
  // runs only if the text was cleared in between.
  config->Ciphers = AlgList(supported, SSH_CONFIG_STD_CIPHERS);
  ssh_xfree(supported);

  config->ListenAddress = ssh_xstrdup(SSH_CONFIG_ANY_ADDRESS);
  config->ForwardACL = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, DestroyForwardAcl, nullptr);
  config->subsystems = new SshConfigTextMapRec;
  config->config_dir = ssh_xstrdup("/etc/ssh2");
  config->host_ca_certificates = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, DestroyHostCa,
                                                        nullptr);
  // A server's user certificates are mapped to accounts by user_pki.
  if (!config->client && ssh_pki_create(&config->user_pki) != SSH_PKI_OK)
    config->user_pki = nullptr;
  // A server whose ssh_pki_create failed still gets its record, with user_pki null; later code
  // must test that pointer, as ssh_config_canonicalize_algs does.
  return config;
}

SshConfig ssh_client_config_allocate(void) { return ssh_config_allocate(1); }
SshConfig ssh_server_config_allocate(void) { return ssh_config_allocate(0); }

// To be called once the keywords have been applied. Called earlier, it would freeze
// IgnoreRootRhosts at the default of IgnoreRhosts, and a later IgnoreRhosts would no longer carry
// over. Algorithm texts that are already set are left untouched.
void ssh_config_canonicalize_algs(SshConfig config) {
  if (!config->Ciphers) {
    char* supported = ssh_cipher_get_supported();
    config->Ciphers = AlgList(SSH_CONFIG_STD_CIPHERS, supported);
    ssh_xfree(supported);
  }
  if (!config->MACs) {
    char* supported = ssh_mac_get_supported();
    config->MACs = AlgList(SSH_CONFIG_STD_MACS, supported);
    ssh_xfree(supported);
  }
  if (config->client) return;
  // With IgnoreRhosts on and no IgnoreRootRhosts, -1 becomes 1. An explicit "no" has stored 0 and
  // stays 0.
  if (config->IgnoreRootRhosts == -1) config->IgnoreRootRhosts = config->IgnoreRhosts;
  // Done here rather than at allocation because SocksServer has its configured value only now.
  if (config->user_pki) {
    ssh_pki_set_socks(config->user_pki, config->SocksServer, nullptr);
    ssh_pki_init_ocsp(config->user_pki);
    ssh_pki_init_http(config->user_pki);
  }
}

// Frees one record and its texts but not the one that next points to; FreeChain walks the chain.
void ssh_config_free_forward(SshForward forward) {
  if (!forward) return;
  ssh_xfree(forward->local_host);
  ssh_xfree(forward->local_port);
  ssh_xfree(forward->remote_host);
  ssh_xfree(forward->remote_port);
  ssh_xfree(forward->protocol);
  ssh_xfree(forward);
}

void ssh_config_free_subconfig(SshSubConfig subconfig) {
  if (!subconfig) return;
  ssh_xfree(subconfig->pattern);
  ssh_xfree(subconfig->file);
  ssh_xfree(subconfig);
}

void ssh_config_free_forward_acl(SshForwardACL acl) {
  if (!acl) return;
  ssh_xfree(acl->first_pattern);
  ssh_xfree(acl->second_pattern);
  ssh_xfree(acl->third_pattern);
  ssh_xfree(acl);
}

// Also releases the host key lists, the configuration folder and the CA certificates. Afterwards
// host_keys is null: the query functions still answer, but the host key setters must not run on
// this record any more.
void ssh_config_free_pki(SshConfig config) {
  SSH_DEBUG(5, ("Freeing pki. (host_pki %s NULL, user_pki %s NULL)",
                config->host_pki ? "!=" : "=", config->user_pki ? "!=" : "="));
  FreeText(&config->LDAPServers);
  FreeText(&config->config_dir);
  // Runs while pki_block still has its value. That pointer is then merely cleared, not freed, in
  // this function.
  ssh_config_release_pkis(config);
  config->pki_block = nullptr;
  DestroyList(&config->host_ca_certificates);
  delete config->host_keys;
  config->host_keys = nullptr;
}

static void FreeChain(SshForward* chain) {
  while (*chain) {
    // The link must be read before the record holding it is freed. The head moves on with each
    // step and ends up null.
    SshForward next = (*chain)->next;
    ssh_config_free_forward(*chain);
    *chain = next;
  }
}

// A null config is accepted. Fields are released by explicit lists, so a new text or container
// member has to be added to one of them, or its memory leaks when the record goes.
void ssh_config_free(SshConfig config) {
  if (!config) return;
  // Deleting the maps frees the entries but not the fields they point to; those belong to the
  // record and are released below.
  delete config->set_param;
  delete config->set_param_aliases;
  for (char** text :
       {&config->RandomSeedFile, &config->pubring, &config->secring, &config->Port,
        &config->Ciphers, &config->MACs, &config->UserConfigDirectory, &config->IdentityFile,
        &config->AuthorizationFile, &config->EscapeChar, &config->ListenAddress,
        &config->ExternalAuthorizationProgram, &config->PasswdPath, &config->PasswordPrompt,
        &config->Host, &config->User, &config->SocksServer, &config->Ssh1Path,
        &config->Sshd1ConfigFile, &config->SshSignerPath, &config->DefaultDomain,
        &config->XauthPath, &config->BannerMessageFile, &config->banner_message,
        &config->ProtocolVersionString, &config->EKProvider, &config->EKInitString,
        &config->DebugLogFile})
    FreeText(text);
  // A preset password that no authentication method took over.
  ssh_xfree_secret(config->preset_password);
  config->preset_password = nullptr;
  FreeChain(&config->LocalForward);
  FreeChain(&config->RemoteForward);
  // Covers the lists of both roles. Those the record's role didn't create are null and DestroyList
  // passes over them.
  for (SshADTContainer* list :
       {&config->user_configurations, &config->host_configurations, &config->AllowHosts,
        &config->DenyHosts, &config->AllowShosts, &config->DenyShosts, &config->AllowUsers,
        &config->DenyUsers, &config->AllowGroups, &config->DenyGroups,
        &config->allowed_authentications, &config->required_authentications,
        &config->gssapi_allowed_authentications, &config->ChrootUsers, &config->ChrootGroups,
        &config->AllowTcpForwardingForUsers, &config->DenyTcpForwardingForUsers,
        &config->AllowTcpForwardingForGroups, &config->DenyTcpForwardingForGroups,
        &config->ForwardACL, &config->remote_env, &config->SettableEnvironmentVars})
    DestroyList(list);
  delete config->subsystems;
  ssh_config_free_pki(config);
  // Wipes what remains in the record before its memory is returned. It has to come after the
  // releases above, since it destroys the pointers they need.
  ssh_memzero(config, sizeof *config);
  ssh_xfree(config);
}

// Doesn't resolve aliases. "X11Forwarding" gives null here; ssh_config_find_alias turns it into
// "ForwardX11", which is then found. The entry belongs to the configuration and is gone after
// ssh_config_free.
const SshConfigParam* ssh_config_find_param(SshConfig config, const char* name) {
  auto it = config->set_param->entries.find(name);
  return it == config->set_param->entries.end() ? nullptr : &it->second;
}

// Gives the keyword an alias stands for, or null when the name is no alias, which includes the
// real keywords. The text belongs to the configuration.
const char* ssh_config_find_alias(SshConfig config, const char* alias) {
  auto it = config->set_param_aliases->targets.find(alias);
  return it == config->set_param_aliases->targets.end() ? nullptr : it->second.c_str();
}

size_t ssh_config_param_count(SshConfig config) { return config->set_param->entries.size(); }
size_t ssh_config_alias_count(SshConfig config) {
  return config->set_param_aliases->targets.size();
}

// Null means an unknown name as well as a missing table. The returned text belongs to the table,
// so it must not be freed by the caller.
const char* ssh_config_get_subsystem(SshConfig config, const char* name) {
  if (!config->subsystems) return nullptr;
  auto it = config->subsystems->texts.find(name);
  return it == config->subsystems->texts.end() ? nullptr : it->second.c_str();
}

// A null list and an unknown kind both count as 0, so a loop over the entries simply doesn't
// start.
size_t ssh_host_key_list_count(SshHostKeyList list, const char* kind) {
  std::vector<std::string>* slot = HostKeySlot(list, kind);
  return slot ? slot->size() : 0;
}

// Index counts from 0, and one past the end gives null. The text lies inside the vector: adding
// another entry of the same kind may move it, so copy it if it has to last.
const char* ssh_host_key_list_get(SshHostKeyList list, const char* kind, size_t index) {
  std::vector<std::string>* slot = HostKeySlot(list, kind);
  return slot && index < slot->size() ? (*slot)[index].c_str() : nullptr;
}

// A missing list answers -1, the same as a list in which no timeout was set.
int32_t ssh_host_key_list_external_timeout(SshHostKeyList list) {
  return list ? list->external_timeout : -1;
}
