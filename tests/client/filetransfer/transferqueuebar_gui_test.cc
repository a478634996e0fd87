// The transfer bar on screen with a stand-in window: the queue tabs loaded
// from and saved to the profile's queue files, the tab strip's menu by a
// real right click, the queue prompts typed into, Rename and Delete with
// their files, the queue lists' menu, Edit through the Edit Transfer Queue
// dialog, Remove by the Delete key, sorting, and the jobs a run starts.
#include "client/filetransfer/transferqueuebar_wx.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/editlbox.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>

#include <fstream>
#include <sstream>

#include "client/filetransfer/queuefile.h"
#include "client/filetransfer/transferlist_wx.h"
#include "client/filetransfer/transferqueuelist_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/userdirs.h"
#include "client/shell/commandids_wx.h"
#include "platform/process.h"
#include "tests/client/filetransfer/filetransfer_test_support.h"
#include "tests/client/filetransfer/frame_link_stub.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/text_file.h"
#include "tests/fixtures/wx_test_app.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

using filetransfertest::ModalDriver;
using kvtest::PumpUntil;

const char kProfile[] = "/profiles/work.ssh";

// The ids of the dialogs' controls (their layouts'): the prompt's combo,
// the Edit Transfer Queue dialog's type list, sources and destination,
// and the OK button.
constexpr int kPromptCombo = 1383;
constexpr int kEditType = 1191;
constexpr int kEditSources = 1389;
constexpr int kEditDestination = 1388;
constexpr int kButtonOk = 1;

bool Exists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

