#pragma once

#include "image.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>

namespace frame_export {

// How a frame's colours are converted, by what its tags say.
enum class ColourRoute {
    // Untagged, BT.601 or SMPTE 170M, limited range (or full by its
    // format): swscale's defaults, the bytes every photo has had.
    as_before,
    // Another matrix (BT.709, BT.2020, SMPTE 240M, FCC) or full range, in
    // SDR colours: swscale, told so.
    matrix_and_range,
    // Wide primaries, a transfer other than the SDR curves, HDR: zimg, and
    // for HDR the tone curve.
    zimg,
};

ColourRoute colour_route(const AVFrame& frame);

// Matrices swscale knows besides its default, BT.601.
bool swscale_matrix(AVColorSpace matrix);
// Full range, as tagged or by the pixel format itself (yuvj420p and the like).
bool full_range(const AVFrame& frame);

// A conversion through zimg of one kind of frame: its size, pixel format
// and colours.
class ColourGraph;
struct ColourGraphFree {
    void operator()(ColourGraph* graph) const;
};
using ColourGraphPtr = std::unique_ptr<ColourGraph, ColourGraphFree>;

// The frame's picture, `width` × `height` at the top left of its buffer
// (which may be larger, to whole chroma samples), as 8-bit BGR of
// `out_width` × `out_height` through zimg into `bgr`. `graph` is used where
// it is of the frame's kind, and made anew where it is not; false where zimg
// cannot take the kind.
bool zimg_to_bgr(const AVFrame& frame, int width, int height, int out_width, int out_height,
                 ColourGraphPtr& graph, Image& bgr);

}  // namespace frame_export
