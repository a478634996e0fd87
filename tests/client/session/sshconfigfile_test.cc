// The configuration-file reader: metaconfig lines, headings against an
// instance, the name/value forms, quotes, bad lines, and filling a record.
#include "client/session/sshconfigfile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/client/session/config_test_support.h"
#include "tests/fixtures/test_sshd.h"

namespace {

using configtest::Client;
using configtest::ConfigPtr;
using configtest::WarningRecorder;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One read of a configuration file: the reader's return value, the variables it found and the
// metaconfig it filled in. The pairs are copies, so they stay usable after the reader's own arrays
// are freed.
struct FileResult {
  int count = 0;
  Pairs pairs;
  // No case expects -9, so a field the reader left untouched fails the comparison instead of
  // passing by luck.
  SshMetaConfig meta{-9, -9, -9};
};

class ConfigFileTest : public ::testing::Test {
 protected:
  // The counter goes up on every call, so two texts written in one test get different files
  // (file1.conf, file2.conf). Tests that compare warnings keep the returned path, because the
  // messages begin with it.
  std::string Write(const std::string& text) {
    std::string path = dir_.file("file" + std::to_string(++files_) + ".conf");
    kvtest::WriteTextFile(path, text);
    return path;
  }

  // Writes the text to a new file and reads it back in one step. Without further arguments there
  // is no instance, quotes are removed and headings are not passed to a callback.
  FileResult Read(const std::string& text, const char* instance = nullptr, int quotes = 1,
                  SshConfigHeadingCB callback = nullptr, void* context = nullptr) {
    FileResult result;
    char** names = nullptr;
    char** values = nullptr;
    std::string path = Write(text);
    result.count = ssh_config_read_variables_ext(nullptr, instance, callback, context,
                                                 path.c_str(), &names, &values, &result.meta,
                                                 quotes);
    // A failed read returns a negative count, so the loop does not run and the arrays are not
    // freed. A count of 0 still goes through the free call.
    for (int i = 0; i < result.count; ++i) result.pairs.emplace_back(names[i], values[i]);
    if (result.count >= 0) ssh_free_name_value_arrays(result.count, names, values);
    return result;
  }

