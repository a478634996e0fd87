// Key-binding files: the text format that assigns terminal actions to key
// combinations, the reader that turns a file into bindings for the terminal
// engine, the writer of the keymap editor, and the catalogue of actions the
// editor offers.  No window code here.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One binding as held in memory, laid out as an accelerator record.
struct KeyBinding {
  uint8_t flags;     // KEYBINDING_* bits; KEYBINDING_VIRTKEY always set
  uint16_t key;      // virtual-key code
  uint16_t command;  // always 0
};

#define KEYBINDING_VIRTKEY 0x01
#define KEYBINDING_SHIFT 0x04
#define KEYBINDING_CONTROL 0x08
#define KEYBINDING_ALT 0x10

// The header every key-binding file starts with, as the writer writes it.
extern const char kKeymapFileHeader[];

// One line of a key-binding file.  Returns 1 for a binding (*binding gets a
// new record that the caller frees with delete, *action the action text) or
// for a line to skip (no record, action left empty); 0 for a line that is
// not understood (no record).
int ParseKeymapLine(const std::string& line, KeyBinding** binding, std::string* action);

// A binding read from a file, with its action.
struct KeymapFileEntry {
  KeyBinding binding;
  std::string action;
};

// What reading a key-binding file gave.
struct KeymapFileResult {
  bool read = false;                     // the file could be read at all
  bool header_ok = false;                // it starts with the header text
  bool bad_lines = false;                // at least one line was not understood
  std::vector<KeymapFileEntry> entries;  // bindings with a non-empty action
};

// Reads the bindings from file text / a file.  Lines end at CR LF or at a
// bare LF; the last may lack either.  Without the header nothing is taken.
KeymapFileResult ReadKeymapText(const char* text, size_t len);
KeymapFileResult ReadKeymapFile(const std::string& path);

// True when reading the file must show "User defined keymap file could not
// be read." (a readable file without the header, or with bad lines).
inline bool KeymapFileNeedsWarning(const KeymapFileResult& r) {
  return r.read && (!r.header_ok || r.bad_lines);
}

// The modifier text handed to the engine with a binding: "+" or "-" before
// "Alt", "Shift" and "Control" ("-Alt+Shift-Control" for Shift alone).
std::string KeyBindingModifierText(uint8_t flags);

// The key of a binding as the writer spells it: "VK_" and the engine's name
// of the code in upper case ("VK_F5", "VK_NUMPAD0"), or the code in
// decimal when the engine has no name for it.
std::string KeyBindingKeyName(uint16_t key);

// The text that shows a binding to the user (the editor's Key column and
// its key-capture field): "Ctrl+", "Shift+", "Alt+" for the held modifiers,
// then the engine's name of the key ("Ctrl+Shift+F6"), or its code in
// decimal.
std::string KeyBindingText(const KeyBinding& binding);

// One line of a key-binding file: the key, "+Alt", "+Shift", "+Control"
// (in this order, when set), " = ", the action in double quotes, CR LF.
std::string FormatKeymapLine(const KeyBinding& binding, const std::string& action);

// A whole key-binding file: the header and an empty line, then one line
// per binding in the given order.
std::string WriteKeymapText(const std::vector<KeymapFileEntry>& entries);

// ---------------------------------------------------------------------------
// The actions the keymap editor offers, in the order of its Function list
// (47 names), and what argument each takes.

enum class KeymapArgument {
  kNone,        // clear-saved-lines() ...
  kSwitch,      // set-...: "On", "Off", "Toggle"
  kColor,       // ...ground: the 16 colour names
  kCount,       // scroll-...: a count typed, and the units
  kSpecialKey,  // special-key: the engine's TH_ names
  kString,      // string: any text
};

int KeymapActionCount();
const char* KeymapActionName(int index);  // nullptr past the end
KeymapArgument KeymapArgumentOf(const std::string& name);
// The values a list argument offers (empty for the others).
std::vector<std::string> KeymapArgumentValues(KeymapArgument kind);
// The units of the scroll actions: "line", "halfpage", "page".
const std::vector<std::string>& KeymapScrollUnits();

// The first action name, in list order, that `action` begins with; -1 when
// none does ("insert-selection()" gives "insert", which comes first).
int KeymapActionIndexOf(const std::string& action);

// The arguments written in an action text.  For an action that does not
// begin with "scroll", the first is the text between the first "(" and the
// last character; for a scroll action the first runs from after the "(" to
// the first "," after it and the second from after that "," to the last
// character.  Empty when the text has no "(".
void SplitKeymapArguments(const std::string& action, std::string* first, std::string* second);

// An action text: the name, "(", the first argument, "," and the units
// when units are given, ")".
std::string BuildKeymapAction(const std::string& name, const std::string& first,
                              const std::string& units);
