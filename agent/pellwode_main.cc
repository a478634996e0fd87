// Entry point of the authentication agent: the wx application around the
// windowed agent (agent/ui/agentprogram_wx.h).  Exit status 0 when the
// agent ended (Exit, SIGTERM, SIGINT) or handed over to the agent already
// running; 1 when it could not start.
#include <wx/wx.h>

#include <memory>

#include "agent/ui/agentprogram_wx.h"

namespace {

class PellwodeApp : public wxApp {
 public:
  bool OnInit() override {
    SetExitOnFrameDelete(false);
    program_.reset(new CAgentProgram);
    started_ = program_->Start(CAgentProgram::Options());
    return true;
  }

  int OnRun() override {
    switch (started_) {
      case CAgentApp::StartResult::kHandedOver: return 0;
      case CAgentApp::StartResult::kFailed: return 1;
      case CAgentApp::StartResult::kRunning: break;
    }
    // Ended while start-up still asked (a signal during the first prompt).
    if (program_->App().ExitRequested()) return 0;
    return wxApp::OnRun();
  }

  int OnExit() override {
    program_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<CAgentProgram> program_;
  CAgentApp::StartResult started_ = CAgentApp::StartResult::kFailed;
};

}  // namespace

wxIMPLEMENT_APP(PellwodeApp);
