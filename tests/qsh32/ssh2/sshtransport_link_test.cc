// The transport's client and server roles against each other in process:
// every cipher, MAC and compression, host keys of each kind, rekeying from
// either side, the host-key check, disconnects and spoiled packets, and
// packets cut anywhere by the sockets between them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshcipher.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/util/sshrand.h"
#include "tests/qsh32/ssh2/sshtransport_test_support.h"

namespace transtest {
namespace {

// The order matters. The matrix test gives the other direction the entry after the tested one,
// wrapping with a fixed modulus of 8, so a change in the number of entries needs that modulus
// changed too.
const char* const kCiphers[] = {"aes128-cbc",  "aes192-cbc", "aes256-cbc", "3des-cbc",
                                "blowfish-cbc", "cast128-cbc", "arcfour",   "des-cbc"};
// Used in the same way as the cipher table, with a modulus of 4 in the matrix test.
const char* const kMacs[] = {"hmac-sha1", "hmac-sha1-96", "hmac-md5", "hmac-md5-96"};
// Holds the same names as the cipher table. The matrix client proposes a single cipher per
// direction, so a name missing here would leave that case without a match on the server.
constexpr char kAllCiphers[] =
    "aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc,blowfish-cbc,cast128-cbc,arcfour,des-cbc";
// Must keep naming each entry of the MAC table, for the same reason as the cipher list.
constexpr char kAllMacs[] = "hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96";

// Random contents do not shrink under zlib, and bytes that are lost, doubled or swapped show up in
// a comparison. A size of 0 gives an empty body.
Bytes RandomBytes(size_t n) {
  Bytes b(n);
  ssh_random_get_bytes(b.data(), n);
  return b;
}

// Messages of several sizes and kinds, numbered from 94 up.
std::vector<Bytes> SampleMessages() {
  // The bodies add up to 1 + 1000 + 30000 + 60000 + 5 = 91006 bytes, which the byte counts in the
  // matrix test rely on. The run of 30000 equal bytes is the part that compression can shrink.
  return {Message(94, B("x")), Message(95, RandomBytes(1000)),
          Message(96, Bytes(30000, 'a')), Message(97, RandomBytes(60000)),
          Message(200, Bytes(5, 0))};
}

// Sends the messages from the client, has the server echo them, and
// expects them back in order.
void ExpectEcho(Link& link, const std::vector<Bytes>& messages) {
  // Echo stays switched on for the rest of the link's life, so later messages to the server come
  // back as well.
  link.server.echo = true;
  // Messages received earlier stay in the list, so the new ones are looked for from this index on.
  // That lets one test call this several times on the same link.
  size_t before = link.client.Messages().size();
  // A failed ASSERT leaves only this function; the calling test carries on after it.
  for (const auto& m : messages) ASSERT_TRUE(link.client.SendMessage(m));
  // A disconnect also ends the wait, so a broken connection fails at once on the size check below
  // instead of waiting in vain.
  ASSERT_TRUE(RunUntil([&] {
    return link.client.Messages().size() >= before + messages.size() ||
           link.client.Disconnected();
  })) << "echo did not come back";
  std::vector<Bytes> got = link.client.Messages();
  ASSERT_EQ(got.size(), before + messages.size());
  for (size_t i = 0; i < messages.size(); i++) EXPECT_EQ(got[before + i], messages[i]) << i;
}


// ---------------------------------------------------------------------------
// Every cipher x MAC x compression, each direction with its own choice.

using MatrixCase = std::tuple<const char*, const char*, const char*>;

class TransportMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(TransportMatrixTest, NegotiatesTheRequestedAlgorithmsAndCarriesMessagesBothWays) {
  const char* cipher = std::get<0>(GetParam());
  const char* mac = std::get<1>(GetParam());
  const char* compression = std::get<2>(GetParam());
  // The other direction uses the next cipher and MAC of the tables.
  size_t ci = std::find_if(std::begin(kCiphers), std::end(kCiphers),
                           [&](const char* c) { return strcmp(c, cipher) == 0; }) -
              std::begin(kCiphers);
  size_t mi = std::find_if(std::begin(kMacs), std::end(kMacs),
                           [&](const char* m) { return strcmp(m, mac) == 0; }) -
              std::begin(kMacs);
  // For example, aes128-cbc at index 0 is paired with aes192-cbc, and des-cbc at index 7 wraps to
  // (7 + 1) % 8 = 0, aes128-cbc. The two directions therefore always differ, and mixing them up
  // would show.
  const char* cipher2 = kCiphers[(ci + 1) % 8];
  const char* mac2 = kMacs[(mi + 1) % 4];
  ASSERT_TRUE(ssh_cipher_supported(cipher)) << cipher;

  Link link;
  // The client names exactly one algorithm per direction while the server accepts them all, so the
  // outcome is forced by the client's proposal.
  link.client_params.Ciphers(cipher, cipher2).Macs(mac, mac2).Compression(compression, compression);
  link.server_params.Ciphers(kAllCiphers, kAllCiphers)
      .Macs(kAllMacs, kAllMacs)
      .Compression("none,zlib", "none,zlib");
  link.Start();
  ASSERT_TRUE(link.Ready()) << link.client.Disconnect().text << link.server.Disconnect().text;

  // The defaults: Curve25519, and the RSA host key signing with SHA-512.
  std::vector<std::string> expected = {"curve25519-sha256", "rsa-sha2-512", "ssh-rsa",
                                       cipher, cipher2, mac, mac2, compression, compression};
  // The list runs: key exchange, host key algorithm, host key type, then cipher, MAC and
  // compression, each with client to server before server to client. Both roles must report it in
  // that same order, not from their own point of view.
  EXPECT_EQ(link.client.Algorithms(), expected);
  EXPECT_EQ(link.server.Algorithms(), expected);
  ExpectEcho(link, SampleMessages());


