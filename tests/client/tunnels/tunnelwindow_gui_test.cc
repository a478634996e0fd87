// The tunnel window in the program, against the fixture sshd (key login)
// and real servers on loopback: the profile's rows and their live totals
// while curl fetches through a tunnel to python3's http.server, new local
// and remote tunnels through the window's commands, the refusals, the
// modified profile written at Exit, the connection held while the window
// is open; and the tunnel mode's window with Enter and a restored layout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/settings/settingscatalogue.h"
#include "client/shell/commandids_wx.h"
#include "client/tunnels/frametunnel_wx.h"
#include "client/tunnels/tcpforward.h"
#include "client/tunnels/tcpforward_wx.h"
#include "client/tunnels/tunnellist_wx.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using kvtest::PumpUntil;
using Texts = std::vector<std::string>;

// Drives the tunnel window inside the running client and compares what it shows with what the
// network, the settings and the saved profile say. Small helpers supply independent evidence: a
// child web server, the kernel's table of listening ports and an echo round trip. The fixture
// answers the window's dialogs and reads rows by tunnel name, while waits go through PumpUntil so
// the client's event loop keeps running. The first test is one long story whose blocks build on
// the tunnels of earlier blocks. The second starts the program twice in one process, with a layout
// saved by the first run feeding the second.
constexpr size_t kFileSize = 8 * 1024 * 1024;

// A body with every byte value.
std::string Body(size_t size) {
  // The i / 251 term shifts the pattern against the 256-byte period of i * 7, so a lost or swapped
  // block changes the content. For example, byte 0 is 0 and byte 256 is (1792 + 1) & 0xff = 1,
  // where i * 7 alone would give 0 for both.
  std::string body;
  body.reserve(size);
  for (size_t i = 0; i < size; i++) body.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
  return body;
}

// python3's http.server on a free loopback port, serving a folder at a
// steady pace.
class HttpServer {
 public:
  explicit HttpServer(const std::string& folder)
      : child_({"python3", "-c", nettest::kPacedHttpServerScript, folder}) {}
  // Takes the text before the first newline of the child's output as the port. Waiting for the
  // newline keeps a half-read number from being used. Until this has returned true, port() is
  // empty or not to be relied on.
  bool Ready() {
    bool ok = PumpUntil(
        [&] {
          child_.Poll();
          return child_.output().find('\n') != std::string::npos;
        },
        15000);
    if (ok) port_ = child_.output().substr(0, child_.output().find('\n'));
    return ok && !port_.empty();
  }
  const std::string& port() const { return port_; }

 private:
  nettest::Child child_;
  std::string port_;
};

// The two totals of a Statistics cell ("first/second"); false for another
// text.
bool ParseTotals(const std::string& cell, int64_t* first, int64_t* second) {
  // "310/8388608" gives 310 and 8388608. An empty cell, or one without the slash and second
  // number, converts fewer than two values and is refused, though *first may already have been
  // written by then.
  return std::sscanf(cell.c_str(), "%" SCNd64 "/%" SCNd64, first, second) == 2;
}

// Whether a listener on the port exists in /proc/net/tcp, and whether every
// such listener is bound to 127.0.0.1.
void ListenersOn(int port, bool* any, bool* loopback_only) {
  *any = false;
  *loopback_only = true;
  // The table prints ports as four upper-case hex digits, so 8080 is looked for as ":1F90". Six of
  // the eight bytes are used, the terminating null included.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // State 0A is LISTEN. Connections that merely use the port, such as established ones, are
      // skipped, and so are short or malformed lines.
      if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
      *any = true;
      if (local != std::string("0100007F") + wanted) *loopback_only = false;
    }
  }
}

// Whether a connection to the loopback port gets the text echoed.
bool Echoes(int port, const std::string& text) {
  forwardtest::TcpClient client(std::to_string(port));
  // A finished attempt may still have failed, so the end is tested separately before it is written
  // to.
  if (!PumpUntil([&] { return client.done; }, 10000) || !client.end) return false;
  client.end->Write(text);
  // The received text must equal the whole text sent: a partial echo keeps waiting, and extra
  // bytes make it time out.
  return PumpUntil([&] { return client.end->received == text; }, 10000);
}

