// Reading and writing a whole store through its hooks, and the entry forms
// of tunnels and windows.
#include "client/settings/config.h"

#include <ctype.h>

#include "client/settings/settingids.h"

namespace {

// Moves values between a store's items and a settings file through the ReadValue and WriteValue
// hooks, and packs tunnels and windows into single text settings. ReadFile and WritePass walk the
// ids in registration order, handling a list entry by entry and other kinds as one text. WritePass
// encloses its writes between BeginWritePass and EndWritePass. Tunnel entries are ":"-separated
// fields, counted by a setting of their own; ReadTunnelSetting accepts several forms, while
// WriteTunnelSetting produces the "[v2]" form.
constexpr size_t kValueBuffer = 256;

// A decimal number other than 0.
bool IsNonZeroNumber(const std::string& text) {
  // Works on the digits without converting them, so a long text cannot overflow. "0080" passes;
  // "", "000", "-1" and "80 " do not.
  if (text.empty()) return false;
  bool nonzero = false;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
    if (c != '0') nonzero = true;
  }
  return nonzero;
}

void SetOut(std::string* out, const std::string& value) {
  if (out) *out = value;
}

}  // namespace

std::string PopField(std::string* text, char separator) {
  size_t pos = text->find(separator);
  std::string field;
  // With no separator left the whole text is the field and the rest becomes empty. Later calls
  // then return "", so a missing field looks the same as an empty one.
  if (pos == std::string::npos) {
    field.swap(*text);
  } else {
    field = text->substr(0, pos);
    text->erase(0, pos + 1);
  }
  return field;
}

