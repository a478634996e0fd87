// Pre-filter of the terminal engine (see termprefilter.h).
#include "qsh32/term/termprefilter.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace term {
namespace {

// Limits of the parser: longer sequences, more parameters or more
// intermediates than it keeps are dropped here (the parser would write
// past its arrays).
const size_t kMaxSequence = 64;
const size_t kMaxParameters = 16;
const size_t kMaxIntermediates = 4;
const int kMaxRepeat = 65535;
const size_t kMaxUserKeys = 8192;

// The parser keeps a saved cursor as it was saved, also when the screen
// has since become smaller, and restores it outside the screen (it then
// reads and writes past its line table).  A mode set without a mode does
// nothing but bring the cursor back onto the screen, so it follows every
// restore.
const char kClampCursor[] = "\x1b[h";

bool IsC1(uint8_t b) { return b >= 0x80 && b < 0xa0; }

}  // namespace

void Prefilter::SetMap(const uint8_t* map) {
  identity_ = true;
  for (int i = 0; i < 256; ++i) {
    map_[i] = map ? map[i] : static_cast<uint8_t>(i);
    if (map_[i] != i) identity_ = false;
  }
}

void Prefilter::SetPrinterController(bool on) {
  if (on && state_ != kPrinter) {
    Flush();
    state_ = kPrinter;
    held_.clear();
  } else if (!on && state_ == kPrinter) {
    for (char c : held_) sink_->PrinterByte(static_cast<uint8_t>(c));
    held_.clear();
    state_ = kGround;
  }
}

void Prefilter::Flush() {
  if (!out_.empty()) {
    std::string chunk;
    chunk.swap(out_);
    sink_->Parse(chunk.data(), chunk.size());
  }
  LogFlush();
}

void Prefilter::LogFlush() {
  if (!log_.empty()) {
    std::string chunk;
    chunk.swap(log_);
    sink_->LogText(chunk.data(), chunk.size());
  }
}

void Prefilter::Feed(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (state_ == kGround && p[i] >= 0x20 && p[i] < 0x7f && identity_ && !gl_dec_graphics_) {
      // A run of plain text goes on unchanged.
      size_t j = i + 1;
      while (j < n && p[j] >= 0x20 && p[j] < 0x7f) ++j;
      out_.append(reinterpret_cast<const char*>(p + i), j - i);
      if (logging_) log_.append(reinterpret_cast<const char*>(p + i), j - i);
      last_graphic_.assign(1, static_cast<char>(p[j - 1]));
      i = j;
      continue;
    }
    Step(p[i++]);
  }
  Flush();
}

void Prefilter::Text(uint8_t b) {
  bool utf8 = page_ && page_->utf8;
  uint8_t m = utf8 && b >= 0x80 ? b : map_[b];
  if (m == '_' && gl_dec_graphics_) {
    DecGraphicsBlank();
    return;
  }
  const CodePage* page = page_ ? page_ : DefaultCodePage();
  if (page->dec_len[m] == 0) return;  // no character in this code page
  out_.append(page->dec[m], page->dec_len[m]);
  if (logging_) log_ += static_cast<char>(m);
  // The last character, for REP.
  if (!utf8 || m < 0x80) {
    last_graphic_.assign(page->dec[m], page->dec_len[m]);
    pending_.clear();
  } else if (m >= 0xc0) {
    pending_.assign(1, static_cast<char>(m));
  } else if (!pending_.empty()) {
    pending_ += static_cast<char>(m);
    uint8_t lead = static_cast<uint8_t>(pending_[0]);
    size_t want = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (pending_.size() >= want) {
      last_graphic_.swap(pending_);
      pending_.clear();
    }
  }
}

// 0x5f of the special graphics is a blank, which the parser's table
// leaves out.  The parser reads the ASCII text after a character outside
// ASCII as UTF-8, not through GL's set: the text so far goes to it first.
void Prefilter::DecGraphicsBlank() {
  static const char kNoBreakSpace[] = "\xc2\xa0";
  out_ += kNoBreakSpace;
  if (logging_) log_ += '_';
  last_graphic_ = kNoBreakSpace;
  pending_.clear();
  Flush();
}

void Prefilter::Control(uint8_t b) {
  if (auto_print_ && (b == '\n' || b == '\v' || b == '\f')) {
    Flush();
    sink_->AutoPrintLineEnd(b);
  }
  if (logging_ && (b == '\r' || b == '\n' || b == '\t' || b == '\b' || b == '\f'))
    log_ += static_cast<char>(b);
  PassControl(b);
}

