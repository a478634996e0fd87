// The drop target on real list and tree controls: which rows light up,
// what a drop delivers and where, the edge auto-scroll, and real drags with
// the X pointer both ways between a GTK window and a wx list.
#include "client/filetransfer/filedroptarget_wx.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <wx/dnd.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include "client/filetransfer/fileentry.h"
#include "client/filetransfer/ftframelink.h"
#include "platform/process.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/fixtures/dnd_peer.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using kvtest::filecopy::LocalTree;
using kvtest::PumpUntil;

// Exercises CFileDropTarget on a live wx list and tree. Each test attaches a target in its remote
// or local form, then either calls OnEnter, OnDragOver, OnDrop and DeliverDrop by hand or has
// xdotool drag between this window and a GTK peer process. A remote target's drop comes back
// through the event loop into `records`, so tests must pump before reading it; a local target
// fills `calls` from inside DeliverDrop. Lit rows are ordinary selected rows, and
// DragOverLocalTarget is a global that outlives a single test.
std::vector<std::string> RecordPaths(const DroppedFilesRecord* record) {
  std::vector<std::string> paths;
  SshDlList list = record->paths;
  for (ssh_dllist_rewind(list); ssh_dllist_is_current_valid(list); ssh_dllist_fw(list, 1))
    paths.emplace_back(static_cast<const char*>(ssh_dllist_current(list)));
  return paths;
}

// Starts at -1, meaning before the first row, and asks for the next selected row after each hit
// until -1 comes back. Since lighting a row selects it, this tells which rows are lit.
std::vector<long> SelectedRows(wxListCtrl* list) {
  std::vector<long> rows;
  for (long row = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
       row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    rows.push_back(row);
  return rows;
}

// A frame with a report list of folder and file rows, as the remote list
// shows them, and a tree beside it.
class DropTargetWindow : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "drop target", wxPoint(20, 20), wxSize(620, 420));
    list = new wxListCtrl(frame, wxID_ANY, wxPoint(0, 0), wxSize(300, 380), wxLC_REPORT);
    // The column is 900 pixels wide in a 300 pixel list, and 60 rows exceed its height, so the
    // list can scroll both ways.
    list->InsertColumn(0, "Name", wxLIST_FORMAT_LEFT, 900);
    for (int i = 0; i < 60; ++i) {
      auto entry = std::make_unique<CFileEntry>();
      // Even rows are folders and odd rows are files; the row numbers used in the tests depend on
      // this.
      entry->folder = i % 2 == 0 ? 1 : 0;
      entry->mode = entry->folder ? kModeFolder : kModeRegular;
      entry->name = (entry->folder ? "folder" : "file") + std::to_string(i);
      long row = list->InsertItem(i, entry->name);
      // The list keeps only a raw pointer. `entries` owns the object, which stays at the same
      // address when the unique_ptr is moved into the vector, and it must outlive the list's use
      // of it.
      list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(entry.get()));
      entries.push_back(std::move(entry));
    }
    tree = new wxTreeCtrl(frame, wxID_ANY, wxPoint(310, 0), wxSize(290, 380));
    root = tree->AddRoot("home");
    child = tree->AppendItem(root, "child");
    tree->Expand(root);
    frame->Show();
    PumpUntil([this] { return frame->IsShownOnScreen(); });
    // A condition that is never true makes this a plain wait that still handles events, giving the
    // controls time to lay out before rows are measured.
    PumpUntil([] { return false; }, 300);
  }
  void TearDown() override {
    // Destroy on a frame only schedules the deletion. The pumping carries it out while `entries`,
    // which the rows point to, still exists.
    frame->Destroy();
    PumpUntil([] { return false; }, 100);
    // The flag is global, so a test that ends in the middle of a drag would otherwise pass it on
    // to the next one.
    DragOverLocalTarget = false;
  }

  // The point of a row's middle in the coordinates the target gets.
  wxPoint RowPoint(long row) {
    // GetItemRect counts from the list's corner but the target counts from the rows window's. If
    // the rows began 24 pixels down, a row at y 24 with height 20 would give y 34 - 24 = 10.
    wxRect rect;
    list->GetItemRect(row, rect);
    return rect.GetPosition() + wxPoint(20, rect.height / 2) - RowsOrigin();
  }
  // The list's rows lie in a child window below the header.
  wxPoint RowsOrigin() {
    wxWindow* rows = RowsWindow();
    return rows->GetScreenPosition() - list->GetScreenPosition();
  }
  // Once a target is attached, it is found on the child that shows the rows. Without one the list
  // itself is returned and the origin becomes (0, 0), so a test calling the target directly must
  // attach it before using RowPoint.
  wxWindow* RowsWindow() {
    for (wxWindow* w : list->GetChildren())
      if (w->GetDropTarget()) return w;
    return list;
  }
  // The list's scroll position: columns (15 px) and rows.
  wxPoint ViewStart() { return list->GetViewStart(); }
  // The conversion must start from the same window that RowPoint subtracted, which is why both go
  // through RowsWindow.
  wxPoint RowScreenPoint(long row) { return RowsWindow()->ClientToScreen(RowPoint(row)); }

  // The target on the list or the tree as the remote views set it up,
  // delivering records to `records`.
  CFileDropTarget* RemoteTarget(wxWindow* view, bool tree_mode) {
    auto* target = new CFileDropTarget;
    // The window takes ownership of the target and deletes it, so the pointer returned to the test
    // is for calls only.
    view->SetDropTarget(target);
    if (tree_mode)
      target->SetTreeMode(view);
    else
      target->SetListMode(view);
    // The handler receives ownership of the record; storing it with FreeDroppedFilesRecord as
    // deleter releases its list and strings at the end of the test.
    target->SetNotifyWindow(frame, [this](DroppedFilesRecord* record) {
      records.emplace_back(record, FreeDroppedFilesRecord);
    });
    return target;
  }
  CFileDropTarget* RemoteListTarget() { return RemoteTarget(list, false); }
  CFileDropTarget* RemoteTreeTarget() { return RemoteTarget(tree, true); }

  // The target on the list as the local list sets it up, calling back into
  // `calls`.
  CFileDropTarget* LocalListTarget() {
    auto* target = new CFileDropTarget;
    list->SetDropTarget(target);
    // The paths arrive by reference, so the callback stores a copy together with the row.
    target->SetListCallback(
        [this](long row, const std::vector<std::string>& paths, wxWindow*) {
          calls.emplace_back(row, paths);
          return 0;
        },
        list);
    target->SetLocal();
    return target;
  }

  wxFrame* frame = nullptr;
  wxListCtrl* list = nullptr;
  wxTreeCtrl* tree = nullptr;
  wxTreeItemId root, child;
  std::vector<std::unique_ptr<CFileEntry>> entries;
  // The deleter is a function pointer and has no usable default, so each record must be added
  // together with its deleter.
  std::vector<std::unique_ptr<DroppedFilesRecord, void (*)(DroppedFilesRecord*)>> records;
  std::vector<std::pair<long, std::vector<std::string>>> calls;
};

