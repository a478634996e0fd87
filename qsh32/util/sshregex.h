// Regular expressions in three syntaxes (the library's own "ssh" syntax,
// egrep, and zsh-style file globs), each translated into PCRE2 and run there.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Syntax numbers, as configuration files and callers pass them.
#define SSH_REGEX_SYNTAX_SSH 0
#define SSH_REGEX_SYNTAX_EGREP 1
#define SSH_REGEX_SYNTAX_ZSH_FILEGLOB 2

// ---------------------------------------------------------------------------
// The "ssh" syntax (0)
//
// Outside a character class:
//   ~s ~S      a white-space byte (blank, tab, newline, CR, FF, VT) / any other
//   ~d ~D      a decimal digit / any other byte
//   ~w ~W      a letter, digit or "_" / any other byte
//   ~n ~t ~r   newline, tab, carriage return
//   ~x         for any other character x that is not a letter or digit: x
//              itself (~. ~/ ~[ ~] ~( ~{ ~- ~: ~~ ...); "~" followed by
//              another letter or digit, or ending the pattern, is refused
//   .          any byte, newline included
//   ^  $       start and end of the text
//   ( )        a capturing group (numbered from 1 by its "(")
//   { }        a group that captures nothing
//   |          alternatives (of the whole pattern or of the enclosing group)
//   * + ?      zero or more, one or more, zero or one of what precedes
//              (a repeat with nothing before it is refused)
//   [ ... ]    a character class, below
// Every other byte stands for itself ("-", ":", "%", "#", "=", "\" ...).
//
// A character class is a set built from terms, left to right:
//   a          one byte (or ~x as above; ~s ~S ~d ~D ~w ~W give their sets)
//   a:b        the bytes from a to b (a must not come after b)
//   [:name:]   alpha digit alnum upper lower space blank punct print graph
//              cntrl xdigit (ASCII meaning)
// Two terms side by side, or joined with "+", are united; "-" takes the
// next term away from what the terms so far give.  A "-" right after the
// "[" starts from the set of all bytes, so [-x] is the complement of x.
// "]", "-", "+" and ":" are written ~] ~- ~+ ~: inside a class.  Examples:
// [A:Z+0:9+~-] capital letters, digits and "-"; [~S-=] a byte that is
// neither white space nor "="; [-~]] any byte but "]".
//
// ---------------------------------------------------------------------------
// The egrep syntax (1): POSIX extended regular expressions, with these
// points fixed:
//   - "\" escapes the next character inside a bracket expression as well
//     as outside ([^\]] is any byte but "]");
//   - \s \S \d \D \w \W are the classes above; \b \B \< \> are word
//     boundaries; \t \n \r \f \v are the control characters; "\" before any
//     other letter or digit, or at the end, is refused;
//   - "." matches every byte, newline included; "^" and "$" are the start
//     and end of the text;
//   - {n} {n,} {n,m} {,m} are counted repeats (at most 65535); a "{" that
//     does not start one stands for itself; an unmatched ")" stands for
//     itself;
//   - alternatives are tried from left to right and the first that lets the
//     whole pattern match wins (not the longest); use the whole-text match
//     when the whole text must be covered.
//
// ---------------------------------------------------------------------------
// The zsh-style file-glob syntax (2): a pattern always describes the whole
// text.  Its wildcards are the eight characters * ? [ ] ( | ) #:
//   *          any run of bytes other than "/" (possibly empty); "**" is
//              the same as "*"; "*" never crosses "/"
//   ?          one byte other than "/"
//   [ ... ]    one byte of the set, never "/": [abc], ranges [a-z], [!...]
//              or [^...] for the complement, a leading "]" stands for itself,
//              [:name:] as above
//   ( | )      a group of alternatives (a capturing group); "|" outside a
//              group is refused
//   #          zero or more of the preceding byte, ?, class or group;
//              "##" one or more; "#" with nothing before it, or after "*",
//              is refused
//   \x         the character x itself
// A lone "]" stands for itself; an unmatched "(" or ")", an unclosed "[" or
// a "\" ending the pattern is refused.  Names that begin with "." have no
// special rule.
// ---------------------------------------------------------------------------

// The context holds what compiled patterns share.  A context may be freed
// while patterns made in it still exist; it is released with the last one.
typedef struct SshRegexContextRec* SshRegexContext;
// A compiled pattern, with the submatches of its last match.
typedef struct SshRegexMatcherRec* SshRegexMatcher;

SshRegexContext ssh_regex_create_context(void);
void ssh_regex_free_context(SshRegexContext context);  // NULL is ignored

// Compiles the pattern in the given syntax; NULL when the pattern is not
// valid in that syntax (or the syntax is unknown).
SshRegexMatcher ssh_regex_create(SshRegexContext context, const char* pattern, int syntax);
void ssh_regex_free(SshRegexMatcher regex);  // NULL is ignored

// True when the text contains a match (the leftmost one is kept for the
// submatch calls).  A file glob always has to match the whole text.
bool ssh_regex_match_cstr(SshRegexMatcher regex, const char* text);
// True when the pattern matches the text as a whole.
bool ssh_regex_match_cstr_whole(SshRegexMatcher regex, const char* text);
// True when some text that begins with the given text matches from its
// first character (for a file glob: matches as a whole), i.e. reading more
// could still give a match; also true when the text itself matches.  The
// empty text gives true.  Submatches are not kept.
bool ssh_regex_match_cstr_prefix(SshRegexMatcher regex, const char* text);

// Submatch n of the last successful match (0 is the whole match, n the
// group opened by the n-th capturing parenthesis).  A copy to be freed with
// ssh_xfree, or NULL when there was no match, no such group, or the group
// took no part in the match.
char* ssh_regex_get_submatch(SshRegexMatcher regex, int n);
// The same as a byte offset into the matched text and a length.
bool ssh_regex_get_submatch_range(SshRegexMatcher regex, int n, size_t* start, size_t* length);

#ifdef __cplusplus
}
#endif
