// The public-key method against our server role in process: candidates from
// key files and from a fake external-key layer, the query before the
// signature, the passphrase prompt's three tries, skip and cancel, the
// signature forms of old servers, and aborts while the method waits.
#include "client/session/sshauthpubkey.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/cryptoapi.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "qsh32/ssh2/sshconn.h"
#include "tests/client/session/sshauthpubkey_test_support.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/crypto/crypto_test_util.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace {

using pubkeytest::BlobOf;
using pubkeytest::SecondRsaKey;
using pubkeytest::WriteKeyPair;
using ssh2test::RunUntil;

// A password method that needs no client record, for the second step of a
// two-method login.
void FixedPassword(AuthMethodOp op, const char* user, unsigned int, SshBuffer,
                   const unsigned char*, size_t, void** slot, SshAuthCompletionProc completion,
                   void* completion_ctx, void*) {
  // An abort clears the slot and must not call the completion. There is nothing else to release,
  // because this method keeps no state.
  if (op == SSH_AUTH_OP_ABORT) {
    *slot = nullptr;
    return;
  }
  // The method knows one step. A server reply that calls for another is answered with "no action",
  // so the layer can move on and does not wait.
  if (op != SSH_AUTH_OP_START) {
    completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
    return;
  }
  // The body of a password request: the boolean 0 says that no new password follows, then comes
  // the password with its length. The casts matter because the arguments are variadic: the length
  // has to arrive as a size_t, and 6 is the length of "secret".
  SshBuffer b = ssh_xbuffer_allocate();
  ssh_encode_buffer(b, SSH_FORMAT_BOOLEAN, 0, SSH_FORMAT_UINT32_STR,
                    reinterpret_cast<const unsigned char*>("secret"), static_cast<size_t>(6),
                    SSH_FORMAT_END);
  // The buffer still belongs to this function, which frees it once the completion has returned.
  completion(SSH_AUTH_RESULT_SEND_REQUEST, user, b, completion_ctx);
  ssh_buffer_free(b);
}

// Our client method and the scripted publickey server joined in process.
class PubKeyLogin : public ssh2test::BareConnPair {
 public:
  // The client record gets the address of client_compat, not its values, so a test may set the
  // flags after construction, as long as it does so before Build.
  PubKeyLogin() : user_(ssh_user_initialize("alice", false)) {
    scripted.client.user_data = user_;
    scripted.client.compat_flags = &client_compat;
  }
  // Closed here and not left to the base class, whose destructor runs after user_ is freed and
  // after the members the method points to are gone.
  ~PubKeyLogin() {
    Close();
    ssh_user_free(user_, false);
  }
  // scripted.client points into this same object, so a copy would use the flags and the user of
  // the original.
  PubKeyLogin(const PubKeyLogin&) = delete;
  PubKeyLogin& operator=(const PubKeyLogin&) = delete;

  pubkeytest::ScriptedPubKeyClient scripted;
  SshTransportCompatFlagsStruct client_compat = {};
  SshTransportCompatFlagsStruct server_compat = {};
  std::vector<std::string> authorized;  // blobs the server accepts
  SshAuthScriptStats stats = {};
  kvtest::TempDir dir;

  // A key pair in the scratch folder, listed for the method.
  std::string AddKeyFile(const std::string& name, SshPrivateKey key, const char* passphrase) {
    std::string path = dir.file(name);
    WriteKeyPair(user_, path, key, passphrase, (name + " comment").c_str());
    scripted.key_files.emplace_back(path, 0);
    return path;
  }

  // Reads authorized and server_compat at this moment, so tests fill them first. The argument
  // required names the methods the server insists on, and with_password adds the second method on
  // both sides.
  void Build(const char* required = nullptr, bool with_password = false) {
    std::vector<const unsigned char*> keys;
    std::vector<size_t> lens;
    for (const std::string& b : authorized) {
      keys.push_back(reinterpret_cast<const unsigned char*>(b.data()));
      lens.push_back(b.size());
    }
    SshAuthScriptPublicKeyStruct script = {};
    script.user = "alice";
    script.keys = keys.data();
    script.key_lens = lens.data();
    script.num_keys = keys.size();
    // The server's flags come from server_compat, apart from the client's, so that a test can make
    // the two sides disagree.
    script.pk_draft = server_compat.pk_draft;
    script.sign_userauth_service = server_compat.sign_userauth_service;
    script.raw_session_id = server_compat.raw_session_id;
    script.bare_signature = server_compat.bare_signature;
    script.rsa_md5 = server_compat.rsa_md5;
    script.stats = &stats;
    std::vector<SshAuthServerMethodStruct> server_methods(1);
    ssh_auth_script_publickey(&script, &server_methods[0]);
    std::vector<AuthMethodEntry> methods = {{"publickey", ssh_client_auth_pubkey}};
    if (with_password) {
      SshAuthScriptPasswordStruct pw = {"alice", "secret", nullptr, nullptr, nullptr};
      // Growing the vector may move the first entry. The new one is filled through back()
      // afterwards, and no pointer to an entry is kept across the growth.
      server_methods.emplace_back();
      ssh_auth_script_password(&pw, &server_methods.back());
      methods.push_back({"password", FixedPassword});
    }
    Join(methods, &scripted.client, server_methods, required);
  }

