// Bodies follow.
#include "agent/core/agentsettings.h"
