// Key generation for the key wizard: the record the wizard's pages share
// (KeygenWizardState), the one generation that runs at a time on a worker
// thread, the random-digit noise the generation page shows, the proposed
// file name and comment, and the writing of the new pair into UserKeys.
//
// Threads: StartKeyGeneration starts a run on a std::thread; the run has
// its own record (id, atomic state, result, key).  The worker writes the
// key and the result first and publishes the state last; every notice it
// sends to the GUI thread (progress and end alike) carries the run's id
// only.  The GUI thread hands each notice to HandleKeygenPost, which
// answers for the current run only: notices of a run that was cancelled
// or replaced are stale and change nothing, and such a run's key is freed
// (by the worker when it ends after the abort, or by the GUI thread when
// the run had already ended).  ShutdownKeyGeneration, run at exit, asks
// every worker to stop and joins it.
//
// A generation page uses it like this (the wx wizard and the headless
// driver both do):
//
//   KeygenRunId run = 0;
//   int err = StartKeyGeneration(KeygenKeyType(is_rsa, false), bits,
//                                post /* thread-safe: queues run ids */, &run);
//   ... on the GUI thread, for each id the poster queued:
//   KeygenNotice n = HandleKeygenPost(id);   // kRunning: show noise ...
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/keys/keyui.h"
#include "qsh32/crypto/sshpk.h"

// The record the wizard's pages share, one for the process.  It starts
// zeroed.  The key belongs to the record (freed with FreeKey).
struct KeygenWizardState {
  int regenerate = 0;       // 1: the next visit of the generation page generates anew
  int bits = 0;             // the key length chosen on the properties page
  SshPrivateKey key = nullptr;
  std::string key_file_name;  // the name the passphrase page stored, "" for none
  int is_rsa = 0;           // 1 RSA, 0 DSA

  void FreeKey();
};

KeygenWizardState* GetKeygenState();
// What the launcher of a wizard does once it ended in any way: the next
// run generates anew and the stored name is forgotten.
void EndKeygenWizardRun();

// The pages' steps on the shared record:
// the start page shown: the next generation page generates anew and the
// stored name is forgotten;
void KeygenStartPageShown();
// the properties page left (either way): its length and type are taken,
// and a type other than the stored one asks for a new key;
void KeygenTakeProperties(int bits, bool is_rsa);
// the generation page shown: true when a key must be generated (the length
// differs from the last started one, or a new key was asked for); then the
// request is cleared and a key held is freed.  false: the key is kept.
bool KeygenBeginGenerationVisit();
// Finish: the key and the stored name are freed, the next run generates.
void KeygenFinished();

// The key type table: the library's key type for DSA (either mode), RSA,
// and RSA in certificate mode.
const char* KeygenKeyType(bool is_rsa, bool certificate_mode);
// The lengths the properties page offers, in its order, and its default.
extern const int kKeygenLengths[4];
constexpr int kKeygenDefaultLength = 2048;

// ---- the worker ---------------------------------------------------------

using KeygenRunId = std::uint64_t;
// Hands a run's id to the GUI thread; called on the worker thread (and on
// the calling thread by the synchronous fallback), so it must be
// thread-safe.  It must not call HandleKeygenPost itself.
using KeygenPoster = std::function<void(KeygenRunId run)>;

// Starts generating a key of the type and length for a new run, which
// becomes the current one (an earlier current run is cancelled as by
// CancelKeyGeneration).  0 with *run set: the worker runs and reports
// through post.  When no thread can be started, prints "Failed to create
// worker thread for key creation; error code %d\n" and generates here,
// without progress: a failure is returned (no notice is posted), a success
// is posted once as the end of the run, as a worker would.
int StartKeyGeneration(const char* key_type, unsigned int bits, KeygenPoster post,
                       KeygenRunId* run);

// The library's progress callback of a run (context: the run's record):
// 0 stops the generation once its run was cancelled, else the run's id is
// posted and 1 returned.
int KeygenProgress(int event, void* context);

struct KeygenNotice {
  enum Kind {
    kStale,      // not the current run: ignore it
    kRunning,    // progress of the current run
    kDone,       // the run ended: result 0 and the key moved into GetKeygenState()->key
    kFailed,     // the run ended with the library's result (non-zero)
    kCancelled,  // the current run was cancelled: its key (if any) is freed
  };
  Kind kind = kStale;
  int result = 0;
};
// On the GUI thread, for each posted id.  After kDone, kFailed or
// kCancelled the run is over and later notices of it are stale.  A
// progress notice is kRunning even when the run has ended since it was
// posted (the end's own notice follows it).
KeygenNotice HandleKeygenPost(KeygenRunId run);

