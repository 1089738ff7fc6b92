// Reads a PNG file (the stand-in's hdmi.png) into RGB24 pixels with
// libavcodec, for end-to-end tests that look at the picture. Test thread.
#pragma once
#ifdef BOX_MEDIA_ENGINE
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace e2e {

struct RgbPicture {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> rgb;  // w * h * 3, row by row
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// False when there is no whole RGB24 file.
inline bool png_read(const std::string& path, RgbPicture* pPic)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.empty()) return false;
    bool ok = false;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    if (ctx != nullptr && avcodec_open2(ctx, codec, nullptr) == 0) {
        pkt->data = file.data();
        pkt->size = static_cast<int>(file.size());
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, fr) == 0 &&
            fr->format == AV_PIX_FMT_RGB24) {
            pPic->w = fr->width;
            pPic->h = fr->height;
            pPic->rgb.resize(static_cast<size_t>(fr->width) * fr->height * 3);
            for (int y = 0; y < fr->height; ++y)
                std::copy(fr->data[0] + y * fr->linesize[0], fr->data[0] + y * fr->linesize[0] + fr->width * 3,
                          pPic->rgb.begin() + static_cast<size_t>(y) * fr->width * 3);
            ok = true;
        }
        pkt->data = nullptr;
        pkt->size = 0;
    }
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return ok;
}

}  // namespace e2e
#endif
