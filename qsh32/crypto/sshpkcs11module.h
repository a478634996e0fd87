// A loaded PKCS #11 module and the one worker thread that makes every call
// into it.  Work is posted from the event loop's thread; each piece's
// completion comes back there through an eventfd watched by the loop.
// Providers naming the same module share one loaded module.
#pragma once

#include <p11-kit/pkcs11.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class SshPkcs11Module : public std::enable_shared_from_this<SshPkcs11Module> {
 public:
  // The loaded module for path, loaded and initialised now unless another
  // provider holds it already; NULL when it does not load or initialise.
  // Event loop thread only.
  static std::shared_ptr<SshPkcs11Module> Open(const std::string& path);
  // The worker finalises the module after the work still queued; then it
  // is joined and the module is closed.
  ~SshPkcs11Module();
  SshPkcs11Module(const SshPkcs11Module&) = delete;
  SshPkcs11Module& operator=(const SshPkcs11Module&) = delete;

  // The library description of C_GetInfo (trimmed, control characters
  // dropped), read at load.
  const std::string& Description() const { return description_; }

  // A new owner id for Post and Cancel.
  unsigned long NewOwner() { return ++owners_; }
  // Runs work on the worker, then done on the event loop's thread (never
  // inside this call) unless owner was cancelled meanwhile.  done may be
  // empty.
  void Post(unsigned long owner, std::function<void()> work, std::function<void()> done);
  // The completions of owner that have not run yet never run; its queued
  // work still does.
  void Cancel(unsigned long owner);

  // Worker thread only.
  CK_FUNCTION_LIST* Functions() const { return functions_; }
  // Counts up at every re-initialisation: sessions opened before are gone.
  unsigned long Generation() const { return generation_; }
  // Asks for C_Finalize and C_Initialize before the next poll's calls.
  void RequestReinitialize() { reinitialize_ = true; }
  // Re-initialises when it was asked for; false when C_Initialize failed.
  bool ReinitializeIfRequested();
  // Serials of tokens that went away with a failing C_GetTokenInfo: such a
  // module shows a token again only after a new C_Initialize, so each poll
  // re-initialises while one of them is still missing.
  std::set<std::string>& LostTokens() { return lost_tokens_; }

 private:
  struct Job {
    unsigned long owner = 0;
    std::function<void()> work;
    std::function<void()> done;
  };

  SshPkcs11Module() = default;
  bool Load(const std::string& path);
  CK_RV Initialize();
  void Run();
  static void OnEvent(unsigned int events, void* context);
  void Deliver();

  std::string path_;
  void* library_ = nullptr;
  CK_FUNCTION_LIST* functions_ = nullptr;
  bool initialized_ = false;
  std::set<std::string> lost_tokens_;
  std::string description_;
  unsigned long owners_ = 0;
  int event_fd_ = -1;

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> todo_;
  std::deque<Job> finished_;
  std::set<unsigned long> cancelled_;
  bool stopping_ = false;

  // Worker thread only.
  unsigned long generation_ = 0;
  bool reinitialize_ = false;
};

// The text of a fixed-width PKCS #11 field: control characters dropped,
// blanks trimmed at both ends.
std::string ssh_pkcs11_text(const unsigned char* field, size_t len);
