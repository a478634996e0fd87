// The connection's tunnel services in the running program against the
// fixture sshd: the snapshot the tunnel list reads (records, live
// forwarded connections and their byte counts while curl fetches a file
// through a local tunnel to a python3 HTTP server), remote tunnel
// requests from a window while the start-up chain still waits for the
// server, each getting its own answer, and tunnels edited and removed in
// the settings, which the running connection keeps until the next login.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "client/settings/settingscatalogue.h"
#include "client/settings/userdirs.h"
#include "client/settingsdlg/tunnelpage.h"
#include "client/tunnels/tunnellistmodel.h"
#include "platform/winprofile.h"
#include "tests/client/session/sshforward_test_support.h"
#include "tests/client/session/tunnels_peer_support.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using kvtest::PumpUntil;

// The terminal frame of the program with a hook that runs once when the
// connection comes up: after the application asked for the profile's
// tunnels, before any answer of the server can have arrived.
class HookedTerminal : public CFrameTerminal {
 public:
  int OnConnected() override {
    if (on_connected) {
      std::function<void()> hook = std::move(on_connected);
      on_connected = nullptr;
      hook();
    }
    return CFrameTerminal::OnConnected();
  }
  inline static std::function<void()> on_connected;
};

CMainFrame* MakeHookedTerminal(const wxPoint& pos, const wxSize& size, bool default_size) {
  auto* frame = new HookedTerminal();
  if (!frame->Create(nullptr, kTitleBaseTerminal, pos, size, default_size)) {
    frame->Destroy();
    return nullptr;
  }
  return frame;
}

TunnelSnapshot Snapshot() {
  TunnelSnapshot snapshot;
  if (ClientConnection* c = CSshClientApp::Get().connection().current())
    c->GetTunnelSnapshot(&snapshot);
  return snapshot;
}

std::vector<TunnelRecordInfo> RecordsOfKind(const TunnelSnapshot& snapshot, int kind) {
  std::vector<TunnelRecordInfo> out;
  for (const TunnelRecordInfo& r : snapshot.records)
    if (r.kind == kind) out.push_back(r);
  return out;
}

// Whether a connection to the loopback port gets its bytes echoed; a
// refused connection is tried again for a while (a remote listener is up
// only once the server has taken the request).
bool Echoes(const std::string& port, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    forwardtest::TcpClient client(port);
    if (!PumpUntil([&] { return client.done; }, 10000)) return false;
    if (client.end) {
      client.end->Write(text);
      return PumpUntil([&] { return client.end->received == text; }, 10000);
    }
    PumpUntil([] { return false; }, 50);
  }
  return false;
}

class TunnelConnection : public tarnwicktest::TarnwickSuite {
 protected:
  void TearDown() override {
    tarnwicktest::TarnwickSuite::TearDown();
    HookedTerminal::on_connected = nullptr;
    if (!FrameList().empty() || CSshClientApp::Get().connection().current()) ExitClient();
  }

  // The profile's tunnels are written after the program started and
  // before its posted Connect runs.
  static void AddTunnel(bool local, const std::string& listen, const std::string& target_port,
                        const char* name) {
    ASSERT_EQ(GetGlobalSettings()->WriteTunnelSetting(local, "tcp", listen.c_str(), "127.0.0.1",
                                                      target_port.c_str(), "", name),
              1);
  }

  kvtest::TempDir dir_;
};

