// The agent's key pairs: names and comments, expiry on the agent's clock,
// wire entries, key files written and read back, passphrases, the key
// description and the fingerprint forms.
#include "agent/core/agentkey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>

#include "agent/core/agentclock.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/pytra/pytra_test_util.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::TempDir;
using kvtest::WriteTextFile;

// The agent's clock held still at a FILETIME the test moves.
class FakeClock {
 public:
  explicit FakeClock(uint64_t start) : now_(start) {
    // The callback holds this, so the object has to outlive its installation and stay at its
    // address while a test runs.
    SetAgentClockForTesting([this] { return now_; });
  }
  // Takes the callback out again; otherwise later tests would call into a destroyed object.
  ~FakeClock() { SetAgentClockForTesting(nullptr); }
  // Units are those of a FILETIME, 100 nanoseconds each, so callers multiply seconds by kSecond.
  void Advance(uint64_t units) { now_ += units; }
  uint64_t now() const { return now_; }

 private:
  uint64_t now_;
};

constexpr uint64_t kSecond = kAgentTimePerSecond;
const uint64_t kStart = AgentFileTimeFromUnix(1700000000);

// Returns the permission bits, with setuid, setgid and sticky included, or -1 when stat fails. The
// tests use the -1 to show that a file was not created.
int FileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// A key pair as the agent stores it: public blob and a private blob under
// the passphrase.
struct Pair {
  CAgentKey key;
  // Built with the address of key, so a Pair is filled in place and not copied or returned.
  // Declared after key, it is also destroyed before it.
  std::unique_ptr<CAgentPrivateKey> priv;
};

// Fills a Pair through a pointer. The function is void so that ASSERT_TRUE can be used, but a
// failed assertion leaves only MakePair: the calling test goes on with a half-filled pair.
void MakePair(PytraPrivateKey handle, const std::string& passphrase, const std::string& comment,
              Pair* pair) {
  std::vector<unsigned char> pub = pytratest::PublicBlob(handle);
  pair->key.SetBlob(pub.data(), pub.size());
  pair->key.SetComment(comment);
  pair->priv.reset(new CAgentPrivateKey(&pair->key));
  ASSERT_TRUE(pair->priv->SetFromHandle(handle, passphrase));
  pair->priv->SetComment(comment);
}

TEST(AgentKeyNames, CleanCommentDropsControlsQuotesAndBackslashes) {
  struct Case {
    // The fields are std::string so that a case can hold a NUL; the explicit length 5 in the "nul"
    // case keeps the constructor from stopping there.
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},         {"tab\there", "tabhere"},
      {"line\r\nbreak", "linebreak"},       {"say \"hi\"", "say hi"},
      {"C:\\keys\\id", "C:keysid"},         {std::string("nul\0x", 5), "nulx"},
      {"\x1f\x7f\xc3\xa9", "\x7f\xc3\xa9"},  // DEL and UTF-8 bytes stay
  };
  // Dropped characters leave nothing in their place: "tab\there" closes up to "tabhere", and a CR
  // LF pair vanishes without a space.
  for (const Case& c : cases) EXPECT_EQ(CleanComment(c.in), c.out) << c.in;
}

TEST(AgentKeyNames, KeyNameIsTheFileNameWithoutDotPub) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/u/keys/Work.PUB", "Work"},
      {"C:\\keys\\id_dsa.pub", "id_dsa"},
      {"/home/u/.pub", ".pub"},  // four characters: kept
      {"/home/u/a.pub", "a"},
      {"mixed/dir\\name.Pub", "name"},
      {"/home/u/key.pub.bak", "key.pub.bak"},
      {"bare", "bare"},
      {"/ends/with/", ""},
  };
  // Both kinds of slash end a directory, even mixed in one path. The suffix is matched without
  // regard to case, only at the end, and only if something stands before it.
  for (const Case& c : cases) EXPECT_EQ(KeyNameFromFileName(c.path), c.name) << c.path;

  CAgentKey key;
  // The quote is dropped from the name but stays in the file name, which has to remain exact to
  // open the file.
  key.SetFromFileName("/home/u/my\"key.pub");
  EXPECT_EQ(key.GetName(), "mykey");
  EXPECT_EQ(key.GetFileName(), "/home/u/my\"key.pub");
  // SetName feeds both fields from one string: the name is cleaned, the file name keeps the
  // backslash.
  key.SetName("na\\me");
  EXPECT_EQ(key.GetName(), "name");
  EXPECT_EQ(key.GetFileName(), "na\\me");
}

