/*
 * Pins down how text and numbers are converted: whole numbers, clock times, decimals, frame rates,
 * frame bounds and elapsed times. Most checks are tables of input and expected result, each run as
 * a parameterised test, with a few plain tests for relations between functions. A thread through
 * the parsing, rounding and bounds checks is that input which is malformed or does not fit 64 bits
 * gives nullopt, not a wrapped or clipped number.
 */
#include "arithmetic.h"

#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

using namespace frame_export;
using std::nullopt;
using std::optional;

namespace {

constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();

struct TextCase {
    const char16_t* text;
    // nullopt here means that the text must be refused.
    optional<std::int64_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `TextCase`; a failing case is then shown by its text instead of its raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << QString::fromUtf16(c.text).toStdString();
}

class WholeNumber : public testing::TestWithParam<TextCase> {};

TEST_P(WholeNumber, FollowsTheDecimalGrammar) {
    EXPECT_EQ(parse_whole(QString::fromUtf16(GetParam().text)), GetParam().expected);
}

// Spaces around the number and one sign are accepted, and an underscore only between two digits.
// The limits are tested on both sides: the negative range reaches one further, so the digits
// ending in 808 pass with a minus and fail without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeNumber,
    testing::Values(
        TextCase{u"1", 1}, TextCase{u"007", 7}, TextCase{u"-3", -3}, TextCase{u"+12", 12},
        TextCase{u"  5\t", 5}, TextCase{u"\u30005\u3000", 5},  // full-width spaces
        TextCase{u"\uff11\uff10", 10},                         // full-width digits
        TextCase{u"\u0661\u0662", 12},                         // Arabic-Indic digits
        TextCase{u"\U0001D7D7", 9},                            // a digit beyond 16 bits
        TextCase{u"1_000", 1000}, TextCase{u"-1_2_3", -123},
        TextCase{u"9223372036854775807", max64}, TextCase{u"-9223372036854775808", min64},
        TextCase{u"9223372036854775808", nullopt}, TextCase{u"-9223372036854775809", nullopt},
        TextCase{u"99999999999999999999", nullopt}, TextCase{u"", nullopt},
        TextCase{u"   ", nullopt}, TextCase{u"-", nullopt}, TextCase{u"+ 1", nullopt},
        TextCase{u"1.5", nullopt}, TextCase{u"1e3", nullopt}, TextCase{u"0x10", nullopt},
        TextCase{u"1 2", nullopt}, TextCase{u"_1", nullopt}, TextCase{u"1_", nullopt},
        TextCase{u"1__0", nullopt}, TextCase{u"+_1", nullopt}, TextCase{u"--1", nullopt},
        TextCase{u"\u00b2", nullopt},                               // superscript
        TextCase{u"\u2460", nullopt}, TextCase{u"abc", nullopt}));  // circled

class TimeText : public testing::TestWithParam<TextCase> {};

TEST_P(TimeText, GivesSeconds) {
    EXPECT_EQ(t2s(QString::fromUtf16(GetParam().text)), GetParam().expected);
}

// Fields are not held to 59 and each carries its own sign: "0:0:90" is 90 and "-1:0:0" is -3600.
// The largest hour count gives 9223372036854774000 seconds, 1807 below the limit, so one hour more
// fails. In the case with negative hours and huge minutes the total would be just 1860, yet the
// minutes alone come to 9223372036854775860 seconds; the expected nullopt requires each product to
// fit by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeText,
    testing::Values(
        TextCase{u"00:00:00", 0}, TextCase{u"00:00:05", 5}, TextCase{u"  00:01:30  ", 90},
        TextCase{u" 00 : 01 : 30 ", 90}, TextCase{u"01:00:00", 3600}, TextCase{u"0:2:3", 123},
        TextCase{u"0:0:90", 90}, TextCase{u"00:00:-5", -5}, TextCase{u"-1:0:0", -3600},
        TextCase{u"\uff10\uff10:\uff10\uff10:\uff10\uff15", 5}, TextCase{u"1_0:0:0", 36000},
        TextCase{u"2562047788015215:0:0", 2562047788015215 * 3600},
        TextCase{u"-1:0:9223372036854775807", max64 - 3600},
        // minutes x 60 does not fit
        TextCase{u"-2562047788015215:153722867280912931:0", nullopt}, TextCase{u"1:2", nullopt},
        TextCase{u"1:2:3:4", nullopt}, TextCase{u"::", nullopt}, TextCase{u"", nullopt},
        TextCase{u"1::3", nullopt}, TextCase{u"1.5:0:0", nullopt}, TextCase{u"a:b:c", nullopt},
        TextCase{u"\uff1a0:0", nullopt},                 // a full-width colon is not a separator
        TextCase{u"99999999999999999999:0:0", nullopt},  // the digits do not fit
        TextCase{u"2562047788015216:0:0", nullopt},      // hours x 3600 does not fit
        TextCase{u"0:0:9223372036854775807", max64},
        TextCase{u"0:1:9223372036854775807", nullopt}));  // the sum does not fit

