// The transport against a scripted peer that writes raw bytes: the
// identification exchange with its hand-over to the SSH1 client, and
// malformed packets, each answered by a clean disconnect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qsh32/ssh2/sshtransport_test_support.h"

namespace transtest {
namespace {

// The far end of a transport's stream, driven by the test.
class RawPeer {
 public:
  // Takes ownership of the stream and destroys it with the object.
  explicit RawPeer(SshStream stream) : stream_(stream) {}
  ~RawPeer() {
    if (stream_) ssh_stream_destroy(stream_);
  }
  // The stream has to take all the bytes in one call, as a short write fails the assertion. That
  // failure returns from Write but not from the test that called it.
  void Write(const std::string& bytes) {
    ASSERT_EQ(ssh_stream_write(stream_, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size()),
              static_cast<int>(bytes.size()));
  }
  // Ends the peer's sending direction; Pump is still used afterwards to collect what the transport
  // sends.
  void EndOutput() { ssh_stream_output_eof(stream_); }
  // Takes what has arrived.
  const std::string& Pump() {
    // received grows over the whole connection, so tests can compare it from the first byte on.
    // The returned reference is to that same string, which a later Pump may extend.
    unsigned char buf[4096];
    int n = 0;
    while (stream_ && (n = ssh_stream_read(stream_, buf, sizeof buf)) > 0)
      received.append(reinterpret_cast<char*>(buf), n);
    // A read of 0 means the other end has finished, while a negative result just means nothing is
    // there yet.
    if (stream_ && n == 0) ended = true;
    return received;
  }
  std::string received;
  bool ended = false;

 private:
  SshStream stream_;
};

// A cleartext packet (before the first NEWKEYS): padding to a multiple of
// 8 unless the lengths are given.
std::string Packet(const std::string& payload, int padding = -1, long length = -1) {
  // SSH wants at least 4 bytes of padding and a total that is a multiple of 8. A 1-byte payload
  // gives 8 - 6 = 2, raised to 10, so the packet has 5 + 1 + 10 = 16 bytes and a length field of
  // 12. An explicit padding is used as it is, even if it breaks these rules.
  size_t pad = padding >= 0 ? padding : 8 - (5 + payload.size()) % 8;
  if (padding < 0 && pad < 4) pad += 8;
  // A given length changes the field alone, not the bytes that follow. Packet("\x02", 4, 3) claims
  // 3 bytes but carries 6 after the field.
  uint32_t len = length >= 0 ? static_cast<uint32_t>(length) : 1 + payload.size() + pad;
  std::string p(4, '\0');
  ssh_put_uint32(reinterpret_cast<unsigned char*>(&p[0]), len);
  p += static_cast<char>(pad);
  p += payload;
  p += std::string(pad, '\0');
  return p;
}

// The payloads of the cleartext packets in bytes (after a version line).
std::vector<std::string> Payloads(const std::string& bytes) {
  std::vector<std::string> out;
  size_t off = bytes.find('\n');
  // Without a line feed the bytes are taken as packets from the start.
  off = off == std::string::npos ? 0 : off + 1;
  while (off + 5 <= bytes.size()) {
    uint32_t len = ssh_get_uint32(reinterpret_cast<const unsigned char*>(&bytes[off]));
    size_t pad = static_cast<unsigned char>(bytes[off + 4]);
    // Stops at a packet that hasn't fully arrived, so the result holds whole packets and can be
    // polled while data comes in. The padding test keeps len - 1 - pad from wrapping around below
    // zero.
    if (off + 4 + len > bytes.size() || pad + 1 > len) break;
    out.push_back(bytes.substr(off + 5, len - 1 - pad));
    off += 4 + len;
  }
  return out;
}

// A KEXINIT payload whose lists the client can agree with.
std::string KexInit(const std::string& cipher = "aes128-cbc") {
  // Number 20 and a 16-byte cookie come first. Ten name lists follow: key exchange, host key, then
  // a pair for the two directions of each of cipher, MAC, compression and language.
  std::string p = "\x14" + std::string(16, 'c');
  for (const char* list : {"diffie-hellman-group14-sha1", "ssh-rsa", cipher.c_str(),
                           cipher.c_str(), "hmac-sha1", "hmac-sha1", "none", "none", "", ""})
    p += Str(list);
  // The byte says that no guessed key exchange packet follows, and the reserved uint32 is 0. It
  // has to be a char: the literal "\0" would append nothing.
  return p + '\0' + U32(0);
}

const std::string kOurLine = std::string("SSH-2.0-") + kClientVersion + "\r\n";

// A client transport whose server is a RawPeer.
class RawServerTest : public ::testing::Test {
 protected:
  void Start(int refuse_protocol_1 = 0) {
    SshStream a, b;
    ssh_stream_pair_create(&a, &b);
    // Kept for the hand-over case, where the test reads and destroys the stream itself; otherwise
    // the transport is the one using it.
    client_end_ = a;
    // Set before the transport is attached, because VersionCheck reads through peer_.
    peer_ = std::make_unique<RawPeer>(b);
    params_.get()->refuse_protocol_1 = refuse_protocol_1;
    upper_.Attach(ssh_transport_client_wrap(a, kClientVersion, "ssh-userauth", params_.get(),
                                            "rawhost", nullptr, nullptr, VersionCheck, this,
                                            nullptr, nullptr, 1));
  }
  // Notes the server's version and how much the client had sent by the time it asked. In the cases
  // below an answer of 0 leads to the hand-over, and 1 keeps the connection with this transport.
  static int VersionCheck(const char* version, void* context) {
    RawServerTest* t = static_cast<RawServerTest*>(context);
    t->versions_.push_back(version);
    t->sent_before_check_ = t->peer_->Pump().size();
    return t->check_answer_;
  }
  bool WaitDisconnect() {
    // Waits for the end of the stream as well as the frame, pumping each time round, so received
    // then holds all the client sent, including a final DISCONNECT packet.
    return RunUntil([&] {
      peer_->Pump();
      return upper_.Disconnected() && peer_->ended;
    });
  }

