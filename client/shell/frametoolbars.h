// The frames' bars without their windows: the default buttons of the three
// main toolbars with the image each command takes from the toolbar strip,
// the commands' prompts and tooltips, the status panes of each frame kind,
// and what the status bar's icon panes do on a double-click or right-click.
#pragma once

#include <string>
#include <vector>

// One default button; command 0 is a separator.
struct ToolbarButtonSpec {
  int command;
  int image;
};

// The toolbar strip holds this many images of 16 x 15 pixels.
constexpr int kToolbarImageCount = 46;
constexpr int kToolbarImageWidth = 16;
constexpr int kToolbarImageHeight = 15;

// The default buttons of a frame kind's main toolbar (kFrameTerminal,
// kFrameFileTransfer, kFrameTunnel), in order; empty for another kind.
const std::vector<ToolbarButtonSpec>& DefaultToolbarButtons(int frame_kind);

// A command's status-bar prompt: its string-table text up to the first line
// break ("" when the table has none).
std::string CommandPrompt(int command);
// A command's tooltip: its string-table text after the first line break
// ("" when there is none).
std::string CommandTooltip(int command);

// Ids of the status bar's panes.
enum : int {
  kStatusPaneIdMessage = 0,
  kStatusPaneIdFirewall = 3129,
  kStatusPaneIdAgent = 3130,
  kStatusPaneIdProvider = 218,
};
// The pane id that shows a logical pane (3 firewall, 4 agent, 5 PKCS #11);
// the message pane's id for anything else.
int KindPaneId(int logical_pane);
// The index of the pane with the id among pane_ids, or of the message pane
// when no pane has it; -1 when neither is there.
int FindPaneById(const std::vector<int>& pane_ids, int pane_id);
// The pane ids of a frame kind's status bar of `count` panes, in pane
// order: the message pane's 0 first, then the ids of the kind's panes; a
// pane beyond the kind's gets an id of its own that names no string.  The
// id also names the string whose blank text sizes the pane.
std::vector<int> StatusPaneIdsForKind(int frame_kind, int count);

// The settings page (its title string id) a double-click on the pane
// opens; 0 for a pane that does nothing.
int SettingsPageForPane(int pane_id);

struct PaneMenuItem {
  int command;  // 0: separator
  const char* text;
};
struct PaneMenu {
  const char* title;  // "" for a pane without a menu
  std::vector<PaneMenuItem> items;
};
// The popup a right-click on the pane shows (empty for the other panes).
const PaneMenu& PaneMenuForPane(int pane_id);
