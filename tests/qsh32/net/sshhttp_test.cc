// The HTTP client: the answer parser as a table, requests against a
// scripted peer on loopback (what goes on the wire, bodies ended by
// length, by close and in chunks, answers cut short or too large, a peer
// that never answers, abort) and GETs from Python's HTTP server.
#include "qsh32/net/sshhttp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/text_file.h"
#include "tests/qsh32/net/net_test_support.h"

namespace {

using nettest::RunUntil;

// ---- The parser ---------------------------------------------------------------

struct ParseCase {
  const char* name;
  std::string input;
  // When false, the status, type and body are not compared, and the rows just fill them with 0,
  // nullptr and an empty text.
  bool ok;
  int status;
  const char* content_type;  // nullptr: none given
  std::string body;
};

// Chunk sizes are hexadecimal: 5 takes "hello" and A takes the ten bytes ", world!!!", which makes
// 15. A size of 10 asks for 16 bytes, so three bytes after it are refused as cut short. Bytes
// beyond an announced length are left out: a length of 3 before "abcdef" gives "abc".
TEST(HttpParseResponse, AnswersAreTakenApartOrRefused) {
  const ParseCase cases[] = {
      {"length", "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\nContent-Length: 3\r\n\r\nabcdef",
       true, 200, "application/pkix-crl", "abc"},
      {"close delimited", "HTTP/1.1 404 Not Found\r\n\r\nno such file", true, 404, nullptr,
       "no such file"},
      {"header names in any case, value trimmed",
       "HTTP/1.1 200 OK\r\ncontent-TYPE:   text/plain \r\nCONTENT-length: 2\r\n\r\nhi", true, 200,
       "text/plain", "hi"},
      {"bare newlines", "HTTP/1.0 200 OK\nContent-Length: 4\n\nbody", true, 200, nullptr, "body"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\nA\r\n, world!!!\r\n"
       "0\r\nX-Trailer: 1\r\n\r\n",
       true, 200, nullptr, "hello, world!!!"},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       true, 200, nullptr, "ok"},
      {"interim answer passed over",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", true, 201,
       nullptr, "x"},
      {"empty body", "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n", true, 204, nullptr, ""},
      {"status without reason", "HTTP/1.0 500\r\n\r\n", true, 500, nullptr, ""},
      {"body cut short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", false, 0, nullptr, ""},
      {"chunked without its last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false, 0, nullptr, ""},
      {"chunk longer than what came",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false, 0, nullptr, ""},
      {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 0,
       nullptr, ""},
      {"chunk not ended by a newline",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", false, 0, nullptr,
       ""},
      {"headers never end", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n", false, 0, nullptr, ""},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", false, 0, nullptr, ""},
      {"status not three digits", "HTTP/1.0 20 OK\r\n\r\n", false, 0, nullptr, ""},
      {"status below 100", "HTTP/1.0 099 Odd\r\n\r\n", false, 0, nullptr, ""},
      {"two different lengths", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       false, 0, nullptr, ""},
      {"length not a number", "HTTP/1.0 200 OK\r\nContent-Length: 1x\r\n\r\nab", false, 0, nullptr,
       ""},
      {"coding we cannot undo", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", false, 0,
       nullptr, ""},
      {"header line without a colon", "HTTP/1.0 200 OK\r\nbroken\r\n\r\n", false, 0, nullptr, ""},
      {"empty input", "", false, 0, nullptr, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value that no row expects, so a parser that reports success without setting it
    // is caught.
    int status = -1;
    char* type = nullptr;
    const unsigned char* body = nullptr;
    size_t body_len = 0;
    unsigned char* copy = nullptr;
    bool ok = ssh_http_parse_response(reinterpret_cast<const unsigned char*>(c.input.data()),
                                      c.input.size(), &status, &type, &body, &body_len, &copy);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(status, c.status);
      if (c.content_type) {
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type, c.content_type);
      } else {
        EXPECT_EQ(type, nullptr);
      }
      // The body is only borrowed: it is compared before the copy is released, and it is not freed
      // itself.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), body_len), c.body);
    }
    // Released after refusals too. Both start as nullptr, and the type stays so in accepted rows
    // without that header, so these calls rely on ssh_xfree taking null.
    ssh_xfree(type);
    ssh_xfree(copy);
  }
}

