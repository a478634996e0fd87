// Key generation for the key wizard: the shared record, the worker runs,
// the page texts and the writing of the new pair.
#include "client/keys/keygen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "client/res/resstrings.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/userdirs.h"
#include "platform/userinfo.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshtime.h"

namespace {

// String ids of the texts used here.
enum : unsigned int {
  kStrKeyNameFormat = 20032,      // "MyKey%d"
  kStrEmptyPassphraseCaption = 33220,
  kStrEmptyPassphrase = 33221,
  kStrFileExists = 33222,
  kStrFileExistsCaption = 33223,
  kStrWriteErrorCaption = 33224,
  kStrPrivateWriteFailed = 33225,
  kStrPublicWriteFailed = 33226,
  kStrDeriveFailed = 33227,
};

const char kDsaType[] = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
const char kRsaType[] =
    "if-modn{sign{rsa-pkcs1-sha1,rsa-pkcs1-md5,rsa-pkcs1-none},"
    "encrypt{rsa-pkcs1v2-oaep,rsa-pkcs1-none,rsa-none-none}}";
// Names a single scheme each for encrypting and signing, where kRsaType lists three of both.
// KeygenKeyType picks it for RSA in certificate mode.
const char kRsaCertificateType[] = "if-modn{encrypt{rsa-pkcs1-none},sign{rsa-pkcs1-md5}}";

// A threaded run leaves kRunning once: the worker and Abort both compare-exchange from it, and
// whichever wins settles who frees the key.
enum RunState : int { kRunning = 0, kDone = 1, kAborted = -1 };

// One generation.  The worker owns `key` until it publishes kDone; after
// that the GUI thread does.  A run whose abort won the race never gets a
// key from the worker (the worker frees it).
struct KeygenRun {
  KeygenRunId id = 0;
  std::string type;
  unsigned int bits = 0;
  KeygenPoster post;
  std::atomic<int> state{kRunning};
  std::atomic<int> result{-1};
  SshPrivateKey key = nullptr;
  // A progress notice is on its way and not handled yet: the worker sends
  // no second one meanwhile, so a fast generation cannot flood the GUI.
  std::atomic<bool> progress_pending{false};
  // Set as the worker's last act, so Reap can join such a thread with next to no wait on the GUI
  // thread.
  std::atomic<bool> ended{false};
};

// The thread must be joined before its Worker is erased, because destroying a joinable std::thread
// ends the program.
struct Worker {
  std::thread thread;
  std::shared_ptr<KeygenRun> run;
};

// The process's generations.  Touched on the GUI thread, except `mutex`
// and `posting`, which the workers take when they post.
class KeygenWorkers {
 public:
  ~KeygenWorkers() { Shutdown(); }

  void Post(KeygenRun* run) {
    // The lock is held while the poster runs, so once Shutdown has cleared posting_ no post is
    // still under way. A poster must therefore only queue the id: calling Shutdown from inside it
    // would deadlock on this mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    if (posting_ && run->post) run->post(run->id);
  }

  int Start(const char* type, unsigned int bits, KeygenPoster post, KeygenRunId* id) {
    // Only one run is current. The old one is told to stop but not waited for, so its thread may
    // stay in workers_ until a later Reap finds it ended.
    Cancel();
    Reap(false);
    last_bits_ = static_cast<int>(bits);
    auto run = std::make_shared<KeygenRun>();
    // Ids start at 1 and go up with each run, which lets Handle tell a late notice of a dropped
    // run from one of the current run.
    run->id = ++next_id_;
    run->type = type ? type : "";
    run->bits = bits;
    run->post = std::move(post);
    current_ = run;
    over_ = false;
    // Filled in before the thread starts, because the first notice can be posted before Start
    // returns.
    if (id) *id = run->id;
    try {
      if (thread_failure_for_test_ != 0) throw std::system_error(thread_failure_for_test_, std::generic_category());
      workers_.push_back({std::thread(&KeygenWorkers::Generate, run), run});
      return 0;
    } catch (const std::system_error& e) {
      printf("Failed to create worker thread for key creation; error code %d\n", e.code().value());
      fflush(stdout);
    }
    SshPrivateKey key = nullptr;
    // Without a thread the key is made here on the calling thread, with no progress notices, and
    // Start returns only when it is finished. Success still posts a notice, so the key reaches the
    // shared record through Handle as usual.
    SshCryptoStatus status = ssh_private_key_generate(&key, run->type.c_str(), SSH_PKF_SIZE,
                                                      run->bits, SSH_PKF_END);
    run->result.store(status);
    run->ended.store(true);
    if (status != SSH_CRYPTO_OK) {
      if (key) ssh_private_key_free(key);
      // A failure on this path is told by the return value alone and posts nothing, whereas a
      // failure in a worker arrives later as a kFailed notice.
      current_.reset();
      over_ = true;
      return status;
    }
    run->key = key;
    // The key is stored before the state, so a reader that sees kDone with acquire order also sees
    // the key.
    run->state.store(kDone, std::memory_order_release);
    Post(run.get());
    return 0;
  }