  // Declared before upper_ and so destroyed after it, which keeps the parameters alive for as long
  // as the transport.
  Params params_;
  Upper upper_{"C", nullptr};
  std::unique_ptr<RawPeer> peer_;
  SshStream client_end_ = nullptr;
  std::vector<std::string> versions_;
  // Starts at a value other than 0, so finding 0 proves that VersionCheck ran and set it.
  size_t sent_before_check_ = 99;
  int check_answer_ = 1;
};

// ---------------------------------------------------------------------------
// Identification and the hand-over

struct VersionCase {
  const char* name;
  std::string server_bytes;
  int check_answer;
  int refuse_protocol_1;
  const char* version_seen;
  // What follows: 's' SSH2 goes on (our line, then KEXINIT); 'h' handed
  // over; 'r' refused at once; 'l' our line, then reason 8.
  char outcome;
};
// Prints as its name in failures.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// For an SSH1 server, answer 0 hands over whatever the refuse flag says. Answer 1 with the flag
// ends before our line is sent, and without the flag just after it. Version 1.99 means that SSH2
// is spoken too, so the flag doesn't stop it.
const VersionCase kVersionCases[] = {
    {"ssh2", "SSH-2.0-peer\r\n", 1, 0, "SSH-2.0-peer", 's'},
    {"ssh199_is_ssh2", "SSH-1.99-peer x\r\n", 1, 1, "SSH-1.99-peer x", 's'},
    {"lines_before_version", "Welcome\r\nto here\r\nSSH-2.0-peer\r\n", 1, 0, "SSH-2.0-peer", 's'},
    {"bare_line_feed", "SSH-2.0-peer\n", 1, 0, "SSH-2.0-peer", 's'},
    {"ssh15_handed_over", "SSH-1.5-1.2.27\r\n", 0, 0, "SSH-1.5-1.2.27", 'h'},
    {"ssh15_handed_over_despite_flag", "SSH-1.5-1.2.27\n", 0, 1, "SSH-1.5-1.2.27", 'h'},
    {"ssh15_refused", "SSH-1.5-1.2.27\r\n", 1, 1, "SSH-1.5-1.2.27", 'r'},
    {"ssh15_not_refused_fails", "SSH-1.5-1.2.27\r\n", 1, 0, "SSH-1.5-1.2.27", 'l'},
    {"unknown_protocol", "SSH-3.0-future\r\n", 1, 0, "SSH-3.0-future", 'l'},
};

class VersionTest : public RawServerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, ServerLineIsReadAndCheckedBeforeOursIsSent) {
  const VersionCase& c = GetParam();
  check_answer_ = c.check_answer;
  // What an SSH1 server sends after its line stays in the stream.
  const std::string after = std::string("\0\0\0\x0c", 4) + "ssh1-packet!";
  peer_ = nullptr;
  Start(c.refuse_protocol_1);
  // Line and packet go in one write, so the client could easily read too far. In the 's' cases
  // these extra bytes are no valid SSH2 packet, which is why only the line, the first payload and
  // the version are checked there.
  peer_->Write(c.server_bytes + after);
  ASSERT_TRUE(RunUntil([&] { return !versions_.empty(); }));
  EXPECT_EQ(versions_, std::vector<std::string>{c.version_seen});
  EXPECT_EQ(sent_before_check_, 0u);
  SshTransportContext ctx = upper_.context;
  switch (c.outcome) {
    case 's':
      ASSERT_TRUE(RunUntil([&] { return Payloads(peer_->Pump()).size() >= 1; }));
      EXPECT_EQ(peer_->received.substr(0, kOurLine.size()), kOurLine);
      EXPECT_EQ(Payloads(peer_->received)[0][0], 20);  // KEXINIT
      EXPECT_STREQ(ssh_transport_get_remote_version(ctx), c.version_seen);
      break;
    case 'h': {
      // Silence has no event to wait for, so the loop is run for a while before checking that
      // nothing was sent.
      nettest::RunPending(50);
      EXPECT_EQ(peer_->Pump(), "");
      EXPECT_TRUE(ssh_transport_handed_over(ctx));
      EXPECT_TRUE(upper_.frames.empty());
      // The new owner reads on exactly after the server's line.
      unsigned char buf[64];
      // Expects the 4 + 12 = 16 bytes in one read; a byte too many or too few means the transport
      // consumed the wrong amount.
      int n = ssh_stream_read(client_end_, buf, sizeof buf);
      ASSERT_GT(n, 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), after);
      upper_.Close();  // the transport goes, leaving the stream alone
      nettest::RunPending(20);
      // A successful write shows that closing the transport did not take the stream with it.
      EXPECT_EQ(ssh_stream_write(client_end_, reinterpret_cast<const unsigned char*>("x"), 1), 1);
      // After the hand-over the stream belongs to the test, so it is destroyed here.
      ssh_stream_destroy(client_end_);
      break;
    }
    case 'r':
    case 'l':
      ASSERT_TRUE(WaitDisconnect());
      EXPECT_TRUE(upper_.Disconnect().local);
      EXPECT_EQ(upper_.Disconnect().reason, 8u);
      // The comparison is exact: a refusal sends nothing, and the other case sends the line with
      // no packet after it.
      EXPECT_EQ(peer_->received, c.outcome == 'r' ? "" : kOurLine);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, VersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RawServerTest, EndlessLinesWithoutAVersionAreRefused) {
  Start();
  // There is no line feed, so the client has to give up on the amount of data alone, with a
  // protocol error and without asking VersionCheck.
  peer_->Write(std::string(2000, 'x'));
  ASSERT_TRUE(WaitDisconnect());
  EXPECT_EQ(upper_.Disconnect().reason, 2u);
  EXPECT_TRUE(versions_.empty());
}

TEST_F(RawServerTest, ConnectionClosedDuringTheVersionIsConnectionLost) {
  Start();
  peer_->Write("SSH-2.0-pe");
  // Ends the stream in the middle of the line; the client reports this itself, as reason 10,
  // connection lost.
  peer_->EndOutput();
  ASSERT_TRUE(WaitDisconnect());
  EXPECT_EQ(upper_.Disconnect().reason, 10u);
  EXPECT_TRUE(upper_.Disconnect().local);
}

// ---------------------------------------------------------------------------
// Malformed packets from the server, before any key is in use

struct MalformedCase {
  const char* name;
  std::string bytes;  // after the server's version line
  uint32_t reason;
  // False where the peer has already ended its side, or where the bad packet is itself a
  // DISCONNECT.
  bool told;          // a DISCONNECT packet went to the server
  // Needed for a packet cut short: with the stream still open, the client would go on waiting for
  // the rest.
  bool end_input;
};
// Prints as its name in failures.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// Where possible a case breaks a single rule. In padding_too_short, 1 + 8 + 3 = 12 matches the
// length field and the 16 bytes are block aligned, leaving the 3 bytes of padding as the fault. In
// length_too_large just 12 bytes follow, so the client has to decide from the length field without
// waiting for the body.
const MalformedCase kMalformedCases[] = {
    {"length_too_small", Packet("\x02", 4, 3), 2, true, false},
    {"length_too_large", U32(0x40000000) + std::string(12, '\0'), 2, true, false},
    {"length_not_block_aligned", Packet("\x02\0\0\0\0", 4, 13) + std::string(8, '\0'), 2, true,
     false},
    {"padding_too_short", Packet(std::string("\x02") + U32(0) + "abc", 3, 12), 2, true,
     false},
    {"padding_covers_payload", Packet("\x02\0\0\0\0\0\0", 11, 12), 2, true, false},
    {"truncated_packet", Packet(KexInit()).substr(0, 30), 10, false, true},
    {"kexinit_truncated", Packet("\x14" + std::string(16, 'c') + Str("diffie")), 2, true, false},
    {"disconnect_truncated", Packet("\x01\x00\x00"), 2, false, false},
    {"no_common_cipher", Packet(KexInit("rot13-cbc")), 3, true, false},
    {"kexdh_reply_truncated",
     Packet(KexInit()) + Packet("\x1f" + Str("blob-without-the-rest")), 2, true, false},
};

class MalformedTest : public RawServerTest,
                      public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTest, EndsWithACleanDisconnect) {
  const MalformedCase& c = GetParam();
  Start();
  peer_->Write("SSH-2.0-raw\r\n" + c.bytes);
  if (c.end_input) peer_->EndOutput();
  ASSERT_TRUE(WaitDisconnect()) << upper_.Disconnect().text;
  DisconnectInfo d = upper_.Disconnect();
  EXPECT_TRUE(d.local);
  EXPECT_EQ(d.reason, c.reason) << d.text;
  // One failure has to give one DISCONNECT frame, and no part of the bad input may reach the layer
  // above.
  EXPECT_EQ(upper_.Count(SSH_CROSS_DISCONNECT), 1);
  EXPECT_EQ(upper_.Count(SSH_CROSS_PACKET), 0);
  std::vector<std::string> sent = Payloads(peer_->received);
  // The server's version line is valid in these cases, so the client's KEXINIT goes out first
  // whatever comes next.
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 20);
  std::string last = sent.back();
  if (c.told) {
    ASSERT_EQ(last[0], 1) << "no DISCONNECT was sent";
    // The reason is the uint32 right after the message number, and has to match the one reported
    // locally.
    EXPECT_EQ(ssh_get_uint32(reinterpret_cast<const unsigned char*>(&last[1])), c.reason);
  } else {
    EXPECT_NE(last[0], 1);
  }
  // WaitDisconnect looks at the peer's end of the stream, so the end of the upper stream needs its
  // own wait.
  EXPECT_TRUE(RunUntil([&] { return upper_.ended; }));
}