// ---- Requests -------------------------------------------------------------------

struct Outcome {
  bool done = false;
  // Counted as well as flagged, because a flag alone could not show a second callback.
  int calls = 0;
  SshHttpResult result = SSH_HTTP_RESULT_BAD_URL;
  int status = 0;
  std::string content_type;
  // Tells a missing header from an empty one, which the text alone cannot.
  bool has_content_type = false;
  std::string body;

  // Static so that it can be passed as a plain function pointer; the Outcome travels as the
  // context and must stay alive until the request has ended or been aborted.
  static void Callback(SshHttpResult result, int status, const char* content_type,
                       const unsigned char* body, size_t body_len, void* context) {
    Outcome* o = static_cast<Outcome*>(context);
    o->done = true;
    o->calls++;
    o->result = result;
    o->status = status;
    o->has_content_type = content_type != nullptr;
    if (content_type) o->content_type = content_type;
    if (body) o->body.assign(reinterpret_cast<const char*>(body), body_len);
  }
};

// A peer that reads a request (up to the blank line and the announced
// body) and then sends its answer in the given pieces, a turn of the loop
// apart, and closes unless told to keep the connection.
class ScriptedPeer {
 public:
  ScriptedPeer() {
    // Port 0 lets the system choose a free port, which is then read back from the listener. The
    // object's address is the context, so a peer must stay where it was built.
    listener_ = ssh_tcp_make_listener("127.0.0.1", "0", nullptr, Accept, this);
  }
  ~ScriptedPeer() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
    // The pending send timer holds this object's address and would otherwise fire after the object
    // is gone.
    ssh_cancel_timeouts(SSH_ALL_CALLBACKS, this);
  }
  std::string port() const { return nettest::Port(listener_); }
  std::string url(const std::string& path = "/x.crl") const {
    return "http://127.0.0.1:" + port() + path;
  }

  // Sent once per peer: the position in the list is not rewound for another connection, so the
  // tests make a new peer for each scripted exchange.
  std::vector<std::string> answer;  // pieces
  bool silent = false;              // reads, never answers
  bool keep_open = false;           // does not close after answering
  std::string request;              // what came
  bool request_whole = false;
  bool client_closed = false;

 private:
  static void Accept(SshTcpError, SshStream stream, void* context) {
    auto* self = static_cast<ScriptedPeer*>(context);
    // A further connection would replace this one, while the request flags and the position in the
    // answer stay as they are.
    self->conn_ = std::make_unique<nettest::Conn>(stream);
    self->conn_->on_input = [self](nettest::Conn* c) {
      // Looked at before the early return below, because the client usually closes after its
      // request is already whole.
      if (c->ended) self->client_closed = true;
      self->request = c->received;
      if (self->request_whole || !RequestWhole(self->request)) return;
      self->request_whole = true;
      // Answers from a timer, so nothing is sent from inside the connection's own input callback.
      if (!self->silent) ssh_register_timeout(0, 0, SendNext, self);
    };
  }
  // The header is matched in the exact spelling the client sends, and 16 is the length of
  // "Content-Length: ". Without it the body counts as empty. For a POST of 5 bytes the request is
  // whole once 4 + 5 bytes follow the position where the blank line was found.
  static bool RequestWhole(const std::string& r) {
    size_t end = r.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t at = r.find("Content-Length: ");
    size_t length = at == std::string::npos ? 0 : std::stoul(r.substr(at + 16));
    return r.size() >= end + 4 + length;
  }
  // Sends one piece per call and registers itself again. After the last piece one more call finds
  // the list used up and ends the output, so the close comes apart from the data. With an empty
  // list the first call already closes, which is the peer that gives no answer.
  static void SendNext(void* context) {
    auto* self = static_cast<ScriptedPeer*>(context);
    if (!self->conn_) return;
    if (self->next_ < self->answer.size()) {
      self->conn_->Send(self->answer[self->next_++]);
      ssh_register_timeout(0, 20000, SendNext, self);
    } else if (!self->keep_open) {
      self->conn_->EndOutput();
    }
  }

  SshTcpListener listener_ = nullptr;
  std::unique_ptr<nettest::Conn> conn_;
  size_t next_ = 0;
};

