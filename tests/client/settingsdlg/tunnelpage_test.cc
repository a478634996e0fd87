// The tunnels page's rules apart from its window: the rows it loads for a
// direction, Add and Edit with their refusals, Remove's selection, and
// Save writing the rows back as the direction's only entries, also through
// a profile file read back.
#include "client/settingsdlg/tunnelpage.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"
#include "tests/fixtures/test_sshd.h"
#include "wxcommon/msgbox_compat.h"

namespace {

using Rows = std::vector<TunnelPageRow>;

// Checks TunnelPageModel without a window, from stored entries through its rows and back. A test
// fills a CConfigStorage, loads a page for one direction, changes it with Add, Edit or Remove, and
// compares the rows, the selection, the messages and what Save writes. The fixture stands in for
// the dialog with a queue of answers, so they must be queued before the call that runs it. Its
// recorded modes, values and messages build up within a test, and loops that need a fresh count
// clear them.
TunnelPageRow Row(const std::string& name, const std::string& listen,
                  const std::string& type = "tcp", const std::string& application = "") {
  return TunnelPageRow{name, listen, "dest", "80", type, application};
}

// A page model whose dialog answers from a queue (each answer changes the
// values it is given; none left: Cancel) and whose messages are recorded.
class TunnelPage : public ::testing::Test {
 protected:
  // Tests that make a store of their own register the defaults in it too, or copy this one.
  void SetUp() override { RegisterDefaultSettings(&store); }

  // The mode and values are recorded before the queue is looked at, so a cancelled dialog counts
  // as run as well. The callbacks use this fixture, and the page must not run them after it is
  // gone.
  void Wire(TunnelPageModel* page) {
    page->SetDialogRunner([this](int mode, TcpForwardValues* values) {
      modes.push_back(mode);
      // Copied before the answer changes them, so `seen` holds what the page handed to the dialog.
      seen.push_back(*values);
      if (answers.empty()) return false;
      // A copy, because the queue drops its own entry before the answer is called.
      auto answer = answers.front();
      answers.pop_front();
      answer(values);
      return true;
    });
    page->SetMessageSink([this](const TunnelPageMessage& m) { messages.push_back(m); });
  }
  static std::function<void(TcpForwardValues*)> Tunnel(const std::string& listen,
                                                       const std::string& name = "n",
                                                       const std::string& protocol = "tcp") {
    // Captures by value, as the answer runs long after the arguments are gone. The application is
    // left as the page passed it.
    return [=](TcpForwardValues* v) {
      v->listen_port = listen;
      v->name = name;
      v->host = "dest";
      v->port = "80";
      v->protocol = protocol;
    };
  }
  void Store(bool local, const Rows& rows, CConfig* into = nullptr) {
    // Without a store given, the rows go to the fixture's own.
    if (!into) into = &store;
    for (const TunnelPageRow& r : rows)
      ASSERT_EQ(
          into->WriteTunnelSetting(local, r.type.c_str(), r.listen_port.c_str(), r.host.c_str(),
                                   r.port.c_str(), r.application.c_str(), r.name.c_str()),
          1);
  }
  Rows Stored(bool local, const CConfig& from) {
    // Reads through a new page, so the result is in the page's form: a stored "FTP" would come
    // back as "tcp". Tests that care about the stored spelling read the store directly.
    TunnelPageModel reader(local);
    reader.Load(from);
    return reader.rows();
  }

