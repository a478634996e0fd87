// Asynchronous signing: the signature is made at once and delivered from
// the event loop, behind an operation handle.
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"

namespace {

// Signs at once and parks the result in one heap record, which a zero-delay timeout later hands to
// the callback. The record has two ways out, and each frees it once: delivery unregisters the
// operation handle before it calls back, while an abort cancels the timeout, so the other path
// can't reach a freed record. A failed signature takes the same route and brings its status to the
// callback.
struct PendingSignature {
  SshCryptoStatus status;
  unsigned char* signature;
  size_t signature_len;
  SshPrivateKeySignCB callback;
  void* context;
  SshOperationHandle handle;
  SshTimeout timeout;
};

void free_pending(PendingSignature* p) {
  ssh_xfree(p->signature);
  delete p;
}

void deliver(void* context) {
  PendingSignature* p = static_cast<PendingSignature*>(context);
  ssh_operation_unregister(p->handle);
  p->callback(p->status, p->signature, p->signature_len, p->context);
  free_pending(p);
}

void abort_delivery(void* context) {
  PendingSignature* p = static_cast<PendingSignature*>(context);
  ssh_cancel_timeout(p->timeout);
  free_pending(p);
}

}  // namespace

SshOperationHandle ssh_private_key_sign_async(SshPrivateKey key, const unsigned char* data,
                                              size_t len, SshPrivateKeySignCB callback,
                                              void* context) {
  PendingSignature* p = new PendingSignature{};
  p->callback = callback;
  p->context = context;
  p->status = ssh_private_key_sign(key, data, len, &p->signature, &p->signature_len);
  p->handle = ssh_operation_register(abort_delivery, p);
  p->timeout = ssh_register_timeout(0, 0, deliver, p);
  return p->handle;
}
