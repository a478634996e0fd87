// Key-binding files: the text format that assigns terminal actions to key
// combinations, and the reader that turns a file into bindings for the
// terminal engine.  No window code here.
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
  bool read = false;        // the file could be read at all
  bool header_ok = false;   // it starts with the header text
  bool bad_lines = false;   // at least one line was not understood
  std::vector<KeymapFileEntry> entries;  // bindings with a non-empty action
};

// Reads the bindings from file text / a file.  Lines end at CR LF; the
// last may lack it.  Without the header nothing is taken.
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
