// The configuration record of the SSH layer: one record per connection
// (or per server configuration), its keyword table, the setters that parse
// a value text into a field, and the value parsers they share.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qsh32/core/sshadt.h"

// Configuration kinds, a bit set: the scope of a keyword is the kinds that
// accept it.
#define SSH_CONFIG_TYPE_CLIENT 1u       // client configuration
#define SSH_CONFIG_TYPE_SERVER 2u       // main server configuration
#define SSH_CONFIG_TYPE_USER_SPEC 4u    // user-specific server configuration
#define SSH_CONFIG_TYPE_HOST_SPEC 8u    // host-specific server configuration

// The listen address that stands for every local address.
#define SSH_CONFIG_ANY_ADDRESS "0.0.0.0"
// The domain of the vendor-specific method names.
#define SSH_CONFIG_VENDOR_DOMAIN "kelvarin.com"

// The standard algorithm lists, in order of preference.
#define SSH_CONFIG_STD_CIPHERS                                                       \
  "aes128-cbc,3des-cbc,twofish128-cbc,cast128-cbc,twofish-cbc,blowfish-cbc,idea-cbc," \
  "aes192-cbc,aes256-cbc,twofish192-cbc,twofish256-cbc,arcfour,none"
#define SSH_CONFIG_STD_MACS "hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96,none"

// Regular-expression syntaxes (as in qsh32/util/sshregex.h).
enum { SSH_CONFIG_SYNTAX_SSH = 0, SSH_CONFIG_SYNTAX_EGREP = 1, SSH_CONFIG_SYNTAX_ZSH = 2 };

// What the header of a configuration file says: its version and the regex
// syntax of the patterns in it.
struct SshMetaConfig {
  int32_t version_major;  // 1 unless the version line says otherwise
  int32_t version_minor;  // 0 unless the version line says otherwise
  int32_t regex_syntax;   // SSH_CONFIG_SYNTAX_*
};

// One element of a LocalForward or RemoteForward chain.
struct SshForwardRec {
  SshForwardRec* next;
  char* local_host;   // listen address; SSH_CONFIG_ANY_ADDRESS when not given
  char* local_port;
  char* remote_host;  // or "dynamic"
  char* remote_port;  // or "dynamic"
  char* protocol;     // "tcp" unless given; "socks" for a dynamic forward
};
typedef SshForwardRec* SshForward;

// One element of a pattern list, with the syntax of the file it came from.
struct SshPatternHolderRec {
  char* pattern;
  int32_t regex_syntax;
};
typedef SshPatternHolderRec* SshPatternHolder;

// A user- or host-specific configuration file named for a pattern.
struct SshSubConfigRec {
  char* pattern;
  int32_t regex_syntax;
  char* file;
};
typedef SshSubConfigRec* SshSubConfig;

// One ForwardACL rule: "allow|deny local|remote pattern pattern [pattern]".
struct SshForwardACLRec {
  int32_t allow;  // 1 allow, 0 deny
  int32_t local;  // 1 local, 0 remote
  char* first_pattern;
  int32_t first_syntax;
  char* second_pattern;
  int32_t second_syntax;
  char* third_pattern;  // NULL when not given
  int32_t third_syntax;
};
typedef SshForwardACLRec* SshForwardACL;

// The host keys that the HostKeyFile, PublicHostKeyFile,
// HostCertificateFile and HostkeyEk* keywords name (a server's; kept as
// given until the server role loads them).
struct SshHostKeyListRec;
typedef SshHostKeyListRec* SshHostKeyList;

// The certificate machinery of host and user authentication (made by the
// PKI module; NULL until it exists).
struct SshPkiRec;
typedef SshPkiRec* SshPki;

// A PKI block of user_pki: the CA certificates, rules or mapper and CRL
// switch that the PKI, MapFile, ExternalMapper, ExternalMapperTimeout and
// PKIDisableCrls keywords give it (client/session/sshpkimap.h).
struct SshPkiBlockRec;

