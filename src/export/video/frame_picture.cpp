#include "video/frame_picture.h"

#include "video/colours.h"
#include "video/planar_frame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace frame_export {

Scalers::Scalers() = default;

Scalers::~Scalers() {
    for (SwsContext* context : free_) sws_freeContext(context);
    for (SwsContext* context : tagged_) sws_freeContext(context);
    for (SwsContext* context : resizers_) sws_freeContext(context);
    for (AVFrame* frame : resized_) av_frame_free(&frame);
}

SwsContext* Scalers::take() {
    const std::lock_guard lock(mutex_);
    if (free_.empty()) return nullptr;
    SwsContext* context = free_.back();
    free_.pop_back();
    return context;
}

void Scalers::give_back(SwsContext* context) {
    const std::lock_guard lock(mutex_);
    free_.push_back(context);
}

SwsContext* Scalers::take_tagged() {
    const std::lock_guard lock(mutex_);
    if (tagged_.empty()) return nullptr;
    SwsContext* context = tagged_.back();
    tagged_.pop_back();
    return context;
}

void Scalers::give_back_tagged(SwsContext* context) {
    const std::lock_guard lock(mutex_);
    tagged_.push_back(context);
}

ColourGraphPtr Scalers::take_graph() {
    const std::lock_guard lock(mutex_);
    if (graphs_.empty()) return nullptr;
    ColourGraphPtr graph = std::move(graphs_.back());
    graphs_.pop_back();
    return graph;
}

void Scalers::give_back(ColourGraphPtr graph) {
    const std::lock_guard lock(mutex_);
    graphs_.push_back(std::move(graph));
}

Image Scalers::take_storage() {
    const std::lock_guard lock(mutex_);
    if (storages_.empty()) return {};
    Image storage = std::move(storages_.back());
    storages_.pop_back();
    return storage;
}

void Scalers::give_back_storage(Image storage) {
    const std::lock_guard lock(mutex_);
    storages_.push_back(std::move(storage));
}

SwsContext* Scalers::take_resizer() {
    const std::lock_guard lock(mutex_);
    if (resizers_.empty()) return nullptr;
    SwsContext* context = resizers_.back();
    resizers_.pop_back();
    return context;
}

void Scalers::give_back_resizer(SwsContext* context) {
    const std::lock_guard lock(mutex_);
    resizers_.push_back(context);
}

AVFrame* Scalers::take_resized() {
    const std::lock_guard lock(mutex_);
    if (resized_.empty()) return nullptr;
    AVFrame* frame = resized_.back();
    resized_.pop_back();
    return frame;
}

void Scalers::give_back_resized(AVFrame* frame) {
    const std::lock_guard lock(mutex_);
    resized_.push_back(frame);
}

bool convertible(const AVFrame& frame) {
    return frame.data[0] && sws_isSupportedInput(static_cast<AVPixelFormat>(frame.format)) > 0;
}

namespace {

// Rows as av_frame_get_buffer lays out a BGR picture: each a multiple of 32
// bytes, so that swscale writes them with the code it always used.
int bgr_row_bytes(int width) {
    int sizes[4] = {};
    for (int align = 1; align <= 32; align += align) {
        if (av_image_fill_linesizes(sizes, AV_PIX_FMT_BGR24, FFALIGN(width, align)) < 0) return 0;
        if (sizes[0] % 32 == 0) break;
    }
    return sizes[0];
}

// The frame's whole picture through swscale into `width` × `height`, with
// its default colours or, `tagged`, the frame's matrix and range.
bool scale(const AVFrame& frame, int width, int height, bool tagged, Scalers& scalers,
           Image& storage) {
    // Bicubic with swscale's default coefficients: at the same size, the
    // pictures every photo has had; scaled, in the same pass.
    SwsContext* context =
        sws_getCachedContext(tagged ? scalers.take_tagged() : scalers.take(), frame.width,
                             frame.height, static_cast<AVPixelFormat>(frame.format), width, height,
                             AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!context) return false;
    bool told = true;
    if (tagged) {
        int* inverse = nullptr;
        int* table = nullptr;
        int source_range = 0;
        int target_range = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        const int matrix = swscale_matrix(frame.colorspace) ? frame.colorspace : SWS_CS_DEFAULT;
        const int* coefficients = sws_getCoefficients(matrix);
        const int range = full_range(frame);
        told = sws_getColorspaceDetails(context, &inverse, &source_range, &table, &target_range,
                                        &brightness, &contrast, &saturation) >= 0;
        // Told again only when they change: telling rebuilds its tables.
        if (told &&
            (source_range != range || !std::equal(coefficients, coefficients + 4, inverse))) {
            told = sws_setColorspaceDetails(context, coefficients, range, table, target_range,
                                            brightness, contrast, saturation) >= 0;
        }
    }
    // The rows are those of a picture of a width rounded up.
    const int row_bytes = bgr_row_bytes(width);
    bool scaled = false;
    if (told && row_bytes > 0) {
        // A spare row: vector code may write a little past a row's end.
        storage = Image::reuse(std::move(storage), width, height, 3,
                               static_cast<std::size_t>(row_bytes), 1);
    } else {
        storage = Image();
    }
    if (!storage.empty()) {
        std::uint8_t* planes[4] = {storage.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {row_bytes, 0, 0, 0};
        scaled =
            sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, strides) > 0;
    }
    if (tagged) {
        scalers.give_back_tagged(context);
    } else {
        scalers.give_back(context);
    }
    return scaled;
}

// The frame's whole picture scaled to `width` × `height` in its own format
// by swscale's bicubic, into `resized`, whose memory serves again where it
// is of that size and format. The conversion then takes it as it takes a
// frame at its own size: scaled and converted in one pass, swscale's
// generic code ran three times as long.
bool resize(const AVFrame& frame, int width, int height, Scalers& scalers, AVFrame& resized) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    if (sws_isSupportedOutput(format) <= 0) return false;
    if (resized.format != frame.format || resized.width != width || resized.height != height ||
        !resized.buf[0] || av_frame_make_writable(&resized) < 0) {
        av_frame_unref(&resized);
        resized.format = frame.format;
        resized.width = width;
        resized.height = height;
        if (av_frame_get_buffer(&resized, 0) < 0) return false;
    }
    // The colours, crop and aspect are the frame's; the crop is not applied
    // to the scaled picture, which is cut by the caller.
    if (av_frame_copy_props(&resized, &frame) < 0) return false;
    SwsContext* context =
        sws_getCachedContext(scalers.take_resizer(), frame.width, frame.height, format, width,
                             height, format, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!context) return false;
    const bool scaled = sws_scale(context, frame.data, frame.linesize, 0, frame.height,
                                  resized.data, resized.linesize) == height;
    scalers.give_back_resizer(context);
    return scaled;
}

