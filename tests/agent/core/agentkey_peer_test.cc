// The agent's keys against real tools: ssh-keygen reads our public key
// files and agrees on both fingerprints, we read what `ssh-keygen -e`
// writes, the openssl command line verifies our signatures and encrypts
// what our "decrypt" gives back.
#include <gtest/gtest.h>

#include <sstream>

#include "agent/core/agentkey.h"
#include "tests/agent/core/agent_key_test_util.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using agentkeytest::RecordingServices;
using agentkeytest::StoredPair;
using kvtest::CommandResult;
using kvtest::ReadTextFile;
using kvtest::RunCommand;
using kvtest::TempDir;

// The fixture stores both pairs under this passphrase and Perform hands it back to unlock them, so
// the two uses have to stay the same constant.
const char kPassphrase[] = "agent passphrase";

std::vector<unsigned char> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  kvtest::WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::string s = ReadTextFile(path);
  return {s.begin(), s.end()};
}

// Runs a tool that is meant to succeed. A non-zero status is a non-fatal failure, so the caller
// still goes on with whatever output there is. LC_ALL=C keeps the messages untranslated, which the
// searches for "Verified OK" depend on. The failure text reads argv[1], so pass at least two
// words.
CommandResult RunTool(const std::vector<std::string>& argv) {
  CommandResult r = RunCommand(argv, {"LC_ALL=C"}, "", 60);
  EXPECT_EQ(r.status, 0) << argv[0] << " " << argv[1] << ": " << r.output;
  return r;
}

// Field n (from 0) of the first line of the output.
std::string Field(const std::string& output, int n) {
  // Output without a newline is used whole, as find gives npos and substr then takes everything.
  std::istringstream in(output.substr(0, output.find('\n')));
  std::string word;
  // Runs n + 1 reads, so n = 1 on "1024 MD5:aa comment" ends with "MD5:aa". A line that is too
  // short leaves the last word it had.
  for (int i = 0; i <= n; ++i) in >> word;
  return word;
}

class AgentKeyPeer : public ::testing::Test {
 protected:
  AgentKeyPeer()
      : rsa(pytratest::SharedRsaKey(), "rsa", kPassphrase),
        dsa(pytratest::SharedDsaKey(), "dsa", kPassphrase) {}

  // The key's public half as a PEM file that openssl reads, made by
  // openssl itself from our PKCS #8 body.
  std::string PublicPem(StoredPair& pair, const std::string& name) {
    // Going through the private body means that a later verification rests on openssl's own
    // reading of the key, not on our public blob.
    std::string der = dir.file(name + ".p8"), pem = dir.file(name + ".pem");
    WriteBytes(der, pytratest::PrivateBlob(pair.handle, ""));
    RunTool({"openssl", "pkey", "-inform", "DER", "-in", der, "-pubout", "-out", pem});
    return pem;
  }

  // Runs one private key operation and returns its output. The check is EXPECT because ASSERT
  // cannot be used in a function that returns a value; after a failure the caller's own checks see
  // whatever is in out.
  std::vector<unsigned char> Perform(StoredPair& pair, const std::string& op,
                                     const std::vector<unsigned char>& data) {
    std::vector<unsigned char> out;
    EXPECT_TRUE(pair.priv->PerformPrivateKeyOp(services, op, "local client", kPassphrase,
                                               data.data(), data.size(), &out))
        << op;
    return out;
  }

  TempDir dir;
  RecordingServices services;
  StoredPair rsa, dsa;
};

