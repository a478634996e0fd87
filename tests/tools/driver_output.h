// Reading what a headless driver printed, one line each: the lines that
// begin with a prefix (a kind such as "PERFILE" or "EVENT authenticated").
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace kvdriver {

inline std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

}  // namespace kvdriver
