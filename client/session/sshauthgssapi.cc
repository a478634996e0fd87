// The client's "gssapi-with-mic" method (see sshauthgssapi.h).
#include "client/session/sshauthgssapi.h"

#include <string.h>

#include <string>

#include "client/session/sshconfig.h"
#include "client/session/sshgssapi.h"
#include "client/settings/sshappcommon.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/util/sshwire.h"

// Runs one GSS-API user authentication as a small state machine that the authentication layer
// drives through ssh_client_auth_gssapi. A start call creates the state and its thread. Steps that
// need an answer hand a packet to the completion and suspend, and Continue copies the server's
// reply into the state and resumes the step chosen beforehand. The layer's slot points to the
// state until a final report or an abort clears it, so the slot tells whether an attempt is live.
// The paths end in gssapi_finish, which reports if nothing final was reported and leaves the
// freeing to a timeout.
#define SSH_DEBUG_MODULE "Ssh2AuthGSSAPI"

namespace {

// Context requirements: mutual authentication, replay and sequence
// detection, confidentiality (the connection requirement of other
// security interfaces has no GSS flag), and delegation when configured.
constexpr OM_uint32 kContextFlags =
    GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG;

// One attempt's whole state, allocated by Start and deleted by gssapi_free. It owns the buffer and
// the three GSS handles. The handles start at their "none" values, which is how gssapi_free knows
// what there is to release.
struct SshGssapiState {
  std::string user;
  SshAuthCompletionProc completion = nullptr;
  void* completion_ctx = nullptr;
  // Where the layer keeps its pointer to this record. It is cleared through this pointer when the
  // attempt ends, so it must stay valid until then.
  void** state_slot = nullptr;
  unsigned int reply_type = 0;  // of the latest packet
  SshFSM fsm = nullptr;
  SshFSMThread main_thread = nullptr;
  SshBuffer buffer = nullptr;  // the latest packet's payload
  const char* mechanism = nullptr;  // the table's name of the selected one
  // elements points into the mechanism table's own bytes, so it is not freed with the state.
  gss_OID_desc mechanism_oid = {0, nullptr};  // its identifier without tag and length
  // What gssapi_finish reports when a step gave up without a final report of its own. A failing
  // step therefore needs just a warning and a return.
  AuthMethodResult final_result = SSH_AUTH_RESULT_DISABLE;
  SshConfig config = nullptr;  // cleared when the layer aborts
  bool aborted = false;        // the layer let go: report nothing
  bool reported = false;       // the final packet or result went: report nothing more
  bool first = true;           // no token made yet
  bool use_mic = true;
  gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_name_t target = GSS_C_NO_NAME;
  std::string session_id;
};

// Declared ahead because the table below and the steps themselves name steps that are defined
// later.
SSH_FSM_STEP(gssapi_start);
SSH_FSM_STEP(gssapi_select_oid);
SSH_FSM_STEP(gssapi_exchange_token);
SSH_FSM_STEP(gssapi_send_mic);
SSH_FSM_STEP(gssapi_error_token);
SSH_FSM_STEP(gssapi_error_message);
SSH_FSM_STEP(gssapi_finish);

// Names for the machine's debug output. The order here does not decide the transitions; each step
// sets its successor itself.
const SshFSMStateDebugStruct kStates[] = {
    {"gssapi_start", "Send the mechanisms", gssapi_start},
    {"gssapi_select_oid", "Take the selected mechanism", gssapi_select_oid},
    {"gssapi_exchange_token", "Exchange context tokens", gssapi_exchange_token},
    {"gssapi_send_mic", "Send the message integrity code", gssapi_send_mic},
    {"gssapi_error_token", "Show the server's error token", gssapi_error_token},
    {"gssapi_error_message", "Show the server's error message", gssapi_error_message},
    {"gssapi_finish", "Report and end", gssapi_finish},
};

// Hands the layer a result; false when the layer aborted the attempt
// during the call (the state then only finishes).
bool Report(SshGssapiState* s, AuthMethodResult result, SshBuffer data) {
  // The completion may call back into this module with an abort, so the flag is read after the
  // call. The record is still there to be read because finish leaves the freeing to a timeout.
  s->completion(result, s->user.c_str(), data, s->completion_ctx);
  return !s->aborted;
}

// The final result or packet: the slot is let go first, so that nothing
// reaches this attempt any more.
bool ReportFinal(SshGssapiState* s, AuthMethodResult result, SshBuffer data) {
  // The slot is cleared only while it still holds this attempt. Start refuses an occupied slot, so
  // clearing it before the completion lets the layer begin another attempt from inside that call.
  if (*s->state_slot == s) *s->state_slot = nullptr;
  // Set before the call as well, so that gssapi_finish, which runs next, does not report a second
  // result.
  s->reported = true;
  s->completion(result, s->user.c_str(), data, s->completion_ctx);
  return false;
}

// The word the other security interface gives a failure, by GSS routine
// error.
const char* StatusWord(OM_uint32 major) {
  // The macro keeps just the routine error field, so supplementary bits such as "continue needed"
  // do not disturb the match. A status whose routine field is empty gives "default".
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
      return "target unknown";
    case GSS_S_BAD_MECH:
    case GSS_S_UNAVAILABLE:
      return "unsupported function";
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_MIC:
      return "invalid token";
    case GSS_S_NO_CONTEXT:
      return "invalid handle";
    case GSS_S_NO_CRED:
      return "no credentials";
    case GSS_S_CREDENTIALS_EXPIRED:
      return "logon denied";
    case GSS_S_FAILURE:
      return "internal error";
    default:
      return "default";
  }
}

