// The client's agent connection.
#include "client/session/sshagent.h"
