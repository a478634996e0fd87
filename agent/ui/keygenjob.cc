// The key generation job: the worker thread over the crypto module's
// generation, and the last step's name, comment and store.
#include "agent/ui/keygenjob.h"

#include <cstring>

#include "agent/core/agentkey.h"
#include "agent/core/agentservices.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"
#include "pytra/pytra_handles.h"

namespace {

// Generates one key on a worker thread and turns it into a stored key pair. Choose fixes type and
// length, Start launches Run, and Run hands back a key or an error code through atomics that the
// GUI thread polls. type_ and bits_ are plain members read by the worker, so they may change only
// while none runs; Choose joins first for that reason. The key belongs to the job until FreeKey,
// and StoreGeneratedKey only borrows it.
enum : unsigned int {
  kStrDefaultKeyName = 180,  // "AgentKey%d"
  kStrGeneratedAndAdded = 181,
  kStrKeyGenComment = 47274,
};

}  // namespace

// Asking first keeps the wait short; joining before FreeKey makes sure that a key the worker
// stores at the last moment is freed too.
KeyGenJob::~KeyGenJob() {
  RequestCancel();
  Join();
  FreeKey();
}

void KeyGenJob::FreeKey() {
  // The exchange empties key_ in the same step, so a second call cannot free the same key again.
  PytraPrivateKey key = key_.exchange(nullptr, std::memory_order_acq_rel);
  pytra_PrivateKeyFree(key, 0);
}

void KeyGenJob::Join() {
  if (worker_.joinable()) worker_.join();
}

void KeyGenJob::Choose(int type, int bits) {
  // Blocks for as long as a generation is still going on, so callers should come here only after
  // its end.
  Join();
  if (HasKey() && type == type_ && bits == bits_) return;
  // Any value other than kDsa is taken as RSA.
  type_ = type == kDsa ? kDsa : kRsa;
  bits_ = bits;
  FreeKey();
}

bool KeyGenJob::Start() {
  if (worker_.joinable()) {
    // A worker that has published its end is about to return.
    const State now = state();
    if (now == kRunning || now == kCancelRequested) return false;
    // Assigning to a std::thread that is still joinable terminates the program, so the finished
    // worker has to be joined before the new one is stored.
    worker_.join();
  }
  FreeKey();
  error_code_.store(0, std::memory_order_relaxed);
  worker_ended_.store(false, std::memory_order_release);
  // Set before the thread exists, so a poll after Start cannot mistake the previous run's end for
  // this one's.
  state_.store(kRunning, std::memory_order_release);
  worker_ = std::thread(&KeyGenJob::Run, this);
  return true;
}

void KeyGenJob::MarkDone() { state_.store(kDone, std::memory_order_release); }

void KeyGenJob::RequestCancel() {
  int expected = kRunning;
  // Only a running state is exchanged. Overwriting done or error with a request would leave the
  // poll waiting for an end that has already been reported.
  state_.compare_exchange_strong(expected, kCancelRequested, std::memory_order_acq_rel);
}

// Called by the module during generation; returning 0 asks it to stop, 1 lets it go on.
int KeyGenJob::Progress(int, void* context) {
  KeyGenJob* job = static_cast<KeyGenJob*>(context);
  if (job->state_.load(std::memory_order_acquire) == kCancelRequested) return 0;
  job->progress_.store(true, std::memory_order_release);
  return 1;
}