  kvtest::TempDir dir_;
  int files_ = 0;
};

// The first separator after the name decides the form. In "a=b=c" the first equals sign splits,
// which leaves "b=c" as the value. In "Name  value=x" the blanks already ended the name, so the
// later equals sign is part of the value. An empty value after "=" is accepted, but an empty name
// is not.
TEST(ConfigLinePair, TheThreeFormsAndTheFailures) {
  const struct {
    const char* line;
    int result;
    const char* name;
    const char* value;
  } cases[] = {
      {"Name=value", 0, "Name", "value"},
      {"Name = value", 0, "Name", "value"},
      {"Name value", 0, "Name", "value"},
      {"  Name\t  value with blanks", 0, "Name", "value with blanks"},
      {"Name=", 0, "Name", ""},
      {"a=b=c", 0, "a", "b=c"},
      {"Name  value=x", 0, "Name", "value=x"},
      {"Name", 1, nullptr, nullptr},
      {"=value", 1, nullptr, nullptr},
      {"", 1, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    char* name = nullptr;
    char* value = nullptr;
    EXPECT_EQ(c.result, ssh_config_parse_line_pair(c.line, &name, &value)) << c.line;
    if (c.result == 0) {
      EXPECT_STREQ(c.name, name) << c.line;
      EXPECT_STREQ(c.value, value) << c.line;
    } else {
      // A refused line must leave both pointers null, so a caller can't pick up half a pair.
      EXPECT_EQ(nullptr, name);
      EXPECT_EQ(nullptr, value);
    }
    ssh_xfree(name);
    ssh_xfree(value);
  }
}

TEST_F(ConfigFileTest, MetaconfigDecidesVersionAndSyntax) {
  const struct {
    const char* text;
    SshMetaConfig meta;
    size_t warnings;
  } cases[] = {
      // No version line: an old-style file, file-glob patterns.
      {"Port 22\n", {1, 0, SSH_CONFIG_SYNTAX_ZSH}, 0},
      {"# VERSION 1.1\nPort 22\n", {1, 1, SSH_CONFIG_SYNTAX_EGREP}, 0},
      {"# VERSION 1.1\n## REGEX-SYNTAX ssh\nPort 22\n", {1, 1, SSH_CONFIG_SYNTAX_SSH}, 0},
      // A plain comment ends the header; a later REGEX-SYNTAX is a comment.
      {"# VERSION 1.1\n# just a comment\n## REGEX-SYNTAX ssh\nPort 22\n",
       {1, 1, SSH_CONFIG_SYNTAX_EGREP}, 0},
      {"# VERSION 1.1\n## REGEX-SYNTAX ssh\n# plain words\n## REGEX-SYNTAX zsh_fileglob\nA b\n",
       {1, 1, SSH_CONFIG_SYNTAX_SSH}, 0},
      // A version line not on line 1 is only a metaconfig line.
      {"\n# VERSION 1.1\nPort 22\n", {1, 0, SSH_CONFIG_SYNTAX_ZSH}, 0},
      {"# comment first\n# VERSION 1.1\nPort 22\n", {1, 0, SSH_CONFIG_SYNTAX_ZSH}, 0},
      {"# VERSION 0.9\nPort 22\n", {1, 0, SSH_CONFIG_SYNTAX_ZSH}, 1},
      {"# VERSION 1.1\n## REGEX-SYNTAX perl\nPort 22\n", {1, 1, SSH_CONFIG_SYNTAX_EGREP}, 1},
      {"# VERSION 2.5\n## REGEX-SYNTAX Traditional\nPort 22\n", {2, 5, SSH_CONFIG_SYNTAX_ZSH}, 0},
      {"#VERSION 1.1\n", {1, 1, SSH_CONFIG_SYNTAX_EGREP}, 0},
      {"# VERSION 99999999999.1\n", {2147483647, 1, SSH_CONFIG_SYNTAX_EGREP}, 0},
  };
  for (const auto& c : cases) {
    // Each case has its own recorder, set up before the read, so the count holds only that file's
    // warnings.
    WarningRecorder warnings;
    FileResult r = Read(c.text);
    EXPECT_EQ(c.meta.version_major, r.meta.version_major) << c.text;
    EXPECT_EQ(c.meta.version_minor, r.meta.version_minor) << c.text;
    EXPECT_EQ(c.meta.regex_syntax, r.meta.regex_syntax) << c.text;
    EXPECT_EQ(c.warnings, warnings.warnings().size()) << c.text << warnings.Joined();
  }
}

// The message carries the path, the line number and the text of the line. The bad header is not
// fatal: the file simply yields 0 variables.
TEST_F(ConfigFileTest, InvalidVersionIsReportedWithFileAndLine) {
  WarningRecorder warnings;
  std::string path = Write("# VERSION 0.3\n");
  char** names;
  char** values;
  EXPECT_EQ(0, ssh_config_read_variables(nullptr, nullptr, path.c_str(), &names, &values,
                                         nullptr, 0));
  // Both pointers were declared without a value, so this call relies on the reader having set them
  // even though it found nothing.
  ssh_free_name_value_arrays(0, names, values);
  ASSERT_EQ(1u, warnings.warnings().size());
  EXPECT_EQ(path + ": Invalid metaconfig line (1: # VERSION 0.3)", warnings.warnings()[0]);
}

// Lines before the first heading apply to every instance, and each heading decides afresh for the
// lines up to the next one. A pattern has to match the whole instance name: "host" does not select
// "host1", so Narrow is left out, while "host.*" does. Blanks before a heading are allowed.
TEST_F(ConfigFileTest, HeadingsSelectLinesForTheInstance) {
  const char* egrep_file =
      "# VERSION 1.1\n"
      "Before 1\n"
      "host.*:\n"
      "Wide 2\n"
      "host:\n"
      "Narrow 3\n"
      "  host1:\n"
      "Exact 4\n";
  FileResult r = Read(egrep_file, "host1");
  EXPECT_EQ((Pairs{{"Before", "1"}, {"Wide", "2"}, {"Exact", "4"}}), r.pairs);

  // Old style: file globs.
  FileResult glob = Read("Before 1\nhost*:\nGlob 2\nh?st[0-9]:\nClass 3\nother*:\nNo 4\n",
                         "host1");
  EXPECT_EQ((Pairs{{"Before", "1"}, {"Glob", "2"}, {"Class", "3"}}), glob.pairs);

  // ssh syntax.
  FileResult ssh = Read("# VERSION 1.1\n## REGEX-SYNTAX ssh\nhost~d:\nDigit 1\nh{o|a}st.:\nAlt 2\n",
                        "host1");
  EXPECT_EQ((Pairs{{"Digit", "1"}, {"Alt", "2"}}), ssh.pairs);
}

// With neither an instance nor a callback nothing can match a heading, so everything after the
// first one is dropped. The warning gives the line of the heading, 3, and not that of the lost
// variable.
TEST_F(ConfigFileTest, HeadingsWithoutInstanceOrWithBadPatternsShutLinesOut) {
  WarningRecorder warnings;
  std::string path = Write("# VERSION 1.1\nA 1\nsome.host:\nB 2\n");
  char** names;
  char** values;
  int count = ssh_config_read_variables(nullptr, nullptr, path.c_str(), &names, &values, nullptr,
                                        1);
  ASSERT_EQ(1, count);
  EXPECT_STREQ("A", names[0]);
  ssh_free_name_value_arrays(count, names, values);
  ASSERT_EQ(1u, warnings.warnings().size());
  EXPECT_EQ(path + ": 3: File has heading 'some.host', even though headings (and configuration "
                   "options following them) in this file will never parsed.",
            warnings.warnings()[0]);

  // A pattern that does not compile counts as no match: B is dropped, but the next heading is
  // judged on its own and C gets in.
  WarningRecorder bad;
  FileResult r = Read("# VERSION 1.1\nA 1\n(unclosed:\nB 2\nhost.*:\nC 3\n", "host1");
  EXPECT_EQ((Pairs{{"A", "1"}, {"C", "3"}}), r.pairs);
  ASSERT_EQ(1u, bad.warnings().size());
  // Read keeps the path of its file to itself, so only the part after the file name is compared.
  EXPECT_NE(std::string::npos, bad.warnings()[0].find(": 3: Illegal regex pattern '(unclosed'."));
}

// The instance "ignored" matches none of the headings, so the lines that get through prove that
// the callback decides. It is asked again for a repeated heading, and the metaconfig it receives
// already holds the syntax from the header.
TEST_F(ConfigFileTest, AHeadingCallbackDecidesAndSeesTheMetaconfig) {
  struct Seen {
    std::vector<std::string> headings;
    int syntax = -1;
  } seen;
  // The lambda captures nothing so that it can convert to a plain function pointer. Its state
  // travels through the context argument instead.
  auto callback = [](const char* heading, const SshMetaConfig* meta, void* context) {
    Seen* s = static_cast<Seen*>(context);
    s->headings.push_back(heading);
    s->syntax = meta->regex_syntax;
    return std::string(heading) == "yes" ? 1 : 0;
  };
  FileResult r = Read("# VERSION 1.1\n## REGEX-SYNTAX ssh\nyes:\nA 1\nno:\nB 2\nyes:\nC 3\n",
                      "ignored", 1, callback, &seen);
  EXPECT_EQ((Pairs{{"A", "1"}, {"C", "3"}}), r.pairs);
  EXPECT_EQ((std::vector<std::string>{"yes", "no", "yes"}), seen.headings);
  EXPECT_EQ(SSH_CONFIG_SYNTAX_SSH, seen.syntax);
}

// The carriage return must not end up in the version line or in a value. Quotes go wherever they
// stand in the value, so say"hi"there becomes sayhithere, and blanks around an unquoted value are
// trimmed.
TEST_F(ConfigFileTest, QuotesCommentsBlankLinesAndCrlf) {
  const char* text =
      "# VERSION 1.1\r\n"
      "\r\n"
      "   # indented comment\r\n"
      "Quoted \"a b\"\r\n"
      "Inner say\"hi\"there\r\n"
      "Equals=  spaced value  \r\n";
  FileResult with = Read(text);
  EXPECT_EQ((Pairs{{"Quoted", "a b"}, {"Inner", "sayhithere"}, {"Equals", "spaced value"}}),
            with.pairs);
  // With quote removal off the quotes stay part of the value.
  FileResult without = Read(text, nullptr, 0);
  EXPECT_EQ("\"a b\"", without.pairs.at(0).second);
}

TEST_F(ConfigFileTest, BadLinesWarnWithTheirNumberAndReadingGoesOn) {
  WarningRecorder warnings;
  std::string path = Write("A 1\nlonely\nx\n   y\nB 2\n");
  char** names;
  char** values;
  int count = ssh_config_read_variables(nullptr, nullptr, path.c_str(), &names, &values, nullptr,
                                        1);
  ASSERT_EQ(2, count);
  EXPECT_STREQ("A", names[0]);
  EXPECT_STREQ("B", names[1]);
  ssh_free_name_value_arrays(count, names, values);
  // A one-character line in the first column is skipped without a word.
  EXPECT_EQ((std::vector<std::string>{path + ": 2: parsing line failed.",
                                      path + ": 4: parsing line failed."}),
            warnings.warnings());
}

// An overlong line is cut and its tail thrown away, not read as a further line. That is why the
// count is exactly 40 + 1 + 1 = 42 and "After" directly follows "Long".
TEST_F(ConfigFileTest, ManyVariablesAndOverlongLines) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "Name" + std::to_string(i) + " " + std::to_string(i) + "\n";
  text += "Long " + std::string(6000, 'v') + "\nAfter 1\n";
  FileResult r = Read(text);
  ASSERT_EQ(42, r.count);
  for (int i = 0; i < 40; ++i) EXPECT_EQ("Name" + std::to_string(i), r.pairs[i].first);
  // 4095 characters of the line are kept, and "Long " uses 5 of them, which leaves 4090 for the
  // value.
  EXPECT_EQ(4095u - 5u, r.pairs[40].second.size());
  EXPECT_EQ((std::pair<std::string, std::string>{"After", "1"}), r.pairs[41]);
}

TEST_F(ConfigFileTest, MissingFilesAndEmptyNames) {
  // The pointers start out non-null, so finding null afterwards proves that the failing read reset
  // them.
  char** names = reinterpret_cast<char**>(1);
  char** values = reinterpret_cast<char**>(1);
  EXPECT_EQ(-1, ssh_config_read_variables(nullptr, nullptr, dir_.file("none").c_str(), &names,
                                          &values, nullptr, 1));
  EXPECT_EQ(nullptr, names);
  EXPECT_EQ(nullptr, values);
  ConfigPtr config = Client();
  // Filling a record returns 1 for success and 0 for failure, the reverse of the line parsers,
  // which return 0 for a good line. A missing file, an empty name and a null name all give 0.
  EXPECT_EQ(0, ssh_config_read_file(nullptr, config.get(), nullptr, dir_.file("none").c_str(),
                                    SSH_CONFIG_TYPE_CLIENT));
  EXPECT_EQ(0, ssh_config_read_file(nullptr, config.get(), nullptr, "", SSH_CONFIG_TYPE_CLIENT));
  EXPECT_EQ(0, ssh_config_read_file(nullptr, config.get(), nullptr, nullptr,
                                    SSH_CONFIG_TYPE_CLIENT));
}

// Each pair goes through the keyword setters, so the record ends up with parsed values: the quotes
// around the host are gone, "ask" is stored as 2 and the list is split at its comma.
TEST_F(ConfigFileTest, FillingARecordSetsEveryGoodVariable) {
  ConfigPtr good = Client();
  std::string path = Write(
      "# VERSION 1.1\n"
      "Port 2222\n"
      "Host \"server.example\"\n"
      "StrictHostkeyChecking ask\n"
      "AllowedAuthentications password,publickey\n"
      "LocalForward socks/1080\n");
  EXPECT_EQ(1, ssh_config_read_file(nullptr, good.get(), nullptr, path.c_str(),
                                    SSH_CONFIG_TYPE_CLIENT));
  EXPECT_STREQ("2222", good->Port);
  EXPECT_STREQ("server.example", good->Host);
  EXPECT_EQ(2, good->StrictHostkeyChecking);
  EXPECT_EQ((std::vector<std::string>{"password", "publickey"}),
            configtest::Texts(good->allowed_authentications));
  EXPECT_EQ("socks " SSH_CONFIG_ANY_ADDRESS " 1080 dynamic dynamic",
            configtest::Describe(good->LocalForward));

  // One bad line makes the whole call return 0, yet the good lines are kept: User is set although
  // the port before it was refused, and Port still has its default of 22. A last warning names the
  // file after those for the single lines.
  ConfigPtr partly = Client();
  WarningRecorder warnings;
  std::string bad = Write("Port 0\nUser ann\nBogus 1\n");
  EXPECT_EQ(0, ssh_config_read_file(nullptr, partly.get(), nullptr, bad.c_str(),
                                    SSH_CONFIG_TYPE_CLIENT));
  EXPECT_STREQ("ann", partly->User);
  EXPECT_STREQ("22", partly->Port);
  EXPECT_EQ((std::vector<std::string>{
                "Ignoring illegal port number 0",
                "Unrecognized configuration parameter 'Bogus'.",
                "Failed to parse some variables from config file '" + bad + "'."}),
            warnings.warnings());
}

// The syntax is stored with each pattern because the record outlives the reading of the file, and
// its header is gone by the time the pattern is matched.
TEST_F(ConfigFileTest, PatternsRememberTheSyntaxOfTheirFile) {
  ConfigPtr server = configtest::Server();
  std::string path = Write("# VERSION 1.1\n## REGEX-SYNTAX ssh\nAllowHosts a~d\n");
  EXPECT_EQ(1, ssh_config_read_file(nullptr, server.get(), nullptr, path.c_str(),
                                    SSH_CONFIG_TYPE_SERVER));
  std::vector<SshPatternHolderRec*> holders =
      configtest::Objects<SshPatternHolderRec>(server->AllowHosts);
  ASSERT_EQ(1u, holders.size());
  EXPECT_EQ(SSH_CONFIG_SYNTAX_SSH, holders[0]->regex_syntax);
}

TEST_F(ConfigFileTest, SingleLinesAndTheBanner) {
  ConfigPtr config = Client();
  EXPECT_EQ(0, ssh_config_parse_line(config.get(), "Port 2200", SSH_CONFIG_TYPE_CLIENT));
  EXPECT_STREQ("2200", config->Port);
  EXPECT_EQ(1, ssh_config_parse_line(config.get(), "Port", SSH_CONFIG_TYPE_CLIENT));

  ConfigPtr server = configtest::Server();
  // The field holds an allocated string, so the old one is freed before a new copy takes its
  // place.
  ssh_xfree(server->BannerMessageFile);
  server->BannerMessageFile = ssh_xstrdup(dir_.file("absent").c_str());
  ssh_config_read_banner(server.get());
  EXPECT_EQ(nullptr, server->banner_message);

  ssh_xfree(server->BannerMessageFile);
  server->BannerMessageFile = ssh_xstrdup(Write("Welcome\nto the host\n").c_str());
  ssh_config_read_banner(server.get());
  EXPECT_STREQ("Welcome\nto the host\n", server->banner_message);

  // 500 lines of 100 characters make 50000 bytes, of which the banner keeps the first 32767. The
  // cut ignores line ends.
  std::string big;
  for (int i = 0; i < 500; ++i) big += std::string(99, 'b') + "\n";
  ssh_xfree(server->BannerMessageFile);
  server->BannerMessageFile = ssh_xstrdup(Write(big).c_str());
  ssh_config_read_banner(server.get());
  EXPECT_EQ(big.substr(0, 32767), server->banner_message);
}

// The result points at the colon itself, index 4 in "host:", or is null when there is none. Quote
// removal works in place, which is why its text is a writable array and not a literal.
TEST(ConfigFileHelpers, HeadingEndAndQuoteRemoval) {
  EXPECT_EQ(nullptr, ssh_config_heading_end("host"));
  EXPECT_EQ(nullptr, ssh_config_heading_end(""));
  const char* text = "host:";
  EXPECT_EQ(text + 4, ssh_config_heading_end(text));
  char quoted[] = "\"a\"b\"\"";
  ssh_config_remove_quotes(quoted);
  EXPECT_STREQ("ab", quoted);
}

}  // namespace
