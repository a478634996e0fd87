// Arbitrary bytes into the readers of the SSH-1 test server
// (tests/fixtures/ssh1d): the first byte picks one.  0: its command line
// (words separated by NUL bytes); 1: an authorized-keys file; 2 and 3: a
// client's byte stream into its packet decoder, plain or compressed.  Each
// either takes its input or refuses it with a text, never anything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fixtures/ssh1d/ssh1d_options.h"
#include "tests/fixtures/ssh1d/ssh1d_packet.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test server reader invariant broken: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned selector = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string error;
  if (selector == 0) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\0', start);
      if (end == std::string::npos) end = text.size();
      words.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    ssh1d::Options options;
    bool ok = ssh1d::ParseOptions(words, &options, &error);
    Check(ok == error.empty(), "a refusal has a text and only a refusal");
    if (ok) Check(options.config.version.find('\n') == std::string::npos, "one version line");
    return 0;
  }
  if (selector == 1) {
    std::vector<ssh1d::RsaNumbers> keys;
    bool ok = ssh1d::ParseAuthorizedKeys(text, &keys, &error);
    Check(ok == error.empty(), "a refusal has a text and only a refusal");
    if (!ok) Check(error.rfind("authorized keys line ", 0) == 0, "an error names its line");
    for (const ssh1d::RsaNumbers& k : keys)
      Check(!k.n.empty() && k.n[0] != 0, "a key's modulus without leading zeros");
    return 0;
  }
  ssh1d::PacketCodec codec;
  if (selector == 3) codec.StartCompression(6);
  std::vector<unsigned char> in(text.begin(), text.end());
  ssh1d::Packet p;
  for (;;) {
    const size_t before = in.size();
    int r = codec.Decode(&in, &p, &error);
    Check(r >= -1 && r <= 1, "decode answers -1, 0 or 1");
    if (r <= 0) {
      Check(r == 0 || !error.empty(), "a refused packet has a text");
      if (r == 0) Check(in.size() == before, "nothing taken while waiting");
      break;
    }
    Check(in.size() < before, "a packet takes bytes");
    Check(p.type < 256, "one type byte");
  }
  return 0;
}