  CConfigStorage store;
  std::deque<std::function<void(TcpForwardValues*)>> answers;
  std::vector<int> modes;
  std::vector<TcpForwardValues> seen;
  std::vector<TunnelPageMessage> messages;
};

TEST_F(TunnelPage, LoadsAtMost44RowsOfItsDirection) {
  // 46 local entries stored directly, beyond what the store itself takes.
  for (int i = 0; i < 46; ++i) {
    // For i = 43 this is "[v2]:tcp:2043:h:22::t43", the last entry that the page is expected to
    // keep.
    std::string entry = "[v2]:tcp:" + std::to_string(2000 + i) + ":h:22::t" + std::to_string(i);
    store.AddString(setting_section::kLocalTunneling, setting::kFirstLocalTunnel + i, entry.c_str(),
                    false);
  }
  // AddString stores only the entry text, so the count is set by hand.
  store.SetInt(setting::kNumberOfLocalTunnels, 46);
  Store(false, {Row("r1", "3000"), Row("r2", "3001", "ftp")});

  TunnelPageModel local(true), remote(false);
  local.Load(store);
  remote.Load(store);
  // Entries 44 and 45 are left out, so the last row is index 43 with port 2000 + 43.
  ASSERT_EQ(local.rows().size(), 44u);
  EXPECT_EQ(local.rows()[43].listen_port, "2043");
  EXPECT_EQ(local.rows()[43].name, "t43");
  EXPECT_FALSE(local.HasSelection());
  EXPECT_EQ(remote.rows(), (Rows{Row("r1", "3000"), Row("r2", "3001", "ftp")}));
  EXPECT_EQ(local.ExplanationId(), 33234u);
  EXPECT_EQ(remote.ExplanationId(), 33235u);
}

TEST_F(TunnelPage, OnlyExactlyFtpStaysFtp) {
  struct Case {
    const char* stored;
    // The match is exact in case and length: "FTP" and "ftp " with its trailing space both become
    // "tcp".
    const char* shown;
  } cases[] = {{"ftp", "ftp"}, {"FTP", "tcp"},   {"Ftp", "tcp"},
               {"tcp", "tcp"}, {"socks", "tcp"}, {"ftp ", "tcp"}};
  for (bool local : {true, false}) {
    CConfigStorage s;
    RegisterDefaultSettings(&s);
    // The stored type also serves as the name. All six entries share listen port 1, so neither
    // storing nor loading refuses a duplicate; only the page's Add and Edit do.
    for (const Case& c : cases)
      ASSERT_EQ(s.WriteTunnelSetting(local, c.stored, "1", "h", "2", "", c.stored), 1);
    TunnelPageModel page(local);
    page.Load(s);
    // An unknown type changes the row but does not drop it, so rows and cases keep the same index.
    ASSERT_EQ(page.rows().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(page.rows()[i].type, cases[i].shown) << cases[i].stored << " local " << local;
    // Saved as shown.
    page.Save(&s);
    // Read from the store and not through a page, which would turn the old spelling into "tcp"
    // itself and hide that it had never been rewritten.
    for (size_t i = 0; i < std::size(cases); ++i) {
      std::string type;
      ASSERT_EQ(s.ReadTunnelSetting(local, static_cast<int>(i), &type, nullptr, nullptr, nullptr,
                                    nullptr, nullptr),
                1);
      EXPECT_EQ(type, cases[i].shown);
    }
  }
}

TEST_F(TunnelPage, AnotherSpellingOfTheTypeIsNoChangeInThePagesForm) {
  struct Case {
    bool local;
    const char* stored;
    // True for "TCP", "Tcp" and "socks", which Save writes as "tcp"; "tcp" and "ftp" are written
    // back unchanged.
    bool spelled_otherwise;  // the page writes another text
  } cases[] = {{true, "TCP", true},  {false, "Tcp", true},  {true, "socks", true},
               {false, "tcp", false}, {true, "ftp", false}, {false, "ftp", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.local ? " local" : " remote"));
    CConfigStorage file(store);
    ASSERT_EQ(file.WriteTunnelSetting(c.local, c.stored, "8080", "web", "80", "", "n"), 1);
    // The other direction gets a plain "ftp" entry, so any difference comes from the spelling
    // under test.
    ASSERT_EQ(file.WriteTunnelSetting(!c.local, "ftp", "2121", "files", "21", "", "f"), 1);
    // What the unchanged pages save (AssignFrom empties its source: a new
    // copy for each comparison).
    auto saved = [&file] {
      // Works on a copy, so `file` stays as it was for the comparison.
      auto pages = std::make_unique<CConfigStorage>(file);
      for (bool local : {true, false}) {
        TunnelPageModel page(local);
        page.Load(*pages);
        page.Save(pages.get());
      }
      return pages;
    };
    // Tells whether assigning the pages' settings to the file's settings changes them. With
    // page_form both sides are first rewritten alike, so that only differences beyond the spelling
    // are left.
    auto modified = [&file](CConfigStorage* pages, bool page_form) {
      CConfigStorage normal(file);
      if (page_form) {
        WriteTunnelsInPageForm(pages);
        WriteTunnelsInPageForm(&normal);
      }
      // A separate copy receives the assignment, and its modified state is the answer.
      CConfigStorage compare(normal);
      compare.AssignFrom(pages);
      return compare.IsModified();
    };
    EXPECT_EQ(c.spelled_otherwise, modified(saved().get(), false)) << "compared as read";
    EXPECT_FALSE(modified(saved().get(), true));
    // A real change still counts.
    auto changed = saved();
    // Adds a second entry in the direction under test, which the page's form must not hide.
    ASSERT_EQ(changed->WriteTunnelSetting(c.local, "tcp", "8081", "web", "80", "", "m"), 1);
    EXPECT_TRUE(modified(changed.get(), true));
  }
}

TEST_F(TunnelPage, AddAppendsAndSelectsOrRefusesDuplicatesAndTheFortyFifth) {
  struct Case {
    bool local;
    unsigned int duplicate_id, full_id;
    const char* duplicate_text;
  } cases[] = {
      {true, 20004, 20006, "Local port 8080 is already in use. Please select another."},
      {false, 20005, 20007, "Remote port 8080 is already in use. Please select another."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local ? "local" : "remote");
    // The fixture lives through both directions, so what the first pass recorded is cleared.
    messages.clear();
    modes.clear();
    TunnelPageModel page(c.local);
    Wire(&page);
    // Three answers for four calls of Add: the fourth finds the queue empty and counts as
    // cancelled.
    answers = {Tunnel("8080", "web", "ftp"), Tunnel("08080", "zero"), Tunnel("8080", "again")};
    EXPECT_TRUE(page.Add());
    EXPECT_TRUE(page.Add());  // "08080" is another text than "8080"
    EXPECT_FALSE(page.Add());
    EXPECT_FALSE(page.Add());  // cancelled: nothing said
    int add = c.local ? kTcpForwardAddLocal : kTcpForwardAddRemote;
    EXPECT_EQ(modes, (std::vector<int>{add, add, add, add}));
    ASSERT_EQ(page.rows().size(), 2u);
    EXPECT_EQ(page.rows()[0].type, "ftp");
    EXPECT_EQ(page.rows()[1].listen_port, "08080");
    // Only the row added last is selected; the refused and the cancelled Add leave that as it is.
    EXPECT_EQ(page.selection(), (std::set<int>{1}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text_id, c.duplicate_id);
    EXPECT_EQ(messages[0].text, c.duplicate_text);
    EXPECT_EQ(messages[0].caption_id, 128u);
    EXPECT_EQ(messages[0].icon, static_cast<unsigned>(MB_ICONINFORMATION));

    // Full at 44 rows: the dialog runs, then the refusal, and 44 rows stay.
    for (int i = 2; i < 44; ++i) answers.push_back(Tunnel(std::to_string(9000 + i)));
    for (int i = 2; i < 44; ++i) ASSERT_TRUE(page.Add());
    // Port 7777 is not in use, so only the full list can be the reason for the refusal.
    answers = {Tunnel("7777")};
    modes.clear();
    EXPECT_FALSE(page.Add());
    EXPECT_EQ(modes.size(), 1u);
    EXPECT_EQ(page.rows().size(), 44u);
    // The messages were not cleared since the duplicate, so this refusal is the second.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text_id, c.full_id);
    EXPECT_EQ(messages[1].icon, static_cast<unsigned>(MB_ICONINFORMATION));
  }
}

TEST_F(TunnelPage, EditReplacesTheFirstSelectedRowUnlessAnotherHasItsPort) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    CConfigStorage s;
    RegisterDefaultSettings(&s);
    Store(local,
          {Row("a", "1000", "FTP", local ? "/bin/a" : ""), Row("b", "2000"), Row("c", "3000")}, &s);
    messages.clear();
    modes.clear();
    seen.clear();
    TunnelPageModel page(local);
    page.Load(s);
    Wire(&page);
    EXPECT_FALSE(page.Edit());  // nothing selected: no dialog
    EXPECT_TRUE(modes.empty());

    // Selected in the order 2, 0 to show that "first" means the lowest index and not the row
    // chosen first.
    page.Select(2, true);
    page.Select(0, true);
    // Changes only the listen port, to the one row "b" has.
    answers = {[](TcpForwardValues* v) { v->listen_port = "2000"; }};
    EXPECT_FALSE(page.Edit());
    int edit = local ? kTcpForwardEditLocal : kTcpForwardEditRemote;
    ASSERT_EQ(modes, (std::vector<int>{edit}));
    // The dialog got the first selected row; a stored "FTP" comes as "tcp".
    EXPECT_EQ(seen[0].name, "a");
    EXPECT_EQ(seen[0].listen_port, "1000");
    EXPECT_EQ(seen[0].host, "dest");
    EXPECT_EQ(seen[0].port, "80");
    EXPECT_EQ(seen[0].protocol, "tcp");
    EXPECT_EQ(seen[0].application, local ? "/bin/a" : "");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text_id, local ? 20004u : 20005u);
    // The refused edit leaves the row alone; its type is "tcp" because Load had already changed
    // the stored "FTP".
    EXPECT_EQ(page.rows()[0], Row("a", "1000", "tcp", local ? "/bin/a" : ""));

