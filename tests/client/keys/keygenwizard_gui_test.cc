// The key generation wizard on screen: all five pages with an RSA 2048
// key, Cancel during the generation asks first and No keeps it running,
// the passphrase page writes the pair, Back from the finish page deletes
// it, and Finish ends the wizard.
#include "client/keys/keygenwizard_wx.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>

#include "client/settings/userdirs.h"
#include "tests/client/keys/key_wizard_gui_util.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/private_home.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/label_wx.h"

namespace {

// Upper bound, two minutes, on the wait for a key to be finished; waiting for a run merely to
// start gets 10 seconds.
const int kGenerateMs = 120000;

bool Exists(const std::string& path) { return kvtest::FileThere(path); }
bool Press(wxWindow* parent, int id) { return kvtest::PressButton(parent, id); }
bool Enabled(wxWindow* window) { return kvtest::WindowEnabled(window); }

// Each test hands its steps to RunWith, which runs them while the wizard is modal, and checks the
// outcome after it returns. An ASSERT that fails inside the steps leaves only the lambda, so the
// checks after RunWith still run. The key itself is in the process-wide record behind
// GetKeygenState(), not in the fixture.
class KeygenWizardGui : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  void SetUp() override {
    // Fixed before the wizard runs, so that texts such as the time in a key's comment do not
    // follow the machine's locale and time zone.
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    home_.Enter();
    // Asked for only after Enter(), so that the lookup sees the private home's environment.
    dir_ = GetUserDirectory(kUserDirUserKeys);
  }
  void TearDown() override {
    // The hook goes first, so that no later wizard can call steps whose captured locals are gone;
    // then the worker is shut down, so that a run left over from a failed test does not reach into
    // the next one.
    SetKeygenWizardHook(nullptr);
    ShutdownKeyGeneration();
  }

  // Runs the wizard with the steps inside it; the steps must end it.
  bool RunWith(std::function<void(CKeygenWizard&)> steps) {
    // The result tells how the wizard ended: true after Finish, false after Cancel.
    return kvtest::RunWizardWith<CKeygenWizard>(
        SetKeygenWizardHook, [] { return RunKeygenWizard(nullptr); }, steps);
  }

  kvtest::PrivateHome home_;
  // Gives the preset answer to each message box and records it. The list is not cleared during a
  // test, so the expected counts are running totals.
  kvtest::RecordingMessageBoxes boxes_;
  std::string dir_;
};

