// The SSH2 transport layer, client and server role: identification
// exchange, Diffie-Hellman key exchange (fixed groups and group exchange),
// the binary packet protocol over a library stream, rekeying, and the
// cross-layer packets to and from the layer above.  Both roles share one
// record and one state table; the role flag picks the side of each step.
#include "qsh32/ssh2/sshtransport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/crypto/sshcurve25519.h"
#include "qsh32/crypto/sshdh.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshmac.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshcross.h"
#include "qsh32/ssh2/sshtranskex.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/util/sshencode.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "Ssh2Transport"

using namespace ssh2kex;

static_assert(sizeof(SshTransportStatisticsStruct) == 16 * sizeof(void*),
              "the statistics are sixteen pointer-sized words");

struct SshTransportContextRec {
  int refs;
  SshTransportStatisticsStruct statistics;
  SshTransportCompatFlagsStruct compat;
  std::vector<unsigned char> session_id;
  std::string remote_version;
  bool have_remote_version;
  bool handed_over;
  std::string server_sig_algs;
  bool have_server_sig_algs;
};

namespace {

// Identification lines: at most this long, and this many other lines
// before a server's version line.
constexpr size_t kMaxLineLength = 1024;
constexpr unsigned int kMaxPreVersionLines = 1024;
constexpr size_t kReadChunk = 16384;
// Output to the peer above which the upper layer is not read, and below
// which it is read again.
constexpr size_t kOutputHigh = 1024 * 1024;
constexpr size_t kOutputLow = 256 * 1024;
// Seconds a closing connection waits for its last output to drain.
constexpr long kDrainSeconds = 10;

enum class Phase { kIdent, kOpen, kClosing, kClosed, kHandedOver };

// Steps of one key exchange; the names go to the debug output.
enum class KexStep {
  kIdle,
  kWaitKexInit,          // our KEXINIT is out, the peer's is awaited
  kClientWaitDhReply,
  kClientWaitGexGroup,
  kClientWaitGexReply,
  kClientCheckHostKey,   // the host-key check has not answered yet
  kServerWaitDhInit,
  kServerWaitGexRequest,
  kServerWaitGexInit,
  kWaitNewKeys           // our NEWKEYS is out, the peer's is awaited
};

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

struct HostKey {
  std::string algorithm;
  SshPrivateKey key = nullptr;
  std::vector<unsigned char> blob;
};

// Key material for one direction, waiting for its NEWKEYS.
struct DirectionKeys {
  std::vector<unsigned char> iv, key, mac_key;
  const char* cipher = nullptr;
  const char* mac = nullptr;
  const char* compression = nullptr;
  void Wipe() {
    ssh_wipe_vector(&iv);
    ssh_wipe_vector(&key);
    ssh_wipe_vector(&mac_key);
  }
};

struct Transport;

// The pending answer of a host-key check; it outlives the transport when
// the answer comes after the transport was destroyed.
struct PendingCheck {
  Transport* transport;
};

struct Transport {
  bool server = false;
  SshStream tcp = nullptr;
  SshPacketWrapper upper = nullptr;
  SshTransportContext ctx = nullptr;

  // Configuration.
  std::string our_version;  // our identification line without CR LF
  std::string service;
  bool has_service = false;
  std::string host;
  KexInit proposal;
  int compression_level = 6;
  bool refuse_protocol_1 = false;
  unsigned int gex_min = 1024, gex_n = 2048, gex_max = 8192;
  std::vector<HostKey> host_keys;
  SshKeyCheckCB key_check = nullptr;
  void* key_check_context = nullptr;
  SshVersionCallback version_check = nullptr;
  void* version_check_context = nullptr;
  SshRekeyNotifyCallback rekey_notify = nullptr;
  void* rekey_notify_context = nullptr;

  // Connection.
  Phase phase = Phase::kIdent;
  std::string line;
  unsigned int lines_seen = 0;
  bool ident_sent = false;
  bool ident_received = false;
  SshTransPacketCodec codec = nullptr;
  SshBufferStruct in, out, held, payload;
  bool input_scheduled = false;
  bool output_blocked = false;
  bool upper_paused = false;
  bool upper_gone = false;
  bool service_accepted = false;

  // Key exchange.
  KexStep step = KexStep::kIdle;
  bool sent_kexinit = false;
  bool got_kexinit = false;
  bool kex_sending = false;  // our KEXINIT is out and our NEWKEYS is not
  bool first_kex_done = false;
  bool ignore_next_kex_packet = false;
  std::vector<unsigned char> our_kexinit, peer_kexinit;
  KexInit our_proposal, peer_proposal;
  Algorithms chosen;
  const KexMethod* method = nullptr;  // of chosen.kex
  bool peer_wants_ext_info = false;   // server: the client sent ext-info-c
  SshDH dh = nullptr;
  SshX25519 x25519 = nullptr;
  bool gex_old_request = false;
  uint32_t req_min = 0, req_n = 0, req_max = 0;
  std::vector<unsigned char> e, f, host_key_blob;
  DirectionKeys next_out, next_in;
  PendingCheck* check = nullptr;

