// Reads a whole file from memory through the index pass, as a late range
// reads a video before it jumps: whatever the bytes, it must come back with
// an index or a refusal, and an index must be one the reader can follow.
#include "video_index.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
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
    // A small cap, so that a file of many tiny packets meets it too.
    const frame_export::IndexResult result = frame_export::index_video(io, {.max_packets = 5000});
    av_freep(&io->buffer);
    avio_context_free(&io);

    const frame_export::VideoIndex& index = result.index;
    if (result.refusal != frame_export::Refusal::none) {
        require(index.frames() == 0 && index.keyframes().empty());
        return 0;
    }
    require(index.frames() > 0 && index.frames() <= 5000);
    const auto& keys = index.keyframes();
    require(std::is_sorted(keys.begin(), keys.end()));
    require(std::adjacent_find(keys.begin(), keys.end()) == keys.end());
    for (const std::int64_t key : keys) require(key >= 1 && key <= index.frames());
    for (std::int64_t n = 1; n <= index.frames(); ++n) {
        if (const auto ms = index.position_ms(n)) require(index.ordinal_at(*ms) == n);
        require(index.packet_of(n) >= 0 && index.packet_of(n) < index.frames());
    }
    return 0;
}
