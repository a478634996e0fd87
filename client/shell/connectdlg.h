// What the Connect dialog does apart from its window: the authentication
// methods it offers with their display names and add commands, the rows it
// shows for a methods text and the text it stores for its rows, the order
// in which it fills its recent lists, and the checks of its fields.
#pragma once

#include <string>
#include <vector>

struct ConnectMethod {
  const char* name;       // the method's protocol name
  unsigned display_id;    // string id of the display name
  unsigned add_command;   // the add command (item of the method list's menu)
};

// The six methods, in the order of the add menu's table.
const std::vector<ConnectMethod>& ConnectMethods();
std::string ConnectMethodDisplayName(const ConnectMethod& method);
// The method of an add command or of a display name; nullptr when none.
const ConnectMethod* ConnectMethodByCommand(int command);
const ConnectMethod* ConnectMethodByDisplayName(const std::string& display_name);

// The rows for a comma-separated methods text: each entry in lower case
// that names a method gives its display name once; unknown and repeated
// names are skipped.
std::vector<std::string> ConnectMethodRows(const std::string& methods);
// The methods text for the rows: each row's method name joined with ",";
// a row that is no display name gives an empty entry.
std::string ConnectMethodsText(const std::vector<std::string>& rows);

// Entries read from a recent list, entry 1 first, with value added at the
// top unless it is among them already.  *value becomes the first entry
// when it is empty and there is one.  Returns true when the value was
// empty (the field then gets the keyboard focus).
bool ConnectFillRecent(std::vector<std::string> entries, std::string* value,
                       std::vector<std::string>* shown);

// The checks of OK in their order: the user, the host, the port.  0 when
// the fields are good, else the string id of the message (the port's range
// check gives 1, the framework's own message).
int ConnectCheckFields(const std::string& user, const std::string& host, long port);