  // Lifetime: entries from the event loop now running, and whether the
  // record is to be freed when they have all returned.
  int depth = 0;
  bool dead = false;
};

void Free(Transport* t);

using Entry = SshReentry<Transport, SshFreeIfDead<Transport, Free>>;

bool Client(const Transport* t) { return !t->server; }

// ---------------------------------------------------------------------------
// Context

SshTransportContext NewContext() {
  SshTransportContext c = new SshTransportContextRec();
  c->refs = 1;
  c->statistics.cipher_c_to_s = c->statistics.cipher_s_to_c = "none";
  c->statistics.mac_c_to_s = c->statistics.mac_s_to_c = "none";
  c->statistics.compression_c_to_s = c->statistics.compression_s_to_c = "none";
  return c;
}

void ReleaseContext(SshTransportContext c) {
  if (!c || --c->refs > 0) return;
  ssh_wipe_vector(&c->session_id);
  delete c;
}

// ---------------------------------------------------------------------------
// The upper stream: a stream-pair end of our own kind, so that the layers
// above can find the context from it.

struct UpperStream {
  SshStream inner;
  SshTransportContext ctx;
};

int UpperRead(void* context, unsigned char* buffer, size_t size) {
  return ssh_stream_read(static_cast<UpperStream*>(context)->inner, buffer, size);
}
int UpperWrite(void* context, const unsigned char* data, size_t size) {
  return ssh_stream_write(static_cast<UpperStream*>(context)->inner, data, size);
}
void UpperOutputEof(void* context) {
  ssh_stream_output_eof(static_cast<UpperStream*>(context)->inner);
}
void UpperSetCallback(void* context, SshStreamCallback callback, void* callback_context) {
  ssh_stream_set_callback(static_cast<UpperStream*>(context)->inner, callback, callback_context);
}
void UpperDestroy(void* context) {
  UpperStream* u = static_cast<UpperStream*>(context);
  ssh_stream_destroy(u->inner);
  ReleaseContext(u->ctx);
  delete u;
}

const SshStreamMethodsStruct kUpperMethods = {UpperRead, UpperWrite, UpperOutputEof,
                                              UpperSetCallback, UpperDestroy};

// ---------------------------------------------------------------------------
// Output

void Disconnect(Transport* t, uint32_t reason, const char* text, bool tell_peer);
void ProcessInput(Transport* t);
void ReleaseHeld(Transport* t);
void CheckUpperPause(Transport* t);

void FinishClose(Transport* t);

void FlushOut(Transport* t) {
  while (t->tcp && ssh_buffer_len(&t->out) > 0 && !t->output_blocked) {
    int n = ssh_stream_write(t->tcp, ssh_buffer_ptr(&t->out), ssh_buffer_len(&t->out));
    if (n < 0) {
      t->output_blocked = true;
    } else if (n == 0) {
      ssh_buffer_clear(&t->out);
      if (t->phase == Phase::kOpen || t->phase == Phase::kIdent)
        Disconnect(t, SSH_DISCONNECT_CONNECTION_LOST, "Connection lost.", false);
      else
        FinishClose(t);
      return;
    } else {
      ssh_buffer_consume(&t->out, static_cast<size_t>(n));
    }
  }
  if (t->phase == Phase::kClosing && ssh_buffer_len(&t->out) == 0) FinishClose(t);
}

// Sends one SSH message now (the caller has decided it may go out).
// Once the connection is closing only its DISCONNECT goes out.
void SendPayload(Transport* t, const unsigned char* payload, size_t len) {
  bool open = t->phase == Phase::kIdent || t->phase == Phase::kOpen ||
              (t->phase == Phase::kClosing && len > 0 && payload[0] == kMsgDisconnect);
  if (!t->tcp || !open || !ssh_transpacket_encode(t->codec, payload, len, &t->out)) {
    SSH_DEBUG(1, ("message %u of %zu bytes cannot be sent", len ? payload[0] : 0u, len));
    return;
  }
  SSH_DEBUG(6, ("sent message %u (%zu bytes)", payload[0], len));
  FlushOut(t);
}

void SendBuffer(Transport* t, SshBuffer b) { SendPayload(t, ssh_buffer_ptr(b), ssh_buffer_len(b)); }

// Sends the encoded items as one message.
void SendEncoded(Transport* t, ...) {
  SshBuffer b = ssh_xbuffer_allocate();
  va_list ap;
  va_start(ap, t);
  size_t n = ssh_encode_buffer_va(b, ap);
  va_end(ap);
  if (n > 0) SendBuffer(t, b);
  ssh_buffer_free(b);
}

void SendUp(Transport* t, unsigned int type, SshBuffer b) {
  if (t->upper && !t->upper_gone && (t->phase == Phase::kIdent || t->phase == Phase::kOpen))
    ssh_packet_wrapper_send(t->upper, type, ssh_buffer_ptr(b), ssh_buffer_len(b));
}

// ---------------------------------------------------------------------------
// Ending the connection

void DrainTimeout(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  SSH_DEBUG(2, ("output did not drain in %ld seconds; closing", kDrainSeconds));
  FinishClose(t);
}

void MaybeFree(Transport* t) {
  if (t->dead || !t->upper_gone) return;
  if (t->phase == Phase::kClosed || t->phase == Phase::kHandedOver) {
    t->dead = true;
    if (Entry::Idle(t)) Free(t);
  }
}

void FinishClose(Transport* t) {
  if (t->phase != Phase::kClosing) return;
  t->phase = Phase::kClosed;
  ssh_cancel_timeouts(DrainTimeout, t);
  if (t->tcp) {
    ssh_stream_set_callback(t->tcp, nullptr, nullptr);
    ssh_stream_destroy(t->tcp);
    t->tcp = nullptr;
  }
  if (t->upper && !t->upper_gone) ssh_packet_wrapper_send_eof(t->upper);
  MaybeFree(t);
}

void BeginClose(Transport* t) {
  if (t->phase == Phase::kClosed) return;  // the stream went while we said goodbye
  t->phase = Phase::kClosing;
  ssh_buffer_clear(&t->held);
  if (t->check) {
    t->check->transport = nullptr;
    t->check = nullptr;
  }
  if (!t->tcp || ssh_buffer_len(&t->out) == 0) {
    FinishClose(t);
    return;
  }
  ssh_register_timeout(kDrainSeconds, 0, DrainTimeout, t);
  FlushOut(t);
}

void ReportDisconnectUp(Transport* t, bool local, uint32_t reason, const char* text,
                        const char* language) {
  SshBuffer b = ssh_xbuffer_allocate();
  ssh_encode_buffer(b, SSH_FORMAT_BOOLEAN, local ? 1 : 0, SSH_FORMAT_UINT32, reason,
                    SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(text),
                    strlen(text), SSH_FORMAT_UINT32_STR,
                    reinterpret_cast<const unsigned char*>(language), strlen(language),
                    SSH_FORMAT_END);
  SendUp(t, SSH_CROSS_DISCONNECT, b);
  ssh_buffer_free(b);
}

// Ends the connection from this side: tells the peer (when it can hear
// SSH packets and tell_peer is set) and the layer above.
void Disconnect(Transport* t, uint32_t reason, const char* text, bool tell_peer) {
  if (t->phase != Phase::kIdent && t->phase != Phase::kOpen) return;
  if (reason == SSH_DISCONNECT_HOST_KEY_NOT_VERIFIABLE && t->ctx->compat.old_disconnect_codes)
    reason = SSH_DISCONNECT_OLD_HOST_AUTHENTICATION_FAILED;
  SSH_DEBUG(2, ("disconnecting: reason %lu, %s", static_cast<unsigned long>(reason), text));
  ReportDisconnectUp(t, true, reason, text, "");
  t->phase = Phase::kClosing;
  if (tell_peer && t->ident_sent && t->ident_received)
    SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgDisconnect), SSH_FORMAT_UINT32,
                reason, SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(text),
                strlen(text), SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(""),
                static_cast<size_t>(0), SSH_FORMAT_END);
  BeginClose(t);
}

void ProtocolError(Transport* t, const char* text) {
  Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, text, true);
}

void KexFailed(Transport* t, const char* text) {
  Disconnect(t, SSH_DISCONNECT_KEY_EXCHANGE_FAILED, text, true);
}

// ---------------------------------------------------------------------------
// Key exchange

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

void SetStep(Transport* t, KexStep step) {
  SSH_DEBUG(5, ("key exchange: %s -> %s", StepName(t->step), StepName(step)));
  t->step = step;
}

bool UpperGateOpen(const Transport* t) {
  return t->phase == Phase::kOpen && t->first_kex_done && !t->kex_sending &&
         (!t->has_service || t->service_accepted);
}

