// Certificate-to-account mapping with a PKI made by openssl: the mapping
// file's rules and warnings, each rule kind deciding over a certificate,
// blocks tried in order, the external mapper (its input, its list, its
// time-out, its size limit) and the refusals before any block is tried.
#include "client/session/sshpkimap.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/session/sshpki_internal.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshdebug.h"
#include "tests/fixtures/test_pki.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using kvtest::TestPki;

// Warnings and debug texts while it lives.
class Recorder {
 public:
  // Level 10 lets the debug texts through to the callback. Level and callback are global, so a
  // Recorder has to exist before the call whose messages a test wants to see.
  Recorder() {
    ssh_debug_set_global_level(10);
    ssh_debug_register_callback(Record, this);
  }
  // Sets the callback to none and the level to 0 instead of restoring earlier values: with two
  // nested recorders, the end of the inner one would silence the outer one as well.
  ~Recorder() {
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_global_level(0);
  }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Compares whole messages, so a test has to spell out the complete text. To look for a part of a
  // message, or for the order of two, search DebugText() instead.
  bool Debugged(const std::string& text) const {
    for (const std::string& d : debug_)
      if (d == text) return true;
    return false;
  }
  // Joins the messages in the order they came, one per line, so that positions found in the result
  // can be compared to tell which message was first.
  std::string DebugText() const {
    std::string all;
    for (const std::string& d : debug_) all += d + "\n";
    return all;
  }

 private:
  // Static, because the library takes a plain function and hands the object back as context. Every
  // kind other than a warning lands in debug_.
  static void Record(const SshDebugMessage* m, void* context) {
    Recorder* r = static_cast<Recorder*>(context);
    if (m->kind == SSH_DEBUG_KIND_WARNING)
      r->warnings_.push_back(m->text);
    else
      r->debug_.push_back(m->text);
  }
  std::vector<std::string> warnings_, debug_;
};

// Lets the smart pointer release the object through the library. Resetting server_ therefore frees
// the previous PKI object at that moment.
struct PkiFree {
  void operator()(SshPki pki) const { ssh_pki_free(pki); }
};
using PkiPtr = std::unique_ptr<SshPkiRec, PkiFree>;

// The outcome of one authorization.
struct Outcome {
  bool called = false;
  // Counted besides the flag so that a second delivery of the same result shows up as 2.
  int calls = 0;
  // Neither of the delivered values: 1 is an acceptance and 0 a refusal, so -1 means that no
  // result has come.
  int ok = -1;
  std::string message;
};

// Completion callback for the authorizations; context is the caller's Outcome, which must live
// until the result is delivered or the operation aborted. The text is copied, and a null message
// becomes an empty string, which is what the tests expect on success.
void OnAuthorized(int ok, const char* message, void* context) {
  Outcome* o = static_cast<Outcome*>(context);
  o->called = true;
  o->calls++;
  o->ok = ok;
  o->message = message ? message : "";
  // Makes the ssh_event_loop_run() in Authorize return as soon as there is a result, instead of at
  // its time limit.
  ssh_event_loop_abort();
}

void StopLoop(void*) { ssh_event_loop_abort(); }

