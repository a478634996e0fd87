// Fuzz target for the server's messages to the client's vendor login
// methods: the real gssapi-with-mic (over a scripted GSS-API table),
// securid-1 and pam-1 methods with scripted prompts, under the library's
// authentication layer.  Input: frames of [flags byte][uint16 length]
// [bytes], each one SSH message as the transport passes it up (failures
// naming methods, GSSAPI responses, tokens and errors, PAM conversations,
// SecurID next-code and new-PIN requests, success).  The flags of a frame:
//   bit 0   the frame arrives while the next prompt is open (the event loop
//           runs inside prompts), or after the last frame if none opens
//   bits 1-2 the major status of the GSS-API calls the frame leads to:
//           complete, continue needed, failure, no credentials
//   bit 3   the credentials cannot be had
// Every request and method packet the client sends is checked to be
// well formed for its method.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshauthgssapi.h"
#include "client/session/sshauthpam.h"
#include "client/session/sshauthsecurid.h"
#include "client/session/sshconfig.h"
#include "client/session/sshgssapi.h"
#include "client/session/sshsecuriddlg.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshauth.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/util/sshwire.h"
#include "tests/fuzz/fuzz_loop.h"
#include "tests/fuzz/ssh2_fuzz_frames.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "vendor method invariant broken: %s\n", what);
    abort();
  }
}

// The input, one frame at a time.  A frame flagged for a prompt is put
// aside and arrives inside the next prompt (or after the last frame).
class Feeder {
 public:
  void Reset(SshPacketWrapper peer, const uint8_t* data, size_t size) {
    peer_ = peer;
    data_ = data;
    size_ = size;
    held_ = nullptr;
    flags_ = 0;
  }
  // Delivers the next frame; false when none is left.
  bool Next() {
    if (size_ < 3) {
      if (!held_) return false;
      DeliverHeld();
      return true;
    }
    const uint8_t* frame = data_;
    size_t len = static_cast<size_t>(data_[1]) << 8 | data_[2];
    if (len > size_ - 3) len = size_ - 3;
    data_ += 3 + len;
    size_ -= 3 + len;
    if ((frame[0] & 1) && !held_) {
      held_ = frame;
      held_len_ = 3 + len;
      return true;
    }
    Deliver(frame, 3 + len);
    return true;
  }
  // Called inside a prompt: the frame put aside arrives now.
  void DuringPrompt() {
    if (held_) DeliverHeld();
  }
  // The flags of the frame delivered last.
  uint8_t flags() const { return flags_; }

 private:
  void DeliverHeld() {
    const uint8_t* frame = held_;
    held_ = nullptr;
    Deliver(frame, held_len_);
  }
  void Deliver(const uint8_t* frame, size_t len) {
    flags_ = frame[0];
    ssh2fuzz::FeedFrames(peer_, frame, len, true);
    fuzzloop::Drain();
  }

  SshPacketWrapper peer_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  const uint8_t* held_ = nullptr;
  size_t held_len_ = 0;
  uint8_t flags_ = 0;
};
Feeder g_feeder;

// The GSS-API library as the frames' flags script it.  Handles are
// addresses of these tags; every buffer handed out is counted back.
char g_context_tag, g_cred_tag, g_name_tag;
int g_buffers_out = 0;

OM_uint32 Major() {
  static const OM_uint32 kMajors[] = {GSS_S_COMPLETE, GSS_S_CONTINUE_NEEDED, GSS_S_FAILURE,
                                      GSS_S_NO_CRED};
  return kMajors[(g_feeder.flags() >> 1) & 3];
}

void Give(gss_buffer_t out, const char* text) {
  out->length = strlen(text);
  out->value = malloc(out->length);
  memcpy(out->value, text, out->length);
  g_buffers_out++;
}