void KeyGenJob::Run() {
  PytraPrivateKey generated = nullptr;
  int rc;
  if (type_ == kDsa) {
    PytraDssKeyParams block;
    std::memset(&block, 0, sizeof block);
    block.size = sizeof block;
    pytra_DSSKeyStructInit(PYTRA_BLOCK_DSS_KEY, &block);
    block.bits = static_cast<uint32_t>(bits_);
    block.subprime_bits = 160;
    rc = pytra_PrivateKeyGenerate(&generated, PYTRA_ALGORITHM_DSA, PYTRA_BLOCK_DSS_KEY, &block, 0,
                                  &KeyGenJob::Progress, this);
    pytra_DSSKeyStructZeroize(PYTRA_BLOCK_DSS_KEY, &block);
  } else {
    PytraRsaKeyParams block;
    std::memset(&block, 0, sizeof block);
    block.size = sizeof block;
    pytra_RSAKeyStructInit(PYTRA_BLOCK_RSA_KEY, &block);
    block.bits = static_cast<uint32_t>(bits_);
    rc = pytra_PrivateKeyGenerate(&generated, PYTRA_ALGORITHM_RSA, PYTRA_BLOCK_RSA_KEY, &block, 0,
                                  &KeyGenJob::Progress, this);
    pytra_RSAKeyStructZeroize(PYTRA_BLOCK_RSA_KEY, &block);
  }
  // The result first, the state last: whoever sees the state sees the result.
  if (rc != PYTRA_OK || !generated) {
    pytra_PrivateKeyFree(generated, 0);
    const bool cancelled = state_.load(std::memory_order_acquire) == kCancelRequested;
    // A success code without a key still counts as an error, so a nonzero fallback code is stored.
    if (!cancelled) error_code_.store(rc ? rc : PYTRA_ERROR_BASE, std::memory_order_relaxed);
    state_.store(cancelled ? kCancelled : kError, std::memory_order_release);
  } else {
    key_.store(generated, std::memory_order_release);
    // Replaces a pending cancel request as well: a key that was finished anyway is kept.
    state_.store(kDone, std::memory_order_release);
  }
  progress_.store(true, std::memory_order_release);
  worker_ended_.store(true, std::memory_order_release);
}

// With AgentKey1 and AgentKey2 taken, the result is AgentKey3. The loop has no upper limit, so
// name_exists must refuse some name in the end.
std::string DefaultAgentKeyName(const std::function<bool(const std::string&)>& name_exists) {
  for (int n = 1;; ++n) {
    std::string name = FormatAgentString(kStrDefaultKeyName, {n});
    if (!name_exists(name)) return name;
  }
}

std::string KeyGenComment(int bits, int type, time_t when) {
  struct tm local;
  char text[64] = "";
  // If the time cannot be converted, text stays empty and the comment is made without a date.
  if (localtime_r(&when, &local)) asctime_r(&local, text);
  std::string made = text;
  if (!made.empty() && made.back() == '\n') made.pop_back();
  return FormatAgentString(kStrKeyGenComment,
                           {bits, type == KeyGenJob::kDsa ? "dsa" : "rsa", made});
}

KeyGenFinishResult StoreGeneratedKey(AgentServices& services, CKeyStore& store,
                                     const KeyGenJob& job, const std::string& name,
                                     const std::string& comment) {
  // Every failure return comes before AddKeyPair, so the store gets either both halves or nothing
  // from here.
  if (store.NameExists(name)) return kKeyGenNameExists;
  PytraPublicKey derived = nullptr;
  if (!job.HasKey() || pytra_PrivateKeyDerivePublic(&derived, job.key(), 0) != PYTRA_OK)
    return kKeyGenDeriveFailed;
  pytra::PublicKeyPtr public_key(derived);
  CAgentKey key;
  if (!key.SetFromPublicHandle(public_key.get())) return kKeyGenPublicFailed;
  CAgentPrivateKey private_key(&key);
  const std::string* passphrase = store.GetPassphrase();
  // The private half is encrypted under the passphrase, so without one the key cannot be stored.
  if (!passphrase || !private_key.SetFromHandle(job.key(), *passphrase))
    return kKeyGenPrivateFailed;
  key.SetComment(comment);
  private_key.SetComment(comment);
  key.SetName(name);
  store.AddKeyPair(private_key, key);
  services.LogEvent(kAgentLogAdd,
                    FormatAgentString(kStrGeneratedAndAdded,
                                      {name, job.type() == KeyGenJob::kDsa ? "dsa" : "rsa",
                                       job.bits()}));
  return kKeyGenStored;
}
