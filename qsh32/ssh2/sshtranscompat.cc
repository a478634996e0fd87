// Compatibility flags of the SSH2 transport: which quirks of old peers to
// expect, by the software version in the peer's identification string.
#include <cstring>
#include <string>

#include "qsh32/ssh2/sshtransport.h"

namespace {

struct CompatRule {
  const char* pattern;  // glob over the software version ("*" any text)
  int SshTransportCompatFlagsStruct::*flag;
};

using F = SshTransportCompatFlagsStruct;

const CompatRule kRules[] = {
    {"2.0.*", &F::old_disconnect_codes},   {"2.0.*", &F::bare_signature},
    {"2.0.*", &F::raw_session_id},         {"2.1.0*", &F::raw_session_id},
    {"2.0.*", &F::pk_draft},               {"2.1.*", &F::pk_draft},
    {"2.0.*", &F::sign_userauth_service},  {"2.1.*", &F::sign_userauth_service},
    {"2.2.*", &F::sign_userauth_service},  {"2.0.*", &F::rekey_bug},
    {"2.1.*", &F::rekey_bug},              {"2.2.*", &F::rekey_bug},
    {"2.3.*", &F::rekey_bug},              {"2.0.*", &F::rsa_md5},
    {"2.4.0*", &F::rsa_md5},               {"2.4.1*", &F::ignore_bug},
};

bool GlobMatch(const char* pattern, const char* text) {
  if (*pattern == '\0') return *text == '\0';
  if (*pattern == '*') {
    for (const char* t = text;; t++) {
      if (GlobMatch(pattern + 1, t)) return true;
      if (*t == '\0') return false;
    }
  }
  return *text != '\0' && *pattern == *text && GlobMatch(pattern + 1, text + 1);
}

// The software version of an identification string ("SSH-2.0-2.0.13 x"
// gives "2.0.13"), or of a bare version text.
std::string SoftwareVersion(const char* version) {
  const char* p = version;
  if (strncmp(p, "SSH-", 4) == 0) {
    const char* dash = strchr(p + 4, '-');
    p = dash ? dash + 1 : p + strlen(p);
  }
  return std::string(p, strcspn(p, " \r\n"));
}

}  // namespace

extern "C" void ssh_transport_compat_flags_from_version(const char* version,
                                                        SshTransportCompatFlagsStruct* flags) {
  *flags = SshTransportCompatFlagsStruct{};
  if (!version) return;
  std::string software = SoftwareVersion(version);
  for (const auto& rule : kRules)
    if (GlobMatch(rule.pattern, software.c_str())) flags->*rule.flag = 1;
}
