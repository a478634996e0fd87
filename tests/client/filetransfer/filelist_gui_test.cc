// The remote file list on screen: its five columns and row texts, the view
// modes, sorting by a click on a column header, the status counts as rows
// are clicked, its two context menus, and a double-click or Enter on a
// folder row that opens the folder in the remote tree (a real tree over
// our in-process SFTP server in a temporary folder).
#include "client/filetransfer/filelist_wx.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/filetransfer/filedroptarget_wx.h"
#include "client/filetransfer/filehelpers_wx.h"
#include "client/filetransfer/filelistmodel.h"
#include "client/filetransfer/filetree_wx.h"
#include "client/filetransfer/sftpsessionhost.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/client/filetransfer/frame_link_stub.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

using kvtest::PumpUntil;
using kvtest::filecopy::LocalTree;
using kvtest::filecopy::ScopedChdir;

// What the list asks of its frame, recorded.
class FakeFrameLink : public kvtest::FrameLinkStub {
 public:
  explicit FakeFrameLink(wxWindow* window) : FrameLinkStub(window) {}
  // Keeps only the latest text of each pane. A pane that was not set reads as an empty string.
  void SetStatusPaneText(int pane, const std::string& text) override { panes[pane] = text; }
  // Takes over the record, and the unique_ptr releases it with FreeDroppedFilesRecord when the
  // link is destroyed. Tests can therefore read the records after the drop has been handled.
  void OnFilesDropped(DroppedFilesRecord* record) override { drops.emplace_back(record, FreeDroppedFilesRecord); }

  std::map<int, std::string> panes;
  std::vector<std::unique_ptr<DroppedFilesRecord, void (*)(DroppedFilesRecord*)>> drops;
};

// The list with its menus recorded instead of shown.
class RecordingFileList : public CFileList {
 public:
  explicit RecordingFileList(wxWindow* parent) : CFileList(parent) {}
  // Called while the menu is being shown. It should copy what it needs from the menu then, and not
  // keep the pointer.
  std::function<void(wxMenu*)> on_menu;

 protected:
  // A real popup would wait for a choice and hold up the test, so the menu goes to the callback
  // instead, or is ignored when none is set.
  void ShowContextMenu(wxMenu* menu, const wxPoint&) override {
    if (on_menu) on_menu(menu);
  }
};

// The folder flag and the mode are set separately, so a test can make them disagree. The mode
// carries the POSIX file type as well as the permissions: 0x81a4 is octal 100644, a regular file,
// 0x41ed is 040755, a directory, 0xa1ff is 0120777, a symbolic link, and 0x1180 is 010600, a named
// pipe.
CFileEntry* NewEntry(const char* name, uint32_t folder, uint64_t size, uint32_t mode, int64_t mtime = 0) {
  auto* e = new CFileEntry;
  e->name = name;
  e->folder = folder;
  e->size = size;
  e->mode = mode;
  e->mtime = mtime;
  return e;
}

