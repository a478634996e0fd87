// Setting a keyword of the configuration record by name, and the value
// parsers the setters share: comma lists, method and pattern lists,
// facilities, algorithm lists, time values, port forwards, forward ACL
// rules, sub-configurations and the certificate keywords.
#include <ctype.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "client/session/sshconfig.h"
#include "client/session/sshconfig_internal.h"
#include "client/session/sshpkimap.h"
#include "client/settings/sshappcommon.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshnamelist.h"
#include "qsh32/crypto/sshx509.h"
#include "qsh32/util/sshregex.h"

// Applies configuration keywords to the record. ssh_config_set_parameter derives a flag and a
// number from the value, resolves an alias, finds the keyword's table entry and hands everything
// to that entry's setter together with the address of the field to fill. Setters return 0 when the
// line is accepted and 1 when it is rejected; the certificate keywords often only warn and still
// return 0. List values pass through ssh_config_parse_list and forwards through
// ssh_config_parse_forward. The keywords that refine a PKI block act on config->pki_block, which
// SetPkiBlock sets, so a PKI line has to come before them.
#define SSH_DEBUG_MODULE "SshConfig"

namespace sshconfig {
namespace {

// --- small helpers --------------------------------------------------------

int32_t SyntaxOf(const SshMetaConfig* metaconfig) {
  // Callers without a metaconfig get egrep syntax.
  return metaconfig ? metaconfig->regex_syntax : SSH_CONFIG_SYNTAX_EGREP;
}

// --- list items -----------------------------------------------------------

// What a list item keeps: printable ASCII without blanks; an escaped comma
// loses its backslash.
std::string CleanItem(const char* raw) {
  // Filtering comes first and unescaping second, so the raw text "a\,b c" becomes "a\,bc" and then
  // "a,bc".
  std::string item;
  for (const char* p = raw; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c > 0x20 && c < 0x7f) item += static_cast<char>(c);
  }
  SSH_DEBUG(8, ("current: %s", item.c_str()));
  std::string stripped;
  for (size_t i = 0; i < item.size(); ++i) {
    // Only a backslash directly before a comma is dropped; others stay, because items may be
    // regular expressions that need them.
    if (item[i] == '\\' && i + 1 < item.size() && item[i + 1] == ',') continue;
    stripped += item[i];
  }
  SSH_DEBUG(8, ("stripped: %s", stripped.c_str()));
  return stripped;
}

const char* const kAuthMethods[] = {
    "publickey",
    "password",
    "keyboard-interactive",
    "gssapi-with-mic",
    "securid-1@" SSH_CONFIG_VENDOR_DOMAIN,
    "pam-1@" SSH_CONFIG_VENDOR_DOMAIN,
};
const char* const kGssapiMethods[] = {"kerberos", "ntlm"};

// Whole names are compared without regard to case, so "Password" passes and "pass" does not.
int ValidMethod(const char* item, void* context) {
  (void)context;
  for (const char* name : kAuthMethods)
    if (strcasecmp(item, name) == 0) return 1;
  return 0;
}

int ValidGssapiMethod(const char* item, void* context) {
  (void)context;
  for (const char* name : kGssapiMethods)
    if (strcasecmp(item, name) == 0) return 1;
  return 0;
}

int SetMethods(const char* name, const char* value, void* field, bool gssapi) {
  SshADTContainer list = *static_cast<SshADTContainer*>(field);
  // The list is emptied before parsing and again when a method is unknown, so a rejected line
  // leaves an empty list and not the earlier setting.
  if (ParseMethodList(value, list, gssapi) != 0) {
    ssh_warning("Parsing of value for %s failed.", name);
    return 1;
  }
  return 0;
}

// --- facilities -----------------------------------------------------------

const char* const kFacilities[] = {"AUTH",   "SECURITY", "DAEMON", "USER",   "MAIL",
                                   "LOCAL0", "LOCAL1",   "LOCAL2", "LOCAL3", "LOCAL4",
                                   "LOCAL5", "LOCAL6",   "LOCAL7"};

// --- forwards -------------------------------------------------------------

enum Field { kAny = 0, kTcp = -1 };

// One accepted spelling of a forward: a regular expression and where each part of the forward is
// found in its submatches.
struct ForwardForm {
  const char* pattern;
  int pr, lh, lp, rh, rp;  // submatch numbers; kTcp / kAny stand for fixed texts
};

const ForwardForm kForwardForms[] = {
    {"^([^:/]+)/\\[([^\\]]+)\\]:([^:]+):\\[([^\\]]+)\\]:([^:]+)$", 1, 2, 3, 4, 5},
    {"^([^:/]+)/([^:]+):([^:]+):\\[([^\\]]+)\\]:([^:]+)$", 1, 2, 3, 4, 5},
    {"^([^:/]+)/\\[([^\\]]+)\\]:([^:]+):([^:]+):([^:]+)$", 1, 2, 3, 4, 5},
    {"^([^:/]+)/([^:]+):([^:]+):([^:]+):([^:]+)$", 1, 2, 3, 4, 5},
    {"^([^:/]+)/([^:]+):\\[([^\\]]+)\\]:([^:]+)$", 1, kAny, 2, 3, 4},
    {"^([^:/]+)/([^:]+):([^:]+):([^:]+)$", 1, kAny, 2, 3, 4},
    {"^\\[([^\\]]+)\\]:([^:]+):\\[([^\\]]+)\\]:([^:]+)$", kTcp, 1, 2, 3, 4},
    {"^([^:]+):([^:]+):\\[([^\\]]+)\\]:([^:]+)$", kTcp, 1, 2, 3, 4},
    {"^\\[([^\\]]+)\\]:([^:]+):([^:]+):([^:]+)$", kTcp, 1, 2, 3, 4},
    {"^([^:]+):([^:]+):([^:]+):([^:]+)$", kTcp, 1, 2, 3, 4},
    {"^([^:]+):\\[([^\\]]+)\\]:([^:]+)$", kTcp, kAny, 1, 2, 3},
    {"^([^:]+):([^:]+):([^:]+)$", kTcp, kAny, 1, 2, 3},
};

// Puts a new record at the head of the chain, so the chain runs in the reverse of the order in
// which forwards were read. The texts are copied and the arguments may be temporaries.
void PushForward(SshForward* chain, const std::string& lh, const std::string& lp,
                 const std::string& rh, const std::string& rp, const std::string& pr) {
  SshForward forward = static_cast<SshForward>(ssh_xcalloc(1, sizeof(SshForwardRec)));
  forward->local_host = ssh_xstrdup(lh.c_str());
  forward->local_port = ssh_xstrdup(lp.c_str());
  forward->remote_host = ssh_xstrdup(rh.c_str());
  forward->remote_port = ssh_xstrdup(rp.c_str());
  forward->protocol = ssh_xstrdup(pr.c_str());
  forward->next = *chain;
  *chain = forward;
}

void FreeChain(SshForward* chain) {
  while (*chain) {
    // The link is read before the record is freed; the loop ends with the caller's head pointer
    // NULL, ready for new forwards.
    SshForward next = (*chain)->next;
    ssh_config_free_forward(*chain);
    *chain = next;
  }
}

// --- certificates ---------------------------------------------------------

// The certificate in a file: its Base64 body, else its raw bytes, taken
// when they decode as a certificate.  false when neither does.
bool ReadCertificate(SshUser user, const char* path, unsigned char** der, size_t* len) {
  // The Base64 reading is tried first, then the raw one. On true the caller owns the buffer in
  // *der and has to free it or pass it on.
  for (int raw = 0; raw < 2; ++raw) {
    int failed = raw ? ssh_key_file_read(user, path, der, len, 0)
                     : ssh_key_file_read_base64(user, path, der, len, 0);
    if (failed) continue;
    // Reading alone does not settle the form: the bytes must also decode as a certificate. The
    // NULL outputs mean that only the success of the decoding is used.
    if (ssh_pki_decode_x509cert(*der, *len, nullptr, nullptr)) return true;
    // The rejected buffer is released before the second pass overwrites the pointer.
    ssh_xfree(*der);
    *der = nullptr;
    *len = 0;
  }
  return false;
}

// A path for a certificate or mapping file named in a configuration:
// relative names in the user's directory, else in config_dir.
std::string ConfigPath(SshConfig config, SshUser user, const char* value) {
  char* path = ssh_userdir_path_join(user, config, value, config->config_dir);
  // A path that cannot be formed becomes an empty string, which is what the callers test for.
  std::string result = path ? path : "";
  ssh_xfree(path);
  return result;
}

// Gives the block of the latest PKI line, or warns and gives NULL. Callers then return 0, so a
// misplaced keyword is ignored and does not count as an error.
SshPkiBlock BlockOrWarn(SshConfig config, const char* name) {
  if (!config->pki_block)
    ssh_warning("Keyword '%s' mentioned before keyword 'PKI', ignoring", name);
  return config->pki_block;
}

}  // namespace

