// Firmware images and idle pictures: upload chunks (TCP upload, control
// protocol and web threads), the image check, flashing partition by partition
// (those threads or the upgrade thread), the picture store, and the firmware
// version text. The upload lock keeps the chunk state, the check and the
// flash in one thread at a time, and turns away at once what comes during a
// flash; `mutex` then guards the flash, `jpg_mutex` the stored picture.
#include "image.h"

#include "app/app_up.h"
#include "modules/image_lock.h"
#include "modules/flash.h"
#include "modules/wdt.h"
#include "platform/box_clock.h"
#include "platform/box_path.h"
#include "platform/le_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Held from the opening of the temporary picture file to its rename over the stored one. In this
// file it is taken after the upload lock, never before it; the flash mutex below follows the same
// order.
std::mutex jpg_mutex;
// Path of the image that update_firmware_locked checks, flashes and then deletes, whatever the
// result. The last chunk of an upload sets it to IMAGE_UPLOAD_PATH.
char g_azUpgradeFilepath[512];

std::mutex& image_flash_mutex()
{
    // A local static is built at the first call, so the mutex is ready even for code that runs
    // before this file's own globals are set up.
    static std::mutex mutex;
    return mutex;
}

namespace {

// ---- Checksum: CRC-32/MPEG-2 kept byte-reversed, so that the register reads
// as the stored (big-endian) checksum taken as a little-endian word.
constexpr uint32_t kCrcPoly = 0x04C11DB7;

// Swaps the byte order: 0x04C11DB7 becomes 0xB71DC104.
constexpr uint32_t bswap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Each entry is the ordinary MSB-first table value with its bytes swapped. For i = 1 the top byte
// 0x01 needs seven shifts to reach bit 31, the eighth folds in the polynomial, and the entry is
// 0x04C11DB7 swapped, 0xB71DC104. The static_assert below pins that value.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ kCrcPoly : c << 1;
        t[i] = bswap32(c);
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();
static_assert(kCrcTable[1] == bswap32(kCrcPoly), "byte-reversed MSB-first table");

// getFileCrc32 reads 64 KiB at a time, so a large image never needs a buffer of its own size.
constexpr uint32_t kCrcPiece = 0x10000;
constexpr int kMarkerTries = 10;
constexpr uint32_t kMarkerPauseMs = 200;
constexpr const char* kUploadDir = "/tmp/upgrade";
// Must lie on the same file system as IMAGE_JPG_PATH, because rename does not work across file
// systems.
constexpr const char* kJpgTmp = "/mnt/mtd/Video-over-IPtmp.jpg";


// Buffers of ImageInit.
std::unique_ptr<uint8_t[]> g_pazHeadBuffer;
std::unique_ptr<uint8_t[]> g_pazJpgBuffer;

// Counters that progress reads without the upload lock.
std::atomic<uint32_t> g_u32RecvLength{0};
std::atomic<uint32_t> g_u32JpgRecvLength{0};
// Sum of the sizes of the partitions to be flashed, the 100 percent of getUpgareStatus; 0 until
// flash_partitions has the whole sum.
std::atomic<uint32_t> g_u32UpgradeMtdAllsize{0};
// Index 0 is firmware, 1 the picture. Each first chunk adds one, so the value identifies one
// upload and ImageRecvAbandon can tell it from a later one.
std::atomic<uint32_t> s_au32FirstChunks[2];

// Under the upload lock.
uint32_t s_u32Mark = 0;
// Set only once the first chunk is in the file, and cleared by an error, by the last chunk and by
// an abandon; while it is false, later chunks are refused.
bool s_bFwRecv = false;   // a firmware upload is in progress
bool s_bJpgRecv = false;  // a picture upload is in progress

// Separate from the upload lock, so the hook can be changed and called while a flash runs.
std::mutex s_hookMutex;
ImageRecvHook s_hook;

// One upload or flash at a time. A flash lasts minutes: whoever comes then
// is told at once instead of waiting for it.
class UploadLock {
public:
    // Waits while another thread is busy, but returns false as soon as that thread starts
    // flashing. The lock is not recursive: a thread that holds it and asks again waits for itself.
    // That is why the functions ending in _locked expect it held and do not take it.
    bool acquire(const char* who)
    {
        std::unique_lock<std::mutex> lk(m_mutex);
        m_cv.wait(lk, [this] { return !m_bBusy || m_bFlashing; });
        if (m_bFlashing) {
            printf("%s: an upgrade is being flashed, refused!\n", who);
            return false;
        }
        m_bBusy = true;
        return true;
    }
    // Called by the holder. The wake-up lets the threads already waiting in acquire see the flag
    // and leave with a refusal.
    void flashing()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_bFlashing = true;
        m_cv.notify_all();
    }
    // Clears both flags, so the end of a flash, good or failed, opens the lock to uploads again.
    void release()
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_bBusy = false;
        m_bFlashing = false;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bBusy = false;
    bool m_bFlashing = false;
};
UploadLock s_upload;