void NotifyRekey(Transport* t) {
  SSH_DEBUG(3, ("re-exchange begins"));
  if (t->rekey_notify) t->rekey_notify(t->rekey_notify_context);
}

// Sends our KEXINIT with the lists of proposal.  A client's first one
// also asks for the server's extensions (RFC 8308), among them the
// signature algorithms it accepts for user keys.
void SendKexInit(Transport* t, const KexInit& proposal) {
  t->our_proposal = proposal;
  std::string& kex = t->our_proposal.lists[kKex];
  if (Client(t) && !t->first_kex_done)
    kex += (kex.empty() ? "" : ",") + std::string(kExtInfoClient);
  t->our_kexinit = EncodeKexInit(t->our_proposal);
  t->sent_kexinit = true;
  t->kex_sending = true;
  SendPayload(t, t->our_kexinit.data(), t->our_kexinit.size());
}

void StartClientKex(Transport* t);

// Both KEXINITs are known: choose the algorithms and start the method.
void Negotiated(Transport* t) {
  const KexInit& client = Client(t) ? t->our_proposal : t->peer_proposal;
  const KexInit& server = Client(t) ? t->peer_proposal : t->our_proposal;
  std::string failure;
  if (!Negotiate(client, server, &t->chosen, &failure)) {
    KexFailed(t, failure.c_str());
    return;
  }
  t->method = FindKexMethod(t->chosen.kex);
  if (t->server && !t->first_kex_done)
    t->peer_wants_ext_info =
        ("," + client.lists[kKex] + ",").find(std::string(",") + kExtInfoClient + ",") !=
        std::string::npos;
  SSH_DEBUG(3, ("negotiated %s, %s, %s/%s, %s/%s, %s/%s", t->chosen.kex, t->chosen.host_key,
                t->chosen.names[0], t->chosen.names[1], t->chosen.names[2], t->chosen.names[3],
                t->chosen.names[4], t->chosen.names[5]));
  if (t->peer_proposal.first_kex_packet_follows && !GuessIsRight(t->peer_proposal, t->chosen)) {
    SSH_DEBUG(3, ("the peer guessed wrong; its next key exchange packet is ignored"));
    t->ignore_next_kex_packet = true;
  }
  if (Client(t)) {
    StartClientKex(t);
    return;
  }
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

// Starts a key exchange from this side; the lists are the configured ones
// or, for a rekey request, the names it carries.
void StartKex(Transport* t, const KexInit& proposal) {
  if (t->phase != Phase::kOpen || t->step != KexStep::kIdle) return;
  if (t->first_kex_done) {
    NotifyRekey(t);
    if (t->dead || t->phase != Phase::kOpen) return;
  }
  SendKexInit(t, proposal);
  SetStep(t, KexStep::kWaitKexInit);
}

void OnKexInit(Transport* t, const unsigned char* payload, size_t len) {
  if (t->got_kexinit) {
    ProtocolError(t, "KEXINIT received during a key exchange");
    return;
  }
  if (!ParseKexInit(payload, len, &t->peer_proposal)) {
    ProtocolError(t, "Malformed KEXINIT");
    return;
  }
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

// How the method's public values travel: X25519 points as strings
// (RFC 8731), Diffie-Hellman numbers as mpints.
SshEncodingFormat ValueFormat(const Transport* t) {
  return t->method->kind == KexKind::kCurve25519 ? SSH_FORMAT_UINT32_STR : SSH_FORMAT_MP_INT;
}

// Reads a public value of the method, as ValueFormat says it travels.
bool ReadValue(const Transport* t, sshwire::Reader& r, std::vector<unsigned char>* value) {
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
  if ((!t->dh && ssh_dh_allocate_group(t->method->group, &t->dh) != SSH_CRYPTO_OK) ||
      ssh_dh_generate(t->dh, &pub, &pub_len) != SSH_CRYPTO_OK) {
    KexFailed(t, "Diffie-Hellman setup failed");
    return false;
  }
  value->assign(pub, pub + pub_len);
  ssh_xfree(pub);
  return true;
}

void StartClientKex(Transport* t) {
  if (IsGroupExchange(t->chosen.kex)) {
    t->req_min = t->gex_min;
    t->req_n = t->gex_n;
    t->req_max = t->gex_max;
    t->gex_old_request = false;
    SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgKexGexRequest),
                SSH_FORMAT_UINT32, t->req_min, SSH_FORMAT_UINT32, t->req_n, SSH_FORMAT_UINT32,
                t->req_max, SSH_FORMAT_END);
    SetStep(t, KexStep::kClientWaitGexGroup);
    return;
  }
  if (!MakeOwnValue(t, &t->e)) return;
  SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgKexDhInit), ValueFormat(t),
              t->e.data(), t->e.size(), SSH_FORMAT_END);
  SetStep(t, KexStep::kClientWaitDhReply);
}

// The exchange hash H of this key exchange.
std::vector<unsigned char> ExchangeHash(Transport* t, const unsigned char* k, size_t k_len) {
  const std::string& v_c = Client(t) ? t->our_version : t->ctx->remote_version;
  const std::string& v_s = Client(t) ? t->ctx->remote_version : t->our_version;
  const std::vector<unsigned char>& i_c = Client(t) ? t->our_kexinit : t->peer_kexinit;
  const std::vector<unsigned char>& i_s = Client(t) ? t->peer_kexinit : t->our_kexinit;
  SshBuffer b = ssh_xbuffer_allocate();
  ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(v_c.data()),
                    v_c.size(), SSH_FORMAT_UINT32_STR,
                    reinterpret_cast<const unsigned char*>(v_s.data()), v_s.size(),
                    SSH_FORMAT_UINT32_STR, i_c.data(), i_c.size(), SSH_FORMAT_UINT32_STR,
                    i_s.data(), i_s.size(), SSH_FORMAT_UINT32_STR, t->host_key_blob.data(),
                    t->host_key_blob.size(), SSH_FORMAT_END);
  if (IsGroupExchange(t->chosen.kex)) {
    unsigned char *p = nullptr, *g = nullptr;
    size_t p_len = 0, g_len = 0;
    ssh_dh_get_group(t->dh, &p, &p_len, &g, &g_len);
    if (t->gex_old_request)
      ssh_encode_buffer(b, SSH_FORMAT_UINT32, t->req_n, SSH_FORMAT_END);
    else
      ssh_encode_buffer(b, SSH_FORMAT_UINT32, t->req_min, SSH_FORMAT_UINT32, t->req_n,
                        SSH_FORMAT_UINT32, t->req_max, SSH_FORMAT_END);
    ssh_encode_buffer(b, SSH_FORMAT_MP_INT, p, p_len, SSH_FORMAT_MP_INT, g, g_len,
                      SSH_FORMAT_END);
    ssh_xfree(p);
    ssh_xfree(g);
  }
  ssh_encode_buffer(b, ValueFormat(t), t->e.data(), t->e.size(), ValueFormat(t), t->f.data(),
                    t->f.size(), SSH_FORMAT_MP_INT, k, k_len, SSH_FORMAT_END);
  unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
  ssh_hash_of_buffer(t->method->hash, ssh_buffer_ptr(b), ssh_buffer_len(b), digest);
  ssh_buffer_free(b);
  return std::vector<unsigned char>(digest, digest + ssh_hash_digest_length(t->method->hash));
}

