// The enrolment wizard's model without windows: the subject, the typed
// texts' forms, the fingerprint beside openssl's, CA certificate files,
// the run's fetched files, the key files' Finish and Cancel, the
// enrolment page's animation and the report gate.
#include "client/keys/enrollwizard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/settings/userdirs.h"
#include "tests/client/keys/key_wizard_test_util.h"
#include "tests/fixtures/program_home.h"
#include "tests/fixtures/test_pki.h"

namespace {

bool Exists(const std::string& path) { return kvtest::FileThere(path); }

// The stream is a temporary, so it is flushed and closed when the statement ends and the file can
// be read on the next line. Binary mode keeps DER bytes unchanged. A failed open or write is not
// reported here; it shows up only in the checks that follow.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(EnrollSubject, EntriesInTheOrderCountryOrganizationUnitNameAndTheDisplayText) {
  struct Case {
    const char *country, *organization, *unit, *name;
    std::vector<EnrollSubjectEntry> entries;
    const char* text;
  };
  // Empty fields give no entry at all. In the text a comma follows each entry except the common
  // name, so a lone unit reads "OU=Sales," with its comma left at the end. A comma inside a value,
  // as in "Acme, Inc", is not escaped, which makes the text fit for display but not for parsing
  // back.
  const Case cases[] = {
      {"FI", "Acme", "", "Bob", {{"C", "FI"}, {"O", "Acme"}, {"CN", "Bob"}}, "C=FI,O=Acme,CN=Bob"},
      {"", "", "Sales", "", {{"OU", "Sales"}}, "OU=Sales,"},
      {"FI",
       "Acme, Inc",
       "R+D",
       "Bob Smith",
       {{"C", "FI"}, {"O", "Acme, Inc"}, {"OU", "R+D"}, {"CN", "Bob Smith"}},
       "C=FI,O=Acme, Inc,OU=R+D,CN=Bob Smith"},
      {"", "", "", "Bob", {{"CN", "Bob"}}, "CN=Bob"},
      {"", "", "", "", {}, ""},
  };
  for (const Case& c : cases) {
    EnrollWizardState state;
    state.country = c.country;
    state.organization = c.organization;
    state.unit = c.unit;
    state.common_name = c.name;
    state.email = "bob@example.com";  // a SAN, never part of the subject
    std::vector<EnrollSubjectEntry> entries = EnrollSubjectEntries(state);
    EXPECT_EQ(entries, c.entries) << c.text;
    EXPECT_EQ(EnrollSubjectText(entries), c.text);
  }
}

TEST(EnrollTexts, CaUrlAndFirewallForms) {
  const std::pair<const char*, const char*> urls[] = {
      {"127.0.0.1:8829", "http://127.0.0.1:8829/"},
      {"  http://ca.example/pkix  ", "http://ca.example/pkix/"},
      {"https://ca.example/", "https://ca.example/"},
      {"\tca.example/", "http://ca.example/"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& url : urls) EXPECT_EQ(NormalizeCaUrl(url.first), url.second) << url.first;
  // Only a missing scheme is filled in; no slash is added, and a user name before the host is
  // kept. Empty means no firewall and must stay empty.
  const std::pair<const char*, const char*> firewalls[] = {
      {"", ""},
      {"gate:1080", "socks://gate:1080"},
      {"socks://gate:1080", "socks://gate:1080"},
      {"socks://user@gate", "socks://user@gate"},
  };
  for (const auto& firewall : firewalls)
    EXPECT_EQ(NormalizeFirewall(firewall.first), firewall.second) << firewall.first;
}

TEST(EnrollFetchedNames, CaCertificateNamesAreRecognised) {
  EXPECT_EQ(FetchedCaName(1), "CA Certificate 1");
  EXPECT_EQ(FetchedCaName(12), "CA Certificate 12");
  EXPECT_TRUE(IsFetchedCaName("CA Certificate 3"));
  // A path that merely contains such a name is still a file of the user's, so a match anywhere in
  // the text would be wrong.
  EXPECT_FALSE(IsFetchedCaName("/home/bob/CA Certificate 3.crt"));
  EXPECT_FALSE(IsFetchedCaName("ca.crt"));
  EXPECT_FALSE(IsFetchedCaName(""));
}

class EnrollFiles : public ::testing::Test {
 protected:
  // The user folders are the program's home's (tests/fixtures/program_home.h).
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    // The PKI is built with the fixture object, before SetUp runs; the fatal check here keeps the
    // test body from running without its certificates.
    ASSERT_TRUE(pki_.ok()) << pki_.error();
  }
  kvtest::TestPki pki_;
};

