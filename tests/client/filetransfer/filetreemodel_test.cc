// The remote folder tree without its widget: the path rules as tables, and
// the session and browsing chain against our in-process SFTP server (or a
// scripted one where the order of replies matters).
#include "client/filetransfer/filetreemodel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "qsh32/core/ssheloop.h"
#include "tests/client/filecopy/filecopy_test_support.h"
#include "tests/client/filetransfer/filetree_test_support.h"
#include "tests/fixtures/recording_backends.h"
#include "wxcommon/messagebox.h"

namespace {

using kvtest::filecopy::LocalTree;
using kvtest::filecopy::ScopedChdir;
using kvtest::filetree::Name;
using kvtest::filetree::RecordingTreeView;
using kvtest::filetree::ReplyAttrs;
using kvtest::filetree::ReplyHandle;
using kvtest::filetree::ReplyName;
using kvtest::filetree::ScriptedSessions;
using kvtest::sftp::RunFor;
using kvtest::sftp::RunUntil;
using kvtest::sftp::ScriptedServer;

// --- Tables ------------------------------------------------------------------------

TEST(RemotePathRules, AppendPathComponentJoinsAndRefuses) {
  // AppendPathComponent puts exactly one slash between folder and name, so "/home/ab" and
  // "/home/ab/" give the same result and "/" gives "/etc". An empty folder and the names "." and
  // ".." are refused, while "..." and ".hidden" count as ordinary names.
  struct Case {
    const char* folder;
    const char* name;
    bool ok;
    const char* out;
  } cases[] = {
      {"/home/ab", "x", true, "/home/ab/x"}, {"/home/ab/", "x", true, "/home/ab/x"},
      {"/", "etc", true, "/etc"},            {"", "x", false, "untouched"},
      {"/a", ".", false, "untouched"},       {"/a", "..", false, "untouched"},
      {"/a", "...", true, "/a/..."},         {"/a", ".hidden", true, "/a/.hidden"},
  };
  for (const auto& c : cases) {
    // The output starts with a marker instead of an empty string. A refused row expects the marker
    // back, which proves that a refusal leaves the caller's string as it was.
    std::string out = "untouched";
    EXPECT_EQ(c.ok, AppendPathComponent(c.folder, c.name, &out)) << c.folder << " + " << c.name;
    EXPECT_EQ(c.out, out) << c.folder << " + " << c.name;
  }
}

TEST(RemotePathRules, GetRelativePathKnowsWhatLiesInside) {
  // The comparison goes by whole components: "/home/abc" shares the letters of "/home/ab" but does
  // not lie inside it. A leading slash does not matter on either side, so "home/ab/x" under
  // "/home/ab" leaves "x". The folder itself counts as inside and leaves an empty rest, while a
  // parent such as "/home" does not.
  struct Case {
    const char* base;
    const char* path;
    bool ok;
    const char* rest;
  } cases[] = {
      {"/home/ab", "/home/ab", true, ""},
      {"/home/ab", "/home/ab/x/y", true, "x/y"},
      {"/home/ab", "/home/abc", false, "-"},
      {"/home/ab", "/home/abc/x", false, "-"},
      {"/home/ab", "/home", false, "-"},
      {"/home/ab", "home/ab/x", true, "x"},
      {"home/ab", "/home/ab/x", true, "x"},
      {"/root", "/root/x", false, "-"},  // one component contains nothing
      {"/", "/etc", false, "-"},
  };
  for (const auto& c : cases) {
    // The first row succeeds with an empty rest, so the start value must be something other than
    // empty. With "-" the table can tell an empty result that was written from an output that was
    // not touched.
    std::string rest = "-";
    EXPECT_EQ(c.ok, GetRelativePath(c.base, c.path, &rest)) << c.base << " / " << c.path;
    EXPECT_EQ(c.rest, rest) << c.base << " / " << c.path;
    // The output pointer may be null for a caller that only wants the yes or no, and the answer
    // must be the same as with an output.
    EXPECT_EQ(c.ok, GetRelativePath(c.base, c.path, nullptr));
  }
}

TEST(RemoteStatusTexts, EachStatusHasItsText) {
  // FormatStatus edits the text in place and returns whether the status is an error. Statuses 0
  // and 1 leave the text alone and return false. A status without a sentence of its own shows its
  // number, as 6 gives "Error 6.". A text already present stays in front, joined by one blank:
  // "Error scanning directory contents." with status 4 gains "Operation failed.".
  struct Case {
    const char* text;
    int status;
    bool error;
    const char* out;
  } cases[] = {
      {"", 0, false, ""},
      {"x", 1, false, "x"},
      {"", 2, true, "The file/directory doesn't exist."},
      {"", 3, true, "Permission denied."},
      {"", 4, true, "Operation failed."},
      {"", 5, true, "Received corrupted protocol message."},
      {"", 7, true, "Connection was lost."},
      {"", 8, true, "Operation is not supported."},
      {"", 6, true, "Error 6."},
      {"", 11, true, "Error 11."},
      {"Error scanning directory contents.", 4, true,
       "Error scanning directory contents. Operation failed."},
  };
  for (const auto& c : cases) {
    // The table holds constant strings, so each row works on a copy that FormatStatus may change.
    std::string text = c.text;
    EXPECT_EQ(c.error, FormatStatus(&text, c.status)) << c.status;
    EXPECT_EQ(c.out, text) << c.status;
  }
}

TEST(RemoteStatusTexts, SessionClockCountsTotalHours) {
  EXPECT_EQ("00:00:00", FormatSessionElapsed(0));
  EXPECT_EQ("00:01:05", FormatSessionElapsed(65));
  EXPECT_EQ("01:00:00", FormatSessionElapsed(3600));
  // 100000 seconds are 27 hours (97200), 46 minutes (2760) and 40 seconds. The hours run on past
  // 24 instead of turning into days or starting again at zero.
  EXPECT_EQ("27:46:40", FormatSessionElapsed(100000));
}

TEST(RemoteTreeImages, StatesAndLinkVariants) {
  // Only the normal state has a separate picture for the selected item: 0 and 1 for a plain
  // folder, 5 and 8 for a linked one. The other states use one picture for both, so selecting such
  // an item does not change how it looks.
  struct Case {
    int state;
    bool linked;
    int image;
    int selected;
  } cases[] = {
      {kTreeItemNormal, false, 0, 1},  {kTreeItemNormal, true, 5, 8},
      {kTreeItemFailed, false, 2, 2},  {kTreeItemFailed, true, 7, 7},
      {kTreeItemReading, false, 3, 3}, {kTreeItemReading, true, 9, 9},
      {kTreeItemUnread, false, 4, 4},  {kTreeItemUnread, true, 6, 6},
  };
  for (const auto& c : cases) {
    // No row expects -1, so an output that FileTreeItemImages forgets to set fails the comparison.
    int image = -1;
    int selected = -1;
    FileTreeItemImages(c.state, c.linked, &image, &selected);
    EXPECT_EQ(c.image, image) << c.state << " " << c.linked;
    EXPECT_EQ(c.selected, selected) << c.state << " " << c.linked;
  }
}

TEST(RemoteSessionClose, RuleTable) {
  // The facts are filled by position. Changing the order of the fields in SessionCloseFacts would
  // change what the rows mean, and swapped bools would still compile. Three rules stand out: the
  // first row alone skips the clean-up, the box appears only when the server ended the subsystem,
  // and the setting closes the frame with two windows (count 2) but not with the last one (count
  // 1).
  struct Case {
    const char* what;
    SessionCloseFacts facts;
    bool clean_up, box, close;
  } cases[] = {
      {"connection gone: the frame cleans up", {true, false, true, true, false, true, true, 3},
       false, false, false},
      {"server ended the subsystem", {false, false, true, true, false, false, false, 1}, true, true,
       false},
      {"the user closed", {false, true, true, true, false, false, false, 1}, true, false, false},
      {"disconnecting", {false, false, true, true, true, false, false, 1}, true, false, false},
      {"no connection object", {false, false, false, false, false, false, false, 1}, true, false,
       false},
      {"protocol 1", {false, false, true, false, false, false, false, 1}, true, false, false},
      {"close asked with the close", {false, true, true, true, false, true, false, 1}, true, false,
       true},
      {"setting on, one window stays", {false, true, true, true, false, false, true, 1}, true,
       false, false},
      {"setting on, two windows", {false, true, true, true, false, false, true, 2}, true, false,
       true},
  };
  for (const auto& c : cases) {
    SessionCloseAction a = DecideSessionClose(c.facts);
    EXPECT_EQ(c.clean_up, a.clean_up) << c.what;
    EXPECT_EQ(c.box, a.show_exit_box) << c.what;
    EXPECT_EQ(c.close, a.close_frame) << c.what;
  }
}

// --- Items without a session ---------------------------------------------------------------

class TreeItems : public ::testing::Test {
 protected:
  // Model and view refer to each other: the model takes the view's address here, and the view gets
  // the model afterwards. The model is declared last, so it is built after the host and view it
  // points to and destroyed before them.
  TreeItems() : model_(&host_, &view_) { view_.model = &model_; }
  StreamPairSftpHost host_;
  RecordingTreeView view_;
  FileTreeModel model_;
};

TEST_F(TreeItems, FindOrInsertPathAndGetItemPathInBothModes) {
  // With root false the tree starts at the home folder, so "/etc" and "/home/abc" cannot be placed
  // and come back as null. With root true it starts at "/" and takes both kinds of path. A
  // trailing slash is dropped, an empty path is refused, and a component starting with a dot is
  // refused in both modes.
  struct Case {
    bool root;
    const char* path;
    bool placed;
    const char* item_path;
  } cases[] = {
      {false, "/home/ab", true, "/home/ab"},
      {false, "/home/ab/x/y", true, "/home/ab/x/y"},
      {false, "/home/ab/x/", true, "/home/ab/x"},
      {false, "/home/abc", false, ""},
      {false, "/etc", false, ""},
      {false, "/home/ab/.dot/y", false, ""},
      {false, "", false, ""},
      {true, "/", true, "/"},
      {true, "/home/abc", true, "/home/abc"},
      {true, "/usr/share/doc", true, "/usr/share/doc"},
      {true, "/etc/.hidden", false, ""},
  };
  for (const auto& c : cases) {
    model_.SetHomeFolder("/home/ab");
    model_.ResetTree(c.root, nullptr);  // no client: only clears the tree
    FileTreeNode* node = model_.AddFolder(c.path, 0, 0, false);
    EXPECT_EQ(c.placed, node != nullptr) << c.path;
    // For the refused rows the node is null, so this also checks that GetItemPath accepts null and
    // returns an empty string.
    EXPECT_EQ(c.item_path, model_.GetItemPath(node)) << c.path;
    // A refused path may leave the cleared tree without a top item, and the label check below
    // would then read through null. A placed path must have produced one.
    ASSERT_TRUE(model_.GetTopItem() || !c.placed);
    if (!model_.GetTopItem()) continue;
    // In home mode the top item carries just the last component of the home folder, "ab" for
    // "/home/ab". GetItemPath therefore has to add the part before it to return a full path.
    EXPECT_EQ(c.root ? "/" : "ab", model_.GetTopItem()->label) << c.path;
    // A lookup finds what the insertion made, and nothing else.
    EXPECT_EQ(node, c.placed ? model_.FindOrInsertPath(c.path, nullptr, false) : nullptr);
  }
  model_.SetHomeFolder("/home/ab");
  model_.ResetTree(false, nullptr);
  EXPECT_EQ(nullptr, model_.FindOrInsertPath("/home/ab/never", nullptr, false));
}

TEST_F(TreeItems, HiddenComponentsNeedShowHiddenOrAnExplicitNavigation) {
  model_.SetHomeFolder("/home/ab");
  model_.ResetTree(false, nullptr);
  // The hidden component is the parent ".config", not the last name "app". One hidden component
  // anywhere in the path is enough to refuse the whole of it.
  EXPECT_EQ(nullptr, model_.AddFolder("/home/ab/.config/app", 0, 0, false));
  model_.SetShowHidden(true);
  FileTreeNode* node = model_.AddFolder("/home/ab/.config/app", 0, 0, false);
  ASSERT_NE(nullptr, node);
  EXPECT_EQ("/home/ab/.config/app", model_.GetItemPath(node));
  // Siblings sort by name ignoring case.
  model_.AddFolder("/home/ab/b", 0, 0, false);
  model_.AddFolder("/home/ab/A", 0, 0, false);
  // The siblings go in as "b", "A", "c", so the order expected below comes from sorted insertion
  // and not from the order of the calls. The dot puts ".config" in front.
  model_.AddFolder("/home/ab/c", 0, 0, false);
  std::vector<std::string> labels;
  for (auto& child : model_.GetTopItem()->children) labels.push_back(child->label);
  EXPECT_EQ((std::vector<std::string>{".config", "A", "b", "c"}), labels);
}

TEST_F(TreeItems, AFileGoesToItsFolderCache) {
  model_.SetHomeFolder("/home/ab");
  model_.ResetTree(false, nullptr);
  // The modes are octal POSIX modes: 040755 is a directory with permissions 755, and 0100644 is a
  // regular file with permissions 644.
  FileTreeNode* x = model_.AddFolder("/home/ab/x", 10, 040755, false);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(0, model_.AddFile("/home/ab/x/f.txt", 12, 20, 0100644));
  // AddFile does not create a missing folder. It returns -1 when the parent ("y") is not in the
  // tree, and also when the path has no folder part at all.
  EXPECT_EQ(-1, model_.AddFile("/home/ab/y/f.txt", 12, 20, 0100644));
  EXPECT_EQ(-1, model_.AddFile("nofolder", 12, 20, 0100644));
  // The cache keeps the folder's own entry apart from its files: the size is 1 for "f.txt" alone,
  // although GetFolderEntry returns an entry for "x" as well.
  ASSERT_EQ(1u, x->cache.size());
  EXPECT_EQ("f.txt", x->cache.at(0)->name);
  EXPECT_EQ(12u, x->cache.at(0)->size);
  ASSERT_NE(nullptr, x->cache.GetFolderEntry());
  EXPECT_EQ("x", x->cache.GetFolderEntry()->name);
  EXPECT_EQ(1u, x->cache.GetFolderEntry()->folder);
}

// --- Against the in-process server -----------------------------------------------------

class TreeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    // The expectations compare home_ with paths that the server reports, so links in the path of
    // the temporary folder are resolved first. With a null buffer realpath allocates the result,
    // which must be released with free.
    char* real = realpath(tree_.root().c_str(), nullptr);
    ASSERT_NE(nullptr, real);
    home_ = real;
    free(real);
    ASSERT_TRUE(chdir_.ok());
    model_ = std::make_unique<FileTreeModel>(&host_, &view_);
    view_.model = model_.get();
  }
  void TearDown() override {
    // The model goes first, while the loop still exists. The short run lets the loop handle what
    // closing the session left behind, and only then is the loop taken down.
    model_.reset();
    RunFor(20);
    ssh_event_loop_uninitialize();
  }
  // Starts the session and waits for the home folder's list.
  void Start() {
    ASSERT_EQ(0, model_->StartSession());
    // Both conditions are needed, because a filled list alone does not mean that the model has
    // finished its requests. The count of fills is never reset here, so a second session in the
    // same test must compare against a count it has saved.
    ASSERT_TRUE(RunUntil([&] { return view_.fills > 0 && !model_->IsBusy(); }));
  }
  // A failed ASSERT in a helper like this returns from the helper, not from the test. The test
  // then goes on and may report further failures that only follow from this one.
  void Idle() { ASSERT_TRUE(RunUntil([&] { return !model_->IsBusy(); })); }
  // Looks at direct children only and returns null when none has the label. The node belongs to
  // the tree, so the pointer must be looked up again after a refresh has rebuilt that part.
  FileTreeNode* Child(FileTreeNode* parent, const std::string& label) {
    for (auto& c : parent->children)
      if (c->label == label) return c.get();
    return nullptr;
  }
  std::string Base() const { return home_.substr(home_.rfind('/') + 1); }

  kvtest::RecordingMessageBoxes boxes_;
  LocalTree tree_;
  // Must stay below tree_, because its initialiser asks tree_ for the root, and members are built
  // in the order of their declaration and destroyed in reverse. The in-process server shares this
  // working directory, which is how the temporary folder becomes the home folder.
  ScopedChdir chdir_{tree_.root()};
  std::string home_;
  StreamPairSftpHost host_;
  RecordingTreeView view_;
  // Held by pointer so that SetUp can create the model after the event loop has started and
  // TearDown can destroy it before the loop ends.
  std::unique_ptr<FileTreeModel> model_;
};

