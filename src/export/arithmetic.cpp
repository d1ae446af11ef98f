/*
 * Reads numbers and times as a person types them, does the sums that turn them into frame numbers,
 * and writes elapsed times. Text is first freed of outer spaces and its sign, then its digits are
 * checked as a run, and only then folded one by one into a bounded magnitude. Times are read
 * through the same whole-number parser, and their sums go through a checked add and multiply that
 * test for overflow before they compute. No state is kept between calls.
 */
#include "arithmetic.h"

#include <QChar>
#include <QList>

#include <cmath>
#include <cstdio>
#include <limits>

namespace frame_export {

namespace {

bool is_digit(uint c) {
    return QChar::category(c) == QChar::Number_DecimalDigit;
}

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

// Checked 64-bit arithmetic that every compiler of the product accepts.
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
    // The limit is moved by b instead of testing the sum, because signed overflow is undefined
    // behaviour. With b = 1, the largest a that passes is max64 - 1.
    if ((b > 0 && a > max64 - b) || (b < 0 && a < min64 - b)) return std::nullopt;
    return a + b;
}

std::optional<std::int64_t> multiply(std::int64_t a, std::int64_t b) {
    // One test for each combination of signs, made by division so that the product is formed only
    // if it fits. min64 is divided by positive numbers only, as min64 / -1 would itself overflow,
    // and a != 0 guards the last division against zero.
    const bool overflows = a > 0 ? (b > 0 ? a > max64 / b : b < min64 / a)
                                 : (b > 0 ? a < min64 / b : a != 0 && b < max64 / a);
    if (overflows) return std::nullopt;
    return a * b;
}

}  // namespace

namespace {

// A number as typed: its code points (digits beyond the 16-bit range seen
// whole), the part between the spaces around it and after its sign.
struct Typed {
    QList<uint> c;
    // A half-open range: begin == end means that nothing but spaces or a sign was typed.
    qsizetype begin = 0;
    qsizetype end = 0;
    bool negative = false;
};

Typed typed_number(QStringView text) {
    Typed t{.c = text.toUcs4()};
    t.end = t.c.size();
    while (t.begin < t.end && QChar::isSpace(t.c[t.begin])) ++t.begin;
    while (t.end > t.begin && QChar::isSpace(t.c[t.end - 1])) --t.end;
    // One sign at most is taken: in "+-5" the minus stays in the range and fails the digit check,
    // as does a space after the sign.
    if (t.begin < t.end && (t.c[t.begin] == U'+' || t.c[t.begin] == U'-')) {
        t.negative = t.c[t.begin] == U'-';
        ++t.begin;
    }
    return t;
}

// Digits joined by single underscores, each with a digit on either side.
bool digit_run(const QList<uint>& c, qsizetype from, qsizetype to) {
    // An empty range passes, which lets parse_decimal() accept ".5" and "5."; a caller that needs
    // a digit tests for that itself. "1_000" passes, "_1" and "1__0" do not.
    for (qsizetype k = from; k < to; ++k) {
        if (c[k] == U'_') {
            // The edge tests come first, so that the neighbours looked at lie inside the run.
            if (k == from || k + 1 == to || !is_digit(c[k - 1]) || !is_digit(c[k + 1])) {
                return false;
            }
        } else if (!is_digit(c[k])) {
            return false;
        }
    }
    return true;
}

// Digits taken one by one into a magnitude that may reach 2^63 for a
// negative number, one more than the largest positive value.
class Magnitude {
public:
    explicit Magnitude(bool negative)
        : negative_(negative), limit_(static_cast<std::uint64_t>(max64) + (negative ? 1 : 0)) {}

    bool push(std::uint64_t digit) {
        // This is value * 10 + digit > limit, rearranged so that nothing wraps. For a positive
        // number, 922337203685477580 takes a 7 as its next digit but not an 8.
        if (value_ > (limit_ - digit) / 10) return false;
        value_ = value_ * 10 + digit;
        return true;
    }

    // Negated in unsigned arithmetic, so that 2^63 maps onto the minimum.
    std::int64_t value() const {
        return static_cast<std::int64_t>(negative_ ? ~value_ + 1 : value_);
    }

private:
    bool negative_;
    std::uint64_t limit_;
    std::uint64_t value_ = 0;
};

std::uint64_t digit_of(uint c) {
    return static_cast<std::uint64_t>(QChar::digitValue(c));
}

}  // namespace

std::optional<std::int64_t> parse_whole(QStringView text) {
    const Typed t = typed_number(text);
    if (t.begin == t.end || !digit_run(t.c, t.begin, t.end)) return std::nullopt;
    Magnitude magnitude(t.negative);
    for (qsizetype k = t.begin; k < t.end; ++k) {
        if (t.c[k] != U'_' && !magnitude.push(digit_of(t.c[k]))) return std::nullopt;
    }
    return magnitude.value();
}

