// Agent forwarding end to end: our SSH2 server role opens an agent channel
// to the client, which reaches the real agent program (kv_agent_headless)
// through the library's agent transport.  The server's packets are
// answered by the agent; the signature it makes is checked with openssl.
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/session/sshchagent.h"
#include "client/session/sshchsession.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "tests/client/session/sshchannel_test_support.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/qsh32/agent/agent_test_support.h"

namespace {

using agenttest::Packet;
using agenttest::Packets;
using agenttest::Reply;
using agenttest::Str;
using agenttest::U32;
using sessiontest::CommonStack;
using sessiontest::RecordingCommands;
using sessiontest::SessionEvents;
using ssh2test::Endpoint;
using ssh2test::RunUntil;

// The server's end of one agent channel it opened.
struct ServerAgentChannel {
  int result = -1;
  static void Done(int result, int, const unsigned char*, size_t, void* context) {
    static_cast<ServerAgentChannel*>(context)->result = result;
  }
};

// An RSA key made by openssl: its unencrypted PKCS #8 body (what an add
// request carries), its SSH public blob and its public PEM file.
struct TestKey {
  std::string pkcs8;
  std::string blob;
  std::string public_pem;
};

bool MakeKey(const kvtest::AgentDirs& dirs, TestKey* key) {
  const std::string pem = dirs.file("key.pem"), der = dirs.file("key.p8");
  key->public_pem = dirs.file("key.pub.pem");
  if (kvtest::RunCommand({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                          "rsa_keygen_bits:2048", "-out", pem})
              .status != 0 ||
      kvtest::RunCommand(
          {"openssl", "pkcs8", "-topk8", "-nocrypt", "-in", pem, "-outform", "DER", "-out", der})
              .status != 0 ||
      kvtest::RunCommand({"openssl", "pkey", "-in", pem, "-pubout", "-out", key->public_pem})
              .status != 0) {
    return false;
  }
  key->pkcs8 = kvtest::ReadTextFile(der);
  SshPrivateKey private_key = nullptr;
  if (ssh_private_key_import(reinterpret_cast<const unsigned char*>(key->pkcs8.data()),
                             key->pkcs8.size(), nullptr, 0, &private_key) != SSH_CRYPTO_OK)
    return false;
  SshPublicKey public_key = ssh_private_key_derive_public_key(private_key);
  unsigned char* blob = nullptr;
  size_t len = public_key ? ssh_encode_pubkeyblob(public_key, &blob) : 0;
  key->blob.assign(reinterpret_cast<const char*>(blob), len);
  ssh_xfree(blob);
  if (public_key) ssh_public_key_free(public_key);
  ssh_private_key_free(private_key);
  return len > 0;
}

// The index of the first line at or after `from` that holds `text`, or -1.
int FindLine(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
  return -1;
}

TEST(AgentForwardingToTheAgentProgram, ServerListsSignsAndAddsButMayNotDelete) {
  kvtest::AgentDirs dirs;
  kvtest::EnvScope env(dirs.EnvVars());
  TestKey key;
  ASSERT_TRUE(MakeKey(dirs, &key));
  // The first-use prompt takes the agent passphrase; every confirmation
  // is allowed.
  kvtest::AgentProcess agent(
      dirs, {"--passphrase", "agent-pass-17", "--confirm", "allow", "--confirm", "allow"});
  ASSERT_TRUE(agent.started()) << "kv_agent_headless not built";
  ASSERT_TRUE(agent.WaitForLine("READY", 20000)) << agent.DebugText();
  EXPECT_EQ(kv_pseudo_gafp_is_agent_available(), 1);

  RecordingCommands commands;
  SessionEvents events;
  CommonStack stack;
  stack.server_types.push_back(commands.Type());
  stack.config()->ForwardAgent = 1;
  ASSERT_TRUE(stack.Up());
  strcpy(stack.common->remoteAddress, "10.0.0.1");
  strcpy(stack.common->remotePort, "22");
  auto app = sessiontest::StartShell(stack.common, &events);
  ASSERT_TRUE(RunUntil([&] { return !events.opened.empty(); }));
  SshStream mine, other;
  ssh_stream_pair_create(&mine, &other);
  Endpoint remote_client(other);
  ServerAgentChannel ch;
  ssh_conn_server_open_agent(stack.server_conn, mine, 0, ServerAgentChannel::Done, &ch);
  ASSERT_TRUE(RunUntil([&] { return ch.result >= 0; }));
  ASSERT_EQ(ch.result, SSH_OPEN_OK);

  // Each request and the reply it gets on the server's side.
  auto Ask = [&](const std::string& packet) -> std::string {
    remote_client.received.clear();
    remote_client.Write(packet);
    if (!RunUntil([&] { return Packets(remote_client.received).size() == 1; }, 20000))
      return "(no reply)";
    return Packets(remote_client.received)[0];
  };

  EXPECT_EQ(Ask(Packet(1, Str("Kelvarin SSH Windows Client 5.4 Build 34"))), Reply(103, U32(2)));
  EXPECT_EQ(Ask(Packet(204)), Reply(104, U32(0)));
  EXPECT_EQ(Ask(Packet(202, Str(key.pkcs8) + Str(key.blob) + Str("forwarded: test key"))),
            Reply(101));
  // The text before ": " became the key's name; the list carries the comment.
  EXPECT_EQ(Ask(Packet(204)), Reply(104, U32(1) + Str(key.blob) + Str("test key")));

  const std::string op = "hash-and-sign[pkcs1,sha1]";
  const std::string data = "the session data a server has signed";
  const std::string reply = Ask(Packet(205, Str(op) + Str(key.blob) + Str(data)));
  ASSERT_EQ(reply.substr(0, 4), "105:") << reply;
  sshwire::Reader r(reinterpret_cast<const unsigned char*>(reply.data()) + 4, reply.size() - 4);
  std::string signature;
  ASSERT_TRUE(r.String(&signature) && r.AtEnd());
  kvtest::WriteTextFile(dirs.file("data"), data);
  kvtest::WriteTextFile(dirs.file("sig"), signature);
  kvtest::CommandResult verify =
      kvtest::RunCommand({"openssl", "dgst", "-sha1", "-verify", key.public_pem, "-signature",
                          dirs.file("sig"), dirs.file("data")});
  EXPECT_EQ(verify.status, 0) << verify.output;
  EXPECT_NE(verify.output.find("Verified OK"), std::string::npos) << verify.output;

  // Deleting is off by default: refused without asking.
  EXPECT_EQ(Ask(Packet(203)), Reply(102, U32(6)));

  // A key pair handed over directly (the client's "Add to Agent").
  PellwodeHandle handle = PELLWODE_Available(0, 0);
  ASSERT_NE(handle, nullptr);
  PellwodeKeyEntry handed;
  handed.kind = 1;
  handed.lifetime = -1;
  handed.ssh1 = 1;
  handed.comment = "id_rsa: handed over";
  handed.blob = reinterpret_cast<const unsigned char*>(key.blob.data());
  handed.blob_len = key.blob.size();
  struct Added {
    bool called = false;
    int status = 99;
  } added;
  ASSERT_EQ(PELLWODE_AddKeyPair(
                handle, 20000,
                [](int status, void* context) {
                  static_cast<Added*>(context)->called = true;
                  static_cast<Added*>(context)->status = status;
                },
                &added, &handed, reinterpret_cast<const unsigned char*>(key.pkcs8.data()),
                key.pkcs8.size()),
            0);
  ASSERT_TRUE(RunUntil([&] { return added.called; }, 20000));
  EXPECT_EQ(added.status, 0);
  EXPECT_EQ(Ask(Packet(204)), Reply(104, U32(2) + Str(key.blob) + Str("test key") + Str(key.blob) +
                                             Str("handed over")));

  // The operation's log entry names the forwarding host, then the client.
  const std::vector<std::string>& lines = agent.Lines();
  const int entry = FindLine(lines, "Private key operation (" + op + ")");
  ASSERT_GE(entry, 0) << agent.DebugText();
  ASSERT_LT(static_cast<size_t>(entry + 2), lines.size());
  EXPECT_NE(lines[entry + 1].find(" from : h"), std::string::npos) << lines[entry + 1];
  EXPECT_NE(lines[entry + 2].find(" from : local client"), std::string::npos) << lines[entry + 2];

  // Opening the window reaches the running agent.
  EXPECT_EQ(kv_pseudo_gafp_open_gui(), 1);
  EXPECT_TRUE(agent.WaitForLine("OPEN-WINDOW", 10000));

  remote_client.Close();
  EXPECT_EQ(agent.Stop(), 0);
  EXPECT_EQ(kv_pseudo_gafp_is_agent_available(), 0) << "the agent has ended";
}

}  // namespace
