// The 240x240 snapshot against the stand-in's encoder: taking a picture,
// time-out and busy recovery, and the file swap of "/tmp/snap.jpg" (whole or
// not at all). Test thread, a reader thread, and a forked child.
#include "media_fixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_notified{0};

// Stands in for the application's notification: HI_Media_VENC_SnapProcess hands it the picture and
// it passes the save's result back. The count goes up first, so a failed save is counted as well.
int save_notify(int, MpiVencStream* s)
{
    ++g_notified;
    return HI_Media_Save_SnapShot(s);
}

class SnapTest : public MediaTest {
protected:
    void SetUp() override
    {
        // The base SetUp removes any notification and zeroes g_snap_file, so the channel and
        // save_notify are set up after it.
        MediaTest::SetUp();
        g_notified = 0;
        ASSERT_EQ(HI_Media_VEnc_CreateChn(0), 0);
        HI_MEDIA_Venc_RegisterNotify(save_notify);
    }
};

TEST_F(SnapTest, EncoderChannelAttributes)
{
    StandinVencChn v = standin_venc(0);
    EXPECT_EQ(v.stAttr.enType, MPI_PT_JPEG);
    EXPECT_EQ(v.stAttr.u32MaxPicWidth, 240u);
    EXPECT_EQ(v.stAttr.u32PicHeight, 240u);
    // 115200 is 240 * 240 * 2.
    EXPECT_EQ(v.stAttr.u32BufSize, 115200u);
    EXPECT_EQ(v.stAttr.bByFrame, 1u);
    EXPECT_FALSE(v.bReceiving) << "reception starts with each snapshot";
    StdoutCapture out;
    // A channel that exists is refused and not replaced. The cast is there because the wrapper
    // returns a signed value while the error code has its top bit set.
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_VEnc_CreateChn(0)), MPI_ERR(MPI_ID_VENC, MPI_EN_EXIST));
    EXPECT_EQ(out.text(), "HI_MPI_VENC_CreateChn [0] faild with 0xa0088004!\n");
}

TEST_F(SnapTest, PacketsWithOffsetsLandByteExact)
{
    writeFile("/tmp/snap.jpg", "old");
    // The number after the bytes is the offset where the data start. Offset 2 of the first packet
    // leaves FF D8 01 02, offset 1 of the second leaves 03 04 FF D9, eight bytes in the file.
    standin_venc_push(0, {{{0xEE, 0xEE, 0xFF, 0xD8, 1, 2}, 2}, {{0xEE, 3, 4, 0xFF, 0xD9}, 1}});
    ASSERT_EQ(HI_Media_VENC_SnapProcess(0), 0);
    EXPECT_EQ(readFile("/tmp/snap.jpg"), std::string("\xFF\xD8\x01\x02\x03\x04\xFF\xD9", 8));
    EXPECT_EQ(g_snap_file, 1);
    EXPECT_EQ(g_notified, 1);
    // The picture is built in this temporary file and then takes the name snap.jpg, so none is
    // left over after a good save.
    EXPECT_FALSE(exists("/tmp/snaptmp.jpg"));
    StandinVencChn v = standin_venc(0);
    EXPECT_FALSE(v.bReceiving);
    EXPECT_FALSE(v.bHeld) << "released";
    // Reception is stopped last, after the picture has gone back to the encoder.
    EXPECT_EQ(calls().back(), "HI_MPI_VENC_StopRecvPic");
}