TEST(AgentKeyExpiry, LifetimesCountOnTheAgentClock) {
  FakeClock clock(kStart);
  CAgentKey key;
  // A new key starts with these defaults: no expiry, index -1 and SSH-1 permission 1.
  EXPECT_TRUE(key.NeverExpires());
  EXPECT_EQ(key.GetExpiry(), kAgentTimeNever);
  EXPECT_EQ(key.GetIndex(), -1);
  EXPECT_EQ(key.GetSsh1Permission(), 1);

  key.SetLifetime(100);
  EXPECT_EQ(key.GetExpiry(), kStart + 100 * kSecond);
  EXPECT_EQ(key.RemainingSeconds(), 100u);
  EXPECT_EQ(key.ToWireEntry().lifetime, 100);
  // 50.5 of the 100 seconds pass and 49.5 remain, which both counts give as 49.
  clock.Advance(50 * kSecond + kSecond / 2);
  EXPECT_EQ(key.RemainingSeconds(), 49u);  // truncated
  EXPECT_EQ(key.ToWireEntry().lifetime, 49);
  EXPECT_FALSE(key.IsExpired());
  // 50.5 + 49.5 is exactly 100 seconds. The key counts as expired at that very moment, not one
  // unit later.
  clock.Advance(49 * kSecond + kSecond / 2);  // exactly at the expiry
  EXPECT_TRUE(key.IsExpired());
  EXPECT_EQ(key.RemainingSeconds(), 0u);
  EXPECT_EQ(key.ToWireEntry().lifetime, 0);
  // Past the expiry the entry says 0, never a negative count that a client
  // would read as -1, "never expires".
  clock.Advance(kSecond + 1);
  EXPECT_EQ(key.ToWireEntry().lifetime, 0);
  clock.Advance(3600 * kSecond);
  EXPECT_EQ(key.ToWireEntry().lifetime, 0);
  EXPECT_EQ(key.RemainingSeconds(), 0u);

  // -1 is the mark for "never". RemainingSeconds then gives 0, the same as for an expired key, so
  // only NeverExpires or IsExpired can tell the two apart.
  key.SetLifetime(-1);
  EXPECT_TRUE(key.NeverExpires());
  EXPECT_FALSE(key.IsExpired());
  EXPECT_EQ(key.RemainingSeconds(), 0u);
  EXPECT_EQ(key.ToWireEntry().lifetime, -1);

  // A negative lifetime other than -1 counts back: already expired.
  key.SetLifetime(-5);
  EXPECT_TRUE(key.IsExpired());
  EXPECT_EQ(key.ToWireEntry().lifetime, 0);

  // Far expiries: the seconds stop at 4294967295, the signed entry at its top.
  key.SetExpiry(clock.now() + 5000000000ull * kSecond);
  // 5000000000 seconds are more than both 4294967295 and INT_MAX, 2147483647. Each result stops at
  // the top of its own type and does not wrap round to a short or negative lifetime.
  EXPECT_EQ(key.RemainingSeconds(), 4294967295u);
  EXPECT_EQ(key.ToWireEntry().lifetime, INT_MAX);
}

