#pragma once

#include "image.h"

#include <cstddef>
#include <utility>

namespace frame_export {

// The size a photo is given. By default the frame as a player shows it: its
// stored width times its pixels' aspect ratio, its height kept.
struct PhotoSize {
    // The grid the video stores, each pixel as one, for tools that map
    // coordinates onto the video's own pixels.
    bool stored = false;
    // The photo's width and height as it stands upright, where asked for
    // (0 where not): with one of them the other follows the shape, with
    // both the photo is of that size.
    int width = 0;
    int height = 0;
    bool operator==(const PhotoSize&) const = default;
};

// The largest width or height a photo can be asked for.
inline constexpr int largest_photo_side = 16384;

// A frame's picture, turned into BGR only where it is used: on the photo
// worker that encodes it, so that the reading thread only decodes.
class Picture {
public:
    virtual ~Picture() = default;
    // The picture as 8-bit BGR; false where it cannot be had. Any thread.
    virtual bool to_bgr(Image& out) = 0;
    // What it costs in memory while in flight: as much as its BGR picture.
    virtual std::size_t bytes() const = 0;
    // Takes back the picture to_bgr gave, once nothing uses it any more, so
    // that its memory can serve a later frame.
    virtual void recycle(Image& used) { used = Image(); }
};

// A picture already in BGR.
class ReadyPicture final : public Picture {
public:
    explicit ReadyPicture(Image picture) : picture_(std::move(picture)) {}
    bool to_bgr(Image& out) override {
        out = std::move(picture_);
        return !out.empty();
    }
    std::size_t bytes() const override { return picture_.bytes(); }

private:
    Image picture_;
};

}  // namespace frame_export