TEST_F(TreeSession, ListingChainShowsTheHomeFolder) {
  tree_.File("a.txt", "hello");
  tree_.Dir("sub");
  tree_.Dir("sub/deeper");
  Start();
  EXPECT_EQ(home_, model_->GetHomeFolder());
  EXPECT_EQ(home_, model_->GetCurrentFolder());
  FileTreeNode* top = model_->GetTopItem();
  ASSERT_NE(nullptr, top);
  EXPECT_EQ(Base(), top->label);
  EXPECT_EQ(top, model_->GetCurrentItem());
  EXPECT_TRUE(top->cache.IsListed());
  EXPECT_EQ(0, top->image);
  EXPECT_EQ(1, top->selected_image);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), view_.ListNames());
  EXPECT_EQ(5u, view_.Row("a.txt")->size);
  EXPECT_EQ(kModeRegular, view_.Row("a.txt")->mode & kModeTypeMask);
  EXPECT_EQ(1u, view_.Row("sub")->folder);
  FileTreeNode* sub = Child(top, "sub");
  ASSERT_NE(nullptr, sub);
  // Listing a folder does not read ahead. "sub" holds "deeper" on the disk, yet its item has the
  // unread picture and no children until it is opened itself.
  EXPECT_EQ(4, sub->image);  // unread
  EXPECT_TRUE(sub->children.empty());
  EXPECT_EQ("Connected to 127.0.0.1 - " + home_, view_.LastIdle());
  EXPECT_EQ(home_, view_.shown_folder);
  EXPECT_EQ(1, view_.clock_starts);
  EXPECT_TRUE(boxes_.shown.empty());

  // A click opens a folder; its listing fills the list.
  view_.SelectItem(sub);
  Idle();
  EXPECT_EQ(sub, model_->GetCurrentItem());
  EXPECT_EQ((std::vector<std::string>{"deeper"}), view_.ListNames());
  EXPECT_EQ(home_ + "/sub", model_->GetCurrentFolder());
  model_->GoUp();
  Idle();
  EXPECT_EQ(top, model_->GetCurrentItem());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "sub"}), view_.ListNames());
}