// The certificates are made once for the suite and shared; the PKI object and the temporary
// directory belong to one test. Tests that loop over cases call SetUp() themselves to start each
// case with a new PKI object, while the directory and the files in it stay.
class PkiMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    TestPki::IssueOptions bob;
    // In the DER order C, O, CN: the name reads "CN=Bob,O=Acme,C=FI".
    bob.subject = "/C=FI/O=Acme/CN=Bob";
    bob.extensions = "subjectAltName=email:bob@acme.example";
    ASSERT_TRUE(pki_->Issue("bob", bob, &bob_)) << pki_->error();
    TestPki::IssueOptions carol;
    carol.subject = "/C=FI/O=Acme/CN=Carol";
    carol.extensions = "subjectAltName=email:carol@acme.example";
    // Issued by the intermediate, so that a block trusting just the intermediate accepts carol but
    // not bob, whose certificate comes from the root.
    carol.issuer = TestPki::kIntermediate;
    ASSERT_TRUE(pki_->Issue("carol", carol, &carol_)) << pki_->error();
    root_der_ = pki_->CertDer(pki_->RootCert());
    intermediate_der_ = pki_->CertDer(pki_->IntermediateCert());
    ASSERT_FALSE(root_der_.empty());
    // A CRL of the root that revokes nothing. root_crl_ receives the path of the file, not its
    // contents.
    ASSERT_TRUE(pki_->MakeCrl(TestPki::kRoot, {}, "root-empty", &root_crl_));
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Replaces the PKI object along with its blocks, so block numbers start from 0 again. The debug
  // texts count from 1: the first block added after this is "Pki block 1" there.
  void SetUp() override {
    SshPki raw = nullptr;
    ASSERT_EQ(SSH_PKI_OK, ssh_pki_create(&raw));
    server_.reset(raw);
    ASSERT_NE(server_->cm, nullptr);
  }

  // A block trusting the CA (DER), with CRLs off unless said otherwise,
  // and the mapping file's text.
  SshPkiBlock Block(const std::string& ca_der, const std::string& map_text,
                    bool crls_disabled = true) {
    SshPkiBlock block = ssh_pki_add_block(server_.get());
    // EXPECT and not ASSERT here, since gtest's ASSERT macros return without a value and this
    // function has to return the block.
    EXPECT_EQ(SSH_PKI_OK, ssh_pki_block_add_ca(server_.get(), block, Der(ca_der), ca_der.size()));
    block->crls_disabled = crls_disabled ? 1 : 0;
    // Named after the block number, so that two blocks of one object get separate files. After
    // another SetUp() the name map0 is used again, which does no harm because the rules were read
    // into the earlier block at once.
    std::string path = dir_.file("map" + std::to_string(block->number));
    kvtest::WriteTextFile(path, map_text);
    EXPECT_EQ(SSH_PKI_OK, ssh_pki_read_mapping_file(block, path.c_str(), nullptr));
    return block;
  }

  // Runs one authorization to its end (at most 20 seconds).
  Outcome Authorize(const std::string& der, const std::string& user) {
    Outcome outcome;
    SshOperationHandle op =
        ssh_pki_authorize_user(server_.get(), Der(der), der.size(), user.c_str(), OnAuthorized,
                               &outcome);
    // A refusal made before any block is tried arrives inside the call above. The loop must not be
    // started then, as nothing would be left to stop it before the time limit.
    if (!outcome.called) {
      ssh_register_timeout(20, 0, StopLoop, this);
      ssh_event_loop_run();
      // Removes the limit when the result came first; left registered, it would stop the loop of a
      // later authorization in the same test.
      ssh_cancel_timeouts(StopLoop, this);
    }
    // The operation still holds the address of the local outcome, so it has to be ended before
    // this function returns.
    if (!outcome.called) ssh_operation_abort(op);
    return outcome;
  }

  static const unsigned char* Der(const std::string& der) {
    return reinterpret_cast<const unsigned char*>(der.data());
  }
  // The serial number in decimal, as a mapping file writes it.
  static std::string DecimalSerial(const std::string& hex) {
    // Python's integers have no fixed width, so a serial number longer than 64 bits converts
    // exactly. For example "1A" gives 26.
    kvtest::CommandResult r =
        kvtest::RunCommand({"python3", "-c", "import sys; print(int(sys.argv[1], 16))", hex});
    std::string text = r.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  // Writes an executable shell script (mode 0700) into the test's directory and returns its path.
  // Using the same name again replaces the script, as the loops over cases do.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_.file(name);
    kvtest::WriteTextFile(path, "#!/bin/sh\n" + body, 0700);
    return path;
  }

  static TestPki* pki_;
  static TestPki::Issued bob_, carol_;
  static std::string root_der_, intermediate_der_, root_crl_;
  kvtest::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the PKI object is gone by the time the
  // directory with its mapping files and scripts is removed.
  PkiPtr server_;
};

TestPki* PkiMapTest::pki_ = nullptr;
TestPki::Issued PkiMapTest::bob_, PkiMapTest::carol_;
std::string PkiMapTest::root_der_, PkiMapTest::intermediate_der_, PkiMapTest::root_crl_;

