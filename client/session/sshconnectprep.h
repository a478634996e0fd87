// What the Connect command (and the headless driver) does with a new
// connection object before Connect: key directories, forwarding switches,
// the algorithm lists (with the boxes for an empty cipher or MAC list),
// the SSH1 policy, and the connect parameters read from the settings.
#pragma once

#include <string>

#include "client/session/sshprotocolclient.h"
#include "client/session/sshreports.h"

class CConfig;

// Text ids of the two boxes that stop a connection before it starts.
enum : unsigned int {
  kSshTextEmptyCipherList = 20000,
  kSshTextEmptyMacList = 20001,
  kSshCaptionApplication = 128,
};

struct ConnectAlgorithms {
  std::string ciphers;      // the setting's usable short cipher names, "none" left out
  std::string macs;         // the MAC setting in the library's spelling
  std::string compression;  // "zlib,none" or "none,zlib"
};

// 0 with the lists filled, or the id of the box to show
// (kSshTextEmptyCipherList, kSshTextEmptyMacList).
unsigned int ConnectAlgorithmsFromSettings(const CConfig& settings, ConnectAlgorithms* out);

// The box for one of the two ids above (text from the string table, the
// application title as caption, the warning picture).
SshReportBox ConnectPreparationBox(unsigned int text_id);

// Prepares the object: SetKeyDirectories, SetForwardX11,
// SetAgentForwarding, the algorithm lists and SetSsh1WarningLevel.  An
// empty list shows its box on boxes (may be NULL) and returns false; the
// caller then discards the object and connects nothing.
bool PrepareConnection(CSshProtocolClient* connection, const CConfig& settings,
                       SshReportSink* boxes);

// The arguments of Connect that come from the settings.
struct ConnectParameters {
  std::string host;
  std::string user;
  std::string port;
  std::string socks_server;  // "" without UseSocks
  std::string socks_port;    // meaningful only with has_socks_port
  bool has_socks_port = false;
  std::string methods;
  int timeout = 0;
};
ConnectParameters ConnectParametersFromSettings(const CConfig& settings);
