/*
 * Holds the fixed tables behind the frames' toolbars and status bars and answers lookups in them.
 * A frame kind selects a button table or a list of pane ids; a pane id then selects a settings
 * page or a popup menu. Command texts come from the string table, where one string carries both
 * prompt and tooltip, parted by a line break. The tables are built during static initialization,
 * so they must not be asked for from another file's static initializers.
 */
#include "client/shell/frametoolbars.h"

#include "client/res/commandids.h"
#include "client/res/resstrings.h"
#include "client/shell/framebase.h"

namespace {

// Command 0 marks the separator; -1 keeps it from naming an image, since 0 is a real one.
constexpr ToolbarButtonSpec kSep = {0, -1};

// The second number is the picture's index in the toolbar strip and must stay below
// kToolbarImageCount. A command that stands in several of the three tables has the same image in
// each, so a change here belongs in the others too.
const std::vector<ToolbarButtonSpec> kTerminal = {
    {57603, 0}, kSep,                               // Save Settings
    {57607, 20}, {34009, 21}, kSep,                 // Print, Print Preview
    {33007, 1}, {33009, 2}, kSep,                   // Connect, Disconnect
    {57634, 3}, {57637, 4}, {33042, 22}, kSep,      // Copy, Paste, Paste Selection
    {57636, 23}, kSep,                              // Find
    {57648, 5}, {33057, 6}, {33329, 26}, kSep,      // New Terminal, File Transfer, Tunnel
    {33053, 7}, kSep,                               // Settings
    {33095, 18}, {57669, 19},                       // Help Contents, context Help
};

const std::vector<ToolbarButtonSpec> kFileTransfer = {
    {57603, 0}, kSep,
    {33007, 1}, {33009, 2}, kSep,
    {57634, 3}, {57637, 4}, kSep,
    {57648, 5}, {33057, 6}, {33329, 26}, kSep,
    {33053, 7}, kSep,
    {33072, 12}, {33071, 13}, kSep,                         // Download, Upload Dialog
    {34182, 41}, kSep,                                      // Toggle Transfer View
    {59409, 14}, {59408, 15}, {59410, 16}, {59411, 17}, kSep,  // the list views
    {34090, 27}, {34091, 28}, {34092, 29}, kSep,            // Ascii, Binary, Auto Select
    {34183, 34}, kSep,                                      // Cancel Transfer
    {33095, 18}, {57669, 19},
};

const std::vector<ToolbarButtonSpec> kTunnel = {
    {57603, 0}, kSep,
    {33007, 1}, {33009, 2}, kSep,
    {57634, 3}, {57637, 4}, kSep,
    {57648, 5}, {33057, 6}, {33329, 26}, kSep,
    {33053, 7}, kSep,
    {33070, 11}, {33095, 18}, {57669, 19}, kSep,  // Refresh, help
    {33330, 24}, {33331, 25},                     // New Local, New Remote Tunnel
};

const std::vector<ToolbarButtonSpec> kNone;

// The panes of each frame kind after the message pane, by id.
const std::vector<int> kTerminalPanes = {61205, 61204, kStatusPaneIdFirewall,
                                         kStatusPaneIdProvider, kStatusPaneIdAgent, 3003, 3002};
// The order is the order on screen, and StatusPaneIndex in framebase.cc counts on it. With the
// message pane at 0, the firewall pane is at 3 here and at 2 in a tunnel frame.
const std::vector<int> kFileTransferPanes = {61205, 61206, kStatusPaneIdFirewall,
                                             kStatusPaneIdProvider, kStatusPaneIdAgent, 3002};
const std::vector<int> kTunnelPanes = {61205, kStatusPaneIdFirewall, kStatusPaneIdProvider,
                                       kStatusPaneIdAgent, 3002};

const std::vector<int>& PanesOfKind(int frame_kind) {
  static const std::vector<int> none;
  switch (frame_kind) {
    case kFrameTerminal: return kTerminalPanes;
    case kFrameFileTransfer: return kFileTransferPanes;
    case kFrameTunnel: return kTunnelPanes;
  }
  return none;
}

// The string-table text of a command, read as GetMessageString reads it:
// at most 255 characters.
std::string CommandText(int command) {
  // Separators and negative commands name no string and give an empty text.
  return command > 0 ? LoadResString(static_cast<unsigned>(command)).substr(0, 255) : "";
}

const PaneMenu kNoMenu = {"", {}};
const PaneMenu kProvidersMenu = {"Providers",
                                 {{34096, "&Status"},
                                  {34097, "&Configuration"},
                                  {0, ""},
                                  {34094, "&Enable All Providers"},
                                  {34095, "&Disable All Providers"}}};
const PaneMenu kAgentMenu = {"Agent", {{kCmdAgentOpen, "&Open..."}, {kCmdAgentKeys, "&Keys"}}};

}  // namespace

const std::vector<ToolbarButtonSpec>& DefaultToolbarButtons(int frame_kind) {
  switch (frame_kind) {
    case kFrameTerminal: return kTerminal;
    case kFrameFileTransfer: return kFileTransfer;
    case kFrameTunnel: return kTunnel;
  }
  return kNone;
}

// A text without a line break is all prompt: find gives npos and substr takes everything.
// CommandTooltip gives "" for the same text.
std::string CommandPrompt(int command) {
  std::string text = CommandText(command);
  return text.substr(0, text.find('\n'));
}

std::string CommandTooltip(int command) {
  std::string text = CommandText(command);
  size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(end + 1);
}

int KindPaneId(int logical_pane) {
  switch (logical_pane) {
    case kPaneFirewall: return kStatusPaneIdFirewall;
    case kPaneAgent: return kStatusPaneIdAgent;
    case kPaneProvider: return kStatusPaneIdProvider;
  }
  return kStatusPaneIdMessage;
}

// The first pass looks for the id itself, the second for the message pane, so a missing pane's
// text still has somewhere to go. Among equal ids the first wins.
int FindPaneById(const std::vector<int>& pane_ids, int pane_id) {
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < pane_ids.size(); ++i)
      if (pane_ids[i] == pane_id) return static_cast<int>(i);
    pane_id = kStatusPaneIdMessage;
  }
  return -1;
}

// For a tunnel frame with 7 panes this gives 0, 61205, 3129, 218, 3130, 3002, -6: the kind has
// five panes of its own, so index 6 gets its negated position. A count of zero or less gives an
// empty list.
std::vector<int> StatusPaneIdsForKind(int frame_kind, int count) {
  std::vector<int> ids(count > 0 ? count : 0, kStatusPaneIdMessage);
  const std::vector<int>& panes = PanesOfKind(frame_kind);
  // Panes beyond the kind's carry ids of their own, so that only the first
  // pane is found as the message pane.
  for (int i = 1; i < count; ++i)
    ids[i] = i - 1 < static_cast<int>(panes.size()) ? panes[i - 1] : -i;
  return ids;
}

int SettingsPageForPane(int pane_id) {
  switch (pane_id) {
    case kStatusPaneIdProvider: return 61339;  // "PKCS #11"
    case kStatusPaneIdFirewall: return 33114;  // "Firewall"
    case kStatusPaneIdAgent: return 3157;      // "Agent Keys"
  }
  return 0;
}

// The reference is to a table that lives as long as the program, so callers may keep it. Panes
// without a menu share kNoMenu, whose empty item list is the sign to show nothing.
const PaneMenu& PaneMenuForPane(int pane_id) {
  switch (pane_id) {
    case kStatusPaneIdProvider: return kProvidersMenu;
    case kStatusPaneIdAgent: return kAgentMenu;
  }
  return kNoMenu;
}