TEST(AgentKeyEntries, WireEntriesSplitNameAndComment) {
  // With the clock held still the remaining time is exactly 60 below; on a running clock it could
  // already have been truncated to 59.
  FakeClock clock(kStart);
  struct Case {
    std::string comment, name, kept;
  } cases[] = {
      {"office: my key", "office", "my key"},
      {"my key", "KeyFromAgent", "my key"},
      {"a: b: c", "a", "b: c"},
      {"no:space", "KeyFromAgent", "no:space"},
      {"we\"ird\\: com\tment", "weird", "comment"},
      {"", "KeyFromAgent", ""},
  };
  // The split is at the first colon followed by a space, so "a: b: c" gives "a" and "b: c", while
  // "no:space" stays whole. Without a split the name is "KeyFromAgent". Both halves come out clean
  // of quotes, backslashes and controls.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    AgentKeyEntry entry;
    entry.comment = c.comment;
    entry.blob = {1, 2, 3};
    entry.lifetime = 60;
    // 0 differs from the default of 1, so the check below shows that the value came from the
    // entry.
    entry.ssh1 = 0;
    CAgentKey key;
    key.FromWireEntry(entry);
    EXPECT_EQ(key.GetName(), c.name);
    EXPECT_EQ(key.GetComment(), c.kept);
    EXPECT_EQ(key.GetBlob(), entry.blob);
    EXPECT_EQ(key.GetSsh1Permission(), 0);
    EXPECT_EQ(key.RemainingSeconds(), 60u);
  }
  AgentKeyEntry other;
  // An entry of kind 2 is ignored as a whole, with no name or comment taken from it; ToWireEntry
  // below writes kind 1.
  other.kind = 2;
  other.comment = "x: y";
  CAgentKey untouched;
  untouched.FromWireEntry(other);
  EXPECT_EQ(untouched.GetName(), "");
  EXPECT_EQ(untouched.GetComment(), "");

  CAgentKey key;
  key.SetName("named");
  key.SetComment("the comment");
  key.SetBlob(reinterpret_cast<const unsigned char*>("blob"), 4);
  AgentKeyEntry out = key.ToWireEntry();
  EXPECT_EQ(out.kind, 1);
  EXPECT_EQ(out.lifetime, -1);
  EXPECT_EQ(out.ssh1, 1);
  EXPECT_EQ(out.comment, "the comment");  // the name is not carried
  EXPECT_EQ(std::string(out.blob.begin(), out.blob.end()), "blob");

  CAgentKey copy;
  // These are set only now, since the wire entry above is checked for the defaults, lifetime -1
  // and ssh1 1.
  key.SetIndex(7);
  key.SetLifetime(30);
  key.SetSsh1Permission(0);
  copy.CopyFrom(key);
  EXPECT_EQ(copy.GetName(), "named");
  // The file name is the one thing here that CopyFrom leaves behind: SetName("named") had given
  // key one.
  EXPECT_EQ(copy.GetFileName(), "");
  EXPECT_EQ(copy.GetComment(), "the comment");
  EXPECT_EQ(copy.GetBlob(), key.GetBlob());
  EXPECT_EQ(copy.GetIndex(), 7);
  EXPECT_EQ(copy.GetExpiry(), key.GetExpiry());
  EXPECT_EQ(copy.GetSsh1Permission(), 0);
}

TEST(AgentKeyDescription, DescribeAndFingerprintForms) {
  for (PytraPrivateKey handle : {pytratest::SharedRsaKey(), pytratest::SharedDsaKey()}) {
    bool rsa = handle == pytratest::SharedRsaKey();
    Pair pair;
    MakePair(handle, "pw", "c", &pair);
    EXPECT_EQ(pair.key.Describe(), rsa ? "RSA (1024 bits)" : "DSA (1024 bits)");
    std::string md5 = KeyFingerprint(pair.key, kKeyFingerprintMd5);
    // 16 digest bytes, each as two lower-case hex digits and a colon, make 48 characters; the last
    // byte has its colon too.
    ASSERT_EQ(md5.size(), 48u);
    for (size_t i = 0; i < 48; i += 3) {
      EXPECT_TRUE(isxdigit(md5[i]) && isxdigit(md5[i + 1]) && !isupper(md5[i]) &&
                  !isupper(md5[i + 1]))
          << md5;
      EXPECT_EQ(md5[i + 2], ':');
    }
    std::string sha1 = KeyFingerprint(pair.key, kKeyFingerprintSha1);
    // 20 digest bytes give 11 groups of five characters with 10 dashes between them: 55 + 10 = 65.
    // The dashes stand at 5, 11 and so on up to 59, and the outer x's belong to the first and last
    // group.
    ASSERT_EQ(sha1.size(), 65u);
    EXPECT_EQ(sha1.front(), 'x');
    EXPECT_EQ(sha1.back(), 'x');
    for (size_t i = 5; i < 65; i += 6) EXPECT_EQ(sha1[i], '-') << sha1;
  }
  CAgentKey bad;
  // A blob that does not parse as a key and no blob at all give the same description, with no
  // failure to handle.
  bad.SetBlob(reinterpret_cast<const unsigned char*>("nonsense"), 8);
  EXPECT_EQ(bad.Describe(), "Invalid key");
  CAgentKey empty;
  EXPECT_EQ(empty.Describe(), "Invalid key");
  EXPECT_EQ(KeyFingerprint(bad, 5), "Not available");
}

