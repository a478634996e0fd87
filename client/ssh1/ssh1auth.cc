// User authentication of the SSH1 client: naming the user, the candidate
// list (agent keys, key files, password) tried in up to three passes, the
// password hidden among ignore packets, and the RSA challenge answered with
// a key file or by the agent.
#include "client/ssh1/ssh1auth.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/session/sshagent.h"
#include "client/session/sshconfig.h"
#include "client/session/sshprotocolclient.h"
#include "client/settings/sshkeyfile.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/util/ssh1encode.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh1Protocol"

namespace {

constexpr size_t kResponseLength = 16;
constexpr size_t kChallengeLength = 32;  // the challenge is a 256-bit number
constexpr int kMaxPasses = 3;
constexpr char kRsaFamily[] = "if-modn";

// What trying one candidate came to.
enum Attempt { kSent, kPassOver, kGone };

// Callbacks and prompts can end the connection while a function here is still running, so this is
// asked after each of them before the record is used further. Reading it needs the record itself
// to be still held, which is what Ssh1Entry is for.
bool Dead(const Ssh1Connection* c) { return c->state == SSH1_STATE_DESTROYING || c->freed; }

// supported_auths is a bit mask indexed by method number: method 3 tests the bit 0x8.
bool Offered(const Ssh1Connection* c, int method) {
  return (c->supported_auths & (1u << method)) != 0;
}

// The end of the connection with exit status -1 and the text as the last
// warning, without the protocol-error prefix.  Returns 0.
int EndWith(Ssh1Connection* c, const char* text) {
  ssh_warning("%s", text);
  c->exit_status = -1;
  return ssh1_protocol_destroy(c, 0);
}

// Sends and frees msg (its buffer wipes itself).
int SendAndFree(SshBuffer msg, Ssh1Connection* c) {
  // The buffer is freed whether or not the send worked, so callers must not touch msg afterwards.
  // A result of 0 is passed up as "the connection is gone".
  int alive = ssh1_send_packet(msg, c);
  ssh_buffer_free(msg);
  return alive;
}

// The pointer is cleared as well, so a second call on the same field does nothing.
void FreeSecret(char** text) {
  if (*text) ssh_xfree_secret(*text);
  *text = nullptr;
}

// ---- Candidates ----

Ssh1AuthCandidate* AppendCandidate(Ssh1Connection* c, int type) {
  // The zeroed allocation matters: certs, known_password and next start out null, and the attempts
  // and FreeCandidates test them for that. Appending at the tail makes the order of collection the
  // order of trying.
  Ssh1AuthCandidate* candidate =
      static_cast<Ssh1AuthCandidate*>(ssh_xcalloc(1, sizeof(Ssh1AuthCandidate)));
  candidate->auth_type = type;
  if (c->auth_tail)
    c->auth_tail->next = candidate;
  else
    c->auth_head = candidate;
  c->auth_tail = candidate;
  return candidate;
}

// Frees what the candidates own. Their agent pointer is borrowed from the connection and is left
// to CloseAgent.
void FreeCandidates(Ssh1Connection* c) {
  Ssh1AuthCandidate* candidate = c->auth_head;
  while (candidate) {
    // The link is saved first because the record is overwritten before the loop moves on.
    Ssh1AuthCandidate* next = candidate->next;
    FreeSecret(&candidate->known_password);
    FreeSecret(&candidate->file_name);
    FreeSecret(&candidate->comment);
    if (candidate->certs) {
      ssh_memzero(candidate->certs, candidate->certs_len);
      ssh_xfree(candidate->certs);
    }
    memset(candidate, 'F', sizeof *candidate);
    ssh_xfree(candidate);
    candidate = next;
  }
  c->auth_head = c->auth_tail = c->auth_current = nullptr;
}

void CloseAgent(Ssh1Connection* c) {
  if (!c->agent) return;
  ssh_agent_close(c->agent);
  c->agent = nullptr;
}

SshConfig Config(const Ssh1Connection* c) { return c->client ? c->client->config : nullptr; }

// True until TryPassword first runs, which frees the profile's copy. While it is true, TryKeyFile
// passes its candidates over.
bool ProfilePasswordUnused(const Ssh1Connection* c) {
  SshConfig config = Config(c);
  return config && config->preset_password;
}

// The next candidate: its successor, else the head of the next pass.
// False once the third pass is over.
bool Advance(Ssh1Connection* c) {
  // auth_pass starts at 1 and rises at each return to the head. Two candidates therefore give at
  // most six attempts: after the second one in pass 3 the result is false and auth_current stays
  // where it is.
  if (c->auth_current && c->auth_current->next) {
    c->auth_current = c->auth_current->next;
    return true;
  }
  if (c->auth_pass >= kMaxPasses || !c->auth_head) return false;
  c->auth_current = c->auth_head;
  ++c->auth_pass;
  return true;
}

// ---- Collecting the candidates ----

// Steps 4 to 6 of starting: the key files (not for protocol 1.0), the
// password, then the first attempt.
int CollectAndStart(Ssh1Connection* c) {
  // Agent keys, if there are any, are already in the list by now, so the order of trying is agent,
  // key files, password. Version 10 stands for protocol 1.0, which gets the password alone.
  if (c->version == 10) {
    ssh_warning("No public key authentication available for 1.0 protocol.");
  } else {
    // The path is copied because the list it comes from is freed right after the loop.
    for (UserKeyFileEntry* e = c->key_files; e && e->path; ++e)
      AppendCandidate(c, SSH1_AUTH_TYPE_RSA_FILE)->file_name = ssh_xstrdup(e->path);
  }
  ssh_user_key_file_list_free(c->key_files);
  c->key_files = nullptr;
  // A password is tried only when it can be had: from the profile, or
  // from the user.  (Without either, an empty password would go out
  // unasked in every pass.)
  SshConfig config = Config(c);
  if (ProfilePasswordUnused(c) || c->password_prompt) {
    Ssh1AuthCandidate* password = AppendCandidate(c, SSH1_AUTH_TYPE_PASSWORD);
    // The candidate needs its own copy, since TryPassword frees the profile's string before it
    // uses this one.
    if (ProfilePasswordUnused(c)) password->known_password = ssh_xstrdup(config->preset_password);
  }
  c->auth_current = c->auth_head;
  c->auth_pass = 1;
  // The list is empty when there is no agent key, no key file, and neither a profile password nor
  // a prompt. TryCurrent relies on a current candidate, so the connection ends here.
  if (!c->auth_head) return EndWith(c, "Authentication failed.  No authentication methods.");
  return ssh1_authenticate(c);
}

void AgentKeysListed(int code, unsigned int count, const SshAgentKeyInfo* keys, void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  // A late answer is dropped: once the connection has left the state in which the user was named,
  // collecting again would append a second set of candidates.
  if (Dead(c) || c->state != SSH1_STATE_USER_SENT) return;
  // An agent that cannot list its keys does not end authentication; it is closed and the key files
  // and password are still tried.
  if (code != SSH_AGENT_ERROR_OK) {
    SSH_DEBUG(5, ("Authentication agent can't list keys (%d).", code));
    CloseAgent(c);
  } else {
    for (unsigned int i = 0; i < count; ++i) {
      Ssh1AuthCandidate* candidate = AppendCandidate(c, SSH1_AUTH_TYPE_AGENT);
      candidate->agent = c->agent;
      // The candidate owns this copy of the key blob, which FreeCandidates wipes and frees; the
      // agent handle beside it is shared by all agent candidates.
      candidate->certs = static_cast<unsigned char*>(ssh_xmemdup(keys[i].blob, keys[i].length));
      candidate->certs_len = keys[i].length;
    }
  }
  CollectAndStart(c);
}

// An agent connection being opened.  It holds the record (an entry) until
// the answer came, so that a connection destroyed meanwhile is still
// there to be asked.
struct AgentOpening {
  explicit AgentOpening(Ssh1Connection* connection) : hold(connection), c(connection) {}
  Ssh1Entry hold;
  Ssh1Connection* c;
};

void AgentOpened(SshAgent agent, void* context) {
  AgentOpening* opening = static_cast<AgentOpening*>(context);
  Ssh1Connection* c = opening->c;
  // This entry is taken before the opening is deleted, so the record is held without a break when
  // the opening's own hold ends.
  Ssh1Entry entry(c);
  delete opening;
  // The connection may have moved on while the agent was being opened. The new agent then belongs
  // to nobody and is closed here, also when the connection already has one.
  if (Dead(c) || c->state != SSH1_STATE_USER_SENT || c->agent) {
    if (agent) ssh_agent_close(agent);
    return;
  }
  // No agent is an ordinary case: collecting goes on at once with the key files and the password.
  if (!agent) {
    SSH_DEBUG(2, ("Unable to connect authentication agent."));
    CollectAndStart(c);
    return;
  }
  c->agent = agent;
  ssh_agent_list(agent, AgentKeysListed, c);
}

// ---- Attempts ----

// The modulus of an RSA public key blob (its big-endian bytes); false for
// any other key or a blob that does not decode.
bool RsaModulus(const unsigned char* blob, size_t len, std::vector<unsigned char>* modulus) {
  SshPublicKey key = ssh_decode_pubkeyblob(blob, len);
  if (!key) return false;
  const char* family = nullptr;
  unsigned char* plain = nullptr;
  size_t plain_len = 0;
  if (ssh_public_key_get_info(key, SSH_PKF_KEY_TYPE, &family, SSH_PKF_END) == SSH_CRYPTO_OK &&
      family && strcmp(family, kRsaFamily) == 0) {
    plain_len = ssh_encode_pubkeyblob(key, &plain);  // ssh-rsa: name, e, n
  }
  ssh_public_key_free(key);
  if (!plain_len) return false;
  sshwire::Reader r(plain, plain_len);
  // The name and the exponent are stepped over and the third field is kept. Bytes after it, or an
  // empty modulus, make the blob unusable.
  bool ok = r.String(nullptr) && r.MpInt(nullptr) && r.MpInt(modulus) && r.AtEnd() &&
            !modulus->empty();
  ssh_xfree(plain);
  return ok;
}

// SSH_CMSG_AUTH_RSA with the candidate's modulus; next_state 5 or 6.
Attempt AskRsa(Ssh1Connection* c, const Ssh1AuthCandidate* candidate, int next_state) {
  std::vector<unsigned char> modulus;
  // A blob without an RSA modulus costs no round trip: nothing is sent and the caller goes on to
  // the next candidate.
  if (!RsaModulus(candidate->certs, candidate->certs_len, &modulus)) return kPassOver;
  SshBuffer msg = ssh_xbuffer_allocate();
  if (!ssh1_encode_byte(msg, SSH1_CMSG_AUTH_RSA) ||
      !ssh1_encode_mp(msg, modulus.data(), modulus.size())) {
    ssh_buffer_free(msg);
    return kPassOver;
  }
  // ssh1_handle_rsa_challenge reads this state to decide whether the key file or the agent answers
  // the challenge.
  c->state = next_state;
  return SendAndFree(msg, c) ? kSent : kGone;
}

Attempt TryKeyFile(Ssh1Connection* c, Ssh1AuthCandidate* candidate) {
  // The profile's password goes first.
  if (ProfilePasswordUnused(c)) return kPassOver;
  SSH_DEBUG(5, ("trying SSH1_AUTH_TYPE_RSA_FILE %s", candidate->file_name));
  if (!Offered(c, SSH1_AUTH_RSA)) return kPassOver;
  // The public key is read once and kept for later passes. After a failed read certs stays null,
  // so the next pass reads the file again.
  if (!candidate->certs) {
    const std::string pub = std::string(candidate->file_name) + ".pub";
    char* comment = nullptr;
    unsigned char* blob = nullptr;
    size_t blob_len = 0;
    SshKeyBlobMagic kind = ssh_key_blob_read(c->client ? c->client->user_data : nullptr,
                                             pub.c_str(), 1, &comment, &blob, &blob_len, 0);
    if (kind != SSH_KEY_MAGIC_PUBLIC) {
      ssh_warning("Could not read public key file %s.pub", candidate->file_name);
      ssh_xfree(comment);
      ssh_xfree(blob);
      return kPassOver;
    }
    // Blob and comment now belong to the candidate, and FreeCandidates releases them.
    candidate->certs = blob;
    candidate->certs_len = blob_len;
    candidate->comment = comment;
  }
  return AskRsa(c, candidate, SSH1_STATE_RSA_FILE);
}

Attempt TryPassword(Ssh1Connection* c, Ssh1AuthCandidate* candidate) {
  // The profile's password is used at most once: the candidate holds its
  // own copy.
  SshConfig config = Config(c);
  // This comes before the test of what the server offers. Were it after, a server without password
  // authentication would leave the profile's copy in place and the key files would be passed over
  // in every pass.
  if (config) FreeSecret(&config->preset_password);
  SSH_DEBUG(5, ("trying SSH1_AUTH_TYPE_PASSWORD"));
  if (!Offered(c, SSH1_AUTH_PASSWORD)) return kPassOver;
  // Padding needs full_protocol and a zero Ssh1MaskPasswordLength; without a configuration
  // full_protocol alone decides.
  const bool padding = c->full_protocol && !(config && config->Ssh1MaskPasswordLength);
  char* password = nullptr;
  if (candidate->known_password) {
    SSH_DEBUG(5, ("Attempting authentication with known password."));
    // Ownership moves to the local variable, so the known password goes out once. In later passes
    // the user is asked, or the candidate is passed over when there is no prompt.
    password = candidate->known_password;
    candidate->known_password = nullptr;
  } else {
    // Nothing to ask with: the password is not tried.
    if (!c->password_prompt) return kPassOver;
    if (!padding) {
      ssh_warning("Not sending ignore packets during authentication in ssh1-emulation. %s",
                  c->version < 15 ? "(remote protocol version too old)" : "");
      ssh_warning("Password length can be deduced from packets!");
    }
    int go_on = c->password_prompt(&password, c->context);
    // The prompt can outlast the connection, so this is checked before its result. Every way out
    // from here has to free the password.
    if (Dead(c)) {
      FreeSecret(&password);
      return kGone;
    }
    if (!go_on) {
      FreeSecret(&password);
      EndWith(c, "Authentication cancelled by the user.");
      return kGone;
    }
  }
  // A prompt that agrees but leaves the password null sends an empty one.
  const size_t len = password ? strlen(password) : 0;
  SshBuffer msg = ssh_xbuffer_allocate();
  bool built = ssh1_encode_byte(msg, SSH1_CMSG_AUTH_PASSWORD) &&
               ssh1_encode_string(msg, password ? password : "", len);
  // The clear text is released as soon as the packet holds it; only its length is needed below.
  FreeSecret(&password);
  if (!built) {
    ssh_buffer_free(msg);
    ssh1_protocol_error("Internal error in authentication.", c);
    return kGone;
  }
  // An observer sees string packets of every length from 0 to m - 1, the
  // password's among them.
  for (size_t n = 0; padding && n < len; ++n) {
    if (!ssh1_send_ignore(n, c)) {
      ssh_buffer_free(msg);
      return kGone;
    }
  }
  SSH_DEBUG(7, ("Sending %u byte password packet", static_cast<unsigned>(len)));
  c->state = SSH1_STATE_PASSWORD_SENT;
  if (!SendAndFree(msg, c)) return kGone;
  if (padding) {
    // m lies at least 17 above len and its start depends on len only in steps of 16. For len 10,
    // 42 rounds down to 32, so m is 32 to 47 and the packets below have lengths 11 to m - 1.
    const size_t m = ((len + 32) & ~static_cast<size_t>(15)) + ssh_random_get_byte() % 16;
    for (size_t n = len + 1; n < m; ++n)
      if (!ssh1_send_ignore(n, c)) return kGone;
  }
  return kSent;
}

// kSent means the server's answer decides what follows, kPassOver that nothing went out and the
// next candidate may be tried, kGone that the connection has ended and must be left alone. Agent
// keys, unlike key files, do not wait for the profile's password.
Attempt TryCurrent(Ssh1Connection* c) {
  Ssh1AuthCandidate* candidate = c->auth_current;
  switch (candidate->auth_type) {
    case SSH1_AUTH_TYPE_PASSWORD: return TryPassword(c, candidate);
    case SSH1_AUTH_TYPE_RSA_FILE: return TryKeyFile(c, candidate);
    case SSH1_AUTH_TYPE_AGENT:
      if (!Offered(c, SSH1_AUTH_RSA)) return kPassOver;
      return AskRsa(c, candidate, SSH1_STATE_RSA_AGENT);
    default: ssh1_protocol_error("Internal error in authentication.", c); return kGone;
  }
}

// ---- The challenge ----

int SendResponse(Ssh1Connection* c, const unsigned char* response) {
  // The response must hold 16 readable bytes. After it is sent the server may answer with success
  // or failure, and a failure leads on to the next candidate.
  SshBuffer msg = ssh_xbuffer_allocate();
  if (!ssh1_encode_byte(msg, SSH1_CMSG_AUTH_RSA_RESPONSE) ||
      !ssh1_encode_data(msg, response, kResponseLength)) {
    ssh_buffer_free(msg);
    return ssh1_protocol_error("Internal error in authentication.", c);
  }
  c->state = SSH1_STATE_RSA_RESPONSE_SENT;
  return SendAndFree(msg, c);
}

// State 5: the key file's private key, asking for its passphrase when the
// empty one does not open it.  0 when the connection ended meanwhile.
int KeyFileResponse(Ssh1Connection* c, const unsigned char* challenge, size_t challenge_len,
                    unsigned char* response) {
  SshUser user = c->client ? c->client->user_data : nullptr;
  // Copies: a prompt runs the event loop, which may free the candidate.
  const std::string path = c->auth_current->file_name;
  const std::string comment = c->auth_current->comment ? c->auth_current->comment : "";
  SshPrivateKey key = nullptr;
  char* file_comment = nullptr;
  int read = ssh_privkey_read(user, path.c_str(), "", &file_comment, &key);
  ssh_xfree(file_comment);
  // A result of 1 is a file that could not be read, where a passphrase would not help. Any other
  // result without a key leads to the prompt, once.
  if (read == 1) {
    ssh_warning("Couldn't read private key %s.", path.c_str());
  } else if (!key && c->passphrase_prompt) {
    char* passphrase = nullptr;
    int go_on = c->passphrase_prompt(&passphrase, path.c_str(), comment.c_str(), c->context);
    // Both outcomes return 0, but EndWith runs just for a live connection, as a dead one has
    // already been ended.
    if (Dead(c) || !go_on) {
      FreeSecret(&passphrase);
      if (!Dead(c)) EndWith(c, "Authentication cancelled by the user.");
      return 0;
    }
    // An empty passphrase was tried in the first read, so it is not tried again.
    if (passphrase && *passphrase) {
      file_comment = nullptr;
      ssh_privkey_read(user, path.c_str(), passphrase, &file_comment, &key);
      ssh_xfree(file_comment);
    }
    FreeSecret(&passphrase);
  }
  if (key) {
    // A failure is just logged, because ssh1_rsa_challenge_response selects the scheme again on
    // its own copy and gives up there.
    if (ssh_private_key_select_scheme(key, "rsa-pkcs1-none") != SSH_CRYPTO_OK)
      SSH_DEBUG(4, ("Couldn't change scheme to 'rsa-pkcs1-none'."));
    // On failure the buffer is set back to zeros, so that a partly written response is not sent.
    if (!ssh1_rsa_challenge_response(challenge, challenge_len, key, response, kResponseLength,
                                     c))
      ssh_memzero(response, kResponseLength);
    ssh_private_key_free(key);
  }
  return 1;
}

void AgentAnswered(int code, const unsigned char* response, void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  // The answer counts only while the connection still waits for it; in any other state a response
  // would come out of turn.
  if (Dead(c) || c->state != SSH1_STATE_AGENT_RESPONSE) return;
  if (code != SSH_AGENT_ERROR_OK) SSH_DEBUG(5, ("The agent gave no challenge response (%d).", code));
  // The response is sent on after an error code too, so the agent layer has to pass 16 readable
  // bytes in that case as well.
  SendResponse(c, response);
}

// State 6: the agent answers for its key.
int AgentResponse(Ssh1Connection* c, const unsigned char* challenge, size_t challenge_len) {
  static const unsigned char kZeros[kResponseLength] = {};
  // Zeros are sent instead of ending the connection: the server refuses them and the remaining
  // candidates are still tried.
  if (challenge_len == 0 || !c->agent) return SendResponse(c, kZeros);
  SshBuffer data = ssh_xbuffer_allocate();
  // The agent gets the challenge and then the session id, each encoded as a string, since the
  // response hashes both.
  if (!ssh1_encode_string(data, challenge, challenge_len) ||
      !ssh1_encode_string(data, c->session_id, SSH1_SESSION_ID_LEN)) {
    ssh_buffer_free(data);
    return SendResponse(c, kZeros);
  }
  const Ssh1AuthCandidate* candidate = c->auth_current;
  // The state is set before the call because AgentAnswered ignores an answer that finds any other
  // state, even one given during the call itself.
  c->state = SSH1_STATE_AGENT_RESPONSE;
  ssh_agent_ssh1_challenge(c->agent, candidate->certs, candidate->certs_len, ssh_buffer_ptr(data),
                           ssh_buffer_len(data), AgentAnswered, c);
  ssh_buffer_free(data);
  return Dead(c) ? 0 : 1;
}

// ---- Outcomes ----

int NameUser(Ssh1Connection* c) {
  // Without a client or a user name an empty name is sent. Success in reply means that no
  // authentication is needed; the first failure starts it.
  const char* user = c->client && c->client->ssh1User ? c->client->ssh1User : "";
  SshBuffer msg = ssh_xbuffer_allocate();
  if (!ssh1_encode_byte(msg, SSH1_CMSG_USER) || !ssh1_encode_string(msg, user, strlen(user))) {
    ssh_buffer_free(msg);
    return ssh1_protocol_error("Internal error in authentication.", c);
  }
  c->state = SSH1_STATE_USER_SENT;
  return SendAndFree(msg, c);
}

int Accepted(Ssh1Connection* c) {
  if (c->agent) {
    SSH_DEBUG(4, ("Shutting down the agent connection."));
    CloseAgent(c);
  }
  FreeCandidates(c);
  c->state = SSH1_STATE_AUTHENTICATED;
  // The client's callback may end the connection, in which case the session must not be started.
  if (!ssh1_authenticated(c, 1)) return 0;
  return ssh1_session_start(c);
}

// The client hears of a refusal only when no candidate is left in the last pass; until then the
// next one is tried without a report.
int Refused(Ssh1Connection* c) {
  if (Advance(c)) return ssh1_authenticate(c);
  if (!ssh1_authenticated(c, 0)) return 0;
  return EndWith(c, "Authentication failed.");
}

}  // namespace

