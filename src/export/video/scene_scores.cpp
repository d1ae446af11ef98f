#include "video/scene_scores.h"

#include "arithmetic.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include <QString>

#include <memory>

namespace frame_export {

namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// scdet writes "%0.3f" by the C locale of the moment, which may put a comma.
std::int64_t thousandths(const char* text) {
    if (!text) return 0;
    QString typed = QString::fromLatin1(text);
    typed.replace(u',', u'.');
    const auto value = parse_decimal(typed, 3);
    if (!value || *value < 0) return 0;
    return *value > 100'000 ? 100'000 : *value;
}

}  // namespace

SceneScores::SceneScores() = default;
SceneScores::~SceneScores() = default;

std::int64_t SceneScores::score(const AVFrame& frame) {
    FramePtr held(av_frame_alloc());
    if (!held || av_frame_ref(held.get(), &frame) < 0) return 0;
    // The part shown: the decoder leaves the crop to the conversion. Only
    // the pointers move.
    if (av_frame_apply_cropping(held.get(), AV_FRAME_CROP_UNALIGNED) < 0) return 0;
    const Kind kind{held->width, held->height, held->format};
    // The filter takes one size and format; a frame of another gets a new
    // graph, and scores 0, as scdet scores a frame of another size.
    if (kind_ != kind) {
        graph_.reset();
        kind_ = kind;
        // Every frame passes (sc_pass=0); the threshold only sets what scdet
        // logs, and the run compares the scores itself. A format scdet does
        // not take gets libavfilter's scaler in between, for the score alone:
        // a sum over the pixels, with no slice threads to wake.
        graph_ = one_filter("scdet", "threshold=100:sc_pass=0", *held, AVRational{1, 25}, 1,
                            OtherFormats::converted);
    }
    if (!graph_) return 0;
    held->pts = sent_++;
    if (av_buffersrc_add_frame_flags(graph_->source, held.get(), 0) < 0) {
        graph_.reset();
        return 0;
    }
    FramePtr out(av_frame_alloc());
    if (!out || av_buffersink_get_frame(graph_->sink, out.get()) < 0) {
        graph_.reset();
        return 0;
    }
    const AVDictionaryEntry* entry = av_dict_get(out->metadata, "lavfi.scd.score", nullptr, 0);
    return thousandths(entry ? entry->value : nullptr);
}

}  // namespace frame_export