// The library's texts for a status, one debug line each.
void DebugStatusTexts(const SshGssapiFunctions* gss, OM_uint32 status, int type, gss_OID mech) {
  // The library's message context: it starts at 0, and display_status leaves it non-zero while
  // further texts remain for the same status.
  OM_uint32 more = 0;
  // Bounds the output at 16 texts even if the library never returns the message context to 0.
  for (int guard = 0; guard < 16; guard++) {
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss->display_status(&minor, status, type, mech, &more, &text))) break;
    // The text is counted and need not end in a zero byte, hence the explicit precision.
    SSH_DEBUG(2, ("%.*s", static_cast<int>(text.length), static_cast<const char*>(text.value)));
    gss->release_buffer(&minor, &text);
    if (more == 0) break;
  }
}

// The major status has a general meaning and is looked up without a mechanism. A minor status
// means something only within its mechanism, so that lookup passes the selected identifier.
void DebugInitFailure(SshGssapiState* s, const SshGssapiFunctions* gss, OM_uint32 major,
                      OM_uint32 minor) {
  SSH_DEBUG(2, ("InitializeSecurityContext error %d (stat = %x)", static_cast<int>(minor), major));
  SSH_DEBUG(2, ("%s", StatusWord(major)));
  DebugStatusTexts(gss, major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  if (minor != 0) DebugStatusTexts(gss, minor, GSS_C_MECH_CODE, &s->mechanism_oid);
}

SSH_FSM_STEP(gssapi_start) {
  SshGssapiState* s = static_cast<SshGssapiState*>(thread_context);
  SSH_DEBUG(4, ("start"));
  // Finish is the default successor in the working steps: an early return then ends the attempt
  // with final_result, and the success paths override it.
  SSH_FSM_SET_NEXT(gssapi_finish);
  if (!ssh_gssapi_dll_init(1)) return SSH_FSM_CONTINUE;

  // The identifiers of the allowed mechanisms, in the configured order.
  sshwire::Writer oids;
  uint32_t count = 0;
  const char* name;
  for (size_t i = 0; (name = ssh_gssapi_config_mechanism(i, s->config)) != nullptr; i++) {
    size_t len = 0;
    const unsigned char* oid = ssh_gssapi_mechanism_oid(name, &len);
    // A configured name without an identifier is skipped before counting, so that count always
    // equals the number of strings written.
    if (oid == nullptr) continue;
    oids.String(oid, len);
    SSH_DEBUG(5, ("added OID%d, len %d", static_cast<int>(count), static_cast<int>(len)));
    count++;
  }
  sshwire::Writer data;
  // The count precedes the strings but is known only after the loop, hence the second writer. One
  // 11-byte identifier gives 4 bytes of count, 4 of length and 11 of data, 19 in all.
  data.Uint32(count).Raw(oids.data(), oids.size());
  if (count == 0) {
    ssh_warning("No GSSAPI methods configured!");
    ReportFinal(s, SSH_AUTH_RESULT_DISABLE, data.buffer());
    return SSH_FSM_CONTINUE;
  }
  // The successor is set before reporting. An abort inside the call redirects the thread to
  // gssapi_finish, and setting the successor afterwards would undo that.
  SSH_FSM_SET_NEXT(gssapi_select_oid);
  // After an abort the step continues straight into finish. Otherwise the thread sleeps until
  // Continue brings the server's choice.
  if (!Report(s, SSH_AUTH_RESULT_SEND_REQUEST, data.buffer())) return SSH_FSM_CONTINUE;
  return SSH_FSM_SUSPENDED;
}

SSH_FSM_STEP(gssapi_select_oid) {
  SshGssapiState* s = static_cast<SshGssapiState*>(thread_context);
  SSH_DEBUG(4, ("select oid"));
  SSH_FSM_SET_NEXT(gssapi_finish);
  const unsigned char* oid = nullptr;
  size_t oid_len = 0;
  sshwire::Reader r(ssh_buffer_ptr(s->buffer), ssh_buffer_len(s->buffer));
  // View yields a pointer into s->buffer, not a copy, so oid is usable only while the buffer is
  // left alone.
  if (s->reply_type != SSH_MSG_USERAUTH_GSSAPI_RESPONSE || !r.View(&oid, &oid_len)) {
    ssh_warning("Wrong packet %d, expected GSSAPI response.", static_cast<int>(s->reply_type));
    return SSH_FSM_CONTINUE;
  }
  // Only what we offered may be chosen.
  const char* mechanism = ssh_gssapi_oid_mechanism(oid, oid_len);
  if (mechanism == nullptr || !ssh_gssapi_config_has_mechanism(mechanism, s->config)) {
    ssh_warning("Server selected unknown GSSAPI mechanism.");
    SSH_DEBUG_HEXDUMP(5, ("server selected OID:"), oid, oid_len);
    return SSH_FSM_CONTINUE;
  }
  SSH_DEBUG(4, ("Selected GSSAPI mechanism is %s", mechanism));
  size_t der_len = 0;
  const unsigned char* der = ssh_gssapi_mechanism_oid(mechanism, &der_len);
  // The table holds the encoded form, while GSS-API wants the bare content. For 06 09 followed by
  // nine bytes, der_len is 11 and the length becomes 9. Dropping two bytes is right for a one-byte
  // length, that is, content below 128 bytes.
  s->mechanism_oid.length = static_cast<OM_uint32>(der_len - 2);
  s->mechanism_oid.elements = const_cast<unsigned char*>(der + 2);

  const SshGssapiFunctions* gss = ssh_gssapi_functions();
  // A set of one, so that the credentials are acquired for the selected mechanism and no other.
  gss_OID_set_desc mechs = {1, &s->mechanism_oid};
  OM_uint32 minor = 0;
  OM_uint32 major = gss->acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs,
                                      GSS_C_INITIATE, &s->credentials, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    // Put back to "none" so that gssapi_free does not release a handle from a failed call.
    s->credentials = GSS_C_NO_CREDENTIAL;
    OM_uint32 routine = GSS_ROUTINE_ERROR(major);
    if (routine == GSS_S_NO_CRED || routine == GSS_S_BAD_MECH)
      ssh_warning("GSSAPI mechanism %s is not supported on this system.", mechanism);
    else
      ssh_warning("AcquireCredentialsHandle failed with error %x", major);
    return SSH_FSM_CONTINUE;
  }
  // gssapi_exchange_token compares this name, so it must be set before that step can run.
  s->mechanism = mechanism;
  SSH_FSM_SET_NEXT(gssapi_exchange_token);
  // No suspension here: the client makes the first token, so the exchange begins without another
  // packet.
  return SSH_FSM_CONTINUE;
}

