// Key names, actions and map files of the terminal engine.
#include "qsh32/term/termkeys.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>

#include "platform/pathutil.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/termcodepage.h"
#include "qsh32/util/sshfileio.h"

namespace term {
namespace {

// Reads the text forms of keyboard and output maps and builds the records that hold them. The
// extern C functions pass the text to ParseKeymap or ParseOutMap, which split it into lines; for a
// keymap, ParseBindingLine finds the key and modifiers and ParseAction turns the rest into an
// Action. Special keys and switches are stored in an Action as positions in the name tables, so
// the order of those tables matters. One bad line fails the whole map, and the caller then gets
// null, not a partial result. A finished map belongs to the caller, who frees it with the destroy
// functions.
struct KeyName {
  int vk;
  const char* name;
};

// Windows virtual-key names, one per code.
const KeyName kKeyNames[] = {
    {0x01, "LBUTTON"}, {0x02, "RBUTTON"}, {0x03, "CANCEL"}, {0x04, "MBUTTON"},
    {0x05, "XBUTTON1"}, {0x06, "XBUTTON2"}, {0x08, "BACK"}, {0x09, "TAB"},
    {0x0C, "CLEAR"}, {0x0D, "RETURN"}, {0x10, "SHIFT"}, {0x11, "CONTROL"},
    {0x12, "MENU"}, {0x13, "PAUSE"}, {0x14, "CAPITAL"}, {0x15, "KANA"},
    {0x17, "JUNJA"}, {0x18, "FINAL"}, {0x19, "KANJI"}, {0x1B, "ESCAPE"},
    {0x1C, "CONVERT"}, {0x1D, "NONCONVERT"}, {0x1E, "ACCEPT"}, {0x1F, "MODECHANGE"},
    {0x20, "SPACE"}, {0x21, "PRIOR"}, {0x22, "NEXT"}, {0x23, "END"},
    {0x24, "HOME"}, {0x25, "LEFT"}, {0x26, "UP"}, {0x27, "RIGHT"},
    {0x28, "DOWN"}, {0x29, "SELECT"}, {0x2A, "PRINT"}, {0x2B, "EXECUTE"},
    {0x2C, "SNAPSHOT"}, {0x2D, "INSERT"}, {0x2E, "DELETE"}, {0x2F, "HELP"},
    {0x30, "0"}, {0x31, "1"}, {0x32, "2"}, {0x33, "3"}, {0x34, "4"},
    {0x35, "5"}, {0x36, "6"}, {0x37, "7"}, {0x38, "8"}, {0x39, "9"},
    {0x41, "A"}, {0x42, "B"}, {0x43, "C"}, {0x44, "D"}, {0x45, "E"},
    {0x46, "F"}, {0x47, "G"}, {0x48, "H"}, {0x49, "I"}, {0x4A, "J"},
    {0x4B, "K"}, {0x4C, "L"}, {0x4D, "M"}, {0x4E, "N"}, {0x4F, "O"},
    {0x50, "P"}, {0x51, "Q"}, {0x52, "R"}, {0x53, "S"}, {0x54, "T"},
    {0x55, "U"}, {0x56, "V"}, {0x57, "W"}, {0x58, "X"}, {0x59, "Y"},
    {0x5A, "Z"}, {0x5B, "LWIN"}, {0x5C, "RWIN"}, {0x5D, "APPS"},
    {0x5F, "SLEEP"}, {0x60, "NUMPAD0"}, {0x61, "NUMPAD1"}, {0x62, "NUMPAD2"},
    {0x63, "NUMPAD3"}, {0x64, "NUMPAD4"}, {0x65, "NUMPAD5"}, {0x66, "NUMPAD6"},
    {0x67, "NUMPAD7"}, {0x68, "NUMPAD8"}, {0x69, "NUMPAD9"}, {0x6A, "MULTIPLY"},
    {0x6B, "ADD"}, {0x6C, "SEPARATOR"}, {0x6D, "SUBTRACT"}, {0x6E, "DECIMAL"},
    {0x6F, "DIVIDE"}, {0x70, "F1"}, {0x71, "F2"}, {0x72, "F3"}, {0x73, "F4"},
    {0x74, "F5"}, {0x75, "F6"}, {0x76, "F7"}, {0x77, "F8"}, {0x78, "F9"},
    {0x79, "F10"}, {0x7A, "F11"}, {0x7B, "F12"}, {0x7C, "F13"}, {0x7D, "F14"},
    {0x7E, "F15"}, {0x7F, "F16"}, {0x80, "F17"}, {0x81, "F18"}, {0x82, "F19"},
    {0x83, "F20"}, {0x84, "F21"}, {0x85, "F22"}, {0x86, "F23"}, {0x87, "F24"},
    {0x90, "NUMLOCK"}, {0x91, "SCROLL"}, {0xA0, "LSHIFT"}, {0xA1, "RSHIFT"},
    {0xA2, "LCONTROL"}, {0xA3, "RCONTROL"}, {0xA4, "LMENU"}, {0xA5, "RMENU"},
    {0xA6, "BROWSER_BACK"}, {0xA7, "BROWSER_FORWARD"}, {0xA8, "BROWSER_REFRESH"},
    {0xA9, "BROWSER_STOP"}, {0xAA, "BROWSER_SEARCH"}, {0xAB, "BROWSER_FAVORITES"},
    {0xAC, "BROWSER_HOME"}, {0xAD, "VOLUME_MUTE"}, {0xAE, "VOLUME_DOWN"},
    {0xAF, "VOLUME_UP"}, {0xB0, "MEDIA_NEXT_TRACK"}, {0xB1, "MEDIA_PREV_TRACK"},
    {0xB2, "MEDIA_STOP"}, {0xB3, "MEDIA_PLAY_PAUSE"}, {0xB4, "LAUNCH_MAIL"},
    {0xB5, "LAUNCH_MEDIA_SELECT"}, {0xB6, "LAUNCH_APP1"}, {0xB7, "LAUNCH_APP2"},
    {0xBA, "OEM_1"}, {0xBB, "OEM_PLUS"}, {0xBC, "OEM_COMMA"}, {0xBD, "OEM_MINUS"},
    {0xBE, "OEM_PERIOD"}, {0xBF, "OEM_2"}, {0xC0, "OEM_3"}, {0xDB, "OEM_4"},
    {0xDC, "OEM_5"}, {0xDD, "OEM_6"}, {0xDE, "OEM_7"}, {0xDF, "OEM_8"},
    {0xE2, "OEM_102"}, {0xE5, "PROCESSKEY"}, {0xF6, "ATTN"}, {0xF7, "CRSEL"},
    {0xF8, "EXSEL"}, {0xF9, "EREOF"}, {0xFA, "PLAY"}, {0xFB, "ZOOM"},
    {0xFC, "NONAME"}, {0xFD, "PA1"}, {0xFE, "OEM_CLEAR"},
};

// An entry's position is the number that ParseAction stores for special-key and that
// SpecialKeyBehaviour takes back, so moving an entry changes what stored numbers mean. TH_MAX is
// an ordinary entry here and is counted by SpecialKeyCount.
const char* const kSpecialKeys[] = {
    "TH_BackSpace", "TH_Tab", "TH_Linefeed", "TH_Clear", "TH_Return", "TH_Pause",
    "TH_Scroll_Lock", "TH_Sys_Req", "TH_Escape", "TH_Delete", "TH_Multi_key", "TH_Home",
    "TH_Left", "TH_Up", "TH_Right", "TH_Down", "TH_Prior", "TH_Page_Up", "TH_Next",
    "TH_Page_Down", "TH_End", "TH_Begin", "TH_Select", "TH_Print", "TH_Execute",
    "TH_Insert", "TH_Undo", "TH_Redo", "TH_Menu", "TH_Find", "TH_Cancel", "TH_Help",
    "TH_Break", "TH_Mode_switch", "TH_script_switch", "TH_Num_Lock", "TH_KP_Space",
    "TH_KP_Tab", "TH_KP_Enter", "TH_KP_F1", "TH_KP_F2", "TH_KP_F3", "TH_KP_F4",
    "TH_KP_Home", "TH_KP_Left", "TH_KP_Up", "TH_KP_Right", "TH_KP_Down", "TH_KP_Prior",
    "TH_KP_Page_Up", "TH_KP_Next", "TH_KP_Page_Down", "TH_KP_End", "TH_KP_Begin",
    "TH_KP_Insert", "TH_KP_Delete", "TH_KP_Equal", "TH_KP_Multiply", "TH_KP_Add",
    "TH_KP_Separator", "TH_KP_Subtract", "TH_KP_Decimal", "TH_KP_Divide", "TH_KP_0",
    "TH_KP_1", "TH_KP_2", "TH_KP_3", "TH_KP_4", "TH_KP_5", "TH_KP_6", "TH_KP_7",
    "TH_KP_8", "TH_KP_9", "TH_F1", "TH_F2", "TH_F3", "TH_F4", "TH_F5", "TH_F6", "TH_F7",
    "TH_F8", "TH_F9", "TH_F10", "TH_F11", "TH_L1", "TH_F12", "TH_L2", "TH_F13", "TH_L3",
    "TH_F14", "TH_L4", "TH_F15", "TH_L5", "TH_F16", "TH_L6", "TH_F17", "TH_L7", "TH_F18",
    "TH_L8", "TH_F19", "TH_L9", "TH_F20", "TH_L10", "TH_F21", "TH_R1", "TH_F22", "TH_R2",
    "TH_F23", "TH_R3", "TH_F24", "TH_R4", "TH_F25", "TH_R5", "TH_F26", "TH_R6", "TH_F27",
    "TH_R7", "TH_F28", "TH_R8", "TH_F29", "TH_R9", "TH_F30", "TH_R10", "TH_F31", "TH_R11",
    "TH_F32", "TH_R12", "TH_F33", "TH_R13", "TH_F34", "TH_R14", "TH_F35", "TH_R15",
    "TH_MAX",
};

// A name's position becomes Action.arg of a kSet action. The array has kSetCount places, so a name
// left out would leave a null pointer at the end, which ParseAction would compare with a string.
const char* const kSetNames[kSetCount] = {
    "set-application-cursor-keys", "set-application-keypad", "set-auto-print-on-exit-line",
    "set-autolinefeed", "set-autowrap", "set-backspace-is-delete", "set-block-cursor",
    "set-cursor-blinks", "set-delete-is-backspace", "set-disable-colors",
    "set-eight-bit-controls", "set-fast-scroll", "set-form-feed-after-print-screen",
    "set-insert-mode", "set-interpret-controls", "set-linux-color-compat", "set-local-echo",
    "set-local-mode", "set-lock-function-keys", "set-mouse-up-down-events",
    "set-print-screen-full-screen", "set-printer-on", "set-reverse-autowrap",
    "set-reverse-video", "set-scroll-on-key", "set-scroll-on-screen-output", "set-scrollbar",
    "set-show-cursor", "set-smoothscroll", "set-status-line", "set-visual-bell",
};

// Colour names of key bindings; the bright eight share the indexes of the
// normal eight.
const char* const kColours[] = {"Black", "Maroon", "Green", "Olive",   "Navy", "Purple",
                                "Teal",  "Silver", "Gray",  "Red",     "Lime", "Yellow",
                                "Blue",  "Fuschia", "Aqua", "White"};

// Changes ASCII letters only and does not depend on the locale, so UTF-8 bytes pass unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Takes a whole number in decimal, or in hex after 0x, with blanks around it allowed. Signs and
// trailing characters are refused, and *out is left alone on failure. 0x1F gives 1 * 16 + 15 = 31.
bool ParseInt(const std::string& s, int min, int max, int* out) {
  std::string t = Trim(s);
  // Nine characters at most keep the sum below from overflowing a 32-bit long.
  if (t.empty() || t.size() > 9) return false;
  int base = 10;
  size_t i = 0;
  // A bare 0x stays in base 10 and then fails at the x.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  }
  long v = 0;
  for (; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * base + d;
  }
  if (v < min || v > max) return false;
  *out = static_cast<int>(v);
  return true;
}

// Decodes the escapes of string(): \e \r \n \t \b \a \\ \xNN and \NNN
// (octal); any other character after "\" stands for itself.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A lone backslash at the end of the text is kept as it is.
    if (c != '\\' || i + 1 == s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'e': case 'E': out += '\x1b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'a': out += '\a'; break;
      case 'x': {
        int v = 0, n = 0;
        // At most two hex digits are taken, so \x414 gives A followed by a plain 4.
        while (n < 2 && i + 1 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1]))) {
          char h = s[++i];
          // Digits sort before letters in ASCII, and | 0x20 folds upper case to lower: for \x4A
          // this is 4 * 16 + 10 = 74, the letter J.
          v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
          ++n;
        }
        // Without a digit after it, \x is just the letter x.
        if (n == 0) out += 'x';
        else out += static_cast<char>(v);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // Up to three octal digits, the first already read: \033 gives 3 * 8 + 3 = 27. Values
          // above 255 keep their low byte, so \400 becomes 0.
          int v = e - '0', n = 1;
          while (n < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
            v = v * 8 + (s[++i] - '0');
            ++n;
          }
          out += static_cast<char>(v & 0xff);
        } else {
          out += e;
        }
    }
  }
  return out;
}