// Walks one drag by hand over rows 1 to 4, alternating file and folder. The answer stays
// wxDragCopy over file rows too, since a drop there is still valid: it goes to the folder the list
// shows.
TEST_F(DropTargetWindow, TheRemoteListLightsOnlyFolderRowsAndPostsTheRowLater) {
  CFileDropTarget* target = RemoteListTarget();
  EXPECT_EQ(wxDragCopy, target->OnEnter(RowPoint(1).x, RowPoint(1).y, wxDragCopy));
  EXPECT_TRUE(SelectedRows(list).empty()) << "a file row never lights";
  EXPECT_FALSE(DragOverLocalTarget);
  EXPECT_EQ(wxDragCopy, target->OnDragOver(RowPoint(2).x, RowPoint(2).y, wxDragCopy));
  EXPECT_EQ(std::vector<long>({2}), SelectedRows(list));
  kvtest::SaveScreenshot("folder-row-lit");
  EXPECT_EQ(wxDragCopy, target->OnDragOver(RowPoint(3).x, RowPoint(3).y, wxDragCopy));
  EXPECT_TRUE(SelectedRows(list).empty()) << "leaving the folder row unlights it";
  target->OnDragOver(RowPoint(4).x, RowPoint(4).y, wxDragCopy);

  ASSERT_TRUE(target->OnDrop(RowPoint(4).x, RowPoint(4).y));
  // OnDrop removes the light but the target must remember the row, because the paths only come
  // with DeliverDrop, and the record below still names row 4.
  EXPECT_TRUE(SelectedRows(list).empty());
  target->DeliverDrop({"/tmp/a", "/tmp/b c"});
  // Checked before any event is pumped; a handler called directly from DeliverDrop would fail
  // here.
  EXPECT_TRUE(records.empty()) << "the record arrives after the drop has ended";
  ASSERT_TRUE(PumpUntil([this] { return !records.empty(); }));
  const DroppedFilesRecord* record = records[0].get();
  EXPECT_FALSE(record->tree_drop);
  EXPECT_EQ(4, record->list_row);
  EXPECT_EQ(list, record->window);
  EXPECT_EQ(target, record->drop_target);
  EXPECT_EQ(std::vector<std::string>({"/tmp/a", "/tmp/b c"}), RecordPaths(record));

  target->OnDragOver(RowPoint(5).x, RowPoint(5).y, wxDragCopy);
  ASSERT_TRUE(target->OnDrop(RowPoint(5).x, RowPoint(5).y));
  target->DeliverDrop({"/tmp/x"});
  ASSERT_TRUE(PumpUntil([this] { return records.size() == 2; }));
  EXPECT_EQ(-1, records[1]->list_row) << "a drop on a file row goes to the list's folder";
}

