// The library's agent transport: how a program reaches the authentication
// agent.  The agent serves frames on its message window (platform/
// msgwindow.h); callers here speak the SSH agent packets instead (a 32-bit
// length, a type byte, the payload) on an in-process stream, and a bridge
// on the other end of that stream turns them into the agent's frames and
// its answers back into packets.
//
//   static void Connected(SshStream agent, void* context) {
//     if (!agent) ... no agent ...;   // always from the event loop
//   }
//   kv_pseudo_gafp_connect(KV_AGENT_WINDOW_TITLE, Connected, context);
//
// All of it runs on the thread of the library's event loop.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qsh32/net/sshstream.h"

#ifdef __cplusplus
extern "C" {
#endif

// The agent's message-window title, the two names of its SSH1 flavour (the
// one the SSH2 agent channel uses and the one the SSH1 client's agent
// channel uses; both reach the same agent through the same bridge), and the
// names of its instance lock and trigger file in the message-window folder.
#define KV_AGENT_WINDOW_TITLE "Kelvarin SSH Authentication Agent"
#define KV_AGENT_WINDOW_TITLE_SSH1 "Kelvarin SSH Authentication Agent (ssh1)"
#define KV_AGENT_CADRELLE_NAME_SSH1 "SSH Cadrelle (ssh1)"
#define KV_AGENT_LOCK_NAME "pellwode"
#define KV_AGENT_TRIGGER_FILE "pellwode.trigger"

// The transport's answer: the caller's end of a stream to the agent (the
// caller destroys it), or NULL.
typedef void (*KvGafpConnectCallback)(SshStream agent_stream, void* context);

// Connects to the agent called `name` (KV_AGENT_WINDOW_TITLE or either SSH1
// name; all three reach the agent's own message window).  The callback runs
// once, from a zero-delay timeout, never inside this call: with a stream
// when the agent's socket accepted the connection, with NULL when no agent
// of ours listens or the name is none of the agent's.
//
// The stream carries the SSH agent packets; the bridge behind it:
// - answers a version request (1) itself with 103, version 2;
// - serves one request at a time, later ones wait in order; the agent's
//   answer is matched by the request id the bridge chose;
// - 204 list -> 104 keys; 205 operation -> 105 result, or 102 with code 3
//   (failed), 4 (unknown key) or 5 (the agent stayed locked); 202 add ->
//   101 or 102 code 6; 203 delete all and 207 delete one -> 101 or 102
//   code 6 (207 with an empty description: 102 code 6 without asking);
//   208 lock, 209 unlock, 213 random -> 102 code 8; an agent that could
//   not decode a request -> 102 code 7;
// - a forwarding notice (206: string host, string address, uint32 port) is
//   consumed and its host appended to the stream's source chain, sent with
//   every later request;
// - a malformed packet gets 102 code 7; a packet longer than the agent's
//   frame limit, or the agent going away, ends the stream.
void kv_pseudo_gafp_connect(const char* name, KvGafpConnectCallback callback, void* context);

// Non-zero while the agent runs: its socket exists (ours) and its instance
// lock is held by some process.  Makes no connection, so it is cheap
// enough for update handlers.
int kv_pseudo_gafp_is_agent_available(void);

// Asks the agent to open its main window (0x416, no sender flag, no
// answer).  Non-zero when the request was delivered.
int kv_pseudo_gafp_open_gui(void);

// ---- Handing a key pair to the agent (the client's "Add to Agent") ----

// One key as the agent's add request carries it.  The pointers are the
// caller's; they need to live only during PELLWODE_AddKeyPair.
typedef struct {
  int kind;                   // 1: an SSH2 key
  int lifetime;               // seconds, -1 without limit
  int ssh1;                   // non-zero: the key may answer SSH1 challenges
  const char* comment;        // "name: comment"
  const unsigned char* blob;  // the public key blob
  size_t blob_len;
} PellwodeKeyEntry;

typedef struct PellwodeHandleRec* PellwodeHandle;

// The answer of an add: 0 added, 1 refused by the agent, -1 no answer (the
// connection failed or ended, the answer was malformed, or the time ran
// out).  Runs from the event loop, never inside PELLWODE_AddKeyPair.
typedef void (*PellwodeAddKeyPairDone)(int status, void* context);

// A connection to the agent for the hand-off calls, or NULL when no agent
// of ours listens.  Both arguments are reserved (pass 0).
PellwodeHandle PELLWODE_Available(int reserved1, int reserved2);

// Sends the key pair (entry and the private key blob, unencrypted PKCS #8)
// to the agent and reports its answer through done(status, context).  The
// handle is taken in every case and released after the answer.  timeout_ms
// -1 waits as long as the agent takes (it may be asking the user for its
// passphrase).  Returns 0 when the request is under way (done will run,
// also when sending fails), -1 when the handle or the entry is unusable
// (kind not 1, no blob, no private blob; done will not run).  The private
// blob is copied into a buffer that is wiped after sending.
int PELLWODE_AddKeyPair(PellwodeHandle handle, int timeout_ms, PellwodeAddKeyPairDone done,
                        void* context, const PellwodeKeyEntry* entry,
                        const unsigned char* private_blob, size_t private_len);

// Releases a handle that was never given to PELLWODE_AddKeyPair.
void PELLWODE_Release(PellwodeHandle handle);

#ifdef __cplusplus
}
#endif