void Prefilter::PassControl(uint8_t b) {
  if (b == 0x0e || b == 0x0f) {
    charsets_.gl = b == 0x0e ? 1 : 0;  // SO, SI
    CharsetsChanged();
  }
  out_ += static_cast<char>(b);
}

// Designations (ESC ( ) * + - . / and a set's final bytes) and locking
// shifts (ESC n o ~ } |) as they go to the parser.
void Prefilter::NoteEscape(const std::string& intermediates, uint8_t final_byte) {
  static const char kDesignators[] = "()*+-./";
  if (!intermediates.empty()) {
    const char* d = strchr(kDesignators, intermediates[0]);
    if (!d) return;
    int g = static_cast<int>(d - kDesignators);
    if (g >= 4) g -= 3;  // the 96-character designators name G1-G3
    charsets_.designation[g] = "\x1b" + intermediates + static_cast<char>(final_byte);
    CharsetsChanged();
    return;
  }
  switch (final_byte) {
    case 'n': charsets_.gl = 2; break;
    case 'o': charsets_.gl = 3; break;
    case '~': charsets_.gr = 1; break;
    case '}': charsets_.gr = 2; break;
    case '|': charsets_.gr = 3; break;
    case '7': SaveCharsets(); break;
    case '8': RestoreCharsets(); break;
    case 'c':
      charsets_ = saved_charsets_ = Charsets();
      lr_margins_ = false;
      break;
  }
  CharsetsChanged();
}

void Prefilter::CharsetsChanged() {
  const std::string& d = charsets_.designation[charsets_.gl];
  gl_dec_graphics_ = d.size() == 3 && d[2] == '0' && strchr("()*+", d[1]);
}