ino_t Inode(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void Settle(int ms = 200) {
  PumpUntil([] { return false; }, ms);
}

// xdotool in the background while the event loops run: a popup menu runs
// a loop of its own until it is answered.
bool XdotoolWhilePumping(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return kvtest::RunWhilePumping(argv, 15000);
}

// A right click at a point of the screen, then a key for the menu.
bool RightClickThenKey(const wxPoint &at, const std::string &key) {
  return XdotoolWhilePumping({"mousemove", "--sync", std::to_string(at.x), std::to_string(at.y),
                              "sleep", "0.2", "click", "3", "sleep", "0.8", "key", key});
}

class QueueBarWindow : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  static void SetUpTestSuite() {
    kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768>::SetUpTestSuite();
    // The program keeps the user folder it finds first for the whole run.
    user_ = new kvtest::TempDir;
    setenv("SSHUSERDIR", user_->path().c_str(), 1);
    if (!GetSettings()) InitDefaultSettings();
  }
  static void TearDownTestSuite() {
    delete user_;
    user_ = nullptr;
    kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 1024, 768>::TearDownTestSuite();
  }

  void SetUp() override {
    lists_ = GetUserDirectory(kUserDirTransferLists);
    kvtest::RunCommand({"sh", "-c", "rm -f '" + lists_ + "'/*"});
    frame_ = new wxFrame(nullptr, wxID_ANY, "queues", wxPoint(20, 20), wxSize(760, 320));
    stub_.SetWindow(frame_);
    bar_ = new CTransferQueueBar(frame_, &stub_);
    bar_->SetProfilePathQuery([] { return std::string(kProfile); });
    frame_->Show();
    PumpUntil([this] { return frame_->IsShownOnScreen(); });
    Settle(300);
    CTransferQueueList::SetJobStarterForTesting(
        [this](FileTransferFrameLink *owner, const QueueRun &run) {
          EXPECT_EQ(owner, &stub_);
          runs_.push_back(run);
        });
    boxes_.answer = IDOK;
  }
  void TearDown() override {
    CTransferQueueList::SetJobStarterForTesting(nullptr);
    if (HasFailure()) kvtest::SaveScreenshot("failed");
    frame_->Destroy();
    Settle(150);
  }

  std::string QueueFile(const std::string &queue) const {
    return lists_ + "/work.ssh_" + queue + ".txt";
  }
  void WriteQueueFile(const std::string &name, const std::string &bytes) const {
    std::ofstream(lists_ + "/" + name, std::ios::binary) << bytes;
  }
  std::vector<std::string> TabLabels() const {
    std::vector<std::string> labels;
    for (size_t i = 0; i < bar_->GetNotebook()->GetPageCount(); ++i)
      labels.push_back(bar_->GetNotebook()->GetPageText(i).utf8_string());
    return labels;
  }
  // The rows of a list as "type source -> destination".
  static std::vector<std::string> Rows(CTransferQueueList *list) {
    std::vector<std::string> rows;
    for (const QueueItem *item : list->GetRowItems())
      rows.push_back(std::to_string(item->type) + " " + item->source + " -> " + item->destination);
    return rows;
  }
  static void Select(CTransferQueueList *list, std::initializer_list<long> rows) {
    for (long row = 0; row < list->GetItemCount(); ++row)
      list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
    for (long row : rows) list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }
  // A point of the tab strip over tab `tab` (-1: beyond the last tab).
  wxPoint TabPoint(int tab) {
    wxNotebook *notebook = bar_->GetNotebook();
    for (int y = 4; y < 40; y += 4)
      for (int x = 2; x < notebook->GetClientSize().x; x += 4) {
        long flags = 0;
        int hit = notebook->HitTest(wxPoint(x, y), &flags);
        if (hit == tab && (tab >= 0 || (x > 200 && y > 10)))
          return notebook->ClientToScreen(wxPoint(x, y));
      }
    ADD_FAILURE() << "no point over tab " << tab;
    return wxPoint();
  }
  // Answers the queue-name prompt by typing (after clearing its text).
  static ModalDriver::Step TypeName(const std::string &name, std::string *title = nullptr,
                                    std::string *shown = nullptr) {
    return [name, title, shown](wxDialog *dialog) {
      auto *combo = dynamic_cast<wxComboBox *>(dialog->FindWindow(kPromptCombo));
      ASSERT_NE(combo, nullptr) << "not the prompt";
      if (title) *title = dialog->GetTitle().utf8_string();
      if (shown) *shown = combo->GetValue().utf8_string();
      ModalDriver::Xdotool({"key", "ctrl+a", "BackSpace", "type", "--delay", "30", name});
      ModalDriver::Xdotool({"key", "Return"});
    };
  }

  inline static kvtest::TempDir *user_ = nullptr;
  std::string lists_;
  kvtest::FrameLinkStub stub_;
  wxFrame *frame_ = nullptr;
  CTransferQueueBar *bar_ = nullptr;
  std::vector<QueueRun> runs_;
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(QueueBarWindow, TabsComeFromTheProfilesQueueFilesInNameOrder) {
  WriteQueueFile("work.ssh_Queue.txt", "1\tC:\\a.txt\t/home/u\r\n\r\n0\t/etc/hosts\t<EMPTY>\r\n");
  WriteQueueFile("work.ssh_Nightly.txt", "1\t/l/n.txt\t/srv\r\n");
  for (const char *other : {"work.ssh_History.txt", "WORK.SSH_HISTORY.TXT", "work.ssh_Transfer.txt",
                            "other.ssh_Mine.txt"})
    WriteQueueFile(other, "1\t/x\t/y\r\n");
  bar_->LoadQueues();
  EXPECT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Nightly", "Queue"}));
  ASSERT_EQ(bar_->GetQueueCount(), 2);
  CTransferQueueList *queue = bar_->GetQueueList(1);
  EXPECT_EQ(Rows(queue), (std::vector<std::string>{"1 C:\\a.txt -> /home/u", "0 /etc/hosts -> "}));
  EXPECT_EQ(queue->GetItemText(0, 0).utf8_string(), "C:\\a.txt");
  EXPECT_EQ(queue->GetItemText(0, 1).utf8_string(), "/home/u");
  wxListItem item;
  item.SetId(1);
  item.SetMask(wxLIST_MASK_IMAGE);
  ASSERT_TRUE(queue->GetItem(item));
  EXPECT_EQ(item.GetImage(), kQueueImageDownload);
  EXPECT_EQ(queue->GetColumnWidth(0), 300);
  EXPECT_TRUE(queue->IsFullRowSelect());
  EXPECT_TRUE(queue->IsDropTargetRegistered());
  bar_->GetNotebook()->SetSelection(2);
  Settle();
  kvtest::SaveScreenshot("queue-tab");

  // Saving writes the rows as the list holds them (the blank line is
  // gone); the file that already holds those bytes is left alone.
  ino_t nightly = Inode(QueueFile("Nightly"));
  ino_t before = Inode(QueueFile("Queue"));
  bar_->SaveQueues();
  EXPECT_EQ(Inode(QueueFile("Nightly")), nightly);
  EXPECT_NE(Inode(QueueFile("Queue")), before);
  EXPECT_EQ(kvtest::ReadTextFile(QueueFile("Queue")), "1\tC:\\a.txt\t/home/u\r\n0\t/etc/hosts\t<EMPTY>\r\n");
  before = Inode(QueueFile("Queue"));
  bar_->SaveQueues();
  EXPECT_EQ(Inode(QueueFile("Queue")), before);
  bar_->LoadQueues();
  EXPECT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Nightly", "Queue"}));
  EXPECT_EQ(bar_->GetQueueList(0)->GetItemCount(), 1);
}

TEST_F(QueueBarWindow, WithoutQueueFilesThereIsAnEmptyQueueSavedAsAnEmptyFile) {
  bar_->LoadQueues();
  EXPECT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Queue"}));
  ASSERT_EQ(bar_->GetQueueCount(), 1);
  EXPECT_FALSE(bar_->GetQueueList(0)->IsDropTargetRegistered());
  EXPECT_FALSE(bar_->GetQueueList(0)->IsFullRowSelect());
  EXPECT_EQ(bar_->GetQueueList(0)->GetColumnWidth(0), 250);
  bar_->RegisterDropTargets();
  EXPECT_TRUE(bar_->GetQueueList(0)->IsDropTargetRegistered());
  EXPECT_FALSE(Exists(QueueFile("Queue")));
  bar_->SaveQueues();
  ASSERT_TRUE(Exists(QueueFile("Queue")));
  EXPECT_EQ(kvtest::ReadTextFile(QueueFile("Queue")), "");
}

TEST_F(QueueBarWindow, AddNewQueueTakesTheTypedNameAndRefusesHostileNames) {
  bar_->LoadQueues();
  std::string title;
  {
    ModalDriver driver({TypeName("Nightly", &title)});
    EXPECT_TRUE(bar_->DoCommand(kCmdAddQueue));
  }
  EXPECT_EQ(title, "Add Queue");
  EXPECT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Queue", "Nightly"}));
  EXPECT_TRUE(bar_->GetQueueList(1)->IsDropTargetRegistered());
  EXPECT_FALSE(Exists(QueueFile("Nightly"))) << "written only by the next save";

  // A name that would leave the folder, and one with a backslash: refused
  // with a message, no tab, no file.
  for (const char *name : {"../escape", "a\\b", ".."}) {
    size_t boxes = boxes_.shown.size();
    {
      ModalDriver driver({TypeName(name)});
      EXPECT_FALSE(bar_->DoCommand(kCmdAddQueue)) << name;
    }
    ASSERT_EQ(boxes_.shown.size(), boxes + 1) << name;
    EXPECT_EQ(boxes_.shown.back().request.caption, "Invalid Queue Name");
    EXPECT_EQ(bar_->GetQueueCount(), 2) << name;
  }
  // Cancel: nothing.
  {
    ModalDriver driver({[](wxDialog *) { ModalDriver::Xdotool({"key", "Escape"}); }});
    EXPECT_FALSE(bar_->DoCommand(kCmdAddQueue));
  }
  EXPECT_EQ(bar_->GetQueueCount(), 2);

  // "My_Queue" is saved under its name and comes back as "Queue" (the part
  // after the last "_").
  {
    ModalDriver driver({TypeName("My_Queue")});
    EXPECT_TRUE(bar_->DoCommand(kCmdAddQueue));
  }
  bar_->GetQueueList(2)->AddQueueItem(1, "/l/m", "/r");
  bar_->SaveQueues();
  EXPECT_EQ(kvtest::ReadTextFile(QueueFile("My_Queue")), "1\t/l/m\t/r\r\n");
  bar_->LoadQueues();
  // Name order: work.ssh_My_Queue.txt, work.ssh_Nightly.txt,
  // work.ssh_Queue.txt.
  EXPECT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Queue", "Nightly", "Queue"}));
  EXPECT_EQ(Rows(bar_->GetQueueList(0)), std::vector<std::string>{"1 /l/m -> /r"});
}

TEST_F(QueueBarWindow, TheTabStripMenuByRightClickRenamesAndDeletes) {
  WriteQueueFile("work.ssh_Old.txt", "1\t/l/a\t/r\r\n");
  WriteQueueFile("work.ssh_Spare.txt", "0\t/r/b\t/l\r\n");
  bar_->LoadQueues();
  Settle(300);  // the new tabs are laid out
  ASSERT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Old", "Spare"}));
  EXPECT_EQ(bar_->BuildTabMenu(0), nullptr);

  // Right click on tab "Old": it becomes active and its menu's "&Rename"
  // (typed as its mnemonic) asks for the new name.
  std::string title, shown;
  {
    ModalDriver driver({TypeName("Renamed", &title, &shown)});
    bar_->ShowTransferTab();
    ASSERT_TRUE(RightClickThenKey(TabPoint(1), "r"));
    EXPECT_EQ(bar_->GetNotebook()->GetSelection(), 1);
    PumpUntil([this] { return TabLabels()[1] == "Renamed"; }, 5000);
  }
  EXPECT_EQ(title, "Change Queue Name");
  EXPECT_EQ(shown, "Old");
  EXPECT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Renamed", "Spare"}));
  EXPECT_FALSE(Exists(QueueFile("Old"))) << "the old file goes at once";
  EXPECT_FALSE(Exists(QueueFile("Renamed")));
  bar_->SaveQueues();
  EXPECT_EQ(kvtest::ReadTextFile(QueueFile("Renamed")), "1\t/l/a\t/r\r\n");

  // Delete on tab "Spare": the question, Cancel keeps everything.
  boxes_.answer = IDCANCEL;
  ASSERT_TRUE(RightClickThenKey(TabPoint(2), "d"));
  EXPECT_EQ(bar_->GetNotebook()->GetSelection(), 2);
  ASSERT_TRUE(PumpUntil([this] { return !boxes_.shown.empty(); }, 5000));
  EXPECT_EQ(boxes_.shown[0].request.text, "Are you sure you want to delete this tranfer queue?");
  EXPECT_EQ(boxes_.shown[0].request.caption, "Confirm Delete");
  EXPECT_EQ(bar_->GetQueueCount(), 2);
  EXPECT_TRUE(Exists(QueueFile("Spare")));
  // OK: tab and file are gone.
  boxes_.answer = IDOK;
  EXPECT_TRUE(bar_->DoCommand(kCmdQueueDelete));
  EXPECT_EQ(TabLabels(), (std::vector<std::string>{"Transfer", "Renamed"}));
  EXPECT_FALSE(Exists(QueueFile("Spare")));

  // Beyond the last tab: "Add New Queue" only.
  wxMenu *none = bar_->BuildTabMenu(-1);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetMenuItemCount(), 1u);
  EXPECT_NE(none->FindItem(CommandToWxId(kCmdAddQueue)), nullptr);
  delete none;
  // On the Transfer tab, Rename and Delete do nothing.
  bar_->ShowTransferTab();
  EXPECT_EQ(bar_->GetNotebook()->GetSelection(), 0);
  EXPECT_FALSE(bar_->DoCommand(kCmdQueueRename));
  EXPECT_FALSE(bar_->DoCommand(kCmdQueueDelete));
}

