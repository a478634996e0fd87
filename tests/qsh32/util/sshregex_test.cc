// Regular expressions: the patterns the protocol modules and the file-copy
// engine use, with what each must match, refuse and capture; prefix matching
// for the glob filter; the syntax rules behind them.
#include "qsh32/util/sshregex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"

namespace {

// Tables of pattern, text and expected outcome drive the regular-expression functions: a pattern
// is compiled in one of three syntaxes, matched against the text, and the result and captured
// groups are compared with the row. A matcher holds the state of its last search, so submatches
// are read after the match call and before the next one on the same matcher. The fixture supplies
// the context that patterns are compiled in, and the test that compiles a pattern also frees it.
// The pattern constants are shared by several tests, so changing one changes the expected groups
// in more than one table.
constexpr int kSsh = SSH_REGEX_SYNTAX_SSH;
constexpr int kEgrep = SSH_REGEX_SYNTAX_EGREP;
constexpr int kGlob = SSH_REGEX_SYNTAX_ZSH_FILEGLOB;

// Expected submatch: a text, or kNone for a group that took no part.
const char* const kNone = nullptr;

// Patterns exactly as the modules pass them.
const char* const kSocksForward = "^socks~/{{~[([-~]]+)~]|([-~:]+)}:}?([[:digit:]]+)$";
// Braces group without capturing, so the optional tail still numbers its text as group 5. With
// "allow local a b " the tail finds a blank but no word after it; it is then skipped and group 5
// stays unset. Letter case is handled by the two-letter classes, not by an option.
const char* const kForwardAcl =
    "([aA][lL][lL][oO][wW]|[dD][eE][nN][yY])~s+([lL][oO][cC][aA][lL]|[rR][eE][mM][oO][tT][eE])"
    "~s+(~S+)~s+(~S+){~s+(~S+)}?";
// The first group cannot hold a blank, so the name ends at the first one, while the second group
// takes everything after the run of blanks: "user1  a b" gives "user1" and "a b". "name " is
// refused because nothing is left for the second group.
const char* const kSubConfig = "^([^ \t]+)[ \t]+(.+)$";
const char* const kMapComment = "^~s*#.*";
const char* const kMapEmpty = "^~s*~n?$";
// Only the last group may contain blanks, which keeps a subject such as "CN=Bob, O=Example" in one
// piece. In this syntax "." takes any byte, so a line passed with its newline would carry it into
// group 3.
const char* const kMapLine = "^~s*(~S+)~s+(~S+)~s+(.+)";
const char* const kMapSerial = "^(~d+)~s+(.+)$";
// A leading "-" in an ssh class means complement, so the first group is a run without "%". The
// marker must therefore start at the first percent sign of the text: "a%b%subst%" is refused.
const char* const kMapSubst = "^([-%]*)%subst%(.*)$";
// Inside the class "+" joins sets: capitals, digits and the escaped hyphen. That is why "# A+B x"
// fails, the plus sign being no member. The newline is required but stands outside the group, so
// the captured line comes without it.
const char* const kMetaLine = "^(#[#~s]+[A:Z+0:9+~-]+~s.*)~n";
// The "+" after SYNTAX repeats just the X: "REGEX-SYNTAXX" is accepted and "REGEX-SYNTA" is not.
const char* const kMetaSyntax = "^#[#~s]+REGEX-SYNTAX+~s+(~S+).*$";
const char* const kMetaVersion = "^#.*VERSION~s+(~d+)~.(~d+).*$";
// "[~S-=]" is a difference, non-blank bytes without "=". The branch with "=" has to come before
// the one with blanks alone; in the other order "Name = value" would be split at the first blank
// and the value would be "= value".
const char* const kLinePair = "^~s*([~S-=]+){~s*=~s*|~s+}(.*)$";
// The name cannot contain "=", so the first one splits the text: "A=b=c" gives "A" and "b=c". An
// empty value is allowed, an empty name is not.
const char* const kEnvDefinition = "^([-=]+)=(.*)$";

// The forms with a word before a slash must precede those without, because a plain form would also
// take their texts: form 12 matches "tcp/2222:host:22" too, but with "tcp/2222" as its first
// group. Bracketed fields may contain colons, plain ones may not. The backslashes are doubled for
// C++, so the pattern itself has "\[".
const char* const kForwardForms[12] = {
    "^([^:/]+)/\\[([^\\]]+)\\]:([^:]+):\\[([^\\]]+)\\]:([^:]+)$",
    "^([^:/]+)/([^:]+):([^:]+):\\[([^\\]]+)\\]:([^:]+)$",
    "^([^:/]+)/\\[([^\\]]+)\\]:([^:]+):([^:]+):([^:]+)$",
    "^([^:/]+)/([^:]+):([^:]+):([^:]+):([^:]+)$",
    "^([^:/]+)/([^:]+):\\[([^\\]]+)\\]:([^:]+)$",
    "^([^:/]+)/([^:]+):([^:]+):([^:]+)$",
    "^\\[([^\\]]+)\\]:([^:]+):\\[([^\\]]+)\\]:([^:]+)$",
    "^([^:]+):([^:]+):\\[([^\\]]+)\\]:([^:]+)$",
    "^\\[([^\\]]+)\\]:([^:]+):([^:]+):([^:]+)$",
    "^([^:]+):([^:]+):([^:]+):([^:]+)$",
    "^([^:]+):\\[([^\\]]+)\\]:([^:]+)$",
    "^([^:]+):([^:]+):([^:]+)$",
};

class RegexTest : public ::testing::Test {
 protected:
  // Runs before each test, so no test sees a context used by another.
  void SetUp() override { context_ = ssh_regex_create_context(); }
  void TearDown() override { ssh_regex_free_context(context_); }

