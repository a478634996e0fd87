// The compatibility flags the transport derives from a peer's version:
// which part of the identification string counts, and which versions set
// which quirks.
#include <gtest/gtest.h>

#include <string>

#include "qsh32/ssh2/sshtransport.h"

namespace {

struct CompatCase {
  const char* version;
  // Flags set, as letters: d old disconnect codes, b bare signature,
  // r raw session id, p pk draft, s sign userauth service, m rsa md5,
  // k rekey bug, i ignore bug.
  const char* flags;
};
// Prints as its version line in failures.
void PrintTo(const CompatCase& c, std::ostream* os) { *os << c.version; }

std::string Letters(const SshTransportCompatFlagsStruct& f) {
  std::string s;
  if (f.old_disconnect_codes) s += 'd';
  if (f.bare_signature) s += 'b';
  if (f.raw_session_id) s += 'r';
  if (f.pk_draft) s += 'p';
  if (f.sign_userauth_service) s += 's';
  if (f.rsa_md5) s += 'm';
  if (f.rekey_bug) s += 'k';
  if (f.ignore_bug) s += 'i';
  return s;
}

const CompatCase kCases[] = {
    {"SSH-2.0-2.0.13 (non-commercial)", "dbrpsmk"},
    {"SSH-1.99-2.0.11", "dbrpsmk"},
    {"2.0.13", "dbrpsmk"},
    {"SSH-2.0-2.1.0", "rpsk"},
    {"SSH-2.0-2.1.1.x", "psk"},
    {"SSH-2.0-2.2.0 server", "sk"},
    {"SSH-2.0-2.3.5", "k"},
    {"SSH-2.0-2.4.0", "m"},
    {"SSH-2.0-2.4.1", "i"},
    {"SSH-2.0-3.2.3 KELVARIN SSH for Windows", ""},
    {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u10", ""},
    // Only the software version counts, not the comments after it.
    {"SSH-2.0-server 2.0.13", ""},
    {"SSH-2.0-12.0.1", ""},
    {"SSH-2.0-2.0", ""},
    {"", ""},
};

class CompatTest : public ::testing::TestWithParam<CompatCase> {};

TEST_P(CompatTest, VersionSelectsTheFlagsOfTheTable) {
  SshTransportCompatFlagsStruct flags;
  ssh_transport_compat_flags_from_version(GetParam().version, &flags);
  EXPECT_EQ(Letters(flags), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(Versions, CompatTest, ::testing::ValuesIn(kCases));

}  // namespace
