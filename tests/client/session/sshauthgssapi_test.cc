// The gssapi-with-mic method on a scripted GSS-API library: what it offers,
// how it maps the server's choice and tokens onto the library, the results
// it gives the layer, its failures and warnings, aborts in every state, and
// that the context and credentials are released exactly once.  Driven
// directly (every result and packet visible) and through the real
// authentication layer against the server role's script.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/session/sshauthgssapi.h"
#include "client/session/sshauthpassword.h"
#include "client/session/sshauthprompt.h"
#include "client/session/sshgssapi.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/config_test_support.h"
#include "tests/client/session/sshauth_test_support.h"
#include "tests/client/session/sshauthgssapi_test_support.h"

namespace {

using gsstest::FakeGss;
using gsstest::FakeGssScope;
using gsstest::KerberosOid;
using gsstest::NtlmOid;
using ssh2test::Byte;
using ssh2test::Str;
using ssh2test::U32;

// Op passes this to the method and MicData uses it by default, so the expected MIC message matches
// what the method was given.
const std::string kSessionId = "session-identifier-42";

// Every diagnostic at the highest level: warnings apart, events apart.
class Diagnostics {
 public:
  // The level and the callback are global, so keep one of these alive at a time. Declare it before
  // the objects under test, so that it still records what they print while they are torn down.
  Diagnostics() {
    ssh_debug_set_global_level(99);
    ssh_debug_register_callback(Record, this);
  }
  ~Diagnostics() {
    // The callback holds a pointer to this object, so it is removed before the vectors are
    // destroyed.
    ssh_debug_register_callback(nullptr, nullptr);
    ssh_debug_set_global_level(0);
  }
  std::vector<std::string> warnings, events;
  std::string all;  // every line, debug lines included
  bool Debugged(const std::string& text) const { return all.find(text) != std::string::npos; }

 private:
  static void Record(const SshDebugMessage* m, void* context) {
    Diagnostics* d = static_cast<Diagnostics*>(context);
    std::string text = m->text ? m->text : "";
    if (m->kind == SSH_DEBUG_KIND_WARNING) d->warnings.push_back(text);
    if (m->kind == SSH_DEBUG_KIND_LOG_EVENT) d->events.push_back(text);
    // The line end after each message lets a test look for a whole line: searching for "\nlogon
    // denied\n" does not match the words inside a longer message.
    d->all += text + "\n";
  }
};

// The method driven by hand: each call's results (and their data) are
// recorded; the library's loop runs between the calls.
class Direct {
 public:
  Direct() : config_(configtest::Client()) {
    ssh_xfree(config_->Host);
    config_->Host = ssh_xstrdup("server.example");
  }
  ~Direct() {
    // A slot that is not null means an exchange is still running. The abort ends it, and the loop
    // then runs the releases that were put off. That needs the fake library to be in place still,
    // so declare the FakeGssScope before the Direct.
    if (slot) Op(SSH_AUTH_OP_ABORT);
    ssh2test::Settle(20);
  }

  struct Result {
    int result;
    std::string data;
  };
  // The codes as these tests see them: 6 carries the opening request, 8 a token that needs an
  // answer, 5 the last token with the MIC still to come, 4 the MIC, and 1 ends the method without
  // success.
  std::vector<Result> results;
  // The method's own state between calls. It starts as null, is set by the start call, and is null
  // again once the method has finished or been aborted.
  void* slot = nullptr;
  // Runs inside the completion (may call Op).
  std::function<void(int)> during_completion;

  SshConfig config() { return config_.get(); }
  void Allow(const std::string& mechanisms) {
    ASSERT_EQ(0, configtest::Set(config(), "GSSAPI.AllowedMethods", mechanisms));
  }

  // settle false: the loop does not run after the call.
  void Op(AuthMethodOp op, unsigned int type = 0, const std::string& payload = "",
          bool settle = true) {
    SshBuffer reply = nullptr;
    // A packet exists for a continue call only; start and abort pass null.
    if (op == SSH_AUTH_OP_CONTINUE) {
      reply = ssh_xbuffer_allocate();
      ssh_buffer_append(reply, reinterpret_cast<const unsigned char*>(payload.data()),
                        payload.size());
    }
    ssh_client_auth_gssapi(op, "alice", type, reply,
                           reinterpret_cast<const unsigned char*>(kSessionId.data()),
                           kSessionId.size(), &slot, Completion, this, config());
    // The packet is freed before the loop runs, as a caller may do, so the method has to take what
    // it needs from it during the call.
    if (reply) ssh_buffer_free(reply);
    if (settle) ssh2test::Settle(5);
  }
  void Start() { Op(SSH_AUTH_OP_START); }
  // In gssapi-with-mic, message 60 carries the server's choice of mechanism and 61 a token.
  void Select(const std::string& oid) { Op(SSH_AUTH_OP_CONTINUE, 60, Str(oid)); }
  void Token(const std::string& token) { Op(SSH_AUTH_OP_CONTINUE, 61, Str(token)); }

  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Result& r : results) codes.push_back(r.result);
    return codes;
  }

 private:
  static void Completion(AuthMethodResult result, const char*, SshBuffer data, void* context) {
    Direct* d = static_cast<Direct*>(context);
    // The data is copied, since the buffer belongs to the method. The result is stored before
    // during_completion runs: that hook may call Op, and results from the nested call must come
    // after this one.
    d->results.push_back({static_cast<int>(result),
                          data ? std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(data)),
                                             ssh_buffer_len(data))
                               : std::string()});
    if (d->during_completion) d->during_completion(static_cast<int>(result));
  }

  configtest::ConfigPtr config_;
};