  // Only the external-key layer's keys, from the sources given; the server
  // knows one key.
  void BuildWithExternalKeys(SshExternalKeyProvider* ek, const char* methods,
                             SshPrivateKey authorized_key) {
    // No key file is listed here, so candidates can come from the provider alone, in the order of
    // the digits in methods.
    scripted.client.ek_handle = ek;
    scripted.methods = methods;
    authorized = {BlobOf(authorized_key)};
    Build();
  }

  // The wait ends on a refusal as well, so the flag decides which of the two it was.
  bool Authenticated(int limit_ms = 10000) {
    return RunUntilLoginSettled(limit_ms) && client_rec.authenticated;
  }
  int DisconnectReason(int limit_ms = 10000) { return BareConnPair::DisconnectReason(limit_ms); }

  // The publickey requests the client sent: (signed, blob found) per request.
  std::vector<std::pair<bool, std::string>> Requests(const std::vector<std::string>& blobs) {
    std::vector<std::pair<bool, std::string>> out;
    for (const std::string& m : transport.from_client) {
      size_t at = m.find("publickey");
      // The first byte is the message number, looked at only when there is one. A password request
      // is of the same type but does not contain the word "publickey", so it drops out here.
      if (m.empty() || static_cast<unsigned char>(m[0]) != SSH_MSG_USERAUTH_REQUEST ||
          at == std::string::npos)
        continue;
      // In the request a boolean follows the method name: 0 for a query, 1 when a signature is
      // included. The name has 9 letters, so with the name found at 40 the boolean is byte 49.
      bool is_signed = m[at + 9] != 0;
      // Names are given by position, counted from 1: a message holding blobs[1] becomes "key2". A
      // request with none of the blobs stays "?", which is enough for tests that pass an empty
      // list just to count.
      std::string which = "?";
      for (size_t i = 0; i < blobs.size(); ++i)
        if (m.find(blobs[i]) != std::string::npos) which = "key" + std::to_string(i + 1);
      out.emplace_back(is_signed, which);
    }
    return out;
  }

 private:
  SshUser user_;
};

using Requests = std::vector<std::pair<bool, std::string>>;

TEST(PubKeyMethod, AKeyFileUnderAPassphraseLogsInAfterOneQueryAndOneSignedRequest) {
  PubKeyLogin t;
  std::string path = t.AddKeyFile("id_rsa", cryptotest::SharedRsaKey(), "good phrase");
  t.authorized = {BlobOf(cryptotest::SharedRsaKey())};
  t.scripted.answers = {std::string("good phrase")};
  t.Build();
  ASSERT_TRUE(t.Authenticated());
  ASSERT_EQ(1u, t.scripted.asked.size());
  EXPECT_EQ(path, t.scripted.asked[0].first);
  EXPECT_EQ("id_rsa comment", t.scripted.asked[0].second);
  // The query goes out unsigned, and the server's consent to it leads to the prompt and the signed
  // request.
  EXPECT_EQ((Requests{{false, "key1"}, {true, "key1"}}), t.Requests(t.authorized));
  EXPECT_EQ(1u, t.stats.accepted);
  EXPECT_TRUE(t.scripted.errors.empty());
  // Listed anew for the key files (digit 1) and the certificates (digit 3).
  EXPECT_EQ(2, t.scripted.lists);
}

TEST(PubKeyMethod, OnlyTheKeyTheServerAcceptsIsReadAndSigned) {
  PubKeyLogin t;
  t.AddKeyFile("a_first", cryptotest::SharedRsaKey(), "one");
  std::string second = t.AddKeyFile("b_second", SecondRsaKey(), "two");
  std::vector<std::string> blobs = {BlobOf(cryptotest::SharedRsaKey()), BlobOf(SecondRsaKey())};
  // The server declines the first key's query, so the method has no reason to ask for the
  // passphrase "one". The single answer below fits the second key.
  t.authorized = {blobs[1]};
  t.scripted.answers = {std::string("two")};
  t.Build();
  ASSERT_TRUE(t.Authenticated());
  ASSERT_EQ(1u, t.scripted.asked.size()) << "the first key is never read";
  EXPECT_EQ(second, t.scripted.asked[0].first);
  EXPECT_EQ((Requests{{false, "key1"}, {false, "key2"}, {true, "key2"}}), t.Requests(blobs));
}

