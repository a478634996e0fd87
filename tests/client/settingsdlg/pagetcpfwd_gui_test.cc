// The tunnel pages under X, with the real Forwarded Connection dialog: the
// columns and texts of each direction, stored types shown and saved as
// "tcp" or "ftp", Add's refusals (the same listen port text, the 45th
// tunnel) owned by the page, Edit by a double click with the real mouse,
// the selection after Remove, and saving an empty list.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settingsdlg/pagetcpfwd_wx.h"
#include "client/tunnels/tcpforward_wx.h"
#include "tests/client/settingsdlg/listcolumns_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

// All fields are text, as the settings store takes them. The tests fill this by position, name
// first and type fifth, while WriteTunnelSetting takes the type first and the name last, so a new
// field must be fitted into both orders.
struct Tunnel {
  std::string name, listen_port, host, port, type, application;
};

// A direction and the text of the page's refusal there.
struct Refusal {
  bool local;
  const char* text;
};

// The static helpers prepare what is to be done in the modal dialog, so they are called before the
// press or click that opens it. The press itself does not return until the dialog has been
// answered.
class TunnelPages : public kvtest::PageTestSuite {
 protected:
  // A page of one direction on its own store, holding `tunnels`.
  struct Host : kvtest::PageHost {
    // The page is made through the base's factory with no owner window, and SetLocal picks the
    // direction before the page is used. The tunnels are written in the constructor body because
    // `store` belongs to the base. A test that needs further entries adds them to `store` before
    // calling Show().
    Host(bool local, const std::vector<Tunnel>& tunnels)
        : kvtest::PageHost([local](CConfig* store) {
            auto* page = new CPageTCPFwd(store, nullptr, local ? 8 : 9);
            page->SetLocal(local);
            return page;
          }) {
      // The rows appear in the order written here, so the tests can name a row by its position in
      // `tunnels`.
      for (const Tunnel& t : tunnels)
        store.WriteTunnelSetting(local, t.type.c_str(), t.listen_port.c_str(), t.host.c_str(),
                                 t.port.c_str(), t.application.c_str(), t.name.c_str());
    }
    // The cast holds because the factory above makes nothing but a CPageTCPFwd.
    CPageTCPFwd* tcp() { return static_cast<CPageTCPFwd*>(page); }
    CListCtrlBase* list() { return tcp()->GetList(); }
    // Column `c` of every row.
    std::vector<std::string> Column(int c) {
      // Reads the list control and not the store, so it tells what the page shows even before
      // SaveSettings. The columns are 0 name, 1 listen port, 2 destination host, 3 destination
      // port, 4 type and, for local tunnels only, 5 application.
      std::vector<std::string> texts;
      for (long row = 0; row < list()->GetItemCount(); ++row)
        texts.push_back(list()->GetItemText(row, c).utf8_string());
      return texts;
    }
    // Rows come out in ascending order, whatever order they were selected in, so the result can be
    // compared with a fixed vector.
    std::vector<long> Selected() {
      std::vector<long> rows;
      for (long row = 0; row < list()->GetItemCount(); ++row)
        if (list()->GetItemState(row, wxLIST_STATE_SELECTED)) rows.push_back(row);
      return rows;
    }
    bool Enabled(int id) { return page->FindWindow(id)->IsEnabled(); }
  };

