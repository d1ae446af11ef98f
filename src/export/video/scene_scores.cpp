#include "video/scene_scores.h"

#include "arithmetic.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <QString>

namespace frame_export {

namespace {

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

std::int64_t SceneScores::score(const AVFrame& frame) {
    // A frame of another size than the one before scores 0, as scdet
    // scores a frame of another size.
    if (scdet_.send(frame) != MeasuringFilter::Sent::passed) return 0;
    const AVDictionaryEntry* entry =
        av_dict_get(scdet_.passed().metadata, "lavfi.scd.score", nullptr, 0);
    return thousandths(entry ? entry->value : nullptr);
}

}  // namespace frame_export
