// The terminal engine's pre-filter: reads host bytes in the code page and
// hands the parser UTF-8, and takes out what the parser does not do itself
// (printer sequences, device-attribute queries, column mode, key auto-repeat,
// user-defined keys, 8-bit controls, repeated characters, the character sets
// kept with a saved cursor, CSI s and CSI u as cursor save and restore, the
// special graphics' blank) and what it must not see (sequences beyond its
// limits).  Its state survives the end of a chunk, so sequences may arrive
// split anywhere.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qsh32/term/termcodepage.h"

namespace term {

class PrefilterSink {
 public:
  virtual ~PrefilterSink() = default;
  // UTF-8 bytes for the parser, in order.
  virtual void Parse(const char* bytes, size_t len) = 0;
  virtual void PrinterStart() = 0;           // CSI 5 i
  virtual void PrinterByte(uint8_t b) = 0;   // a byte for the printer, untouched
  virtual void PrinterEnd() = 0;             // CSI 4 i
  virtual void AutoPrint(bool on) = 0;       // CSI ? 5 i / CSI ? 4 i
  virtual void PrintScreen() = 0;            // CSI i, CSI 0 i
  virtual void PrintLine() = 0;              // CSI ? 1 i
  // LF, VT or FF while auto print is on, before the parser sees it.
  virtual void AutoPrintLineEnd(uint8_t control) = 0;
  virtual void DeviceAttributes(bool secondary) = 0;
  // A private mode the engine tracks (1, 3, 7, 8, 18, 19, 66, 69), after the
  // parser has seen the whole sequence.
  virtual void DecMode(int mode, bool set) = 0;
  virtual void AnsiMode(int mode, bool set) = 0;  // 4, 12, 20
  // DECSTBM; 1-based rows, -1 where the host gave none.
  virtual void ScrollRegion(int top, int bottom) = 0;
  virtual void Keypad(bool application) = 0;       // ESC = / ESC >
  virtual void Reset(bool hard) = 0;               // ESC c / CSI ! p
  // The body of a DECUDK string: "Pc;Pl|Ky/St;...".
  virtual void UserKeys(const std::string& body) = 0;
  // Text for the session log (cell bytes, CR, LF, TAB, BS, FF).
  virtual void LogText(const char* bytes, size_t len) = 0;
};

class Prefilter {
 public:
  explicit Prefilter(PrefilterSink* sink) : sink_(sink) {
    for (int i = 0; i < 256; ++i) map_[i] = static_cast<uint8_t>(i);
  }

  void SetCodePage(const CodePage* page) { page_ = page; }
  void SetEightBitControls(bool on) { eight_bit_ = on; }
  void SetAutoPrint(bool on) { auto_print_ = on; }
  void SetLogging(bool on) { logging_ = on; }
  // Host byte translation (NULL: none).
  void SetMap(const uint8_t* map);
  // Enters or leaves printer-controller mode from the keyboard side.
  void SetPrinterController(bool on);
  bool printer_controller() const { return state_ == kPrinter; }

  void Feed(const uint8_t* bytes, size_t len);
  // Everything held for the parser goes to it now.
  void Flush();
  // Nothing half-read: text put into the parser now lands between
  // sequences.
  bool AtGround() const { return state_ == kGround; }

 private:
  enum State {
    kGround,
    kEsc,
    kEscInter,
    kCsi,
    kCsiDrop,
    kDcsParams,
    kUdk,
    kUdkEsc,
    kString,
    kStringEsc,
    kPrinter,
  };

  // The character sets as the host last chose them: the sequence that
  // designated each of G0-G3 and the sets shifted into GL and GR.
  struct Charsets {
    std::string designation[4] = {"\x1b(B", "\x1b)B", "\x1b*B", "\x1b+B"};
    int gl = 0, gr = 1;
  };

  void Step(uint8_t b);
  void Text(uint8_t b);
  void DecGraphicsBlank();
  void Control(uint8_t b);
  // A control passed to the parser where it is (also inside a sequence).
  void PassControl(uint8_t b);
  void NoteEscape(const std::string& intermediates, uint8_t final_byte);
  // Saving and restoring the cursor keeps the character sets with it.
  void SaveCharsets() { saved_charsets_ = charsets_; }
  void RestoreCharsets();
  void CharsetsChanged();
  void EndCsi(uint8_t final_byte);
  void PrinterStep(uint8_t b);
  void LogFlush();

  PrefilterSink* sink_;
  const CodePage* page_ = nullptr;
  uint8_t map_[256];
  bool identity_ = true;
  bool eight_bit_ = false;
  bool auto_print_ = false;
  bool logging_ = false;
  State state_ = kGround;
  std::string out_;
  std::string seq_;  // CSI or DCS parameters being collected, a UDK body
  std::string held_;  // printer bytes that may begin CSI 4 i
  std::string log_;
  std::string last_graphic_;  // UTF-8 of the last character shown, for REP
  std::string pending_;       // a UTF-8 character not yet complete
  Charsets charsets_, saved_charsets_;
  bool gl_dec_graphics_ = false;  // GL holds the DEC special graphics
  bool lr_margins_ = false;       // DECLRMM: CSI s sets the margins
};

}  // namespace term
