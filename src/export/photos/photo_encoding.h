#pragma once

#include "image.h"

#include <QString>

#include <optional>
#include <vector>

namespace frame_export {

enum class PhotoFormat { jpeg, png };

// How a frame becomes a photo's bytes.
struct PhotoEncoding {
    PhotoFormat format = PhotoFormat::jpeg;
    int quality = 0;  // JPEG's, 1 to 100; 0 for the default (95), the window's photos
};

// "jpg" or "png", as the photos' names end.
QString extension(PhotoFormat format);

// A frame as a JPEG (by libjpeg, the bytes OpenCV's imencode wrote at the
// same quality) or a PNG (by FFmpeg's encoder, the same on every system);
// nullopt when it cannot be encoded.
std::optional<std::vector<unsigned char>> encode_photo(const Image& frame,
                                                       const PhotoEncoding& encoding = {});

}  // namespace frame_export
