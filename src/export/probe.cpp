/*
 * Opens a video through the given opener, rounds the rate it reports and drops the source again.
 */
#include "probe.h"

#include "arithmetic.h"

namespace frame_export {

std::optional<std::int64_t> probe_rate(const QString& path, const SourceOpener& open) {
    const std::unique_ptr<FrameSource> source = open(path);
    if (!source || !source->is_opened()) return std::nullopt;
    return round_rate(source->rate());
}

}  // namespace frame_export
