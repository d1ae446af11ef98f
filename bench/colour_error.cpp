// The error of a photo against the picture it was made from: mean and 99th
// percentile of |difference| over all channels, in levels of 255, and its
// saturation (HSV's, averaged over the pixels) over the picture's.
//   colour_error PICTURE PHOTO
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace {

double saturation(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    return cv::mean(hsv)[1];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: colour_error PICTURE PHOTO\n");
        return 2;
    }
    const cv::Mat picture = cv::imread(argv[1], cv::IMREAD_COLOR);
    const cv::Mat photo = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (picture.empty() || photo.size() != picture.size()) {
        std::fprintf(stderr, "not two pictures of one size\n");
        return 1;
    }
    cv::Mat difference;
    cv::absdiff(picture, photo, difference);
    const cv::Mat levels = difference.reshape(1, 1);
    int histogram[256] = {};
    for (int n = 0; n < levels.cols; ++n) ++histogram[levels.at<unsigned char>(0, n)];
    int p99 = 0;
    long seen = 0;
    while (p99 < 255 && (seen += histogram[p99]) < levels.cols * 0.99) ++p99;
    std::printf("%.2f %d %.2f\n", cv::mean(levels)[0], p99,
                saturation(photo) / saturation(picture));
    return 0;
}
