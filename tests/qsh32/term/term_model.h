// A model of the terminal view for the engine's tests: it keeps the screen
// that the draw callbacks paint (moving its cells when the engine asks),
// records every other callback, and checks the contract on the way (runs
// without zero bytes, cell counts that fit their text, sizes in range).
// The locale is fixed to C.UTF-8 while a model lives.
#pragma once

#include <string.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qsh32/term/term.h"
#include "qsh32/term/termcodepage.h"
#include "tests/fixtures/env_scope.h"

namespace termtest {

struct Model {
  kvtest::EnvScope locale{"LC_ALL", "C.UTF-8"};
  int cols = 0, rows = 0;
  // What the view shows: per row and cell the cell's UTF-8 text, empty for
  // the right half of a double-width character.
  std::vector<std::vector<std::string>> text;
  std::vector<std::vector<unsigned>> attr;  // the attribute each cell was drawn with
  int cursor_col = -1, cursor_row = -1, cursor_visible = 0;
  int move_answer = 1;
  int moves = 0, draws = 0, clears = 0;
  // Runs whose text holds a zero byte, has the wrong length, or does not
  // fit its cell count.
  int bad_runs = 0;
  std::vector<int> run_cells;  // the cell count of every run drawn
  std::string to_host;
  std::vector<std::pair<std::string, std::string>> configs;
  std::string printer;  // data bytes
  int printer_ends = 0, page_breaks = 0;
  std::vector<std::string> blocks;
  int bells = 0;
  std::vector<std::pair<int, int>> resizes, proto_resizes;
  std::vector<std::string> order;  // names of callbacks in the order they came
  int top = 0, lines_in_use = 0;
  std::vector<int> notify_flags;
  std::vector<std::pair<int, unsigned>> key_to_chars;  // vk, mask
  std::vector<int> actions;
  bool follow_notify = true;  // act like the view on a VisibleNotify
  SshTerm term = nullptr;

  std::function<void(int byte, int code)> on_printer;
  std::function<int(const char*, const char*)> on_config;
  std::function<void(int vk, unsigned mask, int meta)> on_key_to_chars;
  std::function<void()> on_input;  // after bytes for the host were recorded

  Model(int c, int r) { Size(c, r); }

  void Size(int c, int r) {
    cols = c;
    rows = r;
    text.assign(r, std::vector<std::string>(c, " "));
    attr.assign(r, std::vector<unsigned>(c, 0x8800));
  }

