#include "video/planar_frame.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>

namespace frame_export {

namespace {

bool yuv(const AVPixFmtDescriptor& d) {
    return d.nb_components >= 3 && !(d.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

// Three planes of one depth, each component on its own, as zimg reads them.
bool planar_layout(const AVPixFmtDescriptor& d) {
    if (!yuv(d) || !(d.flags & AV_PIX_FMT_FLAG_PLANAR) || (d.flags & AV_PIX_FMT_FLAG_BE)) {
        return false;
    }
    const int depth = d.comp[0].depth;
    for (int c = 0; c < 3; ++c) {
        const AVComponentDescriptor& comp = d.comp[c];
        if (comp.plane != c || comp.offset != 0 || comp.shift != 0 || comp.depth != depth ||
            comp.step != (depth > 8 ? 2 : 1)) {
            return false;
        }
    }
    return depth >= 8 && depth <= 16;
}

bool whole_chroma(const AVPixFmtDescriptor& d, int width, int height) {
    return width % (1 << d.log2_chroma_w) == 0 && height % (1 << d.log2_chroma_h) == 0;
}

// The planar format of the same depth and chroma, without alpha and not
// one of the deprecated full-range ones; NONE where there is none.
AVPixelFormat planar_twin(const AVPixFmtDescriptor& d) {
    const AVPixFmtDescriptor* candidate = nullptr;
    while ((candidate = av_pix_fmt_desc_next(candidate))) {
        if (candidate->nb_components == 3 && planar_layout(*candidate) &&
            candidate->comp[0].depth == d.comp[0].depth &&
            candidate->log2_chroma_w == d.log2_chroma_w &&
            candidate->log2_chroma_h == d.log2_chroma_h &&
            std::strncmp(candidate->name, "yuvj", 4) != 0) {
            return av_pix_fmt_desc_get_id(candidate);
        }
    }
    return AV_PIX_FMT_NONE;
}

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

}  // namespace

bool zimg_reads(const AVFrame& frame) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    return d && planar_layout(*d) && whole_chroma(*d, frame.width, frame.height);
}

FramePtr zimg_readable_copy(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    if (!d || !yuv(*d) || frame.width <= 0 || frame.height <= 0) return nullptr;
    const AVPixelFormat twin =
        planar_layout(*d) && d->nb_components == 3 ? format : planar_twin(*d);
    if (twin == AV_PIX_FMT_NONE) return nullptr;
    const int width = frame.width;
    const int height = frame.height;
    const int step_w = 1 << d->log2_chroma_w;
    const int step_h = 1 << d->log2_chroma_h;

    FramePtr copy(av_frame_alloc());
    if (!copy) return nullptr;
    copy->format = twin;
    copy->width = (width + step_w - 1) / step_w * step_w;
    copy->height = (height + step_h - 1) / step_h * step_h;
    if (av_frame_get_buffer(copy.get(), 0) < 0 || av_frame_copy_props(copy.get(), &frame) < 0) {
        return nullptr;
    }
    // Unscaled and point-sampled: swscale copies the samples, only
    // rearranged.
    const std::unique_ptr<SwsContext, SwsFree> copier(sws_getContext(
        width, height, format, width, height, twin, SWS_POINT, nullptr, nullptr, nullptr));
    if (!copier) return nullptr;
    // The same samples whatever the frame's tags: no matrix is applied.
    if (sws_scale(copier.get(), frame.data, frame.linesize, 0, height, copy->data,
                  copy->linesize) != height) {
        return nullptr;
    }
    // The chroma of the last column and row covers the luma added beside it,
    // which repeats its neighbour.
    const int sample = d->comp[0].depth > 8 ? 2 : 1;
    std::uint8_t* luma = copy->data[0];
    const int stride = copy->linesize[0];
    if (copy->width > width) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = luma + static_cast<std::ptrdiff_t>(y) * stride;
            std::memcpy(row + width * sample, row + (width - 1) * sample, sample);
        }
    }
    if (copy->height > height) {
        std::memcpy(luma + static_cast<std::ptrdiff_t>(height) * stride,
                    luma + static_cast<std::ptrdiff_t>(height - 1) * stride,
                    static_cast<std::size_t>(copy->width) * sample);
    }
    return copy;
}

}  // namespace frame_export
