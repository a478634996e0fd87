// What a headless driver prints, one line each: a text made one line
// (Flat), and reading back the lines that begin with a prefix (a kind such
// as "PERFILE" or "EVENT authenticated").
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kvdriver {

// The text with its newlines as "\n" and carriage returns left out.
inline std::string Flat(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  return out;
}

inline std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

}  // namespace kvdriver
