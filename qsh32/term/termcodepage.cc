// Code-page tables, built once per page from the C library's converters.
#include "qsh32/term/termcodepage.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>

#include <map>
#include <memory>
#include <mutex>

namespace term {
namespace {

// Resolves page names, locale codesets and charset numbers to code-page tables, and converts
// between code points, UTF-8 and DEC graphics bytes. A lookup by charset or locale ends in a name
// or a codeset; that gives a cache key and a converter name, and the first request for a key
// builds both directions of the table through iconv. The cache is the only state that changes, and
// it sits behind a lock. The UTF-8 and DEC functions don't touch it.
struct PageName {
  const char* name;     // our name
  const char* iconv;    // the converter's
};

// The null converter of utf-8 makes CodePageByName keep CP1252, so that page's from_unicode holds
// the CP1252 characters.
const PageName kPages[] = {
    {"cp1252", "CP1252"}, {"cp437", "CP437"},   {"cp850", "CP850"},   {"cp852", "CP852"},
    {"cp866", "CP866"},   {"cp874", "CP874"},   {"cp1250", "CP1250"}, {"cp1251", "CP1251"},
    {"cp1253", "CP1253"}, {"cp1254", "CP1254"}, {"cp1255", "CP1255"}, {"cp1256", "CP1256"},
    {"cp1257", "CP1257"}, {"cp1258", "CP1258"}, {"latin1", "ISO-8859-1"},
    {"utf-8", nullptr},
};

std::string Lower(const std::string& text);
std::unique_ptr<CodePage> Build(const std::string& name, const char* conv);

// Ignores ASCII case and folds aliases, so "Windows-1251" gives "cp1251". The result points into
// kPages, not into the argument, and is null for a name not listed there.
const char* Canonical(const std::string& name) {
  std::string n = Lower(name);
  if (n.rfind("windows-", 0) == 0) n = "cp" + n.substr(8);
  if (n == "iso-8859-1" || n == "iso8859-1") n = "latin1";
  if (n == "utf8") n = "utf-8";
  for (const PageName& p : kPages)
    if (n == p.name) return p.name;
  return nullptr;
}

// Writes no terminating zero; out needs room for the longest sequence, 4 bytes.
void EncodeUtf8(uint32_t cp, char* out, uint8_t* len) {
  std::string s;
  AppendUtf8(cp, &s);
  memcpy(out, s.data(), s.size());
  *len = static_cast<uint8_t>(s.size());
}

// The pages built so far, by key; they live for the whole program.
const CodePage* CachedPage(const std::string& key, const std::string& name, const char* conv) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<CodePage>> pages;
  // Held during Build too, so two threads asking for the same new page can't both build it.
  std::lock_guard<std::mutex> guard(lock);
  auto found = pages.find(key);
  if (found != pages.end()) return found->second.get();
  auto& slot = pages[key];
  // A null result is stored as well, so a codeset that Build refused is not tried again.
  slot = Build(name, conv);
  return slot.get();
}

std::string Lower(const std::string& text) {
  std::string n;
  // Only A to Z change, whatever the locale, so keys don't depend on it.
  for (char c : text) n += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return n;
}

// Unicode of every byte of the page (0 where the converter refuses it).
// False when the converter does not know the name or reads a byte as the
// beginning of a longer character (a multi-byte set).
bool UnicodeTable(const char* iconv_name, uint32_t* table) {
  for (int b = 0; b < 256; ++b) table[b] = b < 0x80 ? b : 0;
  iconv_t cd = iconv_open("UTF-32LE", iconv_name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (int b = 0xa0; b < 256; ++b) table[b] = b;  // Latin-1 as the last resort
    return false;
  }
  bool single_byte = true;
  for (int b = 0x80; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8];
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(out);
    size_t inleft = 1, outleft = sizeof out;
    // Puts the converter back in its initial state, so that no byte is read in the light of the
    // one before it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inp, &inleft, &outp, &outleft) != static_cast<size_t>(-1) &&
        sizeof out - outleft == 4) {
      // Put together by hand from little-endian bytes, so the host's byte order doesn't matter: ac
      // 20 00 00 gives 0x20ac. The upper bound below keeps the value a valid index into
      // from_unicode.
      uint32_t cp = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
      // C1 controls are not characters of a page.
      if (cp >= 0xa0 && cp < 0x10000) table[b] = cp;
    } else if (errno == EINVAL) {
      single_byte = false;
    }
  }
  iconv_close(cd);
  return single_byte;
}

// The page `name` read through the converter `conv`; nullptr when conv is
// not a single-byte set.
std::unique_ptr<CodePage> Build(const std::string& name, const char* conv) {
  auto page = std::make_unique<CodePage>();
  page->name = name;
  page->utf8 = name == "utf-8";
  uint32_t table[256];
  // UnicodeTable stands first because it must fill the table for every page. When it fails, utf-8,
  // latin1 and names beginning with "cp" go on with what it filled in; another codeset is refused.
  if (!UnicodeTable(conv, table) && !page->utf8 && name.rfind("cp", 0) != 0 &&
      name != "latin1")
    return nullptr;
  page->from_unicode.assign(0x10000, 0);
  // Runs downwards so that the lowest byte wins when several stand for one character. ASCII is not
  // entered: those entries stay 0, the same as a character the page lacks.
  for (int b = 255; b >= 0x80; --b)
    if (table[b]) page->from_unicode[table[b]] = static_cast<uint8_t>(b);
  for (int b = 0; b < 256; ++b) {
    // Bytes pass through one by one, which leaves multi-byte sequences in the output as they came.
    if (page->utf8) {
      page->dec[b][0] = static_cast<char>(b);
      page->dec_len[b] = 1;
    } else if (b < 0x80 || table[b]) {
      // Byte 0x80 of cp1252 is 0x20ac and is stored as e2 82 ac, length 3.
      EncodeUtf8(b < 0x80 ? b : table[b], page->dec[b], &page->dec_len[b]);
    }
  }
  return page;
}

}  // namespace

