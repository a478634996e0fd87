// The message-box helpers with a recording backend: caption by kind, default
// button, Help button for one box only, owner, the ring of the last texts,
// and boxes asked for from other threads.
#include "wxcommon/messagebox.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/fixtures/recording_backends.h"
#include "wxcommon/help.h"
#include "wxcommon/lastmessages.h"

namespace {

using kvtest::FakeWindow;

// Drives the message-box helpers against a backend that records each request and gives a preset
// answer, so no window opens. The test's own thread plays the GUI thread: a modal call made on it
// is recorded at once, while asynchronous calls and calls from a worker wait until PumpUntilShown
// runs them. The help context, the owner and the ring of last texts outlive a single box. The
// fixture resets the first two after a test, but not the ring.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHelpContext(0); }
  void TearDown() override {
    SetHelpContext(0);
    SetMessageBoxOwner(nullptr);
  }
  const MessageBoxRequest& Last() { return boxes_.shown.back().request; }

  kvtest::RecordingMessageBoxes boxes_;
};

struct CaptionCase {
  const char* caption;
  unsigned int icon;
  const char* expected;
};

TEST_F(MessageBoxTest, CaptionDependsOnKindWhenNoneIsGiven) {
  // Only a null caption is replaced; an empty one is kept as given. Of the kinds tried,
  // MB_ICONERROR alone gives the caption Error.
  const CaptionCase cases[] = {
      {nullptr, MB_ICONERROR, "Error"},
      {nullptr, MB_ICONEXCLAMATION, "Kelvarin SSH Client"},
      {nullptr, MB_ICONQUESTION, "Kelvarin SSH Client"},
      {nullptr, 0, "Kelvarin SSH Client"},
      {"Own caption", MB_ICONERROR, "Own caption"},
      {"", MB_ICONERROR, ""},
  };
  for (const CaptionCase& c : cases) {
    ShowMessageBox("text", c.caption, MB_OK, c.icon, 1);
    EXPECT_EQ(Last().caption, c.expected) << "icon " << c.icon;
  }
}

TEST_F(MessageBoxTest, ByIdLoadsTextAndCaptionFromTheStringTable) {
  EXPECT_EQ(ShowMessageBoxById(33186, 33185, MB_OK, MB_ICONEXCLAMATION, 1), IDOK);
  EXPECT_EQ(Last().text, "Local help files have not been installed.");
  EXPECT_EQ(Last().caption, "Help Not Found");
  EXPECT_EQ(Last().style, MB_OK | MB_ICONEXCLAMATION);

  // A caption id of 0 counts as no caption, so the caption goes by the kind of box.
  ShowMessageBoxById(33186, 0, MB_OK, MB_ICONERROR, 1);
  EXPECT_EQ(Last().caption, "Error");
}

TEST_F(MessageBoxTest, DefaultButtonNumberBecomesTheStyleFlag) {
  // Numbers 1 to 4 pick their flag, and 0, 5 and -1 fall back to the first button. The number
  // isn't held against the buttons there are: 4 on the three buttons of MB_ABORTRETRYIGNORE still
  // gives MB_DEFBUTTON4.
  const struct {
    unsigned int buttons;
    int number;
    unsigned int flag;
  } cases[] = {
      {MB_OKCANCEL, 1, MB_DEFBUTTON1},      {MB_OKCANCEL, 2, MB_DEFBUTTON2},
      {MB_YESNOCANCEL, 3, MB_DEFBUTTON3},   {MB_ABORTRETRYIGNORE, 4, MB_DEFBUTTON4},
      {MB_OKCANCEL, 0, MB_DEFBUTTON1},      {MB_OKCANCEL, 5, MB_DEFBUTTON1},
      {MB_YESNO, -1, MB_DEFBUTTON1},
  };
  for (const auto& c : cases) {
    ShowMessageBox("text", nullptr, c.buttons, MB_ICONQUESTION, c.number);
    EXPECT_EQ(Last().style, c.buttons | MB_ICONQUESTION | c.flag) << "number " << c.number;
  }
}