  // Returns null when the pattern or the syntax is refused. The caller owns the matcher and has to
  // free it.
  SshRegexMatcher Compile(const char* pattern, int syntax) {
    return ssh_regex_create(context_, pattern, syntax);
  }

  // Submatch n of the last match as a string, or "<none>".
  static std::string Sub(SshRegexMatcher regex, int n) {
    // The submatch arrives as an allocated string that the caller must release with ssh_xfree,
    // hence the copy before returning.
    char* s = ssh_regex_get_submatch(regex, n);
    // Null covers a group that took no part, a number outside the pattern's groups and a matcher
    // without a current match. A group that matched nothing gives "" instead, and the marker keeps
    // the two apart.
    if (!s) return "<none>";
    std::string out(s);
    ssh_xfree(s);
    return out;
  }

  SshRegexContext context_ = nullptr;
};

// Turns kNone into the marker that Sub returns, so both sides compare as strings; a null pointer
// must not reach a std::string.
std::string Expected(const char* s) { return s ? s : "<none>"; }

// --------------------------------------------------------------------------
// Search matches with their submatches.

struct MatchCase {
  int syntax;
  const char* pattern;
  const char* text;
  bool matches;
  // In the table of module patterns this has to list every group of the pattern, unset ones as
  // kNone, because the loop there checks that the next number yields nothing.
  std::vector<const char*> submatches;  // groups 1, 2, ... when it matches
};

TEST_F(RegexTest, PatternsOfTheModulesMatchAndCapture) {
  const MatchCase cases[] = {
      // LocalForward socks form: optional bracketed or colon-free address.
      {kSsh, kSocksForward, "socks/1080", true, {kNone, kNone, "1080"}},
      {kSsh, kSocksForward, "socks/[::1]:1080", true, {"::1", kNone, "1080"}},
      {kSsh, kSocksForward, "socks/127.0.0.1:1080", true, {kNone, "127.0.0.1", "1080"}},
      {kSsh, kSocksForward, "socks/[fe80::1%eth0]:22", true, {"fe80::1%eth0", kNone, "22"}},
      {kSsh, kSocksForward, "socks/a:b:1080", false, {}},
      {kSsh, kSocksForward, "socks/host:http", false, {}},
      {kSsh, kSocksForward, "socks/[::1]1080", false, {}},
      {kSsh, kSocksForward, "socks1080", false, {}},
      {kSsh, kSocksForward, "tcp/1080", false, {}},
      {kSsh, kSocksForward, "socks/1080x", false, {}},
      // ForwardACL: searched, not anchored; words in any case.
      {kSsh, kForwardAcl, "allow local pat1 pat2", true, {"allow", "local", "pat1", "pat2", kNone}},
      {kSsh, kForwardAcl, "DENY Remote a b c", true, {"DENY", "Remote", "a", "b", "c"}},
      {kSsh, kForwardAcl, "  aLLow\tlocal\t*.example.com   10.0.0.*", true,
       {"aLLow", "local", "*.example.com", "10.0.0.*", kNone}},
      {kSsh, kForwardAcl, "allow local a b ", true, {"allow", "local", "a", "b", kNone}},
      {kSsh, kForwardAcl, "allow pat1 pat2", false, {}},
      {kSsh, kForwardAcl, "permit local a b", false, {}},
      {kSsh, kForwardAcl, "allow local a", false, {}},
      // Sub-configuration entries (a real tab in the pattern).
      {kEgrep, kSubConfig, "host*\t/etc/ssh2/host.conf", true, {"host*", "/etc/ssh2/host.conf"}},
      {kEgrep, kSubConfig, "user1  a b", true, {"user1", "a b"}},
      {kEgrep, kSubConfig, "justone", false, {}},
      {kEgrep, kSubConfig, " leading x", false, {}},
      {kEgrep, kSubConfig, "name ", false, {}},
      // Mapping file lines.
      {kSsh, kMapComment, "  # comment", true, {}},
      {kSsh, kMapComment, "#", true, {}},
      {kSsh, kMapComment, "a # b", false, {}},
      {kSsh, kMapEmpty, "", true, {}},
      {kSsh, kMapEmpty, " \t\n", true, {}},
      {kSsh, kMapEmpty, " x\n", false, {}},
      {kSsh, kMapLine, " alice emailregex ([^@]+)@example\\.com", true,
       {"alice", "emailregex", "([^@]+)@example\\.com"}},
      {kSsh, kMapLine, "bob\tsubject\tCN=Bob, O=Example", true, {"bob", "subject", "CN=Bob, O=Example"}},
      {kSsh, kMapLine, "alice subject", false, {}},
      {kSsh, kMapSerial, "12345 CN=CA, O=X", true, {"12345", "CN=CA, O=X"}},
      {kSsh, kMapSerial, "12a34 CN=CA", false, {}},
      {kSsh, kMapSerial, "123", false, {}},
      {kSsh, kMapSubst, "%subst%-x", true, {"", "-x"}},
      {kSsh, kMapSubst, "pre%subst%", true, {"pre", ""}},
      {kSsh, kMapSubst, "a%b%subst%", false, {}},
      {kSsh, kMapSubst, "nosubst", false, {}},
      // A mapping rule's egrep regex capturing the local part.
      {kEgrep, "^([^@]+)@example\\.com$", "alice@example.com", true, {"alice"}},
      {kEgrep, "^([^@]+)@example\\.com$", "alice@exampleXcom", false, {}},
      // Configuration file header lines (read with their newline).
      {kSsh, kMetaLine, "# REGEX-SYNTAX egrep\n", true, {"# REGEX-SYNTAX egrep"}},
      {kSsh, kMetaLine, "## SOME-WORD2 x\n", true, {"## SOME-WORD2 x"}},
      {kSsh, kMetaLine, "# lower-case x\n", false, {}},
      {kSsh, kMetaLine, "# A+B x\n", false, {}},
      {kSsh, kMetaLine, "# REGEX-SYNTAX egrep", false, {}},
      {kSsh, kMetaLine, "#REGEX-SYNTAX egrep\n", false, {}},
      {kSsh, kMetaSyntax, "# REGEX-SYNTAX ssh\n", true, {"ssh"}},
      {kSsh, kMetaSyntax, "##\tREGEX-SYNTAXX  zsh_fileglob\n", true, {"zsh_fileglob"}},
      {kSsh, kMetaSyntax, "# REGEX-SYNTA ssh\n", false, {}},
      {kSsh, kMetaVersion, "# VERSION 1.1\n", true, {"1", "1"}},
      {kSsh, kMetaVersion, "#config VERSION 2.10 extra", true, {"2", "10"}},
      {kSsh, kMetaVersion, "# VERSION 1\n", false, {}},
      {kSsh, kMetaVersion, "# VERSION 1x1\n", false, {}},
      // Name/value lines.
      {kSsh, kLinePair, "Name=value", true, {"Name", "value"}},
      {kSsh, kLinePair, "Name = value", true, {"Name", "value"}},
      {kSsh, kLinePair, "Name value", true, {"Name", "value"}},
      {kSsh, kLinePair, "  Name  =  a b", true, {"Name", "a b"}},
      {kSsh, kLinePair, "Name=", true, {"Name", ""}},
      {kSsh, kLinePair, "Name", false, {}},
      {kSsh, kLinePair, "=value", false, {}},
      // Environment definitions of the session channel.
      {kSsh, kEnvDefinition, "LANG=C", true, {"LANG", "C"}},
      {kSsh, kEnvDefinition, "A=b=c", true, {"A", "b=c"}},
      {kSsh, kEnvDefinition, "X=", true, {"X", ""}},
      {kSsh, kEnvDefinition, "=x", false, {}},
      {kSsh, kEnvDefinition, "NOEQ", false, {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"");
    SshRegexMatcher regex = Compile(c.pattern, c.syntax);
    // Ends the test at once, since the calls below need a compiled matcher.
    ASSERT_NE(nullptr, regex);
    EXPECT_EQ(c.matches, ssh_regex_match_cstr(regex, c.text));
    if (c.matches) {
      // Group 0 is the whole match, so entry i of the list belongs to group i + 1.
      for (size_t i = 0; i < c.submatches.size(); ++i)
        EXPECT_EQ(Expected(c.submatches[i]), Sub(regex, static_cast<int>(i + 1))) << "submatch " << i + 1;
      // One number past the list must give nothing, which catches a grouping brace that wrongly
      // captures.
      EXPECT_EQ("<none>", Sub(regex, static_cast<int>(c.submatches.size() + 1)));
    } else {
      // After a failed search not even the whole match may be available.
      EXPECT_EQ("<none>", Sub(regex, 0));
    }
    ssh_regex_free(regex);
  }
}

// The twelve forward forms are tried in order; the first match decides.
TEST_F(RegexTest, ForwardDefinitionsTakeTheFirstMatchingForm) {
  struct Case {
    const char* text;
    // Position in kForwardForms plus one, which leaves 0 free for "no form".
    int form;  // 1-based; 0 when none matches
    std::vector<const char*> submatches;
  };
  // Every form has one text here, in order, so a form that took a later one's text would show up
  // as a wrong number. The refused texts have too few fields ("2222:host"), an empty field
  // ("::22"), an unclosed bracket or too many fields (six, where four is the most without a
  // slash).
  const Case cases[] = {
      {"tcp/[::1]:2222:[fe80::1]:22", 1, {"tcp", "::1", "2222", "fe80::1", "22"}},
      {"tcp/127.0.0.1:2222:[fe80::1]:22", 2, {"tcp", "127.0.0.1", "2222", "fe80::1", "22"}},
      {"tcp/[::1]:2222:host:22", 3, {"tcp", "::1", "2222", "host", "22"}},
      {"tcp/lh:2222:host:22", 4, {"tcp", "lh", "2222", "host", "22"}},
      {"tcp/2222:[fe80::1]:22", 5, {"tcp", "2222", "fe80::1", "22"}},
      {"tcp/2222:host:22", 6, {"tcp", "2222", "host", "22"}},
      {"[::1]:2222:[fe80::1]:22", 7, {"::1", "2222", "fe80::1", "22"}},
      {"lh:2222:[fe80::1]:22", 8, {"lh", "2222", "fe80::1", "22"}},
      {"[::1]:2222:host:22", 9, {"::1", "2222", "host", "22"}},
      {"lh:2222:host:22", 10, {"lh", "2222", "host", "22"}},
      {"2222:[fe80::1]:22", 11, {"2222", "fe80::1", "22"}},
      {"2222:host:22", 12, {"2222", "host", "22"}},
      {"2222:host", 0, {}},
      {"::22", 0, {}},
      {"2222:[fe80::1:22", 0, {}},
      {"a:b:c:d:e:f", 0, {}},
  };
  // The twelve matchers stay alive together, each with submatches of its own, so the groups can be
  // read from whichever one matched.
  std::vector<SshRegexMatcher> forms;
  for (const char* pattern : kForwardForms) {
    forms.push_back(Compile(pattern, kEgrep));
    ASSERT_NE(nullptr, forms.back()) << pattern;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int found = 0;
    // The test on found stops the loop at the first hit; without it a later, looser form would
    // replace the number.
    for (size_t i = 0; i < forms.size() && !found; ++i)
      if (ssh_regex_match_cstr(forms[i], c.text)) found = static_cast<int>(i + 1);
    // Must hold before the groups are read, because found - 1 is used as an index; the next line
    // leaves the loop body for 0 for the same reason.
    ASSERT_EQ(c.form, found);
    if (!found) continue;
    // The texts are compared directly without Expected, so this table must not contain kNone.
    for (size_t i = 0; i < c.submatches.size(); ++i)
      EXPECT_EQ(c.submatches[i], Sub(forms[found - 1], static_cast<int>(i + 1)));
  }
  for (SshRegexMatcher regex : forms) ssh_regex_free(regex);
}

// --------------------------------------------------------------------------
// File globs: whole matches and the "can still match" test of the filter.

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
  // True when the text matches or could be extended into a match. "./xa.txt.bak" does not match
  // "./x*.txt" but may still grow into "./xa.txt.bak.txt"; "./xdir/" cannot, because "*" does not
  // cross the slash.
  bool prefix;  // ssh_regex_match_cstr_prefix
};

TEST_F(RegexTest, GlobsMatchWholePathsAndTellWhetherADirectoryCanStillMatch) {
  const GlobCase cases[] = {
      {"./x*.txt", "./xa.txt", true, true},
      {"./x*.txt", "./x.txt", true, true},
      {"./x*.txt", "./y.txt", false, false},
      {"./x*.txt", "./xa/b.txt", false, false},
      {"./x*.txt", "./xa.txt.bak", false, true},
      {"./x*.txt", "./", false, true},
      {"./x*.txt", "./x", false, true},
      {"./x*.txt", "./xdir/", false, false},
      {"/x*", "/xa", true, true},
      {"/x*", "/x", true, true},
      {"/x*", "/y/xa", false, false},
      {"/x*", "/", false, true},
      {"/x*", "/y/", false, false},
      {"/x*", "/xa/", false, false},
      {"a/b*/c", "a/bz/c", true, true},
      {"a/b*/c", "a/b/c", true, true},
      {"a/b*/c", "a/bz/d", false, false},
      {"a/b*/c", "a/", false, true},
      {"a/b*/c", "a/bz/", false, true},
      {"a/b*/c", "a/c/", false, false},
      {"a/b*/c", "a/bz/d/", false, false},
      {"a/b*/c", "a/bz/c/", false, false},
      // The ASCII-extension test: "*." and the extension.
      {"*.txt", "readme.txt", true, true},
      {"*.txt", ".txt", true, true},
      {"*.txt", "readme.TXT", false, true},
      {"*.txt", "txt", false, true},
      {"*.txt", "dir/readme.txt", false, false},
  };
  for (const GlobCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"");
    SshRegexMatcher regex = Compile(c.pattern, kGlob);
    ASSERT_NE(nullptr, regex);
    EXPECT_EQ(c.matches, ssh_regex_match_cstr(regex, c.text));
    // Search and whole match must agree for globs: the glob is bound to both ends of the text, so
    // "./xa.txt.bak" is refused although it begins with a matching path.
    EXPECT_EQ(c.matches, ssh_regex_match_cstr_whole(regex, c.text));
    EXPECT_EQ(c.prefix, ssh_regex_match_cstr_prefix(regex, c.text));
    ssh_regex_free(regex);
  }
}

