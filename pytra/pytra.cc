// Crypto module calls over the library crypto.
#include "pytra/pytra.h"
