// The client's one connection to the library's external-key layer: started
// at application start-up (and by the headless drivers), destroyed at exit.
// It adds the configured token providers and, last, the authentication
// agent, and tells whether the agent is running.  Everything runs on the
// event loop's thread.
#pragma once

#include <string>

#include "qsh32/crypto/sshexternalkey.h"

// Starts the layer: the enabled "PKCS #11" entries of the "Providers"
// setting, then the agent ("cadrelle").  Returns the library's result
// (callers ignore it).  A started layer is destroyed first.
int EkInitialize();
// Destroys the layer; afterwards there is no handle.
void EkDestroy();
// The layer, or NULL when there is none.
SshExternalKeys EkGetHandle();

// True while the authentication agent can be reached (its socket exists
// and its instance lock is held; nothing is connected).
bool IsAgentAvailable();
// Brings up the agent's window.
void OpenAgentGui();

// Shows a message box with an OK button and an exclamation icon (the
// application installs its own; without one the text goes to the debug
// output).  NULL restores that default.
typedef void (*EkMessageBoxProc)(const std::string& text, const std::string& caption);
void EkSetMessageBoxProc(EkMessageBoxProc proc);
