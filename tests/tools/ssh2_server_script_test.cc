// kv_ssh2_server's script: what each kind of line gives, every kind of bad
// line refused with its line number, key files read, and the entries a
// script stands for answering as written.
#include "tests/tools/ssh2_server_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace {

using kvserver::MethodKind;
using ssh2test::Bool;
using ssh2test::Byte;
using ssh2test::Str;
using ssh2test::U32;
using kvserver::ScriptMethod;
using kvserver::ServerScript;

// Hands back a copy, since the script itself ends with this call. The checks are EXPECT because a
// function that returns a value can't use ASSERT; a failed parse therefore goes on and yields a
// default ScriptMethod instead of indexing an empty list.
ScriptMethod ParseOne(const std::string& line) {
  ServerScript script;
  std::string error;
  EXPECT_TRUE(script.Parse(line, &error)) << line << ": " << error;
  EXPECT_EQ(script.methods().size(), 1u) << line;
  return script.methods().empty() ? ScriptMethod() : script.methods()[0];
}

TEST(ServerScript, MethodsComeInFileOrderAndCommentsAndBlankLinesAreSkipped) {
  ServerScript script;
  std::string error;
  ASSERT_TRUE(script.Parse("# vendor methods first\r\n\n  securid passcode=1234\n"
                           "\tpam 0x41:Password:=pw1\n#password nope\npassword pw\n",
                           &error))
      << error;
  std::vector<std::string> names;
  std::vector<int> lines;
  for (const ScriptMethod& m : script.methods()) {
    names.push_back(kvserver::MethodName(m.kind));
    lines.push_back(m.line);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"securid-1@kelvarin.com", "pam-1@kelvarin.com",
                                             "password"}));
  EXPECT_EQ(lines, (std::vector<int>{3, 4, 6}));
}