// The lines of one section of a settings file.
Texts SectionLines(const std::string& path, const std::string& section) {
  // A file that can't be opened gives an empty list, so the callers' counts fail instead of the
  // read itself.
  std::ifstream in(path);
  Texts lines;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      // The heading has to match as a whole line, after the carriage return is removed. Any other
      // heading ends the section, and a section that occurs twice has its lines joined.
      inside = line == "[" + section + "]";
      continue;
    }
    if (inside && !line.empty()) lines.push_back(line);
  }
  return lines;
}

class TunnelWindow : public tarnwicktest::TarnwickSuite {
 protected:
  // The factory has to be in place before a test opens a tunnel view, because the program creates
  // the window through it.
  void SetUp() override { CSshClientApp::Get().SetFrameFactory(kFrameTunnel, MakeTunnelFrame); }
  // The dialog runner is static and may hold a pointer to a test's local variable, and on_modal
  // may hold this fixture. Both are dropped before the base class tears down, so nothing that runs
  // later calls into a finished test.
  void TearDown() override {
    CFrameTunnel::SetTunnelDialogRunner(nullptr);
    boxes_.on_modal = nullptr;
    TarnwickSuite::TearDown();
  }

  // Returns the first tunnel window in the frame list, or null. The null result is also used to
  // show that a closed window has left the list.
  static CFrameTunnel* TunnelFrame() {
    for (CMainFrame* f : FrameList())
      if (auto* tunnel = dynamic_cast<CFrameTunnel*>(f)) return tunnel;
    return nullptr;
  }
  // The row of the tunnel with the name, -1 when none.
  static long RowOf(CTunnelList* list, const std::string& name) {
    for (long row = 0; row < list->GetItemCount(); ++row)
      if (list->RowTexts(row)[0] == name) return row;
    return -1;
  }
  // Finds the row again at each call, since rows can be added or rebuilt between two polls. The
  // columns are 0 name, 1 source, 2 destination, 3 type, 4 status, 5 open channels and 6
  // statistics. The text for a missing row equals no expected value, so waits simply go on and
  // failure messages show it.
  static std::string Cell(CTunnelList* list, const std::string& name, int column) {
    long row = RowOf(list, name);
    return row < 0 ? std::string("(no row)") : list->RowTexts(row)[column];
  }
  // The window's dialog answers with these values (OK), as a user would
  // have typed them.
  static void AnswerDialog(const TcpForwardValues& values, int* mode_seen = nullptr) {
    // The runner stays installed until it is replaced or TearDown clears it, so later commands get
    // the same answer. The values are copied into it, but mode_seen is a bare pointer and must
    // outlive each dialog opened meanwhile.
    CFrameTunnel::SetTunnelDialogRunner(
        [values, mode_seen](wxWindow*, int mode, TcpForwardValues* out) {
          if (mode_seen) *mode_seen = mode;
          *out = values;
          return true;
        });
  }
  // The modal boxes shown since `from` with the text.
  int BoxesWithText(size_t from, const std::string& text) {
    // Callers note boxes_.shown.size() before an action and pass it as `from`, so equal texts from
    // earlier blocks aren't counted.
    int n = 0;
    for (size_t i = from; i < boxes_.shown.size(); ++i) n += boxes_.shown[i].request.text == text;
    return n;
  }
  int StoredTunnels(bool local) {
    return GetSettings()->GetInt(local ? setting::kNumberOfLocalTunnels
                                       : setting::kNumberOfRemoteTunnels);
  }
};

// Runs in the dialog's own modal loop: fills the source and destination
// fields of the real Forwarded Connection dialog as typed, records the name
// it made up and presses OK.
struct RealDialogDriver {
  std::string listen, host, port;
  std::string auto_name;
  bool seen = false;
  wxTimer timer;

