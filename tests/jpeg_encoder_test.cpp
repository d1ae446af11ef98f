/*
 * Encodes generated pictures with encode_jpeg and with the OpenCV the test is linked to, and
 * compares the two results, so no stored photos are needed. Each case makes its picture, lends its
 * pixels to the encoder as PixelRows without a copy, and encodes the same matrix through imencode.
 * A second test passes sizes outside what JPEG can hold, where only the absence of a result
 * counts.
 */
#include "photos/jpeg_encoder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using frame_export::PixelLayout;

// Smooth gradients, hard edges and text, as in a frame of a video.
cv::Mat painted(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The first two channels stay below 255. The third passes 255 and wraps in the cast:
            // where x + 2y reaches 2048, the value 256 becomes 0, which adds a sharp diagonal
            // edge.
            picture.at<cv::Vec3b>(y, x) = {static_cast<unsigned char>(x * 255 / width),
                                           static_cast<unsigned char>(y * 255 / height),
                                           static_cast<unsigned char>((x + 2 * y) / 8)};
        }
    }
    cv::circle(picture, {width / 3, height / 2}, height / 4, {40, 190, 250}, cv::FILLED,
               cv::LINE_AA);
    cv::rectangle(picture, {width / 2, height / 5}, {width * 9 / 10, height * 3 / 5}, {200, 30, 60},
                  cv::FILLED);
    cv::putText(picture, "00:01:23.456 frame 2094", {width / 20, height * 4 / 5},
                cv::FONT_HERSHEY_SIMPLEX, height / 400.0, {255, 255, 255}, 2, cv::LINE_AA);
    return picture;
}

cv::Mat noise(int width, int height, int type) {
    cv::Mat picture(height, width, type);
    // The generator is shared by the thread, so it is set anew on each call: a case gets the same
    // noise whether run alone or after others.
    cv::theRNG().state = 20240611;
    // The upper bound is exclusive, so bytes run from 0 to 255.
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
    return picture;
}

// 641 x 361 out of the middle of a 1080p picture: its rows keep the whole
// picture's stride.
cv::Mat cut_out(const cv::Mat& whole) {
    // The result shares the whole picture's pixels and keeps them alive by reference count, so a
    // temporary may be passed. In colour a row holds 641 * 3 = 1923 bytes, but the next one starts
    // 5760 bytes on.
    return whole(cv::Rect(613, 359, 641, 361));
}

cv::Mat grey(const cv::Mat& picture) {
    cv::Mat out;
    cv::cvtColor(picture, out, cv::COLOR_BGR2GRAY);
    return out;
}

struct Picture {
    const char* name;
    // A function, not a matrix, so that a picture is made only when its case runs.
    cv::Mat (*make)();
    PixelLayout layout;
};

// Found by GoogleTest through the argument's namespace; it shows the name in place of the struct's
// raw bytes.
void PrintTo(const Picture& picture, std::ostream* os) {
    *os << picture.name;
}

// Odd sizes and sizes under 8 leave blocks partly filled at the right and bottom edges: 1921 is
// 240 blocks of 8 and one column more.
const Picture pictures[] = {
    {"painted_1920x1080", [] { return painted(1920, 1080); }, PixelLayout::bgr},
    {"painted_1921x1081", [] { return painted(1921, 1081); }, PixelLayout::bgr},
    {"cut_641x361", [] { return cut_out(painted(1920, 1080)); }, PixelLayout::bgr},
    {"noise_640x480", [] { return noise(640, 480, CV_8UC3); }, PixelLayout::bgr},
    {"noise_7x5", [] { return noise(7, 5, CV_8UC3); }, PixelLayout::bgr},
    {"noise_1x9", [] { return noise(1, 9, CV_8UC3); }, PixelLayout::bgr},
    {"noise_9x1", [] { return noise(9, 1, CV_8UC3); }, PixelLayout::bgr},
    {"grey_cut_641x361", [] { return cut_out(grey(painted(1920, 1080))); }, PixelLayout::grey},
    {"grey_noise_7x5", [] { return noise(7, 5, CV_8UC1); }, PixelLayout::grey},
    // The fourth byte is noise too: it must be left out.
    {"bgra_noise_97x61", [] { return noise(97, 61, CV_8UC4); }, PixelLayout::bgrx},
};