// "#" repeats the item before it zero or more times and "##" one or more, so ".log" passes with
// the first and fails with the second. Bytes special to PCRE2 have to come through as literals: in
// "\(?i\)A" the parentheses are escaped and "?" is the one-character wildcard, so "(?i)A" matches
// and no case-insensitive option is switched on, as the refused "(?i)a" shows.
TEST_F(RegexTest, GlobWildcardsAndEscapes) {
  const GlobCase cases[] = {
      {"?.c", "a.c", true, true},
      {"?.c", "/.c", false, false},
      {"?.c", "ab.c", false, false},
      {"[a-c]x", "bx", true, true},
      {"[a-c]x", "dx", false, false},
      {"[!a-c]x", "dx", true, true},
      {"[^a-c]x", "ax", false, false},
      {"[!a]x", "/x", false, false},  // a class never takes "/"
      {"[]a]", "]", true, true},
      {"[[:digit:]]#.log", "2024.log", true, true},
      {"[[:digit:]]#.log", ".log", true, true},
      {"[[:digit:]]##.log", ".log", false, false},
      {"(foo|bar).c", "bar.c", true, true},
      {"(foo|bar).c", "baz.c", false, false},
      {"(foo|bar).c", "fo", false, true},
      {"(ab)#c", "ababc", true, true},
      {"x**y", "xaby", true, true},
      {"x**y", "xa/y", false, false},
      {"a\\*b", "a*b", true, true},
      {"a\\*b", "axb", false, false},
      {"a\\#", "a#", true, true},
      {"a]b", "a]b", true, true},
      // Literal characters that mean something to PCRE2.
      {"a.b", "a.b", true, true},
      {"a.b", "axb", false, false},
      {"a+b$", "a+b$", true, true},
      {"a+b$", "aab", false, false},
      {"{x}", "{x}", true, true},
      {"\\(?i\\)A", "(?i)A", true, true},
      {"\\(?i\\)A", "(?i)a", false, false},
  };
  for (const GlobCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"");
    SshRegexMatcher regex = Compile(c.pattern, kGlob);
    ASSERT_NE(nullptr, regex);
    EXPECT_EQ(c.matches, ssh_regex_match_cstr(regex, c.text));
    // Also checked for rows that do not match: "fo" fails against "(foo|bar).c" yet may still
    // become "foo.c".
    EXPECT_EQ(c.prefix, ssh_regex_match_cstr_prefix(regex, c.text));
    ssh_regex_free(regex);
  }
}