TEST_F(DropTargetWindow, FilesOfTheSameRemoteListDropOnlyOnFolderRows) {
  CFileDropTarget* target = RemoteListTarget();
  // Makes the target believe the drag started in its own list. File rows are then refused, as the
  // files would land in the folder they came from, while folder rows still accept.
  target->SetDragSourceQuery([] { return true; });
  EXPECT_EQ(wxDragNone, target->OnDragOver(RowPoint(1).x, RowPoint(1).y, wxDragCopy));
  EXPECT_EQ(wxDragCopy, target->OnDragOver(RowPoint(0).x, RowPoint(0).y, wxDragCopy));
  EXPECT_EQ(std::vector<long>({0}), SelectedRows(list));
  EXPECT_EQ(wxDragNone, target->OnDragOver(RowPoint(3).x, RowPoint(3).y, wxDragCopy));
  EXPECT_TRUE(SelectedRows(list).empty());
  // Row 0 was accepted just above, so the refusal now comes from the disabled state alone.
  target->Enable(false);
  EXPECT_EQ(wxDragNone, target->OnDragOver(RowPoint(0).x, RowPoint(0).y, wxDragCopy));
}

TEST_F(DropTargetWindow, LongDroppedPathsArriveWhole) {
  CFileDropTarget* target = RemoteListTarget();
  // The path is 5 + 250 + 1 + 100 = 356 characters long and must arrive without being cut.
  std::string long_path = "/tmp/" + std::string(250, 'd') + "/" + std::string(100, 'f');
  target->OnDragOver(RowPoint(0).x, RowPoint(0).y, wxDragCopy);
  ASSERT_TRUE(target->OnDrop(RowPoint(0).x, RowPoint(0).y));
  target->DeliverDrop({long_path});
  ASSERT_TRUE(PumpUntil([this] { return !records.empty(); }));
  EXPECT_EQ(std::vector<std::string>({long_path}), RecordPaths(records[0].get()));
}

TEST_F(DropTargetWindow, ARecordForAWindowThatWentIsFreedNotLost) {
  // The sanitizer build's leak check shows a lost record.
  auto* other = new wxWindow(frame, wxID_ANY);
  CFileDropTarget* target = RemoteListTarget();
  bool handled = false;
  target->SetNotifyWindow(other, [&handled](DroppedFilesRecord* record) {
    handled = true;
    FreeDroppedFilesRecord(record);
  });
  target->OnDragOver(RowPoint(0).x, RowPoint(0).y, wxDragCopy);
  ASSERT_TRUE(target->OnDrop(RowPoint(0).x, RowPoint(0).y));
  target->DeliverDrop({"/tmp/a"});
  // The window goes after the record was sent and before the event loop could hand it over, which
  // leaves the record without a receiver.
  other->Destroy();
  // Gives a pending record time to arrive, so that the check for an uncalled handler means
  // something.
  PumpUntil([] { return false; }, 200);
  EXPECT_FALSE(handled);
}

TEST_F(DropTargetWindow, ALocalListTakesAnyRowAndCallsBackAtOnce) {
  CFileDropTarget* target = LocalListTarget();
  target->OnEnter(RowPoint(3).x, RowPoint(3).y, wxDragCopy);
  EXPECT_TRUE(DragOverLocalTarget);
  // Row 3 is a file row: a remote list would leave it unlit, a local one lights it.
  EXPECT_EQ(std::vector<long>({3}), SelectedRows(list));
  ASSERT_TRUE(target->OnDrop(RowPoint(3).x, RowPoint(3).y));
  target->DeliverDrop({"/tmp/q"});
  // No pumping comes before this check, because a local target calls back within DeliverDrop.
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(3, calls[0].first);
  EXPECT_EQ(std::vector<std::string>({"/tmp/q"}), calls[0].second);

  target->OnEnter(RowPoint(1).x, RowPoint(1).y, wxDragCopy);
  EXPECT_TRUE(DragOverLocalTarget);
  // Leaving without a drop has to undo both effects of entering, the global flag and the lit row.
  target->OnLeave();
  EXPECT_FALSE(DragOverLocalTarget);
  EXPECT_TRUE(SelectedRows(list).empty());
}