  static void WhileOpen(const std::function<void(CDlgTcpForward*)>& steps) {
    kvtest::WhenModalOpen<CDlgTcpForward>(steps);
  }
  // Fills the dialog's source port, destination and name and presses OK;
  // *ran (when given) tells that the dialog came.
  static void Complete(const std::string& listen_port, const std::string& host,
                       const std::string& name, bool* ran = nullptr) {
    // Captures by copy because Complete returns before the dialog opens, and references to its
    // string arguments would then dangle. Only the pointer `ran` is copied, so the caller's bool
    // must live until the dialog has ended.
    WhileOpen([=](CDlgTcpForward* d) {
      if (ran) *ran = true;
      wxStaticCast(d->FindWindow(kTcpForwardIdSourcePort), wxTextCtrl)->SetValue(listen_port);
      wxStaticCast(d->FindWindow(kTcpForwardIdHost), wxTextCtrl)->SetValue(host);
      // The destination port is the same for each caller, so a test that needs another one has to
      // fill the dialog itself through WhileOpen.
      wxStaticCast(d->FindWindow(kTcpForwardIdPort), wxTextCtrl)->SetValue("80");
      wxStaticCast(d->FindWindow(kTcpForwardIdName), wxTextCtrl)->SetValue(name);
      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
      d->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    });
  }
  static void Press(wxWindow* page, int id) {
    // The event is handled synchronously: when Press returns, the page's handler has finished,
    // including any dialog it ran, and the results can be checked without pumping events.
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(page->FindWindow(id));
    page->FindWindow(id)->GetEventHandler()->ProcessEvent(click);
  }

  // Gathers the message boxes of the whole test. Tests that loop over both directions clear
  // `shown` on each pass so that index 0 is the box of that pass.
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(TunnelPages, EachDirectionShowsItsColumnsTextAndHiddenControls) {
  struct Case {
    bool local;
    std::vector<std::string> titles;
    unsigned int text;
  };
  const Case cases[] = {
      {true,
       {"Name", "Listen Port", "Dest Host", "Dest Port", "Type", "Application to start"},
       33234},
      {false, {"Name", "Listen Port", "Dest Host", "Dest Port", "Type"}, 33235},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local ? "local" : "remote");
    Host host(c.local, {{"web", "8080", "web.lan", "80", "tcp", c.local ? "/usr/bin/true" : ""},
                        {"files", "2121", "files.lan", "21", "ftp", ""}});
    host.Show();
    ASSERT_EQ(host.list()->GetColumnCount(), static_cast<int>(c.titles.size()));
    for (size_t i = 0; i < c.titles.size(); ++i) {
      wxListItem column;
      column.SetMask(wxLIST_MASK_TEXT);
      host.list()->GetColumn(static_cast<int>(i), column);
      EXPECT_EQ(column.GetText().utf8_string(), c.titles[i]);
    }
    // The text is wrapped to the page: its lines make the direction's text.
    std::string shown =
        host.page->FindWindow(CPageTCPFwd::kIdExplanation)->GetLabel().utf8_string();
    // Wrapping puts a line break where a space was, so "a b\nc" becomes "a b c" again and can be
    // compared with the unwrapped resource string.
    for (char& ch : shown)
      if (ch == '\n') ch = ' ';
    EXPECT_EQ(shown, LoadResString(c.text));
    EXPECT_EQ(host.Column(0), (std::vector<std::string>{"web", "files"}));
    EXPECT_FALSE(host.page->FindWindow(CPageTCPFwd::kIdEMail)->IsShown());
    EXPECT_FALSE(host.page->FindWindow(CPageTCPFwd::kIdCommonTunnels)->IsShown());
    // Nothing selected after loading: only Add is offered.
    EXPECT_TRUE(host.Selected().empty());
    EXPECT_TRUE(host.Enabled(CPageTCPFwd::kIdAdd));
    EXPECT_FALSE(host.Enabled(CPageTCPFwd::kIdEdit));
    EXPECT_FALSE(host.Enabled(CPageTCPFwd::kIdRemove));
    // A click on a row with the real mouse offers Edit and Remove.
    wxRect rect;
    ASSERT_TRUE(host.list()->GetItemRect(1, rect));
    // The row's rectangle is relative to the list, while the simulator wants screen coordinates.
    // The point lies 20 pixels in from the left edge and halfway down row 1.
    wxPoint at = host.list()->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    // The condition is never true, so this is a plain 50 ms wait that lets the pointer's move be
    // handled before the click.
    kvtest::PumpUntil([] { return false; }, 50);
    sim.MouseClick();
    // Real mouse input arrives through the event loop some time after the call, so the selection
    // is waited for and not checked at once.
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !host.Selected().empty(); }));
    EXPECT_EQ(host.Selected(), (std::vector<long>{1}));
    EXPECT_TRUE(host.Enabled(CPageTCPFwd::kIdEdit));
    EXPECT_TRUE(host.Enabled(CPageTCPFwd::kIdRemove));
    kvtest::SaveScreenshot(c.local ? "local" : "remote");
  }
}