// Derives the keys of both directions from K and H (the first H becomes
// the session id).
void DeriveKeys(Transport* t, const unsigned char* k, size_t k_len,
                const std::vector<unsigned char>& h) {
  if (t->ctx->session_id.empty()) t->ctx->session_id = h;
  const std::vector<unsigned char>& sid = t->ctx->session_id;
  DirectionKeys c2s, s2c;
  c2s.cipher = t->chosen.names[0];
  s2c.cipher = t->chosen.names[1];
  c2s.mac = t->chosen.names[2];
  s2c.mac = t->chosen.names[3];
  c2s.compression = t->chosen.names[4];
  s2c.compression = t->chosen.names[5];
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
    d->key.resize(ssh_cipher_get_key_length(d->cipher));
    d->mac_key.resize(ssh_mac_get_key_length(d->mac));
  }
  t->next_out.Wipe();
  t->next_in.Wipe();
  t->next_out = Client(t) ? c2s : s2c;
  t->next_in = Client(t) ? s2c : c2s;
  c2s.Wipe();
  s2c.Wipe();
}

bool InstallKeys(Transport* t, bool outgoing) {
  DirectionKeys* d = outgoing ? &t->next_out : &t->next_in;
  bool ok = ssh_transpacket_set_keys(t->codec, outgoing, d->cipher, d->key.data(), d->key.size(),
                                     d->iv.data(), d->iv.size(), d->mac, d->mac_key.data(),
                                     d->mac_key.size(), d->compression, t->compression_level);
  d->Wipe();
  return ok;
}

void SendNewKeys(Transport* t) {
  SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgNewKeys), SSH_FORMAT_END);
  if (!InstallKeys(t, true)) {
    KexFailed(t, "Cannot use the negotiated algorithms");
    return;
  }
  // A server answers ext-info-c right after its first NEWKEYS.
  if (t->server && !t->first_kex_done && t->peer_wants_ext_info) {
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
  unsigned char* k = nullptr;
  size_t k_len = 0;
  if (t->method->kind == KexKind::kCurve25519) {
    // The point's 32 bytes are K as a big-endian number (RFC 8731).
    unsigned char secret[SSH_X25519_KEY_LENGTH];
    if (ssh_x25519_compute(t->x25519, peer, peer_len, secret) != SSH_CRYPTO_OK) {
      KexFailed(t, "Bad Curve25519 public value");
      return false;
    }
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
void ScheduleInput(Transport* t);

void ClientOnReply(Transport* t, const unsigned char* payload, size_t len) {
  const unsigned char *blob, *sig;
  size_t blob_len, sig_len;
  std::vector<unsigned char> f;
  sshwire::Reader r(payload + 1, len - 1);
  r.View(&blob, &blob_len);
  ReadValue(t, r, &f);
  r.View(&sig, &sig_len);
  if (!r.AtEnd()) {
    ProtocolError(t, "Malformed key exchange reply");
    return;
  }
  t->f = std::move(f);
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
  PendingCheck* check = new PendingCheck{t};
  t->check = check;
  // The check sees the key's own algorithm: an RSA key is "ssh-rsa"
  // whichever signature form proved it.
  t->key_check(t->host.c_str(), t->host_key_blob.data(), t->host_key_blob.size(),
               HostKeyAlgorithmOfKey(t->chosen.host_key), OnKeyCheckResult, check,
               t->key_check_context);
}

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
  if (st != SSH_CRYPTO_OK || bits < t->req_min || bits > t->req_max) {
    KexFailed(t, "The server's group is outside the requested sizes");
    return;
  }
  if (!MakeOwnValue(t, &t->e)) return;
  SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgKexGexInit), SSH_FORMAT_MP_INT,
              t->e.data(), t->e.size(), SSH_FORMAT_END);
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
  if (min > n || n > max || ssh_dh_gex_choose_group(min, n, max, &t->dh) != SSH_CRYPTO_OK) {
    KexFailed(t, "No group of the requested size");
    return;
  }
  unsigned char *p = nullptr, *g = nullptr;
  size_t p_len = 0, g_len = 0;
  ssh_dh_get_group(t->dh, &p, &p_len, &g, &g_len);
  SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgKexGexGroup), SSH_FORMAT_MP_INT,
              p, p_len, SSH_FORMAT_MP_INT, g, g_len, SSH_FORMAT_END);
  ssh_xfree(p);
  ssh_xfree(g);
  SetStep(t, KexStep::kServerWaitGexInit);
}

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
  for (const auto& k : t->host_keys)
    if (k.algorithm == HostKeyAlgorithmOfKey(t->chosen.host_key)) host_key = &k;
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
  SendEncoded(t, SSH_FORMAT_CHAR, reply, SSH_FORMAT_UINT32_STR, t->host_key_blob.data(),
              t->host_key_blob.size(), ValueFormat(t), t->f.data(), t->f.size(),
              SSH_FORMAT_UINT32_STR, sig.data(), sig.size(), SSH_FORMAT_END);
  SendNewKeys(t);
}

void KexDone(Transport* t) {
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
  ResetKex(t);
  SSH_DEBUG(3, ("key exchange complete"));

  SshBuffer b = ssh_xbuffer_allocate();
  const char* names[] = {s->kex_name,          s->host_key_algorithm, s->host_key_type,
                         s->cipher_c_to_s,      s->cipher_s_to_c,      s->mac_c_to_s,
                         s->mac_s_to_c,         s->compression_c_to_s, s->compression_s_to_c};
  for (const char* name : names)
    ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(name),
                      strlen(name), SSH_FORMAT_END);
  SendUp(t, SSH_CROSS_ALGORITHMS, b);
  if (first) {
    ssh_buffer_clear(b);
    ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR, t->ctx->session_id.data(),
                      t->ctx->session_id.size(), SSH_FORMAT_END);
    SendUp(t, SSH_CROSS_SESSION_ID, b);
    ssh_buffer_clear(b);
    SendUp(t, SSH_CROSS_STARTUP, b);
    if (Client(t) && t->has_service)
      SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgServiceRequest),
                  SSH_FORMAT_UINT32_STR, reinterpret_cast<const unsigned char*>(t->service.data()),
                  t->service.size(), SSH_FORMAT_END);
  }
  ssh_buffer_free(b);
  ReleaseHeld(t);
}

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
  if (t->ignore_next_kex_packet) {
    t->ignore_next_kex_packet = false;
    SSH_DEBUG(3, ("ignoring the peer's guessed message %u", payload[0]));
    return;
  }
  unsigned int msg = payload[0];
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

// ---------------------------------------------------------------------------
// Incoming messages