  KeygenNotice Handle(KeygenRunId id) {
    KeygenNotice notice;
    if (!current_ || current_->id != id || over_) return notice;
    KeygenRun& run = *current_;
    // Suppose the worker posts progress and then finishes before either notice is handled. The
    // first call clears progress_pending and reports kRunning although the state is already kDone;
    // the second finds the flag clear and reports the end.
    int state = run.state.load(std::memory_order_acquire);
    // A progress notice is progress even when the run has ended since it
    // was posted: the end comes with a notice of its own, posted after it.
    if (run.progress_pending.exchange(false, std::memory_order_acq_rel) || state == kRunning) {
      notice.kind = KeygenNotice::kRunning;
      return notice;
    }
    over_ = true;
    if (state == kAborted) {
      notice.kind = KeygenNotice::kCancelled;
      return notice;
    }
    notice.result = run.result.load(std::memory_order_acquire);
    if (notice.result != 0) {
      if (run.key) ssh_private_key_free(run.key);
      run.key = nullptr;
      notice.kind = KeygenNotice::kFailed;
    } else {
      KeygenWizardState* state_record = GetKeygenState();
      // The record owns one key at a time, so the earlier one is freed before the new one takes
      // its place.
      state_record->FreeKey();
      state_record->key = run.key;
      // Ownership has passed to the record. current_ still points to this run, so without the null
      // a later Cancel would free the key the record is using.
      run.key = nullptr;
      notice.kind = KeygenNotice::kDone;
    }
    // The worker posts before it sets ended, so its thread may be missed here. The next Start or
    // Shutdown then collects it.
    Reap(false);
    return notice;
  }

  bool Running() const { return current_ && !over_; }

  void Cancel() {
    if (!current_) return;
    Abort(current_.get());
    current_.reset();
    over_ = true;
  }

  void Shutdown() {
    {
      // Posting is switched off first and the lock released again before the join below. A worker
      // waiting in Post needs this mutex to finish, so joining with it held would never return.
      std::lock_guard<std::mutex> lock(mutex_);
      posting_ = false;
    }
    for (Worker& worker : workers_) Abort(worker.run.get());
    // This also reaches a run made without a thread, which is not in workers_. Aborting a run
    // twice does no harm: the second call finds it aborted already or its key null.
    if (current_) Abort(current_.get());
    current_.reset();
    over_ = true;
    Reap(true);
    std::lock_guard<std::mutex> lock(mutex_);
    // Posting is allowed again, so a new generation can be started after a shutdown.
    posting_ = true;
  }

  int last_bits() const { return last_bits_; }
  void set_last_bits(int bits) { last_bits_ = bits; }
  void set_thread_failure_for_test(int error) { thread_failure_for_test_ = error; }

 private:
  static void Generate(std::shared_ptr<KeygenRun> run);

  // Asks a run to stop.  When it had already ended, its unhandled key is
  // freed here; otherwise the worker frees whatever it still makes.
  static void Abort(KeygenRun* run) {
    int expected = kRunning;
    // On failure compare_exchange_strong puts the actual state into expected, which the next test
    // reads. After kDone the worker no longer touches the key, so it may be freed here.
    if (!run->state.compare_exchange_strong(expected, kAborted, std::memory_order_acq_rel)) {
      if (expected == kDone && run->key) {
        ssh_private_key_free(run->key);
        run->key = nullptr;
      }
    }
  }

