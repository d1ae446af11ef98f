#pragma once

#include <QStringView>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Pure computations behind the export and the frame-rate probe. Every
// function that can fail returns nullopt; none of them wraps on overflow.
namespace frame_export {

// A typed whole number: surrounding white space, an optional sign, decimal
// digits of any script, single underscores between digits.
std::optional<std::int64_t> parse_whole(QStringView text);

// A typed decimal in units of 10^-decimals ("0.5" with 9 decimals is
// 500000000): a whole number as parse_whole reads it, then maybe a point
// ("." or the full-width "．") and more digits; a digit on one side of the
// point at least. nullopt where a digit past `decimals` after the point is
// not 0, or the value does not fit.
std::optional<std::int64_t> parse_decimal(QStringView text, int decimals);

// "hours:minutes:seconds" to seconds; no piece is range-checked.
std::optional<std::int64_t> t2s(QStringView text);

// The frame rate rounded half up to whole frames per second; nullopt when
// the rate is not finite or its rounding does not fit.
std::optional<std::int64_t> round_rate(double rate);

// First and last frame ordinals of a range; nullopt when they do not fit.
std::optional<std::int64_t> sta_frame(std::int64_t start_seconds, std::int64_t rate);
std::optional<std::int64_t> end_frame(std::int64_t end_seconds, std::int64_t rate);

// An elapsed time as "H:MM:SS[.ffffff]", prefixed by "N day(s), " past a day.
std::string elapsed_text(std::chrono::microseconds span);

}  // namespace frame_export