const CodePage* CodePageByName(const std::string& name) {
  const char* canonical = Canonical(name);
  if (!canonical) return nullptr;
  const char* conv = "CP1252";
  for (const PageName& p : kPages)
    if (!strcmp(canonical, p.name) && p.iconv) conv = p.iconv;
  return CachedPage(canonical, canonical, conv);
}

const CodePage* CodePageForCodeset(const std::string& codeset) {
  std::string n = Lower(codeset);
  if (n.empty()) return nullptr;
  // The names of plain ASCII, which a C locale reports, select utf-8 too.
  if (n == "utf-8" || n == "utf8" || n == "ansi_x3.4-1968" || n == "ascii" ||
      n == "us-ascii" || n == "646")
    return CodePageByName("utf-8");
  if (const CodePage* named = CodePageByName(n)) return named;
  // The prefix keeps these keys apart from the names in kPages. The converter gets the caller's
  // spelling, while key and page name are lower case.
  return CachedPage("codeset:" + n, n, codeset.c_str());
}

std::string LocaleCodeset() {
  // Reads the character type from the environment without changing the program's own locale. It
  // fails when the environment names a locale that isn't installed; the ASCII name returned then
  // leads to utf-8.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!loc) return "ANSI_X3.4-1968";
  // Copied before freelocale, since the returned text may belong to the locale object.
  std::string codeset = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return codeset;
}

// Never null: the default page is a "cp" name, which Build doesn't refuse.
const CodePage* LocaleCodePage() {
  const CodePage* page = CodePageForCodeset(LocaleCodeset());
  return page ? page : DefaultCodePage();
}

void AppendUtf8(uint32_t cp, std::string* out) {
  // Surrogates and values past the Unicode range have no UTF-8 form and go out as ef bf bd.
  if (cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) cp = 0xfffd;
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::u32string DecodeUtf8(const char* text, size_t len) {
  std::u32string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < len) {
    uint32_t b = p[i++];
    // Number of continuation bytes. c0, c1 and f5 upwards can't begin a valid sequence and count
    // as 0, like a stray continuation byte.
    int more = b >= 0xf0 && b < 0xf5   ? 3
               : b >= 0xe0 && b < 0xf0 ? 2
               : b >= 0xc2 && b < 0xe0 ? 1
                                       : 0;
    if (b >= 0x80 && more == 0) {
      out += U'\ufffd';
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three following
    // bytes.
    uint32_t cp = more ? b & (0x3f >> more) : b;
    int got = 0;
    while (got < more && i < len && (p[i] & 0xc0) == 0x80) cp = cp << 6 | (p[i++] & 0x3f), ++got;
    static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // kLeast catches overlong forms: e0 80 80 gives 0, below 0x800, and becomes a single U+FFFD. A
    // byte that breaks a sequence off is not consumed, so e2 41 yields U+FFFD and then 'A'.
    bool bad = got < more || cp < kLeast[more] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000);
    out += bad ? U'\ufffd' : static_cast<char32_t>(cp);
  }
  return out;
}

const CodePage* DefaultCodePage() { return CodePageByName("cp1252"); }

// Charset 0 follows the locale and unlisted numbers get the default page, so the result is never
// null.
const CodePage* CodePageForCharset(int charset) {
  switch (charset) {
    case 255: return CodePageByName("cp437");
    case 238: return CodePageByName("cp1250");
    case 204: return CodePageByName("cp1251");
    case 161: return CodePageByName("cp1253");
    case 162: return CodePageByName("cp1254");
    case 177: return CodePageByName("cp1255");
    case 178: return CodePageByName("cp1256");
    case 186: return CodePageByName("cp1257");
    case 163: return CodePageByName("cp1258");
    case 222: return CodePageByName("cp874");
    case 0: return LocaleCodePage();
    default: return DefaultCodePage();
  }
}

// The characters of the DEC special-graphics set from 0x60 to 0x7e.
static const uint32_t kDec[] = {0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1,
                         0x2424, 0x240b, 0x2518, 0x2510, 0x250c, 0x2514, 0x253c, 0x23ba,
                         0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c, 0x2524, 0x2534, 0x252c,
                         0x2502, 0x2a7d, 0x2a7e, 0x03c0, 0x2260, 0x00a3, 0x00b7};

// Byte 0x71 is entry 17, 0x2500; bytes outside the set come back unchanged.
uint32_t DecGraphicsChar(uint8_t b) { return b >= 0x60 && b <= 0x7e ? kDec[b - 0x60] : b; }

// The way back from DecGraphicsChar; 0 means that the set lacks the character.
uint8_t DecGraphicsByte(uint32_t cp) {
  for (size_t i = 0; i < sizeof kDec / sizeof kDec[0]; ++i)
    if (kDec[i] == cp) return static_cast<uint8_t>(0x60 + i);
  // kDec holds the slanted forms at 0x79 and 0x7a, so the search above misses these two, and they
  // decode to the slanted ones.
  if (cp == 0x2264) return 0x79;  // the usual less-or-equal and greater-or-equal
  if (cp == 0x2265) return 0x7a;
  return 0;
}

}  // namespace term
