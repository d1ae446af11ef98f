#include "video/similar_frames.h"

namespace frame_export {

bool SimilarFrames::similar(const AVFrame& frame) {
    // A frame of another size or format than the one before is no near-copy
    // of it: a new graph keeps it. So is one that cannot be compared.
    return mpdecimate_.send(frame) == MeasuringFilter::Sent::held;
}

}  // namespace frame_export