TEST_F(TunnelPages, ColumnsShowTheirTitlesAndTextsWholeAndKeepTheirTableWidths) {
  // Widths by column number. Remote pages have no application column and use the first five.
  const int table[] = {70, 70, 80, 60, 60, 100};
  struct Case {
    bool local;
    std::vector<Tunnel> tunnels;
    std::vector<bool> widened;  // by column: wider than the table's width
  } cases[] = {
      // Short texts: only the titles "Listen Port", "Dest Port" and
      // "Application to start" need more.
      {true, {{"web", "80", "h", "8", "tcp", ""}}, {false, true, false, true, false, true}},
      {false, {{"web", "80", "h", "8", "tcp", ""}}, {false, true, false, true, false}},
      // Long texts widen their columns.
      {true,
       {{"a-rather-long-tunnel-name", "65535", "a-long-destination.example.org", "65535", "ftp",
         "/usr/local/bin/some-long-application --with-arguments"}},
       {true, true, true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local ? "local" : "remote");
    Host host(c.local, c.tunnels);
    host.Show();
    ASSERT_EQ(static_cast<int>(c.widened.size()), host.list()->GetColumnCount());
    EXPECT_EQ(std::vector<std::string>{}, kvtest::TextsCutShort(host.list()));
    for (int column = 0; column < host.list()->GetColumnCount(); ++column) {
      SCOPED_TRACE(column);
      // A widened column need only exceed its table width, since the exact width depends on the
      // font. The others must match exactly: in the first case "Name" stays at 70 while "Listen
      // Port" must be above 70.
      if (c.widened[static_cast<size_t>(column)]) {
        EXPECT_GT(host.list()->GetColumnWidth(column), table[column]);
      } else {
        EXPECT_EQ(table[column], host.list()->GetColumnWidth(column));
      }
    }
    // The length of the first tunnel's name keeps the two local cases apart: "web" gives
    // columns-local-3 and the long name columns-local-25.
    kvtest::SaveScreenshot(std::string("columns-") + (c.local ? "local-" : "remote-") +
                           std::to_string(c.tunnels[0].name.size()));
  }
}

TEST_F(TunnelPages, StoredTypesAreShownAndSavedAsTcpOrFtp) {
  // Pairs of stored and expected type. The comparison is case-sensitive: just the exact text "ftp"
  // stays, and "FTP" or an unknown type such as "socks" becomes "tcp".
  const std::pair<const char*, const char*> cases[] = {
      {"ftp", "ftp"}, {"FTP", "tcp"}, {"Ftp", "tcp"}, {"tcp", "tcp"}, {"socks", "tcp"}};
  std::vector<Tunnel> tunnels;
  std::vector<std::string> expected;
  int port = 7000;
  for (const auto& [stored, shown] : cases) {
    // Each tunnel gets its own listen port, 7001 to 7005, and is named after its stored type.
    tunnels.push_back({stored, std::to_string(++port), "h", "1", stored, ""});
    expected.push_back(shown);
  }
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    Host host(local, tunnels);
    host.Show();
    EXPECT_EQ(host.Column(4), expected);
    host.tcp()->SaveSettings(nullptr);
    for (size_t n = 0; n < expected.size(); ++n) {
      std::string type;
      // Entries are numbered from 0 in row order. Null is passed for the fields this test does not
      // need.
      ASSERT_EQ(host.store.ReadTunnelSetting(local, static_cast<int>(n), &type, nullptr, nullptr,
                                             nullptr, nullptr, nullptr),
                1);
      EXPECT_EQ(type, expected[n]) << tunnels[n].type;
    }
  }
}

