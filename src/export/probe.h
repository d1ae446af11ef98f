#pragma once

#include "video/frame_source.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace frame_export {

// The frame rate of the video at path rounded to whole frames per second,
// as the export rounds it. nullopt when the video does not open or reports
// a rate that is not a finite number. No frame is read.
std::optional<std::int64_t> probe_rate(const QString& path, const SourceOpener& open = open_video);

}  // namespace frame_export
