#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include "video/one_filter.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace frame_export {

// libavfilter's bwdif over a stream's decoded frames, sent in decoding
// order: one picture for each frame (mode=send_frame), only frames flagged
// interlaced deinterlaced (deint=interlaced), each by its own field order.
// The filter gives a frame's picture once it has seen the next frame, or
// the end. Until a frame flagged interlaced comes, no graph is made, and
// frames are left as they are.
class Deinterlacer {
public:
    // `time_base`: the frames' timestamps'. `threads`: the filter's slice
    // threads, 0 for FFmpeg's choice.
    explicit Deinterlacer(AVRational time_base, int threads = 0);
    ~Deinterlacer();
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // Takes the next decoded frame (by reference; the caller's stays its
    // own). True where the frame's picture is to come out of receive(),
    // after those of the frames sent before it; false where the frame is
    // its own picture.
    bool send(const AVFrame& frame);
    // The stream ended: the filter gives the picture it still holds.
    void finish();
    // The next picture, in the order the frames were sent; false while none
    // is ready. It keeps its frame's size, crop, colours, aspect ratio and
    // side data; its timestamps are the filter's (pts doubled), the frame's
    // own times are the caller's to keep.
    bool receive(AVFrame& out);
    // As after a seek: no graph, no frame before the next.
    void reset();

private:
    struct FrameFree {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
    // What a graph is made for: the filter takes frames of one size and
    // format only.
    struct Kind {
        int width = 0;
        int height = 0;
        int format = -1;
        bool operator==(const Kind&) const = default;
    };
    static Kind kind_of(const AVFrame& frame) { return {frame.width, frame.height, frame.format}; }
    struct Pending {
        FramePtr frame;
        bool discarded = false;  // sent only for the filter to see it before the next
    };

    bool open(const AVFrame& frame);
    bool push(const AVFrame& frame, bool discarded);
    void pull();
    void close();
    void give_up();
    void drop();
    void remember(const AVFrame& frame);

    AVRational time_base_;
    int threads_;
    std::optional<OneFilter> graph_;
    std::optional<Kind> kind_;   // the graph's
    std::vector<Kind> refused_;  // kinds no graph could be made for
    FramePtr previous_;          // the frame sent last
    std::deque<Pending> pending_;
    std::deque<FramePtr> ready_;
};

}  // namespace frame_export
