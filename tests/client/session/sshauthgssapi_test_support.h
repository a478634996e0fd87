// A scripted GSS-API library for the in-process tests of the
// gssapi-with-mic method: installed in place of the loaded one, it answers
// from a script (majors and tokens per call) and records what the method
// asked (mechanisms, target names, flags, input tokens, the MIC's data) and
// how many handles and buffers it released.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshgssapi.h"
#include "tests/qsh32/ssh2/ssh2_test_harness.h"

namespace gsstest {

// The identifiers as the wire carries them (tag and length included).
inline std::string KerberosOid() {
  // Two header bytes plus the nine they announce make the 11 passed as the length. The lists below
  // record identifiers without that header, so a comparison with them has to skip the first two
  // bytes.
  return std::string("\x06\x09\x2a\x86\x48\x86\xf7\x12\x01\x02\x02", 11);
}
inline std::string NtlmOid() {
  return std::string("\x06\x0a\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a", 12);
}

// The library entry points are static functions that reach the script and the record through
// Current(). Each records its arguments before it looks at the scripted result, so a call that is
// made to fail still shows up in the record.
struct FakeGss {
  // Script.
  OM_uint32 acquire_major = GSS_S_COMPLETE;
  OM_uint32 import_major = GSS_S_COMPLETE;
  struct Step {
    OM_uint32 major;
    std::string token;  // the output token ("" for none)
  };
  // Indexed by the total number of init calls, not per context: a second exchange on the same
  // object carries on where the first stopped.
  std::vector<Step> init_steps;  // one per init call; past the end: GSS_S_FAILURE
  OM_uint32 init_minor = 0;
  OM_uint32 mic_major = GSS_S_COMPLETE;
  std::string mic = "MIC-FROM-FAKE-LIBRARY";

  // Record.
  std::vector<std::string> acquired;  // mechanism identifiers (no tag, no length)
  std::vector<std::string> imported;  // target names
  bool hostbased_type = false;        // every import used the service@host type
  // Text() turns a null buffer and an empty one into the same "", so has_input keeps the two
  // apart.
  struct InitCall {
    bool has_target;
    std::string mechanism;
    OM_uint32 flags;
    bool has_input;
    std::string input;
    bool had_context;
  };
  std::vector<InitCall> inits;
  std::vector<std::string> mic_messages;
  int contexts = 0, creds = 0, names = 0;  // made
  int deleted_contexts = 0, released_creds = 0, released_names = 0;
  // Count only buffers with bytes in them. Equal totals mean that each token, MIC or status text
  // handed out has come back.
  int buffers_out = 0, buffers_released = 0;

  // Handles are addresses inside this object.
  char context_tag = 0, cred_tag = 0, name_tag = 0;

  // The table's functions have no parameter for user data, so this pointer is how they find their
  // object. It is returned by reference so that FakeGssScope can assign it.
  static FakeGss*& Current() {
    static FakeGss* current = nullptr;
    return current;
  }

  static std::string Text(const void* data, size_t len) {
    return data ? std::string(static_cast<const char*>(data), len) : std::string();
  }
  // The bytes go into malloc memory because ReleaseBuffer frees them. An empty string gives a null
  // value and is not counted, just as ReleaseBuffer ignores a null value.
  void Give(gss_buffer_t out, const std::string& bytes) {
    out->length = bytes.size();
    out->value = nullptr;
    if (bytes.empty()) return;
    out->value = malloc(bytes.size());
    memcpy(out->value, bytes.data(), bytes.size());
    buffers_out++;
  }