// Holds the upload lock for one scope. Callers must test it before touching the upload state,
// since the lock may have been refused.
class UploadGuard {
public:
    explicit UploadGuard(const char* who) : m_bHeld(s_upload.acquire(who)) {}
    ~UploadGuard()
    {
        // A refused guard must not release: that would clear the flags of the thread that is
        // flashing.
        if (m_bHeld) s_upload.release();
    }
    UploadGuard(const UploadGuard&) = delete;
    UploadGuard& operator=(const UploadGuard&) = delete;
    explicit operator bool() const { return m_bHeld; }

private:
    bool m_bHeld;
};

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(FILE* fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The name field has a fixed size and may fill it without a terminator, hence the bounded length.
std::string entry_name(const ImagePartEntry& e)
{
    return std::string(e.azName, strnlen(e.azName, sizeof e.azName));
}

void progress(uint32_t u32Count)
{
    // Prints one mark per MiB or more since the last: with the mark at 0, a count of 0xFFFFF
    // prints nothing and 0x100000 prints "#". ImageRecv passes the count as it stood before the
    // current chunk.
    if (u32Count - s_u32Mark > 0xFFFFF) {
        printf("#");
        fflush(stdout);
        s_u32Mark = u32Count;
    }
}

// Appends the whole chunk and closes the file; false on any short write.
bool write_and_close(FILE* fp, const uint8_t* p, uint32_t n)
{
    // The stream buffers, so a full file system may show only at the flush or the close. Both
    // calls stand left of the && so that they run even after an earlier failure; otherwise the
    // file would stay open.
    bool ok = n == 0 || fwrite(p, 1, n, fp) == n;
    ok = fflush(fp) == 0 && ok;
    return fclose(fp) == 0 && ok;
}

// The part's checksum over the file against the header's, both printed.
bool part_crc_matches(const ImagePartEntry& e, const std::string& name, const char* pPath)
{
    // The flag is needed besides the sum: after a read error getFileCrc32 returns the checksum of
    // the part it got, which says nothing about the whole.
    bool ok = true;
    const uint32_t u32Crc = getFileCrc32(0xFFFFFFFF, e.u32Offset, e.u32Length, pPath, &ok);
    printf("u32Crc %x pi_crc %x\n", u32Crc, e.u32Crc);
    if (ok && u32Crc == e.u32Crc) return true;
    printf("Image %s crc err!\n", name.c_str());
    return false;
}

// The header and every enabled partition's checksum of a box file.
int check_locked(const char* pPath, ImageInfo_S* pstInfo)
{
    const int s32Size = get_image_size(pPath);
    if (s32Size < 0) {
        printf("can't get size\n");
        return -1;
    }
    // The header opens the last 64 KiB: a shorter file has none.
    if (static_cast<uint32_t>(s32Size) < IMAGE_TAIL) {
        printf("too small\n");
        return -1;
    }
    uint8_t au8Head[IMAGE_HEAD_SIZE];
    {
        File fp(fopen(box_path(pPath).c_str(), "rb"));
        if (!fp || fseek(fp.get(), static_cast<long>(s32Size - IMAGE_TAIL), SEEK_SET) != 0 ||
            read_image(fp.get(), au8Head, IMAGE_HEAD_SIZE) != static_cast<int>(IMAGE_HEAD_SIZE)) {
            printf("can't get size\n");
            return -1;
        }
    }
    // The buffer exists only between ImageInit and ImageDeinit; the check itself works on the
    // local copy and does not need it.
    if (g_pazHeadBuffer) memcpy(g_pazHeadBuffer.get(), au8Head, IMAGE_HEAD_SIZE);
    // The count takes the size of the file on disk, so an image that did not come in chunks has a
    // length for upgrade_file too.
    g_u32RecvLength = static_cast<uint32_t>(s32Size);

    // The partition table is handed over as plain names and sizes, which leaves Image_CheckHead
    // independent of the flash module. The names point into g_sect and are not copied.
    ImageMtdPart astParts[FLASH_MAX_SECT];
    const int s32Parts = std::min(g_mtd_cnt, FLASH_MAX_SECT);
    for (int i = 0; i < s32Parts; ++i) astParts[i] = {g_sect[i].azName, g_sect[i].u32Size};
    ImageInfo_S st;
    if (Image_CheckHead(au8Head, sizeof au8Head, static_cast<uint32_t>(s32Size), astParts, s32Parts, &st) != 0)
        return -1;
    for (int i = 0; i < IMAGE_PART_MAX; ++i) {
        const ImagePartEntry& e = st.astPart[i];
        if (e.u32Enable == 0) continue;
        const std::string name = entry_name(e);
        printf("start check part %d %s\n", i, name.c_str());
        if (!part_crc_matches(e, name, pPath)) return -1;
    }
    if (pstInfo) *pstInfo = st;
    return 0;
}

// A marker left in place stops the next start as a failed upgrade: its
// removal is tried again for a while before the flash is given up as failed.
bool remove_marker()
{
    for (int i = 1;; ++i) {
        if (MAIN_Save_Update_Status(0) == 0) return true;
        printf("upgrade marker not removed (%s), try %d of %d\n", strerror(errno), i, kMarkerTries);
        if (i == kMarkerTries) return false;
        box_sleep_ms(kMarkerPauseMs);
    }
}

// Steps after the before-flash callback: the marker, the partitions, the end.
int flash_partitions(const ImageInfo_S& st, const char* pPath)
{
    WdtSetTiemout(150);
    MAIN_Save_bootlogo();
    // Without the marker a half-written flash would go unnoticed at the next
    // start: nothing is written.
    if (MAIN_Save_Update_Status(1) != 0) {
        printf("upgrade marker not made (%s): flash refused!\n", strerror(errno));
        return -1;
    }

    // getUpgareStatus reads these counters from other threads without the upload lock. The written
    // count goes to zero first and the total stays 0 until the sum is complete, so progress reads
    // 0 percent meanwhile.
    FlashResetWriteSizeAll();
    g_u32UpgradeMtdAllsize = 0;
    uint32_t u32Total = 0;
    for (int i = 0; i < IMAGE_PART_MAX; ++i) {
        const ImagePartEntry& e = st.astPart[i];
        if (e.u32Enable == 0) continue;
        const std::string name = entry_name(e);
        printf("cal update part %d %s\n", i, name.c_str());
        uint32_t u32Start = 0, u32Size = 0;
        // All names are looked up before anything is erased, so an unknown partition stops the
        // update with the flash contents unchanged.
        if (FlashGetStartAddrByName(name.c_str(), &u32Start, &u32Size) != 0) {
            printf("Image %s: no such partition!\n", name.c_str());
            return -1;
        }
        // The whole partition counts, not just the image's length, because the flash module also
        // erases the rest and adds every block to the written total. An image of 0x300000 bytes in
        // a partition of 0x400000 adds 0x400000.
        u32Total += u32Size;
        printf("s32MtdSize %x,g_u32UpgradeMtdAllsize %x\n", u32Size, u32Total);
    }
    g_u32UpgradeMtdAllsize = u32Total;

    for (int i = 0; i < IMAGE_PART_MAX; ++i) {
        const ImagePartEntry& e = st.astPart[i];
        if (e.u32Enable == 0) continue;
        const std::string name = entry_name(e);
        printf("start update part %d %s\n", i, name.c_str());
        // The checksum is taken again right before the write, so a file that changed since
        // check_locked is not flashed.
        if (!part_crc_matches(e, name, pPath)) return -1;
        printf("flash write offset %x addr %x size %x\n", e.u32Offset, e.u32Addr, e.u32Length);
        int s32Ret;
        {
            // Held for one partition at a time; between two partitions another user of this mutex
            // can get in.
            std::lock_guard<std::mutex> lock(image_flash_mutex());
            // The target is found by name; the header's address is only printed. The cast keeps
            // the value, since the length was checked against a file size that fits an int.
            s32Ret = FlashEraseAndWriteByFile(name.c_str(), e.u32Offset, static_cast<int32_t>(e.u32Length), pPath);
        }
        // A half-written flash keeps the marker: the next start stops there.
        if (s32Ret != 0) {
            printf("Image %s flash write err!\n", name.c_str());
            return -1;
        }
    }
    if (!remove_marker()) return -1;
    printf("### update end!\n");
    // With the flag at 0 the box restarts at once. Otherwise the watchdog is set as after a failed
    // flash in update_firmware_locked, and the function returns to its caller.
    if (g_upgradeimg_flag == 0) {
        WdtReboot();
    } else {
        WdtSetTiemout(3);
        g_wdtkeepalive_flag = 1;
    }
    return 0;
}

// Caller holds the upload lock. u32Length is only printed: what gets flashed comes from the header
// of the file named by g_azUpgradeFilepath. The file is deleted on every way out.
int update_firmware_locked(uint32_t u32Length, ImageExitCallback pfnExit)
{
    printf("g_u32RecvLength=%d\n", static_cast<int>(u32Length));
    const std::string path(g_azUpgradeFilepath, strnlen(g_azUpgradeFilepath, sizeof g_azUpgradeFilepath));
    const std::string real = box_path(path);
    // Every check comes before the callback: after it the box's threads are gone.
    ImageInfo_S st;
    // ImageUpdate arrives here without an earlier check, so the file is checked here even though
    // recv_firmware has just done it.
    if (check_locked(path.c_str(), &st) != 0) {
        unlink(real.c_str());
        return -1;
    }
    printf("UpgradeFilepath %s\n", path.c_str());
    // Must come before the callback, which ends the box's threads: one still waiting for the
    // upload lock would otherwise stay blocked until the flash is over.
    s_upload.flashing();
    if (pfnExit != nullptr) pfnExit();
    const int s32Ret = flash_partitions(st, path.c_str());
    unlink(real.c_str());
    if (s32Ret != 0) {
        // Nothing runs any more but the main loop: the watchdog resets the box.
        WdtSetTiemout(3);
        g_wdtkeepalive_flag = 1;
    }
    return s32Ret;
}

// Caller holds the upload lock. Writes the buffered picture to the temporary file, syncs it, then
// renames it over the stored one. A length above the received count is refused, as the bytes
// beyond it are not part of the picture.
int store_picture_locked(uint32_t u32Length)
{
    printf("g_u32JpgRecvLength=%d\n", static_cast<int>(u32Length));
    if (!g_pazJpgBuffer || u32Length > g_u32JpgRecvLength) {
        printf("Update Length %d err!\n", static_cast<int>(u32Length));
        return -1;
    }
    const std::string tmp = box_path(kJpgTmp), dst = box_path(IMAGE_JPG_PATH);
    std::lock_guard<std::mutex> lock(jpg_mutex);
    // O_TRUNC drops what an interrupted earlier store may have left in the temporary file.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        printf("open %s fail\n", kJpgTmp);
        perror("open jpg:");
        return -1;
    }
    bool ok = true;
    for (uint32_t done = 0; ok && done < u32Length;) {
        // write may take fewer bytes than asked, so the loop goes on from what was accepted; 0 or
        // an error ends it as failed.
        ssize_t n = write(fd, g_pazJpgBuffer.get() + done, u32Length - done);
        if (n <= 0) {
            ok = false;
        } else {
            done += static_cast<uint32_t>(n);
        }
    }
    // The data must reach the storage before the rename, or a power cut could leave the new name
    // on an incomplete file. The sync and the close run even when the write failed.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    // The old picture stays whole until the new one is.
    if (!ok || rename(tmp.c_str(), dst.c_str()) != 0) {
        perror("write jpg");
        unlink(tmp.c_str());
        return -1;
    }
    // Set only after the rename, so whoever acts on the flag finds the new picture in place.
    g_renew_pic = 1;
    return 0;
}

}  // namespace

