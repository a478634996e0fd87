// The client's agent connection in tests: the event loop turned until a
// condition holds, and synchronous forms of the agent client's requests
// against a real agent (tests/fixtures/agent_process.h).
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <vector>

#include "client/session/sshagent.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"

namespace agenttest {

// Turns the loop until done() holds; false when limit_ms passed first.
inline bool RunUntil(const std::function<bool()>& done, int limit_ms = 10000) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
  guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// The wire blob of a key pair's public half.
inline std::string PublicBlob(SshPrivateKey key) {
  SshPublicKey pub = ssh_private_key_derive_public_key(key);
  unsigned char* blob = nullptr;
  size_t len = ssh_encode_pubkeyblob(pub, &blob);
  std::string out(reinterpret_cast<const char*>(blob), len);
  ssh_xfree(blob);
  ssh_public_key_free(pub);
  return out;
}

// Opens a connection; NULL when the agent did not answer.
inline SshAgent Open(int limit_ms = 10000) {
  struct Result {
    bool done = false;
    SshAgent agent = nullptr;
  } r;
  ssh_agent_open(
      [](SshAgent agent, void* ctx) {
        Result* r = static_cast<Result*>(ctx);
        r->agent = agent;
        r->done = true;
      },
      &r);
  RunUntil([&r] { return r.done; }, limit_ms);
  return r.agent;
}

struct ListResult {
  bool done = false;
  int code = -1;
  std::vector<std::pair<std::string, std::string>> keys;  // blob, comment
};

inline void OnList(int code, unsigned int count, const SshAgentKeyInfo* keys, void* ctx) {
  ListResult* r = static_cast<ListResult*>(ctx);
  r->code = code;
  for (unsigned int i = 0; i < count; ++i)
    r->keys.emplace_back(std::string(reinterpret_cast<const char*>(keys[i].blob), keys[i].length),
                         keys[i].comment);
  r->done = true;
}

inline ListResult List(SshAgent agent, int limit_ms = 10000) {
  ListResult r;
  ssh_agent_list(agent, OnList, &r);
  RunUntil([&r] { return r.done; }, limit_ms);
  return r;
}

struct OpResult {
  bool done = false;
  int code = -1;
  std::string data;
};

inline void OnOp(int code, const unsigned char* data, size_t len, void* ctx) {
  OpResult* r = static_cast<OpResult*>(ctx);
  r->code = code;
  if (data) r->data.assign(reinterpret_cast<const char*>(data), len);
  r->done = true;
}

inline OpResult Op(SshAgent agent, int op, const std::string& blob, const std::string& data,
                   int limit_ms = 10000) {
  OpResult r;
  ssh_agent_op(agent, op, reinterpret_cast<const unsigned char*>(blob.data()), blob.size(),
               reinterpret_cast<const unsigned char*>(data.data()), data.size(), OnOp, &r);
  RunUntil([&r] { return r.done; }, limit_ms);
  return r;
}

// Adds a key pair (code 0: added).
inline int Add(SshAgent agent, SshPrivateKey key, const std::string& comment,
               int limit_ms = 10000) {
  struct Result {
    bool done = false;
    int code = -1;
  } r;
  std::string blob = PublicBlob(key);
  ssh_agent_add(
      agent, key, reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), comment.c_str(),
      nullptr,
      [](int code, void* ctx) {
        Result* r = static_cast<Result*>(ctx);
        r->code = code;
        r->done = true;
      },
      &r);
  RunUntil([&r] { return r.done; }, limit_ms);
  return r.code;
}

}  // namespace agenttest
