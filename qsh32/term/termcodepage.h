// Code pages of the terminal engine: host bytes to UTF-8 for the parser,
// and Unicode back to the host's bytes for typed and pasted text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace term {

struct CodePage {
  std::string name;  // as the output map names it ("cp1252", "utf-8" ...)
  bool utf8 = false;  // host bytes are UTF-8 (the tables below are unused)
  // Host byte -> UTF-8 (dec_len 0: the byte has no character here).
  uint8_t dec_len[256] = {};
  char dec[256][4] = {};
  // Unicode (BMP) -> host byte, 0 when the code page has no such character.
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
// The code page of a Windows character-set number: 0 the locale's code set
// (LocaleCodePage), 255 OEM, 204 Cyrillic ...; double-byte sets and unknown
// numbers give Windows-1252.
const CodePage* CodePageForCharset(int charset);
const CodePage* DefaultCodePage();

// The code page of a C library code-set name (nl_langinfo(CODESET)): UTF-8
// for UTF-8 and for plain 7-bit ASCII (a host sends UTF-8 either way), the
// single-byte page of that name, else nullptr (multi-byte or unknown sets).
const CodePage* CodePageForCodeset(const std::string& codeset);
// The code set of the environment's LC_CTYPE locale, as setlocale(LC_CTYPE,
// "") would choose it, without changing the program's locale; "C" rules
// when the environment names no usable locale.
std::string LocaleCodeset();
// CodePageForCodeset(LocaleCodeset()), Windows-1252 when that is nullptr.
const CodePage* LocaleCodePage();

// Appends the UTF-8 form of a code point (U+FFFD for one that is none).
void AppendUtf8(uint32_t cp, std::string* out);
// The code points of UTF-8 text; an invalid or cut sequence gives U+FFFD
// and the text after it is read from the next byte that can begin one.
std::u32string DecodeUtf8(const char* text, size_t len);

// The DEC special-graphics byte (0x60-0x7e) that the parser turned into
// this character, or 0.
uint8_t DecGraphicsByte(uint32_t cp);
// The character of a DEC special-graphics byte (0x60-0x7e), else the byte.
uint32_t DecGraphicsChar(uint8_t b);

}  // namespace term
