// Conversion between the Japanese byte encodings EUC-JP, JIS (7-bit, with
// designation escapes) and Shift-JIS, with a 7-bit form of half-width
// katakana and detection between EUC-JP and Shift-JIS input.  It works on
// one process-wide state and is not re-entrant.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KANJI_CODE_EUC = 0,  // input: EUC-JP, Shift-JIS taken when the bytes say so
  KANJI_CODE_JIS = 1,
  KANJI_CODE_SJIS = 2  // input: Shift-JIS, EUC-JP taken when the bytes say so
  // Any other input code hands the bytes straight to the encoder; any other
  // output code writes plain 7-bit codes without escapes.
};

// Shift codes of the 7-bit katakana form: a katakana run starts with SO and
// ends with SI.
#define KANJI_SHIFT_OUT 0x0E
#define KANJI_SHIFT_IN 0x0F

typedef struct {
  int input_code;
  int output_code;
  unsigned char kanji_in;   // final byte of ESC $ x, starts two-byte text
  unsigned char kanji_out;  // final byte of ESC ( x, back to one-byte text
  int katakana_7bit;        // JIS output sends half-width katakana shifted
  int input_length;         // bytes of input that kanji_convert takes
  int jis_state;            // 0 one-byte, 2 two-byte; kept for JIS input
  unsigned char pending;    // lead byte cut off by the end of the last input
} KanjiConverterState;

// The process-wide state, made on the first call: both codes EUC-JP, the
// letters of ESC $ @ and ESC ( B, nothing pending.
KanjiConverterState* kanji_state_alloc(void);

// Output bytes that input_length bytes of input may need at most, NUL
// included.
size_t kanji_output_size(size_t input_length);

// Converts the state's input_length bytes of input into output (of
// output_size bytes, NUL-terminated) and returns the output length.  With
// equal input and output codes the bytes are copied unchanged.  Returns -1,
// with output empty, when output_size is too small.
int kanji_convert(const unsigned char* input, unsigned char* output, size_t output_size);

// Forgets a lead byte kept from the previous input.
void kanji_reset_pending(void);

#ifdef __cplusplus
}
#endif