TEST_F(EnrollFiles, FingerprintIsOpensslsSha1InGroupsOfFour) {
  std::string der = pki_.CertDer(pki_.RootCert());
  ASSERT_FALSE(der.empty());
  std::string expected = kvtest::OpensslSha1Groups(pki_, pki_.RootCert());
  // SHA-1 is 20 bytes, so 40 hex digits: ten groups of four with nine separators make 49
  // characters. This guards the expected value itself before anything is compared with it.
  ASSERT_EQ(expected.size(), 49u) << expected;
  EXPECT_EQ(MakeSha1Fingerprint(reinterpret_cast<const unsigned char*>(der.data()), der.size()),
            expected);
  std::string der_file = pki_.file("root.der");
  WriteText(der_file, der);
  EXPECT_EQ(FileFingerprintText(der_file), "sha1:" + expected);
  // A file that cannot be read gives the bare prefix with no digits, not an error.
  EXPECT_EQ(FileFingerprintText(pki_.file("missing.crt")), "sha1:");
}

TEST_F(EnrollFiles, CaCertificateFilesAreReadAsBase64OrAsTheyAre) {
  std::string der = pki_.CertDer(pki_.RootCert());
  std::string der_file = pki_.file("root.der");
  WriteText(der_file, der);
  std::string garbage = pki_.file("garbage.crt");
  // The PEM frame is well formed and its body is valid base64, so the refusal has to come from
  // decoding the certificate, not from the frame.
  WriteText(garbage, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {pki_.RootCert(), true},
      {der_file, true},
      {garbage, false},
      {pki_.RootKey(), false},
      {pki_.file("missing.crt"), false},
  };
  for (const Case& c : cases) {
    SshX509Certificate cert = nullptr;
    std::vector<unsigned char> bytes;
    ASSERT_EQ(ReadCaCertificateFile(c.path, &cert, &bytes), c.ok) << c.path;
    if (!c.ok) continue;
    // Both forms of the file must yield the same DER, so later steps need not know which one was
    // picked.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), der) << c.path;
    EnrollWizardState state;
    // The state holds this same pointer afterwards, not a copy, which is why the test does not
    // free the certificate here.
    ASSERT_TRUE(state.TakeCaCertificate(cert, bytes));
    EXPECT_NE(state.ca_public_key, nullptr);
    EXPECT_EQ(state.ca_cert, cert);
  }
}

