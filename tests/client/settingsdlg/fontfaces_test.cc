// The installed fonts as the font settings see them: sizes of a bitmap face
// in points, scripts by language coverage in their fixed order, and the
// machine's own fonts through fontconfig (fonts-dejavu-core and
// fonts-liberation are among the build's packages).
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client/settingsdlg/fontfaces.h"
#include "tests/client/settingsdlg/font_table.h"

namespace {

using fonttest::FcMatchFamily;
using fonttest::TableFonts;

TEST(FontSizes, PixelSizesBecomePointsOnceEachInAscendingOrder) {
  struct Case {
    std::vector<int> pixels;
    int dpi;
    std::vector<int> points;
  };
  const Case cases[] = {
      // 13 px at 96 dpi is 9.75 pt: rounded to 10; 10 px is 7.5: halves up.
      {{13}, 96, {10}},
      {{10}, 96, {8}},
      {{16, 12, 20}, 96, {9, 12, 15}},
      // 10 px and 11 px are both 8 pt: one entry.
      {{11, 10, 14}, 96, {8, 11}},
      {{12, 24, 12}, 72, {12, 24}},
      {{24}, 144, {12}},
      // Nothing for sizes or a resolution that are not positive.
      {{0, -4}, 96, {}},
      {{12}, 0, {}},
      {{}, 96, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.points, PointSizesFromPixels(c.pixels, c.dpi)) << "dpi " << c.dpi;
}

class InjectedFonts : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetFontEnumerator(&fonts_); }
  void TearDown() override { SetFontEnumerator(previous_); }
  TableFonts fonts_;
  FontEnumerator* previous_ = nullptr;
};

TEST_F(InjectedFonts, ScriptsComeInTheProbeOrderWhateverTheFaceListsFirst) {
  struct Case {
    std::set<std::string> langs;
    std::vector<int> charsets;
  };
  const Case cases[] = {
      {{"ru", "en", "el"}, {0, 204, 161}},
      {{"zh-tw", "zh-cn", "ko", "ja", "th", "vi", "lt", "ar", "he", "tr", "el", "ru", "cs", "en"},
       {0, 238, 204, 161, 162, 177, 178, 186, 163, 222, 128, 129, 134, 136}},
      {{"el", "ru"}, {204, 161}},
      // Languages without a script of their own add nothing.
      {{"de", "fr", "en"}, {0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    fonts_.langs["Face"] = c.langs;
    EXPECT_EQ(c.charsets, FaceCharSets("Face"));
  }
  EXPECT_TRUE(FaceCharSets("Not Listed").empty());
}

TEST_F(InjectedFonts, TheScalableMarkIsTheListedFacesOwn) {
  fonts_.faces = {{"Outline Mono", true}, {"Bitmap Fixed", false}};
  EXPECT_TRUE(FaceIsTrueType("Outline Mono"));
  EXPECT_FALSE(FaceIsTrueType("Bitmap Fixed"));
  EXPECT_FALSE(FaceIsTrueType("Other"));
}

TEST(InstalledFonts, FixedPitchFacesAreFontconfigFamiliesOnly) {
  std::vector<FontFace> faces = CurrentFontEnumerator().FixedPitchFaces();
  auto find = [&faces](const std::string& name) {
    return std::find_if(faces.begin(), faces.end(),
                        [&name](const FontFace& f) { return f.name == name; });
  };
  ASSERT_NE(find("DejaVu Sans Mono"), faces.end());
  EXPECT_TRUE(find("DejaVu Sans Mono")->scalable);
  ASSERT_NE(find("Liberation Mono"), faces.end());
  // Proportional faces and aliases without a family of their own are not
  // faces here.
  EXPECT_EQ(find("DejaVu Sans"), faces.end());
  EXPECT_EQ(find("Liberation Sans"), faces.end());
  EXPECT_EQ(find("Monospace"), faces.end());
  for (const FontFace& face : faces)
    EXPECT_EQ(1, std::count_if(faces.begin(), faces.end(),
                               [&face](const FontFace& f) { return f.name == face.name; }))
        << face.name;
  FcFini();
}

TEST(InstalledFonts, MissingNamesMatchTheFamilyFontconfigDraws) {
  for (const char* name : {"Courier New", "monospace", "NoSuchFont", "DejaVu Sans Mono"}) {
    std::string want = FcMatchFamily(name);
    ASSERT_FALSE(want.empty()) << name;
    EXPECT_EQ(want, CurrentFontEnumerator().MatchFamily(name)) << name;
  }
  EXPECT_EQ("", CurrentFontEnumerator().MatchFamily(""));
  // The scripts of a real face, Western first, no kana in a Latin face.
  std::vector<int> scripts = FaceCharSets("DejaVu Sans Mono");
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(0, scripts.front());
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), 204), scripts.end());
  EXPECT_EQ(std::find(scripts.begin(), scripts.end(), 128), scripts.end());
  EXPECT_TRUE(CurrentFontEnumerator().PixelSizes("DejaVu Sans Mono").empty());
  FcFini();
}

}  // namespace
