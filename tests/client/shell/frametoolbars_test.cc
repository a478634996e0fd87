// The frames' bar tables: default buttons with their images in order, and
// what the status bar's icon panes are and do.
#include "client/shell/frametoolbars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/res/resstrings.h"
#include "client/shell/framebase.h"

namespace {

// A command of 0 marks a separator in the button tables. The number of buttons is therefore the
// table's size less this count.
int Separators(const std::vector<ToolbarButtonSpec>& b) {
  return static_cast<int>(std::count_if(b.begin(), b.end(), [](auto s) { return s.command == 0; }));
}

TEST(FrameToolbarDefaults, ButtonsSeparatorsAndImagesPerKind) {
  struct Case {
    // The counts add up to the table's length: a terminal bar has 15 + 7 = 22 entries.
    int kind;
    int buttons, separators;
    int first, last;
  } cases[] = {
      {kFrameTerminal, 15, 7, 57603, 57669},
      {kFrameFileTransfer, 22, 10, 57603, 57669},
      {kFrameTunnel, 14, 6, 57603, 33331},
  };
  for (const Case& c : cases) {
    const auto& b = DefaultToolbarButtons(c.kind);
    EXPECT_EQ(c.separators, Separators(b)) << c.kind;
    EXPECT_EQ(c.buttons, static_cast<int>(b.size()) - Separators(b)) << c.kind;
    EXPECT_EQ(c.first, b.front().command);
    EXPECT_EQ(c.last, b.back().command);
    for (size_t i = 1; i < b.size(); ++i)  // never two separators together
      EXPECT_FALSE(b[i].command == 0 && b[i - 1].command == 0) << c.kind << " at " << i;
    // Separators are left out of the range check because they carry image -1, which would fail the
    // lower bound.
    for (const auto& s : b) {
      if (s.command != 0) {
        EXPECT_GE(s.image, 0);
        EXPECT_LT(s.image, kToolbarImageCount);
      }
    }
  }
  // A number that is no frame kind gives an empty table, so a caller may loop over the result
  // without checking the kind first.
  EXPECT_TRUE(DefaultToolbarButtons(7).empty());
}

TEST(FrameToolbarDefaults, TerminalOrderWithImages) {
  std::vector<std::pair<int, int>> got;
  // Command and image are put into pairs so that the whole order is compared at once. A button
  // moved, added or given another picture fails here even when the counts above still hold.
  for (const auto& s : DefaultToolbarButtons(kFrameTerminal)) got.push_back({s.command, s.image});
  std::vector<std::pair<int, int>> expected = {
      {57603, 0}, {0, -1}, {57607, 20}, {34009, 21}, {0, -1}, {33007, 1}, {33009, 2},
      {0, -1}, {57634, 3}, {57637, 4}, {33042, 22}, {0, -1}, {57636, 23}, {0, -1},
      {57648, 5}, {33057, 6}, {33329, 26}, {0, -1}, {33053, 7}, {0, -1}, {33095, 18},
      {57669, 19}};
  EXPECT_EQ(expected, got);
}

TEST(IconStatusPanes, KindPanesFoundByIdAndMessagePaneOtherwise) {
  std::vector<int> terminal = StatusPaneIdsForKind(kFrameTerminal, 8);
  // The lookup has two steps: the kind gives a pane id, and the id's position in this frame's list
  // gives the index. The same ids thus serve the terminal list and the shorter tunnel list below.
  EXPECT_EQ(3, FindPaneById(terminal, KindPaneId(kPaneFirewall)));
  EXPECT_EQ(5, FindPaneById(terminal, KindPaneId(kPaneAgent)));
  EXPECT_EQ(4, FindPaneById(terminal, KindPaneId(kPaneProvider)));
  // Kinds without an icon pane lead to the message pane at index 0, not to an error.
  EXPECT_EQ(0, FindPaneById(terminal, KindPaneId(1)));
  EXPECT_EQ(0, FindPaneById(terminal, KindPaneId(0)));

  std::vector<int> tunnel = StatusPaneIdsForKind(kFrameTunnel, 6);
  EXPECT_EQ(2, FindPaneById(tunnel, KindPaneId(kPaneFirewall)));
  EXPECT_EQ(4, FindPaneById(tunnel, KindPaneId(kPaneAgent)));
  EXPECT_EQ(3, FindPaneById(tunnel, KindPaneId(kPaneProvider)));

  // A bar too short for the icon panes falls back on the message pane.
  std::vector<int> short_bar = StatusPaneIdsForKind(kFrameTerminal, 2);
  EXPECT_EQ(0, FindPaneById(short_bar, kStatusPaneIdAgent));
  // An empty list has no message pane to fall back on, so this is the one case here that gives -1.
  // Code that indexes panes with the result has to allow for it.
  EXPECT_EQ(-1, FindPaneById({}, kStatusPaneIdAgent));
}

TEST(IconStatusPanes, DoubleClickPagesAndRightClickMenus) {
  EXPECT_EQ(61339, SettingsPageForPane(kStatusPaneIdProvider));
  EXPECT_EQ(33114, SettingsPageForPane(kStatusPaneIdFirewall));
  EXPECT_EQ(3157, SettingsPageForPane(kStatusPaneIdAgent));
  // Page 0 means that the pane has no settings page; an id that belongs to no pane gives the same.
  EXPECT_EQ(0, SettingsPageForPane(kStatusPaneIdMessage));
  EXPECT_EQ(0, SettingsPageForPane(-1));

  const PaneMenu& providers = PaneMenuForPane(kStatusPaneIdProvider);
  EXPECT_STREQ("Providers", providers.title);
  std::vector<int> commands;
  for (const auto& item : providers.items) commands.push_back(item.command);
  // The 0 between the two pairs of commands is a separator, as in the button tables.
  EXPECT_EQ((std::vector<int>{34096, 34097, 0, 34094, 34095}), commands);
  const PaneMenu& agent = PaneMenuForPane(kStatusPaneIdAgent);
  EXPECT_STREQ("Agent", agent.title);
  ASSERT_EQ(2u, agent.items.size());
  EXPECT_STREQ("&Open...", agent.items[0].text);
  EXPECT_EQ(34224, agent.items[1].command);
  // Panes without a menu still give a PaneMenu, one with no items, so callers test for emptiness.
  EXPECT_TRUE(PaneMenuForPane(kStatusPaneIdFirewall).items.empty());
  EXPECT_TRUE(PaneMenuForPane(kStatusPaneIdMessage).items.empty());
}

TEST(FrameToolbarDefaults, EveryButtonHasAPromptAndATooltip) {
  for (int kind : {kFrameTerminal, kFrameFileTransfer, kFrameTunnel}) {
    for (const ToolbarButtonSpec& b : DefaultToolbarButtons(kind)) {
      if (b.command == 0) continue;
      std::string prompt = CommandPrompt(b.command);
      std::string tooltip = CommandTooltip(b.command);
      EXPECT_FALSE(prompt.empty()) << b.command;
      // Prompt and tooltip are two halves of one string, divided at its line break. A break left
      // in the prompt would mean the string was not divided there.
      EXPECT_EQ(prompt.find('\n'), std::string::npos) << b.command;
      EXPECT_FALSE(tooltip.empty()) << b.command;
      EXPECT_NE(prompt, tooltip) << b.command;
    }
  }
}

TEST(FrameToolbarDefaults, PromptIsTheTextBeforeTheLineBreakAndTooltipTheRest) {
  struct Case {
    int id;
    const char* prompt;
    const char* tooltip;
  } cases[] = {
      {33007, "Connect to a remote host", "Connect"},
      {33211, "Not connected - Press Enter/Space to connect", ""},  // no tooltip part
      {7, "", ""},                                                 // no string
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandPrompt(c.id), c.prompt) << c.id;
    EXPECT_EQ(CommandTooltip(c.id), c.tooltip) << c.id;
  }
}

TEST(IconStatusPanes, EachPaneIsNamedByTheStringWhoseBlankTextSizesIt) {
  struct Case {
    int kind;
    std::vector<int> ids;
  } cases[] = {
      {kFrameTerminal, {0, 61205, 61204, 3129, 218, 3130, 3003, 3002}},
      {kFrameFileTransfer, {0, 61205, 61206, 3129, 218, 3130, 3002}},
      {kFrameTunnel, {0, 61205, 3129, 218, 3130, 3002}},
  };
  for (const Case& c : cases) {
    // The pane count passed in is the length of the expected list, so a new pane in a row changes
    // the request too.
    std::vector<int> ids = StatusPaneIdsForKind(c.kind, static_cast<int>(c.ids.size()));
    EXPECT_EQ(ids, c.ids) << c.kind;
    // Starts at 1 because the message pane has id 0 and no string to size it.
    for (size_t i = 1; i < ids.size(); ++i) {
      std::string blank = LoadResString(static_cast<unsigned>(ids[i]));
      EXPECT_FALSE(blank.empty()) << ids[i];
      // Finding no character other than a blank, in a text that is not empty, shows that it
      // consists of blanks alone.
      EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << ids[i];
    }
  }
}

}  // namespace
