// Reads a whole file from memory through the index pass, as a late range
// reads a video before it jumps: whatever the bytes, it must come back with
// an index or a refusal, and an index must be one the reader can follow.
#include "memory_input.h"
#include "video/video_index.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>

using fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes{data, static_cast<std::int64_t>(size)};
    AVIOContext* io = fuzz::open_input(bytes);
    // A small cap, so that a file of many tiny packets meets it too.
    const frame_export::IndexResult result = frame_export::index_video(io, {.max_packets = 5000});
    fuzz::close_input(io);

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