  // Joins the workers that have ended (all of them when `all`).
  void Reap(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || it->run->ended.load(std::memory_order_acquire)) {
        if (it->thread.joinable()) it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  bool posting_ = true;
  std::vector<Worker> workers_;
  std::shared_ptr<KeygenRun> current_;
  bool over_ = true;
  KeygenRunId next_id_ = 0;
  // The length of the latest start, against which KeygenBeginGenerationVisit checks the length now
  // chosen.
  int last_bits_ = 0;
  int thread_failure_for_test_ = 0;
};

KeygenWorkers& Workers() {
  static KeygenWorkers workers;
  return workers;
}

void KeygenWorkers::Generate(std::shared_ptr<KeygenRun> run) {
  // The run comes in as a shared_ptr by value, so it outlives Cancel dropping current_ for as long
  // as this thread needs it.
  SshPrivateKey key = nullptr;
  SshCryptoStatus status = ssh_pytra_private_key_generate(
      &key, KeygenProgress, run.get(), run->type.c_str(), SSH_PKF_SIZE, run->bits, SSH_PKF_END);
  // Relaxed order is enough because the exchange below publishes the result and the key together.
  run->result.store(status, std::memory_order_relaxed);
  run->key = key;
  int expected = kRunning;
  // A failed generation is published as kDone too. Handle tells the two apart by the result, not
  // by the state.
  if (run->state.compare_exchange_strong(expected, kDone, std::memory_order_acq_rel)) {
    Workers().Post(run.get());
  } else {
    // Cancelled: nobody takes this run's key.
    if (key) ssh_private_key_free(key);
    run->key = nullptr;
  }
  run->ended.store(true, std::memory_order_release);
}

bool HasForbiddenNameCharacter(const std::string& name) {
  // The slash keeps a name inside its folder. The dot is refused as well, so no chosen name can
  // end in the ".pub" or ".crt" of another key's companion file.
  return name.find_first_of(":<>\\/.?*\"") != std::string::npos;
}

std::string Cut(const std::string& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

KeyBox WriteErrorBox(unsigned int text_id, const std::string& path) {
  KeyBox box;
  box.text = FormatResString(text_id, {path});
  box.caption_id = kStrWriteErrorCaption;
  box.buttons = MB_OK;
  box.icon = MB_ICONEXCLAMATION;
  return box;
}

}  // namespace

// ---- the shared record ----------------------------------------------------

void KeygenWizardState::FreeKey() {
  if (key) ssh_private_key_free(key);
  key = nullptr;
}

KeygenWizardState* GetKeygenState() {
  static KeygenWizardState state;
  return &state;
}

void EndKeygenWizardRun() {
  KeygenWizardState* state = GetKeygenState();
  // The key itself stays in the record. It is freed by the next KeygenBeginGenerationVisit that
  // starts anew, or by KeygenFinished.
  state->regenerate = 1;
  state->key_file_name.clear();
}

void KeygenStartPageShown() { EndKeygenWizardRun(); }

void KeygenTakeProperties(int bits, bool is_rsa) {
  KeygenWizardState* state = GetKeygenState();
  state->bits = bits;
  // Only a change of type is marked here, and a mark once set is not taken back by returning to
  // the old type. A new length is noticed later, in KeygenBeginGenerationVisit.
  if ((is_rsa ? 1 : 0) != state->is_rsa) state->regenerate = 1;
  state->is_rsa = is_rsa ? 1 : 0;
}

bool KeygenBeginGenerationVisit() {
  KeygenWizardState* state = GetKeygenState();
  // With a 2048-bit key made and nothing changed, going back and forward again returns false and
  // keeps that key. Choosing 3072 makes the lengths differ and returns true.
  if (state->bits == LastStartedKeyLength() && !state->regenerate) return false;
  Workers().set_last_bits(state->bits);
  state->regenerate = 0;
  state->FreeKey();
  return true;
}

void KeygenFinished() {
  KeygenWizardState* state = GetKeygenState();
  state->regenerate = 1;
  state->FreeKey();
  state->key_file_name.clear();
}

const int kKeygenLengths[4] = {768, 1024, 2048, 3072};

const char* KeygenKeyType(bool is_rsa, bool certificate_mode) {
  // Certificate mode makes no difference for DSA, which has a single type string.
  if (!is_rsa) return kDsaType;
  return certificate_mode ? kRsaCertificateType : kRsaType;
}

// ---- the worker -----------------------------------------------------------

int StartKeyGeneration(const char* key_type, unsigned int bits, KeygenPoster post,
                       KeygenRunId* run) {
  return Workers().Start(key_type, bits, std::move(post), run);
}

int KeygenProgress(int /*event*/, void* context) {
  KeygenRun* run = static_cast<KeygenRun*>(context);
  if (run->state.load(std::memory_order_acquire) == kAborted) return 0;
  // The exchange lets one notice through and holds back the rest until Handle clears the flag.
  // Returning 1 lets the generation go on, the 0 above stops it.
  if (!run->progress_pending.exchange(true, std::memory_order_acq_rel)) Workers().Post(run);
  return 1;
}

KeygenNotice HandleKeygenPost(KeygenRunId run) { return Workers().Handle(run); }
bool KeyGenerationRunning() { return Workers().Running(); }
void CancelKeyGeneration() { Workers().Cancel(); }
int LastStartedKeyLength() { return Workers().last_bits(); }
void ShutdownKeyGeneration() { Workers().Shutdown(); }
void SetKeygenThreadFailureForTest(int error) { Workers().set_thread_failure_for_test(error); }

struct KeygenPostQueue::Impl {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<KeygenRunId> ids;
};

KeygenPostQueue::KeygenPostQueue() : impl_(std::make_shared<Impl>()) {}
KeygenPostQueue::~KeygenPostQueue() = default;

KeygenPoster KeygenPostQueue::Poster() {
  // The poster shares the queue's state instead of pointing at the queue, so a worker that posts
  // after the queue is gone still writes to live memory.
  std::shared_ptr<Impl> impl = impl_;
  return [impl](KeygenRunId run) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->ids.push_back(run);
    impl->ready.notify_one();
  };
}

bool KeygenPostQueue::Wait(KeygenRunId* run, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // The predicate is checked before waiting, so an id queued earlier is returned at once, and a
  // spurious wakeup does not end the wait.
  if (!impl_->ready.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return !impl_->ids.empty(); }))
    return false;
  *run = impl_->ids.front();
  impl_->ids.pop_front();
  return true;
}

