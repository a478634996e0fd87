// The HTTP/1.0 client of the certificate services: one request per
// connection, the answer read until the body is whole (Content-Length,
// chunked) or the peer closes, within one time limit and a body cap.
#include "qsh32/net/sshhttp.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshtcp.h"

namespace {

constexpr size_t kDefaultMaxBody = static_cast<size_t>(10) * 1024 * 1024;
constexpr unsigned int kDefaultTimeoutMsecs = 60000;
// Status line and headers together may not exceed this.
constexpr size_t kMaxHeaderBytes = 64 * 1024;

// The length test comes first, so a may point into the middle of a buffer with no NUL after it.
// The casts matter because tolower on a negative char is undefined.
bool EqualNoCase(const char* a, size_t a_len, const char* b) {
  size_t b_len = strlen(b);
  if (a_len != b_len) return false;
  for (size_t i = 0; i < a_len; i++)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Cuts blanks at both ends and a carriage return at the back only. A text of nothing but blanks
// comes out empty.
std::string Trim(const char* p, size_t n) {
  while (n > 0 && (*p == ' ' || *p == '\t')) p++, n--;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r')) n--;
  return std::string(p, n);
}

// Walks an answer as far as it has come.  Resumable: Scan may be called
// again with the same bytes and more after them; the header is read once
// and the chunks already seen are kept.
class ResponseScan {
 public:
  enum State { kIncomplete, kComplete, kBad };

  // at_end: the peer has closed, nothing more comes.
  State Scan(const unsigned char* data, size_t len, bool at_end) {
    if (state_ == kBad) return kBad;
    if (!headers_done_) {
      State s = ScanHeaders(data, len);
      // A header still unfinished when the peer closes can never be completed, so it becomes kBad
      // here.
      if (s != kComplete) return at_end && s == kIncomplete ? kBad : s;
    }
    if (chunked_) return state_ = ScanChunks(data, len, at_end);
    size_t have = len - body_start_;
    if (content_length_ >= 0) {
      // Bytes beyond the announced length are ignored: with Content-Length 5 and 8 bytes after the
      // header, body_len_ is 5 and the answer is complete.
      if (have >= static_cast<unsigned long long>(content_length_)) {
        body_len_ = static_cast<size_t>(content_length_);
        return state_ = kComplete;
      }
      body_len_ = have;
      return state_ = at_end ? kBad : kIncomplete;  // cut short
    }
    // With neither a length nor chunks, only the peer's close marks the end of the body. Until
    // then every byte counts towards body_len_, which lets the caller enforce its cap early.
    body_len_ = have;
    return state_ = at_end ? kComplete : kIncomplete;
  }

  // The decoded body length so far (the whole body once complete).
  size_t body_len() const { return body_len_; }
  // -1 when the answer gives none (or is chunked).
  long long content_length() const { return content_length_; }
  bool chunked() const { return chunked_; }
  int status() const { return status_; }
  bool has_content_type() const { return has_content_type_; }
  const std::string& content_type() const { return content_type_; }
  size_t body_start() const { return body_start_; }
  // Pairs of offset and length into the scanned data, in body order. They are offsets rather than
  // pointers because the caller's buffer may move as it grows between calls.
  const std::vector<std::pair<size_t, size_t>>& chunks() const { return chunks_; }

 private:
  // Finds the end of the line starting at pos; SIZE_MAX when none yet.
  static size_t LineEnd(const unsigned char* data, size_t len, size_t pos) {
    if (pos >= len) return SIZE_MAX;
    const void* nl = memchr(data + pos, '\n', len - pos);
    return nl ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - data) : SIZE_MAX;
  }

  // Keeps no position inside a header: while it is incomplete, each call parses again from
  // answer_start_. Only a finished interim answer moves answer_start_ forward.
  State ScanHeaders(const unsigned char* data, size_t len) {
    // Interim answers (1xx) are passed over: the real one follows them.
    for (;;) {
      size_t pos = answer_start_;
      size_t end = LineEnd(data, len, pos);
      // The limit is measured from answer_start_, so an interim answer and the real one each have
      // their own allowance.
      if (end == SIZE_MAX) return len - answer_start_ > kMaxHeaderBytes ? kBad : kIncomplete;
      const char* line = reinterpret_cast<const char*>(data + pos);
      size_t n = end - pos;
      // "HTTP/1.x SSS[ reason]"
      if (n < 12 || memcmp(line, "HTTP/1.", 7) != 0 || !isdigit(static_cast<unsigned char>(line[7])) ||
          line[8] != ' ')
        return kBad;
      int status = 0;
      for (int i = 9; i < 12; i++) {
        if (!isdigit(static_cast<unsigned char>(line[i]))) return kBad;
        status = status * 10 + (line[i] - '0');
      }
      // "HTTP/1.1 200" is exactly 12 bytes and may end there. A longer line needs a space or the
      // CR next, so a four-digit status such as 2000 is refused.
      if (n > 12 && line[12] != ' ' && line[12] != '\r') return kBad;
      if (status < 100) return kBad;  // status codes run from 100
      status_ = status;
      // What an interim answer or an earlier pass over the same partial header left behind must
      // not leak into this one.
      content_length_ = -1;
      chunked_ = false;
      has_content_type_ = false;
      content_type_.clear();
      pos = end + 1;
      for (;;) {
        end = LineEnd(data, len, pos);
        if (end == SIZE_MAX)
          return len - answer_start_ > kMaxHeaderBytes ? kBad : kIncomplete;
        if (end - answer_start_ > kMaxHeaderBytes) return kBad;
        line = reinterpret_cast<const char*>(data + pos);
        n = end - pos;
        // Lines may end in CRLF or a bare LF, and after this cut an empty line means the end of
        // the header in both forms.
        if (n > 0 && line[n - 1] == '\r') n--;
        pos = end + 1;
        if (n == 0) break;
        const char* colon = static_cast<const char*>(memchr(line, ':', n));
        if (!colon || colon == line) return kBad;
        size_t name_len = static_cast<size_t>(colon - line);
        std::string value = Trim(colon + 1, n - name_len - 1);
        if (EqualNoCase(line, name_len, "Content-Type")) {
          content_type_ = value;
          has_content_type_ = true;
        } else if (EqualNoCase(line, name_len, "Content-Length")) {
          // Eighteen digits at most stay below 10^18, which fits in a long long, so the sum below
          // cannot overflow.
          if (value.empty() || value.size() > 18) return kBad;
          long long v = 0;
          for (char c : value) {
            if (!isdigit(static_cast<unsigned char>(c))) return kBad;
            v = v * 10 + (c - '0');
          }
          // A repeated Content-Length is accepted only when it gives the same number, since
          // otherwise the end of the body would be ambiguous.
          if (content_length_ >= 0 && content_length_ != v) return kBad;
          content_length_ = v;
        } else if (EqualNoCase(line, name_len, "Transfer-Encoding")) {
          // Only "chunked" (last) is understood; other codings cannot be read.
          if (value.size() >= 7 &&
              EqualNoCase(value.data() + value.size() - 7, 7, "chunked"))
            chunked_ = true;
          else if (!EqualNoCase(value.data(), value.size(), "identity"))
            return kBad;
        }
      }
      if (status_ >= 100 && status_ < 200) {
        // Storing the new start means later calls do not read the interim answer again.
        answer_start_ = pos;
        continue;
      }
      // Chunk framing takes precedence over an announced length. Cleared only here, after the last
      // header line, the result does not depend on the order in which the two headers came.
      if (chunked_) content_length_ = -1;
      body_start_ = pos;
      chunk_pos_ = pos;
      headers_done_ = true;
      return kComplete;
    }
  }

  // chunk_pos_ stays on the size line of the first chunk not yet whole. An incomplete chunk is
  // therefore parsed again from its size line on the next call, while finished ones are already in
  // chunks_ and are not revisited.
  State ScanChunks(const unsigned char* data, size_t len, bool at_end) {
    State incomplete = at_end ? kBad : kIncomplete;
    for (;;) {
      size_t end = LineEnd(data, len, chunk_pos_);
      // Without a bound on the size line, a peer could send one that never ends.
      if (end == SIZE_MAX) return len - chunk_pos_ > 4096 ? kBad : incomplete;
      if (end - chunk_pos_ > 4096) return kBad;
      const char* line = reinterpret_cast<const char*>(data + chunk_pos_);
      size_t n = end - chunk_pos_;
      unsigned long long size = 0;
      size_t digits = 0;
      while (digits < n && isxdigit(static_cast<unsigned char>(line[digits]))) {
        // Fifteen hex digits keep size below 2^60, so neither the shift by 16 nor the later
        // addition to data_start can wrap. Leading zeros count towards the fifteen.
        if (digits >= 15) return kBad;
        int c = tolower(static_cast<unsigned char>(line[digits]));
        // For "1a" the first digit gives 1 and the second 1 * 16 + 10 = 26.
        size = size * 16 + static_cast<unsigned long long>(c <= '9' ? c - '0' : c - 'a' + 10);
        digits++;
      }
      if (digits == 0) return kBad;
      // Chunk extensions (";name=value") are ignored.
      if (digits < n && line[digits] != ';' && line[digits] != ' ' && line[digits] != '\t' &&
          line[digits] != '\r')
        return kBad;
      size_t data_start = end + 1;
      if (size == 0) {
        // Trailer lines up to an empty one.
        size_t pos = data_start;
        for (;;) {
          size_t e = LineEnd(data, len, pos);
          // chunk_pos_ has not moved past the zero chunk, so an unfinished trailer is read again
          // from that chunk's size line next time. body_len_ already holds the sum of the chunks
          // before it.
          if (e == SIZE_MAX) return len - pos > 4096 ? kBad : incomplete;
          size_t ln = e - pos;
          if (ln == 0 || (ln == 1 && data[pos] == '\r')) return kComplete;
          if (ln > 4096) return kBad;
          pos = e + 1;
        }
      }
      // Comparing with the bytes left, rather than adding size to data_start, avoids any overflow;
      // data_start is at most len because the newline was found inside the data.
      if (size > len - data_start) {
        // Not all there yet: count what has come for the body cap.
        partial_ = len - data_start;
        body_len_ = decoded_ + partial_;
        return incomplete;
      }
      size_t after = data_start + static_cast<size_t>(size);
      // The chunk ends with CRLF (or LF).
      size_t crlf = 0;
      if (after < len && data[after] == '\r') crlf = 1;
      // The chunk counts only once its line end is there. For "5\r\nhello" data_start is 3 and
      // after is 8: with 8 bytes, or 9 ending in CR, more is needed; with the LF as the tenth byte
      // the next size line starts at 10.
      if (after + crlf >= len) {
        partial_ = static_cast<size_t>(size);
        body_len_ = decoded_ + partial_;
        return incomplete;
      }
      if (data[after + crlf] != '\n') return kBad;
      chunks_.emplace_back(data_start, static_cast<size_t>(size));
      decoded_ += static_cast<size_t>(size);
      partial_ = 0;
      body_len_ = decoded_;
      chunk_pos_ = after + crlf + 1;
    }
  }

  State state_ = kIncomplete;
  bool headers_done_ = false;
  // Offset of the status line being read; it moves only past interim answers.
  size_t answer_start_ = 0;
  int status_ = 0;
  bool has_content_type_ = false;
  std::string content_type_;
  long long content_length_ = -1;
  bool chunked_ = false;
  size_t body_start_ = 0;
  size_t body_len_ = 0;
  size_t chunk_pos_ = 0;
  // Bytes in the chunks already recorded; partial_ adds what has come of the one still open.
  size_t decoded_ = 0;
  size_t partial_ = 0;
  std::vector<std::pair<size_t, size_t>> chunks_;
};

// "http://host[:port][/path]" taken apart; false for anything else.
struct Url {
  std::string host;  // without brackets
  std::string port = "80";
  std::string host_header;  // as the URL gives it
  std::string path = "/";
};

// Expects a freshly made Url, because the port "80" and path "/" set there stay when the text
// names none. On false the fields may be partly filled and must not be used.
bool ParseUrl(const char* text, Url* url) {
  if (!text || strncasecmp(text, "http://", 7) != 0) return false;
  const char* p = text + 7;
  const char* end = p + strcspn(p, "/?#");
  std::string authority(p, end);
  // User names and passwords in the URL are not supported, so an '@' before the path fails it.
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  url->host_header = authority;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8080" gives host "::1"
  // and port "8080", while host_header keeps the brackets.
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos || close == 1) return false;
    url->host = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    url->host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    if (url->host.empty()) return false;
  }
  if (!port.empty()) {
    if (port.size() > 5) return false;
    long v = 0;
    for (char c : port) {
      if (!isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return false;
    // Writing the number back drops leading zeros: "0080" becomes "80".
    url->port = std::to_string(v);
  }
  // The host and the path go into the request text, where a space would end the request target and
  // a line break would start a header of its own. Both loops refuse blanks and control characters
  // for that reason.
  for (unsigned char c : url->host)
    if (c <= ' ' || c == 0x7f) return false;
  if (*end == '/') url->path = end;
  else if (*end == '?') url->path = std::string("/") + end;
  // A fragment is never sent.
  size_t hash = url->path.find('#');
  if (hash != std::string::npos) url->path.erase(hash);
  for (unsigned char c : url->path)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

// "socks://host:port", "socks5://host:port" or "host:port" as the TCP
// connect takes it: SOCKS 5 only when the URL says so, SOCKS 4 otherwise.
void SocksParams(const char* server, std::string* url, unsigned int* version) {
  std::string s = server;
  *version = 4;
  if (s.compare(0, 9, "socks5://") == 0) {
    *version = 5;
    s = "socks://" + s.substr(9);
  } else if (s.compare(0, 9, "socks4://") == 0) {
    s = "socks://" + s.substr(9);
  } else if (s.find("://") == std::string::npos) {
    s = "socks://" + s;
  }
  *url = s;
}

// State of one request, alive from ssh_http_request until Finish or Abort deletes it. Connected
// hands over the stream, StreamEvent sends out and collects in, and Examine runs the scan and
// decides when to call Finish. The loop callbacks hold a plain pointer to it, so their timers must
// be cancelled before it is freed.
struct Request {
  SshOperationHandle handle = nullptr;
  // Set only while the connection attempt is pending; afterwards stream takes its place.
  SshOperationHandle connect = nullptr;
  SshStream stream = nullptr;
  SshTimeout timer = nullptr;
  SshHttpResultCB callback = nullptr;
  void* context = nullptr;
  size_t max_body = kDefaultMaxBody;
  std::string out;
  size_t written = 0;
  std::vector<unsigned char> in;
  ResponseScan scan;
  // Outcome for FinishEarly when the request fails before any connection is tried.
  SshHttpResult early_result = SSH_HTTP_RESULT_OK;
  bool finished = false;
};

// Each pointer is cleared once given up, so nothing is cancelled or destroyed twice.
void Release(Request* r) {
  if (r->timer) ssh_cancel_timeout(r->timer);
  r->timer = nullptr;
  if (r->connect) ssh_operation_abort(r->connect);
  r->connect = nullptr;
  if (r->stream) ssh_stream_destroy(r->stream);
  r->stream = nullptr;
}

// Ends the request with result: the handle is retired, the connection
// closed, the callback called and the record freed.
void Finish(Request* r, SshHttpResult result) {
  if (r->finished) return;
  r->finished = true;
  Release(r);
  ssh_operation_unregister(r->handle);
  // A StartWriting or FinishEarly still queued for this record would otherwise run on freed
  // memory.
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, r);
  if (result == SSH_HTTP_RESULT_OK) {
    const unsigned char* data = r->in.data();
    // Declared outside the branch so that the joined chunks live until the callback returns. An
    // unchunked body is passed straight out of r->in, which is freed only after the callback.
    std::string body;
    const unsigned char* body_ptr = data + r->scan.body_start();
    if (r->scan.chunked()) {
      for (const auto& c : r->scan.chunks())
        body.append(reinterpret_cast<const char*>(data) + c.first, c.second);
      body_ptr = reinterpret_cast<const unsigned char*>(body.data());
    }
    r->callback(result, r->scan.status(),
                r->scan.has_content_type() ? r->scan.content_type().c_str() : nullptr, body_ptr,
                r->scan.body_len(), r->context);
  } else {
    r->callback(result, 0, nullptr, nullptr, 0, r->context);
  }
  delete r;
}

// Ends the request when its handle is aborted: it gives up the same resources as Finish but does
// not call the callback.
void Abort(void* context) {
  Request* r = static_cast<Request*>(context);
  r->finished = true;
  Release(r);
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, r);
  delete r;
}

