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
    if ((b > 0 && a > max64 - b) || (b < 0 && a < min64 - b)) return std::nullopt;
    return a + b;
}

std::optional<std::int64_t> multiply(std::int64_t a, std::int64_t b) {
    const bool overflows = a > 0 ? (b > 0 ? a > max64 / b : b < min64 / a)
                                 : (b > 0 ? a < min64 / b : a != 0 && b < max64 / a);
    if (overflows) return std::nullopt;
    return a * b;
}

}  // namespace

std::optional<std::int64_t> parse_whole(QStringView text) {
    // Code points, so that digits beyond the 16-bit range are seen whole.
    const QList<uint> c = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = c.size();
    while (begin < end && QChar::isSpace(c[begin])) ++begin;
    while (end > begin && QChar::isSpace(c[end - 1])) --end;

    bool negative = false;
    if (begin < end && (c[begin] == U'+' || c[begin] == U'-')) {
        negative = c[begin] == U'-';
        ++begin;
    }
    if (begin == end) return std::nullopt;

    // The magnitude may reach 2^63 for a negative number, one more than
    // the largest positive value.
    const std::uint64_t limit = static_cast<std::uint64_t>(max64) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (qsizetype k = begin; k < end; ++k) {
        if (c[k] == U'_') {
            // Only a single underscore with a digit on each side.
            if (k == begin || k + 1 == end || !is_digit(c[k - 1]) || !is_digit(c[k + 1])) {
                return std::nullopt;
            }
            continue;
        }
        if (!is_digit(c[k])) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(QChar::digitValue(c[k]));
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // Negate in unsigned arithmetic so that 2^63 maps onto the minimum.
    return static_cast<std::int64_t>(~magnitude + 1);
}

std::optional<std::int64_t> parse_decimal(QStringView text, int decimals) {
    const QList<uint> c = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = c.size();
    while (begin < end && QChar::isSpace(c[begin])) ++begin;
    while (end > begin && QChar::isSpace(c[end - 1])) --end;

    bool negative = false;
    if (begin < end && (c[begin] == U'+' || c[begin] == U'-')) {
        negative = c[begin] == U'-';
        ++begin;
    }
    qsizetype point = end;
    for (qsizetype k = begin; k < end; ++k) {
        if (c[k] != U'.' && c[k] != U'\uff0e') continue;
        if (point != end) return std::nullopt;
        point = k;
    }
    if (begin == point && point + 1 >= end) return std::nullopt;  // no digit at all

    // Digit runs joined by single underscores, on each side of the point.
    const auto run = [&c](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k) {
            if (c[k] == U'_') {
                if (k == from || k + 1 == to || !is_digit(c[k - 1]) || !is_digit(c[k + 1])) {
                    return false;
                }
            } else if (!is_digit(c[k])) {
                return false;
            }
        }
        return true;
    };
    if (!run(begin, point) || (point < end && !run(point + 1, end))) return std::nullopt;

    const std::uint64_t limit = static_cast<std::uint64_t>(max64) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    const auto push = [&](std::uint64_t digit) {
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        return true;
    };
    for (qsizetype k = begin; k < point; ++k) {
        if (c[k] != U'_' && !push(static_cast<std::uint64_t>(QChar::digitValue(c[k])))) {
            return std::nullopt;
        }
    }
    int places = 0;
    for (qsizetype k = point + 1; k < end; ++k) {
        if (c[k] == U'_') continue;
        const auto digit = static_cast<std::uint64_t>(QChar::digitValue(c[k]));
        if (places++ >= decimals) {
            if (digit != 0) return std::nullopt;
            continue;
        }
        if (!push(digit)) return std::nullopt;
    }
    for (; places < decimals; ++places) {
        if (!push(0)) return std::nullopt;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(~magnitude + 1);
}

std::optional<std::int64_t> t2s(QStringView text) {
    const QStringView trimmed = text.trimmed();
    const qsizetype first = trimmed.indexOf(u':');
    if (first < 0) return std::nullopt;
    const qsizetype second = trimmed.indexOf(u':', first + 1);
    if (second < 0 || trimmed.indexOf(u':', second + 1) >= 0) return std::nullopt;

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
    if (!std::isfinite(rate)) return std::nullopt;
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