TEST_F(PkiMapTest, TheMappingFileKeepsGoodRulesAndWarnsOfEveryBadLine) {
  const std::string path = dir_.file("users.map");
  // 10 + 4090 + 1 = 4101 characters, over the limit of 4094. Reading stops there, which is why
  // carol's well-formed rule after it is missing from the wanted list.
  const std::string long_line = "bob email " + std::string(4090, 'x') + "\n";
  kvtest::WriteTextFile(path,
                        "# comment\n"
                        "   \n"
                        "\n"
                        "bob subject CN = Bob , O=Acme,C=FI\n"     // 4
                        "alice SUBJECT not a name\n"               // 5
                        "%subst%-x subjectregex ^CN=([a-z]+)\n"    // 6
                        "bob subjectregex ([a-z\n"                 // 7
                        "bob serialandissuer 4711 CN=KV Test Root,O=Acme,C=FI\n"  // 8
                        "bob serialandissuer x17 CN=Root\n"        // 9
                        "bob serialandissuer 12 not a name\n"      // 10
                        "bob Email bob@acme.example   \n"          // 11
                        "bob emailregex (unclosed\n"               // 12
                        "bob fingerprint 12:34\n"                  // 13
                        "justoneword\n"                            // 14
                        "bob emailregex ^([^@]+)@acme\\.example$\n"  // 15
                        + long_line +                              // 16
                        "carol email carol@acme.example\n");
  SshPkiBlock block = ssh_pki_add_block(server_.get());
  Recorder recorder;
  ASSERT_EQ(SSH_PKI_OK, ssh_pki_read_mapping_file(block, path.c_str(), nullptr));

  struct Want {
    int kind;
    const char* account;
    const char* text;  // DN, regex or e-mail address
  };
  const std::vector<Want> wanted = {
      {SSH_PKI_RULE_SUBJECT, "bob", "CN=Bob,O=Acme,C=FI"},
      {SSH_PKI_RULE_SUBJECT_REGEX, "%subst%-x", "^CN=([a-z]+)"},
      {SSH_PKI_RULE_SERIAL_AND_ISSUER, "bob", "CN=KV Test Root,O=Acme,C=FI"},
      {SSH_PKI_RULE_EMAIL, "bob", "bob@acme.example"},
      {SSH_PKI_RULE_EMAIL_REGEX, "bob", "^([^@]+)@acme\\.example$"},
  };
  ASSERT_EQ(wanted.size(), block->rules.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE(i);
    SshPkiMapRule rule = block->rules[i];
    EXPECT_EQ(wanted[i].kind, rule->kind);
    EXPECT_EQ(wanted[i].account, rule->account);
    // Each kind keeps its text in a field of its own: the address in email, either regex in regex,
    // and the subject or issuer name in dn.
    const std::string& text = rule->kind == SSH_PKI_RULE_EMAIL ? rule->email
                              : (rule->kind == SSH_PKI_RULE_SUBJECT_REGEX ||
                                 rule->kind == SSH_PKI_RULE_EMAIL_REGEX)
                                  ? rule->regex
                                  : rule->dn;
    EXPECT_EQ(wanted[i].text, text);
  }
  EXPECT_EQ("4711", block->rules[2]->serial_text);
  EXPECT_NE(nullptr, block->rules[2]->serial);

  const std::string in = " of mapping file " + path;
  EXPECT_EQ((std::vector<std::string>{
                "Invalid DN (subject or issuer name) on line 5" + in,
                "Invalid regexp on line 7" + in + ", ignoring line (or ran out of memory)",
                "Could not parse parameters on line 9" + in,
                "Invalid DN (subject or issuer name) on line 10" + in,
                "Invalid regexp on line 12" + in + ", ignoring line (or running out of memory)",
                "Unrecognized keyword fingerprint on line 13" + in,
                "Syntax error on line 14" + in + " (or ran out of memory)",
                "Line 16" + in + " too long, ignoring rest of file"}),
            recorder.warnings());
  EXPECT_TRUE(recorder.Debugged("Ignoring comment line"));
  EXPECT_TRUE(recorder.Debugged("Ignoring empty line"));
  EXPECT_TRUE(recorder.Debugged("Original DN: 'CN = Bob , O=Acme,C=FI'"));
  EXPECT_TRUE(recorder.Debugged("Re-encoded DN: 'CN=Bob,O=Acme,C=FI'"));
}