// The target name "host@Host" (none for NTLM); false when the library
// refused it.
bool ImportTarget(SshGssapiState* s, const SshGssapiFunctions* gss, OM_uint32* major,
                  OM_uint32* minor) {
  // With Host "srv" the name is "host@srv"; without a configuration or a Host it is just "host@".
  std::string name = std::string("host@") + (s->config && s->config->Host ? s->config->Host : "");
  SSH_DEBUG(5, ("target is %s", name.c_str()));
  // Borrows the string's storage without its ending zero, so name must live until import_name has
  // returned.
  gss_buffer_desc text = {name.size(), const_cast<char*>(name.data())};
  *major = gss->import_name(minor, &text, ssh_gssapi_hostbased_service_name_type(), &s->target);
  if (!GSS_ERROR(*major)) return true;
  s->target = GSS_C_NO_NAME;
  return false;
}

SSH_FSM_STEP(gssapi_exchange_token) {
  SshGssapiState* s = static_cast<SshGssapiState*>(thread_context);
  SSH_DEBUG(4, ("exchange token, first=%d", s->first ? 1 : 0));
  SSH_FSM_SET_NEXT(gssapi_finish);
  const SshGssapiFunctions* gss = ssh_gssapi_functions();
  gss_buffer_desc input = GSS_C_EMPTY_BUFFER;
  bool delegate = s->config && s->config->GSSAPI_DelegateToken != 0;
  // In the first round the buffer still holds the server's mechanism choice, already used, so it
  // is not read as a token.
  if (!s->first) {
    const unsigned char* token = nullptr;
    size_t len = 0;
    sshwire::Reader r(ssh_buffer_ptr(s->buffer), ssh_buffer_len(s->buffer));
    if (s->reply_type != SSH_MSG_USERAUTH_GSSAPI_TOKEN || !r.View(&token, &len)) {
      ssh_warning("Wrong packet %d, expected GSSAPI token.", static_cast<int>(s->reply_type));
      return SSH_FSM_CONTINUE;
    }
    SSH_DEBUG(5, ("got token, len %d", static_cast<int>(len)));
    // Points into s->buffer, which is why the buffer may be cleared only after init_sec_context
    // has returned.
    input.length = len;
    input.value = const_cast<unsigned char*>(token);
  } else {
    SSH_DEBUG(2, ("Requiring token delegation = %d", delegate ? 1 : 0));
  }

  bool ntlm = strcmp(s->mechanism, "NTLM") == 0;
  // NTLM asks for no flags. For the others the four base flags are 2, 4, 8 and 16, making 30, and
  // delegation adds 1 for 31.
  OM_uint32 flags = ntlm ? 0 : kContextFlags | (delegate ? GSS_C_DELEG_FLAG : 0);
  OM_uint32 minor = 0, major = GSS_S_COMPLETE;
  if (ntlm)
    SSH_DEBUG(5, ("target is (none)"));
  else if (s->target == GSS_C_NO_NAME && !ImportTarget(s, gss, &major, &minor)) {
    DebugInitFailure(s, gss, major, minor);
    ssh_warning("init sec context error %x", major);
    return SSH_FSM_CONTINUE;
  }
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  // s->context is both input and output: the first call creates the context from "none", and later
  // calls advance it. Credentials, target, mechanism and flags are passed alike in each round.
  major = gss->init_sec_context(&minor, s->credentials, &s->context, s->target, &s->mechanism_oid,
                                flags, 0, GSS_C_NO_CHANNEL_BINDINGS,
                                s->first ? GSS_C_NO_BUFFER : &input, nullptr, &output, nullptr,
                                nullptr);
  ssh_buffer_clear(s->buffer);  // the received token has been used
  s->first = false;
  bool failed = GSS_ERROR(major);
  bool more = !failed && (major & GSS_S_CONTINUE_NEEDED) != 0;
  if (failed) {
    DebugInitFailure(s, gss, major, minor);
    // A token produced along with a failure is released and not sent. The call overwrites minor,
    // so the debug output has to come first.
    if (output.length) gss->release_buffer(&minor, &output);
    ssh_warning("init sec context error %x", major);
    return SSH_FSM_CONTINUE;
  }
  if (more && output.length == 0) {
    // Nothing would go to the server, so no token could come back.
    ssh_warning("init sec context error %x", major);
    return SSH_FSM_CONTINUE;
  }
  if (output.length) {
    SSH_DEBUG(5, ("init ok, token to server, len %d", static_cast<int>(output.length)));
    sshwire::Writer packet;
    packet.Byte(SSH_MSG_USERAUTH_GSSAPI_TOKEN).String(output.value, output.length);
    // The packet has its own copy of the token by now, so the library's buffer can go before the
    // report.
    gss->release_buffer(&minor, &output);
    if (more) {
      SSH_DEBUG(5, ("waiting token back"));
      SSH_FSM_SET_NEXT(gssapi_exchange_token);
      if (!Report(s, SSH_AUTH_RESULT_SEND_CONTINUATION, packet.buffer())) return SSH_FSM_CONTINUE;
      return SSH_FSM_SUSPENDED;
    }
    // The context is complete and this is its last token, so no reply is awaited and the MIC
    // follows at once. Report's answer can be ignored because an abort inside the call has already
    // redirected the thread to finish.
    SSH_FSM_SET_NEXT(gssapi_send_mic);
    Report(s, SSH_AUTH_RESULT_SEND_NO_WAIT, packet.buffer());
    return SSH_FSM_CONTINUE;
  }
  // Reached when the context is complete and the library left no token to send.
  if (s->use_mic) {
    SSH_FSM_SET_NEXT(gssapi_send_mic);
    return SSH_FSM_CONTINUE;
  }
  ssh_app_emit_message(
      "Completing GSS-API authentication without MIC (message integrity code). This lowers "
      "the security of the GSS-API authentication to that of password, because of replay "
      "attacks etc.");
  SSH_DEBUG(4, ("done, sending exchange complete"));
  sshwire::Writer packet;
  packet.Byte(SSH_MSG_USERAUTH_GSSAPI_EXCHANGE_COMPLETE);
  ReportFinal(s, SSH_AUTH_RESULT_SEND_FINAL, packet.buffer());
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(gssapi_send_mic) {
  SshGssapiState* s = static_cast<SshGssapiState*>(thread_context);
  SSH_FSM_SET_NEXT(gssapi_finish);
  const SshGssapiFunctions* gss = ssh_gssapi_functions();
  // These bytes are signed but not sent; the server has to build the same ones, so the order and
  // the strings are fixed. The session identifier ties the MIC to this connection. With a 32-byte
  // identifier and user "bob" the lengths are 36 + 1 + 7 + 18 + 19 = 81 bytes.
  sshwire::Writer signed_data;
  signed_data.String(s->session_id)
      .Byte(SSH_MSG_USERAUTH_REQUEST)
      .String(s->user)
      .String("ssh-connection")
      .String("gssapi-with-mic");
  gss_buffer_desc message = {signed_data.size(), const_cast<unsigned char*>(signed_data.data())};
  gss_buffer_desc mic = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  OM_uint32 major = gss->get_mic(&minor, s->context, GSS_C_QOP_DEFAULT, &message, &mic);
  if (GSS_ERROR(major)) {
    if (mic.length) gss->release_buffer(&minor, &mic);
    ssh_warning("MakeSignature failed with %x", major);
    return SSH_FSM_CONTINUE;
  }
  sshwire::Writer packet;
  packet.Byte(SSH_MSG_USERAUTH_GSSAPI_MIC).String(mic.value, mic.length);
  gss->release_buffer(&minor, &mic);
  SSH_DEBUG(2, ("done, sending MIC."));
  // The attempt is over for us once the packet is copied; the state goes
  // from the finish below.
  ReportFinal(s, SSH_AUTH_RESULT_SEND_FINAL, packet.buffer());
  return SSH_FSM_CONTINUE;
}

// The server's error token (65) and error message (64) are shown when
// they arrive: a USERAUTH_FAILURE right behind them aborts the attempt
// before the machine would run again.
void ShowErrorToken(SshGssapiState* s) {
  // Continue must have filled s->buffer with the packet before this is called; the view is dumped
  // in place.
  const unsigned char* token = nullptr;
  size_t len = 0;
  sshwire::Reader r(ssh_buffer_ptr(s->buffer), ssh_buffer_len(s->buffer));
  if (r.View(&token, &len))
    SSH_DEBUG_HEXDUMP(1, ("Error token dump:"), token, len);
  else
    ssh_warning("Error displaying error token.");
}

// Reads two 32-bit codes and the text, leaving whatever follows unread. The codes print as signed
// decimals, so a major status of 13 << 16 appears as 851968.
void ShowErrorMessage(SshGssapiState* s) {
  uint32_t major = 0, minor = 0;
  std::string text;
  sshwire::Reader r(ssh_buffer_ptr(s->buffer), ssh_buffer_len(s->buffer));
  if (r.Uint32(&major) && r.Uint32(&minor) && r.String(&text))
    ssh_warning("Server sent GSSAPI error code %d,%d: '%s'", static_cast<int>(major),
                static_cast<int>(minor), text.c_str());
  else
    ssh_warning("Error displaying error message.");
}

// After an error packet the exchange waits; whatever comes next ends it.
SSH_FSM_STEP(gssapi_error_token) {
  // Continue has already shown the packet, so this step just sleeps. A following ordinary packet
  // resumes in finish, which reports the failure.
  SSH_FSM_SET_NEXT(gssapi_finish);
  return SSH_FSM_SUSPENDED;
}

SSH_FSM_STEP(gssapi_error_message) {
  SSH_FSM_SET_NEXT(gssapi_finish);
  return SSH_FSM_SUSPENDED;
}

// Timeout callback that ends the record's life. The function table is tested because an attempt
// can end before the library was loaded.
void gssapi_free(void* context) {
  SshGssapiState* s = static_cast<SshGssapiState*>(context);
  const SshGssapiFunctions* gss = ssh_gssapi_functions();
  OM_uint32 minor = 0;
  if (gss && s->context != GSS_C_NO_CONTEXT)
    gss->delete_sec_context(&minor, &s->context, GSS_C_NO_BUFFER);
  if (gss && s->credentials != GSS_C_NO_CREDENTIAL) gss->release_cred(&minor, &s->credentials);
  if (gss && s->target != GSS_C_NO_NAME) gss->release_name(&minor, &s->target);
  ssh_buffer_free(s->buffer);
  ssh_wipe_string(&s->session_id);
  delete s;
}

SSH_FSM_STEP(gssapi_finish) {
  SshGssapiState* s = static_cast<SshGssapiState*>(thread_context);
  SSH_DEBUG(5, ("finish"));
  // Skipped after an abort, when the layer wants no more calls, and after a final report, which
  // must stay the last one.
  if (!s->aborted && !s->reported) ReportFinal(s, s->final_result, nullptr);
  ssh_fsm_destroy(s->fsm);
  // The cleared thread is what Continue and the abort case test before they touch the machine.
  s->fsm = nullptr;
  s->main_thread = nullptr;
  // Freeing waits for the event loop because this step, and possibly a completion further up the
  // stack, may still be using the record.
  ssh_register_timeout(0, 0, gssapi_free, s);
  return SSH_FSM_FINISH;
}

void Start(const char* user, const unsigned char* session_id, size_t session_id_len,
           void** state_slot, SshAuthCompletionProc completion, void* completion_ctx,
           SshConfig config) {
  SSH_DEBUG(4, ("Starting GSSAPI auth..."));
  // A second start on an occupied slot is refused through the new caller's completion; the running
  // attempt is left untouched.
  if (*state_slot != nullptr) {
    SSH_DEBUG(2, ("start while an exchange is in progress"));
    completion(SSH_AUTH_RESULT_DISABLE, user, nullptr, completion_ctx);
    return;
  }
  SshGssapiState* s = new SshGssapiState;
  s->user = user ? user : "";
  s->completion = completion;
  s->completion_ctx = completion_ctx;
  s->state_slot = state_slot;
  s->config = config;
  s->buffer = ssh_xbuffer_allocate();
  if (session_id) s->session_id.assign(reinterpret_cast<const char*>(session_id), session_id_len);
  s->fsm = ssh_fsm_create(nullptr);
  ssh_fsm_register_debug_names(s->fsm, kStates, sizeof(kStates) / sizeof(kStates[0]));
  *state_slot = s;
  // The slot is filled before the thread is created, so a step that ends the attempt early finds
  // its own pointer there to clear.
  s->main_thread = ssh_fsm_thread_create(s->fsm, gssapi_start, nullptr, nullptr, s);
}

void Continue(const char* user, unsigned int reply_type, SshBuffer reply, void** state_slot,
              SshAuthCompletionProc completion, void* completion_ctx) {
  SSH_DEBUG(5, ("GSSAPI CONT, type %d", static_cast<int>(reply_type)));
  SshGssapiState* s = static_cast<SshGssapiState*>(*state_slot);
  if (s == nullptr || s->main_thread == nullptr) {
    // A packet after the MIC, or one no exchange waits for.
    SSH_DEBUG(2, ("GSSAPI packet %d while no exchange waits for one", static_cast<int>(reply_type)));
    completion(SSH_AUTH_RESULT_DISABLE, user, nullptr, completion_ctx);
    return;
  }
  // Each packet may arrive with its own completion, context and slot; the steps it wakes must
  // report through these and not through the earlier ones.
  s->completion = completion;
  s->completion_ctx = completion_ctx;
  s->state_slot = state_slot;
  s->reply_type = reply_type;
  ssh_buffer_clear(s->buffer);
  // The payload is copied so that the steps do not depend on the caller's buffer after this call.
  // A missing reply leaves the buffer empty, and a step that expects a string then fails to parse
  // it.
  if (reply) ssh_buffer_append(s->buffer, ssh_buffer_ptr(reply), ssh_buffer_len(reply));
  if (reply_type == SSH_MSG_USERAUTH_GSSAPI_ERROR) {
    ShowErrorMessage(s);
    // Replaces the successor the suspended step had chosen, whichever it was. Another error packet
    // comes through here again, so it is shown too and the thread goes back to waiting. Ordinary
    // packets keep the chosen successor, which checks the type itself.
    ssh_fsm_set_next(s->main_thread, gssapi_error_message);
  } else if (reply_type == SSH_MSG_USERAUTH_GSSAPI_ERRTOK) {
    ShowErrorToken(s);
    ssh_fsm_set_next(s->main_thread, gssapi_error_token);
  }
  ssh_fsm_continue(s->main_thread);
}

}  // namespace

