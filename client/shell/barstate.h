// The stored state of a frame kind's bars: for each bar its buttons and
// whether it shows, and the panes' layout; kept in the frame kind's
// toolbar-state section of the per-user profile store, so the bars a user
// arranged come back in the next run.
#pragma once

#include <string>
#include <vector>

#include "client/shell/barbuttons.h"

struct BarStateRecord {
  std::string name;  // the bar's pane name ("Toolbar", "Profiles")
  bool visible = true;
  std::vector<BarButton> buttons;
};

struct FrameBarState {
  std::vector<BarStateRecord> bars;
  // The pane manager's own layout text ("" for none).
  std::string layout;
};

// "FrameTerminal-5.4-b34", "FrameFileTransfer-5.4-b34",
// "FrameTunnel-5.4-b34"; "" for another kind.
std::string FrameStateSection(int frame_kind);

// The record as stored, and back; Decode fails (leaving *state alone) on
// anything it does not fully understand.
std::string EncodeFrameBarState(const FrameBarState& state);
bool DecodeFrameBarState(const std::string& bytes, FrameBarState* state);

// In the profile store; Load fails when nothing (or nothing readable) is
// stored.
bool SaveFrameBarState(int frame_kind, const FrameBarState& state);
bool LoadFrameBarState(int frame_kind, FrameBarState* state);
// Deletes the three kinds' sections.
void DeleteFrameBarStates();
