// The terminal engine's keys: finding the action of a key in the user's
// bindings, the host's user-defined keys and the key maps, and sending
// what the action gives.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qsh32/term/termengine_internal.h"

using term::Action;
using term::Clamp;

namespace {

// WithModifiers tests Home and End by key code because their mapped sequences vary; RunAction
// tests Delete the same way.
const int kVkDelete = 0x2E, kVkEnd = 0x23, kVkHome = 0x24;

// xterm's form of a cursor, editing or function key with modifiers: ESC [ A
// becomes ESC [ 1 ; m A, ESC O P becomes ESC [ 1 ; m P, ESC [ 5 ~ becomes
// ESC [ 5 ; m ~; Home and End, whatever escape sequence the map gives them
// alone, become ESC [ 1 ; m H and ESC [ 1 ; m F as on xterm's PC keyboard.
// Empty when the sequence has no such form.
std::string WithModifiers(int vk, const std::string& seq, uint8_t mods) {
  // The parameter is one plus a bit for each modifier: Shift with Control gives 1 + 1 + 4 = 6, so
  // ESC [ A becomes ESC [ 1 ; 6 A.
  int m = 1 + (mods & TERM_MOD_SHIFT ? 1 : 0) + (mods & TERM_MOD_ALT ? 2 : 0) +
          (mods & TERM_MOD_CONTROL ? 4 : 0);
  std::string ms = std::to_string(m);
  std::string form;
  if (seq.size() == 3 && seq[0] == '\x1b' && (seq[1] == '[' || seq[1] == 'O') && isalpha(seq[2])) {
    form = std::string("\x1b[1;") + ms + seq[2];
  } else if (seq.size() >= 4 && seq[0] == '\x1b' && seq[1] == '[' && seq.back() == '~') {
    // Dropping ESC, [ and the final ~ leaves the parameter. Anything but digits, such as a
    // sequence that already carries a ; and a modifier, leaves form empty.
    std::string num = seq.substr(2, seq.size() - 3);
    if (num.find_first_not_of("0123456789") == std::string::npos)
      form = "\x1b[" + num + ";" + ms + "~";
  }
  // Home and End are rewritten only once a form was found, so an unrelated string mapped to them
  // stays as it is. Home sent as ESC [ 1 ~ becomes ESC [ 1 ; 5 H with Control.
  if (form.empty() || (vk != kVkHome && vk != kVkEnd)) return form;
  return std::string("\x1b[1;") + ms + (vk == kVkHome ? 'H' : 'F');
}

// Parsed on first use and kept until the process ends, so action pointers into it stay valid. If
// parsing gives no map, an empty one stands in and lookups find nothing.
const SshTermKeymapRec& DefaultKeymap() {
  static const SshTermKeymapRec* map = [] {
    SshTermKeymap km = nullptr;
    const char* text = term_default_keyboard_map_text();
    term_parse_keyboard_map(reinterpret_cast<const unsigned char*>(text), strlen(text), &km,
                            nullptr);
    return km ? km : new SshTermKeymapRec;
  }();
  return *map;
}

}  // namespace

// Searches from the back, so of duplicate entries the last one added wins. Modifiers and mode must
// match exactly, and the result points into the vector, so it must not outlive a change to it.
const term::KeyEntry* SshTermRec::FindEntry(const std::vector<term::KeyEntry>& entries, int vk,
                                            uint8_t mods, uint8_t mode) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->vk == vk && it->mods == mods && it->mode == mode) return &*it;
  return nullptr;
}

// The action of a key with the given modifiers, or nullptr when the key
// is not mapped.  *tmp holds actions made up on the way.
const Action* SshTermRec::Lookup(int vk, uint8_t mods, Action* tmp) const {
  // Only Shift on its own reaches the host's keys, and they win over the user's bindings.
  if (mods == TERM_MOD_SHIFT) {
    auto it = user_keys.find(vk);
    if (it != user_keys.end()) {
      tmp->kind = Action::kString;
      tmp->text = it->second;
      return tmp;
    }
  }
  // A binding to kNone ends the search here, which lets a user disable a key that the key map
  // defines.
  if (const term::KeyEntry* b = FindEntry(bindings, vk, mods, term::kModeNormal))
    return b->action.kind == Action::kNone ? nullptr : &b->action;
  const std::vector<term::KeyEntry>& entries =
      have_keymap ? keymap.entries : DefaultKeymap().entries;
  // An entry for an active application mode wins over the normal one; a key without such an entry
  // falls back to normal.
  auto find = [&](uint8_t m) -> const term::KeyEntry* {
    const term::KeyEntry* e = nullptr;
    if (Sw(term::kSetApplicationCursorKeys)) e = FindEntry(entries, vk, m, term::kModeAppCursor);
    if (!e && Sw(term::kSetApplicationKeypad)) e = FindEntry(entries, vk, m, term::kModeAppKeypad);
    if (!e) e = FindEntry(entries, vk, m, term::kModeNormal);
    return e;
  };
  const term::KeyEntry* e = find(mods);
  // With no entry for these exact modifiers, the unmodified key serves. For terminal types
  // starting with xterm, its string first gets the modifier parameter; otherwise the plain action
  // is used, modifiers ignored.
  if (!e && mods) {
    const term::KeyEntry* base = find(0);
    if (base && base->action.kind == Action::kString &&
        strncasecmp(term_type.c_str(), "xterm", 5) == 0) {
      std::string seq = WithModifiers(vk, base->action.text, mods);
      if (!seq.empty()) {
        tmp->kind = Action::kString;
        tmp->text = seq;
        return tmp;
      }
    }
    e = base;
  }
  if (!e || e->action.kind == Action::kNone) return nullptr;
  return &e->action;
}

