#include "frame_source.h"

#include <QFile>
#include <QtGlobal>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include <mutex>

namespace frame_export {

namespace {

// Options of OpenCV's video input, set before main, while there is a single
// thread, and only where the user has not set them; OpenCV reads them when
// it first opens a video.
// - Where FFmpeg cannot open a file, OpenCV next tries GStreamer, which now
//   and then never returns from a broken file (a cut MP4, random bytes): the
//   run or the probe would hang. FFmpeg opens every video GStreamer would.
// - OpenCV's optional back-ends are plug-in libraries that it looks for by
//   bare name, wherever the system searches (on Windows, the current folder
//   too). FFmpeg is linked in; nothing else is loaded.
const bool video_input_options = [] {
    for (const char* backend : {"GSTREAMER", "MSMF", "INTEL_MFX", "UEYE"}) {
        const QByteArray name = QByteArrayLiteral("OPENCV_VIDEOIO_PRIORITY_") + backend;
        if (!qEnvironmentVariableIsSet(name.constData())) qputenv(name.constData(), "0");
    }
    return true;
}();

class VideoFile final : public FrameSource {
public:
    // A broken file can make a back-end throw; to the run that is a video
    // that did not open, or a read that failed.
    explicit VideoFile(const std::string& path) : path_(path) {
        // One open at a time: a batch reads the next videos' lengths while a
        // video runs, and OpenCV's back-ends are not all safe to open at once
        // (libgphoto2's loader crashed when a file that is no video was opened
        // twice together).
        static std::mutex opening;
        const std::lock_guard lock(opening);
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
    IndexResult index(const std::atomic<bool>* stop) override { return index_video(path_, stop); }
    double position_ms() const override { return property(cv::CAP_PROP_POS_MSEC); }
    bool seek(double number) override {
        try {
            return capture_.set(cv::CAP_PROP_POS_FRAMES, number);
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

    std::string path_;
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

void show_library_logs(bool shown) {
    if (shown) return;
    // OpenCV sets FFmpeg's log level from this whenever it opens a video,
    // else to errors, which FFmpeg writes to stderr; -8 is FFmpeg's
    // AV_LOG_QUIET. A level set on FFmpeg directly would not last.
    if (!qEnvironmentVariableIsSet("OPENCV_FFMPEG_LOGLEVEL") &&
        !qEnvironmentVariableIsSet("OPENCV_FFMPEG_DEBUG")) {
        qputenv("OPENCV_FFMPEG_LOGLEVEL", "-8");
    }
    if (!qEnvironmentVariableIsSet("OPENCV_LOG_LEVEL")) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    }
}

std::unique_ptr<FrameSource> open_video(const QString& path) {
    return std::make_unique<VideoFile>(library_path(path));
}

}  // namespace frame_export
