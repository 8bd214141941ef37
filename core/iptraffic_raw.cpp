#include "core/iptraffic_raw.h"

// Registered during static initialisation, before either program's entry
// point runs.
REGISTER_UNASSIGNED(iptraffic_raw);