KeygenNotice GenerateKeyAndWait(const char* key_type, unsigned int bits, int timeout_ms,
                                int* progress) {
  KeygenPostQueue queue;
  KeygenRunId run = 0;
  KeygenNotice notice;
  int started = StartKeyGeneration(key_type, bits, queue.Poster(), &run);
  if (started != 0) {
    notice.kind = KeygenNotice::kFailed;
    notice.result = started;
    return notice;
  }
  // One deadline covers the whole generation. With a timeout of 1000 ms, a notice after 300 ms
  // leaves about 700 for the next wait, so frequent progress cannot stretch the limit.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    KeygenRunId id = 0;
    if (left.count() <= 0 || !queue.Wait(&id, static_cast<int>(left.count()))) {
      // The cancel makes sure a key finished after the timeout is freed and does not turn up in
      // the shared record.
      CancelKeyGeneration();
      return KeygenNotice();
    }
    notice = HandleKeygenPost(id);
    if (notice.kind == KeygenNotice::kRunning) {
      // Adds to the caller's counter without resetting it, so it must be initialised before the
      // call.
      if (progress) ++*progress;
    } else if (notice.kind != KeygenNotice::kStale) {
      return notice;
    }
  }
}

// ---- the pages' texts -----------------------------------------------------

std::string KeygenNoiseText(const std::function<int()>& next_random) {
  char buffer[500] = {};
  for (int i = 0; i < 200;) {
    // The line ends fall at 39, 79, 119, 159 and 199, which gives one row of 39 digits and four of
    // 38. The last pair fills 199 and 200, and the zeroed buffer ends the string after it.
    if (i % 40 == 39) {
      buffer[i] = '\r';
      buffer[i + 1] = '\n';
      i += 2;
    } else {
      int r = next_random ? next_random() : rand();
      int digit = r % 10;
      // The remainder of a negative number is negative in C++: -7 % 10 is -7 and becomes 7.
      // Negating the remainder and not r itself avoids overflow for the smallest int.
      if (digit < 0) digit = -digit;
      buffer[i++] = static_cast<char>('0' + digit);
    }
  }
  return buffer;
}

namespace {

bool PathTaken(const std::string& path) {
  struct stat st;
  // Anything at the path counts as taken, a folder as much as a file.
  return stat(path.c_str(), &st) == 0;
}

// The key or certificate of `name` in the folder enrolled pairs end in.
std::string EnrolledPairPathTaken(const std::string& final_dir, const std::string& name) {
  std::string key = GeneratedKeyPath(final_dir, name);
  // The path that was found is returned, so the question box can name the key or the certificate,
  // whichever is in the way.
  if (PathTaken(key)) return key;
  if (PathTaken(key + ".crt")) return key + ".crt";
  return std::string();
}

}  // namespace

std::string DefaultKeyFileName(const std::string& dir, const std::string& final_dir) {
  // Takes the lowest free number: with MyKey1 in dir and MyKey2.crt in final_dir the result is
  // MyKey3. The name is only looked up, not reserved, so the writer has to check again.
  for (int n = 1;; ++n) {
    std::string name = FormatResString(kStrKeyNameFormat, {n});
    if (PathTaken(GeneratedKeyPath(dir, name))) continue;
    if (!final_dir.empty() && !EnrolledPairPathTaken(final_dir, name).empty()) continue;
    return name;
  }
}

