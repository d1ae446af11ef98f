#pragma once

#include "image.h"
#include "picture.h"
#include "video/colours.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace frame_export {

// The part of a decoded frame that is shown. The decoder leaves the crop to
// the conversion, which reads the whole picture the decoder gave, from its
// true start, so that the rows at the edge are interpolated as they always
// were; none is read outside it.
struct ShownPart {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The frame's own shown part, by its size and crop; nullopt where the crop
// leaves nothing.
std::optional<ShownPart> shown_part(const AVFrame& frame);

// What gives a photo its size besides the frame: the size asked for, and
// the stream's pixel aspect ratio for frames that say none.
struct PhotoShape {
    PhotoSize size;
    int stream_aspect_num = 0;  // 0: unknown
    int stream_aspect_den = 1;
};

struct Dimensions {
    int width = 0;
    int height = 0;
    bool operator==(const Dimensions&) const = default;
};

// The size a shown part of `width` × `height` becomes, as it is stored,
// before it is turned by `rotation`: the stored width times the pixels'
// aspect ratio (num:den; square where unknown), rounded, or the size asked.
Dimensions photo_dimensions(int width, int height, int aspect_num, int aspect_den, int rotation,
                            const PhotoSize& size);

// The pixel aspect ratio a frame is shown with: its own, else the stream's.
void frame_aspect(const AVFrame& frame, const PhotoShape& shape, int& num, int& den);

// Conversion contexts kept for the next frame of the same kind, one per
// thread at a time: swscale's and zimg's are not to be shared while they
// work.
class Scalers {
public:
    Scalers();
    ~Scalers();
    Scalers(const Scalers&) = delete;
    Scalers& operator=(const Scalers&) = delete;

    // Today's conversion, swscale's default colours.
    SwsContext* take();
    void give_back(SwsContext* context);
    // swscale told the frame's matrix and range: kept apart, so that the
    // default contexts never carry another's colours.
    SwsContext* take_tagged();
    void give_back_tagged(SwsContext* context);
    // A graph for wide colours and HDR, of any kind; null when none is free.
    ColourGraphPtr take_graph();
    void give_back(ColourGraphPtr graph);
    // Memory for a picture, used again frame after frame: each page of a
    // fresh picture costs a fault, and under Wine that takes longer than
    // converting the frame. Empty when none is free; as many are kept as
    // were in use at once.
    Image take_storage();
    void give_back_storage(Image storage);
    // A frame scaled in its own format before it is converted, and the
    // context that scales it; null when none is free.
    SwsContext* take_resizer();
    void give_back_resizer(SwsContext* context);
    AVFrame* take_resized();
    void give_back_resized(AVFrame* frame);

private:
    std::mutex mutex_;
    std::vector<SwsContext*> free_;
    std::vector<SwsContext*> tagged_;
    std::vector<ColourGraphPtr> graphs_;
    std::vector<Image> storages_;
    std::vector<SwsContext*> resizers_;
    std::vector<AVFrame*> resized_;
};

// The 8-bit BGR picture of a decoded frame's shown part at the size `shape`
// gives it, turned clockwise by `rotation` degrees (90, 180 or 270; any
// other angle is left as it is), converted into `storage`, of which `out`
// may be a part.
bool frame_to_bgr(const AVFrame& frame, int rotation, const PhotoShape& shape, Scalers& scalers,
                  Image& storage, Image& out);

// Whether frame_to_bgr can take the frame at all.
bool convertible(const AVFrame& frame);

// A decoded frame held by reference, converted when it is used.
class DecodedPicture final : public Picture {
public:
    DecodedPicture(AVFrame* frame, int rotation, const PhotoShape& shape,
                   std::shared_ptr<Scalers> scalers);
    ~DecodedPicture() override;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;

    bool to_bgr(Image& out) override;
    std::size_t bytes() const override;
    void recycle(Image& used) override;

private:
    AVFrame* frame_;
    int rotation_;
    PhotoShape shape_;
    std::size_t bytes_;
    std::shared_ptr<Scalers> scalers_;
    Image storage_;  // what to_bgr converted into
};

}  // namespace frame_export