// Each test gets a new frame with an empty panel on the left, where the tree goes if a test starts
// one, and the list on the right. Rows point at entries held in cache_ and the list points at
// link_, so both must outlive the windows. TearDown sees to that by destroying the frame before
// the members go.
class FileListGui : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    // The settings are shared by the whole process, so they are made only once. The time format is
    // set for each test because the expected dates depend on it.
    if (!GetSettings()) InitDefaultSettings();
    GetSettings()->SetString(setting::kTimeFormat, "%Y-%m-%d %H:%M");
    frame_ = new wxFrame(nullptr, wxID_ANY, "remote list", wxPoint(30, 30), wxSize(760, 420));
    link_ = std::make_unique<FakeFrameLink>(frame_);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    tree_panel_ = new wxPanel(frame_, wxID_ANY, wxDefaultPosition, wxSize(200, 200));
    list_ = new RecordingFileList(frame_);
    list_->SetFrame(link_.get());
    sizer->Add(tree_panel_, 0, wxEXPAND);
    sizer->Add(list_, 1, wxEXPAND);
    frame_->SetSizer(sizer);
    list_->OnInitialUpdate();
    list_->Enable(true);
    frame_->Show();
    frame_->Raise();
    PumpUntil([&] { return frame_->IsShownOnScreen(); }, 2000);
    TakeRealInput();
  }
  // Real input from here on: the pointer over the window, which is active,
  // and the keyboard focus in the list.
  void TakeRealInput() {
    // The click lands on the empty panel and not on the list: it activates the window without
    // selecting a row. Waiting until the panel is the window under the pointer makes sure that
    // nothing else covers that spot.
    wxPoint inside = tree_panel_->ClientToScreen(wxPoint(100, 300));
    sim_.MouseMove(inside);
    ASSERT_TRUE(PumpUntil([&] { return wxFindWindowAtPoint(inside) == tree_panel_; }, 2000));
    sim_.MouseClick();
    // Comes after the click, which could otherwise move the focus away from the list.
    list_->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return ListHasFocus(); }, 2000));
    Settle(300);
  }
  void TearDown() override {
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    frame_->Destroy();
    // Destroy only queues the frame for deletion, which happens in idle time. Waiting until no
    // top-level window is left keeps this frame from getting in the way of the next test's clicks
    // and focus.
    PumpUntil([] {
      wxTheApp->ProcessIdle();
      return wxTopLevelWindows.empty();
    }, 1000);
    // Released only after the frame and its tree are gone, and before files_ is destroyed.
    chdir_.reset();
  }

  // The order matters: tests use the cache index, such as 0 for report.txt and 2 for current, and
  // until a sort the row numbers match it. The rows cover a file, a folder, a link, a file without
  // an extension, and a pipe whose time is 0.
  void AddSampleRows() {
    cache_.AddEntry(NewEntry("report.txt", 0, 1234567, 0x81a4, 1700000000));
    cache_.AddEntry(NewEntry("docs", 1, 0, 0x41ed, 1600000000));
    cache_.AddEntry(NewEntry("current", 0, 0, 0xa1ff, 1650000000));
    cache_.AddEntry(NewEntry("Makefile", 0, 300, 0x81ed, 1500000000));
    cache_.AddEntry(NewEntry("fifo", 0, 0, 0x1180, 0));
    for (size_t i = 0; i < cache_.size(); ++i) list_->AddEntry(cache_.at(i));
  }
  // The row names from top to bottom with a space between them, so one comparison checks both the
  // order and the content.
  std::string Names() {
    std::string names;
    for (long row = 0; row < list_->GetItemCount(); ++row)
      names += (row ? " " : "") + list_->GetItemText(row).utf8_string();
    return names;
  }
  std::string Cell(long row, int column) { return list_->GetItemText(row, column).utf8_string(); }
  // Gives -1 when no row has the name. Sorting and deleting renumber the rows, so tests look a row
  // up again instead of keeping its number.
  long RowOf(const std::string& name) { return list_->FindItem(-1, wxString::FromUTF8(name)); }
  // The control draws its rows in a child window that can hold the focus itself, so the list or a
  // direct child of it counts.
  bool ListHasFocus() {
    wxWindow* focus = wxWindow::FindFocus();
    return focus && (focus == list_ || focus->GetParent() == list_);
  }
  // The condition is never true, so events are handled for the whole time. It is for waits that
  // have no visible end, or to show that nothing more happens.
  void Settle(int ms = 150) { PumpUntil([] { return false; }, ms); }
  // The screen point of a row's label (report view).
  wxPoint RowPoint(long row) {
    wxRect rect;
    list_->GetItemRect(row, rect, wxLIST_RECT_LABEL);
    return list_->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
  }
  // The pause after the move lets the window under the pointer notice it before the button goes
  // down. Modifier keys must be released again, or they would stay down for all later input.
  void Click(const wxPoint& point, int modifiers = 0) {
    sim_.MouseMove(point);
    Settle(100);
    if (modifiers) sim_.KeyDown(0, modifiers);
    sim_.MouseClick();
    if (modifiers) sim_.KeyUp(0, modifiers);
    Settle();
  }

  // The remote tree beside the list, over our in-process server in a
  // temporary folder, with its home folder listed.  (One test suite per
  // program: the toolkit is started once.)
  void StartTree() {
    files_.Dir("home");
    files_.Dir("home/sub");
    files_.File("home/sub/inner.txt", "inner");
    files_.File("home/plain", "x");
    // The server runs in this process and the initial folder "home" is relative, so the working
    // folder has to be the scratch tree before the session starts.
    chdir_ = std::make_unique<ScopedChdir>(files_.root());
    // The tree is a child of the panel, so destroying the frame destroys it too and the fixture
    // does not delete it.
    tree_ = new CFileTree(tree_panel_, 1, &host_);
    tree_->SetSize(wxSize(200, 380));
    tree_->SetFileList(list_);
    tree_->SetFrame(link_.get());
    tree_->SetInitialFolder("home");
    list_->SetFileTree(tree_);
    list_->RegisterDropTarget();
    ASSERT_EQ(0, tree_->StartSession());
    // Both conditions are needed: a folder name alone does not show that the listing is finished,
    // and an idle tree may not have a folder yet.
    ASSERT_TRUE(PumpUntil([&] { return !tree_->GetCurrentFolder().empty() && !tree_->IsBusy(); }, 5000));
    // Taken from the tree and not from files_, so later comparisons use the path just as the tree
    // reports it.
    home_ = tree_->GetCurrentFolder();
  }
  // The rows as the tree's listing gave them, shown again by the test (the
  // entries are the test's own).
  void ShowRows(const std::vector<std::pair<const char*, bool>>& rows) {
    // Removes only the rows. Entries from earlier calls stay in cache_, which is why the new one
    // is fetched by the last index.
    list_->DeleteAllItems();
    for (const auto& row : rows) {
      cache_.AddEntry(NewEntry(row.first, row.second ? 1 : 0, 10, row.second ? 0x41ed : 0x81a4));
      list_->AddEntry(cache_.at(cache_.size() - 1));
    }
    list_->SortByColumn(-1);
    Settle();
  }

  LocalTree files_;
  std::unique_ptr<ScopedChdir> chdir_;
  StreamPairSftpHost host_;
  CFileTree* tree_ = nullptr;
  std::string home_;

  wxFrame* frame_ = nullptr;
  wxPanel* tree_panel_ = nullptr;
  RecordingFileList* list_ = nullptr;
  std::unique_ptr<FakeFrameLink> link_;
  CFileEntryList cache_;
  wxUIActionSimulator sim_;
};

