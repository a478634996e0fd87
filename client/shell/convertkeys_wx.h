// The prompt "Convert private keys to PKCS#8 format" and the start-up step
// that offers the conversion of the user's private keys.
#pragma once

#include <wx/dialog.h>

#include "client/shell/convertkeys.h"

class CDlgConvertKeys : public wxDialog {
 public:
  enum { kIdYes = 11001, kIdLater = 11002, kIdNever = 11003 };

  explicit CDlgConvertKeys(wxWindow* parent = nullptr);

  // IDOK for "&Yes", kConvertKeysLater for "No, &Later", IDCANCEL for
  // "No, &Don't ask again" and for closing the prompt.
  int ShowModal() override;
  // What the buttons do (also reachable from tests).
  void Answer(int answer);
};

// The application's start-up step: unless "FIPSMode" is on or nothing needs
// converting, asks the prompt and converts, marks or leaves the keys for
// the next start.  ask: the prompt (none: CDlgConvertKeys).
KeyConversionOutcome OfferKeyConversion(std::function<int()> ask = nullptr);
