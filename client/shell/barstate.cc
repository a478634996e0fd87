#include "client/shell/barstate.h"

std::string FrameStateSection(int) { return std::string(); }

std::string EncodeFrameBarState(const FrameBarState&) { return std::string(); }

bool DecodeFrameBarState(const std::string&, FrameBarState*) { return false; }

bool SaveFrameBarState(int, const FrameBarState&) { return false; }

bool LoadFrameBarState(int, FrameBarState*) { return false; }

void DeleteFrameBarStates() {}
