// The SOCKS codec: requests of version 4, 4a and 5 with every address
// type are read exactly (what follows stays for the tunnel), incomplete
// ones wait without consuming, malformed ones fail; greetings, method
// answers and replies have their wire forms; the client side's requests
// read back as sent.
#include "qsh32/net/sshsocks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns one SshBufferStruct for the length of a test: the constructor initialises and fills it, the
// destructor releases it, so a failed ASSERT that leaves the test early still frees the buffer.
class Buf {
 public:
  explicit Buf(const std::string& bytes = "") {
    ssh_buffer_init(&b_);
    // The length comes from size(), so zero bytes inside a request reach the buffer like others.
    ssh_buffer_append(&b_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  ~Buf() { ssh_buffer_uninit(&b_); }
  // A copy would share the buffer's storage with the original, and both destructors would then
  // release it.
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  SshBuffer get() { return &b_; }
  // Copies the bytes not yet consumed and leaves them in place. The tests compare this before and
  // after a call to see how much a parser took.
  std::string str() const {
    return std::string(reinterpret_cast<const char*>(ssh_buffer_ptr(&b_)), ssh_buffer_len(&b_));
  }

 private:
  SshBufferStruct b_;
};

// Builds wire bytes from numbers. Each value is appended on its own, so zeros are kept, where a
// string literal turned into a std::string would end at the first one. Values above 127, such as
// 0xff, keep their bit pattern in the char.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// The 16 address bytes of 2001:db8::1 in network order, shared by requests and replies.
const std::string kIPv6 = B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

struct OpenCase {
  // Also becomes the last part of the test's name, so it must be unique within the suite and hold
  // just letters, digits and underscores.
  const char* name;
  std::string request;
  SshSocksError result;
  // From here on the fields are compared only when result is SSH_SOCKS_SUCCESS; failing cases fill
  // them with 0 and nullptr.
  unsigned int version, command;
  const char* host;
  const char* port;
  // An empty string expects a user id that is present but empty; nullptr expects username to stay
  // null, as after a version 5 request.
  const char* user;  // version 4 only
};

// GoogleTest finds this overload by argument type and prints the case's name in messages instead
// of the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class ParseOpenTest : public ::testing::TestWithParam<OpenCase> {};

// Checks a good request twice: once with tunnel data behind it, which must remain, and then cut at
// every length. A bad request must fail with the buffer unchanged.
TEST_P(ParseOpenTest, ReadsExactlyTheRequest) {
  const OpenCase& c = GetParam();
  const std::string after = "GET / HTTP/1.0\r\n";
  // Extra bytes follow only a request that parses, so for the other cases the whole buffer can be
  // compared with the request itself.
  Buf in(c.request + (c.result == SSH_SOCKS_SUCCESS ? after : ""));
  SocksInfoStruct info{};
  ASSERT_EQ(ssh_socks_server_parse_open(in.get(), &info), c.result);
  if (c.result != SSH_SOCKS_SUCCESS) {
    EXPECT_EQ(in.str(), c.request) << "a failed parse consumed bytes";
    ssh_socks_info_clear(&info);
    return;
  }
  EXPECT_EQ(in.str(), after);
  EXPECT_EQ(info.socks_version_number, c.version);
  EXPECT_EQ(info.command_code, c.command);
  EXPECT_STREQ(info.ip, c.host);
  EXPECT_STREQ(info.port, c.port);
  if (c.user) {
    EXPECT_STREQ(info.username, c.user);
  } else {
    EXPECT_EQ(info.username, nullptr);
  }
  ssh_socks_info_clear(&info);

  // Every shorter prefix is incomplete and consumes nothing.
  for (size_t n = 0; n < c.request.size(); n++) {
    // Starts at n = 0, so an empty buffer must also ask for more. For the 9 bytes of v4_connect
    // this tries lengths 0 to 8; even with just the closing zero of the user id absent, nothing
    // may be consumed or stored in ip.
    Buf part(c.request.substr(0, n));
    SocksInfoStruct none{};
    EXPECT_EQ(ssh_socks_server_parse_open(part.get(), &none), SSH_SOCKS_TRY_AGAIN) << n;
    EXPECT_EQ(part.str().size(), n);
    EXPECT_EQ(none.ip, nullptr);
  }
}

// 256 bytes without a terminating zero. As a user id or a 4a host name it must end in a protocol
// error rather than another request for more input; as a version 5 name it is one byte longer than
// a length byte can express.
const std::string kLongName(256, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOpenTest,
    ::testing::Values(
        OpenCase{"v4_connect", B({4, 1, 0, 22, 10, 0, 0, 5, 0}), SSH_SOCKS_SUCCESS, 4, 1,
                 "10.0.0.5", "22", ""},
        OpenCase{"v4_with_user_id", B({4, 1, 0x1f, 0x90, 127, 0, 0, 1}) + "alice" + B({0}),
                 SSH_SOCKS_SUCCESS, 4, 1, "127.0.0.1", "8080", "alice"},
        OpenCase{"v4_bind", B({4, 2, 0, 21, 1, 2, 3, 4, 0}), SSH_SOCKS_SUCCESS, 4, 2, "1.2.3.4",
                 "21", ""},
        OpenCase{"v4a_host_name", B({4, 1, 0, 80, 0, 0, 0, 7}) + "u" + B({0}) + "example.org" + B({0}),
                 SSH_SOCKS_SUCCESS, 4, 1, "example.org", "80", "u"},
        OpenCase{"v5_ipv4", B({5, 1, 0, 1, 192, 168, 1, 2, 0x13, 0x88}), SSH_SOCKS_SUCCESS, 5, 1,
                 "192.168.1.2", "5000", nullptr},
        OpenCase{"v5_host_name", B({5, 1, 0, 3, 9}) + "localhost" + B({0, 22}), SSH_SOCKS_SUCCESS,
                 5, 1, "localhost", "22", nullptr},
        OpenCase{"v5_ipv6", B({5, 1, 0, 4}) + kIPv6 + B({1, 0}), SSH_SOCKS_SUCCESS, 5, 1,
                 "2001:db8::1", "256", nullptr},
        OpenCase{"v5_udp_associate", B({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}), SSH_SOCKS_SUCCESS, 5, 3,
                 "0.0.0.0", "0", nullptr},
        OpenCase{"unknown_version", B({6, 1, 0, 1}), SSH_SOCKS_ERROR_UNSUPPORTED_VERSION, 0, 0,
                 nullptr, nullptr, nullptr},
        OpenCase{"v5_unknown_address_type", B({5, 1, 0, 9, 1, 2, 3, 4, 0, 1}),
                 SSH_SOCKS_ERROR_PROTOCOL_ERROR, 0, 0, nullptr, nullptr, nullptr},
        OpenCase{"v5_empty_host_name", B({5, 1, 0, 3, 0, 0, 22}), SSH_SOCKS_ERROR_PROTOCOL_ERROR,
                 0, 0, nullptr, nullptr, nullptr},
        OpenCase{"v5_host_name_with_nul", B({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 22}),
                 SSH_SOCKS_ERROR_PROTOCOL_ERROR, 0, 0, nullptr, nullptr, nullptr},
        OpenCase{"v4_user_id_without_end", B({4, 1, 0, 22, 1, 2, 3, 4}) + kLongName,
                 SSH_SOCKS_ERROR_PROTOCOL_ERROR, 0, 0, nullptr, nullptr, nullptr},
        OpenCase{"v4a_host_name_without_end", B({4, 1, 0, 22, 0, 0, 0, 1, 0}) + kLongName,
                 SSH_SOCKS_ERROR_PROTOCOL_ERROR, 0, 0, nullptr, nullptr, nullptr},
        OpenCase{"v4a_empty_host_name", B({4, 1, 0, 22, 0, 0, 0, 1, 0, 0}),
                 SSH_SOCKS_ERROR_PROTOCOL_ERROR, 0, 0, nullptr, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One greeting and what it leaves behind. For failing cases only result and left are compared.
struct MethodsCase {
  const char* name;
  std::string greeting;
  SshSocksError result;
  unsigned int version;
  size_t left;       // bytes left in the buffer
  std::string answer;  // generate_method for the version read
};

void PrintTo(const MethodsCase& c, std::ostream* os) { *os << c.name; }

class ParseMethodsTest : public ::testing::TestWithParam<MethodsCase> {};

// Parses a greeting, then hands the same info to ssh_socks_server_generate_method, because the
// version stored by the first call decides what answer the second one writes.
TEST_P(ParseMethodsTest, ReadsTheGreeting) {
  const MethodsCase& c = GetParam();
  Buf in(c.greeting);
  SocksInfoStruct info{};
  ASSERT_EQ(ssh_socks_server_parse_methods(in.get(), &info), c.result);
  EXPECT_EQ(in.str().size(), c.left);
  if (c.result != SSH_SOCKS_SUCCESS) return;
  EXPECT_EQ(info.socks_version_number, c.version);
  Buf out;
  EXPECT_EQ(ssh_socks_server_generate_method(out.get(), &info), SSH_SOCKS_SUCCESS);
  EXPECT_EQ(out.str(), c.answer);
}

// A version 4 client sends its request at once, so that case succeeds with all 9 bytes left for
// ssh_socks_server_parse_open and an empty answer. In version 5 the second byte counts the
// methods: {5, 1, 0, 5, 1} uses three bytes and leaves two of the next request. {5, 3, 0} has to
// wait although method 0 is already there, as two of its three methods have not arrived.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseMethodsTest,
    ::testing::Values(
        MethodsCase{"v4_request_has_no_greeting", B({4, 1, 0, 22, 1, 2, 3, 4, 0}),
                    SSH_SOCKS_SUCCESS, 4, 9, ""},
        MethodsCase{"v5_no_authentication", B({5, 1, 0, 5, 1}), SSH_SOCKS_SUCCESS, 5, 2,
                    B({5, 0})},
        MethodsCase{"v5_among_other_methods", B({5, 3, 2, 1, 0}), SSH_SOCKS_SUCCESS, 5, 0,
                    B({5, 0})},
        MethodsCase{"v5_without_no_authentication", B({5, 2, 1, 2}),
                    SSH_SOCKS_ERROR_NO_ACCEPTABLE_METHOD, 0, 4, ""},
        MethodsCase{"v5_incomplete", B({5, 3, 0}), SSH_SOCKS_TRY_AGAIN, 0, 3, ""},
        MethodsCase{"empty", "", SSH_SOCKS_TRY_AGAIN, 0, 0, ""},
        MethodsCase{"other_version", B({'G', 'E', 'T'}), SSH_SOCKS_ERROR_UNSUPPORTED_VERSION, 0,
                    3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply's fields as text and the bytes they must become. Where result is an error, wire is
// empty: a refused reply must leave nothing in the buffer.
struct ReplyCase {
  const char* name;
  unsigned int version, code;
  const char* ip;
  const char* port;
  SshSocksError result;
  std::string wire;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class GenerateReplyTest : public ::testing::TestWithParam<ReplyCase> {};

// Writes a reply on the server side, then measures and parses the same bytes with the client
// functions, so both directions must agree on the layout.
TEST_P(GenerateReplyTest, HasTheWireForm) {
  const ReplyCase& c = GetParam();
  SocksInfoStruct info{};
  info.socks_version_number = c.version;
  info.command_code = c.code;
  // info borrows the case's strings, and the cast only satisfies the field's type. It must not go
  // to ssh_socks_info_clear, unlike back, which the parser fills.
  info.ip = const_cast<char*>(c.ip);
  info.port = const_cast<char*>(c.port);
  Buf out;
  ASSERT_EQ(ssh_socks_server_generate_reply(out.get(), &info), c.result);
  EXPECT_EQ(out.str(), c.wire);
  if (c.result != SSH_SOCKS_SUCCESS) return;
  // The client side reads it back.
  SocksInfoStruct back{};
  // The version is passed in because a version 4 reply starts with 0, not 4. The size must cover
  // the whole reply: 8 bytes for version 4, 10 for version 5 with an IPv4 address, 22 with IPv6.
  EXPECT_EQ(ssh_socks_client_reply_size(
                reinterpret_cast<const unsigned char*>(c.wire.data()), c.wire.size(), c.version),
            c.wire.size());
  ASSERT_EQ(ssh_socks_client_parse_reply(out.get(), c.version, &back), SSH_SOCKS_SUCCESS);
  EXPECT_EQ(back.command_code, c.code);
  EXPECT_EQ(out.str(), "");
  ssh_socks_info_clear(&back);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateReplyTest,
    ::testing::Values(
        ReplyCase{"v4_granted", 4, 90, "127.0.0.1", "2222", SSH_SOCKS_SUCCESS,
                  B({0, 90, 0x08, 0xae, 127, 0, 0, 1})},
        ReplyCase{"v4_refusal_with_port_text_1", 4, 91, "0.0.0.0", "1", SSH_SOCKS_SUCCESS,
                  B({0, 91, 0, 1, 0, 0, 0, 0})},
        ReplyCase{"v4_address_it_cannot_carry", 4, 90, "UNKNOWN", "22", SSH_SOCKS_SUCCESS,
                  B({0, 90, 0, 22, 0, 0, 0, 0})},
        ReplyCase{"v5_success", 5, 0, "10.1.2.3", "80", SSH_SOCKS_SUCCESS,
                  B({5, 0, 0, 1, 10, 1, 2, 3, 0, 80})},
        ReplyCase{"v5_command_not_supported", 5, 7, "0.0.0.0", "1", SSH_SOCKS_SUCCESS,
                  B({5, 7, 0, 1, 0, 0, 0, 0, 0, 1})},
        ReplyCase{"v5_ipv6_bound_address", 5, 0, "2001:db8::1", "256", SSH_SOCKS_SUCCESS,
                  B({5, 0, 0, 4}) + kIPv6 + B({1, 0})},
        ReplyCase{"port_out_of_range", 5, 0, "0.0.0.0", "65536",
                  SSH_SOCKS_ERROR_INVALID_ARGUMENT, ""},
        ReplyCase{"port_not_decimal", 4, 90, "0.0.0.0", "ssh", SSH_SOCKS_ERROR_INVALID_ARGUMENT,
                  ""},
        ReplyCase{"other_version", 3, 0, "0.0.0.0", "1", SSH_SOCKS_ERROR_UNSUPPORTED_VERSION,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ClientOpenCase {
  const char* name;
  unsigned int version;
  const char* host;
  const char* port;
  SshSocksError result;
  std::string wire;
};

void PrintTo(const ClientOpenCase& c, std::ostream* os) { *os << c.name; }

class ClientOpenTest : public ::testing::TestWithParam<ClientOpenCase> {};

// Compares the client's bytes with the expected wire form, empty on error, and then lets the
// server parser read them back to the same host and port.
TEST_P(ClientOpenTest, ServerReadsWhatTheClientSent) {
  const ClientOpenCase& c = GetParam();
  // username stays null here, which version 4 sends as an empty user id: just the closing zero
  // byte.
  SocksInfoStruct info{};
  info.socks_version_number = c.version;
  info.command_code = SSH_SOCKS_COMMAND_CONNECT;
  info.ip = const_cast<char*>(c.host);
  info.port = const_cast<char*>(c.port);
  Buf out;
  ASSERT_EQ(ssh_socks_client_generate_open(out.get(), &info), c.result);
  EXPECT_EQ(out.str(), c.wire);
  if (c.result != SSH_SOCKS_SUCCESS) return;
  SocksInfoStruct read{};
  ASSERT_EQ(ssh_socks_server_parse_open(out.get(), &read), SSH_SOCKS_SUCCESS);
  EXPECT_EQ(read.socks_version_number, c.version);
  EXPECT_EQ(read.command_code, 1u);
  EXPECT_STREQ(read.ip, c.host);
  EXPECT_STREQ(read.port, c.port);
  ssh_socks_info_clear(&read);
}

// Version 4 takes only a numeric address here; a host name is an invalid argument, not a 4a
// request. Version 5 sends the name itself after its length: 11 for "example.org", then port 443
// as 1, 0xbb (256 + 187). The 256-byte name doesn't fit the single length byte, whose limit is
// 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientOpenTest,
    ::testing::Values(
        ClientOpenCase{"v4_address", 4, "127.0.0.1", "7", SSH_SOCKS_SUCCESS,
                       B({4, 1, 0, 7, 127, 0, 0, 1, 0})},
        ClientOpenCase{"v4_needs_an_address", 4, "example.org", "7",
                       SSH_SOCKS_ERROR_INVALID_ARGUMENT, ""},
        ClientOpenCase{"v5_name_goes_to_the_server", 5, "example.org", "443", SSH_SOCKS_SUCCESS,
                       B({5, 1, 0, 3, 11}) + "example.org" + B({1, 0xbb})},
        ClientOpenCase{"v5_ipv6_address", 5, "2001:db8::1", "22", SSH_SOCKS_SUCCESS,
                       B({5, 1, 0, 4}) + kIPv6 + B({0, 22})},
        ClientOpenCase{"v5_name_too_long", 5, kLongName.c_str(), "22",
                       SSH_SOCKS_ERROR_INVALID_ARGUMENT, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The greeting offers one method, 0. The answer is two bytes, so the third byte of accepted, the
// start of the server's reply, must stay in the buffer; 0xff means that the server took none of
// the methods, and a single byte is too short to judge.
TEST(SocksClientTest, MethodAnswer) {
  Buf greeting;
  ASSERT_EQ(ssh_socks_client_generate_methods(greeting.get(), 5), SSH_SOCKS_SUCCESS);
  EXPECT_EQ(greeting.str(), B({5, 1, 0}));
  Buf accepted(B({5, 0, 5}));
  EXPECT_EQ(ssh_socks_client_parse_method(accepted.get()), SSH_SOCKS_SUCCESS);
  EXPECT_EQ(accepted.str(), B({5}));
  Buf refused(B({5, 0xff}));
  EXPECT_EQ(ssh_socks_client_parse_method(refused.get()), SSH_SOCKS_ERROR_NO_ACCEPTABLE_METHOD);
  Buf partial(B({5}));
  EXPECT_EQ(ssh_socks_client_parse_method(partial.get()), SSH_SOCKS_TRY_AGAIN);
}

}  // namespace