    // Its own port again is no duplicate.
    answers = {[](TcpForwardValues* v) {
      v->name = "renamed";
      v->protocol = "ftp";
    }};
    // Port 1000 is left as it was, so the row being edited must be kept out of the duplicate
    // check.
    EXPECT_TRUE(page.Edit());
    EXPECT_EQ(page.rows()[0], Row("renamed", "1000", "ftp", local ? "/bin/a" : ""));
    // Rows 0 and 2 were selected before; after a successful edit only the edited one is.
    EXPECT_EQ(page.selection(), (std::set<int>{0}));
    EXPECT_FALSE(page.Edit());  // cancelled: unchanged
    EXPECT_EQ(page.rows()[0].name, "renamed");
    EXPECT_EQ(messages.size(), 1u);
  }
}

TEST_F(TunnelPage, RemoveSelectsTheRowAtTheLastRemovedIndex) {
  // The new selection is the index the last removed row has once the removed rows before it are
  // gone, held to the last row left. For {1, 2, 4} that is 4 - 2 = 2. For {3, 4, 5} of six it is 5
  // - 2 = 3, past the three rows left, so 2.
  struct Case {
    int rows;
    std::set<int> selected;
    std::vector<std::string> left;
    std::set<int> selection;
  } cases[] = {
      // Three selected, the last of them row 4, of six: row 2 selected.
      {6, {1, 2, 4}, {"0", "3", "5"}, {2}},
      {6, {0}, {"1", "2", "3", "4", "5"}, {0}},
      {3, {2}, {"0", "1"}, {1}},      // past the end: the last row
      {3, {0, 1, 2}, {}, {}},         // nothing left
      {3, {}, {"0", "1", "2"}, {0}},  // nothing selected: row 0
      {6, {3, 4, 5}, {"0", "1", "2"}, {2}},
  };
  for (const Case& c : cases) {
    CConfigStorage s;
    RegisterDefaultSettings(&s);
    // Each row is named after its index, so the names left over tell which rows were removed.
    for (int i = 0; i < c.rows; ++i)
      Store(true, {Row(std::to_string(i), std::to_string(1000 + i))}, &s);
    TunnelPageModel page(true);
    page.Load(s);
    for (int r : c.selected) page.Select(r, true);
    EXPECT_EQ(page.CanRemove(), !c.selected.empty());
    EXPECT_EQ(page.CanEdit(), !c.selected.empty());
    // Called with an empty selection as well: no row goes, yet row 0 becomes selected.
    page.Remove();
    std::vector<std::string> left;
    for (const TunnelPageRow& r : page.rows()) left.push_back(r.name);
    EXPECT_EQ(left, c.left) << c.rows << " rows";
    EXPECT_EQ(page.selection(), c.selection) << c.rows << " rows";
  }
}

