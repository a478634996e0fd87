// Text search of the terminal's Find, on PCRE2.
#include "qsh32/util/sshsearch.h"

// Keeps a copy of the text, a position and the style flags in one object, and compiles the pattern
// anew with PCRE2 for each search over them. Both find calls end in Find, which picks literal or
// regex options and then asks one lambda for matches: once going forwards, repeatedly going
// backwards. The setters only store state, so text, position and style must be set before the find
// they are meant for. A find does not move the position; the caller sets it to step on.
#define PCRE2_CODE_UNIT_WIDTH 8

#include <ctype.h>
#include <pcre2.h>

#include <memory>
#include <string>

namespace {

// Bounds on the matcher's work, so that a pattern that backtracks without
// end cannot hang the window.
const uint32_t kMatchLimit = 20 * 1000 * 1000;
const uint32_t kDepthLimit = 100 * 1000;

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct CompileFree {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

bool IsWordByte(unsigned char c) { return isalnum(c) || c == '_'; }

// "{n,0}" (n or more, as the Find dialog writes it) becomes "{n,}"; text in
// classes and after a backslash is left alone.
std::string RewriteRepeats(const std::string& p) {
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      out += c;
      out += p[++i];
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
      // A "]" directly after "[" or "[^" is a member of the class, so it is copied here before the
      // loop could take it for the end.
      if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
      continue;
    }
    if (c == '{') {
      size_t j = i + 1;
      while (j < p.size() && isdigit(static_cast<unsigned char>(p[j]))) ++j;
      // For "a{2,0}" j stops at the comma, "{2" and ",}" are written, and i is left on the old "}"
      // for the loop to step over. "{,0}" has no digits and stays as it is.
      if (j > i + 1 && p.compare(j, 3, ",0}") == 0) {
        out += p.substr(i, j - i) + ",}";
        i = j + 2;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace

struct SshSearchRec {
  std::string text;
  long pos = -1;
  bool match_case = false;
  bool whole_word = false;

  // Finds by the rules of the header; false when the pattern does not
  // compile.
  bool Find(const std::string& pattern, bool regex, int direction, long* offset, long* length) {
    *offset = -1;
    *length = 0;
    std::unique_ptr<pcre2_compile_context, CompileFree> cctx(pcre2_compile_context_create(nullptr));
    pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_ANYCRLF);
    uint32_t options = 0;
    std::string p = pattern;
    if (regex) {
      options = PCRE2_MULTILINE;
      p = RewriteRepeats(pattern);
    } else {
      // An empty literal would match at every offset, so it counts as valid but not found.
      if (pattern.empty()) return true;
      options = PCRE2_LITERAL | (match_case ? 0 : PCRE2_CASELESS);
    }
    int error;
    PCRE2_SIZE error_at;
    std::unique_ptr<pcre2_code, CodeFree> code(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(p.data()), p.size(), options, &error, &error_at, cctx.get()));
    if (!code) return false;
    std::unique_ptr<pcre2_match_data, DataFree> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    std::unique_ptr<pcre2_match_context, MatchFree> mctx(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(mctx.get(), kMatchLimit);
    pcre2_set_depth_limit(mctx.get(), kDepthLimit);

    const long size = static_cast<long>(text.size());
    bool word_rule = whole_word && !regex;
    // The next match that begins at or after start and keeps the rules.
    auto next = [&](long start, long* s, long* e) {
      while (start <= size) {
        // The whole text is passed with a start offset, not a cut-off tail, so "^", "\b" and
        // lookbehind still see the bytes before start.
        int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                             static_cast<PCRE2_SIZE>(start), regex ? PCRE2_NOTEMPTY : 0,
                             data.get(), mctx.get());
        // Reaching a match or depth limit also gives a negative code, so it ends the search like a
        // plain "no match".
        if (rc < 0) return false;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        *s = static_cast<long>(ov[0]);
        *e = static_cast<long>(ov[1]);
        if (!word_rule ||
            ((*s == 0 || !IsWordByte(text[*s - 1])) && (*e == size || !IsWordByte(text[*e]))))
          return true;
        // Whole word "cat" in "concat cat" is refused at 3 because of the "n" before it; the
        // search resumes at 4 and accepts 7.
        start = *s + 1;
      }
      return false;
    };
    long s, e;
    if (direction >= 0) {
      long start = pos < 0 ? 0 : pos + 1;
      if (start <= size && next(start, &s, &e)) {
        *offset = s;
        *length = e - s;
      }
      return true;
    }
    // The limit is exclusive, so size + 1 lets in every start offset, also when pos lies beyond
    // the text.
    long limit = pos < 0 || pos > size ? size + 1 : pos;
    long start = 0;
    // PCRE2 only searches forwards, so matches are walked from the start and the last one below
    // the limit is kept.
    while (start < limit && next(start, &s, &e) && s < limit) {
      *offset = s;
      *length = e - s;
      // Stepping one byte, not past the match, finds overlapping ones: "aa" in "aaa" with no
      // position gives 1.
      start = s + 1;
    }
    return true;
  }
};

extern "C" {

SshSearch ssh_search_create(void) { return new SshSearchRec; }

void ssh_search_free(SshSearch search) { delete search; }

void ssh_search_set_text(SshSearch search, const char* text, size_t len) {
  if (!search) return;
  search->text.assign(text ? text : "", text ? len : 0);
}

void ssh_search_set_pos(SshSearch search, long pos) {
  if (search) search->pos = pos < 0 ? -1 : pos;
}

void ssh_search_set_style(SshSearch search, int match_case, int whole_word) {
  if (!search) return;
  search->match_case = match_case != 0;
  search->whole_word = whole_word != 0;
}

long ssh_search_find_str(SshSearch search, const char* pattern, size_t len, int direction) {
  if (!search || !pattern) return -1;
  long offset, length;
  // The result can be dropped, as Find sets the offset to -1 before anything can fail.
  search->Find(std::string(pattern, len), false, direction, &offset, &length);
  return offset;
}

int ssh_search_find_regex(SshSearch search, const char* pattern, size_t len, int direction,
                          long* offset, long* match_len) {
  long o = -1, l = 0;
  int ok = search && pattern ? search->Find(std::string(pattern, len), true, direction, &o, &l) : 0;
  if (offset) *offset = o;
  if (match_len) *match_len = l;
  return ok;
}

}  // extern "C"
