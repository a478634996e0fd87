// Preparing a connection object before Connect (see sshconnectprep.h).
#include "client/session/sshconnectprep.h"

#include "client/res/resstrings.h"
#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "client/settings/userdirs.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshnamelist.h"

namespace {

// Takes a heap text of the library.
std::string TakeText(char* text) {
  // A NULL result becomes an empty string, so callers need only one test, empty(), for both cases.
  std::string s = text ? text : "";
  ssh_xfree(text);
  return s;
}

}  // namespace

// Works in the order compression, ciphers, MACs and stops at the first empty list. On a nonzero
// return, out is therefore partly filled and must not be used.
unsigned int ConnectAlgorithmsFromSettings(const CConfig& settings, ConnectAlgorithms* out) {
  // The order states the preference: SSH2 takes the first name in the client's list that the
  // server also offers. Both variants keep "none", so a server without zlib can still agree.
  out->compression = settings.GetBool(setting::kCompression) ? "zlib,none" : "none,zlib";

  std::string supported = TakeText(ssh_cipher_get_supported_short_form());
  // "none" is taken out before the intersection with the setting. A setting of just "none" thus
  // ends as an empty list and kSshTextEmptyCipherList instead of an unencrypted session.
  std::string usable = TakeText(ssh_cipher_list_exclude(supported.c_str(), "none"));
  std::string wanted = settings.GetCString(setting::kCiphers);
  out->ciphers = TakeText(ssh_name_list_intersection(wanted.c_str(), usable.c_str()));
  if (out->ciphers.empty()) return kSshTextEmptyCipherList;

  std::string macs = settings.GetCString(setting::kHmacAlgorithms);
  char* canonical = ssh_hash_list_canonicalize(macs.c_str());
  // A NULL list and an empty one are the same failure to the user and show the same box.
  if (canonical == nullptr) return kSshTextEmptyMacList;
  out->macs = TakeText(canonical);
  if (out->macs.empty()) return kSshTextEmptyMacList;
  return 0;
}

SshReportBox ConnectPreparationBox(unsigned int text_id) {
  SshReportBox box;
  box.text_id = text_id;
  box.text = LoadResString(text_id);
  box.caption_id = kSshCaptionApplication;
  box.caption = LoadResString(kSshCaptionApplication);
  box.buttons = kSshBoxOk;
  box.icon = kSshBoxIconWarning;
  return box;
}

// The directories and forwarding switches are already set when the algorithm lists are checked, so
// a false return leaves the object half prepared.
bool PrepareConnection(CSshProtocolClient* connection, const CConfig& settings,
                       SshReportSink* boxes) {
  connection->SetKeyDirectories(GetUserDirectory(kUserDirUserKeys).c_str(),
                                GetUserDirectory(kUserDirHostKeys).c_str(),
                                GetUserDirectory(kUserDirSsh1HostKeys).c_str());
  connection->SetForwardX11(settings.GetBool(setting::kForwardX11) ? 1 : 0);
  connection->SetAgentForwarding(settings.GetBool(setting::kForwardAgent) ? 1 : 0,
                                 settings.GetBool(setting::kForwardAgentSSH1SSH2) ? 1 : 0);
  ConnectAlgorithms algorithms;
  unsigned int failure = ConnectAlgorithmsFromSettings(settings, &algorithms);
  if (failure != 0) {
    if (boxes != nullptr) boxes->ShowBox(ConnectPreparationBox(failure));
    return false;
  }
  // The pointers reach into the local algorithms and are good only until this function returns.
  connection->SetAlgorithms(algorithms.ciphers.c_str(), algorithms.macs.c_str(),
                            algorithms.compression.c_str());
  connection->SetSsh1WarningLevel(settings.GetInt(setting::kSsh1WarningLevel));
  return true;
}

ConnectParameters ConnectParametersFromSettings(const CConfig& settings) {
  ConnectParameters p;
  p.host = settings.GetCString(setting::kHostName);
  p.user = settings.GetCString(setting::kUserName);
  p.port = std::to_string(settings.GetInt(setting::kPortNumber));
  // When SOCKS is off, a server or port still stored in the settings is not read, and
  // has_socks_port stays false.
  if (settings.GetBool(setting::kUseSocks)) {
    p.socks_server = settings.GetCString(setting::kSocksHostName);
    p.socks_port = std::to_string(settings.GetInt(setting::kSocksPortNumber));
    p.has_socks_port = true;
  }
  p.methods = settings.GetCString(setting::kAuthMethods);
  p.timeout = settings.GetInt(setting::kConnectionTimeout);
  return p;
}
