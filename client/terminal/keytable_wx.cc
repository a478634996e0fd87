// Key table of the terminal view.
#include "client/terminal/keytable_wx.h"

#include <wx/defs.h>

namespace {

// Turns window-system key codes into virtual-key codes and then into the forms the keyboard maps
// name. Letters, digits and function keys are computed by arithmetic, and the rest are looked up
// in a constant table that also supplies the extended bit. That bit tells the main and keypad
// versions of a key apart, so a caller must carry it from the lookup to the rewrite. Control
// characters are a separate mapping on typed characters. No function here keeps state between
// calls.
struct Row {
  int wx;
  int vk;
  bool extended;
};

// Some wx codes share a virtual key and differ only in the extended bit: WXK_HOME and
// WXK_NUMPAD_HOME both give kVkHome, with true and false. RewriteRoadKey relies on that
// difference, so a wrong flag here would turn a cursor key into a digit.
const Row kRows[] = {
    {WXK_BACK, kVkBack, false},         {WXK_TAB, kVkTab, false},
    {WXK_RETURN, kVkReturn, false},     {WXK_ESCAPE, kVkEscape, false},
    {WXK_SPACE, kVkSpace, false},       {WXK_DELETE, kVkDelete, true},
    {WXK_CANCEL, 0x03, true},           {WXK_CLEAR, kVkClear, false},
    {WXK_SHIFT, kVkShift, false},       {WXK_CONTROL, kVkControl, false},
    {WXK_ALT, kVkMenu, false},          {WXK_PAUSE, 0x13, false},
    {WXK_CAPITAL, kVkCapital, false},   {WXK_PAGEUP, kVkPrior, true},
    {WXK_PAGEDOWN, kVkNext, true},      {WXK_END, kVkEnd, true},
    {WXK_HOME, kVkHome, true},          {WXK_LEFT, kVkLeft, true},
    {WXK_UP, kVkUp, true},              {WXK_RIGHT, kVkRight, true},
    {WXK_DOWN, kVkDown, true},          {WXK_SELECT, 0x29, false},
    {WXK_PRINT, 0x2A, false},           {WXK_EXECUTE, kVkExecute, false},
    {WXK_SNAPSHOT, 0x2C, true},         {WXK_INSERT, kVkInsert, true},
    {WXK_HELP, 0x2F, false},            {WXK_WINDOWS_LEFT, 0x5B, true},
    {WXK_WINDOWS_RIGHT, 0x5C, true},    {WXK_WINDOWS_MENU, 0x5D, true},
    {WXK_NUMLOCK, 0x90, true},          {WXK_SCROLL, 0x91, false},
    // The keypad with Num Lock on.
    {WXK_NUMPAD0, 0x60, false},         {WXK_NUMPAD1, 0x61, false},
    {WXK_NUMPAD2, 0x62, false},         {WXK_NUMPAD3, 0x63, false},
    {WXK_NUMPAD4, 0x64, false},         {WXK_NUMPAD5, 0x65, false},
    {WXK_NUMPAD6, 0x66, false},         {WXK_NUMPAD7, 0x67, false},
    {WXK_NUMPAD8, 0x68, false},         {WXK_NUMPAD9, 0x69, false},
    {WXK_NUMPAD_MULTIPLY, 0x6A, false}, {WXK_NUMPAD_ADD, 0x6B, false},
    {WXK_NUMPAD_SEPARATOR, 0x6C, false}, {WXK_NUMPAD_SUBTRACT, 0x6D, false},
    {WXK_NUMPAD_DECIMAL, kVkDecimal, false}, {WXK_NUMPAD_DIVIDE, 0x6F, true},
    {WXK_NUMPAD_ENTER, kVkReturn, true}, {WXK_NUMPAD_SPACE, kVkSpace, false},
    {WXK_NUMPAD_TAB, kVkTab, false},    {WXK_NUMPAD_EQUAL, 0xBB, false},
    {WXK_NUMPAD_F1, kVkF1, false},      {WXK_NUMPAD_F2, kVkF1 + 1, false},
    {WXK_NUMPAD_F3, kVkF1 + 2, false},  {WXK_NUMPAD_F4, kVkF1 + 3, false},
    // The keypad with Num Lock off: the navigation keys without the
    // extended bit.
    {WXK_NUMPAD_HOME, kVkHome, false},  {WXK_NUMPAD_LEFT, kVkLeft, false},
    {WXK_NUMPAD_UP, kVkUp, false},      {WXK_NUMPAD_RIGHT, kVkRight, false},
    {WXK_NUMPAD_DOWN, kVkDown, false},  {WXK_NUMPAD_PAGEUP, kVkPrior, false},
    {WXK_NUMPAD_PAGEDOWN, kVkNext, false}, {WXK_NUMPAD_END, kVkEnd, false},
    {WXK_NUMPAD_BEGIN, kVkClear, false}, {WXK_NUMPAD_INSERT, kVkInsert, false},
    {WXK_NUMPAD_DELETE, kVkDelete, false},
    // Punctuation of a US layout, as the unshifted character.
    {';', 0xBA, false}, {'=', 0xBB, false}, {',', 0xBC, false}, {'-', 0xBD, false},
    {'.', 0xBE, false}, {'/', 0xBF, false}, {'`', 0xC0, false}, {'[', 0xDB, false},
    {'\\', 0xDC, false}, {']', 0xDD, false}, {'\'', 0xDE, false},
};

}  // namespace