TEST_F(TunnelPage, SaveWritesTheRowsAsTheOnlyEntriesAndTheFileAgrees) {
  kvtest::TempDir dir;
  std::string profile = dir.file("p.ssh");
  Store(true, {Row("a", "1000"), Row("b", "2000"), Row("c", "3000", "ftp", "/bin/c x"),
               Row("d", "4000")});
  Store(false, {Row("r", "5000")});
  // An entry behind a gap, which reading never reaches.
  store.AddString(setting_section::kLocalTunneling, setting::kFirstLocalTunnel + 10,
                  "[v2]:tcp:6000:h:22::stale", false);
  // Saved once with the old entries, so the later save has to replace them in an existing profile.
  ASSERT_EQ(store.Save(profile, dir.path()), 0);

  TunnelPageModel page(true);
  page.Load(store);
  ASSERT_EQ(page.rows().size(), 4u);
  // Removes "b" and "d", so "c" has to move up from the third entry to the second.
  page.Select(1, true);
  page.Select(3, true);
  page.Remove();
  page.Save(&store);

  const Rows expected = {Row("a", "1000"), Row("c", "3000", "ftp", "/bin/c x")};
  EXPECT_EQ(Stored(true, store), expected);
  EXPECT_EQ(store.GetInt(setting::kNumberOfLocalTunnels), 2);
  // Starts behind the two rows that are left; the entries that held "c" and "d" before the save
  // are the first ones checked.
  for (int id = setting::kFirstLocalTunnel + 2;
       id < setting::kFirstLocalTunnel + setting::kMaxTunnelEntries; ++id)
    EXPECT_FALSE(store.HasSetting(id)) << id;
  EXPECT_EQ(Stored(false, store), (Rows{Row("r", "5000")})) << "the other direction stays";

  // Two more rows written later take the next entries, and none of the old
  // ones comes back with them.
  ASSERT_EQ(store.WriteTunnelSetting(true, "tcp", "7000", "dest", "80", "", "e"), 1);
  ASSERT_EQ(store.WriteTunnelSetting(true, "tcp", "7001", "dest", "80", "", "f"), 1);
  ASSERT_EQ(store.Save(profile, dir.path()), 0);
  // A new store, so the rows compared below come from the file and not from memory.
  CConfigStorage reread;
  RegisterDefaultSettings(&reread);
  ASSERT_EQ(reread.Load(profile, dir.path()), 0);
  EXPECT_EQ(Stored(true, reread), (Rows{Row("a", "1000"), Row("c", "3000", "ftp", "/bin/c x"),
                                        Row("e", "7000"), Row("f", "7001")}));
  EXPECT_EQ(Stored(false, reread), (Rows{Row("r", "5000")}));
}

