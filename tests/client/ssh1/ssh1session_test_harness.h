// The whole SSH1 client against the SSH-1 server role of the tests, in
// process: the server serves one end of a stream pair, the client takes
// the other after the server's version line, as the transport hands it
// over.  The terminal is the far end of another stream pair.  The
// including test defines SSH1_TEST_KEYS, the folder of the server's keys.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1conn.h"
#include "client/ssh1/ssh1protocol.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "tests/fixtures/ssh1d/ssh1d_server.h"

namespace ssh1peer {

// Runs the default GLib main context without blocking until done() holds, and returns false once
// ms have passed. done() is tried before anything is dispatched, so a condition that already holds
// returns at once. It is called again on each round and may do work itself, as Start() and Type()
// do with their reads and writes. The short sleep happens only when no event was ready.
inline bool Pump(const std::function<bool()>& done, int ms = 20000) {
  ssh_event_loop_initialize();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(300);
  }
  return true;
}

// SHA-256 over data given in pieces, as lower-case hex.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const std::string& data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  // Finalises the digest, so call it once and do not call Update() afterwards. Each byte gives two
  // digits, high half first: 0xAF becomes "af", and the 32 bytes become 64 characters.
  std::string Hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; i++) {
      out += kHex[md[i] >> 4];
      out += kHex[md[i] & 15];
    }
    return out;
  }
  static std::string Of(const std::string& data) {
    Sha256 h;
    h.Update(data);
    return h.Hex();
  }

 private:
  EVP_MD_CTX* ctx_;
};

class Harness {
 public:
  Harness() {
    ssh_event_loop_initialize();
    ssh_debug_register_callbacks(nullptr, &Harness::OnWarning, nullptr, this);
    std::string error;
    host_key_ = ssh1d::RsaKey::LoadPem(std::string(SSH1_TEST_KEYS) + "/host_key.pem", &error);
    server_key_ = ssh1d::RsaKey::LoadPem(std::string(SSH1_TEST_KEYS) + "/server_key.pem", &error);
    EXPECT_TRUE(host_key_ && server_key_) << error;
    server.host_key = host_key_;
    server.server_key = server_key_;
    server.user = "alice";
    server.password = "secret";
    server.scripted = true;
    config = ssh_config_allocate(1);
    config->Compression = 0;
    config->ForwardAgent = 0;
    config->ForwardX11 = 0;
    client.config = config;
    client.ssh1AllocatePty = 1;
    client.ssh1User = const_cast<char*>("alice");
    client.ssh1Host = const_cast<char*>("ssh1.test");
    // The client gets terminal_; the harness keeps user_, through which Type(), EndInput() and
    // Output() act as the person at the terminal. The harness destroys both ends itself.
    ssh_stream_pair_create(&terminal_, &user_);
    client.ssh1TerminalStream = terminal_;
  }

  ~Harness() {
    // OnDone() leaves handle_ set, so done is what keeps an operation that has already reported
    // its end from being aborted here.
    if (handle_ != nullptr && !done) ssh_operation_abort(handle_);
    // The server's callbacks capture this harness, so its end is awaited while the members still
    // exist.
    Pump([&] { return server_done_; }, 5000);
    if (user_) ssh_stream_destroy(user_);
    if (terminal_) ssh_stream_destroy(terminal_);
    // Lets callbacks left over from destroying the streams run while the configuration is still
    // allocated.
    for (int i = 0; i < 20; i++) g_main_context_iteration(nullptr, FALSE);
    // client outlives this body as a member, so its pointer is cleared before the configuration is
    // freed.
    client.config = nullptr;
    ssh_config_free(config);
    ssh_debug_register_callbacks(nullptr, nullptr, nullptr, nullptr);
  }

  // Connects and authenticates with the password; the session then runs.
  bool Start() {
    SshStream client_end = nullptr, server_end = nullptr;
    ssh_stream_pair_create(&client_end, &server_end);
    ssh1d::Serve(
        server_end, server,
        [this](const ssh1d::Outcome& o) {
          outcome = o;
          server_done_ = true;
        },
        [this](const std::string& e) { events.push_back(e); });
    // The server's version line, byte by byte, as the transport reads it.
    std::string version;
    // Reads single bytes so that whatever follows the newline stays in the stream for the client.
    // A negative result means nothing is there yet and pumps again, keeping the bytes gathered so
    // far; zero is the end of the stream and also stops the wait, which is why an empty version is
    // checked below.
    bool got = Pump([&] {
      unsigned char ch;
      for (;;) {
        int n = ssh_stream_read(client_end, &ch, 1);
        if (n <= 0) return n == 0;
        if (ch == '\n') return true;
        version += static_cast<char>(ch);
      }
    });
    if (!got || version.empty()) return false;
    if (!version.empty() && version.back() == '\r') version.pop_back();
    handle_ = ssh1_client_wrap(client_end, version.c_str(), &client, &Harness::OnDone, nullptr,
                               &Harness::OnKeyCheck, &Harness::OnPassword, nullptr, this);
    return handle_ != nullptr;
  }

