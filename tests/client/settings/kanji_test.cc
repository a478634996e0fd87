// The Japanese code converter: conversions between EUC-JP, JIS and
// Shift-JIS, characters cut between calls, detection between EUC-JP and
// Shift-JIS, the 7-bit katakana form and the output bound.
#include "client/settings/kanji.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Lets converted bytes be compared and printed in readable form, since most are not valid text in
// the terminal's encoding. The loop variable is unsigned because a negative char such as 0x88
// would index before the table.
std::string Hex(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
    out += ' ';
  }
  return out;
}

class KanjiTest : public ::testing::Test {
 protected:
  // Sets up the state that later Convert calls use. A character cut at the end of a call is kept
  // for the next one, so the JIS state and the pending bytes are cleared here to keep one case
  // from affecting another.
  void Configure(int input_code, int output_code, int katakana_7bit = 0) {
    KanjiConverterState* s = kanji_state_alloc();
    s->input_code = input_code;
    s->output_code = output_code;
    // These are the last letters of the escapes: ESC $ @ opens two-byte text and ESC ( B returns
    // to ASCII.
    s->kanji_in = '@';
    s->kanji_out = 'B';
    s->katakana_7bit = katakana_7bit;
    s->jis_state = 0;
    kanji_reset_pending();
  }

  // One call; returns the output, or "<fail>".
  std::string Convert(const std::string& input, size_t output_size = 0) {
    // Gets the state that Configure filled in. The input length travels in this state and not as
    // an argument, so it must be set before each conversion.
    KanjiConverterState* s = kanji_state_alloc();
    s->input_length = static_cast<int>(input.size());
    // A size of 0 stands for the bound that the converter itself gives for this input length.
    if (!output_size) output_size = kanji_output_size(input.size());
    // The fill byte is not zero, so the terminator checked below must have been written by the
    // converter.
    std::vector<unsigned char> out(output_size, 0xEE);
    int n = kanji_convert(reinterpret_cast<const unsigned char*>(input.data()), out.data(),
                          out.size());
    if (n < 0) return "<fail>";
    EXPECT_EQ(out[n], 0) << "output not terminated";
    return std::string(reinterpret_cast<char*>(out.data()), n);
  }
};

struct Case {
  const char* name;
  int input_code;
  int output_code;
  int katakana_7bit;
  // The calls of one case share the converter's state, which is how a character split over two
  // inputs is tested.
  std::vector<std::string> inputs;  // one per call
  std::vector<std::string> outputs;
};

const int EUC = KANJI_CODE_EUC, JIS = KANJI_CODE_JIS, SJIS = KANJI_CODE_SJIS;
const int PLAIN = 7;  // output without escapes