TEST(PubKeyMethod, AKeyWithoutPassphraseIsSignedWithoutAPrompt) {
  PubKeyLogin t;
  // With an empty passphrase the private key opens without asking. No answer is scripted either,
  // so a prompt would show up in asked.
  t.AddKeyFile("dsa", cryptotest::SharedDsaKey(), "");
  t.authorized = {BlobOf(cryptotest::SharedDsaKey())};
  t.Build();
  ASSERT_TRUE(t.Authenticated());
  EXPECT_TRUE(t.scripted.asked.empty());
}

struct PassphraseCase {
  const char* label;
  // Used up one per prompt: a string is typed in, an empty one skips the key, no value means
  // cancel. In each row below the number of answers equals prompts.
  std::vector<std::optional<std::string>> answers;
  bool logged_in;
  int wrong_boxes;              // error boxes of code 2 for the first key
  size_t prompts;
  Requests requests;
};

TEST(PubKeyMethod, PassphrasePromptsAsATable) {
  // Row one traced: the query for key1 is accepted, x1 to x3 fail against "pa" with a box each,
  // and after the third the method queries key2, where "pb" leads to the signature. key1 therefore
  // appears once, unsigned.
  const PassphraseCase cases[] = {
      {"three wrong answers move on to the next key",
       {std::string("x1"), std::string("x2"), std::string("x3"), std::string("pb")},
       true, 3, 4,
       {{false, "key1"}, {false, "key2"}, {true, "key2"}}},
      {"two wrong answers, then the right one",
       {std::string("x1"), std::string("x2"), std::string("pa")},
       true, 2, 3,
       {{false, "key1"}, {true, "key1"}}},
      {"an empty answer skips the key without a box",
       {std::string(""), std::string("pb")},
       true, 0, 2,
       {{false, "key1"}, {false, "key2"}, {true, "key2"}}},
      {"cancel ends the method with no further query",
       {std::nullopt},
       false, 0, 1,
       {{false, "key1"}}},
      {"cancel after a wrong answer",
       {std::string("x1"), std::nullopt},
       false, 1, 2,
       {{false, "key1"}}},
  };
  // The server knows both keys, so it accepts each query, and the passphrase answers alone decide
  // how a row ends.
  std::vector<std::string> blobs = {BlobOf(cryptotest::SharedRsaKey()), BlobOf(SecondRsaKey())};
  for (const PassphraseCase& c : cases) {
    SCOPED_TRACE(c.label);
    PubKeyLogin t;
    std::string first = t.AddKeyFile("a", cryptotest::SharedRsaKey(), "pa");
    t.AddKeyFile("b", SecondRsaKey(), "pb");
    t.authorized = blobs;
    t.scripted.answers = c.answers;
    t.Build();
    if (c.logged_in) {
      EXPECT_TRUE(t.Authenticated());
    } else {
      EXPECT_EQ(SSH_DISCONNECT_AUTH_CANCELLED_BY_USER, t.DisconnectReason());
      // A cancel records one call with 0, which turns off the error boxes for what follows.
      EXPECT_EQ(std::vector<int>{0}, t.scripted.report_errors) << "later boxes silenced";
    }
    EXPECT_EQ(c.prompts, t.scripted.asked.size());
    // Repeats the pair of code 2 and the first key's path once per wrong answer; a count of 0
    // expects no box.
    std::vector<std::pair<int, std::string>> boxes(c.wrong_boxes, {2, first});
    EXPECT_EQ(boxes, t.scripted.errors);
    EXPECT_EQ(c.requests, t.Requests(blobs));
  }
}

