// Arbitrary bytes as a queue file: the table read from the file must hold
// the fields a line-by-line split with ExtractField gives, the items taken
// from it must write a file that reads back to the same items, and writing
// that file again must leave it alone.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/filetransfer/queuefile.h"
#include "qsh32/util/sshfileio.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "queue file invariant broken: %s\n", what);
    abort();
  }
}

// The cells as the Part's reader takes them: every line's fields from
// ExtractField, n = 0, 1, ... until none.
std::vector<std::string> ReferenceCells(const std::string& text, int* rows) {
  std::vector<std::string> cells;
  *rows = 0;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find_first_of("\r\n", p);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(p, e - p);
    std::string field;
    for (int n = 0; ExtractField(n, line, '\t', &field); ++n) cells.push_back(field);
    ++*rows;
    p = e;
    while (p < text.size() && (text[p] == '\r' || text[p] == '\n')) ++p;
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reference split is quadratic in the fields of a line.
  if (size > 4096) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzzscratch::Dir("queue") + "/p.ssh_Q.txt";
  Check(ssh_write_file(path.c_str(), data, size) == 1, "scratch file written");

  CTableFile table;
  Check(table.Read(path), "a regular file reads");
  int rows = 0;
  std::vector<std::string> cells = ReferenceCells(bytes, &rows);
  Check(table.GetRowCount() == rows, "one row per line");
  for (size_t i = 0; i < cells.size(); ++i) {
    std::string expected = cells[i] == kQueueEmptyCell ? std::string() : cells[i];
    Check(table.GetCell(static_cast<int>(i / 3), static_cast<int>(i % 3)) == expected,
          "cells in reading order");
  }

  // The items written and read back are the same items.
  std::vector<QueueItem> items = QueueItemsFromTable(table);
  std::vector<const QueueItem*> rows_out;
  for (const QueueItem& item : items) rows_out.push_back(&item);
  CTableFile out;
  FillQueueTable(&out, rows_out, 250, 250);
  out.Write(path);
  CTableFile back;
  Check(back.Read(path), "written file reads");
  std::vector<QueueItem> again = QueueItemsFromTable(back);
  Check(again.size() == items.size(), "same number of items");
  for (size_t i = 0; i < items.size(); ++i) {
    bool storable = IsStorableQueueItem(items[i].source, items[i].destination);
    Check(storable, "cells read from a file hold no line break or TAB");
    Check(again[i].type == items[i].type, "type kept");
    Check(again[i].source == items[i].source, "source kept");
    Check(again[i].destination == items[i].destination, "destination kept");
  }

  // Unchanged: not rewritten.
  struct stat before, after;
  Check(stat(path.c_str(), &before) == 0, "file there");
  back.Write(path);
  Check(stat(path.c_str(), &after) == 0 && before.st_ino == after.st_ino,
        "identical bytes are not rewritten");
  unlink(path.c_str());
  return 0;
}
