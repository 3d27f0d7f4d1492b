// The engine's sample windows use the shared ring of common/ (korvane::Ring, found from this
// namespace as well).
#pragma once

#include "common/ring.h"
