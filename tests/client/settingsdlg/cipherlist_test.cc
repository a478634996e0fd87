// The cipher and MAC lists of the Ciphers and Hmac page apart from its
// window: the rows for a configured text over a given library list, the
// text the checked rows give back, and the rows over the real library in
// and out of FIPS mode.
#include "client/settingsdlg/cipherlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/crypto/sshcrypto.h"

namespace {

using Rows = std::vector<CheckListRow>;

// A library that offers `ciphers` (and "des" when asked) and `macs`.
CipherListSource Library(const std::string& ciphers, bool des, const std::string& macs = "") {
  CipherListSource source;
  source.default_ciphers = [ciphers] { return ciphers; };
  source.cipher_supported = [des](const std::string& name) { return des && name == "des"; };
  source.supported_macs = [macs] { return macs; };
  return source;
}

std::string Show(const Rows& rows) {
  std::string text;
  for (const CheckListRow& row : rows)
    text += (text.empty() ? "" : " ") + row.text + (row.checked ? "+" : "");
  return text;
}

TEST(CipherListRows, ConfiguredNamesGoOnTopCheckedInTheirOrderAndSpelling) {
  struct Case {
    const char* what;
    const char* offered;
    bool des;
    const char* configured;
    const char* rows;     // "+" marks a checked row
    const char* checked;  // what the rows save
  } cases[] = {
      {"the two of three in reverse", "A,B,C", false, "B,A", "B+ A+ C", "B,A"},
      {"another case keeps its spelling", "A,B,C", false, "b,A", "b+ A+ C", "b,A"},
      {"unknown names are dropped", "A,B,C", false, "X,C,y", "C+ A B", "C"},
      {"nothing configured", "A,B,C", false, "", "A B C", ""},
      {"empty items", "A,B,C", false, ",C,,A,", "C+ A+ B", "C,A"},
      {"a name twice is placed once", "A,B,C", false, "B,A,b", "B+ A+ C", "B,A"},
      {"des is offered last when supported", "A,B", true, "", "A B des", ""},
      {"des configured in capitals", "A,B", true, "DES,B", "DES+ B+ A", "DES,B"},
      {"des not supported is dropped", "A,B", false, "des,B", "B+ A", "B"},
      {"every name", "A,B,C", false, "C,B,A", "C+ B+ A+", "C,B,A"},
  };
  for (const Case& c : cases) {
    Rows rows = CipherListRows(Library(c.offered, c.des), c.configured);
    EXPECT_EQ(c.rows, Show(rows)) << c.what;
    EXPECT_EQ(c.checked, CheckedNames(rows)) << c.what;
  }
}

TEST(CipherListRows, MacRowsAreTheSupportedOnesOfTheTwoOfferedMacs) {
  struct Case {
    const char* what;
    const char* supported;
    const char* configured;
    const char* rows;
  } cases[] = {
      {"the registered default", "hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96,none",
       "hmac-md5,hmac-sha1", "hmac-md5+ hmac-sha1+"},
      {"only one configured", "hmac-sha1,hmac-md5", "hmac-sha1", "hmac-sha1+ hmac-md5"},
      {"an unoffered MAC is dropped", "hmac-sha1,hmac-sha1-96,hmac-md5", "hmac-sha1-96,HMAC-MD5",
       "HMAC-MD5+ hmac-sha1"},
      {"MD5 not supported", "hmac-sha1,hmac-sha1-96", "hmac-md5,hmac-sha1", "hmac-sha1+"},
      {"nothing supported", "", "hmac-sha1", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.rows, Show(MacListRows(Library("", false, c.supported), c.configured))) << c.what;
}

// Puts the library's FIPS mode back at the end of a test.
class FipsModeKept : public ::testing::Test {
 protected:
  void TearDown() override { ssh_pytra_set_fips_mode(was_); }
  int was_ = ssh_pytra_get_fips_mode();
};

TEST_F(FipsModeKept, TheLibraryListsFollowItsFipsModeAtOnce) {
  const CipherListSource library = LibraryCipherListSource();
  struct Case {
    int fips;
    const char* ciphers;
    const char* macs;
  } cases[] = {
      {0, "3des+ aes+ blowfish cast arcfour des", "hmac-md5+ hmac-sha1+"},
      {1, "3des+ aes+", "hmac-sha1+"},
      {0, "3des+ aes+ blowfish cast arcfour des", "hmac-md5+ hmac-sha1+"},
  };
  for (const Case& c : cases) {
    ssh_pytra_set_fips_mode(c.fips);
    EXPECT_EQ(c.ciphers, Show(CipherListRows(library, "3des,aes,twofish"))) << c.fips;
    EXPECT_EQ(c.macs, Show(MacListRows(library, "hmac-md5,hmac-sha1"))) << c.fips;
  }
}

TEST(CipherListRows, NamesTheLibraryDoesNotOfferAreNoChangeInThePagesForm) {
  const CipherListSource library = Library("aes,3des,blowfish,cast,arcfour", false,
                                           "hmac-sha1,hmac-md5");
  struct Case {
    const char* what;
    const char* stored;  // nullptr: the registered default
    const char* saved;   // what the unchanged page writes back
    bool spelled_otherwise;
  } cases[] = {
      {"the default list", nullptr, "aes,3des,blowfish,cast,arcfour", true},
      {"an unknown name", "3des,idea,aes", "3des,aes", true},
      {"only offered names", "blowfish,aes", "blowfish,aes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CConfigStorage file;
    RegisterDefaultSettings(&file);
    if (c.stored) file.SetString(setting::kCiphers, c.stored);
    EXPECT_EQ(c.saved, CipherListInPageForm(library, file.GetCString(setting::kCiphers)));
    auto modified = [&file, &library](const std::string& ciphers, bool page_form) {
      CConfigStorage pages(file);
      pages.SetString(setting::kCiphers, ciphers.c_str());
      CConfigStorage normal(file);
      if (page_form) {
        WriteCipherListsInPageForm(&pages, library);
        WriteCipherListsInPageForm(&normal, library);
      }
      CConfigStorage compare(normal);
      compare.AssignFrom(&pages);
      return compare.IsModified();
    };
    EXPECT_EQ(c.spelled_otherwise, modified(c.saved, false)) << "compared as read";
    EXPECT_FALSE(modified(c.saved, true));
    // A real change still counts, and the store keeps its own text.
    EXPECT_TRUE(modified("arcfour", true));
    EXPECT_EQ(c.stored ? c.stored : "aes,3des,blowfish,cast,twofish,arcfour",
              file.GetCString(setting::kCiphers));
  }
}

}  // namespace
