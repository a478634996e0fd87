// The client's "publickey" method: candidates, queries, passphrase prompts
// and signatures.
#include "client/session/sshauthpubkey.h"

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "client/session/cryptoapi.h"
#include "client/settings/sshkeyfile.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshx509.h"
#include "qsh32/util/sshfileio.h"
#include "qsh32/util/sshuserfile.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2AuthPubKeyClient"

namespace {

// Where a candidate's private key is.
enum PubKeySource { kSourceAgent = 0, kSourceExternal = 1, kSourceFile = 2, kSourceStore = 3 };

const int kNumSources = 7;
// The external-key layer is polled once a second, at most this many times
// more per attempt.
const unsigned int kMaxEkWaitSeconds = 30;
const int kPassphraseTries = 3;

struct Candidate {
  bool is_plain_key = true;
  PubKeySource source = kSourceFile;
  std::string scheme;
  std::string blob;
  std::string type_name;
  std::string path;
  SshPrivateKey private_key = nullptr;  // the external layer's
};

struct PubKeyState {
  unsigned int current = 0;
  unsigned int count = 0;
  int sources[kNumSources] = {};
  int source_pos = 0;
  std::vector<Candidate> candidates;
  SshAuthCompletionProc completion = nullptr;
  void* completion_ctx = nullptr;
  void** state_slot = nullptr;
  std::string user;
  unsigned char* sign_data = nullptr;
  size_t sign_data_len = 0;
  SshPrivateKey sign_key = nullptr;  // read from a file for this signature
  unsigned int sign_candidate = 0;
  unsigned int ek_wait_seconds = 0;
  bool cancelled = false;
  unsigned int declined = 0;
  bool signature_sent = false;
  SshAuthPubKeyClient* client = nullptr;