int ParseMethodList(const char* text, SshADTContainer list, bool gssapi) {
  // Clearing first makes a later line replace the methods of an earlier one.
  ssh_adt_clear(list);
  return ssh_config_parse_list(text, list, nullptr, nullptr,
                               gssapi ? ValidGssapiMethod : ValidMethod, nullptr);
}

// --- setters --------------------------------------------------------------

SSH_CONFIG_SETTER(SetMethodList) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  return SetMethods(name, value, field, false);
}

SSH_CONFIG_SETTER(SetGssapiMethodList) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  return SetMethods(name, value, field, true);
}

SSH_CONFIG_SETTER(SetPatternList) {
  (void)config, (void)name, (void)number, (void)flag;
  SshADTContainer* list = static_cast<SshADTContainer*>(field);
  // The list is created on first use and is not cleared afterwards, so patterns from repeated
  // lines add up, unlike in ssh_config_set_list. The destructor given here frees the holders.
  if (!*list)
    *list = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, ssh_config_pattern_holder_free, nullptr);
  // The cast only satisfies the allocator's void* context; ssh_config_pattern_holder_new just
  // reads the syntax from it.
  ssh_config_parse_list_into(value, ssh_config_pattern_holder_new,
                             const_cast<SshMetaConfig*>(metaconfig), *list);
  return 0;
}

