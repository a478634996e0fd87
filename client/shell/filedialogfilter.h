// File-dialog filters: the string table keeps them as "text|pattern|...||";
// the toolkit's dialogs take them without the closing "||".
#pragma once

#include <string>

// A filter with '|' pairs and a closing "||" in the toolkit's form ("*.*"
// becomes "*", since the toolkit's "*.*" would hide names without a dot).
std::string FileDialogWildcard(const std::string& filter);
