// The queue files and the queue lists' rules, without a window.
#include "client/filetransfer/queuefile.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "client/settings/userdirs.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshfileio.h"

// Stores a queue as a text table and applies the rules for running, editing, sorting and dropping
// its items. On the way out, FillQueueTable copies the live items into a CTableFile and Write
// saves its text; on the way in, Read parses the lines and QueueItemsFromTable rebuilds the items.
// The cells lie in one flat vector indexed by row times column count plus column, so a row that is
// short of a cell shifts what follows it. The remaining functions work on items alone and touch no
// file.
const char kQueueEmptyCell[] = "<EMPTY>";

namespace {

constexpr unsigned kQueueColumnWidth = 300;
constexpr int kQueueColumns = 3;

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// The fields of one line, as ExtractField gives them for n = 0, 1, ...
// (one pass instead of one scan per field).
void SplitFields(const char* line, size_t length, std::vector<std::string>* cells) {
  size_t start = 0;
  // The loop runs one step past the last character so that the end of the line closes the last
  // field; line[i] is not read there. "1 TAB TAB /b" gives three fields with an empty middle one,
  // while "1 TAB /a TAB" gives only two.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && line[i] != '\t') continue;
    // The last piece is a field only when it holds something.
    if (i < length || i > start) cells->emplace_back(line + start, i - start);
    start = i + 1;
  }
}

}  // namespace

bool ExtractField(int n, const std::string& line, char separator, std::string* field) {
  if (n < 0) return false;
  size_t start = 0;
  for (int skipped = 0; skipped < n; ++skipped) {
    size_t at = line.find(separator, start);
    if (at == std::string::npos) return false;
    start = at + 1;
  }
  size_t end = line.find(separator, start);
  if (end == std::string::npos) {
    // Nothing follows the last separator: field 1 of "a TAB" fails here, as does field 0 of an
    // empty line.
    if (start >= line.size()) return false;
    end = line.size();
  }
  if (field) field->assign(line, start, end - start);
  return true;
}

// ---- CTableFile ----------------------------------------------------------------------

CTableFile::~CTableFile() = default;

void CTableFile::Clear() {
  columns_ = 0;
  rows_ = 0;
  widths_.clear();
  cells_.clear();
}

void CTableFile::SetSize(int rows, int columns) {
  rows_ = std::max(rows, 0);
  columns_ = std::max(columns, 0);
  widths_.resize(static_cast<size_t>(columns_));
  // Resizing keeps old cells at their flat positions, so a new column count would move them to
  // other rows. Call Clear first when the old contents must not show through, as FillQueueTable
  // does.
  cells_.resize(static_cast<size_t>(rows_) * static_cast<size_t>(columns_));
}

void CTableFile::SetCell(int row, int column, const std::string& text) {
  // The column needs its own upper check, since one past the end would land in the next row. The
  // row's upper end is covered by the size check on the flat index.
  if (row < 0 || column < 0 || column >= columns_) return;
  size_t at = static_cast<size_t>(row) * columns_ + column;
  if (at >= cells_.size()) return;
  // The marker keeps the field count of a line intact. A destination written as nothing at the end
  // of a line would be dropped by SplitFields, and the later rows would move up by one cell.
  cells_[at] = text.empty() ? std::string(kQueueEmptyCell) : text;
}

void CTableFile::SetCellInt64(int row, int column, int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  SetCell(row, column, text);
}

std::string CTableFile::GetCell(int row, int column) const {
  if (row < 0 || column < 0 || column >= columns_) return std::string();
  size_t at = static_cast<size_t>(row) * columns_ + column;
  // A parsed file may hold fewer cells than rows times three, so an index inside the row count can
  // still lie past the end; it reads as empty.
  if (at >= cells_.size() || cells_[at] == kQueueEmptyCell) return std::string();
  return cells_[at];
}

int64_t CTableFile::GetCellInt64(int row, int column) const {
  std::string text = GetCell(row, column);
  // strtoll takes the leading digits, saturating on overflow.
  return static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
}

void CTableFile::SetColumnWidth(int column, unsigned width) {
  if (column < 0) return;
  if (static_cast<size_t>(column) >= widths_.size()) widths_.resize(column + 1);
  widths_[column] = width;
}

unsigned CTableFile::GetColumnWidth(int) const { return kQueueColumnWidth; }

void CTableFile::Parse(const std::string& text) {
  rows_ = 0;
  cells_.clear();
  size_t p = 0;
  const size_t length = text.size();
  while (p < length) {
    size_t e = text.find_first_of("\r\n", p);
    if (e == std::string::npos) e = length;
    // Fields are appended without padding. A line "1 TAB /a" followed by "0 TAB /b TAB /c" gives
    // five cells, so row 0 reads 1, /a, 0 and row 1 reads /b, /c and an empty cell.
    SplitFields(text.data() + p, e - p, &cells_);
    ++rows_;
    p = e;
    while (p < length && (text[p] == '\r' || text[p] == '\n')) ++p;
  }
  columns_ = kQueueColumns;
}