std::string EscapeTunnelField(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The path C:\app.exe becomes C\:\\app.exe, which PopEscapedField turns back into the same
    // text.
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string PopEscapedField(std::string* text) {
  std::string field;
  size_t i = 0;
  for (; i < text->size(); i++) {
    char c = (*text)[i];
    if (c == ':') break;
    if (c == '\\') {
      if (++i == text->size()) break;  // a "\" at the very end is dropped
      c = (*text)[i];
    }
    field += c;
  }
  // Removes the ":" together with the field. When the text ran out first, there is no separator to
  // remove and nothing remains.
  text->erase(0, i < text->size() ? i + 1 : i);
  return field;
}

int CConfig::ReadFile(const std::string& path, bool global) {
  // A copy of the ids, so that a hook which adds or removes settings does not disturb the loop;
  // FindItem below then skips an item that has gone.
  std::vector<uint16_t> ids = GetIds();
  char buffer[kValueBuffer];
  for (uint16_t id : ids) {
    CConfigItem* item = FindItem(id);
    if (!item) continue;
    int section = item->GetSectionId();
    if (item->GetType() == CONFIG_ITEM_LIST) {
      // A global list is replaced by what the file holds, even when that is nothing. Otherwise the
      // list is cleared only once entry 0 has been found, so a file without entries leaves the
      // current list in place.
      if (global) item->RemoveAll();
      for (int i = 0; ReadValue(section, id, buffer, sizeof buffer, path, i); i++) {
        if (i == 0 && !global) item->RemoveAll();
        item->Add(buffer);
      }
    } else if (ReadValue(section, id, buffer, sizeof buffer, path, -1)) {
      item->SetFromText(buffer);
    }
  }
  AfterLoad(path);
  return 1;
}

int CConfig::WriteAll(const std::string& path) { return WritePass(path, -1, false); }

int CConfig::WriteScope(const std::string& path, bool global) {
  return WritePass(path, global ? 1 : 0, false);
}

int CConfig::WritePass(const std::string& path, int scope, bool fresh) {
  if (!BeginWritePass(path, fresh)) return 0;
  int ok = 1;
  std::vector<uint16_t> ids = GetIds();
  std::vector<char> text(kEntryBuffer);
  char* buffer = text.data();
  for (uint16_t id : ids) {
    CConfigItem* item = FindItem(id);
    // Scope -1 lets items of both scopes through; 0 or 1 must match the item's own scope.
    if (!item || (scope >= 0 && item->IsGlobal() != (scope == 1))) continue;
    int section = item->GetSectionId();
    if (item->GetType() == CONFIG_ITEM_LIST) {
      int count = item->GetCount();
      for (int i = 0; ok && i < count; i++) {
        ok = WriteValue(section, id, item->GetAt(i), path, i);
      }
      // Deletes the key just past the end, where reading stops. If a list shrank from 5 entries to
      // 3, entries 0 to 2 are written and 3 is deleted, so a leftover entry 4 is not reached.
      if (ok) ok = WriteValue(section, id, nullptr, path, count);
    } else {
      int key = id;
      buffer[0] = '\0';
      item->GetIdsAndText(&section, &key, buffer, text.size());
      ok = WriteValue(section, key, buffer, path, -1);
    }
    if (!ok) break;
  }
  // Runs after a failed write too, with commit false, so that the pass begun above is abandoned. A
  // failing commit also makes the result 0.
  if (!EndWritePass(ok != 0)) ok = 0;
  return ok;
}

int CConfig::WriteTunnelSetting(bool local, const char* protocol, const char* listen_port,
                                const char* host, const char* port, const char* application,
                                const char* name) {
  auto s = [](const char* t) { return std::string(t ? t : ""); };
  int count_id = local ? setting::kNumberOfLocalTunnels : setting::kNumberOfRemoteTunnels;
  int n = GetInt(count_id) + 1;
  // The lower bound rejects a negative stored count, which would otherwise lead to an id at or
  // below the count setting itself.
  if (n < 1 || n > setting::kMaxTunnelEntries) return 0;
  std::string value;
  if (local) {
    // Only the last two fields are escaped, as a path such as C:\app.exe contains the separator.
    // It yields [v2]:tcp:8080:host:80:C\:\\app.exe:web.
    value = "[v2]:" + s(protocol) + ":" + s(listen_port) + ":" + s(host) + ":" + s(port) + ":" +
            EscapeTunnelField(s(application)) + ":" + EscapeTunnelField(s(name));
    AddString(setting_section::kLocalTunneling, setting::kNumberOfLocalTunnels + n,
              value.c_str(), false);
  } else {
    // The order differs from the local form, with the protocol after the ports. The name needs no
    // escapes because it comes last and is read back as the whole remainder.
    value = "[v2]:" + s(listen_port) + ":" + s(host) + ":" + s(port) + ":" + s(protocol) + ":" +
            s(name);
    AddString(setting_section::kRemoteTunneling, setting::kNumberOfRemoteTunnels + n,
              value.c_str(), false);
  }
  // Raised after the entry is stored, so the count does not cover an entry that is not there. The
  // count setting must already be registered, because SetInt does not create it.
  SetInt(count_id, n);
  return 1;
}

int CConfig::ReadTunnelSetting(bool local, int index, std::string* protocol,
                               std::string* listen_port, std::string* host, std::string* port,
                               std::string* application, std::string* name) const {
  int count = GetInt(local ? setting::kNumberOfLocalTunnels : setting::kNumberOfRemoteTunnels);
  if (index < 0 || index >= count || index >= setting::kMaxTunnelEntries) return 0;
  int first = local ? setting::kFirstLocalTunnel : setting::kFirstRemoteTunnel;
  std::vector<char> text(kEntryBuffer);
  GetString(first + index, text.data(), text.size());
  std::string rest = text.data();

  std::string field = PopField(&rest, ':');
  // Also covers an unregistered or empty entry, and makes field[0] below a real character.
  if (field.empty()) return 0;
  if (local) {
    bool second_form = false;
    std::string proto;
    // A leading digit means the entry starts with the listen port and names no protocol, as in
    // 8080:host:80, which is read as tcp.
    if (isdigit(static_cast<unsigned char>(field[0]))) {
      proto = "tcp";
    } else {
      if (field == "[v2]") {
        second_form = true;
        proto = PopField(&rest, ':');
      } else {
        proto = field;
      }
      field = PopField(&rest, ':');
    }
    std::string listen = field;
    std::string dest_host = PopField(&rest, ':');
    std::string dest_port = PopField(&rest, ':');
    std::string app;
    std::string label;
    if (second_form) {
      app = PopEscapedField(&rest);
      label = PopEscapedField(&rest);
    } else {
      size_t colon = rest.find(':');
      // Without "[v2]" nothing is escaped, so a colon after one letter and before a "\" is taken
      // as part of a drive path: C:\app.exe is the application and the name stays empty.
      if (colon == std::string::npos ||
          (colon == 1 && rest.size() > 2 && rest[2] == '\\')) {
        app = rest;
      } else {
        app = rest.substr(0, colon);
        label = rest.substr(colon + 1);
      }
    }
    SetOut(protocol, proto);
    SetOut(listen_port, listen);
    SetOut(host, dest_host);
    SetOut(port, dest_port);
    SetOut(application, app);
    SetOut(name, label);
    // The outputs are filled before this check, so callers must not use them when the result is 0.
    return IsNonZeroNumber(dest_port) && IsNonZeroNumber(listen);
  }

  // The marker is optional for remote entries; the fields after it are read alike in both cases.
  if (field == "[v2]") field = PopField(&rest, ':');
  if (!IsNonZeroNumber(field)) return 0;
  SetOut(listen_port, field);
  SetOut(host, PopField(&rest, ':'));
  std::string dest_port = PopField(&rest, ':');
  if (!IsNonZeroNumber(dest_port)) return 0;
  SetOut(port, dest_port);
  std::string proto = PopField(&rest, ':');
  // An entry that ends after the destination port, such as 8080:host:80, gets tcp and an empty
  // name.
  if (proto.empty()) {
    SetOut(protocol, "tcp");
    SetOut(name, "");
  } else {
    SetOut(protocol, proto);
    SetOut(name, rest);
  }
  SetOut(application, "");
  return 1;
}

int CConfig::ReadWindowEntry(int index, int* kind, int* left, int* top, int* width,
                             int* height) const {
  if (index < 0 || GetInt(setting::kNumberOfWindows) <= index) return 0;
  if (setting::kFirstWindowEntry + index > setting::kLastWindowEntry) return 0;
  char text[kValueBuffer] = {0};
  GetString(setting::kFirstWindowEntry + index, text, sizeof text);
  // ScanIntList leaves unread places untouched, so the -1 survives when fewer than four numbers
  // are present and the entry is rejected below.
  int values[4] = {0, 0, 0, -1};
  char letter = 'T';
  int converted;
  // An entry that starts with a digit has no kind letter and counts as "T". "U 10 20 300 400"
  // gives kind 2, left 10, top 20, width 300 and height 400.
  if (isdigit(static_cast<unsigned char>(text[0]))) {
    converted = ScanIntList(text, ' ', values, 4);
  } else {
    if (text[0] == '\0') return 0;
    letter = text[0];
    converted = 1 + ScanIntList(text + 1, ' ', values, 4);
  }
  if (converted == 0 || values[3] < 0) return 0;
  if (kind) *kind = letter == 'T' ? 0 : letter == 'U' ? 2 : 1;
  if (left) *left = values[0];
  if (top) *top = values[1];
  if (width) *width = values[2];
  if (height) *height = values[3];
  return 1;
}
