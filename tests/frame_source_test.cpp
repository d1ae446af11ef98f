#include "frame_source.h"
#include "encoded_video.h"
#include "test_video.h"

#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using namespace frame_export;

namespace {

// Frames, pictures, rate and length of a video through the program's own
// reader, held against OpenCV's video input, which gave every photo before:
// the same number of frames, each picture byte for byte.
void expect_as_opencv_reads(const QString& path) {
    cv::VideoCapture reference(library_path(path), cv::CAP_FFMPEG);
    const std::unique_ptr<FrameSource> ours = open_video(path);
    ASSERT_EQ(ours->is_opened(), reference.isOpened());
    if (!reference.isOpened()) return;
    EXPECT_EQ(ours->rate(), reference.get(cv::CAP_PROP_FPS));
    EXPECT_EQ(ours->frame_count(), reference.get(cv::CAP_PROP_FRAME_COUNT));
    std::int64_t frames = 0;
    std::int64_t differing = 0;
    for (;;) {
        const bool theirs = reference.grab();
        const bool mine = ours->grab();
        ASSERT_EQ(mine, theirs) << "frame " << frames + 1;
        if (!mine) break;
        ++frames;
        cv::Mat expected;
        cv::Mat got;
        const bool retrieved = reference.retrieve(expected) && !expected.empty();
        ASSERT_EQ(ours->retrieve(got), retrieved) << "frame " << frames;
        if (!retrieved) continue;
        const bool same = got.size() == expected.size() && got.type() == expected.type() &&
                          cv::norm(got, expected, cv::NORM_INF) == 0;
        if (!same && differing++ < 3) {
            cv::Mat d;
            if (got.size() == expected.size()) cv::absdiff(got, expected, d);
            std::vector<cv::Point> at;
            if (!d.empty()) cv::findNonZero(d.reshape(1), at);
            ADD_FAILURE() << "frame " << frames << " differs " << got.size() << expected.size()
                          << " max " << (d.empty() ? -1 : cv::norm(d, cv::NORM_INF)) << " n "
                          << at.size() << " first " << (at.empty() ? cv::Point() : at[0]);
        }
    }
    EXPECT_EQ(differing, 0) << "of " << frames;
    EXPECT_GT(frames, 0);
}

struct SourceCase {
    const char* what;
    const char* file;
    std::function<void(encoded_video::Options&)> options;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.what;
}

class SameAsOpenCv : public testing::TestWithParam<SourceCase> {};

TEST_P(SameAsOpenCv, FramesPicturesRateAndLength) {
    const SourceCase& c = GetParam();
    encoded_video::Options options;
    options.frames = 120;
    if (c.options) c.options(options);
    if (!encoded_video::has_encoder(options.encoder)) {
        GTEST_SKIP() << "no " << options.encoder << " encoder";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(path, options));
    expect_as_opencv_reads(path);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SameAsOpenCv,
    testing::Values(SourceCase{"h264_b_frames", "clip.mp4", nullptr},
                    SourceCase{"h264_mkv", "clip.mkv", [](auto& o) { o.b_frames = 0; }},
                    SourceCase{"hevc", "clip.mp4", [](auto& o) { o.encoder = "libx265"; }},
                    SourceCase{"hevc_10_bit", "clip.mkv",
                               [](auto& o) {
                                   o.encoder = "libx265";
                                   o.ten_bit = true;
                               }},
                    SourceCase{"vp9_alt_ref", "clip.webm",
                               [](auto& o) {
                                   o.encoder = "libvpx-vp9";
                                   o.b_frames = 0;
                               }},
                    SourceCase{"av1", "clip.mp4",
                               [](auto& o) {
                                   o.encoder = "libaom-av1";
                                   o.b_frames = 0;
                               }},
                    SourceCase{"mpeg4_avi", "clip.avi", [](auto& o) { o.encoder = "mpeg4"; }},
                    SourceCase{"mpeg4_ts", "clip.ts", [](auto& o) { o.encoder = "mpeg4"; }},
                    SourceCase{"variable_rate", "clip.mp4",
                               [](auto& o) {
                                   o.pts_ms = [](int n) {
                                       return std::int64_t{n} * 40 + n / 7 * 40;
                                   };
                               }}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.what); });

// OpenCV's own writer's Motion-JPEG, as most of the suite's videos are.
TEST(SameAsOpenCvReads, MotionJpegAvi) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.avi"));
    ASSERT_TRUE(test_video::write_avi(path, 30, 10));
    expect_as_opencv_reads(path);
}

}  // namespace