TEST_F(TreeSession, LinksShowAsTheirTargets) {
  tree_.File("a.txt", "hello");
  tree_.Dir("sub");
  tree_.File("sub/inner", "x");
  tree_.Link("to_dir", "sub");
  tree_.Link("to_file", "a.txt");
  tree_.Link("dangling", "nowhere");
  // mkfifo cuts the mode by the umask, so the 0644 expected further down needs a umask that leaves
  // those bits, such as 022.
  ASSERT_EQ(0, mkfifo(tree_.path("fifo").c_str(), 0644));
  tree_.Link("to_fifo", "fifo");
  Start();
  // "dangling" is missing on purpose: a link whose target cannot be found is left out of the list.
  // The other links appear under their own names.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "fifo", "sub", "to_dir", "to_fifo", "to_file"}),
            view_.ListNames());
  const kvtest::filetree::ListRow* dir = view_.Row("to_dir");
  EXPECT_EQ(1u, dir->folder);
  // A link to a folder counts as a folder, so it can be opened, and carries an extra bit that
  // marks it as linked. That bit is what separates it from a plain folder such as "sub".
  EXPECT_TRUE(dir->mode & kModeLinkedFolder);
  EXPECT_EQ(kModeLink, view_.Row("to_file")->mode & kModeTypeMask);
  EXPECT_EQ(5u, view_.Row("to_file")->size);
  // Whatever the target, a link to a non-folder is a link.
  EXPECT_EQ(kModeLink, view_.Row("to_fifo")->mode & kModeTypeMask);
  // The type says link, but the permissions are those of the target: 0644 is the mode given to the
  // fifo, where a link itself would show 0777 on Linux.
  EXPECT_EQ(0644u, view_.Row("to_fifo")->mode & 0777);
  FileTreeNode* link = Child(model_->GetTopItem(), "to_dir");
  ASSERT_NE(nullptr, link);
  EXPECT_EQ(6, link->image);  // unread, link variant
  view_.SelectItem(link);
  Idle();
  // Once read, the item changes from the unread link picture 6 to the normal link pair 5 and 8,
  // the same values as in the table of FileTreeItemImages.
  EXPECT_EQ(5, link->image);
  EXPECT_EQ(8, link->selected_image);
  EXPECT_EQ((std::vector<std::string>{"inner"}), view_.ListNames());
}

