// kv_ssh2_server's server configuration and its certificate decisions.
#include "tests/tools/ssh2_server_pki.h"

#include <unistd.h>

#include "client/session/sshconfigfile.h"
#include "client/session/sshpki.h"
#include "client/session/sshpkimap.h"
#include "qsh32/core/sshoperation.h"

namespace kvserver {

namespace {

// One certificate being decided for a login attempt.
struct Question {
  ServerPki* owner;
  std::function<void(const std::string&)>* report;
  std::string user;
  SshAuthScriptCertificateDoneProc done;
  void* done_context;
  // A question is freed in one of three places: in Decide when the answer came during the call, in
  // Decided when it came later, or in Cancel. The two flags below tell the first two apart.
  SshOperationHandle op = nullptr;
  bool in_call = true;
  bool answered = false;
};

}  // namespace

ServerPki::ServerPki(std::function<void(const std::string&)> report)
    : report_(std::move(report)) {}

ServerPki::~ServerPki() { ssh_config_free(config_); }

bool ServerPki::Load(const std::string& path, std::string* error) {
  // The check comes before the old configuration is freed, so an unreadable path leaves the loaded
  // one in use.
  if (access(path.c_str(), R_OK) != 0) {
    *error = "cannot read " + path;
    return false;
  }
  ssh_config_free(config_);
  config_ = ssh_server_config_allocate();
  // Keywords that warn are reported on standard error; the rest is used.
  ssh_config_read_file(nullptr, config_, nullptr, path.c_str(), SSH_CONFIG_TYPE_SERVER);
  ssh_config_canonicalize_algs(config_);
  return true;
}

void ServerPki::Attach(ServerScript* script) {
  // The script keeps a bare pointer to this object, which must therefore outlive the logins that
  // use it.
  script->SetCertificateAuthority(Decide, Cancel, this);
}

void* ServerPki::Decide(const unsigned char* der, size_t len, const char* user,
                        SshAuthScriptCertificateDoneProc done, void* done_context,
                        void* context) {
  ServerPki* self = static_cast<ServerPki*>(context);
  Question* q = new Question{self, &self->report_, user ? user : "", done, done_context};
  SshOperationHandle op = ssh_pki_authorize_user(self->config_ ? self->config_->user_pki : nullptr,
                                                 der, len, user, Decided, q);
  // If Decided already ran, it left the question for this function to free, and null says that
  // there is nothing to cancel.
  q->in_call = false;
  if (q->answered) {
    delete q;
    return nullptr;
  }
  q->op = op;
  return q;
}

void ServerPki::Cancel(void* handle, void* context) {
  (void)context;
  Question* q = static_cast<Question*>(handle);
  // The operation holds the question as its context, so it is aborted first.
  ssh_operation_abort(q->op);
  delete q;
}

void ServerPki::Decided(int ok, const char* message, void* context) {
  Question* q = static_cast<Question*>(context);
  (*q->report)("CERT " + q->user + (ok ? " ok" : std::string(" refused ") + message));
  q->answered = true;
  // The callback is copied out because the question may be deleted before it is called.
  SshAuthScriptCertificateDoneProc done = q->done;
  void* done_context = q->done_context;
  if (!q->in_call) delete q;
  done(ok != 0, message, done_context);
}

}  // namespace kvserver