// Splits at commas and trims the parts. The result has at least one item, as an empty text gives
// one empty string, so callers may read the first item without a test.
std::vector<std::string> SplitArgs(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    out.push_back(Trim(s.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool ColourIndex(const std::string& name, int* index) {
  std::string n = Lower(Trim(name));
  // The sixteen names fold onto eight colours: Red at 9 and Maroon at 1 both give 1. The name
  // default gives 8, the number that QuantiseColour also uses for the default colour.
  for (int i = 0; i < 16; ++i)
    if (n == Lower(kColours[i])) {
      *index = i & 7;
      return true;
    }
  if (n == "default") {
    *index = 8;
    return true;
  }
  return false;
}

}  // namespace

// Parses one action of the form name(arguments). The name matches in any case, the parentheses are
// required even when empty, and *action is written only on success.
bool ParseAction(const std::string& raw, Action* action) {
  std::string text = Trim(raw);
  size_t open = text.find('(');
  if (open == std::string::npos || text.back() != ')') return false;
  std::string name = Lower(Trim(text.substr(0, open)));
  // Runs from the first opening parenthesis to the last character, so parentheses inside the
  // argument survive: string(a(b)c) has the argument a(b)c.
  std::string inner = text.substr(open + 1, text.size() - open - 2);
  std::vector<std::string> args = SplitArgs(inner);
  bool no_args = Trim(inner).empty();
  Action a;
  // Actions other than string keep their whole trimmed source text here.
  a.text = text;
  struct Simple {
    const char* name;
    Action::Kind kind;
  };
  static const Simple kSimple[] = {
      {"none", Action::kNone},
      {"chars", Action::kChars},
      {"insert", Action::kChars},
      {"insert-eight-bit", Action::kCharsMeta},
      {"clear-saved-lines", Action::kClearSavedLines},
      {"copy-selection", Action::kCopySelection},
      {"insert-selection", Action::kPasteSelection},
      {"paste-selection", Action::kPasteSelection},
      {"paste-clipboard", Action::kPasteClipboard},
      {"redraw", Action::kRedraw},
  };
  for (const Simple& s : kSimple) {
    if (name == s.name) {
      a.kind = s.kind;
      *action = a;
      return true;  // arguments, as xterm gives them, are ignored
    }
  }
  if (name == "string") {
    a.kind = Action::kString;
    // The argument is neither split nor trimmed, so commas and blanks in it are part of the text.
    a.text = Unescape(inner);
    *action = a;
    return true;
  }
  if (name == "special-key") {
    // Unlike action names, special key names must match in upper and lower case.
    int index = SpecialKeyIndex(Trim(inner));
    if (index < 0) return false;
    a.kind = Action::kSpecialKey;
    a.arg = index;
    *action = a;
    return true;
  }
  if (name == "modifier") {
    std::string m = Lower(Trim(inner));
    a.kind = Action::kModifier;
    if (m == "shift") a.arg = TERM_MOD_SHIFT;
    else if (m == "control" || m == "ctrl") a.arg = TERM_MOD_CONTROL;
    else if (m == "alt") a.arg = TERM_MOD_ALT;
    else if (m == "caps") a.arg = TERM_MOD_CAPS;
    else return false;
    *action = a;
    return true;
  }
  static const struct {
    const char* name;
    Action::Kind kind;
  } kColourActions[] = {{"foreground", Action::kForeground},
                        {"background", Action::kBackground},
                        {"default-foreground", Action::kDefaultForeground},
                        {"default-background", Action::kDefaultBackground}};
  for (const auto& c : kColourActions) {
    if (name == c.name) {
      // ColourIndex writes straight into a.arg, which is harmless on failure because a is a local
      // copy.
      if (args.size() != 1 || !ColourIndex(args[0], &a.arg)) return false;
      a.kind = c.kind;
      *action = a;
      return true;
    }
  }
  if (name == "scroll-back" || name == "scroll-forward") {
    a.kind = name == "scroll-back" ? Action::kScrollBack : Action::kScrollForward;
    // Without arguments the scroll is one line. scroll-back(2, page) sets arg to 2 and arg2 to
    // kUnitPage, and scroll-back(3) keeps the line unit.
    a.arg = 1;
    a.arg2 = kUnitLine;
    if (!no_args) {
      // A count is required once there is an argument, so scroll-back(,page) is refused.
      if (args.size() > 2 || !ParseInt(args[0], 0, 100000, &a.arg)) return false;
      if (args.size() == 2) {
        std::string u = Lower(args[1]);
        if (u == "line" || u.empty()) a.arg2 = kUnitLine;
        else if (u == "halfpage") a.arg2 = kUnitHalfPage;
        else if (u == "page") a.arg2 = kUnitPage;
        else return false;
      }
    }
    *action = a;
    return true;
  }
  for (int i = 0; i < kSetCount; ++i) {
    if (name == kSetNames[i]) {
      // An empty argument means toggle, the same as writing it out. Words other than the ones
      // below fail the action.
      std::string v = Lower(Trim(inner));
      a.kind = Action::kSet;
      a.arg = i;
      if (v == "on" || v == "true") a.arg2 = kSetOn;
      else if (v == "off" || v == "false") a.arg2 = kSetOff;
      else if (v == "toggle" || v.empty()) a.arg2 = kSetToggle;
      else return false;
      *action = a;
      return true;
    }
  }
  return false;
}

int SpecialKeyCount() { return static_cast<int>(sizeof kSpecialKeys / sizeof kSpecialKeys[0]); }

// Returns null for a position outside the table, which callers can use to detect the end.
const char* SpecialKeyName(int index) {
  return index >= 0 && index < SpecialKeyCount() ? kSpecialKeys[index] : nullptr;
}

// Returns -1 for an unknown name, which makes ParseAction refuse the action.
int SpecialKeyIndex(const std::string& name) {
  for (int i = 0; i < SpecialKeyCount(); ++i)
    if (name == kSpecialKeys[i]) return i;
  return -1;
}

// Tells what a special key does: press the virtual key vk, send bytes, or give the character ch.
// The parts not used are -1 or null, and all three are so when the position is outside the table.
SpecialKey SpecialKeyBehaviour(int index) {
  const std::string name = SpecialKeyName(index) ? SpecialKeyName(index) : "";
  // Searched before the prefix rules below, so names such as TH_Left and TH_Find are settled here
  // and do not reach the tests for TH_L and TH_F.
  static const struct {
    const char* name;
    int vk;
    const char* bytes;
    int ch;
  } kTable[] = {
      {"TH_BackSpace", -1, nullptr, 0x08}, {"TH_Tab", -1, nullptr, 0x09},
      {"TH_Linefeed", -1, "\n", -1},       {"TH_Clear", 0x0C, nullptr, -1},
      {"TH_Return", -1, nullptr, 0x0D},    {"TH_Pause", 0x13, nullptr, -1},
      {"TH_Scroll_Lock", 0x91, nullptr, -1}, {"TH_Escape", -1, nullptr, 0x1B},
      {"TH_Delete", 0x2E, nullptr, -1},    {"TH_Home", 0x24, nullptr, -1},
      {"TH_Left", 0x25, nullptr, -1},      {"TH_Up", 0x26, nullptr, -1},
      {"TH_Right", 0x27, nullptr, -1},     {"TH_Down", 0x28, nullptr, -1},
      {"TH_Prior", 0x21, nullptr, -1},     {"TH_Page_Up", 0x21, nullptr, -1},
      {"TH_Next", 0x22, nullptr, -1},      {"TH_Page_Down", 0x22, nullptr, -1},
      {"TH_End", 0x23, nullptr, -1},       {"TH_Begin", -1, "\x1b[E", -1},
      {"TH_Select", -1, "\x1b[4~", -1},    {"TH_Print", 0x2A, nullptr, -1},
      {"TH_Execute", 0x2B, nullptr, -1},   {"TH_Insert", 0x2D, nullptr, -1},
      {"TH_Find", -1, "\x1b[1~", -1},      {"TH_Help", -1, "\x1b[28~", -1},
      {"TH_KP_Space", -1, " ", -1},        {"TH_KP_Tab", -1, "\t", -1},
      {"TH_KP_Enter", 0x2B, nullptr, -1},  {"TH_KP_F1", -1, "\x1bOP", -1},
      {"TH_KP_F2", -1, "\x1bOQ", -1},      {"TH_KP_F3", -1, "\x1bOR", -1},
      {"TH_KP_F4", -1, "\x1bOS", -1},      {"TH_KP_Home", 0x67, nullptr, -1},
      {"TH_KP_Left", 0x64, nullptr, -1},   {"TH_KP_Up", 0x68, nullptr, -1},
      {"TH_KP_Right", 0x66, nullptr, -1},  {"TH_KP_Down", 0x62, nullptr, -1},
      {"TH_KP_Prior", 0x69, nullptr, -1},  {"TH_KP_Page_Up", 0x69, nullptr, -1},
      {"TH_KP_Next", 0x63, nullptr, -1},   {"TH_KP_Page_Down", 0x63, nullptr, -1},
      {"TH_KP_End", 0x61, nullptr, -1},    {"TH_KP_Begin", 0x65, nullptr, -1},
      {"TH_KP_Insert", 0x60, nullptr, -1}, {"TH_KP_Delete", 0x6E, nullptr, -1},
      {"TH_KP_Equal", -1, "=", -1},        {"TH_KP_Multiply", 0x6A, nullptr, -1},
      {"TH_KP_Add", 0x6B, nullptr, -1},    {"TH_KP_Separator", 0x6C, nullptr, -1},
      {"TH_KP_Subtract", 0x6D, nullptr, -1}, {"TH_KP_Decimal", 0x6E, nullptr, -1},
      {"TH_KP_Divide", 0x6F, nullptr, -1},
  };
  for (const auto& k : kTable)
    if (name == k.name) return SpecialKey{k.vk, k.bytes, k.ch};
  // TH_KP_0 to TH_KP_9 follow from their digit: TH_KP_5 gives 0x65, NUMPAD5. The length test keeps
  // longer keypad names out.
  if (name.rfind("TH_KP_", 0) == 0 && name.size() == 7 && isdigit(name[6]))
    return SpecialKey{0x60 + (name[6] - '0'), nullptr, -1};
  // F1-F24 are keys; L1-L10 are F11-F20 and R1-R15 are F21-F35 under
  // other names.
  int n = 0;
  if (name.rfind("TH_F", 0) == 0) n = atoi(name.c_str() + 4);
  else if (name.rfind("TH_L", 0) == 0) n = 10 + atoi(name.c_str() + 4);
  else if (name.rfind("TH_R", 0) == 0) n = 20 + atoi(name.c_str() + 4);
  // Virtual-key codes run without a gap from F1 at 0x70 to F24 at 0x87. L1 has n = 11 and so gives
  // 0x7A, F11; numbers above 24 have no code.
  if (n >= 1 && n <= 24) return SpecialKey{0x70 + n - 1, nullptr, -1};
  return SpecialKey{-1, nullptr, -1};
}

// Reads one key=action line. Returns 1 for a binding, 2 for an empty line or a comment and 0 for a
// line it cannot read; the outputs are written only with 1.
int ParseBindingLine(const std::string& line, int* vk, uint8_t* mods, std::string* action) {
  if (line.empty() || line[0] == '#') return 2;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return 0;
  // The key ends at the first plus, minus or equals sign, where the modifiers or the action begin.
  size_t key_end = line.find_first_of("+-=");
  std::string key = Trim(line.substr(0, key_end));
  int code = 0;
  size_t digits = 0;
  while (digits < key.size() && isdigit(static_cast<unsigned char>(key[digits]))) ++digits;
  // Leading digits are a virtual-key code, not a key name: 5 means code 5, while the digit key has
  // to be written as 53 or vk_5. The limit of nine digits keeps atoi in range.
  if (digits > 0 && digits <= 9) code = atoi(key.substr(0, digits).c_str());
  // 0 is not a key code, so the text is looked up as a name instead. A lone 0 therefore finds the
  // digit key 0, code 0x30.
  if (code <= 0) {
    std::string name = Lower(key);
    if (name.rfind("vk_", 0) == 0) name = name.substr(3);
    code = term_string_to_key(name.c_str());
    if (code < 0) return 0;
  }
  uint8_t m = 0;
  static const struct {
    const char* word;
    uint8_t bit;
  } kMods[] = {{"+Alt", TERM_MOD_ALT}, {"+Shift", TERM_MOD_SHIFT}, {"+Control", TERM_MOD_CONTROL}};
  for (const auto& w : kMods) {
    size_t at = line.find(w.word);
    // The search covers the whole line, so a match after the equals sign, inside the action, must
    // not count. Modifiers given with a minus or not at all leave their bit clear:
    // 112+Control-Alt= is F1 with Control.
    if (at != std::string::npos && at > 0 && at < eq) m |= w.bit;
  }
  std::string act = Trim(line.substr(eq + 1));
  // Takes off the quotes around the action. An action made of nothing but quotes becomes empty,
  // which ParseAction then refuses.
  size_t a = act.find_first_not_of('"');
  size_t b = act.find_last_not_of('"');
  act = a == std::string::npos ? std::string() : act.substr(a, b - a + 1);
  *vk = code;
  *mods = m;
  *action = act;
  return 1;
}

// Reads a run of signed modifier words without blanks, such as +Shift-Control. An empty text is
// valid and means no modifiers; an unknown word fails and leaves *mods unchanged.
bool ParseModifierText(const std::string& text, uint8_t* mods) {
  uint8_t m = 0;
  size_t i = 0;
  static const struct {
    const char* word;
    uint8_t bit;
  } kMods[] = {{"Alt", TERM_MOD_ALT}, {"Shift", TERM_MOD_SHIFT}, {"Control", TERM_MOD_CONTROL}};
  while (i < text.size()) {
    char sign = text[i];
    if (sign != '+' && sign != '-') return false;
    ++i;
    bool known = false;
    for (const auto& w : kMods) {
      size_t n = strlen(w.word);
      if (text.compare(i, n, w.word) == 0) {
        // A word with a minus is checked and skipped but sets no bit, so +Shift-Control gives
        // Shift alone.
        if (sign == '+') m |= w.bit;
        i += n;
        known = true;
        break;
      }
    }
    if (!known) return false;
  }
  *mods = m;
  return true;
}

}  // namespace term

using term::Action;
using term::KeyEntry;

namespace {

// A map must begin with its header. The match is on the start of the text, so the first line may
// go on after it; both parsers skip that line and begin at the second.
const char kKeymapHeader[] = "# Tarnwick Keyboard Map 1";
const char kOutMapHeader[] = "# Tarnwick Output Map 1";

// The included text forms the string literal, so the default map is built into the program and
// needs no file at run time.
const char kDefaultKeymap[] =
#include "qsh32/term/termdefaultmap.inc"
    ;

// Splits into lines at LF, dropping a CR before it.
std::vector<std::string> Lines(const unsigned char* text, size_t len) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= len; ++i) {
    // The end of the text also ends a line, so a last line without LF is kept. The test for the
    // end comes first because text[len] must not be read.
    if (i == len || text[i] == '\n') {
      size_t end = i;
      if (end > start && text[end - 1] == '\r') --end;
      out.emplace_back(reinterpret_cast<const char*>(text) + start, end - start);
      start = i + 1;
    }
  }
  return out;
}