TEST_F(TunnelPage, SavingAnEmptyListStoresCountZero) {
  kvtest::TempDir dir;
  std::string profile = dir.file("p.ssh");
  Store(false, {Row("r1", "5000"), Row("r2", "5001")});
  TunnelPageModel page(false);
  page.Load(store);
  // Both rows are selected, so the page saves an empty list over two stored entries.
  page.Select(0, true);
  page.Select(1, true);
  page.Remove();
  ASSERT_TRUE(page.rows().empty());
  EXPECT_FALSE(page.HasSelection());
  page.Save(&store);
  // The count and the first entry are checked apart, since a leftover of either could bring a
  // removed tunnel back.
  EXPECT_EQ(store.GetInt(setting::kNumberOfRemoteTunnels), 0);
  EXPECT_FALSE(store.HasSetting(setting::kFirstRemoteTunnel));
  ASSERT_EQ(store.Save(profile, dir.path()), 0);
  CConfigStorage reread;
  RegisterDefaultSettings(&reread);
  ASSERT_EQ(reread.Load(profile, dir.path()), 0);
  // The zero has to survive the file as well.
  EXPECT_EQ(reread.GetInt(setting::kNumberOfRemoteTunnels), 0);
  EXPECT_TRUE(Stored(false, reread).empty());
}

}  // namespace
