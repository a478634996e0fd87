// The transport's server role against OpenSSH's ssh client on loopback:
// key exchange with each method, cipher and MAC kinds, zlib compression
// and a rekey started by the client, under a small scripted layer above
// that lets the user in with "none" and runs one command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/net/sshtcp.h"
#include "tests/qsh32/ssh2/sshtransport_test_support.h"

namespace transtest {
namespace {

// 16 KiB of letters that zlib cannot shrink much; chunk n is the same
// every time.
std::string BulkChunk(uint32_t n = 0) {
  // Letters come from a linear congruential step in 32-bit unsigned arithmetic, where overflow
  // wraps by definition. Seeding with 12345 + n makes each chunk repeatable, so a test can rebuild
  // chunk 0 and compare it with what ssh printed. The chunk holds no newline, which DebugLines
  // relies on.
  std::string c(16384, ' ');
  uint32_t x = 12345 + n;
  for (char& ch : c) {
    x = x * 1103515245u + 12345u;
    ch = static_cast<char>('a' + (x >> 16) % 26);
  }
  return c;
}

// A minimal authentication and connection layer for one command: "none"
// succeeds, one session channel, "exec" answers with a line (and `bulk`
// bytes more), exit status 3, EOF and close.  With bulk output the end
// waits for a completed re-exchange.
class ScriptedServer {
 public:
  // The wrapper keeps `this` as its callback context, so the object must stay at one address;
  // Server holds it through a unique_ptr for its whole life.
  explicit ScriptedServer(SshStream upper_stream) {
    wrapper_ = ssh_packet_wrap(upper_stream, Received, nullptr, nullptr, this);
    ssh_packet_wrapper_can_receive(wrapper_, true);
  }
  ~ScriptedServer() { ssh_packet_wrapper_destroy(wrapper_); }

  // Read when the exec request arrives, so it has to be set before then. Zero means the command
  // ends at once, without waiting for a rekey.
  size_t bulk = 0;
  // Counts SSH_CROSS_ALGORITHMS packets: the first belongs to the initial key exchange, each
  // further one to a completed rekey.
  int algorithms = 0;
  std::string command;

