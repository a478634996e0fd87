// Key-binding files: the line grammar, the file reader and the modifier
// text handed to the engine.
#include "client/terminal/keybindings.h"

#include <gtest/gtest.h>

#include <string>

#include "qsh32/term/term.h"
#include "qsh32/util/sshfileio.h"
#include "tests/fixtures/test_sshd.h"

namespace {

struct LineCase {
  const char* line;
  int result;
  bool record;
  int key;
  int flags;
  const char* action;
};

class KeymapLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(KeymapLine, ParsesAsTheFormatSays) {
  const LineCase& c = GetParam();
  KeyBinding* binding = reinterpret_cast<KeyBinding*>(1);
  std::string action = "stale";
  EXPECT_EQ(c.result, ParseKeymapLine(c.line, &binding, &action)) << c.line;
  ASSERT_EQ(c.record, binding != nullptr) << c.line;
  if (binding) {
    EXPECT_EQ(c.key, binding->key) << c.line;
    EXPECT_EQ(c.flags, binding->flags) << c.line;
    EXPECT_EQ(0, binding->command);
    EXPECT_EQ(c.action, action) << c.line;
    delete binding;
  } else {
    EXPECT_EQ("", action) << c.line;
  }
}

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
        // Not understood.
        LineCase{"VK_F1 \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"VK_NOSUCHKEY = \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"= \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"  +Alt = \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"65536 = \"redraw()\"", 0, false, 0, 0, ""},
        LineCase{"99999999999999999999 = \"redraw()\"", 0, false, 0, 0, ""}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return "line" + std::to_string(info.index); });

TEST(KeymapModifierText, NamesEachFlagWithItsSign) {
  EXPECT_EQ("-Alt-Shift-Control", KeyBindingModifierText(KEYBINDING_VIRTKEY));
  EXPECT_EQ("-Alt+Shift-Control", KeyBindingModifierText(KEYBINDING_VIRTKEY | KEYBINDING_SHIFT));
  EXPECT_EQ("+Alt-Shift+Control",
            KeyBindingModifierText(KEYBINDING_VIRTKEY | KEYBINDING_ALT | KEYBINDING_CONTROL));
  EXPECT_EQ("+Alt+Shift+Control", KeyBindingModifierText(0x1D));
}

TEST(KeymapFile, TakesBindingsWithActionsAndReportsBadLines) {
  std::string text = std::string(kKeymapFileHeader) +
                     "VK_F1 = \"redraw()\"\r\n"
                     "VK_F2 = \"\"\r\n"
                     "garbage line\r\n"
                     "VK_F3+Shift = \"string(a\nb)\"";  // last line without CR LF
  KeymapFileResult r = ReadKeymapText(text.data(), text.size());
  EXPECT_TRUE(r.header_ok);
  EXPECT_TRUE(r.bad_lines);
  EXPECT_TRUE(KeymapFileNeedsWarning(r));
  ASSERT_EQ(2u, r.entries.size());
  EXPECT_EQ(0x70, r.entries[0].binding.key);
  EXPECT_EQ("redraw()", r.entries[0].action);
  EXPECT_EQ(0x72, r.entries[1].binding.key);
  EXPECT_EQ(KEYBINDING_VIRTKEY | KEYBINDING_SHIFT, r.entries[1].binding.flags);
  EXPECT_EQ("string(a\nb)", r.entries[1].action);
}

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

TEST(KeymapFile, AGoodFileNeedsNoWarningAndAMissingOneIsSilent) {
  kvtest::TempDir dir;
  std::string text = std::string(kKeymapFileHeader) + "VK_NEXT+Shift = \"scroll-forward(1,page)\"\r\n";
  std::string path = dir.file("keys.ssm");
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

TEST(KeymapFile, KeyNamesWrittenFromTheEngineReadBack) {
  // The writer uses "VK_" + the engine's name in upper case.
  for (int vk : {0x08, 0x0D, 0x21, 0x2E, 0x60, 0x70, 0x87, 0xBA}) {
    const char* name = term_key_to_string(vk);
    ASSERT_NE(nullptr, name) << vk;
    std::string line = "VK_" + std::string(name) + " = \"redraw()\"";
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

}  // namespace