TEST_F(FileListGui, FiveColumnsAndTheRowTextsOfEachKindOfEntry) {
  AddSampleRows();
  const char* captions[] = {"Name", "Size", "Type", "Modified", "Attributes"};
  const int widths[] = {170, 70, 70, 140, 70};
  ASSERT_EQ(5, list_->GetColumnCount());
  for (int c = 0; c < 5; ++c) {
    wxListItem column;
    // The mask selects which fields GetColumn fills in. The width is then read with its own call.
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT | wxLIST_MASK_WIDTH);
    ASSERT_TRUE(list_->GetColumn(c, column));
    EXPECT_EQ(captions[c], column.GetText().utf8_string());
    EXPECT_EQ(widths[c], list_->GetColumnWidth(c)) << c;
    EXPECT_EQ(c == 1 ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT, column.GetAlign()) << c;
  }
  long report = RowOf("report.txt");
  EXPECT_EQ("1,234,567", Cell(report, 1));
  EXPECT_EQ("-rw-r--r--", Cell(report, 4));
  EXPECT_EQ(cache_.at(0)->type_text, Cell(report, 2)) << "the Type column is what the sort uses";
  EXPECT_EQ(GetFileTypeName("a.txt"), Cell(report, 2)) << "the desktop's type of the extension";
  EXPECT_FALSE(Cell(report, 2).empty());
  EXPECT_EQ(GetFileTypeName("a"), Cell(RowOf("Makefile"), 2)) << "no extension: the type of \"a\"";
  wxListItem docs_item;
  docs_item.SetId(RowOf("docs"));
  docs_item.SetMask(wxLIST_MASK_IMAGE);
  ASSERT_TRUE(list_->GetItem(docs_item));
  EXPECT_EQ(GetFolderIconIndex(), docs_item.GetImage());
  EXPECT_EQ(GetSmallSystemImageList(), list_->GetImageList(wxIMAGE_LIST_SMALL)) << "shared, not owned";
  EXPECT_EQ(FormatModifiedTime(1700000000, "%Y-%m-%d %H:%M"), Cell(report, 3));
  long docs = RowOf("docs");
  EXPECT_EQ("", Cell(docs, 1)) << "a folder shows no size";
  EXPECT_EQ("Folder", Cell(docs, 2));
  EXPECT_EQ("drwxr-xr-x", Cell(docs, 4));
  EXPECT_EQ("Symbolic Link", Cell(RowOf("current"), 2));
  EXPECT_EQ("lrwxrwxrwx", Cell(RowOf("current"), 4));
  EXPECT_EQ("Named Pipe", Cell(RowOf("fifo"), 2));
  EXPECT_EQ("", Cell(RowOf("fifo"), 3)) << "a time of 0 shows nothing";
  EXPECT_EQ("0", Cell(RowOf("fifo"), 1));
  // Runs before any sort, while row i is still cache entry i.
  for (long row = 0; row < list_->GetItemCount(); ++row)
    EXPECT_EQ(cache_.at(row), list_->GetRowEntry(row)) << "each row points at its cache entry";
  EXPECT_EQ(-1, list_->AddEntry(nullptr));
  // Column -1 gives the default order: folders first, then names without regard to case, so fifo
  // comes before Makefile.
  list_->SortByColumn(-1);
  EXPECT_EQ("docs current fifo Makefile report.txt", Names());
  kvtest::SaveScreenshot();
}

