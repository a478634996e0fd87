// Fuzz target for the HTTP answer parser: any bytes are refused or give a
// status of three digits and a body that lies inside the input (or, for a
// chunked answer, in a copy no longer than the input).
#include <stdint.h>
#include <stdlib.h>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshhttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int status = -1;
  char* content_type = nullptr;
  const unsigned char* body = nullptr;
  size_t body_len = 0;
  unsigned char* copy = nullptr;
  if (!ssh_http_parse_response(data, size, &status, &content_type, &body, &body_len, &copy)) {
    if (content_type || copy) abort();
    return 0;
  }
  if (status < 100 || status > 999) abort();
  if (copy) {
    if (body != copy || body_len > size) abort();
  } else if (body < data || body + body_len > data + size) {
    abort();
  }
  ssh_xfree(content_type);
  ssh_xfree(copy);
  return 0;
}
