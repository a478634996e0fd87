// Entry points into parts that live elsewhere (see sshseams.h).
#include "client/session/sshseams.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"

#define SSH_DEBUG_MODULE "winProtSsh1"

namespace {

Ssh1WrapCall g_last_wrap;
std::string g_host_type;
std::string g_remote_version;

// A handed-over connection that no SSH1 client serves: it ends with
// status -1 from the event loop.
struct PendingSsh1 {
  Ssh1ProtocolDoneCB done;
  void* context;
  SshOperationHandle handle;
};

void Ssh1Ended(void* context) {
  PendingSsh1* p = static_cast<PendingSsh1*>(context);
  ssh_operation_unregister(p->handle);
  Ssh1ProtocolDoneCB done = p->done;
  void* done_context = p->context;
  delete p;
  ssh_warning("Unrecognized server version.");
  if (done) done(-1, done_context);
}

void Ssh1Abort(void* context) {
  PendingSsh1* p = static_cast<PendingSsh1*>(context);
  ssh_cancel_timeouts(Ssh1Ended, p);
  delete p;
}

}  // namespace

SshExternalKeyProvider* EkGetHandle() { return nullptr; }

SshOperationHandle ssh1_protocol_wrap(SshStream stream, const char* version, SshClient* client,
                                      Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files,
                                      SshKeyCheckCB key_check, Ssh1AskPasswordCB ask_password,
                                      Ssh1AskPassphraseCB ask_passphrase, void* context) {
  Ssh1WrapCall call;
  call.calls = g_last_wrap.calls + 1;
  call.version = version ? version : "";
  call.client = client;
  call.had_stream = stream != nullptr;
  for (UserKeyFileEntry* e = key_files; e != nullptr && e->path != nullptr; e++) {
    call.key_files.push_back(e->path);
  }
  call.had_key_check = key_check != nullptr;
  call.had_ask_password = ask_password != nullptr;
  call.had_ask_passphrase = ask_passphrase != nullptr;
  if (client && client->config) call.mask_password_length = client->config->Ssh1MaskPasswordLength;
  call.context = context;
  g_last_wrap = call;
  SSH_DEBUG(2, ("ssh1_protocol_wrap: no SSH1 client in this build (%s)", call.version.c_str()));

  ssh_user_key_file_list_free(key_files);
  if (stream != nullptr) ssh_stream_destroy(stream);
  PendingSsh1* pending = new PendingSsh1{done, context, nullptr};
  pending->handle = ssh_operation_register(Ssh1Abort, pending);
  ssh_register_timeout(0, 0, Ssh1Ended, pending);
  return pending->handle;
}

const Ssh1WrapCall& Ssh1LastWrapCall() { return g_last_wrap; }
void Ssh1ResetWrapCalls() { g_last_wrap = Ssh1WrapCall(); }

void TroubleshootingSetRemoteHostType(const std::string& text) { g_host_type = text; }
void TroubleshootingSetRemoteVersion(const std::string& version) { g_remote_version = version; }
std::string TroubleshootingRemoteHostType() { return g_host_type; }
std::string TroubleshootingRemoteVersion() { return g_remote_version; }

std::string MessageWindowSocketPath(const std::string& title) {
  std::string runtime = platform::RuntimeDir();
  if (runtime.empty()) return "";
  std::string name = title;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return runtime + "/kelvarin-msgwin/" + name;
}

int IsAgentAvailable() {
  std::string path = MessageWindowSocketPath(SSH_AGENT_WINDOW_TITLE);
  struct sockaddr_un address;
  if (path.empty() || path.size() >= sizeof address.sun_path) return 0;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    return 0;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result;
  do {
    result = connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  close(fd);
  return result == 0 ? 1 : 0;
}