// --------------------------------------------------------------------------
// Syntax rules that the modules' patterns rely on.

TEST_F(RegexTest, SyntaxRulesOfSshAndEgrep) {
  // In ssh classes ":" makes a range, "-" subtracts and "+" joins: "[a:z-m]" is a to z without m,
  // and "[a:c+x:z]" does not contain a plus sign. Alternatives are tried in order, not by length:
  // on "abcd" the pattern "^(a|ab)(c|bcd)(d*)$" gives "a", "bcd" and "". A stacked "+" is another
  // repeat, so "^a*+a$" can give back one "a" and match "aa". "$" means the very end, which is why
  // "x\n" is refused.
  const MatchCase cases[] = {
      // ssh: "." is any byte, "~." a point; "\" is an ordinary byte.
      {kSsh, "^a.b$", "a\nb", true, {}},
      {kSsh, "^a~.b$", "axb", false, {}},
      {kSsh, "^a~.b$", "a.b", true, {}},
      {kSsh, "^a\\d$", "a\\d", true, {}},
      {kSsh, "^a\\d$", "a5", false, {}},
      // ssh classes: difference, union with "+", complement, ranges.
      {kSsh, "^[a:z-m]+$", "abxyz", true, {}},
      {kSsh, "^[a:z-m]+$", "am", false, {}},
      {kSsh, "^[a:c+x:z]+$", "acxz", true, {}},
      {kSsh, "^[a:c+x:z]+$", "a+", false, {}},
      {kSsh, "^[~+~-]+$", "+-", true, {}},
      {kSsh, "^[-a:z]$", "A", true, {}},
      {kSsh, "^[-a:z]$", "q", false, {}},
      {kSsh, "^(a|b){c|d}$", "bd", true, {"b"}},
      {kSsh, "^{ab}+$", "ababab", true, {}},
      {kSsh, "^a+?$", "", true, {}},  // (a+)?, not a lazy repeat
      {kSsh, "^a+?$", "aaa", true, {}},
      {kSsh, "^x$", "x\n", false, {}},
      // egrep: "\" escapes inside brackets too; counted repeats; literals.
      {kEgrep, "^[\\]x]+$", "]x]", true, {}},
      {kEgrep, "^a{2,3}$", "aaa", true, {}},
      {kEgrep, "^a{2,3}$", "aaaa", false, {}},
      {kEgrep, "^a{,2}$", "aa", true, {}},
      {kEgrep, "^a{,2}$", "aaa", false, {}},
      {kEgrep, "^a{2,}$", "aaaaa", true, {}},
      {kEgrep, "^a{x}$", "a{x}", true, {}},
      {kEgrep, "^a)$", "a)", true, {}},
      {kEgrep, "^a\\.b$", "axb", false, {}},
      {kEgrep, "^[a-]+$", "a-a", true, {}},
      {kEgrep, "^\\w+\\s\\d$", "ab_1 7", true, {}},
      {kEgrep, "\\<cat\\>", "concat cat", true, {}},
      {kEgrep, "^(a|ab)(c|bcd)(d*)$", "abcd", true, {"a", "bcd", ""}},
      {kEgrep, "^a*+a$", "aa", true, {}},  // (a*)+a, not possessive
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"");
    SshRegexMatcher regex = Compile(c.pattern, c.syntax);
    ASSERT_NE(nullptr, regex);
    EXPECT_EQ(c.matches, ssh_regex_match_cstr(regex, c.text));
    // Just the groups a row lists are compared. The row with "{c|d}" lists one group because
    // braces do not capture.
    for (size_t i = 0; i < c.submatches.size(); ++i)
      EXPECT_EQ(Expected(c.submatches[i]), Sub(regex, static_cast<int>(i + 1)));
    ssh_regex_free(regex);
  }
}

