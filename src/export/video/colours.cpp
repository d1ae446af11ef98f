#include "video/colours.h"

#include "video/tone_curve.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <zimg.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace frame_export {

namespace {

struct GraphFree {
    void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
using Graph = std::unique_ptr<zimg_filter_graph, GraphFree>;

struct JoinFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// zimg reads and writes rows that start on 32-byte boundaries (64 for its
// widest code).
constexpr std::size_t zimg_alignment = 64;

struct AlignedFree {
    void operator()(void* memory) const { av_free(memory); }
};
using Aligned = std::unique_ptr<std::uint8_t, AlignedFree>;

Aligned aligned(std::size_t bytes) {
    return Aligned(static_cast<std::uint8_t*>(av_malloc(bytes)));
}

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

bool is_hdr(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// Transfers other than the SDR curves. BT.709's, SMPTE 170M's, BT.470's
// "gamma 2.2" and "2.8" (the display gamma once assumed for NTSC and PAL
// receivers, of a signal made with the same camera curve), sRGB's, xvYCC's,
// SMPTE 240M's and BT.2020's are one display curve for a photo: players
// show them alike on an SDR screen.
bool other_transfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_LINEAR || transfer == AVCOL_TRC_LOG ||
           transfer == AVCOL_TRC_LOG_SQRT;
}

// Primaries far enough from BT.709's to be converted; BT.601's (525 and
// 625 lines) and SMPTE 240M's are shown as they are, as they always were.
bool wide_primaries(AVColorPrimaries primaries) {
    switch (primaries) {
        case AVCOL_PRI_BT470M:
        case AVCOL_PRI_FILM:
        case AVCOL_PRI_BT2020:
        case AVCOL_PRI_SMPTE428:
        case AVCOL_PRI_SMPTE431:
        case AVCOL_PRI_SMPTE432:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool swscale_matrix(AVColorSpace matrix) {
    return matrix == AVCOL_SPC_BT709 || matrix == AVCOL_SPC_FCC || matrix == AVCOL_SPC_SMPTE240M ||
           matrix == AVCOL_SPC_BT2020_NCL;
}

namespace {

bool zimg_only_matrix(AVColorSpace matrix) {
    return matrix == AVCOL_SPC_BT2020_CL || matrix == AVCOL_SPC_YCGCO ||
           matrix == AVCOL_SPC_CHROMA_DERIVED_NCL || matrix == AVCOL_SPC_CHROMA_DERIVED_CL ||
           matrix == AVCOL_SPC_ICTCP;
}

const AVPixFmtDescriptor* yuv_format(const AVFrame& frame) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (!d || d->nb_components < 3 || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))) {
        return nullptr;
    }
    return d;
}

// Full range by the format itself (yuvj420p and the like): swscale's
// defaults have always read those as full.
bool full_by_format(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

bool full_range(const AVFrame& frame) {
    return frame.color_range == AVCOL_RANGE_JPEG ||
           full_by_format(static_cast<AVPixelFormat>(frame.format));
}

namespace {

// The brightest the source is mastered to, in cd/m²: its content's peak,
// else its mastering display's; HLG's nominal display, 1000, else. A MaxCLL
// of 0 is unknown (CTA-861.3), as x265 writes it when none is given.
double source_peak(const AVFrame& frame) {
    double peak = 0;
    if (frame.color_trc == AVCOL_TRC_SMPTE2084) {
        if (const AVFrameSideData* light =
                av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
            peak = reinterpret_cast<const AVContentLightMetadata*>(light->data)->MaxCLL;
        }
        if (peak <= 0) {
            if (const AVFrameSideData* display =
                    av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
                const auto* mastering =
                    reinterpret_cast<const AVMasteringDisplayMetadata*>(display->data);
                if (mastering->has_luminance) peak = av_q2d(mastering->max_luminance);
            }
        }
    }
    // NaN, from a luminance of 0/0, is unknown as well.
    if (!(peak > 0)) peak = 1000.0;
    return std::clamp(peak, hdr_reference_white, 10000.0);
}

// What zimg is told, the unsaid taken as today's defaults: BT.601's
// matrix, BT.709's primaries and transfer; every SDR curve is read as
// BT.709's, also where the primaries are converted.
int zimg_matrix(AVColorSpace matrix) {
    return swscale_matrix(matrix) || zimg_only_matrix(matrix) ? static_cast<int>(matrix)
                                                              : ZIMG_MATRIX_BT470_BG;
}
int zimg_primaries(AVColorPrimaries primaries) {
    return wide_primaries(primaries) ? static_cast<int>(primaries) : ZIMG_PRIMARIES_BT709;
}
int zimg_transfer(AVColorTransferCharacteristic transfer) {
    return is_hdr(transfer) || other_transfer(transfer) ? static_cast<int>(transfer)
                                                        : ZIMG_TRANSFER_BT709;
}
int zimg_chroma(AVChromaLocation location) {
    return location > AVCHROMA_LOC_UNSPECIFIED && location < AVCHROMA_LOC_NB ? location - 1
                                                                             : ZIMG_CHROMA_LEFT;
}

}  // namespace

// One kind of frame through zimg: for SDR the one graph to 8-bit BT.709;
// for HDR to linear light in BT.709's primaries, then the tone curve and
// the photo's levels as zimg gives them.
class ColourGraph {
public:
    struct Kind {
        // The frame's buffer, the picture within it, and the photo.
        int width = 0;
        int height = 0;
        int active_width = 0;
        int active_height = 0;
        int out_width = 0;
        int out_height = 0;
        int format = -1;
        int matrix = 0;
        int range = 0;
        int primaries = 0;
        int transfer = 0;
        int chroma = 0;
        double peak = 0;
        bool operator==(const Kind&) const = default;
    };

    static Kind kind_of(const AVFrame& frame, int width, int height, int out_width,
                        int out_height) {
        Kind kind;
        kind.width = frame.width;
        kind.height = frame.height;
        kind.active_width = width;
        kind.active_height = height;
        kind.out_width = out_width;
        kind.out_height = out_height;
        kind.format = frame.format;
        kind.matrix = zimg_matrix(frame.colorspace);
        kind.range = full_range(frame) ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
        kind.primaries = zimg_primaries(frame.color_primaries);
        kind.transfer = zimg_transfer(frame.color_trc);
        kind.chroma = zimg_chroma(frame.chroma_location);
        kind.peak = is_hdr(frame.color_trc) ? source_peak(frame) : 0;
        return kind;
    }

    // Null where zimg cannot take the kind.
    static ColourGraphPtr make(const Kind& kind) {
        ColourGraphPtr made(new ColourGraph(kind));
        return made->build() ? std::move(made) : nullptr;
    }

    const Kind& kind() const { return kind_; }

    // The frame's picture, whole, as 8-bit BGR.
    bool convert(const AVFrame& frame, Image& bgr) {
        zimg_image_buffer_const source;
        source.version = ZIMG_API_VERSION;
        std::vector<Aligned> copies;
        for (int p = 0; p < 3; ++p) {
            const std::uint8_t* data = frame.data[p];
            std::ptrdiff_t stride = frame.linesize[p];
            // zimg reads aligned rows; a frame that has none is copied.
            if (reinterpret_cast<std::uintptr_t>(data) % 32 != 0 || stride % 32 != 0) {
                const int rows = p == 0 ? kind_.height : AV_CEIL_RSHIFT(kind_.height, log2_h_);
                const std::size_t row = static_cast<std::size_t>(std::abs(frame.linesize[p]));
                const std::size_t aligned_row = round_up(row, zimg_alignment);
                copies.push_back(aligned(aligned_row * static_cast<std::size_t>(rows)));
                if (!copies.back()) return false;
                for (int y = 0; y < rows; ++y) {
                    std::copy_n(data + y * stride, row, copies.back().get() + y * aligned_row);
                }
                data = copies.back().get();
                stride = static_cast<std::ptrdiff_t>(aligned_row);
            }
            source.plane[p].data = data;
            source.plane[p].stride = stride;
            source.plane[p].mask = ZIMG_BUFFER_MAX;
        }
        source.plane[3] = {};

        if (!linear_) {
            if (!run(to_photo_.get(), source, bytes_, byte_stride_, nullptr)) return false;
            // A spare row, as for every picture swscale writes.
            bgr = Image::reuse(std::move(bgr), kind_.out_width, kind_.out_height, 3, 0, 1);
            if (bgr.empty()) return false;
            // zimg's planes are R, G, B; swscale's planar RGB is G, B, R.
            const std::uint8_t* planes[4] = {byte_plane(1), byte_plane(2), byte_plane(0), nullptr};
            const auto stride = static_cast<int>(byte_stride_);
            const int strides[4] = {stride, stride, stride, 0};
            std::uint8_t* joined[4] = {bgr.data(), nullptr, nullptr, nullptr};
            const int joined_strides[4] = {static_cast<int>(bgr.stride()), 0, 0, 0};
            return sws_scale(join_.get(), planes, strides, 0, kind_.out_height, joined,
                             joined_strides) == kind_.out_height;
        }
        // Linear light a few rows at a time, each row tone-mapped into the
        // photo as soon as zimg has it: no whole picture in floats.
        bgr = Image::reuse(std::move(bgr), kind_.out_width, kind_.out_height);
        if (bgr.empty()) return false;
        photo_ = &bgr;
        return run(linear_.get(), source, floats_, float_stride_, &ColourGraph::finish_row);
    }

private:
    explicit ColourGraph(const Kind& kind) : kind_(kind) {}

    bool build() {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(kind_.format));
        if (!d) return false;
        log2_h_ = d->log2_chroma_h;

        zimg_image_format source;
        zimg_image_format_default(&source, ZIMG_API_VERSION);
        source.width = static_cast<unsigned>(kind_.width);
        source.height = static_cast<unsigned>(kind_.height);
        source.pixel_type = d->comp[0].depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
        source.depth = static_cast<unsigned>(d->comp[0].depth);
        source.subsample_w = d->log2_chroma_w;
        source.subsample_h = d->log2_chroma_h;
        source.color_family = ZIMG_COLOR_YUV;
        source.matrix_coefficients = static_cast<zimg_matrix_coefficients_e>(kind_.matrix);
        source.transfer_characteristics =
            static_cast<zimg_transfer_characteristics_e>(kind_.transfer);
        source.color_primaries = static_cast<zimg_color_primaries_e>(kind_.primaries);
        source.pixel_range = static_cast<zimg_pixel_range_e>(kind_.range);
        source.chroma_location = static_cast<zimg_chroma_location_e>(kind_.chroma);
        // A buffer made larger to whole chroma samples holds the picture at
        // its top left.
        if (kind_.active_width != kind_.width || kind_.active_height != kind_.height) {
            source.active_region.left = 0;
            source.active_region.top = 0;
            source.active_region.width = kind_.active_width;
            source.active_region.height = kind_.active_height;
        }

        zimg_image_format photo;
        zimg_image_format_default(&photo, ZIMG_API_VERSION);
        photo.width = static_cast<unsigned>(kind_.out_width);
        photo.height = static_cast<unsigned>(kind_.out_height);
        photo.pixel_type = ZIMG_PIXEL_BYTE;
        photo.depth = 8;
        photo.color_family = ZIMG_COLOR_RGB;
        photo.matrix_coefficients = ZIMG_MATRIX_RGB;
        photo.transfer_characteristics = ZIMG_TRANSFER_BT709;
        photo.color_primaries = ZIMG_PRIMARIES_BT709;
        photo.pixel_range = ZIMG_RANGE_FULL;

        zimg_graph_builder_params params;
        zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
        // Chroma as swscale's bicubic has always had it; a picture scaled to
        // its shape as swscale's bicubic scales it (B = 0, C = 0.6), which
        // at its own size leaves every sample as it is.
        params.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
        params.resample_filter = ZIMG_RESIZE_BICUBIC;
        params.filter_param_a = 0.0;
        params.filter_param_b = 0.6;
        // Linear light 1 is reference white: PQ's 203 cd/m², HLG's 75 %.
        params.nominal_peak_luminance = hdr_reference_white;
        params.allow_approximate_gamma = 1;

        if (kind_.peak > 0) {
            zimg_image_format lit = photo;
            lit.pixel_type = ZIMG_PIXEL_FLOAT;
            lit.depth = 32;
            lit.transfer_characteristics = ZIMG_TRANSFER_LINEAR;
            linear_.reset(zimg_filter_graph_build(&source, &lit, &params));
            unsigned rows = 0;
            if (!linear_ || !tabulate_photo_levels(lit, photo, params) ||
                zimg_filter_graph_get_output_buffering(linear_.get(), &rows) !=
                    ZIMG_ERROR_SUCCESS) {
                return false;
            }
            ring_mask_ = zimg_select_buffer_mask(rows);
            ring_rows_ =
                ring_mask_ == ZIMG_BUFFER_MAX ? kind_.out_height : static_cast<int>(ring_mask_) + 1;
            float_stride_ = round_up(static_cast<std::size_t>(kind_.out_width) * 4, zimg_alignment);
            floats_ = aligned(float_stride_ * static_cast<std::size_t>(ring_rows_) * 3);
            curve_ = std::make_unique<ToneCurve>(kind_.peak);
            return floats_ && allocate_tmp(linear_.get());
        }
        to_photo_.reset(zimg_filter_graph_build(&source, &photo, &params));
        if (!to_photo_) return false;
        join_.reset(sws_getContext(kind_.out_width, kind_.out_height, AV_PIX_FMT_GBRP,
                                   kind_.out_width, kind_.out_height, AV_PIX_FMT_BGR24, SWS_POINT,
                                   nullptr, nullptr, nullptr));
        if (!join_) return false;
        byte_stride_ = round_up(static_cast<std::size_t>(kind_.out_width), zimg_alignment);
        bytes_ = aligned(byte_stride_ * static_cast<std::size_t>(kind_.out_height) * 3);
        return bytes_ && allocate_tmp(to_photo_.get());
    }

    bool allocate_tmp(const zimg_filter_graph* graph) {
        std::size_t size = 0;
        if (zimg_filter_graph_get_tmp_size(graph, &size) != ZIMG_ERROR_SUCCESS) return false;
        tmp_ = aligned(size);
        return tmp_ != nullptr;
    }

    // The photo's level of each linear light from 0 to 1 as zimg's own graph
    // to BT.709 gives it, looked up by a float's exponent and its top 11
    // mantissa bits (entries 1/2048 of their light apart): no power to take
    // a pixel.
    static constexpr std::uint32_t darkest_bits = (127u - 24u) << 23;  // 2^-24
    static constexpr std::uint32_t white_bits = 127u << 23;            // 1.0
    static constexpr int dropped_bits = 12;
    static constexpr std::size_t level_count = ((white_bits - darkest_bits) >> dropped_bits) + 1;

    bool tabulate_photo_levels(zimg_image_format lit, zimg_image_format photo,
                               const zimg_graph_builder_params& params) {
        lit.width = photo.width = static_cast<unsigned>(level_count);
        lit.height = photo.height = 1;
        const Graph graph(zimg_filter_graph_build(&lit, &photo, &params));
        std::size_t size = 0;
        if (!graph || zimg_filter_graph_get_tmp_size(graph.get(), &size) != ZIMG_ERROR_SUCCESS) {
            return false;
        }
        const Aligned tmp = aligned(size);
        const std::size_t float_row = round_up(level_count * 4, zimg_alignment);
        const std::size_t byte_row = round_up(level_count, zimg_alignment);
        const Aligned light = aligned(float_row);
        const Aligned levels = aligned(byte_row * 3);
        if (!tmp || !light || !levels) return false;
        auto* values = reinterpret_cast<float*>(light.get());
        for (std::size_t n = 0; n < level_count; ++n) {
            // The middle of the lights that share the entry.
            const std::uint32_t bits = darkest_bits +
                                       (static_cast<std::uint32_t>(n) << dropped_bits) +
                                       (n + 1 < level_count ? 1u << (dropped_bits - 1) : 0u);
            std::memcpy(&values[n], &bits, sizeof bits);
        }
        zimg_image_buffer_const in;
        in.version = ZIMG_API_VERSION;
        zimg_image_buffer out;
        out.version = ZIMG_API_VERSION;
        for (int p = 0; p < 3; ++p) {
            in.plane[p] = {light.get(), static_cast<std::ptrdiff_t>(float_row), ZIMG_BUFFER_MAX};
            out.plane[p] = {levels.get() + byte_row * p, static_cast<std::ptrdiff_t>(byte_row),
                            ZIMG_BUFFER_MAX};
        }
        in.plane[3] = {};
        out.plane[3] = {};
        if (zimg_filter_graph_process(graph.get(), &in, &out, tmp.get(), nullptr, nullptr, nullptr,
                                      nullptr) != ZIMG_ERROR_SUCCESS) {
            return false;
        }
        photo_levels_.assign(levels.get(), levels.get() + level_count);
        // The darkest entry holds all light below it, white its own.
        photo_levels_.front() = 0;
        photo_levels_.back() = 255;
        return true;
    }

    const std::uint8_t* byte_plane(int p) const {
        return bytes_.get() + byte_stride_ * static_cast<std::size_t>(kind_.out_height) * p;
    }

    bool run(zimg_filter_graph* graph, const zimg_image_buffer_const& source, const Aligned& out,
             std::size_t stride, zimg_filter_graph_callback pack) {
        const int rows = pack ? ring_rows_ : kind_.out_height;
        zimg_image_buffer target;
        target.version = ZIMG_API_VERSION;
        for (int p = 0; p < 3; ++p) {
            target.plane[p].data = out.get() + stride * static_cast<std::size_t>(rows) * p;
            target.plane[p].stride = static_cast<std::ptrdiff_t>(stride);
            target.plane[p].mask = pack ? ring_mask_ : ZIMG_BUFFER_MAX;
        }
        target.plane[3] = {};
        return zimg_filter_graph_process(graph, &source, &target, tmp_.get(), nullptr, nullptr,
                                         pack, this) == ZIMG_ERROR_SUCCESS;
    }

    // A row of linear light into the photo: each pixel scaled by the curve's
    // factor for its luminance, so that its hue and saturation stay; a colour
    // that would then pass the photo's white in one channel is scaled down
    // to it as a whole.
    static int finish_row(void* user, unsigned i, unsigned left, unsigned right) {
        const auto& self = *static_cast<const ColourGraph*>(user);
        const std::size_t plane_bytes =
            self.float_stride_ * static_cast<std::size_t>(self.ring_rows_);
        const std::uint8_t* row = self.floats_.get() + self.float_stride_ * (i & self.ring_mask_);
        tone_map_row(reinterpret_cast<const float*>(row) + left,
                     reinterpret_cast<const float*>(row + plane_bytes) + left,
                     reinterpret_cast<const float*>(row + 2 * plane_bytes) + left,
                     self.photo_->row(static_cast<int>(i)) + 3 * left, right - left, *self.curve_,
                     self.photo_levels_.data());
        return 0;
    }

    static float factor_of(const ToneCurve::Lookup& tone, float luminance, float brightest) {
        float f = tone.factor(luminance);
        if (brightest * f > 1.0f) f = 1.0f / brightest;
        return f;
    }

    static std::uint8_t level_of(const std::uint8_t* levels, float light) {
        // Negative light (outside BT.709's colours), and NaN, is black.
        light = light > 0.0f ? light : 0.0f;
        light = light < 1.0f ? light : 1.0f;
        const auto bits = std::bit_cast<std::uint32_t>(light);
        return levels[(std::max(bits, darkest_bits) - darkest_bits) >> dropped_bits];
    }

    // Apart from the graph, with its own locals: the photo's bytes may stand
    // for anything, and would have every member read again a pixel. Four
    // pixels at a time in SSE2, every x86-64's, to the same bytes as one.
    static void tone_map_row(const float* __restrict r, const float* __restrict g,
                             const float* __restrict b, std::uint8_t* __restrict out,
                             unsigned count, const ToneCurve& curve,
                             const std::uint8_t* __restrict levels) {
        const ToneCurve::Lookup tone = curve.lookup();
        unsigned x = 0;
#ifdef __SSE2__
        const __m128 red_part = _mm_set1_ps(0.2126f);
        const __m128 green_part = _mm_set1_ps(0.7152f);
        const __m128 blue_part = _mm_set1_ps(0.0722f);
        const __m128 knee = _mm_set1_ps(tone.knee);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 darkest = _mm_set1_ps(std::bit_cast<float>(darkest_bits));
        const __m128i darkest_int = _mm_set1_epi32(static_cast<int>(darkest_bits));
        const auto entries = [&](__m128 light, std::uint32_t* to) {
            light = _mm_min_ps(_mm_max_ps(light, darkest), one);
            const __m128i bits = _mm_sub_epi32(_mm_castps_si128(light), darkest_int);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_srli_epi32(bits, dropped_bits));
        };
        for (; x + 4 <= count; x += 4) {
            __m128 red = _mm_loadu_ps(r + x);
            __m128 green = _mm_loadu_ps(g + x);
            __m128 blue = _mm_loadu_ps(b + x);
            const __m128 brightest = _mm_max_ps(red, _mm_max_ps(green, blue));
            const __m128 luminance =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(red_part, red), _mm_mul_ps(green_part, green)),
                           _mm_mul_ps(blue_part, blue));
            const int mapped = _mm_movemask_ps(
                _mm_or_ps(_mm_cmpgt_ps(luminance, knee), _mm_cmpgt_ps(brightest, one)));
            if (mapped) {
                alignas(16) float lights[4];
                alignas(16) float brights[4];
                alignas(16) float factors[4];
                _mm_store_ps(lights, luminance);
                _mm_store_ps(brights, brightest);
                for (int k = 0; k < 4; ++k) {
                    factors[k] = mapped & (1 << k) ? factor_of(tone, lights[k], brights[k]) : 1.0f;
                }
                const __m128 f = _mm_load_ps(factors);
                red = _mm_mul_ps(red, f);
                green = _mm_mul_ps(green, f);
                blue = _mm_mul_ps(blue, f);
            }
            alignas(16) std::uint32_t at[3][4];
            entries(blue, at[0]);
            entries(green, at[1]);
            entries(red, at[2]);
            for (int k = 0; k < 4; ++k) {
                out[3 * (x + k)] = levels[at[0][k]];
                out[3 * (x + k) + 1] = levels[at[1][k]];
                out[3 * (x + k) + 2] = levels[at[2][k]];
            }
        }
#endif
        for (; x < count; ++x) {
            float red = r[x];
            float green = g[x];
            float blue = b[x];
            const float brightest = std::max(red, std::max(green, blue));
            // BT.709's luminance: the light is in its primaries here.
            const float luminance = 0.2126f * red + 0.7152f * green + 0.0722f * blue;
            if (luminance > tone.knee || brightest > 1.0f) {
                const float f = factor_of(tone, luminance, brightest);
                red *= f;
                green *= f;
                blue *= f;
            }
            out[3 * x] = level_of(levels, blue);
            out[3 * x + 1] = level_of(levels, green);
            out[3 * x + 2] = level_of(levels, red);
        }
    }

    Kind kind_;
    int log2_h_ = 0;
    Aligned tmp_;
    // SDR: the one graph, into whole planes.
    Graph to_photo_;
    Aligned bytes_;
    std::size_t byte_stride_ = 0;
    // HDR: to linear light, into a ring of rows, and on into the photo.
    Graph linear_;
    std::unique_ptr<ToneCurve> curve_;
    std::vector<std::uint8_t> photo_levels_;
    Aligned floats_;
    std::size_t float_stride_ = 0;
    unsigned ring_mask_ = ZIMG_BUFFER_MAX;
    int ring_rows_ = 0;
    Image* photo_ = nullptr;
    // SDR: the planes joined into BGR pixels, unscaled: a copy.
    std::unique_ptr<SwsContext, JoinFree> join_;
};

void ColourGraphFree::operator()(ColourGraph* graph) const {
    delete graph;
}

bool zimg_to_bgr(const AVFrame& frame, int width, int height, int out_width, int out_height,
                 ColourGraphPtr& graph, Image& bgr) {
    const ColourGraph::Kind kind =
        ColourGraph::kind_of(frame, width, height, out_width, out_height);
    if (!graph || !(graph->kind() == kind)) graph = ColourGraph::make(kind);
    return graph && graph->convert(frame, bgr);
}

ColourRoute colour_route(const AVFrame& frame) {
    const AVPixFmtDescriptor* d = yuv_format(frame);
    if (!d) return ColourRoute::as_before;
    const bool wide = wide_primaries(frame.color_primaries) || is_hdr(frame.color_trc) ||
                      other_transfer(frame.color_trc) || zimg_only_matrix(frame.colorspace);
    if (wide) return ColourRoute::zimg;
    const bool full_tagged = frame.color_range == AVCOL_RANGE_JPEG &&
                             !full_by_format(static_cast<AVPixelFormat>(frame.format));
    if (swscale_matrix(frame.colorspace) || full_tagged) return ColourRoute::matrix_and_range;
    return ColourRoute::as_before;
}

}  // namespace frame_export
