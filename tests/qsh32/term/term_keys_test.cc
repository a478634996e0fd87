// Keys: the keyboard map with its modes, typed characters, key bindings and
// their actions, the modifier mask, key names, map files and settings by
// name.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "qsh32/term/term.h"
#include "qsh32/term/termkeys.h"
#include "tests/fixtures/row_name.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/term/term_model.h"

namespace {

using termtest::Model;

// Kept as a literal of its own because a hex escape takes in every hex digit after it: "\x1b" "c"
// is two characters, while "\x1bc" would be a single escape too large for a char.
#define ESC "\x1b"

// Windows virtual-key codes as plain numbers. kExecute is the code the engine receives for the
// keypad's Enter, which is why the keypad enter row below uses it.
const int kUp = 0x26, kHome = 0x24, kDelete = 0x2E, kF1 = 0x70, kF5 = 0x74, kF6 = 0x75;
const int kNumpad5 = 0x65, kExecute = 0x2B, kShift = 0x10, kCapital = 0x14, kPrior = 0x21;
const unsigned kS = TERM_MOD_SHIFT, kC = TERM_MOD_CONTROL, kA = TERM_MOD_ALT;

// Sends one key-down and returns only the bytes it caused, because to_host is emptied first. The
// modifier mask stays set afterwards, so a test that next asks term_is_keypress_mapped must set
// the mask itself.
std::string Press(Model& m, int vk, unsigned mods = 0) {
  m.to_host.clear();
  term_get_set_modifier_mask(m.term, mods);
  TermKeyMsg msg = {};
  msg.vk = vk;
  // The third argument is 0 for a key going down and 1 for its release.
  term_receive_raw_keypress(m.term, vk, 0, &msg);
  return m.to_host;
}

struct KeyCase {
  const char* name;
  int vk;
  unsigned mods;
  const char* host_modes;  // sent by the host first
  const char* type;
  const char* bytes;
};

// For the xterm types the modifier travels as 1 plus Shift 1, Alt 2 and Control 4. Control alone
// gives 1 + 4 = 5, as in "[1;5A", Shift gives 2 and Control with Alt gives 7. A vt100 has no such
// parameter, so there Control+Up sends the same bytes as Up.
const KeyCase kKeyCases[] = {
    {"up", kUp, 0, "", "vt100", ESC "[A"},
    {"up with application cursor keys", kUp, 0, ESC "[?1h", "vt100", ESC "OA"},
    {"up after the host resets the mode", kUp, 0, ESC "[?1h" ESC "[?1l", "vt100", ESC "[A"},
    {"home", kHome, 0, "", "vt100", ESC "[1~"},
    {"delete", kDelete, 0, "", "vt100", ESC "[3~"},
    {"F1", kF1, 0, "", "vt100", ESC "OP"},
    {"F5", kF5, 0, "", "vt100", ESC "[15~"},
    {"keypad 5", kNumpad5, 0, "", "vt100", "5"},
    {"keypad 5 in application mode", kNumpad5, 0, ESC "=", "vt100", ESC "Ou"},
    {"keypad enter in application mode", kExecute, 0, ESC "=", "vt100", ESC "OM"},
    {"keypad back in numeric mode", kNumpad5, 0, ESC "=" ESC ">", "vt100", "5"},
    {"application keypad leaves arrows alone", kUp, 0, ESC "=", "vt100", ESC "[A"},
    {"control up for xterm", kUp, kC, "", "xterm", ESC "[1;5A"},
    {"shift F5 for xterm", kF5, kS, "", "xterm-256color", ESC "[15;2~"},
    {"control alt F1 for xterm", kF1, kC | kA, "", "xterm", ESC "[1;7P"},
    {"control up for vt100 is plain up", kUp, kC, "", "vt100", ESC "[A"},
    {"soft reset ends application cursor keys", kUp, 0, ESC "[?1h" ESC "[!p", "vt100", ESC "[A"},
};

// googletest finds this overload by the argument's type and prints the row's name in a failure
// message instead of a dump of the struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTest, KeyGivesBytes) {
  const KeyCase& c = GetParam();
  Model m(10, 3);
  m.Create();
  term_receive_config_change(m.term, "TerminalType", c.type);
  m.Feed(c.host_modes);
  // Asked before Press hands over the row's modifiers, so this tests the key without them. Only
  // the low byte of the answer is compared.
  EXPECT_EQ(term_is_keypress_mapped(m.term, c.vk, 0, nullptr) & 0xff, 1);
  EXPECT_EQ(Press(m, c.vk, c.mods), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Map, KeyTest, ::testing::ValuesIn(kKeyCases),
                         RowName());

// Keys whose bytes the terminal types leave open get what xterm sends;
// Shift+Insert and Control+Insert are not mapped, so that they reach the
// window's Paste and Copy.
struct ModifiedKeyCase {
  const char* name;
  int vk;
  unsigned mods;
  const char* type;
  // 1 when the engine takes the key itself, 0 when it leaves the key to its caller; rows with 0
  // also expect no bytes.
  int mapped;
  // A std::string and not a char pointer, because Control+Space must yield one NUL byte, which
  // would read as an empty text through a pointer.
  std::string bytes;
};

const int kTab = 0x09, kSpace = 0x20, kInsert = 0x2D, kEnd = 0x23;

// The modifier number is formed as in the table above: Alt+Up gives 1 + 2 = 3. Home and End change
// form for xterm, from "[1~" to "[1;5H", while Insert keeps its tilde and takes the modifier as a
// second number, "[2;3~".
const ModifiedKeyCase kModifiedKeyCases[] = {
    {"shift tab", kTab, kS, "vt100", 1, ESC "[Z"},
    {"shift tab for xterm", kTab, kS, "xterm", 1, ESC "[Z"},
    {"tab alone is typed", kTab, 0, "xterm", 0, ""},
    {"control space is NUL", kSpace, kC, "vt100", 1, std::string(1, '\0')},
    {"space alone is typed", kSpace, 0, "vt100", 0, ""},
    {"control home for xterm", kHome, kC, "xterm", 1, ESC "[1;5H"},
    {"shift end for xterm", kEnd, kS, "xterm-256color", 1, ESC "[1;2F"},
    {"control alt home for xterm", kHome, kC | kA, "xterm", 1, ESC "[1;7H"},
    {"control home for vt100 is plain home", kHome, kC, "vt100", 1, ESC "[1~"},
    {"alt up for xterm", kUp, kA, "xterm", 1, ESC "[1;3A"},
    {"shift insert", kInsert, kS, "vt100", 0, ""},
    {"control insert", kInsert, kC, "vt100", 0, ""},
    {"shift insert for xterm", kInsert, kS, "xterm", 0, ""},
    {"control insert for xterm", kInsert, kC, "xterm", 0, ""},
    {"insert alone", kInsert, 0, "vt100", 1, ESC "[2~"},
    {"alt insert for xterm", kInsert, kA, "xterm", 1, ESC "[2;3~"},
};

void PrintTo(const ModifiedKeyCase& c, std::ostream* os) { *os << c.name; }

class ModifiedKeyTest : public ::testing::TestWithParam<ModifiedKeyCase> {};

TEST_P(ModifiedKeyTest, KeyGivesXtermBytesOrIsLeftToTheWindow) {
  const ModifiedKeyCase& c = GetParam();
  Model m(10, 3);
  m.Create();
  term_receive_config_change(m.term, "TerminalType", c.type);
  // The answer depends on the mask, so it has to be set before the question: Insert is mapped on
  // its own but not with Shift or Control.
  term_get_set_modifier_mask(m.term, c.mods);
  EXPECT_EQ(term_is_keypress_mapped(m.term, c.vk, 0, nullptr) & 0xff, c.mapped);
  EXPECT_EQ(Press(m, c.vk, c.mods), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Map, ModifiedKeyTest, ::testing::ValuesIn(kModifiedKeyCases),
                         RowName());

struct TypedCase {
  // Null leaves the engine at its defaults, so those rows pin down what is sent before any setting
  // arrives.
  const char* setting;
  const char* value;
  int ch;
  const char* bytes;
};

// Without a CharSet the character goes out as UTF-8: 0x2500 becomes e2 94 80. With one it becomes
// a single byte of that code page, and a character the page lacks sends nothing at all rather than
// a substitute.
const TypedCase kTypedCases[] = {
    {nullptr, nullptr, 0x08, "\x08"},
    {"BSIsDel", "true", 0x08, "\x7f"},
    {"BSIsDel", "false", 0x08, "\x08"},
    {nullptr, nullptr, '\r', "\r"},
    {"ReturnIsCRLF", "TRUE", '\r', "\r\n"},
    {nullptr, nullptr, 0xe9, "\xc3\xa9"},  // the locale's UTF-8
    {nullptr, nullptr, 0x2500, "\xe2\x94\x80"},
    {nullptr, nullptr, 0x65e5, "\xe6\x97\xa5"},
    {"CharSet", "1", 0xe9, "\xe9"},  // Windows-1252
    {"CharSet", "255", 0x2500, "\xc4"},  // a box line in the OEM code page
    {"CharSet", "1", 0x2500, ""},        // none in Windows-1252
    {"CharSet", "162", 0x11e, "\xd0"},   // G breve in Windows-1254
};

TEST(TypedTest, TypedCharactersFollowTheSwitches) {
  for (const TypedCase& c : kTypedCases) {
    // Each row gets a new engine, so a switch set by one row cannot reach the next and to_host
    // holds only this row's output.
    Model m(10, 3);
    m.Create();
    if (c.setting) {
      EXPECT_EQ(term_receive_config_change(m.term, c.setting, c.value), 1);
    }
    term_receive_keypress(m.term, c.ch);
    EXPECT_EQ(m.to_host, c.bytes) << (c.setting ? c.setting : "-") << " " << c.ch;
  }
}

TEST(TypedTest, Utf8HostGetsUtf8) {
  const char map[] = "# Tarnwick Output Map 1\ncharset = utf-8\n";
  SshTermOutMap om;
  // The size leaves out the array's closing NUL, which is not part of the map text.
  ASSERT_EQ(term_parse_out_map(reinterpret_cast<const unsigned char*>(map), sizeof map - 1, &om,
                               nullptr),
            0);
  Model m(10, 3);
  m.Create(nullptr, om);
  // The caller's handle is released before anything is typed, so the test also demands that the
  // engine go on working without it.
  term_destroy_out_map(om, nullptr);
  term_receive_keypress(m.term, 0xe9);
  term_receive_keypress(m.term, 0x20ac);
  // U+00E9 takes two bytes, c3 a9, and U+20AC takes three, e2 82 ac.
  EXPECT_EQ(m.to_host, "\xc3\xa9\xe2\x82\xac");
}

TEST(TypedTest, DeleteIsBackspaceSwitch) {
  Model m(10, 3);
  m.Create();
  term_receive_config_change(m.term, "DelIsBS", "true");
  // The switch replaces the key's usual ESC [3~ with a single backspace byte.
  EXPECT_EQ(Press(m, kDelete), "\x08");
}

TEST(TypedTest, LocalEchoShowsWhatIsSentAndLocalModeSendsNothing) {
  Model m(10, 3);
  m.Create();
  // Mode 12 works the opposite way to what its letters suggest: resetting it with l turns local
  // echo on, and setting it with h turns echo off because the host is then expected to echo.
  m.Feed(ESC "[12l");  // send/receive off: the terminal echoes
  term_receive_keypress(m.term, 'h');
  term_receive_keypress(m.term, 'i');
  EXPECT_EQ(m.to_host, "hi");
  EXPECT_EQ(m.Row(0), "hi");
  m.Feed(ESC "[12h");
  term_receive_keypress(m.term, '!');
  // The '!' does go to the host, but with echo off it must not appear on the screen.
  EXPECT_EQ(m.Row(0), "hi");
  EXPECT_EQ(term_add_mapping(m.term, kF1, "-Alt-Shift-Control", "set-local-mode(On)"), 0);
  Press(m, kF1);
  // Emptied after the F1 press, so the check below sees only what typing 'x' sends.
  m.to_host.clear();
  term_receive_keypress(m.term, 'x');
  EXPECT_EQ(m.to_host, "");
  // Echo was switched off above, yet 'x' is shown: local mode puts typed characters on the screen
  // by itself, and nothing goes to the host.
  EXPECT_EQ(m.Row(0), "hix");
}

TEST(KeyFlowTest, UnmappedKeysAskForTheirCharacters) {
  Model m(10, 3);
  m.Create();
  // Plays the part of the view, which turns a key into characters and hands them back through
  // term_receive_keypress while the raw key press is still being handled.
  m.on_key_to_chars = [&](int vk, unsigned, int) {
    if (vk == 'A') term_receive_keypress(m.term, 'a');
  };
  EXPECT_EQ(term_is_keypress_mapped(m.term, 'A', 0, nullptr), 0);
  EXPECT_EQ(Press(m, 'A', kS | TERM_MOD_CAPS), "a");
  ASSERT_EQ(m.key_to_chars.size(), 1u);
  // The request carries the full mask, Caps Lock included, because the character a key gives
  // depends on it.
  EXPECT_EQ(m.key_to_chars[0].second, kS | TERM_MOD_CAPS);
}

TEST(KeyFlowTest, MappedKeyFlushesAPendingDeadKeyFirst) {
  Model m(10, 3);
  m.Create();
  // Before a mapped key sends its bytes the engine asks the view, with this special mask, to give
  // up any accent still waiting. The accent therefore reaches the host ahead of the arrow's
  // sequence; the other order would attach it to later input.
  m.on_key_to_chars = [&](int, unsigned mask, int) {
    if (mask == TERM_MOD_FLUSH_DEAD) term_receive_keypress(m.term, '^');
  };
  EXPECT_EQ(Press(m, kUp), "^" ESC "[A");
}

TEST(KeyFlowTest, ModifierKeysTrackTheMask) {
  Model m(10, 3);
  m.Create();
  EXPECT_NE(term_is_keypress_mapped(m.term, kShift, 0, nullptr), 0);
  EXPECT_NE(term_is_keypress_mapped(m.term, kCapital, 0, nullptr), 0);
  term_receive_raw_keypress(m.term, kShift, 0, nullptr);
  // The call returns the mask as it was and installs the new one. It returns Shift alone, which
  // came from the key-down above, and leaves Shift with Caps Lock in force for the next steps.
  EXPECT_EQ(term_get_set_modifier_mask(m.term, TERM_MOD_SHIFT | TERM_MOD_CAPS), kS);
  term_receive_raw_keypress(m.term, 0x11, 0, nullptr);  // Control down
  term_receive_raw_keypress(m.term, kShift, 1, nullptr);
  // Caps Lock is the view's to set; its key changes nothing.
  term_receive_raw_keypress(m.term, kCapital, 0, nullptr);
  term_receive_raw_keypress(m.term, kCapital, 1, nullptr);
  // Shift and Caps Lock were set above, Control was added by its key and Shift removed by its
  // release, which leaves Control and Caps Lock. Had the Caps Lock key flipped its bit, the bit
  // would be gone here.
  EXPECT_EQ(term_get_set_modifier_mask(m.term, 0), TERM_MOD_CONTROL | TERM_MOD_CAPS);
  m.to_host.clear();
  term_receive_raw_keypress(m.term, kUp, 1, nullptr);  // releases send nothing
  EXPECT_EQ(m.to_host, "");
}

TEST(KeyFlowTest, UserDefinedKeysFromTheHost) {
  Model m(10, 3);
  m.Create();
  // Each entry is a key number, a slash and the text in hex: 17 is F6 and 41 42 43 spell ABC,
  // while 18 is F7 and 7a is z. A leading 1 keeps the definitions not named in the string, and a
  // leading 0 drops them all first.
  m.Feed(ESC "P1;1|17/414243;18/7a" ESC "\\");
  EXPECT_EQ(Press(m, kF6, kS), "ABC");
  EXPECT_EQ(Press(m, kF6 + 1, kS), "z");
  EXPECT_EQ(Press(m, kF6), ESC "[17~");  // without Shift: the key itself
  m.Feed(ESC "P0;1|18/79" ESC "\\");     // clears first
  // F6 was not defined again after the clearing, so Shift+F6 falls back to the sequence of the
  // plain key.
  EXPECT_EQ(Press(m, kF6, kS), ESC "[17~");
  EXPECT_EQ(Press(m, kF6 + 1, kS), "y");
  term_receive_config_change(m.term, "LockFunctionKeys", "true");
  m.Feed(ESC "P1;1|18/78" ESC "\\");
  // With the keys locked, the host's new definition (78, an x) is ignored and the earlier y stays.
  EXPECT_EQ(Press(m, kF6 + 1, kS), "y");
}

// ---- key bindings

struct MappingCase {
  // A plus names a modifier that must be held and a minus one that must not be. An empty text is
  // valid, but a name without a sign or a sign without a name is refused.
  const char* mods;
  const char* action;
  int result;
};

// An action needs its parentheses and a valid argument: a known colour, key name, switch value or
// number. Switch values may be in lower case, as toggle is here. The colour is accepted in the
// spelling Fuschia, so that spelling must stay valid for existing bindings.
const MappingCase kMappingCases[] = {
    {"-Alt+Shift-Control", "scroll-back(1,page)", 0},
    {"+Alt", "copy-selection()", 0},
    {"", "redraw()", 0},
    {"Alt", "redraw()", -1},
    {"+Meta", "redraw()", -1},
    {"+Alt+", "redraw()", -1},
    {"-Alt-Shift-Control", "bogus()", -1},
    {"-Alt-Shift-Control", "redraw", -1},
    {"-Alt-Shift-Control", "foreground(Fuschia)", 0},
    {"-Alt-Shift-Control", "foreground(Pink)", -1},
    {"-Alt-Shift-Control", "special-key(TH_F1)", 0},
    {"-Alt-Shift-Control", "special-key(TH_Nope)", -1},
    {"-Alt-Shift-Control", "set-local-echo(Maybe)", -1},
    {"-Alt-Shift-Control", "set-local-echo(toggle)", 0},
    {"-Alt-Shift-Control", "scroll-forward(2,halfpage)", 0},
    {"-Alt-Shift-Control", "scroll-forward(x,page)", -1},
    {"-Alt-Shift-Control", "string(a\\x41\\e)", 0},
};

TEST(MappingTest, ModifierTextAndActionsAreChecked) {
  Model m(10, 3);
  m.Create();
  // The rows share one engine and F1 is never pressed, so only the parser's verdict is under test
  // here, not what the actions do.
  for (const MappingCase& c : kMappingCases)
    EXPECT_EQ(term_add_mapping(m.term, kF1, c.mods, c.action), c.result)
        << c.mods << " " << c.action;
}

TEST(MappingTest, EveryFunctionNameOfTheEditorIsAnAction) {
  static const char* const kNames[] = {
      "background(Red)", "clear-saved-lines()", "copy-selection()", "default-background(Navy)",
      "default-foreground(White)", "foreground(Lime)", "insert()", "insert-eight-bit()",
      "insert-selection()", "redraw()", "paste-clipboard()", "paste-selection()",
      "scroll-back(5,line)", "scroll-forward(1,page)", "special-key(TH_F1)", "string(x)"};
  Model m(10, 3);
  m.Create();
  for (const char* n : kNames) EXPECT_EQ(term_add_mapping(m.term, kF1, "", n), 0) << n;
  // For each switch number and each value the inner loop parses the whole list of names and looks
  // for one whose action carries that number in arg. A switch added to the engine without a name
  // in this list fails here, and so does a listed name that no longer parses.
  for (int i = 0; i < term::kSetCount; ++i) {
    term::Action a;
    std::string text;
    // every switch with each of its three values
    for (const char* v : {"On", "Off", "Toggle"}) {
      bool found = false;
      for (const char* name :
           {"set-application-cursor-keys", "set-application-keypad", "set-auto-print-on-exit-line",
            "set-autolinefeed", "set-autowrap", "set-backspace-is-delete", "set-block-cursor",
            "set-cursor-blinks", "set-delete-is-backspace", "set-disable-colors",
            "set-eight-bit-controls", "set-fast-scroll", "set-form-feed-after-print-screen",
            "set-insert-mode", "set-interpret-controls", "set-linux-color-compat",
            "set-local-echo", "set-local-mode", "set-lock-function-keys",
            "set-mouse-up-down-events", "set-print-screen-full-screen", "set-printer-on",
            "set-reverse-autowrap", "set-reverse-video", "set-scroll-on-key",
            "set-scroll-on-screen-output", "set-scrollbar", "set-show-cursor",
            "set-smoothscroll", "set-status-line", "set-visual-bell"}) {
        ASSERT_TRUE(term::ParseAction(std::string(name) + "(" + v + ")", &a));
        if (a.arg == i) found = true;
      }
      EXPECT_TRUE(found) << i;
    }
  }
}

TEST(MappingTest, SpecialKeyNamesAreTheEditorsList) {
  // The order of the names counts as well as their number. The indexes checked are mostly seams in
  // the list: TH_L1 at 84 to TH_L10 at 102 spans 19 places for ten L names, so others lie between
  // them and an entry inserted early would shift the rest.
  ASSERT_EQ(term::SpecialKeyCount(), 134);
  EXPECT_STREQ(term::SpecialKeyName(0), "TH_BackSpace");
  EXPECT_STREQ(term::SpecialKeyName(35), "TH_Num_Lock");
  EXPECT_STREQ(term::SpecialKeyName(73), "TH_F1");
  EXPECT_STREQ(term::SpecialKeyName(83), "TH_F11");
  EXPECT_STREQ(term::SpecialKeyName(84), "TH_L1");
  EXPECT_STREQ(term::SpecialKeyName(102), "TH_L10");
  EXPECT_STREQ(term::SpecialKeyName(103), "TH_F21");
  EXPECT_STREQ(term::SpecialKeyName(132), "TH_R15");
  EXPECT_STREQ(term::SpecialKeyName(133), "TH_MAX");
  term::Action a;
  for (int i = 0; i < 134; ++i)
    EXPECT_TRUE(term::ParseAction(std::string("special-key(") + term::SpecialKeyName(i) + ")", &a));
}

TEST(MappingTest, BindingsRunTheirActions) {
  Model m(10, 3);
  m.Create();
  // Seven lines on a screen of three rows leave 1 to 4 in the saved lines and 5 to 7 in view,
  // which gives the scrolling below something to move over.
  m.Feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7");
  // The doubled backslash passes a backslash and an r to the action parser, which turns them into
  // a carriage return.
  ASSERT_EQ(term_add_mapping(m.term, kF1, "-Alt+Shift-Control", "string(hello\\r)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF1, "-Alt-Shift+Control", "copy-selection()"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF1, "+Alt-Shift-Control", "paste-clipboard()"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF1, "+Alt+Shift-Control", "insert-selection()"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF5, "-Alt-Shift-Control", "special-key(TH_Up)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF5, "-Alt+Shift-Control", "scroll-back(2,line)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF5, "-Alt-Shift+Control", "scroll-forward(1,page)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF5, "+Alt-Shift-Control", "set-reverse-video(Toggle)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF5, "+Alt+Shift-Control", "set-cursor-blinks(Toggle)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF6, "-Alt-Shift-Control", "foreground(Red)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF6, "-Alt+Shift-Control", "insert-eight-bit()"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF6, "-Alt-Shift+Control", "clear-saved-lines()"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kUp, "-Alt-Shift-Control", "none()"), 0);

  EXPECT_EQ(Press(m, kF1, kS), "hello\r");
  Press(m, kF1, kC);
  Press(m, kF1, kA);
  Press(m, kF1, kA | kS);
  // One code per press, in the order pressed: 0 for copying, 2 for pasting the clipboard and 1 for
  // inserting the selection. The string binding pressed before them adds none.
  EXPECT_EQ(m.actions, (std::vector<int>{0, 2, 1}));
  // The last Press left Alt and Shift in the mask, whereas none() was bound to Up without
  // modifiers.
  term_get_set_modifier_mask(m.term, 0);
  EXPECT_EQ(term_is_keypress_mapped(m.term, kUp, 0, nullptr), 0);  // none() unmaps
  EXPECT_EQ(Press(m, kF5), "");  // TH_Up names the up key, unmapped now

  int bottom = m.top;
  Press(m, kF5, kS);
  EXPECT_EQ(m.top, bottom - 2);
  EXPECT_EQ(m.Rows(), (std::vector<std::string>{"3", "4", "5"}));
  Press(m, kF5, kC);
  // A page is three lines, but the view was only two above the end, so scrolling forward stops at
  // the bottom.
  EXPECT_EQ(m.top, bottom);

  m.configs.clear();
  Press(m, kF5, kA);
  Press(m, kF5, kA | kS);
  // The engine resolves the reverse video toggle and reports the resulting state, True. For the
  // cursor's blinking it passes the word toggle on and leaves the outcome to the view.
  std::vector<std::pair<std::string, std::string>> want = {{"ReverseVideo", "True"},
                                                           {"CursorBlinks", "toggle"}};
  EXPECT_EQ(m.configs, want);

  Press(m, kF6);
  m.Feed("x");
  int ch;
  unsigned a;
  // The 7 stands in column 0 of the last row, so the x lands in column 1; top + 2 is that row on a
  // screen of three.
  term_read_character(m.term, 1, m.top + 2, &ch, &a);
  EXPECT_EQ(TERM_ATTR_FG(a), 1u);

  m.key_to_chars.clear();
  Press(m, kF6, kS);
  ASSERT_EQ(m.key_to_chars.size(), 1u);
  // This action sends no bytes of its own but asks the view for the characters of the key that was
  // pressed.
  EXPECT_EQ(m.key_to_chars[0].first, kF6);

  Press(m, kF6, kC);
  // The saved lines are gone and only the three rows of the screen are still counted.
  EXPECT_EQ(m.lines_in_use, 3);
}

TEST(MappingTest, RemovedBindingsGiveTheKeysBackToTheKeyboardMap) {
  Model m(10, 3);
  m.Create();
  ASSERT_EQ(term_add_mapping(m.term, kF5, "-Alt-Shift-Control", "string(one)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF5, "-Alt-Shift-Control", "string(two)"), 0);
  ASSERT_EQ(term_add_mapping(m.term, kF6, "-Alt-Shift+Control", "string(six)"), 0);
  EXPECT_EQ(Press(m, kF5), "two");  // the later binding wins
  EXPECT_EQ(Press(m, kF6, kC), "six");
  term_remove_mappings(m.term);
  // Removing a binding uncovers the keyboard map's own sequence, unlike none(), which leaves the
  // key without any.
  EXPECT_EQ(Press(m, kF5), ESC "[15~");
  EXPECT_EQ(Press(m, kF6, kC), ESC "[17~");  // vt100: the modifier is not sent
  // Bindings added again after the removal work as before.
  ASSERT_EQ(term_add_mapping(m.term, kF5, "-Alt-Shift-Control", "string(three)"), 0);
  EXPECT_EQ(Press(m, kF5), "three");
  term_remove_mappings(nullptr);  // no engine: nothing to do
}

TEST(MappingTest, PageKeysWithShiftScrollByDefault) {
  Model m(10, 3);
  m.Create();
  m.Feed("1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8");
  int bottom = m.top;
  EXPECT_EQ(Press(m, kPrior, kS), "");
  // Eight lines leave 6 to 8 in view and five saved, so a full page of three can be scrolled. The
  // key is used up by the scrolling and sends nothing.
  EXPECT_EQ(m.top, bottom - 3);
  term_receive_config_change(m.term, "ScrollOnKey", "true");
  term_receive_keypress(m.term, 'x');
  // With ScrollOnKey set, a typed character brings the view back to the end.
  EXPECT_EQ(m.top, bottom);
}

// ---- key names

TEST(KeyNameTest, NamesRoundTripInAnyCase) {
  int named = 0;
  for (int vk = 0; vk < 256; ++vk) {
    const char* name = term_key_to_string(vk);
    // Codes without a name return null and are skipped; the count after the loop keeps the test
    // from passing on an empty table.
    if (!name) continue;
    ++named;
    std::string lower(name), mixed(name);
    for (char& c : lower) c = static_cast<char>(tolower(c));
    // Lowers every second letter, so RETURN is looked up as rEtUrN.
    for (size_t i = 0; i < mixed.size(); i += 2) {
      mixed[i] = static_cast<char>(tolower(mixed[i]));
    }
    EXPECT_EQ(term_string_to_key(name), vk) << name;
    EXPECT_EQ(term_string_to_key(lower.c_str()), vk) << lower;
    EXPECT_EQ(term_string_to_key(mixed.c_str()), vk) << mixed;
    EXPECT_EQ(term_string_to_key(("VK_" + lower).c_str()), vk);
  }
  EXPECT_GT(named, 150);
  EXPECT_STREQ(term_key_to_string(0x74), "F5");
  EXPECT_STREQ(term_key_to_string(0x0D), "RETURN");
  EXPECT_STREQ(term_key_to_string(0x60), "NUMPAD0");
  EXPECT_STREQ(term_key_to_string(0x2B), "EXECUTE");
  EXPECT_EQ(term_key_to_string(0x07), nullptr);
  // -1 marks failure and cannot be mistaken for a key, since codes start at 0. Empty and null
  // names are answered the same way.
  EXPECT_EQ(term_string_to_key("nosuchkey"), -1);
  EXPECT_EQ(term_string_to_key(""), -1);
  EXPECT_EQ(term_string_to_key(nullptr), -1);
}

// ---- map files

int ParseKeymap(const std::string& text, SshTermKeymap* map) {
  return term_parse_keyboard_map(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                 map, nullptr);
}

TEST(MapFileTest, ShippedMapsParseAndTheDefaultIsTheShippedKeymap) {
  std::string dir = std::string(KV_SOURCE_DIR) + "/qsh32/term/maps/";
  // The text built into the program must match the shipped file byte for byte, so a change to one
  // has to be made in the other.
  EXPECT_EQ(kvtest::ReadTextFile(dir + "keymap.map"), term_default_keyboard_map_text());
  for (const char* name : {"keymap.map", "keymap_qnx.map"}) {
    SshTermKeymap km;
    SshTermKeymapExtra kx;
    // With a last argument of 1 the name is taken as a path; with 0 it is a built-in name.
    EXPECT_EQ(term_read_keyboard_config((dir + name).c_str(), &km, &kx, 1), 0) << name;
    EXPECT_NE(km, nullptr);
    EXPECT_EQ(kx, nullptr);
    term_destroy_keymaps(km);
  }
  SshTermOutMap om;
  SshTermOutMapExtra ox;
  EXPECT_EQ(term_read_out_map_config((dir + "output.map").c_str(), &om, &ox, 1), 0);
  term_destroy_out_map(om, ox);
}

// Every shipped map leaves Shift+Insert and Control+Insert to the window
// and gives Shift+Tab and Control+Space their bytes.
TEST(MapFileTest, ShippedMapsLeaveCopyAndPasteKeysToTheWindow) {
  std::string dir = std::string(KV_SOURCE_DIR) + "/qsh32/term/maps/";
  for (const char* name : {"keymap.map", "keymap_qnx.map"}) {
    SshTermKeymap km = nullptr;
    SshTermKeymapExtra kx = nullptr;
    ASSERT_EQ(term_read_keyboard_config((dir + name).c_str(), &km, &kx, 1), 0) << name;
    Model m(10, 3);
    m.Create(km);
    term_destroy_keymaps(km);
    for (unsigned mods : {kS, kC}) {
      term_get_set_modifier_mask(m.term, mods);
      EXPECT_EQ(term_is_keypress_mapped(m.term, kInsert, 0, nullptr), 0) << name << mods;
      EXPECT_EQ(Press(m, kInsert, mods), "") << name << mods;
    }
    // Only some output is required here, as the test does not fix which sequence each map gives to
    // plain Insert.
    EXPECT_NE(Press(m, kInsert), "") << name;
    EXPECT_EQ(Press(m, kTab, kS), ESC "[Z") << name;
    EXPECT_EQ(Press(m, kSpace, kC), std::string(1, '\0')) << name;
  }
}

TEST(MapFileTest, BuiltInNamesAreLookedUpBesideTheProgramOnly) {
  // The handles start out non-null so that the checks below prove a failed read sets both to null.
  SshTermKeymap km = reinterpret_cast<SshTermKeymap>(1);
  SshTermKeymapExtra kx = reinterpret_cast<SshTermKeymapExtra>(1);
  EXPECT_NE(term_read_keyboard_config("no-such.map", &km, &kx, 0), 0);
  EXPECT_EQ(km, nullptr);
  EXPECT_EQ(kx, nullptr);
  // As a built-in name, one that carries a directory fails, whether it climbs with dots or starts
  // at the root.
  EXPECT_NE(term_read_keyboard_config("../qsh32/term/maps/keymap.map", &km, &kx, 0), 0);
  EXPECT_NE(term_read_keyboard_config("/etc/passwd", &km, &kx, 0), 0);
  EXPECT_NE(term_read_keyboard_config("/nonexistent/keymap.map", &km, &kx, 1), 0);
}

struct MapCase {
  const char* name;
  std::string text;
  bool ok;
};

// Must stand above the table: both are initialized at run time in the order they appear, and the
// rows build their text from this string.
const std::string kHead = "# Tarnwick Keyboard Map 1\r\n";
// The header has to be the very first line and match in case, whereas key names may be in lower
// case. Quotes, spaces around the equals sign and a final line end are optional, and 112 is 0x70,
// the code of F1.
const MapCase kMapCases[] = {
    {"header only", "# Tarnwick Keyboard Map 1", true},
    {"blank line before the header", "\r\n" + kHead, false},
    {"header in other case", "# tarnwick keyboard map 1\r\n", false},
    {"binding with CR LF", kHead + "VK_F1 = \"string(x)\"\r\n", true},
    {"last line without a line end", kHead + "vk_f1+Shift=string(x)", true},
    {"decimal key code", kHead + "112 = \"string(x)\"\n", true},
    {"mode tags", kHead + "@appcursor\nVK_UP = \"string(a)\"\n@appkeypad\n@normal\n", true},
    {"unknown tag", kHead + "@other\n", false},
    {"unknown key name", kHead + "VK_NOPE = \"string(x)\"\n", false},
    {"bad action", kHead + "VK_F1 = \"string(x\"\n", false},
    {"line without equals", kHead + "VK_F1 string(x)\n", false},
    {"comments and blank lines", kHead + "# note\n\n   \n", true},
};

TEST(MapFileTest, KeyboardMapGrammar) {
  for (const MapCase& c : kMapCases) {
    SshTermKeymap km = nullptr;
    EXPECT_EQ(ParseKeymap(c.text, &km) == 0, c.ok) << c.name;
    EXPECT_EQ(km != nullptr, c.ok) << c.name;
    // Runs for the refused rows too, where km is null, so destroying a null map has to be
    // harmless.
    term_destroy_keymaps(km);
  }
}

TEST(MapFileTest, LoadedMapReplacesTheDefaultsAndModifiersCount) {
  SshTermKeymap km;
  ASSERT_EQ(ParseKeymap(kHead + "VK_F1 = \"string(one)\"\nVK_F1+Shift = \"string(two)\"\n"
                                "@appcursor\nVK_F1 = \"string(three)\"\n",
                        &km),
            0);
  Model m(10, 3);
  m.Create(km);
  term_destroy_keymaps(km);
  EXPECT_EQ(Press(m, kF1), "one");
  EXPECT_EQ(Press(m, kF1, kS), "two");
  // The default map would bind Up, but a loaded map replaces it as a whole and this one names only
  // F1.
  EXPECT_EQ(term_is_keypress_mapped(m.term, kUp, 0, nullptr), 0);
  m.Feed(ESC "[?1h");
  // Once the host turns on application cursor keys, the binding under @appcursor takes precedence
  // over the plain one for the same key.
  EXPECT_EQ(Press(m, kF1), "three");
  term_update_keymap(m.term, nullptr, nullptr);  // back to the built-in map
  // The mode set above outlives the change of map, so Up sends ESC O A and not ESC [ A.
  EXPECT_EQ(Press(m, kUp), ESC "OA");
}

TEST(MapFileTest, MapFromAFileByPath) {
  kvtest::TempDir dir;
  std::string path = dir.path() + "/my.map";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("# Tarnwick Keyboard Map 1\nVK_F1 = \"string(file)\"\n", f);
  fclose(f);
  SshTermKeymap km;
  SshTermKeymapExtra kx;
  ASSERT_EQ(term_read_keyboard_config(path.c_str(), &km, &kx, 1), 0);
  Model m(10, 3);
  m.Create();
  // Swaps the map in an engine that is already running, whereas the test before this one passes it
  // to Create.
  term_update_keymap(m.term, km, kx);
  term_destroy_keymaps(km);
  EXPECT_EQ(Press(m, kF1), "file");
}

struct OutMapCase {
  const char* name;
  std::string text;
  bool ok;
};

// Defined before the table for the same reason as the keyboard map header above.
const std::string kOutHead = "# Tarnwick Output Map 1\n";
// Numbers may be hex or decimal, so 200 = 65 is a valid pair. A byte must fit in 0 to 255, which
// rules out 0x100, and a mapping to zero is refused.
const OutMapCase kOutMapCases[] = {
    {"header only", kOutHead, true},
    {"wrong header", "# Tarnwick Keyboard Map 1\n", false},
    {"charset", kOutHead + "charset = CP437\n", true},
    {"windows name", kOutHead + "charset = windows-1251\n", true},
    {"unknown charset", kOutHead + "charset = klingon\n", false},
    {"byte pair", kOutHead + "0x80 = 0x3f\n200 = 65\n", true},
    {"byte out of range", kOutHead + "0x100 = 0x3f\n", false},
    {"mapping to zero", kOutHead + "0x41 = 0\n", false},
    {"line table", kOutHead + "line 0x71 = 0xc4\n", true},
    {"garbage", kOutHead + "what\n", false},
};

TEST(MapFileTest, OutputMapGrammar) {
  for (const OutMapCase& c : kOutMapCases) {
    SshTermOutMap om = nullptr;
    SshTermOutMapExtra ox = nullptr;
    EXPECT_EQ(term_parse_out_map(reinterpret_cast<const unsigned char*>(c.text.data()),
                                 c.text.size(), &om, &ox) == 0,
              c.ok)
        << c.name;
    EXPECT_EQ(om != nullptr, c.ok);
    term_destroy_out_map(om, ox);
  }
}

TEST(MapFileTest, EngineWorksWithoutAnyMap) {
  Model m(10, 3);
  m.Create(nullptr, nullptr);
  EXPECT_EQ(Press(m, kHome), ESC "[1~");
  m.Feed("\xc3\xa9\x80");  // the locale's UTF-8: a lone continuation byte is no character
  int ch;
  unsigned a;
  term_read_character(m.term, 0, m.top, &ch, &a);
  EXPECT_EQ(ch, 0xe9);
  term_read_character(m.term, 1, m.top, &ch, &a);
  // The stray byte is not dropped: it fills the next cell with U+FFFD, the replacement character.
  EXPECT_EQ(ch, 0xfffd);
}

// ---- settings by name

struct ConfigCase {
  const char* name;
  const char* value;
  int result;
};

// A result of 1 means the setting was taken. An unknown name, a value of the wrong kind and a name
// in the wrong case all give 0.
const ConfigCase kConfigCases[] = {
    {"ReverseVideo", "false", 1},       {"ForegroundColor", "8", 1},
    {"DefaultForegroundColor", "8", 1}, {"BackgroundColor", "8", 1},
    {"DefaultBackgroundColor", "8", 1}, {"TerminalType", "xterm", 1},
    {"DisableColors", "false", 1},      {"BSIsDel", "true", 1},
    {"DelIsBS", "false", 1},            {"AutoWrap", "true", 1},
    {"ReturnIsCRLF", "false", 1},       {"LockFunctionKeys", "false", 1},
    {"ApplicationKeypad", "false", 1},  {"EightBitControls", "true", 1},
    {"TerminalFixedSize", "false", 1},  {"FastScroll", "true", 1},
    {"ScrollToEndOnOutput", "true", 1}, {"ScrollOnKey", "true", 1},
    {"CharSet", "0", 1},                {"BSIsDel", "maybe", 0},
    {"ForegroundColor", "red", 0},      {"NoSuchSetting", "true", 0},
    {"bsisdel", "true", 0},
};

TEST(ConfigTest, NamesTheViewSendsAreKnown) {
  Model m(10, 3);
  m.Create();
  for (const ConfigCase& c : kConfigCases)
    EXPECT_EQ(term_receive_config_change(m.term, c.name, c.value), c.result) << c.name;
}

TEST(ConfigTest, SwitchesByNameChangeBehaviour) {
  Model m(10, 3);
  m.Create();
  term_receive_config_change(m.term, "AutoWrap", "false");
  m.Feed("0123456789AB");
  // Without wrapping the cursor stays in the last of the ten columns, so A overwrites the 9 and B
  // overwrites A.
  EXPECT_EQ(m.Row(0), "012345678B");
  term_receive_config_change(m.term, "AutoWrap", "true");
  m.Feed("\r\n0123456789AB");
  // The new line starts on row 1, the ten digits fill it, and A and B wrap to row 2.
  EXPECT_EQ(m.Row(2), "AB");
  term_receive_config_change(m.term, "ApplicationKeypad", "true");
  // The setting has the same effect as ESC = from the host.
  EXPECT_EQ(Press(m, kNumpad5), ESC "Ou");
}

}  // namespace