// The same characters may be valid in one syntax and refused in another. "[a-]" in ssh is a
// difference with nothing to subtract, while egrep reads a literal hyphen. A glob takes "|" within
// parentheses but not bare, and "#" or "##" but not "###". The last row passes a number that is
// none of the syntaxes.
TEST_F(RegexTest, InvalidPatternsAreRefused) {
  const struct {
    int syntax;
    const char* pattern;
  } cases[] = {
      {kSsh, "~"},       {kSsh, "a~q"},     {kSsh, "(a"},     {kSsh, "a)"},    {kSsh, "{a"},
      {kSsh, "a}"},      {kSsh, "[a"},      {kSsh, "[]"},     {kSsh, "[a-]"},  {kSsh, "[b:a]"},
      {kSsh, "[a+]"},    {kSsh, "[-]"},     {kSsh, "*a"},     {kSsh, "a|*"},   {kSsh, "(?i)a"},
      {kSsh, "[[:nope:]]"},
      {kEgrep, "(a"},    {kEgrep, "\\"},    {kEgrep, "\\q"},  {kEgrep, "[a"},  {kEgrep, "[b-a]"},
      {kEgrep, "*a"},    {kEgrep, "a{2,1}"}, {kEgrep, "a{70000}"},
      {kGlob, "(a"},     {kGlob, "a)"},     {kGlob, "[a"},    {kGlob, "a\\"},  {kGlob, "#a"},
      {kGlob, "*#"},     {kGlob, "a|b"},    {kGlob, "a###"},  {kGlob, "(#)"},
      {kSsh + 7, "a"},
  };
  for (const auto& c : cases) {
    SshRegexMatcher regex = Compile(c.pattern, c.syntax);
    EXPECT_EQ(nullptr, regex) << c.pattern << " in syntax " << c.syntax;
    // Expected to receive null here, which ssh_regex_free accepts; a pattern that compiled against
    // expectation is released as well.
    ssh_regex_free(regex);
  }
}