TEST_F(FileListGui, AClickOnAColumnHeaderSortsAndASecondClickReversesWithFoldersLast) {
  AddSampleRows();
  list_->SortByColumn(-1);
  // The Size header: after the 170-pixel Name column, in the header row.
  wxPoint size_header = list_->ClientToScreen(wxPoint(170 + 35, 8));
  Click(size_header);
  EXPECT_EQ(1, list_->GetSortColumn());
  EXPECT_TRUE(list_->IsSortAscending());
  // By size this is the folder, then 0, 0, 300 and 1234567. The two empty entries tie and fall
  // back to their names.
  EXPECT_EQ("docs current fifo Makefile report.txt", Names());
  EXPECT_EQ(1, list_->GetSortIndicator());
  EXPECT_TRUE(list_->IsAscendingSortIndicator());
  Settle(600);  // not a double-click
  Click(size_header);
  EXPECT_FALSE(list_->IsSortAscending());
  // The whole order is turned round, ties included, so fifo now comes before current and the
  // folder is last.
  EXPECT_EQ("report.txt Makefile fifo current docs", Names());
  EXPECT_EQ(1, list_->GetSortIndicator());
  EXPECT_FALSE(list_->IsAscendingSortIndicator());
  kvtest::SaveScreenshot("size-descending");
  Settle(600);
  Click(list_->ClientToScreen(wxPoint(8, 8)));  // Name: a new column sorts ascending
  EXPECT_EQ(0, list_->GetSortColumn());
  EXPECT_TRUE(list_->IsSortAscending());
  EXPECT_EQ("docs current fifo Makefile report.txt", Names());
}