// In nanoseconds: nine decimals, as --every-seconds reads its value.
class DecimalText : public testing::TestWithParam<TextCase> {};

TEST_P(DecimalText, GivesUnitsOfTheLastDecimal) {
    EXPECT_EQ(parse_decimal(QString::fromUtf16(GetParam().text), 9), GetParam().expected);
}

// With nine decimals "0.5" becomes 5 followed by eight zeros, and either side of the point may be
// empty, but not both. Digits past the ninth are accepted only as zeros; anything else there is
// refused rather than rounded, as "0.0000000001" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalText,
    testing::Values(TextCase{u"2", 2'000'000'000}, TextCase{u"0.5", 500'000'000},
                    TextCase{u"10", 10'000'000'000}, TextCase{u".25", 250'000'000},
                    TextCase{u"3.", 3'000'000'000}, TextCase{u" +1.5	", 1'500'000'000},
                    TextCase{u"-0.5", -500'000'000}, TextCase{u"0.000000001", 1},
                    TextCase{u"0.1000000000000", 100'000'000},  // zeros past the ninth decimal
                    TextCase{u"０．５", 500'000'000},           // full-width digits and point
                    TextCase{u"２.５", 2'500'000'000},          // full-width digits, a plain point
                    TextCase{u"1_000.000_5", 1'000'000'500'000},  // underscores between digits
                    TextCase{u"9223372036.854775807", max64},     // the largest that fits
                    TextCase{u"9223372036.854775808", nullopt},   // one more
                    TextCase{u"-9223372036.854775808", min64},
                    TextCase{u"99999999999999999999", nullopt},
                    TextCase{u"0.0000000001", nullopt},  // past the ninth decimal
                    TextCase{u"", nullopt}, TextCase{u".", nullopt}, TextCase{u"-.", nullopt},
                    TextCase{u"1.2.3", nullopt}, TextCase{u"1..2", nullopt},
                    TextCase{u"1,5", nullopt}, TextCase{u"1e3", nullopt}, TextCase{u"0x1", nullopt},
                    TextCase{u"1._5", nullopt}, TextCase{u"1_.5", nullopt},
                    TextCase{u"1 .5", nullopt}, TextCase{u"半", nullopt},
                    TextCase{u"1。5", nullopt}));  // an ideographic full stop is no point

// With no decimals the two parsers have to agree on refusals too, which is why "x" and "1.5" are
// in the list.
TEST(DecimalText, WithoutAPointReadsAsAWholeNumber) {
    for (const char16_t* text : {u"0", u"42", u"-7", u"１０", u"1_000", u"x", u"1.5"}) {
        // Names the text in a failure message, since the loop runs one assertion for many inputs.
        SCOPED_TRACE(QString::fromUtf16(text).toStdString());
        EXPECT_EQ(parse_decimal(QString::fromUtf16(text), 0),
                  parse_whole(QString::fromUtf16(text)));
    }
    // The same rule with one decimal: the trailing zero of "2.50" drops out and leaves 25 tenths,
    // while "2.55" would lose a digit.
    EXPECT_EQ(parse_decimal(u"2.50", 1), 25);
    EXPECT_EQ(parse_decimal(u"2.55", 1), nullopt);
}

struct RateCase {
    double rate;
    optional<std::int64_t> expected;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.rate;
}

class RateRounding : public testing::TestWithParam<RateCase> {};

TEST_P(RateRounding, RoundsHalfUp) {
    EXPECT_EQ(round_rate(GetParam().rate), GetParam().expected);
}

// 24.5 tells the rounding rule apart from rounding to the even neighbour, which would give 24.
// NaN, the infinities and 1e300 have no 64-bit integer to round to.
INSTANTIATE_TEST_SUITE_P(
    Cases, RateRounding,
    testing::Values(RateCase{29.97, 30}, RateCase{30000.0 / 1001, 30}, RateCase{23.976, 24},
                    RateCase{59.94, 60}, RateCase{25.0, 25}, RateCase{24.5, 25},
                    RateCase{24.49, 24}, RateCase{0.0, 0}, RateCase{0.4, 0},
                    RateCase{std::nan(""), nullopt},
                    RateCase{std::numeric_limits<double>::infinity(), nullopt},
                    RateCase{-std::numeric_limits<double>::infinity(), nullopt},
                    RateCase{1e300, nullopt}));

TEST(FrameBounds, DefaultsAtNtscRate) {
    const auto rate = round_rate(29.97);
    // An ASSERT, because the lines below dereference `rate`; it ends the test when there is no
    // value.
    ASSERT_EQ(rate, 30);
    EXPECT_EQ(sta_frame(*t2s(u"00:00:00"), *rate), 0);
    // The end bound covers the whole last second: (5 + 1) x 30 = 180, not 150.
    EXPECT_EQ(end_frame(*t2s(u"00:00:05"), *rate), 180);
}

TEST(FrameBounds, StartAfterEndIsNotRejected) {
    // 10 x 30 = 300 against (5 + 1) x 30 = 180: both bounds are computed without comparing them,
    // so a caller has to expect an empty range.
    EXPECT_GT(*sta_frame(10, 30), *end_frame(5, 30));
}

TEST(FrameBounds, ProductsThatDoNotFitFail) {
    // The quotient max64 / 30 drops a remainder of 7, so its product with 30 lies 7 below the
    // limit and one second more goes past it.
    EXPECT_EQ(sta_frame(max64 / 30 + 1, 30), nullopt);
    EXPECT_EQ(sta_frame(max64 / 30, 30), max64 / 30 * 30);
    EXPECT_EQ(end_frame(max64, 1), nullopt);        // the added second does not fit
    EXPECT_EQ(end_frame(max64 / 30, 30), nullopt);  // (s + 1) x rate does not fit
    // Negating the smallest value gives max64 + 1, the one overflow that a factor of -1 can cause.
    EXPECT_EQ(sta_frame(min64, -1), nullopt);
    // A negative second is accepted: (-1 + 1) x 30 = 0.
    EXPECT_EQ(end_frame(-1, 30), 0);
}

struct ElapsedCase {
    std::int64_t microseconds;
    const char* expected;
};

void PrintTo(const ElapsedCase& c, std::ostream* os) {
    *os << c.microseconds;
}

class Elapsed : public testing::TestWithParam<ElapsedCase> {};

TEST_P(Elapsed, ReadsLikeAClock) {
    EXPECT_EQ(elapsed_text(std::chrono::microseconds(GetParam().microseconds)),
              GetParam().expected);
}

// The fraction appears only when it is not zero, and then with six digits: 75'000'012 is 1 minute,
// 15 seconds and 12 microseconds. Hours are not padded, and at 86'400'000'000 microseconds they
// start again from 0 behind a day count, whose word is singular for one day.
INSTANTIATE_TEST_SUITE_P(
    Cases, Elapsed,
    testing::Values(ElapsedCase{0, "0:00:00"}, ElapsedCase{3'500'000, "0:00:03.500000"},
                    ElapsedCase{75'000'012, "0:01:15.000012"}, ElapsedCase{1, "0:00:00.000001"},
                    ElapsedCase{36'000'000'000, "10:00:00"},
                    ElapsedCase{86'399'999'999, "23:59:59.999999"},
                    ElapsedCase{86'400'000'000, "1 day, 0:00:00"},
                    ElapsedCase{2 * 86'400'000'000 + 5, "2 days, 0:00:00.000005"}));

}  // namespace
