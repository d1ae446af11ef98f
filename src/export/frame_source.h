#pragma once

#include "video_index.h"

#include <QString>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct AVIOContext;

namespace frame_export {

// A frame's picture, turned into BGR only where it is used: on the photo
// worker that encodes it, so that the reading thread only decodes.
class Picture {
public:
    virtual ~Picture() = default;
    // The picture as 8-bit BGR; false where it cannot be had. Any thread.
    virtual bool to_bgr(cv::Mat& out) = 0;
    // What it costs in memory while in flight: as much as its BGR picture.
    virtual std::size_t bytes() const = 0;
    // Takes back the picture to_bgr gave, once nothing uses it any more, so
    // that its memory can serve a later frame.
    virtual void recycle(cv::Mat& used) { used.release(); }
};

// A picture already in BGR.
class ReadyPicture final : public Picture {
public:
    explicit ReadyPicture(cv::Mat picture) : picture_(std::move(picture)) {}
    bool to_bgr(cv::Mat& out) override {
        out = std::move(picture_);
        return !out.empty();
    }
    std::size_t bytes() const override { return picture_.total() * picture_.elemSize(); }

private:
    cv::Mat picture_;
};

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
    // The picture of the frame last grabbed, converted here and now.
    virtual bool retrieve(cv::Mat& frame) = 0;
    // The same, to be converted later on another thread; null where the
    // frame has none, as a failed retrieve.
    virtual std::unique_ptr<Picture> picture() {
        cv::Mat frame;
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
    // photo workers. Asked before the first grab; later, it changes nothing.
    virtual void share_cores_with_photos() {}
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