TEST_F(FileListGui, ViewModesKeepTheRowsAndTheDetailsViewComesBackWithItsColumns) {
  AddSampleRows();
  // Type is neither the default order nor the first column, so the mark found at the end must have
  // been restored and is not a leftover default.
  list_->SortByColumn(2);
  // Modes outside 0 to 3 are brought to the nearest end: -1 shows large icons and 7 shows the
  // details.
  struct {
    int mode;
    int shown;
    long style;
  } cases[] = {
      {kFileListLargeIcons, 0, wxLC_ICON}, {kFileListSmallIcons, 1, wxLC_SMALL_ICON},
      {kFileListList, 2, wxLC_LIST},       {kFileListDetails, 3, wxLC_REPORT},
      {-1, 0, wxLC_ICON},                  {7, 3, wxLC_REPORT},
  };
  for (const auto& c : cases) {
    list_->SetViewMode(c.mode);
    EXPECT_EQ(c.shown, list_->GetViewMode()) << c.mode;
    EXPECT_TRUE(list_->GetWindowStyleFlag() & c.style) << c.mode;
    EXPECT_EQ(5, list_->GetItemCount()) << c.mode;
    if (c.mode >= 0 && c.mode <= 3) kvtest::SaveScreenshot("mode-" + std::to_string(c.mode));
  }
  EXPECT_EQ(5, list_->GetColumnCount());
  EXPECT_EQ(2, list_->GetSortIndicator()) << "the sort mark is back on Type";
}

// The assert handler is a plain function and can capture nothing, so it reaches the collected
// texts through this static.
std::vector<std::string>& WxAsserts() {
  static std::vector<std::string> asserts;
  return asserts;
}
void RecordWxAssert(const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
  WxAsserts().push_back(file.utf8_string() + ":" + std::to_string(line) + " " + cond.utf8_string() + " " +
                        msg.utf8_string());
}

TEST_F(FileListGui, RowsFilledInAnIconViewShowAllTheirColumnsInTheDetailsView) {
  WxAsserts().clear();
  // The handler applies to the whole process. It is put back before the final check, so later
  // tests do not record into this list.
  wxAssertHandler_t previous = wxSetAssertHandler(RecordWxAssert);
  for (int mode : {kFileListLargeIcons, kFileListSmallIcons, kFileListList}) {
    list_->SetViewMode(mode);
    // Clears the row from the previous round, so row 0 below is the one added in this view.
    list_->DeleteAllItems();
    cache_.AddEntry(NewEntry("later.txt", 0, 2048, 0x81a4, 1700000000));
    list_->AddEntry(cache_.at(cache_.size() - 1));
    list_->SortByColumn(-1);
    // The other columns can be seen only in the details view, so the texts of a row added in an
    // icon view have to appear after this switch.
    list_->SetViewMode(kFileListDetails);
    EXPECT_EQ("2,048", Cell(0, 1)) << mode;
    EXPECT_EQ("-rw-r--r--", Cell(0, 4)) << mode;
  }
  wxSetAssertHandler(previous);
  std::string asserts;
  for (const std::string& a : WxAsserts()) asserts += a + "\n";
  EXPECT_TRUE(WxAsserts().empty()) << asserts;
}

TEST_F(FileListGui, StatusPaneTwoCountsAllRowsOrTheClickedSelection) {
  cache_.AddEntry(NewEntry("a.bin", 0, 500, 0x81a4));
  cache_.AddEntry(NewEntry("b.bin", 0, 400, 0x81a4));
  cache_.AddEntry(NewEntry("c.bin", 0, 300, 0x81a4));
  // The folder has a size of its own, so counting it would show: 500 + 400 + 300 is 1200, or 1.2
  // KB, while adding 4096 would give 5.3 KB.
  cache_.AddEntry(NewEntry("sub", 1, 4096, 0x41ed));
  for (size_t i = 0; i < cache_.size(); ++i) list_->AddEntry(cache_.at(i));
  list_->SortByColumn(-1);
  list_->UpdateStatusText();
  EXPECT_EQ("4 Items (1.2 KB)", link_->panes[CFileList::kStatusPane]) << "the folder counts, adds no size";
  Click(RowPoint(RowOf("a.bin")));
  EXPECT_EQ("1 Selected (500 B)", link_->panes[CFileList::kStatusPane]);
  // With Control held the row joins the selection: 500 + 300 makes 800. The folder added next
  // raises the count to 3 and leaves the size alone.
  Click(RowPoint(RowOf("c.bin")), wxMOD_CONTROL);
  EXPECT_EQ("2 Selected (800 B)", link_->panes[CFileList::kStatusPane]);
  Click(RowPoint(RowOf("sub")), wxMOD_CONTROL);
  EXPECT_EQ("3 Selected (800 B)", link_->panes[CFileList::kStatusPane]);
  kvtest::SaveScreenshot();
  list_->SelectAll();
  Settle();
  EXPECT_EQ(4, list_->GetSelectedItemCount());
  EXPECT_EQ("4 Selected (1.2 KB)", link_->panes[CFileList::kStatusPane]);
  EXPECT_TRUE(ListHasFocus());
}

