#include "video/deinterlacer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

#include <algorithm>
#include <utility>

namespace frame_export {

Deinterlacer::Deinterlacer(AVRational time_base, int threads)
    : time_base_(time_base.num > 0 && time_base.den > 0 ? time_base : AVRational{1, 90000}),
      threads_(threads) {}

Deinterlacer::~Deinterlacer() = default;

bool Deinterlacer::send(const AVFrame& frame) {
    // bwdif takes one size and format; a stream that changes them midway
    // gets a graph for each, the old one drained first.
    if (graph_ && kind_of(frame) != *kind_) close();
    if (!graph_) {
        const Kind kind = kind_of(frame);
        if (!frame.interlaced_frame ||
            std::find(refused_.begin(), refused_.end(), kind) != refused_.end()) {
            remember(frame);
            return false;
        }
        if (!open(frame)) {
            refused_.push_back(kind);
            remember(frame);
            return false;
        }
        // The frame before, as a graph over the whole stream would have
        // seen it: its picture came out as it was, and is not given again.
        if (previous_ && kind_of(*previous_) == kind) push(*previous_, true);
    }
    const bool held = graph_ && push(frame, false);
    remember(frame);
    pull();
    return held;
}

void Deinterlacer::finish() {
    if (graph_) close();
    previous_.reset();
}

bool Deinterlacer::receive(AVFrame& out) {
    if (ready_.empty()) return false;
    av_frame_unref(&out);
    av_frame_move_ref(&out, ready_.front().get());
    ready_.pop_front();
    return true;
}

void Deinterlacer::reset() {
    graph_.reset();
    kind_.reset();
    previous_.reset();
    pending_.clear();
    ready_.clear();
}

bool Deinterlacer::open(const AVFrame& frame) {
    // A format bwdif does not take would get a scaler in between, and the
    // photo another format's picture: such frames are left as they are.
    // FFmpeg's software decoders give interlaced video in formats it takes
    // (yuv420p, yuv422p, yuv444p, yuv411p, their 10-bit forms, gray).
    auto graph = one_filter("bwdif", "mode=send_frame:parity=auto:deint=interlaced", frame,
                            time_base_, threads_, OtherFormats::refused);
    if (!graph || av_buffersink_get_format(graph->sink) != frame.format ||
        av_buffersink_get_w(graph->sink) != frame.width ||
        av_buffersink_get_h(graph->sink) != frame.height) {
        return false;
    }
    graph_ = std::move(graph);
    kind_ = kind_of(frame);
    return true;
}

// False where the frame could not even be held: then it is its own picture.
bool Deinterlacer::push(const AVFrame& frame, bool discarded) {
    FramePtr held(av_frame_clone(&frame));
    if (!held) {
        give_up();
        return false;
    }
    pending_.push_back({std::move(held), discarded});
    if (av_buffersrc_add_frame_flags(graph_->source, pending_.back().frame.get(),
                                     AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        give_up();
    }
    return true;
}

void Deinterlacer::pull() {
    while (graph_) {
        FramePtr out(av_frame_alloc());
        if (!out) return give_up();
        const int got = av_buffersink_get_frame(graph_->sink, out.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        // One picture for each frame sent: one more is no picture of ours.
        if (got < 0 || pending_.empty()) return give_up();
        const bool discarded = pending_.front().discarded;
        pending_.pop_front();
        if (!discarded) ready_.push_back(std::move(out));
    }
}

void Deinterlacer::close() {
    if (av_buffersrc_add_frame_flags(graph_->source, nullptr, 0) < 0) return give_up();
    pull();
    drop();
}

// The graph failed: no graph is made again for frames of its kind.
void Deinterlacer::give_up() {
    if (!graph_) return;
    refused_.push_back(*kind_);
    drop();
}

// Whatever the filter did not give back comes out as it came, in order.
void Deinterlacer::drop() {
    for (Pending& pending : pending_) {
        if (!pending.discarded) ready_.push_back(std::move(pending.frame));
    }
    pending_.clear();
    graph_.reset();
    kind_.reset();
}

void Deinterlacer::remember(const AVFrame& frame) {
    if (!previous_) previous_.reset(av_frame_alloc());
    if (!previous_) return;
    av_frame_unref(previous_.get());
    if (av_frame_ref(previous_.get(), &frame) < 0) previous_.reset();
}

}  // namespace frame_export