// Reads the fields one by one in file order, independent of the struct's padding and the CPU's
// byte order. Contents are not judged here. A false result after reading has begun can leave
// *pstInfo partly filled.
bool ImageInfo_Decode(const uint8_t* pu8Buf, size_t len, ImageInfo_S* pstInfo)
{
    if (pu8Buf == nullptr || pstInfo == nullptr || len < IMAGE_HEAD_SIZE) return false;
    LeReader r(pu8Buf, len);
    ImageInfo_S& st = *pstInfo;
    st.u32Magic = r.u32();
    st.u32Version = r.u32();
    r.bytes(st.azSn, sizeof st.azSn);
    r.bytes(st.azName, sizeof st.azName);
    r.bytes(st.azMac, sizeof st.azMac);
    st.u32ImageSize = r.u32();
    st.u32Reserved = r.u32();
    for (ImagePartEntry& e : st.astPart) {
        e.u32Enable = r.u32();
        e.u32Reserved = r.u32();
        r.bytes(e.azName, sizeof e.azName);
        e.u32Offset = r.u32();
        e.u32Size = r.u32();
        e.u32Length = r.u32();
        e.u32Addr = r.u32();
        e.u32Crc = r.u32();
    }
    r.bytes(st.au8Reserved, sizeof st.au8Reserved);
    st.u32HeadCrc = r.u32();
    // The position check ties the field list to IMAGE_HEAD_SIZE: a field added or resized without
    // changing the constant makes every decode fail.
    return r.ok() && r.pos() == IMAGE_HEAD_SIZE;
}

