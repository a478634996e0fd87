// The question before a private-key operation under X: it shows the key, the
// operation and its source read-only, comes up as the active window over
// another one, starts with the focus on Deny so that Enter denies, and
// allows only through its Allow button.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>

#include "agent/ui/confirm_wx.h"
#include "tests/agent/ui/dlg_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"

namespace {

using dlgtest::Press;
using dlgtest::Script;
using dlgtest::Value;

class ConfirmDialog : public dlgtest::DialogSuite {
 protected:
  void SetUp() override {
    DialogSuite::SetUp();
    // The window the user works in when the question comes.
    other_ = new wxFrame(nullptr, wxID_ANY, "Another window", wxPoint(40, 40), wxSize(700, 500));
    other_->Show();
    other_->Raise();
    ASSERT_TRUE(kvtest::WaitUntilPlaced(other_));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return other_->IsActive(); }));
  }
  void TearDown() override {
    other_->Destroy();
    kvtest::PumpPending(200);
    DialogSuite::TearDown();
  }

  bool Ask() {
    return RunConfirmKeyOperation(agent_->commands(), nullptr, "laptop key [2048-bit rsa]",
                                  "AgentKey1", "hash-and-sign[pkcs1,sha1]", "build.example.org");
  }

  wxFrame* other_ = nullptr;
};

// The question is up in front, with the focus on Deny.
bool UpInFront(CAgentDialog* d) {
  wxWindow* focus = wxWindow::FindFocus();
  return d->IsActive() && focus && focus->GetId() == wxID_CANCEL;
}

TEST_F(ConfirmDialog, EnterDeniesFromTheFrontWithTheKeyAndOperationShown) {
  wxUIActionSimulator keys;
  Script script({
      [](CAgentDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Kelvarin SSH Authentication Agent");
        const std::pair<int, const char*> shown[] = {
            {kIdConfirmKeyComment, "laptop key [2048-bit rsa]"},
            {kIdConfirmKeyName, "AgentKey1"},
            {kIdConfirmOperation, "hash-and-sign[pkcs1,sha1]"},
            {kIdConfirmSource, "build.example.org"},
        };
        for (const auto& field : shown) {
          EXPECT_EQ(Value(d, field.first), field.second);
          EXPECT_FALSE(wxDynamicCast(d->FindWindow(field.first), wxTextCtrl)->IsEditable());
        }
        EXPECT_EQ(wxDynamicCast(d->FindWindow(wxID_OK), wxButton)->GetLabel(), "&Allow");
        EXPECT_EQ(wxDynamicCast(d->FindWindow(wxID_CANCEL), wxButton)->GetLabel(), "&Deny");
        return true;
      },
      [&](CAgentDialog* d) {
        if (!UpInFront(d)) return false;
        kvtest::SaveScreenshot("confirm-144");
        keys.Char(WXK_RETURN);
        return true;
      },
  });
  EXPECT_FALSE(Ask());
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.position();
  EXPECT_EQ(agent_->app().ModalDepth(), 0);
}

TEST_F(ConfirmDialog, AllowButtonAllows) {
  Script script({[](CAgentDialog* d) {
    if (!UpInFront(d)) return false;
    Press(d, wxID_OK);
    return true;
  }});
  EXPECT_TRUE(Ask());
  EXPECT_TRUE(script.finished()) << "stopped at step " << script.position();
}

TEST_F(ConfirmDialog, ClosingTheWindowDenies) {
  Script script({[](CAgentDialog* d) {
    if (!UpInFront(d)) return false;
    d->Close();
    return true;
  }});
  EXPECT_FALSE(Ask());
  EXPECT_TRUE(script.finished());
}

}  // namespace
