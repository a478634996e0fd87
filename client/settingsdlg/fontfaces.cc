// The installed fonts through fontconfig: fixed-pitch faces, language
// coverage, bitmap sizes and the substitute for a missing name.
#include "client/settingsdlg/fontfaces.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace {

// One deleter for the three fontconfig types: the overload picks the matching destroy function, so
// each object is freed on every return path.
struct FcDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

using PatternPtr = std::unique_ptr<FcPattern, FcDeleter>;
using FontSetPtr = std::unique_ptr<FcFontSet, FcDeleter>;

// The result points into `text` and is valid only as long as that string lives unchanged.
// Fontconfig copies strings added to a pattern.
const FcChar8* FcText(const std::string& text) {
  return reinterpret_cast<const FcChar8*>(text.c_str());
}

std::string FamilyOf(FcPattern* font) {
  // The pattern owns the text found here, so it is copied before the pattern can be destroyed.
  // Only the first of a font's family names is used.
  FcChar8* family = nullptr;
  if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch || !family) return "";
  return reinterpret_cast<const char*>(family);
}

// The installed fonts (of one family, or all of them for "") with the
// properties `objects` (a null-terminated list).
FontSetPtr ListFonts(const std::string& family, std::initializer_list<const char*> objects) {
  // A pattern without a family matches every font. The fonts returned carry only the properties
  // named in `objects`, so a caller must list each property it reads. Null means fontconfig could
  // not start.
  if (!FcInit()) return nullptr;
  PatternPtr pattern(FcPatternCreate());
  if (!family.empty()) FcPatternAddString(pattern.get(), FC_FAMILY, FcText(family));
  std::unique_ptr<FcObjectSet, FcDeleter> set(FcObjectSetCreate());
  for (const char* object : objects) FcObjectSetAdd(set.get(), object);
  return FontSetPtr(FcFontList(nullptr, pattern.get(), set.get()));
}

class FontconfigEnumerator : public FontEnumerator {
 public:
  std::vector<FontFace> FixedPitchFaces() override {
    std::vector<FontFace> faces;
    FontSetPtr fonts = ListFonts("", {FC_FAMILY, FC_SPACING, FC_SCALABLE});
    if (!fonts) return faces;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcPattern* font = fonts->fonts[i];
      // A font that states no spacing counts as proportional and is skipped. The spacing values
      // rise from proportional over dual to mono and charcell, so one comparison keeps the last
      // three.
      int spacing = FC_PROPORTIONAL;
      if (FcPatternGetInteger(font, FC_SPACING, 0, &spacing) != FcResultMatch || spacing < FC_DUAL)
        continue;
      std::string name = FamilyOf(font);
      if (name.empty()) continue;
      FcBool scalable = FcFalse;
      FcPatternGetBool(font, FC_SCALABLE, 0, &scalable);
      // Fontconfig lists each style of a family as its own font, so regular and bold meet here and
      // give one face.
      auto same = std::find_if(faces.begin(), faces.end(),
                               [&name](const FontFace& face) { return face.name == name; });
      if (same == faces.end())
        faces.push_back({name, scalable != FcFalse});
      else if (scalable)
        same->scalable = true;  // a family with an outline font draws every size
    }
    return faces;
  }

  bool HasLanguage(const std::string& face, const std::string& lang) override {
    if (face.empty()) return false;
    FontSetPtr fonts = ListFonts(face, {FC_LANG});
    if (!fonts) return false;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcLangSet* langs = nullptr;
      // Only an exact match counts: a font for "zh-tw" asked about "zh-cn" differs in territory
      // and is not enough. One font of the family that covers the language makes the answer true.
      if (FcPatternGetLangSet(fonts->fonts[i], FC_LANG, 0, &langs) == FcResultMatch &&
          FcLangSetHasLang(langs, FcText(lang)) == FcLangEqual)
        return true;
    }
    return false;
  }

  std::vector<int> PixelSizes(const std::string& face) override {
    std::vector<int> sizes;
    if (face.empty()) return sizes;
    FontSetPtr fonts = ListFonts(face, {FC_PIXEL_SIZE, FC_SCALABLE});
    if (!fonts) return sizes;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcBool scalable = FcFalse;
      FcPatternGetBool(fonts->fonts[i], FC_SCALABLE, 0, &scalable);
      double pixels = 0;
      // A bitmap font may hold several pixel sizes, read by rising n until there is no further
      // value. A scalable font adds none. Repeated sizes stay in the result;
      // PointSizesFromPixels() merges them.
      for (int n = 0; !scalable && FcPatternGetDouble(fonts->fonts[i], FC_PIXEL_SIZE, n, &pixels) ==
                                       FcResultMatch;
           ++n)
        if (pixels > 0) sizes.push_back(static_cast<int>(std::lround(pixels)));
    }
    return sizes;
  }

  std::string MatchFamily(const std::string& name) override {
    if (name.empty() || !FcInit()) return "";
    PatternPtr pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, FcText(name));
    // Both substitutions have to come before FcFontMatch(): the first applies the configured
    // aliases, the second fills in properties left open. The match is the nearest font, so its
    // family may differ from `name`.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    return match ? FamilyOf(match.get()) : "";
  }
};

