// A small HTTP/1.0 client for fetching CRLs, asking OCSP responders and
// exchanging CMP messages: one request per connection, made through
// ssh_tcp_connect (so a SOCKS server applies) or an HTTP proxy.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/core/sshoperation.h"

typedef struct {
  // "socks://host:port" or "host:port" (SOCKS 4), "socks5://host:port"
  // (SOCKS 5: the server resolves the name); NULL: none
  const char* socks_server;
  const char* http_proxy;    // "http://host:port"; NULL: none
  unsigned int timeout_msecs;   // the whole exchange; 0: 60000
  size_t max_body;              // 0: 10 MiB; a longer body fails the request
} SshHttpParamsStruct;

// Result codes of a request.
typedef enum {
  SSH_HTTP_RESULT_OK = 0,          // an answer came (any HTTP status)
  SSH_HTTP_RESULT_BAD_URL = 1,     // not http://host[:port][/path]
  SSH_HTTP_RESULT_CONNECT_FAILED = 2,
  SSH_HTTP_RESULT_TIMEOUT = 3,
  SSH_HTTP_RESULT_BAD_RESPONSE = 4,  // not an HTTP answer, or cut short
  SSH_HTTP_RESULT_TOO_LARGE = 5
} SshHttpResult;

// The answer: HTTP status code, content type (NULL when not given) and
// body, valid during the call only.
typedef void (*SshHttpResultCB)(SshHttpResult result, int http_status, const char* content_type,
                                const unsigned char* body, size_t body_len, void* context);

// GET (body NULL) or POST (body and content_type) of url.  The callback
// always comes later from the event loop, exactly once unless the handle
// is aborted first (which closes the connection).
SshOperationHandle ssh_http_request(const char* url, const char* content_type,
                                    const unsigned char* body, size_t body_len,
                                    const SshHttpParamsStruct* params, SshHttpResultCB callback,
                                    void* context);

// Parses a whole HTTP/1.x answer (status line, headers, body up to the
// end or Content-Length; chunked bodies joined).  true with the parts;
// content_type is a heap text or NULL, body points into data unless the
// body was chunked, in which case *body_copy holds a heap copy it points
// to (free it with ssh_xfree).
bool ssh_http_parse_response(const unsigned char* data, size_t len, int* http_status,
                             char** content_type, const unsigned char** body, size_t* body_len,
                             unsigned char** body_copy);