VirtualKey VirtualKeyFromWxKey(int wx_key) {
  VirtualKey key;
  if ((wx_key >= 'A' && wx_key <= 'Z') || (wx_key >= '0' && wx_key <= '9')) {
    key.vk = wx_key;
    return key;
  }
  // Both cases give the upper-case code, so 'a' and 'A' each yield 0x41.
  if (wx_key >= 'a' && wx_key <= 'z') {
    key.vk = wx_key - 'a' + 'A';
    return key;
  }
  // Both ranges run consecutively, so the offset carries over: WXK_F5 gives 0x70 + 4 = 0x74.
  if (wx_key >= WXK_F1 && wx_key <= WXK_F24) {
    key.vk = kVkF1 + (wx_key - WXK_F1);
    return key;
  }
  for (const Row& row : kRows) {
    if (row.wx == wx_key) {
      key.vk = row.vk;
      key.extended = row.extended;
      return key;
    }
  }
  // No row matched, so vk is still 0 and callers can tell that the key is unknown.
  return key;
}

int RewriteRoadKey(int vk, bool extended) {
  // This test must precede the next one, which would return the extended Enter as plain kVkReturn.
  if (vk == kVkReturn && extended) return kVkExecute;
  if (extended) return vk;
  switch (vk) {
    case kVkClear: return kVkNumpad0 + 5;
    case kVkPrior: return kVkNumpad0 + 9;
    case kVkNext: return kVkNumpad0 + 3;
    case kVkEnd: return kVkNumpad0 + 1;
    case kVkHome: return kVkNumpad0 + 7;
    case kVkLeft: return kVkNumpad0 + 4;
    case kVkUp: return kVkNumpad0 + 8;
    case kVkRight: return kVkNumpad0 + 6;
    case kVkDown: return kVkNumpad0 + 2;
    case kVkInsert: return kVkNumpad0 + 0;
    case kVkDelete: return kVkDecimal;
    default: return vk;
  }
}

int ControlCharacter(int c) {
  // Keeping the low five bits maps both cases alike: 'A' (0x41) and 'a' (0x61) give 0x01. DEL
  // itself (0x7F) is outside the range and passes through.
  if (c >= '@' && c < 0x7F) return c & 0x1F;
  if (c == '2') return 0;
  // '3' gives 0x1B and '7' gives 0x1F.
  if (c >= '3' && c <= '7') return c - '3' + 0x1B;
  if (c == '8') return 0x7F;
  if (c == '/') return 0x1F;
  return c;
}
