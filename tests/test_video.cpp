#include "test_video.h"

#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <vector>

namespace test_video {

namespace {

constexpr int grid = 4;
constexpr int block_w = width / grid;
constexpr int block_h = height / grid;

}  // namespace

cv::Mat painted_frame(std::int64_t ordinal) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
    for (int bit = 0; bit < grid * grid; ++bit) {
        if ((ordinal >> bit & 1) == 0) continue;
        const cv::Rect block((bit % grid) * block_w, (bit / grid) * block_h, block_w, block_h);
        frame(block).setTo(cv::Scalar::all(255));
    }
    return frame;
}

std::optional<std::int64_t> read_ordinal(const cv::Mat& picture) {
    if (picture.cols != width || picture.rows != height) return std::nullopt;
    cv::Mat grey = picture;
    if (picture.channels() == 3) cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    std::int64_t ordinal = 0;
    for (int bit = 0; bit < grid * grid; ++bit) {
        const int x = (bit % grid) * block_w + block_w / 2;
        const int y = (bit / grid) * block_h + block_h / 2;
        if (grey.at<unsigned char>(y, x) > 128) ordinal |= std::int64_t{1} << bit;
    }
    return ordinal;
}

std::optional<std::int64_t> jpeg_ordinal(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    const cv::Mat picture = cv::imdecode(data, cv::IMREAD_COLOR);
    if (picture.empty()) return std::nullopt;
    return read_ordinal(picture);
}

bool write_avi(const QString& path, int frames, double rate) {
    cv::VideoWriter writer(frame_export::library_path(path),
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), rate,
                           cv::Size(width, height));
    if (!writer.isOpened()) return false;
    for (int i = 1; i <= frames; ++i) writer.write(painted_frame(i));
    return true;
}

bool FakeSource::retrieve(cv::Mat& frame) {
    if (position_ < 1 || position_ > frames_) return false;
    frame = painted_frame(position_);
    return true;
}

}  // namespace test_video
