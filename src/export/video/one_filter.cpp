/*
 * Builds a three-node libavfilter graph and pushes frames through it one at a time. one_filter
 * allocates the nodes, describes the frames to the source, initialises and links the nodes, then
 * configures the whole, giving up at the first failure. MeasuringFilter::send keeps such a graph
 * between calls, so the filter can compare a frame with earlier ones, and rebuilds it when the
 * cropped size or the format changes.
 */
#include "video/one_filter.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <utility>

namespace frame_export {

void OneFilter::GraphFree::operator()(AVFilterGraph* graph) const {
    // Frees the filter contexts too, so source and sink are borrowed pointers that die with the
    // graph.
    avfilter_graph_free(&graph);
}

std::optional<OneFilter> one_filter(const char* filter, const char* options, const AVFrame& frame,
                                    AVRational time_base, int threads, OtherFormats others) {
    const AVFilter* chosen = avfilter_get_by_name(filter);
    if (!chosen) return std::nullopt;
    OneFilter made;
    made.graph.reset(avfilter_graph_alloc());
    if (!made.graph) return std::nullopt;
    AVFilterGraph* graph = made.graph.get();
    // Must come before filters are added, as libavfilter reads it when the first one is allocated.
    graph->nb_threads = threads;
    if (others == OtherFormats::refused) {
        avfilter_graph_set_auto_convert(graph, AVFILTER_AUTO_CONVERT_NONE);
    }
    made.source = avfilter_graph_alloc_filter(graph, avfilter_get_by_name("buffer"), "in");
    AVFilterContext* middle = avfilter_graph_alloc_filter(graph, chosen, filter);
    made.sink = avfilter_graph_alloc_filter(graph, avfilter_get_by_name("buffersink"), "out");
    if (!made.source || !middle || !made.sink) return std::nullopt;

    AVBufferSrcParameters* parameters = av_buffersrc_parameters_alloc();
    if (!parameters) return std::nullopt;
    parameters->format = frame.format;
    parameters->width = frame.width;
    parameters->height = frame.height;
    parameters->time_base = time_base;
    parameters->sample_aspect_ratio = frame.sample_aspect_ratio;
    // The result is checked only after av_free, so the parameters are released on failure too.
    const int set = av_buffersrc_parameters_set(made.source, parameters);
    av_free(parameters);
    if (set < 0 || avfilter_init_dict(made.source, nullptr) < 0 ||
        avfilter_init_str(middle, options) < 0) {
        return std::nullopt;
    }
    if (others == OtherFormats::refused) {
        const enum AVPixelFormat formats[] = {static_cast<AVPixelFormat>(frame.format),
                                              AV_PIX_FMT_NONE};
        // Set between allocating and initialising the sink. With conversion off, a filter that
        // outputs another format makes avfilter_graph_config fail.
        if (av_opt_set_int_list(made.sink, "pix_fmts", formats, AV_PIX_FMT_NONE,
                                AV_OPT_SEARCH_CHILDREN) < 0) {
            return std::nullopt;
        }
    }
    if (avfilter_init_dict(made.sink, nullptr) < 0 ||
        avfilter_link(made.source, 0, middle, 0) < 0 ||
        avfilter_link(middle, 0, made.sink, 0) < 0 || avfilter_graph_config(graph, nullptr) < 0) {
        return std::nullopt;
    }
    return made;
}

MeasuringFilter::MeasuringFilter(const char* filter, const char* options)
    : filter_(filter), options_(options) {}

MeasuringFilter::~MeasuringFilter() = default;

MeasuringFilter::Sent MeasuringFilter::send(const AVFrame& frame) {
    std::unique_ptr<AVFrame, FrameFree> held(av_frame_alloc());
    if (!out_ || !held || av_frame_ref(held.get(), &frame) < 0) return Sent::failed;
    // The part shown: the decoder leaves the crop to the conversion. Only
    // the pointers move.
    if (av_frame_apply_cropping(held.get(), AV_FRAME_CROP_UNALIGNED) < 0) return Sent::failed;
    // Taken after cropping: a 1920x1088 frame with 8 rows cropped counts as 1920x1080.
    const Kind kind{held->width, held->height, held->format};
    if (kind_ != kind) {
        graph_.reset();
        // Recorded even if the build below fails, so further frames of this kind fail at once
        // instead of retrying.
        kind_ = kind;
        // A sum over the pixels, with no slice threads to wake. The scaler
        // converts a format the filter does not take, for the measure alone.
        graph_ =
            one_filter(filter_, options_, *held, AVRational{1, 25}, 1, OtherFormats::converted);
    }
    if (!graph_) return Sent::failed;
    held->pts = sent_++;
    // On success the source takes over the reference and leaves held blank.
    if (av_buffersrc_add_frame_flags(graph_->source, held.get(), 0) < 0) {
        graph_.reset();
        return Sent::failed;
    }
    // A frame passed comes out at once.
    av_frame_unref(out_.get());
    // EAGAIN means the filter wants more input; out_ then stays blank until a later frame passes.
    const int got = av_buffersink_get_frame(graph_->sink, out_.get());
    if (got == AVERROR(EAGAIN)) return Sent::held;
    if (got < 0) {
        graph_.reset();
        return Sent::failed;
    }
    return Sent::passed;
}

}  // namespace frame_export
