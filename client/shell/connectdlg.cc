/*
 * Supplies the logic behind the Connect dialog's fields without touching a window. One table of
 * authentication methods ties each protocol name to its display text and menu command, and the
 * lookups and list conversions all go through it. ConnectMethodRows turns the stored
 * comma-separated names into display rows, and ConnectMethodsText turns rows back into names.
 */
#include "client/shell/connectdlg.h"

#include <algorithm>
#include <cctype>

#include "client/res/resstrings.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/ssh2/sshauth.h"

const std::vector<ConnectMethod>& ConnectMethods() {
  // Built once and kept until exit, so the pointers the lookups return into it stay valid.
  static const std::vector<ConnectMethod> methods = {
      {"password", 61259, 34113},
      {"publickey", 61231, 34114},
      {SSH_AUTH_METHOD_SECURID, 61295, 34115},
      {SSH_AUTH_METHOD_PAM, 61335, 34093},
      {"keyboard-interactive", 3147, 34190},
      {"gssapi-with-mic", 3204, 34225},
  };
  return methods;
}

std::string ConnectMethodDisplayName(const ConnectMethod& method) {
  return LoadResString(method.display_id);
}

const ConnectMethod* ConnectMethodByCommand(int command) {
  for (const ConnectMethod& m : ConnectMethods())
    if (static_cast<int>(m.add_command) == command) return &m;
  return nullptr;
}

const ConnectMethod* ConnectMethodByDisplayName(const std::string& display_name) {
  for (const ConnectMethod& m : ConnectMethods())
    if (ConnectMethodDisplayName(m) == display_name) return &m;
  return nullptr;
}

std::vector<std::string> ConnectMethodRows(const std::string& methods) {
  std::vector<std::string> rows;
  std::string entry;
  for (int n = 0; GetListField(n, methods, &entry, ',') == 1; ++n) {
    // Entries are lowered but table names are not, so a table name must be lower case to match.
    // "Password,foo,password" gives one row: the unknown name and the repeat are dropped.
    std::transform(entry.begin(), entry.end(), entry.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ConnectMethod& m : ConnectMethods()) {
      if (entry != m.name) continue;
      std::string shown = ConnectMethodDisplayName(m);
      if (std::find(rows.begin(), rows.end(), shown) == rows.end()) rows.push_back(shown);
      break;
    }
  }
  return rows;
}

std::string ConnectMethodsText(const std::vector<std::string>& rows) {
  std::string text;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) text += ",";
    if (const ConnectMethod* m = ConnectMethodByDisplayName(rows[i])) text += m->name;
  }
  return text;
}

bool ConnectFillRecent(std::vector<std::string> entries, std::string* value,
                       std::vector<std::string>* shown) {
  bool was_empty = value->empty();
  if (was_empty) {
    if (!entries.empty()) *value = entries.front();
  } else if (std::find(entries.begin(), entries.end(), *value) == entries.end()) {
    // A value missing from the list goes to the front; one already there keeps its place.
    entries.insert(entries.begin(), *value);
  }
  *shown = std::move(entries);
  return was_empty;
}

int ConnectCheckFields(const std::string& user, const std::string& host, long port) {
  // The first failing test decides the code, so a missing user is reported before a missing host.
  if (user.empty()) return 20003;
  if (host.empty()) return 20002;
  if (port < 1 || port > 65535) return 1;
  return 0;
}
