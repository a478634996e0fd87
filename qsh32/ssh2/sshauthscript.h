// Scripted server methods for the server role of the authentication layer:
// each function fills one method table entry from a script (deep-copied,
// so the script need not outlive the call).  The server role is the test
// peer for what real servers do not speak: password change, the vendor
// methods pam-1 and securid-1, publickey in every signature form of old
// peers, and GSSAPI exchanges with their error paths.
//
// A user of NULL in a script accepts any user name.  Expected answers of
// NULL accept any answer.  Every script may name a stats record that the
// method updates (it must outlive the layer).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qsh32/ssh2/sshauth.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  unsigned int requests;  // USERAUTH_REQUESTs of the method
  unsigned int packets;   // method packets sent (PK_OK, prompts, ...)
  unsigned int accepted;
  unsigned int rejected;
} SshAuthScriptStats;

// "password": a correct password is accepted, or answered with a
// PASSWD_CHANGEREQ when change_prompt is set; the change request must then
// carry the right old password and (unless NULL) the expected new one.
typedef struct {
  const char* user;
  const char* password;
  const char* change_prompt;
  const char* new_password;
  SshAuthScriptStats* stats;
} SshAuthScriptPasswordStruct;
void ssh_auth_script_password(const SshAuthScriptPasswordStruct* script,
                              SshAuthServerMethodStruct* entry);

// "keyboard-interactive": one INFO_REQUEST per round; every answer must
// match for the next round to follow; after the last round the user is in.
typedef struct {
  const char* prompt;
  bool echo;
  const char* expected;
} SshAuthScriptPromptStruct;
typedef struct {
  const char* name;
  const char* instruction;
  const SshAuthScriptPromptStruct* prompts;
  size_t num_prompts;
} SshAuthScriptKbdRoundStruct;
typedef struct {
  const char* user;
  const SshAuthScriptKbdRoundStruct* rounds;
  size_t num_rounds;
  SshAuthScriptStats* stats;
} SshAuthScriptKbdStruct;
void ssh_auth_script_kbd_interactive(const SshAuthScriptKbdStruct* script,
                                     SshAuthServerMethodStruct* entry);

// pam-1@kelvarin.com: one conversation packet per round.  Styles 0x41 and
// 0x42 are prompts (their answer is checked against expected); the other
// styles expect an empty answer.
typedef struct {
  unsigned int style;
  const char* text;
  const char* expected;
} SshAuthScriptPamMessageStruct;
typedef struct {
  const SshAuthScriptPamMessageStruct* messages;
  size_t num_messages;
} SshAuthScriptPamRoundStruct;
typedef struct {
  const char* user;
  const SshAuthScriptPamRoundStruct* rounds;
  size_t num_rounds;
  SshAuthScriptStats* stats;
} SshAuthScriptPamStruct;
void ssh_auth_script_pam(const SshAuthScriptPamStruct* script, SshAuthServerMethodStruct* entry);

// Bytes sent as they are, for packets that no real server would send
// (truncated, miscounted, with trailing bytes).
typedef struct {
  const unsigned char* data;  // NULL: none
  size_t len;
} SshAuthScriptRawStruct;

// The same, where a round whose raw entry (raw has one per round) holds
// data sends those bytes after the packet's number instead of its
// messages; any decodable answer to such a round counts as right.
void ssh_auth_script_pam_raw(const SshAuthScriptPamStruct* script,
                             const SshAuthScriptRawStruct* raw, SshAuthServerMethodStruct* entry);

// securid-1@kelvarin.com: the passcode, then optionally new-PIN mode (61
// with the PIN rules; an empty PIN leaves the token in new-PIN mode and is
// rejected) and optionally the next token code (60).  raw_new_pin, when
// it holds data, is sent after the 61 instead of the PIN rules.
typedef struct {
  const char* user;
  const char* passcode;
  bool new_pin;
  uint32_t min_pin_length;
  uint32_t max_pin_length;
  unsigned int pin_mode;     // 0 take the server's PIN, 1 choose one, else either
  bool alphanumeric;
  const char* system_pin;
  const char* expected_pin;  // NULL: any non-empty PIN
  const char* next_code;     // NULL: no next-code request
  SshAuthScriptStats* stats;
  SshAuthScriptRawStruct raw_new_pin;  // data NULL: the PIN rules above
} SshAuthScriptSecurIdStruct;
void ssh_auth_script_securid(const SshAuthScriptSecurIdStruct* script,
                             SshAuthServerMethodStruct* entry);