// A context of three token rounds: two continue, the last completes.
void ThreeRounds(FakeGss* fake) {
  // The completing step still yields a token. It must reach the server before the MIC, which is
  // why a login has both a 5 and a 4 at its end.
  fake->init_steps = {{GSS_S_CONTINUE_NEEDED, "CLIENT-TOKEN-ONE"},
                      {GSS_S_CONTINUE_NEEDED, "CLIENT-TOKEN-TWO"},
                      {GSS_S_COMPLETE, "CLIENT-TOKEN-END"}};
}

std::string MicData(const std::string& user, const std::string& session_id = kSessionId) {
  // What the MIC is computed over, in wire form: the session identifier, then the start of the
  // authentication request with its message number 50, the user, the service and the method. Both
  // sides build it separately, so one differing byte makes the server refuse.
  return Str(session_id) + Byte(50) + Str(user) + Str("ssh-connection") + Str("gssapi-with-mic");
}

TEST(AuthGssapi, ThreeTokenRoundsThenTheMicOverTheSessionAndUser) {
  Diagnostics diag;
  FakeGss fake;
  ThreeRounds(&fake);
  FakeGssScope scope(&fake);
  {
    Direct d;
    d.Start();
    d.Select(KerberosOid());
    d.Token("SERVER-TOKEN-ONE");
    d.Token("SERVER-TOKEN-TWO");
    // Read it as request, token one, token two, last token, MIC. Two server tokens are enough for
    // three client tokens because the first init call needs no input.
    ASSERT_EQ((std::vector<int>{6, 8, 8, 5, 4}), d.Codes());
    // The request offers both mechanisms in the configured order.
    EXPECT_EQ(U32(2) + Str(KerberosOid()) + Str(NtlmOid()), d.results[0].data);
    EXPECT_EQ(Byte(61) + Str("CLIENT-TOKEN-ONE"), d.results[1].data);
    EXPECT_EQ(Byte(61) + Str("CLIENT-TOKEN-TWO"), d.results[2].data);
    EXPECT_EQ(Byte(61) + Str("CLIENT-TOKEN-END"), d.results[3].data);
    EXPECT_EQ(Byte(66) + Str(fake.mic), d.results[4].data);
    // The slot lets go with the MIC.
    EXPECT_EQ(nullptr, d.slot);

    ASSERT_EQ(3u, fake.inits.size());
    // The first init call has neither a token nor a context. The later ones must each get the
    // server token that has just arrived.
    EXPECT_FALSE(fake.inits[0].has_input);
    EXPECT_FALSE(fake.inits[0].had_context);
    EXPECT_EQ("SERVER-TOKEN-ONE", fake.inits[1].input);
    EXPECT_EQ("SERVER-TOKEN-TWO", fake.inits[2].input);
    for (const FakeGss::InitCall& c : fake.inits) {
      EXPECT_TRUE(c.has_target);
      // On the wire the identifier is in DER form with a tag byte and a length byte in front,
      // while the library takes the bare contents, so the first two bytes are dropped.
      EXPECT_EQ(KerberosOid().substr(2), c.mechanism);
      // 0x1E is mutual authentication (2), replay detection (4), sequence detection (8) and
      // confidentiality (16): 2 + 4 + 8 + 16 = 30.
      EXPECT_EQ(0x1Eu, c.flags);
    }
    EXPECT_EQ(std::vector<std::string>{KerberosOid().substr(2)}, fake.acquired);
    EXPECT_EQ(std::vector<std::string>{"host@server.example"}, fake.imported);
    EXPECT_TRUE(fake.hostbased_type);
    // Exactly one message is signed, and it names the same user that Op passes in.
    EXPECT_EQ(std::vector<std::string>{MicData("alice")}, fake.mic_messages);
  }
  // Freed once, after the MIC went; every buffer the library gave is back.
  ssh2test::Settle(20);
  EXPECT_EQ(1, fake.deleted_contexts);
  EXPECT_EQ(1, fake.released_creds);
  EXPECT_EQ(1, fake.released_names);
  // Compares counts, not a fixed number, so it holds however many names, tokens and status texts
  // the library handed out.
  EXPECT_EQ(fake.buffers_out, fake.buffers_released);
  EXPECT_TRUE(diag.warnings.empty());
  EXPECT_TRUE(diag.Debugged("done, sending MIC."));
  // Tokens and the MIC never reach the debug output.
  for (const char* secret : {"CLIENT-TOKEN", "SERVER-TOKEN", "MIC-FROM-FAKE"})
    EXPECT_FALSE(diag.Debugged(secret)) << secret;
}

