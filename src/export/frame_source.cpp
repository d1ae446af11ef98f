#include "frame_source.h"

#include <QFile>
#include <QtGlobal>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace frame_export {

namespace {

// A video cut short (a half-downloaded file) ends in a packet that has only
// part of its frame; FFmpeg would decode it into a damaged picture. Asking
// its demuxer to drop such packets makes the video end at the last whole
// frame. OpenCV reads these options from the environment at every open; set
// before main, while there is a single thread, and only if the user has not.
const bool discard_corrupt_packets = [] {
    constexpr char name[] = "OPENCV_FFMPEG_CAPTURE_OPTIONS";
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, "fflags;discardcorrupt");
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