// The keyword map, the alias map and the subsystem map.
struct SshConfigParamMapRec;
struct SshConfigAliasMapRec;
struct SshConfigTextMapRec;

struct SshConfigRec;
typedef SshConfigRec* SshConfig;

// A setter: parses value into field.  name is the keyword as registered
// (the alias's own name when an alias was used), number the value's
// leading decimal integer (0 when none), flag true when the value begins
// with K, T or Y in either case.  0 when the value was taken, 1 when
// refused (the field then keeps its value unless the kind says otherwise).
typedef int (*SshConfigSetter)(SshConfig config, const SshMetaConfig* metaconfig,
                               const char* name, const char* value, int number, int flag,
                               void* field);

// One keyword entry.
struct SshConfigParam {
  const char* name;  // as registered
  void* field;       // the field the setter writes, or NULL
  uint32_t flags;    // SSH_CONFIG_TYPE_* bits that accept the keyword
  SshConfigSetter setter;
};

struct SshConfigRec {
  int32_t client;  // 1 client record, 0 server record
  SshConfigParamMapRec* set_param;
  SshConfigAliasMapRec* set_param_aliases;
  SshHostKeyList host_keys;
  int32_t ForwardAgent;
  int32_t ForwardX11;
  int32_t TrustX11Applications;
  char* XauthPath;
  int32_t AllowTcpForwarding;
  SshADTContainer user_configurations;  // of SshSubConfig (server)
  SshADTContainer host_configurations;  // of SshSubConfig (server)
  int32_t ForcePTTYAllocation;
  int32_t VerboseMode;
  int32_t Compression;
  int32_t CompressionLevel;
  SshADTContainer allowed_authentications;   // of char*
  SshADTContainer required_authentications;  // of char*
  int32_t UserKnownHosts;
  char* Port;
  char* Ciphers;
  char* MACs;
  char* UserConfigDirectory;
  char* IdentityFile;
  char* AuthorizationFile;
  char* RandomSeedFile;
  char* pubring;
  char* secring;
  char* ExternalAuthorizationProgram;
  char* PasswdPath;
  char* PasswordPrompt;
  int32_t PasswordGuesses;
  int32_t NumberOfPasswordPrompts;
  int32_t AuthInteractiveFailureTimeout;
  int32_t AuthPublicKey_MinSize;
  int32_t AuthPublicKey_MaxSize;
  int32_t AuthPublicKey_Cert_MinSize;
  int32_t AuthPublicKey_Cert_MaxSize;
  SshADTContainer remote_env;               // of char* (client)
  SshADTContainer SettableEnvironmentVars;  // of SshPatternHolder
  uint32_t RekeyIntervalBytes;
  uint32_t RekeyIntervalSeconds;
  int32_t MaxConnections;
  char* Host;
  char* SocksServer;
  int32_t UseSOCKS5;
  char* User;
  char* preset_password;  // wiped and freed with the record unless a method took it
  SshForward LocalForward;
  SshForward RemoteForward;
  SshADTContainer AllowHosts;  // the pattern lists hold SshPatternHolder
  SshADTContainer DenyHosts;
  SshADTContainer AllowShosts;
  SshADTContainer DenyShosts;
  SshADTContainer AllowUsers;
  SshADTContainer DenyUsers;
  SshADTContainer AllowGroups;
  SshADTContainer DenyGroups;
  int32_t RequireReverseMapping;
  int32_t ResolveClientHostName;
  int32_t SysLogFacility;
  int32_t SftpSysLogFacility;
  char* DebugLogFile;
  int32_t Batchmode;
  int32_t AuthenticationNotify;
  int32_t StrictHostkeyChecking;  // 0 no, 1 yes, 2 ask
  int32_t GoBackground;
  int32_t one_shot_forwarding;
  int32_t DontReadStdin;
  int32_t GatewayPorts;
  char* EscapeChar;
  int32_t IgnoreRhosts;
  int32_t IgnoreRootRhosts;
  int32_t PermitRootLogin;  // 0 no, 1 yes, 2 "nopwd"
  int32_t PermitEmptyPasswords;
  int32_t TryEmptyPassword;
  int32_t StrictModes;
  int32_t QuietMode;
  int32_t FascistLogging;
  int32_t PrintMOTD;
  int32_t CheckMail;
  int32_t AuthenticationSuccessMsg;
  int32_t KeepAlive;
  int32_t NoDelay;
  int32_t HostbasedAuthForceClientHostnameDNSMatch;
  char* ListenAddress;
  int32_t LoginGraceTime;
  SshADTContainer ChrootUsers;
  SshADTContainer ChrootGroups;
  SshADTContainer AllowTcpForwardingForUsers;
  SshADTContainer DenyTcpForwardingForUsers;
  SshADTContainer AllowTcpForwardingForGroups;
  SshADTContainer DenyTcpForwardingForGroups;
  SshADTContainer ForwardACL;  // of SshForwardACL
  SshConfigTextMapRec* subsystems;
  SshADTContainer gssapi_allowed_authentications;  // of char*
  int32_t GSSAPI_DelegateToken;
  int32_t MaxBroadcastsPerSecond;
  int32_t Ssh1Compatibility;
  int32_t Ssh1AgentCompatibility;  // 0 none, 1 traditional, 2 ssh2
  char* Ssh1Path;
  char* Sshd1ConfigFile;
  int32_t Ssh1InternalEmulation;
  int32_t Ssh1MaskPasswordLength;  // stored negated: 1 sends the SSH1 password unmasked
  char* SshSignerPath;
  char* DefaultDomain;
  char* BannerMessageFile;
  char* banner_message;
  int32_t IdleTimeout;
  char* ProtocolVersionString;
  int32_t x11_display;
  int32_t FipsMode;
  int32_t send_noop;
  int32_t NoOpTimeout;
  SshPki host_pki;
  int32_t host_ca_added;
  SshPki user_pki;                // a server's; its blocks are the PKI keywords'
  SshPkiBlockRec* pki_block;      // the block the PKI keyword made last
  char* LDAPServers;
  char* config_dir;
  char* EKProvider;
  char* EKInitString;
  // CA certificates of HostCa/HostCaNoCRLs, kept until the PKI object takes
  // them (of SshHostCaCertificate).
  SshADTContainer host_ca_certificates;
};

