// Fuzz target for the agent's request window: the input (after one byte of
// settings) is what a client writes to its connection, served by the real
// request window and handlers over a key store in a scratch registry.
// Every whole frame that asks for an answer with one of the four request
// codes gets exactly one answer (unless a too large frame ends the
// connection), in order: the matching reply starting with
// the request's id, or the empty failure notice; nothing else is ever sent.
// Each input leaves the store empty again.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/core/agentkey.h"
#include "agent/core/agentrequests.h"
#include "agent/core/agentsettings.h"
#include "agent/core/keystore.h"
#include "agent/core/requestwindow.h"
#include "platform/msgwindow.h"
#include "platform/registry.h"
#include "pytra/pytra_testing.h"
#include "tests/fuzz/fuzz_loop.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

const char kPassphrase[] = "fuzz passphrase";

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "request window invariant broken: %s\n", what);
    abort();
  }
}

class Services : public AgentServices {
 public:
  Services() { RegisterAgentSettings(&settings); }
  void LogEvent(int, const std::string&, const AgentSourceChain*) override {}
  CAgentSettings& Settings() override { return settings; }
  bool ConfirmPrivateKeyOp(const CAgentKey&, const std::string&, const std::string&) override {
    return true;
  }
  void NotifyStoreChanged(int) override {}
  int MessageBoxText(const std::string&, unsigned) override { return kAgentIdOk; }
  int MessageBoxId(unsigned int, unsigned) override { return kAgentIdOk; }
  bool RequestUnlock(const std::string&, bool) override {
    return !store->IsLocked() || (unlock && store->UnlockStore(kPassphrase));
  }

  CAgentSettings settings;
  CKeyStore* store = nullptr;
  bool unlock = true;
};

struct World {
  World() {
    static const std::string registry = fuzzscratch::Dir("agent-requests") + "/registry";
    // Runs before the scratch folder's own removal (handlers run in reverse).
    atexit([] { std::filesystem::remove_all(registry); });
    platform::SetRegistryRoot(registry);
    pytra_SetVerifierRoundsForTesting(1);
    pytra_SetExportRoundsForTesting(1);
    store = new CKeyStore(services);
    services.store = store;
    store->UnlockStore(kPassphrase);
    requests = new CAgentRequests(services, *store);
    window = new CRequestWindow(*requests, [this] { ++opened; });
  }
  Services services;
  CKeyStore* store;
  CAgentRequests* requests;
  CRequestWindow* window;
  int opened = 0;
};

bool Answered(uint32_t code) {
  return code == kAgentRequestList || code == kAgentRequestPrivateKeyOp ||
         code == kAgentRequestAdd || code == kAgentRequestDelete;
}

uint32_t ReplyCode(uint32_t code) {
  if (code == kAgentRequestList) return kAgentReplyList;
  if (code == kAgentRequestPrivateKeyOp) return kAgentReplyPrivateKeyOp;
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  if (size < 1) return 0;
  const uint8_t options = data[0];
  world->services.settings.SetBool(kSetAllowAgentADD, !(options & 1));
  world->services.settings.SetBool(kSetAllowAgentREMOVE, options & 2);
  world->services.unlock = !(options & 4);
  if (options & 8) world->store->LockStore();
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The answers the input asks for: whole frames up to a too large one.
  std::vector<platform::MsgFrame> asked;
  platform::MsgFrameReader expected;
  expected.Feed(input.data(), input.size());
  platform::MsgFrame frame;
  platform::MsgFrameReader::Result result;
  while ((result = expected.Next(&frame)) == platform::MsgFrameReader::kFrame) {
    if ((frame.flags & platform::kMsgFrameHasSender) && Answered(frame.code))
      asked.push_back(frame);
  }
  // A too large frame closes the connection at once: the requests before it
  // may go unanswered then.
  const bool cut = result == platform::MsgFrameReader::kTooLarge;

  int fds[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socket pair");
  Check(world->window->AdoptConnection(fds[0]), "connection adopted");
  std::string received;
  size_t written = 0;
  bool shut = false;
  bool ended = false;
  for (int turn = 0; turn < 10000 && !ended; ++turn) {
    if (written < input.size()) {
      ssize_t n =
          send(fds[1], input.data() + written, input.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN) written = input.size();  // the window closed it
    }
    // An empty input ends the connection at once, before anything is sent.
    if (!shut && written == input.size()) {
      shutdown(fds[1], SHUT_WR);
      shut = true;
    }
    fuzzloop::Drain();
    char buffer[65536];
    for (;;) {
      ssize_t n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) ended = true;
      break;
    }
  }
  Check(ended, "the window closes a connection whose client has ended");
  close(fds[1]);
  Check(world->window->ConnectionCount() == 0 && world->window->QueuedCount() == 0,
        "nothing is left of a finished connection");

  platform::MsgFrameReader answers;
  answers.Feed(received.data(), received.size());
  size_t i = 0;
  while (answers.Next(&frame) == platform::MsgFrameReader::kFrame) {
    Check(i < asked.size(), "no answer without a request that asks for one");
    Check(frame.flags == 0, "answers carry no flags");
    if (frame.code == kAgentFailureNotice) {
      Check(frame.data.empty(), "the failure notice is empty");
    } else {
      Check(frame.code == ReplyCode(asked[i].code), "the reply code matches the request");
      AgentBuffer request(asked[i].data), reply(frame.data);
      int32_t request_id, reply_id;
      Check(request.ReadIntField(&request_id) && reply.ReadIntField(&reply_id) &&
                request_id == reply_id,
            "a reply repeats the request id");
    }
    ++i;
  }
  Check(answers.pending() == 0, "answers are whole frames");
  Check(cut || i == asked.size(), "every request that asks gets one answer");

  if (world->store->IsLocked()) world->store->UnlockStore(kPassphrase);
  if (world->store->Count() > 0) world->store->DeleteAllKeyPairs();
  return 0;
}
