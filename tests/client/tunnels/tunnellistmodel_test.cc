// The tunnel list without its window: which rows a profile gives, their
// texts, the status and byte totals worked out from a snapshot of the
// connection, the refresh state and the elapsed-time text.
#include "client/tunnels/tunnellistmodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using namespace setting;

// Works out tunnel rows from stored profiles and hand-made connection snapshots, with no window
// and no connection. The fixture writes profile text to a temporary file and loads it, so the
// stored entry format is tested as well; BuildTunnelRows then combines the profile, the global
// settings and a snapshot into cells. The later tests call the status, statistics, refresh and
// time functions directly. Connected(), Record() and Forward() build the snapshots: records give a
// tunnel's status and base byte totals, and forwards add its channels and their bytes.
class TunnelRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDefaultSettings(&profile_);
    RegisterDefaultSettings(&global_);
  }

  // Loads a profile file of the given text.
  void LoadProfile(const std::string& text) {
    kvtest::WriteTextFile(dir_.file("p.ssh"), text);
    // Load must return 0. A failure here leaves only this helper, so the calling test would go on
    // with whatever the profile holds.
    ASSERT_EQ(profile_.Load(dir_.file("p.ssh"), dir_.path()), 0);
  }

  std::vector<TunnelRow> Rows(const TunnelSnapshot& snapshot) const {
    return BuildTunnelRows(profile_, global_, snapshot);
  }

  // Declared before the two storages and so destroyed after them.
  kvtest::TempDir dir_;
  CConfigStorage profile_;
  CConfigStorage global_;
};

std::vector<std::string> Cells(const TunnelRow& row) {
  return std::vector<std::string>(row.cells, row.cells + kTunnelListColumns);
}

// Connected but without records, a tunnel reads "Not ready"; a default TunnelSnapshot gives "Not
// connected" instead. Tests add the records and forwards they need.
TunnelSnapshot Connected() {
  TunnelSnapshot snapshot;
  snapshot.connected = true;
  snapshot.has_connection_layer = true;
  return snapshot;
}

// The kind is 1 for a local tunnel, 2 for a remote one and 3 for X11, and a status of 1 means
// active. An X11 record has no ports or host of its own and is built with -1 and an empty text.
TunnelRecordInfo Record(int kind, int listen, const char* host, int target, int status,
                        uint64_t first = 0, uint64_t second = 0) {
  TunnelRecordInfo record;
  record.kind = kind;
  record.listen_port = listen;
  record.target_host = host;
  record.target_port = target;
  record.status = status;
  record.bytes_first = first;
  record.bytes_second = second;
  return record;
}

// The type counts from 0 where a record's kind counts from 1: 0 is local, 1 remote and 2 X11. The
// ports are texts here but numbers in a record, so matching the two has to convert.
ActiveForwardInfo Forward(int type, const char* listen, const char* host, const char* target,
                          int channel, uint64_t received = 0, uint64_t sent = 0) {
  ActiveForwardInfo forward;
  forward.type = type;
  forward.listen_port = listen;
  forward.target_host = host;
  forward.target_port = target;
  forward.channel_id = channel;
  // A channel id of -1 stands for a forward whose channel is not open yet. It has no byte counts,
  // but it still counts as a channel of its tunnel.
  forward.has_statistic = channel != -1;
  forward.received = received;
  forward.sent = sent;
  return forward;
}

TEST_F(TunnelRowsTest, FortySixStoredLocalEntriesGiveFortyFourRowsThenTheRemoteRows) {
  std::string text = "[Connection]\r\nHostName=example.org\r\n";
  text += "[Local Tunneling]\r\nNumberOfLocalTunnels=46\r\n";
  // The listening port carries the entry's number, so a row shows which entry it came from: L44
  // listens on 1044.
  for (int i = 1; i <= 46; i++) {
    text += "Forward" + std::to_string(i) + "=[v2]:tcp:" + std::to_string(1000 + i) +
            ":127.0.0.1:80::L" + std::to_string(i) + "\r\n";
  }
  text += "[Remote Tunneling]\r\nNumberOfRemoteTunnels=2\r\n";
  // A remote entry orders its fields differently from a local one: the listening port comes first
  // and the type stands just before the name.
  text += "Forward1=[v2]:2222:localhost:22:ftp:R1\r\nForward2=[v2]:2223:db:5432:tcp:R2\r\n";
  LoadProfile(text);

  std::vector<TunnelRow> rows = Rows(TunnelSnapshot());
  // 44 local rows plus 2 remote ones; that this equals the 46 stored local entries is chance. L45
  // and L46 are left out, so R1 follows L44 directly at index 44.
  ASSERT_EQ(rows.size(), 46u);
  EXPECT_EQ(Cells(rows[0]), (std::vector<std::string>{"L1", "<localhost>:1001", "127.0.0.1:80",
                                                      "tcp", "Not connected", "", ""}));
  EXPECT_EQ(rows[43].cells[0], "L44");
  EXPECT_EQ(rows[43].cells[1], "<localhost>:1044");
  EXPECT_EQ(Cells(rows[44]), (std::vector<std::string>{"R1", "example.org:2222", "localhost:22",
                                                       "ftp", "Not connected", "", ""}));
  EXPECT_EQ(Cells(rows[45]), (std::vector<std::string>{"R2", "example.org:2223", "db:5432", "tcp",
                                                       "Not connected", "", ""}));
}