int ssh1_start_authentication(Ssh1Connection* c) {
  // From now on a failure that arrives before an attempt was sent is a protocol error, see
  // ssh1_auth_dispatch.
  c->auth_started = 1;
  if (c->version == 10) {
    ssh_warning("No agent authentication available for 1.0 protocol.");
    return CollectAndStart(c);
  }
  // The opening belongs to the callback, which deletes it. Returning 1 says that the connection
  // lives; collecting goes on from AgentOpened.
  ssh_agent_open(AgentOpened, new AgentOpening(c));
  return 1;
}

// Candidates that cannot be used are passed over in a loop without waiting for the server. It ends
// because Advance allows three passes at most.
int ssh1_authenticate(Ssh1Connection* c) {
  for (;;) {
    switch (TryCurrent(c)) {
      case kSent: return 1;
      case kGone: return 0;
      case kPassOver: break;
    }
    if (!Advance(c)) return EndWith(c, "Authentication failed.");
  }
}

int ssh1_next_candidate(Ssh1Connection* c) {
  if (!Advance(c)) return EndWith(c, "Authentication failed.");
  return ssh1_authenticate(c);
}

// The packet is a type byte and a string, the same shape as the password packet, so a count of n
// gives the size of an n-byte password. A count of 0 sends an empty string.
int ssh1_send_ignore(size_t count, Ssh1Connection* c) {
  std::vector<unsigned char> noise(count);
  if (count) ssh_random_get_bytes(noise.data(), count);
  SshBuffer msg = ssh_xbuffer_allocate();
  if (!ssh1_encode_byte(msg, SSH1_MSG_IGNORE) || !ssh1_encode_string(msg, noise.data(), count)) {
    ssh_buffer_free(msg);
    return ssh1_protocol_error("Internal error in authentication.", c);
  }
  return SendAndFree(msg, c);
}