  // Row r as shown, trailing blanks cut.
  std::string Row(int r) const {
    std::string s;
    for (const std::string& cell : text[r]) s += cell;
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  std::vector<std::string> Rows() const {
    std::vector<std::string> out;
    for (int r = 0; r < rows; ++r) out.push_back(Row(r));
    return out;
  }

  static Model* M(void* ctx) { return static_cast<Model*>(ctx); }

  static void DrawText(void* ctx, int col, int row, const char* t, int len, unsigned a, int w1,
                       int, int flags) {
    Model* m = M(ctx);
    m->order.push_back("text");
    ++m->draws;
    if (static_cast<int>(strlen(t)) != len) ++m->bad_runs;
    if (flags & 1) return;
    // The run's cells: one character each, or one cell group whose text
    // fills w1 cells.
    std::u32string cps = term::DecodeUtf8(t, strlen(t));
    std::vector<std::string> cells;
    if (static_cast<int>(cps.size()) == w1) {
      for (char32_t cp : cps) {
        cells.emplace_back();
        term::AppendUtf8(cp, &cells.back());
      }
    } else if (w1 >= 1 && w1 <= 2 && !cps.empty()) {
      cells.emplace_back(t);
      if (w1 == 2) cells.emplace_back();
    } else {
      ++m->bad_runs;
      return;
    }
    m->run_cells.push_back(w1);
    len = static_cast<int>(cells.size());
    int step = a & TERM_ATTR_DOUBLE_WIDTH ? 2 : 1;
    if ((a & TERM_ATTR_DOUBLE_WIDTH) && !(a & TERM_ATTR_DRAWN_WIDTH_HALF)) return;
    if ((a & TERM_ATTR_DOUBLE_HEIGHT) && !(a & TERM_ATTR_DRAWN_HEIGHT_HALF)) return;
    int height = a & TERM_ATTR_DOUBLE_HEIGHT ? 2 : 1;
    for (int h = 0; h < height; ++h) {
      int r = row + h;
      if (r < 0 || r >= m->rows) continue;
      for (int i = 0; i < len; ++i) {
        for (int k = 0; k < step; ++k) {
          int c = col + i * step + k;
          if (c < 0 || c >= m->cols) continue;
          m->text[r][c] = k == 0 ? cells[i] : " ";
          m->attr[r][c] = a;
        }
      }
    }
  }
  static void ClearArea(void* ctx, int col, int row, int w, int h, unsigned a) {
    Model* m = M(ctx);
    m->order.push_back("clear");
    ++m->clears;
    for (int r = row; r < row + h && r < m->rows; ++r)
      for (int c = col; c < col + w && c < m->cols; ++c) {
        if (r < 0 || c < 0) continue;
        m->text[r][c] = " ";
        m->attr[r][c] = a;
      }
  }
  static void Cursor(void* ctx, int col, int row, int visible, int flags) {
    Model* m = M(ctx);
    m->order.push_back(flags == 2 ? "cursor-hide" : "cursor");
    if (flags == 2) return;
    m->cursor_col = col;
    m->cursor_row = row;
    m->cursor_visible = visible;
  }
  static int Move(void* ctx, int scol, int srow, int dcol, int drow, int w, int h, int, int,
                  int) {
    Model* m = M(ctx);
    m->order.push_back("move");
    ++m->moves;
    if (!m->move_answer) return 0;
    std::vector<std::vector<std::string>> t = m->text;
    std::vector<std::vector<unsigned>> a = m->attr;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        int sr = srow + r, sc = scol + c, dr = drow + r, dc = dcol + c;
        if (sr < 0 || sr >= m->rows || dr < 0 || dr >= m->rows || sc >= m->cols || dc >= m->cols)
          continue;
        m->text[dr][dc] = t[sr][sc];
        m->attr[dr][dc] = a[sr][sc];
      }
    return 1;
  }
  static void Resize(void* ctx, int c, int r, int) {
    Model* m = M(ctx);
    m->order.push_back("resize");
    m->resizes.emplace_back(c, r);
    m->Size(c, r);
  }
  static void Bell(void* ctx) {
    M(ctx)->order.push_back("bell");
    ++M(ctx)->bells;
  }
  static void Visible(void* ctx, int, int top, int, int, int, int in_use, int flags) {
    Model* m = M(ctx);
    m->order.push_back("visible");
    m->notify_flags.push_back(flags);
    m->lines_in_use = in_use;
    bool changed = top != m->top;
    m->top = top;
    if (!(flags & 1) && changed && m->follow_notify && m->term) {
      term_receive_visible_region(m->term, 0, top, m->cols, top + m->rows);
      term_receive_redraw_region(m->term, 0, 0, m->cols, m->rows);
    }
  }
  static int Config(void* ctx, const char* name, const char* value) {
    Model* m = M(ctx);
    m->order.push_back(std::string("config ") + name);
    m->configs.emplace_back(name, value);
    return m->on_config ? m->on_config(name, value) : 1;
  }
  static void KeyToChars(void* ctx, int vk, unsigned mask, int meta, const TermKeyMsg*) {
    Model* m = M(ctx);
    m->key_to_chars.emplace_back(vk, mask);
    if (m->on_key_to_chars) m->on_key_to_chars(vk, mask, meta);
  }
  static void ActionCb(void* ctx, int action) { M(ctx)->actions.push_back(action); }
  static void PrinterChar(void* ctx, int byte, int code) {
    Model* m = M(ctx);
    if (code == 0) m->printer += static_cast<char>(byte);
    else if (code == 1) ++m->printer_ends;
    else ++m->page_breaks;
    if (m->on_printer) m->on_printer(byte, code);
  }
  static void Input(void* ctx, const unsigned char* b, size_t len, int) {
    M(ctx)->to_host.append(reinterpret_cast<const char*>(b), len);
    if (M(ctx)->on_input) M(ctx)->on_input();
  }
  static void ProtoResize(void* ctx, int c, int r) {
    M(ctx)->order.push_back("proto-resize");
    M(ctx)->proto_resizes.emplace_back(c, r);
  }
  static void PrintBlock(void* ctx, const char* t, size_t len) {
    M(ctx)->blocks.emplace_back(t, len);
  }

  SshTerm Create(SshTermKeymap km = nullptr, SshTermOutMap om = nullptr) {
    term = term_create(cols, rows, km, nullptr, om, DrawText, ClearArea, Cursor, Move, Resize,
                       Bell, Visible, Config, KeyToChars, ActionCb, PrinterChar, this, Input,
                       ProtoResize, this);
    term_set_printer_output_cb(term, PrintBlock, this);
    top = term_get_scrollback_lines(term) - rows;
    term_receive_redraw_region(term, 0, 0, cols, rows);
    return term;
  }
  ~Model() {
    if (term) term_destroy(term);
  }

  void Feed(const std::string& s) {
    term_emulate_output(term, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

  // The engine's own cells of view row r (through term_read_character),
  // as UTF-8.
  std::string EngineRow(int r) const {
    std::string s;
    for (int c = 0; c < cols; ++c) {
      int ch = 0;
      unsigned a = 0;
      term_read_character(term, c, top + r, &ch, &a);
      if (ch > 0) term::AppendUtf8(static_cast<uint32_t>(ch), &s);
      else if (ch == 0) s += ' ';
    }
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
};

}  // namespace termtest