// True while the current run has not ended (no end was handled).
bool KeyGenerationRunning();
// Asks the current run's worker to stop; the run's key is freed whenever
// it arrives.  Later notices of that run are stale.  Does not wait.
void CancelKeyGeneration();
// The length of the last key whose generation was started (0 at first).
int LastStartedKeyLength();
// At exit: no more notices are posted; every worker is asked to stop and
// joined; keys of unhandled runs are freed.  Generation may start again
// afterwards (tests).
void ShutdownKeyGeneration();

// A GUI thread without windows (the headless driver, tests, benchmarks):
// the poster queues the ids, and the waiting thread hands them to
// HandleKeygenPost.
class KeygenPostQueue {
 public:
  KeygenPostQueue();
  ~KeygenPostQueue();
  KeygenPostQueue(const KeygenPostQueue&) = delete;
  KeygenPostQueue& operator=(const KeygenPostQueue&) = delete;
  // A poster for StartKeyGeneration; it must not outlive the queue's use.
  KeygenPoster Poster();
  // The next posted id; false when none came within timeout_ms.
  bool Wait(KeygenRunId* run, int timeout_ms);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Starts a generation of the type and length through the worker and
// handles its notices on this thread until the run ends (kDone puts the
// key into GetKeygenState()->key).  `progress` counts the progress
// notices (may be null).  kFailed with the start's result when nothing
// could be started; kStale when no end came within timeout_ms.
KeygenNotice GenerateKeyAndWait(const char* key_type, unsigned int bits, int timeout_ms,
                                int* progress = nullptr);

// ---- the pages' texts ---------------------------------------------------

// The generation page's noise: 200 places of random decimal digits in
// which every place whose index modulo 40 is 39 holds CR, then LF (the LF
// on the next place) and the digits go on after them.  `next_random` gives
// the random numbers (rand() when empty).
std::string KeygenNoiseText(const std::function<int()>& next_random = {});

// "MyKey%d" (string 20032) with the smallest n from 1 that names no file in
// the folder `dir`, nor, when `final_dir` is given (the folder an enrolled
// pair ends in), a key or its certificate (".crt") there.
std::string DefaultKeyFileName(const std::string& dir, const std::string& final_dir = "");
// "[%d-bit %s, %s@%s, %s]": the length, "rsa" or "dsa", the user's login
// name and the host's name (each at most 200 characters) and the time.
std::string KeygenComment(int bits, bool is_rsa, const std::string& user,
                          const std::string& host, const std::string& time_text);
// The same for this user, this host and now (ssh_readable_time_string).
std::string KeygenCommentNow(int bits, bool is_rsa);
// A file name the passphrase page accepts: not empty and none of
// : < > \ / . ? * or the double quote.
bool IsValidKeyFileName(const std::string& name);
// Whether the passphrase page enables Next (Back is always enabled).
bool KeygenPassphrasePageComplete(const std::string& name, const std::string& passphrase,
                                  const std::string& again);

// Next on the passphrase page: asks for an empty passphrase (33221, No
// refuses), for an existing file (33222: Cancel refuses, OK deletes the
// private and the public file), writes the private key under the
// passphrase and the public key (33225, 33227, 33226 refuse), then the
// state's key file name is `name`.  The key stays in the state.  true:
// go to the finish page.  `dir` is the UserKeys folder.
bool WriteGeneratedKey(const std::string& dir, const std::string& name,
                       const std::string& comment, const std::string& passphrase, KeyUi& ui);
// Before a pair is written for enrolment: when `final_dir` already holds a
// key or certificate (".crt") of that name, which the enrolled pair would
// replace, asks as for an existing file (33222); true to go on.
bool ConfirmReplacingEnrolledPair(const std::string& final_dir, const std::string& name,
                                  KeyUi& ui);
// Back from the finish page: deletes the pair just written.
void DeleteGeneratedKeyFiles(const std::string& dir, const std::string& name);
// dir + "/" + name.
std::string GeneratedKeyPath(const std::string& dir, const std::string& name);

// For tests: makes the next starts fail to start a thread with this error
// number (0: start threads again).
void SetKeygenThreadFailureForTest(int error);
