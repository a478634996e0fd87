// The SSH2 transport's record, shared by the transport's own files only:
// sshtransport.cc (context, output, ending, incoming messages, input, the
// layer above, life and the public calls), sshtransport_kex.cc (the key
// exchange) and sshtransport_ident.cc (the identification exchange).
// Nothing else includes it; callers use sshtransport.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "qsh32/core/sshreentry.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshcurve25519.h"
#include "qsh32/crypto/sshdh.h"
#include "qsh32/crypto/sshpk.h"
#include "qsh32/net/sshpacketwrapper.h"
#include "qsh32/ssh2/sshtranskex.h"
#include "qsh32/ssh2/sshtranspacket.h"
#include "qsh32/ssh2/sshtransport.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshwire.h"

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

namespace ssh2transport {

using ssh2kex::Algorithms;
using ssh2kex::KexInit;
using ssh2kex::KexMethod;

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
  bool batching_upper = false;   // packets from above are being taken in
  bool flush_scheduled = false;  // their output goes out from a timeout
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

inline bool Client(const Transport* t) { return !t->server; }

// Output to the peer and to the layer above (sshtransport.cc).
void FlushOut(Transport* t);
void SendPayload(Transport* t, const unsigned char* payload, size_t len);
// Sends the writer's fields as one message (nothing when a field failed).
void SendFields(Transport* t, sshwire::Writer& fields);
void SendUp(Transport* t, unsigned int type, SshBuffer b);
void SendUp(Transport* t, unsigned int type, const unsigned char* data, size_t len);
// Sends what is queued for the peer from a zero-delay timeout.
void ScheduleFlush(Transport* t);

// Ending the connection (sshtransport.cc).
void MaybeFree(Transport* t);
void Disconnect(Transport* t, uint32_t reason, const char* text, bool tell_peer);
void ProtocolError(Transport* t, const char* text);
void KexFailed(Transport* t, const char* text);

// Input from the peer and the layer above (sshtransport.cc).
void ScheduleInput(Transport* t);
void OnTcpEvent(SshStreamNotification notification, void* context);
void ReleaseHeld(Transport* t);

// The key exchange (sshtransport_kex.cc).
void ResetKex(Transport* t);
void StartKex(Transport* t, const KexInit& proposal);
void OnKexInit(Transport* t, const unsigned char* payload, size_t len);
void OnNewKeys(Transport* t);
void OnKexMessage(Transport* t, const unsigned char* payload, size_t len);

// The identification exchange (sshtransport_ident.cc).
void SendIdent(Transport* t);
bool ReadIdent(Transport* t);

}  // namespace ssh2transport
