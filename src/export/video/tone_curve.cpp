/*
 * Converts between luminance and PQ signal, and compresses HDR highlights to fit a lower peak. The
 * curve works on signals scaled so that the source's peak is 1, then returns to cd/m². The
 * constructor samples it as output over input, so a lookup needs one multiplication per pixel
 * instead of several powers.
 */
#include "video/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace frame_export {

namespace {

// ST 2084's constants.
constexpr double m1 = 2610.0 / 16384.0;
constexpr double m2 = 2523.0 / 4096.0 * 128.0;
constexpr double c1 = 3424.0 / 4096.0;
constexpr double c2 = 2413.0 / 4096.0 * 32.0;
constexpr double c3 = 2392.0 / 4096.0 * 32.0;
constexpr double pq_peak = 10000.0;

}  // namespace

double pq_signal(double nits) {
    const double y = std::pow(std::clamp(nits / pq_peak, 0.0, 1.0), m1);
    return std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}

double pq_nits(double signal) {
    const double e = std::pow(std::clamp(signal, 0.0, 1.0), 1.0 / m2);
    // Signal 0 gives e = 0, and without the max a negative base under a fractional power would be
    // NaN.
    return pq_peak * std::pow(std::max(e - c1, 0.0) / (c2 - c3 * e), 1.0 / m1);
}

double bt2390_eetf(double nits, double source_peak, double target_peak) {
    const double source = pq_signal(source_peak);
    const double e1 = std::min(pq_signal(nits) / source, 1.0);
    const double max_lum = pq_signal(target_peak) / source;
    if (max_lum >= 1.0) return std::min(nits, source_peak);
    // A max_lum of 0.8 puts the knee at 0.7. Below 1 here, ks also stays below 1, so the division
    // by 1 - ks holds.
    const double ks = 1.5 * max_lum - 0.5;
    double e2 = e1;
    if (e1 >= ks) {
        const double t = (e1 - ks) / (1.0 - ks);
        const double t2 = t * t;
        const double t3 = t2 * t;
        // At t = 0 this gives ks with slope 1, joining the identity smoothly; at t = 1 it gives
        // max_lum with slope 0.
        e2 = (2 * t3 - 3 * t2 + 1) * ks + (t3 - 2 * t2 + t) * (1 - ks) +
             (-2 * t3 + 3 * t2) * max_lum;
    }
    // Black at 0 on both sides: the spline's lift of the blacks is nil.
    return pq_nits(e2 * source);
}

ToneCurve::ToneCurve(double source_peak) {
    const double white = hdr_reference_white;
    const double top = source_peak / white;
    const double max_lum = pq_signal(white) / pq_signal(source_peak);
    knee_ =
        max_lum >= 1.0
            ? static_cast<float>(top)
            : static_cast<float>(pq_nits((1.5 * max_lum - 0.5) * pq_signal(source_peak)) / white);
    step_ = static_cast<float>(top / (table_size - 1));
    // Interpolation reads entry n + 1, up to 4096. Entry 4095 already sits at the peak, so the min
    // below makes the last repeat it.
    factors_.resize(table_size + 1);
    for (int n = 0; n <= table_size; ++n) {
        const double level = std::min(n * static_cast<double>(step_), top);
        factors_[static_cast<std::size_t>(n)] =
            level <= 0 ? 1.0f
                       : static_cast<float>(bt2390_eetf(level * white, source_peak, white) /
                                            (level * white));
    }
}

}  // namespace frame_export
