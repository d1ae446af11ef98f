#include "frame_picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>

#include <utility>

namespace frame_export {

Scalers::~Scalers() {
    for (SwsContext* context : free_) sws_freeContext(context);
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

}  // namespace

bool frame_to_bgr(const AVFrame& frame, const FrameGeometry& geometry, Scalers& scalers,
                  cv::Mat& out) {
    const int width = geometry.coded_width;
    const int height = geometry.coded_height;
    if (!convertible(frame) || width <= 0 || height <= 0 || geometry.width <= 0 ||
        geometry.height <= 0 || geometry.width > width || geometry.height > height) {
        return false;
    }
    // Bicubic at the same size with swscale's default coefficients: the
    // pictures every photo has had.
    SwsContext* context = sws_getCachedContext(
        scalers.take(), width, height, static_cast<AVPixelFormat>(frame.format), width, height,
        AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!context) return false;
    // Whole pixels a row: the rows are those of a picture of a width
    // rounded up.
    const int row_bytes = bgr_row_bytes(width);
    bool scaled = false;
    cv::Mat storage;
    if (row_bytes > 0) {
        // A spare row: vector code may write a little past a row's end.
        storage.create(height + 1, row_bytes / 3, CV_8UC3);
        std::uint8_t* planes[4] = {storage.data, nullptr, nullptr, nullptr};
        const int strides[4] = {row_bytes, 0, 0, 0};
        scaled = sws_scale(context, frame.data, frame.linesize, 0, height, planes, strides) > 0;
    }
    scalers.give_back(context);
    if (!scaled) return false;

    const cv::Mat shown = storage(cv::Rect(0, 0, geometry.width, geometry.height));
    switch (geometry.rotation) {
        case 90:
            cv::rotate(shown, out, cv::ROTATE_90_CLOCKWISE);
            break;
        case 180:
            cv::rotate(shown, out, cv::ROTATE_180);
            break;
        case 270:
            cv::rotate(shown, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            break;
        default:
            // Rows that follow one another are kept as they are, no copy.
            if (shown.isContinuous()) {
                out = shown;
            } else {
                shown.copyTo(out);
            }
    }
    return !out.empty();
}

DecodedPicture::DecodedPicture(AVFrame* frame, const FrameGeometry& geometry,
                               std::shared_ptr<Scalers> scalers)
    : frame_(frame), geometry_(geometry), scalers_(std::move(scalers)) {}

DecodedPicture::~DecodedPicture() {
    av_frame_free(&frame_);
}

bool DecodedPicture::to_bgr(cv::Mat& out) {
    const bool converted = frame_ && frame_to_bgr(*frame_, geometry_, *scalers_, out);
    // The decoder's frame goes back to it at once.
    av_frame_free(&frame_);
    return converted;
}

std::size_t DecodedPicture::bytes() const {
    return static_cast<std::size_t>(geometry_.width) * static_cast<std::size_t>(geometry_.height) *
           3;
}

}  // namespace frame_export
