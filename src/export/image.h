#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace frame_export {

// A picture's 8-bit pixels in rows: BGR, three bytes a pixel, for every
// photo; one or four bytes a pixel where a caller has such. Copies share the
// pixels, and so does a part of a picture, as a view into it.
class Image {
public:
    Image() = default;

    // Fresh pixels, not cleared, each row `stride` bytes after the one
    // before (0: width × channels), and `spare_rows` more allocated after
    // the last, where vector code may write a little past a row's end.
    // Empty when the size is none or the memory cannot be had.
    static Image allocate(int width, int height, int channels = 3, std::size_t stride = 0,
                          int spare_rows = 0);
    // The same, in `used`'s memory where it is large enough and no other
    // picture holds it: each page of fresh memory costs a fault, and under
    // Wine that takes longer than converting a frame.
    static Image reuse(Image used, int width, int height, int channels = 3, std::size_t stride = 0,
                       int spare_rows = 0);

    bool empty() const { return data_ == nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    std::size_t stride() const { return stride_; }
    std::uint8_t* data() const { return data_; }
    std::uint8_t* row(int y) const { return data_ + static_cast<std::ptrdiff_t>(y) * stride_; }
    // What its pixels take, without the rows' padding.
    std::size_t bytes() const {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) *
               static_cast<std::size_t>(channels_);
    }

    // The rectangle from (left, top), sharing these pixels; empty where it
    // does not lie within.
    Image part(int left, int top, int width, int height) const;

private:
    std::shared_ptr<std::uint8_t> memory_;
    std::size_t capacity_ = 0;
    std::uint8_t* data_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    std::size_t stride_ = 0;
};

// The picture turned clockwise by a quarter (90), a half (180) or three
// quarters (270); any other angle gives it as it is.
Image turned(const Image& picture, int degrees);

}  // namespace frame_export