TEST_F(TreeSession, HiddenNamesStayOutUntilNavigatedToByName) {
  tree_.File(".profile", "x");
  tree_.Dir(".cache");
  tree_.File(".cache/blob", "x");
  tree_.File("seen", "x");
  Start();
  EXPECT_EQ((std::vector<std::string>{"seen"}), view_.ListNames());
  // The hidden folder stays out of the tree as well as out of the list, so there is no item a user
  // could click to get there.
  EXPECT_EQ(nullptr, Child(model_->GetTopItem(), ".cache"));
  // A click-like open of a hidden path places nothing.
  model_->OpenFolder((home_ + "/.cache").c_str());
  Idle();
  // OpenFolder must not switch the hidden names on. The refused path leaves both the setting and
  // the list as they were.
  EXPECT_FALSE(model_->GetShowHidden());
  EXPECT_EQ((std::vector<std::string>{"seen"}), view_.ListNames());

  model_->GoToFolder(home_ + "/.cache");
  Idle();
  // GoToFolder on a hidden path turns the setting on by itself, since the tree could not place
  // ".cache" otherwise. The flag for an explicit navigation must be cleared again when the folder
  // has been shown.
  EXPECT_TRUE(model_->GetShowHidden());
  EXPECT_EQ(home_ + "/.cache", model_->GetCurrentFolder());
  EXPECT_EQ((std::vector<std::string>{"blob"}), view_.ListNames());
  EXPECT_FALSE(model_->IsExplicitNavigation());
  EXPECT_EQ(0, view_.open_failed);
}

