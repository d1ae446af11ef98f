#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace frame_export {

// How the bytes of one pixel lie in a row.
enum class PixelLayout {
    grey,  // one byte
    bgr,   // blue, green, red
    bgrx,  // blue, green, red and a byte that is left out
};

// A picture as rows of pixels in memory, `stride` bytes from the start of
// one row to the next; nothing is copied.
struct PixelRows {
    const unsigned char* first = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    PixelLayout layout = PixelLayout::bgr;
};

// A JPEG of the rows by libjpeg, at quality 1 to 100 (beyond that the
// nearest), 0 for 95. Byte for byte what OpenCV's imencode has always
// written at the same quality: baseline 4:2:0, JFIF, the accurate integer
// DCT, the standard Huffman tables. nullopt when libjpeg fails (an empty or
// too large picture, no memory): never part of a photo.
std::optional<std::vector<unsigned char>> encode_jpeg(const PixelRows& rows, int quality = 0);

}  // namespace frame_export