TEST_F(PkiMapTest, ALineOfExactlyTheLimitIsRead) {
  // 4094 characters with the newline: the longest line that is read.
  const std::string rest(4094 - 1 - std::string("bob email ").size(), 'y');
  // "bob email " has 10 characters, so rest has 4094 - 1 - 10 = 4083. The second line shows that
  // reading goes on after a line of full length.
  const std::string path = dir_.file("edge.map");
  kvtest::WriteTextFile(path, "bob email " + rest + "\nbob email after@acme.example\n");
  SshPkiBlock block = ssh_pki_add_block(server_.get());
  Recorder recorder;
  ASSERT_EQ(SSH_PKI_OK, ssh_pki_read_mapping_file(block, path.c_str(), nullptr));
  ASSERT_EQ(2u, block->rules.size()) << recorder.DebugText();
  EXPECT_EQ(rest, block->rules[0]->email);
  EXPECT_TRUE(recorder.warnings().empty());
  EXPECT_EQ(SSH_PKI_FAILED,
            ssh_pki_read_mapping_file(block, dir_.file("absent.map").c_str(), nullptr));
}

TEST_F(PkiMapTest, EachRuleKindDecidesForItsAccountOnly) {
  // The mapping file takes serial numbers in decimal, while the issued certificate's is given in
  // hexadecimal.
  const std::string serial = DecimalSerial(bob_.serial);
  ASSERT_FALSE(serial.empty());
  struct Case {
    const char* name;
    std::string map;
    std::string user;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"subject typed with blanks", "bob subject CN=Bob, O=Acme, C=FI\n", "bob", true},
      {"subject of someone else", "bob subject CN=Bobby,O=Acme,C=FI\n", "bob", false},
      {"subject, another account", "bob subject CN=Bob,O=Acme,C=FI\n", "alice", false},
      // The test CAs' names are made in the order CN, O, C.
      {"serial and issuer", "bob serialandissuer " + serial + " C=FI,O=Acme,CN=KV Test Root\n",
       "bob", true},
      {"serial with leading zeros", "bob serialandissuer 000" + serial +
                                        " c=FI, o=Acme, cn=KV Test Root\n",
       "bob", true},
      {"another serial", "bob serialandissuer 1 C=FI,O=Acme,CN=KV Test Root\n", "bob", false},
      {"serial of another issuer",
       "bob serialandissuer " + serial + " C=FI,O=Acme,CN=KV Test Intermediate\n", "bob", false},
      {"e-mail with trailing blanks, keyword in capitals", "bob EMAIL bob@acme.example  \t\n",
       "bob", true},
      {"e-mail of someone else", "bob email alice@acme.example\n", "bob", false},
      {"e-mail regex", "bob emailregex @acme\\.example$\n", "bob", true},
      {"e-mail regex for another account", "alice emailregex @acme\\.example$\n", "bob", false},
      {"e-mail regex with the marker", "%subst%-x emailregex ^([^@]+)@acme\\.example$\n",
       "bob-x", true},
      {"the marker's bare part is refused", "%subst%-x emailregex ^([^@]+)@acme\\.example$\n",
       "bob", false},
      {"prefix and suffix around the marker", "u_%subst%_v emailregex ^([^@]+)@\n", "u_bob_v",
       true},
      {"subject regex", "bob subjectregex ^CN=Bob,\n", "bob", true},
      {"subject regex with the marker", "%subst% subjectregex ^CN=([A-Za-z]+),O=Acme\n", "Bob",
       true},
      {"subject regex that does not match", "bob subjectregex ^CN=Alice\n", "bob", false},
      {"second rule matches", "bob email x@y\nbob subject CN=Bob,O=Acme,C=FI\n", "bob", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case: otherwise the blocks of earlier cases would still be there,
    // could accept the user, and would move this case's block on from number 1.
    SetUp();
    Block(root_der_, c.map);
    Recorder recorder;
    Outcome o = Authorize(bob_.der, c.user);
    ASSERT_TRUE(o.called) << recorder.DebugText();
    EXPECT_EQ(1, o.calls);
    EXPECT_EQ(c.accepted ? 1 : 0, o.ok) << recorder.DebugText();
    EXPECT_EQ(c.accepted ? "" : "All Pki blocks examined, no matches for specified username.",
              o.message);
    // The certificate verifies in every case, refused ones included, so the result depends on the
    // rules alone.
    EXPECT_TRUE(recorder.Debugged(
        "Trying to verify certificate using Pki block 1, CRLs OFF, result = valid"))
        << recorder.DebugText();
    if (!c.accepted) {
      EXPECT_TRUE(recorder.Debugged("All rules on current Pki block exhausted, no matches."));
    }
  }
}

