#pragma once

#include "picture.h"
#include "video/video_index.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct AVIOContext;

namespace frame_export {

class SceneScores;
class SimilarFrames;

// The few things the export and the probe ask of a video, so that tests can
// stand in a source whose rate a real file cannot report (0, NaN).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual bool is_opened() const = 0;
    // Frames per second as the video reports it; 0 when unknown.
    virtual double rate() const = 0;
    // Number of frames as the container reports it; 0 or less when unknown.
    // An estimate, for progress only: the read goes on past it.
    virtual double frame_count() const = 0;
    // Advances to the next frame without converting it to a picture; false
    // where the video ends. A frame the decoder refused is a frame too,
    // damaged, with no picture.
    virtual bool grab() = 0;
    // The frame last grabbed was refused by the decoder.
    virtual bool damaged() const { return false; }
    // The decoder marks the frame last grabbed a keyframe.
    virtual bool keyframe() const { return false; }
    // From the next packet on, and after any seek, the decoder decodes
    // keyframes only (AVDISCARD_NONKEY); the frames already in it come out
    // whole. Where the index shows that keyframes decode apart
    // (VideoIndex::keys_apart), the other packets are not even sent.
    virtual void keyframes_only(bool /*keys_apart*/) {}
    // Asked before the first grab, for keyframes only: this decoder gives the
    // first frame, then keyframes (keyframes_only) or none, and a read of
    // every frame opens the video again. It decodes on slice threads, which
    // give a frame as soon as it is decoded, where frame threads take in a
    // packet for each core first; meanwhile the index is read on a thread
    // of its own. True where it does so.
    virtual bool first_frame_alone() { return false; }
    // The picture of the frame last grabbed, converted here and now.
    virtual bool retrieve(Image& frame) = 0;
    // The same, to be converted later on another thread; null where the
    // frame has none, as a failed retrieve.
    virtual std::unique_ptr<Picture> picture() {
        Image frame;
        if (!retrieve(frame)) return nullptr;
        return std::make_unique<ReadyPicture>(std::move(frame));
    }

    // For a range that starts late. A source without a file has no index,
    // so it is read from its first frame.
    virtual IndexResult index(const std::atomic<bool>* /*stop*/) { return {}; }
    // The time of the frame last grabbed, from the stream's start, in
    // milliseconds as the index counts them; 0 where it has none.
    virtual double position_ms() const { return -1; }
    // Goes to the keyframe shown at `pts` (in the stream's time base, as the
    // index has it), or to the one before it; the caller checks where it
    // landed by the frames it grabs next.
    virtual bool seek(std::int64_t /*pts*/) { return false; }
    // Every frame is to be a photo: the decoder leaves half the cores to the
    // photo workers. Asked before the first grab, after set_photo_size;
    // later, it changes nothing.
    virtual void share_cores_with_photos() {}
    // The size of the pictures to come: by default the frames' display shape.
    virtual void set_photo_size(const PhotoSize& /*size*/) {}
    // The scene score of the frame last grabbed against the frames `scores`
    // was sent before, in thousandths (0 to 100000), its picture left
    // unconverted; nullopt where the frame has no picture. A source
    // without decoded frames has no scores.
    virtual std::optional<std::int64_t> scene_score(SceneScores& /*scores*/) {
        return std::nullopt;
    }
    // Whether the frame last grabbed is near-identical to the last frame
    // `frames` kept, its picture left unconverted; nullopt where the frame
    // has no picture.
    virtual std::optional<bool> similar(SimilarFrames& /*frames*/) { return std::nullopt; }
};

// A path as FFmpeg's file input reads file names on this system.
std::string library_path(const QString& path);

using SourceOpener = std::function<std::unique_ptr<FrameSource>(const QString& path)>;

// FFmpeg's own log lines on stderr, as it writes them, or, not shown, none:
// the program's notice says what failed. Called at start, before any video
// is opened.
void show_library_logs(bool shown);

// Opens a path with FFmpeg. The reader is released when the returned object
// is destroyed.
std::unique_ptr<FrameSource> open_video(const QString& path);
// The same from bytes that `input` reads (a custom AVIOContext, which stays
// the caller's and must outlive the source); it has no index.
std::unique_ptr<FrameSource> open_video_bytes(AVIOContext* input);

}  // namespace frame_export
