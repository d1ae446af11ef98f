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

}  // namespace

FrameReader::FrameReader(std::unique_ptr<FrameSource> source, SourceOpener open, QString path,
                         const std::atomic<bool>* stop, std::atomic<std::int64_t>* frames_read)
    : source_(std::move(source)),
      open_(std::move(open)),
      path_(std::move(path)),
      stop_(stop),
      frames_read_(frames_read) {}

void FrameReader::plan_jump(std::int64_t first, std::int64_t last, std::int64_t rate) {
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
    if (!indexed.index.keys_start_afresh()) {
        refusal_ = Refusal::parameter_sets;
        return;
    }
    const std::vector<std::int64_t>& keys = indexed.index.keyframes();
    // Two keyframe intervals are read from the start and checked.
    if (keys.size() < 3) {
        refusal_ = Refusal::few_keyframes;
        return;
    }
    // The last keyframe at or before the range; none where the stream starts
    // between keyframes and the range comes before the first.
    const auto after = std::upper_bound(keys.begin(), keys.end(), first_);
    // Within the checked intervals, or jumping to the keyframe in hand: read on.
    if (after - keys.begin() < 5) return;
    const auto key = std::prev(after);
    checked_to_ = keys[2];
    jump_after_ = keys[2];
    key_ = *key;
    from_ = *std::prev(key);
    index_ = std::move(indexed.index);
    // The frame in hand, the first.
    if (!where_the_index_says()) {
        refusal_ = Refusal::decoder_differs;
        jump_after_ = 0;
    }
}

