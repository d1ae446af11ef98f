#pragma once

#include <cstddef>
#include <vector>

namespace frame_export {

// Reference white of HDR video, in cd/m²: BT.2408's graphics white, which
// an SDR photo shows as its white.
inline constexpr double hdr_reference_white = 203.0;

// SMPTE ST 2084's PQ: the signal (0 to 1) of a luminance in cd/m², and back.
double pq_signal(double nits);
double pq_nits(double signal);

// The EETF of ITU-R BT.2390, from a source mastered up to `source_peak`
// cd/m² to a display of `target_peak`, both with black at 0: identity up to
// its knee, then a Hermite spline in PQ that lands the source's peak on the
// display's.
double bt2390_eetf(double nits, double source_peak, double target_peak);

// The EETF onto a display whose peak is reference white, as a factor on
// linear light with 1 at reference white: for a pixel's luminance, so that
// its colour keeps its saturation. Tabulated once per source peak.
class ToneCurve {
public:
    explicit ToneCurve(double source_peak);
    // Linear light below this is left as it is.
    float knee() const { return knee_; }
    // The factor for a luminance of `level` (1 = reference white), from
    // values a caller keeps in its own locals.
    struct Lookup {
        float knee;
        float per_entry;  // table entries a level
        float entries;
        const float* factors;
        float factor(float level) const {
            if (level <= knee) return 1.0f;
            const float at = level * per_entry;
            if (at >= entries) return 1.0f / level;  // above the source's peak: the display's
            const auto n = static_cast<std::size_t>(at);
            const float f = at - static_cast<float>(n);
            return factors[n] * (1 - f) + factors[n + 1] * f;
        }
    };
    Lookup lookup() const {
        return {knee_, 1.0f / step_, static_cast<float>(table_size), factors_.data()};
    }
    float factor(float level) const { return lookup().factor(level); }

private:
    static constexpr int table_size = 4096;
    float knee_ = 0;
    float step_ = 0;  // levels per table entry
    std::vector<float> factors_;
};

}  // namespace frame_export