  static OM_uint32 AcquireCred(OM_uint32* minor, gss_name_t, OM_uint32, gss_OID_set mechs,
                               gss_cred_usage_t usage, gss_cred_id_t* cred, gss_OID_set*,
                               OM_uint32*) {
    FakeGss* f = Current();
    *minor = 0;
    EXPECT_EQ(GSS_C_INITIATE, usage);
    for (size_t i = 0; mechs && i < mechs->count; i++)
      f->acquired.push_back(Text(mechs->elements[i].elements, mechs->elements[i].length));
    if (GSS_ERROR(f->acquire_major)) return f->acquire_major;
    // Every credential gets the same address, so leaks show up by comparing creds with
    // released_creds, not by telling handles apart.
    f->creds++;
    *cred = reinterpret_cast<gss_cred_id_t>(&f->cred_tag);
    return GSS_S_COMPLETE;
  }
  static OM_uint32 ReleaseCred(OM_uint32* minor, gss_cred_id_t* cred) {
    FakeGss* f = Current();
    *minor = 0;
    // Releasing resets the caller's handle to none, so a second release through the same variable
    // fails here.
    EXPECT_EQ(reinterpret_cast<gss_cred_id_t>(&f->cred_tag), *cred);
    f->released_creds++;
    *cred = GSS_C_NO_CREDENTIAL;
    return GSS_S_COMPLETE;
  }
  static OM_uint32 ImportName(OM_uint32* minor, gss_buffer_t text, gss_OID type,
                              gss_name_t* name) {
    FakeGss* f = Current();
    *minor = 0;
    f->imported.push_back(Text(text->value, text->length));
    static const std::string kHostbased("\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04", 10);
    f->hostbased_type = type && Text(type->elements, type->length) == kHostbased;
    if (GSS_ERROR(f->import_major)) return f->import_major;
    f->names++;
    *name = reinterpret_cast<gss_name_t>(&f->name_tag);
    return GSS_S_COMPLETE;
  }
  static OM_uint32 ReleaseName(OM_uint32* minor, gss_name_t* name) {
    FakeGss* f = Current();
    *minor = 0;
    f->released_names++;
    *name = GSS_C_NO_NAME;
    return GSS_S_COMPLETE;
  }
  static OM_uint32 InitSecContext(OM_uint32* minor, gss_cred_id_t, gss_ctx_id_t* context,
                                  gss_name_t target, gss_OID mech, OM_uint32 flags, OM_uint32,
                                  gss_channel_bindings_t, gss_buffer_t input, gss_OID*,
                                  gss_buffer_t output, OM_uint32*, OM_uint32*) {
    FakeGss* f = Current();
    // Read before the context is filled in below; afterwards the first call would look like a
    // continuation.
    bool had_context = *context != GSS_C_NO_CONTEXT;
    f->inits.push_back({target != GSS_C_NO_NAME, mech ? Text(mech->elements, mech->length) : "",
                        flags, input != GSS_C_NO_BUFFER,
                        input ? Text(input->value, input->length) : "", had_context});
    output->length = 0;
    output->value = nullptr;
    size_t n = f->inits.size() - 1;
    // The current call is already in inits, hence the minus one above. With two steps, the calls
    // see n = 0 and 1, and a third sees n = 2 and fails with no token.
    Step step = n < f->init_steps.size() ? f->init_steps[n] : Step{GSS_S_FAILURE, ""};
    *minor = GSS_ERROR(step.major) ? f->init_minor : 0;
    // GSS_S_CONTINUE_NEEDED is not an error to GSS_ERROR, so a first step that asks for another
    // round creates the context too. Later rounds keep it and don't count it again.
    if (!had_context && !GSS_ERROR(step.major)) {
      f->contexts++;
      *context = reinterpret_cast<gss_ctx_id_t>(&f->context_tag);
    }
    // Runs for failing steps as well, so a script can pair an error major with a token, which the
    // caller then has to release.
    f->Give(output, step.token);
    return step.major;
  }
  static OM_uint32 DeleteSecContext(OM_uint32* minor, gss_ctx_id_t* context, gss_buffer_t) {
    FakeGss* f = Current();
    *minor = 0;
    EXPECT_EQ(reinterpret_cast<gss_ctx_id_t>(&f->context_tag), *context);
    f->deleted_contexts++;
    *context = GSS_C_NO_CONTEXT;
    return GSS_S_COMPLETE;
  }
  static OM_uint32 GetMic(OM_uint32* minor, gss_ctx_id_t, gss_qop_t qop, gss_buffer_t message,
                          gss_buffer_t token) {
    FakeGss* f = Current();
    *minor = 0;
    EXPECT_EQ(0u, qop);
    f->mic_messages.push_back(Text(message->value, message->length));
    token->length = 0;
    token->value = nullptr;
    // On a scripted failure the token stays empty and buffers_out is unchanged, so nothing is owed
    // back.
    if (GSS_ERROR(f->mic_major)) return f->mic_major;
    f->Give(token, f->mic);
    return GSS_S_COMPLETE;
  }
  static OM_uint32 ReleaseBuffer(OM_uint32* minor, gss_buffer_t buffer) {
    FakeGss* f = Current();
    *minor = 0;
    if (buffer->value) {
      free(buffer->value);
      f->buffers_released++;
    }
    buffer->value = nullptr;
    buffer->length = 0;
    return GSS_S_COMPLETE;
  }
  // Leaves *more at 0, so one call yields the whole text. Status is printed in hex: GSS_S_FAILURE
  // as a major code reads "fake major status d0000". The text counts in buffers_out like any
  // token.
  static OM_uint32 DisplayStatus(OM_uint32* minor, OM_uint32 status, int type, gss_OID,
                                 OM_uint32* more, gss_buffer_t text) {
    FakeGss* f = Current();
    *minor = 0;
    *more = 0;
    char line[64];
    snprintf(line, sizeof line, "fake %s status %x", type == GSS_C_GSS_CODE ? "major" : "minor",
             status);
    f->Give(text, line);
    return GSS_S_COMPLETE;
  }

  // Holds nothing specific to this object: whichever FakeGss Current() points to answers the
  // calls.
  SshGssapiFunctions Table() const {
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
};

// Installs a FakeGss as the process's library for its lifetime; before
// uninstalling it lets the deferred frees run.
class FakeGssScope {
 public:
  explicit FakeGssScope(FakeGss* fake) {
    // Set before the table goes in, because the functions dereference Current() without a null
    // check.
    FakeGss::Current() = fake;
    SshGssapiFunctions table = fake->Table();
    ssh_gssapi_set_functions(&table);
  }
  ~FakeGssScope() {
    // Deferred releases must run while the table and Current() are still in place, so that they
    // reach the fake's counters. The FakeGss therefore has to outlive this scope, and its release
    // counts are best compared after the scope ends.
    ssh2test::Settle(20);
    ssh_gssapi_set_functions(nullptr);
    // Resets to null instead of restoring an earlier fake, so scopes must not be nested.
    FakeGss::Current() = nullptr;
  }
  FakeGssScope(const FakeGssScope&) = delete;
  FakeGssScope& operator=(const FakeGssScope&) = delete;
};

}  // namespace gsstest
