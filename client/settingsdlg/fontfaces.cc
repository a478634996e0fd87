// Scripts of an installed face from its fontconfig character coverage.
#include "client/settingsdlg/fontfaces.h"

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

struct ScriptProbe {
  int charset;
  FcChar32 letter;  // a letter only that script's faces carry
};
// The order in which a face reports its scripts.
const ScriptProbe kProbes[] = {
    {0, 0x00E9},    // Western: e acute
    {238, 0x0151},  // Central Europe: o double acute
    {204, 0x0416},  // Cyrillic: zhe
    {161, 0x03B1},  // Greek: alpha
    {162, 0x011F},  // Turkish: g breve
    {177, 0x05D0},  // Hebrew: alef
    {178, 0x0628},  // Arabic: beh
    {186, 0x0117},  // Baltic: e dot above
    {163, 0x01A1},  // Vietnamese: o horn
    {222, 0x0E01},  // Thai: ko kai
    {128, 0x3042},  // Japanese: hiragana a
    {129, 0xAC00},  // Hangul: ga
    {134, 0x4E2D},  // Gb2312: zhong
    {136, 0x9AD4},  // CHINESE_BIG5: ti (traditional)
};

struct FcDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

using FontSetPtr = std::unique_ptr<FcFontSet, FcDeleter>;

// The installed fonts of a family with one property each.
FontSetPtr ListFamily(const std::string& face, const char* property) {
  if (face.empty() || !FcInit()) return nullptr;
  std::unique_ptr<FcPattern, FcDeleter> pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  std::unique_ptr<FcObjectSet, FcDeleter> objects(FcObjectSetBuild(property, nullptr));
  return FontSetPtr(FcFontList(nullptr, pattern.get(), objects.get()));
}

}  // namespace

std::vector<int> FaceCharSets(const std::string& face) {
  std::vector<int> charsets;
  FontSetPtr fonts = ListFamily(face, FC_CHARSET);
  if (!fonts) return charsets;
  for (const ScriptProbe& probe : kProbes) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcCharSet* coverage = nullptr;
      if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &coverage) == FcResultMatch &&
          FcCharSetHasChar(coverage, probe.letter)) {
        charsets.push_back(probe.charset);
        break;
      }
    }
  }
  return charsets;
}

bool FaceIsTrueType(const std::string& face) {
  FontSetPtr fonts = ListFamily(face, FC_FONTFORMAT);
  if (!fonts) return false;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcChar8* format = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch &&
        std::string(reinterpret_cast<const char*>(format)) == "TrueType")
      return true;
  }
  return false;
}