// Returns a reference so that SetFontEnumerator() can exchange the pointer in place; null stands
// for fontconfig's enumerator.
FontEnumerator*& Installed() {
  static FontEnumerator* installed = nullptr;
  return installed;
}

}  // namespace

FontEnumerator& CurrentFontEnumerator() {
  static FontconfigEnumerator fontconfig;
  FontEnumerator* installed = Installed();
  return installed ? *installed : fontconfig;
}

FontEnumerator* SetFontEnumerator(FontEnumerator* enumerator) {
  // After the swap the parameter holds the previous pointer. Passing the returned value back later
  // restores the earlier state, also when it is null. The installed object must live as long as it
  // is in use.
  std::swap(Installed(), enumerator);
  return enumerator;
}

const std::vector<ScriptLanguage>& ScriptLanguages() {
  // The order here is the order of the result of FaceCharSets().
  static const std::vector<ScriptLanguage> languages = {
      {0, "en"},   {238, "cs"}, {204, "ru"},    {161, "el"},    {162, "tr"},
      {177, "he"}, {178, "ar"}, {186, "lt"},    {163, "vi"},    {222, "th"},
      {128, "ja"}, {129, "ko"}, {134, "zh-cn"}, {136, "zh-tw"},
  };
  return languages;
}

std::vector<int> FaceCharSets(const std::string& face) {
  std::vector<int> charsets;
  FontEnumerator& fonts = CurrentFontEnumerator();
  // A face that covers only "en" and "ru" gives 0 and 204. Each language is a separate question to
  // the enumerator.
  for (const ScriptLanguage& script : ScriptLanguages())
    if (fonts.HasLanguage(face, script.lang)) charsets.push_back(script.charset);
  return charsets;
}

// The name must match exactly, including case. Only fixed-pitch faces are searched, so a
// proportional outline font gives false.
bool FaceIsTrueType(const std::string& face) {
  for (const FontFace& installed : CurrentFontEnumerator().FixedPitchFaces())
    if (installed.name == face) return installed.scalable;
  return false;
}

std::vector<int> PointSizesFromPixels(const std::vector<int>& pixel_sizes, int dpi) {
  std::vector<int> points;
  if (dpi <= 0) return points;
  for (int pixels : pixel_sizes) {
    if (pixels <= 0) continue;
    // Rounded to the nearest point, halves upwards.
    int size = static_cast<int>((static_cast<long long>(pixels) * 72 + dpi / 2) / dpi);
    // The list is kept sorted while it grows, so an equal size is found at the insertion point and
    // dropped. At 96 dpi, 14 pixels are 10.5 points and 15 are 11.25; both become 11 and give one
    // entry.
    auto at = std::lower_bound(points.begin(), points.end(), size);
    if (at == points.end() || *at != size) points.insert(at, size);
  }
  return points;
}