void SshTermRec::ScrollToBottomOnKey() {
  if (Sw(term::kSetScrollOnKey)) SetTop(buf.screen_top());
}

void SshTermRec::SendToHost(const std::string& bytes) {
  if (bytes.empty()) return;
  ScrollToBottomOnKey();
  // The echo goes through the queue since it changes the buffer. Local mode echoes too, but sends
  // nothing to the host.
  if (Sw(term::kSetLocalEcho) || Sw(term::kSetLocalMode)) Queue(Op::kEcho, bytes);
  if (!Sw(term::kSetLocalMode)) ToHost(bytes.data(), bytes.size());
  Flush();
}

// A negative value, or a character the host's code set lacks, leaves bytes empty, and SendToHost
// then does nothing, not even scroll. Zero is still sent, as one NUL byte.
void SshTermRec::SendTyped(int ch) {
  std::string bytes;
  if (ch == 0x08 && Sw(term::kSetBackspaceIsDelete)) {
    bytes = "\x7f";
  } else if (ch == '\r' && return_crlf) {
    bytes = "\r\n";
  } else if (ch >= 0 && ch < 0x80) {
    bytes = static_cast<char>(ch);
  } else if (ch > 0) {
    EncodeForHost(static_cast<uint32_t>(ch), &bytes);
  }
  SendToHost(bytes);
}

// ASCII passes unchanged in every code set. Beyond it, a single-byte page gives one byte, with 0
// meaning no such character.
bool SshTermRec::EncodeForHost(uint32_t cp, std::string* out) const {
  if (page->utf8 || cp < 0x80) {
    term::AppendUtf8(cp, out);
    return true;
  }
  uint8_t b = page->Encode(cp);
  if (b) *out += static_cast<char>(b);
  return b != 0;
}

void SshTermRec::RunAction(const Action& a, int vk, const TermKeyMsg* msg, int depth_left) {
  switch (a.kind) {
    case Action::kNone:
      break;
    case Action::kString:
      if (msg) KeyToChars(vk, TERM_MOD_FLUSH_DEAD, 0, msg);
      // The test is on the key, so this replaces whatever string Delete is mapped to. Going
      // straight to SendToHost also keeps the backspace setting in SendTyped from turning 0x08
      // into 0x7f.
      if (vk == kVkDelete && Sw(term::kSetDeleteIsBackspace)) SendToHost("\x08");
      else SendToHost(a.text);
      break;
    case Action::kSpecialKey: {
      term::SpecialKey k = term::SpecialKeyBehaviour(a.arg);
      if (k.ch >= 0) {
        SendTyped(k.ch);
      } else if (k.bytes) {
        SendToHost(k.bytes);
      } else if (k.vk >= 0 && depth_left > 0) {
        // inner may point at tmp, so tmp has to live until the nested call returns. depth_left
        // falls from 2 to 0, which ends keys that map to each other after two further lookups.
        Action tmp;
        const Action* inner = Lookup(k.vk, 0, &tmp);
        if (inner) RunAction(*inner, k.vk, nullptr, depth_left - 1);
      }
      break;
    }
    case Action::kChars:
    case Action::kCharsMeta:
      KeyToChars(vk, mask, a.kind == Action::kCharsMeta, msg);
      break;
    case Action::kModifier:
      if (a.arg != TERM_MOD_CAPS) mask |= static_cast<unsigned>(a.arg);
      break;
    case Action::kSet:
      SetSwitch(static_cast<term::SetSwitch>(a.arg),
                a.arg2 == term::kSetToggle ? !Sw(static_cast<term::SetSwitch>(a.arg))
                                           : a.arg2 == term::kSetOn,
                a.arg2 == term::kSetToggle);
      break;
    case Action::kForeground:
      SetPenColour(true, a.arg);
      break;
    case Action::kBackground:
      SetPenColour(false, a.arg);
      break;
    case Action::kDefaultForeground:
      // Cells in the default colour can be anywhere on the screen, so all of it is redrawn.
      default_fg = a.arg;
      all_dirty = true;
      break;
    case Action::kDefaultBackground:
      default_bg = a.arg;
      all_dirty = true;
      break;
    case Action::kClearSavedLines:
      DoClearScrollback();
      break;
    case Action::kCopySelection:
      ActionCb(0);
      break;
    case Action::kPasteSelection:
      ActionCb(1);
      break;
    case Action::kPasteClipboard:
      ActionCb(2);
      break;
    case Action::kRedraw:
      BeginChange();
      all_dirty = true;
      break;
    case Action::kScrollBack:
    case Action::kScrollForward: {
      // Half a page is at least one line, even on a one-row screen. With 24 rows, one half page
      // back moves vis_top from 100 to 88, and the clamp stops it at the oldest used line or the
      // live screen.
      int unit = a.arg2 == term::kUnitPage ? rows()
                 : a.arg2 == term::kUnitHalfPage ? std::max(rows() / 2, 1) : 1;
      int delta = a.arg * unit * (a.kind == Action::kScrollBack ? -1 : 1);
      SetTop(Clamp(vis_top + delta, buf.first_used(), buf.screen_top()));
      break;
    }
  }
  Flush();
}