TEST_F(KanjiTest, ConversionTable) {
  // With the two-byte character before them, these 31 letters make up the 32 held entries of the
  // case below.
  const std::string ascii31(31, 'a');
  // Most rows use one character: 88 9f in Shift-JIS, b0 a1 in EUC-JP and 30 21 in JIS, the EUC
  // bytes less 0x80. The pair e0 a1 is valid in both EUC-JP and Shift-JIS; it becomes 60 21 or 60
  // 23, which reveals the code chosen. Literals such as "\xa1" "A" are split because a hex escape
  // would take the A as another digit.
  const Case cases[] = {
      {"Shift-JIS to EUC-JP", SJIS, EUC, 0, {"\x88\x9f"}, {"\xb0\xa1"}},
      {"Shift-JIS to JIS", SJIS, JIS, 0, {"\x88\x9f"}, {"\x1b$@\x30\x21\x1b(B"}},
      {"EUC-JP half-width katakana to Shift-JIS", EUC, SJIS, 0, {"\x8e\xb1"}, {"\xb1"}},
      {"EUC-JP to Shift-JIS", EUC, SJIS, 0, {"\xb0\xa1" "A"}, {"\x88\x9f" "A"}},
      {"lead 0x81 switches EUC-JP input to Shift-JIS", EUC, JIS, 0, {"\x81\x40"},
       {"\x1b$@\x21\x21\x1b(B"}},
      {"after the switch half-width katakana stay one byte", EUC, SJIS, 0,
       {"\x81\x40\xb1" "A"}, {"\x81\x40\xb1" "A"}},
      {"character cut after its lead byte", SJIS, EUC, 0, {"A\x88", "\x9f" "B"},
       {"A", "\xb0\xa1" "B"}},
      {"JIS character cut between calls", JIS, EUC, 0, {"\x1b$@\x30", "\x21\x1b(Bx"},
       {"", "\xb0\xa1x"}},
      {"JIS to Shift-JIS", JIS, SJIS, 0, {"\x1b$@\x30\x21\x30\x21\x1b(BA"},
       {"\x88\x9f\x88\x9f" "A"}},
      {"escape before every two-byte character", EUC, JIS, 0, {"\xb0\xa1\xb0\xa1z"},
       {"\x1b$@\x30\x21\x1b$@\x30\x21\x1b(Bz"}},
      {"undecided text counts as EUC-JP at the end", EUC, JIS, 0, {"\xe0\xa1\xe0\xa1"},
       {"\x1b$@\x60\x21\x1b$@\x60\x21\x1b(B"}},
      {"held text decoded as Shift-JIS once a lead decides", EUC, PLAIN, 0,
       {"\xe0\xa1" "x\x81\x40"}, {"\x60\x23x\x21\x21"}},
      {"second byte 0x40..0xA0 decides Shift-JIS while held", EUC, PLAIN, 0,
       {"\xe0\xa1\xe0\x40"}, {"\x60\x23\x5f\x21"}},
      {"32 held entries count as EUC-JP", SJIS, EUC, 0,
       {"\xe0\xa1" + ascii31 + "\x88\x9f"}, {"\xe0\xa1" + ascii31 + "\x88\x9f"}},
      {"pair with a second byte below 0x40 is dropped", SJIS, EUC, 0, {"\x88\x20" "B"}, {"B"}},
      {"7-bit katakana between SO and SI", EUC, JIS, 1, {"\x8e\xb1\x8e\xb2" "A"},
       {"\x0e\x31\x32\x0f" "A"}},
      {"katakana run closed at the end", EUC, JIS, 1, {"\x8e\xb1"}, {"\x0e\x31\x0f"}},
      {"katakana run closed before two-byte text", EUC, JIS, 1, {"\x8e\xb1\xb0\xa1"},
       {"\x0e\x31\x0f\x1b$@\x30\x21\x1b(B"}},
      {"katakana masked without the 7-bit form", EUC, JIS, 0, {"\x8e\xb1"}, {"\x31"}},
      {"unknown escape passes on", JIS, EUC, 0, {"\x1b$Bx"}, {"\x1b$Bx"}},
      {"unknown return letter in two-byte text passes only the letter", JIS, EUC, 0,
       {"\x1b$@\x30\x21\x1b(J"}, {"\xb0\xa1J"}},
      {"ESC inside an escape starts a new one", JIS, EUC, 0, {"\x1b\x1b$@\x30\x21"},
       {"\x1b\xb0\xa1"}},
      {"lone ESC is kept", EUC, JIS, 0, {"\x1b"}, {"\x1b"}},
      {"escape cut by the end is dropped", JIS, EUC, 0, {"A\x1b$"}, {"A"}},
      {"equal codes copy unchanged", SJIS, SJIS, 0, {"\x88\x9f\x1b$"}, {"\x88\x9f\x1b$"}},
      {"empty input", SJIS, EUC, 0, {""}, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done once per case and not per call, so that pending bytes carry over between the inputs.
    Configure(c.input_code, c.output_code, c.katakana_7bit);
    // Fatal, because the loop uses the same index for both lists.
    ASSERT_EQ(c.inputs.size(), c.outputs.size());
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      EXPECT_EQ(Hex(Convert(c.inputs[i])), Hex(c.outputs[i])) << "call " << i;
    }
  }
}

TEST_F(KanjiTest, TooSmallOutputFailsEmpty) {
  Configure(SJIS, JIS);
  std::string input = "\x88\x9f";
  // The result is 3 + 2 + 3 = 8 bytes, and the terminator makes 9. So 8 fails and 9, tried below
  // after a fresh setup, succeeds.
  EXPECT_EQ(Convert(input, 8), "<fail>");
  Configure(SJIS, JIS);
  EXPECT_EQ(Convert(input, 9), "\x1b$@\x30\x21\x1b(B");
  Configure(SJIS, SJIS);
  // Copying between equal codes needs room for the terminator as well: two bytes do not fit in
  // two.
  EXPECT_EQ(Convert(input, 2), "<fail>");
}

TEST_F(KanjiTest, OutputNeverExceedsTheBound) {
  // A fixed seed repeats the same inputs in each run, so a failure can be reproduced.
  std::mt19937 rng(20240601);
  const int codes[] = {EUC, JIS, SJIS, PLAIN};
  // Chosen to hit the converter's branches often: parts of escapes, lead bytes and values at the
  // edges of the byte ranges. The elements are single bytes, so sizeof gives their number.
  const unsigned char pool[] = {0x1b, '$', '(', '@', 'B', 0x21, 0x30, 0x7e, 0x20, 'a',
                                0x80, 0x81, 0x8e, 0x9f, 0xa0, 0xa1, 0xb1, 0xdf, 0xe0, 0xff};
  for (int round = 0; round < 3000; ++round) {
    int in = codes[rng() % 4], out = codes[rng() % 4];
    if (in == out) continue;
    Configure(in, out, static_cast<int>(rng() % 2));
    // No new setup between the three calls, so bytes left over from one input come out in the
    // next. The bound is computed from the current input alone and must have room for them, even
    // when that input is empty.
    for (int call = 0; call < 3; ++call) {
      std::string input;
      size_t len = rng() % 60;
      for (size_t i = 0; i < len; ++i) input += static_cast<char>(pool[rng() % sizeof pool]);
      ASSERT_NE(Convert(input), "<fail>") << Hex(input);
    }
  }
}

}  // namespace