// 0 is the default; beyond 1 to 100 OpenCV takes the nearest.
const int qualities[] = {0, 1, 50, 75, 95, 100, -1, 101};

// The photo's bytes as the program had OpenCV write them: no parameter at
// all for the default.
std::vector<unsigned char> opencv_jpeg(const cv::Mat& picture, int quality) {
    std::vector<unsigned char> bytes;
    const bool encoded =
        quality == 0 ? cv::imencode(".jpg", picture, bytes)
                     : cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    // An ASSERT macro cannot be used in a function that returns a value, so the caller checks for
    // empty bytes before comparing.
    EXPECT_TRUE(encoded);
    return bytes;
}

class JpegEncoder : public testing::TestWithParam<std::tuple<Picture, int>> {};

// Byte for byte the photo OpenCV's imencode writes, for every kind of
// picture and quality.
TEST_P(JpegEncoder, WritesWhatOpenCvWrote) {
    const auto& [kind, quality] = GetParam();
    const cv::Mat picture = kind.make();
    // The rows point into the matrix, which must outlive the encoding. step[0] is the distance in
    // bytes between row starts, larger than a row's own bytes for the cut-out pictures.
    const frame_export::PixelRows rows{picture.data, picture.cols, picture.rows, picture.step[0],
                                       kind.layout};
    const auto ours = frame_export::encode_jpeg(rows, quality);
    ASSERT_TRUE(ours);
    const std::vector<unsigned char> theirs = opencv_jpeg(picture, quality);
    ASSERT_FALSE(theirs.empty());
    // Stops at the first difference or at the shorter end. Both iterators must reach their ends,
    // since a photo that is only the beginning of the other would leave one short.
    const auto differ = std::mismatch(ours->begin(), ours->end(), theirs.begin(), theirs.end());
    EXPECT_EQ(ours->size(), theirs.size());
    EXPECT_TRUE(differ.first == ours->end() && differ.second == theirs.end())
        << "first differing byte at " << (differ.first - ours->begin());
}

// Test names may hold only letters, digits and underscores, and must be unique, so the sign is
// spelled out: -1 gives "_minus1", 75 gives "_q75".
std::string case_name(const testing::TestParamInfo<std::tuple<Picture, int>>& info) {
    const int quality = std::get<1>(info.param);
    std::string name = std::get<0>(info.param).name;
    if (quality == 0) return name + "_default";
    name += quality < 0 ? "_minus" : "_q";
    name += std::to_string(std::abs(quality));
    return name;
}

// Every picture meets every quality: 10 * 8 = 80 cases.
INSTANTIATE_TEST_SUITE_P(PicturesAndQualities, JpegEncoder,
                         testing::Combine(testing::ValuesIn(pictures),
                                          testing::ValuesIn(qualities)),
                         case_name);

// What libjpeg refuses gives no photo at all, not a photo cut short.
TEST(JpegEncoderFailure, RefusedPictureGivesNothing) {
    const struct {
        const char* what;
        int width;
        int height;
    } cases[] = {
        {"no columns", 0, 9},
        {"no rows", 9, 0},
        {"wider than JPEG's 65500", 65501, 1},
        {"taller than JPEG's 65500", 1, 65501},
    };
    // Enough for the largest cases: one row of 65501 pixels and 65501 rows of one pixel both take
    // 196503 bytes.
    const std::vector<unsigned char> pixels(std::size_t{3} * 65501, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stride stays at 3 bytes when the width is 0, so the width alone is out of range
        // there.
        const frame_export::PixelRows rows{pixels.data(), c.width, c.height,
                                           std::size_t{3} * std::max(c.width, 1), PixelLayout::bgr};
        EXPECT_FALSE(frame_export::encode_jpeg(rows, 0));
        EXPECT_FALSE(frame_export::encode_jpeg(rows, 75));
    }
}

}  // namespace