TEST_F(TunnelConnection, LiveTotalsGrowWhileCurlFetchesThroughALocalTunnel) {
  const size_t kSize = 3 * 1024 * 1024;
  const std::string body = tunneltest::Body(kSize);
  kvtest::WriteTextFile(dir_.file("payload.bin"), body, 0644);
  nettest::Child http({"python3", "-c", nettest::kPacedHttpServerScript, dir_.path()});
  ASSERT_TRUE(PumpUntil(
      [&] {
        http.Poll();
        return http.output().find('\n') != std::string::npos;
      },
      15000))
      << http.output();
  const std::string target = http.output().substr(0, http.output().find('\n'));
  const std::string listen = std::to_string(kvtest::FreeLoopbackPort());

  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(AddTunnel(true, listen, target, "web"));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());

  auto totals = [&](const TunnelSnapshot& snapshot, int64_t* first, int64_t* second) {
    *first = *second = 0;
    return GetTunnelStatistics(snapshot, 1, "", listen, "127.0.0.1", target, first, second);
  };
  TunnelSnapshot before = Snapshot();
  ASSERT_TRUE(before.connected && before.has_connection_layer);
  ASSERT_EQ(RecordsOfKind(before, 1).size(), 1u);
  EXPECT_EQ(GetTunnelStatus(before, 1, "", listen, "127.0.0.1", target), 1);
  ClientConnection* connection = CSshClientApp::Get().connection().current();
  EXPECT_TRUE(connection->HasTunnel(1, std::stoi(listen)));
  EXPECT_FALSE(connection->HasTunnel(2, std::stoi(listen)));
  EXPECT_FALSE(connection->HasTunnel(1, std::stoi(target)));
  const int sessions = connection->GetSessionCount();
  EXPECT_GE(sessions, 1) << "the terminal's session";
  connection->AddConnectionHold();
  EXPECT_EQ(connection->GetSessionCount(), sessions + 1);
  connection->ReleaseConnectionHold();
  EXPECT_EQ(connection->GetSessionCount(), sessions);
  int64_t first = -1, second = -1;
  EXPECT_EQ(totals(before, &first, &second), 0);
  EXPECT_EQ(first + second, 0);

  const std::string out = dir_.file("got.bin");
  nettest::Child curl({"curl", "-sS", "--max-time", "60", "--limit-rate", "2M", "-o", out, "-w",
                       "%{size_request}", "http://127.0.0.1:" + listen + "/payload.bin"});
  // Samples while the forwarded connection is open: the tunnel's second
  // total (what came from the server) grows from refresh to refresh, from
  // the open channel's statistic alone (the record counts closed channels).
  std::vector<int64_t> samples;
  bool ended = false;
  while (!ended) {
    ended = PumpUntil([&] { return curl.Poll(); }, 300);
    TunnelSnapshot now = Snapshot();
    if (totals(now, &first, &second) != 1 || now.forwards.empty()) continue;
    if (now.forwards[0].channel_id == -1 || second == 0) continue;
    EXPECT_EQ(RecordsOfKind(now, 1)[0].bytes_second, 0u);
    if (!ended) samples.push_back(second);
  }
  EXPECT_EQ(curl.exit_status(), 0) << curl.output();
  EXPECT_TRUE(kvtest::ReadTextFile(out) == body) << "the file differs";
  ASSERT_GE(samples.size(), 3u) << "too few refreshes during the transfer";
  for (size_t i = 1; i < samples.size(); ++i)
    EXPECT_GT(samples[i], samples[i - 1]) << "sample " << i;

  // The channel closes; its counts move to the record.
  ASSERT_TRUE(PumpUntil(
      [&] {
        TunnelSnapshot now = Snapshot();
        return totals(now, &first, &second) == 0 && RecordsOfKind(now, 1)[0].bytes_second > 0;
      },
      10000));
  const int64_t request_length = std::stoll(curl.output());
  ASSERT_GT(request_length, 0);
  TunnelRecordInfo record = RecordsOfKind(Snapshot(), 1)[0];
  EXPECT_GE(record.bytes_second, kSize);
  EXPECT_GE(record.bytes_first, static_cast<uint64_t>(request_length));
  EXPECT_EQ(second, static_cast<int64_t>(record.bytes_second));
  EXPECT_EQ(first, static_cast<int64_t>(record.bytes_first));
  EXPECT_GE(second, samples.back());
}

TEST_F(TunnelConnection, ALocalTunnelOnAPortAnotherProgramHoldsIsReportedWithTheReason) {
  // Another program listens on the tunnel's port.
  forwardtest::TcpServer holder("", "", true);
  ASSERT_FALSE(holder.port().empty());
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(AddTunnel(true, holder.port(), "7", "taken"));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  // The box is shown from the GUI thread's queue.
  ASSERT_TRUE(PumpUntil([&] { return boxes_.PendingTasks() > 0; }, 10000));
  ASSERT_TRUE(boxes_.PumpUntilShown(boxes_.shown.size() + 1));
  const MessageBoxRequest& box = boxes_.shown.back().request;
  EXPECT_EQ("Failed to create a local tunnel " + holder.port() +
                ":127.0.0.1:7: Address already in use",
            box.text);
  EXPECT_EQ("Local Tunnel", box.caption);
  EXPECT_EQ(4003, box.help_context);
  EXPECT_EQ(GetTunnelStatus(Snapshot(), 1, "", holder.port(), "127.0.0.1", "7"), 0);
}

