// The placeholders of the chip functions that are not built yet (their
// callers' headers declare them). Each logs through the shared placeholder
// log.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

// Tests: each line prints once again.
void hdmichip_placeholders_reset();
