// The terminal view's key road: key events from the window system become
// engine key presses, typed characters or connect and session-start
// requests; the engine's key-to-character callback.
#include <gdk/gdk.h>
#include <wx/utils.h>

#include <string.h>

#include "client/settings/settingids.h"
#include "client/terminal/keytable_wx.h"
#include "client/terminal/termview_internal.h"
#include "client/terminal/termview_wx.h"
#include "qsh32/util/sshrand.h"

using termview::SettingBool;

namespace {

const unsigned int kGdkAltL = 0xffe9;

// Caps Lock as the toolkit last heard of it from the X server: asking the
// server would cost a round trip before each key goes out.
bool CapsLockOn() {
  GdkDisplay* display = gdk_display_get_default();
  return display && gdk_keymap_get_caps_lock_state(gdk_keymap_get_for_display(display));
}

}  // namespace

static TermKeyMsg KeyMessage(const TermKeyInput& key, int vk, bool up) {
  TermKeyMsg msg;
  memset(&msg, 0, sizeof msg);
  msg.vk = vk;
  msg.scan = static_cast<int>(key.raw_flags);
  msg.mods = (key.shift ? TERM_MOD_SHIFT : 0) | (key.alt ? TERM_MOD_ALT : 0) |
             (key.control ? TERM_MOD_CONTROL : 0) | (key.caps_lock ? TERM_MOD_CAPS : 0);
  msg.extended = key.extended;
  msg.repeat = key.repeat;
  msg.sys = key.alt || vk == kVkF10;
  msg.keyup = up;
  msg.hw_keycode = key.raw_flags;
  return msg;
}

bool CSshTermEmulView::HandleKeyDown(const TermKeyInput& key) {
  ssh_random_add_noise(&key, sizeof key);
  if (engine_) {
    unsigned int mask = term_get_set_modifier_mask(engine_, 0);
    mask = key.caps_lock ? (mask | TERM_MOD_CAPS) : (mask & ~TERM_MOD_CAPS);
    term_get_set_modifier_mask(engine_, mask);
  }
  if (!auto_repeat_ && key.repeat) return true;
  if (key.vk == 0) return false;
  int vk = key.vk == kVkReturn && key.extended ? kVkExecute : key.vk;
  bool sys = key.alt || vk == kVkF10;
  if (!sys) vk = RewriteRoadKey(key.vk, key.extended);
  ssh_random_stir();
  current_key_ = key;
  current_key_.vk = vk;
  have_current_key_ = true;
  TermKeyMsg msg = KeyMessage(key, vk, false);
  bool connected = session_.IsConnected();
  bool alt_meta = SettingBool(setting::kAltKeyAsMeta);
  auto mapped = [&]() { return engine_ && (term_is_keypress_mapped(engine_, vk, 0, &msg) & 0xFF); };
  // The maps see the modifiers the key came with, also when their own key
  // went down in another window.  Alt, which has no key of its own in the
  // maps, is taken away again after the key.
  auto with_key_modifiers = [&]() {
    unsigned int mods = (key.shift ? TERM_MOD_SHIFT : 0) | (key.control ? TERM_MOD_CONTROL : 0) |
                        (key.alt ? TERM_MOD_ALT : 0);
    term_get_set_modifier_mask(engine_, term_get_set_modifier_mask(engine_, 0) | mods);
  };

  if (!sys) {
    if (vk == kVkCapital) return false;
    if (!connected) {
      if (IsConnectKey(vk) && frame_) frame_->PostConnect();
    } else if (session_.IsNotUp()) {
      // Keys wait until the session is up.
    } else if (!IsSessionOpen()) {
      if (vk == kVkReturn || vk == kVkSpace) StartSession();
    } else {
      if (vk == kVkMenu) return true;
      if (engine_) with_key_modifiers();
      if (alt_meta && key.left_alt && engine_ && key.unicode != 0 && !mapped()) {
        term_receive_keypress(engine_, 27);
        term_receive_raw_keypress(engine_, vk, 0, &msg);
        return true;
      }
      if (mapped()) {
        term_receive_raw_keypress(engine_, vk, 0, &msg);
        return true;
      }
    }
    return vk == kVkF10;
  }

  // Keys with Alt held, and F10.
  if (vk == kVkF10 && !key.alt) {
    if (engine_) term_receive_raw_keypress(engine_, vk, 0, &msg);
    return true;
  }
  if (!connected) {
    if ((IsConnectKey(vk) && vk != kVkExecute && !key.alt) || vk == kVkExecute) {
      if (frame_) frame_->PostConnect();
    }
    return false;
  }
  if (session_.IsNotUp()) return false;
  if (!IsSessionOpen()) {
    if (vk == kVkReturn || vk == kVkSpace) StartSession();
    return false;
  }
  if (!engine_) return false;
  if (alt_meta && vk == kVkMenu) return true;
  with_key_modifiers();
  if (alt_meta && key.left_alt) {
    unsigned int mask = TERM_MOD_ALT | (key.shift ? TERM_MOD_SHIFT : 0) |
                        (key.caps_lock ? TERM_MOD_CAPS : 0);
    term_get_set_modifier_mask(engine_, mask);
    if (key.unicode != 0 && !mapped()) {
      term_get_set_modifier_mask(engine_, mask & ~TERM_MOD_ALT);
      term_receive_keypress(engine_, 27);
      term_receive_raw_keypress(engine_, vk, 0, &msg);
      return true;
    }
  }
  if (mapped()) {
    term_receive_raw_keypress(engine_, vk, 0, &msg);
    term_get_set_modifier_mask(engine_, 0);
    return true;
  }
  term_get_set_modifier_mask(engine_, 0);
  return false;
}

