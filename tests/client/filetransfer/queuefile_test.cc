// The user queues without a window: the queue file format read and
// written, which files of the transfer-lists folder load and under which
// names, which queue names are refused, and the queue lists' rules for
// running, editing, sorting and drops.
#include "client/filetransfer/queuefile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/settings/userdirs.h"
#include "tests/fixtures/text_file.h"

namespace {

// Owns a new folder under /tmp for one test and removes the whole tree in its destructor,
// including any FIFOs and subfolders the test made. Pass it by reference, since the destructor of
// a copy would delete the folder while the original still uses it.
class ScratchDir {
 public:
  ScratchDir() {
    // A writable array rather than a pointer to a literal, because mkdtemp replaces the six X
    // characters in place.
    char name[] = "/tmp/kv-queuefile-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& bytes) const {
    // Binary mode keeps CR and LF exactly as given. The temporary stream closes at the end of the
    // statement, so the bytes are in the file before the test reads it back.
    std::ofstream(at(rel), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& rel) const {
    return kvtest::ReadTextFile(at(rel));
  }

 private:
  std::string path_;
};

std::vector<QueueItem> ReadItems(const std::string& path) {
  CTableFile table;
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failed read
  // the items come from the freshly made table, so callers check the count before they index.
  EXPECT_TRUE(table.Read(path)) << path;
  return QueueItemsFromTable(table);
}

// The result borrows the elements of the vector passed in: that vector must outlive the pointers
// and must not grow or shrink while they are in use.
std::vector<const QueueItem*> Pointers(const std::vector<QueueItem>& items) {
  std::vector<const QueueItem*> out;
  for (const QueueItem& item : items) out.push_back(&item);
  return out;
}

TEST(QueueFile, ExampleFileWithCrLfBlankLineAndEmptyCellGivesTwoItems) {
  ScratchDir dir;
  // The file has two rows: the second CR LF pair adds none, and the marker <EMPTY> in the last
  // cell reads back as an empty string.
  dir.Write("work.ssh_Queue.txt", "1\tC:\\a.txt\t/home/u\r\n\r\n0\t/etc/hosts\t<EMPTY>\r\n");
  std::vector<QueueItem> items = ReadItems(dir.at("work.ssh_Queue.txt"));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].type, 1);
  EXPECT_EQ(items[0].source, "C:\\a.txt");
  EXPECT_EQ(items[0].destination, "/home/u");
  EXPECT_EQ(items[1].type, 0);
  EXPECT_EQ(items[1].source, "/etc/hosts");
  EXPECT_EQ(items[1].destination, "");
  // Transfer All: the download without a destination never runs.
  std::vector<QueueRun> runs = PlanQueueRuns(Pointers(items));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].type, 1);
  EXPECT_EQ(runs[0].destination, "/home/u");
  EXPECT_EQ(runs[0].sources, std::vector<std::string>{"C:\\a.txt"});
}

// Cells form one flat sequence that is cut into rows of three, whatever line they came from. The
// lines "1, a" and "0, b, /e" give five cells, hence the rows (1, a, 0) and (b, /e, nothing): two
// rows, with the missing sixth cell read as "".
TEST(QueueFile, LineLayouts) {
  struct Case {
    const char* text;
    int rows;
    // (row, column) -> text for the first three rows, "" outside.
    std::vector<std::vector<std::string>> cells;
  } cases[] = {
      // A last line without a line break is a row.
      {"1\ta\t/d\r\n0\tb\t/e", 2, {{"1", "a", "/d"}, {"0", "b", "/e"}}},
      // A two-field line shifts every later cell by one.
      {"1\ta\r\n0\tb\t/e\r\n", 2, {{"1", "a", "0"}, {"b", "/e", ""}}},
      // Any run of CR and LF ends a line; blank lines vanish.
      {"1\ta\t/d\n\n\r\r\n0\tb\t/e\r", 2, {{"1", "a", "/d"}, {"0", "b", "/e"}}},
      // An empty field between separators is a field, a final empty one not.
      {"1\t\t/d\r\n", 1, {{"1", "", "/d"}}},
      {"1\ta\t\r\n0\tb\t/e\r\n", 2, {{"1", "a", "0"}, {"b", "/e", ""}}},
      // An empty file is an empty queue.
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    CTableFile table;
    table.Parse(c.text);
    EXPECT_EQ(table.GetRowCount(), c.rows) << c.text;
    EXPECT_EQ(table.GetColumnCount(), 3) << c.text;
    for (size_t r = 0; r < c.cells.size(); ++r)
      for (int col = 0; col < 3; ++col)
        EXPECT_EQ(table.GetCell(static_cast<int>(r), col), c.cells[r][col])
            << c.text << " row " << r << " column " << col;
    // Reading outside the table is allowed and gives "", both past the last row and at column 3,
    // one past the last column.
    EXPECT_EQ(table.GetCell(c.rows + 5, 0), "") << c.text;
    EXPECT_EQ(table.GetCell(0, 3), "") << c.text;
  }
}