// Mirror of ImageInfo_Decode; the two field lists must stay in step. The header checksum is
// written as it stands in the struct, not computed.
bool ImageInfo_Encode(const ImageInfo_S* pstInfo, uint8_t* pu8Buf, size_t len)
{
    if (pu8Buf == nullptr || pstInfo == nullptr || len < IMAGE_HEAD_SIZE) return false;
    LeWriter w(pu8Buf, len);
    const ImageInfo_S& st = *pstInfo;
    w.u32(st.u32Magic);
    w.u32(st.u32Version);
    w.bytes(st.azSn, sizeof st.azSn);
    w.bytes(st.azName, sizeof st.azName);
    w.bytes(st.azMac, sizeof st.azMac);
    w.u32(st.u32ImageSize);
    w.u32(st.u32Reserved);
    for (const ImagePartEntry& e : st.astPart) {
        w.u32(e.u32Enable);
        w.u32(e.u32Reserved);
        w.bytes(e.azName, sizeof e.azName);
        w.u32(e.u32Offset);
        w.u32(e.u32Size);
        w.u32(e.u32Length);
        w.u32(e.u32Addr);
        w.u32(e.u32Crc);
    }
    w.bytes(st.au8Reserved, sizeof st.au8Reserved);
    w.u32(st.u32HeadCrc);
    return w.ok() && w.pos() == IMAGE_HEAD_SIZE;
}