TEST_F(TreeSession, ShowHiddenRefreshesTheOpenFolder) {
  tree_.File(".profile", "x");
  tree_.File("seen", "x");
  Start();
  EXPECT_EQ((std::vector<std::string>{"seen"}), view_.ListNames());
  // The test makes no call to Refresh: changing the setting has to read the open folder again by
  // itself, or ".profile" would not appear.
  model_->SetShowHidden(true);
  Idle();
  EXPECT_EQ((std::vector<std::string>{".profile", "seen"}), view_.ListNames());
}

TEST_F(TreeSession, RefreshRebuildsTheSubtreeFromTheServer) {
  tree_.Dir("sub");
  tree_.Dir("sub/old");
  tree_.File("sub/kept", "x");
  Start();
  FileTreeNode* sub = Child(model_->GetTopItem(), "sub");
  view_.SelectItem(sub);
  Idle();
  EXPECT_EQ((std::vector<std::string>{"kept", "old"}), view_.ListNames());
  // The folder is changed on the disk behind the model's back. One name goes and one comes, so a
  // stale list and a fresh one cannot be confused.
  ASSERT_EQ(0, rmdir(tree_.path("sub/old").c_str()));
  tree_.File("sub/new", "x");
  // Served from the cache until refreshed.
  model_->GoUp();
  Idle();
  view_.SelectItem(Child(model_->GetTopItem(), "sub"));
  Idle();
  EXPECT_EQ((std::vector<std::string>{"kept", "old"}), view_.ListNames());
  // A null item stands for the current one, here "sub". The current folder must survive the
  // refresh and not fall back to the top item.
  model_->Refresh(nullptr);
  Idle();
  EXPECT_EQ((std::vector<std::string>{"kept", "new"}), view_.ListNames());
  // The refresh rebuilds the subtree, so the pointer taken earlier may no longer be valid and the
  // item is fetched again. It must have no children, because its only subfolder "old" was removed.
  sub = model_->GetCurrentItem();
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ("sub", sub->label);
  EXPECT_TRUE(sub->children.empty());
  EXPECT_EQ(home_ + "/sub", model_->GetCurrentFolder());
}