class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  void TearDown() override {
    // Lets work left over from destroyed peers and clients finish before the loop is shut down.
    nettest::RunPending();
    ssh_event_loop_uninitialize();
  }

  // Runs one request to its end; the callback must come from the loop.
  Outcome Run(const std::string& url, const SshHttpParamsStruct* params,
              const char* content_type = nullptr, const std::string* body = nullptr) {
    Outcome o;
    // Without a body the client gets a null pointer and length 0, which the tests use for a GET;
    // with one it sends a POST.
    ssh_http_request(url.c_str(), content_type,
                     body ? reinterpret_cast<const unsigned char*>(body->data()) : nullptr,
                     body ? body->size() : 0, params, Outcome::Callback, &o);
    EXPECT_FALSE(o.done) << "the callback ran inside the call";
    EXPECT_TRUE(RunUntil([&] { return o.done; }, 15000)) << "no result";
    // Gives a wrongly repeated callback the chance to arrive while the Outcome still exists, so
    // that the count below sees it.
    nettest::RunPending();
    EXPECT_EQ(o.calls, 1);
    return o;
  }
};

TEST_F(HttpRequestTest, PostSendsOneWholeRequestAndReadsTheAnswer) {
  ScriptedPeer peer;
  // The length is given because the last byte is zero: built from the literal alone, the string
  // would stop there and hold 4 bytes. The answer body below needs its length for the same reason.
  std::string body("\x30\x03\x02\x01\x00", 5);
  const std::string answer_body("\x30\x02\x0a\x00", 4);
  peer.answer = {"HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n"
                 "Content-Length: 4\r\n\r\n" + answer_body};
  Outcome o = Run(peer.url("/ocsp?a=b"), nullptr, "application/ocsp-request", &body);
  // Compared as one text, so the order of the headers, the port in Host and the absence of extra
  // headers are all fixed by this test.
  EXPECT_EQ(peer.request, "POST /ocsp?a=b HTTP/1.0\r\nHost: 127.0.0.1:" + peer.port() +
                              "\r\nConnection: close\r\nContent-Type: application/ocsp-request\r\n"
                              "Content-Length: 5\r\n\r\n" + body);
  ASSERT_EQ(o.result, SSH_HTTP_RESULT_OK);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.content_type, "application/ocsp-response");
  EXPECT_EQ(o.body, answer_body);
}