TEST_F(QueueBarWindow, TheQueueMenusSharedNumbersStayInTheListAndNeverReachTheWindow) {
  // kCmdQueueRemove is the terminal's Print Setup and kCmdQueueTransfer the
  // file-transfer window's Add to Favorites: neither their menu events nor
  // their greying may reach the window that holds the list.
  std::vector<int> reached;
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent &event) { reached.push_back(event.GetId()); });
  frame_->Bind(wxEVT_UPDATE_UI, [&](wxUpdateUIEvent &event) { reached.push_back(event.GetId()); });
  bar_->LoadQueues();
  CTransferQueueList *list = bar_->GetQueueList(0);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->AddQueueItem(1, "/l/1", "/a"));
  ASSERT_TRUE(list->AddQueueItem(1, "/l/2", "/a"));
  Select(list, {0});
  struct Case {
    int command;
    bool enabled;  // without a connection, one row selected
    int rows_after;
  } cases[] = {{kCmdAddFavorite, false, 2}, {kCmdPrintSetup, true, 1}};
  static_assert(kCmdAddFavorite == kCmdQueueTransfer && kCmdPrintSetup == kCmdQueueRemove);
  for (const Case &c : cases) {
    wxUpdateUIEvent update(CommandToWxId(c.command));
    update.SetEventObject(list);
    EXPECT_TRUE(list->GetEventHandler()->ProcessEvent(update)) << c.command;
    EXPECT_EQ(update.GetEnabled(), c.enabled) << c.command;
    wxCommandEvent menu(wxEVT_MENU, CommandToWxId(c.command));
    menu.SetEventObject(list);
    EXPECT_TRUE(list->GetEventHandler()->ProcessEvent(menu)) << c.command;
    EXPECT_EQ(list->GetItemCount(), c.rows_after) << c.command;
  }
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(reached.empty()) << reached.size() << " events reached the window, the first "
                               << (reached.empty() ? 0 : reached[0]);
  // The frame's handlers do see what the list does not take.
  wxCommandEvent other(wxEVT_MENU, CommandToWxId(kCmdRefresh));
  other.SetEventObject(list);
  list->GetEventHandler()->ProcessEvent(other);
  EXPECT_EQ(reached, (std::vector<int>{CommandToWxId(kCmdRefresh)}));
}

