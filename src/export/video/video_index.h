#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AVIOContext;

namespace frame_export {

// Why a run reads from the first frame although its range starts late.
enum class Refusal {
    none,
    unreadable,           // the container does not open or its packets do not read
    container,            // no per-sample index (AVI, MPEG-TS, ...)
    codec,                // not a codec whose decoding after a jump the tests cover
    interlaced,           // fields, or a field order the container does not tell
    missing_timestamp,    // a packet without a presentation time
    duplicate_timestamp,  // two packets with the same presentation time
    flagged_packet,       // a packet marked corrupt or to be discarded
    damaged_packet,       // a packet whose units do not fill it as they say
    unclean_keyframe,     // a keyframe a decoder cannot start at (no IDR)
    few_keyframes,        // too few keyframe intervals to check the decoder against
    decoder_differs,      // the frames read from the start are not the ones the index predicts
    too_many_packets,     // more packets than the index keeps in memory
    no_memory,            // the index did not fit in memory
    timestamp_range,      // a presentation time too far from the stream's start to count with
    parameter_sets,       // a decoder started at a keyframe would miss what packets before it set
};

// How a range-mode run came to its range.
enum class ReadPath {
    from_start,
    jumped,          // from a keyframe shortly before the range, every frame checked
    jump_abandoned,  // a frame after the jump was not the one expected: read from the start
};

// The video packets of a file, read without decoding them: what a read from
// the start gives frame by frame, if each packet gives one frame in order of
// presentation time. Built only where every condition for a jump holds.
class VideoIndex {
public:
    // Ordinals are 1-based, as in the run.
    std::int64_t frames() const { return static_cast<std::int64_t>(pts_.size()); }
    // The time a decoder gives frame `ordinal`, from the stream's start, in
    // milliseconds; nullopt past the last frame.
    std::optional<double> position_ms(std::int64_t ordinal) const;
    // The frame at that time, or 0 when no frame is.
    std::int64_t ordinal_at(double ms) const;
    // Frame `ordinal`'s presentation time in the stream's time base.
    std::int64_t pts(std::int64_t ordinal) const { return pts_[ordinal - 1]; }
    // Ordinals of the keyframes, ascending.
    const std::vector<std::int64_t>& keyframes() const { return keys_; }
    // Where frame `ordinal`'s packet lies in the file, counted in packets.
    std::int64_t packet_of(std::int64_t ordinal) const { return packet_[ordinal - 1]; }
    // Every frame a decoder marks key lies in a packet flagged key, and
    // decodes from it alone: the other packets may be left out (VP9, AV1).
    bool keys_apart() const { return keys_apart_; }
    // A decoder started at any keyframe, with the stream's header, decodes
    // what a read from the start decodes there: no packet between keyframes
    // holds parameter sets that later pictures are decoded by.
    bool keys_start_afresh() const { return keys_start_afresh_; }

    friend struct IndexBuilder;

private:
    std::vector<double> ms_;
    std::vector<std::int64_t> pts_;
    std::vector<std::int64_t> packet_;
    std::vector<std::int64_t> keys_;
    bool keys_apart_ = false;
    bool keys_start_afresh_ = true;
};

// A time from the stream's start, where it can be counted in 64 bits.
std::optional<std::int64_t> since_start(std::int64_t pts, std::int64_t start);
// Ticks of a time base in milliseconds, counted alike wherever times are
// compared.
double ticks_ms(std::int64_t ticks, int num, int den);

struct IndexResult {
    Refusal refusal = Refusal::unreadable;
    VideoIndex index;  // empty unless refusal is none
};

struct IndexLimits {
    // About 60 bytes each while the index is built: 28 hours at 30 frames a
    // second, some 180 MB.
    std::int64_t max_packets = 3'000'000;
};

// Reads the container's packets once. `stop` is polled between packets, and
// by FFmpeg while it opens the file and reads its streams' headers.
IndexResult index_video(const std::string& library_path, const std::atomic<bool>* stop = nullptr,
                        const IndexLimits& limits = {});
// The same from bytes that `input` reads (a custom AVIOContext, which stays
// the caller's).
IndexResult index_video(AVIOContext* input, const IndexLimits& limits = {});

}  // namespace frame_export
