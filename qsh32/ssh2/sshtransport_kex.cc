// The SSH2 transport's key exchange, client and server role: the KEXINIT
// exchange and the negotiation, the steps of each method (Diffie-Hellman
// with a fixed group or an exchanged one, Curve25519), the exchange hash,
// key derivation, the host-key check, NEWKEYS and the report of the
// result to the layer above.  The stateless pieces (encoding, parsing,
// negotiation rules) are in sshtranskex.cc.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshcurve25519.h"
#include "qsh32/crypto/sshdh.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/ssh2/sshtranskex.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/ssh2/sshtransport_internal.h"
#include "qsh32/util/sshwire.h"

// Drives a key exchange as a state machine kept in the Transport's step field. StartKex or the
// peer's KEXINIT begins it, Negotiated picks the algorithms, and OnKexMessage then passes method
// messages to the handler that fits the current step. ComputeSecret leaves fresh keys in next_out
// and next_in; SendNewKeys puts the outgoing ones to use and OnNewKeys the incoming ones, after
// which KexDone clears the state and reports upward. KexFailed, ProtocolError and Disconnect end
// the connection, so callers return straight after them.
#define SSH_DEBUG_MODULE "Ssh2Transport"

using namespace ssh2kex;

namespace ssh2transport {

namespace {

const char* StepName(KexStep step) {
  switch (step) {
    case KexStep::kIdle: return "idle";
    case KexStep::kWaitKexInit: return "wait-kexinit";
    case KexStep::kClientWaitDhReply: return "client-wait-dh-reply";
    case KexStep::kClientWaitGexGroup: return "client-wait-gex-group";
    case KexStep::kClientWaitGexReply: return "client-wait-gex-reply";
    case KexStep::kClientCheckHostKey: return "client-check-host-key";
    case KexStep::kServerWaitDhInit: return "server-wait-dh-init";
    case KexStep::kServerWaitGexRequest: return "server-wait-gex-request";
    case KexStep::kServerWaitGexInit: return "server-wait-gex-init";
    case KexStep::kWaitNewKeys: return "wait-newkeys";
  }
  return "?";
}

}  // namespace

// Brings the record back to idle, so that another exchange can start from it. Freeing dh and
// setting it to null matters beyond the memory: MakeOwnValue takes a non-null dh to be the group
// of the running exchange, so a leftover one would be used in place of the method's own group. The
// negotiated names in chosen, first_kex_done and kex_sending are left as they are.
void ResetKex(Transport* t) {
  t->step = KexStep::kIdle;
  t->sent_kexinit = t->got_kexinit = false;
  t->ignore_next_kex_packet = false;
  t->our_kexinit.clear();
  t->peer_kexinit.clear();
  if (t->dh) ssh_dh_free(t->dh);
  t->dh = nullptr;
  if (t->x25519) ssh_x25519_free(t->x25519);
  t->x25519 = nullptr;
  ssh_wipe_vector(&t->e);
  ssh_wipe_vector(&t->f);
  t->host_key_blob.clear();
  t->next_in.Wipe();
  t->next_out.Wipe();
}

namespace {

void SetStep(Transport* t, KexStep step) {
  SSH_DEBUG(5, ("key exchange: %s -> %s", StepName(t->step), StepName(step)));
  t->step = step;
}

// The callback is foreign code that may end the connection, so both callers look at dead and phase
// again before they go on.
void NotifyRekey(Transport* t) {
  SSH_DEBUG(3, ("re-exchange begins"));
  if (t->rekey_notify) t->rekey_notify(t->rekey_notify_context);
}

// Sends our KEXINIT with the lists of proposal.  A client's first one
// also asks for the server's extensions (RFC 8308), among them the
// signature algorithms it accepts for user keys.
void SendKexInit(Transport* t, const KexInit& proposal) {
  // Works on a copy, because the extension marker below must not get into the caller's lists.
  // Negotiated reads this copy later as our side of the negotiation.
  t->our_proposal = proposal;
  std::string& kex = t->our_proposal.lists[kKex];
  // The marker is appended as one more name: "a,b" becomes "a,b,ext-info-c", while an empty list
  // gets no leading comma. Rekeys leave it out.
  if (Client(t) && !t->first_kex_done)
    kex += (kex.empty() ? "" : ",") + std::string(kExtInfoClient);
  // The encoded bytes are kept because ExchangeHash must feed in the very payload the peer
  // received.
  t->our_kexinit = EncodeKexInit(t->our_proposal);
  t->sent_kexinit = true;
  t->kex_sending = true;
  SendPayload(t, t->our_kexinit.data(), t->our_kexinit.size());
}

void StartClientKex(Transport* t);

// Both KEXINITs are known: choose the algorithms and start the method.
void Negotiated(Transport* t) {
  // Sorted by role and not by who sent first, since SSH gives the client's order preference: with
  // client "a,b" and server "b,a" the choice is a. Both ends must reach the same result
  // independently.
  const KexInit& client = Client(t) ? t->our_proposal : t->peer_proposal;
  const KexInit& server = Client(t) ? t->peer_proposal : t->our_proposal;
  std::string failure;
  if (!Negotiate(client, server, &t->chosen, &failure)) {
    KexFailed(t, failure.c_str());
    return;
  }
  // Must be set before StartClientKex or any method message is handled, as the functions for the
  // public values and the hash all read it.
  t->method = FindKexMethod(t->chosen.kex);
  // Commas are put around both the list and the name so that a whole name has to match:
  // ",x,ext-info-c," contains ",ext-info-c,", but a longer name that merely starts the same way
  // does not.
  if (t->server && !t->first_kex_done)
    t->peer_wants_ext_info =
        ("," + client.lists[kKex] + ",").find(std::string(",") + kExtInfoClient + ",") !=
        std::string::npos;
  SSH_DEBUG(3, ("negotiated %s, %s, %s/%s, %s/%s, %s/%s", t->chosen.kex, t->chosen.host_key,
                t->chosen.names[0], t->chosen.names[1], t->chosen.names[2], t->chosen.names[3],
                t->chosen.names[4], t->chosen.names[5]));
  // A peer may send its first method message along with its KEXINIT, betting on the outcome. If
  // the bet was right, the message is handled like any other; if not, OnKexMessage has to drop it,
  // or it would count as an unexpected message and end the connection.
  if (t->peer_proposal.first_kex_packet_follows && !GuessIsRight(t->peer_proposal, t->chosen)) {
    SSH_DEBUG(3, ("the peer guessed wrong; its next key exchange packet is ignored"));
    t->ignore_next_kex_packet = true;
  }
  if (Client(t)) {
    StartClientKex(t);
    return;
  }
  // Compares the key's own algorithm, not the signature form: a choice of rsa-sha2-256 is served
  // by an "ssh-rsa" key. ServerOnInit looks the key up again and uses it without a test, so it
  // depends on this check.
  bool have_key = false;
  for (const auto& k : t->host_keys)
    have_key = have_key || k.algorithm == HostKeyAlgorithmOfKey(t->chosen.host_key);
  if (!have_key) {
    KexFailed(t, "No host key for the negotiated algorithm");
    return;
  }
  SetStep(t, IsGroupExchange(t->chosen.kex) ? KexStep::kServerWaitGexRequest
                                            : KexStep::kServerWaitDhInit);
}

}  // namespace

// Starts a key exchange from this side; the lists are the configured ones
// or, for a rekey request, the names it carries.
void StartKex(Transport* t, const KexInit& proposal) {
  // A request made while an exchange is already running is dropped, not queued.
  if (t->phase != Phase::kOpen || t->step != KexStep::kIdle) return;
  if (t->first_kex_done) {
    NotifyRekey(t);
    if (t->dead || t->phase != Phase::kOpen) return;
  }
  SendKexInit(t, proposal);
  SetStep(t, KexStep::kWaitKexInit);
}

// Serves both orders of events. If we began, our KEXINIT is already out and what remains is to
// negotiate; if the peer began, ours is sent first with the configured lists. A second KEXINIT
// before ResetKex has cleared got_kexinit is a protocol error.
void OnKexInit(Transport* t, const unsigned char* payload, size_t len) {
  if (t->got_kexinit) {
    ProtocolError(t, "KEXINIT received during a key exchange");
    return;
  }
  if (!ParseKexInit(payload, len, &t->peer_proposal)) {
    ProtocolError(t, "Malformed KEXINIT");
    return;
  }
  // Copied whole, message number included, because that is the form the exchange hash covers.
  t->peer_kexinit.assign(payload, payload + len);
  t->got_kexinit = true;
  if (!t->sent_kexinit) {
    if (t->first_kex_done) {
      NotifyRekey(t);
      if (t->dead || t->phase != Phase::kOpen) return;
    }
    SendKexInit(t, t->proposal);
  }
  Negotiated(t);
}

namespace {

// Writes a public value of the method as it travels: X25519 points as
// strings (RFC 8731), Diffie-Hellman numbers as mpints.
sshwire::Writer& WriteValue(const Transport* t, sshwire::Writer& w,
                            const std::vector<unsigned char>& value) {
  if (t->method->kind == KexKind::kCurve25519) return w.String(value.data(), value.size());
  return w.MpInt(value.data(), value.size());
}

// Reads a public value of the method, as WriteValue writes it.
bool ReadValue(const Transport* t, sshwire::Reader& r, std::vector<unsigned char>* value) {
  // View yields a pointer into the message, so the bytes are copied out for use after the payload
  // is gone.
  if (t->method->kind != KexKind::kCurve25519) return r.MpInt(value);
  const unsigned char* p;
  size_t n;
  if (!r.View(&p, &n)) return false;
  value->assign(p, p + n);
  return true;
}

// Our public value of the method: an X25519 point, or a Diffie-Hellman
// number of the method's fixed group or of the exchanged one (t->dh).
// false after a failure (the connection is then closing).
bool MakeOwnValue(Transport* t, std::vector<unsigned char>* value) {
  // The private half stays in t->x25519 or t->dh until ComputeSecret needs it; ResetKex frees it.
  if (t->method->kind == KexKind::kCurve25519) {
    unsigned char pub[SSH_X25519_KEY_LENGTH];
    if (ssh_x25519_generate(&t->x25519, pub) != SSH_CRYPTO_OK) {
      KexFailed(t, "Curve25519 setup failed");
      return false;
    }
    value->assign(pub, pub + sizeof pub);
    return true;
  }
  unsigned char* pub = nullptr;
  size_t pub_len = 0;
  // In a group exchange t->dh already holds the agreed group and the allocation is skipped. With a
  // fixed group it is null here and the method's group is set up. The key pair is generated only
  // once a group exists.
  if ((!t->dh && ssh_dh_allocate_group(t->method->group, &t->dh) != SSH_CRYPTO_OK) ||
      ssh_dh_generate(t->dh, &pub, &pub_len) != SSH_CRYPTO_OK) {
    KexFailed(t, "Diffie-Hellman setup failed");
    return false;
  }
  value->assign(pub, pub + pub_len);
  ssh_xfree(pub);
  return true;
}

// A fixed method can send its public value at once. A group exchange needs an extra round trip,
// since the client cannot compute its value before the server has named the group.
void StartClientKex(Transport* t) {
  if (IsGroupExchange(t->chosen.kex)) {
    // The sizes are noted as sent, because ClientOnGexGroup checks the answer against them and
    // ExchangeHash includes them.
    t->req_min = t->gex_min;
    t->req_n = t->gex_n;
    t->req_max = t->gex_max;
    t->gex_old_request = false;
    SendFields(t, sshwire::Writer()
                      .Byte(kMsgKexGexRequest)
                      .Uint32(t->req_min)
                      .Uint32(t->req_n)
                      .Uint32(t->req_max));
    SetStep(t, KexStep::kClientWaitGexGroup);
    return;
  }
  if (!MakeOwnValue(t, &t->e)) return;
  sshwire::Writer init;
  SendFields(t, WriteValue(t, init.Byte(kMsgKexDhInit), t->e));
  SetStep(t, KexStep::kClientWaitDhReply);
}

// The exchange hash H of this key exchange.
std::vector<unsigned char> ExchangeHash(Transport* t, const unsigned char* k, size_t k_len) {
  // Both ends must hash identical bytes, so each item is picked by role: what is ours on the
  // client is the remote one on the server. The order is fixed by the protocol: versions,
  // KEXINITs, host key, group data if there is any, e, f and K.
  const std::string& v_c = Client(t) ? t->our_version : t->ctx->remote_version;
  const std::string& v_s = Client(t) ? t->ctx->remote_version : t->our_version;
  const std::vector<unsigned char>& i_c = Client(t) ? t->our_kexinit : t->peer_kexinit;
  const std::vector<unsigned char>& i_s = Client(t) ? t->peer_kexinit : t->our_kexinit;
  sshwire::Writer w;  // holds K: wiped when it goes
  w.String(v_c).String(v_s).String(i_c.data(), i_c.size()).String(i_s.data(), i_s.size());
  w.String(t->host_key_blob.data(), t->host_key_blob.size());
  if (IsGroupExchange(t->chosen.kex)) {
    unsigned char *p = nullptr, *g = nullptr;
    size_t p_len = 0, g_len = 0;
    ssh_dh_get_group(t->dh, &p, &p_len, &g, &g_len);
    // The hash covers the request as it travelled: one number for the old form, three for the full
    // one.
    if (t->gex_old_request)
      w.Uint32(t->req_n);
    else
      w.Uint32(t->req_min).Uint32(t->req_n).Uint32(t->req_max);
    w.MpInt(p, p_len).MpInt(g, g_len);
    ssh_xfree(p);
    ssh_xfree(g);
  }
  // The inner call runs first, so e goes in before f. In both roles e is the client's value and f
  // the server's.
  WriteValue(t, WriteValue(t, w, t->e), t->f).MpInt(k, k_len);
  unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
  ssh_hash_of_buffer(t->method->hash, w.data(), w.size(), digest);
  // The buffer has room for the largest digest; the result is cut to the real length, for example
  // 32 bytes with SHA-256.
  return std::vector<unsigned char>(digest, digest + ssh_hash_digest_length(t->method->hash));
}

// Derives the keys of both directions from K and H (the first H becomes
// the session id).
void DeriveKeys(Transport* t, const unsigned char* k, size_t k_len,
                const std::vector<unsigned char>& h) {
  if (t->ctx->session_id.empty()) t->ctx->session_id = h;
  // On a rekey this is still the H of the first exchange while h is the new one, so the derivation
  // takes both.
  const std::vector<unsigned char>& sid = t->ctx->session_id;
  DirectionKeys c2s, s2c;
  // The names come in KEXINIT order: cipher, MAC, compression, each as client-to-server and then
  // server-to-client.
  c2s.cipher = t->chosen.names[0];
  s2c.cipher = t->chosen.names[1];
  c2s.mac = t->chosen.names[2];
  s2c.mac = t->chosen.names[3];
  c2s.compression = t->chosen.names[4];
  s2c.compression = t->chosen.names[5];
  // The letters are those of RFC 4253: A and B for the IVs, C and D for the cipher keys, E and F
  // for the MAC keys. Both roles derive the same six values, and the role decides merely which set
  // is outgoing.
  struct Want {
    DirectionKeys* keys;
    char iv, key, mac;
  } wants[] = {{&c2s, 'A', 'C', 'E'}, {&s2c, 'B', 'D', 'F'}};
  auto derive = [&](char letter, size_t need) {
    return DeriveKey(t->method->hash, k, k_len, h.data(), h.size(), letter, sid.data(),
                     sid.size(), need);
  };
  for (const auto& w : wants) {
    DirectionKeys* d = w.keys;
    d->iv = derive(w.iv, ssh_cipher_get_iv_length(d->cipher));
    d->key = derive(w.key, ssh_cipher_get_key_length(d->cipher));
    d->mac_key = derive(w.mac, ssh_mac_get_key_length(d->mac));
    // InstallKeys passes the vector sizes as key lengths, so both keys must have exactly the
    // length their algorithm takes.
    d->key.resize(ssh_cipher_get_key_length(d->cipher));
    d->mac_key.resize(ssh_mac_get_key_length(d->mac));
  }
  // Old contents are wiped before the assignment, which could otherwise release their memory
  // uncleared. The new sets are copied, not moved, so the local ones still hold keys and are wiped
  // as well.
  t->next_out.Wipe();
  t->next_in.Wipe();
  t->next_out = Client(t) ? c2s : s2c;
  t->next_in = Client(t) ? s2c : c2s;
  c2s.Wipe();
  s2c.Wipe();
}

// Wipes the pending keys whether or not the codec took them, so one derivation serves for one
// installation per direction.
bool InstallKeys(Transport* t, bool outgoing) {
  DirectionKeys* d = outgoing ? &t->next_out : &t->next_in;
  bool ok = ssh_transpacket_set_keys(t->codec, outgoing, d->cipher, d->key.data(), d->key.size(),
                                     d->iv.data(), d->iv.size(), d->mac, d->mac_key.data(),
                                     d->mac_key.size(), d->compression, t->compression_level);
  d->Wipe();
  return ok;
}

// The order is essential. NEWKEYS itself still goes out under the old keys, and whatever follows
// it uses the new ones; installing first would encrypt NEWKEYS with keys the peer does not expect
// yet. The held output is released last, when kex_sending is already false.
void SendNewKeys(Transport* t) {
  SendFields(t, sshwire::Writer().Byte(kMsgNewKeys));
  if (!InstallKeys(t, true)) {
    KexFailed(t, "Cannot use the negotiated algorithms");
    return;
  }
  // A server answers ext-info-c right after its first NEWKEYS.
  if (t->server && !t->first_kex_done && t->peer_wants_ext_info) {
    // RFC 8308 gives this message its place directly after NEWKEYS, so it goes out ahead of the
    // held output.
    std::vector<unsigned char> ext =
        EncodeExtInfo({{"server-sig-algs", SSH_TRANSPORT_SERVER_SIG_ALGS}});
    SendPayload(t, ext.data(), ext.size());
  }
  t->kex_sending = false;
  SetStep(t, KexStep::kWaitNewKeys);
  ReleaseHeld(t);
}

// Computes K and H from the peer's public value; false after a failure
// (the connection is then closing).
bool ComputeSecret(Transport* t, const unsigned char* peer, size_t peer_len,
                   std::vector<unsigned char>* h) {
  // Used by both roles: peer is f on the client and e on the server. The fields e, f and
  // host_key_blob must be filled before the call, since ExchangeHash reads them. The derived keys
  // merely wait in next_out and next_in; the client installs them after the signature and the host
  // key have been accepted.
  unsigned char* k = nullptr;
  size_t k_len = 0;
  if (t->method->kind == KexKind::kCurve25519) {
    // The point's 32 bytes are K as a big-endian number (RFC 8731).
    unsigned char secret[SSH_X25519_KEY_LENGTH];
    if (ssh_x25519_compute(t->x25519, peer, peer_len, secret) != SSH_CRYPTO_OK) {
      KexFailed(t, "Bad Curve25519 public value");
      return false;
    }
    // Copied to the heap so that both methods leave k in the same form, to be wiped and freed once
    // below. The stack copy is wiped here.
    k = static_cast<unsigned char*>(ssh_xmemdup(secret, sizeof secret));
    k_len = sizeof secret;
    ssh_memzero(secret, sizeof secret);
  } else if (ssh_dh_compute(t->dh, peer, peer_len, &k, &k_len) != SSH_CRYPTO_OK) {
    KexFailed(t, "Bad Diffie-Hellman public value");
    return false;
  }
  *h = ExchangeHash(t, k, k_len);
  DeriveKeys(t, k, k_len, *h);
  ssh_memzero(k, k_len);
  ssh_xfree(k);
  return true;
}

void OnKeyCheckResult(int result, void* context);

// Handles the reply of the fixed methods and of the group exchange, which share one layout: host
// key, f, signature. The checks build on each other: the key type must match before the key is
// decoded, and the hash must exist before the signature can be verified.
void ClientOnReply(Transport* t, const unsigned char* payload, size_t len) {
  const unsigned char *blob, *sig;
  size_t blob_len, sig_len;
  std::vector<unsigned char> f;
  sshwire::Reader r(payload + 1, len - 1);
  // The reads are not tested one by one. The AtEnd test stands for them all, so it has to fail
  // after a short read as well as on leftover bytes.
  r.View(&blob, &blob_len);
  ReadValue(t, r, &f);
  r.View(&sig, &sig_len);
  if (!r.AtEnd()) {
    ProtocolError(t, "Malformed key exchange reply");
    return;
  }
  t->f = std::move(f);
  // Copied out of the message because the host-key check may still need it after this call has
  // returned.
  t->host_key_blob.assign(blob, blob + blob_len);
  char* type = ssh_pubkeyblob_type(blob, blob_len);
  bool type_ok = type && strcmp(type, HostKeyAlgorithmOfKey(t->chosen.host_key)) == 0;
  ssh_xfree(type);
  SshPublicKey key = type_ok ? ssh_decode_pubkeyblob(blob, blob_len) : nullptr;
  if (!key) {
    KexFailed(t, "The server's host key does not suit the negotiated algorithm");
    return;
  }
  std::vector<unsigned char> h;
  if (!ComputeSecret(t, t->f.data(), t->f.size(), &h)) {
    ssh_public_key_free(key);
    return;
  }
  // A good signature over H shows that the server holds the private half of this key and saw the
  // same negotiation as we did.
  bool verified = VerifyExchangeHash(key, t->chosen.host_key, sig, sig_len, h.data(), h.size(),
                                     t->ctx->compat);
  ssh_public_key_free(key);
  if (!verified) {
    KexFailed(t, "The server's signature of the key exchange does not verify");
    return;
  }
  SetStep(t, KexStep::kClientCheckHostKey);
  if (!t->key_check) {
    SendNewKeys(t);
    return;
  }
  // The step and t->check are set before the call because the answer may come from inside it. The
  // answer deletes this record, so check must not be touched after the call, and the callback must
  // answer no more than once.
  PendingCheck* check = new PendingCheck{t};
  t->check = check;
  // The check sees the key's own algorithm: an RSA key is "ssh-rsa"
  // whichever signature form proved it.
  t->key_check(t->host.c_str(), t->host_key_blob.data(), t->host_key_blob.size(),
               HostKeyAlgorithmOfKey(t->chosen.host_key), OnKeyCheckResult, check,
               t->key_check_context);
}

// Nonzero accepts the key. The record is deleted first, whatever the state of the connection; a
// null transport in it means the connection is gone. The Entry keeps t from being freed while this
// function still uses it, and an answer that comes too late for the phase or step is dropped.
void OnKeyCheckResult(int result, void* context) {
  PendingCheck* check = static_cast<PendingCheck*>(context);
  Transport* t = check->transport;
  delete check;
  if (!t) return;
  Entry entry(t);
  t->check = nullptr;
  if (t->dead || t->phase != Phase::kOpen || t->step != KexStep::kClientCheckHostKey) return;
  SSH_DEBUG(3, ("host key %s", result ? "accepted" : "rejected"));
  if (!result) {
    Disconnect(t, SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE, "Host key not accepted.", true);
    return;
  }
  SendNewKeys(t);
  // Input waited for the answer.
  if (t->phase == Phase::kOpen) ScheduleInput(t);
}

void ClientOnGexGroup(Transport* t, const unsigned char* payload, size_t len) {
  std::vector<unsigned char> p, g;
  sshwire::Reader r(payload + 1, len - 1);
  r.MpInt(&p);
  r.MpInt(&g);
  if (!r.AtEnd()) {
    ProtocolError(t, "Malformed group exchange group");
    return;
  }
  SshCryptoStatus st = ssh_dh_allocate(p.data(), p.size(), g.data(), g.size(), &t->dh);
  unsigned int bits = st == SSH_CRYPTO_OK ? ssh_dh_group_bits(t->dh) : 0;
  // Both limits are inclusive: with the default request of 1024 to 8192, a group of 8192 bits
  // passes and one of 1023 bits is refused. The wanted size is a preference and is not enforced.
  if (st != SSH_CRYPTO_OK || bits < t->req_min || bits > t->req_max) {
    KexFailed(t, "The server's group is outside the requested sizes");
    return;
  }
  if (!MakeOwnValue(t, &t->e)) return;
  SendFields(t, sshwire::Writer().Byte(kMsgKexGexInit).MpInt(t->e.data(), t->e.size()));
  SetStep(t, KexStep::kClientWaitGexReply);
}

void ServerOnGexRequest(Transport* t, const unsigned char* payload, size_t len) {
  uint32_t min = 1024, n = 0, max = 8192;
  // The old request carries only the wanted size.
  bool full = payload[0] == kMsgKexGexRequest;
  sshwire::Reader r(payload + 1, len - 1);
  if (full) r.Uint32(&min);
  r.Uint32(&n);
  if (full) r.Uint32(&max);
  if (!r.AtEnd()) {
    ProtocolError(t, "Malformed group exchange request");
    return;
  }
  // The request is recorded before the adjustment below, because the hash covers the numbers the
  // client sent. An old request for 512 is hashed as 512, though the group is chosen for 1024.
  t->gex_old_request = payload[0] == kMsgKexGexRequestOld;
  t->req_min = min;
  t->req_n = n;
  t->req_max = max;
  if (t->gex_old_request) {
    // The old request names one size: the nearest group within reach.
    min = 1024;
    max = 8192;
    if (n < min) n = min;
    if (n > max) n = max;
  }
  // A full request must be in order: 2048, 1024, 8192 is refused here without looking for a group.
  if (min > n || n > max || ssh_dh_gex_choose_group(min, n, max, &t->dh) != SSH_CRYPTO_OK) {
    KexFailed(t, "No group of the requested size");
    return;
  }
  unsigned char *p = nullptr, *g = nullptr;
  size_t p_len = 0, g_len = 0;
  ssh_dh_get_group(t->dh, &p, &p_len, &g, &g_len);
  SendFields(t, sshwire::Writer().Byte(kMsgKexGexGroup).MpInt(p, p_len).MpInt(g, g_len));
  ssh_xfree(p);
  ssh_xfree(g);
  SetStep(t, KexStep::kServerWaitGexInit);
}

// Handles the client's value for fixed and exchanged groups alike, and finishes the server's part
// in one go: its own value, the secret, the signature, the reply and NEWKEYS.
void ServerOnInit(Transport* t, const unsigned char* payload, size_t len) {
  std::vector<unsigned char> e;
  sshwire::Reader r(payload + 1, len - 1);
  ReadValue(t, r, &e);
  if (!r.AtEnd()) {
    ProtocolError(t, "Malformed key exchange init");
    return;
  }
  t->e = std::move(e);
  if (!MakeOwnValue(t, &t->f)) return;
  const HostKey* host_key = nullptr;
  // The loop runs to the end, so of several keys with the same algorithm the last one is used.
  // Negotiated does not get this far without a match.
  for (const auto& k : t->host_keys)
    if (k.algorithm == HostKeyAlgorithmOfKey(t->chosen.host_key)) host_key = &k;
  // Has to be set before ComputeSecret, as the host key is part of the hash.
  t->host_key_blob = host_key->blob;
  std::vector<unsigned char> h;
  if (!ComputeSecret(t, t->e.data(), t->e.size(), &h)) return;
  std::vector<unsigned char> sig =
      SignExchangeHash(host_key->key, t->chosen.host_key, h.data(), h.size(), t->ctx->compat);
  if (sig.empty()) {
    KexFailed(t, "Signing with the host key failed");
    return;
  }
  unsigned int reply = IsGroupExchange(t->chosen.kex) ? kMsgKexGexReply : kMsgKexDhReply;
  sshwire::Writer w;
  w.Byte(reply).String(t->host_key_blob.data(), t->host_key_blob.size());
  SendFields(t, WriteValue(t, w, t->f).String(sig.data(), sig.size()));
  SendNewKeys(t);
}

void KexDone(Transport* t) {
  // Noted before the flag changes, because the session id, the startup message and the service
  // request belong to the first exchange alone.
  bool first = !t->first_kex_done;
  t->first_kex_done = true;
  SshTransportStatisticsStruct* s = &t->ctx->statistics;
  s->kex_name = t->chosen.kex;
  s->host_key_algorithm = t->chosen.host_key;
  s->host_key_type = HostKeyType(t->chosen.host_key);
  s->cipher_c_to_s = t->chosen.names[0];
  s->cipher_s_to_c = t->chosen.names[1];
  s->mac_c_to_s = t->chosen.names[2];
  s->mac_s_to_c = t->chosen.names[3];
  s->compression_c_to_s = t->chosen.names[4];
  s->compression_s_to_c = t->chosen.names[5];
  // The step is idle again before anything is reported, so a rekey requested from then on is not
  // turned away by StartKex.
  ResetKex(t);
  SSH_DEBUG(3, ("key exchange complete"));

  // The names carry no labels in the message, so the receiver tells them apart by position; the
  // order is part of the format.
  const char* names[] = {s->kex_name,          s->host_key_algorithm, s->host_key_type,
                         s->cipher_c_to_s,      s->cipher_s_to_c,      s->mac_c_to_s,
                         s->mac_s_to_c,         s->compression_c_to_s, s->compression_s_to_c};
  sshwire::Writer algorithms;
  for (const char* name : names) algorithms.String(name);
  SendUp(t, SSH_CROSS_ALGORITHMS, algorithms.buffer());
  // After a rekey just the algorithm names go up, as the session id stays the same for the whole
  // connection.
  if (first) {
    sshwire::Writer session_id;
    session_id.String(t->ctx->session_id.data(), t->ctx->session_id.size());
    SendUp(t, SSH_CROSS_SESSION_ID, session_id.buffer());
    SendUp(t, SSH_CROSS_STARTUP, nullptr, 0);
    if (Client(t) && t->has_service)
      SendFields(t, sshwire::Writer().Byte(kMsgServiceRequest).String(t->service));
  }
  ReleaseHeld(t);
}

}  // namespace

// Accepted only when our own NEWKEYS is out, which is also when next_in is sure to be filled. A
// server sends its NEWKEYS right behind its reply, so on a client it may arrive while the host-key
// check is pending; input waits for that answer, which keeps it from being seen too early.
void OnNewKeys(Transport* t) {
  if (t->step != KexStep::kWaitNewKeys) {
    ProtocolError(t, "NEWKEYS received out of turn");
    return;
  }
  if (!InstallKeys(t, false)) {
    KexFailed(t, "Cannot use the negotiated algorithms");
    return;
  }
  KexDone(t);
}

// A key exchange message (30 to 49) while an exchange runs.
void OnKexMessage(Transport* t, const unsigned char* payload, size_t len) {
  // Drops one message, whatever its number, and leaves the step alone, so the peer's proper
  // message is then handled normally.
  if (t->ignore_next_kex_packet) {
    t->ignore_next_kex_packet = false;
    SSH_DEBUG(3, ("ignoring the peer's guessed message %u", payload[0]));
    return;
  }
  unsigned int msg = payload[0];
  // The step has to decide, since methods reuse numbers: 31 is the reply in a fixed-group exchange
  // but the group message in a group exchange. Steps that await no method message fall through to
  // the error.
  switch (t->step) {
    case KexStep::kClientWaitDhReply:
      if (msg == kMsgKexDhReply) return ClientOnReply(t, payload, len);
      break;
    case KexStep::kClientWaitGexGroup:
      if (msg == kMsgKexGexGroup) return ClientOnGexGroup(t, payload, len);
      break;
    case KexStep::kClientWaitGexReply:
      if (msg == kMsgKexGexReply) return ClientOnReply(t, payload, len);
      break;
    case KexStep::kServerWaitDhInit:
      if (msg == kMsgKexDhInit) return ServerOnInit(t, payload, len);
      break;
    case KexStep::kServerWaitGexRequest:
      if (msg == kMsgKexGexRequest || msg == kMsgKexGexRequestOld)
        return ServerOnGexRequest(t, payload, len);
      break;
    case KexStep::kServerWaitGexInit:
      if (msg == kMsgKexGexInit) return ServerOnInit(t, payload, len);
      break;
    default:
      break;
  }
  char text[80];
  snprintf(text, sizeof text, "Unexpected key exchange message %u", msg);
  ProtocolError(t, text);
}

}  // namespace ssh2transport