TEST_F(FileListGui, SelectedRowsIterateAndPopLeavesTheEntryInTheCache) {
  AddSampleRows();
  list_->SortByColumn(-1);  // docs current fifo Makefile report.txt
  EXPECT_EQ(-1, list_->GetFirstSelected());
  // Asking for the next row when there was no first one must also give -1.
  EXPECT_EQ(-1, list_->GetNextSelected());
  // Matches the start of a name without regard to case, and adds to the selection instead of
  // replacing it, so rows 1 and 3 both end up selected.
  EXPECT_TRUE(list_->SelectByName("cur"));
  EXPECT_TRUE(list_->SelectByName("MAKE"));
  EXPECT_FALSE(list_->SelectByName("zzz"));
  EXPECT_EQ(1, list_->GetFirstSelected());
  EXPECT_EQ(3, list_->GetNextSelected());
  EXPECT_EQ(-1, list_->GetNextSelected());
  // The keyboard focus follows the latest match, Makefile in row 3.
  EXPECT_EQ(3, list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED));
  CFileEntry* popped = list_->PopFirstSelectedEntry();
  ASSERT_NE(nullptr, popped);
  EXPECT_EQ("current", popped->name);
  EXPECT_EQ("docs fifo Makefile report.txt", Names());
  EXPECT_EQ(popped, cache_.at(2)) << "the cache still holds it";
  // With current gone, Makefile is the first selected row. After this nothing is selected, so the
  // last pop gives null.
  list_->DeleteFirstSelectedRow();
  EXPECT_EQ("docs fifo report.txt", Names());
  EXPECT_EQ(nullptr, list_->PopFirstSelectedEntry());
}

TEST_F(FileListGui, ContextMenusWithoutAndWithARow) {
  // A command of 0 marks a submenu here, and its id is not compared.
  struct Item {
    int command;
    const char* text;
    bool enabled;
  };
  std::unique_ptr<wxMenu> none(CFileList::BuildContextMenu(false));
  std::vector<Item> expected_none = {
      {33073, "&New Folder", false}, {57637, "&Paste", false},    {33093, "Up", true},
      {33077, "R&oot", true},        {33083, "&Home", true},      {33085, "Change &Folder...", true},
      {33070, "&Refresh", true},     {33081, "Select &All", true}, {0, "&View", true},
      {0, "Arrange &Icons", true},   {33071, "&Upload...", false},
  };
  // Fatal on a mismatch, because the loop below uses the position in both lists.
  ASSERT_EQ(expected_none.size(), none->GetMenuItemCount());
  for (size_t i = 0; i < expected_none.size(); ++i) {
    wxMenuItem* item = none->FindItemByPosition(i);
    EXPECT_EQ(expected_none[i].text, item->GetItemLabel().utf8_string()) << i;
    if (expected_none[i].command) {
      EXPECT_EQ(CommandToWxId(expected_none[i].command), item->GetId()) << i;
    }
    EXPECT_EQ(expected_none[i].enabled, item->IsEnabled()) << i;
  }
  // Positions 8 and 9 are the two submenu entries of the table above.
  wxMenu* view = none->FindItemByPosition(8)->GetSubMenu();
  ASSERT_NE(nullptr, view);
  const int view_ids[] = {59409, 59408, 59410, 59411};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CommandToWxId(view_ids[i]), view->FindItemByPosition(i)->GetId());
  wxMenu* arrange = none->FindItemByPosition(9)->GetSubMenu();
  ASSERT_NE(nullptr, arrange);
  const int arrange_ids[] = {33066, 33068, 33067, 33069};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CommandToWxId(arrange_ids[i]), arrange->FindItemByPosition(i)->GetId());

  std::unique_ptr<wxMenu> row(CFileList::BuildContextMenu(true));
  // A 0 marks a separator in this table.
  const int row_ids[] = {34111, 34001, 34112, 0, 57634, 57635, 0, 33074, 33075, 0, 34011, 0, 34185, 33072};
  ASSERT_EQ(14u, row->GetMenuItemCount());
  for (int i = 0; i < 14; ++i) {
    wxMenuItem* item = row->FindItemByPosition(i);
    if (row_ids[i] == 0) {
      EXPECT_TRUE(item->IsSeparator()) << i;
    } else {
      EXPECT_EQ(CommandToWxId(row_ids[i]), item->GetId()) << i;
      EXPECT_EQ(row_ids[i] == 34001, item->IsEnabled()) << "only Open works before transfers exist: " << i;
    }
  }
  // Two commands, a third and a separator come first, so an item inserted above would move this
  // one away from position 4.
  EXPECT_EQ(CommandToWxId(57634), row->FindItemByPosition(4)->GetId()) << "the frame's popup hook looks here";
}

