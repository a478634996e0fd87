// The compiled string table, its "%s" filler, and the build tool that
// compiles it.
#include "client/res/resstrings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fixtures/program_path.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// Checks string resources from both ends: the table linked into the program, and the generator run
// as a separate process on small files written for each case. LoadResString supplies decoded text
// with its conversions still in place, and FillResString then replaces those it supports. The
// generator tests compare the exit status and look for a fragment of the output file or of the
// messages, so the rest of the generated source may change freely.
TEST(ResStrings, TextsByIdAndEmptyForUnknownIds) {
  // Unknown ids are tried on both sides of the known ones: 33209 follows the known 33208, and
  // 70000 no longer fits in 16 bits, where it would wrap to 4464.
  const struct {
    unsigned int id;
    const char* text;
  } cases[] = {
      {33208, "Error"},
      {57344, "Kelvarin SSH Client"},
      {33185, "Help Not Found"},
      {33186, "Local help files have not been installed."},
      {0, ""},
      {1, ""},
      {33209, ""},
      {65535, ""},
      {70000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadResString(c.id), c.text) << c.id;
}

TEST(ResStrings, EscapesOfTheDataFileAreDecoded) {
  std::string text = LoadResString(33306);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. %X
  // and %s must still be there, since loading does not fill them.
  EXPECT_EQ(text.rfind("Error %X launching HTML Help engine with file \n\"%s\".\n\nYour system", 0),
            0u);
  EXPECT_NE(text.find("won't be launched.\n\nWould you like"), std::string::npos);
  EXPECT_EQ(text.back(), '?');
}

TEST(ResStringFiller, FillsOnlyStringConversions) {
  // A conversion that is not filled uses up no argument: in "%d and %s" the single word goes to
  // %s. When the arguments run out, %s becomes empty, and a precision cuts the text, so %.3s turns
  // abcdef into abc.
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"key \"%s\" of %s", {"id_rsa", "me"}, "key \"id_rsa\" of me"},
      {"%.3s|%s", {"abcdef", "x"}, "abc|x"},
      {"100%% %s", {"done"}, "100% done"},
      {"%d and %s", {"word"}, "%d and word"},
      {"%s %s", {"only"}, "only "},
      {"host %s", {"%s%n%x"}, "host %s%n%x"},  // arguments are never formats
      {"trailing %", {}, "trailing %"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    // The braced lists have a fixed length, so the vector's size selects the call. The default
    // branch reads two arguments, so a row may not hold more than that.
    switch (c.args.size()) {
      case 0: out = FillResString(c.text, {}); break;
      case 1: out = FillResString(c.text, {c.args[0]}); break;
      default: out = FillResString(c.text, {c.args[0], c.args[1]}); break;
    }
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ResStringFiller, NumbersFillTheirOwnConversionAndTheTextOnes) {
  // Numbers and texts are taken in order, but a text is held back from %d and stays available for
  // the next %s. In "%5d %ld %d" the first two are copied unchanged and consume nothing, so %d
  // receives 1.
  const struct {
    const char* name;
    std::string filled;
    const char* expected;
  } cases[] = {
      {"mixed fields", FillResString("tunnel %d:%s:%d", {8080, "db.internal", 5432}),
       "tunnel 8080:db.internal:5432"},
      {"a long number", FillResString("too large (%d bytes)", {3000001LL}),
       "too large (3000001 bytes)"},
      {"negative", FillResString("%d", {-7}), "-7"},
      {"a number as text", FillResString("%s|%.2s", {42, 12345u}), "42|12"},
      {"a text never fills %d", FillResString("%d and %s", {"8080"}), "%d and 8080"},
      {"only the plain %d", FillResString("%5d %ld %d", {1, 2}), "%5d %ld 1"},
      {"no number left", FillResString("Forward%d", {}), "Forward%d"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filled, c.expected) << c.name;
}

// The generator sits in the build tree at cmake/resgen, three levels above
// this test program (tests/client/res).
std::string Generator() {
  std::string path = kvtest::ProgramFolder();
  // Without this return an empty folder would yield a path starting at the file system root.
  if (path.empty()) return std::string();
  // Each turn drops one folder, so /b/tests/client/res becomes /b.
  for (int i = 0; i < 3; ++i) path = path.substr(0, path.rfind('/'));
  return path + "/cmake/resgen/kv_strtable_gen";
}

struct GeneratorCase {
  const char* name;
  const char* input;
  int status;
  const char* expected;  // in the output file (status 0) or the messages
};

TEST(StringTableGenerator, AcceptsTheFormatAndStopsOnEveryMalformedLine) {
  const std::string generator = Generator();
  ASSERT_EQ(access(generator.c_str(), X_OK), 0) << generator;
  // Control characters are written as three-digit octal, which cannot absorb the next character:
  // \011b is a tab and a b, while \x9b would be one character. The \r before the line end is
  // dropped, not taken as text. 65536 is the first id above the 16-bit range.
  const GeneratorCase cases[] = {
      {"escapes", "# comment\n\n7\ta\\tb \"q\" \\\\ \\x41\\n?\r\n", 0,
       "{7, \"a\\011b \\\"q\\\" \\\\ A\\012\\?\"}"},
      {"sorted", "9\tnine\n3\tthree\n", 0, "{3, \"three\"},\n    {9, \"nine\"}"},
      {"empty text", "5\t\n", 0, "{5, \"\"}"},
      {"duplicate", "5\ta\n6\tb\n5\tc\n", 1, "strings.txt:3: id 5 already defined in "},
      {"unknown escape", "5\tbad \\q\n", 1, "strings.txt:1: unknown escape \\q"},
      {"lone backslash", "5\tend\\\n", 1, "strings.txt:1: text ends with a lone backslash"},
      {"short hex", "5\t\\x4\n", 1, "strings.txt:1: \\x needs two hexadecimal digits"},
      {"nul", "5\t\\x00\n", 1, "strings.txt:1: \\x00 is not allowed"},
      {"raw tab", "5\ta\tb\n", 1, "strings.txt:1: raw control character"},
      {"no tab", "5 text\n", 1, "strings.txt:1: expected"},
      {"big id", "65536\ttext\n", 1, "strings.txt:1: the id must be"},
      {"signed id", "-5\ttext\n", 1, "strings.txt:1: the id must be"},
  };
  for (const GeneratorCase& c : cases) {
    // A new folder for each case keeps an earlier out.cc from deciding the checks on whether the
    // file exists.
    kvtest::TempDir dir;
    kvtest::WriteTextFile(dir.file("strings.txt"), c.input);
    kvtest::CommandResult result =
        kvtest::RunCommand({generator, dir.file("strings.txt"), dir.file("out.cc")});
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.output;
    if (c.status == 0) {
      EXPECT_NE(kvtest::ReadTextFile(dir.file("out.cc")).find(c.expected), std::string::npos)
          << c.name << ":\n" << kvtest::ReadTextFile(dir.file("out.cc"));
    } else {
      EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.name << ": "
                                                                    << result.output;
      // A rejected input must leave no output file, which a build could otherwise take for a
      // finished table.
      EXPECT_NE(access(dir.file("out.cc").c_str(), F_OK), 0) << c.name;
    }
  }
}

TEST(StringTableGenerator, JoinsSeveralFilesAndRefusesAnIdDefinedInTwo) {
  const std::string generator = Generator();
  kvtest::TempDir dir;
  kvtest::WriteTextFile(dir.file("strings.txt"), "9\tnine\n");
  kvtest::WriteTextFile(dir.file("strings_more.txt"), "3\tthree\n");
  kvtest::CommandResult joined = kvtest::RunCommand(
      {generator, dir.file("strings.txt"), dir.file("strings_more.txt"), dir.file("out.cc")});
  ASSERT_EQ(joined.status, 0) << joined.output;
  // The order runs across the inputs: 3 from the second file comes before 9 from the first.
  EXPECT_NE(kvtest::ReadTextFile(dir.file("out.cc")).find("{3, \"three\"},\n    {9, \"nine\"}"),
            std::string::npos);

  kvtest::WriteTextFile(dir.file("strings_more.txt"), "3\tthree\n9\tagain\n");
  // The output gets a new name because out.cc exists from the successful run and would defeat the
  // final check.
  kvtest::CommandResult twice = kvtest::RunCommand(
      {generator, dir.file("strings.txt"), dir.file("strings_more.txt"), dir.file("out2.cc")});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.output.find("strings_more.txt:2: id 9 already defined in " +
                              dir.file("strings.txt") + ":1"),
            std::string::npos)
      << twice.output;
  EXPECT_NE(access(dir.file("out2.cc").c_str(), F_OK), 0);
}

}  // namespace
