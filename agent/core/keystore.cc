// Bodies follow.
#include "agent/core/keystore.h"
