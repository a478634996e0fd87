// The terminal view's session without a window: what reaches the host
// only while the session is open, the close that runs once after the
// current call, the initial folder, and the current-folder question
// answered out of the host's output.
#include "client/terminal/termsessionlink.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qsh32/core/ssheloop.h"

namespace {

// A host that records what the session link asks of it.
class RecordingHost : public TerminalHost {
 public:
  // Set to false to drop the connection while the link still holds a channel.
  bool connected = true;
  // False makes the link ask for the folder with "pwd\n", the text the tests expect.
  bool windows = false;
  std::string input;
  std::vector<std::pair<int, int>> sizes;
  // CloseSession only counts and reports nothing back, so the tests call Closed() themselves to
  // play the host's part.
  int closes = 0;

  bool IsConnected() override { return connected; }
  bool IsWindowsServer() override { return windows; }
  std::string ConnectedHostName() override { return "host.example"; }
  // Opens nothing and sends no event; a session comes up only when a test calls Up.
  int OpenSession(int, int, TerminalHostEvents*) override { return 0; }
  void WriteSessionInput(const unsigned char* data, size_t len) override {
    input.append(reinterpret_cast<const char*>(data), len);
  }
  void SetWindowSize(int cols, int rows) override { sizes.emplace_back(cols, rows); }
  void CloseSession() override { closes++; }
  void Detach(TerminalHostEvents*) override {}
};

class TermSessionLinkTest : public ::testing::Test {
 protected:
  ~TermSessionLinkTest() override { ssh_event_loop_uninitialize(); }
  // Runs the timeouts that are due (and waits for those still to come).
  static void RunLoop() { ssh_event_loop_run(); }

