// Key-binding files: line parser, reader and writer, the modifier text of
// the engine's key bindings, and the catalogue of actions the keymap editor
// offers.
#include "client/terminal/keybindings.h"

#include <string.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/term/term.h"
#include "qsh32/util/sshfileio.h"

// Converts key bindings between file text and KeyBinding records, and describes the actions an
// editor can offer. Reading goes from ReadKeymapFile through ReadKeymapText to ParseKeymapLine,
// called once a line; writing goes from WriteKeymapText to FormatKeymapLine, which spells keys and
// modifiers in a form the parser accepts. The action functions work on plain text: an index gives
// a name, a name gives its argument kind, and an action text can be split and built again. Nothing
// is remembered between calls; key names and switch actions come from the engine's term_
// functions.
const char kKeymapFileHeader[] =
    "# Tervalo Keymap File (do not delete or modify this line)\r\n\r\n";

namespace {

// Only this prefix is compared on reading, so the rest of the first line may differ from what the
// writer puts there.
const char kHeaderMark[] = "# Tervalo Keymap File";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) b++;
  while (e > b && IsBlank(s[e - 1])) e--;
  return s.substr(b, e - b);
}

// True when `word` occurs at a position above 0 and before `eq`.
bool HasModifier(const std::string& line, const char* word, size_t eq) {
  // Looking at the first occurrence is enough: when that one lies after the '=', inside the action
  // text, there is none before it. The case must match.
  size_t pos = line.find(word);
  return pos != std::string::npos && pos > 0 && pos < eq;
}

}  // namespace

// For example, VK_F5+Control = "redraw()" looks up the key as "f5", sets the flags to 0x01 | 0x08
// = 0x09 and gives the action redraw() without its quotes.
int ParseKeymapLine(const std::string& line, KeyBinding** binding, std::string* action) {
  *binding = nullptr;
  action->clear();
  if (line.empty() || line[0] == '#') return 1;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return 0;

  // The key ends at the first '+', '-' or '=', whichever comes first. One is sure to be found,
  // since the '=' was checked above.
  std::string key = Trim(line.substr(0, line.find_first_of("+-=")));
  // A key given by its number: the leading digits.  Codes are 16 bits; a
  // larger number is not a key.
  unsigned long number = 0;
  size_t digits = 0;
  while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') {
    number = number * 10 + static_cast<unsigned long>(key[digits] - '0');
    // Testing after each digit also keeps a long run of digits from overflowing the number.
    if (number > 0xFFFF) return 0;
    digits++;
  }
  int code;
  // Zero means that there were no leading digits or only zeros; both go to the name lookup. Text
  // after a number is ignored, so "112abc" is key 112.
  if (number != 0) {
    code = static_cast<int>(number);
  } else {
    std::string name;
    for (char c : key) name += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    // The prefix is optional, and because the name is in lower case by now it matches in any case.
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
  // Whole runs of quotes are stripped at both ends, not just one pair; quotes further inside stay.
  // An action of nothing but quotes becomes empty, and ReadKeymapText then drops the binding
  // without calling the line bad.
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
  // The loop starts at the header line again; it begins with '#', so the parser skips it like a
  // comment.
  size_t pos = 0;
  while (pos < len) {
    const char* nl = static_cast<const char*>(memchr(text + pos, '\n', len - pos));
    size_t end = nl ? static_cast<size_t>(nl - text) : len;
    size_t next = nl ? end + 1 : len;
    if (nl && end > pos && text[end - 1] == '\r') end--;  // CR LF
    std::string line(text + pos, end - pos);
    pos = next;
    KeyBinding* binding = nullptr;
    std::string action;
    if (!ParseKeymapLine(line, &binding, &action)) {
      result.bad_lines = true;
      continue;
    }
    // The entry holds a copy of the record, so the record itself is freed on each pass; for a
    // skipped line it is null, and deleting null does nothing.
    if (binding && !action.empty()) result.entries.push_back({*binding, action});
    delete binding;
  }
  return result;
}