TEST_F(TunnelRowsTest, ProtocolIsFtpOnlyForExactlyFtp) {
  // The comparison is exact: "FTP" in capitals is shown as tcp, and so is an unknown type such as
  // "http".
  LoadProfile(
      "[Local Tunneling]\r\nNumberOfLocalTunnels=3\r\n"
      "Forward1=[v2]:ftp:2121:h:21::a\r\n"
      "Forward2=[v2]:FTP:2122:h:21::b\r\n"
      "Forward3=[v2]:http:2123:h:80::c\r\n");
  std::vector<TunnelRow> rows = Rows(TunnelSnapshot());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].cells[3], "ftp");
  EXPECT_EQ(rows[1].cells[3], "tcp");
  EXPECT_EQ(rows[2].cells[3], "tcp");
}

TEST_F(TunnelRowsTest, TheX11RowFollowsForwardX11AndItsDisplay) {
  // An entry in the short form, without the [v2] mark, a type or a name, still gives a row.
  LoadProfile("[Local Tunneling]\r\nNumberOfLocalTunnels=1\r\nForward1=8080:h:80\r\n");
  EXPECT_EQ(Rows(TunnelSnapshot()).size(), 1u) << "no X11 row while ForwardX11 is off";

  TunnelSnapshot snapshot = Connected();
  // The record alone adds no row; the ForwardX11 setting decides that. The record only supplies
  // the status, here "Active" with no channels open.
  snapshot.records.push_back(Record(3, -1, "", -1, 1));
  profile_.SetBool(kForwardX11, true);
  std::vector<TunnelRow> rows = Rows(snapshot);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Cells(rows[1]), (std::vector<std::string>{"<x11>", "<localhost>:6000", "<x11>", "tcp",
                                                      "Active", "0", ""}));
  // The port is 6000 plus the display number, so display 3 gives 6003.
  profile_.SetInt(kX11Display, 3);
  EXPECT_EQ(Rows(snapshot)[1].cells[1], "<localhost>:6003");
}

TEST_F(TunnelRowsTest, RemoteHostTextHonoursClearHostnameAndIsCutAt256) {
  LoadProfile("[Remote Tunneling]\r\nNumberOfRemoteTunnels=1\r\nForward1=2222:localhost:22\r\n");
  profile_.SetString(kHostName, "server.example");
  EXPECT_EQ(Rows(TunnelSnapshot())[0].cells[1], "server.example:2222");

  // Only the host part is cut: 300 characters become 256, and the port is added afterwards, so it
  // is not lost.
  std::string long_host(300, 'h');
  profile_.SetString(kHostName, long_host.c_str());
  EXPECT_EQ(Rows(TunnelSnapshot())[0].cells[1], std::string(256, 'h') + ":2222");

  // Read from the global settings, not the profile. The long host name is still stored, but the
  // fixed text takes its place.
  global_.SetBool(kClearHostname, true);
  EXPECT_EQ(Rows(TunnelSnapshot())[0].cells[1], "Remote host:2222");
}