bool CTableFile::Read(const std::string& path) {
  // Only a regular file: a pipe or a device would block or never end.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  unsigned char* buf = nullptr;
  size_t len = 0;
  if (!ssh_read_file(path.c_str(), &buf, &len)) return false;
  // The length is passed along, so a zero byte in the file does not cut the text short. The copy
  // must be made before the buffer, which belongs to this function, is freed.
  std::string text(reinterpret_cast<const char*>(buf), len);
  ssh_xfree(buf);
  Parse(text);
  return true;
}

std::string CTableFile::Serialize() const {
  std::string text;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      if (c) text += '\t';
      size_t at = static_cast<size_t>(r) * columns_ + c;
      // The stored cell is written rather than GetCell's answer, because GetCell would turn the
      // empty marker back into nothing.
      if (at < cells_.size()) text += cells_[at];
    }
    text += "\r\n";
  }
  return text;
}

void CTableFile::Write(const std::string& path) const {
  std::string text = Serialize();
  unsigned char* buf = nullptr;
  size_t len = 0;
  if (ssh_read_file(path.c_str(), &buf, &len)) {
    // The lengths are compared first, which keeps memcmp inside both buffers. A file that cannot
    // be read simply goes on to the write below.
    bool same = len == text.size() && memcmp(buf, text.data(), len) == 0;
    ssh_xfree(buf);
    if (same) return;
  }
  ssh_write_file(path.c_str(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// ---- Where the files are -------------------------------------------------------------

std::string QueueProfileFileName(const std::string& profile_path) {
  std::string name;
  SplitPath(profile_path, nullptr, &name);
  return name;
}

std::string QueueFileNameIn(const std::string& directory, const std::string& profile_path,
                            const std::string& queue) {
  return directory + "/" + QueueProfileFileName(profile_path) + "_" + queue + ".txt";
}

std::string GetQueueFileName(const std::string& profile_path, const std::string& queue) {
  return QueueFileNameIn(GetUserDirectory(kUserDirTransferLists), profile_path, queue);
}

std::vector<std::string> FindQueueFiles(const std::string& directory,
                                        const std::string& profile_path) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return names;
  const std::string prefix = QueueProfileFileName(profile_path) + "_";
  const std::string history = prefix + "History.txt";
  const std::string transfer = prefix + "Transfer.txt";
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // The 4 is the length of ".txt" and keeps prefix and ending from sharing characters. For
    // work.ssh the prefix has 9 characters, so the shortest name that passes is the 13 of
    // "work.ssh_.txt".
    if (name.size() < prefix.size() + 4 || !StartsWithIgnoringCase(name, prefix) ||
        !EndsWithIgnoringCase(name, ".txt"))
      continue;
    if (EqualsIgnoringCase(name, history) || EqualsIgnoringCase(name, transfer)) continue;
    struct stat st;
    // The entry holds a bare name, so the directory is put in front. stat follows links, so a link
    // to a regular file counts too.
    if (stat((directory + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  closedir(dir);
  // readdir promises no order. The sort is byte-wise, so "B" comes before "a" although the
  // matching above ignores case.
  std::sort(names.begin(), names.end());
  return names;
}

std::string QueueNameFromFileName(const std::string& name) {
  // Without a dot rfind returns npos, and substr then keeps the whole name.
  std::string base = name.substr(0, name.rfind('.'));
  size_t underscore = base.rfind('_');
  return underscore == std::string::npos ? base : base.substr(underscore + 1);
}

bool IsValidQueueName(const std::string& name) {
  if (name == "." || name == "..") return false;
  // The bytes are taken as unsigned so that UTF-8 letters, 0x80 and up, pass; as signed values
  // they would be below 0x20 and be refused. An empty name passes as well.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool IsStorableQueueItem(const std::string& source, const std::string& destination) {
  // These characters are what Parse splits at: a TAB in a path would come back as an extra field
  // and a line break as an extra row. FillQueueTable does not test for them, so ask here before an
  // item is taken.
  return source.find_first_of("\t\r\n") == std::string::npos &&
         destination.find_first_of("\t\r\n") == std::string::npos;
}

void FillQueueTable(CTableFile* table, const std::vector<const QueueItem*>& rows, unsigned width0,
                    unsigned width1) {
  // Removed and null items are filtered out first because SetSize needs the final row count and
  // the rows must follow each other without gaps.
  std::vector<const QueueItem*> kept;
  for (const QueueItem* item : rows)
    if (item && !item->removed) kept.push_back(item);
  table->Clear();
  table->SetSize(static_cast<int>(kept.size()), kQueueColumns);
  table->SetColumnWidth(0, width0);
  table->SetColumnWidth(1, width1);
  for (size_t j = 0; j < kept.size(); ++j) {
    int row = static_cast<int>(j);
    table->SetCellInt64(row, 0, kept[j]->type);
    table->SetCell(row, 1, kept[j]->source);
    table->SetCell(row, 2, kept[j]->destination);
  }
}

std::vector<QueueItem> QueueItemsFromTable(const CTableFile& table) {
  std::vector<QueueItem> items;
  for (int r = 0; r < table.GetRowCount(); ++r) {
    QueueItem item;
    // The type is kept as a 32-bit value.
    item.type = static_cast<int32_t>(static_cast<uint32_t>(table.GetCellInt64(r, 0)));
    item.source = table.GetCell(r, 1);
    item.destination = table.GetCell(r, 2);
    items.push_back(std::move(item));
  }
  return items;
}

// ---- Running, editing, sorting, drops ------------------------------------------------

std::vector<QueueRun> PlanQueueRuns(const std::vector<const QueueItem*>& candidates) {
  std::vector<QueueRun> runs;
  std::vector<bool> done(candidates.size(), false);
  // Each pass marks at least one item done or collects nothing and ends the loop. Uploads A and C
  // to /x with a download B to /y between them give two runs: A and C, then B.
  for (;;) {
    QueueRun run;
    bool fixed = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const QueueItem* item = candidates[i];
      if (done[i] || !item || item->destination.empty()) continue;
      // Any non-zero type is folded to upload, so items of type 1 and 5 with the same destination
      // share a run.
      bool upload = item->type != 0;
      if (!fixed) {
        run.type = upload ? 1 : 0;
        run.destination = item->destination;
        fixed = true;
      } else if (upload != (run.type != 0) || item->destination != run.destination) {
        continue;
      }
      run.sources.push_back(item->source);
      done[i] = true;
    }
    if (run.sources.empty()) break;
    runs.push_back(std::move(run));
  }
  return runs;
}

bool CollectQueueEdit(const std::vector<const QueueItem*>& selected, int* type,
                      std::string* destination, std::vector<std::string>* sources) {
  int first_type = -1;
  std::string common;
  bool differ = false;
  std::vector<std::string> found;
  // The items must not be null here. The results gather in locals, so a mixed selection returns
  // false with the caller's variables untouched.
  for (const QueueItem* item : selected) {
    int t = item->type != 0 ? 1 : 0;
    if (first_type < 0) {
      first_type = t;
      common = item->destination;
    } else if (t != first_type) {
      return false;
    } else if (item->destination != common) {
      differ = true;
    }
    found.push_back(item->source);
  }
  // An empty selection succeeds and is shown as an upload with no destination and no sources.
  if (type) *type = first_type < 0 ? 1 : first_type;
  if (destination) *destination = differ ? std::string() : common;
  if (sources) *sources = std::move(found);
  return true;
}

int CompareQueueItems(const QueueItem& a, const QueueItem& b, int column, bool ascending) {
  // Swapping the operands reverses the order while equal items still compare as 0.
  const QueueItem& x = ascending ? a : b;
  const QueueItem& y = ascending ? b : a;
  switch (column) {
    case 0:
      // The larger type goes first: x as upload (1) against y as download (0) gives -1. The raw
      // values are compared, so two different non-zero types are not equal here.
      if (x.type != y.type) return y.type > x.type ? 1 : -1;
      return x.source.compare(y.source);
    case 1: return x.destination.compare(y.destination);
    default: return 0;
  }
}

QueueItem QueueItemForDrop(const std::string& path, const QueueDropContext& context) {
  QueueItem item;
  if (!context.remote_drag) {
    item.type = 1;
    item.source = path;
    item.destination = context.remote_folder;
    return item;
  }
  item.type = 0;
  item.destination = context.local_folder;
  if (context.from_tree) {
    // A tree drag stands for the whole remote folder, so the dropped path plays no part.
    item.source = context.remote_folder;
    return item;
  }
  // The name relative to the drag's work folder ("\\" is a name character
  // here, so it stays as it is).
  std::string relative;
  // The closing slash stops /tmp/w from matching /tmp/wx/a. With work folder /tmp/w and remote
  // folder /home, /tmp/w/sub/a becomes /home/sub/a; a path from elsewhere keeps only its last
  // component.
  std::string prefix = StripTrailingSeparator(context.drag_work_dir) + "/";
  if (!context.drag_work_dir.empty() && path.compare(0, prefix.size(), prefix) == 0)
    relative = path.substr(prefix.size());
  else
    relative = BaseName(path);
  // The root already ends in a slash, so it is handled apart to give "/a" and not "//a".
  item.source =
      context.remote_folder == "/" ? "/" + relative : context.remote_folder + "/" + relative;
  return item;
}