// Judges only the bytes and tables passed in, without touching file or flash. Disabled entries are
// skipped unchecked, the partitions' data checksums are left to check_locked, and *pstInfo is
// written only on success.
int Image_CheckHead(const uint8_t* pu8Head, size_t len, uint32_t u32FileSize, const ImageMtdPart* pstParts,
                    int s32Parts, ImageInfo_S* pstInfo)
{
    ImageInfo_S st;
    if (u32FileSize < IMAGE_TAIL || !ImageInfo_Decode(pu8Head, len, &st)) {
        printf("too small\n");
        return -1;
    }
    if (st.u32Magic != IMAGE_MAGIC) {
        printf("Image parm magic err!\n");
        return -1;
    }
    printf("### Update Image Info:\n");
    printf("name: %.*s\n", static_cast<int>(sizeof st.azName), st.azName);
    // Major and minor are the two low bytes: 0x0102 prints as 1.2.
    printf("version: %d.%d\n", static_cast<int>((st.u32Version >> 8) & 0xFF), static_cast<int>(st.u32Version & 0xFF));
    printf("size:%d\n", static_cast<int>(st.u32ImageSize));
    // The terminator is looked for first, because strcmp on an unterminated field would read past
    // its end.
    if (memchr(st.azName, '\0', sizeof st.azName) == nullptr || strcmp(st.azName, IMAGE_MODEL) != 0) {
        printf("Image parm name err!\n");
        return -1;
    }
    if (getCrc32(0xFFFFFFFF, pu8Head, IMAGE_HEAD_CRC_OFFSET) != st.u32HeadCrc) {
        printf("Image parm crc err!\n");
        return -1;
    }
    for (int i = 0; i < IMAGE_PART_MAX; ++i) {
        const ImagePartEntry& e = st.astPart[i];
        if (e.u32Enable == 0) continue;
        if (memchr(e.azName, '\0', sizeof e.azName) == nullptr) {
            printf("Image part %d name err!\n", i);
            return -1;
        }
        // The first partition with the entry's name is taken; with no table given, every enabled
        // entry is refused.
        const ImageMtdPart* part = nullptr;
        for (int k = 0; pstParts != nullptr && k < s32Parts && part == nullptr; ++k)
            if (pstParts[k].pName != nullptr && strcmp(pstParts[k].pName, e.azName) == 0) part = &pstParts[k];
        if (part == nullptr) {
            printf("Image part %d %s: no such partition!\n", i, e.azName);
            return -1;
        }
        if (e.u32Length > part->u32Size) {
            printf("Image part %d %s: length %x over partition size %x!\n", i, e.azName, e.u32Length,
                   part->u32Size);
            return -1;
        }
        // Written as a subtraction because offset plus length can wrap. In a file of 0x100000
        // bytes, offset 0xFFFFFF00 and length 0x200 add up to 0x100, which looks fine; here the
        // offset is compared with 0xFFE00 and refused. The first test keeps the subtraction itself
        // from wrapping.
        if (e.u32Length > u32FileSize || e.u32Offset > u32FileSize - e.u32Length) {
            printf("Image part %d %s: data %x+%x outside the file!\n", i, e.azName, e.u32Offset, e.u32Length);
            return -1;
        }
    }
    if (pstInfo) *pstInfo = st;
    return 0;
}

int ImageInit()
{
    if (FlashInit() != 0) {
        printf("FlashInit failed!\n");
        return -1;
    }
    printf("sizeof(ImageInfo_S) %d\n", static_cast<int>(sizeof(ImageInfo_S)));
    UploadGuard guard("ImageInit");
    if (!guard) return -1;
    // The nothrow form returns null when memory is short, and the trailing parentheses fill the
    // buffer with zeros.
    g_pazHeadBuffer.reset(new (std::nothrow) uint8_t[IMAGE_HEAD_SIZE]());
    if (!g_pazHeadBuffer) {
        printf("g_pazHeadBuffer malloc failed!\n");
        return -1;
    }
    g_pazJpgBuffer.reset(new (std::nothrow) uint8_t[IMAGE_JPG_MAX]());
    if (!g_pazJpgBuffer) {
        printf("g_pazJpgBuffer malloc failed!\n");
        return -1;
    }
    s_bFwRecv = s_bJpgRecv = false;
    g_u32RecvLength = g_u32JpgRecvLength = 0;
    return 0;
}

