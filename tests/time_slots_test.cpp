#include "time_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using frame_export::TimeSlots;

namespace {

struct SlotCase {
    const char* what;
    double step_ms;
    std::vector<double> times_ms;  // in reading order
    std::vector<int> chosen;       // their indices
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.what;
}

class Slots : public testing::TestWithParam<SlotCase> {};

TEST_P(Slots, ChooseEachSlotsFirstFrameOnce) {
    const SlotCase& c = GetParam();
    TimeSlots slots(static_cast<std::int64_t>(c.step_ms * 1e6 + 0.5));
    std::vector<int> chosen;
    for (int k = 0; k < static_cast<int>(c.times_ms.size()); ++k) {
        if (slots.choose(c.times_ms[static_cast<std::size_t>(k)])) chosen.push_back(k);
    }
    EXPECT_EQ(chosen, c.chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Slots,
    testing::Values(
        SlotCase{"every frame on a slot", 40, {0, 40, 80, 120}, {0, 1, 2, 3}},
        SlotCase{"every other frame", 80, {0, 40, 80, 120, 160, 200}, {0, 2, 4}},
        // A frame just past its slot is the slot's; the frame before it is not.
        SlotCase{"between frames, the one after", 100, {0, 40, 80, 120, 160, 200}, {0, 3, 5}},
        // Slots at 500 to 2000 fall into the gap: the frame after it once.
        SlotCase{"a gap", 500, {0, 400, 2100, 2400, 2600}, {0, 2, 4}},
        SlotCase{"a burst", 100, {0, 100, 101, 102, 103, 150, 200}, {0, 1, 6}},
        // Times read through a time base of 1/25 s land a hair either side
        // of a slot: frame 803's is 32119.999999999996 ms.
        SlotCase{"on a slot, as a time base gives it",
                 40,
                 {801 * (1.0 / 25) * 1000, 802 * (1.0 / 25) * 1000, 803 * (1.0 / 25) * 1000,
                  804 * (1.0 / 25) * 1000},
                 {0, 1, 2, 3}},
        // The slots count from the first frame's own time, before the
        // stream's start too.
        SlotCase{"from the first frame's time", 100, {-30, 60, 70, 170, 269}, {0, 2, 3}},
        SlotCase{"from a late first frame", 1000, {20020, 20980, 21020, 22019}, {0, 2}},
        // Times out of order: the first frame in reading order at or after the slot.
        SlotCase{"a time that goes back", 100, {0, 120, 90, 210, 205}, {0, 1, 3}},
        SlotCase{"a step past every time", 9.2e12, {0, 1e9, 1e12, 9e15}, {0}}));

// The smallest and largest steps there are, and times no video has.
TEST(Slots, ExtremesNeitherWrapNorStop) {
    TimeSlots finest(1);
    EXPECT_TRUE(finest.choose(0));
    EXPECT_TRUE(finest.choose(1e-6));
    EXPECT_FALSE(finest.choose(1e-6));
    EXPECT_TRUE(finest.choose(2e-6));
    EXPECT_TRUE(finest.choose(1e15));

    // The slot after the first lies past the largest number.
    TimeSlots largest(std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(largest.choose(1));
    EXPECT_FALSE(largest.choose(1e30));
    EXPECT_FALSE(largest.choose(std::numeric_limits<double>::infinity()));

    TimeSlots early(1'000'000);
    EXPECT_TRUE(early.choose(-1e30));
    EXPECT_FALSE(early.choose(-1e30));
    EXPECT_TRUE(early.choose(0));

    TimeSlots unknown(1'000'000);
    EXPECT_TRUE(unknown.choose(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_TRUE(unknown.choose(0));
    EXPECT_FALSE(unknown.choose(std::numeric_limits<double>::quiet_NaN()));
}

}  // namespace
