#include "frame_source.h"

#include "encoded_video.h"
#include "export_run.h"
#include "photo_name.h"
#include "test_video.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

extern "C" {
#include <libavformat/avformat.h>
}

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace frame_export;

namespace {

// The same number of frames, each picture byte for byte, the same rate and
// length; also with the decoder on fewer threads, as for every frame a photo.
void expect_as_opencv_reads(const QString& path, bool cores_shared = false) {
    const test_video::Comparison c = test_video::compare_with_opencv(path, cores_shared);
    ASSERT_TRUE(c.opened_alike);
    EXPECT_TRUE(c.rate_alike);
    EXPECT_TRUE(c.length_alike);
    EXPECT_FALSE(c.frames_differ) << "after " << c.frames;
    EXPECT_EQ(c.pictures_differ, 0) << "of " << c.frames << ", the first " << c.first_differing;
    EXPECT_GT(c.frames, 0);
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
    expect_as_opencv_reads(path, true);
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
                    // Recorded upside down: stored turned, with a display matrix.
                    SourceCase{"turned_180", "clip.mp4", [](auto& o) { o.rotation = 180; }},
                    SourceCase{"variable_rate", "clip.mp4",
                               [](auto& o) {
                                   o.pts_ms = [](int n) {
                                       return std::int64_t{n} * 40 + n / 7 * 40;
                                   };
                               }}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.what); });

// A turned video's pictures stand upright, as players and ffmpeg show them:
// the picture as stored, turned back by the display matrix. A matrix of a
// quarter turn made OpenCV 4.6 turn the picture the other way, upside down.
TEST(TurnedVideo, StandsUpright) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    QTemporaryDir dir;
    encoded_video::Options options;
    options.frames = 10;
    const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(encoded_video::write(plain, options));
    const std::unique_ptr<FrameSource> stored = open_video(plain);
    cv::Mat picture;
    ASSERT_TRUE(stored->grab() && stored->retrieve(picture));
    // The matrix's angle as av_display_rotation_set takes it; ffmpeg 5.1
    // turns such a video clockwise by that angle.
    for (const auto& [degrees, turn, file] :
         {std::tuple{90, cv::ROTATE_90_CLOCKWISE, "turned-90.mp4"},
          std::tuple{180, cv::ROTATE_180, "turned-180.mp4"},
          std::tuple{-90, cv::ROTATE_90_COUNTERCLOCKWISE, "turned-270.mov"}}) {
        SCOPED_TRACE(degrees);
        options.rotation = degrees;
        const QString turned = dir.filePath(QString::fromLatin1(file));
        ASSERT_TRUE(encoded_video::write(turned, options));
        const std::unique_ptr<FrameSource> source = open_video(turned);
        cv::VideoCapture reference(library_path(turned), cv::CAP_FFMPEG);
        cv::Mat upright;
        cv::Mat opencv;
        ASSERT_TRUE(source->grab() && source->retrieve(upright));
        ASSERT_TRUE(reference.read(opencv));
        cv::Mat expected;
        cv::rotate(picture, expected, turn);
        ASSERT_EQ(upright.size(), expected.size());
        EXPECT_EQ(cv::norm(upright, expected, cv::NORM_INF), 0);
        // OpenCV's picture, a half turn away where the matrix turns a quarter.
        if (degrees != 180) cv::rotate(opencv, opencv, cv::ROTATE_180);
        EXPECT_EQ(cv::norm(upright, opencv, cv::NORM_INF), 0);
    }
}

