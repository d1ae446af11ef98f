#pragma once

#include "video/frame_source.h"
#include "video/video_index.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace frame_export {

// Reads a video frame after frame, each under the ordinal a read from the
// first frame gives it. A range that starts late is reached by a seek to a
// keyframe where the index shows that every frame then read has that
// ordinal, and that picture: the first keyframe intervals, read from the
// start, must be the frames the index predicts, and every frame after the
// jump must lie where the index puts its ordinal. At the first that does
// not, the video is read again from its first frame up to that ordinal.
class FrameReader {
public:
    // How a read came to its end.
    enum class End {
        video_ended,  // as a read from the start ends
        video_gone,   // the video no longer opened to be read again
        stopped,      // a stop while it was read again
    };

    // `source` has its first frame grabbed: frame 1 is in hand. Where
    // `frames_read` is given, a read again from the first frame counts its
    // frames there as it goes, as a read from the start does.
    FrameReader(std::unique_ptr<FrameSource> source, SourceOpener open, QString path,
                const std::atomic<bool>* stop, std::atomic<std::int64_t>* frames_read = nullptr);

    // For a range from frame `first` to `last` at `rate` frames a second:
    // reads the packets and plans the jump where every condition holds.
    void plan_jump(std::int64_t first, std::int64_t last, std::int64_t rate);

    // Keyframes only, for a range from frame `first` (0 for the whole
    // video). Where the index covers the video, only keyframes are decoded,
    // from the last one at or before the range, and next() goes from one to
    // the next, each under its ordinal in the index; every one must be where
    // the index puts it and marked key by the decoder, the first frame too,
    // or the video is read again from the start in full. Elsewhere every
    // frame is read, and keyframe() tells the keyframes: where the first
    // frame was decoded alone (FrameSource::first_frame_alone), from the
    // video opened again.
    void plan_keyframes(std::int64_t first, bool first_alone = false);
    // The decoder marks the frame in hand a keyframe.
    bool keyframe() const { return source_->keyframe(); }

    // Advances to the next frame; false where the video ends.
    bool next();
    // The picture of the frame in hand, to be converted where it is used;
    // null where it has none.
    std::unique_ptr<Picture> picture();
    // Whether the frame in hand has a picture, and so a time and a score;
    // as picture(), none after a jump is the jump's doing.
    bool has_picture();
    // The frame in hand's scene score against the frames sent to `scores`
    // before it, as FrameSource::scene_score; the same after a jump and a
    // read again as for a read from the start.
    std::optional<std::int64_t> scene_score(SceneScores& scores);
    // Whether the frame in hand is near-identical to the last that `frames`
    // kept, as FrameSource::similar; the same after a jump and a read again
    // as for a read from the start.
    std::optional<bool> similar(SimilarFrames& frames);
    std::int64_t ordinal() const { return ordinal_; }
    // The time of the frame in hand, from the stream's start.
    double position_ms() const { return source_->position_ms(); }

    ReadPath read_path() const { return read_path_; }
    Refusal refusal() const { return refusal_; }
    End ended() const { return ended_; }

private:
    bool jump();
    void planned(IndexResult indexed);
    bool where_the_index_says() const;
    bool read_again(std::int64_t ordinal);
    bool read_from_start(std::int64_t ordinal);
    bool next_keyframe();
    bool all_frames_from(std::int64_t ordinal);

    std::unique_ptr<FrameSource> source_;
    SourceOpener open_;
    QString path_;
    const std::atomic<bool>* stop_;
    std::atomic<std::int64_t>* frames_read_;
    std::int64_t ordinal_ = 1;

    VideoIndex index_;
    std::int64_t checked_to_ = 0;  // frames read from the start are checked up to here
    std::int64_t jump_after_ = 0;  // the frame after which to jump; 0 for none
    std::int64_t from_ = 0;        // the keyframe to jump to, one interval before
    std::int64_t key_ = 0;         // the last keyframe at or before the range
    bool jumped_ = false;

    ReadPath read_path_ = ReadPath::from_start;
    Refusal refusal_ = Refusal::none;
    End ended_ = End::video_ended;

    std::int64_t first_ = 0;  // the range's first frame

    bool keys_only_ = false;     // keyframes only, by the index
    std::size_t next_key_ = 0;   // the index's keyframe to come
    std::int64_t seek_key_ = 0;  // the keyframe to seek to first; 0 for none
    std::int64_t seen_ = 1;      // the last frame the decoder gave
    bool whole_again_ = false;   // every frame to be read from the video opened again
};

}  // namespace frame_export
