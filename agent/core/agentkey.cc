// Agent key pairs and key files.
#include "agent/core/agentkey.h"