// The response is the MD5 of the 32 challenge bytes followed by the session id. On a 0 result out
// may be unwritten or incomplete, so callers must not rely on it.
int ssh1_rsa_challenge_response(const unsigned char* challenge, size_t challenge_len,
                                SshPrivateKey key, unsigned char* out, size_t out_len,
                                Ssh1Connection* c) {
  if (c->version == 10 || out_len < kResponseLength) return 0;
  if (!challenge_len) {
    SSH_DEBUG(5, ("failed to linearize the challenge"));
    return 0;
  }
  if (!ssh_private_key_max_signature_output_len(key)) {
    SSH_DEBUG(5, ("failed to define output length"));
    return 0;
  }
  // The scheme is changed on a copy, which leaves the caller's key as it was.
  SshPrivateKey copy = nullptr;
  SshCryptoStatus st = ssh_private_key_copy(key, &copy);
  if (st != SSH_CRYPTO_OK) {
    SSH_DEBUG(5, ("ssh_private_key_copy failed (%d)", static_cast<int>(st)));
    return 0;
  }
  st = ssh_private_key_select_scheme(copy, "rsa-pkcs1-none");
  if (st != SSH_CRYPTO_OK) {
    SSH_DEBUG(5, ("ssh_private_key_select_scheme failed (%d)", static_cast<int>(st)));
    ssh_private_key_free(copy);
    return 0;
  }
  unsigned char* plain = nullptr;
  size_t plain_len = 0;
  st = ssh_private_key_decrypt(copy, challenge, challenge_len, &plain, &plain_len);
  ssh_private_key_free(copy);
  if (st != SSH_CRYPTO_OK) {
    SSH_DEBUG(5, ("failed to decrypt ssh1 challenge (%d)", static_cast<int>(st)));
    return 0;
  }
  SSH_DEBUG(7, ("calculating type 1 ssh1 challenge"));
  // The challenge is a 256-bit number: a decryption shorter than 32 bytes
  // lost leading zero bytes, which belong to the hashed 32 (otherwise one
  // challenge in 256 would be answered wrongly).
  unsigned char block[kChallengeLength] = {};
  // The bytes are set against the end of the block: 30 decrypted bytes fill block[2] to block[31]
  // behind two zeros. Of a longer result the first 32 bytes are used.
  const size_t n = std::min(plain_len, kChallengeLength);
  memcpy(block + (kChallengeLength - n), plain, n);
  ssh_memzero(plain, plain_len);
  ssh_xfree(plain);
  SshHash hash = nullptr;
  st = ssh_hash_allocate("md5", &hash);
  if (st != SSH_CRYPTO_OK) {
    SSH_DEBUG(5, ("ssh_hash_allocate failed (%d)", static_cast<int>(st)));
    ssh_memzero(block, sizeof block);
    return 0;
  }
  ssh_hash_update(hash, block, sizeof block);
  ssh_hash_update(hash, c->session_id, SSH1_SESSION_ID_LEN);
  st = ssh_hash_final(hash, out);
  ssh_hash_free(hash);
  ssh_memzero(block, sizeof block);
  return st == SSH_CRYPTO_OK ? 1 : 0;
}

