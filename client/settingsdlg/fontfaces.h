// The installed fonts as the font settings see them: the fixed-pitch faces
// with their scalable mark, the scripts a face covers (by the font system's
// language coverage), the sizes of a face that is not scalable and the face
// the font system picks for a name it does not have.  Everything goes
// through one enumerator, fontconfig's unless a test installs its own.
#pragma once

#include <string>
#include <vector>

// One face of the installed fonts.
struct FontFace {
  std::string name;
  bool scalable = false;  // an outline font, drawn at any size
};

class FontEnumerator {
 public:
  virtual ~FontEnumerator() = default;
  // The fixed-pitch faces (dual-width faces included), in any order; a
  // face may come more than once.
  virtual std::vector<FontFace> FixedPitchFaces() = 0;
  // Whether `face` covers language `lang` (a tag such as "ru", "zh-cn").
  virtual bool HasLanguage(const std::string& face, const std::string& lang) = 0;
  // The pixel sizes a face that is not scalable comes in (any order).
  virtual std::vector<int> PixelSizes(const std::string& face) = 0;
  // The family the font system draws for `name` ("" when it has none).
  virtual std::string MatchFamily(const std::string& name) = 0;
};

// The enumerator in use (fontconfig's by default).
FontEnumerator& CurrentFontEnumerator();
// Installs `enumerator` (not owned; null: fontconfig's again) and returns
// the one installed before.
FontEnumerator* SetFontEnumerator(FontEnumerator* enumerator);

// The languages that stand for the scripts, in the order a face reports
// them: each with its character-set number.
struct ScriptLanguage {
  int charset;
  const char* lang;
};
const std::vector<ScriptLanguage>& ScriptLanguages();

// The character sets of the scripts `face` covers, in the order of
// ScriptLanguages(); empty when no such face is installed.
std::vector<int> FaceCharSets(const std::string& face);
// Whether `face` is installed as a scalable (outline) font.
bool FaceIsTrueType(const std::string& face);

// The size list of a face that is not scalable: each pixel size in points
// at `dpi` pixels per inch (rounded to the nearest), once each, ascending.
std::vector<int> PointSizesFromPixels(const std::vector<int>& pixel_sizes, int dpi);
