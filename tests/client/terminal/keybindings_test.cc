// Key-binding files: the line grammar, the file reader and writer, the
// modifier text handed to the engine, and the actions the keymap editor
// offers.
#include "client/terminal/keybindings.h"

#include <gtest/gtest.h>

#include <string>

#include "qsh32/term/term.h"
#include "qsh32/util/sshfileio.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/term/term_model.h"

namespace {

// One line of a keymap file and what the parser must give for it. `result` and `record` are
// separate because a line can be understood and still yield no binding: an empty line or a `#`
// comment has result 1 and no record. `key`, `flags` and `action` are compared only when `record`
// is true; without a record the action text must come back empty whatever the row says.
struct LineCase {
  const char* line;
  int result;
  bool record;
  int key;
  int flags;
  const char* action;
};

// The fixture holds no state, since each row is a test of its own and one failing row does not
// hide the others.
class KeymapLine : public ::testing::TestWithParam<LineCase> {};

// Both outputs start with values the parser must overwrite. A row without a record fails if the
// old pointer or the old text is still there afterwards.
TEST_P(KeymapLine, ParsesAsTheFormatSays) {
  const LineCase& c = GetParam();
  // This is not a real object, only a pointer that is not null. The parser has to store null
  // itself when a line gives no record.
  KeyBinding* binding = reinterpret_cast<KeyBinding*>(1);
  std::string action = "stale";
  EXPECT_EQ(c.result, ParseKeymapLine(c.line, &binding, &action)) << c.line;
  // A fatal check, because the code below reads and deletes the record. If a line without a record
  // left the pointer as it was, the test must end here, before `delete` gets an address that was
  // never allocated.
  ASSERT_EQ(c.record, binding != nullptr) << c.line;
  if (binding) {
    EXPECT_EQ(c.key, binding->key) << c.line;
    EXPECT_EQ(c.flags, binding->flags) << c.line;
    // The parser hands the action back as text and leaves the command number at zero.
    EXPECT_EQ(0, binding->command);
    EXPECT_EQ(c.action, action) << c.line;
    // The record belongs to the caller once the parser has returned it, so each successful parse
    // needs its own delete.
    delete binding;
  } else {
    EXPECT_EQ("", action) << c.line;
  }
}

// The flags add up from 0x01, which each record here has, 0x04 for Shift, 0x08 for Control and
// 0x10 for Alt, so all three give 0x1D. Only a plus sign with the exact word counts: `65-Shift`
// and `112+control` both stay at 0x01. Key names ignore letter case, modifier words do not. A
// number that does not fit in 16 bits, such as 65536, is refused, not cut down to its low bits.
INSTANTIATE_TEST_SUITE_P(
    Table, KeymapLine,
    ::testing::Values(
        LineCase{"", 1, false, 0, 0, ""},
        LineCase{"# Tervalo Keymap File (do not delete or modify this line)", 1, false, 0, 0, ""},
        LineCase{"#VK_F1 = \"redraw()\"", 1, false, 0, 0, ""},
        LineCase{"VK_F1 = \"redraw()\"", 1, true, 0x70, 0x01, "redraw()"},
        LineCase{"vk_f5+Alt+Shift+Control = \"scroll-back(5,page)\"", 1, true, 0x74, 0x1D,
                 "scroll-back(5,page)"},
        LineCase{"VK_PRIOR+Shift = \"scroll-back(1,page)\"", 1, true, 0x21, 0x05,
                 "scroll-back(1,page)"},
        LineCase{"  Vk_Home  +Control=  \"string(x)\"  ", 1, true, 0x24, 0x09, "string(x)"},
        // The key by number; modifiers are case-sensitive and only count
        // before the equals sign.
        LineCase{"112+control = \"redraw()\"", 1, true, 112, 0x01, "redraw()"},
        LineCase{"112 = \"string(+Alt)\"", 1, true, 112, 0x01, "string(+Alt)"},
        LineCase{"65-Shift = x", 1, true, 65, 0x01, "x"},
        // Quotes go at both ends only; an empty action is still a record.
        LineCase{"VK_F2 = \"\"\"string(\"a\")\"\"", 1, true, 0x71, 0x01, "string(\"a\")"},
        LineCase{"VK_F2 =", 1, true, 0x71, 0x01, ""},
        // The same binding however the key, the spaces and the quotes are
        // written.
        LineCase{"VK_F5 = \"string(one)\"", 1, true, 0x74, 0x01, "string(one)"},
        LineCase{"vk_f5=string(one)", 1, true, 0x74, 0x01, "string(one)"},
        LineCase{"vK_F5   =   \"string(one)", 1, true, 0x74, 0x01, "string(one)"},
        LineCase{"116 = string(one)", 1, true, 0x74, 0x01, "string(one)"},
        // Lower-case modifier words set nothing; the order of the words
        // does not matter.
        LineCase{"VK_F6+alt+shift+control = \"redraw()\"", 1, true, 0x75, 0x01, "redraw()"},
        LineCase{"VK_F6+Control+Shift+Alt = \"redraw()\"", 1, true, 0x75, 0x1D, "redraw()"},
        // Not understood.
        LineCase{"VK_F1 \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"    ", 0, false, 0, 0, ""},  // only spaces: no equals sign
        LineCase{"VK_NOSUCHKEY = \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"= \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"  +Alt = \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"65536 = \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"99999999999999999999 = \"redraw()\"", 0, false, 0, 0, ""}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
      // The name uses the row's index because the lines themselves hold blanks, quotes and signs,
      // which are not allowed in a gtest name. A new row put in the middle renumbers the ones
      // after it.
      return "line" + std::to_string(info.index);
    });

// All three modifiers are named each time, in the order Alt, Shift, Control, with a minus for a
// flag that is not set. The virtual-key flag adds no word of its own, so 0x01 alone gives three
// minus signs. The last test of this file passes text of this form to the engine.
TEST(KeymapModifierText, NamesEachFlagWithItsSign) {
  EXPECT_EQ("-Alt-Shift-Control", KeyBindingModifierText(KEYBINDING_VIRTKEY));
  EXPECT_EQ("-Alt+Shift-Control", KeyBindingModifierText(KEYBINDING_VIRTKEY | KEYBINDING_SHIFT));
  EXPECT_EQ("+Alt-Shift+Control",
            KeyBindingModifierText(KEYBINDING_VIRTKEY | KEYBINDING_ALT | KEYBINDING_CONTROL));
  EXPECT_EQ("+Alt+Shift+Control", KeyBindingModifierText(0x1D));
}

// Four lines follow the header and two become entries. The F2 line is well formed, and the line
// parser gives a record for an empty action, but the file reader drops it. The garbage line sets
// `bad_lines` and does not stop the reading, so F3 after it is still taken.
TEST(KeymapFile, TakesBindingsWithActionsAndReportsBadLines) {
  std::string text = std::string(kKeymapFileHeader) +
                     "VK_F1 = \"redraw()\"\r\n"
                     "VK_F2 = \"\"\r\n"
                     "garbage line\r\n"
                     "VK_F3+Shift = \"string(a\rb)\"";  // last line without CR LF
  KeymapFileResult r = ReadKeymapText(text.data(), text.size());
  EXPECT_TRUE(r.header_ok);
  EXPECT_TRUE(r.bad_lines);
  // One bad line is enough for the warning, even with a good header.
  EXPECT_TRUE(KeymapFileNeedsWarning(r));
  // Fatal, since the lines below index both entries.
  ASSERT_EQ(2u, r.entries.size());
  EXPECT_EQ(0x70, r.entries[0].binding.key);
  EXPECT_EQ("redraw()", r.entries[0].action);
  EXPECT_EQ(0x72, r.entries[1].binding.key);
  EXPECT_EQ(KEYBINDING_VIRTKEY | KEYBINDING_SHIFT, r.entries[1].binding.flags);
  EXPECT_EQ("string(a\rb)", r.entries[1].action);  // a lone CR ends no line
}

// One whole file as text. `warning` is the answer of KeymapFileNeedsWarning, which is also true
// when the header is not accepted, so it is more than a flag for bad lines.
struct FileCase {
  const char* name;
  std::string text;
  bool header_ok;
  bool warning;
  std::vector<std::string> actions;  // of the bindings taken, in order
};

// An empty line is accepted, while a line of three spaces counts as not understood. The header
// must be the very first line and match in letter case; otherwise no binding is taken, however
// good the lines after it are. The header may also end the file without a line end.
TEST(KeymapFile, LinesEndAtCrLfOrABareLfAndBadLinesAreSkipped) {
  // The header line is written out without a line end, so that each case can choose its own. The
  // constant kKeymapFileHeader cannot serve here, as it already carries CR LF and an empty line.
  const std::string h = "# Tervalo Keymap File (do not delete or modify this line)";
  const FileCase cases[] = {
      {"CR LF", h + "\r\n\r\nVK_F1 = \"a()\"\r\nVK_F2 = \"b()\"\r\n", true, false, {"a()", "b()"}},
      {"LF only", h + "\n\nVK_F1 = \"a()\"\nVK_F2 = \"b()\"\n", true, false, {"a()", "b()"}},
      {"mixed, last line bare",
       h + "\n\r\nVK_F1 = \"a()\"\nVK_F2 = \"b()\"",
       true,
       false,
       {"a()", "b()"}},
      {"unknown key skipped, next line read",
       h + "\r\n\r\nVK_NOSUCH = \"a()\"\r\nVK_F2 = \"b()\"\r\n",
       true,
       true,
       {"b()"}},
      {"a line of spaces is not understood", h + "\n   \nVK_F2 = \"b()\"\n", true, true, {"b()"}},
      {"blank line before the header", "\r\n" + h + "\r\nVK_F1 = \"a()\"\r\n", false, true, {}},
      {"header in other letter case",
       "# tervalo keymap file (do not delete or modify this line)\r\nVK_F1 = \"a()\"\r\n",
       false,
       true,
       {}},
      {"header only", h, true, false, {}},
      {"empty file", "", false, true, {}},
  };
  for (const FileCase& c : cases) {
    KeymapFileResult r = ReadKeymapText(c.text.data(), c.text.size());
    EXPECT_EQ(c.header_ok, r.header_ok) << c.name;
    EXPECT_EQ(c.warning, KeymapFileNeedsWarning(r)) << c.name;
    // The actions are gathered first and compared as one list, which checks their number and order
    // together and shows both lists when they differ.
    std::vector<std::string> actions;
    for (const KeymapFileEntry& e : r.entries) actions.push_back(e.action);
    EXPECT_EQ(c.actions, actions) << c.name;
  }
}

// A binding with its two written forms: `line` as stored in the file, CR LF included, and `shown`
// as presented to the user. The same row is used backwards too, as the line must parse to the
// flags, key and action it was made from.
struct WriteCase {
  uint8_t flags;
  uint16_t key;
  const char* action;
  const char* line;
  const char* shown;  // the Key column
};

// The two forms differ in order. The file puts the key first and then Alt, Shift, Control; the
// shown text puts Ctrl, Shift, Alt first and then the key without `VK_`. Flags 0x1D with key 0x21
// thus give `VK_PRIOR+Alt+Shift+Control` and `Ctrl+Shift+Alt+PRIOR`. A key without a name is
// written in decimal in both, so 0x07 becomes `7`.
TEST(KeymapWriter, WritesModifiersInOneOrderAndNamesInUpperCase) {
  const WriteCase cases[] = {
      {0x01, 0x74, "string(one)", "VK_F5 = \"string(one)\"\r\n", "F5"},
      {0x09, 0x75, "set-reverse-video(On)", "VK_F6+Control = \"set-reverse-video(On)\"\r\n",
       "Ctrl+F6"},
      {0x1D, 0x21, "scroll-back(1,page)",
       "VK_PRIOR+Alt+Shift+Control = \"scroll-back(1,page)\"\r\n", "Ctrl+Shift+Alt+PRIOR"},
      {0x05, 0x60, "redraw()", "VK_NUMPAD0+Shift = \"redraw()\"\r\n", "Shift+NUMPAD0"},
      {0x11, 0xBA, "x", "VK_OEM_1+Alt = \"x\"\r\n", "Alt+OEM_1"},
      {0x01, 0x41, "string(a)", "VK_A = \"string(a)\"\r\n", "A"},
      // A code the engine has no name for is written as a number.
      {0x01, 0x07, "redraw()", "7 = \"redraw()\"\r\n", "7"},
      {0x0D, 500, "redraw()", "500+Shift+Control = \"redraw()\"\r\n", "Ctrl+Shift+500"},
  };
  for (const WriteCase& c : cases) {
    KeyBinding b{c.flags, c.key, 0};
    EXPECT_EQ(c.line, FormatKeymapLine(b, c.action)) << c.line;
    EXPECT_EQ(c.shown, KeyBindingText(b)) << c.line;
    // Read back, the line gives the same record and action.
    std::string line = c.line;
    KeyBinding* read = nullptr;
    std::string action;
    // The parser takes a single line without its end, so the two characters CR LF are cut off
    // first.
    ASSERT_EQ(1, ParseKeymapLine(line.substr(0, line.size() - 2), &read, &action)) << c.line;
    // Needed beside the result check, because a comment or an empty line also returns 1 but leaves
    // no record.
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(c.flags, read->flags) << c.line;
    EXPECT_EQ(c.key, read->key) << c.line;
    EXPECT_EQ(c.action, action) << c.line;
    delete read;
  }
}

// The input mixes line ends, letter case, key numbers, missing quotes and modifier order, and the
// writer brings them all to one form. For example `  117 +Shift` comes out as `VK_F6+Shift`, since
// 117 is 0x75. The entries keep their order, but the comment line is lost: a file that is read and
// saved again does not keep its comments.
TEST(KeymapWriter, AFileReadAndWrittenKeepsItsBindingsInNormalForm) {
  std::string in = std::string(kKeymapFileHeader) +
                   "# a comment goes\n"
                   "vk_f5+Control+Alt= string(one)\n"
                   "  117 +Shift = \"set-reverse-video(On)\"\r\n"
                   "VK_PRIOR+Shift+Alt = scroll-back(2,halfpage)";
  KeymapFileResult r = ReadKeymapText(in.data(), in.size());
  // Neither the comment nor the missing line end at the end of the text is a reason to warn.
  ASSERT_FALSE(KeymapFileNeedsWarning(r));
  std::string out = WriteKeymapText(r.entries);
  EXPECT_EQ(
      "# Tervalo Keymap File (do not delete or modify this line)\r\n\r\n"
      "VK_F5+Alt+Control = \"string(one)\"\r\n"
      "VK_F6+Shift = \"set-reverse-video(On)\"\r\n"
      "VK_PRIOR+Alt+Shift = \"scroll-back(2,halfpage)\"\r\n",
      out);
  // The output is read again to show that the reader accepts what the writer makes and that a
  // second pass changes no flag, key or action.
  KeymapFileResult again = ReadKeymapText(out.data(), out.size());
  EXPECT_FALSE(KeymapFileNeedsWarning(again));
  ASSERT_EQ(r.entries.size(), again.entries.size());
  for (size_t i = 0; i < r.entries.size(); i++) {
    EXPECT_EQ(r.entries[i].binding.flags, again.entries[i].binding.flags);
    EXPECT_EQ(r.entries[i].binding.key, again.entries[i].binding.key);
    EXPECT_EQ(r.entries[i].action, again.entries[i].action);
  }
  // Without entries the writer still gives the full header with its empty line, so the result is a
  // valid keymap file and not an empty one.
  EXPECT_EQ(std::string(kKeymapFileHeader), WriteKeymapText({}));
}

// Here the header is absent, shortened after a leading blank, or cut off at the end of the text.
// None of these passes as a header, and the valid F1 lines in the first two texts must not become
// entries.
TEST(KeymapFile, WithoutTheHeaderAtTheStartNothingIsTaken) {
  for (std::string text : {std::string("VK_F1 = \"redraw()\"\r\n"),
                           std::string(" # Tervalo Keymap File\r\nVK_F1 = \"redraw()\"\r\n"),
                           std::string("# Tervalo Keymap")}) {
    KeymapFileResult r = ReadKeymapText(text.data(), text.size());
    EXPECT_FALSE(r.header_ok) << text;
    EXPECT_TRUE(r.entries.empty()) << text;
    EXPECT_TRUE(KeymapFileNeedsWarning(r)) << text;
  }
}

// A missing file and an empty file are different cases. The missing one has `read` false and gives
// no warning, whereas empty text given to ReadKeymapText does warn. Treating a file that cannot be
// found as empty text would break this.
TEST(KeymapFile, AGoodFileNeedsNoWarningAndAMissingOneIsSilent) {
  kvtest::TempDir dir;
  std::string text = std::string(kKeymapFileHeader) + "VK_NEXT+Shift = \"scroll-forward(1,page)\"\r\n";
  std::string path = dir.file("keys.ssm");
  // This call returns 1 when the file was written, unlike term_add_mapping below, where 0 means
  // success.
  ASSERT_EQ(1, ssh_write_file(path.c_str(), reinterpret_cast<const unsigned char*>(text.data()),
                              text.size()));
  KeymapFileResult r = ReadKeymapFile(path);
  EXPECT_TRUE(r.read);
  EXPECT_FALSE(KeymapFileNeedsWarning(r));
  ASSERT_EQ(1u, r.entries.size());
  EXPECT_EQ(0x22, r.entries[0].binding.key);

  KeymapFileResult missing = ReadKeymapFile(dir.file("absent.ssm"));
  EXPECT_FALSE(missing.read);
  EXPECT_FALSE(KeymapFileNeedsWarning(missing));
}

// The reader must know each name the engine gives for these codes, or a binding saved by the
// writer would be a bad line on the next reading. The codes reach from BackSpace, 0x08, to the
// punctuation key 0xBA.
TEST(KeymapFile, KeyNamesWrittenFromTheEngineReadBack) {
  // The writer uses "VK_" + the engine's name in upper case.
  for (int vk : {0x08, 0x0D, 0x21, 0x2E, 0x60, 0x70, 0x87, 0xBA}) {
    const char* name = term_key_to_string(vk);
    // The engine returns null for a code without a name, and building a std::string from null is
    // undefined, so the check has to come first and be fatal.
    ASSERT_NE(nullptr, name) << vk;
    std::string line = "VK_" + std::string(name) + " = \"redraw()\"";
    // The whole line is raised to upper case, the action included, which is why only the key is
    // compared afterwards. The line parser does not check that an action exists.
    for (char& c : line)
      if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    KeyBinding* b = nullptr;
    std::string action;
    ASSERT_EQ(1, ParseKeymapLine(line, &b, &action)) << line;
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(vk, b->key) << line;
    delete b;
  }
}

// ---- the actions the keymap editor offers

TEST(KeymapActions, TheFunctionListHoldsTheFortySevenNamesInItsOrder) {
  // 14 names, 31 switches and 2 last ones make 47. The check is fatal because the loops below rely
  // on indexes up to 46.
  ASSERT_EQ(47, KeymapActionCount());
  const char* const head[] = {"background",
                              "clear-saved-lines",
                              "copy-selection",
                              "default-background",
                              "default-foreground",
                              "foreground",
                              "insert",
                              "insert-eight-bit",
                              "insert-selection",
                              "redraw",
                              "paste-clipboard",
                              "paste-selection",
                              "scroll-back",
                              "scroll-forward"};
  for (int i = 0; i < 14; i++) EXPECT_STREQ(head[i], KeymapActionName(i)) << i;
  // Then the 31 switches, in the order of their names, then two more.
  std::string previous;
  // Strictly rising order also rules out a name that appears twice. `previous` starts empty, so
  // the first switch passes the comparison.
  for (int i = 14; i < 45; i++) {
    std::string name = KeymapActionName(i);
    EXPECT_EQ(0u, name.find("set-")) << name;
    EXPECT_LT(previous, name);
    EXPECT_EQ(KeymapArgument::kSwitch, KeymapArgumentOf(name));
    previous = name;
  }
  EXPECT_STREQ("set-application-cursor-keys", KeymapActionName(14));
  // The switches start at index 14, so this is the 24th of them, at index 37.
  EXPECT_STREQ("set-reverse-video", KeymapActionName(14 + 23));
  EXPECT_STREQ("set-visual-bell", KeymapActionName(44));
  EXPECT_STREQ("special-key", KeymapActionName(45));
  EXPECT_STREQ("string", KeymapActionName(46));
  // An index outside 0 to 46 gives null on either side and is not an error.
  EXPECT_EQ(nullptr, KeymapActionName(47));
  EXPECT_EQ(nullptr, KeymapActionName(-1));
}

// The kind is looked up by the bare name, without parentheses. It decides which values can be
// offered and how the action text is put together.
TEST(KeymapActions, EachNameHasItsArgumentKind) {
  const std::pair<const char*, KeymapArgument> cases[] = {
      {"background", KeymapArgument::kColor},
      {"default-foreground", KeymapArgument::kColor},
      {"foreground", KeymapArgument::kColor},
      {"scroll-back", KeymapArgument::kCount},
      {"scroll-forward", KeymapArgument::kCount},
      {"special-key", KeymapArgument::kSpecialKey},
      {"string", KeymapArgument::kString},
      {"set-autowrap", KeymapArgument::kSwitch},
      {"insert", KeymapArgument::kNone},
      {"insert-selection", KeymapArgument::kNone},
      {"clear-saved-lines", KeymapArgument::kNone},
      {"paste-clipboard", KeymapArgument::kNone},
      {"redraw", KeymapArgument::kNone}};
  for (const auto& c : cases) EXPECT_EQ(c.second, KeymapArgumentOf(c.first)) << c.first;
  // The extra parentheses keep the commas of the braced list from being read as separate macro
  // arguments.
  EXPECT_EQ((std::vector<std::string>{"On", "Off", "Toggle"}),
            KeymapArgumentValues(KeymapArgument::kSwitch));
  EXPECT_EQ((std::vector<std::string>{"Black", "Maroon", "Green", "Olive", "Navy", "Purple", "Teal",
                                      "Silver", "Gray", "Red", "Lime", "Yellow", "Blue", "Fuschia",
                                      "Aqua", "White"}),
            KeymapArgumentValues(KeymapArgument::kColor));
  // A count has no fixed values to choose from; its units come from a separate function.
  EXPECT_TRUE(KeymapArgumentValues(KeymapArgument::kCount).empty());
  EXPECT_EQ((std::vector<std::string>{"line", "halfpage", "page"}), KeymapScrollUnits());
}

// The expected list is built in the engine's order, and the comparison is by position, so a name
// in the wrong place fails as well as a missing one.
TEST(KeymapActions, TheSpecialKeyNamesAreTheEnginesInTheirOrder) {
  std::vector<std::string> want = {
      "TH_BackSpace", "TH_Tab",         "TH_Linefeed", "TH_Clear",       "TH_Return",
      "TH_Pause",     "TH_Scroll_Lock", "TH_Sys_Req",  "TH_Escape",      "TH_Delete",
      "TH_Multi_key", "TH_Home",        "TH_Left",     "TH_Up",          "TH_Right",
      "TH_Down",      "TH_Prior",       "TH_Page_Up",  "TH_Next",        "TH_Page_Down",
      "TH_End",       "TH_Begin",       "TH_Select",   "TH_Print",       "TH_Execute",
      "TH_Insert",    "TH_Undo",        "TH_Redo",     "TH_Menu",        "TH_Find",
      "TH_Cancel",    "TH_Help",        "TH_Break",    "TH_Mode_switch", "TH_script_switch",
      "TH_Num_Lock",  "TH_KP_Space",    "TH_KP_Tab",   "TH_KP_Enter"};
  for (int i = 1; i <= 4; i++) want.push_back("TH_KP_F" + std::to_string(i));
  for (const char* k :
       {"Home",     "Left",      "Up",        "Right",    "Down",    "Prior",  "Page_Up",
        "Next",     "Page_Down", "End",       "Begin",    "Insert",  "Delete", "Equal",
        "Multiply", "Add",       "Separator", "Subtract", "Decimal", "Divide"})
    want.push_back(std::string("TH_KP_") + k);
  for (int i = 0; i <= 9; i++) want.push_back("TH_KP_" + std::to_string(i));
  for (int i = 1; i <= 10; i++) want.push_back("TH_F" + std::to_string(i));
  // From F11 on each function key is followed by a second name: F11 by L1, up to F20 by L10. The
  // next loop does the same with R, from F21 with R1 to F35 with R15.
  for (int i = 11; i <= 20; i++) {
    want.push_back("TH_F" + std::to_string(i));
    want.push_back("TH_L" + std::to_string(i - 10));
  }
  for (int i = 21; i <= 35; i++) {
    want.push_back("TH_F" + std::to_string(i));
    want.push_back("TH_R" + std::to_string(i - 20));
  }
  // TH_MAX is a name in the list like the others, so the last valid index is 133 and 134 gives
  // null.
  want.push_back("TH_MAX");
  // This checks the list built here before it is compared: 39 written out, 4 and 20 keypad names,
  // 10 digits, 10 plain function keys, 20 and 30 in pairs, and TH_MAX.
  ASSERT_EQ(134u, want.size());
  EXPECT_EQ(want, KeymapArgumentValues(KeymapArgument::kSpecialKey));
  EXPECT_EQ(nullptr, term_special_key_name(134));
  EXPECT_EQ(nullptr, term_special_key_name(-1));
}

// The search goes through the names in list order and stops at the first one the text begins with.
// `insert` stands at index 6 and `insert-selection` at 8, so the text `insert-selection()` selects
// `insert`. Changing the order of the list can therefore change what is selected.
TEST(KeymapActions, AnActionTextSelectsTheFirstNameItBeginsWith) {
  const std::pair<const char*, const char*> cases[] = {
      {"insert-selection()", "insert"},
      {"insert()", "insert"},
      {"string(one)", "string"},
      {"scroll-back(5,page)", "scroll-back"},
      {"default-background(Navy)", "default-background"},
      {"set-reverse-video(On)", "set-reverse-video"},
      {"special-key(TH_F1)", "special-key"},
  };
  for (const auto& c : cases) {
    int i = KeymapActionIndexOf(c.first);
    ASSERT_GE(i, 0) << c.first;
    EXPECT_STREQ(c.second, KeymapActionName(i)) << c.first;
  }
  // Text that begins with no known name gives -1, and so does empty text.
  EXPECT_EQ(-1, KeymapActionIndexOf("nonsense()"));
  EXPECT_EQ(-1, KeymapActionIndexOf(""));
}

// The argument runs from after the first opening parenthesis to just before the last character,
// which is dropped unseen: `string((x))` gives `(x)`. A scroll action is then split at its first
// comma only, so a further comma stays in the second part. Without a parenthesis, or with nothing
// after it, both parts are empty.
TEST(KeymapActions, ArgumentsAreTakenFromTheActionText) {
  struct Case {
    const char* action;
    const char* first;
    const char* second;
  } cases[] = {
      {"string(one)", "one", ""},
      {"string(a,b)", "a,b", ""},  // only scroll actions have a second
      {"string((x))", "(x)", ""},
      {"scroll-back(5,page)", "5", "page"},
      {"scroll-forward(12,halfpage,x)", "12", "halfpage,x"},
      {"scroll-back(3)", "3", ""},
      {"redraw()", "", ""},
      {"redraw", "", ""},
      {"string(", "", ""},
      {"string(ab", "a", ""},  // up to the last character, whatever it is
  };
  for (const Case& c : cases) {
    // Both strings start filled, so a split that leaves an absent argument untouched is caught.
    std::string first = "stale", second = "stale";
    SplitKeymapArguments(c.action, &first, &second);
    EXPECT_EQ(c.first, first) << c.action;
    EXPECT_EQ(c.second, second) << c.action;
  }
  // The parentheses are written even without an argument, and the comma only appears when there is
  // a second one.
  EXPECT_EQ("redraw()", BuildKeymapAction("redraw", "", ""));
  EXPECT_EQ("string(two)", BuildKeymapAction("string", "two", ""));
  EXPECT_EQ("scroll-back(5,page)", BuildKeymapAction("scroll-back", "5", "page"));
}

// The editor's lists and the engine's own parser are separate, and this ties them together: a name
// or value offered by the one and refused by the other fails here.
TEST(KeymapActions, EveryActionTheEntryDialogCanBuildIsTakenByTheEngine) {
  termtest::Model m(20, 4);
  m.Create();
  // Counts the actions tried, so that an empty list of values cannot pass unnoticed. The total
  // comes to 306.
  int built = 0;
  for (int i = 0; i < KeymapActionCount(); i++) {
    std::string name = KeymapActionName(i);
    KeymapArgument kind = KeymapArgumentOf(name);
    std::vector<std::string> actions;
    // A scroll action takes a number and a unit, so each unit is tried with the same count.
    if (kind == KeymapArgument::kCount) {
      for (const std::string& unit : KeymapScrollUnits())
        actions.push_back(BuildKeymapAction(name, "5", unit));
    } else if (kind == KeymapArgument::kString) {
      actions.push_back(BuildKeymapAction(name, "two", ""));
    } else if (kind == KeymapArgument::kNone) {
      actions.push_back(BuildKeymapAction(name, "", ""));
    } else {
      // Colours, switches and special keys share this branch, as each takes exactly one value from
      // its list. A new kind of argument without a list would build nothing here.
      for (const std::string& value : KeymapArgumentValues(kind))
        actions.push_back(BuildKeymapAction(name, value, ""));
    }
    for (const std::string& action : actions) {
      // Each action is added for the same key, 0x74, which is F5, and the same modifier text, so a
      // later one takes the place of the one before. The engine answers 0 when it accepts the
      // action.
      EXPECT_EQ(0, term_add_mapping(m.term, 0x74, "-Alt-Shift-Control", action.c_str())) << action;
      built++;
    }
  }
  // 31 switches x 3, 4 colour actions x 16, 2 x 3 units, 134 special keys,
  // string, 8 without an argument.
  EXPECT_EQ(31 * 3 + 4 * 16 + 2 * 3 + 134 + 1 + 8, built);
  // The last one added holds: F5 sends what string() says.
  m.to_host.clear();
  TermKeyMsg msg = {};
  msg.vk = 0x74;
  // The mapping was added with a minus before each modifier, so the key is sent with none of them
  // held.
  term_get_set_modifier_mask(m.term, 0);
  term_receive_raw_keypress(m.term, 0x74, 0, &msg);
  // `string` is the last name in the list, so `string(two)` was the last mapping added for F5 and
  // its text is what the host must receive.
  EXPECT_EQ("two", m.to_host);
}

}  // namespace
