#pragma once

#include "video/one_filter.h"

#include <cstdint>
#include <optional>

namespace frame_export {

// libavfilter's scdet over frames sent one by one, in order: each frame's
// score (lavfi.scd.score, 0 to 100) against the frame sent before it. A
// new object starts afresh: its first frame scores 0, as scdet's first does.
class SceneScores {
public:
    SceneScores();
    ~SceneScores();
    SceneScores(const SceneScores&) = delete;
    SceneScores& operator=(const SceneScores&) = delete;

    // The frame's score in thousandths, as scdet writes it (three decimals):
    // 0 to 100000. The frame is taken by reference; the caller's stays its
    // own. A frame scdet cannot score (no graph for its size and format)
    // scores 0.
    std::int64_t score(const AVFrame& frame);

private:
    struct Kind {
        int width = 0;
        int height = 0;
        int format = -1;
        bool operator==(const Kind&) const = default;
    };

    std::optional<OneFilter> graph_;
    std::optional<Kind> kind_;  // the graph's, or of frames no graph was made for
    std::int64_t sent_ = 0;     // the frames' timestamps: scdet reads them only to log
};

}  // namespace frame_export