void SendUnimplemented(Transport* t) {
  uint32_t seq = ssh_transpacket_sequence(t->codec, false) - 1;
  SSH_DEBUG(3, ("answering UNIMPLEMENTED for packet %lu", static_cast<unsigned long>(seq)));
  SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgUnimplemented), SSH_FORMAT_UINT32,
              seq, SSH_FORMAT_END);
}

void OnPeerDisconnect(Transport* t, const unsigned char* payload, size_t len) {
  uint32_t reason = 0;
  std::string description, lang;
  sshwire::Reader r(payload + 1, len - 1);
  if (!r.Uint32(&reason) || !r.String(&description)) {
    Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "Malformed DISCONNECT", false);
    return;
  }
  // The language tag is optional in practice.
  r.String(&lang);
  SSH_DEBUG(2, ("peer disconnected: reason %lu, %s", static_cast<unsigned long>(reason),
                description.c_str()));
  ReportDisconnectUp(t, false, reason, description.c_str(), lang.c_str());
  // Nothing more is sent to a peer that has said goodbye.
  ssh_buffer_clear(&t->out);
  BeginClose(t);
}

void OnPeerDebug(Transport* t, const unsigned char* payload, size_t len) {
  bool always = false;
  const unsigned char *text, *language = nullptr;
  size_t text_len, language_len = 0;
  sshwire::Reader r(payload + 1, len - 1);
  if (!r.Boolean(&always) || !r.View(&text, &text_len)) {
    ProtocolError(t, "Malformed DEBUG message");
    return;
  }
  r.View(&language, &language_len);
  sshwire::Writer w;
  w.Boolean(always).String(text, text_len).String(language, language_len);
  SendUp(t, SSH_CROSS_DEBUG, w.buffer());
}

void SendServiceAcceptUp(Transport* t) {
  SshBuffer b = ssh_xbuffer_allocate();
  ssh_encode_buffer(b, SSH_FORMAT_UINT32_STR,
                    reinterpret_cast<const unsigned char*>(t->service.data()), t->service.size(),
                    SSH_FORMAT_END);
  SendUp(t, SSH_CROSS_SERVICE_ACCEPT, b);
  ssh_buffer_free(b);
}

void OnService(Transport* t, const unsigned char* payload, size_t len) {
  const unsigned char* name;
  size_t name_len;
  sshwire::Reader r(payload + 1, len - 1);
  if (!r.View(&name, &name_len) || !r.AtEnd()) {
    ProtocolError(t, "Malformed service message");
    return;
  }
  std::string requested(reinterpret_cast<const char*>(name), name_len);
  bool expected = payload[0] == (Client(t) ? kMsgServiceAccept : kMsgServiceRequest);
  if (!expected || t->service_accepted) {
    ProtocolError(t, "Unexpected service message");
    return;
  }
  if (requested != t->service) {
    if (Client(t))
      ProtocolError(t, "The server accepted a service that was not requested");
    else
      Disconnect(t, SSH_DISCONNECT_SERVICE_NOT_AVAILABLE, "Service not available.", true);
    return;
  }
  if (t->server)
    SendEncoded(t, SSH_FORMAT_CHAR, static_cast<unsigned int>(kMsgServiceAccept),
                SSH_FORMAT_UINT32_STR, name, name_len, SSH_FORMAT_END);
  t->service_accepted = true;
  SSH_DEBUG(3, ("service %s accepted", t->service.c_str()));
  SendServiceAcceptUp(t);
  ReleaseHeld(t);
}

// The peer's extensions; a client keeps the server's signature
// algorithms for user keys, anything else is not used.
void OnExtInfo(Transport* t, const unsigned char* payload, size_t len) {
  std::vector<Extension> extensions;
  if (!ParseExtInfo(payload, len, &extensions)) {
    ProtocolError(t, "Malformed EXT_INFO");
    return;
  }
  for (const auto& e : extensions) {
    SSH_DEBUG(3, ("peer extension %s", e.name.c_str()));
    if (Client(t) && e.name == "server-sig-algs") {
      t->ctx->server_sig_algs = e.value;
      t->ctx->have_server_sig_algs = true;
    }
  }
}

void HandlePacket(Transport* t, const unsigned char* payload, size_t len) {
  unsigned int msg = payload[0];
  SSH_DEBUG(6, ("received message %u (%zu bytes)", msg, len));
  bool peer_in_kex = t->got_kexinit;  // until its NEWKEYS
  switch (msg) {
    case kMsgDisconnect:
      return OnPeerDisconnect(t, payload, len);
    case kMsgIgnore:
      return;
    case kMsgUnimplemented: {
      uint32_t seq = 0;
      sshwire::Reader(payload + 1, len - 1).Uint32(&seq);
      SSH_DEBUG(2, ("peer did not implement our packet %lu", static_cast<unsigned long>(seq)));
      return;
    }
    case kMsgDebug:
      return OnPeerDebug(t, payload, len);
    default:
      break;
  }
  if (msg == kMsgKexInit) {
    if (!t->ident_received || t->phase != Phase::kOpen) return;
    return OnKexInit(t, payload, len);
  }
  if (msg == kMsgNewKeys) {
    if (!peer_in_kex) return ProtocolError(t, "NEWKEYS outside a key exchange");
    return OnNewKeys(t);
  }
  if (msg >= kMsgKexDhInit && msg <= kMsgKexGexRequest && peer_in_kex)
    return OnKexMessage(t, payload, len);
  if (msg == kMsgExtInfo && t->first_kex_done && !peer_in_kex) return OnExtInfo(t, payload, len);
  if (msg < kMsgFirstUpper && (msg < kMsgServiceRequest || msg > kMsgServiceAccept))
    return SendUnimplemented(t);
  if (peer_in_kex) return ProtocolError(t, "Unexpected message during key exchange");
  if (!t->first_kex_done) return ProtocolError(t, "Message before the first key exchange");
  if (msg == kMsgServiceRequest || msg == kMsgServiceAccept) {
    if (t->has_service) return OnService(t, payload, len);
  } else if (t->server && t->has_service && !t->service_accepted) {
    return ProtocolError(t, "Message before the service request");
  }
  SshBuffer b = ssh_xbuffer_allocate();
  ssh_buffer_append(b, payload, len);
  SendUp(t, SSH_CROSS_PACKET, b);
  ssh_buffer_free(b);
}

// ---------------------------------------------------------------------------
// Identification

void SendIdent(Transport* t) {
  ssh_buffer_append_cstrs(&t->out, t->our_version.c_str(), "\r\n", nullptr);
  t->ident_sent = true;
  FlushOut(t);
}

std::string ProtocolVersion(const std::string& line) {
  size_t dash = line.find('-', 4);
  return dash == std::string::npos ? std::string() : line.substr(4, dash - 4);
}

void HandOver(Transport* t) {
  SSH_DEBUG(2, ("the stream was handed over after the server's version line"));
  t->ctx->handed_over = true;
  t->phase = Phase::kHandedOver;
  t->tcp = nullptr;  // the SSH1 client owns it now
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, t);
  t->input_scheduled = false;
  MaybeFree(t);
}

