// The user queues of a file-transfer window without a window: the queue
// files (a table of TAB-separated cells, one row per line), where they live
// and which of them load, which names a queue may take, and the rules the
// queue lists follow when they run, edit, sort and take drops.
//
// A queue file row is type ("1" upload, "0" download), TAB, source, TAB,
// destination, CR LF; an empty cell is written "<EMPTY>".  The file of the
// queue Q of the profile /p/work.ssh is TransferLists/work.ssh_Q.txt.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The text an empty cell is written as.
extern const char kQueueEmptyCell[];

// One saved transfer of a queue list.
struct QueueItem {
  std::string source;       // local path (upload) or remote path (download)
  std::string destination;  // remote folder (upload) or local folder
  int type = 1;             // 1 upload, 0 download; any non-zero is upload
  bool removed = false;     // the row is gone; the item keeps its place
};

// The n-th field (from 0) of line between separators: false when the line
// has fewer than n separators, or when nothing follows the n-th separator
// and no separator ends the field (an empty last field is no field).
bool ExtractField(int n, const std::string& line, char separator, std::string* field);

// A table of strings kept in a queue file.
class CTableFile {
 public:
  CTableFile() = default;
  virtual ~CTableFile();

  void Clear();
  void SetSize(int rows, int columns);
  // Stores text, "<EMPTY>" for an empty text.
  void SetCell(int row, int column, const std::string& text);
  void SetCellInt64(int row, int column, int64_t value);
  // The text ("<EMPTY>" reads as ""); "" outside the table.
  std::string GetCell(int row, int column) const;
  // The cell's leading decimal number, 0 without one.
  int64_t GetCellInt64(int row, int column) const;
  void SetColumnWidth(int column, unsigned width);
  unsigned GetColumnWidth(int column) const;
  int GetRowCount() const { return rows_; }
  int GetColumnCount() const { return columns_; }

  // Reads the file: rows from its lines (any run of CR and LF ends one,
  // the last needs none), cells from the TAB-separated fields appended row
  // after row; three columns.  False, the table unchanged, when the file
  // cannot be read.
  bool Read(const std::string& path);
  // The file's text: each row's cells joined by TAB, then CR LF.
  std::string Serialize() const;
  // Writes the file (atomically) unless it holds exactly these bytes
  // already.  A failure is not reported.
  void Write(const std::string& path) const;

  // The rows of a file's text, as Read takes them.
  void Parse(const std::string& text);

 private:
  int columns_ = 0;
  int rows_ = 0;
  std::vector<unsigned> widths_;
  std::vector<std::string> cells_;
};

// --- Where the files are ---
// The profile file name of a profile path: its last component, "" when
// the path has no "/".
std::string QueueProfileFileName(const std::string& profile_path);
// directory + "/" + profile file name + "_" + queue + ".txt".
std::string QueueFileNameIn(const std::string& directory, const std::string& profile_path,
                            const std::string& queue);
// The same in the user's transfer-lists folder (made when missing).
std::string GetQueueFileName(const std::string& profile_path, const std::string& queue);
// The names (not paths) of the profile's queue files in directory, in name
// order: regular files "<profile file>_*.txt" (letter case ignored), the
// History and Transfer files left out.
std::vector<std::string> FindQueueFiles(const std::string& directory,
                                        const std::string& profile_path);
// The queue of a file name: cut before the last ".", then after the last
// "_" (work.ssh_My Queue.txt gives My Queue).
std::string QueueNameFromFileName(const std::string& name);
// A queue name must stay inside the folder: no "/", "\\", NUL or control
// character, and not "." or "..".
bool IsValidQueueName(const std::string& name);
// Whether an item can be kept in a file (no TAB, CR or LF in its paths).
bool IsStorableQueueItem(const std::string& source, const std::string& destination);

// The queue's rows into the table (rows in display order, removed items
// left out), with the two columns' widths.
void FillQueueTable(CTableFile* table, const std::vector<const QueueItem*>& rows, unsigned width0,
                    unsigned width1);
// The items of a table read from a file, in file order.
std::vector<QueueItem> QueueItemsFromTable(const CTableFile& table);

// --- Running, editing, sorting, drops ---
// One job of a run: every item of one type and one destination.
struct QueueRun {
  int type = 1;
  std::string destination;
  std::vector<std::string> sources;
};
// The jobs of a run over the candidates (in list order): items with an
// empty destination never run; each pass takes the first item left and
// every later one of the same type and exactly the same destination.
std::vector<QueueRun> PlanQueueRuns(const std::vector<const QueueItem*>& candidates);

// What Edit shows for the selected items: false when uploads and
// downloads are mixed.  *type is the first item's (1 or 0), *destination
// the common one or "" when they differ, sources in order.
bool CollectQueueEdit(const std::vector<const QueueItem*>& selected, int* type,
                      std::string* destination, std::vector<std::string>* sources);

// The sort order: < 0 when a goes before b.  Column 0: uploads before
// downloads, then the sources byte-wise; column 1: the destinations; any
// other column: equal.  Descending swaps a and b.
int CompareQueueItems(const QueueItem& a, const QueueItem& b, int column, bool ascending);

// The item a dropped path adds.  During a remote drag (the path is a
// temporary copy in drag_work_dir) a download from the remote folder into
// the local folder; otherwise an upload of the path into the remote folder.
struct QueueDropContext {
  bool remote_drag = false;
  bool from_tree = false;
  std::string drag_work_dir;
  std::string remote_folder;
  std::string local_folder;
};
QueueItem QueueItemForDrop(const std::string& path, const QueueDropContext& context);