TEST_F(DropTargetWindow, TheTreeDropsIntoTheLastLitItem) {
  CFileDropTarget* target = RemoteTreeTarget();
  wxRect child_rect;
  ASSERT_TRUE(tree->GetBoundingRect(child, child_rect, true));
  // The tree has just two items at its top, so a point 20 pixels above the bottom edge hits none
  // of them.
  wxPoint below(5, tree->GetClientSize().y - 20);
  target->OnDragOver(below.x, below.y, wxDragCopy);
  EXPECT_FALSE(target->OnDrop(below.x, below.y)) << "nothing lit yet";

  wxPoint on_child = child_rect.GetPosition() + wxPoint(3, child_rect.height / 2);
  EXPECT_EQ(wxDragCopy, target->OnDragOver(on_child.x, on_child.y, wxDragCopy));
  // Moving on to empty space keeps the child as the drop item, so the drop at `below` succeeds
  // this time and the record names the child.
  EXPECT_EQ(wxDragCopy, target->OnDragOver(below.x, below.y, wxDragCopy));
  ASSERT_TRUE(target->OnDrop(below.x, below.y));
  target->DeliverDrop({"/tmp/t"});
  ASSERT_TRUE(PumpUntil([this] { return !records.empty(); }));
  EXPECT_TRUE(records[0]->tree_drop);
  EXPECT_EQ(child, records[0]->tree_item);
}

TEST_F(DropTargetWindow, EdgesScrollOneLineAndSidewaysOnlyWhenStacked) {
  CFileDropTarget* target = RemoteListTarget();
  int layout = kLayoutRemoteRight;
  // The variable is captured by reference, so assigning `layout` later changes what the target
  // sees at its next query.
  target->SetLayoutQuery([&layout] { return layout; });
  wxSize area = RowsWindow()->GetClientSize();
  ASSERT_EQ(wxPoint(0, 0), ViewStart());
  // Three pixels above the bottom lies within the ten pixel margin. Two notifications move the
  // view two rows; the one near the top below takes it back to row 1.
  target->OnDragOver(area.x / 2, area.y - 3, wxDragCopy);
  target->OnDragOver(area.x / 2, area.y - 3, wxDragCopy);
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(wxPoint(0, 2), ViewStart()) << "one line per notification";
  target->OnDragOver(area.x / 2, 4, wxDragCopy);
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(wxPoint(0, 1), ViewStart());

  target->OnDragOver(area.x - 4, area.y / 2, wxDragCopy);
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(wxPoint(0, 1), ViewStart()) << "side by side: no sideways scroll";
  // The same pointer position now scrolls one column, because only the stacked layouts allow
  // sideways scrolling.
  layout = kLayoutRemoteTop;
  target->OnDragOver(area.x - 4, area.y / 2, wxDragCopy);
  PumpUntil([] { return false; }, 50);
  EXPECT_EQ(wxPoint(1, 1), ViewStart());
}

// ---- Real drags with a GTK peer ----

// The GTK peer of these drags.
class DndPeer : public kvtest::DndPeer {
 public:
  // The tests place the peer at (700, 450). The frame covers x 20 to 640 and y 20 to 440, so the
  // two windows do not overlap and a drag can start or end on either.
  DndPeer(const std::string& mode, int x, int y, const std::vector<std::string>& files = {})
      : kvtest::DndPeer(KV_TESTDATA_DIR "/dnd_peer.py", mode, x, y, files) {}
};

TEST_F(DropTargetWindow, PeerFilesDroppedOnALocalListReachItsCallback) {
  LocalTree t;
  t.File("plain.txt", "1");
  // A blank and a non-ASCII letter are escaped in a file URI, so this name arrives intact only if
  // the URI is decoded properly.
  t.File("with blank \xc3\xa4.txt", "2");
  DndPeer peer("source", 700, 450, {t.path("plain.txt"), t.path("with blank \xc3\xa4.txt")});
  wxPoint from;
  ASSERT_TRUE(peer.WaitReady(&from));
  LocalListTarget();
  kvtest::SaveScreenshot("before-drag");
  ASSERT_TRUE(kvtest::XdotoolDrag({from.x, from.y, RowScreenPoint(3).x, RowScreenPoint(3).y}));
  // The drop travels from another process through the X server, so the result is awaited for up to
  // five seconds instead of being read at once.
  ASSERT_TRUE(PumpUntil([this] { return !calls.empty(); }, 5000)) << "nothing dropped";
  EXPECT_EQ(3, calls[0].first);
  EXPECT_EQ(std::vector<std::string>({t.path("plain.txt"), t.path("with blank \xc3\xa4.txt")}),
            calls[0].second);
  EXPECT_FALSE(DragOverLocalTarget);
}

