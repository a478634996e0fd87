// Key-binding files: line parser, file reader and the modifier text of the
// engine's key bindings.
#include "client/terminal/keybindings.h"

#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/term.h"
#include "qsh32/util/sshfileio.h"

const char kKeymapFileHeader[] = "# Tervalo Keymap File (do not delete or modify this line)\r\n\r\n";

namespace {

const char kHeaderMark[] = "# Tervalo Keymap File";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) b++;
  while (e > b && IsBlank(s[e - 1])) e--;
  return s.substr(b, e - b);
}

// True when `word` occurs at a position above 0 and before `eq`.
bool HasModifier(const std::string& line, const char* word, size_t eq) {
  size_t pos = line.find(word);
  return pos != std::string::npos && pos > 0 && pos < eq;
}

}  // namespace

int ParseKeymapLine(const std::string& line, KeyBinding** binding, std::string* action) {
  *binding = nullptr;
  action->clear();
  if (line.empty() || line[0] == '#') return 1;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return 0;

  std::string key = Trim(line.substr(0, line.find_first_of("+-=")));
  // A key given by its number: the leading digits.  Codes are 16 bits; a
  // larger number is not a key.
  unsigned long number = 0;
  size_t digits = 0;
  while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') {
    number = number * 10 + static_cast<unsigned long>(key[digits] - '0');
    if (number > 0xFFFF) return 0;
    digits++;
  }
  int code;
  if (number != 0) {
    code = static_cast<int>(number);
  } else {
    std::string name;
    for (char c : key) name += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (name.compare(0, 3, "vk_") == 0) name.erase(0, 3);
    code = term_string_to_key(name.c_str());
    if (code < 0 || code > 0xFFFF) return 0;
  }

  KeyBinding* record = new KeyBinding;
  record->flags = KEYBINDING_VIRTKEY;
  record->key = static_cast<uint16_t>(code);
  record->command = 0;
  if (HasModifier(line, "+Alt", eq)) record->flags |= KEYBINDING_ALT;
  if (HasModifier(line, "+Shift", eq)) record->flags |= KEYBINDING_SHIFT;
  if (HasModifier(line, "+Control", eq)) record->flags |= KEYBINDING_CONTROL;

  std::string text = Trim(line.substr(eq + 1));
  size_t b = 0, e = text.size();
  while (b < e && text[b] == '"') b++;
  while (e > b && text[e - 1] == '"') e--;
  *action = text.substr(b, e - b);
  *binding = record;
  return 1;
}

KeymapFileResult ReadKeymapText(const char* text, size_t len) {
  KeymapFileResult result;
  result.read = true;
  const size_t mark = sizeof(kHeaderMark) - 1;
  if (len < mark || memcmp(text, kHeaderMark, mark) != 0) return result;
  result.header_ok = true;
  size_t pos = 0;
  while (pos < len) {
    size_t end = pos;
    while (end < len && !(text[end] == '\r' && end + 1 < len && text[end + 1] == '\n')) end++;
    std::string line(text + pos, end - pos);
    pos = end < len ? end + 2 : len;
    KeyBinding* binding = nullptr;
    std::string action;
    if (!ParseKeymapLine(line, &binding, &action)) {
      result.bad_lines = true;
      continue;
    }
    if (binding && !action.empty()) result.entries.push_back({*binding, action});
    delete binding;
  }
  return result;
}

KeymapFileResult ReadKeymapFile(const std::string& path) {
  unsigned char* buffer = nullptr;
  size_t len = 0;
  if (!ssh_read_file(path.c_str(), &buffer, &len)) return KeymapFileResult();
  KeymapFileResult result = ReadKeymapText(reinterpret_cast<const char*>(buffer), len);
  ssh_xfree(buffer);
  return result;
}

std::string KeyBindingModifierText(uint8_t flags) {
  std::string text;
  text += (flags & KEYBINDING_ALT) ? "+Alt" : "-Alt";
  text += (flags & KEYBINDING_SHIFT) ? "+Shift" : "-Shift";
  text += (flags & KEYBINDING_CONTROL) ? "+Control" : "-Control";
  return text;
}
