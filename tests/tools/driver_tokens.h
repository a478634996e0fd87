// Token options of kv_connect_driver: token providers, the answers of the
// Enter PIN prompt, several logins in one process and the provider's poll
// interval.
//   --provider ENTRY     a "Providers" entry, "PKCS #11=dll(PATH) slots(0) =1"
//                        (repeatable, in order), added before the external
//                        keys start
//   --pin TEXT           answer of the next PIN prompt (none left: Cancel)
//   --again N            N more logins after the first, in the same process
//                        (the external keys stay up between them)
//   --again-pause S      seconds between two logins (the event loop runs,
//                        so token events come meanwhile); default 0
//   --ek-poll-ms N       how often the token providers look at their slots
// Lines printed:
//   PROMPT pin <provider label> | <prompt> -> ***|cancel   (never the PIN)
//   EK <event> | <provider text> | <key path>               every layer event
//   RUN <k>                       before login k (0, 1, ...) when --again
//   RESULT <k> <status>           its exit status (as EXIT gives it)
#pragma once

#include <string>

namespace kvdriver {

enum class TokenOption { kTaken, kNotMine, kBad };
// Takes one token option and its value; kBad has printed why.
TokenOption TakeTokenOption(const std::string& name, const std::string& value);

// Before EkInitialize: the providers into the global settings (created
// when there are none), the poll interval, the PIN prompt and the event
// observer.
void PrepareTokens();
// After EkDestroy: the PIN answers left are wiped.
void FinishTokens();

int AgainCount();
double AgainPause();

}  // namespace kvdriver