// Three snapshots in a row that depend on each other: the time-out leaves the encoder receiving,
// that makes the second start busy, and the second call's recovery lets the third succeed.
TEST_F(SnapTest, TimeOutThenBusyThenSuccess)
{
    {
        StdoutCapture out;
        EXPECT_EQ(HI_Media_VENC_SnapProcess(0), -1);  // nothing comes: 2 s
        EXPECT_EQ(out.text(), "snap time out!\n");
    }
    EXPECT_TRUE(standin_venc(0).bReceiving) << "left receiving";
    standin_calls_clear();
    {
        StdoutCapture out;
        EXPECT_EQ(HI_Media_VENC_SnapProcess(0), -1);
        EXPECT_EQ(out.text(), "HI_MPI_VENC_StartRecvPic faild with0xa0088009!\n");
    }
    // On busy the call stops and resets the channel but does not try again itself; it returns -1
    // and leaves the new attempt to the caller.
    EXPECT_EQ(calls(), (std::vector<std::string>{"HI_MPI_VENC_StartRecvPicEx", "HI_MPI_VENC_StopRecvPic",
                                                 "HI_MPI_VENC_ResetChn"}));
    standin_venc_canned(true);
    ASSERT_EQ(HI_Media_VENC_SnapProcess(0), 0);
    std::string jpeg = readFile("/tmp/snap.jpg");
    EXPECT_EQ(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), standin_canned_jpeg());
    EXPECT_EQ(g_snap_file, 1);
}

// The calling thread's stop check, asked while the picture is awaited: the
// wait ends at its first yes, reception left on as after a time-out.
std::atomic<int> g_cancelAsks{0};
// Says no twice and yes from the third ask on.
bool cancel_on_third_ask() { return ++g_cancelAsks >= 3; }

TEST_F(SnapTest, TheThreadsStopEndsTheWait)
{
    g_cancelAsks = 0;
    HI_Media_VENC_SetSnapCancel(cancel_on_third_ask);
    StdoutCapture out;
    EXPECT_EQ(HI_Media_VENC_SnapProcess(0), -1);
    // Taken off again so that the check does not cut short a later snapshot on this thread.
    HI_Media_VENC_SetSnapCancel(nullptr);
    EXPECT_EQ(out.text(), "snap stopped!\n");
    // Exactly three: after the first yes the check is not asked again.
    EXPECT_EQ(g_cancelAsks, 3);
    EXPECT_TRUE(standin_venc(0).bReceiving);
}

// A return of 0 does not prove that a picture was saved. An empty one also gives 0, with no
// notification and g_snap_file still 0.
TEST_F(SnapTest, EmptyPictureKeepsReceptionOn)
{
    standin_venc_push(0, {});
    StdoutCapture out;
    EXPECT_EQ(HI_Media_VENC_SnapProcess(0), 0);
    EXPECT_EQ(out.text(), "NOTE: Current  frame is NULL!\n");
    EXPECT_EQ(g_notified, 0);
    EXPECT_EQ(g_snap_file, 0);
    EXPECT_TRUE(standin_venc(0).bReceiving);
}

TEST_F(SnapTest, PlatformFailuresAfterTheWait)
{
    standin_venc_canned(true);
    // The failure comes after a picture has arrived, so the error path has something to give back.
    standin_fail("HI_MPI_VENC_GetStreamBufInfo", 0xA0088010);
    {
        StdoutCapture out;
        EXPECT_EQ(HI_Media_VENC_SnapProcess(0), -1);
        EXPECT_EQ(out.text(), "HI_MPI_VENC_GetStreamBufInfo failed with 0xa0088010!\n");
    }
    EXPECT_FALSE(standin_venc(0).bHeld) << "the taken picture is given back";
    EXPECT_EQ(g_notified, 0);

    // A failing notification is reported and the picture still released.
    standin_reset();
    // The reset removed the channel made in SetUp, so it has to be created again before the next
    // snapshot.
    ASSERT_EQ(HI_Media_VEnc_CreateChn(0), 0);
    standin_venc_canned(true);
    HI_MEDIA_Venc_RegisterNotify([](int, MpiVencStream*) { return -1; });
    StdoutCapture out;
    // The notification's failure is printed but does not reach the caller, who still gets 0.
    EXPECT_EQ(HI_Media_VENC_SnapProcess(0), 0);
    EXPECT_EQ(out.text(), "VENCStreamCallBack failed!\n");
    EXPECT_FALSE(standin_venc(0).bHeld);
}

