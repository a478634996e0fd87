// A recorder in front of the SSH1 stand-in: what the last
// ssh1_protocol_wrap call was given, for the tests and the headless driver.
#pragma once

#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/session/sshseams.h"

namespace sessiontest {

struct Ssh1WrapCall {
  int calls = 0;
  std::string version;
  SshClient* client = nullptr;
  bool had_stream = false;
  std::vector<std::string> key_files;
  bool had_key_check = false;
  bool had_ask_password = false;
  bool had_ask_passphrase = false;
  // The configuration's Ssh1MaskPasswordLength at the call (-1: none).
  int mask_password_length = -1;
  void* context = nullptr;
};

inline Ssh1WrapCall& Ssh1LastWrapCall() {
  static Ssh1WrapCall last;
  return last;
}

// Records the arguments, then lets the stand-in take the call.
inline SshOperationHandle RecordSsh1Wrap(SshStream stream, const char* version,
                                         SshClient* client, Ssh1ProtocolDoneCB done,
                                         UserKeyFileEntry* key_files, SshKeyCheckCB key_check,
                                         Ssh1AskPasswordCB ask_password,
                                         Ssh1AskPassphraseCB ask_passphrase, void* context) {
  Ssh1WrapCall call;
  call.calls = Ssh1LastWrapCall().calls + 1;
  call.version = version ? version : "";
  call.client = client;
  call.had_stream = stream != nullptr;
  for (UserKeyFileEntry* e = key_files; e != nullptr && e->path != nullptr; e++)
    call.key_files.push_back(e->path);
  call.had_key_check = key_check != nullptr;
  call.had_ask_password = ask_password != nullptr;
  call.had_ask_passphrase = ask_passphrase != nullptr;
  if (client && client->config) call.mask_password_length = client->config->Ssh1MaskPasswordLength;
  call.context = context;
  Ssh1LastWrapCall() = call;
  return ssh1_protocol_unserved(stream, version, client, done, key_files, key_check, ask_password,
                                ask_passphrase, context);
}

// Puts the recorder in front of the stand-in for the rest of the program.
inline void RecordSsh1WrapCalls() { ssh1_protocol_set_wrap(RecordSsh1Wrap); }

}  // namespace sessiontest
