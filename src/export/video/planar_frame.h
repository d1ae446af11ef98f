#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

namespace frame_export {

struct AVFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, AVFrameFree>;

// Whether zimg reads the frame as it lies: planar YUV of one depth,
// little-endian, its size a whole number of chroma samples.
bool zimg_reads(const AVFrame& frame);

// The frame in a layout zimg reads, with its colours, tags and side data:
// NV12, P010, packed 4:2:2 and the like as the planar format of the same
// samples, an odd size in subsampled chroma one luma column or row larger,
// the last repeated. The samples are copied as they are; null where the
// frame has no such form.
FramePtr zimg_readable_copy(const AVFrame& frame);

}  // namespace frame_export
