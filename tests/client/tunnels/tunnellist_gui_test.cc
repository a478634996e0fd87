// The tunnel list's window without a connection: rows appended with
// ListInsertRow, updated in place while they match their tunnels, and
// built again when tunnels are removed, reordered or added; every row
// reads "Not connected" and the X11 row follows its setting.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/tunnels/tunnellist_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using Texts = std::vector<std::string>;

// Puts real list controls in a visible frame and reads their cells back. The fixture creates the
// default settings before the frame and frees them after it, since the tunnel list reads the
// profile while it lives. One test drives ListInsertRow on a plain list, one changes the profile
// and lets the list's own timer pick the change up, and one calls UpdateRow directly. The rebuild
// count tells a write in place from a new build, which the cell texts alone would not show.
class TunnelListWindow : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    InitDefaultSettings();
    frame_ = new wxFrame(nullptr, wxID_ANY, "tunnel list", wxDefaultPosition, wxSize(900, 300));
    frame_->Show();
  }
  void TearDown() override {
    frame_->Destroy();
    // Destroy() on a frame only queues its deletion, which the event loop carries out later. The
    // condition stays false so that the loop runs for the full 50 ms, and the windows can go
    // before the settings they read are freed.
    kvtest::PumpUntil([] { return false; }, 50);
    FreeGlobalSettings();
  }

  // Each entry needs five texts: type, listening port, target host, target port and name. A failed
  // ASSERT leaves only this helper, not the test that called it.
  static void AddTunnels(bool local, const std::vector<Texts>& tunnels) {
    for (const Texts& t : tunnels)
      ASSERT_EQ(1, GetSettings()->WriteTunnelSetting(local, t[0].c_str(), t[1].c_str(),
                                                     t[2].c_str(), t[3].c_str(), "", t[4].c_str()));
  }
  // Removes every tunnel entry of the direction.
  static void ClearTunnels(bool local) {
    int first = local ? setting::kFirstLocalTunnel : setting::kFirstRemoteTunnel;
    // The entries have consecutive ids, at most 44 for a direction. The loop stops early at the
    // first id that RemoveSetting refuses.
    for (int id = first; id < first + 44 && GetSettings()->RemoveSetting(id); ++id) {
    }
    GetSettings()->SetInt(local ? setting::kNumberOfLocalTunnels : setting::kNumberOfRemoteTunnels,
                          0);
  }
  static Texts Names(const CTunnelList& list) {
    Texts names;
    for (long row = 0; row < list.GetItemCount(); ++row) names.push_back(list.RowTexts(row)[0]);
    return names;
  }

  // Owned by wxWidgets and released through Destroy(), so it must not be deleted here. The lists
  // are its children and go with it.
  wxFrame* frame_ = nullptr;
};

TEST_F(TunnelListWindow, InsertRowAppendsOrReplacesAndLeavesOnlyTheNewRowSelected) {
  auto* list = new CListCtrlBase(frame_, wxID_ANY);
  list->AppendColumn("a");
  list->AppendColumn("b");
  // The rows run in order on one list, each starting from what the one before left, so they cannot
  // be rearranged. Index 7, for example, is past the end of a list of two and therefore lands in
  // row 2.
  struct Case {
    long index;
    Texts texts;
    long expected_row;
    Texts expected_names;  // column 0 of every row afterwards
  };
  const Case cases[] = {
      {-1, {"one", "1"}, 0, {"one"}},
      {-1, {"two", "2"}, 1, {"one", "two"}},
      {0, {"first", "F"}, 0, {"first", "two"}},           // replaces row 0
      {7, {"three", "3"}, 2, {"first", "two", "three"}},  // past the end: appended
      {1, {}, -1, {"first", "three"}},  // no text: row 1 deleted, nothing inserted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_names.size());
    EXPECT_EQ(ListInsertRow(list, c.index, 42, c.texts), c.expected_row);
    Texts names;
    for (long row = 0; row < list->GetItemCount(); ++row)
      names.push_back(std::string(list->GetItemText(row, 0).utf8_str()));
    EXPECT_EQ(names, c.expected_names);
    // With -1 there is no new row whose texts, data and selection could be checked.
    if (c.expected_row < 0) continue;
    EXPECT_EQ(list->GetItemText(c.expected_row, 1).utf8_string(), c.texts[1]);
    EXPECT_EQ(list->GetItemData(c.expected_row), 42u);
    // The rows inserted earlier were selected in their turn, so a count of one shows that the old
    // selection was cleared.
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    EXPECT_EQ(list->GetSelectedIndex(), c.expected_row);
    EXPECT_EQ(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), c.expected_row);
  }
}

