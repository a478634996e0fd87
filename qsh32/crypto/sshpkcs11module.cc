// Loaded PKCS #11 modules: dlopen, the function list, initialisation with
// the operating system's locking, and the worker thread of each module.
#include "qsh32/crypto/sshpkcs11module.h"

#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"

#define SSH_DEBUG_MODULE "SshPkcs11Module"

namespace {

// The modules loaded now, by the path they were loaded with (event loop
// thread only).
std::map<std::string, std::weak_ptr<SshPkcs11Module>>& Loaded() {
  static std::map<std::string, std::weak_ptr<SshPkcs11Module>> loaded;
  return loaded;
}

}  // namespace

std::string ssh_pkcs11_text(const unsigned char* field, size_t len) {
  std::string text;
  for (size_t i = 0; i < len; ++i)
    if (field[i] >= 0x20 && field[i] != 0x7f) text += static_cast<char>(field[i]);
  // For the bytes " AB  " begin is 1 and end is 2, so substr keeps two characters, "AB".
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::shared_ptr<SshPkcs11Module> SshPkcs11Module::Open(const std::string& path) {
  auto found = Loaded().find(path);
  if (found != Loaded().end()) {
    // The map holds weak references, so an entry can outlast its module; lock() then yields null
    // and the path is loaded afresh.
    if (std::shared_ptr<SshPkcs11Module> module = found->second.lock()) return module;
    Loaded().erase(found);
  }
  std::shared_ptr<SshPkcs11Module> module(new SshPkcs11Module);
  // On failure the last reference goes here, and the destructor undoes just the steps Load had
  // reached, testing each member.
  if (!module->Load(path)) return nullptr;
  Loaded()[path] = module;
  return module;
}

bool SshPkcs11Module::Load(const std::string& path) {
  path_ = path;
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) {
    SSH_DEBUG(2, ("cannot load %s: %s", path.c_str(), dlerror()));
    return false;
  }
  CK_C_GetFunctionList get_list =
      reinterpret_cast<CK_C_GetFunctionList>(dlsym(library_, "C_GetFunctionList"));
  if (!get_list || get_list(&functions_) != CKR_OK || !functions_) {
    SSH_DEBUG(2, ("%s has no PKCS #11 function list", path.c_str()));
    functions_ = nullptr;
    return false;
  }
  // Non-blocking on both sides: Deliver's read cannot stall the event loop, and Run's write fails
  // rather than waits when the counter is full.
  event_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (event_fd_ < 0) return false;
  if (!ssh_io_register_fd(event_fd_, OnEvent, this)) {
    close(event_fd_);
    event_fd_ = -1;
    return false;
  }
  ssh_io_set_fd_request(event_fd_, SSH_IO_READ);
  // functions_ and event_fd_ are set before the thread starts, as the worker reads them without a
  // lock.
  worker_ = std::thread(&SshPkcs11Module::Run, this);
  // Initialisation runs on the worker as every other call; the caller
  // needs its answer now.
  CK_RV rv = CKR_GENERAL_ERROR;
  CK_INFO info{};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // The lambda refers to locals of Load, which is sound because Load does not return before done
  // is set. It has no completion, since the event loop is blocked here and could not deliver one.
  Post(0, [&] {
    rv = Initialize();
    if (rv == CKR_OK && functions_->C_GetInfo(&info) != CKR_OK) info = CK_INFO{};
    // Notifying under the lock keeps Load from returning and destroying cv before notify_one has
    // run.
    std::lock_guard<std::mutex> lock(m);
    done = true;
    cv.notify_one();
  }, nullptr);
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
  }
  if (rv != CKR_OK) {
    SSH_DEBUG(2, ("C_Initialize of %s failed: 0x%lx", path.c_str(), rv));
    return false;
  }
  description_ = ssh_pkcs11_text(info.libraryDescription, sizeof(info.libraryDescription));
  return true;
}

CK_RV SshPkcs11Module::Initialize() {
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  CK_RV rv = functions_->C_Initialize(&args);
  initialized_ = rv == CKR_OK;
  return rv;
}

bool SshPkcs11Module::ReinitializeIfRequested() {
  if (!reinitialize_) return initialized_;
  // Cleared before the attempt, so a failed one is not repeated until somebody asks again; until
  // then initialized_ gives the answer.
  reinitialize_ = false;
  SSH_DEBUG(4, ("re-initialising %s", path_.c_str()));
  if (initialized_) functions_->C_Finalize(nullptr);
  initialized_ = false;
  // Goes up even if C_Initialize fails below, because the old sessions ended with C_Finalize.
  ++generation_;
  CK_RV rv = Initialize();
  if (rv != CKR_OK) SSH_DEBUG(2, ("C_Initialize of %s failed: 0x%lx", path_.c_str(), rv));
  return rv == CKR_OK;
}

SshPkcs11Module::~SshPkcs11Module() {
  auto found = Loaded().find(path_);
  if (found != Loaded().end() && found->second.expired()) Loaded().erase(found);
  if (worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Job last;
      last.work = [this] {
        if (initialized_) functions_->C_Finalize(nullptr);
        initialized_ = false;
      };
      todo_.push_back(std::move(last));
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }
  if (event_fd_ >= 0) ssh_io_unregister_fd(event_fd_, false);
  // Must follow the join: until then the worker may be executing code of the library.
  if (library_) dlclose(library_);
}

void SshPkcs11Module::Post(unsigned long owner, std::function<void()> work,
                           std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Job job;
    job.owner = owner;
    job.work = std::move(work);
    job.done = std::move(done);
    todo_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SshPkcs11Module::Cancel(unsigned long owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A job being run is in neither queue; Run finds the id here afterwards and drops the
  // completion.
  cancelled_.insert(owner);
  for (Job& job : todo_)
    if (job.owner == owner) job.done = nullptr;
  for (Job& job : finished_)
    if (job.owner == owner) job.done = nullptr;
}

void SshPkcs11Module::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ ? true : !todo_.empty(); });
      if (todo_.empty()) return;
      job = std::move(todo_.front());
      todo_.pop_front();
    }
    if (job.work) job.work();
    job.work = nullptr;  // what the work held goes on this thread
    if (!job.done) continue;
    {
      // Checking and queuing under the lock Cancel takes means a completion is either dropped here
      // or found in finished_ by Cancel.
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_.count(job.owner)) continue;
      finished_.push_back(std::move(job));
    }
    uint64_t one = 1;
    ssize_t written = write(event_fd_, &one, sizeof(one));
    (void)written;  // a full counter is already a wake-up
  }
}

void SshPkcs11Module::OnEvent(unsigned int events, void* context) {
  (void)events;
  static_cast<SshPkcs11Module*>(context)->Deliver();
}

void SshPkcs11Module::Deliver() {
  uint64_t count = 0;
  // One read resets the counter however many writes it merged, so the loop below empties
  // finished_. A job queued after the read raises the counter again.
  ssize_t got = read(event_fd_, &count, sizeof(count));
  (void)got;
  // A completion may drop the last provider of this module.
  std::shared_ptr<SshPkcs11Module> keep = shared_from_this();
  for (;;) {
    Job job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_.empty()) break;
      job = std::move(finished_.front());
      finished_.pop_front();
    }
    // Called without mutex_, so a completion may itself call Post or Cancel. One that Cancel
    // emptied meanwhile is skipped.
    if (job.done) job.done();
  }
}