void TimedOut(void* context) {
  Request* r = static_cast<Request*>(context);
  // The timer has already fired, so it is forgotten here and Release does not cancel it.
  r->timer = nullptr;
  Finish(r, SSH_HTTP_RESULT_TIMEOUT);
}

void FinishEarly(void* context) {
  Request* r = static_cast<Request*>(context);
  Finish(r, r->early_result);
}

// Looks at what has come; true when the request has been finished.
bool Examine(Request* r, bool at_end) {
  ResponseScan::State s = r->scan.Scan(r->in.data(), r->in.size(), at_end);
  long long announced = r->scan.content_length();
  // Checking the announced length refuses an oversized body as soon as the header is read, before
  // the body is downloaded. The size tests come before the scan's verdict, so a complete answer
  // over the cap is still SSH_HTTP_RESULT_TOO_LARGE.
  if ((announced >= 0 && static_cast<unsigned long long>(announced) > r->max_body) ||
      r->scan.body_len() > r->max_body) {
    // Finish deletes r, so after a true result the caller must not touch it.
    Finish(r, SSH_HTTP_RESULT_TOO_LARGE);
    return true;
  }
  // Chunk framing may add to the body, but not without bound.
  if (r->in.size() > r->max_body * 2 + kMaxHeaderBytes) {
    // With the default cap this is reached above 2 * 10485760 + 65536 = 21037056 raw bytes,
    // whatever the decoded length is.
    Finish(r, SSH_HTTP_RESULT_TOO_LARGE);
    return true;
  }
  if (s == ResponseScan::kIncomplete) return false;
  Finish(r, s == ResponseScan::kComplete ? SSH_HTTP_RESULT_OK : SSH_HTTP_RESULT_BAD_RESPONSE);
  return true;
}