void OnTcpEvent(SshStreamNotification notification, void* context);

void OnRemoteVersion(Transport* t) {
  t->ident_received = true;
  t->ctx->remote_version = t->line;
  t->ctx->have_remote_version = true;
  SSH_DEBUG(2, ("remote version '%s'", t->line.c_str()));
  std::string proto = ProtocolVersion(t->line);
  SshTransportCompatFlagsStruct flags;
  ssh_transport_compat_flags_from_version(t->line.c_str(), &flags);
  if (t->server) {
    // A server also shows the quirks of the version it claims.
    SshTransportCompatFlagsStruct own;
    ssh_transport_compat_flags_from_version(t->our_version.c_str(), &own);
    int* a = &flags.old_disconnect_codes;
    const int* b = &own.old_disconnect_codes;
    for (size_t i = 0; i < sizeof flags / sizeof(int); i++) a[i] |= b[i];
  }
  t->ctx->compat = flags;
  bool ssh2 = proto == "2.0" || proto == "1.99";
  bool ssh1 = !ssh2 && proto.compare(0, 2, "1.") == 0;
  if (Client(t)) {
    // The check may hand the stream to a new owner, which then installs
    // its own callback: ours is off meanwhile.
    ssh_stream_set_callback(t->tcp, nullptr, nullptr);
    int go_on = t->version_check ? t->version_check(t->line.c_str(), t->version_check_context) : 1;
    if (!go_on) return HandOver(t);
    if (t->dead || t->phase != Phase::kIdent) return;
    ssh_stream_set_callback(t->tcp, OnTcpEvent, t);
    if (ssh1 && t->refuse_protocol_1) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED,
                 "The server speaks only protocol version 1, which is refused.", false);
      return;
    }
    SendIdent(t);
    if (!ssh2) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED,
                 "The server does not speak protocol version 2.", false);
      return;
    }
  } else {
    if (!ssh2) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED,
                 "The client does not speak protocol version 2.", false);
      return;
    }
    int go_on = t->version_check ? t->version_check(t->line.c_str(), t->version_check_context) : 1;
    if (t->dead || t->phase != Phase::kIdent) return;
    if (!go_on) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_VERSION_NOT_SUPPORTED, "Client version refused.",
                 true);
      return;
    }
  }
  t->phase = Phase::kOpen;
  StartKex(t, t->proposal);
}

// Reads the identification byte by byte, so that nothing after the
// peer's version line is taken from the stream.  true once the version
// line was handled.
bool ReadIdent(Transport* t) {
  while (t->phase == Phase::kIdent && !t->dead) {
    unsigned char c;
    int n = ssh_stream_read(t->tcp, &c, 1);
    if (n < 0) return false;
    if (n == 0) {
      Disconnect(t, SSH_DISCONNECT_CONNECTION_LOST,
                 "Connection closed before the version was exchanged.", false);
      return false;
    }
    if (c != '\n') {
      if (t->line.size() >= kMaxLineLength) {
        Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "Identification line too long.", false);
        return false;
      }
      t->line.push_back(static_cast<char>(c));
      continue;
    }
    if (!t->line.empty() && t->line.back() == '\r') t->line.pop_back();
    if (t->line.compare(0, 4, "SSH-") == 0) {
      if (t->line.find('\0') != std::string::npos || ProtocolVersion(t->line).empty()) {
        Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "Bad identification line.", false);
        return false;
      }
      OnRemoteVersion(t);
      return true;
    }
    // Servers may say other things before their version; clients may not.
    if (t->server || ++t->lines_seen > kMaxPreVersionLines) {
      Disconnect(t, SSH_DISCONNECT_PROTOCOL_ERROR, "No identification line.", false);
      return false;
    }
    t->line.clear();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Input from the peer

void ResumeInput(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  t->input_scheduled = false;
  ProcessInput(t);
}

void ScheduleInput(Transport* t) {
  if (t->input_scheduled || t->dead) return;
  t->input_scheduled = true;
  ssh_register_timeout(0, 0, ResumeInput, t);
}

bool InputPaused(const Transport* t) {
  return t->step == KexStep::kClientCheckHostKey ||
         (t->upper && !t->upper_gone && !ssh_packet_wrapper_can_send(t->upper));
}

void ProcessInput(Transport* t) {
  if (t->phase == Phase::kIdent && !ReadIdent(t)) return;
  while (t->phase == Phase::kOpen && !t->dead && !InputPaused(t)) {
    SshTransPacketStatus st = ssh_transpacket_decode(t->codec, &t->in, &t->payload);
    if (st == SSH_TRANSPACKET_OK) {
      HandlePacket(t, ssh_buffer_ptr(&t->payload), ssh_buffer_len(&t->payload));
      ssh_buffer_clear(&t->payload);
      continue;
    }
    switch (st) {
      case SSH_TRANSPACKET_BAD_LENGTH:
        return ProtocolError(t, "Bad packet length.");
      case SSH_TRANSPACKET_BAD_PADDING:
        return ProtocolError(t, "Bad padding length.");
      case SSH_TRANSPACKET_BAD_MAC:
        return Disconnect(t, SSH_DISCONNECT_MAC_ERROR, "Message authentication code incorrect.",
                          true);
      case SSH_TRANSPACKET_BAD_COMPRESSION:
        return Disconnect(t, SSH_DISCONNECT_COMPRESSION_ERROR, "Bad compressed data.", true);
      default:
        break;
    }
    unsigned char* space;
    if (ssh_buffer_append_space(&t->in, &space, kReadChunk) != SSH_BUFFER_OK)
      return ProtocolError(t, "Input buffer full.");
    int n = ssh_stream_read(t->tcp, space, kReadChunk);
    ssh_buffer_consume_end(&t->in, n > 0 ? kReadChunk - static_cast<size_t>(n) : kReadChunk);
    if (n < 0) return;
    if (n == 0) {
      Disconnect(t, SSH_DISCONNECT_CONNECTION_LOST, "Connection lost.", false);
      return;
    }
  }
}

void OnTcpEvent(SshStreamNotification notification, void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  if (t->dead) return;
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
    case SSH_STREAM_DISCONNECTED:
      if (t->phase == Phase::kIdent || t->phase == Phase::kOpen) ProcessInput(t);
      break;
    case SSH_STREAM_CAN_OUTPUT:
      t->output_blocked = false;
      FlushOut(t);
      CheckUpperPause(t);
      break;
  }
}

// ---------------------------------------------------------------------------
// The layer above

void CheckUpperPause(Transport* t) {
  if (!t->upper || t->upper_gone || t->dead) return;
  size_t queued = ssh_buffer_len(&t->out) + ssh_buffer_len(&t->held);
  if (!t->upper_paused && queued > kOutputHigh) {
    t->upper_paused = true;
    ssh_packet_wrapper_can_receive(t->upper, false);
  } else if (t->upper_paused && queued < kOutputLow) {
    t->upper_paused = false;
    ssh_packet_wrapper_can_receive(t->upper, true);
  }
}

