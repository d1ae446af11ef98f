#include "video/similar_frames.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace frame_export {

namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

}  // namespace

SimilarFrames::SimilarFrames() = default;
SimilarFrames::~SimilarFrames() = default;

bool SimilarFrames::similar(const AVFrame& frame) {
    FramePtr held(av_frame_alloc());
    if (!held || av_frame_ref(held.get(), &frame) < 0) return false;
    // The part shown, as the photo has it: only the pointers move.
    if (av_frame_apply_cropping(held.get(), AV_FRAME_CROP_UNALIGNED) < 0) return false;
    const Kind kind{held->width, held->height, held->format};
    // The filter takes one size and format; a frame of another is no
    // near-copy of the last, and starts a new graph, which keeps it.
    if (kind_ != kind) {
        graph_.reset();
        kind_ = kind;
        // A format mpdecimate does not take (more than 8 bits, NV12) gets
        // libavfilter's scaler in between, for the comparison alone. The
        // blocks' sums are quick: no slice threads to wake.
        graph_ = one_filter("mpdecimate", "", *held, AVRational{1, 25}, 1, OtherFormats::converted);
    }
    if (!graph_) return false;
    held->pts = sent_++;
    if (av_buffersrc_add_frame_flags(graph_->source, held.get(), 0) < 0) {
        graph_.reset();
        return false;
    }
    // A frame kept comes out at once; one dropped never does.
    FramePtr out(av_frame_alloc());
    if (!out) {
        graph_.reset();
        return false;
    }
    const int got = av_buffersink_get_frame(graph_->sink, out.get());
    if (got == AVERROR(EAGAIN)) return true;
    if (got < 0) graph_.reset();
    return false;
}

}  // namespace frame_export