SSH_CONFIG_SETTER(SetAppend) {
  (void)config, (void)metaconfig, (void)name, (void)number, (void)flag;
  SshADTContainer list = *static_cast<SshADTContainer*>(field);
  // Unlike SetPatternList, this setter does not create the list; it must exist before the first
  // line is read.
  SSH_ASSERT(list != nullptr);
  ssh_adt_insert(list, ssh_xstrdup(value));
  return 0;
}

SSH_CONFIG_SETTER(SetFacility) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  // The stored number is the index in kFacilities, so "local0" gives 5. ssh_config_facility_name
  // uses the same table for the way back, so reordering it changes the meaning of stored values.
  for (size_t i = 0; i < sizeof kFacilities / sizeof kFacilities[0]; ++i) {
    if (strcasecmp(value, kFacilities[i]) == 0) {
      *static_cast<int32_t*>(field) = static_cast<int32_t>(i);
      return 0;
    }
  }
  ssh_warning("Unknown %s \"%s\".", name, value);
  return 1;
}

SSH_CONFIG_SETTER(SetAlgorithmList) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  char** slot = static_cast<char**>(field);
  SSH_DEBUG(5, ("Got config alglist \"%s\" for %s", value, name));
  // The old list is freed first and the slot cleared; each branch below stores a newly allocated
  // text that the record then owns.
  ssh_xfree(*slot);
  *slot = nullptr;

  // One setter serves both keywords: any name other than "ciphers" is handled as a MAC list.
  const bool cipher = strcasecmp(name, "ciphers") == 0;
  char* stripped = ssh_config_strip_whitespace(value);
  char* supported = cipher ? ssh_cipher_get_supported() : ssh_mac_get_supported();
  const char* standard = cipher ? SSH_CONFIG_STD_CIPHERS : SSH_CONFIG_STD_MACS;
  char* (*canonicalize)(const char*) =
      cipher ? ssh_cipher_list_canonicalize : ssh_hash_list_canonicalize;
  const char* any_word = cipher ? "anycipher" : "anymac";
  const char* anystd_word = cipher ? "anystdcipher" : "anystdmac";

  // Both words select everything supported, with the standard algorithms in front. "any" keeps
  // "none", the specific word drops it. With standard "a,b" and supported "c,a,none", "any" passes
  // "a,c,a,none" to canonicalize and the specific word passes "a,c,a".
  if (SameWord(stripped, "any") || SameWord(stripped, any_word)) {
    char* copy = SameWord(stripped, "any") ? ssh_xstrdup(supported)
                                           : ssh_cipher_list_exclude(supported, "none");
    char* common = ssh_snlist_intersection(standard, copy);
    // "none" is taken out of the preferred part, so that with "any" it can come only from the full
    // list behind it and is not moved to the front.
    char* preferred = ssh_cipher_list_exclude(common, "none");
    std::string joined = std::string(preferred) + "," + copy;
    *slot = canonicalize(joined.c_str());
    ssh_xfree(copy);
    ssh_xfree(common);
    ssh_xfree(preferred);
  } else if (SameWord(stripped, "anystd") || SameWord(stripped, anystd_word)) {
    // Only algorithms both standard and supported remain. The specific word also removes "none";
    // plain "anystd" hands the intersection itself to the slot, which is why it is not freed in
    // that branch.
    char* common = ssh_snlist_intersection(standard, supported);
    if (SameWord(stripped, anystd_word)) {
      *slot = ssh_cipher_list_exclude(common, "none");
      ssh_xfree(common);
    } else {
      *slot = common;
    }
  } else {
    *slot = canonicalize(stripped);
  }
  ssh_xfree(stripped);
  ssh_xfree(supported);
  SSH_DEBUG(5, ("Final alglist \"%s\"", *slot ? *slot : ""));
  return 0;
}

