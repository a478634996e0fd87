// The SSH1 client's packet layer against a scripted server: framing,
// what a malformed packet ends with, the messages it handles itself,
// dispatch, flow control towards the terminal and towards the server, and
// what the debug output never shows.
#include <gtest/gtest.h>

#include "tests/client/ssh1/ssh1_core_test_util.h"
#include "tests/client/ssh1/ssh1_parts_for_core.h"

using namespace ssh1test;

namespace {

class Ssh1PacketTest : public ::testing::Test {
 protected:
  void SetUp() override { Calls().Clear(); }
  void TearDown() override { PumpPending(); }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Header(uint32_t length) {
  Bytes b;
  Put32(&b, length);
  return b;
}

// An IGNORE message whose packet length is exactly length.
Bytes IgnoreOfLength(uint32_t length) {
  return Msg(SSH1_MSG_IGNORE).String(std::string(length - 4 - 1 - 4, 'i')).bytes();
}

// Every row ends the connection with the text, exit status -1, and
// nothing dispatched to the other modules.
TEST_F(Ssh1PacketTest, MalformedPacketsEndTheConnection) {
  Bytes short_key = PublicKeyFields{}.Encode();
  short_key.resize(20);
  short_key.insert(short_key.begin(), SSH1_SMSG_PUBLIC_KEY);
  struct Row {
    const char* what;
    bool after_key_exchange;  // state 2 with cipher none, else state 1
    Bytes wire;               // raw bytes from the server
    const char* text;
  } rows[] = {
      {"length 4", false, Cat({Header(4), Bytes(8, 0)}), "Packet too short."},
      {"length 262145", false, Header(262145), "Packet too long."},
      {"length 0xffffffff", true, Header(0xffffffffu), "Packet too long."},
      {"bad checksum", true, Packet(Msg(SSH1_MSG_IGNORE).String("x").bytes(), nullptr, true),
       "CRC doesn't match."},
      {"type 26", true, Packet(Bytes{26}), "Unknown packet type."},
      {"type 45", true, Packet(Bytes{45, 1, 2}), "Unknown packet type."},
      {"type 255", true, Packet(Bytes{255}), "Unknown packet type."},
      {"type 9", true, Packet(Msg(9).String("pw").bytes()), "Server sent a client packet."},
      {"type 16", true, Packet(Msg(16).String("in").bytes()), "Server sent a client packet."},
      {"type 44", true, Packet(Bytes{44}), "Server sent a client packet."},
      {"tis challenge", true, Packet(Msg(40).String("c").bytes()), "Unexpected tis_challenge."},
      {"kerberos response", true, Packet(Bytes{43}), "Unexpected kerberos_response."},
      {"ignore with trailing byte", true, Packet(Msg(SSH1_MSG_IGNORE).String("x").Byte(0).bytes()),
       "Trash in the tail of the packet."},
      {"ignore without string", true, Packet(Bytes{SSH1_MSG_IGNORE, 0, 0}),
       "Malformed ignore packet."},
      {"disconnect without string", true, Packet(Bytes{SSH1_MSG_DISCONNECT}),
       "Malformed disconnect packet."},
      {"disconnect with trailing byte", true,
       Packet(Msg(SSH1_MSG_DISCONNECT).String("bye").Byte(7).bytes()),
       "Trash in the tail of the packet."},
      {"malformed public key", false, Packet(short_key), "Malformed public_key packet."},
      {"public key with trailing byte", false,
       Packet(Cat({Bytes{SSH1_SMSG_PUBLIC_KEY}, PublicKeyFields{}.Encode(), Bytes{0}})),
       "Trash in the tail of the packet."},
      {"public key in state 2", true,
       Packet(Cat({Bytes{SSH1_SMSG_PUBLIC_KEY}, PublicKeyFields{}.Encode()})),
       "Unexpected smsg_public_key."},
      {"success in state 1", false, Packet(Bytes{SSH1_SMSG_SUCCESS}), "Unexpected smsg_success."},
      {"failure in state 1", false, Packet(Bytes{SSH1_SMSG_FAILURE}), "Unexpected smsg_failure."},
      {"challenge in state 1", false, Packet(Msg(7).Mp(Bytes{5}).bytes()),
       "Unexpected rsa_challenge."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Calls().Clear();
    Warnings w;
    Harness h;
    if (r.after_key_exchange) {
      ASSERT_TRUE(h.KeyExchange("none"));
    } else {
      ASSERT_TRUE(h.Start("SSH-1.5-Test"));
      h.server->ReadLine();
    }
    h.server->Send(r.wire);
    ASSERT_TRUE(h.WaitDone());
    EXPECT_EQ(-1, h.exit_status);
    EXPECT_EQ(1, h.done_count);
    EXPECT_TRUE(w.Has(std::string("SSH1 PROTOCOL ERROR: ") + r.text)) << w.All();
    EXPECT_EQ(0u, Calls().calls.size());
    EXPECT_TRUE(Pump([&] { return h.server->eof(); }));
  }
}

TEST_F(Ssh1PacketTest, ServerClosingIsUnexpectedEof) {
  for (bool mid_packet : {false, true}) {
    Warnings w;
    Harness h;
    ASSERT_TRUE(h.KeyExchange("none"));
    if (mid_packet) h.server->Send(Bytes{0, 0, 0, 9, 1, 2});
    h.server->Close();
    ASSERT_TRUE(h.WaitDone());
    EXPECT_EQ(-1, h.exit_status);
    EXPECT_TRUE(w.Has("SSH1 PROTOCOL ERROR: Unexpected EOF from the server.")) << w.All();
  }
}

TEST_F(Ssh1PacketTest, DisconnectReportsTheReasonAndEnds) {
  Warnings w;
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  h.server->SendMessage(Msg(SSH1_MSG_DISCONNECT).String("Too many failures").bytes());
  ASSERT_TRUE(h.WaitDone());
  EXPECT_EQ(-1, h.exit_status);
  EXPECT_TRUE(w.Has("Server disconnected (Too many failures).")) << w.All();
  EXPECT_EQ(2u, w.texts.size()) << w.All();  // the version's and this one
}

// The largest length passes; messages the layer handles itself leave the
// connection going; the next message then arrives where it belongs.
TEST_F(Ssh1PacketTest, LayerMessagesAndTheLargestPacketContinue) {
  Warnings w;
  Harness h;
  ASSERT_TRUE(h.KeyExchange("blowfish"));
  h.server->SendMessage(IgnoreOfLength(262144));
  h.server->SendMessage(Bytes{SSH1_MSG_DEBUG});
  h.server->SendMessage(Msg(SSH1_MSG_DEBUG).String("hello").bytes());
  h.server->SendMessage(Msg(SSH1_MSG_DEBUG).String("hello").Byte(1).bytes());
  h.server->SendMessage(Bytes{SSH1_MSG_NONE, 1, 2, 3});
  h.server->SendMessage(Msg(SSH1_MSG_IGNORE).String("").bytes());
  h.server->SendMessage(Msg(SSH1_SMSG_FAILURE).bytes());
  ASSERT_TRUE(Pump([&] { return Calls().calls.size() == 1; }));
  EXPECT_EQ("auth", Calls().calls[0].what);
  EXPECT_EQ(SSH1_SMSG_FAILURE, Calls().calls[0].type);
  EXPECT_FALSE(h.done_called);
  EXPECT_EQ(1u, w.texts.size()) << w.All();
  EXPECT_EQ(8u, h.record()->statistics.incoming_packets);  // with PUBLIC_KEY
}

// Each type goes to the module that owns it, in the states the table says.
TEST_F(Ssh1PacketTest, MessagesGoToTheirModules) {
  struct Row {
    unsigned type;
    int state;
    const char* module;
  } rows[] = {
      {SSH1_SMSG_SUCCESS, 2, "auth"},      {SSH1_SMSG_FAILURE, 8, "auth"},
      {SSH1_SMSG_AUTH_RSA_CHALLENGE, 5, "auth"},
      {SSH1_SMSG_SUCCESS, 10, "session"},  {SSH1_SMSG_FAILURE, 16, "session"},
      {SSH1_SMSG_STDOUT_DATA, 15, "session"}, {SSH1_SMSG_STDERR_DATA, 3, "session"},
      {SSH1_SMSG_EXITSTATUS, 15, "session"}, {SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, 15, "channel"},
      {SSH1_MSG_CHANNEL_OPEN_FAILURE, 15, "channel"}, {SSH1_MSG_CHANNEL_DATA, 15, "channel"},
      {SSH1_MSG_CHANNEL_CLOSE, 15, "channel"}, {SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, 15, "channel"},
      {SSH1_SMSG_X11_OPEN, 15, "channel"}, {SSH1_MSG_PORT_OPEN, 15, "channel"},
      {SSH1_SMSG_AGENT_OPEN, 15, "channel"},
  };
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  size_t n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    h.record()->state = r.state;
    h.server->SendMessage(Bytes{static_cast<unsigned char>(r.type), 0xab, 0xcd});
    ASSERT_TRUE(Pump([&] { return Calls().calls.size() == n + 1; }));
    const PartCall& call = Calls().calls[n++];
    EXPECT_EQ(r.module, call.what);
    EXPECT_EQ(r.type, call.type);
    EXPECT_EQ(r.state, call.state);
    EXPECT_EQ("\xab\xcd", call.data);
  }
  // Authenticated but not yet setting up: no module takes it.
  Warnings w;
  Calls().Clear();
  h.record()->state = SSH1_STATE_AUTHENTICATED;
  h.server->SendMessage(Bytes{SSH1_SMSG_FAILURE});
  ASSERT_TRUE(h.WaitDone());
  EXPECT_TRUE(w.Has("SSH1 PROTOCOL ERROR: Unexpected smsg_failure.")) << w.All();
  EXPECT_EQ(0u, Calls().calls.size());
}

// A length field byte by byte and a body in three pieces make one packet;
// so does a run of packets in one piece.
TEST_F(Ssh1PacketTest, PacketsArriveWhateverTheirPieces) {
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  Bytes packet = Packet(Msg(SSH1_SMSG_SUCCESS).String("piecewise").bytes(), &h.server->crypto);
  for (size_t i = 0; i < 4; i++) {
    h.server->Send(Bytes{packet[i]});
    PumpPending();
  }
  size_t body = packet.size() - 4;
  h.server->Send(Bytes(packet.begin() + 4, packet.begin() + 4 + body / 3));
  PumpPending();
  h.server->Send(Bytes(packet.begin() + 4 + body / 3, packet.begin() + 4 + 2 * body / 3));
  PumpPending();
  EXPECT_EQ(0u, Calls().calls.size());
  h.server->Send(Bytes(packet.begin() + 4 + 2 * body / 3, packet.end()));
  ASSERT_TRUE(Pump([&] { return Calls().calls.size() == 1; }));
  EXPECT_EQ(std::string("\0\0\0\x09piecewise", 13), Calls().calls[0].data);

  Bytes run;
  for (int i = 0; i < 5; i++) {
    Bytes p = Packet(Msg(SSH1_SMSG_FAILURE).Int(i).bytes(), &h.server->crypto);
    run.insert(run.end(), p.begin(), p.end());
  }
  h.server->Send(run);
  ASSERT_TRUE(Pump([&] { return Calls().calls.size() == 6; }));
  EXPECT_EQ(std::string("\0\0\0\x04", 4), Calls().calls[5].data);
  EXPECT_FALSE(h.done_called);
}

// Before a cipher the padding is zeros; the published USER packet comes
// out byte for byte; lengths 8 and 7 get 8 and 1 padding bytes.
TEST_F(Ssh1PacketTest, OutgoingPacketsAreFramedAsPublished) {
  Harness h;
  ASSERT_TRUE(h.KeyExchange("none"));
  Ssh1Connection* c = h.record();
  Bytes raw;
  ASSERT_EQ(1, SendMsg(c, Msg(SSH1_CMSG_USER).String("alice").bytes()));
  h.server->NextMessage(&raw);
  Bytes expect = {0x00, 0x00, 0x00, 0x0e, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 'a',
                  'l',  'i',  'c',  'e',  0xb8, 0x8a, 0x7a, 0x93};
  EXPECT_EQ(expect, raw);
  ASSERT_EQ(1, SendMsg(c, Bytes{33, 1, 2, 3}));  // length 8
  h.server->NextMessage(&raw);
  EXPECT_EQ(4u + 8 + 4 + 4, raw.size());
  EXPECT_EQ(Bytes(8, 0), Bytes(raw.begin() + 4, raw.begin() + 12));
  ASSERT_EQ(1, SendMsg(c, Bytes{33, 1, 2}));  // length 7
  h.server->NextMessage(&raw);
  EXPECT_EQ(4u + 1 + 3 + 4, raw.size());
  EXPECT_EQ(3u + 1, c->statistics.outgoing_packets);  // with SESSION_KEY
  EXPECT_EQ(1u, h.record()->statistics.incoming_packets);
}

// While the terminal holds more than 64 KiB the reader stops; it goes on
// within 100 ms steps once the terminal took the bytes.
TEST_F(Ssh1PacketTest, ReaderPausesWhileTheTerminalLags) {
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  Ssh1Connection* c = h.record();
  Bytes lots(65537, 'o');
  ssh_buffer_append(c->stdout_buf, lots.data(), lots.size());
  h.server->SendMessage(Bytes{SSH1_SMSG_FAILURE});
  EXPECT_FALSE(Pump([&] { return Calls().calls.size() == 1; }, 300));
  EXPECT_EQ(1, c->reader_paused);
  ssh_buffer_consume(c->stdout_buf, 1);  // exactly 64 KiB is fine
  EXPECT_TRUE(Pump([&] { return Calls().calls.size() == 1; }, 1000));
  ssh_buffer_append(c->stderr_buf, lots.data(), lots.size());
  ssh_buffer_clear(c->stdout_buf);
  h.server->SendMessage(Bytes{SSH1_SMSG_FAILURE});
  EXPECT_FALSE(Pump([&] { return Calls().calls.size() == 2; }, 250));
  ssh_buffer_clear(c->stderr_buf);
  c->congested_channels = 1;
  EXPECT_FALSE(Pump([&] { return Calls().calls.size() == 2; }, 250));
  c->congested_channels = 0;
  EXPECT_TRUE(Pump([&] { return Calls().calls.size() == 2; }, 1000));
}

// A server that reads nothing: past 1 MiB queued the output counts as
// congested; once it drains to 1 MiB the session and the channels hear
// so, once.
TEST_F(Ssh1PacketTest, CongestedOutputReportsDrainingOnce) {
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  Ssh1Connection* c = h.record();
  Bytes data(60000, 'd');
  Bytes msg = Msg(SSH1_CMSG_STDIN_DATA).String(std::string(data.begin(), data.end())).bytes();
  while (!ssh1_output_congested(c)) ASSERT_EQ(1, SendMsg(c, msg));
  EXPECT_GT(ssh_buffer_len(c->outgoing), size_t{1024 * 1024});
  EXPECT_EQ(0, Calls().output_drained);
  int packets = 0;
  ASSERT_TRUE(Pump([&] {
    Bytes m = h.server->NextMessage(nullptr, 50);
    if (!m.empty()) {
      EXPECT_EQ(msg, m);
      packets++;
    }
    return ssh_buffer_len(c->outgoing) == 0;
  }, 10000));
  EXPECT_FALSE(ssh1_output_congested(c));
  EXPECT_EQ(1, Calls().output_drained);
  EXPECT_EQ(1, Calls().channels_drained);
}

// Compression on both ways: messages cross whole and the statistics count
// both sizes.  While compression is only requested (state 10) a packet is
// taken as it comes.
TEST_F(Ssh1PacketTest, CompressedMessagesCrossBothWays) {
  Harness h;
  ASSERT_TRUE(h.KeyExchange("3des"));
  Ssh1Connection* c = h.record();
  c->state = SSH1_STATE_COMPRESSION;
  c->out_zlib = ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 6);
  c->in_zlib = ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 6);
  h.server->inflate = ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 6);
  h.server->SendMessage(Bytes{SSH1_SMSG_SUCCESS, 'o', 'k'});
  ASSERT_TRUE(Pump([&] { return Calls().calls.size() == 1; }));
  EXPECT_EQ("ok", Calls().calls[0].data);
  h.server->deflate = ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 6);
  c->state = SSH1_STATE_INTERACTIVE;
  std::string text(20000, 'z');
  for (int i = 0; i < 3; i++) {
    Bytes out = Msg(SSH1_CMSG_STDIN_DATA).String(text + std::to_string(i)).bytes();
    ASSERT_EQ(1, SendMsg(c, out));
    EXPECT_EQ(out, h.server->NextMessage());
    h.server->SendMessage(Msg(SSH1_SMSG_STDOUT_DATA).String(text + std::to_string(i)).bytes());
    ASSERT_TRUE(Pump([&] { return Calls().calls.size() == static_cast<size_t>(i) + 2; }));
    EXPECT_EQ(4 + text.size() + 1, Calls().calls.back().data.size());
  }
  const Ssh1Statistics& st = c->statistics;
  EXPECT_GT(st.uncompressed_outgoing_bytes, 60000u);
  EXPECT_LT(st.compressed_outgoing_bytes, 2000u);
  EXPECT_GT(st.uncompressed_incoming_bytes, 60000u);
  EXPECT_LT(st.compressed_incoming_bytes, 2000u);
  EXPECT_FALSE(h.done_called);
}

