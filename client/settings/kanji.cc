// Japanese code conversion: each input byte passes a decoder (EUC-JP,
// Shift-JIS or JIS escapes, with detection between the first two) that
// yields characters as (first byte, second byte) pairs, first byte 0 for a
// one-byte character, and an encoder that writes them in the output code.
#include "client/settings/kanji.h"

#include <cstring>

#include "qsh32/core/sshmalloc.h"

namespace {

KanjiConverterState* g_state = nullptr;

constexpr unsigned char kEsc = 0x1B;
constexpr int kJisOneByte = 0;
constexpr int kJisKatakana = 1;
constexpr int kJisTwoByte = 2;
constexpr size_t kMaxHeld = 32;

// A character as it came in: lead 0 for a one-byte character.
struct RawChar {
  unsigned char lead;
  unsigned char byte;
};

// The caller's buffer; remembers when something did not fit.
class Output {
 public:
  Output(unsigned char* buf, size_t size) : buf_(buf), cap_(size ? size - 1 : 0) {}
  void Put(int c) {
    if (len_ < cap_) {
      buf_[len_++] = static_cast<unsigned char>(c);
    } else {
      overflow_ = true;
    }
  }
  // NUL-terminates; returns the length, or -1 (empty output) on overflow.
  int Finish() {
    if (overflow_) {
      buf_[0] = '\0';
      return -1;
    }
    buf_[len_] = '\0';
    return static_cast<int>(len_);
  }

 private:
  unsigned char* buf_;
  size_t cap_;
  size_t len_ = 0;
  bool overflow_ = false;
};

class Encoder {
 public:
  Encoder(const KanjiConverterState& state, Output* out)
      : code_(state.output_code),
        kanji_in_(state.kanji_in),
        kanji_out_(state.kanji_out),
        katakana_7bit_(state.katakana_7bit != 0),
        out_(out) {}

  void Send(RawChar c) {
    const int a = c.lead, b = c.byte;
    switch (code_) {
      case KANJI_CODE_EUC:
        if (a) {
          out_->Put(a | 0x80);
          out_->Put(b | 0x80);
        } else if (b >= 0xA1 && b <= 0xDF) {
          out_->Put(0x8E);
          out_->Put(b);
        } else {
          out_->Put(b & 0x7F);
        }
        break;
      case KANJI_CODE_SJIS:
        if (a) {
          const int row = a & 0x7F, cell = b & 0x7F;
          out_->Put((row >= 1 ? (row - 1) >> 1 : -1) + (row > 0x5E ? 0xB1 : 0x71));
          if (row % 2 == 0) {
            out_->Put(cell + 0x7E);
          } else {
            out_->Put(cell < 0x60 ? cell + 0x1F : cell + 0x20);
          }
        } else {
          out_->Put(b);
        }
        break;
      case KANJI_CODE_JIS:
        SendJis(a, b);
        break;
      default:
        if (a) {
          out_->Put(a);
          out_->Put(b);
        } else {
          out_->Put(b & 0x7F);
        }
        break;
    }
  }

  // Returns the receiver to one-byte text at the end of the output.
  void Finish() {
    if (code_ != KANJI_CODE_JIS) return;
    if (state_ == kJisTwoByte) PutEscape('(', kanji_out_);
    if (state_ == kJisKatakana) out_->Put(KANJI_SHIFT_IN);
    state_ = kJisOneByte;
  }

 private:
  void PutEscape(int intermediate, int letter) {
    out_->Put(kEsc);
    out_->Put(intermediate);
    out_->Put(letter);
  }

  void SendJis(int a, int b) {
    if (a) {
      // A katakana run ends before two-byte text, or the shift would stay.
      if (state_ == kJisKatakana) out_->Put(KANJI_SHIFT_IN);
      PutEscape('$', kanji_in_);
      out_->Put(a & 0x7F);
      out_->Put(b & 0x7F);
      state_ = kJisTwoByte;
      return;
    }
    if (state_ == kJisTwoByte) {
      PutEscape('(', kanji_out_);
      state_ = kJisOneByte;
    }
    if (katakana_7bit_) {
      if (b > 0xA0 && state_ != kJisKatakana) {
        out_->Put(KANJI_SHIFT_OUT);
        state_ = kJisKatakana;
      } else if (b <= 0xA0 && state_ == kJisKatakana) {
        out_->Put(KANJI_SHIFT_IN);
        state_ = kJisOneByte;
      }
    }
    out_->Put(b & 0x7F);
  }