TEST_F(SnapTest, BadPacketLeavesTheOldFile)
{
    writeFile("/tmp/snap.jpg", "OLD PICTURE");
    const uint8_t bytes[] = {1, 2, 3};
    // The first packet is good and the second has offset 4 in 3 bytes. The save must refuse the
    // whole picture, not keep the good part.
    MpiVencPack packs[2] = {{bytes, 3, 0}, {bytes, 3, 4}};  // offset beyond the packet
    MpiVencStream s{packs, 2, 0};
    StdoutCapture out;
    EXPECT_EQ(HI_Media_Save_SnapShot(&s), -1);
    EXPECT_EQ(readFile("/tmp/snap.jpg"), "OLD PICTURE");
    EXPECT_FALSE(exists("/tmp/snaptmp.jpg"));
    EXPECT_EQ(g_snap_file, 0);
}

// A full tmpfs, made by a file-size limit in a child process.
TEST_F(SnapTest, FailingWriteLeavesTheOldFileWhole)
{
    writeFile("/tmp/snap.jpg", "OLD PICTURE");
    std::vector<uint8_t> big(64 * 1024, 0x42);
    // The limit holds for the whole process and its hard value cannot normally be raised again, so
    // it is set in a child and the other tests keep theirs.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets the write beyond the limit fail
        // with an error that the save can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        // 65536 - 16 = 65520 bytes are to be written, far above the limit of 4096, so the write
        // breaks off partway.
        MpiVencPack pack{big.data(), static_cast<uint32_t>(big.size()), 16};
        MpiVencStream s{&pack, 1, 0};
        int r = HI_Media_Save_SnapShot(&s);
        // _exit skips the test framework's own exit work in the child; the verdict goes to the
        // parent as the exit status. g_snap_file is checked here because the parent has its own
        // copy.
        _exit(r == -1 && g_snap_file == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile("/tmp/snap.jpg"), "OLD PICTURE");
    EXPECT_FALSE(exists("/tmp/snaptmp.jpg"));
}

TEST_F(SnapTest, ReadersAlwaysSeeAWholePicture)
{
    const std::vector<uint8_t> jpeg = standin_canned_jpeg();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    const std::string path = real("/tmp/snap.jpg");
    std::thread reader([&] {
        while (!done) {
            FILE* fp = fopen(path.c_str(), "rb");
            // Before the first save there is no file yet, which does not count as a read.
            if (fp == nullptr) continue;
            std::vector<uint8_t> got;
            uint8_t buf[1024];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, fp)) > 0) got.insert(got.end(), buf, buf + n);
            fclose(fp);
            ++reads;
            // A whole picture begins with FF D8 and ends with FF D9. The size is tested first so
            // that the index size - 2 stays valid.
            if (got.size() < 4 || got[0] != 0xFF || got[1] != 0xD8 || got[got.size() - 2] != 0xFF ||
                got.back() != 0xD9)
                ++torn;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Each picture a different length, so a torn read would show.
        uint32_t cut = 100 + static_cast<uint32_t>(i) * 7;
        // The cut moves from 100 to 100 + 199 * 7 = 1493 and the second packet holds the rest. The
        // canned picture must be at least that long, or the unsigned subtraction wraps.
        MpiVencPack packs[2] = {{jpeg.data(), cut, 0}, {jpeg.data() + cut, static_cast<uint32_t>(jpeg.size()) - cut, 0}};
        MpiVencStream s{packs, 2, 0};
        ASSERT_EQ(HI_Media_Save_SnapShot(&s), 0);
    }
    done = true;
    reader.join();
    // Without a single read the torn count of 0 would mean nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

// Unlike HI_Media_VENC_SnapProcess, this call returns the platform's busy code itself. It has
// already stopped and reset the channel by then, so the next start works.
TEST_F(SnapTest, StartSnapshotRecoversABusyEncoder)
{
    EXPECT_EQ(HI_Media_Start_Snapshot(), 0);
    standin_calls_clear();
    EXPECT_EQ(static_cast<uint32_t>(HI_Media_Start_Snapshot()), MPI_ERR_VENC_BUSY);
    EXPECT_EQ(calls(), (std::vector<std::string>{"HI_MPI_VENC_StartRecvPicEx", "HI_MPI_VENC_StopRecvPic",
                                                 "HI_MPI_VENC_ResetChn"}));
    EXPECT_EQ(HI_Media_Start_Snapshot(), 0);
}

}  // namespace
