// The token options of kv_connect_driver (driver_tokens.h).
#include "tests/tools/driver_tokens.h"

#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <vector>

#include "client/session/externalkeys.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingscatalogue.h"
#include "qsh32/core/sshwipe.h"
#include "qsh32/crypto/sshpkcs11.h"
#include "tests/tools/driver_script.h"

namespace kvdriver {

namespace {

// Collects the token options into file-wide variables and later turns them into live setup.
// TakeTokenOption fills the variables, so it has to see the options before PrepareTokens hands the
// providers, the poll interval and the callbacks to the layers that use them. After that PinPrompt
// uses up the queued PINs, first given first, and OnEvent prints each event it is handed.
// FinishTokens takes the callbacks out again and wipes the PINs that were not asked for.
struct ProviderEntry {
  std::string type, init_string;
  bool enabled = true;
};

std::vector<ProviderEntry> g_providers;
std::deque<std::string> g_pins;
int g_again = 0;
double g_again_pause = 0;
// -1 stands for no option given, and PrepareTokens then leaves the interval alone. A given value
// is at least 1, as zero is refused.
long g_poll_ms = -1;

bool PinPrompt(const std::string& provider_label, const std::string& prompt, std::string* pin) {
  const bool had = !g_pins.empty();
  if (had) {
    *pin = g_pins.front();
    // pop_front frees the string without clearing it, so the PIN is overwritten first.
    ssh_wipe_string(&g_pins.front());
    g_pins.pop_front();
  }
  Print("PROMPT pin " + Flat(provider_label) + " | " + Flat(prompt) + " -> " +
        (had ? "***" : "cancel"));
  return had;
}

void OnEvent(int event, const std::string& provider_text, const std::string& key_path) {
  Print("EK " + std::to_string(event) + " | " + Flat(provider_text) + " | " + Flat(key_path));
}

// A whole non-negative number.
bool Number(const std::string& text, long* out) {
  // At most nine digits: 999999999 fits a 32-bit long and the int that --again is cast to, so atol
  // cannot overflow.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = atol(text.c_str());
  return true;
}

}  // namespace

TokenOption TakeTokenOption(const std::string& name, const std::string& value) {
  long n = 0;
  if (name == "--provider") {
    // The fields as the settings read them: type, initialization string and
    // the enabled flag, separated by "=".
    ProviderEntry e;
    std::string flag;
    if (!GetListField(0, value, &e.type, '=') || !GetListField(1, value, &e.init_string, '=') ||
        !GetListField(2, value, &flag, '=') || flag.empty()) {
      fprintf(stderr, "bad provider entry %s (TYPE=INIT=1|0)\n", value.c_str());
      return TokenOption::kBad;
    }
    // Only an exact "0" disables: "T=I=0" gives false, while "T=I=no" gives true.
    e.enabled = flag != "0";
    g_providers.push_back(e);
  } else if (name == "--pin") {
    g_pins.push_back(value);
  } else if (name == "--again") {
    if (!Number(value, &n)) {
      fprintf(stderr, "bad --again %s\n", value.c_str());
      return TokenOption::kBad;
    }
    g_again = static_cast<int>(n);
  } else if (name == "--again-pause") {
    char* end = nullptr;
    g_again_pause = strtod(value.c_str(), &end);
    // Both tests on end are needed: "abc" leaves it at the start of the text, "2s" leaves it on
    // the "s".
    if (end == value.c_str() || *end != '\0' || g_again_pause < 0) {
      fprintf(stderr, "bad --again-pause %s\n", value.c_str());
      return TokenOption::kBad;
    }
  } else if (name == "--ek-poll-ms") {
    if (!Number(value, &n) || n == 0) {
      fprintf(stderr, "bad --ek-poll-ms %s\n", value.c_str());
      return TokenOption::kBad;
    }
    g_poll_ms = n;
  } else {
    return TokenOption::kNotMine;
  }
  return TokenOption::kTaken;
}

void PrepareTokens() {
  if (!g_providers.empty()) {
    if (GetSettings() == nullptr) InitDefaultSettings();
    for (const ProviderEntry& e : g_providers)
      AddProvider(e.type.c_str(), e.init_string.c_str(), e.enabled);
  }
  if (g_poll_ms > 0) ssh_pkcs11_set_poll_interval_ms(static_cast<unsigned int>(g_poll_ms));
  EkSetPinPromptProc(PinPrompt);
  EkSetEventObserverForTesting(OnEvent);
}

void FinishTokens() {
  // The callbacks go first, so that no prompt is sent to PinPrompt while its queue is being wiped.
  EkSetEventObserverForTesting(nullptr);
  EkSetPinPromptProc(nullptr);
  for (std::string& pin : g_pins) ssh_wipe_string(&pin);
  g_pins.clear();
}

int AgainCount() { return g_again; }
double AgainPause() { return g_again_pause; }

}  // namespace kvdriver