  // Must be called before the command that opens the dialog: that command doesn't return until the
  // dialog closes, so the timer is what gets control inside the modal loop. The handler captures
  // this, so the driver must stay in place while the timer runs.
  void Arm() {
    timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); });
    timer.Start(50);
  }
  // A tick that finds no visible dialog does nothing and leaves the timer running for the next
  // try.
  void Poll() {
    for (wxWindow* top : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<CDlgTcpForward*>(top);
      if (!dialog || !dialog->IsShown()) continue;
      // Stopped before the fields are filled, so a later tick can't fill them or press OK a second
      // time.
      timer.Stop();
      seen = true;
      auto text = [dialog](int id) { return dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id)); };
      if (!text(kTcpForwardIdSourcePort) || !text(kTcpForwardIdHost) || !text(kTcpForwardIdPort) ||
          !text(kTcpForwardIdName)) {
        // Cancelling lets the modal loop end, where a plain return would leave the test stuck in
        // it. The name stays empty, so the caller's check of auto_name fails.
        dialog->EndModal(wxID_CANCEL);
        return;
      }
      text(kTcpForwardIdSourcePort)->SetFocus();
      text(kTcpForwardIdSourcePort)->SetValue(wxString::FromUTF8(listen));  // sends the text event
      text(kTcpForwardIdHost)->SetValue(wxString::FromUTF8(host));
      text(kTcpForwardIdPort)->SetValue(wxString::FromUTF8(port));
      // Read after the source port is set, because the dialog makes up the name from that port.
      auto_name = text(kTcpForwardIdName)->GetValue().utf8_string();
      wxWindow* ok = dialog->FindWindow(wxID_OK);
      if (!ok) {
        dialog->EndModal(wxID_CANCEL);
        return;
      }
      // The click is handled inside ProcessEvent, with the button as its source as for a real
      // press, so the dialog's own OK handling runs.
      wxCommandEvent click(wxEVT_BUTTON, ok->GetId());
      click.SetEventObject(ok);
      ok->GetEventHandler()->ProcessEvent(click);
      return;
    }
  }
};