TEST_F(PkiMapTest, TheMarkerFormsTheAccountFromTheFirstSubmatch) {
  Block(root_der_, "%subst%-x emailregex ^([^@]+)@acme\\.example$\n");
  Recorder recorder;
  Outcome o = Authorize(bob_.der, "bob-x");
  EXPECT_EQ(1, o.ok);
  EXPECT_TRUE(recorder.Debugged(
      "EmailRegex \"^([^@]+)@acme\\.example$\" matched to email \"bob@acme.example\""))
      << recorder.DebugText();
  EXPECT_TRUE(recorder.Debugged("User account formed from this rule is bob-x, trying to log as bob-x"))
      << recorder.DebugText();
}

TEST_F(PkiMapTest, ACertificateValidOnlyForTheSecondBlockIsRefusedByTheFirstWithoutItsRules) {
  // Block 1 trusts the intermediate only and maps everything; bob's
  // certificate comes from the root, which only block 2 trusts.
  Block(intermediate_der_, "bob emailregex .\nbob subject CN=Bob,O=Acme,C=FI\n");
  // Accepts bob by another kind of rule than block 1's first, so the debug text tells which
  // block's rules were examined.
  Block(root_der_, "bob email bob@acme.example\n");
  Recorder recorder;
  Outcome o = Authorize(bob_.der, "bob");
  EXPECT_EQ(1, o.ok) << o.message << "\n" << recorder.DebugText();
  const std::string debug = recorder.DebugText();
  size_t first = debug.find("Trying to verify certificate using Pki block 1, CRLs OFF, result = invalid");
  size_t second = debug.find("Trying to verify certificate using Pki block 2, CRLs OFF, result = valid");
  ASSERT_NE(std::string::npos, first) << debug;
  ASSERT_NE(std::string::npos, second) << debug;
  // Both positions are in one text that keeps the order of the messages, so the smaller one
  // belongs to the block tried first.
  EXPECT_LT(first, second);
  // No rule of block 1 was looked at.
  EXPECT_EQ(std::string::npos, debug.find("Rule Type=EmailRegex")) << debug;
  EXPECT_NE(std::string::npos, debug.find("Rule Type=Email AltNameEmail=bob@acme.example"));

  // carol (from the intermediate) is taken by block 1.
  Outcome carol = Authorize(carol_.der, "bob");
  // Accepted as "bob" although the certificate is carol's: block 1 verifies it, and its rule "bob
  // emailregex ." matches any address with at least one character.
  EXPECT_EQ(1, carol.ok) << carol.message;
}

TEST_F(PkiMapTest, CrlsOfABlockAreRequiredUnlessDisabled) {
  // CRLs on and none known: the block cannot verify the certificate.
  Block(root_der_, "bob email bob@acme.example\n", false);
  Recorder recorder;
  Outcome without = Authorize(bob_.der, "bob");
  EXPECT_EQ(0, without.ok);
  EXPECT_TRUE(recorder.Debugged(
      "Trying to verify certificate using Pki block 1, CRLs ON, result = invalid"))
      << recorder.DebugText();
  // The root's empty CRL makes it verify.
  std::string crl = kvtest::ReadTextFile(root_crl_);
  ASSERT_EQ(SSH_CM_STATUS_OK,
            ssh_cm_add_crl(server_->cm, Der(crl), crl.size()));
  // The same object and block as before. The CRL went into the object's certificate manager, and
  // the block's next verification finds it there without being set up again.
  Outcome with = Authorize(bob_.der, "bob");
  EXPECT_EQ(1, with.ok) << with.message << recorder.DebugText();
}