// Refused with -1 during a flash, so the buffers and the partition table are not taken away from
// under it.
int ImageDeinit()
{
    UploadGuard guard("ImageDeinit");
    if (!guard) return -1;
    g_pazHeadBuffer.reset();
    g_pazJpgBuffer.reset();
    s_bFwRecv = s_bJpgRecv = false;
    FlashDestroy();
    return 0;
}

namespace {

// Runs under ImageRecv's guard, which for the last chunk also covers the check and the whole
// flash.
int recv_firmware(const UpdatePacket_S& p, bool bFirst, ImageExitCallback pfnExit)
{
    const std::string real = box_path(IMAGE_UPLOAD_PATH);
    if (bFirst) {
        printf("### Start recv update image\n");
        // A first chunk starts over even when an upload is running. The flag stays false until
        // this chunk is stored, so a failure here leaves no upload open.
        s_bFwRecv = false;
        g_u32RecvLength = 0;
        s_u32Mark = 0;
        printf("#");
        fflush(stdout);
        ++s_au32FirstChunks[0];
        mkdir(box_path(kUploadDir).c_str(), 0755);
    } else if (!s_bFwRecv) {
        printf("ImageRecv: no image upload in progress, chunk refused!\n");
        return -1;
    }
    // The file lives in RAM on the box: an image that cannot fit the flash
    // is not kept growing there.
    uint32_t u32Flash = 0;
    FlashGetTotalSize(&u32Flash);
    // The subtraction avoids a wrapping sum. With a flash of 0x1000000 bytes and 0xFFFF00
    // received, a chunk of 0x200 passes the limit of 0xFFFE00 and is refused. Without a partition
    // table the size is 0 and any data is refused.
    if (p.u32Length > u32Flash || g_u32RecvLength > u32Flash - p.u32Length) {
        printf("ImageRecv: image passes the flash's %u bytes, refused!\n", u32Flash);
        s_bFwRecv = false;
        unlink(real.c_str());
        return -1;
    }
    // The first chunk truncates whatever an earlier upload left; the later ones append.
    FILE* fp = fopen(real.c_str(), bFirst ? "wb+" : "ab+");
    if (fp == nullptr) {
        printf("fopen %s err!\n", IMAGE_UPLOAD_PATH);
        s_bFwRecv = false;
        return -1;
    }
    // A short write (a full "/tmp") would leave a hole: the upload is over.
    if (!write_and_close(fp, p.pu8Data, p.u32Length)) {
        printf("fwrite %s err!\n", IMAGE_UPLOAD_PATH);
        s_bFwRecv = false;
        unlink(real.c_str());
        return -1;
    }
    g_u32RecvLength += p.u32Length;
    if (bFirst) {
        printf("%s: fclose\n", "ImageRecv");
        s_bFwRecv = true;
        return 0;
    }
    if (p.u8Flag != UPDATE_PACKET_LAST) return 0;
    // Cleared before the check, so a repeated last chunk is refused whatever the check and the
    // flash return.
    s_bFwRecv = false;
    printf("\n");
    snprintf(g_azUpgradeFilepath, sizeof g_azUpgradeFilepath, "%s", IMAGE_UPLOAD_PATH);
    int s32Ret = check_locked(IMAGE_UPLOAD_PATH, nullptr);
    if (s32Ret != 0) {
        printf("check_upgrade_file err!\n");
        unlink(real.c_str());
        return s32Ret;
    }
    s32Ret = update_firmware_locked(g_u32RecvLength, pfnExit);
    if (s32Ret != 0) printf("Update ImageUpdate err!\n");
    return s32Ret;
}

// Collects the picture in memory under ImageRecv's guard; storage is touched only with the last
// chunk, so a broken upload leaves the stored picture alone.
int recv_picture(const UpdatePacket_S& p, bool bFirst)
{
    if (!g_pazJpgBuffer) {
        printf("g_pazJpgBuffer malloc failed!\n");
        return -1;
    }
    if (bFirst) {
        printf("### Start recv update jpg\n");
        s_bJpgRecv = false;
        memset(g_pazJpgBuffer.get(), 0, IMAGE_JPG_MAX);
        g_u32JpgRecvLength = 0;
        s_u32Mark = 0;
        printf("#");
        fflush(stdout);
        ++s_au32FirstChunks[1];
    } else if (!s_bJpgRecv) {
        printf("ImageRecv: no picture upload in progress, chunk refused!\n");
        return -1;
    }
    const uint32_t u32Count = g_u32JpgRecvLength;
    // The count never passes IMAGE_JPG_MAX, so the difference cannot wrap; it is the room left in
    // the buffer.
    if (p.u32Length > IMAGE_JPG_MAX - u32Count) {
        printf("Update Length %d err!\n", static_cast<int>(IMAGE_JPG_MAX));
        s_bJpgRecv = false;
        return -1;
    }
    if (p.u32Length > 0) memcpy(g_pazJpgBuffer.get() + u32Count, p.pu8Data, p.u32Length);
    g_u32JpgRecvLength = u32Count + p.u32Length;
    if (bFirst) {
        s_bJpgRecv = true;
        return 0;
    }
    if (p.u8Flag != UPDATE_PACKET_LAST) return 0;
    s_bJpgRecv = false;
    printf("\n");
    const int s32Ret = store_picture_locked(g_u32JpgRecvLength);
    if (s32Ret != 0) printf("Update ImageUpdate err!\n");
    return s32Ret;
}

}  // namespace