SSH_CONFIG_SETTER(SetTime) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  // The parser returns -1 or a value up to INT32_MAX, so the cast to int32_t below loses nothing.
  // A rejected value leaves the field as it was.
  int64_t seconds = ssh_config_parse_time_value(value);
  if (seconds < 0) {
    ssh_warning("Illegal %s value '%s'.", name, value);
    return 1;
  }
  *static_cast<int32_t*>(field) = static_cast<int32_t>(seconds);
  SSH_DEBUG(5, ("%s is set to %lld.", name, static_cast<long long>(seconds)));
  return 0;
}

SSH_CONFIG_SETTER(SetSubConfig) {
  (void)config, (void)number, (void)flag;
  // The first word is the pattern and all the rest is the file name, inner blanks included:
  // "host.* /etc/my conf" gives "host.*" and "/etc/my conf". A value without both parts is
  // rejected here without a warning.
  Regex regex = Compile("^([^ \t]+)[ \t]+(.+)$", SSH_CONFIG_SYNTAX_EGREP);
  SSH_ASSERT(regex != nullptr);
  if (!ssh_regex_match_cstr(regex.get(), value)) return 1;
  std::string pattern = Submatch(regex, 1), file = Submatch(regex, 2);
  SshSubConfig entry = static_cast<SshSubConfig>(ssh_xcalloc(1, sizeof(SshSubConfigRec)));
  entry->pattern = ssh_xstrdup(pattern.c_str());
  // The pattern is stored uncompiled, so the syntax in force on this line has to be kept with it.
  entry->regex_syntax = SyntaxOf(metaconfig);
  entry->file = ssh_xstrdup(file.c_str());
  SshADTContainer list = *static_cast<SshADTContainer*>(field);
  SSH_ASSERT(list != nullptr);
  ssh_adt_insert(list, entry);
  SSH_DEBUG(2, ("Got pattern `%s', file '%s' for subconfig %s.", entry->pattern, entry->file,
                name));
  return 0;
}

SSH_CONFIG_SETTER(SetLocalForward) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  SshForward* chain = static_cast<SshForward*>(field);
  // Recognises "socks/port" and "socks/address:port", with the address optionally in brackets.
  // Submatch 1 is a bracketed address, 2 a plain one and 3 the port.
  Regex socks = Compile("^socks~/{{~[([-~]]+)~]|([-~:]+)}:}?([[:digit:]]+)$",
                        SSH_CONFIG_SYNTAX_SSH);
  SSH_ASSERT(socks != nullptr);
  if (ssh_regex_match_cstr(socks.get(), value)) {
    bool bracketed = false, plain = false;
    std::string address = Submatch(socks, 1, &bracketed);
    if (!bracketed) address = Submatch(socks, 2, &plain);
    // With no address given, as in "socks/1080", the forward gets SSH_CONFIG_ANY_ADDRESS as its
    // local host.
    if (!bracketed && !plain) address = SSH_CONFIG_ANY_ADDRESS;
    // A SOCKS forward has no fixed destination, so the word "dynamic" fills both remote fields and
    // the protocol "socks" marks the record.
    PushForward(chain, address, Submatch(socks, 3), "dynamic", "dynamic", "socks");
    SSH_DEBUG(2, ("socks forwarding local address `%s'.", address.c_str()));
    return 0;
  }
  if (ssh_config_parse_forward(chain, value) == 0) return 0;
  ssh_warning("Bad %s definition \"%s\"", name, value);
  return 1;
}

SSH_CONFIG_SETTER(SetRemoteForward) {
  (void)config, (void)metaconfig, (void)number, (void)flag;
  if (ssh_config_parse_forward(static_cast<SshForward*>(field), value) == 0) return 0;
  ssh_warning("Bad %s definition \"%s\"", name, value);
  return 1;
}

SSH_CONFIG_SETTER(SetClearForwardings) {
  (void)metaconfig, (void)name, (void)value, (void)number, (void)field;
  // Only the forwards read so far are dropped, in both directions; forward lines that follow fill
  // the chains again. A value that is not affirmative does nothing.
  if (flag) {
    FreeChain(&config->RemoteForward);
    FreeChain(&config->LocalForward);
  }
  return 0;
}

