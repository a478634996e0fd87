// Fuzz target: user-authentication messages from a peer, decoded by the
// authentication layer in either role.  Input: one role byte (even:
// client, odd: server), then frames of [cross type byte][uint16 length]
// [bytes] as the transport would pass them up.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshauthscript.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshencode.h"
#include "tests/fuzz/ssh2_fuzz_frames.h"
#include "tests/qsh32/core/run_loop.h"

namespace {

// Copies data into a temporary buffer and reports it to the authentication layer from inside the
// method call itself. The buffer is freed as soon as completion returns, so it must not be used
// after that.
void Complete(SshAuthCompletionProc completion, void* context, AuthMethodResult result,
              const char* user, const std::string& data) {
  SshBuffer b = ssh_xbuffer_allocate();
  ssh_buffer_append(b, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  completion(result, user, b, context);
  ssh_buffer_free(b);
}

// A password method: one request, then a change request on 60.
void Password(AuthMethodOp op, const char* user, unsigned int, SshBuffer, const unsigned char*,
              size_t, void** slot, SshAuthCompletionProc completion, void* context, void*) {
  // An abort calls no completion. This method keeps no state in its slot, so there is nothing to
  // free.
  if (op == SSH_AUTH_OP_ABORT) {
    *slot = nullptr;
    return;
  }
  // The bytes are a zero byte, the uint32 length 2 and "pw", 1 + 4 + 2 = 7 in all. The length must
  // be passed to std::string, because the literal starts with a NUL and would otherwise give an
  // empty string.
  static const char kRequest[] = "\0\0\0\0\2pw";
  Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST, user, std::string(kRequest, 7));
}

// A method that wants every reply (as publickey) and answers each with a
// continuation packet until the third, then gives up.
void AllReplies(AuthMethodOp op, const char* user, unsigned int, SshBuffer, const unsigned char*,
                size_t, void** slot, SshAuthCompletionProc completion, void* context, void*) {
  // The slot pointer itself holds the call count as an integer, so nothing is allocated and an
  // abort only has to clear it. With an empty slot at the start, START sees 0 and stores 1; the
  // first two replies see 1 and 2 and get a continuation; the third sees 3 and disables the
  // method. The slot is written before completion is called.
  intptr_t count = reinterpret_cast<intptr_t>(*slot);
  if (op == SSH_AUTH_OP_ABORT) {
    *slot = nullptr;
    return;
  }
  *slot = reinterpret_cast<void*>(count + 1);
  if (op == SSH_AUTH_OP_START) {
    // The explicit length 1 keeps the single zero byte, which a plain literal would lose.
    Complete(completion, context, SSH_AUTH_RESULT_SEND_REQUEST_ALL, user, std::string("\0", 1));
  } else if (count < 3) {
    Complete(completion, context, SSH_AUTH_RESULT_SEND_CONTINUATION, user, "\x3d");
  } else {
    *slot = nullptr;
    Complete(completion, context, SSH_AUTH_RESULT_DISABLE, user, "");
  }
}

// Does nothing, because the method table is static and is used again for the next input.
void Release(AuthMethodEntry*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool server = data[0] & 1;
  data++;
  size--;

  // The entry with null pointers ends the table. Two names share AllReplies, which works because
  // its only state is in the slot it is given.
  static AuthMethodEntry methods[] = {{"password", Password},
                                      {"publickey", AllReplies},
                                      {"keyboard-interactive", AllReplies},
                                      {nullptr, nullptr}};
  // The authentication layer is built on below and the harness plays the transport on ours.
  // Neither end is destroyed directly here; teardown goes through above and peer.
  SshStream below, ours;
  ssh_stream_pair_create(&below, &ours);
  SshStream above;
  if (server) {
    SshAuthScriptPasswordStruct pw = {nullptr, "pw", "change it", nullptr, nullptr};
    static const SshAuthScriptPromptStruct prompt = {"Code: ", false, "1"};
    static const SshAuthScriptKbdRoundStruct round = {"n", "i", &prompt, 1};
    SshAuthScriptKbdStruct kbd = {nullptr, &round, 1, nullptr};
    static const SshAuthScriptPamMessageStruct pam_message = {0x41, "P: ", "x"};
    static const SshAuthScriptPamRoundStruct pam_round = {&pam_message, 1};
    SshAuthScriptPamStruct pam = {nullptr, &pam_round, 1, nullptr};
    SshAuthScriptSecurIdStruct securid = {};
    securid.passcode = "1";
    securid.new_pin = true;
    securid.next_code = "2";
    static const unsigned char kOid[] = {6, 1, 42};
    static const SshAuthScriptTokenStruct token = {nullptr, 0, kOid, 3};
    SshAuthScriptGssapiStruct gss = {};
    gss.mechanism = kOid;
    gss.mechanism_len = 3;
    gss.tokens = &token;
    gss.num_tokens = 1;
    // A length of 7 and the name "ssh-rsa", with no key numbers after it.
    static const unsigned char kBlob[] = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a'};
    const unsigned char* keys[] = {kBlob};
    size_t key_len = sizeof kBlob;
    SshAuthScriptPublicKeyStruct pk = {};
    pk.keys = keys;
    pk.key_lens = &key_len;
    pk.num_keys = 1;
    SshAuthServerMethodStruct entries[6];
    // Each call fills one entry. The array size, the indexes 0 to 5 and num_methods have to change
    // together when a method is added.
    ssh_auth_script_password(&pw, &entries[0]);
    ssh_auth_script_kbd_interactive(&kbd, &entries[1]);
    ssh_auth_script_pam(&pam, &entries[2]);
    ssh_auth_script_securid(&securid, &entries[3]);
    ssh_auth_script_gssapi(&gss, &entries[4]);
    ssh_auth_script_publickey(&pk, &entries[5]);
    SshAuthServerParamsStruct params = {};
    params.methods = entries;
    params.num_methods = 6;
    params.banner = "banner";
    params.max_failures = 5;
    above = ssh_auth_server_wrap(below, &params);
  } else {
    above = ssh_auth_client_wrap(below, "user", "ssh-connection", methods, nullptr, nullptr,
                                 nullptr, Release, nullptr);
  }
  SshPacketWrapper peer = ssh_packet_wrap(ours, nullptr, nullptr, nullptr, nullptr);
  static const unsigned char kSessionId[] = {0, 0, 0, 2, 'i', 'd'};
  // The session id (length 2, "id") and the accepted service (length 12, "ssh-userauth") go in
  // ahead of the input in both roles, so the fuzzed frames always come after them.
  ssh_packet_wrapper_send(peer, SSH_CROSS_SESSION_ID, kSessionId, sizeof kSessionId);
  static const unsigned char kService[] = {0, 0, 0, 12, 's', 's', 'h', '-', 'u', 's',
                                           'e', 'r', 'a', 'u', 't', 'h'};
  ssh_packet_wrapper_send(peer, SSH_CROSS_SERVICE_ACCEPT, kService, sizeof kService);
  ssh2fuzz::FeedFrames(peer, data, size);
  kvtest::RunLoop(200);
  ssh_stream_destroy(above);
  ssh_packet_wrapper_destroy(peer);
  // Runs the loop once more so that work left by the two destroy calls is handled before the next
  // input.
  kvtest::RunLoop(200);
  return 0;
}
