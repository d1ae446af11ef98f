#pragma once

#include "video/video_index.h"

#include <memory>

struct AVPacket;
struct AVStream;

// The codecs' packet conditions, each codec in a file of its own.
namespace frame_export::index {

// A codec's packets as the index pass checks them: each must give one frame
// in a read from the start, and a decoder must be able to start at each
// keyframe after a seek.
class Pictures {
public:
    virtual ~Pictures() = default;
    virtual Refusal packet(const AVPacket& packet, bool key, bool first) = 0;
    // Of the packets read so far: every frame a decoder marks key lies in a
    // packet flagged key, which it decodes from alone (VideoIndex::keys_apart).
    virtual bool keys_apart() const { return false; }
    // Of the packets read so far: a decoder started at any keyframe decodes
    // as a read from the start (VideoIndex::keys_start_afresh).
    virtual bool keys_start_afresh() const { return true; }
};

// A codec's conditions on a stream of it; `opened` is Refusal::none where
// the stream's header lets the index pass read its packets.
std::unique_ptr<Pictures> h264_pictures(const AVStream& stream, Refusal& opened);
std::unique_ptr<Pictures> hevc_pictures(const AVStream& stream, Refusal& opened);
std::unique_ptr<Pictures> vp9_pictures(const AVStream& stream, Refusal& opened);
std::unique_ptr<Pictures> av1_pictures(const AVStream& stream, Refusal& opened);

}  // namespace frame_export::index
