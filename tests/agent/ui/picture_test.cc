// Choosing the banner's picture by the control's size and laying it out:
// the large one fits within 2 pixels, a larger picture is cropped around
// its centre, the flags align or stretch; and the variant per display depth.
#include "agent/ui/picture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Show(const PictureLayout& l) {
  const char* choice = l.choice == PictureChoice::kLarge   ? "large"
                       : l.choice == PictureChoice::kSmall ? "small"
                                                           : "none";
  return std::string(choice) + (l.stretch ? " stretch" : "") + " src " +
         std::to_string(l.source_x) + "," + std::to_string(l.source_y) + " dst " +
         std::to_string(l.dest_x) + "," + std::to_string(l.dest_y) + " size " +
         std::to_string(l.width) + "x" + std::to_string(l.height);
}

TEST(PictureChoice, LargePictureFitsWithinTwoPixelsElseTheSmallOne) {
  const PictureSize large{700, 80}, small{480, 56};
  struct Case {
    PictureSize client;
    PictureSize large, small;
    int flags;
    const char* expected;
  } cases[] = {
      // Exactly the size, and 2 pixels smaller in both directions: large.
      {{700, 80}, large, small, 0, "large src 0,0 dst 0,0 size 700x80"},
      {{698, 78}, large, small, 0, "large src 1,1 dst 0,0 size 698x78"},
      // 3 pixels too narrow, or too low: the small one.
      {{697, 80}, large, small, 0, "small src 0,0 dst 0,0 size 480x56"},
      {{700, 77}, large, small, 0, "small src 0,0 dst 0,0 size 480x56"},
      // Stretched: the client's size whichever is chosen.
      {{656, 74}, large, small, kPictureStretch, "small stretch src 0,0 dst 0,0 size 656x74"},
      {{720, 90}, large, small, kPictureStretch, "large stretch src 0,0 dst 0,0 size 720x90"},
      // No large picture set (or it failed): the small one whatever the size.
      {{900, 200}, {}, small, 0, "small src 0,0 dst 0,0 size 480x56"},
      // Neither: nothing is drawn.
      {{900, 200}, {}, {}, 0, "none src 0,0 dst 0,0 size 0x0"},
      {{900, 200}, large, {}, 0, "large src 0,0 dst 0,0 size 700x80"},
      {{300, 50}, large, {}, 0, "none src 0,0 dst 0,0 size 0x0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(ChoosePicture(c.client, c.large, c.small, c.flags)), c.expected)
        << c.client.width << "x" << c.client.height << " flags " << c.flags;
}

TEST(PictureChoice, AlignmentFlagsPlaceASmallerPictureAndCropALargerOneAroundItsCentre) {
  const PictureSize picture{64, 64};
  struct Case {
    PictureSize client;
    int flags;
    const char* expected;
  } cases[] = {
      {{100, 90}, 0, "small src 0,0 dst 0,0 size 64x64"},
      {{100, 90}, kPictureAlignRight | kPictureAlignBottom, "small src 0,0 dst 36,26 size 64x64"},
      {{100, 90}, kPictureCentreHorizontally, "small src 0,0 dst 18,0 size 64x64"},
      // The small picture of the main window: centred vertically only.
      {{70, 65}, kPictureCentreVertically, "small src 0,0 dst 0,0 size 64x64"},
      {{70, 75}, kPictureCentreVertically, "small src 0,0 dst 0,5 size 64x64"},
      // Right wins over centre when both are given.
      {{100, 90}, kPictureAlignRight | kPictureCentreHorizontally,
       "small src 0,0 dst 36,0 size 64x64"},
      // Other bits have no effect.
      {{100, 90}, 0x01 | 0x04 | 0x80, "small src 0,0 dst 0,0 size 64x64"},
      // Larger than the control: cropped around the centre, whatever the
      // alignment; equal size is not moved.
      {{40, 30}, kPictureAlignRight | kPictureCentreVertically, "small src 12,17 dst 0,0 size 40x30"},
      {{64, 64}, kPictureAlignRight | kPictureAlignBottom, "small src 0,0 dst 0,0 size 64x64"},
      {{41, 64}, 0, "small src 11,0 dst 0,0 size 41x64"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(ChoosePicture(c.client, {}, picture, c.flags)), c.expected)
        << c.client.width << "x" << c.client.height << " flags " << c.flags;
}

TEST(PictureChoice, DisplayDepthChoosesTheVariant) {
  struct Case {
    int depth, high, mid, low, expected;
  } cases[] = {
      {24, 132, 232, 332, 132}, {16, 0, 232, 332, 232}, {8, 132, 232, 332, 232},
      {4, 132, 232, 332, 332},  {4, 132, 232, 0, 232},  {4, 132, 0, 0, 132},
      {24, 0, 0, 332, 332},     {24, 0, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChoosePictureVariant(c.depth, c.high, c.mid, c.low), c.expected)
        << "depth " << c.depth << " ids " << c.high << "/" << c.mid << "/" << c.low;
}

}  // namespace