int ImageRecv(UpdatePacket_S* pstPacket, ImageExitCallback pfnExit, int s32Kind)
{
    ImageRecvHook hook;
    {
        std::lock_guard<std::mutex> lock(s_hookMutex);
        // The hook is copied under its lock and called outside it, so a slow hook blocks nobody
        // and may itself call Image_SetRecvHook.
        hook = s_hook;
    }
    int s32Hooked = 0;
    // The hook comes before every check and must cope with a null or malformed packet itself. When
    // it returns true the packet is done and its value is the result.
    if (hook && hook(pstPacket, s32Kind, &s32Hooked)) return s32Hooked;
    if (pstPacket == nullptr || pstPacket->u16Magic != UPDATE_PACKET_MAGIC) {
        printf("UpdatePacket_S head err!\n");
        return -1;
    }
    if (s32Kind != 0 && s32Kind != 1) return 0;
    const UpdatePacket_S& p = *pstPacket;
    if (p.u32Length > static_cast<uint32_t>(INT32_MAX) || (p.u32Length > 0 && p.pu8Data == nullptr)) {
        printf("UpdatePacket_S length %u err!\n", p.u32Length);
        return -1;
    }
    UploadGuard guard("ImageRecv");
    if (!guard) return -1;
    progress(s32Kind == 0 ? g_u32RecvLength.load() : g_u32JpgRecvLength.load());
    // Both conditions are needed: a packet flagged as first with another index counts as a
    // continuation.
    const bool bFirst = p.u8Flag == UPDATE_PACKET_FIRST && p.u16Index == 0;
    return s32Kind == 0 ? recv_firmware(p, bFirst, pfnExit) : recv_picture(p, bFirst);
}

int ImageRecvAbandon(int s32Kind, uint32_t u32Firsts)
{
    if (s32Kind != 0 && s32Kind != 1) return -1;
    UploadGuard guard("ImageRecvAbandon");
    if (!guard) return -1;
    bool& bRecv = s32Kind == 0 ? s_bFwRecv : s_bJpgRecv;
    // Suppose a sender's upload had count 3 and another sender has since begun number 4.
    // Abandoning with 3 then returns -1 and the newer upload goes on.
    if (!bRecv || s_au32FirstChunks[s32Kind] != u32Firsts) return -1;
    bRecv = false;
    if (s32Kind == 0) unlink(box_path(IMAGE_UPLOAD_PATH).c_str());
    printf("ImageRecv: %s upload abandoned by its sender\n", s32Kind == 0 ? "image" : "picture");
    return 0;
}

int check_upgrade_file(const char* pPath)
{
    if (pPath == nullptr) return -1;
    UploadGuard guard("check_upgrade_file");
    if (!guard) return -1;
    return check_locked(pPath, nullptr);
}

// For firmware, g_azUpgradeFilepath must be set beforehand; for a picture, its bytes must already
// be in the buffer.
int ImageUpdate(uint32_t u32Length, ImageExitCallback pfnExit, int s32Kind)
{
    UploadGuard guard("ImageUpdate");
    if (!guard) return -1;
    if (s32Kind == 0) return update_firmware_locked(u32Length, pfnExit);
    if (s32Kind == 1) return store_picture_locked(u32Length);
    printf("enFlag=%d err!\n", s32Kind);
    return -1;
}

int upgrade_file(ImageExitCallback pfnExit, int s32Kind)
{
    return ImageUpdate(s32Kind == 1 ? g_u32JpgRecvLength.load() : g_u32RecvLength.load(), pfnExit, s32Kind);
}