TEST_F(QueueBarWindow, ARunStartsOneJobPerTypeAndDestination) {
  bar_->LoadQueues();
  CTransferQueueList *list = bar_->GetQueueList(0);
  ASSERT_TRUE(list->AddQueueItem(1, "/l/1", "/a"));
  ASSERT_TRUE(list->AddQueueItem(1, "/l/2", "/a"));
  ASSERT_TRUE(list->AddQueueItem(0, "/r/3", "C:\\d"));
  ASSERT_TRUE(list->AddQueueItem(1, "/l/4", "/b"));
  ASSERT_TRUE(list->AddQueueItem(1, "/l/5", "/a"));
  ASSERT_TRUE(list->AddQueueItem(1, "/l/6", "/a"));  // not selected
  ASSERT_TRUE(list->AddQueueItem(0, "/r/7", ""));    // never runs
  Select(list, {0, 1, 2, 3, 4});
  EXPECT_EQ(list->RunQueue(true), 3);
  ASSERT_EQ(runs_.size(), 3u);
  EXPECT_EQ(runs_[0].sources, (std::vector<std::string>{"/l/1", "/l/2", "/l/5"}));
  EXPECT_EQ(runs_[0].destination, "/a");
  EXPECT_EQ(runs_[1].type, 0);
  EXPECT_EQ(runs_[2].destination, "/b");
  runs_.clear();
  EXPECT_EQ(list->RunQueue(false), 3);
  EXPECT_EQ(runs_[0].sources, (std::vector<std::string>{"/l/1", "/l/2", "/l/5", "/l/6"}));
  EXPECT_EQ(list->GetItemCount(), 7) << "the items stay in the queue";

  // Without a connection the menu greys both runs; Edit and Remove follow
  // the selection.
  struct Case {
    bool selection;
    int command;
    bool enabled;
  } cases[] = {{true, kCmdQueueTransfer, false}, {true, kCmdQueueTransferAll, false},
               {true, kCmdQueueEdit, true},      {true, kCmdQueueRemove, true},
               {true, kCmdQueueAdd, true},       {false, kCmdQueueEdit, false},
               {false, kCmdQueueRemove, false},  {false, kCmdQueueAdd, true}};
  for (const Case &c : cases) {
    if (c.selection)
      Select(list, {1});
    else
      Select(list, {});
    wxMenu *menu = list->BuildContextMenu();
    wxMenuItem *item = menu->FindItem(CommandToWxId(c.command));
    ASSERT_NE(item, nullptr) << c.command;
    EXPECT_EQ(item->IsEnabled(), c.enabled) << c.command << " selection " << c.selection;
    delete menu;
  }
  runs_.clear();
  EXPECT_FALSE(list->DoCommand(kCmdQueueTransferAll));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(QueueBarWindow, EditShowsTheItemsAndMovesThemToTheEnd) {
  bar_->LoadQueues();
  CTransferQueueList *list = bar_->GetQueueList(0);
  list->AddQueueItem(1, "/l/a.txt", "/srv/in");
  list->AddQueueItem(0, "/r/b.txt", "/l");
  list->AddQueueItem(1, "/l/c.txt", "/srv/in");
  list->AddQueueItem(1, "/l/d.txt", "/srv/other");

  // Uploads and downloads together: refused.
  Select(list, {0, 1});
  list->EditItems();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].request.text, "Can't edit both uploads and downloads at the same time");
  EXPECT_EQ(list->GetItemCount(), 4);

  // Two uploads to one folder: the dialog shows both sources and the
  // folder; OK with a new destination moves them to the end.
  Select(list, {0, 2});
  int type = -1;
  bool type_enabled = true;
  std::vector<std::string> sources;
  std::string destination;
  {
    ModalDriver driver({[&](wxDialog *dialog) {
      auto *type_list = dynamic_cast<wxChoice *>(dialog->FindWindow(kEditType));
      auto *source_list = dynamic_cast<wxEditableListBox *>(dialog->FindWindow(kEditSources));
      auto *destination_edit = dynamic_cast<wxTextCtrl *>(dialog->FindWindow(kEditDestination));
      ASSERT_TRUE(type_list && source_list && destination_edit) << "not the queue dialog";
      type = type_list->GetSelection();
      type_enabled = type_list->IsEnabled();
      wxArrayString strings;
      source_list->GetStrings(strings);
      for (const wxString &s : strings) sources.push_back(s.utf8_string());
      destination = destination_edit->GetValue().utf8_string();
      destination_edit->SetFocus();
      ModalDriver::Xdotool({"key", "ctrl+a", "BackSpace", "type", "--delay", "30", "/srv/new"});
      Settle(300);
      kvtest::SaveScreenshot("edit-transfer-queue");
      wxWindow *ok_button = dialog->FindWindow(kButtonOk);
      ASSERT_NE(ok_button, nullptr);
      wxCommandEvent ok(wxEVT_BUTTON, kButtonOk);
      ok.SetEventObject(ok_button);
      ok_button->GetEventHandler()->ProcessEvent(ok);
    }});
    list->EditItems();
  }
  EXPECT_EQ(type, 0) << "Upload";
  EXPECT_FALSE(type_enabled) << "edit mode";
  EXPECT_EQ(sources, (std::vector<std::string>{"/l/a.txt", "/l/c.txt"}));
  EXPECT_EQ(destination, "/srv/in");
  EXPECT_EQ(Rows(list),
            (std::vector<std::string>{"0 /r/b.txt -> /l", "1 /l/d.txt -> /srv/other",
                                      "1 /l/a.txt -> /srv/new", "1 /l/c.txt -> /srv/new"}));
  // The removed items keep their places but are not saved.
  EXPECT_TRUE(list->GetItemAt(0)->removed);
  bar_->SaveQueues();
  EXPECT_EQ(kvtest::ReadTextFile(QueueFile("Queue")),
            "0\t/r/b.txt\t/l\r\n1\t/l/d.txt\t/srv/other\r\n1\t/l/a.txt\t/srv/new\r\n"
            "1\t/l/c.txt\t/srv/new\r\n");
}