// Bubble Babble by the rule of the encoding, to check the fingerprint.
std::string Babble(const std::vector<unsigned char>& d) {
  // Six vowels and seventeen consonants. Four bits reach only the first sixteen consonants; the
  // last one, x, is left for the closing group and the two ends.
  static const char kV[] = "aeiouy", kC[] = "bcdfghklmnprstvzx";
  std::string out = "x";
  unsigned seed = 1;
  // One round more than there are byte pairs: 20 bytes take ten full rounds and a closing one.
  size_t rounds = d.size() / 2 + 1;
  for (size_t i = 0; i < rounds; ++i) {
    // The closing round comes here only for an odd length, where one byte is left and there is no
    // second half to write. An even length goes to the else branch, which encodes the seed alone.
    if (i + 1 < rounds || d.size() % 2) {
      unsigned b1 = d[2 * i];
      // For a9 99 with seed 1: the top bits 2 + 1 pick o, the middle bits 10 pick p, the low bits
      // 1 + 0 pick e, and the second byte gives n on each side of the dash, hence "xopen-n".
      out += kV[(((b1 >> 6) & 3) + seed) % 6];
      out += kC[(b1 >> 2) & 15];
      out += kV[((b1 & 3) + seed / 6) % 6];
      if (i + 1 < rounds) {
        unsigned b2 = d[2 * i + 1];
        out += kC[(b2 >> 4) & 15];
        out += '-';
        out += kC[b2 & 15];
        // Carries a checksum from pair to pair: after a9 99 it is (5 + 1183 + 153) % 36 = 9. The
        // remainder keeps seed / 6 at 5 or less, so it stays a valid vowel index.
        seed = (seed * 5 + b1 * 7 + b2) % 36;
      }
    } else {
      out += kV[seed % 6];
      out += kC[16];
      out += kV[seed / 6];
    }
  }
  return out + "x";
}

TEST(AgentKeyDescription, FingerprintsOfAKnownBlob) {
  // The blob's content does not matter to the fingerprints: "abc" has
  // well-known digests.
  CAgentKey key;
  key.SetBlob(reinterpret_cast<const unsigned char*>("abc"), 3);
  EXPECT_EQ(KeyFingerprint(key, kKeyFingerprintMd5),
            "90:01:50:98:3c:d2:4f:b0:d6:96:3f:7d:28:e1:7f:72:");
  std::vector<unsigned char> sha1 = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                     0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  std::string expected = Babble(sha1);
  // Checks the helper itself on the first group, which can be worked out by hand, before its
  // result is used to judge KeyFingerprint.
  EXPECT_EQ(expected.substr(0, 6), "xopen-");
  EXPECT_EQ(KeyFingerprint(key, kKeyFingerprintSha1), expected);
}