// The parser keeps the cursor, its attributes and its origin mode but not
// the character sets: they are designated and shifted again.
void Prefilter::RestoreCharsets() {
  static const char* const kGl[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
  static const char* const kGr[] = {"", "\x1b~", "\x1b}", "\x1b|"};
  charsets_ = saved_charsets_;
  CharsetsChanged();
  for (const std::string& d : charsets_.designation) out_ += d;
  out_ += kGl[charsets_.gl];
  out_ += kGr[charsets_.gr];
}

void Prefilter::Step(uint8_t b) {
  if (state_ == kPrinter) {
    PrinterStep(b);
    return;
  }
  bool utf8 = page_ && page_->utf8;
  if (IsC1(b) && eight_bit_ && !utf8) {
    Step(0x1b);
    Step(static_cast<uint8_t>(b - 0x40));
    return;
  }
  switch (state_) {
    case kGround:
      if (b == 0x1b) state_ = kEsc;
      else if (b < 0x20 || b == 0x7f) Control(b);
      else Text(b);
      return;

    case kEsc:
      if (b == '[') {
        seq_.clear();
        state_ = kCsi;
      } else if (b == 'P') {
        seq_.clear();
        state_ = kDcsParams;
      } else if (b == ']' || b == 'X' || b == '^' || b == '_') {
        out_ += '\x1b';
        out_ += static_cast<char>(b);
        state_ = kString;
      } else if (b == 'Z') {  // DECID: the same answer as device attributes
        Flush();
        state_ = kGround;
        sink_->DeviceAttributes(false);
      } else if (b == 0x1b) {
        // The first ESC is cancelled; wait for what follows the second.
      } else if (b == 0x18 || b == 0x1a) {
        state_ = kGround;
      } else if (b < 0x20 || b == 0x7f) {
        PassControl(b);  // executed inside the sequence
      } else if (b >= 0x80) {
        state_ = kGround;
        Step(b);
      } else if (b < 0x30) {
        seq_.assign(1, static_cast<char>(b));
        state_ = kEscInter;
      } else {
        out_ += '\x1b';
        out_ += static_cast<char>(b);
        state_ = kGround;
        NoteEscape(std::string(), b);
        if (b == '8') out_ += kClampCursor;
        if (b == '=' || b == '>') {
          Flush();
          sink_->Keypad(b == '=');
        } else if (b == 'c') {
          last_graphic_.clear();
          Flush();
          sink_->Reset(true);
        }
      }
      return;

    case kEscInter:
      // Held until the final byte: the parser takes a few intermediates
      // only.
      if (b >= 0x20 && b < 0x30) {
        seq_ += static_cast<char>(b);
      } else if (b != 0 && strchr("[P]X^_", b)) {
        // The parser opens a control sequence or a string here whatever
        // intermediates came before: the intermediates are dropped and the
        // sequence goes through the same checks as one after a plain ESC.
        state_ = kEsc;
        Step(b);
      } else if (b >= 0x30 && b < 0x7f) {
        if (seq_.size() <= kMaxIntermediates) {
          out_ += '\x1b';
          out_ += seq_;
          out_ += static_cast<char>(b);
          NoteEscape(seq_, b);
        }
        state_ = kGround;
      } else if (b == 0x1b) {
        state_ = kEsc;
      } else if (b == 0x18 || b == 0x1a) {
        state_ = kGround;
      } else if (b >= 0x80) {
        state_ = kGround;
        Step(b);
      } else {
        PassControl(b);
      }
      return;

    case kCsiDrop:
      // A sequence too long for the parser: dropped up to its final byte.
      if (b == 0x1b) state_ = kEsc;
      else if ((b >= 0x40 && b < 0x7f) || b == 0x18 || b == 0x1a) state_ = kGround;
      else if (b >= 0x80) state_ = kGround, Step(b);
      else if (b < 0x20 || b == 0x7f) PassControl(b);
      return;

    case kCsi:
      if (b >= 0x20 && b < 0x40) {
        seq_ += static_cast<char>(b);
        if (seq_.size() > kMaxSequence) state_ = kCsiDrop;
      } else if (b >= 0x40 && b < 0x7f) {
        state_ = kGround;
        EndCsi(b);
      } else if (b == 0x1b) {
        state_ = kEsc;  // the sequence is abandoned
      } else if (b == 0x18 || b == 0x1a) {
        state_ = kGround;
      } else if (b >= 0x80) {
        state_ = kGround;
        Step(b);
      } else {
        PassControl(b);  // a control inside: executed at once
      }
      return;

    case kDcsParams:
      if (b >= 0x20 && b < 0x40) {
        seq_ += static_cast<char>(b);
        if (seq_.size() > kMaxSequence) {
          out_ += "\x1bP";
          out_ += seq_;
          state_ = kString;
        }
      } else if (b >= 0x40 && b < 0x7f) {
        if (b == '|') {
          seq_ += '|';
          state_ = kUdk;
        } else {
          out_ += "\x1bP";
          out_ += seq_;
          out_ += static_cast<char>(b);
          state_ = kString;
        }
      } else if (b == 0x1b) {
        state_ = kEsc;
      } else if (b == 0x18 || b == 0x1a || b >= 0x80) {
        state_ = kGround;
      }
      return;

    case kUdk:
      if (b == 0x1b) state_ = kUdkEsc;
      else if (b == 0x18 || b == 0x1a) state_ = kGround;
      else if (seq_.size() < kMaxUserKeys) seq_ += static_cast<char>(b);
      return;

    case kUdkEsc: {
      std::string body;
      body.swap(seq_);
      state_ = kGround;
      Flush();
      sink_->UserKeys(body);
      if (b != '\\') {
        state_ = kEsc;
        Step(b);
      }
      return;
    }

    case kString:
      if (b == 0x1b) {
        state_ = kStringEsc;
      } else if (b == 0x07 || b == 0x18 || b == 0x1a) {
        out_ += static_cast<char>(b);
        state_ = kGround;
      } else if (b >= 0x80 && !utf8) {
        const CodePage* page = page_ ? page_ : DefaultCodePage();
        out_.append(page->dec[b], page->dec_len[b]);
      } else {
        out_ += static_cast<char>(b);
      }
      return;

    case kStringEsc:
      if (b == '\\') {
        out_ += "\x1b\\";
        state_ = kGround;
      } else {
        // An escape ends the string and begins the next sequence.
        out_ += "\x1b\\";
        state_ = kEsc;
        Step(b);
      }
      return;

    case kPrinter:
      return;
  }
}

void Prefilter::EndCsi(uint8_t final_byte) {
  char leader = 0;
  size_t at = 0;
  if (!seq_.empty() && strchr("?>=<", seq_[0])) {
    leader = seq_[0];
    at = 1;
  }
  std::string intermediates;
  std::vector<int> params;
  bool any = false;
  long value = 0;
  for (size_t i = at; i < seq_.size(); ++i) {
    char c = seq_[i];
    if (c >= '0' && c <= '9') {
      if (value < 100000) value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      params.push_back(any ? static_cast<int>(value) : -1);
      value = 0;
      any = false;
    } else if (c >= 0x20 && c < 0x30) {
      intermediates += c;
    }
  }
  if (any || !params.empty()) params.push_back(any ? static_cast<int>(value) : -1);
  size_t separators = 0, leaders = 0;
  for (size_t i = at; i < seq_.size(); ++i) {
    if (seq_[i] == ';' || seq_[i] == ':') ++separators;
    else if (seq_[i] >= 0x3c && seq_[i] <= 0x3f) ++leaders;
  }
  if (separators + 1 > kMaxParameters || leaders > 0 || intermediates.size() > kMaxIntermediates)
    return;
  int first = params.empty() ? -1 : params[0];
  bool simple = intermediates.empty();

  if (final_byte == 'c' && simple && (leader == 0 || leader == '>') && first <= 0 &&
      params.size() <= 1) {
    Flush();
    sink_->DeviceAttributes(leader == '>');
    return;
  }
  if (final_byte == 'b' && simple && leader == 0) {
    // REP: the last character again, as text.  (The parser would loop
    // without end when no character came before.)
    int count = first <= 0 ? 1 : std::min(first, kMaxRepeat);
    if (!last_graphic_.empty())
      for (int i = 0; i < count; ++i) out_ += last_graphic_;
    return;
  }
  if (final_byte == 'i' && simple && (leader == 0 || leader == '?')) {
    Flush();
    if (leader == 0) {
      if (first == 5) {
        state_ = kPrinter;
        held_.clear();
        sink_->PrinterStart();
      } else if (first <= 0) {
        sink_->PrintScreen();
      }
    } else if (first == 5) {
      sink_->AutoPrint(true);
    } else if (first == 4) {
      sink_->AutoPrint(false);
    } else if (first == 1) {
      sink_->PrintLine();
    }
    return;
  }
  if ((final_byte == 's' || final_byte == 'u') && simple && leader == 0 && params.empty() &&
      !(final_byte == 's' && lr_margins_)) {
    // Save and restore the cursor as ESC 7 and ESC 8 do (the parser takes
    // CSI s for setting the left and right margins even while that mode is
    // off).
    Step(0x1b);
    Step(final_byte == 's' ? '7' : '8');
    return;
  }
  out_ += "\x1b[";
  out_ += seq_;
  out_ += static_cast<char>(final_byte);
  if ((final_byte == 'h' || final_byte == 'l') && simple && leader == '?' &&
      std::any_of(params.begin(), params.end(), [](int p) { return p == 1048 || p == 1049; })) {
    // The cursor saved and restored with the alternate screen.
    if (final_byte == 'h') {
      SaveCharsets();
    } else {
      out_ += kClampCursor;
      RestoreCharsets();
    }
  }
  if ((final_byte == 'h' || final_byte == 'l') && simple) {
    bool set = final_byte == 'h';
    if (leader == '?') {
      for (int p : params) {
        if (p == 69) lr_margins_ = set;
        if (p == 1 || p == 3 || p == 7 || p == 8 || p == 18 || p == 19 || p == 66 || p == 69) {
          Flush();
          sink_->DecMode(p, set);
        }
      }
    } else if (leader == 0) {
      for (int p : params) {
        if (p == 4 || p == 12 || p == 20) {
          Flush();
          sink_->AnsiMode(p, set);
        }
      }
    }
  } else if (final_byte == 'r' && simple && leader == 0) {
    Flush();
    sink_->ScrollRegion(first, params.size() > 1 ? params[1] : -1);
  } else if (final_byte == 'p' && intermediates == "!" && leader == 0) {
    charsets_ = saved_charsets_ = Charsets();
    CharsetsChanged();
    lr_margins_ = false;
    Flush();
    sink_->Reset(false);
  }
}

void Prefilter::PrinterStep(uint8_t b) {
  // Looks for ESC [ 4 i (or CSI 4 i with 8-bit controls); every other byte,
  // and a false start, goes to the printer as it came.
  static const char kEnd[] = "\x1b[4i";
  size_t matched = held_.size();
  if (matched > 0 && static_cast<uint8_t>(held_[0]) == 0x9b) ++matched;
  bool ok;
  if (matched == 0) ok = b == 0x1b || (b == 0x9b && eight_bit_);
  else ok = static_cast<char>(b) == kEnd[matched];
  if (ok) {
    held_ += static_cast<char>(b);
    if (matched + (b == 0x9b ? 2 : 1) == 4) {
      held_.clear();
      state_ = kGround;
      sink_->PrinterEnd();
    }
    return;
  }
  if (!held_.empty()) {
    std::string release;
    release.swap(held_);
    for (char c : release) sink_->PrinterByte(static_cast<uint8_t>(c));
    if (state_ == kPrinter) PrinterStep(b);
    return;
  }
  sink_->PrinterByte(b);
}

}  // namespace term
