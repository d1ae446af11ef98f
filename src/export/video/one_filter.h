#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <cstdint>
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

// A filter that only measures the frames sent to it one by one (a score, a
// likeness): each the part of its frame shown, any format converted for it.
// A frame of another size or format than the one before starts a new
// graph, which has seen no frame before it.
class MeasuringFilter {
public:
    MeasuringFilter(const char* filter, const char* options);
    ~MeasuringFilter();
    MeasuringFilter(const MeasuringFilter&) = delete;
    MeasuringFilter& operator=(const MeasuringFilter&) = delete;

    enum class Sent {
        passed,  // the filter gave the frame back: passed()
        held,    // it kept the frame back (mpdecimate drops a near-copy)
        failed,  // no graph for it, or the graph failed
    };
    // Sends `frame` by reference; the caller's stays its own.
    Sent send(const AVFrame& frame);
    // The frame last given back, with what the filter wrote on it.
    const AVFrame& passed() const { return *out_; }

private:
    struct FrameFree {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    struct Kind {
        int width = 0;
        int height = 0;
        int format = -1;
        bool operator==(const Kind&) const = default;
    };

    const char* filter_;
    const char* options_;
    std::optional<OneFilter> graph_;
    std::optional<Kind> kind_;  // the graph's, or of frames no graph was made for
    std::int64_t sent_ = 0;     // the frames' timestamps: the filters read them only to log
    std::unique_ptr<AVFrame, FrameFree> out_{av_frame_alloc()};
};

}  // namespace frame_export