bool StartsWith(const unsigned char* text, size_t len, const char* header) {
  size_t n = strlen(header);
  // The length is checked first so that memcmp stays inside a text shorter than the header.
  return len >= n && memcmp(text, header, n) == 0;
}

// Appends the bindings to out->entries in file order. On failure the entries read so far stay in
// out, so the caller has to throw the record away, as term_parse_keyboard_map does.
bool ParseKeymap(const unsigned char* text, size_t len, SshTermKeymapRec* out) {
  if (!StartsWith(text, len, kKeymapHeader)) return false;
  std::vector<std::string> lines = Lines(text, len);
  // A section tag sets the mode for the lines after it, up to the next tag. Bindings before the
  // first tag belong to normal mode.
  uint8_t mode = term::kModeNormal;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos) continue;
    line = line.substr(a);
    if (line[0] == '@') {
      // Blanks after the tag are cut off so that it can be compared exactly; an unknown tag fails
      // the map.
      std::string tag = line.substr(0, line.find_last_not_of(" \t") + 1);
      if (tag == "@normal") mode = term::kModeNormal;
      else if (tag == "@appcursor") mode = term::kModeAppCursor;
      else if (tag == "@appkeypad") mode = term::kModeAppKeypad;
      else return false;
      continue;
    }
    KeyEntry entry;
    std::string action;
    int r = term::ParseBindingLine(line, &entry.vk, &entry.mods, &action);
    if (r == 2) continue;
    if (r == 0 || !term::ParseAction(action, &entry.action)) return false;
    entry.mode = mode;
    out->entries.push_back(entry);
  }
  return true;
}

