#pragma once

#include "frame_source.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <mutex>
#include <vector>

struct AVFrame;
struct SwsContext;

namespace frame_export {

// Where a decoded frame's picture lies and how it is shown.
struct FrameGeometry {
    // The decoder's whole picture, padding rows and columns included: the
    // conversion reads it whole, so that the rows at the edge are
    // interpolated as they always were.
    int coded_width = 0;
    int coded_height = 0;
    // The picture shown, from the top left of the coded one.
    int width = 0;
    int height = 0;
    // Whole degrees from 0 to 359 by which the picture is turned clockwise
    // to stand upright, as the display matrix says: 90, 180 and 270 are,
    // any other angle is left as it is.
    int rotation = 0;
};

// A conversion through zimg of one kind of frame: its size, pixel format
// and colours.
class ColourGraph;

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
    std::unique_ptr<ColourGraph> take_graph();
    void give_back(std::unique_ptr<ColourGraph> graph);
    // Memory for a picture, used again frame after frame: each page of a
    // fresh picture costs a fault, and under Wine that takes longer than
    // converting the frame. Empty when none is free; as many are kept as
    // were in use at once.
    cv::Mat take_storage();
    void give_back_storage(cv::Mat storage);

private:
    std::mutex mutex_;
    std::vector<SwsContext*> free_;
    std::vector<SwsContext*> tagged_;
    std::vector<std::unique_ptr<ColourGraph>> graphs_;
    std::vector<cv::Mat> storages_;
};

// The 8-bit BGR picture of a decoded frame, upright, converted into
// `storage`, of which `out` may be a part.
bool frame_to_bgr(const AVFrame& frame, const FrameGeometry& geometry, Scalers& scalers,
                  cv::Mat& storage, cv::Mat& out);

// Whether frame_to_bgr can take the frame at all.
bool convertible(const AVFrame& frame);

// A decoded frame held by reference, converted when it is used.
class DecodedPicture final : public Picture {
public:
    DecodedPicture(AVFrame* frame, const FrameGeometry& geometry, std::shared_ptr<Scalers> scalers);
    ~DecodedPicture() override;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;

    bool to_bgr(cv::Mat& out) override;
    std::size_t bytes() const override;
    void recycle(cv::Mat& used) override;

private:
    AVFrame* frame_;
    FrameGeometry geometry_;
    std::shared_ptr<Scalers> scalers_;
    cv::Mat storage_;  // what to_bgr converted into
};

}  // namespace frame_export