TEST_F(EnrollFiles, FetchedCertificatesLiveInTheRunsTempFolderAndAreDeletedUpToAGap) {
  std::string der = pki_.CertDer(pki_.RootCert());
  auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  // Declared outside the block so that the folder can still be looked for once the run has been
  // destroyed.
  std::string dir;
  {
    EnrollRun run;
    // Text that is not a fetched name is taken as a path and comes back unchanged.
    EXPECT_EQ(run.CaCertificatePath("/etc/ca.crt"), "/etc/ca.crt");
    ASSERT_TRUE(run.WriteFetched(1, bytes, der.size()));
    ASSERT_TRUE(run.WriteFetched(2, bytes, der.size()));
    // Number 3 is left out on purpose: the deletion counts up from 1 and has to stop there.
    ASSERT_TRUE(run.WriteFetched(4, bytes, der.size()));
    dir = run.TempDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(run.CaCertificatePath("CA Certificate 2"), dir + "/CA Certificate 2.crt");
    SshX509Certificate cert = nullptr;
    std::vector<unsigned char> read;
    ASSERT_TRUE(ReadCaCertificateFile(run.CaCertificatePath("CA Certificate 2"), &cert, &read));
    // This certificate was never handed to a state, so the test frees it itself.
    ssh_x509_cert_free(cert);
    run.DeleteFetchedFiles();
    EXPECT_FALSE(Exists(dir + "/CA Certificate 1.crt"));
    EXPECT_FALSE(Exists(dir + "/CA Certificate 2.crt"));
    // The deletion stops at the first name that is not there.
    EXPECT_TRUE(Exists(dir + "/CA Certificate 4.crt"));
    // The deletion left this file behind; removing it by hand leaves the folder empty when the run
    // goes out of scope.
    unlink((dir + "/CA Certificate 4.crt").c_str());
  }
  EXPECT_FALSE(Exists(dir)) << "the empty temp folder stays";
  // Two runs get two folders.
  EnrollRun a, b;
  EXPECT_NE(a.TempDir(), b.TempDir());
}

TEST_F(EnrollFiles, FinishMovesTheKeyNextToTheCertificateAndCancelDeletesThePair) {
  std::string keys = GetUserDirectory(kUserDirUserKeys);
  std::string certs = GetUserDirectory(kUserDirUserCertificates);
  // Placeholder contents are enough, because the files are found by name and moved without being
  // parsed as keys.
  WriteText(keys + "/MyKey1", "private");
  WriteText(keys + "/MyKey1.pub", "public");
  WriteText(certs + "/MyKey1.crt", "certificate");
  ASSERT_TRUE(MoveEnrolledKey(keys, certs, "MyKey1"));
  EXPECT_FALSE(Exists(keys + "/MyKey1"));
  // The public key file leaves the key folder too, although only the private key is expected
  // beside the certificate.
  EXPECT_FALSE(Exists(keys + "/MyKey1.pub"));
  EXPECT_TRUE(Exists(certs + "/MyKey1"));
  EXPECT_TRUE(Exists(certs + "/MyKey1.crt"));
  // Nothing to move: false, and nothing else is touched.
  EXPECT_FALSE(MoveEnrolledKey(keys, certs, "MyKey2"));
  EXPECT_FALSE(MoveEnrolledKey(keys, certs, ""));
  EXPECT_TRUE(Exists(certs + "/MyKey1"));

  WriteText(keys + "/MyKey2", "private");
  WriteText(keys + "/MyKey2.pub", "public");
  WriteText(keys + "/MyKey3", "other");
  DeleteEnrollKeyFiles(keys, "MyKey2");
  // An empty name must delete nothing; MyKey3 stands for the unrelated keys in the same folder.
  DeleteEnrollKeyFiles(keys, "");
  EXPECT_FALSE(Exists(keys + "/MyKey2"));
  EXPECT_FALSE(Exists(keys + "/MyKey2.pub"));
  EXPECT_TRUE(Exists(keys + "/MyKey3"));
}

TEST(EnrollStateRecord, TheKeyIsReplacedAndANonCertificateIsRefused) {
  EnrollWizardState state;
  state.SetKey("first secret");
  // The second key is shorter than the first, so leftovers would show: writing over the old text
  // in place would give "secondsecret".
  state.SetKey("second");
  EXPECT_EQ(state.key(), "second");
  // Allocated but never decoded into, so it has no public key to take; the refusal must leave both
  // state fields null.
  SshX509Certificate empty = ssh_x509_cert_allocate(0);
  EXPECT_FALSE(state.TakeCaCertificate(empty, {0x30, 0x00}));
  EXPECT_EQ(state.ca_cert, nullptr);
  EXPECT_EQ(state.ca_public_key, nullptr);
  state.ca_url = "http://ca/";
  state.Clear();
  EXPECT_EQ(state.key(), "");
  EXPECT_EQ(state.ca_url, "");
}

