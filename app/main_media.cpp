// Output formats of the media pipeline: the configured code to the output
// timing. Pure: any thread.
#include "app/main_media.h"

#include <cstdio>

uint32_t Main_OUTPUT_SCALE_MEDIA_MAP(uint32_t u32Videoformat)
{
    // Timing index per code 1..19.
    static const uint32_t au32Timing[20] = {12, 12, 11, 6, 5, 4, 8, 7, 13, 14, 15, 16, 17, 21, 18, 19, 20, 24, 22, 25};
    switch (u32Videoformat) {
    case 1: printf("SCALE_VO_OUTPUT_1080P60\n"); break;
    case 2: printf("SCALE_VO_OUTPUT_1080P50\n"); break;
    case 6: printf("SCALE_VO_OUTPUT_720P60\n"); break;
    case 7: printf("SCALE_VO_OUTPUT_720P50\n"); break;
    default:
        if (u32Videoformat == 0 || u32Videoformat >= 20) {
            printf("default\n");
            return 12;
        }
        break;
    }
    return au32Timing[u32Videoformat];
}