SSH_CONFIG_SETTER(SetForwardAcl) {
  (void)config, (void)number, (void)flag;
  // The expected form is "allow" or "deny", "local" or "remote", two patterns and an optional
  // third, as in "allow local alice .*". The sets such as [aA] accept the words in any case.
  Regex regex = Compile(
      "([aA][lL][lL][oO][wW]|[dD][eE][nN][yY])~s+([lL][oO][cC][aA][lL]|[rR][eE][mM][oO][tT][eE])"
      "~s+(~S+)~s+(~S+){~s+(~S+)}?",
      SSH_CONFIG_SYNTAX_SSH);
  SSH_ASSERT(regex != nullptr);
  if (!ssh_regex_match_cstr(regex.get(), value)) {
    ssh_warning("Bad %s definition \"%s\"", name, value);
    return 1;
  }
  const int32_t syntax = SyntaxOf(metaconfig);
  SshForwardACL acl = static_cast<SshForwardACL>(ssh_xcalloc(1, sizeof(SshForwardACLRec)));
  // The expression admits just two words here, so anything other than "allow" is a deny rule; the
  // same holds for local and remote below.
  acl->allow = strcasecmp(Submatch(regex, 1).c_str(), "allow") == 0;
  acl->local = strcasecmp(Submatch(regex, 2).c_str(), "local") == 0;
  acl->first_pattern = ssh_xstrdup(Submatch(regex, 3).c_str());
  acl->first_syntax = syntax;
  acl->second_pattern = ssh_xstrdup(Submatch(regex, 4).c_str());
  acl->second_syntax = syntax;
  std::string third = Submatch(regex, 5);
  // Without a third pattern the zeroed record keeps third_pattern NULL, which tells a two-pattern
  // rule from a three-pattern one.
  if (!third.empty()) {
    acl->third_pattern = ssh_xstrdup(third.c_str());
    acl->third_syntax = syntax;
  }
  SshADTContainer list = *static_cast<SshADTContainer*>(field);
  SSH_ASSERT(list != nullptr);
  ssh_adt_insert(list, acl);
  return 0;
}

// HostCa and HostCaNoCRLs: the certificate is kept until the PKI object of
// host authentication takes it.
SSH_CONFIG_SETTER(SetHostCa) {
  (void)metaconfig, (void)number, (void)flag, (void)field;
  // HostCa and HostCaNoCRLs share this setter, and the name it is called with makes the
  // difference.
  const int no_crls = strcasecmp(name, "HostCaNoCRLs") == 0;
  UserPtr user(ssh_user_initialize(nullptr, false));
  std::string path = ConfigPath(config, user.get(), value);
  if (path.empty()) {
    ssh_warning("Could not form path for CA certificate %s", value);
    return 0;
  }
  SSH_DEBUG(4, ("Reading CA certificate %s (path %s)", value, path.c_str()));
  unsigned char* der = nullptr;
  size_t len = 0;
  // A certificate that cannot be read gives a warning and a return of 0, so the remaining
  // configuration is still used without this CA.
  if (!ReadCertificate(user.get(), path.c_str(), &der, &len)) {
    ssh_warning("Could not add CA certificate %s as a trusted CA for host authentication.",
                value);
    return 0;
  }
  SshHostCaCertificate ca =
      static_cast<SshHostCaCertificate>(ssh_xcalloc(1, sizeof(SshHostCaCertificateRec)));
  // The buffer from ReadCertificate now belongs to the record, so it is not freed here, in
  // contrast to SetPkiBlock.
  ca->der = der;
  ca->len = len;
  ca->no_crls = no_crls;
  ssh_adt_insert(config->host_ca_certificates, ca);
  config->host_ca_added = 1;
  SSH_DEBUG(2, ("CA certificate %s added for host authentication, %s", value,
                no_crls ? "CRLs disabled" : "CRLs required"));
  return 0;
}

SSH_CONFIG_SETTER(SetPkiBlock) {
  (void)metaconfig, (void)name, (void)number, (void)flag, (void)field;
  SshPkiBlock block = ssh_pki_add_block(config->user_pki);
  if (!block) return 0;
  // The block becomes the current one before its certificate is read. If the certificate then
  // fails, later keywords still apply to this block and not to the previous one.
  config->pki_block = block;
  UserPtr user(ssh_user_initialize(nullptr, false));
  std::string path = ConfigPath(config, user.get(), value);
  if (path.empty()) {
    ssh_warning("Could not form path for CA certificate %s", value);
    return 0;
  }
  SSH_DEBUG(4, ("Reading CA certificate %s (path %s)", value, path.c_str()));
  unsigned char* der = nullptr;
  size_t len = 0;
  // The short circuit keeps a failed read from reaching ssh_pki_block_add_ca.
  bool added = ReadCertificate(user.get(), path.c_str(), &der, &len) &&
               ssh_pki_block_add_ca(config->user_pki, block, der, len) == SSH_PKI_OK;
  // The buffer is freed whether or not the CA was added; it does not pass to the block.
  ssh_xfree(der);
  if (!added) {
    ssh_warning("Could not add CA certificate %s as a trusted CA.", value);
    return 0;
  }
  SSH_DEBUG(2, ("CA certificate %s successfully inserted to the PKI module", value));
  return 0;
}