  // The statistics name what was negotiated and count what passed.
  SshTransportStatisticsStruct c = link.client.Statistics();
  EXPECT_STREQ(c.kex_name, "curve25519-sha256");
  EXPECT_STREQ(c.host_key_algorithm, "rsa-sha2-512");
  EXPECT_STREQ(c.host_key_type, "ssh-rsa");
  EXPECT_STREQ(c.cipher_c_to_s, cipher);
  EXPECT_STREQ(c.cipher_s_to_c, cipher2);
  EXPECT_STREQ(c.mac_c_to_s, mac);
  EXPECT_STREQ(c.mac_s_to_c, mac2);
  EXPECT_STREQ(c.compression_c_to_s, compression);
  EXPECT_EQ(c.reserved, 0u);
  // Five sample messages plus at least the three packets of the exchange named here.
  EXPECT_GE(c.outgoing_packets, 5u + 3u);  // KEXINIT, KEXDH_INIT, NEWKEYS, ...
  // Just under the 91006 body bytes of the sample messages; the type bytes and the exchange itself
  // come on top.
  EXPECT_GE(c.uncompressed_outgoing_bytes, 91000u);
  EXPECT_GE(c.uncompressed_incoming_bytes, 91000u);
  if (strcmp(compression, "zlib") == 0) {
    // Only the 30000 equal bytes compress well, since the large remainder is random. The saving is
    // thus somewhat below 30000, and 20000 leaves room for zlib's own overhead.
    EXPECT_LT(c.compressed_outgoing_bytes, c.uncompressed_outgoing_bytes - 20000);
    EXPECT_LT(c.compressed_incoming_bytes, c.uncompressed_incoming_bytes - 20000);
  } else {
    EXPECT_EQ(c.compressed_outgoing_bytes, c.uncompressed_outgoing_bytes);
  }
  SshTransportStatisticsStruct s = link.server.Statistics();
  // The counts can be compared exactly because the echo of the last message has come back, so
  // everything the client sent before it has already reached the server.
  EXPECT_EQ(s.incoming_packets, c.outgoing_packets);
  EXPECT_EQ(s.compressed_incoming_bytes, c.compressed_outgoing_bytes);
  EXPECT_EQ(link.client.Count(SSH_CROSS_STARTUP), 1);
  EXPECT_EQ(link.client.Count(SSH_CROSS_SESSION_ID), 1);
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, TransportMatrixTest,
                         ::testing::Combine(::testing::ValuesIn(kCiphers),
                                            ::testing::ValuesIn(kMacs),
                                            ::testing::Values("none", "zlib")),
                         TripleName);

// ---------------------------------------------------------------------------
// Packets cut anywhere: the two transports talk through sockets and a relay
// thread that passes the bytes on in pieces of the given sizes (cycled),
// pausing now and then, so that reads end (or find nothing) anywhere inside
// a packet; or in one write of everything that has arrived, so that one
// read holds many packets and a packet runs across the end of a read.

class Relay {
 public:
  // The thread starts in the body, after both socket pairs exist, because Run copies their
  // descriptors as its first step.
  Relay(std::vector<size_t> pieces, int pause_every)
      : pieces_(std::move(pieces)), pause_every_(pause_every) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a_), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b_), 0);
    thread_ = std::thread([this] { Run(); });
  }
  // Joins before closing, so the thread never works on a closed descriptor. Only the relay's own
  // ends, at index 1, are closed here.
  ~Relay() {
    stop_ = true;
    thread_.join();
    close(a_[1]);
    close(b_[1]);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // The transports' ends, owned by their streams from here on.
  SshStream ClientEnd() { return ssh_stream_fd_wrap(a_[0], true); }
  // Call this and ClientEnd once each, since a second stream over the same descriptor would close
  // it twice.
  SshStream ServerEnd() { return ssh_stream_fd_wrap(b_[0], true); }

 private:
  // Reads whatever arrives on either side and passes it on without ever
  // blocking, so that neither transport waits for the other through it.
  void Run() {
    // Index 0 is the direction from client to server and index 1 the way back; the same index
    // selects the source, the destination and the pending bytes.
    const int from[2] = {a_[1], b_[1]};
    const int to[2] = {b_[1], a_[1]};
    // The loop reads both sources after each wake-up, whichever one poll reported, so a blocking
    // read on the quiet side would stop the traffic in both directions.
    for (int fd : from) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Bytes read from a source but not yet accepted by its destination. They are taken off only
    // after a successful send, which keeps the stream complete and in order.
    std::string pending[2];
    std::vector<char> buf(1 << 20);
    // One counter for both directions, so the cycle of sizes goes on from wherever the other
    // direction left it.
    size_t piece = 0;
    while (!stop_) {
      pollfd fds[4];
      for (int i = 0; i < 2; i++) {
        // A direction with 1 MiB or more waiting no longer asks to be woken for input. A
        // destination is watched only while something waits for it, because an idle socket is
        // nearly always writable and would make this loop spin.
        fds[i] = {from[i], static_cast<short>(pending[i].size() < buf.size() ? POLLIN : 0), 0};
        fds[2 + i] = {to[i], static_cast<short>(pending[i].empty() ? 0 : POLLOUT), 0};
      }
      // The timeout of 20 ms bounds how long the thread can overlook the stop flag while no bytes
      // are moving.
      if (poll(fds, 4, 20) <= 0) continue;
      for (int i = 0; i < 2; i++) {
        ssize_t n = read(from[i], buf.data(), buf.size());
        // End of file on either side finishes the relay for both directions.
        if (n == 0) return;
        if (n > 0) pending[i].append(buf.data(), static_cast<size_t>(n));
      }
      for (int i = 0; i < 2; i++) {
        while (!pending[i].empty()) {
          size_t len = pending[i].size();
          // With pieces of 17, 1, 15 and 33 and 50 bytes pending, the sends are 17, 1, 15 and then
          // min(33, 17) = 17. Without pieces the whole of the pending data is offered in one send.
          if (!pieces_.empty()) len = std::min(pieces_[piece++ % pieces_.size()], len);
          ssize_t w = send(to[i], pending[i].data(), len, MSG_NOSIGNAL);
          // A full socket buffer ends up here. The rest stays pending and is tried again once poll
          // reports room.
          if (w <= 0) break;
          pending[i].erase(0, static_cast<size_t>(w));
          // With a value of 64 the thread sleeps for 200 microseconds whenever the piece counter
          // reaches a multiple of 64, so the receiver can run dry in the middle of a packet. The
          // first test also keeps a value of 0 away from the modulo.
          if (pause_every_ > 0 && piece % static_cast<size_t>(pause_every_) == 0) usleep(200);
        }
      }
    }
  }
  std::vector<size_t> pieces_;
  int pause_every_;
  int a_[2] = {-1, -1};
  int b_[2] = {-1, -1};
  // Atomic because the test's thread sets it while the relay thread polls it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct CutCase {
  const char* name;
  std::vector<size_t> pieces;  // empty: everything that arrived in one write
  // Number of pieces between two pauses; 0 means no pauses.
  int pause_every;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TransportCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(TransportCutTest, EveryMessageArrivesWholeAndInOrder) {
  // Declared before the link and therefore destroyed after it, so the relay still serves the
  // sockets while the transports are being torn down.
  Relay relay(GetParam().pieces, GetParam().pause_every);
  Link link;
  // AES works on blocks of 16 bytes, so pieces such as 17, 1 and 15 end just past, or just at, a
  // block boundary.
  link.client_params.Ciphers("aes128-cbc", "aes128-cbc").Macs("hmac-sha1", "hmac-sha1");
  link.server_params.Ciphers("aes128-cbc", "aes128-cbc").Macs("hmac-sha1", "hmac-sha1");
  link.client_end = relay.ClientEnd();
  link.server_end = relay.ServerEnd();
  link.Start();
  ASSERT_TRUE(link.Ready()) << link.client.Disconnect().text << link.server.Disconnect().text;
  // Many small messages in a row (several to one read), then large ones
  // that span reads of any size.
  std::vector<Bytes> messages;
  // Types run from 94 to 193 and body sizes from 0 to 96. Message 0 and every 97th after it have
  // an empty body, so messages consisting of the type alone are covered too.
  for (unsigned i = 0; i < 600; i++) messages.push_back(Message(94 + i % 100, RandomBytes(i % 97)));
  for (size_t size : {8192u, 32768u, 100000u, 200000u})
    messages.push_back(Message(95, RandomBytes(size)));
  ExpectEcho(link, messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TransportCutTest,
    ::testing::Values(CutCase{"single_bytes_then_odd_pieces", {1, 1, 1, 2, 3, 5, 7, 13, 4093}, 64},
                      CutCase{"a_block_and_a_byte", {17, 1, 15, 33}, 256},
                      CutCase{"everything_in_one_write", {}, 0}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Packets that the layer above hands down one after the other, with a
// chain of zero-delay hand-overs between them inside the process (a request
// that waits for a read from a local file first), leave in one write.
struct ChainedSend {
  Upper* upper;
  Bytes last;
  // Counts the timeouts still to come, including the one that sends the message.
  int hops_left;
};

// Each run uses up one hop and registers itself again until none is left. With 1 the message goes
// out on the first timeout; with 6 it registers itself five more times and sends on the sixth. The
// struct must stay alive until then.
void SendAtChainEnd(void* p) {
  auto* c = static_cast<ChainedSend*>(p);
  if (--c->hops_left > 0) {
    ssh_register_timeout(0, 0, SendAtChainEnd, c);
    return;
  }
  c->upper->SendMessage(c->last);
}

// A stream that passes everything on and counts the writes into it.
struct CountedWrites {
  SshStream inner;
  // Counts only writes that accepted at least one byte.
  int writes = 0;
};

// The caller keeps ownership of the counter, which serves as the context of every method and so
// must outlive the stream. Destroying the wrapper destroys the inner stream. The table of methods
// is static so that it outlives this call.
SshStream CountWrites(SshStream inner, CountedWrites* counted) {
  static const SshStreamMethodsStruct kMethods = {
      [](void* c, unsigned char* buffer, size_t size) {
        return ssh_stream_read(static_cast<CountedWrites*>(c)->inner, buffer, size);
      },
      [](void* c, const unsigned char* data, size_t size) {
        auto* counted = static_cast<CountedWrites*>(c);
        int n = ssh_stream_write(counted->inner, data, size);
        // A refused write is not counted, so one that is refused and then repeated counts once.
        if (n > 0) counted->writes++;
        return n;
      },
      [](void* c) { ssh_stream_output_eof(static_cast<CountedWrites*>(c)->inner); },
      [](void* c, SshStreamCallback callback, void* callback_context) {
        // The callback goes straight to the inner stream, so its events reach the transport
        // without a detour through the wrapper.
        ssh_stream_set_callback(static_cast<CountedWrites*>(c)->inner, callback,
                                callback_context);
      },
      [](void* c) { ssh_stream_destroy(static_cast<CountedWrites*>(c)->inner); }};
  counted->inner = inner;
  return ssh_stream_create(&kMethods, counted);
}

TEST(TransportBatchTest, PacketsHandedDownThroughAChainOfHandOversLeaveInOneWrite) {
  // Declared before the link so that it is still there when the link and the wrapped stream go
  // away.
  CountedWrites counted;
  Link link;
  ssh_stream_pair_create(&link.client_end, &link.server_end);
  // Only the client's end is wrapped, so the counter sees what the client writes and nothing of
  // the server's traffic.
  link.client_end = CountWrites(link.client_end, &counted);
  link.Start();
  ASSERT_TRUE(link.Ready()) << link.client.Disconnect().text << link.server.Disconnect().text;
  // Lets writes left over from the start-up go out first; otherwise they could fall into the count
  // of the first round.
  nettest::RunPending();
  for (int hops : {1, 6, 12}) {
    SCOPED_TRACE(hops);
    const size_t before = link.server.Messages().size();
    const int writes = counted.writes;
    // Lives on the stack of this round, which is sound because the wait below ends only when the
    // message at the end of the chain has arrived.
    ChainedSend chain{&link.client, Message(96, RandomBytes(4096)), hops};
    // This message is ready to leave at once, while its companion is handed down only after the
    // given number of timeouts. The transport has to hold its write back that long for both to
    // share it.
    ASSERT_TRUE(link.client.SendMessage(Message(95, RandomBytes(40))));
    ssh_register_timeout(0, 0, SendAtChainEnd, &chain);
    ASSERT_TRUE(RunUntil([&] { return link.server.Messages().size() >= before + 2; }));
    EXPECT_EQ(link.server.Messages().back(), chain.last);
    // Two writes would mean that the first packet left before the chain had finished.
    EXPECT_EQ(counted.writes - writes, 1);
  }
}

// Every key exchange method between our two roles; the client asked for
// the server's extensions and holds its signature algorithms afterwards.
TEST(TransportKexMethodsTest, EachMethodAgreesAndTheClientLearnsTheServersSignatureAlgorithms) {
  const char* const methods[] = {"curve25519-sha256",
                                 "curve25519-sha256@libssh.org",
                                 "diffie-hellman-group16-sha512",
                                 "diffie-hellman-group14-sha256",
                                 "diffie-hellman-group-exchange-sha256",
                                 "diffie-hellman-group14-sha1",
                                 "diffie-hellman-group-exchange-sha1",
                                 "diffie-hellman-group1-sha1"};
  for (const char* kex : methods) {
    SCOPED_TRACE(kex);
    Link link;
    // The client proposes this method alone, so it is either agreed on or the exchange fails. The
    // server keeps its default list, which has to contain each of these methods.
    link.client_params.Kex(kex);
    link.Start();
    ASSERT_TRUE(link.Ready()) << link.client.Disconnect().text << link.server.Disconnect().text;
    EXPECT_EQ(link.client.Algorithms()[0], kex);
    EXPECT_STREQ(SSH_TRANSPORT_SERVER_SIG_ALGS,
                 ssh_transport_get_server_sig_algs(link.client.context));
    // The list travels from server to client only, so the server's side has nothing to return.
    EXPECT_EQ(nullptr, ssh_transport_get_server_sig_algs(link.server.context));
    ExpectEcho(link, {Message(94, B("agreed"))});
  }
}

// ---------------------------------------------------------------------------
// Rekeying

struct RekeyCase {
  const char* name;
  bool from_server;
};
// Prints as its name in failures.
void PrintTo(const RekeyCase& c, std::ostream* os) { *os << c.name; }

class TransportRekeyTest : public ::testing::TestWithParam<RekeyCase> {};

// Starts from one set of algorithms, moves to another by request and checks that traffic,
// notifications and one-time events behave. The expected names are the same for both cases, as
// they go by direction of travel and not by who asked.
TEST_P(TransportRekeyTest, RequestReproposesTheNamesAndBothSidesAreNotified) {
  Link link;
  link.server_params.Ciphers(kAllCiphers, kAllCiphers).Compression("none,zlib", "none,zlib");
  // The client's first choice is aes128-cbc in both directions and no compression, so the later
  // change to 3des-cbc, blowfish-cbc and zlib can come only from the request.
  link.client_params.Ciphers("aes128-cbc,3des-cbc,blowfish-cbc", "aes128-cbc,blowfish-cbc,3des-cbc")
      .Compression("none,zlib", "none,zlib");
  link.Start();
  ASSERT_TRUE(link.Ready());
  ExpectEcho(link, {Message(94, B("before"))});
  // A reference to the link's own side; a copy would not drive the transport.
  Upper& requester = GetParam().from_server ? link.server : link.client;
  // The order is cipher, MAC and compression, each with client to server first, then the host key
  // algorithm. The key exchange method is not part of the request.
  requester.SendRekey({"3des-cbc", "blowfish-cbc", "hmac-md5", "hmac-sha1-96", "zlib", "none",
                       "ssh-rsa"});
  // Messages sent meanwhile wait for the new keys and arrive in order.
  ExpectEcho(link, SampleMessages());
  // Algorithms are reported once per completed exchange, so 2 stands for the first exchange and
  // the rekey.
  ASSERT_TRUE(RunUntil([&] {
    return link.client.Count(SSH_CROSS_ALGORITHMS) == 2 &&
           link.server.Count(SSH_CROSS_ALGORITHMS) == 2;
  }));
  // The host key algorithm is now ssh-rsa instead of the default rsa-sha2-512, because the request
  // named it, while the key exchange stays at curve25519-sha256.
  std::vector<std::string> expected = {"curve25519-sha256", "ssh-rsa", "ssh-rsa",
                                       "3des-cbc", "blowfish-cbc", "hmac-md5", "hmac-sha1-96",
                                       "zlib", "none"};
  EXPECT_EQ(link.client.Algorithms(), expected);
  EXPECT_EQ(link.server.Algorithms(), expected);
  ExpectNotifiedBeforeEachRecheck(link.log, 1);
  EXPECT_EQ(std::count(link.log.begin(), link.log.end(), "S:notify"), 1);
  // Startup and session id belong to the connection and not to an exchange, so a rekey must not
  // report them again. In SSH the session id stays that of the first exchange.
  EXPECT_EQ(link.client.Count(SSH_CROSS_STARTUP), 1);
  EXPECT_EQ(link.client.Count(SSH_CROSS_SESSION_ID), 1);
  ExpectEcho(link, {Message(94, B("after"))});

  // A second rekey with the same names works the same way.
  requester.SendRekey(expected == link.client.Algorithms()
                          ? std::vector<std::string>{"3des-cbc", "blowfish-cbc", "hmac-md5",
                                                     "hmac-sha1-96", "zlib", "none", "ssh-rsa"}
                          : std::vector<std::string>{});
  // Three reports: the first exchange and two rekeys.
  ASSERT_TRUE(RunUntil([&] { return link.client.Count(SSH_CROSS_ALGORITHMS) == 3; }));
  ExpectNotifiedBeforeEachRecheck(link.log, 2);
  ExpectEcho(link, {Message(94, B("again"))});
}

INSTANTIATE_TEST_SUITE_P(BothSides, TransportRekeyTest,
                         ::testing::Values(RekeyCase{"client", false}, RekeyCase{"server", true}),
                         [](const ::testing::TestParamInfo<RekeyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TransportRekeyRulesTest, RequestsBeforeTheFirstExchangeOrDuringOneAreIgnored) {
  Link link;
  link.Start();
  const std::vector<std::string> names = {"aes128-cbc", "aes128-cbc", "hmac-sha1", "hmac-sha1",
                                          "none",       "none",       "ssh-rsa"};
  link.client.SendRekey(names);  // before the first exchange
  ASSERT_TRUE(link.Ready());
  // This request is the one that takes effect, since the first exchange is over and no other is
  // running.
  link.client.SendRekey(names);
  link.client.SendRekey(names);  // while that one runs
  ExpectEcho(link, {Message(94, B("x"))});
  // Gives a request that was queued instead of dropped the time to start an exchange and spoil the
  // count.
  nettest::RunPending(50);
  // The first exchange plus a single rekey, out of three requests.
  EXPECT_EQ(link.client.Count(SSH_CROSS_ALGORITHMS), 2);
  ExpectNotifiedBeforeEachRecheck(link.log, 1);
}

TEST(TransportRekeyRulesTest, PeerWithTheRekeyBugIsNeverAskedToRekey) {
  Link link;
  // This is the version the server announces, and the client derives its compatibility flags from
  // it.
  link.server_version = "2.3.4 old server";
  link.Start();
  ASSERT_TRUE(link.Ready());
  EXPECT_TRUE(ssh_transport_get_compatibility_flags(link.client.context)->rekey_bug);
  link.client.SendRekey({"aes128-cbc", "aes128-cbc", "hmac-sha1", "hmac-sha1", "none", "none",
                         "ssh-rsa"});
  // The round trip shows that the connection goes on working and that no exchange has been started
  // ahead of this message.
  ExpectEcho(link, {Message(94, B("x"))});
  EXPECT_EQ(link.client.Count(SSH_CROSS_ALGORITHMS), 1);
  EXPECT_EQ(std::count(link.log.begin(), link.log.end(), "C:notify"), 0);
}

// ---------------------------------------------------------------------------
// Host keys and compatibility forms

struct HostKeyCase {
  const char* name;
  // A function instead of a key, so that filling the static table of cases does not create keys;
  // that happens when a case runs.
  const TestHostKey& (*key)();
  const char* server_version;  // selects signature forms
};
// Prints as its name in failures.
void PrintTo(const HostKeyCase& c, std::ostream* os) { *os << c.name; }

// Built on the first call and then shared by the cases that use it, since they only read it.
const TestHostKey& X509Rsa() {
  static TestHostKey k = CertificateKey("x509v3-sign-rsa", "rsa");
  return k;
}
const TestHostKey& X509Dss() {
  static TestHostKey k = CertificateKey("x509v3-sign-dss", "dsa");
  return k;
}

// Version 2.0.13 sets both the bare signature and the RSA with MD5 flag, and 2.4.0 sets only the
// latter, so the same key is signed and verified in different forms.
const HostKeyCase kHostKeyCases[] = {
    {"rsa", RsaKey, "4.0.0"},
    {"dss", DssKey, "4.0.0"},
    {"x509_rsa", X509Rsa, "4.0.0"},
    {"x509_dss", X509Dss, "4.0.0"},
    {"rsa_bare_md5", RsaKey, "2.0.13"},
    {"dss_bare", DssKey, "2.0.13"},
    {"x509_rsa_bare_md5", X509Rsa, "2.0.13"},
    {"rsa_md5_only", RsaKey, "2.4.0"},
};

class TransportHostKeyTest : public ::testing::TestWithParam<HostKeyCase> {};

TEST_P(TransportHostKeyTest, ServerSignsAndClientVerifiesAndChecksTheKey) {
  const TestHostKey& key = GetParam().key();
  Link link;
  link.server_version = GetParam().server_version;
  // The client proposes every kind; the server has only this key.
  link.client_params.HostKeyAlgorithms(key.algorithm + ",ssh-dss,ssh-rsa,x509v3-sign-rsa");
  // With a single key on the server, the negotiation can end only with that key's algorithm,
  // whatever else the client lists.
  link.server_params.HostKeys({&key});
  link.Start();
  ASSERT_TRUE(link.Ready()) << link.client.Disconnect().text << " / "
                            << link.server.Disconnect().text;
  // Comparing the whole list also proves that the check ran exactly once.
  ASSERT_EQ(link.checked_algorithms, std::vector<std::string>{key.algorithm});
  EXPECT_EQ(link.checked_blobs[0], key.blob);
  std::vector<std::string> names = link.client.Algorithms();
  EXPECT_EQ(names[1], key.algorithm);
  // The algorithm and the key type differ for certificates: x509v3-sign-rsa is reported with type
  // ssh-rsa, and x509v3-sign-dss with ssh-dss.
  EXPECT_EQ(names[2], key.algorithm.find("rsa") != std::string::npos ? "ssh-rsa" : "ssh-dss");
  SshTransportCompatFlagsStruct expected;
  // Uses the same function as a reference, so this test proves that the client applied the
  // server's version. Which flags a version sets is pinned by the table of the compatibility test.
  ssh_transport_compat_flags_from_version(GetParam().server_version, &expected);
  const SshTransportCompatFlagsStruct* flags =
      ssh_transport_get_compatibility_flags(link.client.context);
  EXPECT_EQ(flags->bare_signature, expected.bare_signature);
  EXPECT_EQ(flags->rsa_md5, expected.rsa_md5);
  ExpectEcho(link, {Message(94, B("signed"))});
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransportHostKeyTest, ::testing::ValuesIn(kHostKeyCases),
                         [](const ::testing::TestParamInfo<HostKeyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TransportHostKeyOrderTest, ClientsFirstHostKeyAlgorithmThatTheServerHasWins) {
  Link link;
  link.client_params.HostKeyAlgorithms("x509v3-sign-dss,ssh-dss,ssh-rsa");
  link.server_params.HostKeys({&RsaKey(), &DssKey()});
  link.Start();
  ASSERT_TRUE(link.Ready());
  // The server lacks the client's first choice, so the second one wins, even though the server
  // lists its RSA key first: the client's order decides.
  EXPECT_EQ(link.checked_algorithms, std::vector<std::string>{"ssh-dss"});
}

TEST(TransportHostKeyOrderTest, NoCommonHostKeyAlgorithmEndsWithKeyExchangeFailed) {
  Link link;
  link.client_params.HostKeyAlgorithms("ssh-dss");
  link.server_params.HostKeys({&RsaKey()});
  link.Start();
  ASSERT_TRUE(RunUntil([&] { return link.client.Disconnected() && link.server.Disconnected(); }));
  // Reason 3 is the code for a failed key exchange in the SSH transport protocol.
  EXPECT_EQ(link.client.Disconnect().reason, 3u);
  EXPECT_EQ(link.client.Disconnect().text, "No matching host key algorithm");
  EXPECT_EQ(link.server.Disconnect().reason, 3u);
}

// ---------------------------------------------------------------------------
// The host-key check

struct RejectCase {
  const char* name;
  const char* server_version;
  // The same rejection is 9 in the standard numbering and 4 for a peer whose version sets the old
  // disconnect codes.
  uint32_t reason;
};
// Prints as its name in failures.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class TransportRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(TransportRejectTest, RejectedKeyEndsWithTheReasonInThePeersNumbering) {
  Link link;
  link.server_version = GetParam().server_version;
  link.answer = CheckAnswer::kReject;
  link.Start();
  ASSERT_TRUE(RunUntil([&] { return link.client.Disconnected() && link.server.Disconnected(); }));
  DisconnectInfo c = link.client.Disconnect(), s = link.server.Disconnect();
  // Local is true on the side that ended the connection and false on the side that was told.
  EXPECT_TRUE(c.local);
  EXPECT_EQ(c.reason, GetParam().reason);
  EXPECT_FALSE(s.local);
  EXPECT_EQ(s.reason, GetParam().reason);
  EXPECT_EQ(s.text, "Host key not accepted.");
  // A rejected key stops the exchange before it completes, so no algorithms are ever reported.
  EXPECT_EQ(link.client.Count(SSH_CROSS_ALGORITHMS), 0);
  EXPECT_TRUE(RunUntil([&] { return link.client.ended && link.server.ended; }));
}

INSTANTIATE_TEST_SUITE_P(Numbering, TransportRejectTest,
                         ::testing::Values(RejectCase{"rfc", "4.0.0", 9},
                                           RejectCase{"old_drafts", "2.0.13", 4}),
                         [](const ::testing::TestParamInfo<RejectCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TransportKeyCheckTest, NothingPassesUntilTheCheckAnswersLater) {
  Link link;
  link.answer = CheckAnswer::kLater;
  link.Start();
  ASSERT_TRUE(RunUntil([&] { return link.CheckPending(); }));
  // Handed down while there are neither keys nor a service, so the transport has to keep it
  // instead of sending or dropping it.
  link.client.SendMessage(Message(94, B("early")));
  // Leaves time for anything that slipped past the open check to show up before the counts are
  // taken.
  nettest::RunPending(100);
  EXPECT_EQ(link.client.Count(SSH_CROSS_ALGORITHMS), 0);
  EXPECT_EQ(link.client.Count(SSH_CROSS_STARTUP), 0);
  EXPECT_EQ(link.server.Count(SSH_CROSS_SERVICE_ACCEPT), 0);
  EXPECT_EQ(link.server.Messages().size(), 0u);
  // An answer of 1 accepts the key and lets the waiting exchange go on.
  link.AnswerCheck(1);
  ASSERT_TRUE(link.Ready());
  // The message held during the check goes out after the service.
  ASSERT_TRUE(RunUntil([&] { return link.server.Messages().size() == 1; }));
  EXPECT_EQ(link.server.Messages()[0], Message(94, B("early")));
}

TEST(TransportKeyCheckTest, AnswerAfterTheConnectionWentIsHarmless) {
  Link link;
  link.answer = CheckAnswer::kLater;
  link.Start();
  ASSERT_TRUE(RunUntil([&] { return link.CheckPending(); }));
  // The check is still unanswered here, so its answer will come back to a transport that no longer
  // exists.
  link.client.Close();  // the client transport goes while the check is open
  ASSERT_TRUE(RunUntil([&] { return link.server.Disconnected(); }));
  // Reason 11 is the protocol's code for a disconnect by the application.
  EXPECT_EQ(link.server.Disconnect().reason, 11u);
  nettest::RunPending(50);
  link.AnswerCheck(1);  // reaches nothing (the sanitizer build watches)
  nettest::RunPending(20);
  // The client never got past the check, so the server cannot have completed the exchange either.
  EXPECT_EQ(link.server.Count(SSH_CROSS_ALGORITHMS), 0);
}

// ---------------------------------------------------------------------------
// Disconnects, debug and spoiled packets

TEST(TransportDisconnectTest, DisconnectFromAboveReachesThePeerAndComesBackAsLocal) {
  Link link;
  link.Start();
  ASSERT_TRUE(link.Ready());
  link.client.SendDisconnect(11, "Disconnect requested by Windows SSH Client.");
  ASSERT_TRUE(RunUntil([&] { return link.client.ended && link.server.ended; }));
  DisconnectInfo c = link.client.Disconnect(), s = link.server.Disconnect();
  EXPECT_TRUE(c.local);
  EXPECT_FALSE(s.local);
  EXPECT_EQ(c.reason, 11u);
  EXPECT_EQ(s.reason, 11u);
  EXPECT_EQ(s.text, "Disconnect requested by Windows SSH Client.");
  // The layer that asked for the disconnect is told about it once, not once for the request and
  // again for the close.
  EXPECT_EQ(link.client.Count(SSH_CROSS_DISCONNECT), 1);
}

TEST(TransportDisconnectTest, UpperLayerGoingAwayDisconnectsByApplication) {
  Link link;
  link.Start();
  ASSERT_TRUE(link.Ready());
  // No disconnect message is sent from above here, so the transport itself has to supply the
  // reason the client sees.
  link.server.Close();
  ASSERT_TRUE(RunUntil([&] { return link.client.Disconnected(); }));
  EXPECT_FALSE(link.client.Disconnect().local);
  EXPECT_EQ(link.client.Disconnect().reason, 11u);
}

TEST(TransportDisconnectTest, PeerDebugMessagesGoUpAndIgnoreIsSwallowed) {
  Link link;
  link.Start();
  ASSERT_TRUE(link.Ready());
  // A debug message is type 4, a flag for displaying it, the text and a language tag, both as
  // strings with a length of four bytes, most significant byte first.
  Bytes debug = Message(4, Bytes{1});
  Bytes text = B("hello from the server");
  // The text has 21 bytes, so the length is 0, 0, 0, 21. Setting only the last byte works for
  // texts shorter than 256 bytes.
  debug.insert(debug.end(), {0, 0, 0, static_cast<unsigned char>(text.size())});
  debug.insert(debug.end(), text.begin(), text.end());
  // An empty language tag, which is just a length of zero.
  debug.insert(debug.end(), {0, 0, 0, 0});
  // Type 2 is the ignore message; its body is a string of length 3.
  link.server.SendMessage(Message(2, Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));
  link.server.SendMessage(debug);
  link.server.SendMessage(Message(94, B("after")));
  // Packets keep their order, so once this last message is up, the two before it have been dealt
  // with. A size of exactly 1 also shows that the ignore message was not passed on.
  ASSERT_TRUE(RunUntil([&] { return link.client.Messages().size() == 1; }));
  ASSERT_EQ(link.client.Count(SSH_CROSS_DEBUG), 1);
  for (const auto& f : link.client.frames) {
    if (f.type == SSH_CROSS_DEBUG) {
      // The event carries the message without its type byte, hence the offset of 1.
      EXPECT_EQ(f.data, Bytes(debug.begin() + 1, debug.end()));
    }
  }
  EXPECT_EQ(link.client.Messages()[0], Message(94, B("after")));
}

TEST(TransportDisconnectTest, LayerAboveMayNotSendTransportMessages) {
  Link link;
  link.Start();
  ASSERT_TRUE(link.Ready());
  link.client.SendMessage(Message(21));  // NEWKEYS
  link.client.SendMessage(Message(20, Bytes(40, 0)));  // KEXINIT
  link.client.SendMessage(Message(94, B("fine")));
  // The permitted message comes last, so its arrival alone shows that the two before it did not
  // get through.
  ASSERT_TRUE(RunUntil([&] { return link.server.Messages().size() == 1; }));
  nettest::RunPending(20);
  EXPECT_EQ(link.server.Messages()[0], Message(94, B("fine")));
  EXPECT_FALSE(link.server.Disconnected());
  // Still the one exchange from the start: the KEXINIT from above did not set off another.
  EXPECT_EQ(link.server.Count(SSH_CROSS_ALGORITHMS), 1);
}

struct SpoilCase {
  const char* name;
  const char* cipher;
  const char* mac;
  const char* compression;
  Link::Spoiler::Mode mode;
  uint32_t reason;
};
// Prints as its name in failures.
void PrintTo(const SpoilCase& c, std::ostream* os) { *os << c.name; }

class TransportSpoilTest : public ::testing::TestWithParam<SpoilCase> {};

TEST_P(TransportSpoilTest, SpoiledPacketEndsTheConnectionCleanly) {
  const SpoilCase& c = GetParam();
  Link link;
  // The filter is in place from the start but does no damage until its mode is set below, so the
  // exchange and the first echo pass through it whole.
  link.spoil_filter = true;
  link.client_params.Ciphers(c.cipher, c.cipher).Macs(c.mac, c.mac).Compression(c.compression,
                                                                              c.compression);
  // The server knows further names, but the client proposes only those of the case, so these are
  // the ones in use.
  link.server_params.Ciphers(std::string(c.cipher) + ",aes128-cbc",
                             std::string(c.cipher) + ",aes128-cbc")
      .Macs(std::string(c.mac) + ",hmac-sha1", std::string(c.mac) + ",hmac-sha1")
      .Compression(c.compression, c.compression);
  link.Start();
  ASSERT_TRUE(link.Ready());
  ExpectEcho(link, {Message(94, B("clean"))});
  link.spoiler.mode = c.mode;
  // Sent by the server, so it is the client that has to notice the damage and end the connection.
  link.server.SendMessage(Message(94, Bytes(40, 'q')));
  ASSERT_TRUE(RunUntil([&] { return link.client.Disconnected() && link.server.Disconnected(); }));
  DisconnectInfo d = link.client.Disconnect();
  EXPECT_TRUE(d.local);
  // Reason 5 is a MAC error and 6 a compression error. The last case runs without a MAC, so the
  // damaged body gets as far as the decompressor and fails there.
  EXPECT_EQ(d.reason, c.reason) << d.text;
  EXPECT_EQ(link.server.Disconnect().reason, c.reason);
  EXPECT_FALSE(link.server.Disconnect().local);
  EXPECT_EQ(link.client.Messages().size(), 1u);  // the spoiled one never went up
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TransportSpoilTest,
    ::testing::Values(
        SpoilCase{"mac_aes", "aes128-cbc", "hmac-sha1", "none", Link::Spoiler::kLast, 5},
        SpoilCase{"mac_arcfour_zlib", "arcfour", "hmac-md5-96", "zlib", Link::Spoiler::kLast, 5},
        SpoilCase{"compressed_body", "none", "none", "zlib", Link::Spoiler::kBody, 6}),
    [](const ::testing::TestParamInfo<SpoilCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Services

TEST(TransportServiceTest, ServerRefusesAServiceItDoesNotOffer) {
  Link link;
  // The key exchange itself succeeds; the connection fails only when the client asks for this
  // service.
  link.client_service = "ssh-something-else";
  link.Start();
  ASSERT_TRUE(RunUntil([&] { return link.client.Disconnected() && link.server.Disconnected(); }));
  // Reason 7 means that the service is not available. The server is the side that ends the
  // connection this time.
  EXPECT_EQ(link.server.Disconnect().reason, 7u);
  EXPECT_TRUE(link.server.Disconnect().local);
  EXPECT_EQ(link.client.Disconnect().reason, 7u);
  EXPECT_FALSE(link.client.Disconnect().local);
  EXPECT_EQ(link.client.Count(SSH_CROSS_SERVICE_ACCEPT), 0);
}

TEST(TransportServiceTest, WithoutServiceTheLayersTalkFromStartup) {
  Link link;
  // Both sides go without a service, so no request is made and startup is the signal that messages
  // may pass.
  link.client_service = nullptr;
  link.server_service = nullptr;
  link.Start();
  ASSERT_TRUE(RunUntil([&] {
    return link.client.Count(SSH_CROSS_STARTUP) && link.server.Count(SSH_CROSS_STARTUP);
  }));
  ExpectEcho(link, {Message(94, B("direct"))});
  EXPECT_EQ(link.client.Count(SSH_CROSS_SERVICE_ACCEPT), 0);
}

// ---------------------------------------------------------------------------
// Secrets

TEST(TransportSecretsTest, HighestDebugLevelShowsNoMessageContents) {
  std::string debug_text;
  ssh_debug_register_callback(
      [](const SshDebugMessage* m, void* context) {
        *static_cast<std::string*>(context) += std::string(m->text) + "\n";
      },
      &debug_text);
  // High enough to let the debug messages through to the callback, whose text is collected for the
  // search below.
  ssh_debug_set_global_level(99);
  {
    Link link;
    // Without compression a logged packet body would contain the password in readable form, so the
    // search could not miss it.
    link.client_params.Compression("none", "none");
    link.Start();
    ASSERT_TRUE(link.Ready());
    // Type 50 is the user authentication request. The echo takes the password through both the
    // sending and the receiving code of each role.
    ExpectEcho(link, {Message(50, B("user ssh-connection password S3cr3t-Pa55word"))});
    // A rekey brings the key exchange code into the captured log a second time, now with a
    // password already sent.
    link.client.SendRekey({"aes128-cbc", "aes128-cbc", "hmac-sha1", "hmac-sha1", "none", "none",
                           "ssh-rsa"});
    ASSERT_TRUE(RunUntil([&] { return link.client.Count(SSH_CROSS_ALGORITHMS) == 2; }));
  }
  // Done after the inner scope has destroyed the link, so that messages from its teardown are
  // collected as well.
  ssh_debug_set_global_level(0);
  ssh_debug_register_callback(nullptr, nullptr);
  EXPECT_NE(debug_text.find("key exchange complete"), std::string::npos);  // it did log
  EXPECT_EQ(debug_text.find("S3cr3t-Pa55word"), std::string::npos);
}

}  // namespace
}  // namespace transtest