std::optional<std::int64_t> parse_decimal(QStringView text, int decimals) {
    const Typed t = typed_number(text);
    const QList<uint>& c = t.c;
    // t.end stands for "no point", so a second point is noticed by the first having moved it.
    qsizetype point = t.end;
    for (qsizetype k = t.begin; k < t.end; ++k) {
        if (c[k] != U'.' && c[k] != U'\uff0e') continue;
        if (point != t.end) return std::nullopt;
        point = k;
    }
    if (t.begin == point && point + 1 >= t.end) return std::nullopt;  // no digit at all
    // Digit runs on each side of the point.
    if (!digit_run(c, t.begin, point) || (point < t.end && !digit_run(c, point + 1, t.end))) {
        return std::nullopt;
    }
    // Both sides of the point go into one integer: "1.25" with 3 decimals pushes 1, 2, 5 and a
    // filling 0, giving 1250.
    Magnitude magnitude(t.negative);
    for (qsizetype k = t.begin; k < point; ++k) {
        if (c[k] != U'_' && !magnitude.push(digit_of(c[k]))) return std::nullopt;
    }
    int places = 0;
    for (qsizetype k = point + 1; k < t.end; ++k) {
        if (c[k] == U'_') continue;
        const std::uint64_t digit = digit_of(c[k]);
        // Nothing is rounded: with 2 decimals "1.500" gives 150, while "1.505" is refused.
        if (places++ >= decimals) {
            if (digit != 0) return std::nullopt;
            continue;
        }
        if (!magnitude.push(digit)) return std::nullopt;
    }
    for (; places < decimals; ++places) {
        if (!magnitude.push(0)) return std::nullopt;
    }
    return magnitude.value();
}

std::optional<std::int64_t> t2s(QStringView text) {
    const QStringView trimmed = text.trimmed();
    const qsizetype first = trimmed.indexOf(u':');
    if (first < 0) return std::nullopt;
    const qsizetype second = trimmed.indexOf(u':', first + 1);
    if (second < 0 || trimmed.indexOf(u':', second + 1) >= 0) return std::nullopt;

    // Pieces past 59 are carried by the sum: "0:90:5" is 5405 seconds. An empty piece, as in
    // "1::5", fails in parse_whole().
    const auto hours = parse_whole(trimmed.first(first));
    const auto minutes = parse_whole(trimmed.sliced(first + 1, second - first - 1));
    const auto seconds = parse_whole(trimmed.sliced(second + 1));
    if (!hours || !minutes || !seconds) return std::nullopt;

    const auto h = multiply(*hours, 3600);
    const auto m = multiply(*minutes, 60);
    if (!h || !m) return std::nullopt;
    const auto hm = add(*h, *m);
    if (!hm) return std::nullopt;
    return add(*hm, *seconds);
}

std::optional<std::int64_t> round_rate(double rate) {
    // Needed before the range test: a NaN would pass both comparisons there, and converting it to
    // an integer is undefined.
    if (!std::isfinite(rate)) return std::nullopt;
    // 29.97 becomes 30 and 23.976 becomes 24.
    const double rounded = std::trunc(rate + 0.5);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double bound = 9223372036854775808.0;
    if (rounded >= bound || rounded < -bound) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

std::optional<std::int64_t> sta_frame(std::int64_t start_seconds, std::int64_t rate) {
    return multiply(start_seconds, rate);
}

std::optional<std::int64_t> end_frame(std::int64_t end_seconds, std::int64_t rate) {
    // The end second counts whole, hence the 1: an end of 9 s at 25 frames a second gives (9 + 1)
    // * 25 = 250.
    const auto seconds = add(end_seconds, 1);
    if (!seconds) return std::nullopt;
    return multiply(*seconds, rate);
}

std::string elapsed_text(std::chrono::microseconds span) {
    constexpr std::int64_t us_per_second = 1'000'000;
    constexpr std::int64_t us_per_day = 86'400 * us_per_second;
    const std::int64_t us = span.count();
    // Floor division keeps the clock part non-negative, as a day count
    // followed by a time of day.
    std::int64_t days = us / us_per_day;
    std::int64_t rest = us % us_per_day;
    // Division rounds towards zero, so a negative span leaves a negative rest. For -1 s, day 0 and
    // rest -1 s turn into day -1 and 86399 s, shown as "-1 day, 23:59:59".
    if (rest < 0) {
        rest += us_per_day;
        --days;
    }
    const std::int64_t seconds = rest / us_per_second;
    const std::int64_t micros = rest % us_per_second;

    char clock[32];
    std::snprintf(clock, sizeof clock, "%d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    std::string text = clock;
    if (micros != 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%06d", static_cast<int>(micros));
        text += fraction;
    }
    if (days != 0) {
        text = std::to_string(days) + (days == 1 || days == -1 ? " day, " : " days, ") + text;
    }
    return text;
}

}  // namespace frame_export