TEST_F(TreeSession, AFailedNavigationByNameIsReportedToTheFrame) {
  Start();
  model_->GoToFolder(home_ + "/missing");
  Idle();
  // Exactly one report reaches the view for one failed navigation. The flag is cleared on failure
  // too, as it is on success.
  EXPECT_EQ(1, view_.open_failed);
  EXPECT_FALSE(model_->IsExplicitNavigation());
  // The tree falls back to the top item.
  Idle();
  EXPECT_EQ(model_->GetTopItem(), model_->GetCurrentItem());
  // A path the tree cannot place ends the navigation too, so the next
  // one is not refused.
  model_->GoToFolder(home_ + "/.nowhere/deeper");
  Idle();
  EXPECT_FALSE(model_->IsExplicitNavigation());
}

TEST_F(TreeSession, AFolderOutsideTheHomeFolderSwitchesToTheRoot) {
  Start();
  EXPECT_FALSE(model_->IsRootShown());
  model_->GoToRoot();
  Idle();
  EXPECT_TRUE(model_->IsRootShown());
  EXPECT_EQ("/", model_->GetTopItem()->label);
  EXPECT_EQ("/", model_->GetCurrentFolder());
  EXPECT_EQ(model_->GetTopItem(), model_->GetCurrentItem());
  // This lists the real root folder of the machine that runs the test, so the test checks that a
  // listing arrived but nothing about its names.
  EXPECT_TRUE(model_->GetTopItem()->cache.IsListed());
}

TEST_F(TreeSession, SessionFailuresAndClose) {
  // Two ways for a session to fail after it has been started. In the first the channel is not
  // opened, and box and status line show the same text. In the second the server program exits
  // with value 1, which the box quotes while the status line offers a restart.
  struct Case {
    const char* what;
    bool fail_open;
    bool server_missing;
    const char* box;
    const char* idle;
  } cases[] = {
      {"channel refused", true, false, "Failed to open a secure file transfer session.",
       "Failed to open a secure file transfer session."},
      {"subsystem exits", false, true,
       "File transfer server could not be started or it exited unexpectedly.\nExit value 1 was "
       "returned.",
       "Channel closed - Press Enter/Space to restart"},
  };
  for (const auto& c : cases) {
    boxes_.shown.clear();
    view_.idle_texts.clear();
    // Each row gets a model of its own, so a failed session leaves nothing behind for the next
    // row. The shared view has to be pointed at it before the session starts.
    auto model = std::make_unique<FileTreeModel>(&host_, &view_);
    view_.model = model.get();
    host_.SetFailOpen(c.fail_open);
    // Both switches are set in every row, which also turns off whatever the row before had turned
    // on.
    host_.SetServerMissing(c.server_missing, 1);
    // Starting succeeds even in these rows. The failure arrives later through the event loop, so
    // it is seen in the box and not in the return value.
    ASSERT_EQ(0, model->StartSession()) << c.what;
    ASSERT_TRUE(RunUntil([&] { return !boxes_.shown.empty(); })) << c.what;
    // Runs on a little after the first box, so that a second box for the same failure would be
    // caught by the count below.
    RunFor(20);
    ASSERT_EQ(1u, boxes_.shown.size()) << c.what;
    EXPECT_EQ(c.box, boxes_.shown[0].request.text) << c.what;
    EXPECT_EQ(MB_ICONERROR, boxes_.shown[0].request.style & MB_ICONMASK) << c.what;
    EXPECT_EQ(c.idle, view_.LastIdle()) << c.what;
    EXPECT_FALSE(view_.tree_enabled) << c.what;
    EXPECT_FALSE(view_.list_enabled) << c.what;
    EXPECT_EQ(nullptr, model->GetFileClient()) << c.what;
    EXPECT_FALSE(model->IsBusy()) << c.what;
    // The row's model is destroyed at the end of this pass, so the view is turned back to the
    // fixture's model first and never keeps a dangling pointer.
    view_.model = model_.get();
  }
  host_.SetFailOpen(false);
  host_.SetServerMissing(false, 0);
  // The failed sessions above used the same view and may have stopped its clock too. Counting from
  // zero ties the single stop below to the user's close.
  view_.clock_stops = 0;

  // A user close shows no box; a restart works.
  boxes_.shown.clear();
  Start();
  model_->CloseSession(false);
  ASSERT_TRUE(RunUntil([&] { return !model_->GetFileClient(); }));
  EXPECT_EQ(1, host_.ChannelsClosed());
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ("Channel closed - Press Enter/Space to restart", view_.LastIdle());
  EXPECT_EQ(0, view_.close_posts);
  EXPECT_EQ(1, view_.clock_stops);
  // Start has already raised the count above zero, so the second session is recognised by a higher
  // count than the one saved here.
  int fills = view_.fills;
  ASSERT_EQ(0, model_->StartSession());
  ASSERT_TRUE(RunUntil([&] { return view_.fills > fills && !model_->IsBusy(); }));
  EXPECT_EQ(home_, model_->GetCurrentFolder());
  // Closing with the frame asks for the frame's close.
  model_->CloseSession(true);
  ASSERT_TRUE(RunUntil([&] { return view_.close_posts == 1; }));
}

