/*
 * Makes, cuts and turns pictures whose pixels sit in one reference-counted block from FFmpeg's
 * allocator. New pictures come from reuse, which checks the sizes, picks old or fresh memory and
 * only then fills in the fields. A refused size or a failed av_malloc gives an empty picture,
 * which callers must test for. A part points into the same block, while a quarter or half turn
 * writes a new one.
 */
#include "image.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cstring>
#include <limits>

namespace frame_export {

namespace {

struct Free {
    void operator()(std::uint8_t* memory) const { av_free(memory); }
};

// Bytes for `rows` rows of `stride`, or 0 where that does not fit.
std::size_t size_of(std::size_t stride, int rows) {
    const auto count = static_cast<std::size_t>(rows);
    // Dividing the limit keeps the test itself from wrapping, as the product could.
    if (stride == 0 || count > std::numeric_limits<std::size_t>::max() / stride) return 0;
    return stride * count;
}

}  // namespace

Image Image::allocate(int width, int height, int channels, std::size_t stride, int spare_rows) {
    return reuse(Image(), width, height, channels, stride, spare_rows);
}

Image Image::reuse(Image used, int width, int height, int channels, std::size_t stride,
                   int spare_rows) {
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4 || spare_rows < 0 ||
        height > std::numeric_limits<int>::max() - spare_rows) {
        return {};
    }
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    if (stride == 0) stride = row;
    if (stride < row) return {};
    const std::size_t size = size_of(stride, height + spare_rows);
    if (size == 0) return {};
    Image image;
    // `used` is passed by value, so a caller must move its picture in: a copy left behind, or a
    // part still alive, makes the count 2 and forces fresh memory.
    if (used.memory_ && used.memory_.use_count() == 1 && used.capacity_ >= size) {
        image.memory_ = std::move(used.memory_);
        // The block's full size, not `size`, so that a small picture does not spoil it for a later
        // large one.
        image.capacity_ = used.capacity_;
    } else {
        used = Image();  // its memory back before more is taken
        // av_malloc aligns as FFmpeg's vector code and zimg want.
        image.memory_.reset(static_cast<std::uint8_t*>(av_malloc(size)), Free());
        if (!image.memory_) return {};
        image.capacity_ = size;
    }
    image.data_ = image.memory_.get();
    image.width_ = width;
    image.height_ = height;
    image.channels_ = channels;
    image.stride_ = stride;
    return image;
}

Image Image::part(int left, int top, int width, int height) const {
    // Subtracting on the picture's side avoids overflow in left + width.
    if (empty() || left < 0 || top < 0 || width <= 0 || height <= 0 || left > width_ - width ||
        top > height_ - height) {
        return {};
    }
    Image view = *this;
    // The stride stays the whole picture's, so row() still steps correctly in the narrower view.
    view.data_ = row(top) + static_cast<std::ptrdiff_t>(left) * channels_;
    view.width_ = width;
    view.height_ = height;
    return view;
}

namespace {

// Every pixel of `from` into `to`, turned; C bytes a pixel, a constant, so
// that each copy is a few moves.
template <int C>
void turn(const Image& from, Image& to, int degrees) {
    const int w = from.width();
    const int h = from.height();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* pixel = from.row(y);
        for (int x = 0; x < w; ++x, pixel += C) {
            // Where pixel (x, y) lands.
            int tx = w - 1 - x;
            int ty = h - 1 - y;
            // In a 4 × 2 picture, pixel (0, 0) lands at (1, 0) for 90, (3, 1) for 180 and (0, 3)
            // for 270.
            if (degrees == 90) {
                tx = h - 1 - y;
                ty = x;
            } else if (degrees == 270) {
                tx = y;
                ty = w - 1 - x;
            }
            std::memcpy(to.row(ty) + static_cast<std::ptrdiff_t>(tx) * C, pixel, C);
        }
    }
}

}  // namespace

Image turned(const Image& picture, int degrees) {
    if (picture.empty() || (degrees != 90 && degrees != 180 && degrees != 270)) return picture;
    const int w = picture.width();
    const int h = picture.height();
    const int c = picture.channels();
    Image out = degrees == 180 ? Image::allocate(w, h, c) : Image::allocate(h, w, c);
    if (out.empty()) return out;
    switch (c) {
        case 1:
            turn<1>(picture, out, degrees);
            break;
        case 3:
            turn<3>(picture, out, degrees);
            break;
        case 4:
            turn<4>(picture, out, degrees);
            break;
        // Two channels: allocation admits only 1 to 4.
        default:
            turn<2>(picture, out, degrees);
    }
    return out;
}

}  // namespace frame_export