bool CSshTermEmulView::HandleKeyUp(const TermKeyInput& key) {
  int vk = key.vk == kVkReturn && key.extended ? kVkExecute : key.vk;
  if (!(key.alt || vk == kVkF10)) vk = RewriteRoadKey(key.vk, key.extended);
  bool connected = session_.IsConnected();
  if (connected && !session_.IsNotUp()) {
    if (SettingBool(setting::kAltKeyAsMeta) && vk == kVkMenu) return true;
    if (engine_ && vk) {
      TermKeyMsg msg = KeyMessage(key, vk, true);
      term_receive_raw_keypress(engine_, vk, 1, &msg);
    }
    return false;
  }
  return vk == kVkF10;
}

// Typed characters go to the engine as Unicode; it encodes them in the
// host's code set.
void CSshTermEmulView::HandleChar(int unicode, bool control, bool alt) {
  if (!engine_ready_ || !engine_) return;
  if (control && (unicode == ' ' || unicode == 0)) return;  // Ctrl+Space sends nothing
  if (alt && !control) return;  // Alt combinations are system keys, not typed text
  if (control && !alt) unicode = ControlCharacter(unicode);
  term_receive_keypress(engine_, unicode);
}

TermKeyInput CSshTermEmulView::KeyInputFromEvent(const wxKeyEvent& event) const {
  TermKeyInput key;
  VirtualKey v = VirtualKeyFromWxKey(event.GetKeyCode());
  key.vk = v.vk;
  key.extended = v.extended;
  key.shift = event.ShiftDown();
  key.control = event.RawControlDown();
  key.alt = event.AltDown();
  key.left_alt = key.alt && left_alt_down_;
  key.caps_lock = CapsLockOn();
  key.unicode = static_cast<int>(event.GetUnicodeKey());
  if (key.unicode == WXK_NONE) key.unicode = 0;
  if (key.unicode >= 'A' && key.unicode <= 'Z' && !(key.shift != key.caps_lock))
    key.unicode += 'a' - 'A';
  key.raw_key = event.GetRawKeyCode();
  key.raw_flags = event.GetRawKeyFlags();
  key.repeat = keys_down_.count(event.GetKeyCode()) != 0;
  return key;
}

void CSshTermEmulView::OnCharHook(wxKeyEvent& event) {
  if (event.GetRawKeyCode() == kGdkAltL) left_alt_down_ = true;
  TermKeyInput key = KeyInputFromEvent(event);
  keys_down_.insert(event.GetKeyCode());
  char_hook_seen_ = true;
  if (HandleKeyDown(key)) return;
  event.Skip();
}

void CSshTermEmulView::OnKeyDownEvent(wxKeyEvent& event) {
  if (char_hook_seen_) {
    char_hook_seen_ = false;
    event.Skip();
    return;
  }
  if (event.GetRawKeyCode() == kGdkAltL) left_alt_down_ = true;
  TermKeyInput key = KeyInputFromEvent(event);
  keys_down_.insert(event.GetKeyCode());
  if (!HandleKeyDown(key)) event.Skip();
}

void CSshTermEmulView::OnKeyUpEvent(wxKeyEvent& event) {
  char_hook_seen_ = false;
  TermKeyInput key = KeyInputFromEvent(event);
  key.repeat = false;
  keys_down_.erase(event.GetKeyCode());
  if (event.GetRawKeyCode() == kGdkAltL) left_alt_down_ = false;
  if (!HandleKeyUp(key)) event.Skip();
}

void CSshTermEmulView::OnCharEvent(wxKeyEvent& event) {
  char_hook_seen_ = false;
  int c = static_cast<int>(event.GetUnicodeKey());
  if (c == WXK_NONE) return;
  // An Alt combination the key's own handling left alone is a system key:
  // it goes on to the window, whose menus take their mnemonics from it
  // (Alt+F opens File).
  if (event.AltDown() && !event.RawControlDown()) {
    event.Skip();
    return;
  }
  HandleChar(c, event.RawControlDown(), event.AltDown());
}

// The engine asks for the character of a key its map sends as typed text.
void CSshTermEmulView::CBEmulKeyToChars(void* ctx, int vk, unsigned int mask, int meta,
                                        const TermKeyMsg* msg) {
  auto* view = static_cast<CSshTermEmulView*>(ctx);
  if (!view->engine_ || mask == TERM_MOD_FLUSH_DEAD) return;
  int c = 0;
  bool shift = mask & TERM_MOD_SHIFT;
  bool caps = mask & (TERM_MOD_CAPS | TERM_MOD_CAPS_ALT);
  if (msg && view->have_current_key_ && msg->vk == view->current_key_.vk)
    c = view->current_key_.unicode;
  if (vk >= 'A' && vk <= 'Z') {
    c = (shift != caps) ? vk : vk - 'A' + 'a';
  } else if (c == 0 && ((vk >= '0' && vk <= '9') || vk == ' ')) {
    c = vk;
  }
  if (c == 0) return;
  if (mask & TERM_MOD_CONTROL) c = ControlCharacter(c);
  if (meta && c < 0x80) c |= 0x80;
  term_receive_keypress(view->engine_, c);
}