// Which event came does not matter: each call first sends what it can and then reads what is
// there. A negative result means the stream would block, and the next event goes on from written.
void StreamEvent(SshStreamNotification, void* context) {
  Request* r = static_cast<Request*>(context);
  while (r->written < r->out.size()) {
    int n = ssh_stream_write(r->stream,
                             reinterpret_cast<const unsigned char*>(r->out.data()) + r->written,
                             r->out.size() - r->written);
    if (n < 0) break;
    if (n == 0) {
      // The peer takes no more: what it answered (if anything) decides.
      r->written = r->out.size();
      break;
    }
    r->written += static_cast<size_t>(n);
  }
  unsigned char buffer[16384];
  for (;;) {
    int n = ssh_stream_read(r->stream, buffer, sizeof buffer);
    if (n < 0) return;
    if (n == 0) {
      // With at_end set the scan never answers kIncomplete, so this call always ends the request.
      Examine(r, true);
      return;
    }
    r->in.insert(r->in.end(), buffer, buffer + n);
    // Examining after each read ends the request as soon as the body is whole, without waiting for
    // the peer to close, and stops an oversized one early.
    if (Examine(r, false)) return;
  }
}

void StartWriting(void* context) { StreamEvent(SSH_STREAM_CAN_OUTPUT, context); }