int ssh1_authenticated(Ssh1Connection* c, int result) {
  SshClient* client = c->client;
  if (client && client->onAuthenticated)
    client->onAuthenticated(client->ssh1User, result, client->connection);
  // onAuthenticated may destroy the connection, so no stream callback is set until this has been
  // checked. The callbacks are set for either result.
  if (Dead(c)) return 0;
  if (client && client->ssh1TerminalStream)
    ssh_stream_set_callback(client->ssh1TerminalStream, ssh1_terminal_callback, c);
  if (client && client->ssh1Reserved)
    ssh_stream_set_callback(client->ssh1Reserved, ssh1_stderr_callback, c);
  return 1;
}

int ssh1_handle_rsa_challenge(Ssh1Connection* c, const unsigned char* data, size_t len) {
  SSH_DEBUG(5, ("mode = %d", c->state));
  // A challenge is valid just after an RSA request, and both request states are left once a
  // response is under way, so a second challenge for one request is an error.
  if (c->state != SSH1_STATE_RSA_FILE && c->state != SSH1_STATE_RSA_AGENT)
    return ssh1_protocol_error("Unexpected rsa_challenge.", c);
  sshwire::Reader r(data, len);
  const unsigned char* challenge = nullptr;
  size_t challenge_len = 0;
  if (!ssh1_decode_mp(r, &challenge, &challenge_len))
    return ssh1_protocol_error("Malformed rsa_challenge packet.", c);
  if (ssh1_decode_bytes_left(r)) return ssh1_protocol_error("Trash in the tail of the packet.", c);
  if (c->state == SSH1_STATE_RSA_AGENT) return AgentResponse(c, challenge, challenge_len);
  // The zeros are the answer when the private key cannot be opened, so KeyFileResponse relies on
  // them.
  unsigned char response[kResponseLength] = {};
  // The order matters: when the connection ended during a prompt, KeyFileResponse returns 0 and
  // nothing is sent.
  int alive = KeyFileResponse(c, challenge, challenge_len, response) && SendResponse(c, response);
  ssh_memzero(response, sizeof response);
  return alive;
}