TEST(PubKeyMethod, SignatureFormsFollowTheTransportsCompatibilityFlags) {
  struct Case {
    const char* label;
    SshTransportCompatFlagsStruct flags;
  };
  // The arguments are in the order of the assignments below. Each middle row sets one flag, so a
  // form that goes wrong by itself is named by its label.
  auto flags = [](int pk_draft, int userauth, int raw_id, int bare, int md5) {
    SshTransportCompatFlagsStruct f = {};
    f.pk_draft = pk_draft;
    f.sign_userauth_service = userauth;
    f.raw_session_id = raw_id;
    f.bare_signature = bare;
    f.rsa_md5 = md5;
    return f;
  };
  const Case cases[] = {
      {"current servers", flags(0, 0, 0, 0, 0)},
      {"draft publickey data", flags(1, 0, 0, 0, 0)},
      {"ssh-userauth in the signed data", flags(0, 1, 0, 0, 0)},
      {"session id without its length", flags(0, 0, 1, 0, 0)},
      {"bare signature", flags(0, 0, 0, 1, 0)},
      {"RSA with MD5", flags(0, 0, 0, 0, 1)},
      {"a 2.0 server: all of them", flags(1, 1, 1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PubKeyLogin t;
    t.AddKeyFile("id_rsa", cryptotest::SharedRsaKey(), "");
    t.authorized = {BlobOf(cryptotest::SharedRsaKey())};
    // Both sides get the same flags: the server checks the signature in the form the client is
    // meant to produce, so a login shows that the two agree.
    t.client_compat = c.flags;
    t.server_compat = c.flags;
    t.Build();
    EXPECT_TRUE(t.Authenticated());
  }
  // The flags really change the signature: a client that ignores the
  // server's MD5 hashing is refused.
  PubKeyLogin t;
  t.AddKeyFile("id_rsa", cryptotest::SharedRsaKey(), "");
  t.authorized = {BlobOf(cryptotest::SharedRsaKey())};
  // Only the server's flag is set here. The query still succeeds, as it carries no signature; the
  // signed request is refused, and with no other key or method left the connection ends.
  t.server_compat = flags(0, 0, 0, 0, 1);
  t.Build();
  EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, t.DisconnectReason());
  EXPECT_GE(t.stats.rejected, 1u);
}

TEST(PubKeyMethod, KeySourcesFollowPubKeyMethodsAndBrokenPublicKeysAreReported) {
  struct Case {
    const char* label;
    const char* methods;
    size_t queries;
  };
  // The server knows no key in these rows, so every candidate costs exactly one unsigned query and
  // the count shows the candidates. With the one key file listed, "11" collects it twice and gives
  // 2, while in "9x1" only the last digit counts and gives 1.
  const Case cases[] = {
      {"empty: no candidates", "", 0},
      {"no external layer, no certificates, no system store", "023456", 0},
      {"the default order", "0213456", 1},
      {"a digit twice collects twice", "11", 2},
      {"unknown digits are skipped", "9x1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PubKeyLogin t;
    t.AddKeyFile("id_rsa", cryptotest::SharedRsaKey(), "");
    t.scripted.methods = c.methods;
    t.Build();
    EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, t.DisconnectReason());
    // No blobs are given, as the number of requests is all that is wanted.
    EXPECT_EQ(c.queries, t.Requests({}).size());
    EXPECT_TRUE(t.scripted.asked.empty()) << "declined keys are never read";
  }

  // The second half lists three entries that cannot be used ahead of a good one, to show that the
  // method reports or passes over them and still reaches the good key.
  PubKeyLogin t;
  std::string missing = t.dir.file("missing");
  t.scripted.key_files.emplace_back(missing, 0);
  std::string typeless = t.dir.file("typeless");
  SshUser user = ssh_user_initialize("alice", false);
  // A well-formed public key file around four bytes that are no key: the file can be read, but no
  // key type can be found in it. That separates it from the missing file, which is reported with
  // another code.
  ASSERT_EQ(0, ssh_key_blob_write(user, (typeless + ".pub").c_str(), 0644, SSH_KEY_MAGIC_PUBLIC,
                                  "c", reinterpret_cast<const unsigned char*>("junk"), 4, 0));
  ssh_user_free(user, false);
  t.scripted.key_files.emplace_back(typeless, 0);
  // Marked as the key of a certificate, so digit 1 passes it by. No such file exists, and still no
  // box is expected for it.
  t.scripted.key_files.emplace_back(t.dir.file("certificate-key"), 1);
  std::string good = t.AddKeyFile("good", cryptotest::SharedRsaKey(), "");
  t.authorized = {BlobOf(cryptotest::SharedRsaKey())};
  t.Build();
  ASSERT_TRUE(t.Authenticated());
  // Code 0 stands for the public key file that could not be read, code 1 for the one without a
  // type, in the order of the list. The paths are those of the .pub files.
  EXPECT_EQ((std::vector<std::pair<int, std::string>>{{0, missing + ".pub"},
                                                       {1, typeless + ".pub"}}),
            t.scripted.errors);
}

// Digit 3: the pairs of UserCertificates, a key file and its certificate
// "key.crt" (Base64) or "key.cer" (DER) beside it, offered as x509v3 keys
// and signed with the key under its passphrase.
TEST(PubKeyMethod, UserCertificatesAreOfferedAndSignedWithTheKeyBesideThem) {
  kvtest::TestPki pki;
  ASSERT_TRUE(pki.ok()) << pki.error();
  struct Case {
    const char* label;
    const char* extension;  // the certificate file's
    bool der;
    bool readable;
  };
  const Case cases[] = {
      {"PEM .crt", ".crt", false, true},
      {"DER .crt", ".crt", true, true},
      {"DER .cer", ".cer", true, true},
      {"not a certificate", ".crt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PubKeyLogin t;
    std::string key = t.AddKeyFile("MyKey1", cryptotest::SharedRsaKey(), "pp");
    // AddKeyFile lists a plain key; the 1 turns the entry into a certificate pair, which digit 3
    // looks at and digit 1 does not.
    t.scripted.key_files.back().second = 1;
    // The public key as PEM, through OpenSSH's one-line form.
    kvtest::CommandResult line = kvtest::RunCommand({"ssh-keygen", "-i", "-f", key + ".pub"});
    ASSERT_EQ(0, line.status) << line.output;
    kvtest::WriteTextFile(t.dir.file("line.pub"), line.output);
    // The test PKI takes the public key as a PEM file. ssh-keygen exports that from its own
    // one-line format, so the key's .pub file was first converted to one line.
    kvtest::CommandResult pem =
        kvtest::RunCommand({"ssh-keygen", "-e", "-m", "PKCS8", "-f", t.dir.file("line.pub")});
    ASSERT_EQ(0, pem.status) << pem.output;
    kvtest::WriteTextFile(t.dir.file("pub.pem"), pem.output);
    kvtest::TestPki::IssueOptions options;
    options.public_key_file = t.dir.file("pub.pem");
    kvtest::TestPki::Issued issued;
    // The distance of c from the start of the table is the row's index, so the rows issue for
    // "user0" to "user3" from the one PKI they share.
    ASSERT_TRUE(pki.Issue(std::string("user") + std::to_string(&c - cases), options, &issued))
        << pki.error();
    std::string cert_file = key + c.extension;
    // The frame lines are those of a PEM certificate, but the content is none, so the decoding has
    // to fail and not the opening of the file.
    if (!c.readable)
      kvtest::WriteTextFile(cert_file, "-----BEGIN CERTIFICATE-----\nanVuaw==\n-----END CERTIFICATE-----\n");
    else if (c.der)
      kvtest::WriteTextFile(cert_file, issued.der);
    else
      kvtest::WriteTextFile(cert_file, kvtest::ReadTextFile(issued.cert));
    t.scripted.methods = "3";
    t.scripted.answers = {std::string("pp")};
    // The server compares with the certificate in DER. The .crt row in PEM must therefore send the
    // decoded form, and the plain key's blob would not be accepted.
    t.authorized = {issued.der};
    std::vector<std::string> warnings;
    // Registered after the files are made, so the list holds what the login itself warns about.
    // The context is a local vector, which is why the callback is taken out again before the row
    // ends.
    ssh_debug_register_callback(
        [](const SshDebugMessage* m, void* ctx) {
          if (m->kind == SSH_DEBUG_KIND_WARNING)
            static_cast<std::vector<std::string>*>(ctx)->push_back(m->text);
        },
        &warnings);
    t.Build();
    bool in = t.Authenticated();
    ssh_debug_register_callback(nullptr, nullptr);
    if (!c.readable) {
      EXPECT_FALSE(in);
      EXPECT_EQ(std::vector<std::string>{"Could not read and decode certificate " + cert_file},
                warnings);
      // A certificate that cannot be decoded is no candidate: not even a query is sent, and the
      // plain key is not offered in its place.
      EXPECT_TRUE(t.Requests({}).empty());
      continue;
    }
    ASSERT_TRUE(in);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ((Requests{{false, "key1"}, {true, "key1"}}), t.Requests(t.authorized));
    ASSERT_EQ(1u, t.scripted.asked.size());
    // The prompt names the key file, not the certificate beside it.
    EXPECT_EQ(key, t.scripted.asked[0].first);
    bool named = false;
    for (const std::string& m : t.transport.from_client)
      if (m.find("x509v3-sign-rsa") != std::string::npos) named = true;
    EXPECT_TRUE(named) << "offered as an x509v3-sign-rsa key";
  }
}

TEST(PubKeyMethod, PartialSuccessAfterTheSignatureHandsOnToTheNextMethod) {
  PubKeyLogin t;
  t.AddKeyFile("id_rsa", cryptotest::SharedRsaKey(), "");
  t.authorized = {BlobOf(cryptotest::SharedRsaKey())};
  // The server demands both methods. After the signature it reports a partial success, and the
  // login is complete once FixedPassword has sent its request.
  t.Build("publickey,password", true);
  ASSERT_TRUE(t.Authenticated());
  // The publickey method must stop after its one accepted signature; a key offered again would add
  // an entry here.
  EXPECT_EQ((Requests{{false, "key1"}, {true, "key1"}}),
            t.Requests({BlobOf(cryptotest::SharedRsaKey())}));
}

// The method called directly, as the layer calls it, with a completion that
// records what it is given.
struct DirectCalls {
  pubkeytest::ScriptedPubKeyClient scripted;
  // Stands for the layer's slot. It is kept between the calls, because the state that START leaves
  // here is what CONTINUE and ABORT work on.
  void* slot = nullptr;
  std::vector<int> results;

  // Records the result alone. The buffer belongs to the caller and is not touched.
  static void Completion(AuthMethodResult result, const char*, SshBuffer, void* context) {
    static_cast<DirectCalls*>(context)->results.push_back(result);
  }
  // One key file of the user, listed under digit 1.
  void UseKeyFile(SshUser user, const std::string& path, const char* passphrase) {
    WriteKeyPair(user, path, cryptotest::SharedRsaKey(), passphrase, "c");
    scripted.client.user_data = user;
    scripted.methods = "1";
    scripted.key_files = {{path, 0}};
  }
  // reply_type is the server's message that a CONTINUE answers; its packet is left null. The
  // session id is passed without the terminating zero, so 7 bytes.
  void Call(AuthMethodOp op, unsigned int reply_type = 0) {
    const unsigned char id[] = "session";
    ssh_client_auth_pubkey(op, "alice", reply_type, nullptr, id, sizeof id - 1, &slot,
                           Completion, this, &scripted.client);
  }
};

TEST(PubKeyMethod, AnAbortDuringThePassphrasePromptEndsTheAttemptWhenThePromptReturns) {
  kvtest::TempDir dir;
  SshUser user = ssh_user_initialize("alice", false);
  DirectCalls d;
  d.UseKeyFile(user, dir.file("id_rsa"), "pw");
  d.scripted.answers = {std::string("pw")};
  // Runs while the prompt is open, with the method's own call still on the stack below it. The
  // slot has to be empty as soon as the abort returns, even though the state is in use until the
  // prompt is left.
  d.scripted.during_prompt = [&] {
    EXPECT_TRUE(d.scripted.client.PromptOpen());
    d.Call(SSH_AUTH_OP_ABORT);
    EXPECT_EQ(nullptr, d.slot);
  };
  // START sends the query. CONTINUE with PK_OK plays the server's consent and leads to the prompt.
  d.Call(SSH_AUTH_OP_START);
  d.Call(SSH_AUTH_OP_CONTINUE, SSH_MSG_USERAUTH_PK_OK);
  // A signature would complete later from the event loop, so time is given for one to show up.
  ssh2test::Settle(200);
  EXPECT_EQ(1u, d.scripted.asked.size());
  // The one result is the query. The correct passphrase was still returned by the prompt, but the
  // aborted attempt must not use it.
  EXPECT_EQ(std::vector<int>{SSH_AUTH_RESULT_SEND_REQUEST_ALL}, d.results) << "nothing signed";
  EXPECT_FALSE(d.scripted.client.PromptOpen());
  ssh_user_free(user, false);
}

TEST(PubKeyMethod, ADisconnectDuringThePassphrasePromptSendsNoSignature) {
  PubKeyLogin t;
  t.AddKeyFile("id_rsa", cryptotest::SharedRsaKey(), "pw");
  t.authorized = {BlobOf(cryptotest::SharedRsaKey())};
  t.scripted.answers = {std::string("pw")};
  // The connection is closed from inside the prompt, so the method returns from its own prompt
  // into a login that is already over.
  t.scripted.during_prompt = [&] { t.Close(false); };
  t.Build();
  ASSERT_TRUE(RunUntil([&] { return !t.scripted.asked.empty(); }));
  ssh2test::Settle(200);
  EXPECT_FALSE(t.client_rec.authenticated);
  // The count has to return to 0 on this path as well, or the client record would go on reporting
  // an open prompt.
  EXPECT_EQ(0, t.scripted.client.prompts_open);
  EXPECT_EQ((Requests{{false, "key1"}}), t.Requests(t.authorized));
}

// ---------------------------------------------------------------------------
// External keys

class FakeExternalKeys : public SshExternalKeyProvider {
 public:
  struct Key {
    SshPrivateKey key;
    std::string path;
    bool agent;
  };
  std::vector<Key> keys;
  // Compared with the number of calls so far: with 2, the first two calls answer true and the
  // third false.
  int waiting_polls = 0;     // WaitingForKeys answers true this many times
  int polls = 0;
  bool hold_signatures = false;
  bool fail_signatures = false;
  bool available = true;
  int signatures_started = 0;
  int signatures_aborted = 0;

  ~FakeExternalKeys() override {
    // GetKeyPair derives a new public key on each call and keeps it here, so the callers do not
    // free it. The private keys belong to the test fixtures and are left alone.
    for (SshPublicKey p : publics_) ssh_public_key_free(p);
  }
  bool WaitingForKeys() override { return polls++ < waiting_polls; }
  bool GetKeyPair(unsigned int index, SshPublicKey* pub, SshPrivateKey* priv) override {
    // False past the last key tells the caller where the list ends.
    if (index >= keys.size()) return false;
    publics_.push_back(ssh_private_key_derive_public_key(keys[index].key));
    *pub = publics_.back();
    *priv = keys[index].key;
    return true;
  }
  bool GetCertificate(unsigned int, std::string*, SshPrivateKey*, std::string*) override {
    return false;
  }
  std::string KeyPathOf(SshPrivateKey priv) override {
    // Keys are recognised by their handle, which works because GetKeyPair gives out the same
    // handle that is stored in keys.
    for (const Key& k : keys)
      if (k.key == priv) return k.path;
    return "";
  }
  bool IsAgentKeyPath(const std::string& path) override {
    for (const Key& k : keys)
      if (k.path == path) return k.agent;
    return false;
  }
  std::string LabelOf(SshPrivateKey) override { return "token label"; }
  bool PrivateKeyAvailable(const std::string&) override { return available; }
  SshOperationHandle SignAsync(SshPrivateKey key, const unsigned char* data, size_t len,
                               SshPrivateKeySignCB cb, void* ctx) override {
    // Counted before the mode is chosen, so held and failing signatures are included. Without
    // either switch the key really signs, and the server can check the result.
    signatures_started++;
    if (hold_signatures) {
      // Held until aborted: the handle's abort is all that may follow.
      return ssh_operation_register([](void* self) {
        static_cast<FakeExternalKeys*>(self)->signatures_aborted++;
      }, this);
    }
    if (fail_signatures) {
      // The failure is delivered by a timeout of zero, after this function has returned. Calling
      // cb right here would reach the method before it has the operation's handle.
      pending_cb_ = cb;
      pending_ctx_ = ctx;
      ssh_register_timeout(0, 0, FailNow, this);
      return ssh_operation_register([](void* self) {
        // An abort takes the timeout back; otherwise FailNow would call into an attempt that is
        // gone.
        ssh_cancel_timeouts(FailNow, self);
      }, this);
    }
    return ssh_private_key_sign_async(key, data, len, cb, ctx);
  }

 private:
  static void FailNow(void* self) {
    FakeExternalKeys* f = static_cast<FakeExternalKeys*>(self);
    f->pending_cb_(SSH_CRYPTO_OPERATION_FAILED, nullptr, 0, f->pending_ctx_);
  }
  std::vector<SshPublicKey> publics_;
  SshPrivateKeySignCB pending_cb_ = nullptr;
  void* pending_ctx_ = nullptr;
};

TEST(PubKeyMethodExternal, TheLayerIsPolledEverySecondUntilItsKeysAreInThenOneIsSigned) {
  // Declared before t, here and in the tests below: t is then destroyed first, while the provider
  // that its client record points to still exists.
  FakeExternalKeys ek;
  ek.keys = {{cryptotest::SharedRsaKey(), "agent/key1", true},
             {SecondRsaKey(), "pkcs11/token/key2", false}};
  ek.waiting_polls = 2;
  PubKeyLogin t;
  t.BuildWithExternalKeys(&ek, "40", SecondRsaKey());
  // Two waits of a second each come before the first query, and six seconds leave room for them.
  ASSERT_TRUE(t.Authenticated(6000));
  // The first two calls answer true. The third is the look for digit 4 and the fourth the look for
  // digit 0, both answered false.
  EXPECT_EQ(4, ek.polls) << "two waits, then one look for each source";
  EXPECT_EQ(1, ek.signatures_started);
  EXPECT_EQ("pkcs11/token/key2", t.scripted.client.auth_key_path);
  std::vector<std::string> blobs = {BlobOf(cryptotest::SharedRsaKey()), BlobOf(SecondRsaKey())};
  // Digit 4 stands first in "40" and brings the token's key. Its query is accepted at once, so the
  // agent's key is not offered although it was collected.
  EXPECT_EQ((Requests{{false, "key2"}, {true, "key2"}}), t.Requests(blobs))
      << "digit 4 offers the token key first";
}

TEST(PubKeyMethodExternal, AgentDigitOffersOnlyTheAgentsKeys) {
  FakeExternalKeys ek;
  ek.keys = {{cryptotest::SharedRsaKey(), "agent/key1", true},
             {SecondRsaKey(), "pkcs11/token/key2", false}};
  PubKeyLogin t;
  t.BuildWithExternalKeys(&ek, "0", cryptotest::SharedRsaKey());
  ASSERT_TRUE(t.Authenticated());
  EXPECT_EQ("agent/key1", t.scripted.client.auth_key_path);
}

TEST(PubKeyMethodExternal, AFailedSignatureIsReportedUnlessTheTokenWentAway) {
  for (bool available : {true, false}) {
    SCOPED_TRACE(available ? "token present" : "token removed");
    FakeExternalKeys ek;
    ek.keys = {{cryptotest::SharedRsaKey(), "pkcs11/token/key1", false}};
    ek.fail_signatures = true;
    ek.available = available;
    PubKeyLogin t;
    t.BuildWithExternalKeys(&ek, "4", cryptotest::SharedRsaKey());
    // The failed signature belongs to the only candidate, so the method has nothing left to try.
    EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, t.DisconnectReason());
    std::vector<std::pair<int, std::string>> boxes;
    // Code 3 comes with the label of the key. When the provider says that the private key is no
    // longer available, the same failure stays without a box.
    if (available) boxes.emplace_back(3, "token label");
    EXPECT_EQ(boxes, t.scripted.errors);
  }
}

TEST(PubKeyMethodExternal, AnAbortWhileASignatureIsHeldAbandonsIt) {
  FakeExternalKeys ek;
  ek.keys = {{cryptotest::SharedRsaKey(), "pkcs11/token/key1", false}};
  ek.hold_signatures = true;
  PubKeyLogin t;
  t.BuildWithExternalKeys(&ek, "4", cryptotest::SharedRsaKey());
  // The query has to be accepted before the signature starts, so the test waits for the provider's
  // count.
  ASSERT_TRUE(RunUntil([&] { return ek.signatures_started == 1; }));
  EXPECT_EQ(0, ek.signatures_aborted);
  // The count is checked right after Close without running the loop: the abort has to reach the
  // signature's handle during the call itself.
  t.Close();
  EXPECT_EQ(1, ek.signatures_aborted);
  EXPECT_FALSE(t.client_rec.authenticated);
}

TEST(PubKeyMethodExternal, AnAbortWhileAFileKeySignatureIsPendingDropsIt) {
  kvtest::TempDir dir;
  SshUser user = ssh_user_initialize("alice", false);
  DirectCalls d;
  d.UseKeyFile(user, dir.file("id_rsa"), "");
  d.Call(SSH_AUTH_OP_START);
  EXPECT_EQ(std::vector<int>{SSH_AUTH_RESULT_SEND_REQUEST_ALL}, d.results) << "the query";
  d.Call(SSH_AUTH_OP_CONTINUE, SSH_MSG_USERAUTH_PK_OK);
  // Even a key from a file signs asynchronously. The second result is not there yet when CONTINUE
  // returns, and this gap is where the abort goes.
  EXPECT_EQ(1u, d.results.size()) << "the signature completes later";
  ASSERT_NE(nullptr, d.slot);
  d.Call(SSH_AUTH_OP_ABORT);
  EXPECT_EQ(nullptr, d.slot);
  ssh2test::Settle(200);
  EXPECT_EQ(1u, d.results.size()) << "no signed request after the abort";

  // Without the abort the same steps do send the signed request.
  DirectCalls e;
  e.UseKeyFile(user, dir.file("id_rsa"), "");
  e.Call(SSH_AUTH_OP_START);
  e.Call(SSH_AUTH_OP_CONTINUE, SSH_MSG_USERAUTH_PK_OK);
  ASSERT_TRUE(RunUntil([&] { return e.results.size() == 2; }));
  // The attempt is still waiting for the server's reply and holds its state; the abort ends it
  // before the user is freed.
  e.Call(SSH_AUTH_OP_ABORT);
  ssh_user_free(user, false);
}

TEST(PubKeyMethodExternal, AnAbortWhileTheLayerKeepsWaitingCancelsThePoll) {
  FakeExternalKeys ek;
  // Far more polls than the test lasts, so the layer does not become ready by itself.
  ek.waiting_polls = 1000;
  DirectCalls d;
  d.scripted.client.ek_handle = &ek;
  d.scripted.methods = "0";
  d.Call(SSH_AUTH_OP_START);
  // The first look happens within START, the next one comes from a timer.
  EXPECT_EQ(1, ek.polls);
  ASSERT_TRUE(RunUntil([&] { return ek.polls == 2; }, 3000));
  d.Call(SSH_AUTH_OP_ABORT);
  // Longer than the one-second interval, so a timer that survived the abort would raise the count
  // to 3.
  ssh2test::Settle(1500);
  EXPECT_EQ(2, ek.polls);
  // As long as the layer is waiting, the method sends nothing and reports nothing, and the abort
  // does not call the completion either.
  EXPECT_TRUE(d.results.empty());
}

TEST(CryptoApiLoader, OnThisSystemNothingLoadsAndAPartialLibraryIsNotEnough) {
  // The loaded library and its entry points are kept in the global g_cryptoApi, so each step below
  // sees what the one before it left.
  LoadCryptoApi();
  EXPECT_FALSE(IsCryptoApiAvailable());
  EXPECT_EQ(nullptr, g_cryptoApi.crypt32);
  EXPECT_EQ(nullptr, g_cryptoApi.start_cert_mgr);
  // A library that loads but lacks the entry points.
  LoadCryptoApiFrom("libc.so.6", "libc.so.6");
  EXPECT_NE(nullptr, g_cryptoApi.crypt32);
  // The library handle is set, but a lookup in it found nothing. Availability must follow the
  // entry points, not the handle.
  EXPECT_EQ(nullptr, g_cryptoApi.open_store);
  EXPECT_FALSE(IsCryptoApiAvailable());
  // Clears the global again, so that tests running later in this process do not find the handles
  // of the wrong library.
  UnloadCryptoApi();
  EXPECT_EQ(nullptr, g_cryptoApi.crypt32);
  EXPECT_EQ(nullptr, g_cryptoApi.cryptui);
  EXPECT_FALSE(IsCryptoApiAvailable());
}

}  // namespace