// A small compressed packet that unfolds past the largest message, or to
// nothing at all, ends the connection.
TEST_F(Ssh1PacketTest, InflationIsCappedAndMustYieldAType) {
  struct Row {
    size_t size;
    const char* text;
  } rows[] = {{262144 + 1024 + 1, "Packet too long."}, {0, "No packet type in empty packet."}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    Warnings w;
    Calls().Clear();
    Harness h;
    ASSERT_TRUE(h.KeyExchange("none"));
    Ssh1Connection* c = h.record();
    c->state = SSH1_STATE_INTERACTIVE;
    c->in_zlib = ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 6);
    h.server->deflate = ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 9);
    Bytes bomb(r.size, 0);
    if (!bomb.empty()) bomb[0] = SSH1_MSG_IGNORE;
    Bytes packed = h.server->Compressed(bomb);
    EXPECT_LT(packed.size(), 2000u);
    h.server->Send(Packet(packed));
    ASSERT_TRUE(h.WaitDone());
    EXPECT_EQ(-1, h.exit_status);
    EXPECT_TRUE(w.Has(std::string("SSH1 PROTOCOL ERROR: ") + r.text)) << w.All();
  }
  // The largest message passes.
  Harness h;
  ASSERT_TRUE(h.KeyExchange("none"));
  Ssh1Connection* c = h.record();
  c->state = SSH1_STATE_INTERACTIVE;
  c->in_zlib = ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, 6);
  h.server->deflate = ssh_zlib_allocate(SSH_ZLIB_COMPRESS, 9);
  h.server->SendMessage(Msg(SSH1_MSG_IGNORE).String(std::string(262144 + 1024 - 5, 'b')).bytes());
  h.server->SendMessage(Bytes{SSH1_SMSG_EXITSTATUS, 0, 0, 0, 3});
  ASSERT_TRUE(Pump([&] { return Calls().calls.size() == 1; }));
  EXPECT_FALSE(h.done_called);
}

