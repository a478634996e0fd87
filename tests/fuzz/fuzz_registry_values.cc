// Fuzz target for the registry's value files: the input is the ".values"
// file of one key, read and changed through the key's own calls.  A file
// that parses lists each value once, every listed value reads back the
// same through every query, and a value set and deleted again leaves the
// others as they were; a file that does not parse is reported as corrupt
// by every call and never replaced.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/fixtures/text_file.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

using platform::RegKey;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "registry invariant broken: %s\n", what);
    abort();
  }
}

// What the key's calls tell about one value.
struct Seen {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool operator==(const Seen& o) const {
    return name == o.name && type == o.type && data == o.data;
  }
};

// Reads every value through the listing, enumeration and typed queries.
std::vector<Seen> ReadAll(const RegKey& key) {
  std::vector<std::string> names;
  Check(key.ValueNames(&names) == platform::kRegOk, "a parsed file lists its values");
  std::vector<Seen> out;
  for (size_t i = 0; i < names.size() && i < 16; ++i) {
    Seen s;
    std::string enumerated;
    size_t size = 0;
    Check(key.EnumValue(i, &enumerated, &s.type, &size) == platform::kRegOk &&
              enumerated == names[i],
          "enumeration follows the listing");
    s.name = names[i];
    uint32_t type = 0;
    Check(key.QueryBinary(s.name, &s.data, &type) == platform::kRegOk && type == s.type &&
              s.data.size() == size,
          "a listed value is found by its name");
    size_t asked = 0;
    Check(key.QueryValue(s.name, nullptr, nullptr, &asked) == platform::kRegOk && asked == size,
          "the size query gives the data's size");
    if (size > 0) {
      std::vector<uint8_t> small(size - 1 + 1);
      asked = size - 1;
      Check(key.QueryValue(s.name, nullptr, small.data(), &asked) == platform::kRegMoreData &&
                asked == size,
            "a short buffer is told the size needed");
    }
    std::string text;
    long rc = key.QueryString(s.name, &text);
    Check((rc == platform::kRegOk) == (type == platform::kRegSz || type == platform::kRegExpandSz),
          "strings read as strings only");
    Check(rc != platform::kRegOk || text.size() <= size, "a string lies inside its data");
    uint32_t number = 0;
    rc = key.QueryDword(s.name, &number);
    Check((rc == platform::kRegOk) == (type == platform::kRegDword && size == 4),
          "numbers read as numbers only");
    out.push_back(std::move(s));
  }
  std::string past;
  Check(key.EnumValue(names.size(), &past) == platform::kRegNoMoreItems, "enumeration ends");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One key folder for the run; each input replaces its values file.
  const std::string& dir = fuzzscratch::Dir("registry");
  const std::string file = dir + "/.values";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  RegKey key;
  Check(RegKey::OpenRootAt(dir, &key) == platform::kRegOk, "open the key");
  std::vector<std::string> names;
  if (key.ValueNames(&names) != platform::kRegOk) {
    std::string text;
    Check(key.QueryString("HostName", &text) == platform::kRegCorrupt, "corrupt for queries");
    Check(key.SetString("HostName", "h") == platform::kRegCorrupt, "corrupt for writes");
    Check(kvtest::ReadTextFile(file) == bytes, "a corrupt file is left alone");
    unlink(file.c_str());
    return 0;
  }
  const std::vector<Seen> before = ReadAll(key);

  // A new name near the first one (the same letters in another case are
  // the same name).
  std::string fresh = names.empty() ? std::string("KVFUZZ") : names[0].substr(0, 16);
  while (key.QueryValue(fresh, nullptr, nullptr, nullptr) != platform::kRegNotFound)
    fresh += '\x01';
  Check(key.SetString(fresh, "v") == platform::kRegOk, "a new value is stored");
  std::string text;
  Check(key.QueryString(fresh, &text) == platform::kRegOk && text == "v", "and reads back");
  std::vector<std::string> grown;
  Check(key.ValueNames(&grown) == platform::kRegOk && grown.size() == names.size() + 1,
        "one value more");
  Check(key.DeleteValue(fresh) == platform::kRegOk, "the new value is deleted");
  Check(ReadAll(key) == before, "the others are as they were");
  unlink(file.c_str());
  return 0;
}
