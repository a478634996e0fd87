// Wiping secrets in containers: every byte the container's memory held is
// zero afterwards, the spare capacity behind a shortened secret included,
// and the container is empty.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "qsh32/core/sshwipe.h"

namespace {

// The container keeps its memory when it is emptied, so the bytes can be
// looked at through the pointer taken before the wipe.
template <typename Container>
void ExpectWipedInPlace(Container* c, const char* name) {
  SCOPED_TRACE(name);
  const size_t capacity = c->capacity();
  const unsigned char* memory = reinterpret_cast<const unsigned char*>(c->data());
  if constexpr (std::is_same<Container, std::string>::value)
    ssh_wipe_string(c);
  else
    ssh_wipe_vector(c);
  EXPECT_TRUE(c->empty());
  ASSERT_EQ(c->capacity(), capacity);
  ASSERT_EQ(reinterpret_cast<const unsigned char*>(c->data()), memory);
  for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(memory[i], 0) << "byte " << i;
}

TEST(WipeSecrets, StringsAreZeroedOverTheirWholeMemoryAndEmptied) {
  struct Case {
    const char* name;
    std::string text;
    size_t keep;  // the secret is cut to this length before the wipe
  } cases[] = {
      {"empty", "", 0},
      {"short, inside the string object", "pw!", 3},
      {"long, on the heap", std::string(200, 'S'), 200},
      {"with NUL bytes", std::string("a\0b\0c", 5), 5},
      {"cut short: the old tail is wiped too", std::string(64, 'T'), 4},
  };
  for (Case& c : cases) {
    c.text.resize(c.keep);
    ExpectWipedInPlace(&c.text, c.name);
  }
}

TEST(WipeSecrets, ByteVectorsAreZeroedOverTheirWholeMemoryAndEmptied) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    size_t keep;
  } cases[] = {
      {"empty", {}, 0},
      {"key bytes", std::vector<unsigned char>(32, 0xA5), 32},
      {"cut short: the old tail is wiped too", std::vector<unsigned char>(48, 0xFF), 1},
  };
  for (Case& c : cases) {
    c.bytes.resize(c.keep);
    ExpectWipedInPlace(&c.bytes, c.name);
  }
}

TEST(WipeSecrets, AListOfStringsLeavesNoTraceInItsMemoryAndIsEmptied) {
  // Short strings keep their text inside the string object, that is inside
  // the list's own block, which the emptied list keeps.
  std::vector<std::string> answers = {"pin 1234", "otp 987654", "pw"};
  const size_t capacity = answers.capacity();
  const char* memory = reinterpret_cast<const char*>(answers.data());
  const size_t bytes = capacity * sizeof(std::string);
  ASSERT_NE(std::string(memory, bytes).find("otp 987654"), std::string::npos);
  ssh_wipe_strings(&answers);
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(answers.capacity(), capacity);
  const std::string left(memory, bytes);
  for (const char* secret : {"pin 1234", "otp 987654", "pw"})
    EXPECT_EQ(left.find(secret), std::string::npos) << secret;
}

}  // namespace
