// The certificate enrolment wizard on screen: its pages in order with
// their fields, and Cancel.
#include "client/keys/enrollwizard_wx.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "client/settings/userdirs.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

bool Press(wxWindow* parent, int id) {
  wxWindow* button = parent->FindWindow(id);
  if (!button || !button->IsEnabled()) return false;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
  return true;
}

bool Enabled(wxWindow* window) { return window && window->IsEnabled(); }

class EnrollWizardGui : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    home_.Enter();
    GetEnrollState()->Clear();
  }
  void TearDown() override {
    SetEnrollWizardHook(nullptr);
    ShutdownKeyGeneration();
    GetEnrollState()->Clear();
  }

  int RunWith(std::function<void(CEnrollWizard&)> steps) {
    SetEnrollWizardHook([steps](CEnrollWizard* wizard) {
      wxTheApp->CallAfter([wizard, steps] {
        EXPECT_TRUE(kvtest::WaitUntilPlaced(wizard, 10000)) << "the wizard did not show";
        steps(*wizard);
        if (wizard->IsModal()) {
          ADD_FAILURE() << "the steps left the wizard open";
          wizard->EndModal(wxID_CANCEL);
        }
      });
    });
    return RunEnrollmentWizard(nullptr);
  }

  kvtest::PrivateHome home_;
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(EnrollWizardGui, StartAndIdentityPagesThenCancelKeepsTheTypedIdentity) {
  int result = RunWith([&](CEnrollWizard& wizard) {
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.EnrollStartPage());
    EXPECT_FALSE(Enabled(wizard.BackButton()));
    EXPECT_TRUE(Enabled(wizard.NextButton()));
    kvtest::SaveScreenshot("enroll-1-start");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    CPageCertEnrollIdentity* identity = wizard.IdentityPage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), identity);
    identity->CommonName()->SetValue("Bob");
    identity->Organization()->SetValue("Acme, Inc");
    identity->Country()->SetValue("FI");
    kvtest::SaveScreenshot("enroll-2-identity");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.PropertiesPage());
    EXPECT_EQ(wizard.PropertiesPage()->TypeChoice()->GetStringSelection(), "RSA");
    ASSERT_TRUE(Press(&wizard, wxID_CANCEL));
  });
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_EQ(GetEnrollState()->common_name, "Bob");
  EXPECT_EQ(GetEnrollState()->organization, "Acme, Inc");
  EXPECT_EQ(EnrollSubjectText(EnrollSubjectEntries(*GetEnrollState())), "C=FI,O=Acme, Inc,CN=Bob");
}

}  // namespace
