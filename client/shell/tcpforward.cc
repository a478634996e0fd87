/*
 * Gives fixed answers: an empty name, and true with problem left untouched.
 */
#include "client/shell/tcpforward.h"

std::string AutoTunnelName(int mode, const std::string& listen_port) {
  (void)mode, (void)listen_port;
  return std::string();
}

bool CheckTcpForward(const TcpForwardValues& values, TcpForwardProblem* problem) {
  (void)values, (void)problem;
  return true;
}