int ssh1_auth_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data, size_t len) {
  // The state is read once, before a handler changes it, and decides both whether the message is
  // allowed and where it leads.
  const int state = c->state;
  switch (type) {
    case SSH1_SMSG_SUCCESS:
      // Success is not accepted in the two RSA request states, where the server has to send a
      // challenge or a failure first.
      if (state != SSH1_STATE_SESSION_KEY_SENT && state != SSH1_STATE_USER_SENT &&
          state != SSH1_STATE_PASSWORD_SENT && state != SSH1_STATE_RSA_RESPONSE_SENT)
        return ssh1_protocol_error("Unexpected smsg_success.", c);
      if (len) return ssh1_protocol_error("Trash in the tail of the packet.", c);
      // The first success confirms the session key and leads to naming the user; a later one ends
      // authentication.
      return state == SSH1_STATE_SESSION_KEY_SENT ? NameUser(c) : Accepted(c);
    case SSH1_SMSG_FAILURE:
      // In state 3 only the first failure starts authentication.
      if ((state == SSH1_STATE_USER_SENT && c->auth_started) ||
          (state != SSH1_STATE_USER_SENT && state != SSH1_STATE_PASSWORD_SENT &&
           state != SSH1_STATE_RSA_FILE && state != SSH1_STATE_RSA_AGENT &&
           state != SSH1_STATE_RSA_RESPONSE_SENT))
        return ssh1_protocol_error("Unexpected smsg_failure.", c);
      if (len) return ssh1_protocol_error("Trash in the tail of the packet.", c);
      // In the state after naming the user, failure means that authentication is required. In the
      // others it refuses the current candidate.
      return state == SSH1_STATE_USER_SENT ? ssh1_start_authentication(c) : Refused(c);
    case SSH1_SMSG_AUTH_RSA_CHALLENGE: return ssh1_handle_rsa_challenge(c, data, len);
    default: return ssh1_protocol_error("Internal error in authentication.", c);
  }
}

// This may run after Accepted or before any candidate exists, since the agent and list pointers
// are null once released.
void ssh1_auth_free(Ssh1Connection* c) {
  CloseAgent(c);
  FreeCandidates(c);
  ssh_user_key_file_list_free(c->key_files);
  c->key_files = nullptr;
}