TEST_F(MessageBoxTest, AnswerOfTheBackendIsReturned) {
  boxes_.answer = IDNO;
  EXPECT_EQ(ShowMessageBox("Save?", nullptr, MB_YESNO, MB_ICONQUESTION, 2), IDNO);
  EXPECT_TRUE(boxes_.shown.back().modal);
}

TEST_F(MessageBoxTest, HelpButtonOnlyOnTheNextBoxAfterAHelpContext) {
  SetHelpContext(4002);
  int context_while_open = -1;
  boxes_.on_modal = [&](const MessageBoxRequest&) { context_while_open = GetHelpContext(); };
  ShowMessageBox("first", nullptr, MB_YESNO, MB_ICONQUESTION, 1);
  EXPECT_TRUE(Last().style & MB_HELP);
  EXPECT_EQ(Last().help_context, 4002);
  // Checked before the second box, whose own run of the hook overwrites the variable. The context
  // is still 4002 while the box is open and 0 once the call has returned.
  EXPECT_EQ(context_while_open, 4002);
  EXPECT_EQ(GetHelpContext(), 0);

  ShowMessageBox("second", nullptr, MB_YESNO, MB_ICONQUESTION, 1);
  EXPECT_FALSE(Last().style & MB_HELP);
  EXPECT_EQ(Last().help_context, 0);
}

TEST_F(MessageBoxTest, OwnerIsTheSetWindowWhileItLivesElseTheMainWindow) {
  wxWindow* main = FakeWindow(0);
  wxWindow* dialog = FakeWindow(1);
  boxes_.main_window = main;
  boxes_.live_windows = {main, dialog};

  ShowMessageBox("no owner set", nullptr, MB_OK, 0, 1);
  EXPECT_EQ(Last().owner, main);

  EXPECT_EQ(SetMessageBoxOwner(dialog), nullptr);
  ShowMessageBox("owner open", nullptr, MB_OK, 0, 1);
  EXPECT_EQ(Last().owner, dialog);

  // Only the set of live windows changes; the owner stays stored, and the last line of the test
  // gets it back as the previous owner.
  boxes_.live_windows.erase(dialog);  // the dialog was closed meanwhile
  ShowMessageBox("owner closed", nullptr, MB_OK, 0, 1);
  EXPECT_EQ(Last().owner, main);

  boxes_.main_window = nullptr;  // and there is no main window either
  ShowMessageBox("nothing open", nullptr, MB_OK, 0, 1);
  EXPECT_EQ(Last().owner, nullptr);

  EXPECT_EQ(SetMessageBoxOwner(nullptr), dialog);
}

TEST_F(MessageBoxTest, RingKeepsTheFiveNewestTextsNewestFirst) {
  for (int i = 1; i <= 7; ++i) ShowMessageBox("message " + std::to_string(i), nullptr, MB_OK, 0, 1);
  const char* expected[] = {"message 7", "message 6", "message 5", "message 4", "message 3"};
  // Positions count from 1, the newest. After seven texts the first two have dropped out, so 1 is
  // message 7 and 5 is message 3; 0 and 6 lie outside and give an empty string.
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(GetLastMessage(n), expected[n - 1]) << n;
  EXPECT_EQ(GetLastMessage(0), "");
  EXPECT_EQ(GetLastMessage(6), "");

  ShowMessageBoxAsync("async text", nullptr, MB_OK, 0, 1);
  ASSERT_TRUE(boxes_.PumpUntilShown(boxes_.shown.size() + 1));
  EXPECT_EQ(GetLastMessage(1), "async text");
  EXPECT_EQ(GetLastMessage(2), "message 7");
}