bool ConfirmReplacingEnrolledPair(const std::string& final_dir, const std::string& name,
                                  KeyUi& ui) {
  std::string taken = EnrolledPairPathTaken(final_dir, name);
  if (taken.empty()) return true;
  KeyBox box;
  box.text = FormatResString(kStrFileExists, {taken});
  box.caption_id = kStrFileExistsCaption;
  box.buttons = MB_OKCANCEL;
  box.icon = MB_ICONQUESTION;
  // Only the answer is given back; nothing is removed here.
  return ui.Box(box) == IDOK;
}

std::string KeygenComment(int bits, bool is_rsa, const std::string& user,
                          const std::string& host, const std::string& time_text) {
  // For 2048 bits, RSA, user "ann" and host "box" this gives "[2048-bit rsa, ann@box, <time>]".
  // The cuts keep long user and host names from swelling the comment.
  return "[" + std::to_string(bits) + "-bit " + (is_rsa ? "rsa" : "dsa") + ", " +
         Cut(user, 200) + "@" + Cut(host, 200) + ", " + time_text + "]";
}

std::string KeygenCommentNow(int bits, bool is_rsa) {
  char host[256] = {};
  // The last byte is withheld from gethostname and stays zero, so a name cut to fit is still
  // terminated. A failed call leaves the host part empty.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  char* when = ssh_readable_time_string(ssh_time(), 1);
  std::string comment = KeygenComment(bits, is_rsa, platform::UserName(), host, when);
  ssh_xfree(when);
  return comment;
}

bool IsValidKeyFileName(const std::string& name) {
  return !name.empty() && !HasForbiddenNameCharacter(name);
}

bool KeygenPassphrasePageComplete(const std::string& name, const std::string& passphrase,
                                  const std::string& again) {
  // Two empty passphrases match and complete the page. WriteGeneratedKey asks about the empty one
  // later.
  return IsValidKeyFileName(name) && passphrase == again;
}

std::string GeneratedKeyPath(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

bool WriteGeneratedKey(const std::string& dir, const std::string& name,
                       const std::string& comment, const std::string& passphrase, KeyUi& ui) {
  KeygenWizardState* state = GetKeygenState();
  if (passphrase.empty()) {
    KeyBox box;
    box.text = LoadResString(kStrEmptyPassphrase);
    box.caption_id = kStrEmptyPassphraseCaption;
    box.buttons = MB_YESNO;
    box.icon = MB_ICONQUESTION;
    // Both questions come before the first write, so declining either leaves the files on disk as
    // they were.
    if (ui.Box(box) != IDYES) return false;
  }
  std::string path = GeneratedKeyPath(dir, name);
  std::string public_path = path + ".pub";
  if (FileExists(path)) {
    KeyBox box;
    box.text = FormatResString(kStrFileExists, {path});
    box.caption_id = kStrFileExistsCaption;
    box.buttons = MB_OKCANCEL;
    box.icon = MB_ICONQUESTION;
    if (ui.Box(box) != IDOK) return false;
    unlink(path.c_str());
    // The old public half goes too, so it cannot be left beside a new private key it does not
    // match if a later step fails.
    unlink(public_path.c_str());
  }
  if (!state->key ||
      ssh_privkey_write(nullptr, path.c_str(), passphrase.c_str(), comment.c_str(), state->key,
                        0) != 0) {
    ui.Box(WriteErrorBox(kStrPrivateWriteFailed, path));
    return false;
  }
  // From here on a failure returns false with the new private key file already on disk.
  // DeleteGeneratedKeyFiles removes both halves.
  SshPublicKey public_key = ssh_private_key_derive_public_key(state->key);
  if (!public_key) {
    KeyBox box = WriteErrorBox(kStrDeriveFailed, path);
    // WriteErrorBox is used for its caption, button and icon, and its text is replaced because
    // this message names no path.
    box.text = LoadResString(kStrDeriveFailed);
    ui.Box(box);
    return false;
  }
  int written = ssh_pubkey_write(nullptr, public_path.c_str(), comment.c_str(), public_key, 0);
  ssh_public_key_free(public_key);
  if (written != 0) {
    ui.Box(WriteErrorBox(kStrPublicWriteFailed, public_path));
    return false;
  }
  // Set only once both files are written, so a name in the record stands for a complete pair. The
  // key stays in the record as well.
  state->key_file_name = name;
  return true;
}

void DeleteGeneratedKeyFiles(const std::string& dir, const std::string& name) {
  std::string path = GeneratedKeyPath(dir, name);
  // The results are ignored, so a half that was never written is no error. A ".crt" file of the
  // same name is left alone.
  unlink(path.c_str());
  unlink((path + ".pub").c_str());
}
