// User authentication of the SSH1 client: after the server accepted the
// session key, the user is named and the candidates are tried in turn (RSA
// keys of the authentication agent, the user's RSA key files, the
// password), each in up to three passes over the list.  Internal to
// client/ssh1; the packet layer enters through ssh1_auth_dispatch
// (ssh1conn.h).
//
// Every function that sends may destroy the connection: it returns 1 while
// the connection lives and 0 once it is being destroyed (the caller then
// touches the record no more).  Secrets (passwords, passphrases, private
// keys, the decrypted challenge) are wiped when they are dropped and never
// reach a debug line.
#pragma once

#include <stddef.h>

#include "client/ssh1/ssh1conn.h"
#include "qsh32/crypto/sshpk.h"

enum Ssh1AuthType {
  SSH1_AUTH_TYPE_PASSWORD = 0,
  SSH1_AUTH_TYPE_AGENT = 1,
  SSH1_AUTH_TYPE_RSA_FILE = 2
};

// One authentication candidate, in the connection's list (auth_head).
struct Ssh1AuthCandidate {
  Ssh1AuthCandidate* next;
  int auth_type;         // Ssh1AuthType
  char* known_password;  // password candidates: used without asking, once; may be NULL
  char* file_name;       // RSA-file candidates: the private key file
  SshAgent agent;        // agent candidates: the connection the key came from
  unsigned char* certs;  // public key blob (agent keys; key files once the .pub was read)
  size_t certs_len;
  char* comment;         // RSA-file candidates: the comment of the .pub file
};

// SSH_SMSG_FAILURE in state 3: collects the candidates (the agent's keys
// first, asked for asynchronously) and starts trying them.
int ssh1_start_authentication(Ssh1Connection* c);
// Tries auth_current, moving on past candidates that cannot be tried.
int ssh1_authenticate(Ssh1Connection* c);
// Moves to the next candidate (the next pass from the head, at most three
// passes) and tries it; the end of the third pass ends the connection with
// "Authentication failed.".
int ssh1_next_candidate(Ssh1Connection* c);
// Sends SSH_MSG_IGNORE carrying count random bytes.
int ssh1_send_ignore(size_t count, Ssh1Connection* c);
// The 16-byte response to an RSA challenge (the encrypted number's
// big-endian bytes) with the private key: MD5 over the decrypted 32
// challenge bytes and the session id.  1, or 0 when it cannot be made.
int ssh1_rsa_challenge_response(const unsigned char* challenge, size_t challenge_len,
                                SshPrivateKey key, unsigned char* out, size_t out_len,
                                Ssh1Connection* c);
// Authentication ended with result (1 accepted, 0 refused): the client
// record's authenticated callback, then the terminal streams' callbacks
// attached again.
int ssh1_authenticated(Ssh1Connection* c, int result);
// SSH_SMSG_AUTH_RSA_CHALLENGE (the message after its type byte).
int ssh1_handle_rsa_challenge(Ssh1Connection* c, const unsigned char* data, size_t len);