bool ParseOutMap(const unsigned char* text, size_t len, SshTermOutMapRec* out) {
  if (!StartsWith(text, len, kOutMapHeader)) return false;
  // Both tables start as identity, so bytes that the file does not name pass unchanged.
  for (int i = 0; i < 256; ++i) out->map[i] = out->line[i] = static_cast<uint8_t>(i);
  out->charset.clear();
  std::vector<std::string> lines = Lines(text, len);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = term::Trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    std::string left = term::Trim(line.substr(0, eq));
    std::string right = term::Trim(line.substr(eq + 1));
    if (term::Lower(left) == "charset") {
      const term::CodePage* page = term::CodePageByName(right);
      if (!page) return false;
      // Stores the code page's own name, not the spelling used in the file.
      out->charset = page->name;
      continue;
    }
    bool line_table = false;
    if (left.rfind("line", 0) == 0) {
      line_table = true;
      left = term::Trim(left.substr(4));
    }
    int from, to;
    // The source may be any byte, but 0 is refused as a target. If a byte is named twice, the
    // later line wins.
    if (!term::ParseInt(left, 0, 255, &from) || !term::ParseInt(right, 1, 255, &to))
      return false;
    (line_table ? out->line : out->map)[from] = static_cast<uint8_t>(to);
  }
  return true;
}