TEST(ServerScript, EachKindOfLineGivesItsFields) {
  // Only the blanks at the two ends go; those inside the password belong to it.
  ScriptMethod pw = ParseOne("password  secret with blanks ");
  EXPECT_EQ(pw.kind, MethodKind::kPassword);
  EXPECT_EQ(pw.password, "secret with blanks");

  // The ";" splits first and the "|" inside each part second: round 0 asks "Code:" and "PIN:"
  // together, round 1 asks "Again:" alone.
  ScriptMethod kbd = ParseOne("keyboard-interactive Code:=1|PIN:=22;Again:=3");
  ASSERT_EQ(kbd.kbd_rounds.size(), 2u);
  ASSERT_EQ(kbd.kbd_rounds[0].size(), 2u);
  EXPECT_EQ(kbd.kbd_rounds[0][1].prompt, "PIN:");
  EXPECT_EQ(kbd.kbd_rounds[0][1].answer, "22");
  EXPECT_EQ(kbd.kbd_rounds[1][0].prompt, "Again:");

  ScriptMethod pk = ParseOne("publickey keys/id_rsa.pub");
  EXPECT_EQ(pk.kind, MethodKind::kPublicKey);
  EXPECT_EQ(pk.key_file, "keys/id_rsa.pub");

  // The style "42" has no prefix and still reads as hex, 0x42 and not decimal 42. The double ";"
  // leaves an empty part in the middle, which counts as a round of its own, so there are three
  // rounds and not two.
  ScriptMethod pam = ParseOne("pam 0x44:Welcome,42:Login:,0x41:Password:=pw1;;raw:0000000301");
  ASSERT_EQ(pam.pam_rounds.size(), 3u);
  const auto& first = pam.pam_rounds[0].messages;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].style, 0x44u);
  EXPECT_EQ(first[0].text, "Welcome");
  EXPECT_FALSE(first[0].has_expected);
  EXPECT_EQ(first[1].style, 0x42u);
  EXPECT_EQ(first[1].text, "Login:");
  EXPECT_FALSE(first[1].has_expected);
  EXPECT_EQ(first[2].text, "Password:");
  EXPECT_TRUE(first[2].has_expected);
  EXPECT_EQ(first[2].expected, "pw1");
  EXPECT_TRUE(pam.pam_rounds[1].messages.empty());
  EXPECT_FALSE(pam.pam_rounds[1].raw);
  EXPECT_TRUE(pam.pam_rounds[2].raw);
  // The length is given because the bytes start with zeros; built from the literal alone, the
  // string would end at the first of them and be empty.
  EXPECT_EQ(pam.pam_rounds[2].raw_bytes, std::string("\0\0\0\3\1", 5));

  // Sets every field except raw=, which takes the place of mode, min and max. The numbers may mix
  // bases: max=0x8 gives 8 beside the decimal min=4.
  ScriptMethod sid = ParseOne(
      "securid passcode=1234 next=5678 new-pin mode=2 min=4 max=0x8 alnum=1 pin=9x9 expect=4321");
  EXPECT_EQ(sid.securid.passcode, "1234");
  EXPECT_TRUE(sid.securid.has_next);
  EXPECT_EQ(sid.securid.next, "5678");
  EXPECT_TRUE(sid.securid.new_pin);
  EXPECT_EQ(sid.securid.mode, 2u);
  EXPECT_EQ(sid.securid.min, 4u);
  EXPECT_EQ(sid.securid.max, 8u);
  EXPECT_TRUE(sid.securid.alphanumeric);
  EXPECT_EQ(sid.securid.pin, "9x9");
  EXPECT_TRUE(sid.securid.has_expect);
  EXPECT_EQ(sid.securid.expect, "4321");
  EXPECT_FALSE(sid.securid.raw);

  ScriptMethod plain = ParseOne("securid passcode=1234");
  EXPECT_FALSE(plain.securid.has_next);
  EXPECT_FALSE(plain.securid.new_pin);

  ScriptMethod raw_pin = ParseOne("securid passcode=1 new-pin raw=00000004");
  EXPECT_TRUE(raw_pin.securid.raw);
  EXPECT_EQ(raw_pin.securid.raw_bytes, std::string("\0\0\0\4", 4));

  // The oid is 22 hex digits, so 11 bytes: the tag 06, the length 09 and nine bytes of content.
  // The message comes last and keeps its blanks, because no further field name ends it. The fault
  // is spelt here as in the enum, in the next check in the script's own lower-case form.
  ScriptMethod gss = ParseOne(
      "gssapi oid=06092a864886f712010202 fault=ERROR_MESSAGE major=0xd0000 minor=7 "
      "message=No ticket here");
  EXPECT_EQ(gss.gssapi.oid, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x12\x01\x02\x02", 11));
  EXPECT_EQ(gss.gssapi.fault, SSH_AUTH_SCRIPT_GSSAPI_ERROR_MESSAGE);
  EXPECT_EQ(gss.gssapi.major, 0xd0000u);
  EXPECT_EQ(gss.gssapi.minor, 7u);
  EXPECT_EQ(gss.gssapi.message, "No ticket here");
  EXPECT_EQ(ParseOne("gssapi oid=0601 fault=bad-mic").gssapi.fault,
            SSH_AUTH_SCRIPT_GSSAPI_BAD_MIC);
}