TEST_F(QueueBarWindow, TheDeleteKeyRemovesTheSelectedRowsAndSortingOrdersThem) {
  bar_->LoadQueues();
  CTransferQueueList *list = bar_->GetQueueList(0);
  bar_->GetNotebook()->SetSelection(1);
  list->AddQueueItem(0, "/r/b", "/l");
  list->AddQueueItem(1, "/l/z", "/r");
  list->AddQueueItem(0, "/r/a", "/k");
  list->AddQueueItem(1, "/l/y", "/s");
  list->AddQueueItem(1, "/l/x", "/t");
  list->AddQueueItem(1, "bad\tname", "/t");  // a file cannot hold it
  EXPECT_EQ(list->GetItemCount(), 5);
  Settle();

  // Column 0 ascending: uploads first, then by source; again: the reverse.
  list->SortByColumn(0);
  EXPECT_FALSE(list->IsSortAscending()) << "column 0 was the sort column already";
  list->SortByColumn(1);
  EXPECT_TRUE(list->IsSortAscending());
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"0 /r/a -> /k", "0 /r/b -> /l", "1 /l/z -> /r",
                                                  "1 /l/y -> /s", "1 /l/x -> /t"}));
  list->SortByColumn(0);
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"1 /l/x -> /t", "1 /l/y -> /s", "1 /l/z -> /r",
                                                  "0 /r/a -> /k", "0 /r/b -> /l"}));
  list->SortByColumn(0);
  EXPECT_EQ(Rows(list)[0], "0 /r/b -> /l");

  // Select All while the bar has the focus, then the Delete key.
  bar_->SelectAllInActiveList();
  EXPECT_EQ(list->GetSelectedItemCount(), 5);
  Select(list, {1, 3});
  list->SetFocus();
  Settle();
  filetransfertest::input::Keys({"Delete"});
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"0 /r/b -> /l", "1 /l/z -> /r", "1 /l/x -> /t"}));
  bar_->SaveQueues();
  EXPECT_EQ(kvtest::ReadTextFile(QueueFile("Queue")), "0\t/r/b\t/l\r\n1\t/l/z\t/r\r\n1\t/l/x\t/t\r\n");
}

}  // namespace