// A picture's memory serves a later frame once it is given back, and only
// then: a picture still in use, as the first frame's is, keeps its own.
TEST(FramePictures, MemoryIsUsedAgainOnlyWhenGivenBack) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    QTemporaryDir dir;
    encoded_video::Options options;
    options.frames = 6;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(encoded_video::write(path, options));
    const std::unique_ptr<FrameSource> source = open_video(path);
    cv::VideoCapture reference(library_path(path), cv::CAP_FFMPEG);
    std::vector<cv::Mat> expected(6);
    for (cv::Mat& frame : expected) ASSERT_TRUE(reference.read(frame));

    // Frame 1 is kept, as a picture still in use; frames 2 and 3 are in use
    // at once, then given back; frames 4 and 5 take their memory.
    ASSERT_TRUE(source->grab());
    cv::Mat kept;
    {
        const std::unique_ptr<Picture> first = source->picture();
        ASSERT_TRUE(first && first->to_bgr(kept));
    }
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<cv::Mat> used(2);
    for (cv::Mat& picture : used) {
        ASSERT_TRUE(source->grab());
        pictures.push_back(source->picture());
        ASSERT_TRUE(pictures.back() && pictures.back()->to_bgr(picture));
    }
    EXPECT_EQ(cv::norm(used[0], expected[1], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(used[1], expected[2], cv::NORM_INF), 0);
    const std::vector<const uchar*> given_back = {used[0].data, used[1].data};
    for (std::size_t k = 0; k < used.size(); ++k) pictures[k]->recycle(used[k]);
    std::vector<cv::Mat> later(2);
    for (std::size_t k = 0; k < later.size(); ++k) {
        ASSERT_TRUE(source->grab());
        const std::unique_ptr<Picture> picture = source->picture();
        ASSERT_TRUE(picture && picture->to_bgr(later[k]));
        EXPECT_NE(std::find(given_back.begin(), given_back.end(), later[k].data), given_back.end());
        EXPECT_NE(later[k].data, kept.data);
        EXPECT_EQ(cv::norm(later[k], expected[3 + k], cv::NORM_INF), 0);
    }
    EXPECT_NE(later[0].data, later[1].data);
    EXPECT_EQ(cv::norm(kept, expected[0], cv::NORM_INF), 0);
}

// OpenCV's own writer's Motion-JPEG, as most of the suite's videos are.
TEST(SameAsOpenCvReads, MotionJpegAvi) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.avi"));
    ASSERT_TRUE(test_video::write_avi(path, 30, 10));
    expect_as_opencv_reads(path);
}

}  // namespace

namespace {

// The presentation times of a video's frames in the order they are shown,
// from the stream's start, in milliseconds: its packets' times, read
// through libavformat, for streams whose every packet shows one frame.
std::vector<double> shown_times(const QString& path) {
    std::vector<double> times;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, library_path(path).c_str(), nullptr, nullptr) < 0) {
        return times;
    }
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        std::vector<std::int64_t> pts;
        while (video >= 0 && packet && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == video) pts.push_back(packet->pts);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        std::sort(pts.begin(), pts.end());
        if (video >= 0) {
            const AVStream* stream = input->streams[video];
            for (const std::int64_t p : pts) {
                times.push_back(
                    ticks_ms(p - stream->start_time, stream->time_base.num, stream->time_base.den));
            }
        }
    }
    avformat_close_input(&input);
    return times;
}

struct TimeCase {
    const char* what;
    const char* file;
    const char* encoder;
    int b_frames;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.what;
}

class FrameTimes : public testing::TestWithParam<TimeCase> {};

