// Fixture of the media wrapper tests: a fresh box root and stand-in, and the
// Media module's own state back to start. Test thread plus the stand-in's
// HDMI event thread.
#pragma once
#include "support/box_fixture.h"

#include "modules/Media.h"
#include "platform/media_standin.h"

#include <string>
#include <vector>

class MediaTest : public BoxRootTest {
protected:
    void SetUp() override
    {
        BoxRootTest::SetUp();
        Media_RegisterVideoOutputGetter(nullptr);
        HI_MEDIA_Venc_RegisterNotify(nullptr);
        g_snap_file = 0;
        g_enVideoFmt = 0;
        Media_Adec_AacOnceReset();
    }
    // Names of the platform calls made so far, in order.
    static std::vector<std::string> calls() { return standin_call_names(); }
};
