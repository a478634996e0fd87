// Build tool: turns the string-table data file (one "id<TAB>text" line per
// string, C-style escapes in the text) into a C++ source with a table sorted
// by id.  Malformed lines and duplicate ids stop the build with a message
// naming the line.
//
// Usage: kv_strtable_gen [--include HEADER] [--namespace NAME] INPUT... OUTPUT
// (the table's declaration header and namespace; the client's by default)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cmake/resgen/resgen_options.h"

namespace {

struct Entry {
  std::string text;
  std::string file;
  int line = 0;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of one text; false with `error` set on a bad one.
bool Unescape(const std::string& in, std::string* out, std::string* error) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7f) {
      *error = "raw control character in text (write it as an escape)";
      return false;
    }
    if (c != '\\') {
      out->push_back(static_cast<char>(c));
      continue;
    }
    if (++i == in.size()) {
      *error = "text ends with a lone backslash";
      return false;
    }
    switch (in[i]) {
      case 'n': out->push_back('\n'); break;
      case 't': out->push_back('\t'); break;
      case 'r': out->push_back('\r'); break;
      case '\\': out->push_back('\\'); break;
      case '"': out->push_back('"'); break;
      case '\'': out->push_back('\''); break;
      case 'x': {
        int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          *error = "\\x needs two hexadecimal digits";
          return false;
        }
        if (hi == 0 && lo == 0) {
          *error = "\\x00 is not allowed in a text";
          return false;
        }
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + in[i];
        return false;
    }
  }
  return true;
}

// A C string literal holding exactly `text`.
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '?') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

bool ParseId(const std::string& field, unsigned* id) {
  if (field.empty() || field.size() > 5) return false;
  unsigned value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  *id = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The table's header and namespace: the client's unless told otherwise.
  std::string header = "client/res/strtable_data.h";
  std::string space = "kv_res";
  const int first = ReadTableOptions(argc, argv, &header, &space);
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--include HEADER] [--namespace NAME] INPUT... OUTPUT\n",
                 argv[0]);
    return 2;
  }
  std::map<unsigned, Entry> table;
  bool failed = false;
  for (int arg = first; arg < argc - 1; ++arg) {
    const std::string input = argv[arg];
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
      return 1;
    }
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
      std::fprintf(stderr, "%s:%d: %s\n", input.c_str(), number, why.c_str());
      failed = true;
    };
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      size_t tab = line.find('\t');
      if (tab == std::string::npos) {
        fail("expected \"id<TAB>text\"");
        continue;
      }
      unsigned id = 0;
      if (!ParseId(line.substr(0, tab), &id)) {
        fail("the id must be a decimal number from 0 to 65535");
        continue;
      }
      Entry entry;
      entry.file = input;
      entry.line = number;
      std::string error;
      if (!Unescape(line.substr(tab + 1), &entry.text, &error)) {
        fail(error);
        continue;
      }
      auto found = table.find(id);
      if (found != table.end()) {
        fail("id " + std::to_string(id) + " already defined in " + found->second.file + ":" +
             std::to_string(found->second.line));
        continue;
      }
      table.emplace(id, std::move(entry));
    }
  }
  if (failed) return 1;

  std::ostringstream out;
  out << "// Generated from the string-table data file; do not edit.\n"
      << "#include \"" << header << "\"\n\n"
      << "namespace " << space << " {\n\n"
      << "const StringEntry kStringTable[] = {\n";
  for (const auto& [id, entry] : table) {
    out << "    {" << id << ", " << Literal(entry.text) << "},\n";
  }
  if (table.empty()) out << "    {0, nullptr},\n";
  out << "};\n\n"
      << "const unsigned kStringTableSize = " << table.size() << ";\n\n"
      << "}  // namespace " << space << "\n";

  const std::string output = argv[argc - 1];
  const std::string temp = output + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) {
      std::fprintf(stderr, "%s: cannot be written\n", temp.c_str());
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot be replaced\n", output.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