// A 512-byte body whose blocks 0, 6, 9, 10, 16, 20, 21, 22, 24, 25, 27,
// 28, 30, 31 and 32 are one block: with a cipher on it is refused before
// decryption; without block 32, or before any cipher, it is only a packet
// whose checksum is wrong.
TEST_F(Ssh1PacketTest, CrcCompensationAttackIsDetectedWithTheCipherOn) {
  struct Row {
    const char* cipher;
    bool with_block_32;
    const char* text;
  } rows[] = {
      {"3des", true, "CRC compensation attack detected."},
      {"blowfish", true, "CRC compensation attack detected."},
      {"3des", false, "CRC doesn't match."},
      {"none", true, "CRC doesn't match."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.cipher) + (r.with_block_32 ? "" : " without 32"));
    Calls().Clear();
    Warnings w;
    Harness h;
    ASSERT_TRUE(h.KeyExchange(r.cipher));
    Bytes body(512);
    for (size_t i = 0; i < body.size(); i++) body[i] = static_cast<unsigned char>(i * 7 + i / 8);
    for (int b : {6, 9, 10, 16, 20, 21, 22, 24, 25, 27, 28, 30, 31, 32}) {
      if (b == 32 && !r.with_block_32) continue;
      std::copy(body.begin(), body.begin() + 8, body.begin() + 8 * b);
    }
    h.server->Send(Cat({Header(504), body}));
    ASSERT_TRUE(h.WaitDone());
    EXPECT_EQ(-1, h.exit_status);
    EXPECT_TRUE(w.Has(std::string("SSH1 PROTOCOL ERROR: ") + r.text)) << w.All();
    EXPECT_EQ(0u, Calls().calls.size());
  }
}