TEST(AgentKeyFiles, PublicFilesRoundTripAndAnEmptyCommentIsRefusedOnReading) {
  TempDir dir;
  Pair pair;
  // The quotes in the comment would clash with those around the header value; they are gone by the
  // time the header is written.
  MakePair(pytratest::SharedRsaKey(), "pw", "my \"laptop\" key", &pair);
  std::string path = dir.file("id.pub");
  ASSERT_TRUE(WritePublicKeyFile(pair.key, path));
  EXPECT_EQ(FileMode(path), 0644);
  std::string text = ReadTextFile(path);
  EXPECT_EQ(text.rfind("---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"my laptop key\"\n", 0), 0u)
      << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("\n---- END SSH2 PUBLIC KEY ----\n"), std::string::npos);
  // Lines of the body are at most 60 characters.
  size_t body = text.find("\"\n") + 2, end = text.find("\n---- END");
  // Starts after the closing quote of the comment. The END text was found from its newline, so the
  // last body line ends exactly at end and the loop stops after it, without nl ever being npos.
  for (size_t at = body; at < end;) {
    size_t nl = text.find('\n', at);
    EXPECT_LE(nl - at, 60u);
    at = nl + 1;
  }

  CAgentKey back;
  back.SetFromFileName(path);
  ASSERT_TRUE(back.ReadPublicKeyFile());
  EXPECT_EQ(back.GetBlob(), pair.key.GetBlob());
  EXPECT_EQ(back.GetComment(), "my laptop key");
  EXPECT_EQ(back.GetName(), "id");

  // CR LF line ends read the same.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteTextFile(dir.file("crlf.pub"), crlf);
  CAgentKey dos;
  dos.SetFromFileName(dir.file("crlf.pub"));
  ASSERT_TRUE(dos.ReadPublicKeyFile());
  EXPECT_EQ(dos.GetBlob(), pair.key.GetBlob());
  EXPECT_EQ(dos.GetComment(), "my laptop key");

  // A header folded with a backslash loses the backslash and the break;
  // header lines before it are skipped, header lines after it are not.
  std::string folded = text;
  // 24 is the length of the whole Comment line without its newline, which therefore stays in place
  // after the new text.
  folded.replace(folded.find("Comment: \"my laptop key\""), 24,
                 "Subject: ann\nComment: \"my laptop \\\nkey\"");
  WriteTextFile(dir.file("folded.pub"), folded);
  CAgentKey fold;
  fold.SetFromFileName(dir.file("folded.pub"));
  ASSERT_TRUE(fold.ReadPublicKeyFile()) << folded;
  EXPECT_EQ(fold.GetComment(), "my laptop key");
  EXPECT_EQ(fold.GetBlob(), pair.key.GetBlob());
  std::string after = text;
  // Puts the extra line right after the comment's closing quote, where the reader expects the
  // Base64 body to begin.
  after.insert(after.find("\"\n") + 2, "x-extra: 1\n");
  WriteTextFile(dir.file("after.pub"), after);
  CAgentKey extra;
  extra.SetFromFileName(dir.file("after.pub"));
  EXPECT_FALSE(extra.ReadPublicKeyFile());

  // No comment: no header, and the file does not read back.
  pair.key.SetComment("");
  ASSERT_TRUE(WritePublicKeyFile(pair.key, dir.file("bare.pub")));
  EXPECT_EQ(ReadTextFile(dir.file("bare.pub")).find("Comment"), std::string::npos);
  CAgentKey bare;
  bare.SetFromFileName(dir.file("bare.pub"));
  EXPECT_FALSE(bare.ReadPublicKeyFile());

  struct Bad {
    const char* name;
    std::string text;
  } bad[] = {
      {"no end line", text.substr(0, text.find("---- END"))},
      {"header without quote",
       "---- BEGIN SSH2 PUBLIC KEY ----\nComment: plain\nAAAA\n---- END SSH2 PUBLIC KEY ----\n"},
      {"end before the body", "---- END SSH2 PUBLIC KEY ----\nComment: \"x\"\nAAAA\n"},
      {"not Base64",
       "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"x\"\nA*AA\n---- END SSH2 PUBLIC KEY ----\n"},
  };
  // Each text breaks one rule. Where the body is not the point it is valid Base64, so it cannot be
  // the reason for the refusal.
  for (const Bad& b : bad) {
    WriteTextFile(dir.file("bad.pub"), b.text);
    CAgentKey k;
    k.SetFromFileName(dir.file("bad.pub"));
    EXPECT_FALSE(k.ReadPublicKeyFile()) << b.name;
  }
  CAgentKey missing;
  missing.SetFromFileName(dir.file("missing.pub"));
  EXPECT_FALSE(missing.ReadPublicKeyFile());
}

TEST(AgentKeyFiles, PrivateFilesAreWrittenUnderTheExportPassphraseWithMode0600) {
  TempDir dir;
  Pair pair;
  MakePair(pytratest::SharedDsaKey(), "agent pw", "dsa key", &pair);
  struct Case {
    std::string export_passphrase;
    const char* words;
  } cases[] = {{"file pw", "SSH2 ENCRYPTED PRIVATE KEY"}, {"", "SSH2 PRIVATE KEY"}};
  // Both rounds open pair.priv with "agent pw", so the second one also shows that exporting leaves
  // the key in memory under its old passphrase.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    std::string path = dir.file("id_dsa");
    // A file the umask would leave readable is replaced with mode 0600.
    WriteTextFile(path, "old", 0644);
    ASSERT_TRUE(WritePrivateKeyFile(*pair.priv, path, "agent pw", c.export_passphrase));
    EXPECT_EQ(FileMode(path), 0600);
    std::string text = ReadTextFile(path);
    EXPECT_EQ(text.rfind(std::string("---- BEGIN ") + c.words + " ----\nComment: \"dsa key\"\n", 0),
              0u);
    EXPECT_NE(text.find(std::string("\n---- END ") + c.words + " ----\n"), std::string::npos);

    CAgentPrivateKey back(path, &pair.key);
    ASSERT_TRUE(back.ReadPrivateKeyFile());
    EXPECT_TRUE(back.TestPassphrase(c.export_passphrase));
    // Only an encrypted file can refuse a passphrase; a plain one opens under anything, so the
    // check is skipped for it.
    if (!c.export_passphrase.empty()) {
      EXPECT_FALSE(back.TestPassphrase("agent pw"));
    }
    EXPECT_TRUE(VerifyKeyPair(back, c.export_passphrase, pair.key));
  }
  // A wrong current passphrase writes nothing.
  EXPECT_FALSE(WritePrivateKeyFile(*pair.priv, dir.file("none"), "wrong", "x"));
  // -1 means that stat found nothing: the failed export did not leave even an empty file.
  EXPECT_EQ(FileMode(dir.file("none")), -1);
}

