#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace frame_export::index {

// Exp-Golomb and fixed-width fields of an H.264 unit's header, with the
// bytes that keep start codes out of it removed.
class Bits {
public:
    // `escaped`: H.264's and HEVC's units, not VP9's frames.
    Bits(const std::uint8_t* data, std::int64_t size, std::size_t most = 64, bool escaped = true) {
        int zeros = 0;
        for (std::int64_t n = 0; n < size && bytes_.size() < most; ++n) {
            if (escaped && zeros >= 2 && data[n] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[n] == 0 ? zeros + 1 : 0;
            bytes_.push_back(data[n]);
        }
    }
    bool failed() const { return failed_; }
    std::size_t position() const { return position_; }
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int n = 0; n < count; ++n) {
            if (position_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }
    std::uint32_t ue() {
        int zeros = 0;
        while (bits(1) == 0 && !failed_) {
            if (++zeros > 31) failed_ = true;
        }
        if (failed_) return 0;
        return ((std::uint32_t{1} << zeros) - 1) + bits(zeros);
    }
    // Only a value no greater than `most`: anything else fails the read.
    std::uint32_t ue(std::uint32_t most) {
        const std::uint32_t value = ue();
        if (value > most) failed_ = true;
        return failed_ ? 0 : value;
    }
    std::int64_t se() {
        const std::uint32_t value = ue();
        return value % 2 != 0 ? (std::int64_t{value} + 1) / 2 : -(std::int64_t{value} / 2);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace frame_export::index