// ---- the animation --------------------------------------------------------

// Ticks until the animation is done or `limit` ticks have passed.
int RunUntilDone(EnrollAnimation* a, int limit) {
  int ticks = 0;
  // The limit keeps an animation that never ends from hanging the test; the caller's check of
  // Done() then fails instead.
  while (!a->Done() && ticks < limit) {
    a->Tick();
    ++ticks;
  }
  return ticks;
}

TEST(EnrollAnimationPath, TheRequestGoesRightPausesComesBackAsACertificateAndGoesAgain) {
  EnrollAnimation a;
  a.Start();
  // The icon is 31 pixels square. Its first top is 95, while the arc's formula would give 106 at
  // left 155, so the starting place does not come from the formula.
  EXPECT_EQ(a.Rect(), (EnrollRect{155, 95, 186, 126}));
  EXPECT_EQ(a.Icon(), kIconEnrollOutbound);
  EXPECT_TRUE(a.IconShown());
  EXPECT_TRUE(a.EndIconsShown());
  EXPECT_FALSE(a.FinishEnabled());
  // 26 steps of 7 pixels reach 337, the right turn: the certificate icon,
  // hidden for a pause of two ticks.
  for (int i = 0; i < 25; ++i) a.Tick();
  EXPECT_EQ(a.Rect().left, 330);
  EXPECT_TRUE(a.IconShown());
  // The 26th tick does it all at once: it makes the last move, turns the step round, swaps the
  // icon and hides it.
  a.Tick();
  EXPECT_EQ(a.Rect().left, 337);
  EXPECT_EQ(a.Step(), -7);
  EXPECT_EQ(a.Icon(), kIconEnrollInbound);
  // At 337 the formula gives 100 * (92 / 270)^2 = 11.6, cut to 11, hence 106.
  EXPECT_FALSE(a.IconShown());
  // The arc: top = 95 + 100 * ((245 - left) / 270)^2, whole pixels.
  EXPECT_EQ(a.Rect().top, 106);
  EXPECT_EQ(a.Rect().bottom, 137);
  a.Tick();  // the pause: nothing moves
  EXPECT_EQ(a.Rect().left, 337);
  EXPECT_FALSE(a.IconShown());
  a.Tick();  // shown again, and moving left
  EXPECT_TRUE(a.IconShown());
  EXPECT_EQ(a.Rect().left, 330);
  // The top of the arc is at 245.
  for (int i = 0; i < 12; ++i) a.Tick();
  // 330 - 12 * 7 = 246. Positions go in sevens from 155, so 245 itself is never hit, but one pixel
  // away the arc's offset still rounds down to 0.
  EXPECT_EQ(a.Rect().left, 246);
  EXPECT_EQ(a.Rect().top, 95);
  // Back at the left end without a report: another trip, after five ticks.
  for (int i = 0; i < 13; ++i) a.Tick();
  // 246 - 13 * 7 = 155. That is tick 53 in all: 26 out, 1 of standing still and 26 back.
  EXPECT_EQ(a.Rect().left, 155);
  EXPECT_EQ(a.Step(), 7);
  EXPECT_EQ(a.Icon(), kIconEnrollOutbound);
  EXPECT_FALSE(a.IconShown());
  for (int i = 0; i < 4; ++i) a.Tick();
  EXPECT_EQ(a.Rect().left, 155);
  // The fifth tick both shows the icon and moves it, so the second trip's first move is tick 58.
  a.Tick();
  EXPECT_TRUE(a.IconShown());
  EXPECT_EQ(a.Rect().left, 162);
  EXPECT_FALSE(a.Done());
  EXPECT_TRUE(a.TimerRunning());
}