TEST_F(KeygenWizardGui, AllFivePagesMakeAnRsa2048PairAndCancelDuringGenerationAsksFirst) {
  const std::string key = dir_ + "/MyKey1";
  bool finished = RunWith([&](CKeygenWizard& wizard) {
    // Start.
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.StartPage());
    EXPECT_FALSE(Enabled(wizard.BackButton()));
    EXPECT_TRUE(Enabled(wizard.NextButton()));
    kvtest::SaveScreenshot("1-start");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    // Properties: 2048 and DSA at first; RSA chosen.
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.PropertiesPage());
    wxChoice* length = wizard.PropertiesPage()->LengthChoice();
    wxChoice* type = wizard.PropertiesPage()->TypeChoice();
    EXPECT_EQ(length->GetStringSelection(), "2048");
    EXPECT_EQ(type->GetStringSelection(), "DSA");
    EXPECT_EQ(length->GetCount(), 4u);
    // Selecting from code sends no wxChoice event, so the page must read the control itself; the
    // "[2048-bit rsa, " comment two pages later shows that it did.
    type->SetStringSelection("RSA");
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    kvtest::SaveScreenshot("2-properties");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    // Generation: no buttons while it runs; Cancel asks 3168, No goes on.
    CPageKeygenGeneration* generation = wizard.GenerationPage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), generation);
    EXPECT_FALSE(Enabled(wizard.BackButton()));
    EXPECT_FALSE(Enabled(wizard.NextButton()));
    // Cancel asks its question only during a run, so the press has to wait until the run has
    // started.
    ASSERT_TRUE(kvtest::PumpUntil([&] { return generation->Running(); }, 10000));
    // Set before the press, because the box is already answered when Press returns.
    boxes_.answer = IDNO;
    ASSERT_TRUE(Press(&wizard, wxID_CANCEL));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].request.text,
              "Key generation process is still running and it may take a long time.\n"
              "Do you want to stop key generation process?");
    EXPECT_EQ(boxes_.shown[0].request.caption, "Terminate Key Generation");
    EXPECT_TRUE(wizard.IsModal());
    EXPECT_EQ(wizard.CurrentKeygenPage(), generation);
    // The worker's notices are handled by the event loop, so the page can reach its end only while
    // events are pumped.
    ASSERT_TRUE(kvtest::PumpUntil([&] { return Enabled(wizard.NextButton()); }, kGenerateMs));
    EXPECT_FALSE(generation->Running());
    // Back stays disabled after a fresh run, unlike on the later return to this page with a kept
    // key.
    EXPECT_FALSE(Enabled(wizard.BackButton()));
    EXPECT_TRUE(generation->DoneText()->IsShown());
    EXPECT_EQ(generation->DoneText()->GetLabel(),
              "Key generation has completed. Click Next to continue.");
    // Only a lower bound, as the number of progress reports varies with the run.
    EXPECT_GE(generation->ProgressCount(), 1);
    wxString noise = generation->NoiseLabel()->GetLabel();
    // The model's text has 201 characters, with two for each line end; the label has one for each,
    // so 201 - 5 = 196.
    EXPECT_EQ(noise.length(), 196u) << noise;  // 191 digits and five line ends
    EXPECT_EQ(generation->NoiseLabel()->GetBackgroundColor(), *wxBLACK);
    ASSERT_NE(GetKeygenState()->key, nullptr);
    kvtest::SaveScreenshot("3-generation");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    // Passphrase: the proposed name and comment; Next only while the two
    // passphrases agree; no files yet.
    CPageKeygenPassphrase* passphrase = wizard.PassphrasePage();
    ASSERT_EQ(wizard.CurrentKeygenPage(), passphrase);
    EXPECT_EQ(passphrase->FileName()->GetValue(), "MyKey1");
    EXPECT_TRUE(passphrase->Comment()->GetValue().StartsWith("[2048-bit rsa, "))
        << passphrase->Comment()->GetValue();
    EXPECT_FALSE(Exists(key));
    // SetValue sends a text event, as typing would, so the state of Next can follow each change.
    passphrase->Passphrase()->SetValue("wizard pass");
    passphrase->Again()->SetValue("wizard pasS");
    // The two differ only in the case of the last letter, so this also shows that the comparison
    // is case-sensitive.
    EXPECT_FALSE(Enabled(wizard.NextButton()));
    passphrase->Again()->SetValue("wizard pass");
    EXPECT_TRUE(Enabled(wizard.NextButton()));
    // The passphrases agree by now, so the dot in the name is the only thing that can disable
    // Next.
    passphrase->FileName()->SetValue("My.Key");
    EXPECT_FALSE(Enabled(wizard.NextButton()));
    passphrase->FileName()->SetValue("MyKey1");
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    kvtest::SaveScreenshot("4-passphrase");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));

    // Finish: the files are there; Back deletes both, Next writes again.
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.FinishPage());
    EXPECT_TRUE(Exists(key));
    EXPECT_TRUE(Exists(key + ".pub"));
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    EXPECT_TRUE(Enabled(wizard.NextButton()));
    EXPECT_NE(wizard.FinishPage()->FindWindow(kIdcKeygenUpload), nullptr);
    kvtest::SaveScreenshot("5-finish");
    // Upload without a connection says so and opens nothing.
    boxes_.answer = IDOK;
    // The second box of this test; the first was the question about stopping the generation.
    ASSERT_TRUE(Press(wizard.FinishPage(), kIdcKeygenUpload));
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[1].request.text,
              "Please first connect to the remote host with password\n"
              "authentication and then upload your public key.");
    ASSERT_TRUE(Press(&wizard, wxID_BACKWARD));
    EXPECT_EQ(wizard.CurrentKeygenPage(), passphrase);
    EXPECT_FALSE(Exists(key));
    EXPECT_FALSE(Exists(key + ".pub"));
    // Back to the generation page keeps the key: Back and Next, no run.
    SshPrivateKey kept = GetKeygenState()->key;
    ASSERT_TRUE(Press(&wizard, wxID_BACKWARD));
    EXPECT_EQ(wizard.CurrentKeygenPage(), generation);
    EXPECT_TRUE(Enabled(wizard.BackButton()));
    EXPECT_TRUE(Enabled(wizard.NextButton()));
    // Gives a run started by mistake time to show itself; checked at once, Running() could be
    // false merely because no event had been handled yet.
    kvtest::PumpPending(300);
    EXPECT_FALSE(generation->Running());
    // Compares the handles, so a new key of the same type and length would fail here.
    EXPECT_EQ(GetKeygenState()->key, kept);
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    // The passphrases are not typed again: the page still has them from the first visit.
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.FinishPage());
    EXPECT_TRUE(Exists(key));
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));  // Finish
  });
  EXPECT_TRUE(finished);
  // Still two, so the second writing asked neither about an empty passphrase nor about an existing
  // file; the latter relies on Back having deleted the pair.
  EXPECT_EQ(boxes_.shown.size(), 2u);
  EXPECT_TRUE(Exists(key));
  EXPECT_TRUE(Exists(key + ".pub"));
  EXPECT_EQ(GetKeygenState()->key, nullptr);
  EXPECT_EQ(GetKeygenState()->regenerate, 1);
  EXPECT_TRUE(GetKeygenState()->key_file_name.empty());
}