TEST_F(PkiMapTest, RefusalsBeforeAnyBlockComeInsideTheCall) {
  Outcome none;
  // A null handle means that nothing is pending: the callback has already run, so the outcome can
  // be checked without running the event loop.
  EXPECT_EQ(nullptr, ssh_pki_authorize_user(server_.get(), Der(bob_.der), bob_.der.size(), "bob",
                                            OnAuthorized, &none));
  EXPECT_EQ(0, none.ok);
  EXPECT_EQ("No certificate authorization configured", none.message);

  Block(root_der_, "bob email bob@acme.example\n");
  const std::string junk = "not a certificate";
  Outcome bad;
  EXPECT_EQ(nullptr, ssh_pki_authorize_user(server_.get(), Der(junk), junk.size(), "bob",
                                            OnAuthorized, &bad));
  EXPECT_EQ(0, bad.ok);
  EXPECT_EQ("Could not decode the received certificate", bad.message);

  // Set by hand to stand for an earlier error. Certificate, block and user would be accepted
  // otherwise, so the refusal comes from this flag.
  server_->valid = 0;
  Outcome invalid;
  EXPECT_EQ(nullptr, ssh_pki_authorize_user(server_.get(), Der(bob_.der), bob_.der.size(), "bob",
                                            OnAuthorized, &invalid));
  EXPECT_EQ("PKI context has been invalidated by an earlier error", invalid.message);
}

TEST_F(PkiMapTest, AnAbortedAuthorizationDeliversNothing) {
  Block(root_der_, "bob email bob@acme.example\n");
  Outcome o;
  SshOperationHandle op = ssh_pki_authorize_user(server_.get(), Der(bob_.der), bob_.der.size(),
                                                 "bob", OnAuthorized, &o);
  // A handle shows that the operation is still pending, so there is something to abort.
  ASSERT_NE(nullptr, op);
  ssh_operation_abort(op);
  // Runs the loop for another 0.3 seconds, so that a result delivered late in spite of the abort
  // would be noticed.
  ssh_register_timeout(0, 300000, StopLoop, this);
  ssh_event_loop_run();
  EXPECT_FALSE(o.called);
}