TEST_F(TunnelPages, AddRefusesAListenPortTextAlreadyListedButNotALeadingZero) {
  const Refusal cases[] = {{true, "Local port 8080 is already in use. Please select another."},
                           {false, "Remote port 8080 is already in use. Please select another."}};
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.local ? "local" : "remote");
    boxes_.shown.clear();
    Host host(c.local, {{"web", "8080", "web.lan", "80", "tcp", ""}});
    host.Show();
    // The page is registered while it lives and taken out at the end of the pass, before Host goes
    // away, so the set keeps no pointer to a destroyed window.
    boxes_.live_windows.insert(host.page);
    // "08080" is another text than "8080": accepted, appended and selected.
    Complete("08080", "other.lan", "other");
    Press(host.page, CPageTCPFwd::kIdAdd);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(host.Column(1), (std::vector<std::string>{"8080", "08080"}));
    EXPECT_EQ(host.Selected(), (std::vector<long>{1}));
    EXPECT_TRUE(host.Enabled(CPageTCPFwd::kIdEdit));
    // "8080" again: the page's message, nothing added.
    Complete("8080", "third.lan", "third");
    Press(host.page, CPageTCPFwd::kIdAdd);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    // This reference points into `boxes_.shown`, so no further box may be recorded while it is in
    // use.
    const MessageBoxRequest& box = boxes_.shown[0].request;
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.caption, LoadResString(128));
    // Masking compares the icon alone and leaves the button bits of the style out.
    EXPECT_EQ(box.style & MB_ICONMASK, static_cast<unsigned int>(MB_ICONINFORMATION));
    EXPECT_EQ(box.owner, host.page);
    EXPECT_EQ(host.Column(2), (std::vector<std::string>{"web.lan", "other.lan"}));
    boxes_.live_windows.erase(host.page);
  }
}

TEST_F(TunnelPages, TheFortyFifthTunnelIsRefusedAfterTheDialog) {
  const Refusal cases[] = {{true, "Maximum number of Local Tunnels exceeded."},
                           {false, "Maximum number of Remote Tunnels exceeded."}};
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.local ? "local" : "remote");
    boxes_.shown.clear();
    std::vector<Tunnel> full;
    // The listen ports run from 9000 to 9043. The 5000 entered below is not among them, so the
    // refusal can only come from the count.
    for (int n = 0; n < 44; ++n)
      full.push_back({"t" + std::to_string(n), std::to_string(9000 + n), "h", "1", "tcp", ""});
    Host host(c.local, full);
    host.Show();
    ASSERT_EQ(host.list()->GetItemCount(), 44);
    bool dialog_ran = false;
    Complete("5000", "h", "", &dialog_ran);
    Press(host.page, CPageTCPFwd::kIdAdd);
    EXPECT_TRUE(dialog_ran);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].request.text, c.text);
    EXPECT_EQ(host.list()->GetItemCount(), 44);
  }
}

TEST_F(TunnelPages, RemovingSelectedRowsSelectsTheRowWhereTheLastWas) {
  std::vector<Tunnel> six;
  for (int n = 0; n < 6; ++n)
    six.push_back({"r" + std::to_string(n), std::to_string(6000 + n), "h", "1", "tcp", ""});
  Host host(true, six);
  host.Show();
  for (long row : {1, 3, 4})
    host.list()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  Press(host.page, CPageTCPFwd::kIdRemove);
  EXPECT_EQ(host.Column(0), (std::vector<std::string>{"r0", "r2", "r5"}));
  // The last row removed was 4, and two of the removed rows, 1 and 3, stood above it. Its place is
  // now 4 - 2 = 2, which holds "r5".
  EXPECT_EQ(host.Selected(), (std::vector<long>{2}));
  EXPECT_TRUE(host.Enabled(CPageTCPFwd::kIdRemove));
}