TEST_F(AgentKeyPeer, SshKeygenReadsOurPublicFilesAndAgreesOnFingerprints) {
  // The loop takes pointers, not copies, so that the comparison with &rsa below can tell which
  // pair is being tested.
  for (StoredPair* pair : {&rsa, &dsa}) {
    SCOPED_TRACE(pair->key.GetName());
    std::string ours = dir.file(pair->key.GetName() + ".pub");
    ASSERT_TRUE(WritePublicKeyFile(pair->key, ours));
    // -i turns the SSH2 public file into the one-line OpenSSH form on standard output; that text
    // is saved because -l and -B below read it as a key file.
    CommandResult imported = RunTool({"ssh-keygen", "-i", "-f", ours});
    std::string openssh = dir.file(pair->key.GetName() + ".openssh");
    kvtest::WriteTextFile(openssh, imported.output);
    EXPECT_EQ(Field(imported.output, 0), pair == &rsa ? "ssh-rsa" : "ssh-dss");

    // "1024 MD5:aa:...:ff comment (RSA)" against our "aa:...:ff:".
    std::string md5 = Field(RunTool({"ssh-keygen", "-l", "-E", "md5", "-f", openssh}).output, 1);
    // rfind at position 0 is a "starts with" test. It has to be fatal, since substr(4) below
    // throws on a string shorter than four characters.
    ASSERT_EQ(md5.rfind("MD5:", 0), 0u) << md5;
    std::string our_md5 = KeyFingerprint(pair->key, kKeyFingerprintMd5);
    EXPECT_EQ(md5.substr(4) + ":", our_md5);
    std::string babble = Field(RunTool({"ssh-keygen", "-B", "-f", openssh}).output, 1);
    EXPECT_EQ(babble, KeyFingerprint(pair->key, kKeyFingerprintSha1));
  }
}