// Field n exists if text or a separator follows its start. So "a, tab, tab, c" has an empty field
// 1, while "a, tab, b, tab" has no field 2 because nothing follows the last tab. A negative n
// finds nothing.
TEST(QueueFile, ExtractFieldTable) {
  struct Case {
    const char* line;
    int n;
    bool found;
    const char* field;
  } cases[] = {
      {"a\tb\tc", 0, true, "a"}, {"a\tb\tc", 1, true, "b"}, {"a\tb\tc", 2, true, "c"},
      {"a\tb\tc", 3, false, ""}, {"a\t\tc", 1, true, ""},   {"a\tb\t", 2, false, ""},
      {"\tb", 0, true, ""},      {"\tb", 1, true, "b"},     {"", 0, false, ""},
      {"abc", 0, true, "abc"},   {"abc", 1, false, ""},     {"a\t", 1, false, ""},
      {"\t", 0, true, ""},       {"\t\t", 1, true, ""},     {"a\tb", -1, false, ""},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty text proves that a field found empty is really stored as "", not
    // merely left alone.
    std::string field = "untouched";
    EXPECT_EQ(ExtractField(c.n, c.line, '\t', &field), c.found) << c.line << " n " << c.n;
    // When no field is found, the content of the output string is left open, so callers must go by
    // the return value.
    if (c.found) {
      EXPECT_EQ(field, c.field) << c.line << " n " << c.n;
    }
  }
}

TEST(QueueFile, ReadSplitsLinesAsExtractFieldDoes) {
  // The table takes the fields ExtractField gives, n = 0, 1, ... until none.
  for (const char* line : {"a\tb\tc", "a\t\tc\t", "\t\t\t", "x", "\tx\t\ty", ""}) {
    std::vector<std::string> expected;
    std::string field;
    for (int n = 0; ExtractField(n, line, '\t', &field); ++n) expected.push_back(field);
    CTableFile table;
    // The END line marks where the fields stop. Without it a stored empty field and a cell outside
    // the table would both read as "", and trailing empty fields could not be told apart from
    // none.
    table.Parse(std::string(line) + "\r\nEND");
    std::vector<std::string> got;
    // The cells before "END", read across the three columns row by row.
    for (int i = 0;; ++i) {
      // Undoes the cut into rows: cell i lies in row i / 3, column i % 3, so the fifth cell (i =
      // 4) is row 1, column 1.
      std::string cell = table.GetCell(i / 3, i % 3);
      if (cell == "END") break;
      // Ends the test if END is not found; cells past the table read as "", so the loop would
      // otherwise run forever.
      ASSERT_LT(i, 20) << line;
      got.push_back(cell);
    }
    EXPECT_EQ(got, expected) << line;
  }
}