TEST_F(PkiMapTest, TheExternalMapperGetsTheCertificateAndListsTheAccounts) {
  const std::string seen = dir_.file("seen.der");
  struct Case {
    const char* name;
    std::string output;  // printf format of the mapper
    std::string user;
    bool accepted;
  };
  // A name counts when it makes up a whole line ended by a newline: "alice\nbob" refuses bob
  // because his line is not finished. The doubled backslashes leave \n for the shell's printf to
  // turn into a newline.
  const std::vector<Case> cases = {
      {"listed with newline", "alice\\nbob\\n", "bob", true},
      {"last name without newline", "alice\\nbob", "bob", false},
      {"a longer name is not the name", "bobby\\n", "bob", false},
      {"a part of a line is not the name", "bob alice\\n", "bob", false},
      {"nothing", "", "bob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SshPkiBlock block = Block(root_der_, "");
    // cat returns when its input ends, so the script prints its list after it has received the
    // whole certificate and the sender has closed the pipe.
    std::string mapper = Script("mapper.sh", "cat > '" + seen + "'\nprintf '" + c.output + "'\n");
    ASSERT_EQ(SSH_PKI_OK, ssh_pki_block_set_external_mapper(block, mapper.c_str()));
    Recorder recorder;
    Outcome o = Authorize(bob_.der, c.user);
    ASSERT_TRUE(o.called);
    EXPECT_EQ(c.accepted ? 1 : 0, o.ok) << o.message << "\n" << recorder.DebugText();
    if (!c.accepted) {
      EXPECT_EQ("No match for username in list returned by external mapper", o.message);
    }
    // Byte for byte the DER certificate, with nothing added before or after it.
    EXPECT_EQ(bob_.der, kvtest::ReadTextFile(seen));
    EXPECT_TRUE(recorder.Debugged("Wrote " + std::to_string(bob_.der.size()) +
                                  " bytes to external mapper"))
        << recorder.DebugText();
  }
}

TEST_F(PkiMapTest, AMapperThatHangsTalksTooMuchOrIsMissingRefuses) {
  struct Case {
    const char* name;
    std::string body;  // of the script; empty: a program that does not exist
    int timeout;
    std::string message;
  };
  // The second mapper prints 2000000 bytes, more than 1 MiB (1048576), of lines that all read
  // "bob", and is refused even so. The -1 of the last case leaves the block's time-out unset. With
  // exec, sleep takes the place of the shell and is itself the process started as the mapper.
  const std::vector<Case> cases = {
      {"silent past its timeout", "exec sleep 60\n", 1,
       "Timeout before reading from external mapper complete"},
      {"over 1 MiB", "cat > /dev/null\nyes bob | head -c 2000000\n", 20,
       "No match for username in list returned by external mapper"},
      {"missing", "", -1, "Could not execute external mapper successfully"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // This rule alone would accept bob, so a refusal shows that a failing mapper does not fall
    // back to the rules.
    SshPkiBlock block = Block(root_der_, "bob email bob@acme.example\n");
    std::string program = c.body.empty() ? dir_.file("no-such-mapper") : Script("m.sh", c.body);
    // Succeeds for the missing program too; that it can't be run comes out at the authorization.
    ASSERT_EQ(SSH_PKI_OK, ssh_pki_block_set_external_mapper(block, program.c_str()));
    if (c.timeout >= 0) {
      ASSERT_EQ(SSH_PKI_OK, ssh_pki_block_set_mapper_timeout(block, c.timeout));
    }
    Outcome o = Authorize(bob_.der, "bob");
    ASSERT_TRUE(o.called);
    EXPECT_EQ(0, o.ok);
    // The mapper decides alone: the block's rules are not tried.
    EXPECT_EQ(c.message, o.message);
  }
}

TEST_F(PkiMapTest, MapperAndTimeoutAreTakenOnce) {
  SshPkiBlock block = ssh_pki_add_block(server_.get());
  Recorder recorder;
  // These paths are just stored and compared here. No authorization runs, so the programs need not
  // exist.
  EXPECT_EQ(SSH_PKI_OK, ssh_pki_block_set_external_mapper(block, "/bin/first"));
  EXPECT_EQ(SSH_PKI_FAILED, ssh_pki_block_set_external_mapper(block, "/bin/second"));
  EXPECT_EQ(SSH_PKI_OK, ssh_pki_block_set_mapper_timeout(block, 5));
  EXPECT_EQ(SSH_PKI_FAILED, ssh_pki_block_set_mapper_timeout(block, 6));
  EXPECT_STREQ("/bin/first", block->external_mapper);
  EXPECT_EQ(5, block->mapper_timeout);
  EXPECT_TRUE(recorder.Debugged("External mapper /bin/first added"));
  EXPECT_TRUE(recorder.Debugged("External mapper already specified, ignoring"));
  EXPECT_TRUE(recorder.Debugged("External mapper timeout already specified, ignoring"));
  // The blocks' trusted sets are their numbers' bits.
  SshPkiBlock second = ssh_pki_add_block(server_.get());
  EXPECT_EQ(0, block->number);
  EXPECT_EQ(1, second->number);
  // Block 0 has bit 0 as its highest set bit, a size of 1; block 1 has bit 1, a size of 2.
  EXPECT_EQ(1u, ssh_mprz_bit_size(block->trusted_set));
  EXPECT_EQ(2u, ssh_mprz_bit_size(second->trusted_set));
}

TEST_F(PkiMapTest, FreeingTheObjectWhileAMapperRunsEndsIt) {
  SshPkiBlock block = Block(root_der_, "");
  std::string mapper = Script("slow.sh", "exec sleep 60\n");
  ASSERT_EQ(SSH_PKI_OK, ssh_pki_block_set_external_mapper(block, mapper.c_str()));
  Outcome o;
  // The handle is not kept: freeing the PKI object, and not an abort by the caller, has to end
  // this operation.
  ssh_pki_authorize_user(server_.get(), Der(bob_.der), bob_.der.size(), "bob", OnAuthorized, &o);
  // Gives the mapper a second to start. It sleeps for 60, so it is still running when the loop
  // stops.
  ssh_register_timeout(1, 0, StopLoop, this);
  ssh_event_loop_run();
  // Frees the object with the authorization pending. The loop then runs 0.3 seconds more, with o
  // still alive, to catch a callback that comes after the free.
  server_.reset();
  ssh_register_timeout(0, 300000, StopLoop, this);
  ssh_event_loop_run();
  EXPECT_FALSE(o.called);
}

}  // namespace
