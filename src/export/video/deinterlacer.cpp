#include "video/deinterlacer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <utility>

namespace frame_export {

void Deinterlacer::GraphFree::operator()(AVFilterGraph* graph) const {
    avfilter_graph_free(&graph);
}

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
    source_ = nullptr;
    sink_ = nullptr;
    kind_.reset();
    previous_.reset();
    pending_.clear();
    ready_.clear();
}

bool Deinterlacer::open(const AVFrame& frame) {
    const AVFilter* bwdif = avfilter_get_by_name("bwdif");
    if (!bwdif) return false;
    std::unique_ptr<AVFilterGraph, GraphFree> graph(avfilter_graph_alloc());
    if (!graph) return false;
    graph->nb_threads = threads_;
    // A format bwdif does not take would get a scaler in between, and the
    // photo another format's picture: such frames are left as they are.
    // FFmpeg's software decoders give interlaced video in formats it takes
    // (yuv420p, yuv422p, yuv444p, yuv411p, their 10-bit forms, gray).
    avfilter_graph_set_auto_convert(graph.get(), AVFILTER_AUTO_CONVERT_NONE);

    AVFilterContext* source =
        avfilter_graph_alloc_filter(graph.get(), avfilter_get_by_name("buffer"), "in");
    AVFilterContext* filter = avfilter_graph_alloc_filter(graph.get(), bwdif, "deinterlace");
    AVFilterContext* sink =
        avfilter_graph_alloc_filter(graph.get(), avfilter_get_by_name("buffersink"), "out");
    if (!source || !filter || !sink) return false;

    AVBufferSrcParameters* parameters = av_buffersrc_parameters_alloc();
    if (!parameters) return false;
    parameters->format = frame.format;
    parameters->width = frame.width;
    parameters->height = frame.height;
    parameters->time_base = time_base_;
    parameters->sample_aspect_ratio = frame.sample_aspect_ratio;
    const int set = av_buffersrc_parameters_set(source, parameters);
    av_free(parameters);
    const enum AVPixelFormat formats[] = {static_cast<AVPixelFormat>(frame.format),
                                          AV_PIX_FMT_NONE};
    if (set < 0 || avfilter_init_dict(source, nullptr) < 0 ||
        avfilter_init_str(filter, "mode=send_frame:parity=auto:deint=interlaced") < 0 ||
        av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) <
            0 ||
        avfilter_init_dict(sink, nullptr) < 0 || avfilter_link(source, 0, filter, 0) < 0 ||
        avfilter_link(filter, 0, sink, 0) < 0 || avfilter_graph_config(graph.get(), nullptr) < 0) {
        return false;
    }
    if (av_buffersink_get_format(sink) != frame.format ||
        av_buffersink_get_w(sink) != frame.width || av_buffersink_get_h(sink) != frame.height) {
        return false;
    }
    graph_ = std::move(graph);
    source_ = source;
    sink_ = sink;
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
    if (av_buffersrc_add_frame_flags(source_, pending_.back().frame.get(),
                                     AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        give_up();
    }
    return true;
}

void Deinterlacer::pull() {
    while (graph_) {
        FramePtr out(av_frame_alloc());
        if (!out) return give_up();
        const int got = av_buffersink_get_frame(sink_, out.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        // One picture for each frame sent: one more is no picture of ours.
        if (got < 0 || pending_.empty()) return give_up();
        const bool discarded = pending_.front().discarded;
        pending_.pop_front();
        if (!discarded) ready_.push_back(std::move(out));
    }
}

void Deinterlacer::close() {
    if (av_buffersrc_add_frame_flags(source_, nullptr, 0) < 0) return give_up();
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
    source_ = nullptr;
    sink_ = nullptr;
    kind_.reset();
}

void Deinterlacer::remember(const AVFrame& frame) {
    if (!previous_) previous_.reset(av_frame_alloc());
    if (!previous_) return;
    av_frame_unref(previous_.get());
    if (av_frame_ref(previous_.get(), &frame) < 0) previous_.reset();
}

}  // namespace frame_export