TEST_F(DropTargetWindow, PeerFilesDroppedOnTheRemoteViewsPostTheFolderRowOrTheTreeItem) {
  LocalTree t;
  t.File("up.bin", "1");
  DndPeer peer("source", 700, 450, {t.path("up.bin")});
  wxPoint from;
  ASSERT_TRUE(peer.WaitReady(&from));
  RemoteListTarget();
  RemoteTreeTarget();
  wxRect rect;
  ASSERT_TRUE(tree->GetBoundingRect(child, rect, true));
  const wxPoint on_child = tree->ClientToScreen(rect.GetPosition() + wxPoint(5, rect.height / 2));
  // The order matters: the checks below expect the list's record first and the tree's second.
  const wxPoint drops[] = {RowScreenPoint(6), on_child};
  for (const wxPoint& to : drops)
    ASSERT_TRUE(kvtest::XdotoolDrag({from.x, from.y, to.x, to.y}));
  ASSERT_TRUE(PumpUntil([this] { return records.size() == 2; }, 5000)) << records.size() << " dropped";
  EXPECT_FALSE(records[0]->tree_drop);
  EXPECT_EQ(6, records[0]->list_row);
  EXPECT_TRUE(records[1]->tree_drop);
  EXPECT_EQ(child, records[1]->tree_item) << "the toolkit leaves the tree before the drop";
  for (const auto& record : records)
    EXPECT_EQ(std::vector<std::string>({t.path("up.bin")}), RecordPaths(record.get()));
}

TEST_F(DropTargetWindow, ADragPassingOverTheListLeavesNoRowSelected) {
  LocalTree t;
  t.File("f", "1");
  DndPeer peer("source", 700, 450, {t.path("f")});
  wxPoint from;
  ASSERT_TRUE(peer.WaitReady(&from));
  RemoteListTarget();
  // Across the folder rows and on to the empty desktop below the frame.
  wxPoint over = RowScreenPoint(4);
  // The button is released at y 700, below the frame's bottom edge at 440 but still on the 768
  // pixel high display.
  ASSERT_TRUE(kvtest::XdotoolDrag({from.x, from.y, over.x, 700}));
  // Waits out a late leave notification or a stray record before checking that neither left a
  // trace.
  PumpUntil([] { return false; }, 500);
  EXPECT_TRUE(SelectedRows(list).empty());
  EXPECT_TRUE(records.empty());
}

TEST_F(DropTargetWindow, ListRowsDraggedOutArriveAtThePeerAsFileUris) {
  LocalTree t;
  t.File("out one.txt", "1");
  t.File("\xc3\xbc.dat", "2");
  std::vector<std::string> paths = {t.path("out one.txt"), t.path("\xc3\xbc.dat")};
  // The list as a drag source, as the local list makes one.
  list->Bind(wxEVT_LIST_BEGIN_DRAG, [this, paths](wxListEvent&) {
    wxFileDataObject data;
    for (const std::string& path : paths) data.AddFile(wxString::FromUTF8(path));
    wxDropSource source(data, list);
    // DoDragDrop returns only when the drag is over, so `data` and `source` can live on the stack
    // of this handler.
    source.DoDragDrop(wxDrag_CopyOnly);
  });
  DndPeer peer("target", 700, 450);
  wxPoint to;
  ASSERT_TRUE(peer.WaitReady(&to));
  kvtest::DragGesture drag{RowScreenPoint(1).x, RowScreenPoint(1).y, to.x, to.y};
  drag.begins_here = true;
  ASSERT_TRUE(kvtest::XdotoolDrag(drag));
  ASSERT_TRUE(PumpUntil([&peer] { return peer.Lines("dropped ").size() == 2; }, 5000))
      << "the peer got " << peer.Lines("dropped ").size();
  // The expected text is built by the program's own encoder, so the blank must arrive as %20 and
  // the letter as %C3%BC.
  EXPECT_EQ(std::vector<std::string>({FileUriFromPath(paths[0]), FileUriFromPath(paths[1])}),
            peer.Lines("dropped "));
}

}  // namespace