TEST_F(HttpRequestTest, GetThroughAProxyNamesTheWholeUrl) {
  ScriptedPeer proxy;
  proxy.answer = {"HTTP/1.0 200 OK\r\n\r\nvia proxy"};
  std::string proxy_url = "http://127.0.0.1:" + proxy.port();
  SshHttpParamsStruct params{nullptr, proxy_url.c_str(), 0, 0};
  // The .invalid domain is reserved and does not resolve, so the request can succeed only if the
  // client leaves the name to the proxy. The fragment must not appear in what is sent.
  Outcome o = Run("http://ca.example.invalid:8080/crl/root.crl#frag", &params);
  EXPECT_EQ(proxy.request,
            "GET http://ca.example.invalid:8080/crl/root.crl HTTP/1.0\r\n"
            "Host: ca.example.invalid:8080\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(o.result, SSH_HTTP_RESULT_OK);
  EXPECT_EQ(o.body, "via proxy");
  EXPECT_FALSE(o.has_content_type);
}

struct PeerCase {
  const char* name;
  std::vector<std::string> answer;
  // Where this is true the peer does not close, so the client has to reach its result from the
  // length, the last chunk or an error.
  bool keep_open;
  // The cap on the body in bytes. Rows with 0 still receive bodies, so 0 does not mean that
  // nothing is allowed.
  size_t max_body;
  SshHttpResult result;
  // Compared only when the expected result is OK, as is the body.
  int status;
  std::string body;
};

// The cap is inclusive: 1000 bytes pass with a cap of 1000. In the chunked row each size of 200 is
// hexadecimal for 512, so the first chunk fits and the second brings the sum to 1024, which is too
// large. An announced length of 5000 is refused from the headers alone, as that peer sends no body
// and does not close.
TEST_F(HttpRequestTest, AnswersAsThePeerSendsThem) {
  const std::string big(5000, 'b');
  const PeerCase cases[] = {
      {"length, sent in pieces, connection left open",
       {"HTTP/1.0 200 OK\r\nContent-Le", "ngth: 6\r\n\r\nab", "cdef"}, true, 0,
       SSH_HTTP_RESULT_OK, 200, "abcdef"},
      {"ended by close", {"HTTP/1.0 200 OK\r\n\r\n", "all of ", "this"}, false, 0,
       SSH_HTTP_RESULT_OK, 200, "all of this"},
      {"chunked in pieces, connection left open",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab", "c\r\n4\r\ndefg\r", "\n0\r\n\r\n"},
       true, 0, SSH_HTTP_RESULT_OK, 200, "abcdefg"},
      {"error status is an answer", {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, false,
       0, SSH_HTTP_RESULT_OK, 404, ""},
      {"cut short", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly this"}, false, 0,
       SSH_HTTP_RESULT_BAD_RESPONSE, 0, ""},
      {"chunked cut short", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
       false, 0, SSH_HTTP_RESULT_BAD_RESPONSE, 0, ""},
      {"closed before any answer", {}, false, 0, SSH_HTTP_RESULT_BAD_RESPONSE, 0, ""},
      {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n"}, true, 0, SSH_HTTP_RESULT_BAD_RESPONSE, 0, ""},
      {"announced length over the cap", {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n"}, true,
       1000, SSH_HTTP_RESULT_TOO_LARGE, 0, ""},
      {"close-delimited body over the cap", {"HTTP/1.0 200 OK\r\n\r\n", big}, true, 1000,
       SSH_HTTP_RESULT_TOO_LARGE, 0, ""},
      {"chunked body over the cap",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "200\r\n" + std::string(512, 'x') +
        "\r\n", "200\r\n" + std::string(512, 'y') + "\r\n"},
       true, 1000, SSH_HTTP_RESULT_TOO_LARGE, 0, ""},
      {"body exactly at the cap", {"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n",
                                   std::string(1000, 'c')},
       true, 1000, SSH_HTTP_RESULT_OK, 200, std::string(1000, 'c')},
  };
  for (const PeerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.answer = c.answer;
    peer.keep_open = c.keep_open;
    // The 10000 ms here are less than the wait in Run, so a client that gets stuck shows up as a
    // timeout result and not as a missing one.
    SshHttpParamsStruct params{nullptr, nullptr, 10000, c.max_body};
    Outcome o = Run(peer.url(), &params);
    EXPECT_EQ(o.result, c.result);
    if (c.result == SSH_HTTP_RESULT_OK) {
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.body, c.body);
    }
  }
}

TEST_F(HttpRequestTest, APeerThatNeverAnswersTimesOutAndIsClosed) {
  ScriptedPeer peer;
  peer.silent = true;
  // The third member is the timeout in milliseconds.
  SshHttpParamsStruct params{nullptr, nullptr, 300, 0};
  gint64 start = g_get_monotonic_time();
  Outcome o = Run(peer.url(), &params);
  // The clock counts microseconds, so dividing by 1000 gives milliseconds. The lower bound of 250
  // leaves 50 ms of slack below the timeout of 300.
  gint64 took_ms = (g_get_monotonic_time() - start) / 1000;
  EXPECT_EQ(o.result, SSH_HTTP_RESULT_TIMEOUT);
  EXPECT_GE(took_ms, 250);
  EXPECT_LT(took_ms, 5000);
  // Shows that the time went into waiting for an answer and not into connecting or sending.
  EXPECT_TRUE(peer.request_whole);
  // The close reaches the peer through the loop, so it has to be waited for and may come after the
  // client's callback.
  EXPECT_TRUE(RunUntil([&] { return peer.client_closed; }, 5000));
}

TEST_F(HttpRequestTest, AbortClosesTheConnectionAndNothingIsCalled) {
  ScriptedPeer peer;
  peer.silent = true;
  Outcome o;
  SshOperationHandle h = ssh_http_request(peer.url().c_str(), nullptr, nullptr, 0, nullptr,
                                          Outcome::Callback, &o);
  // Aborts only once the request has fully arrived, so that the client is waiting for the answer
  // at that moment.
  ASSERT_TRUE(RunUntil([&] { return peer.request_whole; }, 10000));
  ssh_operation_abort(h);
  EXPECT_TRUE(RunUntil([&] { return peer.client_closed; }, 5000));
  nettest::RunPending();
  EXPECT_EQ(o.calls, 0);

  // Aborted while still connecting, and aborted before the loop turned.
  for (const char* url : {"http://127.0.0.1:9/", "bad url"}) {
    SCOPED_TRACE(url);
    Outcome early;
    // The handle is aborted before the loop runs again. Even the malformed URL must stay quiet,
    // although its failure would otherwise be reported from the loop.
    ssh_operation_abort(ssh_http_request(url, nullptr, nullptr, 0, nullptr, Outcome::Callback,
                                         &early));
    // The condition is never true, so this just runs the loop for 200 ms to let a stray callback
    // arrive; its result does not matter.
    RunUntil([] { return false; }, 200);
    EXPECT_EQ(early.calls, 0);
  }
}

// A URL's scheme is matched without regard to letter case, as CRL points
// and OCSP responders in certificates may spell it.
TEST_F(HttpRequestTest, TheSchemeMatchesInAnyLetterCase) {
  for (const char* scheme : {"HTTP://", "Http://"}) {
    SCOPED_TRACE(scheme);
    ScriptedPeer peer;
    peer.answer = {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    std::string url = scheme + peer.url().substr(7);
    Outcome o = Run(url, nullptr);
    EXPECT_EQ(o.result, SSH_HTTP_RESULT_OK);
    EXPECT_EQ(o.body, "ok");
    // Compares the 11 characters up to the space after the path, so nothing of the scheme or host
    // may slip into the request line.
    EXPECT_EQ(peer.request.compare(0, 11, "GET /x.crl "), 0) << peer.request;
  }
}

// Each URL breaks one rule: another scheme, no host, a port that is above 65535, zero or not a
// number, an unclosed bracket, a user name, or a space in the path. Run also checks that even
// these failures are not reported from inside the call.
TEST_F(HttpRequestTest, BadUrlsAndMissingPeersFailFromTheLoop) {
  const char* bad[] = {"https://127.0.0.1/x", "http://", "http://:80/", "http://h:99999/",
                       "http://h:0/", "http://h:8x/", "ftp://h/", "http://[::1/",
                       "http://user@h/", "http://h/a b"};
  for (const char* url : bad) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Run(url, nullptr).result, SSH_HTTP_RESULT_BAD_URL);
  }
  // A proxy that is not an http URL is refused the same way.
  SshHttpParamsStruct params{nullptr, "127.0.0.1:3128", 0, 0};
  EXPECT_EQ(Run("http://127.0.0.1/", &params).result, SSH_HTTP_RESULT_BAD_URL);

  // Nobody listens on a port we just gave back.
  std::string port;
  {
    // Lives only in this block: the system picks a free port for it, and its destructor closes the
    // listener before the request is made.
    ScriptedPeer gone;
    port = gone.port();
  }
  EXPECT_EQ(Run("http://127.0.0.1:" + port + "/", nullptr).result,
            SSH_HTTP_RESULT_CONNECT_FAILED);
}

// A SOCKS server in front: the request goes through it to the target.
TEST_F(HttpRequestTest, SocksServerCarriesTheRequest) {
  nettest::SocksTestServer socks;
  ASSERT_TRUE(socks.ok());
  // The loop variable is a copy of its own, and the parameters point into it until the request is
  // done.
  for (std::string server : {socks.url(), "127.0.0.1:" + socks.port(),
                             "socks5://127.0.0.1:" + socks.port()}) {
    SCOPED_TRACE(server);
    SshHttpParamsStruct params{server.c_str(), nullptr, 0, 0};
    Outcome o = Run("http://127.0.0.1:4242/ca.crl", &params);
    ASSERT_EQ(o.result, SSH_HTTP_RESULT_OK);
    // The body names the target the SOCKS server was asked for, which shows that the client passed
    // on the host and port of the URL.
    EXPECT_EQ(o.body, "tunnel to 127.0.0.1:4242\n");
  }
  // One SOCKS request for each address, in loop order: only the socks5 spelling selects version 5,
  // and a bare host and port means version 4.
  ASSERT_EQ(socks.requests.size(), 3u);
  EXPECT_EQ(socks.requests[0].version, 4u);
  EXPECT_EQ(socks.requests[1].version, 4u);
  EXPECT_EQ(socks.requests[2].version, 5u);
}

// Python's HTTP server as a real peer: files come back byte for byte.
TEST_F(HttpRequestTest, GetFromARealServer) {
  kvtest::TempDir dir;
  std::string data;
  // Unsigned on purpose: the product reaches about 2.38 thousand million, which is beyond a signed
  // 32-bit int but still fits an unsigned one.
  for (unsigned i = 0; i < 300000; i++) data.push_back(static_cast<char>((i * 7919u) >> 3));
  kvtest::WriteTextFile(dir.file("big.crl"), data);
  nettest::Child server({"python3", "-c", nettest::kHttpServerScript, dir.path()});
  std::string port;
  ASSERT_TRUE(RunUntil(
      [&] {
        server.Poll();
        size_t nl = server.output().find('\n');
        // The server prints its port on the first line, and nothing is taken before that line is
        // complete.
        if (nl != std::string::npos) port = server.output().substr(0, nl);
        return !port.empty();
      },
      15000))
      << server.output();

  Outcome o = Run("http://127.0.0.1:" + port + "/big.crl", nullptr);
  ASSERT_EQ(o.result, SSH_HTTP_RESULT_OK);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body, data);

  Outcome missing = Run("http://127.0.0.1:" + port + "/none.crl", nullptr);
  // An error status is still a complete answer, so the result is OK and only the status tells that
  // the file is missing.
  ASSERT_EQ(missing.result, SSH_HTTP_RESULT_OK);
  EXPECT_EQ(missing.status, 404);

  // A cap of 100000 against a file of 300000 bytes, so the same URL that has just succeeded must
  // now be refused.
  SshHttpParamsStruct small{nullptr, nullptr, 0, 100000};
  EXPECT_EQ(Run("http://127.0.0.1:" + port + "/big.crl", &small).result,
            SSH_HTTP_RESULT_TOO_LARGE);
}

}  // namespace