KeymapFileResult ReadKeymapFile(const std::string& path) {
  unsigned char* buffer = nullptr;
  size_t len = 0;
  // The default result has read false, which keeps KeymapFileNeedsWarning quiet about a file that
  // cannot be read.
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

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The actions before the switches and after them, in list order.
const char* const kActionsBefore[] = {
    "background",
    "clear-saved-lines",
    "copy-selection",
    "default-background",
    "default-foreground",
    "foreground",
    "insert",
    "insert-eight-bit",
    "insert-selection",
    "redraw",
    "paste-clipboard",
    "paste-selection",
    "scroll-back",
    "scroll-forward",
};
const char* const kActionsAfter[] = {"special-key", "string"};
const int kBefore = static_cast<int>(sizeof kActionsBefore / sizeof kActionsBefore[0]);
const int kAfter = static_cast<int>(sizeof kActionsAfter / sizeof kActionsAfter[0]);

bool BeginsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

// Both spellings can be read back: the parser lowers the case and drops "VK_" before its lookup,
// and takes leading digits as the code.
std::string KeyBindingKeyName(uint16_t key) {
  const char* name = term_key_to_string(key);
  return name ? "VK_" + Upper(name) : std::to_string(key);
}

std::string KeyBindingText(const KeyBinding& binding) {
  std::string text;
  if (binding.flags & KEYBINDING_CONTROL) text += "Ctrl+";
  if (binding.flags & KEYBINDING_SHIFT) text += "Shift+";
  if (binding.flags & KEYBINDING_ALT) text += "Alt+";
  const char* name = term_key_to_string(binding.key);
  return text + (name ? std::string(name) : std::to_string(binding.key));
}

std::string FormatKeymapLine(const KeyBinding& binding, const std::string& action) {
  std::string line = KeyBindingKeyName(binding.key);
  if (binding.flags & KEYBINDING_ALT) line += "+Alt";
  if (binding.flags & KEYBINDING_SHIFT) line += "+Shift";
  if (binding.flags & KEYBINDING_CONTROL) line += "+Control";
  return line + " = \"" + action + "\"\r\n";
}

std::string WriteKeymapText(const std::vector<KeymapFileEntry>& entries) {
  std::string text = kKeymapFileHeader;
  for (const KeymapFileEntry& e : entries) text += FormatKeymapLine(e.binding, e.action);
  return text;
}

int KeymapActionCount() { return kBefore + term_switch_action_count() + kAfter; }

// The index runs through three lists laid end to end, less the length of each list passed. With 14
// names in the first, 13 is "scroll-forward" and 14 becomes 0, the engine's first switch action.
const char* KeymapActionName(int index) {
  if (index < 0) return nullptr;
  if (index < kBefore) return kActionsBefore[index];
  index -= kBefore;
  if (index < term_switch_action_count()) return term_switch_action_name(index);
  index -= term_switch_action_count();
  return index < kAfter ? kActionsAfter[index] : nullptr;
}

// The order of the tests matters: a name that begins with "set" stays a switch even if it also
// contains "ground".
KeymapArgument KeymapArgumentOf(const std::string& name) {
  if (BeginsWith(name, "set")) return KeymapArgument::kSwitch;
  if (name.find("ground") != std::string::npos) return KeymapArgument::kColor;
  if (BeginsWith(name, "scroll")) return KeymapArgument::kCount;
  if (name == "special-key") return KeymapArgument::kSpecialKey;
  if (name == "string") return KeymapArgument::kString;
  return KeymapArgument::kNone;
}

std::vector<std::string> KeymapArgumentValues(KeymapArgument kind) {
  std::vector<std::string> values;
  switch (kind) {
    case KeymapArgument::kSwitch: values = {"On", "Off", "Toggle"}; break;
    case KeymapArgument::kColor:
      for (int i = 0; i < term_color_name_count(); i++) values.push_back(term_color_name(i));
      break;
    case KeymapArgument::kSpecialKey:
      for (int i = 0; i < term_special_key_count(); i++) values.push_back(term_special_key_name(i));
      break;
    default: break;
  }
  return values;
}

const std::vector<std::string>& KeymapScrollUnits() {
  static const std::vector<std::string> units = {"line", "halfpage", "page"};
  return units;
}

int KeymapActionIndexOf(const std::string& action) {
  for (int i = 0; i < KeymapActionCount(); i++)
    if (BeginsWith(action, KeymapActionName(i))) return i;
  return -1;
}

// For "scroll-back(5,page)" the "(" is at 11 and the last character at 18, so the arguments are
// the 6 characters "5,page", split into "5" and "page".
void SplitKeymapArguments(const std::string& action, std::string* first, std::string* second) {
  first->clear();
  second->clear();
  size_t open = action.find('(');
  if (open == std::string::npos) return;
  // The arguments end before the last character (the closing parenthesis).
  size_t end = action.size() - 1;
  if (end <= open) return;
  std::string args = action.substr(open + 1, end - open - 1);
  // Only scroll actions are split at a comma; in "string(a,b)" the comma belongs to the text, and
  // the first argument is "a,b".
  size_t comma = BeginsWith(action, "scroll") ? args.find(',') : std::string::npos;
  if (comma == std::string::npos) {
    *first = args;
  } else {
    *first = args.substr(0, comma);
    *second = args.substr(comma + 1);
  }
}

// The reverse of SplitKeymapArguments. The parentheses are written even around nothing: "redraw"
// with two empty arguments gives "redraw()".
std::string BuildKeymapAction(const std::string& name, const std::string& first,
                              const std::string& units) {
  std::string action = name + "(" + first;
  if (!units.empty()) action += "," + units;
  return action + ")";
}