TEST_F(KeygenWizardGui, CancelDuringGenerationAnsweredYesEndsTheWizardAndKeepsNoKey) {
  bool finished = RunWith([&](CKeygenWizard& wizard) {
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    // A long DSA key, so that the run is still going when Cancel is pressed.
    wizard.PropertiesPage()->LengthChoice()->SetStringSelection("3072");
    wizard.PropertiesPage()->TypeChoice()->SetStringSelection("DSA");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return wizard.GenerationPage()->Running(); }, 10000));
    boxes_.answer = IDYES;
    ASSERT_TRUE(Press(&wizard, wxID_CANCEL));
    EXPECT_FALSE(wizard.IsModal());
  });
  EXPECT_FALSE(finished);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].request.caption, "Terminate Key Generation");
  EXPECT_FALSE(KeyGenerationRunning());
  // The worker's late notices change nothing.
  kvtest::PumpPending(300);
  // A notice that arrives after the cancelled run must be treated as stale and must not store a
  // key.
  EXPECT_EQ(GetKeygenState()->key, nullptr);
  EXPECT_FALSE(Exists(dir_ + "/MyKey1"));
}

TEST_F(KeygenWizardGui, CancelOnThePassphrasePageDiscardsTheKeyAndWritesNothing) {
  bool finished = RunWith([&](CKeygenWizard& wizard) {
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    // A short key keeps this test quick, as it needs a finished run and not one to interrupt.
    wizard.PropertiesPage()->LengthChoice()->SetStringSelection("768");
    wizard.PropertiesPage()->TypeChoice()->SetStringSelection("RSA");
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return Enabled(wizard.NextButton()); }, kGenerateMs));
    ASSERT_TRUE(Press(&wizard, wxID_FORWARD));
    ASSERT_EQ(wizard.CurrentKeygenPage(), wizard.PassphrasePage());
    ASSERT_NE(GetKeygenState()->key, nullptr);
    ASSERT_TRUE(Press(&wizard, wxID_CANCEL));
    EXPECT_FALSE(wizard.IsModal());
  });
  EXPECT_FALSE(finished);
  // Once the run is over, Cancel closes the wizard without a question.
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(GetKeygenState()->key, nullptr);
  EXPECT_FALSE(Exists(dir_ + "/MyKey1"));
}

}  // namespace