// A HostCa certificate waiting for the PKI object.
struct SshHostCaCertificateRec {
  unsigned char* der;
  size_t len;
  int32_t no_crls;
};
typedef SshHostCaCertificateRec* SshHostCaCertificate;

// ---------------------------------------------------------------------------
// The record

// A new record with every keyword registered and the defaults stored;
// client 1 gives a client record, 0 a server record.
SshConfig ssh_config_allocate(int client);
SshConfig ssh_client_config_allocate(void);
SshConfig ssh_server_config_allocate(void);
// Completes the algorithm lists; once, after the fields were filled.
void ssh_config_canonicalize_algs(SshConfig config);
// Frees the record and all it owns; the preset password is wiped first.
// NULL is ignored.
void ssh_config_free(SshConfig config);
// The PKI part of freeing: LDAPServers, config_dir, the PKI objects and
// the host-key list.
void ssh_config_free_pki(SshConfig config);
// Frees one forward element (not its successors).
void ssh_config_free_forward(SshForward forward);
void ssh_config_free_subconfig(SshSubConfig subconfig);
void ssh_config_free_forward_acl(SshForwardACL acl);

// The keyword entry of a registered name (not an alias), or NULL; and the
// keyword an alias stands for, or NULL.  Names without regard to case.
const SshConfigParam* ssh_config_find_param(SshConfig config, const char* name);
const char* ssh_config_find_alias(SshConfig config, const char* alias);
size_t ssh_config_param_count(SshConfig config);
size_t ssh_config_alias_count(SshConfig config);