// Delegation is the flag with value 1, so Kerberos goes from 0x1E to 0x1F. The last row switches
// delegation on for NTLM and still expects 0, so the setting must not leak into that mechanism.
TEST(AuthGssapi, DelegationAddsItsFlagAndNtlmHasNoTargetAndNoFlags) {
  const struct {
    const char* what;
    const char* allowed;
    std::string selected;
    bool delegate;
    OM_uint32 flags;
    bool target;
  } cases[] = {
      {"Kerberos", "kerberos", KerberosOid(), false, 0x1E, true},
      {"Kerberos with delegation", "kerberos", KerberosOid(), true, 0x1F, true},
      {"NTLM", "ntlm", NtlmOid(), false, 0, false},
      {"NTLM with delegation", "NTLM,Kerberos", NtlmOid(), true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGss fake;
    fake.init_steps = {{GSS_S_COMPLETE, "ONLY"}};
    FakeGssScope scope(&fake);
    Direct d;
    d.Allow(c.allowed);
    d.config()->GSSAPI_DelegateToken = c.delegate ? 1 : 0;
    d.Start();
    d.Select(c.selected);
    // A single completing step leaves no token that waits for an answer, so there is no 8 between
    // the request and the final pair.
    ASSERT_EQ((std::vector<int>{6, 5, 4}), d.Codes());
    ASSERT_EQ(1u, fake.inits.size());
    EXPECT_EQ(c.flags, fake.inits[0].flags);
    EXPECT_EQ(c.target, fake.inits[0].has_target);
    // Without a target there is no name to import, so NTLM must not call the import function at
    // all.
    EXPECT_EQ(c.target ? 1u : 0u, fake.imported.size());
    EXPECT_EQ(c.selected.substr(2), fake.acquired.at(0));
  }
}

// The setting's order is the order on the wire, since the server may prefer what comes first. The
// upper-case row shows that case does not matter, and a single entry must give a count of 1.
TEST(AuthGssapi, TheRequestListsTheAllowedMechanismsInTheirOrder) {
  const struct {
    const char* allowed;
    std::string data;
  } cases[] = {
      {"ntlm,kerberos", U32(2) + Str(NtlmOid()) + Str(KerberosOid())},
      {"KERBEROS", U32(1) + Str(KerberosOid())},
      {"ntlm", U32(1) + Str(NtlmOid())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    FakeGss fake;
    FakeGssScope scope(&fake);
    Direct d;
    d.Allow(c.allowed);
    d.Start();
    ASSERT_EQ(std::vector<int>{6}, d.Codes());
    EXPECT_EQ(c.data, d.results[0].data);
  }
}

TEST(AuthGssapi, NoMechanismConfiguredGivesResultOneWithoutARequest) {
  Diagnostics diag;
  FakeGss fake;
  FakeGssScope scope(&fake);
  Direct d;
  // The list is emptied directly on the configuration, after it was created with its defaults.
  ssh_adt_clear(d.config()->gssapi_allowed_authentications);
  d.Start();
  EXPECT_EQ(std::vector<int>{1}, d.Codes());
  EXPECT_EQ(std::vector<std::string>{"No GSSAPI methods configured!"}, diag.warnings);
  // The method ends inside its first step, and even then the slot must not keep pointing at the
  // finished state.
  EXPECT_EQ(nullptr, d.slot);
}

// The rows go from near misses (an identifier cut short, one byte too long, or known but not
// offered) to packets that do not decode. In the undecodable one the length prefix says 0x20, that
// is 32 bytes, and only 2 follow.
TEST(AuthGssapi, AServerChoiceThatIsNotOneWeOfferedEndsTheMethod) {
  const struct {
    const char* what;
    const char* allowed;
    unsigned int type;
    std::string payload;
    const char* warning;
  } cases[] = {
      {"unknown identifier", "kerberos,ntlm", 60,
       Str(std::string("\x06\x08\x2a\x86\x48\x86\xf7\x12\x01\x02", 10)),
       "Server selected unknown GSSAPI mechanism."},
      {"truncated Kerberos", "kerberos,ntlm", 60, Str(KerberosOid().substr(0, 10)),
       "Server selected unknown GSSAPI mechanism."},
      {"Kerberos with a byte more", "kerberos", 60, Str(KerberosOid() + "x"),
       "Server selected unknown GSSAPI mechanism."},
      {"NTLM not offered", "kerberos", 60, Str(NtlmOid()),
       "Server selected unknown GSSAPI mechanism."},
      {"empty identifier", "kerberos", 60, Str(""), "Server selected unknown GSSAPI mechanism."},
      {"undecodable response", "kerberos", 60, std::string("\0\0\0\x20zz", 6),
       "Wrong packet 60, expected GSSAPI response."},
      {"a token instead of the response", "kerberos", 61, Str("token"),
       "Wrong packet 61, expected GSSAPI response."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnostics diag;
    FakeGss fake;
    FakeGssScope scope(&fake);
    Direct d;
    d.Allow(c.allowed);
    d.Start();
    d.Op(SSH_AUTH_OP_CONTINUE, c.type, c.payload);
    EXPECT_EQ((std::vector<int>{6, 1}), d.Codes());
    EXPECT_EQ(std::vector<std::string>{c.warning}, diag.warnings);
    // The choice is checked before the library is asked for credentials, so a bad choice must
    // leave no acquire call behind.
    EXPECT_TRUE(fake.acquired.empty());
    EXPECT_EQ(nullptr, d.slot);
  }
}

// A missing credential and an unknown mechanism share one friendly warning that names the
// mechanism. Other statuses show the major code in hex: GSS_S_FAILURE is 13 << 16, or d0000, and
// GSS_S_CREDENTIALS_EXPIRED is 11 << 16, or b0000.
TEST(AuthGssapi, EachAcquireStatusHasItsWarning) {
  const struct {
    OM_uint32 major;
    std::string selected;
    const char* warning;
  } cases[] = {
      {GSS_S_NO_CRED, KerberosOid(), "GSSAPI mechanism Kerberos is not supported on this system."},
      {GSS_S_BAD_MECH, NtlmOid(), "GSSAPI mechanism NTLM is not supported on this system."},
      {GSS_S_FAILURE, KerberosOid(), "AcquireCredentialsHandle failed with error d0000"},
      {GSS_S_CREDENTIALS_EXPIRED, KerberosOid(),
       "AcquireCredentialsHandle failed with error b0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    Diagnostics diag;
    FakeGss fake;
    fake.acquire_major = c.major;
    FakeGssScope scope(&fake);
    {
      Direct d;
      d.Start();
      d.Select(c.selected);
      EXPECT_EQ((std::vector<int>{6, 1}), d.Codes());
      EXPECT_EQ(std::vector<std::string>{c.warning}, diag.warnings);
    }
    ssh2test::Settle(10);
    EXPECT_TRUE(fake.inits.empty());
    // A failed acquire hands out no credentials, so releasing any would be a mistake.
    EXPECT_EQ(0, fake.released_creds);
  }
}

// Round 0 fails on the first init call, round 1 on the call that takes the server's first token.
// Statuses about a bad token, MIC or context are tried in round 1, where there is something for
// them to refer to.
TEST(AuthGssapi, EachInitFailureIsDebuggedWithItsWordAndWarnedWithItsMajor) {
  const struct {
    OM_uint32 major;
    int round;  // the init call that fails (0 first)
    const char* word;
  } cases[] = {
      {GSS_S_FAILURE, 0, "internal error"},
      {GSS_S_BAD_NAME, 0, "target unknown"},
      {GSS_S_BAD_NAMETYPE, 0, "target unknown"},
      {GSS_S_BAD_MECH, 0, "unsupported function"},
      {GSS_S_UNAVAILABLE, 0, "unsupported function"},
      {GSS_S_NO_CRED, 0, "no credentials"},
      {GSS_S_CREDENTIALS_EXPIRED, 0, "logon denied"},
      {GSS_S_DEFECTIVE_TOKEN, 1, "invalid token"},
      {GSS_S_BAD_MIC, 1, "invalid token"},
      {GSS_S_NO_CONTEXT, 1, "invalid handle"},
      {GSS_S_DUPLICATE_ELEMENT, 1, "default"},
  };
  for (const auto& c : cases) {
    char warning[64];
    snprintf(warning, sizeof warning, "init sec context error %x", c.major);
    SCOPED_TRACE(warning);
    Diagnostics diag;
    FakeGss fake;
    fake.init_minor = 7;
    fake.init_steps = {{GSS_S_CONTINUE_NEEDED, "CLIENT-TOKEN-ONE"}};
    // For round 0 the continuing step is dropped and the failing one stands alone. For round 1 the
    // script is a continuing step and then the failing one.
    if (c.round == 0) fake.init_steps.clear();
    fake.init_steps.push_back({c.major, "ERROR-TOKEN"});
    FakeGssScope scope(&fake);
    {
      Direct d;
      d.Start();
      d.Select(KerberosOid());
      if (c.round == 1) d.Token("SERVER-TOKEN-ONE");
      // Round 0 gives {6, 1}; round 1 gives {6, 8, 1}, because the first token went out before the
      // failure.
      std::vector<int> expected = {6};
      if (c.round == 1) expected.push_back(8);
      expected.push_back(1);
      EXPECT_EQ(expected, d.Codes());
      EXPECT_EQ(std::vector<std::string>{warning}, diag.warnings);
      char stat[64];
      snprintf(stat, sizeof stat, "InitializeSecurityContext error 7 (stat = %x)", c.major);
      EXPECT_TRUE(diag.Debugged(stat)) << diag.all;
      // The line ends on both sides ask for the word as a line of its own. Without them a short
      // word such as "default" could be found inside another message.
      EXPECT_TRUE(diag.Debugged(std::string("\n") + c.word + "\n")) << diag.all;
      char text[64];
      snprintf(text, sizeof text, "fake major status %x", c.major);
      EXPECT_TRUE(diag.Debugged(text));
      EXPECT_TRUE(diag.Debugged("fake minor status 7"));
      // The library returns a token along with the error. It must neither appear in the debug
      // output nor be sent: the codes above have no extra token result.
      EXPECT_FALSE(diag.Debugged("ERROR-TOKEN"));
    }
    ssh2test::Settle(10);
    // A failure in round 0 and one in round 1 need not create the same number of contexts, so what
    // was made is compared with what was deleted.
    EXPECT_EQ(fake.contexts, fake.deleted_contexts);
    EXPECT_EQ(1, fake.released_creds);
    EXPECT_EQ(fake.buffers_out, fake.buffers_released);
  }
}

// Three failures around the init calls: before the first one, after the last one, and an init
// result that cannot be carried on.
TEST(AuthGssapi, TargetAndMicFailuresEndTheMethod) {
  {
    SCOPED_TRACE("the target name is refused");
    Diagnostics diag;
    FakeGss fake;
    fake.import_major = GSS_S_BAD_NAME;
    FakeGssScope scope(&fake);
    Direct d;
    d.Start();
    d.Select(KerberosOid());
    EXPECT_EQ((std::vector<int>{6, 1}), d.Codes());
    // 20000 is GSS_S_BAD_NAME, 2 << 16 in hex. A refused import is warned about in the same words
    // as a failed init call, although init never ran.
    EXPECT_EQ(std::vector<std::string>{"init sec context error 20000"}, diag.warnings);
    EXPECT_TRUE(fake.inits.empty());
  }
  {
    SCOPED_TRACE("the MIC cannot be made");
    Diagnostics diag;
    FakeGss fake;
    fake.init_steps = {{GSS_S_COMPLETE, ""}};
    fake.mic_major = GSS_S_CONTEXT_EXPIRED;
    FakeGssScope scope(&fake);
    {
      Direct d;
      d.Start();
      d.Select(KerberosOid());
      // The completing step has an empty token, so nothing is sent before the MIC: there is no 5,
      // and the failed MIC comes straight after the request.
      EXPECT_EQ((std::vector<int>{6, 1}), d.Codes());
      // c0000 is GSS_S_CONTEXT_EXPIRED, 12 << 16 in hex.
      EXPECT_EQ(std::vector<std::string>{"MakeSignature failed with c0000"}, diag.warnings);
    }
    ssh2test::Settle(10);
    EXPECT_EQ(1, fake.deleted_contexts);
  }
  {
    SCOPED_TRACE("continue needed without a token");
    Diagnostics diag;
    FakeGss fake;
    // The library wants another round but gives nothing to send. The server would have nothing to
    // answer, so waiting would never end and the method has to stop here.
    fake.init_steps = {{GSS_S_CONTINUE_NEEDED, ""}};
    FakeGssScope scope(&fake);
    Direct d;
    d.Start();
    d.Select(KerberosOid());
    EXPECT_EQ((std::vector<int>{6, 1}), d.Codes());
    // GSS_S_CONTINUE_NEEDED is a supplementary status in the lowest bit, so the code printed is 1.
    EXPECT_EQ(std::vector<std::string>{"init sec context error 1"}, diag.warnings);
  }
}

// The status is sent as a number and printed in decimal: 0xd0000 is 13 * 65536 = 851968. The short
// rows end early: one has the major status and nothing after it, the other has 2 bytes where a
// 4-byte length is needed.
TEST(AuthGssapi, ServerErrorsAreWarnedAndTheNextPacketEndsTheMethod) {
  const struct {
    const char* what;
    unsigned int type;
    std::string payload;
    const char* warning;  // nullptr: none
    const char* debug;
  } cases[] = {
      {"error message", 64, U32(0xd0000) + U32(5) + Str("no such principal") + Str("en"),
       "Server sent GSSAPI error code 851968,5: 'no such principal'", nullptr},
      {"short error message", 64, U32(0xd0000), "Error displaying error message.", nullptr},
      {"error token", 65, Str("ERR"), nullptr, "Error token dump:"},
      {"short error token", 65, std::string("\0\0", 2), "Error displaying error token.",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnostics diag;
    FakeGss fake;
    ThreeRounds(&fake);
    FakeGssScope scope(&fake);
    {
      Direct d;
      d.Start();
      d.Select(KerberosOid());
      d.Op(SSH_AUTH_OP_CONTINUE, c.type, c.payload);
      // The error alone ends nothing.
      EXPECT_EQ((std::vector<int>{6, 8}), d.Codes());
      if (c.warning) {
        EXPECT_EQ(std::vector<std::string>{c.warning}, diag.warnings);
      } else {
        EXPECT_TRUE(diag.warnings.empty());
      }
      if (c.debug) {
        EXPECT_TRUE(diag.Debugged(c.debug));
      }
      d.Token("SERVER-TOKEN-ONE");
      EXPECT_EQ((std::vector<int>{6, 8, 1}), d.Codes());
      // Still one init call: the token that came after the error was not passed to the library.
      EXPECT_EQ(1u, fake.inits.size());
    }
    ssh2test::Settle(10);
    EXPECT_EQ(1, fake.deleted_contexts);
    EXPECT_EQ(1, fake.released_creds);
  }
}

// A context exists only once the server has chosen a mechanism and init has run, so the first two
// rows expect 0 and the others 1. The counts are compared after the Direct has gone, so a second
// release in its destructor would show as well.
TEST(AuthGssapi, AnAbortInEachStateReportsNothingAndReleasesOnce) {
  const struct {
    const char* what;
    std::function<void(Direct*)> steps;
    std::vector<int> codes;
    int contexts;
  } cases[] = {
      {"before the first state ran", [](Direct*) {}, {}, 0},
      {"waiting for the server's choice", [](Direct*) { ssh2test::Settle(5); }, {6}, 0},
      {"waiting for a token",
       [](Direct* d) {
         ssh2test::Settle(5);
         d->Select(KerberosOid());
       },
       {6, 8},
       1},
      {"after a second token",
       [](Direct* d) {
         ssh2test::Settle(5);
         d->Select(KerberosOid());
         d->Token("SERVER-TOKEN-ONE");
       },
       {6, 8, 8},
       1},
      {"after an error message",
       [](Direct* d) {
         ssh2test::Settle(5);
         d->Select(KerberosOid());
         d->Op(SSH_AUTH_OP_CONTINUE, 64, U32(1) + U32(2) + Str("m") + Str(""));
       },
       {6, 8},
       1},
      {"after an error token",
       [](Direct* d) {
         ssh2test::Settle(5);
         d->Select(KerberosOid());
         d->Op(SSH_AUTH_OP_CONTINUE, 65, Str("t"));
       },
       {6, 8},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGss fake;
    ThreeRounds(&fake);
    FakeGssScope scope(&fake);
    {
      Direct d;
      // The first state runs from the loop: the first case aborts before.
      d.Op(SSH_AUTH_OP_START, 0, "", false);
      ASSERT_NE(nullptr, d.slot);
      c.steps(&d);
      d.Op(SSH_AUTH_OP_ABORT);
      EXPECT_EQ(nullptr, d.slot);
      // The loop runs after the abort, so a step that was still queued gets its chance to report.
      // The codes must not grow.
      ssh2test::Settle(20);
      EXPECT_EQ(c.codes, d.Codes());
    }
    EXPECT_EQ(c.contexts, fake.contexts);
    EXPECT_EQ(fake.contexts, fake.deleted_contexts);
    // Rows that never got as far as credentials or a name compare 0 with 0; the others must give
    // back what they took.
    EXPECT_EQ(fake.creds, fake.released_creds);
    EXPECT_EQ(fake.names, fake.released_names);
  }
}

TEST(AuthGssapi, AnAbortDuringTheTokenCompletionEndsTheMachineThere) {
  FakeGss fake;
  ThreeRounds(&fake);
  FakeGssScope scope(&fake);
  {
    Direct d;
    // The layer may abort the attempt from inside the completion (its
    // connection went while it sent).
    d.during_completion = [&d](int result) {
      // Settling is off because the loop must not be entered again from inside a completion that
      // it may be running itself.
      if (result == 8) d.Op(SSH_AUTH_OP_ABORT, 0, "", false);
    };
    d.Start();
    d.Select(KerberosOid());
    ssh2test::Settle(20);
    // The 8 comes from the token being sent, and the abort happens inside that call. On return the
    // method must see that its exchange is over and neither report again nor call init a second
    // time.
    EXPECT_EQ((std::vector<int>{6, 8}), d.Codes());
    EXPECT_EQ(nullptr, d.slot);
    EXPECT_EQ(1u, fake.inits.size());
  }
  EXPECT_EQ(1, fake.deleted_contexts);
  EXPECT_EQ(1, fake.released_creds);
}

TEST(AuthGssapi, APacketAfterTheMicFailsTheMethodAndReleasesNothingTwice) {
  Diagnostics diag;
  FakeGss fake;
  // The empty last token means that the MIC follows directly, so the codes are 6, 8, 4 with no 5.
  fake.init_steps = {{GSS_S_CONTINUE_NEEDED, "CLIENT-TOKEN-ONE"}, {GSS_S_COMPLETE, ""}};
  FakeGssScope scope(&fake);
  {
    Direct d;
    d.Start();
    d.Select(KerberosOid());
    d.Token("SERVER-TOKEN-ONE");
    ASSERT_EQ((std::vector<int>{6, 8, 4}), d.Codes());
    // The releases run here, while the Direct is still alive, so the late packets below arrive
    // when context and credentials are already gone.
    ssh2test::Settle(20);
    EXPECT_EQ(1, fake.deleted_contexts);
    // A token, a mechanism choice and an error message each arrive when nothing waits for them.
    // Each must give one failure and touch nothing that was released.
    for (unsigned int type : {61u, 60u, 64u}) {
      d.Op(SSH_AUTH_OP_CONTINUE, type, Str("LATE"));
      EXPECT_EQ(1, d.Codes().back()) << type;
    }
    EXPECT_EQ((std::vector<int>{6, 8, 4, 1, 1, 1}), d.Codes());
    EXPECT_TRUE(diag.Debugged("GSSAPI packet 61 while no exchange waits for one"));
  }
  ssh2test::Settle(20);
  EXPECT_EQ(2u, fake.inits.size());
  // Counted again after the Direct has gone: neither the late packets nor the destructor may have
  // released anything a second time.
  EXPECT_EQ(1, fake.deleted_contexts);
  EXPECT_EQ(1, fake.released_creds);
  EXPECT_EQ(1, fake.released_names);
}

TEST(AuthGssapi, WithoutTheLibraryTheMethodEndsAndTheEventIsLoggedOnce) {
  Diagnostics diag;
  ssh_gssapi_set_library_file("libgssapi-missing-for-test.so.9");
  // Both attempts end with 1, but one event is expected in all, so the second attempt must know
  // that the load has already failed.
  for (int attempt = 0; attempt < 2; attempt++) {
    Direct d;
    d.Start();
    EXPECT_EQ(std::vector<int>{1}, d.Codes());
  }
  // The library name is global, so it goes back to the default for the tests that follow.
  ssh_gssapi_set_library_file(nullptr);
  EXPECT_EQ(std::vector<std::string>{"Cannot find libgssapi-missing-for-test.so.9. GSSAPI disabled."},
            diag.events);
}

TEST(AuthGssapi, ALibraryWithoutTheCallsIsUnloadedAndLoggedOnce) {
  Diagnostics diag;
  // A library that loads but has none of the calls.
  ssh_gssapi_set_library_file("libz.so.1");
  EXPECT_EQ(0, ssh_gssapi_dll_init(1));
  EXPECT_EQ(0, ssh_gssapi_dll_init(1));
  // The library did load, so it has to be shown separately that no half-filled table of functions
  // is handed out.
  EXPECT_EQ(nullptr, ssh_gssapi_functions());
  ssh_gssapi_set_library_file(nullptr);
  EXPECT_EQ(std::vector<std::string>{"libz.so.1 missing functions. GSSAPI disabled."},
            diag.events);
}

// This runs on the real library and therefore needs the system's Kerberos package. The client
// method does not use accept_sec_context or verify_mic in these tests, so checking them shows that
// the whole table is filled.
TEST(AuthGssapi, TheSystemLibraryLoadsWithEveryCall) {
  Diagnostics diag;
  ssh_gssapi_set_library_file(nullptr);
  ASSERT_EQ(1, ssh_gssapi_dll_init(0));
  const SshGssapiFunctions* gss = ssh_gssapi_functions();
  ASSERT_NE(nullptr, gss);
  EXPECT_NE(nullptr, gss->init_sec_context);
  EXPECT_NE(nullptr, gss->accept_sec_context);
  EXPECT_NE(nullptr, gss->verify_mic);
  // The name in the debug line shows which library was picked when no file is set.
  EXPECT_TRUE(diag.Debugged("libgssapi_krb5.so.2 loaded successfully"));
  EXPECT_TRUE(diag.events.empty());
  ssh_gssapi_set_library_file(nullptr);
}

TEST(AuthGssapi, MechanismTable) {
  size_t len = 0;
  const unsigned char* oid = ssh_gssapi_mechanism_oid("kErBeRoS", &len);
  ASSERT_NE(nullptr, oid);
  EXPECT_EQ(KerberosOid(), std::string(reinterpret_cast<const char*>(oid), len));
  oid = ssh_gssapi_mechanism_oid("ntlm", &len);
  ASSERT_NE(nullptr, oid);
  EXPECT_EQ(NtlmOid(), std::string(reinterpret_cast<const char*>(oid), len));
  EXPECT_EQ(nullptr, ssh_gssapi_mechanism_oid("spnego", &len));
  const std::string k = KerberosOid();
  EXPECT_STREQ("Kerberos", ssh_gssapi_oid_mechanism(
                               reinterpret_cast<const unsigned char*>(k.data()), k.size()));
  // One byte less must not match: the length is part of the comparison, so a cut identifier is not
  // taken for the mechanism.
  EXPECT_EQ(nullptr, ssh_gssapi_oid_mechanism(reinterpret_cast<const unsigned char*>(k.data()),
                                              k.size() - 1));
  configtest::ConfigPtr config = configtest::Client();
  // The index follows the configured order, and null past the last entry is how a caller finds the
  // end of the list.
  EXPECT_STREQ("kerberos", ssh_gssapi_config_mechanism(0, config.get()));
  EXPECT_STREQ("ntlm", ssh_gssapi_config_mechanism(1, config.get()));
  EXPECT_EQ(nullptr, ssh_gssapi_config_mechanism(2, config.get()));
  EXPECT_TRUE(ssh_gssapi_config_has_mechanism("NTLM", config.get()));
  // Once the setting has changed, the same question gives the opposite answer, so it follows the
  // configuration and not the table of known mechanisms.
  ASSERT_EQ(0, configtest::Set(config.get(), "GSSAPI.AllowedMethods", "kerberos"));
  EXPECT_FALSE(ssh_gssapi_config_has_mechanism("NTLM", config.get()));
}

// Through the real authentication layer against the server role's script:
// gssapi-with-mic first, password after it.
struct LayerClient {
  configtest::ConfigPtr config = configtest::Client();
  authtest::ScriptedPrompter prompter;
  SshAuthClientContext auth;
  LayerClient() {
    // The same change of host as in Direct, so that the target name does not depend on the default
    // configuration.
    ssh_xfree(config->Host);
    config->Host = ssh_xstrdup("server.example");
    auth.prompter = &prompter;
  }
};

// Join gives all methods one context, but GSSAPI expects the configuration and the password method
// its own context. These two wrappers take the right part out of the shared LayerClient.
void LayerGssapi(AuthMethodOp op, const char* user, unsigned int type, SshBuffer reply,
                 const unsigned char* sid, size_t sid_len, void** slot,
                 SshAuthCompletionProc completion, void* ctx, void* client) {
  ssh_client_auth_gssapi(op, user, type, reply, sid, sid_len, slot, completion, ctx,
                         static_cast<LayerClient*>(client)->config.get());
}
void LayerPassword(AuthMethodOp op, const char* user, unsigned int type, SshBuffer reply,
                   const unsigned char* sid, size_t sid_len, void** slot,
                   SshAuthCompletionProc completion, void* ctx, void* client) {
  ssh_client_auth_password(op, user, type, reply, sid, sid_len, slot, completion, ctx,
                           &static_cast<LayerClient*>(client)->auth);
}

struct ServerScript {
  std::string mechanism = KerberosOid();
  // The two lists are read in step, by the length of expected, so replies must have an entry for
  // each token, with "" where the server stays silent.
  std::vector<std::string> expected, replies;  // per client token; "" reply: none
  SshAuthScriptGssapiFault fault = SSH_AUTH_SCRIPT_GSSAPI_OK;
  std::string mic = "MIC-FROM-FAKE-LIBRARY";
};

SshAuthServerMethodStruct GssServer(const ServerScript& s) {
  std::vector<SshAuthScriptTokenStruct> tokens;
  for (size_t i = 0; i < s.expected.size(); i++) {
    const std::string& e = s.expected[i];
    const std::string& r = s.replies[i];
    // An empty reply becomes a null pointer, which tells the script to send no token back.
    tokens.push_back({reinterpret_cast<const unsigned char*>(e.data()), e.size(),
                      r.empty() ? nullptr : reinterpret_cast<const unsigned char*>(r.data()),
                      r.size()});
  }
  // Zeroed first, so fields that are not set below have a known value. The minor status is one of
  // them, which is why the warning in the failure test ends in "851968,0".
  SshAuthScriptGssapiStruct g = {};
  g.user = "alice";
  g.mechanism = reinterpret_cast<const unsigned char*>(s.mechanism.data());
  g.mechanism_len = s.mechanism.size();
  g.tokens = tokens.data();
  g.num_tokens = tokens.size();
  g.mic = reinterpret_cast<const unsigned char*>(s.mic.data());
  g.mic_len = s.mic.size();
  g.fault = s.fault;
  // This is GSS_S_FAILURE; the client prints it in decimal as 851968.
  g.major_status = 0xd0000;
  g.error_message = "refused";
  SshAuthServerMethodStruct e;
  ssh_auth_script_gssapi(&g, &e);
  return e;
}

TEST(AuthGssapiLayer, ThreeRoundsLogInWithTheMicTheServerChecks) {
  FakeGss fake;
  ThreeRounds(&fake);
  FakeGssScope scope(&fake);
  LayerClient client;
  {
    ssh2test::BareConnPair pair;
    ServerScript s;
    s.expected = {"CLIENT-TOKEN-ONE", "CLIENT-TOKEN-TWO", "CLIENT-TOKEN-END"};
    // The last client token gets no reply, because what follows it is the client's own MIC.
    s.replies = {"SERVER-TOKEN-ONE", "SERVER-TOKEN-TWO", ""};
    pair.Join({{"gssapi-with-mic", LayerGssapi}, {"password", LayerPassword}}, &client,
              {GssServer(s), ssh2test::ServerPassword("pw")});
    ASSERT_TRUE(pair.RunUntilLoginSettled(5000));
    EXPECT_TRUE(pair.client_rec.authenticated);
    // An empty list of captions means that the password method, though configured, never asked.
    EXPECT_TRUE(client.prompter.captions.empty());
    EXPECT_EQ(1u, pair.transport.CountFromClient(SSH_MSG_USERAUTH_GSSAPI_MIC));
    EXPECT_EQ(3u, pair.transport.CountFromClient(SSH_MSG_USERAUTH_GSSAPI_TOKEN));
    // The fake transport's session identifier.
    EXPECT_EQ(std::vector<std::string>{MicData("alice", "fake-session-identifier-0123")},
              fake.mic_messages);
    // Closed while the fake library is still in place, so the context and credentials are released
    // through it before they are counted.
    pair.Close();
  }
  EXPECT_EQ(1, fake.deleted_contexts);
  EXPECT_EQ(1, fake.released_creds);
}

// The faults come from both ends: the first row fails in the client's library, the others in what
// the scripted server sends or refuses. In each the login must still succeed, with one password
// prompt.
TEST(AuthGssapiLayer, EveryFailureMovesOnToThePassword) {
  const struct {
    const char* what;
    SshAuthScriptGssapiFault fault;
    std::string mechanism;
    OM_uint32 acquire;
    const char* warning;
  } cases[] = {
      {"no credentials", SSH_AUTH_SCRIPT_GSSAPI_OK, KerberosOid(), GSS_S_NO_CRED,
       "GSSAPI mechanism Kerberos is not supported on this system."},
      {"unoffered mechanism", SSH_AUTH_SCRIPT_GSSAPI_UNOFFERED_MECHANISM, NtlmOid(), 0,
       "Server selected unknown GSSAPI mechanism."},
      {"truncated mechanism", SSH_AUTH_SCRIPT_GSSAPI_TRUNCATED_MECHANISM, KerberosOid(), 0,
       "Server selected unknown GSSAPI mechanism."},
      {"error message", SSH_AUTH_SCRIPT_GSSAPI_ERROR_MESSAGE, KerberosOid(), 0,
       "Server sent GSSAPI error code 851968,0: 'refused'"},
      {"error token", SSH_AUTH_SCRIPT_GSSAPI_ERROR_TOKEN, KerberosOid(), 0, nullptr},
      {"MIC rejected", SSH_AUTH_SCRIPT_GSSAPI_BAD_MIC, KerberosOid(), 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnostics diag;
    FakeGss fake;
    // Rows with 0 here let acquire succeed, since 0 is GSS_S_COMPLETE.
    fake.acquire_major = c.acquire;
    fake.init_steps = {{GSS_S_CONTINUE_NEEDED, "CLIENT-TOKEN-ONE"}, {GSS_S_COMPLETE, ""}};
    FakeGssScope scope(&fake);
    LayerClient client;
    // With Kerberos alone allowed, the NTLM identifier in the second row really is one that was
    // not offered.
    ASSERT_EQ(0, configtest::Set(client.config.get(), "GSSAPI.AllowedMethods", "kerberos"));
    client.prompter.passwords = {"pw"};
    {
      ssh2test::BareConnPair pair;
      ServerScript s;
      s.mechanism = c.mechanism;
      s.fault = c.fault;
      s.expected = {"CLIENT-TOKEN-ONE"};
      s.replies = {"SERVER-TOKEN-ONE"};
      pair.Join({{"gssapi-with-mic", LayerGssapi}, {"password", LayerPassword}}, &client,
                {GssServer(s), ssh2test::ServerPassword("pw")});
      ASSERT_TRUE(pair.RunUntilLoginSettled(5000));
      EXPECT_TRUE(pair.client_rec.authenticated);
      // One prompt means that the layer moved on once and the password was accepted the first
      // time.
      EXPECT_EQ(1u, client.prompter.captions.size());
      // Rows without a warning are not checked for silence; they show just that the login goes on.
      if (c.warning) {
        EXPECT_EQ(std::vector<std::string>{c.warning}, diag.warnings);
      }
      pair.Close();
    }
    ssh2test::Settle(10);
    // Each row stops at a different point, so the number made is compared with the number released
    // instead of with a fixed count.
    EXPECT_EQ(fake.contexts, fake.deleted_contexts);
    EXPECT_EQ(fake.creds, fake.released_creds);
  }
}

}  // namespace
