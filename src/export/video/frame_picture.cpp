#include "video/frame_picture.h"

#include "video/colours.h"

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

// Through swscale, with its default colours or, `tagged`, the frame's
// matrix and range.
bool scale(const AVFrame& frame, int width, int height, bool tagged, Scalers& scalers,
           Image& storage) {
    // Bicubic at the same size with swscale's default coefficients: the
    // pictures every photo has had.
    SwsContext* context =
        sws_getCachedContext(tagged ? scalers.take_tagged() : scalers.take(), width, height,
                             static_cast<AVPixelFormat>(frame.format), width, height,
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
        scaled = sws_scale(context, frame.data, frame.linesize, 0, height, planes, strides) > 0;
    }
    if (tagged) {
        scalers.give_back_tagged(context);
    } else {
        scalers.give_back(context);
    }
    return scaled;
}

bool through_zimg(const AVFrame& frame, int width, int height, Scalers& scalers, Image& storage) {
    ColourGraphPtr graph = scalers.take_graph();
    const bool converted = zimg_to_bgr(frame, width, height, graph, storage);
    if (graph) scalers.give_back(std::move(graph));
    return converted;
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

bool frame_to_bgr(const AVFrame& frame, int rotation, Scalers& scalers, Image& storage,
                  Image& out) {
    const std::optional<ShownPart> part = shown_part(frame);
    if (!convertible(frame) || !part) return false;
    // The whole picture as the decoder allocated it.
    const int width = frame.width;
    const int height = frame.height;
    const ColourRoute route = colour_route(frame);
    // A kind zimg refuses (an odd size in 4:2:0) keeps at least its matrix
    // and range.
    const bool converted =
        (route == ColourRoute::zimg && through_zimg(frame, width, height, scalers, storage)) ||
        scale(frame, width, height, route != ColourRoute::as_before, scalers, storage);
    if (!converted) return false;

    const Image shown = storage.part(part->left, part->top, part->width, part->height);
    // Upright without a copy where it stands so: the photo is the storage's part.
    out = turned(shown, rotation);
    return !out.empty();
}

DecodedPicture::DecodedPicture(AVFrame* frame, int rotation, std::shared_ptr<Scalers> scalers)
    : frame_(frame), rotation_(rotation), scalers_(std::move(scalers)) {
    const std::optional<ShownPart> part = shown_part(*frame_);
    bytes_ =
        part ? static_cast<std::size_t>(part->width) * static_cast<std::size_t>(part->height) * 3
             : 0;
}

DecodedPicture::~DecodedPicture() {
    av_frame_free(&frame_);
}

bool DecodedPicture::to_bgr(Image& out) {
    storage_ = scalers_->take_storage();
    const bool converted = frame_ && frame_to_bgr(*frame_, rotation_, *scalers_, storage_, out);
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
