// Single-byte code pages of the terminal engine: host bytes to UTF-8 for
// the parser, and Unicode back to one byte per cell.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace term {

struct CodePage {
  std::string name;  // as the output map names it ("cp1252", "utf-8" ...)
  bool utf8 = false;  // host bytes are UTF-8; cells use Windows-1252
  // Host byte -> UTF-8 (dec_len 0: the byte has no character here).
  uint8_t dec_len[256] = {};
  char dec[256][4] = {};
  // Unicode (BMP) -> cell byte, 0 when the code page has no such character.
  std::vector<uint8_t> from_unicode;

  uint8_t Encode(uint32_t cp) const {
    if (cp < 0x80) return static_cast<uint8_t>(cp);
    return cp < from_unicode.size() ? from_unicode[cp] : 0;
  }
};

// The code page of a name ("cp1252", "CP437", "windows-1251", "latin1",
// "utf-8"; case does not matter), or nullptr when unknown.  The pages live
// for the whole program.
const CodePage* CodePageByName(const std::string& name);
// The code page of a Windows character-set number (0 Western, 255 OEM,
// 204 Cyrillic ...); double-byte sets and unknown numbers give Windows-1252.
const CodePage* CodePageForCharset(int charset);
const CodePage* DefaultCodePage();

// The DEC special-graphics byte (0x60-0x7e) that the parser turned into
// this character, or 0.
uint8_t DecGraphicsByte(uint32_t cp);

}  // namespace term