TEST(QueueFile, CellsAndNumbers) {
  CTableFile table;
  table.SetSize(2, 3);
  // A cell set to "" differs from one that was not set: Serialize writes <EMPTY> for the first and
  // nothing between the tabs for the second, though GetCell gives "" for this one. Here row 0 ends
  // in an unset cell and row 1 starts with two.
  table.SetCell(0, 1, "");
  table.SetCellInt64(0, 0, -9000000000LL);
  table.SetCell(1, 2, "x");
  EXPECT_EQ(table.Serialize(), "-9000000000\t<EMPTY>\t\r\n\t\tx\r\n");
  EXPECT_EQ(table.GetCell(0, 1), "");
  EXPECT_EQ(table.GetCellInt64(0, 0), -9000000000LL);
  // Numbers are read from the leading digits: "12abc" gives 12, text without any gives 0, and a
  // value too large for 64 bits stops at INT64_MAX instead of wrapping.
  struct Number {
    const char* text;
    int64_t value;
  } numbers[] = {{"1", 1},
                 {"0", 0},
                 {"12abc", 12},
                 {"abc", 0},
                 {"", 0},
                 {"-3", -3},
                 {"99999999999999999999", INT64_MAX}};
  for (const Number& n : numbers) {
    table.SetCell(1, 0, n.text);
    EXPECT_EQ(table.GetCellInt64(1, 0), n.value) << n.text;
  }
  // Widths are never stored: every column reads 300.
  table.SetColumnWidth(7, 120);
  EXPECT_EQ(table.GetColumnWidth(0), 300u);
  EXPECT_EQ(table.GetColumnWidth(7), 300u);
  table.Clear();
  EXPECT_EQ(table.GetRowCount(), 0);
  EXPECT_EQ(table.Serialize(), "");
}

TEST(QueueFile, TypeIsKeptAsA32BitValue) {
  CTableFile table;
  // 4294967296 is 2 to the power 32, so its low 32 bits are 0; the next number leaves 1.
  table.Parse("4294967296\ta\t/d\r\n4294967297\tb\t/d\r\n-1\tc\t/d\r\n");
  std::vector<QueueItem> items = QueueItemsFromTable(table);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].type, 0);  // the low 32 bits: a download
  EXPECT_EQ(items[1].type, 1);
  EXPECT_EQ(items[2].type, -1);  // non-zero: an upload
  std::vector<QueueRun> runs = PlanQueueRuns(Pointers(items));
  // Types 1 and -1 both count as uploads, so "b" and "c" share the destination /d and one run,
  // which reports type 1.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].type, 0);
  EXPECT_EQ(runs[1].type, 1);
  EXPECT_EQ(runs[1].sources, (std::vector<std::string>{"b", "c"}));
}

TEST(QueueFile, WriteRoundTripsAndLeavesAnUnchangedFileAlone) {
  ScratchDir dir;
  // The fields are source, destination, type and a flag. FillQueueTable leaves out the item whose
  // flag is true, so "/gone" is absent from the file and four items give three rows.
  std::vector<QueueItem> items = {{"/l/a b.txt", "/r", 1, false},
                                  {"/r/x", "/l", 0, false},
                                  {"/gone", "/r", 1, true},
                                  {"/l/y", "", 1, false}};
  CTableFile table;
  FillQueueTable(&table, Pointers(items), 250, 250);
  std::string path = dir.at("p.ssh_Q.txt");
  table.Write(path);
  EXPECT_EQ(dir.Read("p.ssh_Q.txt"), "1\t/l/a b.txt\t/r\r\n0\t/r/x\t/l\r\n1\t/l/y\t<EMPTY>\r\n");
  std::vector<QueueItem> back = ReadItems(path);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].destination, "");
  EXPECT_EQ(back[1].type, 0);

  // The same bytes again: the file is not replaced (the atomic write
  // would give it a new inode).
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // A second table that has read the file holds the same content, so its Write finds nothing to
  // change.
  CTableFile again;
  ASSERT_TRUE(again.Read(path));
  again.Write(path);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A change is written.
  items[0].source = "/l/changed";
  // Filling a table that already has rows replaces them: the first row read back below is the
  // changed item, not the old one.
  FillQueueTable(&again, Pointers(items), 250, 250);
  again.Write(path);
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadItems(path)[0].source, "/l/changed");
}