TEST_F(TunnelRowsTest, ChannelsAndStatisticsCellsFollowStatusAndTotals) {
  LoadProfile(
      "[Local Tunneling]\r\nNumberOfLocalTunnels=4\r\n"
      "Forward1=[v2]:tcp:8001:h:80::active-zero\r\n"
      "Forward2=[v2]:tcp:8002:h:80::active-bytes\r\n"
      "Forward3=[v2]:tcp:8003:h:80::failed-bytes\r\n"
      "Forward4=[v2]:tcp:8004:h:80::not-ready\r\n");
  TunnelSnapshot snapshot = Connected();
  // The first total of port 8002 does not fit in 32 bits, so a narrower type anywhere on the way
  // to the cell would show. Port 8004 gets no record and therefore reads "Not ready".
  snapshot.records = {Record(1, 8001, "h", 80, 1), Record(1, 8002, "h", 80, 1, 5000000000u, 7),
                      Record(1, 8003, "h", 80, 0, 3, 4)};
  // Port 8002 has two forwards, one still without a channel, so its cell shows 2. The open one
  // received 1 and sent 2, which gives 5000000000 + 2 and 7 + 1. Port 8003 has an open forward
  // too, but its status is failed, so its channel cell stays empty while its bytes are still
  // shown.
  snapshot.forwards = {Forward(0, "8002", "h", "80", 4, 1, 2), Forward(0, "8002", "h", "80", -1),
                       Forward(0, "8003", "h", "80", 5)};
  std::vector<TunnelRow> rows = Rows(snapshot);
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    const char* status;
    const char* channels;
    const char* statistics;
  } const expected[] = {
      {"Active", "0", ""},  // a record of 0/0 shows no statistics
      {"Active", "2", "5000000002/8"},
      {"Failed", "", "3/4"},
      {"Not ready", "", ""},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].cells[0]);
    EXPECT_EQ(rows[i].cells[4], expected[i].status);
    EXPECT_EQ(rows[i].cells[5], expected[i].channels);
    EXPECT_EQ(rows[i].cells[6], expected[i].statistics);
  }
}

TEST(TunnelStatus, CodesAndTexts) {
  // Codes outside -1 to 2 give "?" rather than an empty cell.
  const struct {
    int code;
    const char* text;
  } texts[] = {{-1, "Not connected"}, {0, "Failed"}, {1, "Active"},
               {2, "Not ready"},      {3, "?"},      {-2, "?"}};
  for (const auto& t : texts) EXPECT_EQ(GetTunnelStatusText(t.code), t.text) << t.code;

  TunnelSnapshot snapshot = Connected();
  // The duplicate tunnel on port 9000 is stored as failed first and active second, so the result
  // shows which record was taken.
  snapshot.records = {Record(1, 8080, "web", 80, 1), Record(1, 8081, "web", 80, 0),
                      Record(1, 8082, "web", 80, 7), Record(2, 2222, "localhost", 22, 1),
                      Record(1, 9000, "dup", 90, 0), Record(1, 9000, "dup", 90, 1)};
  // A tunnel matches a record when the kind, both ports and the host agree. "08080" equals 8080 as
  // a number, while "8080x" is not a number and finds nothing. With no match the answer is 2, not
  // ready.
  const struct {
    int kind;
    const char* listen;
    const char* host;
    const char* port;
    int status;
  } cases[] = {
      {1, "8080", "web", "80", 1},
      {1, "08080", "web", "080", 1},  // ports meet as numbers
      {1, "8081", "web", "80", 0},
      {1, "8082", "web", "80", 0},  // any status but 1 failed
      {1, "8080", "Web", "80", 2},  // the host text exactly
      {1, "8080", "web", "81", 2},
      {1, "8080x", "web", "80", 2},
      {2, "8080", "web", "80", 2},  // another kind
      {2, "2222", "localhost", "22", 1},
      {1, "9000", "dup", "90", 0},  // the first match decides
      {3, "", "", "", 2},           // no X11 record
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetTunnelStatus(snapshot, c.kind, "r", c.listen, c.host, c.port), c.status)
        << c.kind << " " << c.listen << " " << c.host << ":" << c.port;
    // The same questions without a connection all give -1, whatever the tunnel.
    EXPECT_EQ(GetTunnelStatus(TunnelSnapshot(), c.kind, "r", c.listen, c.host, c.port), -1);
  }
  // X11 records are found by their kind alone, as the empty ports and host of the call show.
  snapshot.records.push_back(Record(3, -1, "", -1, 0));
  snapshot.records.push_back(Record(3, -1, "", -1, 1));
  EXPECT_EQ(GetTunnelStatus(snapshot, 3, "r", "", "", ""), 0) << "the first X11 record decides";
}