// The order of the blocks matters. By the time of the disconnect the profile holds five tunnels:
// web, the one from the dialog and viewer on the local side, echo and refused on the remote side.
// The later row counts and the check of the saved file rely on exactly these.
TEST_F(TunnelWindow, ConnectedWindowListsMeasuresAddsAndHoldsTunnels) {
  // The profile's tunnel to the http server, made before the login.
  kvtest::TempDir scratch;
  const std::string body = Body(kFileSize);
  kvtest::WriteTextFile(scratch.file("payload.bin"), body, 0644);
  HttpServer http(scratch.path());
  ASSERT_TRUE(http.Ready());
  const int listen_port = kvtest::FreeLoopbackPort();
  const std::string listen = std::to_string(listen_port);
  ASSERT_NO_FATAL_FAILURE(StartClient());
  GetSettings()->SetBool(setting::kCloseWindowOnSessionClose, false);
  // With this setting off, the later block about the window's hold can show that the window itself
  // keeps the connection once the shell has ended.
  GetSettings()->SetBool(setting::kKeepConnectionOpen, false);
  GetSettings()->SetBool(setting::kForwardX11, false);
  ASSERT_TRUE(AddTunnel(true, "tcp", listen.c_str(), "127.0.0.1", http.port().c_str(), "", "web"));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  CSshClientApp& app = CSshClientApp::Get();
  ASSERT_TRUE(app.OnCommand(kCmdNewTunnelView));
  CFrameTunnel* frame = TunnelFrame();
  ASSERT_NE(frame, nullptr);
  CTunnelList* list = frame->GetList();
  EXPECT_TRUE(list->IsEnabled());
  EXPECT_TRUE(list->HoldsConnection());

  // The profile's row.
  ASSERT_TRUE(PumpUntil([&] { return Cell(list, "web", 4) == "Active"; }, 5000))
      << Cell(list, "web", 4);
  Texts row = list->RowTexts(RowOf(list, "web"));
  EXPECT_EQ(row, (Texts{"web", "<localhost>:" + listen, "127.0.0.1:" + http.port(), "tcp", "Active",
                        "0", ""}));
  EXPECT_TRUE(frame->GetIdleStatusText().StartsWith("Connected to 127.0.0.1"));
  frame->SetSize(1000, 300);
  frame->Raise();
  // A condition that is never true turns PumpUntil into a fixed wait with the event loop running,
  // here so the window is painted before the screenshot.
  PumpUntil([] { return false; }, 300);
  kvtest::SaveScreenshot("tunnel-window");

  {
    SCOPED_TRACE("totals while curl fetches through the tunnel");
    const std::string out = scratch.file("got.bin");
    const std::string url = "http://127.0.0.1:" + listen + "/payload.bin";
    nettest::Child curl({"curl", "-sS", "--max-time", "60", "-o", out, url});
    // Each new Statistics text, and how many were read while the channel
    // was open.  The server's pace makes the file take several refreshes;
    // a refresh may still see no change, and every change must be growth.
    std::vector<std::pair<int64_t, int64_t>> seen;
    int seen_while_open = 0;
    bool one_channel = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
          // The condition doubles as the sampler: each poll reads the row first and then asks
          // whether curl has ended, so the totals are followed for the whole transfer.
          int64_t first = 0, second = 0;
          bool open = Cell(list, "web", 5) == "1";
          one_channel |= open;
          // An empty cell doesn't parse and an unchanged pair is skipped, so `seen` holds one
          // entry for each change.
          if (ParseTotals(Cell(list, "web", 6), &first, &second) &&
              (seen.empty() || seen.back() != std::make_pair(first, second))) {
            seen.emplace_back(first, second);
            seen_while_open += open;
          }
          return curl.Poll();
        },
        90000));
    EXPECT_EQ(curl.exit_status(), 0) << curl.output();
    EXPECT_TRUE(kvtest::ReadTextFile(out) == body) << "the file differs";
    EXPECT_TRUE(one_channel);
    // Two different totals while the channel was open show that the list refreshes during the
    // transfer and not merely at its end.
    EXPECT_GE(seen_while_open, 2) << seen.size();
    for (size_t i = 1; i < seen.size(); ++i) {
      // The second total carries the file and must grow at each change. The first carries curl's
      // request, which is sent once, so it may stay the same.
      EXPECT_GT(seen[i].second, seen[i - 1].second) << i;
      EXPECT_GE(seen[i].first, seen[i - 1].first) << i;
    }
    // This is a lower bound: curl adds headers of its own. The second total likewise includes the
    // response headers, so it is compared with at least 8388608 and not for equality.
    const std::string request =
        "GET /payload.bin HTTP/1.1\r\nHost: 127.0.0.1:" + listen + "\r\n\r\n";
    // The final totals are read after the channel count is back at 0, when no more data can be
    // added to them.
    EXPECT_TRUE(PumpUntil([&] { return Cell(list, "web", 5) == "0"; }, 10000));
    int64_t first = 0, second = 0;
    ASSERT_TRUE(ParseTotals(Cell(list, "web", 6), &first, &second)) << Cell(list, "web", 6);
    EXPECT_GE(second, static_cast<int64_t>(kFileSize));
    EXPECT_GE(first, static_cast<int64_t>(request.size()));
  }

  int new_local = kvtest::FreeLoopbackPort();
  {
    SCOPED_TRACE("New Local Tunnel through the dialog");
    // The profile counts as saved from here on.
    app.SetSettingsModified(false);
    app.UpdateFrameTitles();
    // Without this starting point, the star checked at the end of the block could come from an
    // earlier change.
    ASSERT_FALSE(frame->GetTitle().Contains("*")) << frame->GetTitle();
    RealDialogDriver driver;
    driver.listen = std::to_string(new_local);
    driver.host = "127.0.0.1";
    driver.port = http.port();
    driver.Arm();
    frame->OnNewLocalTunnel();
    ASSERT_TRUE(driver.seen);
    servent entry;
    servent* found = nullptr;
    char buffer[1024];
    // The dialog names a tunnel after the service registered for its port, so the expected name
    // depends on the machine's services list. If 8080 is listed as http-alt, the name is "Local
    // http-alt", otherwise "Local 8080". `found` stays null when there is no entry, and its
    // strings live in `buffer`.
    getservbyport_r(htons(static_cast<uint16_t>(new_local)), "tcp", &entry, buffer, sizeof buffer,
                    &found);
    std::string expected_name =
        "Local " + (found ? std::string(found->s_name) : std::to_string(new_local));
    EXPECT_EQ(driver.auto_name, expected_name);
    EXPECT_EQ(StoredTunnels(true), 2);
    EXPECT_TRUE(PumpUntil([&] { return Cell(list, expected_name, 4) == "Active"; }, 5000))
        << Cell(list, expected_name, 4);
    bool any = false, loopback_only = false;
    ListenersOn(new_local, &any, &loopback_only);
    EXPECT_TRUE(any);
    EXPECT_TRUE(loopback_only);
    // The title shows that the profile changed.
    EXPECT_TRUE(frame->GetTitle().Contains("*")) << frame->GetTitle();
  }

  // Declared outside the blocks because the refused, viewer and overfull cases also use its port,
  // and the echo is tried again after the reconnect.
  forwardtest::TcpServer echo("", "", true);
  ASSERT_FALSE(echo.port().empty());
  const int remote_port = kvtest::FreeLoopbackPort();
  {
    SCOPED_TRACE("New Remote Tunnel to an echo server");
    TcpForwardValues remote;
    remote.listen_port = std::to_string(remote_port);
    remote.host = "127.0.0.1";
    remote.port = echo.port();
    remote.name = "echo";
    int mode = -1;
    AnswerDialog(remote, &mode);
    frame->OnNewRemoteTunnel();
    EXPECT_EQ(mode, kTcpForwardAddRemote);
    EXPECT_EQ(StoredTunnels(false), 1);
    EXPECT_TRUE(PumpUntil([&] { return Cell(list, "echo", 4) == "Active"; }, 10000))
        << Cell(list, "echo", 4);
    // The server answers the request a moment before its listener shows.
    bool any = false, loopback_only = false;
    EXPECT_TRUE(PumpUntil(
        [&] {
          ListenersOn(remote_port, &any, &loopback_only);
          return any;
        },
        5000));
    EXPECT_TRUE(Echoes(remote_port, "round trip through the server")) << sshd_->log();
  }

  {
    SCOPED_TRACE("listen ports in use are refused and nothing is stored");
    struct Duplicate {
      bool local;
      int port;
      std::string message;
    };
    // Both ports are already taken, the first by web and the second by echo.
    const Duplicate duplicates[] = {
        {true, listen_port, "Local port " + listen + " is already in use. Please select another."},
        {false, remote_port,
         "Remote port " + std::to_string(remote_port) +
             " is already in use. Please select another."},
    };
    for (const Duplicate& d : duplicates) {
      SCOPED_TRACE(d.message);
      TcpForwardValues values;
      values.listen_port = std::to_string(d.port);
      values.host = "127.0.0.1";
      values.port = "7";
      values.name = "duplicate";
      AnswerDialog(values);
      int local_before = StoredTunnels(true), remote_before = StoredTunnels(false);
      size_t shown = boxes_.shown.size();
      if (d.local)
        frame->OnNewLocalTunnel();
      else
        frame->OnNewRemoteTunnel();
      // Exactly one new box also guards the back() calls below, which would otherwise read the box
      // of an earlier step.
      ASSERT_EQ(boxes_.shown.size(), shown + 1);
      EXPECT_EQ(boxes_.shown.back().request.text, d.message);
      EXPECT_EQ(boxes_.shown.back().request.caption, "Kelvarin SSH Client");
      // The mask keeps the icon bits and drops the button bits below them.
      EXPECT_EQ(boxes_.shown.back().request.style & 0xf0u, 0x30u);  // exclamation
      EXPECT_EQ(StoredTunnels(true), local_before);
      EXPECT_EQ(StoredTunnels(false), remote_before);
    }
  }

  {
    SCOPED_TRACE("a remote port the server cannot bind");
    TcpForwardValues values;
    values.listen_port = "1023";  // privileged: the test account's sshd refuses it
    values.host = "127.0.0.1";
    values.port = echo.port();
    values.name = "refused";
    AnswerDialog(values);
    size_t shown = boxes_.shown.size();
    frame->OnNewRemoteTunnel();
    EXPECT_TRUE(PumpUntil([&] { return Cell(list, "refused", 4) == "Failed"; }, 10000))
        << Cell(list, "refused", 4);
    const std::string failure = "Failed to create a remote tunnel 1023:127.0.0.1:" + echo.port();
    ASSERT_TRUE(PumpUntil(
        [&] { return boxes_.PendingTasks() > 0 || BoxesWithText(shown, failure); }, 5000));
    // The failure arrives as a queued task. It is shown here, then half a second passes and the
    // rest of the queue is emptied, so a second report of the same failure would be counted as
    // well.
    boxes_.PumpUntilShown(shown + 1);
    PumpUntil([] { return false; }, 500);
    while (boxes_.PendingTasks() > 0) boxes_.PumpUntilShown(boxes_.shown.size() + 1);
    EXPECT_EQ(BoxesWithText(shown, failure), 1);
    // The other remote tunnel still answers.
    EXPECT_EQ(Cell(list, "echo", 4), "Active");
  }

  {
    SCOPED_TRACE("an application that cannot be started");
    TcpForwardValues values;
    int port = kvtest::FreeLoopbackPort();
    values.listen_port = std::to_string(port);
    values.host = "127.0.0.1";
    values.port = echo.port();
    values.application = "/nonexistent/tunnel-viewer --open";
    values.name = "viewer";
    AnswerDialog(values);
    size_t shown = boxes_.shown.size();
    frame->OnNewLocalTunnel();
    // The box is already there when the command returns, so no wait is needed. The tunnel itself
    // is kept and goes on to serve connections.
    EXPECT_EQ(BoxesWithText(shown, "Cannot start application /nonexistent/tunnel-viewer --open"),
              1);
    EXPECT_TRUE(PumpUntil([&] { return Cell(list, "viewer", 4) == "Active"; }, 5000));
    EXPECT_TRUE(Echoes(port, "still served"));
  }

  {
    SCOPED_TRACE("a direction whose 44 entries are taken keeps nothing and starts nothing");
    struct Full {
      bool local;
      std::string message;
    };
    const Full directions[] = {{true, "Maximum number of Local Tunnels exceeded."},
                               {false, "Maximum number of Remote Tunnels exceeded."}};
    for (const Full& d : directions) {
      SCOPED_TRACE(d.message);
      const int kept = StoredTunnels(d.local);
      int filler = 0;
      // Fills the settings directly, not through the window, until a write is no longer accepted.
      // Locally 3 entries are kept, so 41 fillers reach 44. On the remote side 2 are kept and 42
      // are added.
      while (GetSettings()->WriteTunnelSetting(d.local, "tcp",
                                               std::to_string(20000 + filler).c_str(), "127.0.0.1",
                                               "7", "", "filler") == 1)
        ++filler;
      ASSERT_EQ(StoredTunnels(d.local), 44);
      const int port = kvtest::FreeLoopbackPort();
      TcpForwardValues values;
      values.listen_port = std::to_string(port);
      values.host = "127.0.0.1";
      values.port = echo.port();
      values.name = "one too many";
      AnswerDialog(values);
      size_t shown = boxes_.shown.size();
      if (d.local)
        frame->OnNewLocalTunnel();
      else
        frame->OnNewRemoteTunnel();
      EXPECT_EQ(BoxesWithText(shown, d.message), 1);
      EXPECT_EQ(StoredTunnels(d.local), 44);
      // The first argument is the direction, 1 for local and 2 for remote. The port must be
      // unknown to the live connection as well as to the settings.
      EXPECT_FALSE(app.connection().current()->HasTunnel(d.local ? 1 : 2, port));
      // The fillers go again.
      int first = d.local ? setting::kFirstLocalTunnel : setting::kFirstRemoteTunnel;
      // Entry ids run on from the first one, so with 3 kept the fillers are first + 3 to first +
      // 43. The counter is put back separately, and both steps are needed for the later blocks to
      // see the earlier tunnels alone.
      for (int id = first + kept; id < first + 44; ++id) GetSettings()->RemoveSetting(id);
      GetSettings()->SetInt(
          d.local ? setting::kNumberOfLocalTunnels : setting::kNumberOfRemoteTunnels, kept);
    }
  }

  {
    SCOPED_TRACE("disconnecting");
    // The elapsed time must have been shown at least once, or the comparison after the disconnect
    // would be between two empty texts.
    ASSERT_TRUE(PumpUntil(
        [&] { return !frame->GetStatusPaneText(CFrameTunnel::kElapsedPane).empty(); }, 3000));
    boxes_.answer = IDOK;
    app.OnCommand(kCmdDisconnect);
    ASSERT_TRUE(PumpUntil([&] { return app.connection().current() == nullptr; }, 10000));
    wxString elapsed = frame->GetStatusPaneText(CFrameTunnel::kElapsedPane);
    // This holds while the connection has lasted less than a minute, which limits how slow the
    // blocks above may be.
    EXPECT_TRUE(elapsed.StartsWith("00:00:")) << elapsed;
    EXPECT_TRUE(PumpUntil(
        [&] {
          for (long r = 0; r < list->GetItemCount(); ++r)
            if (list->RowTexts(r)[4] != "Not connected") return false;
          return list->GetItemCount() == 5;
        },
        2000));
    EXPECT_FALSE(list->IsEnabled());
    // Longer than a second, so a clock that was still running would have changed the text.
    PumpUntil([] { return false; }, 1200);
    EXPECT_EQ(frame->GetStatusPaneText(CFrameTunnel::kElapsedPane), elapsed);
  }

  {
    SCOPED_TRACE("the window's hold keeps the connection after the shell ended");
    app.OnCommand(kCmdConnect);
    ASSERT_NO_FATAL_FAILURE(WaitForSessions());
    ASSERT_TRUE(PumpUntil([&] { return list->HoldsConnection(); }, 5000));
    // The refused remote tunnel fails again at the login.
    PumpUntil([&] { return boxes_.PendingTasks() > 0; }, 3000);
    while (boxes_.PendingTasks() > 0) boxes_.PumpUntilShown(boxes_.shown.size() + 1);
    CSshTermEmulView* view = frame_->GetView();
    ASSERT_TRUE(PumpUntil([&] { return view->IsSessionOpen(); }, 10000));
    tarnwicktest::PasteInto(view, "exit\n");
    ASSERT_TRUE(PumpUntil([&] { return !view->IsSessionOpen(); }, 10000));
    // Gives a connection that is about to end time to do so before it is checked.
    PumpUntil([] { return false; }, 500);
    ASSERT_NE(app.connection().current(), nullptr);
    // The one session left is the window's hold, as the shell's has gone.
    EXPECT_EQ(app.connection().current()->GetSessionCount(), 1);
    EXPECT_TRUE(Echoes(remote_port, "after the shell"));
    // Its channel closes; then only the window's hold is left.
    EXPECT_TRUE(
        PumpUntil([&] { return app.connection().current()->GetSessionCount() == 1; }, 5000));
    // Closing the window asks, then ends the connection.
    boxes_.answer = IDOK;
    size_t shown = boxes_.shown.size();
    frame->Close();
    EXPECT_EQ(BoxesWithText(shown, "Do you want to disconnect?"), 1);
    EXPECT_TRUE(PumpUntil([&] { return app.connection().current() == nullptr; }, 10000));
    EXPECT_EQ(TunnelFrame(), nullptr);
  }

  {
    SCOPED_TRACE("Exit saves the added tunnels");
    size_t shown = boxes_.shown.size();
    // The question about modified settings is answered Yes so the profile is written, and other
    // boxes get OK so none of them stops the exit.
    boxes_.on_modal = [this](const MessageBoxRequest& request) {
      boxes_.answer = request.text.find("modified") != std::string::npos ? IDYES : IDOK;
    };
    std::string profile = app.profile_path();
    app.OnExit();
    // The frames have to be gone before ExitInstance is called, so the event loop is run until the
    // list is empty.
    EXPECT_TRUE(PumpUntil([&] { return FrameList().empty(); }, 15000));
    app.ExitInstance();
    EXPECT_EQ(
        BoxesWithText(shown, "Current settings have been modified.\nDo you want to save them?"), 1);
    Texts local = SectionLines(profile, "Local Tunneling");
    Texts remote = SectionLines(profile, "Remote Tunneling");
    auto has = [](const Texts& lines, const std::string& part) {
      int n = 0;
      for (const std::string& line : lines) n += line.find(part) != std::string::npos;
      return n;
    };
    // Three local entries show that the 41 fillers and the refused duplicates left nothing behind.
    // The remote section must hold two, echo and the refused one, which stays in the profile
    // although the server turned it down.
    EXPECT_EQ(has(local, "=[v2]:"), 3) << ::testing::PrintToString(local);
    EXPECT_EQ(has(local, ":" + listen + ":127.0.0.1:"), 1);
    EXPECT_EQ(has(local, ":" + std::to_string(new_local) + ":127.0.0.1:"), 1);
    EXPECT_EQ(has(local, ":/nonexistent/tunnel-viewer --open:viewer"), 1);
    EXPECT_EQ(has(remote, "=[v2]:"), 2) << ::testing::PrintToString(remote);
    EXPECT_EQ(has(remote, "[v2]:" + std::to_string(remote_port) + ":127.0.0.1:" + echo.port() +
                              ":tcp:echo"),
              1);
    EXPECT_EQ(has(remote, "[v2]:1023:127.0.0.1:"), 1);
  }
}