TEST_F(TunnelConnection, AWindowRequestDuringTheStartupChainGetsItsOwnAnswer) {
  forwardtest::TcpServer echo("", "", true);
  ASSERT_FALSE(echo.port().empty());
  frame_factory_ = MakeHookedTerminal;
  ASSERT_NO_FATAL_FAILURE(StartClient());
  const std::string first = std::to_string(kvtest::FreeLoopbackPort());
  std::string second;
  do second = std::to_string(kvtest::FreeLoopbackPort());
  while (second == first);
  // The test account may not listen on a privileged port.
  const std::string taken = "1000";
  ASSERT_NO_FATAL_FAILURE(AddTunnel(false, first, echo.port(), "one"));
  ASSERT_NO_FATAL_FAILURE(AddTunnel(false, second, echo.port(), "two"));

  // The window adds a third and asks for it at once, while the chain waits
  // for the server's answer to the first.
  size_t records_at_hook = 0;
  HookedTerminal::on_connected = [&] {
    records_at_hook = RecordsOfKind(Snapshot(), 2).size();
    CConfigStorage* settings = GetGlobalSettings();
    const int index = settings->GetInt(setting::kNumberOfRemoteTunnels);
    AddTunnel(false, taken, echo.port(), "three");
    CSshClientApp::Get().connection().StartRemoteTunnel(index);
  };
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  EXPECT_EQ(records_at_hook, 1u) << "the chain asks one at a time";

  auto failure_boxes = [&] {
    int n = 0;
    for (const auto& shown : boxes_.shown)
      if (shown.request.text.find(taken) != std::string::npos) ++n;
    return n;
  };
  auto status_of = [&](const TunnelSnapshot& s, const std::string& port) {
    return GetTunnelStatus(s, 2, "", port, "127.0.0.1", echo.port());
  };
  ASSERT_TRUE(PumpUntil([&] { return status_of(Snapshot(), taken) == 0; }, 10000)) << sshd_->log();
  EXPECT_TRUE(Echoes(first, "first"));
  EXPECT_TRUE(Echoes(second, "second"));
  PumpUntil([] { return false; }, 300);
  // Boxes shown without waiting are posted to the GUI thread: run them.
  while (boxes_.PendingTasks() > 0) ASSERT_TRUE(boxes_.PumpUntilShown(boxes_.shown.size() + 1));

  TunnelSnapshot snapshot = Snapshot();
  std::vector<TunnelRecordInfo> remote = RecordsOfKind(snapshot, 2);
  ASSERT_EQ(remote.size(), 3u) << "each tunnel asked for once";
  EXPECT_EQ(status_of(snapshot, first), 1);
  EXPECT_EQ(status_of(snapshot, second), 1);
  // The echoed connections have closed: their bytes are in the records,
  // both ways at least what was echoed.
  auto closed_bytes = [&](const std::string& port, uint64_t length) {
    return PumpUntil(
        [&] {
          for (const TunnelRecordInfo& r : RecordsOfKind(Snapshot(), 2))
            if (std::to_string(r.listen_port) == port)
              return r.bytes_first >= length && r.bytes_second >= length;
          return false;
        },
        10000);
  };
  EXPECT_TRUE(closed_bytes(first, 5));
  EXPECT_TRUE(closed_bytes(second, 6));
  EXPECT_EQ(failure_boxes(), 1);
  ASSERT_FALSE(boxes_.shown.empty());
  EXPECT_NE(boxes_.shown.back().request.text.find(taken), std::string::npos);
}

// A connection to the loopback port is refused (nothing listens there).
bool Refused(const std::string& port) {
  forwardtest::TcpClient client(port);
  return PumpUntil([&] { return client.done; }, 10000) && !client.end;
}

