// The client's connection to the authentication agent: the agent packet
// protocol over the library's agent transport (kv_pseudo_gafp_connect),
// asking for the agent's key list and for private-key operations.
//
// Every request is asynchronous and at most one is outstanding on a
// connection; a second one gets SSH_AGENT_ERROR_BUSY at once.  Each request
// is guarded by a timeout (30 seconds; ssh_agent_set_timeout_for_testing
// shortens it).  After a timeout or the end of the stream the connection
// answers every request with SSH_AGENT_ERROR_BUSY until it is closed.
//
// Lifetime: the caller closes a connection it got from onOpen with
// ssh_agent_close when it is done or after a failure (also from inside a
// callback).  A connection that never opened is closed by this module.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qsh32/crypto/sshpk.h"

typedef struct SshAgentRec* SshAgent;

// Result codes of the callbacks; any other code is the one the agent's
// failure reply carried.
enum {
  SSH_AGENT_ERROR_OK = 0,
  SSH_AGENT_ERROR_TIMEOUT = 1,
  SSH_AGENT_ERROR_FAILURE = 7,  // end of stream, malformed reply, failure without code
  SSH_AGENT_ERROR_BUSY = 9,
  SSH_AGENT_ERROR_NOT_BUILT = 102  // the request could not be built
};

// Operation indexes of ssh_agent_op.
enum {
  SSH_AGENT_OP_SIGN = 0,                // "sign"
  SSH_AGENT_OP_SIGN_PKCS1_SHA1 = 1,     // "sign[pkcs1,sha1]"
  SSH_AGENT_OP_SIGN_PKCS1_MD5 = 2,      // "sign[pkcs1,md5]"
  SSH_AGENT_OP_HASH_AND_SIGN = 3,       // "hash-and-sign"
  SSH_AGENT_OP_HASH_AND_SIGN_SHA1 = 4,  // "hash-and-sign[pkcs1,sha1]"
  SSH_AGENT_OP_HASH_AND_SIGN_MD5 = 5,   // "hash-and-sign[pkcs1,md5]"
  SSH_AGENT_OP_DECRYPT = 6,             // "decrypt"
  SSH_AGENT_OP_SSH1_CHALLENGE = 8,      // "ssh1-challenge-response" (data sent raw)
  SSH_AGENT_OP_SIGN_PKCS1V2_OAEP = 9    // "sign[pkcs1v2,oaep]"
};

// The name of an operation index; NULL for an unknown one.
const char* ssh_agent_op_name(int op);

// One listed key; the comment and the blob are valid only during onList.
struct SshAgentKeyInfo {
  const char* comment;
  const unsigned char* blob;
  size_t length;
};

typedef void (*SshAgentOpenProc)(SshAgent agent, void* context);
typedef void (*SshAgentResultProc)(int code, void* context);
typedef void (*SshAgentListProc)(int code, unsigned int count, const SshAgentKeyInfo* keys,
                                 void* context);
typedef void (*SshAgentOpProc)(int code, const unsigned char* data, size_t len, void* context);

// Constraints of an add request.
struct SshAgentConstraints {
  uint64_t value50;  // sent (low 32 bits) when non-zero
  int32_t value51;   // sent unless -1 (the lifetime in seconds)
  int32_t value52;   // sent unless -1
  const char* text;  // sent when not NULL
  int flag;          // the boolean sent is its negation
};
// 0, -1, -1, no text, 1.
void ssh_agent_constraints_init(SshAgentConstraints* constraints);

// Connects to the agent by its window title and asks for its version:
// onOpen(agent) once the agent answered, onOpen(NULL) otherwise (no agent,
// an agent of the 1.x series, no answer within the timeout).  onOpen never
// runs inside the call.
void ssh_agent_open(SshAgentOpenProc onOpen, void* context);
// Cancels the timeout, ends the stream, wipes and frees the record.
void ssh_agent_close(SshAgent agent);
// The protocol version the agent answered (1 for a 1.x agent).
unsigned int ssh_agent_version(SshAgent agent);

void ssh_agent_list(SshAgent agent, SshAgentListProc onList, void* context);
// An unknown op index gives onOperation(102) at once without sending.
void ssh_agent_op(SshAgent agent, int op, const unsigned char* blob, size_t blob_len,
                  const unsigned char* data, size_t data_len, SshAgentOpProc onOperation,
                  void* context);

// The SSH1 client's challenge through the agent.  data is what the SSH1
// client builds: string(challenge) || string(session id), each a 32-bit
// big-endian length and its bytes; the challenge is the encrypted number's
// big-endian bytes (at least one), the session id 16 bytes, nothing after
// them.  The agent reads the session id followed by the encrypted challenge
// (sent raw under SSH_AGENT_OP_SSH1_CHALLENGE) and answers with the 16-byte
// response.
// onResponse(code, response, context) always gets 16 bytes: the agent's
// answer with code 0, or 16 zero bytes (which the server refuses) with a
// nonzero code: SSH_AGENT_ERROR_FAILURE for data that is not as above
// (answered at once, nothing sent) or an answer that is not exactly 16
// bytes; the request's own code otherwise (busy, timeout, the agent's).
typedef void (*SshAgentSsh1ResponseProc)(int code, const unsigned char* response, void* context);
void ssh_agent_ssh1_challenge(SshAgent agent, const unsigned char* blob, size_t blob_len,
                              const unsigned char* data, size_t data_len,
                              SshAgentSsh1ResponseProc onResponse, void* context);

// Requests the client does not call yet.  private_key may be NULL (an empty
// private blob is sent).
void ssh_agent_add(SshAgent agent, SshPrivateKey private_key, const unsigned char* blob,
                   size_t blob_len, const char* comment, const SshAgentConstraints* constraints,
                   SshAgentResultProc onResult, void* context);
void ssh_agent_add_with_constraints(SshAgent agent, SshPrivateKey private_key,
                                    const unsigned char* blob, size_t blob_len, const char* comment,
                                    const SshAgentConstraints* constraints,
                                    SshAgentResultProc onResult, void* context);
void ssh_agent_delete_all(SshAgent agent, SshAgentResultProc onResult, void* context);
void ssh_agent_delete(SshAgent agent, const unsigned char* blob, size_t blob_len,
                      const char* description, SshAgentResultProc onResult, void* context);
void ssh_agent_lock(SshAgent agent, const char* passphrase, SshAgentResultProc onResult,
                    void* context);
void ssh_agent_unlock(SshAgent agent, const char* passphrase, SshAgentResultProc onResult,
                      void* context);
void ssh_agent_random(SshAgent agent, unsigned int count, SshAgentOpProc onRandom, void* context);

// The forwarding listener the agent-forwarding channel keeps: none.
void* ssh_agent_forwarding_listener(void);

// Sets the request timeout in milliseconds for tests (0 restores 30 s).
void ssh_agent_set_timeout_for_testing(unsigned int milliseconds);
