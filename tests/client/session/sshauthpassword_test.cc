/*
 * Plays password logins between the client method and a scripted server, joined by AuthPair. The
 * prompter takes one entry from its lists for each dialog, and a dialog for which none is left
 * counts as cancelled; that is how the tests choose between typing, changing and giving up. The
 * outcome is read from the server's statistics, the captions and messages the prompter was shown,
 * and the values recorded in report_errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/sshauth_test_support.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace {

using authtest::AuthPair;
using authtest::PasswordEntry;
using authtest::ScriptedPrompter;

using ssh2test::ServerPassword;

struct LoginCase {
  const char* what;
  // Null means no preset. An empty string is a preset that does not count, so the user is asked.
  const char* preset;
  const char* caption_setting;
  std::vector<std::string> typed;
  unsigned int expected_requests;
  std::vector<std::string> captions;
};

TEST(AuthPassword, LogsInWithTypedOrPresetPassword) {
  // An empty typed password is sent and refused, which makes two requests, while an empty preset
  // costs none. The wrong preset is sent without a dialog, so that row has two requests but a
  // single caption.
  const LoginCase cases[] = {
      {"typed", nullptr, "", {"secret"}, 1, {"Enter Password"}},
      {"wrong then right", nullptr, "", {"bad", "secret"}, 2, {"Enter Password", "Enter Password"}},
      {"empty, then right", nullptr, "", {"", "secret"}, 2, {"Enter Password", "Enter Password"}},
      {"preset", "secret", "", {}, 1, {}},
      {"empty preset prompts", "", "", {"secret"}, 1, {"Enter Password"}},
      {"wrong preset used once", "bad", "", {"secret"}, 2, {"Enter Password"}},
      {"caption setting", nullptr, "Login to gw", {"secret"}, 1, {"Login to gw"}},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.what);
    SshAuthScriptStats stats = {};
    AuthPair pair;
    if (c.preset) pair.preset = ssh_xstrdup(c.preset);
    pair.context.password_caption = c.caption_setting;
    pair.prompter.passwords = c.typed;
    pair.Build({PasswordEntry()}, {ServerPassword("secret", nullptr, nullptr, &stats)});
    ASSERT_TRUE(pair.Authenticated());
    EXPECT_EQ(c.expected_requests, stats.requests);
    EXPECT_EQ(c.captions, pair.prompter.captions);
    // By now the preset is gone or blanked, whether it was right or wrong, so a retry cannot send
    // it again.
    EXPECT_TRUE(pair.preset == nullptr || *pair.preset == '\0');
    EXPECT_TRUE(pair.report_errors.empty());
  }
}

TEST(AuthPassword, CancelEndsAuthenticationAndSilencesErrors) {
  AuthPair pair;
  pair.prompter.passwords = {"bad"};  // the second dialog is cancelled
  pair.Build({PasswordEntry()}, {ServerPassword("secret")});
  // Cancelling here ends the whole authentication with a reason of its own, unlike a
  // keyboard-interactive Cancel, which only drops the method.
  EXPECT_EQ(SSH_DISCONNECT_AUTH_CANCELLED_BY_USER, pair.DisconnectReason());
  EXPECT_EQ(2u, pair.prompter.captions.size());
  EXPECT_EQ(std::vector<int>{0}, pair.report_errors);
  EXPECT_FALSE(pair.server_rec.authenticated);
}

struct ChangeCase {
  const char* what;
  const char* server_prompt;
  std::vector<ScriptedPrompter::Change> changes;
  bool logged_in;
  // How often the two entries of the new password differed.
  int mismatches;
  // One per change dialog, including the one that opens again after a mismatch.
  std::vector<std::string> messages;
};

TEST(AuthPassword, PasswordChangeRequest) {
  const char kDefault[] = "Password has expired and must be changed";
  // "new" and "neW" differ only in case and still count as a mismatch; the dialog then comes back
  // with the same message. With an empty list the first dialog is cancelled, and after one
  // mismatch the second one is.
  const ChangeCase cases[] = {
      {"changed", "Your password expired", {{"old", "new", "new"}}, true, 0,
       {"Your password expired"}},
      {"empty server prompt", "", {{"old", "new", "new"}}, true, 0, {kDefault}},
      {"mismatch, then matching",
       "Change it",
       {{"old", "new", "neW"}, {"old", "new", "new"}},
       true,
       1,
       {"Change it", "Change it"}},
      {"cancelled", "Change it", {}, false, 0, {"Change it"}},
      {"cancelled after a mismatch", "Change it", {{"old", "a", "b"}}, false, 1,
       {"Change it", "Change it"}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    AuthPair pair;
    pair.prompter.passwords = {"old"};
    pair.prompter.changes = c.changes;
    pair.Build({PasswordEntry()}, {ServerPassword("old", c.server_prompt, "new")});
    if (c.logged_in) {
      EXPECT_TRUE(pair.Authenticated());
      EXPECT_TRUE(pair.report_errors.empty());
    } else {
      EXPECT_EQ(SSH_DISCONNECT_AUTH_CANCELLED_BY_USER, pair.DisconnectReason());
      EXPECT_EQ(std::vector<int>{0}, pair.report_errors);
    }
    EXPECT_EQ(c.mismatches, pair.prompter.mismatches);
    EXPECT_EQ(c.messages, pair.prompter.change_messages);
  }
}

TEST(AuthPassword, ChangeWithWrongOldPasswordIsRefused) {
  SshAuthScriptStats stats = {};
  AuthPair pair;
  pair.prompter.passwords = {"old"};
  pair.prompter.changes = {{"wrong", "new", "new"}};
  pair.Build({PasswordEntry()}, {ServerPassword("old", "Change it", "new", &stats)});
  // False can also mean that the 2000 ms ran out, so the server's count of accepted logins is
  // checked as well.
  EXPECT_FALSE(pair.Authenticated(2000));
  EXPECT_EQ(0u, stats.accepted);
}

TEST(AuthPassword, PasswordsNeverReachTheDebugOutput) {
  // Outlives the block below, so the text examined also holds what the pair logs while it is
  // destroyed.
  ssh2test::DebugCapture capture;
  {
    AuthPair pair;
    // The wrong preset, the typed old password and the change to the new one bring all three
    // secrets into play in a single login.
    pair.preset = ssh_xstrdup("Preset-Wrong-4711");
    pair.prompter.passwords = {"Old-Secret-0815"};
    pair.prompter.changes = {{"Old-Secret-0815", "New-Secret-9999", "New-Secret-9999"}};
    pair.Build({PasswordEntry()}, {ServerPassword("Old-Secret-0815", "Change it", "New-Secret-9999")});
    ASSERT_TRUE(pair.Authenticated());
  }
  // Proves that the capture holds the method's trace. Without it the searches below would pass on
  // an empty log.
  EXPECT_NE(std::string::npos, capture.text().find("auth_password op = 0"));
  for (const char* secret : {"Preset-Wrong-4711", "Old-Secret-0815", "New-Secret-9999"}) {
    EXPECT_EQ(std::string::npos, capture.text().find(secret)) << secret;
    // Also looks for the secret in hex, the form it would take in a packet dump.
    EXPECT_EQ(std::string::npos, capture.text().find(ssh2test::HexOf(secret))) << secret;
  }
}

TEST(AuthPassword, DisconnectDuringThePromptSendsNothing) {
  // Bit 0 selects the change dialog and bit 1 the marking by the owner: kind 2 is the password
  // dialog with a marked context, kind 3 the change dialog with one.
  for (int kind = 0; kind < 4; kind++) {
    bool change = kind & 1, mark = kind & 2;
    SCOPED_TRACE(std::string(change ? "change dialog" : "password dialog") +
                 (mark ? ", owner marks the context" : ", layer aborts the method"));
    AuthPair pair;
    pair.prompter.passwords = {"old"};
    pair.prompter.changes = {{"old", "new", "new"}};
    bool in_change = false;
    pair.prompter.during_prompt = [&] {
      // The hook runs for every dialog. When the change dialog is wanted, the first call comes
      // from the password dialog and only sets in_change; the second call then closes the
      // connection.
      if (!change || in_change) {
        if (mark) pair.context.MarkDisconnected();
        pair.Close(false);
      }
      in_change = true;
    };
    // A null prompt means that the server does not ask for a change, so the password dialog is the
    // only one.
    pair.Build({PasswordEntry()}, {ServerPassword("old", change ? "Change it" : nullptr, "new")});
    ssh2test::RunUntil([&] { return !pair.client_conn; }, 2000);
    ssh2test::Settle();
    EXPECT_EQ(nullptr, pair.client_conn);
    EXPECT_FALSE(pair.context.PromptOpen());
    EXPECT_FALSE(pair.client_rec.authenticated);
    EXPECT_TRUE(pair.report_errors.empty());
  }
}

}  // namespace
