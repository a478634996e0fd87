// The stored bar state: the record's round trip, the decoder's refusals,
// the frame kinds' sections and the record in the registry profile store.
#include "client/shell/barstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/shell/windowlayout.h"
#include "platform/registry.h"
#include "qsh32/util/sshprofile.h"
#include "tests/fixtures/test_sshd.h"

namespace {

BarButton Command(int command, int image) {
  BarButton b;
  b.command = command;
  b.image = image;
  return b;
}

BarButton Separator() {
  BarButton b;
  b.kind = BarButtonKind::kSeparator;
  return b;
}

// A state with every kind of button and texts that look like the record's
// own punctuation.
FrameBarState SampleState() {
  FrameBarState state;
  BarStateRecord toolbar;
  toolbar.name = "Toolbar";
  toolbar.buttons = {Command(57603, 0), Separator(), Command(57634, 3)};
  BarStateRecord profiles;
  profiles.name = "Profiles";
  profiles.visible = false;
  BarButton quick = Command(34071, kUserImageQuickConnect);
  quick.user_image = true;
  quick.show_label = true;
  quick.label = "Quick Connect";
  profiles.buttons = {quick, ProfileMenuButton("Profiles", ""),
                      ProfileButton("work/server1", "work.server1.ssh"),
                      ProfileMenuButton("a;b:3:", "a;b:3:"), ProfileButton("", "")};
  // The label imitates a length prefix and a field end and finishes with a two-byte UTF-8
  // character. A reader that searched for punctuation instead of going by the stored length would
  // split it.
  profiles.buttons.back().label = "12:x;\xc3\xa4";
  state.bars = {toolbar, profiles};
  state.layout = "layout2|name=Toolbar;caption=Toolbar;dir=1;layer=10;row=0;pos=0|";
  return state;
}

void ExpectSame(const FrameBarState& want, const FrameBarState& got) {
  EXPECT_EQ(want.layout, got.layout);
  // The loop indexes both lists, so unequal sizes must end the helper here. The assertion returns
  // from this function, not from the test that called it.
  ASSERT_EQ(want.bars.size(), got.bars.size());
  for (size_t i = 0; i < want.bars.size(); ++i) {
    EXPECT_EQ(want.bars[i].name, got.bars[i].name);
    EXPECT_EQ(want.bars[i].visible, got.bars[i].visible);
    EXPECT_EQ(want.bars[i].buttons, got.bars[i].buttons) << want.bars[i].name;
  }
}

TEST(BarStateRecord, EveryButtonComesBackWithItsPathLabelAndVisibility) {
  for (const FrameBarState& state : {SampleState(), FrameBarState()}) {
    std::string bytes = EncodeFrameBarState(state);
    // The record is kept as a string value in the profile store, where a NUL would end it early.
    EXPECT_EQ(std::string::npos, bytes.find('\0'));
    FrameBarState decoded;
    ASSERT_TRUE(DecodeFrameBarState(bytes, &decoded)) << bytes;
    ExpectSame(state, decoded);
    EXPECT_EQ(bytes, EncodeFrameBarState(decoded));
  }
}

TEST(BarStateRecord, EveryCutOfARecordIsRefused) {
  std::string bytes = EncodeFrameBarState(SampleState());
  // n stops one short of the full length, because the whole record is valid. Each shorter prefix,
  // the empty one included, must fail even where the cut falls between two fields.
  for (size_t n = 0; n < bytes.size(); ++n) {
    FrameBarState state;
    state.layout = "untouched";
    EXPECT_FALSE(DecodeFrameBarState(bytes.substr(0, n), &state)) << n;
    EXPECT_EQ("untouched", state.layout) << "a refusal leaves the state alone";
    EXPECT_TRUE(state.bars.empty());
  }
}

TEST(BarStateRecord, DamagedRecordsAreRefused) {
  // A valid record with one bar of one button, then variants of it.
  const std::string good = "kvbars1;1;7:Toolbar1;1;0;57603;0;0;0;0:0:0:";
  // A null state asks for the check alone. The record reads: tag, one bar, a name of 7 bytes,
  // visible 1, one button of kind 0 with command 57603, image 0, two flags and two empty texts,
  // and last the empty layout. The name has no end mark, so in 7:Toolbar1; the 1 is already the
  // visibility.
  ASSERT_TRUE(DecodeFrameBarState(good, nullptr));
  struct Case {
    const char* what;
    std::string bytes;
  };
  // A wrong length shifts what follows: with 8 the name swallows the visibility digit and the next
  // field begins with a semicolon; with 6 it begins with an r. Numbers have one spelling, so 01
  // and -0 are refused as well.
  const Case cases[] = {
      {"other tag", "kvbars2;1;7:Toolbar1;1;0;57603;0;0;0;0:0:0:"},
      {"no tag", "1;7:Toolbar1;1;0;57603;0;0;0;0:0:0:"},
      {"unknown kind", "kvbars1;1;7:Toolbar1;1;4;57603;0;0;0;0:0:0:"},
      {"negative kind", "kvbars1;1;7:Toolbar1;1;-1;57603;0;0;0;0:0:0:"},
      {"name longer than said", "kvbars1;1;8:Toolbar1;1;0;57603;0;0;0;0:0:0:"},
      {"name shorter than said", "kvbars1;1;6:Toolbar1;1;0;57603;0;0;0;0:0:0:"},
      {"length past the end", "kvbars1;1;7:Toolbar1;1;0;57603;0;0;0;0:0:99:"},
      {"more bars than stored", "kvbars1;2;7:Toolbar1;1;0;57603;0;0;0;0:0:0:"},
      {"more buttons than stored", "kvbars1;1;7:Toolbar1;2;0;57603;0;0;0;0:0:0:"},
      {"trailing bytes", good + "x"},
      {"flag other than 0 or 1", "kvbars1;1;7:Toolbar2;1;0;57603;0;0;0;0:0:0:"},
      {"leading zero", "kvbars1;01;7:Toolbar1;1;0;57603;0;0;0;0:0:0:"},
      {"minus zero", "kvbars1;1;7:Toolbar1;1;0;-0;0;0;0;0:0:0:"},
      {"command out of range", "kvbars1;1;7:Toolbar1;1;0;65536;0;0;0;0:0:0:"},
      {"too many bars", "kvbars1;17;"},
      {"too many buttons", "kvbars1;1;7:Toolbar1;1001;"},
      {"huge number", "kvbars1;1;7:Toolbar1;1;0;99999999999;0;0;0;0:0:0:"},
      {"missing terminator", "kvbars1;1;7:Toolbar1;1;0;57603"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    FrameBarState state;
    EXPECT_FALSE(DecodeFrameBarState(c.bytes, &state)) << c.what;
    EXPECT_TRUE(state.bars.empty()) << c.what;
  }
}

// An unknown kind gives an empty section name, so callers have to read the empty string as no
// section.
TEST(BarStateSections, EachFrameKindHasItsVersionedSection) {
  EXPECT_EQ("FrameTerminal-5.4-b34", FrameStateSection(kFrameTerminal));
  EXPECT_EQ("FrameFileTransfer-5.4-b34", FrameStateSection(kFrameFileTransfer));
  EXPECT_EQ("FrameTunnel-5.4-b34", FrameStateSection(kFrameTunnel));
  EXPECT_EQ("", FrameStateSection(3));
  EXPECT_EQ("", FrameStateSection(-1));
}

class BarStateStore : public ::testing::Test {
 protected:
  // The registry root has to point into the temporary folder before the profile store opens, or
  // the tests would work on the user's own. dir_ is a member, so it exists before this body runs
  // and goes after the destructor's body has closed the store.
  BarStateStore() {
    platform::SetRegistryRoot(dir_.file("registry"));
    EXPECT_TRUE(ProfileInitialize(1, PROFILE_HKEY_CURRENT_USER, "Software\\Kelvarin\\Test\\", 1));
  }
  ~BarStateStore() override {
    ProfileUninitialize();
    platform::SetRegistryRoot("");
  }
  kvtest::TempDir dir_;
};

TEST_F(BarStateStore, EachKindKeepsItsOwnRecordUntilTheSectionsAreDeleted) {
  FrameBarState nothing;
  EXPECT_FALSE(LoadFrameBarState(kFrameTerminal, &nothing));
  FrameBarState terminal = SampleState();
  FrameBarState tunnel;
  tunnel.layout = "tunnel";
  ASSERT_TRUE(SaveFrameBarState(kFrameTerminal, terminal));
  ASSERT_TRUE(SaveFrameBarState(kFrameTunnel, tunnel));
  EXPECT_FALSE(SaveFrameBarState(7, tunnel)) << "a kind without a section";

  FrameBarState loaded;
  ASSERT_TRUE(LoadFrameBarState(kFrameTerminal, &loaded));
  ExpectSame(terminal, loaded);
  // loaded still holds the terminal's two bars here. The tunnel state has none, so the comparison
  // also shows that loading replaces the bars instead of adding to them.
  ASSERT_TRUE(LoadFrameBarState(kFrameTunnel, &loaded));
  ExpectSame(tunnel, loaded);
  EXPECT_FALSE(LoadFrameBarState(kFrameFileTransfer, &loaded));

  DeleteFrameBarStates();
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel}) {
    EXPECT_FALSE(LoadFrameBarState(kind, &loaded)) << kind;
    size_t length = 0;
    // With no buffer this asks just whether the value is there, so a record that is present but
    // does not decode could not pass for a deleted one.
    EXPECT_FALSE(ProfileGetString(FrameStateSection(kind).c_str(), "Bars", nullptr, 0, &length));
  }
}

TEST_F(BarStateStore, ARecordThatDoesNotDecodeIsNotLoaded) {
  // Written directly, since SaveFrameBarState would store a whole record: the name is announced
  // with 7 bytes and has 4.
  ASSERT_TRUE(ProfileSetString("FrameTerminal-5.4-b34", "Bars", "kvbars1;1;7:Tool"));
  FrameBarState state;
  state.layout = "defaults";
  EXPECT_FALSE(LoadFrameBarState(kFrameTerminal, &state));
  EXPECT_EQ("defaults", state.layout);
}

TEST_F(BarStateStore, ALabelWithANulIsNotStoredCutShort) {
  FrameBarState state;
  BarStateRecord bar;
  bar.name = "Profiles";
  // The length 3 is given because a plain literal would end at the NUL and leave the label a.
  bar.buttons = {ProfileButton(std::string("a\0b", 3), "a.ssh")};
  state.bars = {bar};
  EXPECT_FALSE(SaveFrameBarState(kFrameTerminal, state));
  FrameBarState loaded;
  EXPECT_FALSE(LoadFrameBarState(kFrameTerminal, &loaded));
}

}  // namespace
