// Option parsing: the getopt rules, missing arguments reported through the
// state, and restarting.
#include "qsh32/util/sshgetopt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the parser over args (argv[0] added) and records each result as
// "letter", "letter=arg", "letter!" (argument missing) or "?letter";
// then "|" and the remaining arguments.
std::string Parse(const std::vector<std::string>& args, const char* ostr,
                  SshGetOptData data = nullptr) {
  std::vector<std::string> words{"prog"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside words, so words must not grow or change after this.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // The parser is given data itself, null included, so the null path is really exercised. This
  // pointer just names the state to read the results from, which is the shared one when data is
  // null.
  SshGetOptData d = data ? data : &ssh_getopt_default_data;
  std::string out;
  int c;
  while ((c = ssh_getopt(static_cast<int>(words.size()), argv.data(), ostr, data)) !=
         SSH_GETOPT_EOF) {
    if (!out.empty()) out += " ";
    if (c == '?') {
      // For a rejected letter the result is '?', and the letter itself is found in opt.
      out += "?" + std::string(1, static_cast<char>(d->opt));
    } else {
      out += static_cast<char>(c);
      // The argument is read just when val says there is one. An -h at the end of the words
      // therefore prints as h! with no equals sign.
      if (d->val) out += "=" + std::string(d->arg);
      if (d->miss_arg) out += "!";
    }
  }
  out += " |";
  for (int i = d->ind; i < static_cast<int>(words.size()); ++i) out += " " + words[i];
  return out;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  // Written in the notation of Parse. The option string used with this table gives h, p, u and C
  // an argument, while f and r are plain flags.
  const char* expected;
};

const Case kCases[] = {
    {"no arguments", {}, " |"},
    {"flags", {"-f", "-r"}, "f r |"},
    {"clustered flags", {"-fr"}, "f r |"},
    {"argument in the next word", {"-h", "host", "-p", "22"}, "h=host p=22 |"},
    {"argument in the same word", {"-hhost", "-uuser"}, "h=host u=user |"},
    {"argument after clustered flags", {"-frhhost"}, "f r h=host |"},
    {"missing argument at the end", {"-f", "-h"}, "f h! |"},
    {"next word is taken even when it looks like an option", {"-h", "-f"}, "h=-f |"},
    {"unknown letter", {"-x", "-f"}, "?x f |"},
    {"unknown letter inside a cluster", {"-fxr"}, "f ?x r |"},
    {"colon is never an option", {"-:"}, "?: |"},
    {"double dash ends the options", {"-f", "--", "-r"}, "f | -r"},
    {"first non-option ends the options", {"-f", "profile.ssh", "-r"}, "f | profile.ssh -r"},
    {"a lone dash is an argument", {"-", "-f"}, " | - -f"},
    {"trailing mode word", {"-C", "work", "/f"}, "C=work | /f"},
};

TEST(GetOpt, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SshGetOptDataStruct data;
    ssh_getopt_init_data(&data);
    EXPECT_EQ(c.expected, Parse(c.args, "h:p:u:frC:", &data));
  }
}

TEST(GetOpt, SharedStateRestartsOnReset) {
  ssh_getopt_init_data(&ssh_getopt_default_data);
  EXPECT_EQ("f h=x | rest", Parse({"-f", "-h", "x", "rest"}, "fh:"));
  // Index of the first word not consumed: prog is 0, -f is 1, -h is 2, x is 3 and rest is 4.
  EXPECT_EQ(4, ssh_optind);
  // Without a reset the parser stays at the end.
  EXPECT_EQ(" | rest", Parse({"-f", "-h", "x", "rest"}, "fh:"));
  // Makes the next call start again at the first argument of whatever words it is given.
  ssh_optreset = 1;
  EXPECT_EQ("h=y f |", Parse({"-hy", "-f"}, "fh:"));
  // A reset in the middle of a cluster starts over cleanly.
  ssh_optreset = 1;
  std::vector<std::string> words{"prog", "-ff", "-h", "z"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  EXPECT_EQ('f', ssh_getopt(4, argv.data(), "fh:", nullptr));
  ssh_optreset = 1;
  // The first call stopped inside -ff. Had the reset kept that position, this would return the
  // second f and the next call would already give h; two more f results prove the word was started
  // afresh.
  EXPECT_EQ('f', ssh_getopt(4, argv.data(), "fh:", nullptr));
  EXPECT_EQ('f', ssh_getopt(4, argv.data(), "fh:", nullptr));
  EXPECT_EQ('h', ssh_getopt(4, argv.data(), "fh:", nullptr));
  EXPECT_EQ(1, ssh_optval);
  EXPECT_STREQ("z", ssh_optarg);
  EXPECT_EQ(SSH_GETOPT_EOF, ssh_getopt(4, argv.data(), "fh:", nullptr));
}

}  // namespace
