#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <memory>
#include <optional>

struct AVFilterContext;
struct AVFilterGraph;

namespace frame_export {

// A libavfilter graph of one filter between a buffer source and a buffer
// sink, for frames of one size and format: the filters take no other.
struct OneFilter {
    struct GraphFree {
        void operator()(AVFilterGraph* graph) const;
    };
    std::unique_ptr<AVFilterGraph, GraphFree> graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

// What the filter may be given of a format it does not take.
enum class OtherFormats {
    converted,  // libavfilter's scaler in between: the filter only measures
    refused,    // no graph: the filter's pictures are the photos'
};

// `filter` with `options`, for frames such as `frame`, whose timestamps
// count in `time_base`; `threads` slice threads, 0 for FFmpeg's choice.
// None where the filter is missing or refuses the frames.
std::optional<OneFilter> one_filter(const char* filter, const char* options, const AVFrame& frame,
                                    AVRational time_base, int threads, OtherFormats others);

}  // namespace frame_export
