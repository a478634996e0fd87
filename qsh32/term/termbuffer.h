// The terminal engine's cell buffer: one character word and one attribute
// word per cell, a ring of lines whose last `rows` are the screen and whose
// others are the scrollback, and the alternate screen.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace term {

// Flags of a line; they move with the line's cells.
enum : uint8_t {
  kLineDoubleWidth = 0x1,
  kLineTopHalf = 0x2,     // upper half of a double-height line
  kLineBottomHalf = 0x4,  // lower half
  kLineWrapped = 0x8,     // the text goes on in the next line (auto-wrap)
  kLineHasWide = 0x10,    // a double-width character was written since the line was blank
};

// A cell's character word: 0 for an empty cell, else a Unicode code point,
// the right half of a double-width character (kCellWideTail, right after
// the cell that holds the character), or a character with combining marks
// (kCellCluster with the index of its code points in the buffer's cluster
// table).  Line-drawing cells hold their DEC byte.
const uint32_t kCellWideTail = 0x80000000u;
const uint32_t kCellCluster = 0x40000000u;
const uint32_t kCellIndexMask = 0x3fffffffu;

struct LineRef {
  uint32_t* chars;
  uint32_t* attrs;
  uint8_t* flags;
};

class Buffer {
 public:
  // total lines (at least rows), rows and cols (at least 1).
  void Init(int total, int rows, int cols);

  int total() const { return total_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int in_use() const { return in_use_; }
  int first_used() const { return total_ - in_use_; }
  int screen_top() const { return total_ - rows_; }
  bool alt() const { return alt_; }
  void SetAlt(bool on) { alt_ = on; }

  // Buffer line 0..total-1; while the alternate screen is on, the screen
  // lines are those of the alternate screen.
  LineRef Line(int line) {
    int top = total_ - rows_;
    if (alt_ && line >= top) return alt_store_.At(line - top);
    return main_.At(line);
  }
  LineRef Screen(int row) { return Line(total_ - rows_ + row); }
  // Cells that the line can show: half as many on a double-width line, as
  // the parser counts them.
  int LineWidth(const LineRef& l) const {
    return *l.flags & kLineDoubleWidth ? (cols_ > 1 ? cols_ / 2 : 1) : cols_;
  }

  void ClearCells(LineRef l, int from, int to, uint32_t attr);
  void ClearLine(LineRef l, uint32_t attr) {
    ClearCells(l, 0, cols_, attr);
    *l.flags = 0;
  }

  // Screen rows [top, bottom) move up by n, n blank lines come in at the
  // bottom.  With push (main screen, top 0) the lines leaving the top go to
  // the scrollback.  Returns the number of lines pushed.
  int ScrollUp(int top, int bottom, int n, uint32_t blank_attr, bool push);
  // Screen rows [top, bottom) move down by n, n blank lines at the top.
  void ScrollDown(int top, int bottom, int n, uint32_t blank_attr);

  void ClearScrollback();
  // New screen size; the total stays (it grows when rows exceed it).
  // Returns how many rows the active screen's content moved down (negative
  // for up), for the cursor.
  int Resize(int rows, int cols, int cursor_row);
  // New total, keeping the newest lines.
  void SetTotal(int total);

  // The character word of a base character with its combining marks
  // (cps[0] the base, n >= 1).  Equal clusters share one entry; when the
  // table is full, entries no cell holds any more are dropped (and the
  // table grows when that frees too little), and when it is still full
  // the marks are.
  uint32_t Intern(const uint32_t* cps, int n);
  // The code points of a character word that is not a wide tail: the
  // cluster's, or the word itself.
  std::u32string CellChars(uint32_t cell) const;
  // The base character of a word (0 for an empty cell or a wide tail).
  uint32_t BaseChar(uint32_t cell) const {
    if (cell & kCellWideTail) return 0;
    if (cell & kCellCluster) {
      uint32_t i = cell & kCellIndexMask;
      return i < clusters_.size() && !clusters_[i].empty() ? clusters_[i][0] : 0xfffd;
    }
    return cell;
  }
  size_t cluster_count() const { return clusters_.size(); }
  // Lines of the main screen and scrollback that hold cells: the buffer
  // grows as lines are first used, up to the total.
  int lines_held() const { return main_.held; }

 private:
  // A ring of lines.  A ring position gets its cells (a slot) when its
  // line is first used; slots come in chunks of kChunkLines lines that
  // never move, so a LineRef stays valid while other lines grow the store.
  struct Store {
    static const int kChunkLines = 64;
    int lines = 0;
    int cols = 0;
    int base = 0;
    int held = 0;             // slots handed out
    std::vector<int> slots;   // ring position -> slot, -1 before first use
    std::vector<std::unique_ptr<uint32_t[]>> chunks;  // chars, then attrs
    std::vector<uint8_t> flags;  // per slot
    void Init(int n, int c);
    int Position(int logical) const {
      // base and logical are below lines: one subtraction, not a division,
      // on the path of every character written.
      int i = base + logical;
      if (i >= lines) i -= lines;
      if (i >= lines) i %= lines;
      return i;
    }
    LineRef At(int logical) {
      int i = Position(logical);
      int slot = slots[i];
      if (slot < 0) slot = slots[i] = NewSlot();
      return Ref(slot);
    }
    // The line's cells, or false for a line never used (blank).
    bool Find(int logical, LineRef* line) const {
      int slot = slots[Position(logical)];
      if (slot < 0) return false;
      *line = const_cast<Store*>(this)->Ref(slot);
      return true;
    }
    LineRef Ref(int slot) {
      // Slots are never negative: unsigned division is a shift.
      unsigned u = static_cast<unsigned>(slot);
      uint32_t* chunk = chunks[u / kChunkLines].get();
      size_t off = static_cast<size_t>(u % kChunkLines) * cols;
      return LineRef{chunk + off, chunk + static_cast<size_t>(kChunkLines) * cols + off,
                     &flags[slot]};
    }
    int NewSlot();
    // Calls f(cell) for every character word of the slots handed out.
    template <typename F>
    void ForEachChar(F f);
    // Logical lines [first, last): the line at first + k comes to first.
    void Rotate(int first, int last, int k);
  };

  bool IsBlank(LineRef l) const;
  void DropUnusedClusters();
  void Rebuild(Store* s, int lines, int cols, int keep_from, int keep_to, int dest_from);

  int total_ = 0, rows_ = 0, cols_ = 0, in_use_ = 0;
  bool alt_ = false;
  Store main_, alt_store_;
  std::vector<std::u32string> clusters_;
  std::map<std::u32string, uint32_t> cluster_index_;
  size_t cluster_cap_ = 0;
};

}  // namespace term
