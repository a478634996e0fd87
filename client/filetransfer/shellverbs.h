// What the desktop offers for a file: the applications registered for its
// type (the default first), each a verb whose text is the application's
// name, and starting one of them on a local file.
#pragma once

#include <string>
#include <vector>

struct ShellVerb {
  std::string id;    // the application's desktop id
  std::string text;  // its display name (the menu text)
};

// The verbs for a file of that name (its type guessed from the name).
std::vector<ShellVerb> GetShellVerbs(const std::string &file_name);
// "open": an application is registered as the type's default.
bool HasShellVerb(const std::string &file_name, const std::string &verb);
// Starts the verb's application (id; empty: the default) on path; the
// child's pid when the desktop gives one, 0 when started without one, -1
// when nothing started.
long LaunchShellVerb(const std::string &verb_id, const std::string &path);
