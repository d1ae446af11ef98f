#include "time_slots.h"

#include <cmath>
#include <limits>

namespace frame_export {

namespace {

// Past 126 years either way a time is clamped, so that a difference of two
// always fits.
constexpr double bound_ns = 4e18;

std::int64_t nanoseconds(double time_ms) {
    if (std::isnan(time_ms)) return static_cast<std::int64_t>(-bound_ns);
    const double ns = time_ms * 1e6;
    if (ns <= -bound_ns) return static_cast<std::int64_t>(-bound_ns);
    if (ns >= bound_ns) return static_cast<std::int64_t>(bound_ns);
    return std::llround(ns);
}

}  // namespace

TimeSlots::TimeSlots(std::int64_t step_ns) : step_(step_ns) {}

bool TimeSlots::choose(double time_ms) {
    const std::int64_t time = nanoseconds(time_ms);
    if (!started_) {
        started_ = true;
        origin_ = time;
    } else if (over_ || time < next_) {
        return false;
    }
    pass(time);
    return true;
}

// The first slot after `time_ns`, at or after the origin.
void TimeSlots::pass(std::int64_t time_ns) {
    constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
    const std::int64_t slots = (time_ns - origin_) / step_ + 1;
    if (slots > max64 / step_ || (origin_ > 0 && slots * step_ > max64 - origin_)) {
        over_ = true;
        return;
    }
    next_ = origin_ + slots * step_;
}

}  // namespace frame_export