  // A session up on channel 5.
  void OpenSession() {
    // The order of a normal start: the host first, then BeginStart, Started once the request is
    // out, and Up with the channel number.
    session_.SetHost(&host_);
    session_.BeginStart();
    session_.Started();
    session_.Up(5);
  }
  void Send(const std::string& text) {
    session_.Input(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }

  // Declared before the link, so it is destroyed after it and the link's host pointer stays valid
  // throughout the link's life.
  RecordingHost host_;
  TermSessionLink session_;
};

TEST_F(TermSessionLinkTest, InputAndSizeReachTheHostOnlyWhileTheSessionIsOpen) {
  struct Case {
    const char* what;
    bool has_host, connected, up;
    bool open;
  };
  // A session is open only with both a channel and a live connection; the second and third rows
  // each lack one of the two.
  const Case cases[] = {
      {"no host", false, false, false, false},
      {"a connection without a session", true, true, false, false},
      {"a session whose connection dropped", true, false, true, false},
      {"an open session", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHost host;
    host.connected = c.connected;
    TermSessionLink session;
    if (c.has_host) session.SetHost(&host);
    // Up alone is enough to open the session here, without BeginStart or Started before it.
    if (c.up) session.Up(5);
    EXPECT_EQ(session.IsSessionOpen(), c.open);
    session.Input(reinterpret_cast<const unsigned char*>("ls\n"), 3);
    // Empty input must add nothing to what the host recorded.
    session.Input(reinterpret_cast<const unsigned char*>(""), 0);
    session.Resize(100, 30);
    EXPECT_EQ(host.input, c.open ? "ls\n" : "");
    EXPECT_EQ(host.sizes.size(), c.open ? 1u : 0u);
  }
}

TEST_F(TermSessionLinkTest, StartingThenUpOpensTheSessionAndLetsKeysThrough) {
  session_.SetHost(&host_);
  EXPECT_TRUE(session_.IsNotUp());
  session_.BeginStart();
  EXPECT_TRUE(session_.IsStarting());
  EXPECT_FALSE(session_.IsSessionOpen());
  session_.Started();
  EXPECT_FALSE(session_.IsStarting());
  session_.Up(7);
  EXPECT_EQ(session_.channel(), 7);
  EXPECT_TRUE(session_.IsSessionOpen());
  EXPECT_FALSE(session_.IsNotUp());
}

TEST_F(TermSessionLinkTest, CloseRunsOnceAfterTheCurrentCallAndRemembersTheWindow) {
  OpenSession();
  // The request only schedules the close. The count is still 0 until the loop runs, so the host is
  // not closed from inside the caller's own call.
  session_.RequestClose(true);
  // If this second request were heard, its false would replace the true that TakeCloseFrame has to
  // return below.
  session_.RequestClose(false);  // already under way: changes nothing
  EXPECT_EQ(host_.closes, 0);
  RunLoop();
  EXPECT_EQ(host_.closes, 1);
  session_.Closed();
  EXPECT_FALSE(session_.IsSessionOpen());
  // Taking the flag clears it, so the window is closed for one request only once.
  EXPECT_TRUE(session_.TakeCloseFrame());
  EXPECT_FALSE(session_.TakeCloseFrame());
  // After the close a new request is heard again.
  session_.Up(6);
  session_.RequestClose(false);
  RunLoop();
  EXPECT_EQ(host_.closes, 2);
  session_.Closed();
  EXPECT_FALSE(session_.TakeCloseFrame());
}

TEST_F(TermSessionLinkTest, CloseWithoutAnOpenSessionOnlyMarksItNotUp) {
  session_.SetHost(&host_);
  session_.Up(5);
  // With the connection gone there is nothing to ask of the host. The link resets its channel to 0
  // at most by the time the loop has run, and the wish to close the window is not kept either.
  host_.connected = false;
  session_.RequestClose(true);
  RunLoop();
  EXPECT_EQ(host_.closes, 0);
  EXPECT_EQ(session_.channel(), 0);
  EXPECT_TRUE(session_.IsNotUp());
  EXPECT_FALSE(session_.TakeCloseFrame());
}

TEST_F(TermSessionLinkTest, ACloseAskedWhileStartingIsTakenOnce) {
  session_.SetCloseWhenStarted();
  EXPECT_TRUE(session_.TakeCloseWhenStarted());
  EXPECT_FALSE(session_.TakeCloseWhenStarted());
}

TEST_F(TermSessionLinkTest, TheInitialFolderIsWrittenWhenUpUntilForgotten) {
  OpenSession();
  session_.SetInitialDirectory("/srv/data");
  session_.WriteInitialDirectory();
  // Searched for rather than compared, because the folder is sent inside a quoted cd command.
  EXPECT_NE(host_.input.find("/srv/data"), std::string::npos) << host_.input;
  // Emptied so that anything written after ForgetInitialDirectory would show.
  host_.input.clear();
  session_.ForgetInitialDirectory();
  session_.WriteInitialDirectory();
  EXPECT_EQ(host_.input, "");
}

// Gets the answer of a folder question.
struct Answer {
  // Counted rather than flagged, so that a second callback from the time-out would be noticed.
  int calls = 0;
  bool none = false;
  std::string directory;
  // Static so that it can be passed as a plain function pointer, with the Answer travelling as the
  // context. A null directory means that no answer came, which differs from an empty one.
  static void Record(const char* directory, void* context) {
    auto* answer = static_cast<Answer*>(context);
    answer->calls++;
    answer->none = directory == nullptr;
    answer->directory = directory ? directory : "";
  }
};

TEST_F(TermSessionLinkTest, TheFolderAnswerIsTakenOutOfTheHostOutput) {
  OpenSession();
  // Filled beforehand to show that TakeAnswer empties it even when it returns false and leaves the
  // output to the terminal.
  std::string rest = "stale";
  const unsigned char before[] = "plain output";
  // The size less one leaves out the terminating zero of the literal.
  EXPECT_FALSE(session_.TakeAnswer(before, sizeof before - 1, &rest));
  EXPECT_EQ(rest, "");

  Answer answer;
  session_.QueryRemoteDirectory(Answer::Record, &answer);
  EXPECT_EQ(host_.input, "pwd\n");
  const unsigned char echo[] = "pwd\r\n";
  // True means the link has consumed the chunk. The echo is swallowed, but the callback waits for
  // the answer line.
  EXPECT_TRUE(session_.TakeAnswer(echo, sizeof echo - 1, &rest));
  EXPECT_EQ(rest, "");
  EXPECT_EQ(answer.calls, 0);
  const unsigned char line[] = "/home/u\r\nuser$ ";
  // This chunk completes the question: the callback gets "/home/u", and "user$ " comes back as the
  // rest for the terminal to show.
  EXPECT_TRUE(session_.TakeAnswer(line, sizeof line - 1, &rest));
  EXPECT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.directory, "/home/u");
  EXPECT_EQ(rest, "user$ ");
  // The output after the answer is the terminal's again, and the time-out
  // of the question no longer fires.
  EXPECT_FALSE(session_.TakeAnswer(before, sizeof before - 1, &rest));
  RunLoop();
  EXPECT_EQ(answer.calls, 1);
}

TEST_F(TermSessionLinkTest, AFolderQuestionWithoutASessionOrAnAnswerGetsNone) {
  Answer at_once;
  // No host is set yet, so the callback runs with null before this call returns, without any turn
  // of the loop.
  session_.QueryRemoteDirectory(Answer::Record, &at_once);
  EXPECT_EQ(at_once.calls, 1);
  EXPECT_TRUE(at_once.none);

  OpenSession();
  Answer late;
  session_.QueryRemoteDirectory(Answer::Record, &late);
  RunLoop();  // the question's second passes
  EXPECT_EQ(late.calls, 1);
  EXPECT_TRUE(late.none);
}

}  // namespace
