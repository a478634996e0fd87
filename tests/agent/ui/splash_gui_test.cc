// The splash and About window on a display of its own: the picture at its
// size in the middle of the screen, the close time at start-up, and a key
// or a released mouse button closing it.
#include "agent/ui/splash_wx.h"

#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/uiaction.h>

#include <chrono>

#include "tests/agent/ui/modal_steps_test_util.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class AgentSplash : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 800, 600> {};

TEST_F(AgentSplash, AtStartUpThePictureShowsCentredAndGoesByItselfWithinASecondAndAHalf) {
  CAgentSplashDlg splash(nullptr, 1000);
  ASSERT_TRUE(splash.HasPicture());
  EXPECT_EQ(splash.GetClientSize(), wxSize(400, 280));
  bool seen = false;
  wxPoint centre_offset;
  // Measured on every step while it is shown: the window manager may place
  // it a moment after it is mapped, so the last measure is where it stood.
  kvtest::ModalSteps look([&] {
    if (!splash.IsShownOnScreen()) return false;
    seen = true;
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxRect at = splash.GetScreenRect();
    centre_offset = at.GetPosition() + at.GetSize() / 2 - (screen.GetPosition() + screen.GetSize() / 2);
    return false;
  }, 5000);
  const Clock::time_point start = Clock::now();
  // Nothing ends it but its own close time: a hang fails by the timeout.
  kvtest::ModalSteps guard([] { return false; }, 5000, [&] { splash.EndModal(wxID_ABORT); });
  const int answer = splash.ShowModal();
  const int shown_ms = MsSince(start);
  EXPECT_EQ(answer, wxID_OK);
  EXPECT_TRUE(seen);
  EXPECT_GE(shown_ms, 900);
  EXPECT_LT(shown_ms, 1500);
  EXPECT_LE(std::abs(centre_offset.x), 2);
  EXPECT_LE(std::abs(centre_offset.y), 2);
}

TEST_F(AgentSplash, AboutStaysUntilAKeyIsPressed) {
  CAgentSplashDlg about(nullptr, 0);
  const Clock::time_point start = Clock::now();
  bool still_open_later = false;
  kvtest::ModalSteps press(
      [&] {
        if (!about.IsShownOnScreen()) return false;
        // Longer than the start-up close time: it is still there.
        if (MsSince(start) < 1500) return false;
        still_open_later = about.IsModal();
        if (!about.IsActive()) {
          about.Raise();
          return false;
        }
        kvtest::SaveScreenshot("about");
        return kvtest::RunCommand({"xdotool", "key", "space"}, {}, "", 10).status == 0;
      },
      10000, [&] { about.EndModal(wxID_ABORT); });
  kvtest::ModalSteps guard([] { return false; }, 15000, [&] { about.EndModal(wxID_ABORT); });
  EXPECT_EQ(about.ShowModal(), wxID_OK);
  EXPECT_TRUE(press.done());
  EXPECT_TRUE(still_open_later);
  // The text over the picture: the notices, then the crypto module's line.
  const wxString notices = CAgentSplashDlg::NoticeText();
  EXPECT_TRUE(notices.StartsWith("\n\n")) << notices;
  EXPECT_NE(notices.Find("Cryptographic library version "), wxNOT_FOUND) << notices;
  EXPECT_EQ(CAgentSplashDlg::VersionLine(), "1.0 Build 56");
}

TEST_F(AgentSplash, AboutClosesWhenTheButtonIsReleasedNotWhenItIsPressed) {
  CAgentSplashDlg about(nullptr, 0);
  enum { kPlace, kPress, kCheckPressed, kRelease } stage = kPlace;
  bool open_while_pressed = false;
  kvtest::ModalSteps click(
      [&] {
        wxUIActionSimulator input;
        switch (stage) {
          case kPlace:
            if (!about.IsShownOnScreen()) return false;
            input.MouseMove(about.GetScreenRect().GetPosition() + wxPoint(200, 40));
            stage = kPress;
            return false;
          case kPress:
            input.MouseDown(wxMOUSE_BTN_LEFT);
            stage = kCheckPressed;
            return false;
          case kCheckPressed:
            kvtest::PumpDisplayEvents(200);
            open_while_pressed = about.IsModal();
            stage = kRelease;
            return false;
          case kRelease:
            input.MouseUp(wxMOUSE_BTN_LEFT);
            return true;
        }
        return true;
      },
      10000, [&] { about.EndModal(wxID_ABORT); });
  kvtest::ModalSteps guard([] { return false; }, 15000, [&] { about.EndModal(wxID_ABORT); });
  EXPECT_EQ(about.ShowModal(), wxID_OK);
  EXPECT_TRUE(click.done());
  EXPECT_TRUE(open_while_pressed);
}

}  // namespace
