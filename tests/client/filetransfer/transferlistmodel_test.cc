// The Transfer list's rows without a window: the texts of a row, the
// column widths, how reports find their rows, the error cascade, cancel,
// Clear Finished, the exported lines and the sort order.
#include "client/filetransfer/transferlistmodel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Distinct job pointers; the model only compares them.
CFileTransfer *Job(int n) {
  // Job(1) is 0x1000 and Job(2) is 0x2000. Neither points to an object, so nothing may dereference
  // them, and Job(0) would be null, which means a row without a job.
  return reinterpret_cast<CFileTransfer *>(static_cast<uintptr_t>(0x1000 * n));
}

// Sets only the fields that the formatting and comparing functions calculate with; the row's
// stored texts are not filled in.
TransferRow MakeRow(uint64_t size, uint64_t done, uint64_t elapsed, int status) {
  TransferRow row;
  row.size = size;
  row.done = done;
  row.elapsed_ms = elapsed;
  row.status = status;
  return row;
}

TEST(TransferRowTexts, StatusSpeedAndTimeFollowTheRow) {
  // Bytes per millisecond equal kB/s, as a kB is 1000 bytes: 2500 bytes in 1000 ms give 2.5. The
  // time left is cut to whole seconds: 100 of 5000 bytes in 100 ms mean 5000 ms in all, 4900 to
  // go, shown as 4 seconds. A complete row shows the time it took instead.
  const struct {
    uint64_t size, done, elapsed;
    int status;
    const char *status_text;
    const char *speed;
    const char *time;
  } cases[] = {
      {10000000, 5000000, 2500, kTransferRunning, "50%", " 2000.0 kB/s", "00:00:02"},
      {0, 0, 0, kTransferRunning, "100%", " 0.0 kB/s", ""},  // nothing done: no time
      {100, 0, 400, kTransferRunning, "0%", " 0.0 kB/s", ""},
      {300, 1, 10, kTransferRunning, "0%", " 0.1 kB/s", "00:00:03"},  // 33/10000 done: 3020 ms
      {1000, 999, 1, kTransferRunning, "99%", " 999.0 kB/s", "00:00:00"},
      {5000, 5000, 3725000, kTransferComplete, "Complete", " 0.0 kB/s", "01:02:05"},
      {5000, 5000, 360000000, kTransferComplete, "Complete", " 0.0 kB/s", "100:00:00"},
      {5000, 2500, 1000, kTransferError, "Error", " 2.5 kB/s", ""},  // failed: no estimate
      {5000, 0, 0, kTransferQueued, "Queued", " 0.0 kB/s", ""},
      {5000, 100, 100, kTransferCancelled, "Cancelled", " 1.0 kB/s", "00:00:04"},
      // Sizes whose ten-thousandths overflow 64 bits still give the percent.
      {40000000000000000ull, 20000000000000000ull, 1000, kTransferRunning, "50%",
       " 20000000000000.0 kB/s", "00:00:01"},
  };
  for (const auto &c : cases) {
    TransferRow row = MakeRow(c.size, c.done, c.elapsed, c.status);
    EXPECT_EQ(c.status_text, FormatTransferStatus(row)) << c.size << "/" << c.done;
    // The speed depends on bytes and time alone, so a failed or cancelled row keeps showing one.
    // No time spent gives 0.0 rather than a division by zero.
    EXPECT_EQ(c.speed, FormatTransferSpeed(c.done, c.elapsed)) << c.done << "/" << c.elapsed;
    EXPECT_EQ(c.time, FormatTransferTime(row)) << c.size << "/" << c.done << "/" << c.elapsed;
  }
}

