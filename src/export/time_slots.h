#pragma once

#include <cstdint>

namespace frame_export {

// The frames chosen one for each slot of time: the slots lie at the first
// frame's time + k x step, k = 0, 1, 2, ..., and each takes the first frame
// whose own time is at or after it. Where several slots fall into one gap
// between frames, the frame after the gap is chosen once. Times are
// compared in whole nanoseconds, so that a frame that lies on a slot (80 ms
// at 25 frames a second, read from its time base as 79.99999... ms) is
// never taken to lie before it.
class TimeSlots {
public:
    explicit TimeSlots(std::int64_t step_ns);  // step_ns > 0

    // Whether the next frame in reading order, at `time_ms`, is chosen.
    bool choose(double time_ms);

private:
    void pass(std::int64_t time_ns);

    std::int64_t step_;
    std::int64_t origin_ = 0;
    std::int64_t next_ = 0;  // the first slot no frame has reached yet
    bool started_ = false;
    bool over_ = false;  // the next slot is past any time
};

}  // namespace frame_export