void ReleaseHeld(Transport* t) {
  while (UpperGateOpen(t) && ssh_buffer_len(&t->held) >= 4 && t->phase == Phase::kOpen) {
    uint32_t len = ssh_get_uint32(ssh_buffer_ptr(&t->held));
    SendPayload(t, ssh_buffer_ptr(&t->held) + 4, len);
    ssh_buffer_consume(&t->held, 4 + static_cast<size_t>(len));
  }
  CheckUpperPause(t);
}

void UpperPacket(Transport* t, const unsigned char* data, size_t len) {
  if (len == 0) return;
  unsigned int msg = data[0];
  if (!(msg == kMsgIgnore || msg == kMsgUnimplemented || msg == kMsgDebug ||
        msg >= kMsgFirstUpper)) {
    SSH_DEBUG(0, ("the layer above may not send message %u; dropped", msg));
    return;
  }
  if (msg == kMsgIgnore && t->ctx->compat.ignore_bug) {
    SSH_DEBUG(4, ("peer cannot take IGNORE; dropped"));
    return;
  }
  if (UpperGateOpen(t) && ssh_buffer_len(&t->held) == 0) {
    SendPayload(t, data, len);
  } else {
    unsigned char header[4];
    ssh_put_uint32(header, static_cast<uint32_t>(len));
    ssh_buffer_append(&t->held, header, 4);
    ssh_buffer_append(&t->held, data, len);
    ReleaseHeld(t);
  }
  CheckUpperPause(t);
}

void UpperRekey(Transport* t, const unsigned char* data, size_t len) {
  std::string names[7];
  sshwire::Reader r(data, len);
  for (std::string& name : names) r.String(&name);
  if (!r.AtEnd()) {
    SSH_DEBUG(0, ("malformed rekey request from the layer above"));
    return;
  }
  if (!t->first_kex_done || t->step != KexStep::kIdle || t->phase != Phase::kOpen) {
    SSH_DEBUG(3, ("rekey request ignored: a key exchange runs or none has completed"));
    return;
  }
  if (t->ctx->compat.rekey_bug) {
    SSH_DEBUG(3, ("rekey request ignored: the peer cannot rekey"));
    return;
  }
  KexInit proposal = t->proposal;
  const int slots[] = {kCipherCtoS, kCipherStoC, kMacCtoS, kMacStoC, kCompCtoS, kCompStoC,
                       kHostKey};
  for (int i = 0; i < 7; i++) proposal.lists[slots[i]] = names[i];
  SSH_DEBUG(3, ("rekey requested by the layer above"));
  StartKex(t, proposal);
}

void OnUpperReceived(unsigned int type, const unsigned char* data, size_t len, void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  if (t->dead || (t->phase != Phase::kIdent && t->phase != Phase::kOpen)) return;
  switch (type) {
    case SSH_CROSS_PACKET:
      UpperPacket(t, data, len);
      break;
    case SSH_CROSS_DISCONNECT: {
      uint32_t reason;
      std::string description;
      sshwire::Reader r(data, len);
      if (!r.Uint32(&reason) || !r.String(&description)) {
        SSH_DEBUG(0, ("malformed disconnect request from the layer above"));
        break;
      }
      Disconnect(t, reason, description.c_str(), true);
      break;
    }
    case SSH_CROSS_REKEY_REQUEST:
      UpperRekey(t, data, len);
      break;
    default:
      SSH_DEBUG(1, ("cross-layer packet %u from above ignored", type));
      break;
  }
}

void OnUpperEof(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  t->upper_gone = true;
  if (t->phase == Phase::kIdent || t->phase == Phase::kOpen)
    Disconnect(t, SSH_DISCONNECT_BY_APPLICATION, "Disconnected by application.", true);
  MaybeFree(t);
}

void OnUpperCanSend(void* context) {
  Transport* t = static_cast<Transport*>(context);
  Entry entry(t);
  if (t->phase == Phase::kOpen) ScheduleInput(t);
}

// ---------------------------------------------------------------------------
// Life

void Free(Transport* t) {
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, t);
  if (t->check) t->check->transport = nullptr;
  if (t->tcp) {
    ssh_stream_set_callback(t->tcp, nullptr, nullptr);
    ssh_stream_destroy(t->tcp);
  }
  if (t->upper) ssh_packet_wrapper_destroy(t->upper);
  ResetKex(t);
  for (auto& k : t->host_keys) ssh_private_key_free(k.key);
  ssh_transpacket_destroy(t->codec);
  ssh_buffer_uninit(&t->in);
  ssh_buffer_uninit(&t->out);
  ssh_buffer_uninit(&t->held);
  ssh_buffer_uninit(&t->payload);
  ReleaseContext(t->ctx);
  delete t;
}

std::string Text(const char* s) { return s ? s : ""; }

// The host-key algorithms a server proposes: every signature form of its
// keys (the rsa-sha2 forms of an RSA key only when the server's version
// is not one of the old ones it imitates), cut to `wanted` when given.
std::string ServerHostKeyList(const Transport* t, const char* wanted_list) {
  std::string wanted = wanted_list ? "," + UsableHostKeys(wanted_list) + "," : std::string();
  SshTransportCompatFlagsStruct own;
  ssh_transport_compat_flags_from_version(t->our_version.c_str(), &own);
  bool old_version = own.rsa_md5 || own.bare_signature || own.pk_draft;
  std::string offered;
  for (const auto& k : t->host_keys) {
    for (const std::string& form : HostKeySignatureForms(k.algorithm)) {
      if (old_version && form != k.algorithm) continue;
      bool named = !wanted_list || wanted.find("," + form + ",") != std::string::npos;
      if (named && ("," + offered + ",").find("," + form + ",") == std::string::npos)
        offered += (offered.empty() ? "" : ",") + form;
    }
  }
  return offered;
}

