#pragma once

#include "video/one_filter.h"

namespace frame_export {

// libavfilter's mpdecimate, at its defaults, over the frames sent one by
// one: whether a frame is near-identical to the last frame it kept. It
// keeps a frame it does not find so, so where each frame kept becomes a
// photo, that is the last photo written. A new object starts afresh: its
// first frame is kept.
class SimilarFrames {
public:
    // True where mpdecimate drops the frame; false where it keeps it, and
    // for a frame it cannot compare (no graph for its size and format). The
    // frame is taken by reference; the caller's stays its own.
    bool similar(const AVFrame& frame);

private:
    MeasuringFilter mpdecimate_{"mpdecimate", ""};
};

}  // namespace frame_export
