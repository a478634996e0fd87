// The client's agent connection in tests: the event loop turned until a
// condition holds, and synchronous forms of the agent client's requests
// against a real agent (tests/fixtures/agent_process.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/session/sshagent.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "tests/qsh32/net/net_test_support.h"
#include "tests/qsh32/ssh2/ssh2_test_methods.h"

namespace agenttest {

// Turns the loop until done() holds (false when the limit passed first).
using nettest::RunUntil;

// The wire blob of a key pair's public half.
inline std::string PublicBlob(SshPrivateKey key) { return ssh2test::BlobOf(key); }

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
