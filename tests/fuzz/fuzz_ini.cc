// Arbitrary bytes as an INI file: lookups, listings with small buffers, and
// a rewrite through the file calls, with the invariants the settings files
// rely on checked after each step.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/winprofile.h"
#include "tests/fixtures/text_file.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "INI invariant broken: %s\n", what);
    abort();
  }
}

std::string Read(const char* section, const char* key, const char* path) {
  char buf[512];
  uint32_t n = platform::GetPrivateProfileStringA(section, key, "<default>", buf, sizeof buf, path);
  Check(n < sizeof buf && buf[n] == '\0', "value NUL-terminated inside the buffer");
  return std::string(buf, n);
}

// A name as the write calls use it: line breaks blanked, blanks trimmed.
std::string AsWritten(const char* name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  size_t b = s.find_first_not_of(" \t\r\v\f"), e = s.find_last_not_of(" \t\r\v\f");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool HasName(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  platform::IniDocument doc;
  doc.Parse(bytes);
  platform::IniDocument again;
  again.Parse(doc.Serialize());
  Check(again.lines() == doc.lines(), "serialising then parsing keeps every line");

  const std::vector<std::string> sections = doc.SectionNames();
  for (const std::string& s : sections) {
    for (const std::string& k : doc.KeyNames(s)) {
      std::string value;
      Check(doc.Find(s, k, &value), "a listed key is found");
    }
  }

  const std::string path = fuzzscratch::Dir("ini") + "/f.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const char* p = path.c_str();
  const char* first = sections.empty() ? "Fuzz" : sections[0].c_str();

  // The buffer limits, on the file read once: the file calls apply the same
  // read rules to what they load, and load the file again at every call.
  platform::IniTransaction loaded(path);
  Check(loaded.Load() == 0, "the file loads");
  for (uint32_t cap : {1u, 2u, 3u, 7u, 64u}) {
    std::vector<char> buf(cap + 1, '\x7f');
    for (const char* section : {static_cast<const char*>(nullptr), first}) {
      uint32_t n = loaded.GetString(section, nullptr, "", buf.data(), cap);
      Check(n + 1 <= cap || n == 0, "list result inside the buffer");
      Check(buf[cap] == '\x7f', "list stays inside the buffer");
    }
    uint32_t n = loaded.GetString(first, "HostName", "x", buf.data(), cap);
    Check(n < cap && buf[n] == '\0' && buf[cap] == '\x7f', "value stays inside the buffer");
  }
  {
    char buf[65];
    buf[64] = '\x7f';
    uint32_t n = platform::GetPrivateProfileStringA(first, nullptr, "", buf, 64, p);
    Check(n + 1 <= 64 || n == 0, "list result of the file call inside the buffer");
    Check(buf[64] == '\x7f', "list of the file call stays inside the buffer");
  }
  (void)platform::GetPrivateProfileIntA(first, "PortNumber", 22, p);

  // A value with line breaks lands on one line of the first section.
  const size_t lines_before = doc.lines().size();
  Check(platform::WritePrivateProfileStringA(first, "kvfuzz", "v\n[x]=1\r\n", p), "write");
  Check(Read(first, "kvfuzz", p) == "v [x]=1", "written value reads back");
  std::string written = kvtest::ReadTextFile(path);
  platform::IniDocument after;
  after.Parse(written);
  Check(after.lines().size() <= lines_before + 2, "one write adds at most a header and a line");
  Check(after.SectionNames().size() <= sections.size() + 1, "one write adds at most one section");

  Check(platform::WritePrivateProfileStringA(first, "kvfuzz", nullptr, p), "delete key");
  Check(Read(first, "kvfuzz", p) == "<default>", "deleted key reads as the default");
  Check(platform::WritePrivateProfileStringA(first, nullptr, nullptr, p), "delete section");
  platform::IniDocument gone;
  gone.Parse(kvtest::ReadTextFile(path));
  Check(!HasName(gone.SectionNames(), AsWritten(first)), "deleted section is gone");
  unlink(p);
  return 0;
}