TEST_F(TunnelWindow, TunnelModeOpensOneWindowWhereEnterConnectsAndItsLayoutComesBack) {
  ASSERT_NO_FATAL_FAILURE(PrepareUser(false));
  CSshClientApp& app = CSshClientApp::Get();
  int dialogs = 0;
  // Launches the program again within this process. Its ASSERT leaves just the lambda, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  auto start = [&](std::vector<std::string> args) {
    app.ResetForTesting();
    app.SetFrameFactory(kFrameTerminal, frame_factory_);
    // Installed before InitInstance, so a connection attempt during startup is counted too.
    // Returning false cancels the dialog, and the program stays unconnected.
    app.connection().SetConnectDialogRunnerForTesting(
        [&](std::string*, std::string*, long*, std::string*) {
          ++dialogs;
          return false;
        });
    // The pointers refer to the lambda's own copies of the strings, which live until InitInstance
    // returns. The closing null isn't part of the count passed on.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ASSERT_TRUE(app.InitInstance(static_cast<int>(args.size()), argv.data()));
  };
  auto exit_program = [&] {
    app.OnExit();
    EXPECT_TRUE(PumpUntil([&] { return FrameList().empty(); }, 10000));
    app.ExitInstance();
  };

  ASSERT_NO_FATAL_FAILURE(start({"tarnwick", "/t"}));
  ASSERT_EQ(FrameList().size(), 1u);
  CFrameTunnel* frame = TunnelFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetFrameRect().left, 200);
  EXPECT_EQ(frame->GetFrameRect().top, 100);
  EXPECT_EQ(frame->GetFrameRect().width, 600);
  EXPECT_EQ(frame->GetFrameRect().height, 300);
  EXPECT_FALSE(frame->GetList()->IsEnabled());
  // The window's own menus, and New Tunnel View in the Window menu.
  wxMenuBar* bar = frame->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  struct MenuRow {
    const char* menu;
    Texts items;
  };
  const MenuRow menus[] = {
      {"View", {"Toolbar", "Profiles Bar", "Reset Toolbars", "Refresh"}},
      {"Tunnel", {"New Local Tunnel", "New Remote Tunnel"}},
      {"Window", {"New Terminal", "New File Transfer", "New Tunnel View"}},
  };
  for (const MenuRow& row : menus) {
    int at = bar->FindMenu(row.menu);
    ASSERT_NE(at, wxNOT_FOUND) << row.menu;
    Texts labels;
    // Each expected label must be present, but further items are allowed and the order within a
    // menu isn't checked.
    for (wxMenuItem* item : bar->GetMenu(static_cast<size_t>(at))->GetMenuItems())
      if (!item->IsSeparator()) labels.push_back(item->GetItemLabelText().utf8_string());
    for (const std::string& item : row.items)
      EXPECT_NE(std::find(labels.begin(), labels.end(), item), labels.end())
          << row.menu << ": " << item;
  }
  EXPECT_LT(bar->FindMenu("View"), bar->FindMenu("Tunnel"));
  EXPECT_LT(bar->FindMenu("Tunnel"), bar->FindMenu("Window"));
  // Without a connection the new tunnels are greyed out.
  for (int command : {kCmdNewLocalTunnel, kCmdNewRemoteTunnel, kCmdRefresh}) {
    // The update event is sent by hand and handled at once, so the state of the command is known
    // without opening the menu or waiting for idle time.
    wxUpdateUIEvent update(CommandToWxId(command));
    update.SetEventObject(frame);
    frame->ProcessWindowEvent(update);
    EXPECT_FALSE(update.GetEnabled()) << command;
  }

  // The tunnel mode connects only when asked.
  PumpUntil([] { return false; }, 500);
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(app.connection().current(), nullptr);
  kvtest::SaveScreenshot("tunnel-mode");

  // Enter, typed into the window, asks for the connection.
  kvtest::CommandResult found = kvtest::RunCommand(
      {"xdotool", "search", "--onlyvisible", "--name", "Kelvarin SSH Tunneller$"});
  ASSERT_EQ(found.status, 0) << frame->GetTitle();
  std::string id = found.output.substr(0, found.output.find('\n'));
  kvtest::RunCommand({"xdotool", "windowactivate", "--sync", id});
  // The window manager has activated the window by now, but the program must still process that
  // event before a key is sent.
  PumpUntil([&] { return frame->IsActive(); }, 3000);
  kvtest::RunCommand({"xdotool", "key", "Return"});
  EXPECT_TRUE(PumpUntil([&] { return dialogs == 1; }, 5000));

  // The window's entry is saved with the profile ("U") and restores a
  // tunnel window when the profile is opened in the ordinary mode.
  ASSERT_TRUE(app.OnCommand(kCmdSaveLayout));
  std::string profile = app.profile_path();
  exit_program();
  Texts entries = SectionLines(profile, "Window");
  // Where the window is; its size as the window manager framed it.
  EXPECT_EQ(
      std::count_if(entries.begin(), entries.end(),
                    [](const std::string& e) { return e.rfind("Window1=U 200 100 ", 0) == 0; }),
      1)
      << ::testing::PrintToString(entries);

  // Started without /t this time, so the tunnel window can come from the saved layout and not from
  // the mode.
  ASSERT_NO_FATAL_FAILURE(start({"tarnwick", profile}));
  ASSERT_EQ(FrameList().size(), 1u);
  EXPECT_NE(TunnelFrame(), nullptr);
  exit_program();
}

}  // namespace