OM_uint32 AcquireCred(OM_uint32* minor, gss_name_t, OM_uint32, gss_OID_set, gss_cred_usage_t,
                      gss_cred_id_t* cred, gss_OID_set*, OM_uint32*) {
  *minor = 0;
  if (g_feeder.flags() & 8) return GSS_S_NO_CRED;
  *cred = reinterpret_cast<gss_cred_id_t>(&g_cred_tag);
  return GSS_S_COMPLETE;
}
OM_uint32 ReleaseCred(OM_uint32* minor, gss_cred_id_t* cred) {
  *minor = 0;
  Check(*cred == reinterpret_cast<gss_cred_id_t>(&g_cred_tag), "credentials released once");
  *cred = GSS_C_NO_CREDENTIAL;
  return GSS_S_COMPLETE;
}
OM_uint32 ImportName(OM_uint32* minor, gss_buffer_t, gss_OID, gss_name_t* name) {
  *minor = 0;
  *name = reinterpret_cast<gss_name_t>(&g_name_tag);
  return GSS_S_COMPLETE;
}
OM_uint32 ReleaseName(OM_uint32* minor, gss_name_t* name) {
  *minor = 0;
  *name = GSS_C_NO_NAME;
  return GSS_S_COMPLETE;
}
OM_uint32 InitSecContext(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t* context, gss_name_t,
                         gss_OID, OM_uint32, OM_uint32, gss_channel_bindings_t, gss_buffer_t,
                         gss_OID*, gss_buffer_t output, OM_uint32*, OM_uint32*) {
  OM_uint32 major = Major();
  *minor = GSS_ERROR(major) ? 7 : 0;
  output->length = 0;
  output->value = nullptr;
  if (GSS_ERROR(major)) return major;
  *context = reinterpret_cast<gss_ctx_id_t>(&g_context_tag);
  Give(output, major == GSS_S_CONTINUE_NEEDED ? "token-more" : "token-last");
  return major;
}
OM_uint32 DeleteSecContext(OM_uint32* minor, gss_ctx_id_t* context, gss_buffer_t) {
  *minor = 0;
  Check(*context == reinterpret_cast<gss_ctx_id_t>(&g_context_tag), "context deleted once");
  *context = GSS_C_NO_CONTEXT;
  return GSS_S_COMPLETE;
}
OM_uint32 GetMic(OM_uint32* minor, gss_ctx_id_t, gss_qop_t, gss_buffer_t, gss_buffer_t token) {
  *minor = 0;
  token->length = 0;
  token->value = nullptr;
  if (GSS_ERROR(Major())) return Major();
  Give(token, "mic");
  return GSS_S_COMPLETE;
}
OM_uint32 ReleaseBuffer(OM_uint32* minor, gss_buffer_t buffer) {
  *minor = 0;
  if (buffer->value) {
    free(buffer->value);
    g_buffers_out--;
  }
  buffer->value = nullptr;
  buffer->length = 0;
  return GSS_S_COMPLETE;
}
OM_uint32 DisplayStatus(OM_uint32* minor, OM_uint32, int, gss_OID, OM_uint32* more,
                        gss_buffer_t text) {
  *minor = 0;
  *more = 0;
  Give(text, "status");
  return GSS_S_COMPLETE;
}

SshGssapiFunctions FakeTable() {
  SshGssapiFunctions t = {};
  t.acquire_cred = AcquireCred;
  t.release_cred = ReleaseCred;
  t.import_name = ImportName;
  t.release_name = ReleaseName;
  t.init_sec_context = InitSecContext;
  t.delete_sec_context = DeleteSecContext;
  t.get_mic = GetMic;
  t.release_buffer = ReleaseBuffer;
  t.display_status = DisplayStatus;
  return t;
}

// Prompts: each lets a held frame in first, then answers or cancels in
// turn.
int g_asked = 0;

bool Answering() { return ++g_asked % 4 != 0; }

void AskPam(const char*, int, char** out, void*) {
  g_feeder.DuringPrompt();
  *out = Answering() ? ssh_xstrdup("answer") : nullptr;
}

class SecurIdAnswers : public SecurIdPrompter {
 public:
  bool AskPasscode(bool, std::string* passcode) override {
    g_feeder.DuringPrompt();
    *passcode = "123456";
    return Answering();
  }
  bool AskNewPin(const std::string&, std::string* pin, std::string* confirm) override {
    g_feeder.DuringPrompt();
    *pin = "4711";
    *confirm = g_asked % 3 == 0 ? "4712" : "4711";
    return Answering();
  }
  void Warn(unsigned int, const std::string&, const std::string&) override {
    g_feeder.DuringPrompt();
  }
  bool AskYesNo(unsigned int, const std::string&, const std::string&) override {
    g_feeder.DuringPrompt();
    return Answering();
  }
};

struct Client {
  SshConfig config = nullptr;
  SshAuthPamClient pam;
  SshAuthPromptCount securid;
};

// A method's entry, handing it the part of Client it reads.
using MethodProc = void (*)(AuthMethodOp, const char*, unsigned int, SshBuffer,
                            const unsigned char*, size_t, void**, SshAuthCompletionProc, void*,
                            void*);
template <MethodProc method, void* (*part)(Client*)>
void Entry(AuthMethodOp op, const char* user, unsigned int reply_type, SshBuffer reply,
           const unsigned char* session_id, size_t session_id_len, void** state_slot,
           SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  method(op, user, reply_type, reply, session_id, session_id_len, state_slot, completion,
         completion_ctx, part(static_cast<Client*>(client)));
}
void* ConfigPart(Client* c) { return c->config; }
void* SecurIdPart(Client* c) { return &c->securid; }
void* PamPart(Client* c) { return &c->pam; }