// The program's data directories: beside the program, then
// ../share/kelvarin from it.
bool FindDataFile(const char* name, std::string* path) {
  // The name has to be a plain file name, so the search stays within the data directories.
  if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return false;
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) return false;
  std::string dir = DirName(exe);
  for (const std::string& d : {dir, JoinPath(dir, "../share/kelvarin")}) {
    std::string p = JoinPath(d, name);
    // The first directory with a readable file wins, so a file beside the program hides one of the
    // same name in the shared directory.
    if (access(p.c_str(), R_OK) == 0) {
      *path = p;
      return true;
    }
  }
  return false;
}

// With user_file set, name is used as a path as it stands; otherwise it is looked up by
// FindDataFile. On success the caller owns *buf and frees it with ssh_xfree.
bool ReadMapFile(const char* name, int user_file, unsigned char** buf, size_t* len) {
  std::string path;
  if (user_file) {
    if (!name || !*name) return false;
    path = name;
  } else if (!FindDataFile(name, &path)) {
    return false;
  }
  // The limit is 1 MiB.
  return ssh_read_file_with_limit(path.c_str(), 1024 * 1024, buf, len) != 0;
}

}  // namespace

extern "C" {

// Returns a pointer into the static table, which must not be freed, or null for a code without a
// name.
const char* term_key_to_string(int vk) {
  for (const auto& k : term::kKeyNames)
    if (k.vk == vk) return k.name;
  return nullptr;
}

// Accepts names in any case with or without the vk_ prefix, so VK_RETURN and return both give
// 0x0D. Returns -1 for null or an unknown name.
int term_string_to_key(const char* name) {
  if (!name) return -1;
  if (strncasecmp(name, "vk_", 3) == 0) name += 3;
  for (const auto& k : term::kKeyNames)
    if (strcasecmp(k.name, name) == 0) return k.vk;
  return -1;
}

int term_switch_action_count(void) { return term::kSetCount; }

// Takes positions from 0 to term_switch_action_count() - 1, the numbers a kSet action holds in
// arg, and returns null outside them.
const char* term_switch_action_name(int index) {
  return index >= 0 && index < term::kSetCount ? term::kSetNames[index] : nullptr;
}

int term_special_key_count(void) { return term::SpecialKeyCount(); }

const char* term_special_key_name(int index) { return term::SpecialKeyName(index); }

// Counts all sixteen names, though ColourIndex folds them onto eight colours.
int term_color_name_count(void) {
  return static_cast<int>(sizeof term::kColours / sizeof term::kColours[0]);
}

const char* term_color_name(int index) {
  return index >= 0 && index < term_color_name_count() ? term::kColours[index] : nullptr;
}

const char* term_default_keyboard_map_text(void) { return kDefaultKeymap; }

// Returns 0 on success and -1 on failure. With a null map the text is only checked and the parsed
// record is freed on return; extra is set to null in either case.
int term_parse_keyboard_map(const unsigned char* text, size_t len, SshTermKeymap* map,
                            SshTermKeymapExtra* extra) {
  if (map) *map = nullptr;
  if (extra) *extra = nullptr;
  auto km = std::make_unique<SshTermKeymapRec>();
  if (!text || !ParseKeymap(text, len, km.get())) return -1;
  // Ownership passes to the caller, who ends it with term_destroy_keymaps.
  if (map) *map = km.release();
  return 0;
}

int term_parse_out_map(const unsigned char* text, size_t len, SshTermOutMap* map,
                       SshTermOutMapExtra* extra) {
  if (map) *map = nullptr;
  if (extra) *extra = nullptr;
  auto om = std::make_unique<SshTermOutMapRec>();
  if (!text || !ParseOutMap(text, len, om.get())) return -1;
  // The extra record holds its own copy of the line table, so it does not depend on the map's
  // lifetime. Both records go to term_destroy_out_map.
  if (extra) {
    auto x = new SshTermOutMapExtraRec;
    memcpy(x->line, om->line, sizeof x->line);
    *extra = x;
  }
  if (map) *map = om.release();
  return 0;
}

int term_read_keyboard_config(const char* name, SshTermKeymap* map, SshTermKeymapExtra* extra,
                              int user_file) {
  // Cleared here as well, because a failed read returns before the parser could do it.
  if (map) *map = nullptr;
  if (extra) *extra = nullptr;
  unsigned char* buf = nullptr;
  size_t len = 0;
  if (!ReadMapFile(name, user_file, &buf, &len)) return -1;
  int r = term_parse_keyboard_map(buf, len, map, extra);
  // The parsed entries hold their own strings, so the file's text can go as soon as the parser
  // returns, whether it succeeded or not.
  ssh_xfree(buf);
  return r;
}

int term_read_out_map_config(const char* name, SshTermOutMap* map, SshTermOutMapExtra* extra,
                             int user_file) {
  if (map) *map = nullptr;
  if (extra) *extra = nullptr;
  unsigned char* buf = nullptr;
  size_t len = 0;
  if (!ReadMapFile(name, user_file, &buf, &len)) return -1;
  int r = term_parse_out_map(buf, len, map, extra);
  // As with the keyboard map, nothing in the parsed record points into buf, and it is freed on
  // success and failure alike.
  ssh_xfree(buf);
  return r;
}

// Accepts null, so the result of a failed parse can be passed in.
void term_destroy_keymaps(SshTermKeymap map) { delete map; }

// Either argument may be null, for instance when the caller did not ask for the extra record.
void term_destroy_out_map(SshTermOutMap map, SshTermOutMapExtra extra) {
  delete map;
  delete extra;
}

}  // extern "C"
