// The agent's compiled pictures: every picture the windows use loads at its
// size, magenta becomes the mask, and an unknown id gives nothing.
#include "agent/ui/agentbitmaps_wx.h"

#include <gtest/gtest.h>
#include <wx/rawbmp.h>

#include "tests/fixtures/wx_test_app.h"

namespace {

class AgentPictures : public kvtest::WxTestSuite {};

TEST_F(AgentPictures, EveryPictureLoadsAtItsSizeWithMagentaMasked) {
  struct Case {
    int id;
    int width, height;
    bool masked;
  } cases[] = {
      {128, 24, 24, true},   {141, 24, 24, true},   {415, 400, 280, false},
      {132, 700, 80, true},  {129, 480, 56, true},  {133, 64, 64, true},
      {134, 27, 27, true},   {147, 27, 27, true},   {146, 27, 27, true},
      {265, 22, 22, true},   {266, 22, 22, true},   {264, 22, 22, true},
      {263, 22, 22, true},   {269, 22, 22, true},   {119, 22, 22, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("picture " + std::to_string(c.id));
    wxImage image = LoadAgentImage(c.id);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), c.width);
    EXPECT_EQ(image.GetHeight(), c.height);
    // The corner is transparent in every masked picture and drawn in the
    // others.
    const bool magenta_corner =
        image.GetRed(0, 0) == 255 && image.GetGreen(0, 0) == 0 && image.GetBlue(0, 0) == 255;
    EXPECT_EQ(magenta_corner, c.masked);

    wxBitmap bitmap = LoadAgentBitmap(c.id);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), wxSize(c.width, c.height));
    if (!c.masked) continue;
    ASSERT_NE(bitmap.GetMask(), nullptr);
    // The mask hides the corner and shows the middle.
    wxImage back = bitmap.GetMask()->GetBitmap().ConvertToImage();
    EXPECT_EQ(back.GetRed(0, 0), 0) << "corner not masked";
    EXPECT_NE(back.GetRed(c.width / 2, c.height / 2), 0) << "middle masked";
  }
}

TEST_F(AgentPictures, TrayIconsAreIconsAndUnknownIdsGiveNothing) {
  wxIcon locked = LoadAgentIcon(141);
  ASSERT_TRUE(locked.IsOk());
  EXPECT_EQ(locked.GetWidth(), 24);
  EXPECT_TRUE(LoadAgentIcon(128).IsOk());

  EXPECT_FALSE(LoadAgentImage(0).IsOk());
  EXPECT_FALSE(LoadAgentImage(-1).IsOk());
  EXPECT_FALSE(LoadAgentImage(4242).IsOk());
  EXPECT_FALSE(LoadAgentBitmap(4242).IsOk());
  EXPECT_FALSE(LoadAgentIcon(4242).IsOk());
}

}  // namespace
