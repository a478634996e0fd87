// Filling a message text's conversions (see sshresfill.h).
#include "qsh32/util/sshresfill.h"

#include <stdlib.h>

// Copies the text in one pass from left to right, taking arguments in turn. What an argument puts
// in goes straight to the output and is not scanned again, so a "%" inside it stays text.
std::string FillResString(const std::string& text, std::initializer_list<ResArg> args) {
  std::string out;
  auto next = args.begin();
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '%' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    if (text[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    size_t j = i + 1;
    size_t limit = std::string::npos;
    if (text[j] == '.') {
      size_t digits = j + 1;
      while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
      // "%.3s" gives a limit of 3; "%.s" has no digits, so the limit stays npos and the argument
      // goes in whole.
      if (digits > j + 1) limit = strtoul(text.substr(j + 1, digits - j - 1).c_str(), nullptr, 10);
      j = digits;
    }
    if (j < text.size() && text[j] == 's') {
      if (next != args.end()) {
        out += next->text().substr(0, limit);
        ++next;
      }
      i = j + 1;
    } else if (j == i + 1 && text[j] == 'd' && next != args.end() && next->is_number()) {
      out += next->text();
      ++next;
      i = j + 1;
    } else {
      out += c;  // not a conversion we fill: keep the "%" as text
      ++i;
    }
  }
  return out;
}