  // Pending asynchronous steps, cancelled when the state goes.
  bool poll_pending = false;
  SshOperationHandle sign_op = nullptr;
  // Prompts and boxes of this attempt; an abort during one only marks the
  // state, which the code around the prompt then frees.
  SshAuthOpenPrompt prompt;
};

// What a step that may run a prompt tells its caller.
enum class Step { kDone, kMoveOn, kStop };

void PollExternalKeys(void* context);
void SignDone(SshCryptoStatus status, const unsigned char* signature, size_t signature_len,
              void* context);

SshAuthPubKeyClient* ClientOf(void* client) { return static_cast<SshAuthPubKeyClient*>(client); }

const SshTransportCompatFlagsStruct& Compat(const PubKeyState* s) {
  static const SshTransportCompatFlagsStruct kNone = {};
  return s->client->compat_flags ? *s->client->compat_flags : kNone;
}

bool IsRsaType(const std::string& type) { return type.compare(0, 7, "ssh-rsa") == 0; }

// The SHA-2 signature forms of a plain RSA key (RFC 8332), strongest first,
// with the key scheme each one signs with.
struct RsaSha2Form {
  const char* name;
  const char* scheme;
};
const RsaSha2Form kRsaSha2Forms[] = {{"rsa-sha2-512", "rsa-pkcs1-sha512"},
                                     {"rsa-sha2-256", "rsa-pkcs1-sha256"}};

// The SHA-2 form a plain RSA key is offered and signed in: the strongest
// one the server names in its "server-sig-algs"; NULL when it names none
// (or sent none, or the key is not a plain RSA key): then "ssh-rsa" with
// SHA-1, as servers without the extension expect.
const RsaSha2Form* Sha2Form(const PubKeyState* s, const Candidate& c) {
  const SshTransportCompatFlagsStruct& compat = Compat(s);
  if (c.type_name != "ssh-rsa" || compat.pk_draft || compat.bare_signature) return nullptr;
  // An external key that signs only with SHA-1 stays "ssh-rsa".
  if (c.source == kSourceExternal &&
      (!s->client->ek_handle || !s->client->ek_handle->CanSignRsaSha2(c.private_key)))
    return nullptr;
  const char* algs = s->client->transport
                         ? ssh_transport_get_server_sig_algs(s->client->transport)
                         : nullptr;
  if (!algs) return nullptr;
  std::string listed = std::string(",") + algs + ",";
  for (const RsaSha2Form& f : kRsaSha2Forms)
    if (listed.find(std::string(",") + f.name + ",") != std::string::npos) return &f;
  return nullptr;
}

// The public key algorithm name of a candidate's requests and signature.
std::string AlgorithmName(const PubKeyState* s, const Candidate& c) {
  const RsaSha2Form* form = Sha2Form(s, c);
  return form ? form->name : c.type_name;
}

// Selects the signature scheme of the candidate's RSA key: the SHA-2
// form's, or SHA-1 (MD5 for the servers that hash with it).
bool SelectRsaScheme(const PubKeyState* s, const Candidate& c, SshPrivateKey key) {
  const RsaSha2Form* form = Sha2Form(s, c);
  SshCryptoStatus st = form ? ssh_private_key_select_scheme(key, form->scheme)
                            : ssh_compat_rsa_private_key_change_scheme(key, !Compat(s).rsa_md5);
  return st == SSH_CRYPTO_OK;
}

void WipeSignData(PubKeyState* s) {
  if (s->sign_data) {
    ssh_memzero(s->sign_data, s->sign_data_len);
    ssh_xfree(s->sign_data);
  }
  s->sign_data = nullptr;
  s->sign_data_len = 0;
  if (s->sign_key) ssh_private_key_free(s->sign_key);
  s->sign_key = nullptr;
}

// Frees the state with whatever is pending: the poll timeout is cancelled
// and a signature in progress is abandoned, so neither runs afterwards.
void FreeState(PubKeyState* s) {
  if (s->poll_pending) ssh_cancel_timeouts(PollExternalKeys, s);
  if (s->sign_op) ssh_operation_abort(s->sign_op);
  s->sign_op = nullptr;
  WipeSignData(s);
  delete s;
}

void ClearSlot(PubKeyState* s) {
  if (s->state_slot && *s->state_slot == s) *s->state_slot = nullptr;
}

// Ends the attempt with a result: the slot is cleared and the state freed
// before the layer hears of it.
void Finish(PubKeyState* s, AuthMethodResult result) {
  SshAuthCompletionProc completion = s->completion;
  void* completion_ctx = s->completion_ctx;
  std::string user = s->user;
  ClearSlot(s);
  FreeState(s);
  completion(result, user.c_str(), nullptr, completion_ctx);
}

void Send(PubKeyState* s, SshBuffer data) {
  s->completion(SSH_AUTH_RESULT_SEND_REQUEST_ALL, s->user.c_str(), data, s->completion_ctx);
}

// Runs one prompt or box with the bookkeeping that lets an abort or a
// disconnect happen meanwhile.  false when the attempt is over: the state
// is then freed already when it was aborted.
bool RunPrompt(PubKeyState* s, const std::function<void()>& prompt) {
  switch (SshAuthRunPrompt(s->client, &s->prompt, nullptr, prompt)) {
    case SshAuthPromptEnd::kGoOn:
      return true;
    case SshAuthPromptEnd::kAborted:
      SSH_DEBUG(4, ("prompt returned after the attempt was aborted"));
      if (s->prompt.open == 0) FreeState(s);
      return false;
    case SshAuthPromptEnd::kDisconnected:
      SSH_DEBUG(4, ("prompt returned after the connection went"));
      return false;
  }
  return false;
}

bool ShowError(PubKeyState* s, int code, const std::string& text) {
  SshAuthPubKeyClient* c = s->client;
  if (!c->show_public_key_error) return true;
  return RunPrompt(s, [&] { c->show_public_key_error(code, text.c_str(), c->callback_context); });
}

// ---------------------------------------------------------------------------
// Candidates

void AddCandidate(PubKeyState* s, PubKeySource source, bool is_plain_key, const void* blob,
                  size_t len, const char* type, const std::string& path,
                  SshPrivateKey private_key) {
  Candidate c;
  c.is_plain_key = is_plain_key;
  c.source = source;
  c.blob.assign(static_cast<const char*>(blob), len);
  c.type_name = type;
  c.path = path;
  c.private_key = private_key;
  s->candidates.push_back(std::move(c));
}

bool AddKeyFile(PubKeyState* s, const std::string& path) {
  std::string pub = path + ".pub";
  unsigned char* blob = nullptr;
  size_t len = 0;
  SshKeyBlobMagic kind = ssh_key_blob_read(s->client->user_data, pub.c_str(), 1, nullptr, &blob,
                                           &len, 0);
  if (kind != SSH_KEY_MAGIC_PUBLIC) {
    ssh_xfree(blob);
    return ShowError(s, kPubKeyErrorReadPublic, pub);
  }
  char* type = ssh_pubkeyblob_type(blob, len);
  if (!type) {
    ssh_xfree(blob);
    return ShowError(s, kPubKeyErrorUsePublic, pub);
  }
  AddCandidate(s, kSourceFile, true, blob, len, type, path, nullptr);
  ssh_xfree(type);
  ssh_xfree(blob);
  return true;
}

// The paths of the identity list's entries of one kind (0 key files, 1
// the keys beside certificates), listed anew.
std::vector<std::string> ListedPaths(PubKeyState* s, int kind) {
  SshAuthPubKeyClient* c = s->client;
  UserKeyFileEntry* list = c->list_key_files ? c->list_key_files(c->callback_context) : nullptr;
  std::vector<std::string> paths;
  for (UserKeyFileEntry* e = list; e && e->path; ++e)
    if (e->kind == kind) paths.push_back(e->path);
  ssh_user_key_file_list_free(list);
  return paths;
}

// Digit 1: the key files of the identity list.  false when the attempt is
// over (an error box saw an abort).
bool AddKeyFiles(PubKeyState* s) {
  for (const std::string& path : ListedPaths(s, 0)) {
    SSH_DEBUG(4, ("adding keyfile \"%s\" to candidates", path.c_str()));
    if (!AddKeyFile(s, path)) return false;
  }
  return true;
}

// A certificate file's bytes: its Base64 body, else the raw DER; each is
// taken only when it decodes as a certificate.
bool ReadCertificate(const std::string& path, std::string* der, SshPublicKey* key,
                     char** type) {
  for (int raw = 0; raw < 2; ++raw) {
    unsigned char* data = nullptr;
    size_t len = 0;
    int read = raw ? ssh_read_file(path.c_str(), &data, &len)
                   : ssh_read_file_base64(path.c_str(), &data, &len);
    bool decoded = read && ssh_pki_decode_x509cert(data, len, key, type);
    if (decoded) der->assign(reinterpret_cast<const char*>(data), len);
    ssh_xfree(data);
    if (decoded) return true;
  }
  return false;
}

// The certificate of a UserCertificates pair: "path.crt" (or the pair's
// "path.cer"), signed with the key file path itself.
void AddCertFile(PubKeyState* s, const std::string& path) {
  std::string cert_path = path + ".crt";
  const std::string cer_path = path + ".cer";
  if (!ssh_userfile_stat(cert_path.c_str(), nullptr) && ssh_userfile_stat(cer_path.c_str(), nullptr))
    cert_path = cer_path;
  std::string der;
  SshPublicKey key = nullptr;
  char* type = nullptr;
  if (!ReadCertificate(cert_path, &der, &key, &type)) {
    ssh_warning("Could not read and decode certificate %s", cert_path.c_str());
    return;
  }
  SSH_DEBUG(4, ("Certificate %s read and decoded successfully", cert_path.c_str()));
  const char* scheme = nullptr;
  if (ssh_public_key_get_info(key, SSH_PKF_SIGN, &scheme, SSH_PKF_END) != SSH_CRYPTO_OK)
    scheme = nullptr;
  AddCandidate(s, kSourceFile, false, der.data(), der.size(), type, path, nullptr);
  if (scheme) s->candidates.back().scheme = scheme;
  ssh_public_key_free(key);
  ssh_xfree(type);
}

// Digit 3: the certificates of the identity list.
void AddCertFiles(PubKeyState* s) {
  for (const std::string& path : ListedPaths(s, 1)) {
    SSH_DEBUG(4, ("adding keyfile \"%s\" to candidates (cert)", path.c_str()));
    AddCertFile(s, path);
  }
}

void AddExternalKeys(PubKeyState* s, int digit) {
  SshExternalKeyProvider* ek = s->client->ek_handle;
  bool want_agent = digit == 0 || digit == 2;
  if (digit == 0 || digit == 4) {
    SshPublicKey public_key = nullptr;
    SshPrivateKey private_key = nullptr;
    for (unsigned int i = 0; ek->GetKeyPair(i, &public_key, &private_key); ++i) {
      if (ek->IsAgentKeyPath(ek->KeyPathOf(private_key)) != want_agent) continue;
      unsigned char* blob = nullptr;
      size_t len = ssh_encode_pubkeyblob(public_key, &blob);
      char* type = len ? ssh_pubkeyblob_type(blob, len) : nullptr;
      if (type) AddCandidate(s, kSourceExternal, true, blob, len, type, "", private_key);
      ssh_xfree(type);
      ssh_xfree(blob);
    }
    return;
  }
  std::string certificate, key_path;
  SshPrivateKey private_key = nullptr;
  for (unsigned int i = 0; ek->GetCertificate(i, &certificate, &private_key, &key_path); ++i) {
    if (ek->IsAgentKeyPath(key_path) != want_agent) continue;
    char* type = nullptr;
    if (!ssh_pki_decode_x509cert(reinterpret_cast<const unsigned char*>(certificate.data()),
                                 certificate.size(), nullptr, &type)) {
      ssh_warning("Could not get public key algorithm from certificate");
      continue;
    }
    AddCandidate(s, kSourceExternal, false, certificate.data(), certificate.size(), type, "",
                 private_key);
    ssh_xfree(type);
  }
}

// Digits 0, 2, 4 and 5.  true when the source is done; false when a poll
// was scheduled.
bool WaitExternalKeys(PubKeyState* s, int digit) {
  SSH_DEBUG(4, ("Waiting for external keys. %u seconds gone.", s->ek_wait_seconds));
  SshExternalKeyProvider* ek = s->client->ek_handle;
  if (!ek || s->ek_wait_seconds > kMaxEkWaitSeconds) return true;
  if (ek->WaitingForKeys()) {
    s->ek_wait_seconds++;
    s->poll_pending = true;
    ssh_register_timeout(1, 0, PollExternalKeys, s);
    return false;
  }
  AddExternalKeys(s, digit);
  return true;
}

void TryNext(PubKeyState* s);

// Collects the sources from source_pos on, then starts trying.  Returns
// early when a source suspends (a poll) or the attempt is over.
void NextSource(PubKeyState* s) {
  for (; s->source_pos < kNumSources && s->sources[s->source_pos] != -1; s->source_pos++) {
    int digit = s->sources[s->source_pos];
    switch (digit) {
      case 0:
      case 2:
      case 4:
      case 5:
        if (!WaitExternalKeys(s, digit)) return;
        break;
      case 1:
        if (!AddKeyFiles(s)) return;
        break;
      case 3:
        AddCertFiles(s);
        break;
      case 6:
        // The system store is reached through the CryptoAPI entry points;
        // where they are missing the source adds nothing.
        if (!IsCryptoApiAvailable())
          SSH_DEBUG(4, ("CryptoAPI not loaded; no system-provided certificates"));
        break;
      default:
        SSH_DEBUG(2, ("unknown key source %d skipped", digit));
        break;
    }
  }
  s->count = static_cast<unsigned int>(s->candidates.size());
  SSH_DEBUG(3, ("Trying %u key candidates.", s->count));
  s->current = 0;
  TryNext(s);
}

void PollExternalKeys(void* context) {
  PubKeyState* s = static_cast<PubKeyState*>(context);
  s->poll_pending = false;
  if (!WaitExternalKeys(s, s->sources[s->source_pos])) return;
  s->source_pos++;
  NextSource(s);
}

// ---------------------------------------------------------------------------
// Queries and signatures

void TryNext(PubKeyState* s) {
  s->client->auth_key_path.clear();
  if (!s->cancelled && s->count > 0 && s->declined < s->count && s->current < s->count) {
    const Candidate& c = s->candidates[s->current];
    std::string algorithm = AlgorithmName(s, c);
    SSH_DEBUG(4, ("offering %s key %u", algorithm.c_str(), s->current));
    sshwire::Writer w;
    w.Boolean(false);
    if (!Compat(s).pk_draft) w.String(algorithm);
    Send(s, w.String(c.blob).buffer());
    return;
  }
  if (!s->cancelled) SSH_DEBUG(3, ("All keys declined by server, disabling method."));
  Finish(s, s->cancelled ? SSH_AUTH_RESULT_CANCEL : SSH_AUTH_RESULT_DISABLE);
}

void SignComplete(PubKeyState* s, bool signed_ok, const unsigned char* signature,
                  size_t signature_len) {
  if (s->signature_sent) {
    SSH_DEBUG(4, ("signature sent already, doing nothing"));
    return;
  }
  if (!signed_ok) {
    s->current++;
    TryNext(s);
    return;
  }
  const Candidate& c = s->candidates[s->sign_candidate];
  const SshTransportCompatFlagsStruct& compat = Compat(s);
  std::string algorithm = AlgorithmName(s, c);
  sshwire::Writer w;
  {
    sshwire::Writer field;  // wiped as it goes
    if (compat.bare_signature)
      field.Raw(signature, signature_len);
    else
      field.String(algorithm).String(signature, signature_len);
    SSH_DEBUG_HEXDUMP(7, ("auth_pubkey_sign_complete: signature:"), field.data(), field.size());
    w.Boolean(true);
    if (!compat.pk_draft) w.String(algorithm);
    w.String(c.blob).String(field.data(), field.size());
  }
  s->signature_sent = true;
  Send(s, w.buffer());
}

// The file's private key: the empty passphrase first, then up to three
// answers of the prompt.  NULL when there is none; *step tells whether the
// attempt goes on.
SshPrivateKey ReadPrivateKey(PubKeyState* s, const std::string& path, Step* step) {
  *step = Step::kDone;
  SshAuthPubKeyClient* client = s->client;
  if (client->read_ahead) {
    // Decoded while the key exchange ran, from the bytes the file holds now.
    if (SshPrivateKey ahead = client->read_ahead->Take(path)) return ahead;
  }
  SshPrivateKey key = nullptr;
  char* comment = nullptr;
  int rc = ssh_privkey_read(client->user_data, path.c_str(), "", &comment, &key);
  if (rc == 0) {
    ssh_xfree(comment);
    return key;
  }
  if (rc == 1) {
    ssh_warning("Could not read private key %s", path.c_str());
    ssh_xfree(comment);
    return nullptr;
  }
  std::string key_comment = comment ? comment : "";
  ssh_xfree(comment);
  for (int tries = 1; tries <= kPassphraseTries; ++tries) {
    char* answer = nullptr;
    if (!RunPrompt(s, [&] {
          if (client->ask_passphrase)
            client->ask_passphrase(path.c_str(), key_comment.c_str(), &answer,
                                   client->callback_context);
        })) {
      if (answer) ssh_xfree_secret(answer);
      *step = Step::kStop;
      return nullptr;
    }
    if (!answer) {
      SSH_DEBUG(3, ("passphrase prompt cancelled"));
      s->cancelled = true;
      if (client->set_report_errors) client->set_report_errors(0);
      return nullptr;
    }
    if (!*answer) {
      ssh_xfree_secret(answer);
      SSH_DEBUG(3, ("key %s skipped", path.c_str()));
      return nullptr;
    }
    comment = nullptr;
    rc = ssh_privkey_read(client->user_data, path.c_str(), answer, &comment, &key);
    ssh_xfree_secret(answer);
    ssh_xfree(comment);
    if (rc == 0) return key;
    if (rc == 1) {
      SSH_DEBUG(1, ("private key file `%s' is unreadable", path.c_str()));
      return nullptr;
    }
    SSH_DEBUG(2, ("Error reading private key. Wrong passphrase?"));
    if (!ShowError(s, kPubKeyErrorWrongPassphrase, path)) {
      *step = Step::kStop;
      return nullptr;
    }
  }
  return nullptr;
}

// Builds the data to sign for the current candidate and starts its
// signature.  kMoveOn: the candidate cannot be signed and the caller goes
// to the next one; kStop: the attempt is over or was handed on.
Step SendSignature(PubKeyState* s, const unsigned char* session_id, size_t session_id_len) {
  SSH_DEBUG(4, ("Constructing and sending signature in publickey authentication."));
  const SshTransportCompatFlagsStruct& compat = Compat(s);
  Candidate& c = s->candidates[s->current];
  sshwire::Writer w;
  if (compat.raw_session_id)
    w.Raw(session_id, session_id_len);
  else
    w.String(session_id, session_id_len);
  w.Byte(SSH_MSG_USERAUTH_REQUEST)
      .String(s->user)
      .String(compat.sign_userauth_service ? "ssh-userauth" : "ssh-connection");
  if (!compat.pk_draft) w.String("publickey");
  w.Boolean(true);
  if (!compat.pk_draft) w.String(AlgorithmName(s, c));
  w.String(c.blob);
  WipeSignData(s);
  s->sign_data_len = w.size();
  s->sign_data = static_cast<unsigned char*>(ssh_xmemdup(w.data(), w.size()));
  s->sign_candidate = s->current;

  SshPrivateKey key = nullptr;
  if (c.source == kSourceExternal) {
    if (IsRsaType(c.type_name) && !SelectRsaScheme(s, c, c.private_key))
      SSH_DEBUG(2, ("Changing private key scheme failed."));
    SSH_DEBUG(4, ("asking external key provider to sign..."));
    key = c.private_key;
  } else if (c.source == kSourceFile) {
    SSH_DEBUG(4, ("reading private key %s", c.path.c_str()));
    Step step;
    SshPrivateKey read = ReadPrivateKey(s, c.path, &step);
    // After a prompt the state may be gone: touch nothing then.
    if (step == Step::kStop) return Step::kStop;
    s->sign_key = read;
    if (s->sign_key && !c.scheme.empty()) ssh_private_key_select_scheme(s->sign_key, c.scheme.c_str());
    if (s->sign_key && IsRsaType(c.type_name) && !SelectRsaScheme(s, c, s->sign_key)) {
      SSH_DEBUG(2, ("Changing private key scheme failed."));
      ssh_private_key_free(s->sign_key);
      s->sign_key = nullptr;
    }
    key = s->sign_key;
  } else {
    // Agent and system-store candidates are never made here.
    SSH_DEBUG(1, ("ssh_client_auth_pubkey_send_signature: bad type %d", c.source));
  }
  if (!key) {
    WipeSignData(s);
    if (s->cancelled || s->current + 1 < s->count) return Step::kMoveOn;
    SignComplete(s, false, nullptr, 0);
    return Step::kStop;
  }
  SSH_DEBUG_HEXDUMP(5, ("auth_pubkey_send_signature: signing:"), s->sign_data, s->sign_data_len);
  if (c.source == kSourceExternal)
    s->sign_op = s->client->ek_handle->SignAsync(key, s->sign_data, s->sign_data_len, SignDone, s);
  else
    s->sign_op = ssh_private_key_sign_async(key, s->sign_data, s->sign_data_len, SignDone, s);
  return Step::kStop;
}

void SignDone(SshCryptoStatus status, const unsigned char* signature, size_t signature_len,
              void* context) {
  PubKeyState* s = static_cast<PubKeyState*>(context);
  s->sign_op = nullptr;
  const Candidate& c = s->candidates[s->sign_candidate];
  if (status == SSH_CRYPTO_OK) {
    if (c.source == kSourceExternal)
      s->client->auth_key_path = s->client->ek_handle->KeyPathOf(c.private_key);
    SignComplete(s, true, signature, signature_len);
    WipeSignData(s);
    return;
  }
  SSH_DEBUG(2, ("Private key operation failed: %s (%s)", c.path.c_str(),
                ssh_crypto_status_message(status)));
  WipeSignData(s);
  bool report = true;
  std::string name = c.path;
  if (c.source == kSourceExternal) {
    SshExternalKeyProvider* ek = s->client->ek_handle;
    std::string key_path = ek->KeyPathOf(c.private_key);
    name = ek->LabelOf(c.private_key);
    if (name.empty()) name = key_path;
    if (name.empty()) name = "Unknown external key";
    // A key whose token went away is not worth a box.
    if (!key_path.empty() && !ek->PrivateKeyAvailable(key_path)) report = false;
  }
  if (report && !ShowError(s, kPubKeyErrorSigningFailed, name)) return;
  SignComplete(s, false, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Operations

void Start(const char* user, void** state_slot, SshAuthCompletionProc completion,
           void* completion_ctx, SshAuthPubKeyClient* client) {
  SSH_DEBUG(4, ("Starting pubkey auth..."));
  PubKeyState* s = new PubKeyState;
  s->completion = completion;
  s->completion_ctx = completion_ctx;
  s->state_slot = state_slot;
  s->user = user ? user : "";
  s->client = client;
  *state_slot = s;
  // The method never lists an agent's keys directly: agent keys come
  // through the external-key layer.
  SSH_DEBUG(4, ("Agent is not running."));
  for (int i = 0; i < kNumSources; ++i) {
    int digit = client->get_pub_key_method ? client->get_pub_key_method(i, client->callback_context)
                                           : -1;
    s->sources[i] = digit;
    if (digit == -1) break;
  }
  s->source_pos = 0;
  NextSource(s);
}

void Continue(PubKeyState* s, unsigned int reply_type, SshBuffer reply,
              const unsigned char* session_id, size_t session_id_len) {
  switch (reply_type) {
    case SSH_MSG_USERAUTH_PK_OK: {
      Step step = SendSignature(s, session_id, session_id_len);
      if (step != Step::kMoveOn) return;
      s->current++;
      TryNext(s);
      return;
    }
    case SSH_MSG_USERAUTH_FAILURE: {
      if (s->signature_sent) {
        // The methods that can go on, then whether this one succeeded.
        sshwire::Reader r(reply ? ssh_buffer_ptr(reply) : nullptr,
                          reply ? ssh_buffer_len(reply) : 0);
        bool partial = false;
        if (r.String(nullptr) && r.Boolean(&partial) && partial) {
          SSH_DEBUG(3, ("Public key authentication was successful (partial success)."));
          ClearSlot(s);
          FreeState(s);
          return;
        }
        SSH_DEBUG(3, ("Server rejected the signature."));
        s->signature_sent = false;
      }
      s->declined++;
      s->current++;
      TryNext(s);
      return;
    }
    case SSH_MSG_USERAUTH_SUCCESS:
      if (!s->signature_sent)
        ssh_warning("ssh_client_auth_pubkey: server gave success without receiving a valid "
                    "signature (?).");
      SSH_DEBUG(3, ("Public key authentication was successful."));
      ClearSlot(s);
      FreeState(s);
      return;
    default:
      SSH_DEBUG(2, ("unexpected reply %u to publickey", reply_type));
      Finish(s, SSH_AUTH_RESULT_NO_ACTION);
      return;
  }
}

}  // namespace

extern "C" void ssh_client_auth_pubkey(AuthMethodOp op, const char* user,
                                       unsigned int reply_type, SshBuffer reply,
                                       const unsigned char* session_id, size_t session_id_len,
                                       void** state_slot, SshAuthCompletionProc completion,
                                       void* completion_ctx, void* client) {
  SshAuthPubKeyClient* c = ClientOf(client);
  switch (op) {
    case SSH_AUTH_OP_START:
      if (*state_slot) {
        SSH_DEBUG(1, ("publickey started while an attempt is in progress"));
        completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
        return;
      }
      Start(user, state_slot, completion, completion_ctx, c);
      return;
    case SSH_AUTH_OP_START_NONINTERACTIVE:
      completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
      return;
    case SSH_AUTH_OP_CONTINUE: {
      PubKeyState* s = static_cast<PubKeyState*>(*state_slot);
      if (!s) {
        SSH_DEBUG(2, ("publickey reply without an attempt"));
        completion(SSH_AUTH_RESULT_NO_ACTION, user, nullptr, completion_ctx);
        return;
      }
      s->completion = completion;
      s->completion_ctx = completion_ctx;
      s->state_slot = state_slot;
      s->user = user ? user : "";
      s->client = c;
      Continue(s, reply_type, reply, session_id, session_id_len);
      return;
    }
    case SSH_AUTH_OP_ABORT: {
      PubKeyState* s = static_cast<PubKeyState*>(*state_slot);
      *state_slot = nullptr;
      if (!s) return;
      if (s->prompt.AbortIfOpen()) {
        // Freed by the code around the open prompt once it returns.
        s->state_slot = nullptr;
        return;
      }
      FreeState(s);
      return;
    }
  }
  ssh_fatal("ssh_client_auth_pubkey: unknown op %d", static_cast<int>(op));
}