// At debug level 9 the session key and a password never show: the
// password message is logged by type and length only.
TEST_F(Ssh1PacketTest, DebugOutputNeverShowsSecrets) {
  struct Lines {
    std::string all;
    static void On(const char* text, void* ctx) {
      static_cast<Lines*>(ctx)->all += std::string(text) + "\n";
    }
  } lines;
  ssh_debug_register_callbacks(nullptr, nullptr, &Lines::On, &lines);
  ssh_debug_set_global_level(9);
  Harness h;
  ASSERT_TRUE(h.KeyExchange("none"));
  const char password[] = "Xq9-secret-Zw";
  ASSERT_EQ(1, SendMsg(h.record(), Msg(SSH1_CMSG_AUTH_PASSWORD).String(password).bytes()));
  Bytes m = h.server->NextMessage();
  ssh_debug_set_global_level(0);
  ssh_debug_register_callbacks(nullptr, nullptr, nullptr, nullptr);
  ASSERT_FALSE(m.empty());
  EXPECT_NE(std::string::npos, lines.all.find("packet payload"));  // dumps are on
  auto hex = [](const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
      snprintf(b, sizeof b, "%02x", p[i]);
      s += b;
    }
    return s;
  };
  auto flat = lines.all;
  flat.erase(std::remove_if(flat.begin(), flat.end(), [](char ch) { return ch == ' '; }),
             flat.end());
  EXPECT_EQ(std::string::npos, lines.all.find(password));
  EXPECT_EQ(std::string::npos, flat.find(hex(reinterpret_cast<const unsigned char*>(password), 8)));
  EXPECT_EQ(std::string::npos, flat.find(hex(h.server->session_key, 8)));
  EXPECT_EQ(std::string::npos, flat.find(hex(h.server->session_key + 16, 8)));
}

}  // namespace
