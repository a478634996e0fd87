/*
 * Gives fixed answers whatever the arguments: -1 as status and as connection count, "?" as status
 * text, no rows, an empty elapsed time and false from both refresh calls. Output pointers and the
 * refresh state stay untouched.
 */
#include "client/shell/tunnellistmodel.h"

int GetTunnelStatus(const TunnelSnapshot&, int, const std::string&, const std::string&,
                    const std::string&, const std::string&) {
  return -1;
}

int GetTunnelStatistics(const TunnelSnapshot&, int, const std::string&, const std::string&,
                        const std::string&, const std::string&, int64_t*, int64_t*) {
  return -1;
}

std::string GetTunnelStatusText(int) { return "?"; }

std::vector<TunnelRow> BuildTunnelRows(const CConfig&, const CConfig&, const TunnelSnapshot&) {
  return {};
}

std::string FormatElapsedTime(int64_t) { return std::string(); }

bool TunnelRefreshState::Begin(bool) { return false; }

bool TunnelRefreshState::Again(bool*) { return false; }
