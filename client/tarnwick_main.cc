// Entry point of the SSH client: the wx application that runs the client's
// application object, with the terminal, file-transfer and tunnel frames as
// the windows of their kinds.
#include <wx/wx.h>

#include <string>

#include "client/filetransfer/filehelpers_wx.h"
#include "client/filetransfer/framefiletransfer_wx.h"
#include "client/filetransfer/transferjob.h"
#include "client/keys/ekupload_wx.h"
#include "client/settingsdlg/pagesetupsheet_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "client/shell/clientconn_wx.h"
#include "client/shell/clienttexts.h"
#include "client/shell/debuglog.h"
#include "client/ssh1/ssh1protocol.h"
#include "client/terminal/frameterminal_wx.h"
#include "client/terminal/pagesetup.h"
#include "client/tunnels/frametunnel_wx.h"

namespace {

// Starts the client by plugging its parts into the shared CSshClientApp object and then handing
// control to it. OnInit registers the texts, protocol-1 support, frame factories and handlers
// first and calls InitInstance last, so that start-up finds them in place. MakeTerminalFrame, one
// of those factories, yields a wired frame, or null when the window cannot be created. OnExit
// passes the shutdown to the same object.
CMainFrame* MakeTerminalFrame(const wxPoint& pos, const wxSize& size, bool default_size) {
  auto* frame = new CFrameTerminal();
  if (!frame->Create(nullptr, kTitleBaseTerminal, pos, size, default_size)) {
    // A wx window is released with Destroy, not delete; the null return tells the caller that
    // there is no frame.
    frame->Destroy();
    return nullptr;
  }
  return WireClientFrame(frame);
}

class TarnwickApp : public wxApp {
 public:
  bool OnInit() override {
    InstallClientTexts();
    // The SSH1 client takes over protocol-1 servers.
    ssh1_client_register();
    CSshClientApp& app = CSshClientApp::Get();
    app.SetFrameFactory(kFrameTerminal, MakeTerminalFrame);
    app.SetFrameFactory(kFrameFileTransfer, MakeFileTransferFrame);
    app.AddExitHook(FreeSystemImageLists);
    app.connection().SetActiveTransfersQuestion(SettleActiveTransfers);
    app.SetFrameFactory(kFrameTunnel, MakeTunnelFrame);
    app.connection().SetFactory([] { return std::make_unique<SshClientConnection>(); });
    SetDebugTerminalWriter(WriteDebugToFirstTerminal);
    SetPageSetupRunner(RunPageSetupSheet);
    InstallSettingsDialog();
    InstallExternalKeyUpload();
    // wx enters its event loop only if this yields true; on false the program ends without a call
    // to OnExit.
    return app.InitInstance(argc, argv);
  }
  int OnExit() override { return CSshClientApp::Get().ExitInstance(); }
};

}  // namespace

wxIMPLEMENT_APP(TarnwickApp);