TEST(TransferRowTexts, EveryStatusHasItsWordAndUnknownOnesNone) {
  // kTransferRunning is missing because its text is a percentage, not a word. Numbers outside the
  // known range, on either side, give an empty text.
  const struct {
    int status;
    const char *text;
  } cases[] = {
      {kTransferCancelled, "Cancelled"},
      {kTransferComplete, "Complete"},
      {kTransferError, "Error"},
      {kTransferLocalDeleted, "Local File Deleted"},
      {kTransferLocalDeleteFailed, "Local Delete Failed"},
      {kTransferQueued, "Queued"},
      {kTransferRemoteDeleted, "Remote File Deleted"},
      {kTransferRemoteDeleteFailed, "Remote Delete Failed"},
      {9, ""},
      {-1, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.text, FormatTransferStatus(MakeRow(10, 5, 5, c.status))) << c.status;
}

TEST(TransferRowTexts, HoursMinutesSecondsKeepEveryHourDigit) {
  // Hours are padded to two digits but neither cut nor turned into days. The last case is
  // 1,000,000 hours and 61 seconds; its LL makes the multiplication 64 bits wide, as 3,600,000,000
  // does not fit into an int.
  const struct {
    int64_t seconds;
    const char *text;
  } cases[] = {
      {0, "00:00:00"},       {59, "00:00:59"},       {60, "00:01:00"},
      {3725, "01:02:05"},    {359999, "99:59:59"},   {360000, "100:00:00"},
      {3600000, "1000:00:00"}, {3600000 * 1000LL + 61, "1000000:01:01"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.text, FormatHMS(c.seconds)) << c.seconds;
}

// A row's time column, from the reports a job makes: the time taken once
// complete, the time left while it runs (half done: as long again).
TEST(TransferRowTexts, TimeColumnShowsAHundredHoursAndMoreInFull) {
  // 359,999,000 ms is one second short of a hundred hours, the last value with two hour digits.
  // With 1 of 2 bytes done the estimate equals the time spent, so both halves of the table expect
  // the same texts.
  const struct {
    uint64_t elapsed_ms;
    uint64_t done;  // of 2 bytes
    bool completed;
    const char *time;
  } cases[] = {
      {359999000, 2, true, "99:59:59"},     {360000000, 2, true, "100:00:00"},
      {3600000000, 2, true, "1000:00:00"},  {359999000, 1, false, "99:59:59"},
      {360000000, 1, false, "100:00:00"},   {3600000000, 1, false, "1000:00:00"},
  };
  for (const auto &c : cases) {
    TransferListModel model;
    model.Add(kTransferDownload, "/srv", "big.iso", "/home/u/big.iso", 2, kTransferQueued, Job(1));
    std::vector<int> changed;
    // The report arrives as transferring in each case. The completed flag alone decides whether
    // the column shows the time taken or the time left.
    int i = model.Update(kTransferDownload, "/srv", "big.iso", "/home/u/big.iso", 2, c.done,
                         c.elapsed_ms, kTransferRunning, Job(1), c.completed, nullptr, &changed);
    EXPECT_EQ(c.time, model.Row(i).time_text) << c.elapsed_ms << (c.completed ? " complete" : "");
  }
}

TEST(TransferRowTexts, KindsHaveTheirImages) {
  EXPECT_EQ(12, TransferKindImage(kTransferDownload));
  EXPECT_EQ(13, TransferKindImage(kTransferUpload));
  EXPECT_EQ(37, TransferKindImage(kTransferRemoteDelete));
  // The largest index in use, so the list of images given to the window needs at least 43 entries.
  EXPECT_EQ(42, TransferKindImage(kTransferAttributeChange));
  // A kind that is not known falls back to image 1 instead of an index outside the list.
  EXPECT_EQ(1, TransferKindImage(7));
}

TEST(TransferColumns, WidthsShareTheClientWidthAfterTheImageColumn) {
  // After 20 pixels for the image, the rest is shared by 15, 20, 20, 10, 12, 13 and 9 percent,
  // each rounded down. At 27 there are 7 pixels to share: 15 percent is 1.05 and gives 1, while 13
  // percent is 0.91 and gives 0.
  const struct {
    int width;
    std::array<int, kTransferColumns> widths;
  } cases[] = {
      {520, {20, 75, 100, 100, 50, 60, 65, 45}},
      {1020, {20, 150, 200, 200, 100, 120, 130, 90}},
      {120, {20, 15, 20, 20, 10, 12, 13, 9}},
      {27, {20, 1, 1, 1, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) EXPECT_EQ(c.widths, TransferColumnWidths(c.width)) << c.width;
}

// A model with the rows of one three-file upload job.
struct ThreeFileJob {
  TransferListModel model;
  // Rows 0 to 2 are a.txt, b.txt and c.txt, queued and owned by Job(1). At 100 bytes each, the
  // bytes done in a report read directly as the percentage.
  ThreeFileJob() {
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
      model.Add(kTransferUpload, "/data", name, std::string("/home/u/") + name, 100,
                kTransferQueued, Job(1));
  }
};

TEST(TransferRows, AddKeepsTheDestinationsFolderAndShowsTheRowsTexts) {
  TransferListModel model;
  // The folder is what precedes the last "/". A file directly under the root keeps "/" as its
  // folder, and a bare name or an empty destination has none.
  const struct {
    int kind;
    const char *destination;
    const char *folder;
  } cases[] = {
      {kTransferUpload, "/home/u/a.txt", "/home/u"},
      {kTransferUpload, "//home/u/a.txt", "/home/u"},  // an upload's "//" loses one "/"
      {kTransferDownload, "//tmp/a.txt", "//tmp"},
      {kTransferDownload, "/a.txt", "/"},
      {kTransferDownload, "a.txt", ""},
      {kTransferRemoteDelete, "", ""},
      {kTransferUpload, "/x\\y/a.txt", "/x\\y"},  // a backslash is a name character
  };
  for (const auto &c : cases) {
    int i = model.Add(c.kind, "/src", "a.txt", c.destination, 1234, kTransferQueued, nullptr);
    // A new row goes to the end, and Add returns its index.
    EXPECT_EQ(model.RowCount() - 1, i);
    const TransferRow &row = model.Row(i);
    EXPECT_EQ(c.folder, row.destination) << c.destination;
    EXPECT_EQ(c.folder, row.destination_text) << c.destination;
    EXPECT_EQ("Queued", row.status_text);
    EXPECT_EQ(" 0.0 kB/s", row.speed_text);
    EXPECT_EQ("", row.time_text);
    EXPECT_EQ(0u, row.done);
  }
}

TEST(TransferRows, ReportsFindTheirRowByNameFoldersKindAndJob) {
  ThreeFileJob t;
  std::vector<int> changed;
  // Doubled and trailing separators name the same folders.
  int i = t.model.Update(kTransferUpload, "/data//", "b.txt", "/home//u/b.txt", 999, 40, 20,
                         kTransferRunning, Job(1), false, nullptr, &changed);
  EXPECT_EQ(1, i);
  EXPECT_EQ(3, t.model.RowCount());
  EXPECT_EQ(100u, t.model.Row(1).size) << "an update never changes the size";
  EXPECT_EQ("40%", t.model.Row(1).status_text);
  EXPECT_EQ(" 2.0 kB/s", t.model.Row(1).speed_text);
  // The vector receives the indexes of the rows to be redrawn, here only the one reported.
  EXPECT_EQ(std::vector<int>{1}, changed);

  // What differs in one thing adds a row of its own.
  const struct {
    int kind;
    const char *source;
    const char *name;
    const char *destination;
    CFileTransfer *job;
  } misses[] = {
      {kTransferDownload, "/data", "b.txt", "/home/u/b.txt", Job(1)},
      {kTransferUpload, "/Data", "b.txt", "/home/u/b.txt", Job(1)},
      {kTransferUpload, "/data", "B.txt", "/home/u/b.txt", Job(1)},
      {kTransferUpload, "/data", "b.txt", "/home/v/b.txt", Job(1)},
      {kTransferUpload, "/data", "b.txt", "/home/u/b.txt", Job(2)},
      {kTransferUpload, "/data", "b.txt", "/home/u/b.txt", nullptr},
  };
  int count = 3;
  for (const auto &m : misses) {
    changed.clear();
    // An unmatched report makes its own row at the end, so the first gets index 3. Such a row
    // takes its size of 7 from the report, whereas a row that was found keeps its own.
    int row = t.model.Update(m.kind, m.source, m.name, m.destination, 7, 7, 1, kTransferRunning,
                             m.job, true, nullptr, &changed);
    EXPECT_EQ(count, row) << m.source << " " << m.name << " " << m.destination;
    EXPECT_EQ(++count, t.model.RowCount());
    EXPECT_EQ(kTransferComplete, t.model.Row(row).status) << "completed turns 0 into 2";
    EXPECT_EQ(7u, t.model.Row(row).size);
  }
  EXPECT_EQ(kTransferQueued, t.model.Row(0).status);
  EXPECT_EQ(kTransferQueued, t.model.Row(2).status);
}

TEST(TransferRows, ExtraTextFollowsTheStatusAndCompletedOnlyEndsATransferringRow) {
  // The completed flag counts only together with the transferring status: a report of an error or
  // a cancellation keeps that status even with the flag set.
  const struct {
    int status;
    bool completed;
    const char *extra;
    int final_status;
    const char *text;
  } cases[] = {
      {kTransferRunning, true, nullptr, kTransferComplete, "Complete"},
      {kTransferRunning, false, nullptr, kTransferRunning, "50%"},
      {kTransferError, true, "Transfer failed with error 7: open", kTransferError,
       "Error Transfer failed with error 7: open"},
      {kTransferCancelled, true, nullptr, kTransferCancelled, "Cancelled"},
  };
  for (const auto &c : cases) {
    // A new model for each case, because a failure also changes other rows of the job and would
    // spoil the cases after it.
    ThreeFileJob t;
    std::vector<int> changed;
    int i = t.model.Update(kTransferUpload, "/data", "a.txt", "/home/u/a.txt", 100, 50, 10,
                           c.status, Job(1), c.completed, c.extra, &changed);
    EXPECT_EQ(c.final_status, t.model.Row(i).status);
    EXPECT_EQ(c.text, t.model.Row(i).status_text);
  }
}

TEST(TransferRows, AnErrorFailsTheJobsQueuedRowsListedAfterIt) {
  TransferListModel model;
  for (const char *name : {"1", "2", "3", "4"})
    model.Add(kTransferDownload, "/srv", name, std::string("/tmp/") + name, 10, kTransferQueued,
              Job(1));
  model.Add(kTransferDownload, "/srv", "other", "/tmp/other", 10, kTransferQueued, Job(2));
  model.Add(kTransferDownload, "/srv", "nojob", "/tmp/nojob", 10, kTransferQueued, nullptr);
  std::vector<int> changed;
  // Row 1 fails, and rows 2 and 3, still queued after it in the same job, fail with it. Row 0
  // comes before it and is left alone, as are the rows of another job and of none.
  model.Update(kTransferDownload, "/srv", "2", "/tmp/2", 10, 0, 1, kTransferError, Job(1), false,
               "boom", &changed);
  const int expected[] = {kTransferQueued, kTransferError,  kTransferError,
                          kTransferError,  kTransferQueued, kTransferQueued};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(expected[i], model.Row(i).status) << i;
  EXPECT_EQ("Error boom", model.Row(1).status_text);
  // The reason belongs to the file that was reported; rows failed along with it get only the plain
  // word.
  EXPECT_EQ("Error", model.Row(3).status_text);
}

TEST(TransferRows, CancellingOneRowCancelsAndDetachesEveryRowOfItsJob) {
  ThreeFileJob t;
  std::vector<int> changed;
  // Row 0 is completed and row 1 is left in progress, so the job has rows in three different
  // statuses when it is cancelled.
  t.model.Update(kTransferUpload, "/data", "a.txt", "/home/u/a.txt", 100, 100, 10, kTransferRunning,
                 Job(1), true, nullptr,
                 &changed);  // complete
  t.model.Update(kTransferUpload, "/data", "b.txt", "/home/u/b.txt", 100, 10, 10, kTransferRunning,
                 Job(1), false, nullptr, &changed);
  t.model.Add(kTransferRemoteDelete, "/home/u", "x", "", 0, kTransferQueued, nullptr);
  t.model.Add(kTransferRemoteDelete, "/home/u", "y", "", 0, kTransferQueued, nullptr);
  ASSERT_EQ(kTransferComplete, t.model.Row(0).status);
  // A completed row cannot start a cancellation, yet it is marked Cancelled when another row of
  // its job is cancelled.
  EXPECT_FALSE(t.model.CanCancel(0));
  ASSERT_TRUE(t.model.CanCancel(1));
  changed.clear();
  t.model.CancelRow(1, &changed);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kTransferCancelled, t.model.Row(i).status) << i;
    // Losing the job pointer cuts the tie to the job, so later reports cannot bring a cancelled
    // row back to life.
    EXPECT_EQ(nullptr, t.model.Row(i).job) << i;
    EXPECT_EQ("Cancelled", t.model.Row(i).status_text) << i;
  }
  EXPECT_EQ(3u, changed.size());
  // A row without a job goes alone.
  ASSERT_TRUE(t.model.CanCancel(3));
  t.model.CancelRow(3, &changed);
  EXPECT_EQ(kTransferCancelled, t.model.Row(3).status);
  EXPECT_EQ(kTransferQueued, t.model.Row(4).status);
  // Detached rows hear nothing more from the job: its report adds a row.
  changed.clear();
  // The report names c.txt exactly, but row 2 no longer carries Job(1), so a sixth row appears at
  // index 5.
  int i = t.model.Update(kTransferUpload, "/data", "c.txt", "/home/u/c.txt", 100, 50, 10,
                         kTransferRunning, Job(1), false, nullptr, &changed);
  EXPECT_EQ(5, i);
  EXPECT_EQ(kTransferCancelled, t.model.Row(2).status);
}

TEST(TransferRows, FinishCancelsTheMatchingRowOrAllRowsOfTheJob) {
  ThreeFileJob t;
  t.model.Add(kTransferUpload, "/data", "d.txt", "/home/u/d.txt", 1, kTransferQueued, Job(2));
  std::vector<int> changed;
  // With false only the row that matches is cancelled; a.txt and c.txt of the same job go on.
  t.model.Finish(kTransferUpload, "/data", "b.txt", "/home/u/b.txt", Job(1), false, &changed);
  EXPECT_EQ(std::vector<int>{1}, changed);
  EXPECT_EQ(kTransferQueued, t.model.Row(0).status);
  EXPECT_EQ(kTransferCancelled, t.model.Row(1).status);
  changed.clear();
  // With true the job alone selects the rows, so kind and names can be empty. Three rows are
  // reported although b.txt was cancelled before: Finish leaves a row with its job, where
  // CancelRow detaches it.
  t.model.Finish(0, "", "", "", Job(1), true, &changed);
  EXPECT_EQ(3u, changed.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kTransferCancelled, t.model.Row(i).status);
  EXPECT_EQ(kTransferQueued, t.model.Row(3).status) << "another job's row";
  changed.clear();
  t.model.Finish(0, "", "", "", nullptr, true, &changed);
  EXPECT_TRUE(changed.empty()) << "rows without a job belong to no job";
}

TEST(TransferRows, ARenamedRowIsFoundByItsFullNewPathAndUsesItEverywhere) {
  TransferListModel model;
  model.Add(kTransferDownload, "/srv", "f.bin", "/tmp/in/f.bin", 10, kTransferQueued, Job(1));
  model.Add(kTransferDownload, "/srv", "g.bin", "/tmp/in/g.bin", 10, kTransferQueued, Job(1));
  // The row is found by its old path. From here on its destination holds a full path with the file
  // name instead of a folder, and the old folder is kept separately.
  int i = model.SetDestination(kTransferDownload, "/srv", "f.bin", "/tmp/in/f.bin",
                               "/tmp/in/f (2).bin", Job(1));
  ASSERT_EQ(0, i);
  const TransferRow &row = model.Row(0);
  EXPECT_TRUE(row.renamed);
  EXPECT_EQ("/tmp/in", row.earlier_destination);
  EXPECT_EQ("/tmp/in/f (2).bin", row.destination);
  EXPECT_EQ("(renamed) /tmp/in/f (2).bin", row.destination_text);
  // For a download the local side is the destination, here the renamed file. Retry works from the
  // folder, so it gets the folder from before the rename and not the new path.
  EXPECT_EQ("/tmp/in/f (2).bin", TransferRowLocalPath(row));
  EXPECT_EQ("/srv/f.bin", TransferRowRemotePath(row));
  EXPECT_EQ("/tmp/in", TransferRowRetryFolder(row));
  // A second rename keeps the first folder as the earlier destination.
  model.SetDestination(kTransferDownload, "/srv", "f.bin", "/tmp/in/f (2).bin", "/tmp/in/f (3).bin",
                       Job(1));
  EXPECT_EQ("/tmp/in", model.Row(0).earlier_destination);
  // Reports use the new path; the old folder no longer matches.
  std::vector<int> changed;
  EXPECT_EQ(0, model.Update(kTransferDownload, "/srv", "f.bin", "/tmp/in/f (3).bin", 10, 5, 5,
                            kTransferRunning, Job(1), false, nullptr, &changed));
  // The path from before the rename leads to no row any more, so this report adds row 2 behind the
  // two existing ones.
  EXPECT_EQ(2, model.Update(kTransferDownload, "/srv", "f.bin", "/tmp/in/f.bin", 10, 5, 5,
                            kTransferRunning, Job(1), false, nullptr, &changed));
  // Failing the job's first row gives its full path back.
  TransferRow failed;
  // FindJobRow fills in a row given by the caller and returns whether there was one. The full path
  // comes back unchanged for a renamed row, without the source name being added again.
  ASSERT_TRUE(model.FindJobRow(Job(1), 0, &failed));
  EXPECT_EQ("/tmp/in/f (3).bin", TransferRowDestinationPath(failed));
  // No row has this name, so nothing is renamed and no row is added, unlike with Update.
  EXPECT_EQ(-1,
            model.SetDestination(kTransferDownload, "/srv", "nothing", "/tmp/in/x", "/y", Job(1)));
}

TEST(TransferRows, TheNthRowOfAJobCountsInTheOrderAddedWhateverTheSortOrder) {
  TransferListModel model;
  model.Add(kTransferUpload, "/d", "z", "/r/z", 3, kTransferQueued, Job(1));
  model.Add(kTransferUpload, "/d", "other", "/r/other", 1, kTransferQueued, Job(2));
  model.Add(kTransferUpload, "/d", "a", "/r/a", 2, kTransferQueued, Job(1));
  // Sorting changes the numbers of the rows on screen. A position within a job must not follow
  // them, or a job would reach the wrong file after a click on a header.
  model.SortBy(1);  // by name: a, other, z
  ASSERT_EQ("a", model.Row(0).name);
  TransferRow row;
  ASSERT_TRUE(model.FindJobRow(Job(1), 0, &row));
  EXPECT_EQ("z", row.name);
  ASSERT_TRUE(model.FindJobRow(Job(1), 1, &row));
  EXPECT_EQ("a", row.name);
  // The job has two rows, so 0 and 1 are the valid positions. A null job is refused even at 0.
  EXPECT_FALSE(model.FindJobRow(Job(1), 2, &row));
  EXPECT_FALSE(model.FindJobRow(nullptr, 0, &row));
}

// Rows with each status, in that order.
TransferListModel RowsWithEveryStatus() {
  TransferListModel model;
  // Index, name and status are the same number in each row, from 0 up to the last status. The
  // tests below rely on this when they read indexes as statuses.
  for (int status = 0; status <= kTransferRemoteDeleteFailed; ++status)
    model.Add(kTransferUpload, "/d", std::to_string(status), "/r/" + std::to_string(status), 10,
              status, nullptr);
  return model;
}

TEST(TransferRows, ClearFinishedKeepsTransferringFailedAndQueuedRows) {
  TransferListModel model = RowsWithEveryStatus();
  std::vector<int> gone = model.FinishedRows();
  // The highest index comes first so that rows can be removed one by one in this order. Removing
  // row 1 first would move row 2 into its place, and the remaining indexes would hit the wrong
  // rows.
  EXPECT_EQ((std::vector<int>{8, 7, 5, 4, 2, 1}), gone);
  for (int i : gone) model.RemoveRow(i);
  ASSERT_EQ(3, model.RowCount());
  EXPECT_EQ(kTransferRunning, model.Row(0).status);
  EXPECT_EQ(kTransferError, model.Row(1).status);
  EXPECT_EQ(kTransferQueued, model.Row(2).status);
  // Removed records stay, and no report finds them again.
  EXPECT_EQ(9u, model.Records().size());
  // Records are numbered as they were added and keep their numbers, so entry 2 is still the row
  // with status 2, while the visible rows have closed up.
  EXPECT_TRUE(model.Records()[2].removed);
  std::vector<int> changed;
  // The report matches the removed record in everything, yet gets a new row behind the three that
  // are left.
  EXPECT_EQ(3, model.Update(kTransferUpload, "/d", "2", "/r/2", 10, 1, 1, kTransferRunning, nullptr,
                            false, nullptr, &changed));
}

TEST(TransferRows, OnlyTransferringRowsAreUnfinished) {
  TransferListModel model = RowsWithEveryStatus();
  // Of the nine statuses only transferring counts; the queued row does not.
  EXPECT_EQ(1, model.CountUnfinished());
  model.Add(kTransferUpload, "/d", "x", "/r/x", 10, kTransferRunning, nullptr);
  EXPECT_EQ(2, model.CountUnfinished());
}

TEST(TransferExport, FinishedRowsBecomeQuotedLinesInListOrder) {
  TransferListModel model;
  model.Add(kTransferUpload, "/data", "a.txt", "/home/u/a.txt", 1234567, kTransferComplete,
            nullptr);
  model.Add(kTransferDownload, "/srv/x", "b.bin", "/tmp/in/b.bin", 5, kTransferError, nullptr);
  model.Add(kTransferDownload, "/srv/x", "c.bin", "/tmp/in/c.bin", 5, kTransferRunning, nullptr);
  model.Add(kTransferUpload, "/data", "d.txt", "/home/u/d.txt", 5, kTransferQueued, nullptr);
  model.Add(kTransferUpload, "/data", "e\"f.txt", "/home/u/e\"f.txt", 0, kTransferCancelled,
            nullptr);
  model.Add(kTransferUpload, "/data", "g.txt", "/home/u/g.txt", 42, kTransferLocalDeleted, nullptr);
  // Each line holds the full source path, the full destination path, and the size or a word for a
  // failed or cancelled row. Transferring and queued rows are left out, and a row whose local file
  // was deleted still exports its size.
  EXPECT_EQ(
      "\"/data/a.txt\",\"/home/u/a.txt\",1234567\r\n"
      "\"/srv/x/b.bin\",\"/tmp/in/b.bin\",ERROR\r\n"
      "\"/data/e\"f.txt\",\"/home/u/e\"f.txt\",CANCELLED\r\n"
      "\"/data/g.txt\",\"/home/u/g.txt\",42\r\n",
      model.CsvText());
  model.SortBy(4);  // by size: the order of the lines follows the list
  // The cancelled row has size 0 and so moves to the front; find() giving 0 means that its line
  // opens the text.
  EXPECT_EQ(0u, model.CsvText().find("\"/data/e\"f.txt\""));
  // An empty list exports nothing at all, not even a heading.
  EXPECT_EQ("", TransferListModel().CsvText());
}

TEST(TransferSort, ColumnsOrderRowsAndASecondClickReverses) {
  TransferListModel model;
  const uint64_t kGB = 1000000000ull;
  model.Add(kTransferUpload, "/b", "m", "/r2/m", 5 * kGB, kTransferComplete, nullptr);
  model.Add(kTransferDownload, "/a", "z", "/r3/z", 1 * kGB, kTransferQueued, nullptr);
  model.Add(kTransferRemoteDelete, "/c", "a", "", 3 * kGB, kTransferError, nullptr);
  // One letter per row makes the whole order readable as a short string.
  auto names = [&model] {
    std::string text;
    for (int i = 0; i < model.RowCount(); ++i) text += model.Row(i).name;
    return text;
  };
  // The clicks act on one model in turn, so their order matters: another column starts ascending,
  // and the same column again turns the direction around. An entry put between the two for column
  // 4 would change what the second expects.
  const struct {
    int column;
    bool ascending;
    const char *order;
  } clicks[] = {
      {4, true, "zam"},                                       // 1 GB, 3 GB, 5 GB
      {4, false, "maz"},                                      // the same column again: descending
      {1, true, "amz"},  {2, true, "zma"}, {3, true, "amz"},  // "" before "/r2" before "/r3"
      {0, true, "amz"},                                       // higher kinds first
      {5, true, "maz"},  // by status: complete 2, error 3, queued 6
      {5, false, "zam"},
  };
  for (const auto &c : clicks) {
    model.SortBy(c.column);
    EXPECT_EQ(c.ascending, model.SortAscending()) << c.column;
    EXPECT_EQ(c.column, model.SortColumn());
    EXPECT_EQ(c.order, names()) << "column " << c.column;
  }
}

TEST(TransferSort, TransferringRowsCompareByFractionSpeedAndTimeLeft) {
  // At 100 bytes a second the 900 bytes left of the slow row take 9000 ms. The fast row has 100
  // bytes left at 3 bytes per millisecond, about 33 ms, which counts as 0 seconds.
  TransferRow slow = MakeRow(1000, 100, 1000, kTransferRunning);  // 10%, 0.1 kB/s, 9 s left
  TransferRow fast = MakeRow(1000, 900, 300, kTransferRunning);   // 90%, 3 kB/s, 0 s left
  TransferRow empty = MakeRow(0, 0, 0, kTransferRunning);
  EXPECT_LT(CompareTransferRows(slow, fast, 5, true), 0);
  EXPECT_GT(CompareTransferRows(slow, fast, 5, false), 0);
  // A transferring row of size 0 displays 100% but is ordered before rows with a real fraction.
  EXPECT_LT(CompareTransferRows(empty, fast, 5, true), 0) << "size 0 first";
  EXPECT_GT(CompareTransferRows(fast, empty, 5, true), 0);
  // The fractions are 0.5 and 0.50001. They differ by 0.00001, which is below the thousandth the
  // comparison looks at, so the rows count as equal.
  EXPECT_EQ(
      0, CompareTransferRows(MakeRow(100000, 50000, 1, 0), MakeRow(100000, 50001, 1, 0), 5, true))
      << "closer than a thousandth";
  EXPECT_GT(CompareTransferRows(fast, slow, 6, true), 0) << "3 kB/s minus 0.1 kB/s truncates to 2";
  // The speeds are 0.001 and 0.002 kB/s. Their difference is cut to a whole number, which is 0, so
  // rows less than 1 kB/s apart count as equal.
  EXPECT_EQ(0, CompareTransferRows(MakeRow(10, 1, 1000, 0), MakeRow(10, 2, 1000, 0), 6, true));
  EXPECT_LT(CompareTransferRows(empty, slow, 6, true), 0) << "no time spent first";
  EXPECT_LT(CompareTransferRows(fast, slow, 7, true), 0);
  EXPECT_GT(CompareTransferRows(fast, slow, 7, false), 0);
  // Columns run from 0 to 7; for a number beyond them the rows compare as equal.
  EXPECT_EQ(0, CompareTransferRows(fast, slow, 8, true));
}

}  // namespace
