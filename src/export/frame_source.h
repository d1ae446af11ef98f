#pragma once

#include "video_index.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

namespace frame_export {

// The few things the export and the probe ask of a video, so that tests can
// stand in a source whose rate a real file cannot report (0, NaN).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual bool is_opened() const = 0;
    // Frames per second as the video reports it; 0 when unknown.
    virtual double rate() const = 0;
    // Number of frames as the container reports it; 0 or less when unknown.
    virtual double frame_count() const = 0;
    // Advances to the next frame without converting it to a picture.
    virtual bool grab() = 0;
    // The picture of the frame last grabbed, written into `frame` (into its
    // own memory where it has the picture's size and type, as OpenCV's
    // decoder does, so that pictures can be recycled); no reference to it is
    // kept.
    virtual bool retrieve(cv::Mat& frame) = 0;

    // For a range that starts late. A source without a file has no index,
    // so it is read from its first frame.
    virtual IndexResult index(const std::atomic<bool>* /*stop*/) { return {}; }
    // Where OpenCV says the frame last grabbed lies, in milliseconds.
    virtual double position_ms() const { return -1; }
    // OpenCV's own seek, to its number of a frame; it does not say where it
    // lands, so the caller checks every frame it grabs next.
    virtual bool seek(double /*number*/) { return false; }
};

// A path as OpenCV's video input reads file names on this system.
std::string library_path(const QString& path);

using SourceOpener = std::function<std::unique_ptr<FrameSource>(const QString& path)>;

// The video libraries' own log lines (FFmpeg's, OpenCV's) on stderr, as the
// libraries write them, or, not shown, none: the program's notice says what
// failed. Called at start, before any video is opened; what the user has set
// in the libraries' own environment variables stays.
void show_library_logs(bool shown);

// Opens a path with OpenCV's default choice of back-end. The reader is
// released when the returned object is destroyed.
std::unique_ptr<FrameSource> open_video(const QString& path);

}  // namespace frame_export