// The text stored for a subsystem name (lower case), or NULL.
const char* ssh_config_get_subsystem(SshConfig config, const char* name);

// What the host-key keywords gathered (server records).
size_t ssh_host_key_list_count(SshHostKeyList list, const char* kind);
const char* ssh_host_key_list_get(SshHostKeyList list, const char* kind, size_t index);
int32_t ssh_host_key_list_external_timeout(SshHostKeyList list);

// ---------------------------------------------------------------------------
// Setting keywords and parsing values

// Sets one keyword by name (or alias) and value text.  config_type must be
// SSH_CONFIG_TYPE_CLIENT for a client record and one of the server bits
// for a server record.  The name may be lower-cased in place (server
// "subsystem-" names).  0 when the value was taken, 1 otherwise.
int ssh_config_set_parameter(SshConfig config, const SshMetaConfig* metaconfig, char* name,
                             const char* value, uint32_t config_type);

// The integer a setter gets: the leading decimal number after optional
// white space and sign, 0 when there is none; numbers outside the int range
// give INT32_MIN or INT32_MAX.
int ssh_config_value_number(const char* value);
// True when the value begins with K, T or Y in either case.
int ssh_config_value_flag(const char* value);

// Makes a container element of a list item (the item stays the caller's).
typedef void* (*SshConfigListAllocator)(const char* item, void* context);
// Nonzero when the item is acceptable.
typedef int (*SshConfigListValidator)(const char* item, void* context);

// Splits text at the commas that no backslash escapes; each item loses
// white space, control characters and bytes from 128 up, and "\," becomes
// ",".  Items (or what the allocator makes of them) are appended to
// container.  0, or 1 when the validator refused an item (the container is
// then emptied).
int ssh_config_parse_list(const char* text, SshADTContainer container,
                          SshConfigListAllocator allocator, void* allocator_context,
                          SshConfigListValidator validator, void* validator_context);
// A new list of the items (texts freed with the list when there is no
// allocator), or NULL when it would be empty or an item was refused.
SshADTContainer ssh_config_make_list(const char* text, SshConfigListAllocator allocator,
                                     void* allocator_context, SshConfigListValidator validator,
                                     void* validator_context);
SshADTContainer ssh_config_make_list_plain(const char* text, SshConfigListAllocator allocator,
                                           void* allocator_context);
void ssh_config_parse_list_into(const char* text, SshConfigListAllocator allocator,
                                void* allocator_context, SshADTContainer container);
// A copy of text without any white-space character.
char* ssh_config_strip_whitespace(const char* text);

// Seconds of a time value ("90", "2m", "1H", "3d", "1w"), or -1 for a
// negative value, an unknown unit, an empty text or a result above
// INT32_MAX.
int64_t ssh_config_parse_time_value(const char* text);

// Parses "[protocol/][listen-host:]port:host:port" (hosts in [] may hold
// colons) into a new element at the head of *chain.  0, or 1 when the text
// has none of the forms.
int ssh_config_parse_forward(SshForward* chain, const char* spec);

// The syslog facility's name for a number (a heap copy), or NULL.
char* ssh_config_facility_name(int facility);

// Pattern holders for the pattern lists: the syntax comes from metaconfig
// (a const SshMetaConfig*).
void* ssh_config_pattern_holder_new(const char* pattern, void* metaconfig);
void ssh_config_pattern_holder_free(void* holder, void* context);

// Empties the list field (SshADTContainer*) and parses the value into it.
int ssh_config_set_list(SshConfig config, const SshMetaConfig* metaconfig, const char* name,
                        const char* value, int number, int flag, void* field);
// "color" 0, "bw" 1, "stream" 2, "raw" 3, else 0 with a true flag and 2
// without (an int32_t field).
int ssh_config_set_output_mode(SshConfig config, const SshMetaConfig* metaconfig,
                               const char* name, const char* value, int number, int flag,
                               void* field);
