/*
 * Serves a caller's bytes to libavformat through two callbacks, read and seek, which share one
 * position, Bytes::at. open_input hands the context a pointer to the caller's Bytes, so that
 * object must stay in place until close_input. The bytes are borrowed: nothing here copies them
 * whole or frees them.
 */
#pragma once
// A whole file in memory, read by libavformat through a custom AVIOContext,
// for the fuzz targets.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

struct Bytes {
    const std::uint8_t* data;
    std::int64_t size;
    std::int64_t at = 0;
};

inline int read(void* opaque, std::uint8_t* buffer, int wanted) {
    auto* bytes = static_cast<Bytes*>(opaque);
    const std::int64_t count = std::min<std::int64_t>(wanted, bytes->size - bytes->at);
    // The end must be told by AVERROR_EOF, not by a count of 0. With 10 bytes, at 8, the first
    // read gives 2 and the next ends here.
    if (count <= 0) return AVERROR_EOF;
    std::memcpy(buffer, bytes->data + bytes->at, count);
    bytes->at += count;
    return static_cast<int>(count);
}

inline std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* bytes = static_cast<Bytes*>(opaque);
    // A question about the length, which must not move the position.
    if (whence & AVSEEK_SIZE) return bytes->size;
    std::int64_t to = offset;
    // AVSEEK_FORCE may be set beside the origin and would match no case.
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
    // The end itself is allowed; a refused seek leaves the position alone.
    if (to < 0 || to > bytes->size) return -1;
    bytes->at = to;
    return to;
}

// The reader of `bytes`; free it with close_input.
inline AVIOContext* open_input(Bytes& bytes) {
    constexpr int buffer_size = 4096;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(buffer_size));
    require(buffer != nullptr);
    AVIOContext* io = avio_alloc_context(buffer, buffer_size, 0, &bytes, read, nullptr, seek);
    require(io != nullptr);
    return io;
}

inline void close_input(AVIOContext* io) {
    // avio_context_free leaves the buffer, and libavformat may have replaced the one first given,
    // so the context's current pointer is freed.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace fuzz
