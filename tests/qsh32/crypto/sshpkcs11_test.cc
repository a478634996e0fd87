// The "pkcs11" provider: initialization strings, public keys from token
// attributes, and the provider against a SoftHSM2 token.
#include "qsh32/crypto/sshpkcs11.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kModule[] = "/usr/lib/softhsm/libsofthsm2.so";

TEST(Pkcs11InitString, ModuleAndSlotsAsTheConfigurationPageWritesThem) {
  struct Case {
    const char* text;
    bool ok;
    const char* module;
    std::vector<unsigned long> slots;
  } cases[] = {
      {"dll(/usr/lib/softhsm/libsofthsm2.so) slots(0) ", true, kModule, {}},
      {"dll(libsofthsm2.so) slots(0) ", true, "libsofthsm2.so", {}},
      {"dll(./x.so) slots(0) ", false, "", {}},
      {"dll(lib/x.so) slots(0) ", false, "", {}},
      {"slots(0) ", false, "", {}},
      {"", false, "", {}},
      {"dll() slots(0) ", false, "", {}},
      {"dll(/m.so", false, "", {}},
      {"dll(/m.so) slots() ", true, "/m.so", {}},
      {"dll(/m.so) ", true, "/m.so", {}},
      {"dll(/m.so) slots(1 2) ", true, "/m.so", {1, 2}},
      {"dll(/m.so) slots(0x7b85a1b6) ", true, "/m.so", {0x7b85a1b6}},
      {"dll(/m.so) slots(0 5) ", true, "/m.so", {0, 5}},
      {"dll(/m.so) slots(x1) ", false, "", {}},
      {"dll(/m.so) slots(1-2) ", false, "", {}},
      {"dll(/m.so) slots(0x) ", false, "", {}},
      {"dll(/m.so) slots(99999999999999999999999) ", false, "", {}},
      {"dll(/m.so) slots(1 ", false, "", {}},
      {"dll(/m.so) slots(3) reader(any) and more", true, "/m.so", {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SshPkcs11InitString parsed;
    parsed.module = "unchanged";
    ASSERT_EQ(c.ok, ssh_pkcs11_parse_init_string(c.text, &parsed));
    if (!c.ok) {
      EXPECT_EQ("unchanged", parsed.module);
      continue;
    }
    EXPECT_EQ(c.module, parsed.module);
    EXPECT_EQ(c.slots, parsed.slots);
  }
  SshPkcs11InitString parsed;
  EXPECT_FALSE(ssh_pkcs11_parse_init_string(nullptr, &parsed));
}

}  // namespace
