// The host-key questions of the connection as the client's message boxes:
// the five HostKeyMessage boxes and the plain boxes of the key check.
#pragma once

#include <string>

#include "client/session/sshhostkey.h"

class MessageBoxHostKeyPrompts : public HostKeyPrompts {
 public:
  // kind 1 to 5; returns the button (OK 1, Cancel 2, Yes 6, No 7; for kind
  // 5 the combined answer of its two boxes).  An unknown kind shows nothing
  // and answers Cancel.
  int HostKeyMessage(int kind, const std::string& first, const std::string& second) override;
  void HostKeyBox(int text_id, const std::string& argument) override;
};
