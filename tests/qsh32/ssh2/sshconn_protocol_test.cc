// The connection protocol beyond single channels: global requests, the
// cross-layer packets between the layers, disconnects, malformed messages
// and the end of the connection with open channels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsh32/ssh2/sshauthscript.h"
#include "tests/qsh32/ssh2/ssh2_test_session.h"
#include "tests/qsh32/ssh2/ssh2_test_stack.h"

namespace ssh2test {
namespace {

// A handler for forwarding requests that records what it could decode. The context pointer is the
// Forwards object itself, so it must outlive the connection's use of it.
struct Forwards {
  std::vector<std::string> seen;  // "name host:port"

  // The result decides the answer: true sends a success with whatever was written to reply, false
  // sends a failure.
  static bool Forward(SshConn, const char* name, const unsigned char* data, size_t len,
                      SshBuffer reply, void* context) {
    const unsigned char* host;
    size_t host_len;
    uint32_t port;
    // The decoder must use up the data exactly, so missing or extra bytes are refused before
    // anything is recorded. The host points into data and has no terminator, so it is copied by
    // its length.
    if (!ssh_decode_array_exact(data, len, SSH_FORMAT_UINT32_STR_NOCOPY, &host, &host_len,
                                SSH_FORMAT_UINT32, &port, SSH_FORMAT_END))
      return false;
    static_cast<Forwards*>(context)->seen.push_back(
        std::string(name) + " " + std::string(reinterpret_cast<const char*>(host), host_len) +
        ":" + std::to_string(port));
    // A request for port 0 learns the port the server chose.
    if (std::string(name) == "tcpip-forward" && port == 0)
      ssh_encode_buffer(reply, SSH_FORMAT_UINT32, static_cast<uint32_t>(4242), SSH_FORMAT_END);
    return true;
  }
};

// Collects replies in the order they arrive. SSH replies to global requests carry neither name nor
// number, so their order is all that ties them to the requests.
struct Answers {
  std::vector<std::string> got;  // "1:<data>" or "0:"
  static void Reply(bool success, const unsigned char* data, size_t len, void* context) {
    static_cast<Answers*>(context)->got.push_back(
        std::string(success ? "1:" : "0:") + std::string(reinterpret_cast<const char*>(data), len));
  }
};

class ConnProtocol : public LoggedInTest {
 protected:
  // Passing no Answers leaves the callback null, and that is what makes the request go out without
  // wanting a reply.
  bool Global(SshConn conn, const char* name, const std::string& data, Answers* answers) {
    return ssh_conn_send_global_request(conn, name,
                                        reinterpret_cast<const unsigned char*>(data.data()),
                                        data.size(), answers ? Answers::Reply : nullptr, answers);
  }
};

TEST_F(ConnProtocol, GlobalRequestsAreAnsweredOnlyWhenAReplyIsWanted) {
  Forwards forwards;
  // The handlers are set before Up builds the layers. "no-such-request" and the keep-alive
  // deliberately have none.
  stack_.server_requests = {{"tcpip-forward", Forwards::Forward, &forwards},
                            {"cancel-tcpip-forward", Forwards::Forward, &forwards}};
  Up();
  Answers answers;
  // Requests without a handler and without a reply wanted get no answer:
  // were they answered, every later answer would land on the wrong request.
  ASSERT_TRUE(Global(stack_.client_conn, "keepalive@example.com", "", nullptr));
  ASSERT_TRUE(Global(stack_.client_conn, "tcpip-forward", Str("0.0.0.0") + U32(0), &answers));
  ASSERT_TRUE(Global(stack_.client_conn, "no-such-request", "", &answers));
  ASSERT_TRUE(Global(stack_.client_conn, "tcpip-forward", Str("127.0.0.1") + U32(8022), &answers));
  ASSERT_TRUE(Global(stack_.client_conn, "cancel-tcpip-forward", Str("127.0.0.1") + U32(8022),
                     &answers));
  // The host is there but the port is missing, so the handler refuses the request and this one
  // never shows up in forwards.seen.
  ASSERT_TRUE(Global(stack_.client_conn, "tcpip-forward", Str("truncated"), &answers));
  // Six requests went out and five asked for an answer.
  ASSERT_TRUE(RunUntil([&] { return answers.got.size() == 5; }));
  // In the order of sending: port 0 gets 4242 back, the unknown name fails, port 8022 and its
  // cancellation succeed without data, and the truncated request fails.
  EXPECT_EQ((std::vector<std::string>{"1:" + U32(4242), "0:", "1:", "1:", "0:"}), answers.got);
  EXPECT_EQ((std::vector<std::string>{"tcpip-forward 0.0.0.0:0", "tcpip-forward 127.0.0.1:8022",
                                      "cancel-tcpip-forward 127.0.0.1:8022"}),
            forwards.seen);
  // Counted on the wire as well: a stray answer to the keep-alive would make six packets here,
  // whatever the callbacks had seen.
  size_t answered = stack_.transport.CountFromServer(SSH_MSG_REQUEST_SUCCESS) +
                    stack_.transport.CountFromServer(SSH_MSG_REQUEST_FAILURE);
  EXPECT_EQ(5u, answered);
  // The client, which has no handlers, answers the server the same way.
  ASSERT_TRUE(Global(stack_.server_conn, "hostkeys-00@example.com", Str("blob"), nullptr));
  // The answers vector is shared with the first half, so this reply is the sixth entry. Two
  // requests went to the client and only one failure may come back.
  ASSERT_TRUE(Global(stack_.server_conn, "tcpip-forward", Str("x") + U32(1), &answers));
  ASSERT_TRUE(RunUntil([&] { return answers.got.size() == 6; }));
  EXPECT_EQ("0:", answers.got.back());
  EXPECT_EQ(1u, stack_.transport.CountFromClient(SSH_MSG_REQUEST_FAILURE));
}

TEST_F(ConnProtocol, CrossLayerPacketsPassBetweenTheLayers) {
  Up();
  // Up: the transport's algorithms and start-up, the authentication
  // layer's user, in that order.
  const auto& up = stack_.client_rec.specials;
  ASSERT_EQ(3u, up.size());
  EXPECT_EQ(SSH_CROSS_ALGORITHMS, up[0].type);
  EXPECT_EQ(FakeTransport::Algorithms(), up[0].data);
  EXPECT_EQ(SSH_CROSS_STARTUP, up[1].type);
  EXPECT_EQ(SSH_CROSS_AUTHENTICATED, up[2].type);
  EXPECT_EQ(Str("alice"), up[2].data);

  // Down: a rekey request with the seven names reaches the transport;
  // the ALGORITHMS of the new exchange come up again.
  std::string names;
  // Ciphers, MACs and compressions come in pairs, one name for each direction, and the host key
  // algorithm stands alone at the end.
  for (const char* n : {"aes128-cbc", "aes128-cbc", "hmac-sha1", "hmac-sha1", "none", "none",
                        "ssh-rsa"})
    names += Str(n);
  ASSERT_TRUE(ssh_conn_send_cross_packet(stack_.client_conn, SSH_CROSS_REKEY_REQUEST,
                                         reinterpret_cast<const unsigned char*>(names.data()),
                                         names.size()));
  // And a message to send: an IGNORE as the keep-alive sends it.
  std::string ignore = Byte(2) + Str("random");
  ASSERT_TRUE(ssh_conn_send_cross_packet(stack_.client_conn, SSH_CROSS_PACKET,
                                         reinterpret_cast<const unsigned char*>(ignore.data()),
                                         ignore.size()));
  // The count includes the ALGORITHMS packet from the start, so two means that the rekey has
  // brought its own.
  ASSERT_TRUE(RunUntil([&] { return stack_.client_rec.CountSpecial(SSH_CROSS_ALGORITHMS) == 2; }));
  // Only the rekey request arrives as a cross-layer packet. The other one is unwrapped on its way
  // down and shows up among the ordinary messages from the client.
  ASSERT_EQ(1u, stack_.transport.cross_from_client.size());
  EXPECT_EQ(SSH_CROSS_REKEY_REQUEST, stack_.transport.cross_from_client[0].type);
  EXPECT_EQ(names, stack_.transport.cross_from_client[0].data);
  EXPECT_EQ(ignore, stack_.transport.from_client.back());

  // The peer's debug message goes to the debug handler.
  stack_.transport.CrossToClient(SSH_CROSS_DEBUG, Bool(true) + Str("hello from the server") + Str("en"));
  ASSERT_TRUE(RunUntil([&] { return !stack_.client_rec.debug_texts.empty(); }));
  EXPECT_EQ("hello from the server", stack_.client_rec.debug_texts[0]);
}

TEST_F(ConnProtocol, DisconnectReachesBothSidesOnceAndEndsTheChannels) {
  Up();
  ClientSession s;
  ASSERT_GE(s.Open(stack_.client_conn), 0);
  ASSERT_TRUE(RunUntil([&] { return s.open_result == SSH_OPEN_OK; }));
  ssh_conn_send_disconnect(stack_.client_conn, 11, "Disconnect requested by Windows SSH Client.");
  // The second call must have no effect; the checks below expect one disconnect on each side, with
  // the first message.
  ssh_conn_send_disconnect(stack_.client_conn, 11, "again");
  ASSERT_TRUE(RunUntil([&] {
    return !stack_.client_rec.disconnects.empty() && !stack_.server_rec.disconnects.empty();
  }));
  // Gives a second disconnect time to arrive. Without this pause the counts of one could pass too
  // early.
  Settle();
  ASSERT_EQ(1u, stack_.client_rec.disconnects.size());
  EXPECT_EQ(11, stack_.client_rec.disconnects[0].reason);
  // The side that asked sees the disconnect as local and the peer does not, though both get the
  // same reason.
  EXPECT_TRUE(stack_.client_rec.disconnects[0].local);
  EXPECT_EQ("Disconnect requested by Windows SSH Client.", stack_.client_rec.disconnects[0].message);
  ASSERT_EQ(1u, stack_.server_rec.disconnects.size());
  EXPECT_EQ(11, stack_.server_rec.disconnects[0].reason);
  EXPECT_FALSE(stack_.server_rec.disconnects[0].local);
  EXPECT_EQ(11, stack_.transport.disconnect_reason);

  // A channel opened now fails from the event loop, and goes once.
  ClientSession late;
  ASSERT_GE(late.Open(stack_.client_conn), 0);
  // Open has returned a channel number, but the result is not in yet: the failure must not be
  // reported from inside the call, while the caller is still setting up its channel.
  EXPECT_EQ(-1, late.open_result);
  ASSERT_TRUE(RunUntil([&] { return late.destroyed > 0; }));
  EXPECT_EQ(SSH_OPEN_CONNECT_FAILED, late.open_result);

  // Destroying the connection ends the channel that was still open.
  EXPECT_EQ(0, s.destroyed);
  ssh_conn_destroy(stack_.client_conn);
  // The stack keeps this pointer too, and left as it was it would dangle.
  stack_.client_conn = nullptr;
  EXPECT_EQ(1, s.destroyed);
  // Still one: the late channel already ended by itself, and destroying the connection must not
  // end it again.
  EXPECT_EQ(1, late.destroyed);
}

TEST_F(ConnProtocol, LosingTheLayersBelowIsReportedAsConnectionLost) {
  Up();
  // The server side goes away without a word.
  ssh_conn_destroy(stack_.server_conn);
  stack_.server_conn = nullptr;
  ASSERT_TRUE(stack_.RunUntilClientDisconnect());
  // No disconnect message came from the peer, so the client makes up the reason itself and reports
  // it as local.
  EXPECT_EQ(10, stack_.client_rec.disconnects[0].reason);
  EXPECT_TRUE(stack_.client_rec.disconnects[0].local);
}

TEST_F(ConnProtocol, MalformedConnectionMessagesEndTheConnectionCleanly) {
  struct Case {
    const char* name;
    std::string message;
  };
  // Two kinds of fault: messages naming a channel that does not exist, such as 7 when only 0 is
  // open, and messages that stop short of their fields. The long type claims 1000 bytes and has 3;
  // the truncated request name claims 9 and has 3.
  const Case cases[] = {
      {"data for a channel that does not exist", Byte(94) + U32(7) + Str("x")},
      {"window adjust without its amount", Byte(93) + U32(0)},
      {"confirmation of a channel never opened", Byte(91) + U32(5) + U32(1) + U32(100) + U32(100)},
      {"open without its sizes", Byte(90) + Str("x11") + U32(1)},
      {"open with a type longer than the message", Byte(90) + U32(1000) + "x11"},
      {"global request without the reply flag", Byte(80) + Str("tcpip-forward")},
      {"channel request with a truncated name", Byte(98) + U32(0) + U32(9) + "exi"},
      {"open failure for a channel never opened", Byte(92) + U32(3) + U32(1) + Str("") + Str("")},
      {"empty message", ""},
  };
  // Each message ends its connection, so every case builds and logs in a stack of its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerCommands commands;
    Stack stack;
    stack.server_types.push_back(commands.Type());
    stack.client.passwords = {"pw"};
    stack.Build({{"password", PasswordMethod}}, {ServerPassword("pw")});
    ASSERT_TRUE(stack.RunUntilAuthenticated());
    ClientSession s;  // channel 0 exists on the client
    ASSERT_GE(s.Open(stack.client_conn), 0);
    ASSERT_TRUE(RunUntil([&] { return s.open_result == SSH_OPEN_OK; }));
    // Goes to the client as if the server had sent it, past the server's connection layer, which
    // would not produce such a message.
    stack.transport.ToClient(c.message);
    ASSERT_TRUE(stack.RunUntilClientDisconnect());
    EXPECT_EQ(SSH_DISCONNECT_PROTOCOL_ERROR, stack.client_rec.disconnects[0].reason);
    EXPECT_TRUE(stack.client_rec.disconnects[0].local);
    // The reason must also reach the transport, so that the peer is told. The value is negative
    // until then.
    ASSERT_TRUE(RunUntil([&] { return stack.transport.disconnect_reason >= 0; }));
    EXPECT_EQ(SSH_DISCONNECT_PROTOCOL_ERROR, stack.transport.disconnect_reason);
    ssh_conn_destroy(stack.client_conn);
    stack.client_conn = nullptr;
    // The open channel is ended exactly once, even after a protocol error.
    EXPECT_EQ(1, s.destroyed);
  }
}

}  // namespace
}  // namespace ssh2test
