// The configuration-file reader: version and REGEX-SYNTAX metaconfig lines,
// headings matched against an instance name, name/value pairs, and filling
// a configuration record from a file.
#include "client/session/sshconfigfile.h"

#include <ctype.h>
#include <fcntl.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/session/sshconfig_internal.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshregex.h"
#include "qsh32/util/sshuserfile.h"

// Turns configuration text into name/value pairs and applies them to an SshConfig record. A Reader
// takes the file line by line: leading "#" lines set the version and regex syntax, headings switch
// the pairs below them on or off, and the accepted pairs collect in a VariableArrays. The file is
// closed before ssh_config_read_file_ext passes the pairs to ssh_config_set_parameter, so one
// final metaconfig serves them all. Single lines take the same route through
// ssh_config_parse_line, without header or headings. The banner reader stands apart and stores the
// text of a file in the record.
#define SSH_DEBUG_MODULE "SshConfig"

using sshconfig::Compile;
using sshconfig::Regex;
using sshconfig::Submatch;
using sshconfig::UserPtr;

namespace {

// The growing name and value arrays of one file.
class VariableArrays {
 public:
  // Frees the pairs that were not handed over; after Release the count is 0 and both pointers are
  // null, so the caller's arrays stay untouched.
  ~VariableArrays() { ssh_free_name_value_arrays(count_, names_, values_); }
  // Takes ownership of both strings, which must be heap texts that ssh_xfree can free. Capacity
  // goes 0, 16, 32 and so on, and both arrays grow together so that one index serves both.
  void Append(char* name, char* value) {
    if (count_ == capacity_) {
      capacity_ = capacity_ ? capacity_ * 2 : 16;
      names_ = static_cast<char**>(ssh_xrealloc(names_, capacity_ * sizeof(char*)));
      values_ = static_cast<char**>(ssh_xrealloc(values_, capacity_ * sizeof(char*)));
    }
    names_[count_] = name;
    values_[count_] = value;
    ++count_;
  }
  // Hands the arrays over (they always exist, also when empty).
  int Release(char*** names, char*** values) {
    if (capacity_ == 0) {
      capacity_ = 16;
      names_ = static_cast<char**>(ssh_xcalloc(capacity_, sizeof(char*)));
      values_ = static_cast<char**>(ssh_xcalloc(capacity_, sizeof(char*)));
    }
    *names = names_;
    *values = values_;
    // The members are cleared so that the destructor does not free what the caller now owns.
    int count = count_;
    names_ = values_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    return count;
  }