  int code_;
  unsigned char kanji_in_, kanji_out_;
  bool katakana_7bit_;
  int state_ = kJisOneByte;
  Output* out_;
};

// Shift-JIS lead and trail to JIS row and cell.
RawChar SjisToJis(int lead, int trail) {
  int row = 2 * lead - (lead >= 0xA0 ? 0x161 : 0xE1);
  if (trail < 0x9F) {
    trail -= trail < 0x80 ? 0x1F : 0x20;
  } else {
    row += 1;
    trail -= 0x7E;
  }
  return {static_cast<unsigned char>(row), static_cast<unsigned char>(trail)};
}

// One call of kanji_convert over the process-wide state.
class Converter {
 public:
  Converter(KanjiConverterState* state, Output* out)
      : state_(*state), encoder_(*state, out), pending_(state->pending) {
    const int code = state_.input_code;
    passthrough_ = code != KANJI_CODE_EUC && code != KANJI_CODE_JIS && code != KANJI_CODE_SJIS;
    if (code == KANJI_CODE_JIS) {
      jis_ = state_.jis_state == kJisTwoByte ? kJisTwoByte : kJisOneByte;
      decided_ = true;  // bytes above 0x7F in JIS text are taken as EUC-JP
    }
    decoder_ = code == KANJI_CODE_SJIS ? KANJI_CODE_SJIS : KANJI_CODE_EUC;
  }

  void Run(const unsigned char* input, size_t len) {
    for (size_t i = 0; i < len; ++i) Byte(input[i]);
    if (detecting_) Decide(KANJI_CODE_EUC);
    // An escape cut off by the end of the input is dropped, except an ESC
    // that was the whole input.
    if (escape_ && len == 1) Route({0, kEsc});
    encoder_.Finish();
    state_.pending = pending_;
    if (state_.input_code == KANJI_CODE_JIS) state_.jis_state = jis_;
  }

 private:
  void Byte(unsigned char b) {
    if (passthrough_) {
      encoder_.Send({0, b});
    } else if (escape_) {
      Escape(b);
    } else if (pending_) {
      Pair(b);
    } else if (b > 0x7F) {
      Lead(b);
    } else if (b == kEsc) {
      escape_ = 1;
    } else if (state_.input_code == KANJI_CODE_JIS && jis_ == kJisTwoByte && b >= 0x21 &&
               b <= 0x7E) {
      pending_ = b;
    } else {
      Route({0, b});
    }
  }

  // ESC $ kanji-in and ESC ( kanji-out switch the JIS state; the bytes of
  // any other escape pass on as one-byte characters.
  void Escape(unsigned char b) {
    const int stage = escape_;
    escape_ = 0;
    if (stage == 1 && (b == '$' || b == '(')) {
      escape_ = b;
      return;
    }
    if (stage != 1) {
      const unsigned char letter = stage == '$' ? state_.kanji_in : state_.kanji_out;
      if (b == letter) {
        jis_ = stage == '$' ? kJisTwoByte : kJisOneByte;
        return;
      }
      if (stage == '(' && jis_ == kJisTwoByte && b != kEsc) {
        Route({0, b});
        return;
      }
    }
    Route({0, kEsc});
    if (stage != 1) Route({0, static_cast<unsigned char>(stage)});
    if (b == kEsc) {
      escape_ = 1;  // an ESC inside an escape starts a new one
    } else {
      Route({0, b});
    }
  }

