// Target build without the SoC's libraries at hand (this machine): every media
// call answers "not ready" so the program links; -DBOX_SOC_LIBS="<libs>" links
// the real ones and leaves this file out. Safe from any thread.
#include "platform/media_platform.h"

// The calls look at none of their arguments.
#pragma GCC diagnostic ignored "-Wunused-parameter"

#define MEDIA_PLATFORM_ABSENT(N, P, A) \
    extern "C" int32_t N P             \
    {                                  \
        return static_cast<int32_t>(MPI_ERR(MPI_ID_SYS, MPI_EN_NOT_READY)); \
    }
MEDIA_PLATFORM_CALLS(MEDIA_PLATFORM_ABSENT)
