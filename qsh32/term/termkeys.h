// Key names, key-binding actions and the keyboard and output map files of
// the terminal engine.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "qsh32/term/term.h"

namespace term {

// The "set-..." switches of key bindings, in the order of their names.
enum SetSwitch {
  kSetApplicationCursorKeys,
  kSetApplicationKeypad,
  kSetAutoPrintOnExitLine,
  kSetAutolinefeed,
  kSetAutowrap,
  kSetBackspaceIsDelete,
  kSetBlockCursor,
  kSetCursorBlinks,
  kSetDeleteIsBackspace,
  kSetDisableColors,
  kSetEightBitControls,
  kSetFastScroll,
  kSetFormFeedAfterPrintScreen,
  kSetInsertMode,
  kSetInterpretControls,
  kSetLinuxColorCompat,
  kSetLocalEcho,
  kSetLocalMode,
  kSetLockFunctionKeys,
  kSetMouseUpDownEvents,
  kSetPrintScreenFullScreen,
  kSetPrinterOn,
  kSetReverseAutowrap,
  kSetReverseVideo,
  kSetScrollOnKey,
  kSetScrollOnScreenOutput,
  kSetScrollbar,
  kSetShowCursor,
  kSetSmoothscroll,
  kSetStatusLine,
  kSetVisualBell,
  kSetCount
};

enum SetValue { kSetOn, kSetOff, kSetToggle };
enum ScrollUnit { kUnitLine, kUnitHalfPage, kUnitPage };

struct Action {
  enum Kind {
    kNone,            // none(): the key is not mapped
    kString,          // string(text): bytes for the host
    kSpecialKey,      // special-key(TH_...)
    kChars,           // chars() / insert(): the characters of the key
    kCharsMeta,       // insert-eight-bit()
    kModifier,        // modifier(Shift|Control|Alt|Caps)
    kSet,             // set-...(On|Off|Toggle)
    kForeground,      // foreground(colour) ...
    kBackground,
    kDefaultForeground,
    kDefaultBackground,
    kClearSavedLines,
    kCopySelection,
    kPasteSelection,  // paste-selection(), insert-selection()
    kPasteClipboard,
    kRedraw,
    kScrollBack,
    kScrollForward,
  };
  Kind kind = kNone;
  int arg = 0;   // switch, colour index, modifier bits, count, special key
  int arg2 = 0;  // set value, scroll unit
  std::string text;
};

// Parses an action text ("scroll-back(5,page)", "string(\e[A)"); false when
// it is not understood.
bool ParseAction(const std::string& text, Action* action);

// The special keys (TH_...) of special-key(), 134 names with "TH_MAX" last.
int SpecialKeyCount();
const char* SpecialKeyName(int index);
int SpecialKeyIndex(const std::string& name);  // -1 when unknown
// What a special key does: a virtual key looked up in the keyboard map, or
// fixed bytes, or a typed character (-1 / empty / -1 when not).
struct SpecialKey {
  int vk;
  const char* bytes;
  int ch;
};
SpecialKey SpecialKeyBehaviour(int index);

// Keyboard-map modes.
enum KeyMode : uint8_t { kModeNormal = 0, kModeAppCursor = 1, kModeAppKeypad = 2 };

struct KeyEntry {
  int vk;
  uint8_t mods;  // TERM_MOD_SHIFT | TERM_MOD_ALT | TERM_MOD_CONTROL
  uint8_t mode;
  Action action;
};

// One line of the key-binding grammar: "KEY[+Alt][+Shift][+Control] =
// "action"".  Returns 1 for a binding, 2 for a line to skip (empty or a
// comment), 0 when the line is not understood.
int ParseBindingLine(const std::string& line, int* vk, uint8_t* mods, std::string* action);
// The modifier text of term_add_mapping ("-Alt+Shift-Control"); false when
// malformed.
bool ParseModifierText(const std::string& text, uint8_t* mods);

}  // namespace term

struct SshTermKeymapRec {
  std::vector<term::KeyEntry> entries;
};

struct SshTermOutMapRec {
  std::string charset;   // empty when the map names none
  uint8_t map[256];      // host byte -> byte
  uint8_t line[256];     // DEC graphics byte -> byte drawn with the line font
};

struct SshTermOutMapExtraRec {
  uint8_t line[256];
};