void Connected(SshTcpError error, SshStream stream, void* context) {
  Request* r = static_cast<Request*>(context);
  // The attempt is over, so its handle must not be aborted by Release later.
  r->connect = nullptr;
  if (error != SSH_TCP_OK || !stream) {
    Finish(r, error == SSH_TCP_TIMEOUT ? SSH_HTTP_RESULT_TIMEOUT
                                       : SSH_HTTP_RESULT_CONNECT_FAILED);
    return;
  }
  r->stream = stream;
  ssh_stream_set_callback(stream, StreamEvent, r);
  // The first write is tried from the loop, like every later event.
  ssh_register_timeout(0, 0, StartWriting, r);
}

}  // namespace

SshOperationHandle ssh_http_request(const char* url, const char* content_type,
                                    const unsigned char* body, size_t body_len,
                                    const SshHttpParamsStruct* params, SshHttpResultCB callback,
                                    void* context) {
  Request* r = new Request;
  r->callback = callback;
  r->context = context;
  r->handle = ssh_operation_register(Abort, r);
  unsigned int timeout = params && params->timeout_msecs ? params->timeout_msecs
                                                         : kDefaultTimeoutMsecs;
  if (params && params->max_body) r->max_body = params->max_body;

  Url target;
  Url proxy;
  const char* proxy_text = params && params->http_proxy && *params->http_proxy
                               ? params->http_proxy
                               : nullptr;
  bool ok = ParseUrl(url, &target);
  if (ok && proxy_text) ok = ParseUrl(proxy_text, &proxy);
  // A body needs a content type, and a line break in that text would add header lines of its own
  // to the request.
  if (ok && body && (!content_type || strpbrk(content_type, "\r\n"))) ok = false;
  if (!ok) {
    r->early_result = SSH_HTTP_RESULT_BAD_URL;
    // Reporting from the loop lets the caller receive the handle before its callback runs, even
    // for a bad URL.
    ssh_register_timeout(0, 0, FinishEarly, r);
    return r->handle;
  }

  // Through a proxy the request line names the whole URL (without its
  // fragment); otherwise the path alone.
  std::string request_target =
      proxy_text ? "http://" + target.host_header + target.path : target.path;
  r->out = std::string(body ? "POST " : "GET ") + request_target + " HTTP/1.0\r\n";
  r->out += "Host: " + target.host_header + "\r\n";
  r->out += "Connection: close\r\n";
  if (body) {
    r->out += std::string("Content-Type: ") + content_type + "\r\n";
    r->out += "Content-Length: " + std::to_string(body_len) + "\r\n";
  }
  r->out += "\r\n";
  if (body) r->out.append(reinterpret_cast<const char*>(body), body_len);

  std::string socks_url;
  SshTcpConnectParamsStruct tcp{};
  tcp.connection_attempts = 1;
  // Rounded up to whole seconds: 1500 ms gives 2, and 1 ms gives 1 instead of 0. The exact limit
  // is kept by r->timer.
  tcp.connection_timeout = (timeout + 999) / 1000;
  if (params && params->socks_server && *params->socks_server) {
    SocksParams(params->socks_server, &socks_url, &tcp.socks_type);
    tcp.socks_server_url = socks_url.c_str();
  }
  // Only the connection goes to the proxy; the Host header and the request line still name the
  // target.
  const Url& peer = proxy_text ? proxy : target;
  // Split into seconds and microseconds: 1500 ms is 1 and 500000. Started before the connect, it
  // covers connecting as well as the exchange.
  r->timer = ssh_register_timeout(timeout / 1000, static_cast<long>(timeout % 1000) * 1000,
                                  TimedOut, r);
  r->connect = ssh_tcp_connect(peer.host.c_str(), peer.port.c_str(), &tcp, Connected, r);
  return r->handle;
}