void FrameReader::plan_keyframes(std::int64_t first, bool first_alone) {
    // Unless keyframes alone are read, every frame is, from the first again.
    whole_again_ = first_alone;
    IndexResult indexed;
    try {
        indexed = source_->index(stop_);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (indexed.refusal != Refusal::none) return;
    index_ = std::move(indexed.index);
    const std::vector<std::int64_t>& keys = index_.keyframes();
    // The first frame, decoded whole already, as the index has it.
    const bool first_is_key = !keys.empty() && keys.front() == 1;
    if (!where_the_index_says() || first_is_key != source_->keyframe()) {
        index_ = {};
        return;
    }
    whole_again_ = false;
    keys_only_ = true;
    next_key_ = first_is_key ? 1 : 0;
    source_->keyframes_only(index_.keys_apart());
    if (next_key_ == keys.size()) return;
    // The keyframes before the last at or before the range are passed by,
    // unless a decoder started there would miss what packets before set.
    const auto after = std::upper_bound(keys.begin(), keys.end(), first);
    if (!index_.keys_start_afresh()) return;
    if (after - keys.begin() > static_cast<std::ptrdiff_t>(next_key_) + 1) {
        seek_key_ = *std::prev(after);
    } else if (index_.keys_apart()) {
        // Sent alone, keyframes decode side by side in a decoder of their
        // own, and the frames the first one holds are not decoded.
        seek_key_ = keys[next_key_];
    }
}

bool FrameReader::all_frames_from(std::int64_t ordinal) {
    keys_only_ = false;
    return read_again(ordinal);
}

bool FrameReader::next_keyframe() {
    const std::vector<std::int64_t>& keys = index_.keyframes();
    // After a seek, the first keyframe may be any up to the one aimed at.
    std::int64_t landing = 0;
    if (seek_key_ != 0) {
        landing = std::exchange(seek_key_, 0);
        if (!source_->seek(index_.pts(landing))) return all_frames_from(ordinal_ + 1);
        // Keyframes passed by make it a jump.
        if (landing != keys[next_key_]) read_path_ = ReadPath::jumped;
    }
    for (;;) {
        if (stop_ && stop_->load(std::memory_order_relaxed)) {
            ended_ = End::stopped;
            return false;
        }
        if (!source_->grab()) {
            // Short of the keyframes the index knows, the decoder misled.
            if (next_key_ < keys.size() || landing != 0) return all_frames_from(ordinal_ + 1);
            // As a read of every frame ends.
            ordinal_ = std::max(ordinal_, index_.frames());
            return false;
        }
        const std::int64_t at = index_.ordinal_at(source_->position_ms());
        // Ordinals only go on; a refused frame may have been a keyframe.
        if (at <= seen_ || source_->damaged()) return all_frames_from(ordinal_ + 1);
        seen_ = at;
        if (frames_read_) frames_read_->store(at, std::memory_order_relaxed);
        if (landing != 0) {
            const auto found = std::lower_bound(keys.begin(), keys.end(), at);
            if (found == keys.end() || *found != at || at > landing) {
                return all_frames_from(ordinal_ + 1);
            }
            next_key_ = static_cast<std::size_t>(found - keys.begin());
            landing = 0;
        }
        if (next_key_ < keys.size() && at == keys[next_key_]) {
            if (!source_->keyframe()) return all_frames_from(ordinal_ + 1);
            ordinal_ = at;
            ++next_key_;
            return true;
        }
        // A frame the decoder held already, decoded whole; one it marks a
        // keyframe where the index has none, or past the next keyframe, is
        // not what a read of every frame gives.
        if (source_->keyframe() || (next_key_ < keys.size() && at > keys[next_key_])) {
            return all_frames_from(ordinal_ + 1);
        }
    }
}

bool FrameReader::next() {
    if (keys_only_) return next_keyframe();
    // The first frame was decoded alone (plan_keyframes): the rest of the
    // read comes from the video opened again, past the frame in hand.
    if (std::exchange(whole_again_, false)) return read_from_start(ordinal_ + 1);
    if (jump_after_ != 0 && !jumped_ && ordinal_ == jump_after_) return jump();
    if (!source_->grab()) {
        // The index knows where the video ends: short of it, the jump misled.
        if (jumped_ && ordinal_ < index_.frames()) return read_again(ordinal_ + 1);
        return false;
    }
    ++ordinal_;
    if (jumped_ && !where_the_index_says()) return read_again(ordinal_);
    // The frames read from the start before the jump, checked against the index.
    if (jump_after_ != 0 && !jumped_ && ordinal_ <= checked_to_ && !where_the_index_says()) {
        refusal_ = Refusal::decoder_differs;
        jump_after_ = 0;
    }
    return true;
}

std::unique_ptr<Picture> FrameReader::picture() {
    std::unique_ptr<Picture> picture = source_->picture();
    // As a failed read the video ends, unless the jump misled.
    if (!picture && jumped_ && read_again(ordinal_)) picture = source_->picture();
    return picture;
}

bool FrameReader::has_picture() {
    if (!source_->damaged()) return true;
    return jumped_ && read_again(ordinal_) && !source_->damaged();
}

std::optional<std::int64_t> FrameReader::scene_score(SceneScores& scores) {
    std::optional<std::int64_t> score = source_->scene_score(scores);
    // As picture(): no picture after a jump is the jump's doing. The frames
    // scored before stay in `scores`, and a read from the start has them too.
    if (!score && jumped_ && read_again(ordinal_)) score = source_->scene_score(scores);
    return score;
}

std::optional<bool> FrameReader::similar(SimilarFrames& frames) {
    std::optional<bool> same = source_->similar(frames);
    // As scene_score(): the frames kept before stay in `frames`.
    if (!same && jumped_ && read_again(ordinal_)) same = source_->similar(frames);
    return same;
}

bool FrameReader::jump() {
    jumped_ = true;
    read_path_ = ReadPath::jumped;
    const std::int64_t next_ordinal = ordinal_ + 1;
    if (!source_->seek(index_.pts(from_)) || !source_->grab()) return read_again(next_ordinal);
    // A seek may land elsewhere than it is aimed. Only a frame before the
    // keyframe that the range starts after, in the file and in order, shows
    // that the decoder started a whole interval earlier; and so no frame of
    // the range is read twice.
    const std::int64_t landed = index_.ordinal_at(source_->position_ms());
    // Past the frames read before the jump, or the ordinals would go back.
    if (landed <= ordinal_ || landed >= key_ ||
        index_.packet_of(landed) >= index_.packet_of(key_)) {
        return read_again(next_ordinal);
    }
    ordinal_ = landed;
    return true;
}

bool FrameReader::where_the_index_says() const {
    const auto expected = index_.position_ms(ordinal_);
    return expected && *expected == source_->position_ms();
}

bool FrameReader::read_again(std::int64_t ordinal) {
    read_path_ = ReadPath::jump_abandoned;
    return read_from_start(ordinal);
}

bool FrameReader::read_from_start(std::int64_t ordinal) {
    jump_after_ = 0;
    jumped_ = false;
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
