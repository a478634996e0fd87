// Bodies follow.
#include "agent/core/eventlog.h"