SshStream Wrap(bool server, SshStream stream, const char* version, const char* service,
               SshTransportParams params, int statistics, Transport** out) {
  if (!stream) return nullptr;
  SshTransportParams defaults = nullptr;
  if (!params) params = defaults = ssh_transport_create_params();
  Transport* t = new Transport();
  t->server = server;
  t->tcp = stream;
  t->ctx = NewContext();
  std::string v = Text(version);
  t->our_version = v.compare(0, 4, "SSH-") == 0 ? v : "SSH-2.0-" + v;
  t->has_service = service != nullptr;
  t->service = Text(service);
  t->compression_level = params->compression_level;
  t->refuse_protocol_1 = params->refuse_protocol_1 != 0;
  if (params->gex_min_bits) t->gex_min = params->gex_min_bits;
  if (params->gex_preferred_bits) t->gex_n = params->gex_preferred_bits;
  if (params->gex_max_bits) t->gex_max = params->gex_max_bits;
  for (size_t i = 0; server && i < params->num_host_keys; i++) {
    const SshTransportHostKeyStruct& k = params->host_keys[i];
    HostKey copy;
    copy.algorithm = Text(k.algorithm);
    if (!StaticName(copy.algorithm) || !k.private_key ||
        ssh_private_key_copy(k.private_key, &copy.key) != SSH_CRYPTO_OK)
      continue;
    copy.blob.assign(k.blob, k.blob + k.blob_len);
    t->host_keys.push_back(std::move(copy));
  }
  KexInit& p = t->proposal;
  p.lists[kKex] = UsableKex(params->kex_algorithms);
  if (server) {
    p.lists[kHostKey] = ServerHostKeyList(t, params->host_key_algorithms);
  } else {
    p.lists[kHostKey] = UsableHostKeys(params->host_key_algorithms);
  }
  p.lists[kCipherCtoS] = UsableCiphers(params->ciphers_c_to_s);
  p.lists[kCipherStoC] = UsableCiphers(params->ciphers_s_to_c);
  p.lists[kMacCtoS] = UsableMacs(params->macs_c_to_s);
  p.lists[kMacStoC] = UsableMacs(params->macs_s_to_c);
  p.lists[kCompCtoS] = UsableCompressions(params->compressions_c_to_s);
  p.lists[kCompStoC] = UsableCompressions(params->compressions_s_to_c);
  if (defaults) ssh_transport_destroy_params(defaults);

  t->codec = ssh_transpacket_create(statistics ? &t->ctx->statistics : nullptr);
  ssh_buffer_init(&t->in);
  ssh_buffer_init(&t->out);
  ssh_buffer_init(&t->held);
  ssh_buffer_init(&t->payload);

  SshStream mine, theirs;
  ssh_stream_pair_create(&mine, &theirs);
  t->upper = ssh_packet_wrap(mine, OnUpperReceived, OnUpperEof, OnUpperCanSend, t);
  ssh_packet_wrapper_can_receive(t->upper, true);
  UpperStream* u = new UpperStream{theirs, t->ctx};
  t->ctx->refs++;
  SshStream upper = ssh_stream_create(&kUpperMethods, u);

  SSH_DEBUG(2, ("%s transport, version '%s'", server ? "server" : "client",
                t->our_version.c_str()));
  ssh_stream_set_callback(t->tcp, OnTcpEvent, t);
  if (server) SendIdent(t);
  *out = t;
  return upper;
}

}  // namespace

// ---------------------------------------------------------------------------

extern "C" {

SshTransportParams ssh_transport_create_params(void) {
  SshTransportParams p = static_cast<SshTransportParams>(ssh_xcalloc(1, sizeof *p));
  p->kex_algorithms = ssh_xstrdup(SSH_TRANSPORT_KEX_ALGORITHMS);
  p->host_key_algorithms = ssh_xstrdup(SSH_TRANSPORT_HOST_KEY_ALGORITHMS);
  char* ciphers = ssh_cipher_get_default_cipher_list();
  char* canonical = ssh_cipher_list_canonicalize(ciphers);
  ssh_xfree(ciphers);
  p->ciphers_c_to_s = ssh_xstrdup(canonical ? canonical : "3des-cbc");
  p->ciphers_s_to_c = ssh_xstrdup(p->ciphers_c_to_s);
  ssh_xfree(canonical);
  p->macs_c_to_s = ssh_xstrdup("hmac-sha1,hmac-md5,hmac-sha1-96,hmac-md5-96");
  p->macs_s_to_c = ssh_xstrdup(p->macs_c_to_s);
  p->compressions_c_to_s = ssh_xstrdup("none,zlib");
  p->compressions_s_to_c = ssh_xstrdup("none,zlib");
  p->compression_level = 6;
  p->gex_min_bits = 1024;
  p->gex_preferred_bits = 2048;
  p->gex_max_bits = 8192;
  return p;
}

void ssh_transport_destroy_params(SshTransportParams params) {
  if (!params) return;
  char** fields[] = {&params->kex_algorithms,      &params->host_key_algorithms,
                     &params->ciphers_c_to_s,      &params->ciphers_s_to_c,
                     &params->macs_c_to_s,         &params->macs_s_to_c,
                     &params->compressions_c_to_s, &params->compressions_s_to_c};
  for (char** f : fields) ssh_xfree(*f);
  ssh_xfree(params);
}

SshStream ssh_transport_client_wrap(SshStream stream, const char* version, const char* service,
                                    SshTransportParams params, const char* server_host_name,
                                    SshKeyCheckCB key_check, void* key_check_context,
                                    SshVersionCallback version_check,
                                    void* version_check_context,
                                    SshRekeyNotifyCallback rekey_notify,
                                    void* rekey_notify_context, int statistics) {
  Transport* t = nullptr;
  SshStream upper = Wrap(false, stream, version, service, params, statistics, &t);
  if (!upper) return nullptr;
  t->host = Text(server_host_name);
  t->key_check = key_check;
  t->key_check_context = key_check_context;
  t->version_check = version_check;
  t->version_check_context = version_check_context;
  t->rekey_notify = rekey_notify;
  t->rekey_notify_context = rekey_notify_context;
  return upper;
}

SshStream ssh_transport_server_wrap(SshStream stream, const char* version, const char* service,
                                    SshTransportParams params,
                                    SshVersionCallback version_check,
                                    void* version_check_context,
                                    SshRekeyNotifyCallback rekey_notify,
                                    void* rekey_notify_context, int statistics) {
  Transport* t = nullptr;
  SshStream upper = Wrap(true, stream, version, service, params, statistics, &t);
  if (!upper) return nullptr;
  t->version_check = version_check;
  t->version_check_context = version_check_context;
  t->rekey_notify = rekey_notify;
  t->rekey_notify_context = rekey_notify_context;
  return upper;
}

SshTransportContext ssh_transport_get_context(SshStream upper_stream) {
  UpperStream* u = static_cast<UpperStream*>(ssh_stream_get_context_if(upper_stream, UpperRead));
  if (!u) return nullptr;
  u->ctx->refs++;
  return u->ctx;
}

void ssh_transport_context_release(SshTransportContext context) { ReleaseContext(context); }

void ssh_transport_get_statistics(SshTransportContext context,
                                  SshTransportStatisticsStruct* statistics) {
  *statistics = context->statistics;
}

const SshTransportCompatFlagsStruct* ssh_transport_get_compatibility_flags(
    SshTransportContext context) {
  return &context->compat;
}

const char* ssh_transport_get_remote_version(SshTransportContext context) {
  return context->have_remote_version ? context->remote_version.c_str() : nullptr;
}

bool ssh_transport_handed_over(SshTransportContext context) { return context->handed_over; }

const char* ssh_transport_get_server_sig_algs(SshTransportContext context) {
  return context->have_server_sig_algs ? context->server_sig_algs.c_str() : nullptr;
}

}  // extern "C"
