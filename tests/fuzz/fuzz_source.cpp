// Decodes a whole file from memory through the frame source, as a run reads
// a video: whatever the bytes, every frame it hands out has a picture of the
// size it shows, or none, and reading ends.
#include "frame_source.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Bytes {
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t at = 0;
};

int read(void* opaque, std::uint8_t* buffer, int wanted) {
    auto* bytes = static_cast<Bytes*>(opaque);
    const std::int64_t count = std::min<std::int64_t>(wanted, bytes->size - bytes->at);
    if (count <= 0) return AVERROR_EOF;
    std::memcpy(buffer, bytes->data + bytes->at, count);
    bytes->at += count;
    return static_cast<int>(count);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* bytes = static_cast<Bytes*>(opaque);
    if (whence & AVSEEK_SIZE) return bytes->size;
    std::int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            to = bytes->at + offset;
            break;
        case SEEK_END:
            to = bytes->size + offset;
            break;
        default:
            return -1;
    }
    if (to < 0 || to > bytes->size) return -1;
    bytes->at = to;
    return to;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes{data, static_cast<std::int64_t>(size)};
    constexpr int buffer_size = 4096;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(buffer_size));
    require(buffer != nullptr);
    AVIOContext* io = avio_alloc_context(buffer, buffer_size, 0, &bytes, read, nullptr, seek);
    require(io != nullptr);
    {
        const std::unique_ptr<frame_export::FrameSource> source =
            frame_export::open_video_bytes(io);
        if (source->is_opened()) {
            require(!std::isnan(source->frame_count()));
            // Pictures of the first frames, and of every tenth after them:
            // huge frames are decoded, not converted, past the first few.
            for (int n = 1; n <= 200 && source->grab(); ++n) {
                require(std::isfinite(source->position_ms()));
                if (n > 5 && n % 10 != 0) continue;
                const std::unique_ptr<frame_export::Picture> picture = source->picture();
                cv::Mat bgr;
                if (!picture || !picture->to_bgr(bgr)) continue;
                require(bgr.type() == CV_8UC3 && !bgr.empty());
                require(picture->bytes() == bgr.total() * bgr.elemSize());
            }
        }
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return 0;
}