  Ssh1Connection* conn() const {
    return static_cast<Ssh1Connection*>(ssh_operation_get_context(handle_));
  }
  SshOperationHandle handle() const { return handle_; }

  // Until the session runs (the shell or command was asked for).
  bool WaitInteractive() {
    // done is tested first, so the connection is not looked at once the operation has ended. The
    // comparison also accepts states after the interactive one, in case the session moves on
    // between two rounds. An early end stops the pumping too, and the final !done turns that into
    // false.
    return Pump([&] {
      return done || (handle_ != nullptr && conn() != nullptr &&
                      conn()->state >= SSH1_STATE_INTERACTIVE);
    }) && !done;
  }

  bool WaitDone(int ms = 30000) { return Pump([&] { return done; }, ms); }

  bool HasEvent(const std::string& e) const {
    for (const std::string& x : events)
      if (x == e) return true;
    return false;
  }
  // The events that begin with prefix, in order, each cut to its first
  // `words` words.
  std::vector<std::string> EventsStarting(const std::string& prefix, int words = 99) const {
    std::vector<std::string> out;
    for (const std::string& x : events) {
      if (x.rfind(prefix, 0) != 0) continue;
      size_t end = 0;
      for (int w = 0; w < words && end != std::string::npos; w++) {
        // Each pass moves end to the next blank. With "exec ls -l" and words 2, end goes to 4 and
        // then 7, giving "exec ls"; with words 3 no further blank is found and the whole event is
        // kept.
        end = x.find(' ', end == 0 ? 0 : end + 1);
      }
      out.push_back(end == std::string::npos ? x : x.substr(0, end));
    }
    return out;
  }
  bool HasWarning(const std::string& w) const {
    for (const std::string& x : warnings)
      if (x == w) return true;
    return false;
  }

  void Type(const std::string& text) {
    size_t off = 0;
    // off lives outside the lambda, so a partial write resumes where it stopped. When the stream
    // takes no more, returning false lets the event loop run and the other end drain it.
    Pump([&] {
      while (off < text.size()) {
        int n = ssh_stream_write(user_, reinterpret_cast<const unsigned char*>(text.data()) + off,
                                 text.size() - off);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
      }
      return true;
    });
  }
  void EndInput() { ssh_stream_output_eof(user_); }

  // Reads what the terminal has received (when reading is on).
  std::string& Output() {
    // Drains what is available now and appends it to output_, which is never cleared; the returned
    // reference covers everything since the harness was made.
    unsigned char buf[65536];
    for (;;) {
      int n = ssh_stream_read(user_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return output_;
  }
  // Searches the accumulated output, so text split over several reads is found, and text that
  // arrived before the call satisfies it immediately.
  bool WaitOutput(const std::string& text, int ms = 20000) {
    return Pump([&] { return Output().find(text) != std::string::npos; }, ms);
  }

  ssh1d::Config server;
  SshClient client;
  SshConfig config = nullptr;
  bool done = false;
  int status = 99;
  std::vector<std::string> events;
  std::vector<std::string> warnings;
  ssh1d::Outcome outcome;

 private:
  static void OnWarning(const char* text, void* context) {
    static_cast<Harness*>(context)->warnings.push_back(text ? text : "");
  }
  static void OnDone(int status, void* context) {
    Harness* h = static_cast<Harness*>(context);
    h->done = true;
    h->status = status;
  }
  static void OnKeyCheck(const char*, const unsigned char*, size_t, const char*,
                         SshKeyCheckResultCB result, void* result_context, void*) {
    // Answers inside the callback, whatever key was offered, so the check never waits for a later
    // event.
    result(1, result_context);
  }
  // Hands out a fresh heap copy through out. The word has to match server.password from the
  // constructor for the login to succeed.
  static int OnPassword(char** out, void*) {
    *out = ssh_xstrdup("secret");
    return 1;
  }

  std::shared_ptr<ssh1d::RsaKey> host_key_, server_key_;
  SshStream terminal_ = nullptr;
  SshStream user_ = nullptr;
  SshOperationHandle handle_ = nullptr;
  bool server_done_ = false;
  std::string output_;
};

}  // namespace ssh1peer