void ssh_client_auth_gssapi(AuthMethodOp op, const char* user, unsigned int reply_type,
                            SshBuffer reply, const unsigned char* session_id,
                            size_t session_id_len, void** state_slot,
                            SshAuthCompletionProc completion, void* completion_ctx, void* client) {
  SSH_DEBUG(6, ("auth_gssapi op = %d  user = %s", static_cast<int>(op), user ? user : ""));
  switch (op) {
    case SSH_AUTH_OP_START:
      Start(user, session_id, session_id_len, state_slot, completion, completion_ctx,
            static_cast<SshConfig>(client));
      return;
    case SSH_AUTH_OP_START_NONINTERACTIVE:
      SSH_DEBUG(5, ("GSSAPI NONINTER"));
      // Answered without creating a state, so the slot stays as it was.
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_CONTINUE:
      Continue(user, reply_type, reply, state_slot, completion, completion_ctx);
      return;
    case SSH_AUTH_OP_ABORT: {
      SSH_DEBUG(5, ("GSSAPI ABORT"));
      // The slot is read and emptied first, so nothing the finish step does can reach the layer
      // through it. The completion is not called for an abort.
      SshGssapiState* s = static_cast<SshGssapiState*>(*state_slot);
      *state_slot = nullptr;
      if (s == nullptr || s->main_thread == nullptr) return;
      s->aborted = true;
      // The configuration belongs to the caller and may go away after the abort; code that reads
      // it later tests for NULL.
      s->config = nullptr;
      // Overrides whatever step was pending, so the thread wakes directly in the cleanup.
      ssh_fsm_set_next(s->main_thread, gssapi_finish);
      ssh_fsm_continue(s->main_thread);
      return;
    }
  }
  // An operation outside the four cases still gets an answer, so the caller is not left waiting.
  completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
}
