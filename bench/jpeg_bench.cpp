// Times one 1080p frame's JPEG, on one thread: the program's encoder on
// libjpeg against OpenCV's imencode, which wrote the photos before, on the
// same picture. Prints the median milliseconds of each over RUNS (200
// unless told) and whether the bytes are the same.
#include "photos/jpeg_encoder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

double median_ms(int runs, const std::function<void()>& encode) {
    std::vector<double> times;
    for (int n = 0; n < runs; ++n) {
        const auto start = std::chrono::steady_clock::now();
        encode();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    cv::setNumThreads(1);
    // A frame with edges and smooth parts, as video has: a sweep of colour
    // with a grid on it.
    cv::Mat frame(1080, 1920, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const bool line = x % 64 < 2 || y % 64 < 2;
            frame.at<cv::Vec3b>(y, x) =
                line ? cv::Vec3b(255, 255, 255)
                     : cv::Vec3b(static_cast<uchar>(x / 8), static_cast<uchar>(y / 5),
                                 static_cast<uchar>((x + y) / 12));
        }
    }
    const frame_export::PixelRows rows{frame.data, frame.cols, frame.rows, frame.step[0],
                                       frame_export::PixelLayout::bgr};
    std::vector<unsigned char> theirs;
    std::vector<unsigned char> ours;
    const double libjpeg = median_ms(runs, [&] { ours = *frame_export::encode_jpeg(rows); });
    const double opencv = median_ms(runs, [&] { cv::imencode(".jpg", frame, theirs); });
    std::printf("libjpeg %.2f ms, OpenCV's imencode %.2f ms, %s bytes\n", libjpeg, opencv,
                ours == theirs ? "the same" : "OTHER");
    return ours == theirs ? 0 : 1;
}
