// Chip functions that are called before they are built (their callers'
// headers declare the rest). Each logs through the shared placeholder log.
#pragma once
#include <cstdint>

#include "hdmichip/av_types.h"

int AvUapiTxMuteTmds(AvPort* pstPort, uint8_t u8Mute);

// Tests: each line prints once again.
void hdmichip_placeholders_reset();
