#include "frame_source.h"

#include <QFile>
#include <QtGlobal>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace frame_export {

namespace {

// Options of OpenCV's video input, set before main, while there is a single
// thread, and only where the user has not set them; OpenCV reads them at
// every open.
// - A video cut short (a half-downloaded file) ends in a packet that has only
//   part of its frame; FFmpeg would decode it into a damaged picture. Asking
//   its demuxer to drop such packets makes the video end at the last whole
//   frame.
// - Where FFmpeg cannot open a file, OpenCV next tries GStreamer, which now
//   and then never returns from a broken file (a cut MP4, random bytes): the
//   run or the probe would hang. FFmpeg opens every video GStreamer would.
const bool video_input_options = [] {
    const auto set_default = [](const char* name, const char* value) {
        if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
    };
    set_default("OPENCV_FFMPEG_CAPTURE_OPTIONS", "fflags;discardcorrupt");
    set_default("OPENCV_VIDEOIO_PRIORITY_GSTREAMER", "0");
    return true;
}();

class VideoFile final : public FrameSource {
public:
    // A broken file can make a back-end throw; to the run that is a video
    // that did not open, or a read that failed.
    explicit VideoFile(const std::string& path) {
        try {
            capture_.open(path);
        } catch (const cv::Exception&) {
            capture_.release();
        }
    }
    bool is_opened() const override { return capture_.isOpened(); }
    double rate() const override { return property(cv::CAP_PROP_FPS); }
    double frame_count() const override { return property(cv::CAP_PROP_FRAME_COUNT); }
    bool grab() override {
        try {
            return capture_.grab();
        } catch (const cv::Exception&) {
            return false;
        }
    }
    bool retrieve(cv::Mat& frame) override {
        try {
            return capture_.retrieve(frame) && !frame.empty();
        } catch (const cv::Exception&) {
            return false;
        }
    }

private:
    double property(int id) const {
        try {
            return capture_.get(id);
        } catch (const cv::Exception&) {
            return 0.0;
        }
    }

    cv::VideoCapture capture_;
};

}  // namespace

std::string library_path(const QString& path) {
#ifdef _WIN32
    // OpenCV's FFmpeg input reads its file names as UTF-8 on Windows.
    return path.toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

std::unique_ptr<FrameSource> open_video(const QString& path) {
    return std::make_unique<VideoFile>(library_path(path));
}

}  // namespace frame_export