bool ssh_http_parse_response(const unsigned char* data, size_t len, int* http_status,
                             char** content_type, const unsigned char** body, size_t* body_len,
                             unsigned char** body_copy) {
  if (content_type) *content_type = nullptr;
  if (body_copy) *body_copy = nullptr;
  if (!data) return false;
  ResponseScan scan;
  // The data is taken as the whole answer, so a cut one fails. On failure http_status, body and
  // body_len are left as they were.
  if (scan.Scan(data, len, true) != ResponseScan::kComplete) return false;
  if (http_status) *http_status = scan.status();
  if (content_type && scan.has_content_type()) *content_type = ssh_xstrdup(scan.content_type().c_str());
  const unsigned char* start = data + scan.body_start();
  if (scan.chunked()) {
    // The extra byte keeps the allocation from being zero-sized when the chunked body is empty.
    unsigned char* copy = static_cast<unsigned char*>(ssh_xmalloc(scan.body_len() + 1));
    size_t at = 0;
    for (const auto& c : scan.chunks()) {
      memcpy(copy + at, data + c.first, c.second);
      at += c.second;
    }
    if (body_copy) {
      *body_copy = copy;
      start = copy;
    } else {
      // Without body_copy the caller would have no pointer to free, so the joined copy is dropped
      // and body becomes NULL.
      ssh_xfree(copy);
      start = nullptr;
    }
  }
  if (body) *body = start;
  if (body_len) *body_len = scan.body_len();
  return true;
}