SSH_CONFIG_SETTER(SetMapFile) {
  (void)metaconfig, (void)number, (void)flag, (void)field;
  SshPkiBlock block = BlockOrWarn(config, name);
  if (!block) return 0;
  UserPtr user(ssh_user_initialize(nullptr, false));
  std::string path = ConfigPath(config, user.get(), value);
  // Neither failure is treated as a configuration error: both end in the same warning and a return
  // of 0.
  if (path.empty() || ssh_pki_read_mapping_file(block, path.c_str(), user.get()) != SSH_PKI_OK)
    ssh_warning("Error when reading PKI mapping file %s", value);
  return 0;
}

SSH_CONFIG_SETTER(SetExternalMapper) {
  (void)metaconfig, (void)number, (void)flag, (void)field;
  SshPkiBlock block = BlockOrWarn(config, name);
  if (block) ssh_pki_block_set_external_mapper(block, value);
  return 0;
}

SSH_CONFIG_SETTER(SetExternalMapperTimeout) {
  (void)metaconfig, (void)number, (void)flag, (void)field;
  SshPkiBlock block = BlockOrWarn(config, name);
  // Without a block the value is not even parsed, so a bad time is reported only when a PKI line
  // came first.
  if (!block) return 0;
  int64_t seconds = ssh_config_parse_time_value(value);
  if (seconds < 0) {
    ssh_warning("Illegal %s value '%s'.", name, value);
    return 1;
  }
  ssh_pki_block_set_mapper_timeout(block, static_cast<int>(std::min<int64_t>(seconds, INT_MAX)));
  return 0;
}

SSH_CONFIG_SETTER(SetPkiDisableCrls) {
  (void)metaconfig, (void)value, (void)number, (void)field;
  SshPkiBlock block = BlockOrWarn(config, name);
  // The setting goes one way: an affirmative value sets it for the current block, and a later "no"
  // does not clear it.
  if (block && flag) block->crls_disabled = 1;
  return 0;
}

}  // namespace sshconfig

using namespace sshconfig;

// --- public parsers -------------------------------------------------------

int ssh_config_value_number(const char* value) {
  // Reads leading blanks, a sign and digits, and stops at the first other character: "12abc" gives
  // 12, "abc" and NULL give 0.
  if (!value) return 0;
  const char* p = value;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long n = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    n = n * 10 + (*p - '0');
    // Clamping inside the loop keeps the next multiplication from overflowing. The limit is one
    // above INT32_MAX so that -2147483648 can still be reached; "9999999999" ends as INT32_MAX and
    // "-9999999999" as INT32_MIN.
    if (n > static_cast<long long>(INT32_MAX) + 1) n = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int>(n);
}

// Only the first letter counts, in either case, so "yes" and "True" are on, while "1" and "on" are
// off.
int ssh_config_value_flag(const char* value) {
  if (!value) return 0;
  char c = static_cast<char>(toupper(static_cast<unsigned char>(value[0])));
  return c == 'K' || c == 'T' || c == 'Y';
}

