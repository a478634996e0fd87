// The desktop's applications for a file type.
#include "client/filetransfer/shellverbs.h"

std::vector<ShellVerb> GetShellVerbs(const std::string &) { return {}; }
bool HasShellVerb(const std::string &, const std::string &) { return false; }
long LaunchShellVerb(const std::string &, const std::string &) { return -1; }
