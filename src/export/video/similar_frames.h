#pragma once

#include "video/one_filter.h"

#include <cstdint>
#include <optional>

namespace frame_export {

// libavfilter's mpdecimate, at its defaults, over the frames sent one by
// one: whether a frame is near-identical to the last frame it kept. It
// keeps a frame it does not find so, so where each frame kept becomes a
// photo, that is the last photo written. A new object starts afresh: its
// first frame is kept.
class SimilarFrames {
public:
    SimilarFrames();
    ~SimilarFrames();
    SimilarFrames(const SimilarFrames&) = delete;
    SimilarFrames& operator=(const SimilarFrames&) = delete;

    // True where mpdecimate drops the frame; false where it keeps it, and
    // for a frame it cannot compare (no graph for its size and format). The
    // frame is taken by reference; the caller's stays its own.
    bool similar(const AVFrame& frame);

private:
    struct Kind {
        int width = 0;
        int height = 0;
        int format = -1;
        bool operator==(const Kind&) const = default;
    };

    std::optional<OneFilter> graph_;
    std::optional<Kind> kind_;  // the graph's, or of frames no graph was made for
    std::int64_t sent_ = 0;     // the frames' timestamps: mpdecimate reads them only to log
};

}  // namespace frame_export
