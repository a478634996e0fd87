// The key generation job of the agent's wizard: one key generated on a
// worker thread through the crypto module while the wizard polls for the
// end, and what the wizard's last step does with the key (the default name
// and comment, storing the pair).
//
// Threads: the GUI thread owns the job; Start runs one worker at a time.
// The worker writes the key or the error code first and publishes the state
// last (release); the GUI thread reads the state (acquire) and only then
// the key or the code, so a state of done or error always comes with its
// key or code.  The GUI thread never waits for a running generation: it
// polls State().  RequestCancel makes the module's progress callback stop
// the generation; the worker then reports cancelled (or done, when the
// module finished first).  Join and the destructor wait for the worker;
// the destructor asks it to stop first, so a job that goes while a key is
// being generated returns promptly.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "pytra/pytra.h"

class AgentServices;
class CKeyStore;

class KeyGenJob {
 public:
  enum Type { kRsa = 0, kDsa = 1 };
  enum State { kRunning = 0, kDone = 1, kError = 2, kCancelRequested = 3, kCancelled = 4 };

  // DSA, 2048 bits, no key.
  KeyGenJob() = default;
  virtual ~KeyGenJob();
  KeyGenJob(const KeyGenJob&) = delete;
  KeyGenJob& operator=(const KeyGenJob&) = delete;

  int type() const { return type_; }
  int bits() const { return bits_; }

  // The first step's choice: when there is no key yet or the type or the
  // length differs, the job takes them and the key it had is freed; the
  // same choice keeps the key for reuse.  Waits for a finished worker.
  void Choose(int type, int bits);
  // The generated key (owned by the job), or null.  Only meaningful on the
  // GUI thread while no worker runs, or once State() said done.
  PytraPrivateKey key() const { return key_.load(std::memory_order_acquire); }
  bool HasKey() const { return key() != nullptr; }

  // Starts a generation of the chosen type and length on a worker thread:
  // the state becomes running.  false, nothing started, while a worker of
  // an earlier generation still runs.
  bool Start();
  // A job that has its key already reports done again (the second step
  // shown anew for a kept key).
  void MarkDone();
  // Running becomes cancel requested; other states stay.
  void RequestCancel();

  State state() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
  // The module's result of a failed generation (state error).
  int error_code() const { return error_code_.load(std::memory_order_relaxed); }
  // Whether the module has reported progress since the last call (the
  // worker sets it; this clears it).
  bool TakeProgress() { return progress_.exchange(false, std::memory_order_acq_rel); }
  // True while a worker thread exists that has not ended its run.
  bool WorkerRunning() const { return worker_.joinable() && !worker_ended_.load(std::memory_order_acquire); }
  // Waits for the worker of the last generation, when there is one.
  void Join();

 private:
  static int Progress(int event, void* context);
  void Run();
  void FreeKey();

  int type_ = kDsa;
  int bits_ = 2048;
  std::atomic<int> state_{kRunning};
  std::atomic<int> error_code_{0};
  std::atomic<PytraPrivateKey> key_{nullptr};
  std::atomic<bool> progress_{false};
  std::atomic<bool> worker_ended_{false};
  std::thread worker_;
};

// The name the last step proposes: "AgentKey%d" (string 180) with the
// smallest n from 1 that `name_exists` refuses (the store's check ignores
// letter case).
std::string DefaultAgentKeyName(const std::function<bool(const std::string&)>& name_exists);
// "[<bits>-bit <dsa|rsa>, <asctime without its line feed> Kelvarin SSH
// Agent]" for a key made at `when` (local time).
std::string KeyGenComment(int bits, int type, time_t when);

// What the last step's Finish found.
enum KeyGenFinishResult {
  kKeyGenStored = 0,
  kKeyGenDeriveFailed = 1,   // "Cannot derive public key! [1]"
  kKeyGenPublicFailed = 2,   // "... [2]"
  kKeyGenPrivateFailed = 3,  // "... [3]", also when the store holds no passphrase
  kKeyGenNameExists = 255,   // message 255
};
// Stores the job's key under `name` with `comment` (cleaned) in the store,
// its private half encrypted under the agent passphrase, and logs [Add]
// 181.  A name a stored key has (in any letter case) is refused first.  A
// failure of the store's add is left to the store to log, as a stored key.
KeyGenFinishResult StoreGeneratedKey(AgentServices& services, CKeyStore& store,
                                     const KeyGenJob& job, const std::string& name,
                                     const std::string& comment);