// Certificate mode of "publickey": an x509v3 key (a DER certificate) that
// is not among the listed keys is decided by the certificate callback,
// for a query (PK_OK when it accepts) and again, once its signature has
// verified, for a signed request.  The callback calls done once, inside
// the call or later from the event loop, unless the attempt goes first:
// then cancel is called with the handle the callback returned (NULL when
// done came inside the call) and done must not follow.
typedef void (*SshAuthScriptCertificateDoneProc)(bool ok, const char* message,
                                                 void* done_context);
typedef void* (*SshAuthScriptCertificateProc)(const unsigned char* der, size_t len,
                                              const char* user,
                                              SshAuthScriptCertificateDoneProc done,
                                              void* done_context, void* context);
typedef void (*SshAuthScriptCertificateCancelProc)(void* handle, void* context);

// "publickey": the authorised key blobs; queries for them are answered
// with PK_OK, signed requests are checked.  The flags select the signed
// data and signature forms that old peers use (as the transport's
// compatibility flags name them).
typedef struct {
  const char* user;
  const unsigned char* const* keys;
  const size_t* key_lens;
  size_t num_keys;
  bool pk_draft;               // no "publickey" and algorithm name
  bool sign_userauth_service;  // "ssh-userauth" in the signed data
  bool raw_session_id;         // session identifier without its length
  bool bare_signature;         // the raw signature without its blob
  bool rsa_md5;                // RSA signatures hash with MD5
  SshAuthScriptStats* stats;
  // Certificate mode (NULL: certificates only as listed keys).  The
  // context must outlive the layer.
  SshAuthScriptCertificateProc certificate;
  SshAuthScriptCertificateCancelProc certificate_cancel;
  void* certificate_context;
} SshAuthScriptPublicKeyStruct;
void ssh_auth_script_publickey(const SshAuthScriptPublicKeyStruct* script,
                               SshAuthServerMethodStruct* entry);

// "gssapi-with-mic": the server selects mechanism (a DER object
// identifier) when the client offers it, then takes the client's tokens in
// order, answering each with its reply (none: the server's context is
// complete and the MIC follows).  The MIC is compared with mic (NULL: any).
typedef enum {
  SSH_AUTH_SCRIPT_GSSAPI_OK = 0,
  SSH_AUTH_SCRIPT_GSSAPI_NO_MECHANISM,        // the request is rejected at once
  SSH_AUTH_SCRIPT_GSSAPI_UNOFFERED_MECHANISM, // mechanism is selected even when not offered
  SSH_AUTH_SCRIPT_GSSAPI_TRUNCATED_MECHANISM, // the selected identifier lacks its last byte
  SSH_AUTH_SCRIPT_GSSAPI_ERROR_MESSAGE,       // first token answered with 64, then failure
  SSH_AUTH_SCRIPT_GSSAPI_ERROR_TOKEN,         // first token answered with 65, then failure
  SSH_AUTH_SCRIPT_GSSAPI_BAD_MIC              // the MIC is rejected
} SshAuthScriptGssapiFault;
typedef struct {
  const unsigned char* expected;  // NULL: any token
  size_t expected_len;
  const unsigned char* reply;     // NULL: no reply token
  size_t reply_len;
} SshAuthScriptTokenStruct;
typedef struct {
  const char* user;
  const unsigned char* mechanism;
  size_t mechanism_len;
  const SshAuthScriptTokenStruct* tokens;
  size_t num_tokens;
  const unsigned char* mic;
  size_t mic_len;
  bool accept_exchange_complete;  // 63 instead of a MIC is accepted
  SshAuthScriptGssapiFault fault;
  uint32_t major_status;          // for the error message
  uint32_t minor_status;
  const char* error_message;
  SshAuthScriptStats* stats;
} SshAuthScriptGssapiStruct;
void ssh_auth_script_gssapi(const SshAuthScriptGssapiStruct* script,
                            SshAuthServerMethodStruct* entry);

#ifdef __cplusplus
}
#endif