// Distinct free loopback ports.
std::vector<std::string> FreePorts(size_t count) {
  std::vector<std::string> ports;
  while (ports.size() < count) {
    std::string port = std::to_string(kvtest::FreeLoopbackPort());
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

// Edits the first row of a direction's tunnels to listen on new_port and
// removes the second, through the settings page's model; the modes the
// dialog was run in.
std::vector<int> EditFirstRemoveSecond(bool local, const std::string& new_port,
                                       const std::string& new_name) {
  std::vector<int> modes;
  TunnelPageModel page(local);
  page.SetDialogRunner([&](int mode, TcpForwardValues* values) {
    modes.push_back(mode);
    values->listen_port = new_port;
    values->name = new_name;
    return true;
  });
  std::vector<TunnelPageMessage> refusals;
  page.SetMessageSink([&](const TunnelPageMessage& m) { refusals.push_back(m); });
  page.Load(*GetGlobalSettings());
  EXPECT_EQ(page.rows().size(), 2u);
  page.SelectOnly(0);
  EXPECT_TRUE(page.Edit());
  page.SelectOnly(1);
  page.Remove();
  page.Save(GetGlobalSettings());
  EXPECT_TRUE(refusals.empty());
  return modes;
}

TEST_F(TunnelConnection, EditedAndRemovedTunnelsTakeEffectAtTheNextLogin) {
  forwardtest::TcpServer echo("", "", true);
  ASSERT_FALSE(echo.port().empty());
  const std::vector<std::string> ports = FreePorts(6);
  const std::string &local_a = ports[0], &local_b = ports[1], &remote_c = ports[2],
                    &remote_d = ports[3], &local_new = ports[4], &remote_new = ports[5];
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(AddTunnel(true, local_a, echo.port(), "la"));
  ASSERT_NO_FATAL_FAILURE(AddTunnel(true, local_b, echo.port(), "lb"));
  ASSERT_NO_FATAL_FAILURE(AddTunnel(false, remote_c, echo.port(), "rc"));
  ASSERT_NO_FATAL_FAILURE(AddTunnel(false, remote_d, echo.port(), "rd"));
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  for (const std::string& port : {local_a, local_b, remote_c, remote_d})
    ASSERT_TRUE(Echoes(port, "before " + port)) << port;

  EXPECT_EQ(EditFirstRemoveSecond(true, local_new, "la2"), std::vector<int>{kTcpForwardEditLocal});
  EXPECT_EQ(EditFirstRemoveSecond(false, remote_new, "rc2"),
            std::vector<int>{kTcpForwardEditRemote});
  CSshClientApp& app = CSshClientApp::Get();
  ASSERT_FALSE(app.profile_path().empty());
  ASSERT_TRUE(app.OnCommand(kCmdSaveSettings));

  // The file read back holds the edited entries and nothing else.
  CConfigStorage stored;
  RegisterDefaultSettings(&stored);
  ASSERT_EQ(stored.Load(app.profile_path(), GetUserDirectory(kUserDirBase)), 0);
  const struct {
    bool local;
    const std::string& listen;
    const char* name;
  } kept[] = {{true, local_new, "la2"}, {false, remote_new, "rc2"}};
  for (const auto& k : kept) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(
        stored.GetInt(k.local ? setting::kNumberOfLocalTunnels : setting::kNumberOfRemoteTunnels),
        1);
    std::string listen, host, port, name;
    ASSERT_EQ(stored.ReadTunnelSetting(k.local, 0, nullptr, &listen, &host, &port, nullptr, &name),
              1);
    EXPECT_EQ(listen, k.listen);
    EXPECT_EQ(host + ":" + port, "127.0.0.1:" + echo.port());
    EXPECT_EQ(name, k.name);
  }
  platform::IniDocument file;
  file.Parse(kvtest::ReadTextFile(app.profile_path()));
  for (const char* section : {"Local Tunneling", "Remote Tunneling"}) {
    std::vector<std::string> keys = file.KeyNames(section);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Forward2"), 0) << section;
  }

  // The running connection keeps its listeners; the list shows the edited
  // rows not ready and the removed ones no more.
  for (const std::string& port : {local_a, local_b, remote_c, remote_d})
    EXPECT_TRUE(Echoes(port, "still " + port)) << port;
  EXPECT_TRUE(Refused(local_new));
  std::vector<TunnelRow> rows =
      BuildTunnelRows(*GetGlobalSettings(), *GetGlobalSettings(), Snapshot());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells[0], "la2");
  EXPECT_EQ(rows[0].cells[1], "<localhost>:" + local_new);
  EXPECT_EQ(rows[0].cells[4], "Not ready");
  EXPECT_EQ(rows[1].cells[0], "rc2");
  EXPECT_EQ(rows[1].cells[4], "Not ready");

  // A new login serves the new ports and not the old.
  boxes_.answer = IDOK;
  app.OnCommand(kCmdDisconnect);
  ASSERT_TRUE(PumpUntil([&] { return app.connection().current() == nullptr; }, 15000));
  app.connection().SetConnectDialogRunnerForTesting(
      [](std::string*, std::string*, long*, std::string*) { return true; });
  app.OnCommand(kCmdConnect);
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  EXPECT_TRUE(Echoes(local_new, "after"));
  EXPECT_TRUE(Echoes(remote_new, "after"));
  for (const std::string& port : {local_a, local_b, remote_c, remote_d})
    EXPECT_TRUE(Refused(port)) << port;
  rows = BuildTunnelRows(*GetGlobalSettings(), *GetGlobalSettings(), Snapshot());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].cells[4], "Active");
  EXPECT_EQ(rows[1].cells[4], "Active");
}

}  // namespace
