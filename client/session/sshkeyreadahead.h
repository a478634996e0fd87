// Decoding a login's private key files before the server asks for a
// signature.  An encrypted key file costs its key derivation (PBKDF2 with
// 10000 rounds) each time it is read; the publickey method reads it only
// when the server has accepted the key, so that work lay on the login's
// critical path.  A read-ahead starts when the connection's layers are
// built and decodes, on a worker thread of its own, every listed file that
// opens with the empty passphrase, while the key exchange runs.  The
// method then takes the decoded key instead of reading the file again, but
// only when the file still holds the same bytes; everything else (other
// files, keys under a passphrase, a changed file) is read as before, with
// the same prompts and texts.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qsh32/crypto/sshpk.h"
#include "qsh32/util/sshuser.h"

class PrivateKeyReadAhead {
 public:
  // Reads each of paths now (on the calling thread) and starts decoding
  // the encrypted SSH2 private keys among them with the empty passphrase on
  // a worker.  Files that cannot be read, plain keys and SSH1 keys are
  // left to the normal read.
  PrivateKeyReadAhead(SshUser user, const std::vector<std::string>& paths);
  // Waits for the worker and frees (wipes) every key nobody took.
  ~PrivateKeyReadAhead();
  PrivateKeyReadAhead(const PrivateKeyReadAhead&) = delete;
  PrivateKeyReadAhead& operator=(const PrivateKeyReadAhead&) = delete;

  // The key of path as ssh_privkey_read (user, path, "") gives it, when the
  // read-ahead decoded it from the bytes the file holds now; waits for the
  // worker while it is still at it.  NULL when the read-ahead has nothing
  // for path: the caller reads the file itself.  The caller owns the key;
  // a path is given out once.
  SshPrivateKey Take(const std::string& path);

  // How many files the worker decodes, and how many keys Take gave out.
  size_t files() const { return entries_.size(); }
  size_t taken() const { return taken_; }

 private:
  struct Entry {
    std::string path;
    std::vector<unsigned char> blob;  // the file's envelope body (wiped)
    SshPrivateKey key = nullptr;      // set by the worker
    bool done = false;
  };
  void Run();

  SshUser user_;
  std::vector<Entry> entries_;
  std::mutex mutex_;
  std::condition_variable decoded_;
  std::thread worker_;
  size_t taken_ = 0;
};