 private:
  // The order matters: exit-status (98, no reply wanted) and EOF (96) must go out before close
  // (97), after which nothing more may be sent on the channel. The 3 is what the tests expect as
  // ssh's own exit status.
  void Finish() {
    Send(Byte(98) + U32(peer_channel_) + Str("exit-status") + Bool(false) + U32(3));
    Send(Byte(96) + U32(peer_channel_));
    Send(Byte(97) + U32(peer_channel_));
  }
  void Send(const std::string& message) {
    ssh_packet_wrapper_send(wrapper_, SSH_CROSS_PACKET,
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size());
  }
  static void Received(unsigned int type, const unsigned char* data, size_t len, void* context) {
    ScriptedServer* s = static_cast<ScriptedServer*>(context);
    // The increment stands left of the flag test, so each exchange is counted whether or not an
    // end is pending. With bulk output, the second count is what releases Finish().
    if (type == SSH_CROSS_ALGORITHMS && ++s->algorithms == 2 && s->finish_after_rekey_)
      s->Finish();
    // An empty packet has no message number, so it must be dropped before data[0] is read.
    if (type != SSH_CROSS_PACKET || len == 0) return;
    const unsigned char* p = data + 1;
    size_t n = len - 1;
    const unsigned char *a, *b;
    size_t a_len, b_len;
    uint32_t channel = 0;
    int want_reply = 0;
    switch (data[0]) {
      // The request is not parsed: whatever user, service or method it names, the answer is
      // USERAUTH_SUCCESS (52).
      case 50:  // USERAUTH_REQUEST: let anyone in
        s->Send(Byte(52));
        break;
      case 90:  // CHANNEL_OPEN
        // Skips the channel type and keeps the client's channel number, which every later channel
        // reply must carry. The client's window is not recorded, so `bulk` has to fit into what
        // the client grants.
        ssh_decode_array(p, n, SSH_FORMAT_UINT32_STR_NOCOPY, &a, &a_len, SSH_FORMAT_UINT32,
                         &s->peer_channel_, SSH_FORMAT_END);
        // CHANNEL_OPEN_CONFIRMATION: the client's channel, our channel 0, a 1 MiB window for data
        // sent to us and packets of at most 32768 bytes.
        s->Send(Byte(91) + U32(s->peer_channel_) + U32(0) + U32(1 << 20) + U32(32768));
        break;
      case 98:  // CHANNEL_REQUEST
        if (!ssh_decode_array(p, n, SSH_FORMAT_UINT32, &channel, SSH_FORMAT_UINT32_STR_NOCOPY, &a,
                              &a_len, SSH_FORMAT_BOOLEAN, &want_reply, SSH_FORMAT_END))
          break;
        // Other requests, such as "env", get CHANNEL_FAILURE (100), and only if the client asked
        // for a reply; the channel stays usable for the exec that follows.
        if (std::string(reinterpret_cast<const char*>(a), a_len) != "exec") {
          if (want_reply) s->Send(Byte(100) + U32(s->peer_channel_));
          break;
        }
        // Decodes again from the start of the request, with null targets for the three fields
        // already read, to reach the command string that follows them in an exec request.
        ssh_decode_array(p, n, SSH_FORMAT_UINT32, nullptr, SSH_FORMAT_UINT32_STR_NOCOPY, nullptr,
                         nullptr, SSH_FORMAT_BOOLEAN, nullptr, SSH_FORMAT_UINT32_STR_NOCOPY, &b,
                         &b_len, SSH_FORMAT_END);
        s->command.assign(reinterpret_cast<const char*>(b), b_len);
        if (want_reply) s->Send(Byte(99) + U32(s->peer_channel_));
        s->Send(Byte(94) + U32(s->peer_channel_) + Str("ran: " + s->command + "\n"));
        // One data message per chunk, rounded up to whole chunks: 512 KiB gives 524288 / 16384 =
        // 32 messages with chunks 0 to 31, while a `bulk` of 1 would still send 16384 bytes.
        for (size_t sent = 0; sent < s->bulk; sent += 16384)
          s->Send(Byte(94) + U32(s->peer_channel_) + Str(BulkChunk(sent / 16384)));
        // With bulk output the channel stays open until Received counts the second exchange. A
        // client that never rekeys would therefore wait until the test's time limit.
        if (s->bulk)
          s->finish_after_rekey_ = true;
        else
          s->Finish();
        break;
      // Global requests are refused with REQUEST_FAILURE (82), but only when a reply is wanted; an
      // unasked reply would be out of step with the client's requests.
      case 80:  // GLOBAL_REQUEST
        ssh_decode_array(p, n, SSH_FORMAT_UINT32_STR_NOCOPY, &a, &a_len, SSH_FORMAT_BOOLEAN,
                         &want_reply, SSH_FORMAT_END);
        if (want_reply) s->Send(Byte(82));
        break;
      default:
        break;
    }
  }

  SshPacketWrapper wrapper_;
  uint32_t peer_channel_ = 0;
  bool finish_after_rekey_ = false;
};

// Used for both directions. Each cipher named in kCases must be in this list, or that case finds
// no common cipher.
const char kServerCiphers[] =
    "aes128-ctr,aes192-ctr,aes256-ctr,aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc";

// Our server on a loopback port.
class Server {
 public:
  // Port "0" lets the system choose a free port, which port() reads back for the ssh command line.
  // "none" stands first in the compression list, yet a client that prefers zlib gets it, because
  // SSH picks the first client choice the server also has.
  Server() {
    params.HostKeys({&RsaKey(), &DssKey()})
        .Ciphers(kServerCiphers, kServerCiphers)
        .Macs("hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96",
              "hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96")
        .Compression("none,zlib", "none,zlib");
    listener_ = ssh_tcp_make_listener("127.0.0.1", "0", nullptr, Accept, this);
  }
  // The listener goes first so that no new connection can replace `scripted` during teardown.
  // Events left over from closing then run while this object, their callback context, still
  // exists.
  ~Server() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
    scripted.reset();
    nettest::RunPending();
  }
  std::string port() const { return nettest::Port(listener_); }