// Returns the setter's result, or 1 for an unknown keyword. The name must be writable, because a
// subsystem name is lowercased in place.
int ssh_config_set_parameter(SshConfig config, const SshMetaConfig* metaconfig, char* name,
                             const char* value, uint32_t config_type) {
  SSH_ASSERT(metaconfig != nullptr);
  // A client record takes exactly the client type. A server record takes any of the server, user
  // and host types, but not the client bit with them.
  SSH_ASSERT(config->client ? config_type == SSH_CONFIG_TYPE_CLIENT
                            : (config_type & (SSH_CONFIG_TYPE_SERVER | SSH_CONFIG_TYPE_USER_SPEC |
                                              SSH_CONFIG_TYPE_HOST_SPEC)) != 0 &&
                                  (config_type & SSH_CONFIG_TYPE_CLIENT) == 0);
  // From here on the setters can rely on a non-NULL value.
  if (!value) value = "";
  const int flag = ssh_config_value_flag(value);
  const int number = ssh_config_value_number(value);

  const char* alias_name = nullptr;
  const char* keyword = name;
  // Aliases are resolved a single step: the target is looked up in the parameter table, not among
  // the aliases again.
  auto alias = config->set_param_aliases->targets.find(name);
  if (alias != config->set_param_aliases->targets.end()) {
    alias_name = alias->first.c_str();
    keyword = alias->second.c_str();
  }
  auto entry = config->set_param->entries.find(keyword);
  // A keyword known to the table but not allowed for this config_type goes on to the code below,
  // as if it were unknown.
  if (entry != config->set_param->entries.end() && (entry->second.flags & config_type)) {
    const SshConfigParam& param = entry->second;
    SSH_DEBUG(6, ("Got match with SetParam array variable '%s' and '%s'. %s%s%s", param.name,
                  keyword, alias_name ? "(Specified option " : "", alias_name ? alias_name : "",
                  alias_name ? " is an alias to it)" : ""));
    // The alias is passed on as the name so that warnings show the word used in the configuration.
    // Setters that compare their name argument, such as SetHostCa and SetAlgorithmList, therefore
    // see the alias too.
    return param.setter(config, metaconfig, alias_name ? alias_name : param.name, value, number,
                        flag, param.field);
  }

  static const char kPrefix[] = "subsystem-";
  const size_t prefix_len = sizeof kPrefix - 1;
  // Names starting with "subsystem-" are open-ended and so are not table entries; they are
  // accepted for server records only.
  if (config->client || strncasecmp(name, kPrefix, prefix_len) != 0) {
    ssh_warning("Unrecognized configuration parameter '%s'.", name);
    return 1;
  }
  char* subsystem = name + prefix_len;
  // Lowercasing makes differently written names meet in one entry: "Subsystem-SFTP" is stored
  // under "sftp". A later line replaces the value, and an empty value removes the subsystem.
  for (char* p = subsystem; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  if (*value)
    config->subsystems->texts[subsystem] = value;
  else
    config->subsystems->texts.erase(subsystem);
  return 0;
}

// Adds the items of a comma list to the container without clearing it first. Returns 1 only when a
// validator refuses an item.
int ssh_config_parse_list(const char* text, SshADTContainer container,
                          SshConfigListAllocator allocator, void* allocator_context,
                          SshConfigListValidator validator, void* validator_context) {
  const char* rest = text ? text : "";
  while (*rest) {
    char* raw = ssh_app_list_first_item(rest);
    // The advance uses the raw item, with its escapes and blanks; the cleaned one may be shorter.
    // In "a\,b,c" the first raw item has four characters, then the separator is skipped and "c"
    // remains.
    rest += std::strlen(raw);
    if (*rest == ',') ++rest;
    std::string item = CleanItem(raw);
    ssh_xfree(raw);
    // One refused item empties the whole container, including whatever it held before this call.
    if (validator && !validator(item.c_str(), validator_context)) {
      ssh_adt_clear(container);
      return 1;
    }
    // Without an allocator the container receives allocated texts, so its destructor has to free
    // them. An item made only of blanks arrives here as an empty text and is still added.
    void* object = allocator ? allocator(item.c_str(), allocator_context)
                             : ssh_xstrdup(item.c_str());
    ssh_adt_insert(container, object);
  }
  return 0;
}

SshADTContainer ssh_config_make_list(const char* text, SshConfigListAllocator allocator,
                                     void* allocator_context, SshConfigListValidator validator,
                                     void* validator_context) {
  // Default texts are freed by the list. Objects from an allocator get no destructor here, so the
  // caller has to free them.
  SshADTContainer list =
      ssh_adt_create_generic(SSH_ADT_LIST, nullptr, allocator ? nullptr : DestroyText, nullptr);
  if (ssh_config_parse_list(text, list, allocator, allocator_context, validator,
                            validator_context) != 0 ||
      ssh_adt_num_objects(list) == 0) {
    // An empty list and a refused item both give NULL; the caller cannot tell them apart.
    ssh_adt_destroy(list);
    return nullptr;
  }
  return list;
}

SshADTContainer ssh_config_make_list_plain(const char* text, SshConfigListAllocator allocator,
                                           void* allocator_context) {
  return ssh_config_make_list(text, allocator, allocator_context, nullptr, nullptr);
}

void ssh_config_parse_list_into(const char* text, SshConfigListAllocator allocator,
                                void* allocator_context, SshADTContainer container) {
  // The result can be dropped because parsing without a validator does not fail.
  ssh_config_parse_list(text, container, allocator, allocator_context, nullptr, nullptr);
}

char* ssh_config_strip_whitespace(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p)
    if (!isspace(static_cast<unsigned char>(*p))) out += *p;
  return ssh_xstrdup(out.c_str());
}

// Gives seconds from a number with an optional unit letter in either case: "90" is 90, "2h" is
// 7200 and "10x" is -1. NULL and empty text also give -1.
int64_t ssh_config_parse_time_value(const char* text) {
  if (!text || !*text) return -1;
  std::string copy(text);
  int64_t unit = 1;
  unsigned char last = static_cast<unsigned char>(copy.back());
  if (!isdigit(last)) {
    // The unit letter is removed before the number is read; blanks between them do no harm, so "5
    // m" is 300.
    copy.pop_back();
    switch (tolower(last)) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      case 'w': unit = 604800; break;
      default: return -1;
    }
  }
  const char* p = copy.c_str();
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t n = 0;
  for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
    n = n * 10 + (*p - '0');
    // Checking after every digit keeps n small enough that the next step cannot overflow 64 bits,
    // however long the text is.
    if (n > INT32_MAX) return -1;
  }
  // "-0" is accepted as zero; other negative values are refused, which keeps -1 free as the error
  // result.
  if (negative && n != 0) return -1;
  // n and unit are both below 2^31 and 2^20: the product fits in 64 bits.
  int64_t seconds = n * unit;
  // The product needs its own check: 3550w is 2147040000 and fits, 3551w is 2147644800 and gives
  // -1.
  return seconds > INT32_MAX ? -1 : seconds;
}

