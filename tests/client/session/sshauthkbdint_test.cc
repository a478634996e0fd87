/*
 * Plays keyboard-interactive logins between the client method and a scripted server method, which
 * AuthPair joins over a fake transport. Each test queues the dialog's answers, calls Build with
 * the client's methods and the server's scripts, and then runs the pair until it logs in or
 * disconnects. Afterwards it looks at two records: the dialogs the prompter was asked to show, and
 * the INFO_RESPONSE packets the transport saw from the client. The round description feeds both
 * sides, so the prompts the server sends and the answers the user types come from one source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/util/sshencode.h"
#include "tests/client/session/sshauth_test_support.h"

namespace {

using authtest::AuthPair;
using authtest::KbdEntry;
using authtest::PasswordEntry;

// A round of numbered prompts "Prompt i:" whose answers are "answer-i";
// echo on every third one.
struct Round {
  std::string name, instruction;
  std::vector<std::string> texts, expected;
  size_t checked;  // prompts whose answer the server checks
  // checked_count may be smaller than count. The prompts from that index on still go out, but
  // Server() gives them no expected answer.
  Round(const std::string& n, const std::string& in, size_t count, size_t checked_count)
      : name(n), instruction(in), checked(checked_count) {
    for (size_t i = 0; i < count; i++) {
      texts.push_back("Prompt " + std::to_string(i) + ":");
      expected.push_back("answer-" + std::to_string(i));
    }
  }
  // n must not exceed the number of prompts, or the end iterator would lie past the vector.
  // Callers clamp it with std::min.
  std::vector<std::string> Answers(size_t n) const {
    return std::vector<std::string>(expected.begin(), expected.begin() + n);
  }
};

// The script is copied by the server method, so it need not outlive the call.
SshAuthServerMethodStruct Server(const std::vector<Round>& rounds) {
  // Sized once up front, because the script stores pointers into the inner vectors. The strings
  // are borrowed from rounds.
  std::vector<std::vector<SshAuthScriptPromptStruct>> prompts(rounds.size());
  std::vector<SshAuthScriptKbdRoundStruct> script;
  for (size_t r = 0; r < rounds.size(); r++) {
    const Round& round = rounds[r];
    for (size_t i = 0; i < round.texts.size(); i++)
      prompts[r].push_back({round.texts[i].c_str(), i % 3 == 2,
                            i < round.checked ? round.expected[i].c_str() : nullptr});
    // Taken only after the inner loop is done, as a later push_back could move the prompts and
    // leave data() dangling.
    script.push_back({round.name.c_str(), round.instruction.c_str(), prompts[r].data(),
                      prompts[r].size()});
  }
  SshAuthScriptKbdStruct s = {"alice", script.data(), script.size(), nullptr};
  SshAuthServerMethodStruct e;
  ssh_auth_script_kbd_interactive(&s, &e);
  return e;
}

// Every INFO_RESPONSE the client sent: its count, checked against the
// strings that follow (-1 when they differ or the packet does not end).
std::vector<int> ResponseCounts(const ssh2test::FakeTransport& t) {
  std::vector<int> counts;
  for (const std::string& m : t.from_client) {
    if (m.empty() || static_cast<unsigned char>(m[0]) != SSH_MSG_USERAUTH_INFO_RESPONSE) continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m.data()) + 1;
    size_t len = m.size() - 1;
    // Too short even for the count field, so there is nothing to compare.
    if (len < 4) {
      counts.push_back(-1);
      continue;
    }
    uint32_t n = ssh_get_uint32(p);
    p += 4;
    len -= 4;
    uint32_t seen = 0;
    while (len > 0) {
      const unsigned char* s;
      size_t slen;
      size_t used = ssh_decode_array(p, len, SSH_FORMAT_UINT32_STR_NOCOPY, &s, &slen, SSH_FORMAT_END);
      // Zero means that no whole string could be decoded. Leaving the loop with len above zero
      // makes the packet count as -1 below.
      if (!used) break;
      p += used;
      len -= used;
      seen++;
    }
    // A count of 2 with exactly two strings yields 2. A count of 2 with one string, or with stray
    // bytes after the second, yields -1.
    counts.push_back(len == 0 && seen == n ? static_cast<int>(n) : -1);
  }
  return counts;
}

struct LoginCase {
  const char* what;
  std::vector<size_t> prompts_per_round;
  size_t answers_given;  // per round, at most the prompts; the rest left to the method
};

TEST(AuthKbdInteractive, AnswersEveryRoundWithOneStringPerPrompt) {
  const LoginCase cases[] = {
      {"no prompts", {0}, 0},
      {"one prompt", {1}, 1},
      {"several prompts", {4}, 4},
      {"two rounds", {2, 3}, 3},
      {"twenty prompts", {20}, 20},
      {"25 prompts all answered", {25}, 25},
      {"25 prompts, dialog took 20", {25}, 20},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Round> rounds;
    for (size_t i = 0; i < c.prompts_per_round.size(); i++) {
      size_t n = c.prompts_per_round[i];
      // With 25 prompts and 20 answers the server checks the first 20 and takes whatever comes for
      // the last five. For the rounds of 2 and 3 prompts with answers_given 3, the clamp gives 2
      // and 3.
      rounds.emplace_back("Round " + std::to_string(i), "Say it", n, std::min(n, c.answers_given));
    }
    AuthPair pair;
    for (const Round& r : rounds)
      pair.prompter.kbd_answers.push_back(r.Answers(std::min(r.texts.size(), c.answers_given)));
    pair.Build({KbdEntry()}, {Server(rounds)});
    ASSERT_TRUE(pair.Authenticated());

    // Fatal on a mismatch, because the loop indexes kbd_calls by round.
    ASSERT_EQ(rounds.size(), pair.prompter.kbd_calls.size());
    std::vector<int> expected_counts;
    for (size_t i = 0; i < rounds.size(); i++) {
      const auto& call = pair.prompter.kbd_calls[i];
      EXPECT_EQ(rounds[i].name, call.name);
      EXPECT_EQ("Say it", call.instruction);
      ASSERT_EQ(rounds[i].texts.size(), call.prompts.size());
      for (size_t j = 0; j < call.prompts.size(); j++) {
        EXPECT_EQ(rounds[i].texts[j], call.prompts[j].text);
        EXPECT_EQ(j % 3 == 2, call.prompts[j].echo) << j;
      }
      // Counts prompts, not typed answers: when the dialog returned 20 of 25, the response must
      // still carry 25 strings.
      expected_counts.push_back(static_cast<int>(rounds[i].texts.size()));
    }
    EXPECT_EQ(expected_counts, ResponseCounts(pair.transport));
  }
}

TEST(AuthKbdInteractive, ExtraAnswersAreNotSent) {
  std::vector<Round> rounds = {Round("", "", 2, 2)};
  AuthPair pair;
  // Three answers for two prompts. The server's check passes on the first two, and the count below
  // shows that the third was dropped.
  pair.prompter.kbd_answers = {{"answer-0", "answer-1", "stray"}};
  pair.Build({KbdEntry()}, {Server(rounds)});
  ASSERT_TRUE(pair.Authenticated());
  EXPECT_EQ(std::vector<int>{2}, ResponseCounts(pair.transport));
}

TEST(AuthKbdInteractive, CancelDisablesTheMethodAndSilencesErrors) {
  std::vector<Round> rounds = {Round("", "", 1, 1)};
  {
    SCOPED_TRACE("only method");
    AuthPair pair;
    // No answers are queued, so the first dialog is cancelled.
    pair.Build({KbdEntry()}, {Server(rounds)});
    EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, pair.DisconnectReason());
    // One dialog only: after the cancel the method is not tried again, although the server would
    // still accept it.
    EXPECT_EQ(1u, pair.prompter.kbd_calls.size());
    EXPECT_EQ(std::vector<int>{0}, pair.report_errors);
    EXPECT_TRUE(ResponseCounts(pair.transport).empty());
  }
  {
    SCOPED_TRACE("password follows");
    SshAuthScriptPasswordStruct ps = {"alice", "secret", nullptr, nullptr, nullptr};
    SshAuthServerMethodStruct password;
    ssh_auth_script_password(&ps, &password);
    AuthPair pair;
    pair.prompter.passwords = {"secret"};
    // The same cancel with a second method in the table. The login goes on with the password
    // instead of ending.
    pair.Build({KbdEntry(), PasswordEntry()}, {Server(rounds), password});
    EXPECT_TRUE(pair.Authenticated());
    EXPECT_EQ(1u, pair.prompter.kbd_calls.size());
  }
}

TEST(AuthKbdInteractive, WrongAnswerIsRejectedAndRetried) {
  std::vector<Round> rounds = {Round("", "", 1, 1)};
  AuthPair pair;
  // One list per dialog: the first is refused by the server, and the second answers the new dialog
  // of the retry.
  pair.prompter.kbd_answers = {{"nope"}, {"answer-0"}};
  pair.Build({KbdEntry()}, {Server(rounds)});
  EXPECT_TRUE(pair.Authenticated());
  EXPECT_EQ(2u, pair.prompter.kbd_calls.size());
}

TEST(AuthKbdInteractive, MalformedRequestDisablesTheMethod) {
  std::vector<Round> rounds = {Round("", "", 2, 2)};
  AuthPair pair;
  // These answers would log in, so a failed login can only come from the altered request.
  pair.prompter.kbd_answers = {{"answer-0", "answer-1"}};
  // Claims a thousand prompts but carries two.
  pair.transport.tap = [](bool from_client, std::string* m) {
    if (!from_client && !m->empty() && static_cast<unsigned char>((*m)[0]) == 60) {
      size_t at = m->size() - 2 * (4 + 10 + 1) - 4;
      m->replace(at, 4, ssh2test::U32(1000));
    }
    return true;
  };
  pair.Build({KbdEntry()}, {Server(rounds)});
  EXPECT_EQ(SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE, pair.DisconnectReason());
  // The request is turned down as a whole, before the user sees even the prompts that did arrive.
  EXPECT_TRUE(pair.prompter.kbd_calls.empty());
  EXPECT_TRUE(ResponseCounts(pair.transport).empty());
}

TEST(AuthKbdInteractive, DisconnectDuringThePromptSendsNothing) {
  for (bool mark : {false, true}) {
    SCOPED_TRACE(mark ? "owner marks the context" : "layer aborts the method");
    std::vector<Round> rounds = {Round("", "", 2, 2)};
    AuthPair pair;
    pair.prompter.kbd_answers = {{"answer-0", "answer-1"}};
    // Runs while the dialog is open, so the connection is closed from underneath the method that
    // is waiting for the answer.
    pair.prompter.during_prompt = [&] {
      if (mark) pair.context.MarkDisconnected();
      pair.Close(false);
    };
    pair.Build({KbdEntry()}, {Server(rounds)});
    // The connection does not go away inside Close(false), so the loop has to run until the
    // pointer is cleared.
    ssh2test::RunUntil([&] { return !pair.client_conn; }, 2000);
    // Lets work that is still queued run, so that a late response would show up in the checks.
    ssh2test::Settle();
    EXPECT_EQ(nullptr, pair.client_conn);
    EXPECT_EQ(1u, pair.prompter.kbd_calls.size());
    EXPECT_FALSE(pair.context.PromptOpen());
    // A marked context sends nothing; otherwise the layer, whose end is
    // deferred, may still take the response.
    if (mark) {
      EXPECT_TRUE(ResponseCounts(pair.transport).empty());
    }
    // A disconnect is not a Cancel: the user's Cancel records a 0 here, this records nothing.
    EXPECT_TRUE(pair.report_errors.empty());
  }
}

}  // namespace