TEST(ServerScript, BadLinesAreRefusedWithTheirNumberAndNothingIsKept) {
  struct Case {
    const char* line;
    const char* error;  // part of the message
  };
  // Several rows sit just past a limit: style 0x141 and mode=256 don't fit one byte, and
  // min=99999999999 is above the 32-bit maximum 4294967295. "A=1;" is refused for its empty second
  // round, although an empty round is fine for pam. Each expected text is only a part of the
  // message, so the wording around it may change.
  const Case cases[] = {
      {"telnet pw", "unknown method \"telnet\""},
      {"password", "password needs a text"},
      {"publickey", "publickey needs a file"},
      {"keyboard-interactive", "needs PROMPT=ANSWER"},
      {"keyboard-interactive Code:", "is not PROMPT=ANSWER"},
      {"keyboard-interactive A=1|B=2=3", "is not PROMPT=ANSWER"},
      {"keyboard-interactive A=1;", "is not PROMPT=ANSWER"},
      {"keyboard-interactive Code:=3,publickey x.pub", "a text may not hold"},
      {"pam 0x41:Password:=1|2", "a text may not hold"},
      {"pam Welcome", "is not STYLE:TEXT"},
      {"pam 0xzz:Welcome", "is not a byte in hex"},
      {"pam 0x141:Welcome", "is not a byte in hex"},
      {"pam :Welcome", "is not a byte in hex"},
      {"pam 0x41:Password:=a=b", "more than one \"=\""},
      {"pam 0x44:Welcome=yes", "only the prompts 0x41 and 0x42 take an answer"},
      {"pam raw:123", "raw: needs pairs of hex digits"},
      {"pam raw:zz", "raw: needs pairs of hex digits"},
      {"securid next=1", "securid needs passcode="},
      {"securid passcode=1 colour=red", "unknown field \"colour\""},
      {"securid passcode=1 passcode=2", "passcode= given twice"},
      {"securid 1234", "unexpected \"1234\""},
      {"securid passcode=1 mode=1", "mode= belongs to new-pin"},
      {"securid passcode=1 new-pin min=4 max=8", "new-pin needs mode="},
      {"securid passcode=1 new-pin mode=1 min=4", "new-pin needs max="},
      {"securid passcode=1 new-pin mode=x min=4 max=8", "mode= is no number"},
      {"securid passcode=1 new-pin mode=256 min=4 max=8", "mode= is one byte"},
      {"securid passcode=1 new-pin mode=1 min=99999999999 max=8", "min= is no number"},
      {"securid passcode=1 new-pin mode=1 min=4 max=8 alnum=2", "alnum= is 0 or 1"},
      {"securid passcode=1 new-pin new-pin mode=1 min=4 max=8", "new-pin given twice"},
      {"securid passcode=1 new-pin raw=0", "raw= needs pairs of hex digits"},
      {"gssapi fault=bad-mic", "gssapi needs oid= in hex"},
      {"gssapi oid=", "gssapi needs oid= in hex"},
      {"gssapi oid=06x9", "gssapi needs oid= in hex"},
      {"gssapi oid=0601 fault=melted", "unknown fault \"melted\""},
      {"gssapi oid=0601 major=-1", "major= is no number"},
      {"gssapi oid=0601 minor=0x", "minor= is no number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ServerScript script;
    std::string error;
    // A good method and a comment come first, so the bad line is number 3 only if comments are
    // counted, and the empty list afterwards shows that the password method already read was
    // dropped too.
    EXPECT_FALSE(script.Parse("password pw\n# a comment\n" + std::string(c.line) + "\n", &error));
    // With a start position of 0, rfind can match only at the beginning, so this checks that the
    // message starts with the line number.
    EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(script.methods().empty());
  }
  // The two pam lines differ in their text, so it is the method that may not repeat. The error
  // names the second of them, by the script's word "pam" and not by its SSH name.
  ServerScript twice;
  std::string error;
  EXPECT_FALSE(twice.Parse("pam 0x44:a\npassword pw\npam 0x44:b\n", &error));
  EXPECT_EQ(error, "line 3: pam is listed twice");
}

TEST(ServerScript, PublicKeyFilesAreReadInBothFormsFromTheScriptsFolder) {
  kvtest::TempDir dir;
  auto made = kvtest::RunCommand(
      {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", dir.file("id_rsa")});
  ASSERT_EQ(made.status, 0) << made.output;
  // Exports the same public key in the SSH2 file format, which ssh-keygen writes to its output;
  // the test saves that as the second file.
  auto converted = kvtest::RunCommand({"ssh-keygen", "-e", "-f", dir.file("id_rsa.pub")});
  ASSERT_EQ(converted.status, 0) << converted.output;
  kvtest::WriteTextFile(dir.file("id_rsa.ssh2.pub"), converted.output);

  ServerScript one_line, armoured;
  std::string error;
  ASSERT_TRUE(one_line.Parse("publickey id_rsa.pub", &error)) << error;
  ASSERT_TRUE(one_line.LoadKeys(dir.path(), &error)) << error;
  // The name is absolute here, so the folder passed to LoadKeys must not be put in front of it; a
  // folder that doesn't exist proves that it isn't.
  ASSERT_TRUE(armoured.Parse("publickey " + dir.file("id_rsa.ssh2.pub"), &error)) << error;
  ASSERT_TRUE(armoured.LoadKeys("/nonexistent", &error)) << error;
  // A 2048-bit modulus alone takes 256 bytes, and the blob also holds the key type, the exponent
  // and the length fields. Without this check two empty blobs would pass as equal.
  EXPECT_GT(one_line.methods()[0].key_blob.size(), 256u);
  EXPECT_EQ(one_line.methods()[0].key_blob, armoured.methods()[0].key_blob);

  ServerScript missing;
  // Parse succeeds because it doesn't open the key file; the missing file shows only in LoadKeys,
  // which still reports the script's line number and the full path it tried.
  ASSERT_TRUE(missing.Parse("password pw\npublickey nothing.pub", &error)) << error;
  EXPECT_FALSE(missing.LoadKeys(dir.path(), &error));
  EXPECT_EQ(error, "line 2: no public key in " + dir.file("nothing.pub"));
  // This file exists but holds the private half, so being readable is not enough.
  ServerScript private_key;
  ASSERT_TRUE(private_key.Parse("publickey id_rsa", &error)) << error;
  EXPECT_FALSE(private_key.LoadKeys(dir.path(), &error));
}

// The entries against the authentication layer's server role: a client
// message in, the answer out, as an AUTH report and on the wire.
class ScriptEntries : public ::testing::Test {
 protected:
  // Sets up script, entries and layer in that order, as each is built from the one before. A
  // failed ASSERT leaves only this function, not the calling test, so the streams may still be
  // null when the fixture is torn down.
  void Build(const std::string& text, const std::string& user) {
    std::string error;
    ASSERT_TRUE(script_.Parse(text, &error)) << error;
    entries_ = kvserver::ReportingEntries(
        script_.Entries(user), [this](const kvserver::AuthReport& r) { lines_.push_back(r.Line()); });
    SshAuthServerParamsStruct params = {};
    params.methods = entries_.data();
    params.num_methods = entries_.size();
    auth_ = ssh_auth_server_wrap(transport_.TakeServerStream(), &params);
    client_ = transport_.TakeClientStream();
    transport_.Start();
    ssh2test::Settle();
  }
  // Runs before the members are destroyed, so the streams go while the script, whose stats the
  // entries count into, and the transport still exist. The order matters: the script must outlive
  // the layer.
  ~ScriptEntries() override {
    if (auth_) ssh_stream_destroy(auth_);
    if (client_) ssh_stream_destroy(client_);
    ssh2test::Settle();
  }
  // A USERAUTH_REQUEST from the client, and the server's answers to it.
  std::vector<std::string> Request(const std::string& user, const std::string& method,
                                   const std::string& data) {
    // Remembers how many packets the server had sent so far, so that only those that answer this
    // request are returned.
    size_t before = transport_.from_server.size();
    transport_.ToServer(Byte(50) + Str(user) + Str("ssh-connection") + Str(method) + data);
    ssh2test::Settle();
    return std::vector<std::string>(transport_.from_server.begin() + before,
                                    transport_.from_server.end());
  }

  ssh2test::FakeTransport transport_;
  ServerScript script_;
  std::vector<SshAuthServerMethodStruct> entries_;
  std::vector<std::string> lines_;
  SshStream auth_ = nullptr;
  SshStream client_ = nullptr;
};

TEST_F(ScriptEntries, EveryAnswerIsReportedAndTheStatsCountIt) {
  Build("pam 0x44:Hi,0x41:Password:=pw1\npassword pw\nsecurid passcode=1234 new-pin raw=0000",
        "alice");
  // The first PAM request gets the conversation packet as written.
  std::vector<std::string> out = Request("alice", "pam-1@kelvarin.com", Bool(false));
  ASSERT_EQ(out.size(), 1u);
  // The script's round on the wire: the packet number, a count of 2, then a style byte and a text
  // for each message.
  EXPECT_EQ(out[0], Byte(60) + U32(2) + Byte(0x44) + Str("Hi") + Byte(0x41) + Str("Password:"));
  // A wrong answer, a wrong user, a good password, the raw new-PIN packet.
  Request("alice", "pam-1@kelvarin.com", Bool(true) + U32(2) + Byte(0) + Str("") + Byte(0) + Str("x"));
  // The password is right, but the entries were built for alice, so bob is refused, and the
  // refusal counts in the password line's stats.
  Request("bob", "password", Bool(false) + Str("pw"));
  std::vector<std::string> pin = Request("alice", "securid-1@kelvarin.com", Bool(false) + Str("1234"));
  ASSERT_FALSE(pin.empty());
  // Only the two bytes from raw=0000 follow the packet number, with no length or other field
  // added.
  EXPECT_EQ(pin[0], Byte(61) + std::string(2, '\0'));
  Request("alice", "password", Bool(false) + Str("pw"));
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "AUTH alice pam-1@kelvarin.com sent packet 60",
                        "AUTH alice pam-1@kelvarin.com refused failure",
                        "AUTH bob password refused failure",
                        "AUTH alice securid-1@kelvarin.com sent packet 61",
                        "AUTH alice password ok success",
                    }));
  // Both the opening request and the wrong answer count as requests; the one packet is the
  // conversation sent in between.
  EXPECT_EQ(kvserver::StatsLine(script_.methods()[0]),
            "STATS pam-1@kelvarin.com requests=2 packets=1 accepted=0 rejected=1");
  EXPECT_EQ(kvserver::StatsLine(script_.methods()[1]),
            "STATS password requests=2 packets=0 accepted=1 rejected=1");
}