  Params params;
  // Accept copies this into the ScriptedServer, so set it before the client connects.
  size_t bulk = 0;
  int notifies = 0;
  // Null until a client has connected; a further connection would replace it.
  std::unique_ptr<ScriptedServer> scripted;

 private:
  static void Accept(SshTcpError, SshStream stream, void* context) {
    Server* s = static_cast<Server*>(context);
    s->scripted = std::make_unique<ScriptedServer>(ssh_transport_server_wrap(
        stream, "4.0.0 test server", "ssh-userauth", s->params.get(), nullptr, nullptr, Notify, s,
        1));
    s->scripted->bulk = s->bulk;
  }
  static void Notify(void* context) { static_cast<Server*>(context)->notifies++; }
  SshTcpListener listener_ = nullptr;
};

// The algorithm strings are both passed to ssh as options and searched for in its debug output, so
// they must be spelled as OpenSSH spells them. `name` becomes part of the test name and may hold
// only letters, digits and underscores.
struct SshCase {
  const char* name;
  const char* host_key;
  const char* cipher;
  const char* mac;
  const char* kex;
  bool compression;
};

void PrintTo(const SshCase& c, std::ostream* os) { *os << c.name; }

// The rekey suite takes entries 0 and 1 by index as its compressed and uncompressed cases, so keep
// those two in place.
const SshCase kCases[] = {
    {"rsa_aes128_sha1_group14_zlib", "ssh-rsa", "aes128-cbc", "hmac-sha1",
     "diffie-hellman-group14-sha1", true},
    {"dss_3des_md5_group1", "ssh-dss", "3des-cbc", "hmac-md5", "diffie-hellman-group1-sha1",
     false},
    {"rsa_aes256_sha1_96_gex_zlib", "ssh-rsa", "aes256-cbc", "hmac-sha1-96",
     "diffie-hellman-group-exchange-sha1", true},
    {"dss_aes192_md5_96_group14", "ssh-dss", "aes192-cbc", "hmac-md5-96",
     "diffie-hellman-group14-sha1", false},
    // The current forms: an RSA key signing with SHA-2, counter mode, and
    // every SHA-2 key exchange.
    {"rsa_sha2_512_aes128ctr_sha1_curve25519", "rsa-sha2-512", "aes128-ctr", "hmac-sha1",
     "curve25519-sha256", false},
    {"rsa_sha2_256_aes256ctr_sha1_96_group16_zlib", "rsa-sha2-256", "aes256-ctr", "hmac-sha1-96",
     "diffie-hellman-group16-sha512", true},
    {"rsa_sha2_512_aes192ctr_md5_group14_sha256", "rsa-sha2-512", "aes192-ctr", "hmac-md5",
     "diffie-hellman-group14-sha256", false},
    {"rsa_sha2_256_aes128ctr_sha1_gex_sha256_zlib", "rsa-sha2-256", "aes128-ctr", "hmac-sha1",
     "diffie-hellman-group-exchange-sha256", true},
    {"dss_aes256ctr_md5_96_curve25519_libssh", "ssh-dss", "aes256-ctr", "hmac-md5-96",
     "curve25519-sha256@libssh.org", false},
};

std::vector<std::string> SshArgs(const Server& server, const SshCase& c,
                                 const std::vector<std::string>& extra) {
  // Each algorithm option names a single choice, so a connection proves that very choice works.
  // "-vvv" produces the lines the tests search, "-F /dev/null" keeps user configuration out, and
  // BatchMode stops ssh from waiting at a prompt.
  std::vector<std::string> argv = {
      "ssh", "-vvv", "-F", "/dev/null", "-p", server.port(),
      "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
      "-o", "BatchMode=yes", "-o", std::string("HostKeyAlgorithms=") + c.host_key,
      "-o", std::string("Ciphers=") + c.cipher, "-o", std::string("MACs=") + c.mac,
      "-o", std::string("KexAlgorithms=") + c.kex,
      "-o", std::string("Compression=") + (c.compression ? "yes" : "no"),
      "-o", "ConnectTimeout=20"};
  // Extra options must come before the destination, since what follows the host is taken as the
  // remote command.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"tester@127.0.0.1", "say hello"});
  return argv;
}

// The client's debug lines without the bulk output.
std::string DebugLines(const std::string& output) {
  std::string lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    // Bulk chunks have no newlines and form lines far above 1000 characters, so the length alone
    // separates them from debug lines.
    if (line.size() < 1000) lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

class SshClientTest : public ::testing::TestWithParam<SshCase> {};

TEST_P(SshClientTest, OpenSshCompletesTheKeyExchangeAndRunsTheCommand) {
  const SshCase& c = GetParam();
  Server server;
  nettest::Child ssh(SshArgs(server, c, {}));
  // The server runs in this process, so RunUntil has to keep its event loop turning while it polls
  // the child.
  ASSERT_TRUE(RunUntil([&] { return ssh.Poll(); }, 30000)) << ssh.output();
  const std::string& out = ssh.output();
  EXPECT_EQ(ssh.exit_status(), 3) << out;
  EXPECT_NE(out.find("ran: say hello\n"), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("kex: algorithm: ") + c.kex), std::string::npos) << out;
  EXPECT_NE(out.find(std::string("kex: host key algorithm: ") + c.host_key), std::string::npos);
  std::string direction = std::string("cipher: ") + c.cipher + " MAC: " + c.mac +
                          " compression: " + (c.compression ? "zlib" : "none");
  EXPECT_NE(out.find("server->client " + direction), std::string::npos) << out;
  EXPECT_NE(out.find("client->server " + direction), std::string::npos) << out;
  EXPECT_NE(out.find("SSH2_MSG_NEWKEYS received"), std::string::npos);
  EXPECT_NE(out.find("SSH2_MSG_SERVICE_ACCEPT received"), std::string::npos);
  EXPECT_NE(out.find("Remote protocol version 2.0, remote software version 4.0.0"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, SshClientTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SshCase>& info) {
                           return std::string(info.param.name);
                         });

class SshClientRekeyTest : public ::testing::TestWithParam<SshCase> {};

TEST_P(SshClientRekeyTest, RekeyStartedByTheClientIsServedInTheMiddleOfBulkOutput) {
  Server server;
  // Eight times the 64K RekeyLimit given to ssh below, so the client must start a rekey while the
  // output is still flowing.
  server.bulk = 512 * 1024;
  nettest::Child ssh(SshArgs(server, GetParam(), {"-o", "RekeyLimit=64K"}));
  ASSERT_TRUE(RunUntil([&] { return ssh.Poll(); }, 30000)) << DebugLines(ssh.output());
  EXPECT_EQ(ssh.exit_status(), 3) << DebugLines(ssh.output());
  EXPECT_NE(ssh.output().find("ran: say hello\n" + BulkChunk()), std::string::npos);
  ASSERT_TRUE(server.scripted);
  EXPECT_GE(server.scripted->algorithms, 2);
  // Every re-exchange was announced (ssh may start one more as it leaves).
  EXPECT_GE(server.notifies, server.scripted->algorithms - 1);
  // The first exchange is not announced, so three exchanges mean two notifications, or three if
  // ssh has begun another that never completed.
  EXPECT_LE(server.notifies, server.scripted->algorithms);
}

// With and without compression (whose state starts afresh with new keys).
INSTANTIATE_TEST_SUITE_P(Compression, SshClientRekeyTest,
                         ::testing::Values(kCases[0], kCases[1]),
                         [](const ::testing::TestParamInfo<SshCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace transtest