// Through swscale, scaled first where the photo is of another size.
bool through_swscale(const AVFrame& frame, int width, int height, bool tagged, Scalers& scalers,
                     Image& storage) {
    if (width == frame.width && height == frame.height) {
        return scale(frame, width, height, tagged, scalers, storage);
    }
    AVFrame* resized = scalers.take_resized();
    if (!resized) resized = av_frame_alloc();
    if (!resized) return false;
    const bool converted = resize(frame, width, height, scalers, *resized)
                               ? scale(*resized, width, height, tagged, scalers, storage)
                               : scale(frame, width, height, tagged, scalers, storage);
    scalers.give_back_resized(resized);
    return converted;
}

// The picture of `width` × `height` (the frame's, or a copy's larger
// buffer) through zimg into `out_width` × `out_height`.
bool through_zimg(const AVFrame& frame, int width, int height, int out_width, int out_height,
                  Scalers& scalers, Image& storage) {
    ColourGraphPtr graph = scalers.take_graph();
    const bool converted = zimg_to_bgr(frame, width, height, out_width, out_height, graph, storage);
    if (graph) scalers.give_back(std::move(graph));
    return converted;
}

// n × to / from, rounded to the nearest; all positive or n 0.
std::int64_t scaled_by(std::int64_t n, std::int64_t to, std::int64_t from) {
    return (2 * n * to + from) / (2 * from);
}

std::int64_t clamped_side(std::int64_t side) {
    return std::clamp<std::int64_t>(side, 1, largest_photo_side);
}

// The whole picture is scaled by the factors that take its shown part to
// the photo's size, and the part is then cut from it, as it is at its own
// size.
struct Scaled {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
};

Scaled scaled_picture(const AVFrame& frame, const ShownPart& part, Dimensions photo) {
    if (photo.width == part.width && photo.height == part.height) {
        return {frame.width, frame.height, part.left, part.top};
    }
    // The sides the crop leaves are no larger than the part: in int.
    const auto across = [](int whole, int shown, int to) {
        return static_cast<int>(std::max<std::int64_t>(to, scaled_by(whole, to, shown)));
    };
    const auto from_edge = [](int cut, int shown, int to, int whole) {
        return static_cast<int>(std::min<std::int64_t>(scaled_by(cut, to, shown), whole - to));
    };
    Scaled scaled;
    scaled.width = across(frame.width, part.width, photo.width);
    scaled.height = across(frame.height, part.height, photo.height);
    scaled.left = from_edge(part.left, part.width, photo.width, scaled.width);
    scaled.top = from_edge(part.top, part.height, photo.height, scaled.height);
    return scaled;
}

}  // namespace

std::optional<ShownPart> shown_part(const AVFrame& frame) {
    // The decoder checks its crop against the frame's size; checked again,
    // since nothing is to be read outside the picture.
    const auto across = static_cast<std::uint64_t>(frame.crop_left) + frame.crop_right;
    const auto down = static_cast<std::uint64_t>(frame.crop_top) + frame.crop_bottom;
    if (frame.width <= 0 || frame.height <= 0 ||
        across >= static_cast<std::uint64_t>(frame.width) ||
        down >= static_cast<std::uint64_t>(frame.height)) {
        return std::nullopt;
    }
    return ShownPart{.left = static_cast<int>(frame.crop_left),
                     .top = static_cast<int>(frame.crop_top),
                     .width = frame.width - static_cast<int>(across),
                     .height = frame.height - static_cast<int>(down)};
}