TEST(AgentKeyFiles, AnEncryptedFileWithAPlainEndLineReadsWithThePlainOne) {
  TempDir dir;
  Pair pair;
  MakePair(pytratest::SharedRsaKey(), "pw", "k", &pair);
  std::string path = dir.file("k");
  ASSERT_TRUE(WritePrivateKeyFile(*pair.priv, path, "pw", "pw"));
  std::string text = ReadTextFile(path);
  size_t end = text.find("---- END SSH2 ENCRYPTED PRIVATE KEY ----");
  ASSERT_NE(end, std::string::npos);
  // Only the end line changes; the BEGIN line still says ENCRYPTED, and the passphrase has to work
  // as before.
  WriteTextFile(path, text.substr(0, end) + "---- END SSH2 PRIVATE KEY ----\n");
  CAgentPrivateKey back(path, &pair.key);
  ASSERT_TRUE(back.ReadPrivateKeyFile());
  EXPECT_TRUE(back.TestPassphrase("pw"));
  // The same text with no end line of either form, which must be refused and not read up to the
  // end of the file.
  WriteTextFile(path, text.substr(0, end));
  CAgentPrivateKey cut(path, &pair.key);
  EXPECT_FALSE(cut.ReadPrivateKeyFile());
}

TEST(AgentKeyPassphrases, ReencryptTestAndVerify) {
  Pair pair, other;
  MakePair(pytratest::SharedRsaKey(), "old", "k", &pair);
  MakePair(pytratest::SharedDsaKey(), "old", "d", &other);
  EXPECT_TRUE(pair.priv->TestPassphrase("old"));
  EXPECT_FALSE(pair.priv->TestPassphrase("new"));
  EXPECT_FALSE(pair.priv->TestPassphrase(""));

  // A copy, so that the comparison after the failed call is with the old bytes.
  std::vector<unsigned char> before = pair.priv->GetBlob();
  EXPECT_FALSE(pair.priv->Reencrypt("wrong", "new"));
  EXPECT_EQ(pair.priv->GetBlob(), before);  // unchanged on failure
  // Each Reencrypt needs the passphrase set by the one before, so the order old, new, empty
  // matters.
  ASSERT_TRUE(pair.priv->Reencrypt("old", "new"));
  EXPECT_TRUE(pair.priv->TestPassphrase("new"));
  EXPECT_FALSE(pair.priv->TestPassphrase("old"));
  // To the empty passphrase: a plain blob that opens under anything.
  ASSERT_TRUE(pair.priv->Reencrypt("new", ""));
  EXPECT_TRUE(pair.priv->TestPassphrase(""));

  EXPECT_TRUE(VerifyKeyPair(*pair.priv, "", pair.key));
  // The private half opens here, so the refusal comes from comparing an RSA private key with a DSA
  // public one; the next line fails on the passphrase instead.
  EXPECT_FALSE(VerifyKeyPair(*pair.priv, "", other.key));  // halves of two pairs
  EXPECT_FALSE(VerifyKeyPair(*other.priv, "wrong", other.key));
  EXPECT_TRUE(VerifyKeyPair(*other.priv, "old", other.key));

  // A public handle gives the key its blob.
  PytraPublicKey pub = pair.key.ImportPublic();
  ASSERT_NE(pub, nullptr);
  CAgentKey fresh;
  ASSERT_TRUE(fresh.SetFromPublicHandle(pub));
  // The handle remains the caller's to free. Freeing it before the comparison shows that fresh has
  // its own copy of the blob.
  pytra_PublicKeyFree(pub, 0);
  EXPECT_EQ(fresh.GetBlob(), pair.key.GetBlob());
  // A null handle is refused with false, so the result of a failed import can be passed straight
  // on.
  EXPECT_FALSE(fresh.SetFromPublicHandle(nullptr));
}

}  // namespace
