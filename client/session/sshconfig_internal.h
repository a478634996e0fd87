// What the configuration record's own files share: the maps of the record
// and the setters that the keyword table names.
#pragma once

#include <stdint.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/settings/sshuser.h"
#include "qsh32/util/sshregex.h"

namespace sshconfig {

// Map keys compare without regard to case; the hash folds the lower-cased
// key as h = rotate-left(h, 17) + c, c taken as a signed byte.
struct CaseHash {
  size_t operator()(const std::string& key) const;
};
struct CaseEqual {
  bool operator()(const std::string& a, const std::string& b) const;
};
template <typename T>
using CaseMap = std::unordered_map<std::string, T, CaseHash, CaseEqual>;

uint32_t NameHash(const char* key);

// Word comparison of the setters: without regard to case.
inline bool SameWord(const char* a, const char* b) {
  return std::strlen(a) == std::strlen(b) && CaseEqual()(a, b);
}

// Replaces *slot with a copy of value (NULL value leaves NULL).
void ReplaceText(char** slot, const char* value);
// The destroy callback of lists of texts.
void DestroyText(void* object, void* context);

// Compiled patterns (in the process's regex context) and user objects with
// owners.
struct RegexFree {
  void operator()(SshRegexMatcher regex) const { ssh_regex_free(regex); }
};
using Regex = std::unique_ptr<SshRegexMatcherRec, RegexFree>;
Regex Compile(const char* pattern, int syntax);
// Submatch n of the last match; "" (and *present false) when the group took
// no part.
std::string Submatch(const Regex& regex, int n, bool* present = nullptr);

struct UserFree {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};
using UserPtr = std::unique_ptr<SshUserRec, UserFree>;

// Setters of the keyword table whose kinds the parameter module defines.
#define SSH_CONFIG_SETTER(fn)                                                              \
  int fn(SshConfig config, const SshMetaConfig* metaconfig, const char* name, const char* value, \
         int number, int flag, void* field)
SSH_CONFIG_SETTER(SetMethodList);
SSH_CONFIG_SETTER(SetGssapiMethodList);
SSH_CONFIG_SETTER(SetPatternList);
SSH_CONFIG_SETTER(SetAppend);
SSH_CONFIG_SETTER(SetFacility);
SSH_CONFIG_SETTER(SetAlgorithmList);
SSH_CONFIG_SETTER(SetTime);
SSH_CONFIG_SETTER(SetSubConfig);
SSH_CONFIG_SETTER(SetLocalForward);
SSH_CONFIG_SETTER(SetRemoteForward);
SSH_CONFIG_SETTER(SetClearForwardings);
SSH_CONFIG_SETTER(SetForwardAcl);
SSH_CONFIG_SETTER(SetHostCa);
SSH_CONFIG_SETTER(SetPkiBlock);
SSH_CONFIG_SETTER(SetMapFile);
SSH_CONFIG_SETTER(SetExternalMapper);
SSH_CONFIG_SETTER(SetExternalMapperTimeout);
SSH_CONFIG_SETTER(SetPkiDisableCrls);

// The default method lists go in through the same parser as the keyword.
int ParseMethodList(const char* text, SshADTContainer list, bool gssapi);

}  // namespace sshconfig

struct SshConfigParamMapRec {
  sshconfig::CaseMap<SshConfigParam> entries;  // the entry's name points at its key
};
struct SshConfigAliasMapRec {
  sshconfig::CaseMap<std::string> targets;
};
struct SshConfigTextMapRec {
  sshconfig::CaseMap<std::string> texts;
};
