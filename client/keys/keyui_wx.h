// The key models' boxes shown as the program's message boxes.
#pragma once

#include "client/keys/keyui.h"

class KeyUiOnScreen : public KeyUi {
 public:
  int Box(const KeyBox& box) override;
};