TEST_F(FileListGui, ARightClickOnARowLabelAddsItToTheSelectionAndShowsTheRowMenu) {
  AddSampleRows();
  list_->SortByColumn(-1);
  // Selects docs beforehand, so the test can tell a right-click that adds a row from one that
  // replaces the selection.
  list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  std::vector<int> first_items;
  std::vector<int> selected_then;
  // Reads the selection while the menu is being shown, which proves that the row was added before
  // the menu and not after it.
  list_->on_menu = [&](wxMenu* menu) {
    first_items.push_back(menu->FindItemByPosition(0)->GetId());
    selected_then.push_back(list_->GetSelectedItemCount());
  };
  sim_.MouseMove(RowPoint(RowOf("fifo")));
  Settle(100);
  sim_.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(PumpUntil([&] { return first_items.size() >= 1; }, 3000));
  // Waits on after the first menu so that a second one for the same click would have time to
  // arrive and be counted.
  Settle(300);
  EXPECT_EQ(1u, first_items.size()) << "one menu per click";
  EXPECT_EQ(CommandToWxId(34111), first_items[0]) << "the row menu";
  EXPECT_EQ(2, selected_then[0]) << "the earlier selection stays";
  EXPECT_TRUE(list_->GetItemState(0, wxLIST_STATE_SELECTED));
  EXPECT_TRUE(list_->GetItemState(RowOf("fifo"), wxLIST_STATE_SELECTED));
  // Below the last row: the menu without a row.
  wxRect last;
  list_->GetItemRect(list_->GetItemCount() - 1, last);
  sim_.MouseMove(list_->ClientToScreen(wxPoint(60, last.GetBottom() + 40)));
  Settle(100);
  sim_.MouseClick(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(PumpUntil([&] { return first_items.size() >= 2; }, 3000));
  Settle(300);
  EXPECT_EQ(2u, first_items.size());
  EXPECT_EQ(CommandToWxId(33073), first_items[1]) << "the menu without a row";
}

// --- With the remote tree ---------------------------------------------------------

TEST_F(FileListGui, DoubleClickOrEnterOnAFolderRowOpensItInTheTree) {
  StartTree();
  struct {
    const char* name;
    bool enter;
  } cases[] = {{"double_click", false}, {"enter", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the tree in the subfolder, so the second has to go back home before it
    // can open that folder again.
    if (tree_->GetCurrentFolder() != home_) {
      tree_->GoToFolder(home_);
      ASSERT_TRUE(PumpUntil([&] { return tree_->GetCurrentFolder() == home_ && !tree_->IsBusy(); }, 5000));
    }
    ShowRows({{"sub", true}, {"plain", false}});
    wxPoint sub = RowPoint(RowOf("sub"));
    sim_.MouseMove(sub);
    Settle(100);
    if (c.enter) {
      // The click selects the row and gives it the focus. The pause keeps it separate from the
      // key, so Enter alone must open the folder.
      sim_.MouseClick();
      Settle(600);
      sim_.Char(WXK_RETURN);
    } else {
      sim_.MouseDblClick();
    }
    EXPECT_TRUE(PumpUntil([&] { return tree_->GetCurrentFolder() == home_ + "/sub" && !tree_->IsBusy(); }, 5000))
        << tree_->GetCurrentFolder();
  }
  kvtest::SaveScreenshot();
}

TEST_F(FileListGui, ActivatingAFileRowLeavesTheTreeWhereItIs) {
  // The row opens the file: what its download reports is answered here.
  kvtest::RecordingMessageBoxes boxes;
  StartTree();
  // A file row named like the folder: only the folder flag opens folders.
  ShowRows({{"sub", false}});
  list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  list_->ActivateSelection();
  // There is no event to wait for when nothing should happen, so the test allows a fixed time in
  // which a wrong folder change would show.
  Settle(500);
  EXPECT_EQ(home_, tree_->GetCurrentFolder());
  EXPECT_FALSE(tree_->IsBusy());
  // Nothing selected: nothing happens.
  ShowRows({{"sub", true}});
  list_->ActivateSelection();
  Settle(500);
  EXPECT_EQ(home_, tree_->GetCurrentFolder());
}

TEST_F(FileListGui, FilesDroppedOnAFolderRowOrElsewhereReachTheFrameWithTheRow) {
  StartTree();
  ShowRows({{"sub", true}, {"plain", false}});
  // The target sits on the control's row window.
  CFileDropTarget* target = nullptr;
  wxWindow* rows = nullptr;
  for (wxWindow* child : list_->GetChildren()) {
    if (!child->GetDropTarget()) continue;
    rows = child;
    target = static_cast<CFileDropTarget*>(child->GetDropTarget());
  }
  ASSERT_NE(nullptr, target) << "registered";
  struct {
    // Only a folder row is passed on by number. A drop on a file row counts as a drop on the list
    // itself and carries -1.
    const char* row;
    long posted_row;
  } cases[] = {{"sub", 0}, {"plain", -1}};
  for (const auto& c : cases) {
    // The target expects coordinates of the row window it sits on, not of the list, so the screen
    // point is converted with that window.
    wxPoint at = rows->ScreenToClient(RowPoint(RowOf(c.row)));
    // Follows the order of a real drag: enter, move, drop. The paths are then handed over
    // directly, as there is no drag source to supply them.
    target->OnEnter(at.x, at.y, wxDragCopy);
    target->OnDragOver(at.x, at.y, wxDragCopy);
    ASSERT_TRUE(target->OnDrop(at.x, at.y)) << c.row;
    target->DeliverDrop({files_.path("home/plain")});
  }
  // The records reach the frame through the event loop, so the test pumps until both have arrived.
  // They are compared in the order of the drops.
  ASSERT_TRUE(PumpUntil([&] { return link_->drops.size() == 2; }, 3000));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(cases[i].posted_row, link_->drops[i]->list_row) << cases[i].row;
    EXPECT_EQ(list_, link_->drops[i]->window);
    EXPECT_FALSE(link_->drops[i]->tree_drop);
  }
  // The frame hands the row on: the folder row takes the files.
  files_.File("dropped.txt", "dropped");
  // The server's folders lie in the same scratch tree, so the uploaded file can be read straight
  // from disk. The upload runs on after the call returns, hence the wait for its full content.
  EXPECT_EQ(1, list_->DropOnRow(RowOf("sub"), {files_.path("dropped.txt")}));
  EXPECT_TRUE(PumpUntil([&] { return kvtest::ReadTextFile(files_.path("home/sub/dropped.txt")) == "dropped"; },
                        5000))
      << "not uploaded into the folder row's folder";
}

}  // namespace