TEST_F(MessageBoxTest, AsyncBoxFromAWorkerIsShownModelesslyOnTheGuiThread) {
  std::thread worker([] {
    SetHelpContext(4004);
    ShowMessageBoxAsync("Connection failed.", nullptr, MB_OK, MB_ICONERROR, 1);
  });
  // The asynchronous call doesn't wait for its box, so the worker can be joined before anything is
  // pumped. That settles its work ahead of the checks: one task queued, no box shown.
  worker.join();
  EXPECT_TRUE(boxes_.shown.empty());  // nothing opened on the worker
  EXPECT_EQ(boxes_.PendingTasks(), 1u);
  // The box took the help context with it: the next box has no Help.
  EXPECT_EQ(GetHelpContext(), 0);

  ASSERT_TRUE(boxes_.PumpUntilShown(1));
  const auto& shown = boxes_.shown[0];
  EXPECT_FALSE(shown.modal);
  EXPECT_EQ(shown.thread, std::this_thread::get_id());
  EXPECT_EQ(shown.request.text, "Connection failed.");
  EXPECT_EQ(shown.request.caption, "Error");
  EXPECT_EQ(shown.request.help_context, 4004);
  EXPECT_TRUE(shown.request.style & MB_HELP);

  ShowMessageBox("next", nullptr, MB_OK, 0, 1);
  EXPECT_FALSE(Last().style & MB_HELP);
}

TEST_F(MessageBoxTest, AsyncByIdLoadsItsTextsAndOwnerIsDecidedWhenShown) {
  wxWindow* main = FakeWindow(2);
  wxWindow* frame = FakeWindow(3);
  boxes_.main_window = main;
  boxes_.live_windows = {main, frame};
  SetMessageBoxOwner(frame);
  ShowMessageBoxAsyncById(33186, 33185, MB_OK, MB_ICONEXCLAMATION, 1);
  // The window goes away between the request and the pump, so an owner picked at the time of the
  // call would show up here as frame, not main.
  boxes_.live_windows.erase(frame);  // closed before the GUI thread got to it
  ASSERT_TRUE(boxes_.PumpUntilShown(1));
  EXPECT_EQ(Last().text, "Local help files have not been installed.");
  EXPECT_EQ(Last().caption, "Help Not Found");
  EXPECT_EQ(Last().owner, main);
}

TEST_F(MessageBoxTest, ModalBoxAskedForFromAWorkerIsShownByTheGuiThread) {
  boxes_.answer = IDRETRY;
  int answer = 0;
  std::thread worker([&] {
    answer = ShowMessageBox("Retry?", nullptr, MB_RETRYCANCEL, MB_ICONEXCLAMATION, 1);
  });
  // The worker stays inside ShowMessageBox until the box is answered, so the pump must come before
  // the join; the other way round both threads would wait for each other. The answer is read only
  // after the join, when the worker has finished writing it.
  ASSERT_TRUE(boxes_.PumpUntilShown(1));
  worker.join();
  EXPECT_EQ(answer, IDRETRY);
  EXPECT_TRUE(boxes_.shown[0].modal);
  EXPECT_EQ(boxes_.shown[0].thread, std::this_thread::get_id());
}

TEST_F(MessageBoxTest, HelpButtonShowsTheTopicOfTheBoxAndKeepsItsContext) {
  kvtest::RecordingHelp help(KV_SOURCE_DIR "/client/res/help");
  SetHelpContext(4002);
  // The hook runs while the box is open and takes the context from the request, so a second press
  // finds the topic just as the first did.
  boxes_.on_modal = [](const MessageBoxRequest& request) {
    ShowMessageBoxHelp(request.help_context);  // the user presses Help
    ShowMessageBoxHelp(request.help_context);  // and once more
  };
  ShowMessageBox("Disconnect?", nullptr, MB_YESNO, MB_ICONQUESTION, 1);
  ASSERT_EQ(help.browser.size(), 2u);
  EXPECT_EQ(help.browser[0], KV_SOURCE_DIR "/client/res/help/confirmdisconnect.htm");
  EXPECT_EQ(help.browser[1], help.browser[0]);
  EXPECT_EQ(GetHelpContext(), 0);
}

TEST_F(MessageBoxTest, HelpOfAModelessBoxDoesNotDisturbTheContextSetNow) {
  kvtest::RecordingHelp help(KV_SOURCE_DIR "/client/res/help");
  SetHelpContext(4001);  // set for some other box meanwhile
  // The topic comes from the argument, so the context 4001 waiting for another box is neither used
  // nor cleared.
  ShowMessageBoxHelp(4002);
  ASSERT_EQ(help.browser.size(), 1u);
  EXPECT_EQ(help.browser[0], KV_SOURCE_DIR "/client/res/help/confirmdisconnect.htm");
  EXPECT_EQ(GetHelpContext(), 4001);
}

}  // namespace