TEST(QueueFile, ReadFailureLeavesTheTable) {
  ScratchDir dir;
  CTableFile table;
  table.Parse("1\ta\t/d\r\n");
  EXPECT_FALSE(table.Read(dir.at("missing.txt")));
  // Opening a FIFO for reading normally waits for a writer, so a Read that tried it would hang
  // this test instead of failing it.
  ASSERT_EQ(mkfifo(dir.at("fifo.txt").c_str(), 0600), 0);
  EXPECT_FALSE(table.Read(dir.at("fifo.txt")));  // would block: refused
  EXPECT_FALSE(table.Read(dir.path()));
  // The row parsed before the three failed reads is still there, so a failed Read does not clear
  // the table first.
  EXPECT_EQ(table.GetRowCount(), 1);
  EXPECT_EQ(table.GetCell(0, 1), "a");
}

// The file name is the part of the profile path after the last "/", then "_", the queue name and
// ".txt". A profile given without any "/" contributes nothing, even if it is a plain file name.
TEST(QueueFile, FileNamesOfAProfile) {
  struct Case {
    const char* profile;
    const char* queue;
    const char* name;
  } cases[] = {
      {"/home/u/.ssh2/work.ssh", "Queue", "/D/work.ssh_Queue.txt"},
      {"/p/work.ssh", "My Queue", "/D/work.ssh_My Queue.txt"},
      {"work.ssh", "Queue", "/D/_Queue.txt"},  // no separator: no profile name
      {"", "Q", "/D/_Q.txt"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QueueFileNameIn("/D", c.profile, c.queue), c.name) << c.profile;
  std::string full = GetQueueFileName("/p/work.ssh", "Queue");
  EXPECT_EQ(full, QueueFileNameIn(GetUserDirectory(kUserDirTransferLists), "/p/work.ssh", "Queue"));
}

TEST(QueueFile, FoundFilesInNameOrderWithoutHistoryAndTransfer) {
  ScratchDir dir;
  for (const char* name : {"work.ssh_Queue.txt", "work.ssh_History.txt", "work.ssh_Transfer.txt",
                           "WORK.SSH_HISTORY.TXT", "work.ssh_transfer.TXT", "work.ssh_B.txt",
                           "WORK.SSH_c.TXT", "other.ssh_Queue.txt", "work.ssh_Queue.txt.bak",
                           "work.sshQueue.txt", "work.ssh_My_Queue.txt"})
    dir.Write(name, "");
  // A folder and a FIFO with matching names are left out of the result, as the expected list
  // shows.
  mkdir(dir.at("work.ssh_Folder.txt").c_str(), 0700);
  ASSERT_EQ(mkfifo(dir.at("work.ssh_Pipe.txt").c_str(), 0600), 0);
  // The prefix "work.ssh_" and the ending ".txt" match in any letter case, as do the two excluded
  // names. The "_" is required, so "work.sshQueue.txt" is no match. The order is by byte value,
  // which puts "WORK" before "work" and "B" before "My_Queue".
  std::vector<std::string> found = FindQueueFiles(dir.path(), "/p/work.ssh");
  EXPECT_EQ(found, (std::vector<std::string>{"WORK.SSH_c.TXT", "work.ssh_B.txt",
                                             "work.ssh_My_Queue.txt", "work.ssh_Queue.txt"}));
  std::vector<std::string> names;
  // Queue names taken from files need not be unique: two different files both yield "Queue" here.
  for (const std::string& name : found) names.push_back(QueueNameFromFileName(name));
  // "My_Queue" comes back as "Queue": the part after the last "_".
  EXPECT_EQ(names, (std::vector<std::string>{"c", "B", "Queue", "Queue"}));
  // A folder that does not exist gives an empty list, the same as one without queues.
  EXPECT_TRUE(FindQueueFiles(dir.at("none"), "/p/work.ssh").empty());
}

// The queue name runs from the last "_" to the final ".txt", so "a.b_c.d.txt" keeps its inner dot
// and gives "c.d". Without a "_" the whole name before ".txt" is used, and with nothing after it
// the result is "".
TEST(QueueFile, QueueNamesFromFileNames) {
  struct Case {
    const char* file;
    const char* queue;
  } cases[] = {{"work.ssh_My Queue.txt", "My Queue"},
               {"work.ssh_My_Queue.txt", "Queue"},
               {"_Q.txt", "Q"},
               {"noscore.txt", "noscore"},
               {"a.b_c.d.txt", "c.d"},
               {"work.ssh_.txt", ""}};
  for (const Case& c : cases) EXPECT_EQ(QueueNameFromFileName(c.file), c.queue) << c.file;
}

// A queue name becomes part of a file name, so both slashes, control characters, "." and ".." are
// refused. Longer names made of dots pass, and so does the empty name, which a caller must handle
// itself if it needs one.
TEST(QueueFile, HostileQueueNamesAreRefused) {
  struct Case {
    // A std::string, not a char pointer, so that the case with an embedded NUL keeps its three
    // characters; a pointer would end at "a" and test a valid name.
    std::string name;
    bool valid;
  } cases[] = {
      {"Nightly", true},      {"My Queue", true},     {"a.b", true},
      {"...", true},          {"Ünïcode", true},      {"", true},
      {"../../etc/x", false}, {"a/b", false},         {"a\\b", false},
      {".", false},           {"..", false},          {std::string("a\0b", 3), false},
      {"tab\there", false},   {"line\nbreak", false}, {"bell\a", false},
      {"del\x7f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidQueueName(c.name), c.valid) << c.name;
  // Tab, CR and LF separate cells and lines in the queue file. Inside a path they would split one
  // item into extra cells and shift those after it, so they are refused in source and destination
  // alike.
  for (const char* bad : {"a\tb", "a\rb", "a\nb"}) {
    EXPECT_FALSE(IsStorableQueueItem(bad, "/d")) << bad;
    EXPECT_FALSE(IsStorableQueueItem("/s", bad)) << bad;
  }
  // Paths are freer than queue names: spaces, "|" and backslashes are all storable.
  EXPECT_TRUE(IsStorableQueueItem("/s p/a|b\\c", "C:\\d"));
}

TEST(QueueFile, FiveSelectedItemsStartThreeJobs) {
  std::vector<QueueItem> items = {{"/l/1", "/a", 1, false},
                                  {"/l/2", "/a", 1, false},
                                  {"/r/3", "C:\\d", 0, false},
                                  {"/l/4", "/b", 1, false},
                                  {"/l/5", "/a", 1, false}};
  // Items are grouped by type and destination, and need not be neighbours: "/l/5" joins the first
  // run although an item for "/b" comes before it. Runs follow the order of their first items, and
  // sources keep the item order.
  std::vector<QueueRun> runs = PlanQueueRuns(Pointers(items));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].type, 1);
  EXPECT_EQ(runs[0].destination, "/a");
  EXPECT_EQ(runs[0].sources, (std::vector<std::string>{"/l/1", "/l/2", "/l/5"}));
  EXPECT_EQ(runs[1].type, 0);
  EXPECT_EQ(runs[1].destination, "C:\\d");
  EXPECT_EQ(runs[1].sources, std::vector<std::string>{"/r/3"});
  EXPECT_EQ(runs[2].destination, "/b");
  // Same destination but another type, and destinations that differ only
  // in a trailing "/", are separate jobs.
  std::vector<QueueItem> mixed = {
      {"/l/1", "/a", 1, false}, {"/r/2", "/a", 0, false}, {"/l/3", "/a/", 1, false}};
  EXPECT_EQ(PlanQueueRuns(Pointers(mixed)).size(), 3u);
  EXPECT_TRUE(PlanQueueRuns({}).empty());
}

TEST(QueueFile, EditCollectsOneTypeAndTheCommonDestination) {
  std::vector<QueueItem> items = {{"/l/1", "/a", 1, false},
                                  {"/l/2", "/a", 1, false},
                                  {"/l/3", "/b", 1, false},
                                  {"/r/4", "/x", 0, false}};
  int type = -1;
  std::string destination;
  std::vector<std::string> sources;
  ASSERT_TRUE(CollectQueueEdit({&items[0], &items[1]}, &type, &destination, &sources));
  EXPECT_EQ(type, 1);
  EXPECT_EQ(destination, "/a");
  EXPECT_EQ(sources, (std::vector<std::string>{"/l/1", "/l/2"}));
  // Differing destinations are no failure: the call succeeds and must overwrite the "/a" left from
  // the call before with "".
  ASSERT_TRUE(CollectQueueEdit({&items[0], &items[2]}, &type, &destination, &sources));
  EXPECT_EQ(destination, "");
  ASSERT_TRUE(CollectQueueEdit({&items[3]}, &type, &destination, &sources));
  EXPECT_EQ(type, 0);
  // Uploads and downloads cannot be edited together; the next line shows that the order of the
  // types makes no difference.
  EXPECT_FALSE(CollectQueueEdit({&items[0], &items[3]}, &type, &destination, &sources));
  EXPECT_FALSE(CollectQueueEdit({&items[3], &items[1]}, &type, &destination, &sources));
}

// Column 0 orders by type and then by source, and descending order reverses both. Column 1 orders
// by destination: "/z" of up_a comes after "/y" of up_b although its source is smaller. Column 2
// has no order, so items compare as equal.
TEST(QueueFile, SortOrder) {
  QueueItem up_b{"/b", "/y", 1, false}, up_a{"/a", "/z", 1, false}, down_a{"/a", "/x", 0, false};
  struct Case {
    const QueueItem* a;
    const QueueItem* b;
    int column;
    bool ascending;
    int sign;
  } cases[] = {
      {&up_a, &down_a, 0, true, -1},  // uploads before downloads
      {&down_a, &up_a, 0, true, 1},  {&up_a, &down_a, 0, false, 1}, {&up_a, &up_b, 0, true, -1},
      {&up_a, &up_b, 0, false, 1},   {&up_a, &up_b, 1, true, 1},    {&down_a, &up_b, 1, true, -1},
      {&up_a, &up_b, 2, true, 0},    {&up_a, &up_a, 0, true, 0},
  };
  for (const Case& c : cases) {
    int result = CompareQueueItems(*c.a, *c.b, c.column, c.ascending);
    // Reduces the result to -1, 0 or 1, since its sign matters and not its size.
    EXPECT_EQ((result > 0) - (result < 0), c.sign)
        << c.a->source << " " << c.b->source << " column " << c.column;
  }
}

// For a remote drag the work folder is cut from the path and the rest is put below the remote
// folder: "/tmp/work/docs/x.txt" with "/home/u" gives "/home/u/docs/x.txt". A remote folder "/"
// must not produce a double slash. For local files from_tree changes nothing, and the dropped path
// stays the source.
TEST(QueueFile, DroppedPathsBecomeItems) {
  struct Case {
    const char* path;
    bool remote_drag;
    bool from_tree;
    const char* remote_folder;
    int type;
    const char* source;
    const char* destination;
  } cases[] = {
      // Local files: uploads into the folder the remote tree shows.
      {"/home/me/a.txt", false, false, "/home/u", 1, "/home/me/a.txt", "/home/u"},
      {"/home/me/a.txt", false, true, "/", 1, "/home/me/a.txt", "/"},
      // Remote list rows: downloads of the same name below the tree's folder.
      {"/tmp/work/docs/x.txt", true, false, "/home/u", 0, "/home/u/docs/x.txt", "/loc"},
      {"/tmp/work/docs/x.txt", true, false, "/", 0, "/docs/x.txt", "/loc"},
      {"/tmp/work/a\\b", true, false, "/r", 0, "/r/a\\b", "/loc"},
      // A drag of the tree: the tree's folder itself.
      {"/tmp/work/u", true, true, "/home/u", 0, "/home/u", "/loc"},
      // A path outside the work folder keeps its name.
      {"/elsewhere/y", true, false, "/r", 0, "/r/y", "/loc"},
  };
  for (const Case& c : cases) {
    QueueDropContext context;
    context.remote_drag = c.remote_drag;
    context.from_tree = c.from_tree;
    context.drag_work_dir = "/tmp/work";
    context.remote_folder = c.remote_folder;
    // Set for every case, but it is the destination of downloads; uploads go to the remote folder
    // instead.
    context.local_folder = "/loc";
    QueueItem item = QueueItemForDrop(c.path, context);
    EXPECT_EQ(item.type, c.type) << c.path;
    EXPECT_EQ(item.source, c.source) << c.path;
    EXPECT_EQ(item.destination, c.destination) << c.path;
  }
}

}  // namespace