Dimensions photo_dimensions(int width, int height, int aspect_num, int aspect_den, int rotation,
                            const PhotoSize& size) {
    Dimensions shown{width, height};
    if (!size.stored && aspect_num > 0 && aspect_den > 0) {
        const std::int64_t wide = scaled_by(width, aspect_num, aspect_den);
        // An aspect ratio no video is shown at (a damaged stream's) keeps
        // the stored grid.
        if (wide >= 1 && wide <= largest_photo_side) shown.width = static_cast<int>(wide);
    }
    if (size.width <= 0 && size.height <= 0) return shown;
    // The size asked for is the photo's as it stands upright.
    const bool across = rotation == 90 || rotation == 270;
    const std::int64_t upright_width = across ? shown.height : shown.width;
    const std::int64_t upright_height = across ? shown.width : shown.height;
    std::int64_t asked_width = size.width;
    std::int64_t asked_height = size.height;
    if (asked_width <= 0) asked_width = scaled_by(asked_height, upright_width, upright_height);
    if (asked_height <= 0) asked_height = scaled_by(asked_width, upright_height, upright_width);
    const auto photo_width = static_cast<int>(clamped_side(asked_width));
    const auto photo_height = static_cast<int>(clamped_side(asked_height));
    return across ? Dimensions{photo_height, photo_width} : Dimensions{photo_width, photo_height};
}

void frame_aspect(const AVFrame& frame, const PhotoShape& shape, int& num, int& den) {
    if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0) {
        num = frame.sample_aspect_ratio.num;
        den = frame.sample_aspect_ratio.den;
    } else {
        num = shape.stream_aspect_num;
        den = shape.stream_aspect_den;
    }
}

bool frame_to_bgr(const AVFrame& frame, int rotation, const PhotoShape& shape, Scalers& scalers,
                  Image& storage, Image& out) {
    const std::optional<ShownPart> part = shown_part(frame);
    if (!convertible(frame) || !part) return false;
    int aspect_num = 0;
    int aspect_den = 1;
    frame_aspect(frame, shape, aspect_num, aspect_den);
    const Dimensions photo =
        photo_dimensions(part->width, part->height, aspect_num, aspect_den, rotation, shape.size);
    // The whole picture as the decoder allocated it, at the scale of the photo.
    const Scaled scaled = scaled_picture(frame, *part, photo);
    const ColourRoute route = colour_route(frame);
    bool converted = false;
    if (route == ColourRoute::zimg) {
        if (zimg_reads(frame)) {
            converted = through_zimg(frame, frame.width, frame.height, scaled.width, scaled.height,
                                     scalers, storage);
        } else if (const FramePtr readable = zimg_readable_copy(frame)) {
            // NV12 and the like, and odd sizes in subsampled chroma, copied
            // as zimg reads them.
            converted = through_zimg(*readable, frame.width, frame.height, scaled.width,
                                     scaled.height, scalers, storage);
        }
    }
    // A kind zimg refuses keeps at least its matrix and range.
    if (!converted) {
        converted = through_swscale(frame, scaled.width, scaled.height,
                                    route != ColourRoute::as_before, scalers, storage);
    }
    if (!converted) return false;

    const Image shown = storage.part(scaled.left, scaled.top, photo.width, photo.height);
    // Upright without a copy where it stands so: the photo is the storage's part.
    out = turned(shown, rotation);
    return !out.empty();
}

DecodedPicture::DecodedPicture(AVFrame* frame, int rotation, const PhotoShape& shape,
                               std::shared_ptr<Scalers> scalers)
    : frame_(frame), rotation_(rotation), shape_(shape), scalers_(std::move(scalers)) {
    bytes_ = 0;
    if (const std::optional<ShownPart> part = shown_part(*frame_)) {
        int aspect_num = 0;
        int aspect_den = 1;
        frame_aspect(*frame_, shape_, aspect_num, aspect_den);
        const Dimensions photo = photo_dimensions(part->width, part->height, aspect_num, aspect_den,
                                                  rotation_, shape_.size);
        bytes_ = static_cast<std::size_t>(photo.width) * static_cast<std::size_t>(photo.height) * 3;
    }
}

DecodedPicture::~DecodedPicture() {
    av_frame_free(&frame_);
}

bool DecodedPicture::to_bgr(Image& out) {
    storage_ = scalers_->take_storage();
    const bool converted =
        frame_ && frame_to_bgr(*frame_, rotation_, shape_, *scalers_, storage_, out);
    // The decoder's frame goes back to it at once.
    av_frame_free(&frame_);
    return converted;
}

void DecodedPicture::recycle(Image& used) {
    used = Image();
    if (!storage_.empty()) scalers_->give_back_storage(std::move(storage_));
}

std::size_t DecodedPicture::bytes() const {
    return bytes_;
}

}  // namespace frame_export