TEST_F(TunnelPages, AnEmptyListSavesCountZeroAndNoEntryOfTheDirection) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    Host host(local, {{"a", "1000", "h", "1", "tcp", ""}, {"b", "1001", "h", "1", "tcp", ""}});
    // A stale entry far behind the others is removed as well.
    int first = local ? setting::kFirstLocalTunnel : setting::kFirstRemoteTunnel;
    // The fields are in the order WriteTunnelSetting takes them: type, listen port, host, port, an
    // empty application and the name.
    host.store.SetString(first + 30, "tcp,1030,h,1,,stale");
    int other_first = local ? setting::kFirstRemoteTunnel : setting::kFirstLocalTunnel;
    host.store.WriteTunnelSetting(!local, "tcp", "4000", "h", "1", "", "other direction");
    host.Show();
    host.list()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    host.list()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    Press(host.page, CPageTCPFwd::kIdRemove);
    EXPECT_EQ(host.list()->GetItemCount(), 0);
    EXPECT_FALSE(host.Enabled(CPageTCPFwd::kIdEdit));
    host.tcp()->SaveSettings(nullptr);
    EXPECT_EQ(
        host.store.GetInt(local ? setting::kNumberOfLocalTunnels : setting::kNumberOfRemoteTunnels),
        0);
    // Goes through all the ids the direction may use, not just the two the rows came from, because
    // saving must also clear entries beyond the old count.
    for (int id = first; id < first + setting::kMaxTunnelEntries; ++id)
      EXPECT_FALSE(host.store.HasSetting(id)) << id;
    EXPECT_TRUE(host.store.HasSetting(other_first)) << "the other direction is left alone";
  }
}

TEST_F(TunnelPages, ADoubleClickEditsTheRowInTheRealDialogAndAnotherRowsPortIsRefused) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    Host host(local, {{"web", "8080", "web.lan", "80", "tcp", ""},
                      {"files", "2121", "files.lan", "21", "ftp", local ? "/bin/ftp" : ""}});
    host.Show();
    int mode = -1;
    std::string shown_name;
    // Capturing by reference is fine here, unlike in Complete, because the dialog opens and closes
    // while this scope is still pumping events below.
    WhileOpen([&](CDlgTcpForward* d) {
      mode = d->GetMode();
      shown_name =
          wxStaticCast(d->FindWindow(kTcpForwardIdName), wxTextCtrl)->GetValue().utf8_string();
      wxStaticCast(d->FindWindow(kTcpForwardIdSourcePort), wxTextCtrl)->SetValue("2222");
      wxStaticCast(d->FindWindow(kTcpForwardIdPort), wxTextCtrl)->SetValue("2022");
      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
      d->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
    });
    wxRect rect;
    ASSERT_TRUE(host.list()->GetItemRect(1, rect));
    wxPoint at = host.list()->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    kvtest::PumpUntil([] { return false; }, 50);
    sim.MouseDblClick();
    // `mode` starts at -1, so the first half is true once the steps have run. The second half
    // waits for the dialog to close, as the row is not updated before that.
    ASSERT_TRUE(
        kvtest::PumpUntil([&] { return mode >= 0 && !kvtest::OpenModal<CDlgTcpForward>(); }, 5000));
    kvtest::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(mode, local ? kTcpForwardEditLocal : kTcpForwardEditRemote);
    EXPECT_EQ(shown_name, "files");
    EXPECT_EQ(host.Column(1), (std::vector<std::string>{"8080", "2222"}));
    EXPECT_EQ(host.Column(3), (std::vector<std::string>{"80", "2022"}));
    // The steps above leave the dialog's type alone, so "ftp" has to survive the edit.
    EXPECT_EQ(host.Column(4), (std::vector<std::string>{"tcp", "ftp"}));
    EXPECT_EQ(host.Selected(), (std::vector<long>{1}));

    // Edit (the button) giving the row another row's listen port: the
    // page's message, the row unchanged.
    boxes_.shown.clear();
    bool ran = false;
    Complete("8080", "files.lan", "files", &ran);
    // Edit works on the selected row, which is still row 1 after the double click. Port 8080
    // belongs to row 0, so this is a clash with another row and not with the row's own port.
    Press(host.page, CPageTCPFwd::kIdEdit);
    EXPECT_TRUE(ran);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].request.text,
              std::string(local ? "Local" : "Remote") +
                  " port 8080 is already in use. Please select another.");
    EXPECT_EQ(host.Column(1), (std::vector<std::string>{"8080", "2222"}));
  }
}

}  // namespace