// --------------------------------------------------------------------------
// Whole matches, prefixes and submatch bookkeeping.

TEST_F(RegexTest, WholeMatchMustCoverTheText) {
  // A whole match has to try further alternatives when the first stops short: "host|host1" finds
  // "host" first, yet must go on to "host1" to cover the text. "ost1" reaches the end but not the
  // start, so it is refused.
  const MatchCase cases[] = {
      // A heading against the instance "host1".
      {kEgrep, "host.*", "host1", true, {}},
      {kEgrep, "host", "host1", false, {}},
      {kEgrep, "host|host1", "host1", true, {}},
      {kEgrep, "ost1", "host1", false, {}},
      {kSsh, "{a|ab}c", "abc", true, {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"");
    SshRegexMatcher regex = Compile(c.pattern, c.syntax);
    ASSERT_NE(nullptr, regex);
    EXPECT_EQ(c.matches, ssh_regex_match_cstr_whole(regex, c.text));
    if (c.matches) {
      // The whole match has to be the entire text, not merely a successful result.
      EXPECT_EQ(c.text, Sub(regex, 0));
    }
    ssh_regex_free(regex);
  }
  // The search finds "host" at the start without covering the instance.
  SshRegexMatcher regex = Compile("host", kEgrep);
  ASSERT_TRUE(ssh_regex_match_cstr(regex, "host1"));
  // Starting values that differ from the expected 0 and 4, so results left unwritten would be
  // noticed.
  size_t start = 99, length = 99;
  ASSERT_TRUE(ssh_regex_get_submatch_range(regex, 0, &start, &length));
  EXPECT_EQ(0u, start);
  // The second result is a length, not an end offset.
  EXPECT_EQ(4u, length);
  ssh_regex_free(regex);
}

// The text must be the beginning of a match, not contain one: "xab" is refused for "abc" although
// a search in "xabc" would succeed. The empty text is accepted, since anything may follow it.
// "socks/[::1" can be completed with "]:80", but "=" cannot become a definition because the name
// must come first.
TEST_F(RegexTest, PrefixMatchOfSearchPatternsIsAnchoredAtTheStart) {
  const struct {
    int syntax;
    const char* pattern;
    const char* text;
    bool prefix;
  } cases[] = {
      {kSsh, kSocksForward, "socks/[::1", true},
      {kSsh, kSocksForward, "socks/[::1]:80", true},
      {kSsh, kSocksForward, "sox", false},
      {kSsh, kEnvDefinition, "LANG", true},
      {kSsh, kEnvDefinition, "=", false},
      {kEgrep, "abc", "xab", false},
      {kEgrep, "abc", "ab", true},
      {kEgrep, "abc", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on \"" + c.text + "\"");
    SshRegexMatcher regex = Compile(c.pattern, c.syntax);
    ASSERT_NE(nullptr, regex);
    EXPECT_EQ(c.prefix, ssh_regex_match_cstr_prefix(regex, c.text));
    ssh_regex_free(regex);
  }
}

TEST_F(RegexTest, SubmatchesBelongToTheLastMatchAndSurviveTheText) {
  SshRegexMatcher regex = Compile(kEnvDefinition, kSsh);
  ASSERT_NE(nullptr, regex);
  EXPECT_EQ("<none>", Sub(regex, 1));  // nothing matched yet
  {
    std::string text = "TERM=xterm";
    ASSERT_TRUE(ssh_regex_match_cstr(regex, text.c_str()));
    // With the text overwritten and then destroyed at the end of the block, the submatches below
    // can come only from a copy held by the matcher.
    text.assign(text.size(), '#');  // the caller's text is gone
  }
  EXPECT_EQ("TERM=xterm", Sub(regex, 0));
  EXPECT_EQ("TERM", Sub(regex, 1));
  EXPECT_EQ("xterm", Sub(regex, 2));
  EXPECT_EQ("<none>", Sub(regex, 3));
  EXPECT_EQ("<none>", Sub(regex, -1));
  size_t start = 0, length = 0;
  ASSERT_TRUE(ssh_regex_get_submatch_range(regex, 2, &start, &length));
  // "TERM=" takes bytes 0 to 4, so the value starts at offset 5; its five letters give the length.
  EXPECT_EQ(5u, start);
  EXPECT_EQ(5u, length);

  // A prefix test leaves the submatches alone; a failed match clears them.
  EXPECT_TRUE(ssh_regex_match_cstr_prefix(regex, "X"));
  EXPECT_EQ("TERM", Sub(regex, 1));
  // The text has no "=", so the search fails and the groups of "TERM=xterm" must no longer be
  // readable.
  EXPECT_FALSE(ssh_regex_match_cstr(regex, "no definition"));
  EXPECT_EQ("<none>", Sub(regex, 1));
  EXPECT_FALSE(ssh_regex_get_submatch_range(regex, 0, &start, &length));
  // A null text counts as no match and must not crash.
  EXPECT_FALSE(ssh_regex_match_cstr(regex, nullptr));
  ssh_regex_free(regex);
}

TEST_F(RegexTest, PatternsOutliveTheirContext) {
  // A context separate from the fixture's, because it is freed in the middle of the test and
  // TearDown would otherwise free it a second time.
  SshRegexContext context = ssh_regex_create_context();
  SshRegexMatcher a = ssh_regex_create(context, "*.txt", kGlob);
  SshRegexMatcher b = ssh_regex_create(context, "^(~d+)$", kSsh);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  // Both matchers are still in use at this point, so a compiled pattern may not depend on memory
  // that goes with the context.
  ssh_regex_free_context(context);
  EXPECT_TRUE(ssh_regex_match_cstr(a, "a.txt"));
  // Freed before the other one is used, to show that the two share nothing that the first release
  // takes away.
  ssh_regex_free(a);
  EXPECT_TRUE(ssh_regex_match_cstr(b, "42"));
  ssh_regex_free(b);
  // Null is accepted by both release functions, so callers can clean up without testing first.
  ssh_regex_free(nullptr);
  ssh_regex_free_context(nullptr);
  // A missing context or pattern gives null, the same result as a pattern with a syntax error.
  EXPECT_EQ(nullptr, ssh_regex_create(nullptr, "a", kSsh));
  EXPECT_EQ(nullptr, ssh_regex_create(context_, nullptr, kSsh));
}

}  // namespace
