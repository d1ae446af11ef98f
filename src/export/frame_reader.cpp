#include "frame_reader.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace frame_export {

namespace {

// Ranges nearer the start than this are read on: no index pass.
constexpr std::int64_t late_seconds = 10;

// OpenCV's seek goes to the keyframe at or before 16 frames ahead of the
// number it is given, and decodes on up to that number.
constexpr std::int64_t seek_lead = 16;

}  // namespace

FrameReader::FrameReader(std::unique_ptr<FrameSource> source, SourceOpener open, QString path,
                         const std::atomic<bool>* stop, std::atomic<std::int64_t>* frames_read)
    : source_(std::move(source)),
      open_(std::move(open)),
      path_(std::move(path)),
      stop_(stop),
      frames_read_(frames_read) {}

void FrameReader::plan_jump(std::int64_t first, std::int64_t last, std::int64_t rate,
                            bool times_named) {
    times_named_ = times_named;
    // A range that ends before it starts stops the read at its end.
    if (first <= late_seconds * rate || first > last) return;
    first_ = first;
    IndexResult indexed;
    try {
        indexed = source_->index(stop_);
    } catch (const std::bad_alloc&) {
        refusal_ = Refusal::no_memory;
        return;
    }
    planned(std::move(indexed));
}

void FrameReader::planned(IndexResult indexed) {
    refusal_ = indexed.refusal;
    if (refusal_ != Refusal::none) return;
    const std::vector<std::int64_t>& keys = indexed.index.keyframes();
    // Two keyframe intervals are read from the start and checked.
    if (keys.size() < 3) {
        refusal_ = Refusal::few_keyframes;
        return;
    }
    // The last keyframe at or before the range; none where the stream starts
    // between keyframes and the range comes before the first.
    const auto after = std::upper_bound(keys.begin(), keys.end(), first_);
    if (after - keys.begin() < 4) return;  // within the checked intervals: read on
    const auto key = std::prev(after);
    checked_to_ = keys[2];
    jump_after_ = keys[2];
    key_ = *key;
    from_ = *std::prev(key);
    index_ = std::move(indexed.index);
    // The frame in hand, the first.
    if (!checked_from_start(ordinal_, source_->position_ms())) {
        refusal_ = Refusal::decoder_differs;
        jump_after_ = 0;
    }
}

bool FrameReader::next() {
    if (std::exchange(ahead_, false)) {
        ++ordinal_;  // grabbed and checked already
        return true;
    }
    if (jump_after_ != 0 && !jumped_ && ordinal_ == jump_after_) return jump();
    if (!source_->grab()) {
        // The index knows where the video ends: short of it, the jump misled.
        if (jumped_ && ordinal_ < index_.frames()) return read_again(ordinal_ + 1);
        return false;
    }
    ++ordinal_;
    if (jumped_ && !where_the_index_says()) return read_again(ordinal_);
    if (jump_after_ != 0 && !jumped_ && ordinal_ <= checked_to_ &&
        !checked_from_start(ordinal_, source_->position_ms())) {
        refusal_ = Refusal::decoder_differs;
        jump_after_ = 0;
    }
    return true;
}

bool FrameReader::checked_from_start(std::int64_t ordinal, double reported) {
    if (!where_the_index_says(ordinal, reported)) return false;
    if (untimed_ && ordinal == checked_to_) {
        // The last frame checked, given no time: the next one checks it.
        ++checked_to_;
        ++jump_after_;
    }
    return true;
}

bool FrameReader::retrieve(cv::Mat& frame) {
    if (!source_->retrieve(frame)) {
        // As a failed read the video ends, unless the jump misled.
        return jumped_ && read_again(ordinal_) && source_->retrieve(frame);
    }
    if (!untimed_) return true;
    // A frame given no time is handed out only once the next one, with its
    // own time, shows that it was this one; or the index ends with it.
    const std::int64_t ordinal = ordinal_++;
    const bool grabbed = source_->grab();
    if (grabbed ? where_the_index_says() : ordinal == index_.frames()) {
        ordinal_ = ordinal;
        ahead_ = grabbed;
        return true;
    }
    return read_again(ordinal) && source_->retrieve(frame);
}

bool FrameReader::jump() {
    jumped_ = true;
    untimed_ = false;
    read_path_ = ReadPath::jumped;
    const std::int64_t next_ordinal = ordinal_ + 1;
    // Aimed a little past the keyframe, the seek starts at that keyframe,
    // not one interval before it.
    const double past = key_ - from_ > 2 * (seek_lead + 1) ? seek_lead + 1 : 0;
    if (!source_->seek(index_.seek_target(from_, source_->rate()) + past) || !source_->grab()) {
        return read_again(next_ordinal);
    }
    // OpenCV does not say where it landed. Only a frame before the keyframe
    // that the range starts after, in the file and in order, shows that the
    // decoder started a whole interval earlier; and so no frame of the range
    // is read twice.
    // A frame given no time (never the first frame, where a seek does not
    // land): the next one shows where the decoder is, and this one lay
    // before it, before the range.
    if (source_->position_ms() == 0 && !source_->grab()) return read_again(next_ordinal);
    const std::int64_t landed = index_.ordinal_at(source_->position_ms());
    // Past the frames read before the jump, or the ordinals would go back.
    if (landed <= ordinal_ || landed >= key_ ||
        index_.packet_of(landed) >= index_.packet_of(key_)) {
        return read_again(next_ordinal);
    }
    ordinal_ = landed;
    if (!where_the_index_says()) return read_again(next_ordinal);
    return true;
}

bool FrameReader::where_the_index_says() {
    return where_the_index_says(ordinal_, source_->position_ms());
}

bool FrameReader::where_the_index_says(std::int64_t ordinal, double reported) {
    const auto expected = index_.position_ms(ordinal);
    const bool after_untimed = std::exchange(untimed_, false);
    if (!expected) return !jumped_;
    if (*expected == reported) return true;
    // OpenCV 4.6 gives no time (0) to a frame that the decoder had ready
    // before the grab read a packet, as dav1d and FFmpeg's VP9 decoder have
    // after hidden frames. Such a frame is taken for the next in order,
    // where the frame before it had its own time and the one after it must
    // have. Not where the names show the time, which a read from the start
    // gives as 0 there.
    if (reported != 0 || times_named_ || after_untimed) return false;
    untimed_ = true;
    return true;
}

bool FrameReader::read_again(std::int64_t ordinal) {
    read_path_ = ReadPath::jump_abandoned;
    jump_after_ = 0;
    jumped_ = false;
    untimed_ = false;
    ahead_ = false;
    source_ = open_(path_);
    if (!source_ || !source_->is_opened()) {
        // The rest of a read from the start cannot be had: not a success.
        ended_ = End::video_gone;
        return false;
    }
    for (ordinal_ = 0; ordinal_ < ordinal;) {
        if (stop_ && stop_->load(std::memory_order_relaxed)) {
            ended_ = End::stopped;
            return false;
        }
        if (!source_->grab()) return false;
        ++ordinal_;
        // The frames already counted are counted again from 1, as the
        // read goes: the progress moves, and never past the frame in hand.
        if (frames_read_) frames_read_->store(ordinal_, std::memory_order_relaxed);
    }
    return true;
}

}  // namespace frame_export