void Release(AuthMethodEntry*, void*) {}

// The method data of a request, by method.
void CheckRequest(const std::string& method, sshwire::Reader& r) {
  if (method == "gssapi-with-mic") {
    uint32_t count = 0;
    Check(r.Uint32(&count) && count <= 2, "mechanisms counted");
    for (uint32_t i = 0; i < count; i++) Check(r.String(nullptr), "a mechanism per count");
  } else if (method == SSH_AUTH_METHOD_SECURID) {
    Check(r.Boolean(nullptr) && r.String(nullptr), "SecurID: flag and text");
  } else if (method == SSH_AUTH_METHOD_PAM) {
    bool response = false;
    Check(r.Boolean(&response), "PAM: flag");
    uint32_t count = 0;
    if (response) Check(r.Uint32(&count), "PAM: count");
    for (uint32_t i = 0; i < count; i++) {
      unsigned int code = 1;
      Check(r.Byte(&code) && code == 0 && r.String(nullptr), "PAM: an answer per count");
    }
  }
  Check(r.AtEnd(), "nothing after the method data");
}

// What the client sends down.
void Sent(unsigned int type, const unsigned char* data, size_t len, void*) {
  if (type != SSH_CROSS_PACKET || len < 1) return;
  sshwire::Reader r(data + 1, len - 1);
  switch (data[0]) {
    case SSH_MSG_USERAUTH_REQUEST: {
      std::string method;
      Check(r.String(nullptr) && r.String(nullptr) && r.String(&method), "request header");
      CheckRequest(method, r);
      break;
    }
    case SSH_MSG_USERAUTH_GSSAPI_TOKEN:
    case SSH_MSG_USERAUTH_GSSAPI_MIC:
      Check(r.String(nullptr) && r.AtEnd(), "a token or MIC alone");
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AuthMethodEntry methods[] = {
      {"gssapi-with-mic", Entry<ssh_client_auth_gssapi, ConfigPart>},
      {SSH_AUTH_METHOD_SECURID, Entry<ssh_client_auth_securid, SecurIdPart>},
      {SSH_AUTH_METHOD_PAM, Entry<ssh_client_auth_pam, PamPart>},
      {nullptr, nullptr}};
  static SecurIdAnswers securid_answers;
  ssh_event_loop_initialize();
  SshGssapiFunctions table = FakeTable();
  ssh_gssapi_set_functions(&table);
  ssh_securid_dlg_set_prompter(&securid_answers);
  g_asked = 0;
  g_buffers_out = 0;

  Client client;
  client.config = ssh_client_config_allocate();
  ssh_xfree(client.config->Host);
  client.config->Host = ssh_xstrdup("server.example");
  client.pam.ask_pam = AskPam;
  client.pam.config = client.config;

  SshStream below, ours;
  ssh_stream_pair_create(&below, &ours);
  SshStream above = ssh_auth_client_wrap(below, "user", "ssh-connection", methods, &client,
                                         nullptr, nullptr, Release, nullptr);
  SshPacketWrapper peer = ssh_packet_wrap(ours, Sent, nullptr, nullptr, nullptr);
  ssh_packet_wrapper_can_receive(peer, true);
  static const unsigned char kSessionId[] = {0, 0, 0, 2, 'i', 'd'};
  ssh_packet_wrapper_send(peer, SSH_CROSS_SESSION_ID, kSessionId, sizeof kSessionId);
  static const unsigned char kService[] = {0, 0, 0, 12, 's', 's', 'h', '-', 'u', 's',
                                           'e', 'r', 'a', 'u', 't', 'h'};
  ssh_packet_wrapper_send(peer, SSH_CROSS_SERVICE_ACCEPT, kService, sizeof kService);
  fuzzloop::Drain();
  // One frame at a time, so that each reply meets the method it answers.
  g_feeder.Reset(peer, data, size);
  while (g_feeder.Next()) {
  }
  ssh_stream_destroy(above);
  fuzzloop::Drain();
  ssh_packet_wrapper_destroy(peer);
  fuzzloop::Drain();
  Check(client.pam.prompts_open == 0 && client.securid.prompts_open == 0, "no prompt left open");
  Check(g_buffers_out == 0, "every GSS-API buffer released");
  ssh_config_free(client.config);
  ssh_securid_dlg_set_prompter(nullptr);
  ssh_gssapi_set_functions(nullptr);
  ssh_event_loop_uninitialize();
  return 0;
}
