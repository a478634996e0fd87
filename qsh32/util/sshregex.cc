// Regular expressions: each syntax is translated, token by token, into a
// PCRE2 pattern in which every literal byte is written as an escape, so no
// text of the caller's pattern can reach PCRE2 with a meaning of its own.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "qsh32/util/sshregex.h"

#include <pcre2.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"

#define SSH_DEBUG_MODULE "SshRegex"

struct SshRegexContextRec {
  int references;  // the owner's and one per live pattern
  pcre2_compile_context* compile;
  pcre2_match_context* match;
};

struct SshRegexMatcherRec {
  SshRegexContext context;
  pcre2_code* code;
  pcre2_match_data* match_data;
  bool matched;                      // the last match succeeded
  std::string subject;               // text of the last successful match
  std::vector<PCRE2_SIZE> ovector;   // its pairs of offsets
};

namespace {

using ByteSet = std::bitset<256>;

// ---------------------------------------------------------------------------
// Byte sets shared by the syntaxes.

ByteSet RangeSet(unsigned char from, unsigned char to) {
  ByteSet set;
  for (unsigned c = from; c <= to; ++c) set.set(c);
  return set;
}

ByteSet CharSet(const char* chars) {
  ByteSet set;
  for (const char* p = chars; *p; ++p) set.set(static_cast<unsigned char>(*p));
  return set;
}

ByteSet SpaceSet() { return CharSet(" \t\n\r\f\v"); }
ByteSet DigitSet() { return RangeSet('0', '9'); }
ByteSet UpperSet() { return RangeSet('A', 'Z'); }
ByteSet LowerSet() { return RangeSet('a', 'z'); }
ByteSet AlphaSet() { return UpperSet() | LowerSet(); }
ByteSet WordSet() { return AlphaSet() | DigitSet() | CharSet("_"); }

// The sets of ~s ~S ~d ~D ~w ~W (and \s ... in egrep); false for any other
// letter.
bool ClassEscapeSet(char letter, ByteSet* set) {
  switch (letter) {
    case 's': *set = SpaceSet(); return true;
    case 'S': *set = ~SpaceSet(); return true;
    case 'd': *set = DigitSet(); return true;
    case 'D': *set = ~DigitSet(); return true;
    case 'w': *set = WordSet(); return true;
    case 'W': *set = ~WordSet(); return true;
    default: return false;
  }
}

// The control character of \t \n \r (and \f \v where allowed), or 0.
char ControlEscape(char letter, bool with_form_feeds) {
  switch (letter) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'f': return with_form_feeds ? '\f' : 0;
    case 'v': return with_form_feeds ? '\v' : 0;
    default: return 0;
  }
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "[:name:]" with p at the first ":"; on success p moves past the "]".
bool ParsePosixClass(const char** p, ByteSet* set) {
  static const struct {
    const char* name;
    ByteSet (*make)();
  } kClasses[] = {
      {"alpha", AlphaSet},
      {"digit", DigitSet},
      {"alnum", [] { return AlphaSet() | DigitSet(); }},
      {"upper", UpperSet},
      {"lower", LowerSet},
      {"space", SpaceSet},
      {"blank", [] { return CharSet(" \t"); }},
      {"punct", [] { return RangeSet(0x21, 0x7e) & ~(AlphaSet() | DigitSet()); }},
      {"print", [] { return RangeSet(0x20, 0x7e); }},
      {"graph", [] { return RangeSet(0x21, 0x7e); }},
      {"cntrl", [] { return RangeSet(0, 0x1f) | CharSet("\x7f"); }},
      {"xdigit", [] { return DigitSet() | RangeSet('a', 'f') | RangeSet('A', 'F'); }},
  };
  const char* name = *p + 1;
  const char* end = std::strstr(name, ":]");
  if (!end) return false;
  std::string word(name, end);
  for (const auto& cls : kClasses) {
    if (word == cls.name) {
      *set = cls.make();
      *p = end + 2;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Writes the PCRE2 pattern.  It keeps track of the last "atom" (a byte, a
// set or a closed group) so that repeats apply to exactly that, and wraps an
// atom that already has a repeat so that PCRE2 never reads two repeat signs
// in a row as a lazy or possessive repeat.

class PatternWriter {
 public:
  void Literal(unsigned char c) {
    StartAtom();
    AppendByte(c);
  }

  void Set(const ByteSet& set) {
    StartAtom();
    if (set.count() == 1) {
      for (unsigned c = 0; c < 256; ++c)
        if (set.test(c)) AppendByte(static_cast<unsigned char>(c));
      return;
    }
    if (set.none()) {
      out_ += "[^\\x{00}-\\x{ff}]";  // matches nothing
      return;
    }
    out_ += '[';
    unsigned c = 0;
    while (c < 256) {
      if (!set.test(c)) {
        ++c;
        continue;
      }
      unsigned last = c;
      while (last + 1 < 256 && set.test(last + 1)) ++last;
      AppendByte(static_cast<unsigned char>(c));
      if (last > c) {
        out_ += '-';
        AppendByte(static_cast<unsigned char>(last));
      }
      c = last + 1;
    }
    out_ += ']';
  }

  void AnyByte() {
    StartAtom();
    out_ += '.';  // compiled with PCRE2_DOTALL
  }

  // Something that cannot be repeated: anchors, word boundaries.
  void Assertion(const char* text) {
    out_ += text;
    atom_start_ = std::string::npos;
  }

  void OpenGroup(bool capture) {
    groups_.push_back({out_.size(), capture});
    out_ += capture ? "(" : "(?:";
    atom_start_ = std::string::npos;
  }

  // Closes the innermost group; false when none is open or it is of the
  // other kind.
  bool CloseGroup(bool capture) {
    if (groups_.empty() || groups_.back().capture != capture) return false;
    atom_start_ = groups_.back().start;
    atom_repeated_ = false;
    groups_.pop_back();
    out_ += ')';
    return true;
  }

  void Alternative() {
    out_ += '|';
    atom_start_ = std::string::npos;
  }

  // Repeats the last atom ("*", "+", "?" or "{n,m}"); false without one.
  bool Repeat(const std::string& how) {
    if (atom_start_ == std::string::npos) return false;
    if (atom_repeated_) {
      out_.insert(atom_start_, "(?:");
      out_ += ')';
    }
    out_ += how;
    atom_repeated_ = true;
    return true;
  }

  bool HasOpenGroup() const { return !groups_.empty(); }
  bool AtomIsRepeated() const { return atom_start_ != std::string::npos && atom_repeated_; }
  const std::string& Text() const { return out_; }

 private:
  struct Group {
    size_t start;
    bool capture;
  };

  void StartAtom() {
    atom_start_ = out_.size();
    atom_repeated_ = false;
  }

  void AppendByte(unsigned char c) {
    if (IsAsciiAlnum(static_cast<char>(c))) {
      out_ += static_cast<char>(c);
    } else {
      char hex[12];
      std::snprintf(hex, sizeof hex, "\\x{%02x}", c);
      out_ += hex;
    }
  }

  std::string out_;
  std::vector<Group> groups_;
  size_t atom_start_ = std::string::npos;
  bool atom_repeated_ = false;
};

// ---------------------------------------------------------------------------
// Bracket expressions of egrep and of file globs: an optional negation,
// a "]" first stands for itself, bytes, ranges "a-b", [:name:], and in egrep
// [=x=] and [.x.].

// One byte, plain or "\"-escaped.  egrep knows the control escapes and
// refuses other escaped letters and digits; a glob takes any escaped byte as
// it stands.
bool BracketByte(const char** p, bool egrep, unsigned char* byte) {
  char c = **p;
  if (c == '\\') {
    c = (*p)[1];
    if (c == '\0') return false;
    if (egrep) {
      if (char control = ControlEscape(c, true))
        c = control;
      else if (IsAsciiAlnum(c))
        return false;
    }
    *p += 2;
  } else {
    if (c == '\0') return false;
    ++*p;
  }
  *byte = static_cast<unsigned char>(c);
  return true;
}

// p just after "["; p moves past the "]".
bool Bracket(const char** p, bool egrep, ByteSet* set) {
  bool negate = **p == '^' || (!egrep && **p == '!');
  if (negate) ++*p;
  set->reset();
  for (bool first = true;; first = false) {
    const char* item = *p;
    if (*item == '\0') return false;
    if (*item == ']' && !first) {
      ++*p;
      break;
    }
    if (item[0] == '[' && item[1] == ':') {
      ByteSet cls;
      ++*p;
      if (!ParsePosixClass(p, &cls)) return false;
      *set |= cls;
      continue;
    }
    unsigned char from;
    if (egrep && item[0] == '[' && (item[1] == '=' || item[1] == '.')) {
      if (item[2] == '\0' || item[3] != item[1] || item[4] != ']') return false;
      from = static_cast<unsigned char>(item[2]);
      *p += 5;
    } else if (!BracketByte(p, egrep, &from)) {
      return false;
    }
    // A range "a-b"; a "-" before the closing "]" stands for itself.
    if ((*p)[0] == '-' && (*p)[1] != ']' && (*p)[1] != '\0') {
      ++*p;
      unsigned char to;
      if (**p == '[' || !BracketByte(p, egrep, &to) || from > to) return false;
      *set |= RangeSet(from, to);
    } else {
      set->set(from);
    }
  }
  if (negate) set->flip();
  return true;
}

// The operators that ssh and egrep share: 1 when c was one of them, 0 when
// not, -1 when it is a repeat with nothing to repeat.
int SharedOperator(char c, PatternWriter* w) {
  switch (c) {
    case '|': w->Alternative(); return 1;
    case '*':
    case '+':
    case '?': return w->Repeat(std::string(1, c)) ? 1 : -1;
    case '.': w->AnyByte(); return 1;
    case '^': w->Assertion("^"); return 1;
    case '$': w->Assertion("\\z"); return 1;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// The "ssh" syntax.

// One "~" escape (p at the character after "~") as a set; p moves past it.
bool SshEscape(const char** p, ByteSet* set) {
  char c = **p;
  if (c == '\0') return false;
  ++*p;
  if (ClassEscapeSet(c, set)) return true;
  char control = ControlEscape(c, false);
  if (!control && IsAsciiAlnum(c)) return false;
  set->reset();
  set->set(static_cast<unsigned char>(control ? control : c));
  return true;
}

// One byte of a class, plain or "~"-escaped; ~s and the other class
// escapes give their sets.
bool SshClassByte(const char** p, ByteSet* set) {
  if (**p == '~') {
    ++*p;
    return SshEscape(p, set);
  }
  if (**p == '\0') return false;
  set->reset();
  set->set(static_cast<unsigned char>(**p));
  ++*p;
  return true;
}

// The byte of a one-byte set.
unsigned char OnlyByte(const ByteSet& set) {
  for (unsigned c = 0; c < 256; ++c)
    if (set.test(c)) return static_cast<unsigned char>(c);
  return 0;
}

// One term of a class: a byte, an escape, a range "a:b" or a POSIX class.
bool SshClassTerm(const char** p, ByteSet* term) {
  if (**p == '[' && (*p)[1] == ':') {
    ++*p;
    return ParsePosixClass(p, term);
  }
  if (!SshClassByte(p, term)) return false;
  if (**p != ':' || term->count() != 1) return true;
  ++*p;
  ByteSet last;
  if (**p == ']' || !SshClassByte(p, &last) || last.count() != 1) return false;
  unsigned char from = OnlyByte(*term), to = OnlyByte(last);
  if (from > to) return false;
  *term = RangeSet(from, to);
  return true;
}

// A class with p just after "["; p moves past the "]".
bool SshClass(const char** p, ByteSet* set) {
  enum { kUnion, kDifference } op = kUnion;
  bool operator_pending = false;  // an explicit "+" or "-" waits for its term
  bool any_term = false;
  set->reset();
  if (**p == '-') {
    set->set();
    op = kDifference;
    operator_pending = true;
    ++*p;
  }
  for (;;) {
    char c = **p;
    if (c == '\0') return false;
    if (c == ']') {
      if (operator_pending || !any_term) return false;
      ++*p;
      return true;
    }
    if (c == '+' || c == '-') {
      if (operator_pending || !any_term) return false;
      op = c == '+' ? kUnion : kDifference;
      operator_pending = true;
      ++*p;
      continue;
    }
    ByteSet term;
    if (!SshClassTerm(p, &term)) return false;
    if (op == kUnion)
      *set |= term;
    else
      *set &= ~term;
    op = kUnion;
    operator_pending = false;
    any_term = true;
  }
}

bool TranslateSsh(const char* p, PatternWriter* w) {
  while (*p) {
    char c = *p++;
    int shared = SharedOperator(c, w);
    if (shared < 0) return false;
    if (shared > 0) continue;
    switch (c) {
      case '~': {
        ByteSet set;
        if (!SshEscape(&p, &set)) return false;
        w->Set(set);
        break;
      }
      case '[': {
        ByteSet set;
        if (!SshClass(&p, &set)) return false;
        w->Set(set);
        break;
      }
      case '(': w->OpenGroup(true); break;
      case '{': w->OpenGroup(false); break;
      case ')':
        if (!w->CloseGroup(true)) return false;
        break;
      case '}':
        if (!w->CloseGroup(false)) return false;
        break;
      default: w->Literal(static_cast<unsigned char>(c)); break;
    }
  }
  return !w->HasOpenGroup();
}

// ---------------------------------------------------------------------------
// The egrep syntax.

// What follows a "{" in egrep.
enum class Interval { kNone, kValid, kInvalid };

// "{n}", "{n,}", "{n,m}" or "{,m}" with p just after "{".  A valid one moves
// p past the "}" and stores the PCRE2 form; text of another shape is no
// interval (the "{" stands for itself); counts above 65535 or a maximum
// below the minimum are invalid.
Interval EgrepInterval(const char** p, std::string* how) {
  const char* s = *p;
  auto number = [&s](long* value) {
    if (*s < '0' || *s > '9') return false;
    *value = 0;
    while (*s >= '0' && *s <= '9') {
      if (*value <= 65535) *value = *value * 10 + (*s - '0');
      ++s;
    }
    return true;
  };
  long low = 0, high = -1;
  bool has_low = number(&low);
  bool comma = *s == ',';
  bool has_high = false;
  if (comma) {
    ++s;
    has_high = number(&high);
  }
  if (*s != '}' || (!has_low && !has_high)) return Interval::kNone;
  if (low > 65535 || high > 65535 || (has_high && high < low)) return Interval::kInvalid;
  *p = s + 1;
  if (!comma)
    *how = "{" + std::to_string(low) + "}";
  else if (!has_high)
    *how = "{" + std::to_string(low) + ",}";
  else
    *how = "{" + std::to_string(low) + "," + std::to_string(high) + "}";
  return Interval::kValid;
}

bool TranslateEgrep(const char* p, PatternWriter* w) {
  int open_groups = 0;
  while (*p) {
    char c = *p++;
    int shared = SharedOperator(c, w);
    if (shared < 0) return false;
    if (shared > 0) continue;
    switch (c) {
      case '\\': {
        char e = *p;
        if (e == '\0') return false;
        ++p;
        ByteSet set;
        if (ClassEscapeSet(e, &set)) {
          w->Set(set);
        } else if (char control = ControlEscape(e, true)) {
          w->Literal(static_cast<unsigned char>(control));
        } else if (e == 'b') {
          w->Assertion("\\b");
        } else if (e == 'B') {
          w->Assertion("\\B");
        } else if (e == '<') {
          w->Assertion("\\b(?=\\w)");
        } else if (e == '>') {
          w->Assertion("\\b(?<=\\w)");
        } else if (IsAsciiAlnum(e)) {
          return false;
        } else {
          w->Literal(static_cast<unsigned char>(e));
        }
        break;
      }
      case '[': {
        ByteSet set;
        if (!Bracket(&p, true, &set)) return false;
        w->Set(set);
        break;
      }
      case '(':
        w->OpenGroup(true);
        ++open_groups;
        break;
      case ')':
        if (open_groups == 0) {
          w->Literal(')');
        } else {
          w->CloseGroup(true);
          --open_groups;
        }
        break;
      case '{': {
        std::string how;
        Interval interval = EgrepInterval(&p, &how);
        if (interval == Interval::kInvalid) return false;
        if (interval == Interval::kNone)
          w->Literal('{');
        else if (!w->Repeat(how))
          return false;
        break;
      }
      default: w->Literal(static_cast<unsigned char>(c)); break;
    }
  }
  return open_groups == 0;
}

// ---------------------------------------------------------------------------
// The zsh-style file-glob syntax.

bool TranslateGlob(const char* p, PatternWriter* w) {
  ByteSet not_slash;
  not_slash.set();
  not_slash.reset('/');
  while (*p) {
    char c = *p++;
    switch (c) {
      case '\\':
        if (*p == '\0') return false;
        w->Literal(static_cast<unsigned char>(*p++));
        break;
      case '*':
        while (*p == '*') ++p;
        if (*p == '#') return false;
        w->Set(not_slash);
        w->Repeat("*");
        break;
      case '?': w->Set(not_slash); break;
      case '[': {
        ByteSet set;
        if (!Bracket(&p, false, &set)) return false;
        set.reset('/');  // a class never takes "/"
        w->Set(set);
        break;
      }
      case '(': w->OpenGroup(true); break;
      case ')':
        if (!w->CloseGroup(true)) return false;
        break;
      case '|':
        if (!w->HasOpenGroup()) return false;
        w->Alternative();
        break;
      case '#': {
        bool one_or_more = *p == '#';
        if (one_or_more) ++p;
        if (w->AtomIsRepeated() || !w->Repeat(one_or_more ? "+" : "*")) return false;
        break;
      }
      default: w->Literal(static_cast<unsigned char>(c)); break;
    }
  }
  return !w->HasOpenGroup();
}

// ---------------------------------------------------------------------------

void ReleaseContext(SshRegexContext context) {
  if (--context->references > 0) return;
  pcre2_compile_context_free(context->compile);
  pcre2_match_context_free(context->match);
  delete context;
}

// Runs the pattern; keeps the submatches when asked to.
int RunMatch(SshRegexMatcher regex, const char* text, uint32_t options, bool keep) {
  if (keep) {
    regex->matched = false;
    regex->subject.clear();
    regex->ovector.clear();
  }
  if (!text) return PCRE2_ERROR_NOMATCH;
  size_t length = std::strlen(text);
  int rc = pcre2_match(regex->code, reinterpret_cast<PCRE2_SPTR>(text), length, 0, options,
                       regex->match_data, regex->context->match);
  if (rc >= 0 && keep) {
    uint32_t pairs = pcre2_get_ovector_count(regex->match_data);
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(regex->match_data);
    // Groups above the highest one that took part hold nothing.
    uint32_t used = rc > 0 ? static_cast<uint32_t>(rc) : pairs;
    regex->ovector.assign(ov, ov + 2 * pairs);
    for (uint32_t i = used; i < pairs; ++i) regex->ovector[2 * i] = regex->ovector[2 * i + 1] = PCRE2_UNSET;
    regex->subject.assign(text, length);
    regex->matched = true;
  }
  return rc;
}

}  // namespace

extern "C" {

SshRegexContext ssh_regex_create_context(void) {
  SshRegexContext context = new SshRegexContextRec;
  context->references = 1;
  context->compile = pcre2_compile_context_create(nullptr);
  context->match = pcre2_match_context_create(nullptr);
  if (!context->compile || !context->match) {
    std::fprintf(stderr, "out of memory creating a regex context\n");
    std::abort();
  }
  return context;
}

void ssh_regex_free_context(SshRegexContext context) {
  if (context) ReleaseContext(context);
}

SshRegexMatcher ssh_regex_create(SshRegexContext context, const char* pattern, int syntax) {
  if (!context || !pattern) return nullptr;
  PatternWriter writer;
  bool ok = false;
  switch (syntax) {
    case SSH_REGEX_SYNTAX_SSH: ok = TranslateSsh(pattern, &writer); break;
    case SSH_REGEX_SYNTAX_EGREP: ok = TranslateEgrep(pattern, &writer); break;
    case SSH_REGEX_SYNTAX_ZSH_FILEGLOB: ok = TranslateGlob(pattern, &writer); break;
    default: break;
  }
  if (!ok) {
    SSH_DEBUG(5, ("Pattern '%s' is not valid in syntax %d.", pattern, syntax));
    return nullptr;
  }
  std::string translated = writer.Text();
  if (syntax == SSH_REGEX_SYNTAX_ZSH_FILEGLOB) translated = "\\A(?:" + translated + ")\\z";

  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
      PCRE2_DOTALL | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C, &error,
      &offset, context->compile);
  if (!code) {
    PCRE2_UCHAR message[120];
    pcre2_get_error_message(error, message, sizeof message);
    SSH_DEBUG(5, ("Pattern '%s' refused by PCRE2: %s", pattern, reinterpret_cast<char*>(message)));
    return nullptr;
  }
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!data) {
    pcre2_code_free(code);
    return nullptr;
  }
  SshRegexMatcher regex = new SshRegexMatcherRec;
  regex->context = context;
  regex->code = code;
  regex->match_data = data;
  regex->matched = false;
  ++context->references;
  return regex;
}

void ssh_regex_free(SshRegexMatcher regex) {
  if (!regex) return;
  pcre2_match_data_free(regex->match_data);
  pcre2_code_free(regex->code);
  SshRegexContext context = regex->context;
  delete regex;
  ReleaseContext(context);
}

bool ssh_regex_match_cstr(SshRegexMatcher regex, const char* text) {
  return regex && RunMatch(regex, text, 0, true) >= 0;
}

bool ssh_regex_match_cstr_whole(SshRegexMatcher regex, const char* text) {
  return regex && RunMatch(regex, text, PCRE2_ANCHORED | PCRE2_ENDANCHORED, true) >= 0;
}

bool ssh_regex_match_cstr_prefix(SshRegexMatcher regex, const char* text) {
  if (!regex || !text) return false;
  // PCRE2 reports a partial match only once it has looked at a byte, so
  // the empty text (the beginning of every text) is answered here.
  if (*text == '\0') return true;
  int rc = RunMatch(regex, text, PCRE2_ANCHORED | PCRE2_PARTIAL_HARD, false);
  return rc >= 0 || rc == PCRE2_ERROR_PARTIAL;
}

bool ssh_regex_get_submatch_range(SshRegexMatcher regex, int n, size_t* start, size_t* length) {
  if (!regex || !regex->matched || n < 0 || 2 * static_cast<size_t>(n) + 1 >= regex->ovector.size())
    return false;
  PCRE2_SIZE from = regex->ovector[2 * n], to = regex->ovector[2 * n + 1];
  if (from == PCRE2_UNSET || to == PCRE2_UNSET || to < from) return false;
  if (start) *start = from;
  if (length) *length = to - from;
  return true;
}

char* ssh_regex_get_submatch(SshRegexMatcher regex, int n) {
  size_t start = 0, length = 0;
  if (!ssh_regex_get_submatch_range(regex, n, &start, &length)) return nullptr;
  return static_cast<char*>(ssh_xmemdup(regex->subject.data() + start, length));
}

}  // extern "C"