TEST_F(TunnelListWindow, RowsFollowTheProfileAndAreBuiltAgainOnlyWhenTheyNoLongerMatch) {
  // The remote row below shows the host name only while this is off; switching it on later changes
  // one cell without touching any tunnel.
  GetGlobalSettings()->SetBool(setting::kClearHostname, false);
  GetSettings()->SetString(setting::kHostName, "far.example");
  GetSettings()->SetBool(setting::kForwardX11, false);
  GetSettings()->SetInt(setting::kX11Display, 0);
  AddTunnels(true,
             {{"tcp", "8080", "web.lan", "80", "web"}, {"ftp", "2121", "files", "21", "ftp"}});
  AddTunnels(false, {{"tcp", "9000", "127.0.0.1", "22", "back"}});
  auto* list = new CTunnelList(frame_);
  frame_->SendSizeEvent();
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(list->RowTexts(0),
            (Texts{"web", "<localhost>:8080", "web.lan:80", "tcp", "Not connected", "", ""}));
  EXPECT_EQ(list->RowTexts(1),
            (Texts{"ftp", "<localhost>:2121", "files:21", "ftp", "Not connected", "", ""}));
  EXPECT_EQ(list->RowTexts(2),
            (Texts{"back", "far.example:9000", "127.0.0.1:22", "tcp", "Not connected", "", ""}));
  EXPECT_FALSE(list->IsConnected());
  kvtest::SaveScreenshot("not-connected");

  // Unchanged tunnels: the timer's refreshes write in place.
  int rebuilds = list->rebuild_count();
  // Three refresh periods pass, enough for a needless rebuild by the timer to show in the count.
  kvtest::PumpUntil([] { return false; }, 3 * CTunnelList::kRefreshMs);
  EXPECT_EQ(list->rebuild_count(), rebuilds);
  // A changed cell other than the first is written in place too.
  GetGlobalSettings()->SetBool(setting::kClearHostname, true);
  // Called directly, so the new text can be checked at once without waiting for the timer. The
  // name in column 0 is unchanged, so the row still matches its tunnel.
  list->RefreshTunnels(false);
  EXPECT_EQ(list->RowTexts(2)[1], "Remote host:9000");
  EXPECT_EQ(list->rebuild_count(), rebuilds);

  struct Step {
    const char* what;
    std::vector<Texts> local;  // the local tunnels afterwards
    bool x11;
    Texts names;
  };
  const Step steps[] = {
      {"one removed: the surplus row goes",
       {{"tcp", "8080", "web.lan", "80", "web"}},
       false,
       {"web", "back"}},
      {"reordered",
       {{"tcp", "2222", "b", "22", "ssh"}, {"tcp", "8080", "web.lan", "80", "web"}},
       false,
       {"ssh", "web", "back"}},
      {"X11 switched on",
       {{"tcp", "2222", "b", "22", "ssh"}, {"tcp", "8080", "web.lan", "80", "web"}},
       true,
       {"ssh", "web", "back", "<x11>"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ClearTunnels(true);
    AddTunnels(true, step.local);
    GetSettings()->SetBool(setting::kForwardX11, step.x11);
    // The loop is not pumped between clearing the tunnels and this line, so the timer cannot fire
    // on a half-written profile and the count still belongs to the previous step.
    rebuilds = list->rebuild_count();
    // Within one refresh period and then some.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return Names(*list) == step.names; }, 2000))
        << ::testing::PrintToString(Names(*list));
    EXPECT_GT(list->rebuild_count(), rebuilds);
    // Back to 0, idle: no refresh is left running or waiting.
    EXPECT_EQ(list->refresh_state(), 0);
  }
  EXPECT_EQ(list->RowTexts(3),
            (Texts{"<x11>", "<localhost>:6000", "<x11>", "tcp", "Not connected", "", ""}));
}

TEST_F(TunnelListWindow, UpdateRowRefusesAMissingOrDifferentRowAndWritesOnlyOtherCells) {
  // The default profile has no tunnels, so the list starts empty and the row is put in by hand.
  // The event loop is not pumped in this test, so no timer refresh can replace that row with what
  // the profile says.
  auto* list = new CTunnelList(frame_);
  ASSERT_EQ(list->GetItemCount(), 0);
  ASSERT_EQ(ListInsertRow(list, -1, 0, {"a", "1", "2", "tcp", "Active", "0", ""}), 0);
  EXPECT_FALSE(list->UpdateRow(1, {"a", "x"}));  // no such row
  EXPECT_FALSE(list->UpdateRow(0, {"b", "x"}));  // another tunnel
  // The refused call carried another name in column 0 and must not have written its second cell
  // either.
  EXPECT_EQ(list->RowTexts(0)[1], "1");
  // The name matches, so the update is accepted: the target, status, channel and statistics cells
  // change, and two of them pass between empty and filled.
  EXPECT_TRUE(list->UpdateRow(0, {"a", "1", "3", "tcp", "Failed", "", "5/6"}));
  EXPECT_EQ(list->RowTexts(0), (Texts{"a", "1", "3", "tcp", "Failed", "", "5/6"}));
}

}  // namespace
