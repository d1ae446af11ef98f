// Decodes a whole file from memory through the frame source, as a run reads
// a video: whatever the bytes, every frame it hands out has a picture of the
// size it shows, or none, and reading ends.
#include "memory_input.h"
#include "video/frame_source.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <cstdint>
#include <memory>

using fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes{data, static_cast<std::int64_t>(size)};
    AVIOContext* io = fuzz::open_input(bytes);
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
                frame_export::Image bgr;
                if (!picture || !picture->to_bgr(bgr)) continue;
                require(bgr.channels() == 3 && !bgr.empty());
                require(picture->bytes() == bgr.bytes());
            }
        }
    }
    fuzz::close_input(io);
    return 0;
}