TEST(TunnelStatistics, ForwardsOfTheKindAddCrosswiseToTheRecord) {
  TunnelSnapshot snapshot = Connected();
  // The totals differ in size from kind to kind and the forwards' byte counts are all different,
  // so a sum that includes the wrong record or forward cannot match by accident.
  snapshot.records = {Record(1, 8080, "web", 80, 1, 100, 200),
                      Record(2, 2222, "localhost", 22, 1, 1000, 2000),
                      Record(3, -1, "", -1, 1, 10000, 20000)};
  snapshot.forwards = {
      Forward(0, "8080", "web", "80", 1, 3, 5),      // local, open
      Forward(0, "8080", "web", "80", -1),           // local, no channel yet
      Forward(1, "8080", "web", "80", 2, 7, 11),     // remote type on local ports
      Forward(0, "8080", "other", "80", 3, 13, 17),  // another host
      Forward(1, "2222", "localhost", "22", 4, 19, 23),
      Forward(2, "", "", "", 5, 29, 31),
      Forward(2, "6010", "x", "1", 6, 37, 41),
  };
  // Bytes sent are added to the first total and bytes received to the second. For port 8080 that
  // is 100 + 5 and 200 + 3, with a count of 2 because the forward without a channel counts too.
  // Kind 3 takes in both type 2 forwards whatever their ports and host, giving 10072 and 20066.
  const struct {
    int kind;
    const char* listen;
    const char* host;
    const char* port;
    int count;
    int64_t first, second;
  } cases[] = {
      {1, "8080", "web", "80", 2, 100 + 5, 200 + 3},
      {1, "08080", "web", "0080", 2, 100 + 5, 200 + 3},
      {2, "2222", "localhost", "22", 1, 1000 + 23, 2000 + 19},
      {2, "8080", "web", "80", 1, 11, 7},  // type 1 is kind 2, no record
      {3, "", "", "", 2, 10000 + 31 + 41, 20000 + 29 + 37},
      {1, "9999", "web", "80", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.listen + " " + c.host);
    int64_t first = 0;
    int64_t second = 0;
    EXPECT_EQ(GetTunnelStatistics(snapshot, c.kind, "r", c.listen, c.host, c.port, &first, &second),
              c.count);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }

  // Without a connection, or without a connection layer, nothing is added.
  int64_t first = 1;
  int64_t second = 2;
  EXPECT_EQ(GetTunnelStatistics(TunnelSnapshot(), 1, "r", "8080", "web", "80", &first, &second),
            -1);
  // Connected but without the layer, the count is 0; without a connection it was -1. A caller can
  // tell the two apart, and both leave the totals as they were.
  snapshot.has_connection_layer = false;
  EXPECT_EQ(GetTunnelStatistics(snapshot, 1, "r", "8080", "web", "80", &first, &second), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

TEST(TunnelRefreshState, RequestsDuringARefreshRunOneExtraPassAndRebuildWins) {
  // State 0 is idle, 1 a pass running, 2 a pass running with a plain one asked for, and 3 the same
  // with a rebuild. Requests merge into one, and a later plain request does not lower 3 to 2.
  const struct {
    std::vector<bool> requests;  // refreshes asked for while the first pass runs
    int state_after_requests;
    bool extra_rebuild;
  } cases[] = {
      {{false}, 2, false},      {{false, false, false}, 2, false},
      {{true}, 3, true},        {{false, true, false}, 3, true},
      {{true, false}, 3, true},
  };
  for (const auto& c : cases) {
    TunnelRefreshState state;
    ASSERT_TRUE(state.Begin(false));
    EXPECT_EQ(state.state(), 1);
    // Begin() returning false tells the caller not to start: the pass already running will take
    // the request over.
    for (bool rebuild : c.requests) EXPECT_FALSE(state.Begin(rebuild));
    EXPECT_EQ(state.state(), c.state_after_requests);
    // Set to the opposite of the expected answer, so the check below passes only if Again() really
    // writes it.
    bool rebuild = !c.extra_rebuild;
    EXPECT_TRUE(state.Again(&rebuild));
    EXPECT_EQ(rebuild, c.extra_rebuild);
    EXPECT_EQ(state.state(), 1);
    // The extra pass used up the merged request, so the state returns to 0 and a new Begin() is
    // accepted.
    EXPECT_FALSE(state.Again(&rebuild)) << "one extra pass only";
    EXPECT_EQ(state.state(), 0);
    EXPECT_TRUE(state.Begin(true)) << "idle again";
  }

  TunnelRefreshState quiet;
  ASSERT_TRUE(quiet.Begin(true));
  bool rebuild = true;
  // With no request during the pass there is no second one, even though the first was itself a
  // rebuild.
  EXPECT_FALSE(quiet.Again(&rebuild));
  EXPECT_EQ(quiet.state(), 0);
}

TEST(TunnelElapsedTime, HoursRunPastTwoDigits) {
  // The hours grow past two digits instead of wrapping into days: 360000 seconds are 100 hours.
  // 3723 is 3600 + 2 * 60 + 3, giving 01:02:03, and a negative time is shown as zero.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "00:00:00"},
               {59, "00:00:59"},
               {3723, "01:02:03"},
               {86399, "23:59:59"},
               {360000, "100:00:00"},
               {-5, "00:00:00"},
               {3600LL * 12345 + 61, "12345:01:01"}};
  for (const auto& c : cases) EXPECT_EQ(FormatElapsedTime(c.seconds), c.text) << c.seconds;
}

}  // namespace