TEST_F(AgentKeyPeer, WeReadWhatSshKeygenExports) {
  std::string key = dir.file("id_rsa");
  RunTool({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-C", "peer key", "-f", key});
  CommandResult exported = RunTool({"ssh-keygen", "-e", "-f", key + ".pub"});
  std::string rfc = dir.file("exported.pub");
  kvtest::WriteTextFile(rfc, exported.output);

  CAgentKey ours;
  ours.SetFromFileName(rfc);
  ASSERT_TRUE(ours.ReadPublicKeyFile()) << exported.output;
  // The blob is the one of the OpenSSH line "ssh-rsa BASE64 comment".
  std::string b64 = Field(ReadTextFile(key + ".pub"), 1);
  // Base64 makes at most 3 bytes of 4 characters, so the length of the text is room enough; len
  // then comes back as the real count and the vector is cut to it.
  std::vector<unsigned char> blob(b64.size());
  unsigned int len = blob.size();
  ASSERT_EQ(pytra_DecodeBase64(b64.data(), b64.size(), blob.data(), &len), 0);
  blob.resize(len);
  EXPECT_EQ(ours.GetBlob(), blob);
  // ssh-keygen writes its own Comment header on export, with the key size in it, so only that part
  // is looked for and not "peer key".
  EXPECT_NE(ours.GetComment().find("2048-bit RSA"), std::string::npos) << ours.GetComment();
  EXPECT_EQ(ours.Describe(), "RSA (2048 bits)");
  EXPECT_EQ(ours.GetName(), "exported");
}

TEST_F(AgentKeyPeer, OpensslVerifiesOurSignatures) {
  std::vector<unsigned char> message = Bytes("what the server asks us to sign");
  std::string msg = dir.file("msg"), sig = dir.file("sig");
  WriteBytes(msg, message);
  std::string rsa_pem = PublicPem(rsa, "rsa"), dsa_pem = PublicPem(dsa, "dsa");

  struct DgstCase {
    const char* op;
    const char* digest;
  } dgst[] = {{"hash-and-sign", "-sha1"},
              {"hash-and-sign[pkcs1,sha1]", "-sha1"},
              {"hash-and-sign[pkcs1,md5]", "-md5"},
              {"hash-and-sign[pkcs1,sha256]", "-sha256"},
              {"hash-and-sign[pkcs1,sha512]", "-sha512"}};
  // openssl hashes msg itself here, so the operation gets the whole message. The first case names
  // no scheme and has to verify as SHA-1.
  for (const DgstCase& c : dgst) {
    SCOPED_TRACE(c.op);
    WriteBytes(sig, Perform(rsa, c.op, message));
    CommandResult r =
        RunTool({"openssl", "dgst", c.digest, "-verify", rsa_pem, "-signature", sig, msg});
    EXPECT_NE(r.output.find("Verified OK"), std::string::npos) << r.output;
  }

  // "sign" takes the digest; pkeyutl checks it with the DigestInfo of the
  // named digest (without the option it expects none and fails).
  struct SignCase {
    const char* op;
    const char* digest;
  } sign[] = {{"sign[pkcs1,sha1]", "sha1"},
              {"sign[pkcs1,md5]", "md5"},
              {"sign[pkcs1,sha256]", "sha256"},
              {"sign[pkcs1,sha512]", "sha512"}};
  for (const SignCase& c : sign) {
    SCOPED_TRACE(c.op);
    // The digest made by openssl itself.
    std::string dfile = dir.file("digest");
    RunTool({"openssl", "dgst", std::string("-") + c.digest, "-binary", "-out", dfile, msg});
    std::vector<unsigned char> digest = ReadBytes(dfile);
    // Unlike the loop above, the operation gets the finished digest; passing the message would not
    // match what pkeyutl checks.
    WriteBytes(sig, Perform(rsa, c.op, digest));
    CommandResult r =
        RunTool({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", rsa_pem, "-pkeyopt",
                 std::string("digest:") + c.digest, "-in", dfile, "-sigfile", sig});
    EXPECT_NE(r.output.find("Signature Verified Successfully"), std::string::npos) << r.output;
    // Called through RunCommand because this run must fail, and RunTool would report that as an
    // error.
    CommandResult bare = RunCommand({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", rsa_pem,
                                     "-in", dfile, "-sigfile", sig},
                                    {"LC_ALL=C"});
    EXPECT_NE(bare.status, 0) << bare.output;
  }

  // DSA: r || s as DER.
  for (const char* op : {"hash-and-sign", "sign", "sign[nist]"}) {
    SCOPED_TRACE(op);
    // All three names get the message and are verified with -sha1 over it, so for DSA "sign"
    // hashes its input too, unlike the RSA "sign" above.
    std::vector<unsigned char> raw = Perform(dsa, op, message);
    // Fatal, because the code below reads two 20-byte numbers at fixed offsets 0 and 20.
    ASSERT_EQ(raw.size(), 40u);
    // Makes a DER INTEGER of 20 big-endian bytes. DER wants the shortest form, so leading zeros
    // go, except one in front of a byte with the top bit set: 00 7f becomes 7f, 00 80 stays.
    auto integer = [](const unsigned char* p) {
      std::vector<unsigned char> v(p, p + 20);
      while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
      // Without the extra zero byte a value that starts with 80 or more would be read as negative.
      if (v[0] & 0x80) v.insert(v.begin(), 0);
      // Both inserts go to the front, so the length is added first and the tag 0x02 ends up before
      // it.
      v.insert(v.begin(), static_cast<unsigned char>(v.size()));
      v.insert(v.begin(), 0x02);
      return v;
    };
    std::vector<unsigned char> r = integer(raw.data()), s = integer(raw.data() + 20);
    // One length byte is enough: each integer takes at most 2 + 21 = 23 bytes, so the sum is at
    // most 46, below the 128 where DER needs a longer form.
    std::vector<unsigned char> der = {0x30, static_cast<unsigned char>(r.size() + s.size())};
    der.insert(der.end(), r.begin(), r.end());
    der.insert(der.end(), s.begin(), s.end());
    WriteBytes(sig, der);
    CommandResult v =
        RunTool({"openssl", "dgst", "-sha1", "-verify", dsa_pem, "-signature", sig, msg});
    EXPECT_NE(v.output.find("Verified OK"), std::string::npos) << v.output;
  }
}

TEST_F(AgentKeyPeer, DecryptGivesBackWhatOpensslEncrypted) {
  std::string pem = PublicPem(rsa, "rsa");
  std::vector<unsigned char> secret = Bytes("the plaintext openssl encrypted");
  std::string in = dir.file("plain"), out = dir.file("cipher");
  WriteBytes(in, secret);
  RunTool({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", pem, "-in", in, "-out", out});
  std::vector<unsigned char> cipher = ReadBytes(out);
  // 128 bytes is one block of the 1024-bit key. The padding is random, so the ciphertext differs
  // from run to run and only the recovered plaintext can be compared.
  ASSERT_EQ(cipher.size(), 128u);
  EXPECT_EQ(Perform(rsa, "decrypt", cipher), secret);
}

}  // namespace
