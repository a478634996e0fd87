// The SSH1 client's entry points, served by the registered table (see
// sshseams.h).
#include "client/session/sshseams.h"

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"

#define SSH_DEBUG_MODULE "winProtSsh1"

namespace {

// Borrowed, not owned. Each entry point reads it afresh on every call, so a handle goes to
// whichever table is registered at that moment; keep a table registered while handles from its
// wrap are still in use.
const Ssh1ProtocolEntries* g_ssh1_entries = nullptr;

// A handed-over connection that no SSH1 client serves: it ends with
// status -1 from the event loop.
struct PendingSsh1 {
  Ssh1ProtocolDoneCB done;
  void* context;
  // Kept so that Ssh1Ended can unregister the operation before the record is freed.
  SshOperationHandle handle;
};

// Timeout callback that owns and frees p. The handle is unregistered first, so that no abort can
// reach the freed record. done and its context are copied out before the delete, and done runs
// last, when nothing here is needed any more.
void Ssh1Ended(void* context) {
  PendingSsh1* p = static_cast<PendingSsh1*>(context);
  ssh_operation_unregister(p->handle);
  Ssh1ProtocolDoneCB done = p->done;
  void* done_context = p->context;
  delete p;
  ssh_warning("Unrecognized server version.");
  if (done) done(-1, done_context);
}

// Cancels the timeout by the same callback and context it was registered with; left pending, it
// would run on the deleted record. done is not called on this path.
void Ssh1Abort(void* context) {
  PendingSsh1* p = static_cast<PendingSsh1*>(context);
  ssh_cancel_timeouts(Ssh1Ended, p);
  delete p;
}

}  // namespace

SshOperationHandle ssh1_protocol_wrap(SshStream stream, const char* version, SshClient* client,
                                      Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files,
                                      SshKeyCheckCB key_check, Ssh1AskPasswordCB ask_password,
                                      Ssh1AskPassphraseCB ask_passphrase, void* context) {
  Ssh1ProtocolWrapFunc wrap = ssh1_protocol_unserved;
  if (g_ssh1_entries != nullptr && g_ssh1_entries->wrap != nullptr) wrap = g_ssh1_entries->wrap;
  return wrap(stream, version, client, done, key_files, key_check, ask_password, ask_passphrase,
              context);
}

const Ssh1ProtocolEntries* ssh1_protocol_set_entries(const Ssh1ProtocolEntries* entries) {
  const Ssh1ProtocolEntries* before = g_ssh1_entries;
  g_ssh1_entries = entries;
  return before;
}

// When nothing serves the call or handle is null, block is left untouched, so the caller has to
// initialise it.
void ssh1_protocol_get_info(SshOperationHandle handle, SshTransportStatisticsStruct* block) {
  if (g_ssh1_entries != nullptr && g_ssh1_entries->get_info != nullptr && handle != nullptr)
    g_ssh1_entries->get_info(handle, block);
}

void ssh1_protocol_window_change(SshOperationHandle handle, int columns, int rows,
                                 int width_pixels, int height_pixels) {
  if (g_ssh1_entries != nullptr && g_ssh1_entries->window_change != nullptr && handle != nullptr)
    g_ssh1_entries->window_change(handle, columns, rows, width_pixels, height_pixels);
}

SshOperationHandle ssh1_protocol_unserved(SshStream stream, const char* version,
                                          SshClient* client, Ssh1ProtocolDoneCB done,
                                          UserKeyFileEntry* key_files, SshKeyCheckCB key_check,
                                          Ssh1AskPasswordCB ask_password,
                                          Ssh1AskPassphraseCB ask_passphrase, void* context) {
  (void)client, (void)key_check, (void)ask_password, (void)ask_passphrase;
  SSH_DEBUG(2, ("ssh1_protocol_wrap: no SSH1 client in this build (%s)", version ? version : ""));
  // Ownership of the list and the stream passed to this call, so both are released here although
  // no session starts.
  ssh_user_key_file_list_free(key_files);
  if (stream != nullptr) ssh_stream_destroy(stream);
  PendingSsh1* pending = new PendingSsh1{done, context, nullptr};
  // The record has to exist first because it is the abort context; its handle is filled in
  // afterwards, before the event loop can run Ssh1Ended.
  pending->handle = ssh_operation_register(Ssh1Abort, pending);
  ssh_register_timeout(0, 0, Ssh1Ended, pending);
  return pending->handle;
}