int getUpgareStatus(int* ps32Percent)
{
    const uint32_t u32Total = g_u32UpgradeMtdAllsize;
    uint32_t u32Written = 0;
    FlashGetWriteSizeAll(&u32Written);
    printf("g_u32RecvLength=%d,u32WriteSize=%d\n", static_cast<int>(u32Total), static_cast<int>(u32Written));
    // The product is taken in 64 bits, as 32 would wrap above some 42 million bytes. 0x600000
    // written of 0x800000 gives 75; a total of 0 gives 0 instead of a division by zero.
    if (ps32Percent != nullptr)
        *ps32Percent = u32Total == 0 ? 0 : static_cast<int>(static_cast<uint64_t>(u32Written) * 100 / u32Total);
    return 0;
}

// The result can be passed in again to continue over the next piece, which getFileCrc32 relies on.
// Because the register is kept byte-reversed, the low byte selects the table entry and the shift
// goes right. A null buffer or zero length returns the start value unchanged.
uint32_t getCrc32(uint32_t u32Crc, const uint8_t* pu8Buf, uint32_t u32Len)
{
    for (uint32_t i = 0; pu8Buf != nullptr && i < u32Len; ++i)
        u32Crc = kCrcTable[(u32Crc ^ pu8Buf[i]) & 0xFF] ^ (u32Crc >> 8);
    return u32Crc;
}

// *pbOk is true only when every byte was read; on failure the returned value covers just the
// pieces before it. A range past the end of the file shows up as a short read.
uint32_t getFileCrc32(uint32_t u32Crc, uint32_t u32Offset, uint32_t u32Len, const char* pPath, bool* pbOk)
{
    bool ok = false;
    File fp(pPath ? fopen(box_path(pPath).c_str(), "rb") : nullptr);
    std::unique_ptr<uint8_t[]> buf;
    if (!fp) {
        printf("getFileCrc32 fopen failed!\n");
    } else if (!(buf.reset(new (std::nothrow) uint8_t[kCrcPiece]), buf)) {
        printf("malloc Failed!\n");
    } else if (fseek(fp.get(), static_cast<long>(u32Offset), SEEK_SET) != 0) {
        perror("read File");
    } else {
        ok = true;
        for (uint32_t done = 0; done < u32Len;) {
            // A length of 0x18000 is read as 0x10000 and then 0x8000.
            const uint32_t want = std::min(kCrcPiece, u32Len - done);
            const int got = read_image(fp.get(), buf.get(), static_cast<int>(want));
            if (got != static_cast<int>(want)) {
                printf("File Read Error\n");
                printf("ret %d length %d\n", got, static_cast<int>(want));
                perror("read File");
                ok = false;
                break;
            }
            u32Crc = getCrc32(u32Crc, buf.get(), want);
            done += want;
        }
    }
    if (pbOk != nullptr) *pbOk = ok;
    return u32Crc;
}

// Only regular files have a size here; a directory, a device or a file too large for an int gives
// -1.
int get_image_size(const char* pPath)
{
    struct stat st;
    if (pPath == nullptr || stat(box_path(pPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX)
        return -1;
    return static_cast<int>(st.st_size);
}

// Repeats short reads until the count is reached. End of file and errors both just end the loop,
// so callers must compare the result with what they asked for.
int read_image(FILE* fp, uint8_t* pu8Buf, int s32Count)
{
    int s32Done = 0;
    while (fp != nullptr && s32Done < s32Count) {
        const size_t n = fread(pu8Buf + s32Done, 1, static_cast<size_t>(s32Count - s32Done), fp);
        if (n == 0) break;
        s32Done += static_cast<int>(n);
    }
    return s32Done;
}

// pazOut must have room for 16 bytes: up to 15 characters and the terminator. A 14-character
// version keeps its line end, one of 15 loses it.
int getVersion(char* pazOut)
{
    if (pazOut == nullptr) return -1;
    pazOut[0] = '\0';
    FILE* fp = fopen(box_path("/mnt/mtd/version").c_str(), "r");
    if (fp == nullptr) {
        printf("fopen /mnt/mtd/version err!\n");
        return -1;
    }
    // The line end stays when it fits, as the version has always been read.
    char* p = fgets(pazOut, 16, fp);
    fclose(fp);
    if (p == nullptr || pazOut[0] == '\0') {
        // After a read error the content of the buffer is undefined, so it is made an empty string
        // again.
        pazOut[0] = '\0';
        return -1;
    }
    return 0;
}

// Needs no lock and so answers during a flash too. ImageRecvAbandon compares its u32Firsts with
// this count.
uint32_t Image_FirstChunks(int s32Kind)
{
    return s32Kind == 0 || s32Kind == 1 ? s_au32FirstChunks[s32Kind].load() : 0;
}

// An empty hook switches the hook off. A call of ImageRecv that has already copied the old one may
// still run it after this returns.
void Image_SetRecvHook(ImageRecvHook hook)
{
    std::lock_guard<std::mutex> lock(s_hookMutex);
    s_hook = std::move(hook);
}