// --- Reply orders only a scripted server makes -------------------------------------------

class TreeScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    model_ = std::make_unique<FileTreeModel>(&host_, &view_);
    view_.model = model_.get();
  }
  void TearDown() override {
    // The order matters: the model lets go of its session first, the loop runs while the scripted
    // servers still exist, and the loop is taken down after they are gone and it has settled.
    model_.reset();
    RunFor(20);
    sessions_.reset();
    kvtest::sftp::SettleLoop();
    ssh_event_loop_uninitialize();
  }
  // Every session: home "/home/ab", holding "sub" (a folder), "f" and a
  // link "ln"; requests the test holds back are kept in `held_`.
  void Serve(std::function<bool(const SshFilexferRequest&)> hold) {
    // Must be called before StartSession, so that the session meets the scripted server. A null
    // `hold` means that requests are answered at once.
    sessions_ = std::make_unique<ScriptedSessions>();
    sessions_->Install(&host_, [this, hold](ScriptedServer* s, const SshFilexferRequest& q) {
      if (hold && hold(q)) {
        // The request is copied together with the server it came from, because Release has to send
        // the reply later to that same server.
        held_.push_back({s, q});
        return;
      }
      Answer(s, q);
    });
  }
  // A minimal server that knows one home folder. "." resolves to "/home/ab", other paths resolve
  // to themselves, and "locked" cannot be opened. Requests without a branch of their own get a
  // plain OK, which is how a close succeeds. The folder path doubles as the handle, so a READDIR
  // shows which folder it belongs to.
  void Answer(ScriptedServer* s, const SshFilexferRequest& q) {
    if (q.type == SSH_FXP_REALPATH) {
      ReplyName(s, q.id, {Name(q.path == "." ? "/home/ab" : q.path, 040755)});
    } else if (q.type == SSH_FXP_OPENDIR && q.path == "/home/ab/locked") {
      s->Status(q.id, SSH_FX_PERMISSION_DENIED);
    } else if (q.type == SSH_FXP_OPENDIR) {
      ReplyHandle(s, q.id, q.path);
    } else if (q.type == SSH_FXP_READDIR) {
      // The first READDIR for a handle returns the names and the next one ends the listing. The
      // count is kept per server and handle, and opening the folder again does not reset it, so a
      // second reading within one session finds the folder empty.
      bool first = readdirs_[{s, q.handle}]++ == 0;
      if (first && q.handle == "/home/ab") {
        ReplyName(s, q.id, {Name("ln", 0120777), Name("f", 0100644, 3), Name("sub", 040755),
                            Name("other", 040755)});
      } else if (first && q.handle == "/home/ab/sub") {
        ReplyName(s, q.id, {Name("in_sub", 0100644, 1)});
      } else if (first && q.handle == "/home/ab/other") {
        ReplyName(s, q.id, {Name("in_other", 0100644, 1)});
      } else {
        s->Status(q.id, SSH_FX_EOF);
      }
    } else if (q.type == SSH_FXP_STAT) {
      // Any STAT gets a regular file of 42 bytes, whatever the path. The tests recognise the
      // resolved link by that size.
      ReplyAttrs(s, q.id, 0100600, 42);
    } else {
      s->Status(q.id, SSH_FX_OK);
    }
  }
  void Release() {
    // The list is moved out before the replies go out, so a request held back meanwhile lands in a
    // fresh list and not in the one being walked. Release calls Answer directly and does not ask
    // `hold` again.
    auto held = std::move(held_);
    held_.clear();
    for (auto& h : held) Answer(h.first, h.second);
  }
  void Idle() { ASSERT_TRUE(RunUntil([&] { return !model_->IsBusy(); })); }
  void Start() {
    ASSERT_EQ(0, model_->StartSession());
    ASSERT_TRUE(RunUntil([&] { return view_.fills > 0 && !model_->IsBusy(); }));
  }
  FileTreeNode* TopChild(const std::string& label) {
    for (auto& c : model_->GetTopItem()->children)
      if (c->label == label) return c.get();
    return nullptr;
  }

  StreamPairSftpHost host_;
  RecordingTreeView view_;
  std::unique_ptr<FileTreeModel> model_;
  std::unique_ptr<ScriptedSessions> sessions_;
  std::vector<std::pair<ScriptedServer*, SshFilexferRequest>> held_;
  std::map<std::pair<ScriptedServer*, std::string>, int> readdirs_;
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(TreeScripted, ALinkStatAnsweredAfterTheListingEndedStillShows) {
  Serve([](const SshFilexferRequest& q) { return q.type == SSH_FXP_STAT; });
  ASSERT_EQ(0, model_->StartSession());
  ASSERT_TRUE(RunUntil([&] { return view_.fills > 0 && !model_->IsBusy(); }));
  // The listing ends and the model becomes idle although the STAT for "ln" is still open. The link
  // is left out until its target is known, and it does not hold up the rest.
  EXPECT_EQ((std::vector<std::string>{"f", "other", "sub"}), view_.ListNames());
  ASSERT_EQ(1u, held_.size());
  EXPECT_EQ("/home/ab/ln", held_[0].second.path);
  Release();
  ASSERT_TRUE(RunUntil([&] { return view_.Row("ln") != nullptr; }));
  EXPECT_EQ(42u, view_.Row("ln")->size);
  EXPECT_EQ(kModeLink, view_.Row("ln")->mode & kModeTypeMask);
  EXPECT_EQ(2u, model_->GetTopItem()->cache.size());  // "f" and "ln"
}

