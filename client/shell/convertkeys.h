// The start-up offer to convert the user's private keys to the PKCS #8
// body form: when it is asked, and what each answer does.
#pragma once

#include <functional>

// The answers of the prompt: "&Yes" IDOK, "No, &Later" kConvertKeysLater,
// "No, &Don't ask again" IDCANCEL.
constexpr int kConvertKeysLater = 1280;

// What the offer works on; each member must be set.
struct KeyConversionOps {
  std::function<bool()> fips_mode;        // the "FIPSMode" setting
  std::function<bool()> nothing_to_convert;
  std::function<int()> ask;               // runs the prompt, returns the answer
  std::function<bool()> convert;          // true when every key was converted
  std::function<void()> mark_converted;
};

enum class KeyConversionOutcome {
  kNotAsked,      // FIPS mode, or nothing to convert
  kConverted,     // Yes, every key converted, marked, "All keys were converted."
  kIncomplete,    // Yes, a key stayed as it was: asked again at the next start
  kLater,         // asked again at the next start
  kNeverAsk,      // marked as converted without converting
};

KeyConversionOutcome RunKeyConversionOffer(const KeyConversionOps& ops);