TEST_F(ScriptEntries, ARawPamRoundIsSentAsWrittenAndAnyAnswerToItGoesOn) {
  // The raw round announces three messages but holds a single style byte, which shows that its
  // contents are not checked or completed before sending.
  Build("pam raw:0000000341;0x41:Password:=pw1", "");
  std::vector<std::string> first = Request("alice", "pam-1@kelvarin.com", Bool(false));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], Byte(60) + U32(3) + Byte(0x41));
  // The reply carries one answer where the raw packet spoke of three. A raw round has nothing to
  // compare with, so the method moves on to round two.
  std::vector<std::string> second =
      Request("alice", "pam-1@kelvarin.com", Bool(true) + U32(1) + Byte(0) + Str("anything"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], Byte(60) + U32(1) + Byte(0x41) + Str("Password:"));
  Request("alice", "pam-1@kelvarin.com", Bool(true) + U32(1) + Byte(0) + Str("pw1"));
  EXPECT_EQ(lines_, (std::vector<std::string>{"AUTH alice pam-1@kelvarin.com sent packet 60",
                                              "AUTH alice pam-1@kelvarin.com sent packet 60",
                                              "AUTH alice pam-1@kelvarin.com ok success"}));
}

TEST_F(ScriptEntries, AMalformedRequestIsReportedAsAProtocolError) {
  Build("password pw", "");
  // A password request needs the password text after the flag; here the data ends at the flag. The
  // report still names the user and the method, which were read before the fault.
  Request("anyone", "password", Bool(false));
  EXPECT_EQ(lines_, (std::vector<std::string>{"AUTH anyone password protocol-error disconnect"}));
}

}  // namespace