TEST_F(TreeScripted, ASessionThatEndsWithAnOpendirOutLeavesTheNextSessionFree) {
  // The lambda captures this by reference, so setting it to false further down lets the next
  // session's OPENDIR through without installing a new server.
  bool hold_home = true;
  Serve([&](const SshFilexferRequest& q) {
    return hold_home && q.type == SSH_FXP_OPENDIR && q.path == "/home/ab";
  });
  ASSERT_EQ(0, model_->StartSession());
  ASSERT_TRUE(RunUntil([&] { return held_.size() == 1; }));
  ASSERT_TRUE(model_->IsBusy());
  host_.EndSession(1);
  ASSERT_TRUE(RunUntil([&] { return !model_->GetFileClient(); }));
  // The end of the session must clear the busy state itself, since the OPENDIR that set it will
  // never be answered. A model left busy would block the listing of the next session.
  EXPECT_FALSE(model_->IsBusy());
  ASSERT_EQ(1u, boxes_.shown.size());
  EXPECT_NE(std::string::npos, boxes_.shown[0].request.text.find("Exit value 1 was returned."));
  // The held request belongs to the session that has ended, so it is dropped and not released.
  held_.clear();
  hold_home = false;

  // The same folder is asked for again in the next session.
  ASSERT_EQ(0, model_->StartSession());
  ASSERT_TRUE(RunUntil([&] { return view_.fills > 0 && !model_->IsBusy(); }, 3000));
  // One OPENDIR per session: the first was held back and lost, the second was answered. A model
  // that still took the folder as being read would not have sent the second.
  EXPECT_EQ(2, sessions_->Count(SSH_FXP_OPENDIR, "/home/ab"));
  EXPECT_EQ("/home/ab", model_->GetCurrentFolder());
  EXPECT_TRUE(model_->GetTopItem()->cache.IsListed());
}
TEST_F(TreeScripted, ASelectionWhileAListingRunsWaitsAsThePendingItem) {
  // Holds back only the first READDIR of "sub". After Release the model sends another one for the
  // end of the listing, which finds the count at 1 and is answered at once.
  int held = 0;
  Serve([&held](const SshFilexferRequest& q) {
    return q.type == SSH_FXP_READDIR && q.handle == "/home/ab/sub" && held++ == 0;
  });
  Start();
  FileTreeNode* sub = TopChild("sub");
  FileTreeNode* other = TopChild("other");
  ASSERT_TRUE(sub && other);
  view_.SelectItem(sub);
  ASSERT_TRUE(RunUntil([&] { return held_.size() == 1; }));
  view_.SelectItem(other);
  // The second click does not interrupt the running listing. The clicked item is remembered as
  // pending, and "sub" stays current until its own listing is complete.
  EXPECT_EQ(other, model_->GetPendingItem());
  EXPECT_EQ(sub, model_->GetCurrentItem());
  Release();
  Idle();
  // The listing completed, then the list was emptied for the clicked item,
  // which is current but unread.
  EXPECT_TRUE(sub->cache.IsListed());
  EXPECT_EQ(other, model_->GetCurrentItem());
  EXPECT_EQ(nullptr, model_->GetPendingItem());
  EXPECT_FALSE(other->cache.IsListed());
  EXPECT_EQ(4, other->image);
  EXPECT_TRUE(view_.list.empty());
  // A refresh reads it.
  model_->Refresh(nullptr);
  Idle();
  EXPECT_EQ((std::vector<std::string>{"in_other"}), view_.ListNames());
}

TEST_F(TreeScripted, AFolderThatCannotBeReadIsReportedInTheStatusBarOnly) {
  Serve(nullptr);
  Start();
  model_->GoToFolder("/home/ab/locked");
  Idle();
  // "locked" does not appear in the listing of the home folder. The navigation puts the item into
  // the tree, and it stays there with the failed picture after the server has refused to open it.
  FileTreeNode* locked = TopChild("locked");
  ASSERT_NE(nullptr, locked);
  EXPECT_EQ(2, locked->image);
  EXPECT_EQ(locked, model_->GetCurrentItem());
  EXPECT_FALSE(view_.list_enabled);
  EXPECT_EQ("Permission denied.", view_.LastIdle());
  EXPECT_TRUE(boxes_.shown.empty());
  // The folder was named explicitly through GoToFolder, so the frame hears of the failure in
  // addition to the text in the status bar.
  EXPECT_EQ(1, view_.open_failed);
}

}  // namespace