// Every frame named by its own time, to the last: those after hidden
// frames (libvpx's alt-refs, libaom's), which the decoder has ready before
// the next packet, and those it hands out after the last packet. Where
// OpenCV's input gave a frame a time, the name is the one it gave.
TEST_P(FrameTimes, EveryNameHasItsFramesTime) {
    const TimeCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    QTemporaryDir dir;
    const QString clip = dir.filePath(QString::fromLatin1(c.file));
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = 150;
    options.b_frames = c.b_frames;
    ASSERT_TRUE(encoded_video::write(clip, options));
    const std::vector<double> times = shown_times(clip);
    ASSERT_EQ(times.size(), 150u);

    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const ExportRequest all{.video_path = clip,
                            .out_path = out,
                            .is_all_frame = true,
                            .interval = QStringLiteral("1"),
                            .start_time = QStringLiteral("00:00:00"),
                            .end_time = QStringLiteral("00:00:05"),
                            .name = QStringLiteral("{n:03}_{time}")};
    const ExportOutcome outcome = video_capture(all);
    ASSERT_EQ(outcome.status, ExportStatus::completed);
    QStringList expected;
    for (std::size_t n = 0; n < times.size(); ++n) {
        expected
            << QStringLiteral("%1_%2.jpg").arg(n + 1, 3, 10, QChar(u'0')).arg(time_text(times[n]));
    }
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), expected);

    cv::VideoCapture reference(library_path(clip), cv::CAP_FFMPEG);
    int given = 0;
    for (std::size_t n = 0; n < times.size() && reference.grab(); ++n) {
        const double ms = reference.get(cv::CAP_PROP_POS_MSEC);
        if (ms == 0) continue;
        ++given;
        EXPECT_EQ(time_text(ms), time_text(times[n])) << "frame " << n + 1;
    }
    EXPECT_GT(given, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameTimes,
    testing::Values(TimeCase{"h264_b_frames", "clip.mp4", "libx264", 3},
                    TimeCase{"vp9_alt_ref", "clip.webm", "libvpx-vp9", 0},
                    TimeCase{"av1_hidden_frames", "clip.mp4", "libaom-av1", 0}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

struct DamagedCase {
    const char* file;
    const char* encoder;
    int b_frames;
};

void PrintTo(const DamagedCase& d, std::ostream* os) {
    *os << d.encoder << ' ' << d.file;
}

class DamagedAsOpenCv : public testing::TestWithParam<DamagedCase> {};

// Bytes changed in the packets' first bytes, where the headers are, as the
// late-range tests damage their files: the same frames under the same
// numbers as OpenCV's input gave, up to the first frame the decoder
// refuses, where OpenCV's read ends or leaves the frame out and ours counts
// it and reads on. Frame threads may conceal a damaged picture otherwise
// than OpenCV's thread count did: those are counted.
TEST_P(DamagedAsOpenCv, SameFramesUnderTheSameNumbers) {
    const DamagedCase& d = GetParam();
    if (!encoded_video::has_encoder(d.encoder)) GTEST_SKIP() << "no " << d.encoder << " encoder";
    QTemporaryDir dir;
    const QString whole = dir.filePath(QStringLiteral("whole-") + QString::fromLatin1(d.file));
    encoded_video::Options options;
    options.encoder = d.encoder;
    options.frames = 150;
    options.b_frames = d.b_frames;
    ASSERT_TRUE(encoded_video::write(whole, options));
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();

    std::mt19937 random(35);
    const int count = qEnvironmentVariableIntValue("FRAME_EXPORT_DAMAGED_FILES");
    int pictures_differ = 0;
    for (int n = 0; n < (count > 0 ? count : 12); ++n) {
        const QString clip = dir.filePath(QStringLiteral("damaged-%1-").arg(n) + d.file);
        ASSERT_TRUE(encoded_video::damaged_copy(bytes, clip, 148, random));
        const test_video::Comparison c = test_video::compare_with_opencv(clip);
        EXPECT_TRUE(c.opened_alike) << n;
        EXPECT_TRUE(c.rate_alike && c.length_alike) << n;
        EXPECT_FALSE(c.frames_differ) << n << " after " << c.frames;
        if (c.pictures_differ > 0) {
            ++pictures_differ;
            std::cout << "file " << n << ": " << c.pictures_differ << " of " << c.frames
                      << " pictures differ, the first " << c.first_differing << '\n';
        }
    }
    std::cout << "files whose pictures differ: " << pictures_differ << '\n';
}

INSTANTIATE_TEST_SUITE_P(Videos, DamagedAsOpenCv,
                         testing::Values(DamagedCase{"clip.mp4", "libx264", 2},
                                         DamagedCase{"clip.mkv", "libx264", 0},
                                         DamagedCase{"clip.mp4", "libx265", 3},
                                         DamagedCase{"clip.webm", "libvpx-vp9", 0},
                                         DamagedCase{"clip.mp4", "mpeg4", 2},
                                         DamagedCase{"clip.mp4", "libaom-av1", 0}));

}  // namespace