// Tries the forms in table order and adds one forward for the first match. "8080:[::1]:80" gives
// any local address, port 8080, host "::1", port 80 and protocol "tcp". Ports stay texts and are
// not checked as numbers; when nothing matches, the chain is unchanged.
int ssh_config_parse_forward(SshForward* chain, const char* spec) {
  for (size_t i = 0; i < sizeof kForwardForms / sizeof kForwardForms[0]; ++i) {
    const ForwardForm& form = kForwardForms[i];
    Regex regex = Compile(form.pattern, SSH_CONFIG_SYNTAX_EGREP);
    if (!regex) {
      ssh_warning("unable to create regexp %d in forward parser.", static_cast<int>(i + 1));
      // A form that does not compile is skipped, and the others can still match.
      continue;
    }
    if (!ssh_regex_match_cstr(regex.get(), spec)) continue;
    auto value = [&regex](int n, const char* fixed) {
      // kAny and kTcp are both below 1 and are not told apart here; the fixed text passed for each
      // part decides what is used.
      return n > 0 ? Submatch(regex, n) : std::string(fixed);
    };
    std::string pr = value(form.pr, "tcp"), lh = value(form.lh, SSH_CONFIG_ANY_ADDRESS),
                lp = value(form.lp, ""), rh = value(form.rh, ""), rp = value(form.rp, "");
    PushForward(chain, lh, lp, rh, rp, pr);
    SSH_DEBUG(5, ("fw: lh=\"%s\" lp=\"%s\" rh=\"%s\" rp=\"%s\" pr=\"%s\"", lh.c_str(), lp.c_str(),
                  rh.c_str(), rp.c_str(), pr.c_str()));
    return 0;
  }
  SSH_DEBUG(5, ("forward parsing failed"));
  return 1;
}

// The reverse of SetFacility: a new text that the caller frees, or NULL for a number outside the
// table.
char* ssh_config_facility_name(int facility) {
  if (facility < 0 || static_cast<size_t>(facility) >= sizeof kFacilities / sizeof kFacilities[0])
    return nullptr;
  return ssh_xstrdup(kFacilities[facility]);
}

// Has the shape of a list allocator, hence the void* metaconfig, which may be NULL and then means
// egrep syntax. The pattern is copied, not compiled.
void* ssh_config_pattern_holder_new(const char* pattern, void* metaconfig) {
  SshPatternHolder holder =
      static_cast<SshPatternHolder>(ssh_xcalloc(1, sizeof(SshPatternHolderRec)));
  holder->pattern = ssh_xstrdup(pattern);
  holder->regex_syntax = SyntaxOf(static_cast<const SshMetaConfig*>(metaconfig));
  return holder;
}

// The matching list destructor; it frees the copied pattern before the holder and accepts NULL.
void ssh_config_pattern_holder_free(void* holder, void* context) {
  (void)context;
  if (!holder) return;
  ssh_xfree(static_cast<SshPatternHolder>(holder)->pattern);
  ssh_xfree(holder);
}

int ssh_config_set_list(SshConfig config, const SshMetaConfig* metaconfig, const char* name,
                        const char* value, int number, int flag, void* field) {
  (void)config, (void)metaconfig, (void)name, (void)number, (void)flag;
  SshADTContainer* list = static_cast<SshADTContainer*>(field);
  // An existing list is emptied, so the last line wins; a new one is created with a destructor for
  // the plain texts that parsing without an allocator adds.
  if (*list)
    ssh_adt_clear(*list);
  else
    *list = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, DestroyText, nullptr);
  ssh_config_parse_list_into(value, nullptr, nullptr, *list);
  return 0;
}

int ssh_config_set_output_mode(SshConfig config, const SshMetaConfig* metaconfig,
                               const char* name, const char* value, int number, int flag,
                               void* field) {
  (void)config, (void)metaconfig, (void)name, (void)number;
  static const char* const kModes[] = {"color", "bw", "stream", "raw"};
  // The mode is an index in kModes. A word from the table decides directly, so "raw" gives 3;
  // otherwise an affirmative value such as "yes" gives 0 and any other text gives 2, so no value
  // is rejected.
  int32_t mode = flag ? 0 : 2;
  for (int i = 0; i < 4; ++i)
    if (SameWord(value, kModes[i])) mode = i;
  *static_cast<int32_t*>(field) = mode;
  return 0;
}
