// Lookup in the string table compiled from strings.txt.
#include "client/res/resstrings.h"

#include <stdlib.h>

#include <algorithm>

#include "client/res/strtable_data.h"

std::string LoadResString(unsigned int id) {
  const kv_res::StringEntry* begin = kv_res::kStringTable;
  const kv_res::StringEntry* end = begin + kv_res::kStringTableSize;
  const kv_res::StringEntry* found = std::lower_bound(
      begin, end, id, [](const kv_res::StringEntry& e, unsigned int key) { return e.id < key; });
  if (found == end || found->id != id) return std::string();
  return found->text;
}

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

std::string FormatResString(unsigned int id, std::initializer_list<ResArg> args) {
  return FillResString(LoadResString(id), args);
}
