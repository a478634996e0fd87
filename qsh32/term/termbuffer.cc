// Cell buffer of the terminal engine: a ring of lines with indirection so
// that scrolling and pushing into the scrollback move no cells; a line gets
// its cells when it is first used, so the scrollback grows with the output.
#include "qsh32/term/termbuffer.h"

#include <string.h>

#include <algorithm>

namespace term {

void Buffer::Store::Init(int n, int c) {
  lines = n;
  cols = c;
  base = 0;
  held = 0;
  slots.assign(n, -1);
  chunks.clear();
  flags.clear();
}

// A blank line's cells (zero words, no flags), from a new chunk when the
// last one is full.
int Buffer::Store::NewSlot() {
  if (held % kChunkLines == 0) {
    size_t words = 2 * static_cast<size_t>(kChunkLines) * cols;
    chunks.emplace_back(new uint32_t[words]());
    flags.resize(flags.size() + kChunkLines, 0);
  }
  return held++;
}

template <typename F>
void Buffer::Store::ForEachChar(F f) {
  for (int slot = 0; slot < held; ++slot) {
    uint32_t* chars = Ref(slot).chars;
    for (int c = 0; c < cols; ++c) f(chars[c]);
  }
}

void Buffer::Store::Rotate(int first, int last, int k) {
  int n = last - first;
  if (n <= 1) return;
  k %= n;
  if (k < 0) k += n;
  if (k == 0) return;
  std::vector<int> tmp(n);
  for (int i = 0; i < n; ++i) tmp[i] = slots[(base + first + i) % lines];
  std::rotate(tmp.begin(), tmp.begin() + k, tmp.end());
  for (int i = 0; i < n; ++i) slots[(base + first + i) % lines] = tmp[i];
}

void Buffer::Init(int total, int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  total_ = std::max(total, rows);
  in_use_ = rows;
  alt_ = false;
  main_.Init(total_, cols_);
  alt_store_.Init(rows_, cols_);
}

void Buffer::ClearCells(LineRef l, int from, int to, uint32_t attr) {
  from = std::max(from, 0);
  to = std::min(to, cols_);
  if (from >= to) return;
  std::fill(l.chars + from, l.chars + to, 0u);
  std::fill(l.attrs + from, l.attrs + to, attr);
}

int Buffer::ScrollUp(int top, int bottom, int n, uint32_t blank_attr, bool push) {
  int height = bottom - top;
  if (n <= 0 || height <= 0) return 0;
  n = std::min(n, height);
  int st = total_ - rows_;
  if (push && !alt_ && top == 0) {
    // The whole ring turns: every line moves up n, the n oldest lines come
    // round to the bottom.
    main_.base = (main_.base + n) % main_.lines;
    if (bottom < rows_) {
      // Rows below the region stay: put them back under the region.
      main_.Rotate(st + bottom - n, total_, rows_ - bottom);
    }
    for (int i = 0; i < n; ++i) ClearLine(Screen(bottom - n + i), blank_attr);
    in_use_ = std::min(in_use_ + n, total_);
    return n;
  }
  Store& s = alt_ ? alt_store_ : main_;
  int off = alt_ ? 0 : st;
  s.Rotate(off + top, off + bottom, n);
  for (int i = bottom - n; i < bottom; ++i) ClearLine(Screen(i), blank_attr);
  return 0;
}

void Buffer::ScrollDown(int top, int bottom, int n, uint32_t blank_attr) {
  int height = bottom - top;
  if (n <= 0 || height <= 0) return;
  n = std::min(n, height);
  Store& s = alt_ ? alt_store_ : main_;
  int off = alt_ ? 0 : total_ - rows_;
  s.Rotate(off + top, off + bottom, height - n);
  for (int i = top; i < top + n; ++i) ClearLine(Screen(i), blank_attr);
}

void Buffer::ClearScrollback() {
  for (int l = total_ - in_use_; l < total_ - rows_; ++l) ClearLine(main_.At(l), 0);
  in_use_ = rows_;
}

bool Buffer::IsBlank(LineRef l) const {
  for (int c = 0; c < cols_; ++c)
    if ((l.chars[c] != 0 && l.chars[c] != ' ') || l.attrs[c] != 0) return false;
  return true;
}

// Copies logical lines [keep_from, keep_to) of *s into a new store of the
// given size, starting at dest_from; cells beyond the old width are blank.
void Buffer::Rebuild(Store* s, int lines, int cols, int keep_from, int keep_to, int dest_from) {
  Store n;
  n.Init(lines, cols);
  int copy = std::min(cols, s->cols);
  for (int l = keep_from; l < keep_to; ++l) {
    LineRef from;
    // A line never used stays blank, and holds no cells in the new store.
    if (!s->Find(l, &from)) continue;
    LineRef to = n.At(dest_from + l - keep_from);
    memcpy(to.chars, from.chars, copy * sizeof(uint32_t));
    memcpy(to.attrs, from.attrs, copy * sizeof(uint32_t));
    *to.flags = *from.flags;
    if (cols < s->cols) *to.flags &= ~kLineWrapped;
  }
  *s = std::move(n);
}

int Buffer::Resize(int rows, int cols, int cursor_row) {
  if (rows > total_) SetTotal(rows);
  if (cols != cols_) {
    Rebuild(&main_, total_, cols, total_ - in_use_, total_, total_ - in_use_);
    Rebuild(&alt_store_, rows_, cols, 0, rows_, 0);
    cols_ = cols;
  }
  int delta_main = 0, delta_alt = 0;
  int main_cursor = alt_ ? rows_ - 1 : cursor_row;
  if (rows < rows_) {
    int d = rows_ - rows;
    // Blank lines under the cursor go first, then lines leave at the top
    // into the scrollback.
    int k = 0;
    while (k < d && rows_ - 1 - k > main_cursor && IsBlank(main_.At(total_ - 1 - k))) ++k;
    if (k > 0) {
      main_.Rotate(total_ - in_use_, total_, in_use_ - k);
      for (int i = 0; i < k; ++i) ClearLine(main_.At(total_ - in_use_ + i), 0);
      in_use_ -= k;
    }
    delta_main = k - d;
    // The alternate screen keeps its top unless the cursor would fall off.
    int shift = cursor_row >= rows ? cursor_row - rows + 1 : 0;
    Rebuild(&alt_store_, rows, cols_, shift, std::min(rows_, shift + rows), 0);
    delta_alt = -shift;
  } else if (rows > rows_) {
    int g = rows - rows_;
    int p = std::min(g, in_use_ - rows_);
    int q = g - p;
    main_.Rotate(total_ - rows, total_, q);
    in_use_ = std::max(in_use_, rows);
    delta_main = p;
    Rebuild(&alt_store_, rows, cols_, 0, rows_, 0);
  }
  rows_ = rows;
  in_use_ = std::max(in_use_, rows_);
  return alt_ ? delta_alt : delta_main;
}

namespace {
// The cluster table starts at kFirstClusterCap entries; a sweep that frees
// less than half of it doubles it, up to kMaxClusters, so that sweeps stay
// rare however many marked characters the buffer holds.
const size_t kFirstClusterCap = 4096;
const size_t kMaxClusters = 65536;
}  // namespace

uint32_t Buffer::Intern(const uint32_t* cps, int n) {
  if (n <= 1) return cps[0];
  std::u32string key(reinterpret_cast<const char32_t*>(cps), n);
  auto found = cluster_index_.find(key);
  if (found != cluster_index_.end()) return kCellCluster | found->second;
  if (cluster_cap_ == 0) cluster_cap_ = kFirstClusterCap;
  if (clusters_.size() >= cluster_cap_) {
    DropUnusedClusters();
    if (clusters_.size() > cluster_cap_ / 2)
      cluster_cap_ = std::min(cluster_cap_ * 2, kMaxClusters);
  }
  if (clusters_.size() >= cluster_cap_) return cps[0];
  uint32_t index = static_cast<uint32_t>(clusters_.size());
  clusters_.push_back(key);
  cluster_index_[key] = index;
  return kCellCluster | index;
}

std::u32string Buffer::CellChars(uint32_t cell) const {
  if (cell & kCellCluster) {
    uint32_t i = cell & kCellIndexMask;
    return i < clusters_.size() ? clusters_[i] : std::u32string(1, U'\ufffd');
  }
  return std::u32string(1, static_cast<char32_t>(cell));
}

// Keeps the clusters that cells still hold, renumbered in order.
void Buffer::DropUnusedClusters() {
  std::vector<uint32_t> renumber(clusters_.size(), UINT32_MAX);
  for (Store* s : {&main_, &alt_store_})
    s->ForEachChar([&](uint32_t c) {
      if ((c & kCellCluster) && !(c & kCellWideTail)) renumber[c & kCellIndexMask] = 0;
    });
  std::vector<std::u32string> kept;
  cluster_index_.clear();
  for (size_t i = 0; i < clusters_.size(); ++i) {
    if (renumber[i] == UINT32_MAX) continue;
    renumber[i] = static_cast<uint32_t>(kept.size());
    cluster_index_[clusters_[i]] = renumber[i];
    kept.push_back(std::move(clusters_[i]));
  }
  clusters_.swap(kept);
  for (Store* s : {&main_, &alt_store_})
    s->ForEachChar([&](uint32_t& c) {
      if ((c & kCellCluster) && !(c & kCellWideTail))
        c = kCellCluster | renumber[c & kCellIndexMask];
    });
}

void Buffer::SetTotal(int total) {
  total = std::max(total, rows_);
  if (total == total_) return;
  int keep = std::min(in_use_, total);
  Rebuild(&main_, total, cols_, total_ - keep, total_, total - keep);
  total_ = total;
  in_use_ = keep;
}

}  // namespace term
