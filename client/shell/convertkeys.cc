/*
 * Decides through the supplied callbacks whether to offer the key conversion, and marks the keys
 * as done only after a full conversion or a refusal.
 */
#include "client/shell/convertkeys.h"

#include "wxcommon/messagebox.h"

KeyConversionOutcome RunKeyConversionOffer(const KeyConversionOps& ops) {
  // In FIPS mode the second callback is not even called.
  if (ops.fips_mode() || ops.nothing_to_convert()) return KeyConversionOutcome::kNotAsked;
  switch (ops.ask()) {
    case IDOK:
      if (!ops.convert()) return KeyConversionOutcome::kIncomplete;
      ops.mark_converted();
      ShowMessageBoxById(3223, 0, MB_OK, MB_ICONEXCLAMATION, 1);
      return KeyConversionOutcome::kConverted;
    case kConvertKeysLater:
      return KeyConversionOutcome::kLater;
    default:
      // "Don't ask again" and closing the prompt.
      ops.mark_converted();
      return KeyConversionOutcome::kNeverAsk;
  }
}