INSTANTIATE_TEST_SUITE_P(Packets, MalformedTest, ::testing::ValuesIn(kMalformedCases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RawServerTest, UnknownTransportMessagesAreAnsweredWithTheirSequenceNumber) {
  Start();
  // Packets are counted from 0. The first is an IGNORE (2), which gets no reply but still uses up
  // number 0, so the two unknown messages are 1 and 2.
  peer_->Write("SSH-2.0-raw\r\n" + Packet("\x02" + Str("pad")) + Packet("\x0f" + U32(7)) +
               Packet("\x2c"));
  // Three payloads are the client's KEXINIT and the two UNIMPLEMENTED (3) replies.
  ASSERT_TRUE(RunUntil([&] { return Payloads(peer_->Pump()).size() >= 3; }));
  std::vector<std::string> sent = Payloads(peer_->received);
  EXPECT_EQ(sent[1], std::string("\x03") + U32(1));  // message 15 was packet 1
  EXPECT_EQ(sent[2], std::string("\x03") + U32(2));  // message 44 was packet 2
  EXPECT_FALSE(upper_.Disconnected());
}

TEST_F(RawServerTest, PeerDisconnectGoesUpAsRemote) {
  Start();
  // A DISCONNECT carries a reason, a text and a language tag; the frame for the upper layer is
  // checked for the first two and for local being false.
  peer_->Write("SSH-2.0-raw\r\n" +
               Packet("\x01" + U32(12) + Str("Too many connections.") + Str("en")));
  ASSERT_TRUE(RunUntil([&] { return upper_.Disconnected() && upper_.ended; }));
  DisconnectInfo d = upper_.Disconnect();
  EXPECT_FALSE(d.local);
  EXPECT_EQ(d.reason, 12u);
  EXPECT_EQ(d.text, "Too many connections.");
}

// ---------------------------------------------------------------------------
// The server role against a raw client

class RawClientTest : public ::testing::Test {
 protected:
  // The mirror image of RawServerTest: the raw peer is the client, and the transport under test
  // takes the server role with the shared RSA key.
  void Start() {
    SshStream a, b;
    ssh_stream_pair_create(&a, &b);
    peer_ = std::make_unique<RawPeer>(a);
    params_.HostKeys({&RsaKey()});
    upper_.Attach(ssh_transport_server_wrap(b, "2.0.13 old server", "ssh-userauth",
                                            params_.get(), nullptr, nullptr, nullptr, nullptr,
                                            1));
  }
  Params params_;
  Upper upper_{"S", nullptr};
  std::unique_ptr<RawPeer> peer_;
};

TEST_F(RawClientTest, ServerSendsItsSettableLineFirst) {
  Start();
  // The peer has written nothing yet, so the line has to come without waiting for the client.
  ASSERT_TRUE(RunUntil([&] { return !peer_->Pump().empty(); }));
  EXPECT_EQ(peer_->received, "SSH-2.0-2.0.13 old server\r\n");
  // Its KEXINIT follows the client's line.
  peer_->Write("SSH-2.0-client\r\n");
  ASSERT_TRUE(RunUntil([&] { return Payloads(peer_->Pump()).size() == 1; }));
  EXPECT_EQ(Payloads(peer_->received)[0][0], 20);
  // The server shows the quirks of the version it claims.
  EXPECT_TRUE(ssh_transport_get_compatibility_flags(upper_.context)->bare_signature);
}

TEST_F(RawClientTest, ClientSpeakingProtocolOneIsRefused) {
  Start();
  peer_->Write("SSH-1.5-old client\r\n");
  ASSERT_TRUE(RunUntil([&] { return upper_.Disconnected(); }));
  EXPECT_EQ(upper_.Disconnect().reason, 8u);
  // Payloads skips the server's own line, so 0 means that neither a KEXINIT nor a DISCONNECT
  // packet followed it.
  EXPECT_EQ(Payloads(peer_->Pump()).size(), 0u);
}

TEST_F(RawClientTest, MessagesBeforeTheFirstKeyExchangeAreAProtocolError) {
  Start();
  // 0x32 is 50, a user authentication request, which may not come before keys are agreed. It has
  // to end the connection and not show up as a PACKET frame.
  peer_->Write("SSH-2.0-client\r\n" + Packet("\x32" + Str("user")));
  ASSERT_TRUE(RunUntil([&] { return upper_.Disconnected(); }));
  EXPECT_EQ(upper_.Disconnect().reason, 2u);
  EXPECT_EQ(upper_.Count(SSH_CROSS_PACKET), 0);
}

}  // namespace
}  // namespace transtest
