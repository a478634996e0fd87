// Entry point of the SSH client: the wx application that runs the client's
// application object, with the terminal frame as the window of its kind.
#include <wx/wx.h>

#include <string>

#include "client/shell/clientapp_wx.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/debuglog.h"
#include "client/terminal/frameterminal.h"

namespace {

CMainFrame* MakeTerminalFrame(const wxPoint& pos, const wxSize& size, bool default_size) {
  auto* frame = new CFrameTerminal();
  if (!frame->Create(nullptr, kTitleBaseTerminal, pos, size, default_size)) {
    frame->Destroy();
    return nullptr;
  }
  frame->SetConnectHandler([] { CSshClientApp::Get().OnCommand(kCmdConnect); });
  // Frames count from the frame list, which a closing frame leaves at once
  // (the window object goes later).
  frame->SetFrameCounter([] { return static_cast<int>(FrameList().size()); });
  ConnectFrameToApp(frame);
  return frame;
}

class TarnwickApp : public wxApp {
 public:
  bool OnInit() override {
    CSshClientApp& app = CSshClientApp::Get();
    app.SetFrameFactory(kFrameTerminal, MakeTerminalFrame);
    // The file-transfer and tunnel windows are not part of this program
    // yet: their layout entries open terminal windows.
    app.SetFrameFactory(kFrameFileTransfer, MakeTerminalFrame);
    app.SetFrameFactory(kFrameTunnel, MakeTerminalFrame);
    app.SetConnectionFactory([] { return std::make_unique<SshClientConnection>(); });
    SetDebugTerminalWriter(WriteDebugToFirstTerminal);
    return app.InitInstance(argc, argv);
  }
  int OnExit() override { return CSshClientApp::Get().ExitInstance(); }
};

}  // namespace

wxIMPLEMENT_APP(TarnwickApp);