  // A byte above 0x7F with nothing pending.
  void Lead(unsigned char b) {
    if (detecting_) {
      if (b <= 0x9F) {
        Decide(KANJI_CODE_SJIS);
      } else if (b <= 0xDF) {
        Decide(decoder_);
      } else {
        pending_ = b;
        return;
      }
    }
    if (decided_) {
      if (decoder_ == KANJI_CODE_SJIS && b >= 0xA1 && b <= 0xDF) {
        Route({0, b});  // one-byte katakana
      } else {
        pending_ = b;
      }
      return;
    }
    if (b == 0x8E && state_.input_code == KANJI_CODE_EUC) {
      Decide(KANJI_CODE_EUC);
    } else if (b <= 0x9F) {
      Decide(KANJI_CODE_SJIS);
    } else if (b >= 0xA1 && b <= 0xDF && state_.input_code == KANJI_CODE_SJIS) {
      Route({0, b});
      return;
    } else if (b <= 0xDF) {
      Decide(KANJI_CODE_EUC);
    }
    pending_ = b;
  }

  // The second byte of a character whose first byte is pending.
  void Pair(unsigned char b) {
    const unsigned char p = pending_;
    pending_ = 0;
    if (p < 0x80) {  // JIS two-byte text
      if (b != 0x7F && b > 0x20) Route({p, b});
      return;
    }
    if (b < 0x40) return;
    if (!decided_ || detecting_) {
      // Bytes from 0x40 to 0xA0 follow a lead only in Shift-JIS.
      if (b <= 0xA0) {
        Decide(KANJI_CODE_SJIS);
      } else {
        detecting_ = true;
      }
    }
    Route({p, b});
  }

  // Sends a character, or holds it while the input code is being detected.
  void Route(RawChar c) {
    if (!detecting_) {
      Send(c);
      return;
    }
    held_[held_count_++] = c;
    if (held_count_ == kMaxHeld) Decide(KANJI_CODE_EUC);
  }

  void Decide(int decoder) {
    decoder_ = decoder;
    decided_ = true;
    if (!detecting_) return;
    detecting_ = false;
    for (size_t i = 0; i < held_count_; ++i) Send(held_[i]);
    held_count_ = 0;
  }

  void Send(RawChar c) {
    if (!c.lead) {
      encoder_.Send(c);
    } else if (decoder_ == KANJI_CODE_SJIS && c.lead >= 0x80) {
      encoder_.Send(SjisToJis(c.lead, c.byte));
    } else if (c.lead == 0x8E && decoder_ == KANJI_CODE_EUC) {
      encoder_.Send({0, c.byte});  // EUC-JP single shift 2: half-width katakana
    } else {
      encoder_.Send(c);
    }
  }

  KanjiConverterState& state_;
  Encoder encoder_;
  unsigned char pending_;
  bool passthrough_ = false;
  int jis_ = kJisOneByte;
  int escape_ = 0;  // 1 after ESC, then '$' or '(' after the intermediate
  int decoder_ = KANJI_CODE_EUC;
  bool decided_ = false;
  bool detecting_ = false;
  RawChar held_[kMaxHeld];
  size_t held_count_ = 0;
};

}  // namespace

extern "C" {

KanjiConverterState* kanji_state_alloc(void) {
  if (!g_state) {
    g_state = static_cast<KanjiConverterState*>(ssh_xcalloc(1, sizeof(KanjiConverterState)));
    g_state->input_code = KANJI_CODE_EUC;
    g_state->output_code = KANJI_CODE_EUC;
    g_state->kanji_in = '@';
    g_state->kanji_out = 'B';
  }
  return g_state;
}

size_t kanji_output_size(size_t input_length) {
  // A new byte may complete a pending two-byte character (6 bytes in JIS,
  // with the katakana shift before it); the end adds an escape.
  return 6 * input_length + 8;
}

int kanji_convert(const unsigned char* input, unsigned char* output, size_t output_size) {
  KanjiConverterState* state = kanji_state_alloc();
  if (!output || output_size == 0 || state->input_length < 0 ||
      (!input && state->input_length > 0)) {
    return -1;
  }
  const size_t len = static_cast<size_t>(state->input_length);
  if (state->input_code == state->output_code) {
    if (len >= output_size) {
      output[0] = '\0';
      return -1;
    }
    if (len) std::memcpy(output, input, len);
    output[len] = '\0';
    return static_cast<int>(len);
  }
  Output out(output, output_size);
  Converter converter(state, &out);
  converter.Run(input, len);
  return out.Finish();
}

void kanji_reset_pending(void) { kanji_state_alloc()->pending = 0; }

}  // extern "C"
