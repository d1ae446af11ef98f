#include "photos/photo_encoding.h"

#include "photos/jpeg_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>

namespace frame_export {

namespace {

struct FreeContext {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// A frame's pixels as the JPEG encoder reads them: one, three or four
// channels (the fourth left out).
std::optional<PixelRows> rows_of(const Image& frame) {
    PixelRows rows{frame.data(), frame.width(), frame.height(), frame.stride()};
    switch (frame.channels()) {
        case 1:
            rows.layout = PixelLayout::grey;
            break;
        case 3:
            rows.layout = PixelLayout::bgr;
            break;
        case 4:
            rows.layout = PixelLayout::bgrx;
            break;
        default:
            return std::nullopt;
    }
    return rows;
}

// The picture FFmpeg encodes. A fresh one each time: one kept by each
// worker thread (thread_local) kept the Windows program from exiting, and
// the allocator hands the same memory back anyway.
std::unique_ptr<AVFrame, FreeFrame> picture_for(int width, int height, AVPixelFormat format) {
    std::unique_ptr<AVFrame, FreeFrame> picture(av_frame_alloc());
    if (!picture) return picture;
    picture->width = width;
    picture->height = height;
    picture->format = format;
    if (av_frame_get_buffer(picture.get(), 0) < 0) picture.reset();
    return picture;
}

// PNG holds RGB, the photos' pictures BGR: the bytes of each pixel are
// swapped, nothing else changes, so the PNG decodes to the very picture.
void copy_swapped(const Image& frame, AVFrame* picture) {
    const int channels = frame.channels();
    const std::size_t row = static_cast<std::size_t>(frame.width()) * channels;
    for (int y = 0; y < frame.height(); ++y) {
        const unsigned char* from = frame.row(y);
        unsigned char* to =
            picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0];
        if (channels == 1) {
            std::memcpy(to, from, row);
            continue;
        }
        for (std::size_t x = 0; x < row; x += channels) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            if (channels == 4) to[x + 3] = from[x + 3];
        }
    }
}

std::optional<std::vector<unsigned char>> encode_png(const Image& frame) {
    if (frame.empty()) return std::nullopt;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    switch (frame.channels()) {
        case 1:
            format = AV_PIX_FMT_GRAY8;
            break;
        case 3:
            format = AV_PIX_FMT_RGB24;
            break;
        case 4:
            format = AV_PIX_FMT_RGBA;
            break;
        default:
            return std::nullopt;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) return std::nullopt;
    const std::unique_ptr<AVCodecContext, FreeContext> context(avcodec_alloc_context3(codec));
    if (!context) return std::nullopt;
    context->width = frame.width();
    context->height = frame.height();
    context->pix_fmt = format;
    context->time_base = {1, 1};
    context->thread_count = 1;  // the photo writer runs a worker per core
    // zlib's fastest level with the "up" filter: about the size of FFmpeg's
    // own default (level 6, no filter) in half the time.
    context->compression_level = 1;
    if (av_opt_set(context->priv_data, "pred", "up", 0) < 0) return std::nullopt;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return std::nullopt;

    const auto picture = picture_for(frame.width(), frame.height(), format);
    if (!picture) return std::nullopt;
    copy_swapped(frame, picture.get());
    const std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    if (!packet || avcodec_send_frame(context.get(), picture.get()) < 0 ||
        avcodec_receive_packet(context.get(), packet.get()) < 0) {
        return std::nullopt;
    }
    return std::vector<unsigned char>(packet->data, packet->data + packet->size);
}

}  // namespace

QString extension(PhotoFormat format) {
    return format == PhotoFormat::png ? QStringLiteral("png") : QStringLiteral("jpg");
}

std::optional<std::vector<unsigned char>> encode_photo(const Image& frame,
                                                       const PhotoEncoding& encoding) {
    if (encoding.format == PhotoFormat::png) return encode_png(frame);
    const auto rows = rows_of(frame);
    if (frame.empty() || !rows) return std::nullopt;
    return encode_jpeg(*rows, encoding.quality);
}

}  // namespace frame_export
