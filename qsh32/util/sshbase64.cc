// Base64 encoding and strict decoding, and the armour around Base64 bodies.
#include "qsh32/util/sshbase64.h"

#include <string.h>

#include "qsh32/core/sshmalloc.h"

namespace {

// Converts bytes to padded Base64 and back, and cuts the body out of armoured text. Armoured input
// goes through the header remover first and the decoder second, because the decoder refuses dashes
// and colons but skips line ends. The decoder reads its text twice: once to judge digits and
// padding and size the result, once to gather the bits. The armour search steps through the text
// by line offsets.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Value of a Base64 digit, -1 for anything else.
int digit_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A line of the text: [start, end) without its line end; next is where the
// following line starts.
struct Line {
  size_t start, end, next;
};

// A carriage return is cut from end but still counted in next: "ab\r\ncd" read at 0 gives start 0,
// end 2, next 4. A last line without a line feed gets next equal to len, which ends the callers'
// loops.
Line line_at(const unsigned char* text, size_t len, size_t pos) {
  size_t end = pos;
  while (end < len && text[end] != '\n') ++end;
  Line line{pos, end, end < len ? end + 1 : len};
  if (line.end > line.start && text[line.end - 1] == '\r') --line.end;
  return line;
}

bool line_contains(const unsigned char* text, const Line& line, const char* word) {
  size_t n = strlen(word);
  for (size_t i = line.start; i + n <= line.end; ++i)
    if (memcmp(text + i, word, n) == 0) return true;
  return false;
}

// The length test comes first so that memcmp stays inside the line.
bool is_armour_line(const unsigned char* text, const Line& line, const char* word) {
  return line.end - line.start >= 4 && memcmp(text + line.start, "----", 4) == 0 &&
         line_contains(text, line, word);
}

bool is_header_line(const unsigned char* text, const Line& line) {
  return memchr(text + line.start, ':', line.end - line.start) != nullptr;
}

unsigned char* copy_out(const unsigned char* data, size_t len, size_t* out_len) {
  if (out_len) *out_len = len;
  return static_cast<unsigned char*>(ssh_xmemdup(data, len));
}

}  // namespace

extern "C" {

char* ssh_buf_to_base64(const unsigned char* data, size_t len) {
  size_t out_len = (len + 2) / 3 * 4;
  char* out = static_cast<char*>(ssh_xmalloc(out_len + 1));
  size_t o = 0;
  for (size_t i = 0; i < len; i += 3) {
    unsigned long v = static_cast<unsigned long>(data[i]) << 16;
    if (i + 1 < len) v |= static_cast<unsigned long>(data[i + 1]) << 8;
    if (i + 2 < len) v |= data[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    // Missing bytes count as zero bits and their characters become padding: the single byte 0x4D
    // gives digits 19 and 16, so TQ==.
    out[o++] = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < len ? kAlphabet[v & 63] : '=';
  }
  out[o] = '\0';
  return out;
}

unsigned char* ssh_base64_to_buf(const unsigned char* text, size_t len, size_t* out_len) {
  // Count the significant characters first so the result is sized exactly.
  size_t digits = 0, pads = 0;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = text[i];
    if (is_blank(c)) continue;
    if (c == '=') {
      ++pads;
    } else {
      if (digit_value(c) < 0 || pads > 0) return nullptr;  // nothing after padding
      ++digits;
    }
  }
  // Two leftover digits need two pads and three need one; a single leftover digit is refused.
  // Empty text passes and gives a zero-length array.
  if ((digits + pads) % 4 != 0 || pads > 2 || (pads > 0 && (digits % 4) + pads != 4))
    return nullptr;
  size_t rem = digits % 4;  // 0, 2 or 3 here
  size_t n = digits / 4 * 3 + (rem ? rem - 1 : 0);
  unsigned char* out = static_cast<unsigned char*>(ssh_xmalloc(n + 1));
  size_t o = 0;
  unsigned long acc = 0;
  int bits = 0;
  for (size_t i = 0; i < len; ++i) {
    int v = digit_value(text[i]);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned long>(v);
    bits += 6;
    // At most 6 bits wait here between digits. For TQ==, acc is 19 * 64 + 16 = 1232 with 12 bits;
    // shifting by 4 writes 77 and leaves 0. TR== would leave 1 and be refused below.
    if (bits >= 8) {
      bits -= 8;
      out[o++] = static_cast<unsigned char>(acc >> bits);
      acc &= (1ul << bits) - 1;
    }
  }
  if (acc != 0) {  // unused low bits of the last digit must be zero
    ssh_memzero(out, n);
    ssh_xfree(out);
    return nullptr;
  }
  out[n] = '\0';
  if (out_len) *out_len = n;
  return out;
}

unsigned char* ssh_base64_remove_whitespace(const unsigned char* text, size_t len,
                                            size_t* out_len) {
  unsigned char* out = static_cast<unsigned char*>(ssh_xmalloc(len + 1));
  size_t o = 0;
  for (size_t i = 0; i < len; ++i)
    if (!is_blank(text[i])) out[o++] = text[i];
  out[o] = '\0';
  if (out_len) *out_len = o;
  return out;
}

unsigned char* ssh_base64_remove_headers(const unsigned char* text, size_t len,
                                         size_t* out_len) {
  size_t pos = 0;
  Line line{};
  // The begin line.
  for (;;) {
    if (pos >= len) return nullptr;
    line = line_at(text, len, pos);
    pos = line.next;
    if (is_armour_line(text, line, "BEGIN")) break;
  }
  // Header lines, each possibly continued by a trailing backslash.
  for (;;) {
    if (pos >= len) return nullptr;
    line = line_at(text, len, pos);
    // pos still points at this line after the break, so the body starts with it; an end line
    // straight after the headers gives an empty body.
    if (!is_header_line(text, line)) break;
    pos = line.next;
    // Continuation lines are taken whether or not they hold a colon.
    while (line.end > line.start && text[line.end - 1] == '\\' && pos < len) {
      line = line_at(text, len, pos);
      pos = line.next;
    }
  }
  size_t body = pos;
  while (pos < len) {
    line = line_at(text, len, pos);
    if (is_armour_line(text, line, "END")) return copy_out(text + body, line.start - body, out_len);
    pos = line.next;
  }
  return nullptr;
}

}  // extern "C"
