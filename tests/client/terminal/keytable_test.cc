// The view's key table and the keystroke road's key rewrites.
#include "client/terminal/keytable_wx.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

namespace {

// Checks the two steps a key press goes through, then control characters on their own.
// VirtualKeyFromWxKey turns a wx key code into a virtual key plus an extended flag, and
// RewriteRoadKey takes that pair and may replace the key. The flag links the steps, because it
// tells apart keys that share one virtual key. The tests share no state, so their order does not
// matter.
struct KeyCase {
  int wx;
  int vk;
  bool extended;
};

TEST(KeyTable, WxKeysMapToVirtualKeys) {
  const KeyCase cases[] = {
      {'A', 'A', false},
      {'z', 'Z', false},
      {'7', '7', false},
      {WXK_RETURN, kVkReturn, false},
      {WXK_NUMPAD_ENTER, kVkReturn, true},
      {WXK_SPACE, kVkSpace, false},
      {WXK_BACK, kVkBack, false},
      {WXK_ESCAPE, kVkEscape, false},
      {WXK_F1, kVkF1, false},
      {WXK_F10, kVkF10, false},
      {WXK_F24, 0x87, false},
      {WXK_UP, kVkUp, true},
      {WXK_HOME, kVkHome, true},
      {WXK_DELETE, kVkDelete, true},
      {WXK_NUMPAD_UP, kVkUp, false},
      {WXK_NUMPAD_BEGIN, kVkClear, false},
      {WXK_NUMPAD_DELETE, kVkDelete, false},
      {WXK_NUMPAD5, 0x65, false},
      {WXK_NUMPAD_DIVIDE, 0x6F, true},
      {WXK_ALT, kVkMenu, false},
      {WXK_SHIFT, kVkShift, false},
      {WXK_CONTROL, kVkControl, false},
      {WXK_CAPITAL, kVkCapital, false},
      {';', 0xBA, false},
      {'\'', 0xDE, false},
      {WXK_NONE, 0, false},
  };
  for (const KeyCase& c : cases) {
    VirtualKey v = VirtualKeyFromWxKey(c.wx);
    EXPECT_EQ(c.vk, v.vk) << c.wx;
    EXPECT_EQ(c.extended, v.extended) << c.wx;
  }
}

TEST(KeyTable, RoadRewritesKeypadEnterAndNumLockOffKeypad) {
  // The flag's sense depends on the key: for Return, extended means the keypad's Enter, while for
  // the navigation keys below it means the cursor block.
  EXPECT_EQ(kVkExecute, RewriteRoadKey(kVkReturn, true));
  EXPECT_EQ(kVkReturn, RewriteRoadKey(kVkReturn, false));
  // Each expected code is 0x60 plus the digit on the same keycap: Home shares the 7 key, giving
  // 0x67. Delete gives the decimal key instead.
  const int keypad[][2] = {{kVkClear, 0x65}, {kVkPrior, 0x69}, {kVkNext, 0x63}, {kVkEnd, 0x61},
                           {kVkHome, 0x67},  {kVkLeft, 0x64},  {kVkUp, 0x68},   {kVkRight, 0x66},
                           {kVkDown, 0x62},  {kVkInsert, 0x60}, {kVkDelete, kVkDecimal}};
  for (const auto& k : keypad) {
    EXPECT_EQ(k[1], RewriteRoadKey(k[0], false)) << k[0];
    EXPECT_EQ(k[0], RewriteRoadKey(k[0], true)) << k[0];  // the cursor block stays
  }
  EXPECT_EQ('A', RewriteRoadKey('A', false));
}

TEST(KeyTable, TheKeypadEnterOfTheTableTakesTheRoadToExecute) {
  VirtualKey v = VirtualKeyFromWxKey(WXK_NUMPAD_ENTER);
  EXPECT_EQ(kVkExecute, RewriteRoadKey(v.vk, v.extended));
  // Both Home keys yield kVkHome; extended is false here, hence 0x67, and true for WXK_HOME, which
  // stays unchanged.
  VirtualKey home = VirtualKeyFromWxKey(WXK_NUMPAD_HOME);
  EXPECT_EQ(0x67, RewriteRoadKey(home.vk, home.extended));
  VirtualKey main_home = VirtualKeyFromWxKey(WXK_HOME);
  EXPECT_EQ(kVkHome, RewriteRoadKey(main_home.vk, main_home.extended));
}

// Control with a typed character, as X keyboards give it.
TEST(KeyTable, ControlTurnsCharactersIntoControlCodes) {
  // From '@' up, the changed characters keep their low five bits: 'C' is 0x43, giving 0x03. Digits
  // and '/' do not: '3' is 0x33 but gives 0x1B.
  const int cases[][2] = {
      {'@', 0x00}, {'a', 0x01}, {'C', 0x03}, {'z', 0x1A}, {'[', 0x1B}, {'\\', 0x1C},
      {']', 0x1D}, {'^', 0x1E}, {'_', 0x1F}, {'`', 0x00}, {'{', 0x1B}, {'~', 0x1E},
      {'/', 0x1F}, {'2', 0x00}, {'3', 0x1B}, {'5', 0x1D}, {'7', 0x1F}, {'8', 0x7F},
      // Unchanged: Space (only a keyboard map gives its Control form), the
      // other digits and punctuation, control codes, DEL and beyond ASCII.
      {' ', ' '},  {'1', '1'},  {'9', '9'},  {'0', '0'},  {'-', '-'},  {'?', '?'},
      {0x1B, 0x1B}, {0x7F, 0x7F}, {0xE9, 0xE9}, {0x20AC, 0x20AC},
  };
  for (const auto& c : cases) EXPECT_EQ(c[1], ControlCharacter(c[0])) << c[0];
}

}  // namespace