TEST(EnrollAnimationReports, WhatEachSequenceOfReportsShows) {
  struct Case {
    const char* name;
    std::vector<int> reports;
    int report_after_ticks;  // when the reports come
    EnrollAnimation::Result result;
    int icon;
    int min_ticks, max_ticks;  // when the animation stops
  };
  // A success waits for the left end, at tick 53 on the first trip. The second trip moves right in
  // ticks 58 to 83, stands still in 84 and moves left in 85 to 110, so a success reported at 60
  // ends at 110. A failure stops at the tick it is reported, and a status other than 0 or 1 counts
  // as delayed.
  const Case cases[] = {
      // A success at once still waits for the icon's way back.
      {"success", {0}, 0, EnrollAnimation::kSucceeded, kIconEnrollInbound, 53, 53},
      // A success during the second trip ends at the end of that trip.
      {"late success", {0}, 60, EnrollAnimation::kSucceeded, kIconEnrollInbound, 108, 110},
      {"failure", {1}, 10, EnrollAnimation::kFailedConfiguration, kIconEnrollFailure, 10, 10},
      {"delayed", {2}, 3, EnrollAnimation::kFailedDelayed, kIconEnrollFailure, 3, 3},
      {"other status", {7}, 0, EnrollAnimation::kFailedDelayed, kIconEnrollFailure, 0, 0},
      // A failure after the success is not shown.
      {"success then failure", {0, 1}, 0, EnrollAnimation::kSucceeded, kIconEnrollInbound, 53, 53},
      {"failure then success",
       {1, 0},
       0,
       EnrollAnimation::kFailedConfiguration,
       kIconEnrollFailure,
       0,
       0},
  };
  for (const Case& c : cases) {
    EnrollAnimation a;
    a.Start();
    for (int i = 0; i < c.report_after_ticks; ++i) a.Tick();
    // Reports arrive back to back with no tick between them, so the first one decides even while a
    // success still waits for the icon.
    for (int status : c.reports) a.Report(status);
    int ticks = c.report_after_ticks + RunUntilDone(&a, 500);
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(a.Done());
    EXPECT_TRUE(a.Finished());
    EXPECT_GE(ticks, c.min_ticks);
    EXPECT_LE(ticks, c.max_ticks);
    EXPECT_EQ(a.GetResult(), c.result);
    EXPECT_EQ(a.Icon(), c.icon);
    EXPECT_TRUE(a.IconShown());
    // The final icon has one fixed place and is 32 pixels square, wherever the trip was when it
    // ended.
    EXPECT_EQ(a.Rect(), (EnrollRect{140, 124, 172, 156}));
    EXPECT_FALSE(a.EndIconsShown());
    EXPECT_FALSE(a.TimerRunning());
    EXPECT_EQ(a.FinishEnabled(), c.result == EnrollAnimation::kSucceeded);
    // Nothing changes after the end.
    a.Tick();
    // A late failure must not overturn a success already on screen.
    a.Report(1);
    EXPECT_EQ(a.GetResult(), c.result);
    EXPECT_EQ(a.Rect(), (EnrollRect{140, 124, 172, 156}));
  }
}

TEST(EnrollReports, OnlyTheCurrentEnrolmentsReportsAreTaken) {
  EnrollReportGate gate;
  // 0 stands for no enrolment and is refused even when idle; comparing it with an idle gate's
  // empty number would let it through.
  EXPECT_FALSE(gate.Accept(0));
  EXPECT_FALSE(gate.Accept(1));
  gate.Begin(1);
  EXPECT_TRUE(gate.Accept(1));
  // A new enrolment replaces the old one without End(), so late reports of the first are dropped
  // from here on.
  gate.Begin(2);
  EXPECT_FALSE(gate.Accept(1));
  EXPECT_TRUE(gate.Accept(2));
  gate.End();
  EXPECT_FALSE(gate.Accept(2));
  EXPECT_FALSE(gate.Accept(0));
}

}  // namespace
