#pragma once

#include "video/one_filter.h"

#include <cstdint>

namespace frame_export {

// libavfilter's scdet over frames sent one by one, in order: each frame's
// score (lavfi.scd.score, 0 to 100) against the frame sent before it. A
// new object starts afresh: its first frame scores 0, as scdet's first does.
class SceneScores {
public:
    // The frame's score in thousandths, as scdet writes it (three decimals):
    // 0 to 100000. The frame is taken by reference; the caller's stays its
    // own. A frame scdet cannot score (no graph for its size and format)
    // scores 0.
    std::int64_t score(const AVFrame& frame);

private:
    // Every frame passes (sc_pass=0); the threshold only sets what scdet
    // logs, and the run compares the scores itself.
    MeasuringFilter scdet_{"scdet", "threshold=100:sc_pass=0"};
};

}  // namespace frame_export
