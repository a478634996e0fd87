// The key table of the terminal view: window-system key codes to the
// virtual-key codes that the terminal engine's keyboard maps name, and the
// rewrites the keystroke road applies before the engine sees a key.
#pragma once

// Virtual-key codes the view itself tests.
enum : int {
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkClear = 0x0C,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,  // Alt
  kVkCapital = 0x14,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkExecute = 0x2B,  // the keypad Enter, as the keyboard maps know it
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkNumpad0 = 0x60,
  kVkDecimal = 0x6E,
  kVkF1 = 0x70,
  kVkF10 = 0x79,
};

struct VirtualKey {
  int vk = 0;             // 0: the key has no virtual-key code
  bool extended = false;  // the extended-key bit (cursor block, keypad Enter ...)
};

// The virtual key of a wx key code (WXK_* or an upper-case character).
VirtualKey VirtualKeyFromWxKey(int wx_key);

// The rewrites of the keystroke road: keypad Enter becomes kVkExecute; the
// keypad's navigation keys (not extended, Num Lock off) become the numpad
// digits and decimal point.  Other keys are returned unchanged.
int RewriteRoadKey(int vk, bool extended);

// The character that Control with a typed character gives, as X keyboards
// give it: @, A-Z, [ \ ] ^ _ and the lower-case row from ` to ~ become
// 0x00-0x1F, 2 is NUL, 3-7 are ESC to US, 8 is DEL and / is US.  Other
// characters, and Space (whose Control form only a keyboard map gives), are
// returned unchanged.
int ControlCharacter(int c);

// True for the keys that open a connection or a new session (Enter, Space,
// keypad Enter).
inline bool IsConnectKey(int vk) { return vk == kVkReturn || vk == kVkSpace || vk == kVkExecute; }