 private:
  char** names_ = nullptr;
  char** values_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

// A line for messages: without its line break.
std::string Printable(const char* line) {
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

const char* SyntaxName(int syntax) {
  switch (syntax) {
    case SSH_CONFIG_SYNTAX_SSH: return "SSH";
    case SSH_CONFIG_SYNTAX_EGREP: return "EGREP";
    default: return "ZSH_FILEGLOB";
  }
}

// The state of reading one file.
struct Reader {
  // The strings are borrowed and must outlive the reader. heading_cb, when set, decides on
  // headings in place of instance.
  const char* filename = nullptr;
  const char* instance = nullptr;
  SshConfigHeadingCB heading_cb = nullptr;
  void* context = nullptr;
  int remove_quotes = 0;

  Regex metaconfig_line;
  Regex syntax_line;
  Regex version_line;

  int line_number = 0;
  // Goes false at the first line that ends the header and is not set again, so later "#" lines are
  // plain comments.
  bool metaconfig_parsing = true;
  bool version_seen = false;
  // Starts true, so pairs above the first heading apply to every instance.
  bool matching = true;
  // Version 1.0 with egrep syntax holds until the header says otherwise or Line falls back to the
  // old style.
  SshMetaConfig meta{1, 0, SSH_CONFIG_SYNTAX_EGREP};
  VariableArrays variables;

  void InvalidMetaconfig(const char* line) {
    ssh_warning("%s: Invalid metaconfig line (%d: %s)", filename, line_number,
                Printable(line).c_str());
    // Ends the header; what earlier header lines put in meta stays in force.
    metaconfig_parsing = false;
  }

  // A "#" line while the header is still being read.
  void MetaconfigLine(const char* line) {
    // The version counts only on the first physical line. "# VERSION 1.1" gives major 1 and minor
    // 1; a first comment line without a version ends the header at once.
    if (line_number == 1) {
      if (!ssh_regex_match_cstr(version_line.get(), line)) {
        SSH_DEBUG(3, ("Version not found on first line, assuming configuration to be old "
                      "style."));
        metaconfig_parsing = false;
        return;
      }
      int major = ssh_config_value_number(Submatch(version_line, 1).c_str());
      int minor = ssh_config_value_number(Submatch(version_line, 2).c_str());
      // "# VERSION 0.9" is refused here because the major number is below 1. version_seen stays
      // false, so the file is later read as old style.
      if (major < 1 || minor < 0) {
        SSH_DEBUG(3, ("%s: Invalid version number (%d.%d).", filename, major, minor));
        meta.version_major = 1;
        meta.version_minor = 0;
        InvalidMetaconfig(line);
        return;
      }
      meta.version_major = major;
      meta.version_minor = minor;
      version_seen = true;
      return;
    }
    if (!ssh_regex_match_cstr(metaconfig_line.get(), line)) {
      SSH_DEBUG(2, ("Metaconfig parsing stopped at line %d.", line_number));
      metaconfig_parsing = false;
      return;
    }
    SSH_DEBUG(4, ("Got metaconfig line `%s'.", Printable(line).c_str()));
    // Other well-formed header lines are passed over, and the header goes on.
    if (!ssh_regex_match_cstr(syntax_line.get(), line)) return;
    std::string word = Submatch(syntax_line, 1);
    int syntax;
    if (strcasecmp(word.c_str(), "ssh") == 0) {
      syntax = SSH_CONFIG_SYNTAX_SSH;
    } else if (strcasecmp(word.c_str(), "egrep") == 0) {
      syntax = SSH_CONFIG_SYNTAX_EGREP;
    } else if (strcasecmp(word.c_str(), "zsh_fileglob") == 0 ||
               strcasecmp(word.c_str(), "traditional") == 0) {
      syntax = SSH_CONFIG_SYNTAX_ZSH;
    } else {
      InvalidMetaconfig(line);
      return;
    }
    meta.regex_syntax = syntax;
    SSH_DEBUG(3, ("Metaconfig specifies regex style '%s'.", SyntaxName(syntax)));
  }

  // Decides whether the pairs up to the next heading count. Headings do not nest: each one
  // replaces the result of the one before.
  void Heading(std::string heading) {
    heading.pop_back();  // the ":"
    SSH_DEBUG(3, ("Found heading '%s'.", heading.c_str()));
    if (!instance && !heading_cb) {
      ssh_warning("%s: %d: File has heading '%s', even though headings (and configuration "
                  "options following them) in this file will never parsed.",
                  filename, line_number, heading.c_str());
      matching = false;
    } else if (heading_cb) {
      matching = heading_cb(heading.c_str(), &meta, context) != 0;
    } else {
      // The heading is compiled in the syntax known by now, which is why the header and the
      // old-style fallback must come first. A pattern that does not compile turns its section off.
      Regex pattern = Compile(heading.c_str(), meta.regex_syntax);
      if (!pattern) {
        ssh_warning("%s: %d: Illegal regex pattern '%s'.", filename, line_number,
                    heading.c_str());
        matching = false;
        return;
      }
      if (ssh_regex_match_cstr(pattern.get(), instance))
        SSH_DEBUG(3, ("'%s' matches (at least partially) with instance '%s'", heading.c_str(),
                      instance));
      // The pattern must cover the whole instance. In egrep syntax, "web" finds only part of
      // "web1" and the section is skipped, while "web.*" covers it.
      matching = ssh_regex_match_cstr_whole(pattern.get(), instance);
      if (!matching)
        SSH_DEBUG(3, ("'%s' didn't match instance '%s' completely", heading.c_str(),
                      instance));
    }
  }

  void Line(char* buffer) {
    // Blank lines count too, so line numbers in messages agree with the file.
    ++line_number;
    char* line = buffer;
    while (isspace(static_cast<unsigned char>(*line))) ++line;
    if (!*line) return;
    if (*line == '#') {
      // The line goes in untrimmed because the metaconfig pattern ends in a line break.
      if (metaconfig_parsing) MetaconfigLine(line);
      return;
    }
    metaconfig_parsing = false;
    // Trailing white space is cut in buffer, which line points into, so the heading test sees the
    // colon as the last character and values carry no line break.
    size_t len = std::strlen(buffer);
    while (len > 0 && isspace(static_cast<unsigned char>(buffer[len - 1]))) --len;
    buffer[len] = '\0';
    if (len == 1) return;
    // Without an accepted version the patterns are read as ZSH_FILEGLOB, even if a REGEX-SYNTAX
    // line chose another syntax. A file that states version 1.0 itself has version_seen set and
    // keeps its syntax.
    if (meta.version_major == 1 && meta.version_minor == 0 && !version_seen &&
        meta.regex_syntax != SSH_CONFIG_SYNTAX_ZSH) {
      SSH_DEBUG(5, ("Configuration file `%s' is old-style. (1.0)", filename));
      meta.regex_syntax = SSH_CONFIG_SYNTAX_ZSH;
    }
    // Headings are tested before pairs, so a pair whose value ends in a bare colon is taken as a
    // heading. With the value in quotes the last character is the quote, and the line stays a
    // pair.
    if (ssh_config_heading_end(line)) {
      Heading(line);
      return;
    }
    if (!matching) return;
    char* name;
    char* value;
    // A line that does not parse is warned about and dropped; it does not change the count or make
    // the read fail.
    if (ssh_config_parse_line_pair(buffer, &name, &value) != 0) {
      ssh_warning("%s: %d: parsing line failed.", filename, line_number);
      return;
    }
    if (remove_quotes) ssh_config_remove_quotes(value);
    variables.Append(name, value);
  }
};

}  // namespace

// Returns the number of pairs, or -1 when the file cannot be opened; names and values are then
// NULL and metaconfig is not written. A result of 0 still hands over two arrays, to be freed with
// ssh_free_name_value_arrays. The user must not be NULL here; ssh_config_read_file_ext supplies
// one where needed.
int ssh_config_read_variables_ext(SshUser user, const char* instance,
                                  SshConfigHeadingCB heading_cb, void* context,
                                  const char* filename, char*** names, char*** values,
                                  SshMetaConfig* metaconfig, int remove_quotes) {
  *names = nullptr;
  *values = nullptr;
  Reader reader;
  reader.filename = filename;
  reader.instance = instance;
  reader.heading_cb = heading_cb;
  reader.context = context;
  reader.remove_quotes = remove_quotes;
  reader.metaconfig_line = Compile("^(#[#~s]+[A:Z+0:9+~-]+~s.*)~n", SSH_CONFIG_SYNTAX_SSH);
  reader.syntax_line = Compile("^#[#~s]+REGEX-SYNTAX+~s+(~S+).*$", SSH_CONFIG_SYNTAX_SSH);
  reader.version_line = Compile("^#.*VERSION~s+(~d+)~.(~d+).*$", SSH_CONFIG_SYNTAX_SSH);
  SSH_ASSERT(reader.metaconfig_line && reader.syntax_line && reader.version_line);

  // Paired with ssh_userfile_uninit on both ways out, after the file is closed.
  ssh_userfile_init(ssh_user_name(user), ssh_user_uid(user), ssh_user_gid(user));
  SshUserFile file = filename ? ssh_userfile_open(filename, O_RDONLY, 0755) : nullptr;
  if (!file) {
    SSH_DEBUG(0, ("Unable to open %s", filename ? filename : "(null)"));
    ssh_userfile_uninit();
    return -1;
  }
  char buffer[SSH_USERFILE_LINE_MAX + 1];
  while (ssh_userfile_gets(buffer, sizeof buffer, file)) reader.Line(buffer);
  ssh_userfile_close(file);

  if (metaconfig) *metaconfig = reader.meta;
  ssh_userfile_uninit();
  return reader.variables.Release(names, values);
}

int ssh_config_read_variables(SshUser user, const char* instance, const char* filename,
                              char*** names, char*** values, SshMetaConfig* metaconfig,
                              int remove_quotes) {
  return ssh_config_read_variables_ext(user, instance, nullptr, nullptr, filename, names, values,
                                       metaconfig, remove_quotes);
}

// Frees the first count strings of each array, then the arrays, so count must be the number that
// came with them.
void ssh_free_name_value_arrays(int count, char** names, char** values) {
  for (int i = 0; i < count; ++i) {
    ssh_xfree(names[i]);
    ssh_xfree(values[i]);
  }
  ssh_xfree(names);
  ssh_xfree(values);
}

int ssh_config_parse_line_pair(const char* line, char** name, char** value) {
  *name = nullptr;
  *value = nullptr;
  // The name runs up to white space or "=", and the separator is either "=" with optional white
  // space or white space alone. "Port = 22" and "Port 22" both give "Port" and "22"; "Port" alone
  // fails. On success the caller owns both copies.
  Regex regex = Compile("^~s*([~S-=]+){~s*=~s*|~s+}(.*)$", SSH_CONFIG_SYNTAX_SSH);
  SSH_ASSERT(regex != nullptr);
  if (!line || !ssh_regex_match_cstr(regex.get(), line)) {
    SSH_DEBUG(4, ("Regex didn't match."));
    return 1;
  }
  std::string n = Submatch(regex, 1), v = Submatch(regex, 2);
  SSH_DEBUG(6, ("name: '%s', value: '%s'", n.c_str(), v.c_str()));
  *name = ssh_xstrdup(n.c_str());
  *value = ssh_xstrdup(v.c_str());
  return 0;
}

// Returns 1 when every pair was taken and 0 otherwise, also for a missing name or an unreadable
// file; ssh_config_set_parameter and ssh_config_parse_line use 0 for success instead.
int ssh_config_read_file_ext(SshUser user, SshConfig config, const char* instance,
                             SshConfigHeadingCB heading_cb, void* context, const char* filename,
                             uint32_t config_type) {
  if (!filename || !*filename) return 0;
  UserPtr own_user;
  if (!user) {
    own_user.reset(ssh_user_initialize(nullptr, false));
    user = own_user.get();
  }
  char** names;
  char** values;
  SshMetaConfig meta;
  int count = ssh_config_read_variables_ext(user, instance, heading_cb, context, filename, &names,
                                            &values, &meta, 1);
  if (count < 0) return 0;
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    // A refused pair does not stop the loop, so the record keeps the other settings even when the
    // result is 0.
    if (ssh_config_set_parameter(config, &meta, names[i], values[i], config_type) != 0)
      failed = true;
  }
  ssh_free_name_value_arrays(count, names, values);
  if (failed) {
    ssh_warning("Failed to parse some variables from config file '%s'.", filename);
    return 0;
  }
  SSH_DEBUG(2, ("Read %d params from config file.", count));
  return 1;
}

int ssh_config_read_file(SshUser user, SshConfig config, const char* instance,
                         const char* filename, uint32_t config_type) {
  return ssh_config_read_file_ext(user, config, instance, nullptr, nullptr, filename,
                                  config_type);
}

int ssh_config_parse_line(SshConfig config, const char* line, uint32_t config_type) {
  char* name;
  char* value;
  if (ssh_config_parse_line_pair(line, &name, &value) != 0) return 1;
  // A lone line has no header, so version 1.1 with egrep syntax is assumed. Quotes in the value
  // are passed on as they are, unlike in the file path.
  SshMetaConfig meta{1, 1, SSH_CONFIG_SYNTAX_EGREP};
  int result = ssh_config_set_parameter(config, &meta, name, value, config_type);
  ssh_xfree(name);
  ssh_xfree(value);
  return result;
}

// An unreadable or empty file leaves the previous banner_message in place.
void ssh_config_read_banner(SshConfig config) {
  static const size_t kMaxBanner = 32767;
  if (!config->BannerMessageFile) return;
  ssh_userfile_init(nullptr, 999, 999);
  SshUserFile file = ssh_userfile_open(config->BannerMessageFile, O_RDONLY, 0755);
  if (!file) {
    ssh_userfile_uninit();
    return;
  }
  std::string text;
  char line[1024];
  while (ssh_userfile_gets(line, sizeof line, file)) text += line;
  ssh_userfile_close(file);
  ssh_userfile_uninit();
  if (text.empty()) return;
  // The whole file is read first, and only the first 32767 bytes are kept.
  if (text.size() > kMaxBanner) text.resize(kMaxBanner);
  ssh_xfree(config->banner_message);
  config->banner_message = ssh_xstrdup(text.c_str());
}

// Only a colon in the last position counts: "host:" gives a pointer to it, "host:22" gives NULL.
// The text must be trimmed beforehand.
const char* ssh_config_heading_end(const char* text) {
  size_t len = text ? std::strlen(text) : 0;
  return len > 0 && text[len - 1] == ':' ? text + len - 1 : nullptr;
}

// Drops every double quote, not just an outer pair, so "a b"c becomes a bc. It works in place
// because out never runs ahead of in.
void ssh_config_remove_quotes(char* text) {
  if (!text) return;
  char* out = text;
  for (const char* in = text; *in; ++in)
    if (*in != '"') *out++ = *in;
  *out = '\0';
}
