#include "video/frame_source.h"

#include "encoded_video.h"
#include "export_run.h"
#include "photos/photo_name.h"
#include "test_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
    ASSERT_TRUE(stored->grab() && test_video::retrieve(*stored, picture));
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
        ASSERT_TRUE(source->grab() && test_video::retrieve(*source, upright));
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
    Image kept;
    {
        const std::unique_ptr<Picture> first = source->picture();
        ASSERT_TRUE(first && first->to_bgr(kept));
    }
    const auto as_read = [](const Image& picture, const cv::Mat& expected) {
        return cv::norm(test_video::to_mat(picture), expected, cv::NORM_INF) == 0;
    };
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<Image> used(2);
    for (Image& picture : used) {
        ASSERT_TRUE(source->grab());
        pictures.push_back(source->picture());
        ASSERT_TRUE(pictures.back() && pictures.back()->to_bgr(picture));
    }
    EXPECT_TRUE(as_read(used[0], expected[1]));
    EXPECT_TRUE(as_read(used[1], expected[2]));
    const std::vector<const std::uint8_t*> given_back = {used[0].data(), used[1].data()};
    for (std::size_t k = 0; k < used.size(); ++k) pictures[k]->recycle(used[k]);
    std::vector<Image> later(2);
    for (std::size_t k = 0; k < later.size(); ++k) {
        ASSERT_TRUE(source->grab());
        const std::unique_ptr<Picture> picture = source->picture();
        ASSERT_TRUE(picture && picture->to_bgr(later[k]));
        EXPECT_NE(std::find(given_back.begin(), given_back.end(), later[k].data()),
                  given_back.end());
        EXPECT_NE(later[k].data(), kept.data());
        EXPECT_TRUE(as_read(later[k], expected[3 + k]));
    }
    EXPECT_NE(later[0].data(), later[1].data());
    EXPECT_TRUE(as_read(kept, expected[0]));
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

namespace {

// Every picture a video gives through the frame source, in order; an empty
// one for a frame that has none.
std::vector<cv::Mat> pictures_of(const QString& path) {
    std::vector<cv::Mat> pictures;
    const std::unique_ptr<FrameSource> source = open_video(path);
    while (source->is_opened() && source->grab()) {
        cv::Mat picture;
        test_video::retrieve(*source, picture);
        pictures.push_back(picture);
    }
    return pictures;
}

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Every frame of a video as a PNG photo, as `frame-export-cli -a -f png` writes them.
ExportOutcome export_every_frame(const QString& video, const QString& out) {
    EXPECT_TRUE(QDir().mkpath(out));
    ExportRequest request{.video_path = video,
                          .out_path = out,
                          .is_all_frame = true,
                          .interval = QStringLiteral("1"),
                          .start_time = QStringLiteral("00:00:00"),
                          .end_time = QStringLiteral("00:00:05")};
    request.encoding.format = PhotoFormat::png;
    return video_capture(request);
}

QStringList photo_names(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QFileInfo(a).completeBaseName().toLongLong() <
               QFileInfo(b).completeBaseName().toLongLong();
    });
    return names;
}

QStringList numbered(int from, int to, std::initializer_list<int> left_out = {}) {
    QStringList names;
    for (int n = from; n <= to; ++n) {
        if (std::find(left_out.begin(), left_out.end(), n) == left_out.end()) {
            names << QStringLiteral("%1.png").arg(n);
        }
    }
    return names;
}

struct CropCase {
    const char* what;
    const char* encoder;
    const char* filter;  // the crop, said in the stream's parameter sets
    int left, top, right, bottom;
    bool pq = false;  // 10 bits, tagged PQ: through zimg
};

void PrintTo(const CropCase& c, std::ostream* os) {
    *os << c.what;
}

class CroppedStream : public testing::TestWithParam<CropCase> {};

// A stream that says to show only part of its coded picture, on any side:
// each photo is that part of the picture the same stream gives uncropped,
// byte for byte. A crop at the top once read past the decoder's buffer.
TEST_P(CroppedStream, PhotoIsTheShownPart) {
    const CropCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    QTemporaryDir dir;
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = 3;
    options.b_frames = 0;
    if (c.pq) {
        options.ten_bit = true;
        options.matrix = AVCOL_SPC_BT2020_NCL;
        options.primaries = AVCOL_PRI_BT2020;
        options.transfer = AVCOL_TRC_SMPTE2084;
    }
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    const QString cropped = dir.filePath(QStringLiteral("cropped.mp4"));
    ASSERT_TRUE(encoded_video::write(whole, options));
    ASSERT_TRUE(encoded_video::filtered_copy(whole, cropped, c.filter));

    const std::vector<cv::Mat> uncropped = pictures_of(whole);
    const std::vector<cv::Mat> shown = pictures_of(cropped);
    ASSERT_EQ(uncropped.size(), 3u);
    ASSERT_EQ(shown.size(), 3u);
    const cv::Rect part(c.left, c.top, test_video::width - c.left - c.right,
                        test_video::height - c.top - c.bottom);
    for (std::size_t n = 0; n < shown.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(shown[n].size(), part.size());
        EXPECT_TRUE(same_picture(shown[n], uncropped[n](part)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CroppedStream,
    testing::Values(
        CropCase{"h264_top_2", "libx264", "h264_metadata=crop_top=2", 0, 2, 0, 0},
        CropCase{"h264_top_100", "libx264", "h264_metadata=crop_top=100", 0, 100, 0, 0},
        CropCase{"h264_all_but_two_rows", "libx264", "h264_metadata=crop_top=118", 0, 118, 0, 0},
        CropCase{"h264_left_and_top", "libx264", "h264_metadata=crop_left=6:crop_top=10", 6, 10, 0,
                 0},
        // The stream crops 8 rows of its 128 already; 16 more.
        CropCase{"h264_right_and_bottom", "libx264", "h264_metadata=crop_right=4:crop_bottom=24", 0,
                 0, 4, 16},
        CropCase{"hevc_pq_top_40", "libx265", "hevc_metadata=crop_top=40", 0, 40, 0, 0, true},
        CropCase{"hevc_pq_top_110", "libx265", "hevc_metadata=crop_top=110", 0, 110, 0, 0, true}),
    [](const testing::TestParamInfo<CropCase>& info) { return std::string(info.param.what); });

// One H.264 stream, of three frames, painted with a slope and a bar whose
// place tells the two sizes apart.
bool write_part(const QString& path, int width, int height) {
    encoded_video::Options options;
    options.frames = 3;
    options.b_frames = 0;
    options.width = width;
    options.height = height;
    options.picture = "slope";
    options.paint = [width, height](std::uint8_t* const planes[3], const int strides[3]) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool bar = x > width / 3 && x < width / 2;
                planes[0][y * strides[0] + x] =
                    static_cast<std::uint8_t>(bar ? 235 : 16 + (x + y) * 200 / (width + height));
            }
        }
        for (int p = 1; p < 3; ++p) {
            for (int y = 0; y < height / 2; ++y) {
                std::memset(planes[p] + y * strides[p], p == 1 ? 100 : 160,
                            static_cast<std::size_t>(width / 2));
            }
        }
        return true;
    };
    return encoded_video::write(path, options);
}

// A camera that changes its resolution midway writes one stream of two
// sizes: every photo has its own frame's size and picture, as each part
// alone gives them. A size that grew once gave the top-left corner of the
// larger frames.
TEST(SizeChangesMidway, EveryPhotoAtItsFramesOwnSize) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    for (const auto& [first, second] : {std::pair{cv::Size(160, 120), cv::Size(320, 240)},
                                        std::pair{cv::Size(320, 240), cv::Size(160, 120)}}) {
        SCOPED_TRACE(first.width < second.width ? "grows" : "shrinks");
        QTemporaryDir dir;
        const QString one = dir.filePath(QStringLiteral("one.ts"));
        const QString two = dir.filePath(QStringLiteral("two.ts"));
        ASSERT_TRUE(write_part(one, first.width, first.height));
        ASSERT_TRUE(write_part(two, second.width, second.height));
        // MPEG-TS parts joined byte for byte make one stream.
        QFile a(one);
        QFile b(two);
        QFile joined(dir.filePath(QStringLiteral("joined.ts")));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                    joined.open(QIODevice::WriteOnly));
        joined.write(a.readAll() + b.readAll());
        joined.close();

        std::vector<cv::Mat> expected = pictures_of(one);
        const std::vector<cv::Mat> after = pictures_of(two);
        expected.insert(expected.end(), after.begin(), after.end());
        ASSERT_EQ(expected.size(), 6u);

        const QString out = dir.filePath(QStringLiteral("photos"));
        const ExportOutcome outcome = export_every_frame(joined.fileName(), out);
        EXPECT_EQ(outcome.status, ExportStatus::completed);
        EXPECT_EQ(outcome.written, 6);
        ASSERT_EQ(photo_names(out), numbered(1, 6));
        for (int n = 1; n <= 6; ++n) {
            SCOPED_TRACE(n);
            const cv::Mat photo = test_video::photo_picture(out + QStringLiteral("/%1.png").arg(n));
            EXPECT_EQ(photo.size(), n <= 3 ? first : second);
            EXPECT_TRUE(same_picture(photo, expected[static_cast<std::size_t>(n - 1)]));
        }
    }
}

struct RefusedCase {
    const char* what;
    const char* encoder;
    const char* file;
    int frames;
    // The packets replaced by bytes that no decoder takes, by 0-based
    // number in decoding order.
    std::function<bool(int)> refused;
    ExportStatus status;
    std::int64_t frames_read;
    std::int64_t damaged;
    QStringList names;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

class RefusedFrames : public testing::TestWithParam<RefusedCase> {};

// A frame the decoder refuses is skipped under its number, the frames after
// it are read on under theirs, and the run says how many it skipped. Once
// such a frame ended the read with no word, and one among the first frames
// left no photo at all.
TEST_P(RefusedFrames, SkippedUnderTheirNumbersAndCounted) {
    const RefusedCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    QTemporaryDir dir;
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = c.frames;
    options.b_frames = 0;
    options.packet = [&c](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
        // A PNG signature, so that the demuxer's PNG parser keeps it a packet
        // of its own, and nothing a decoder can take after it.
        if (c.refused(n)) data = QByteArray("\x89PNG\r\n\x1a\nno frame", 16);
        return true;
    };
    const QString clip = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(clip, options));

    const QString out = dir.filePath(QStringLiteral("photos"));
    const ExportOutcome outcome = export_every_frame(clip, out);
    EXPECT_EQ(outcome.status, c.status);
    if (c.status != ExportStatus::completed) return;
    EXPECT_EQ(outcome.frames_read, c.frames_read);
    EXPECT_EQ(outcome.damaged_frames, c.damaged);
    const QStringList names = photo_names(out);
    EXPECT_EQ(outcome.written, names.size());
    // A refused frame was chosen all the same.
    EXPECT_EQ(outcome.chosen, outcome.written + outcome.damaged_frames);
    EXPECT_EQ(names.join(u' ').toStdString(), c.names.join(u' ').toStdString());
    for (const QString& name : names) {
        EXPECT_EQ(test_video::photo_ordinal(out + u'/' + name),
                  QFileInfo(name).completeBaseName().toLongLong())
            << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RefusedFrames,
    testing::Values(
        RefusedCase{"png", "png", "clip.mov", 20, [](int n) { return n == 4 || n == 11; },
                    ExportStatus::completed, 20, 2, numbered(1, 20, {5, 12})},
        // Under frame threads the decoder tells of a refusal several frames
        // later: before, the first photo was then never read.
        RefusedCase{"png_among_the_first", "png", "clip.mov", 20, [](int n) { return n == 1; },
                    ExportStatus::completed, 20, 1, numbered(1, 20, {2})},
        RefusedCase{"png_the_last", "png", "clip.mov", 20, [](int n) { return n == 19; },
                    ExportStatus::completed, 20, 1, numbered(1, 19)},
        // FFV1 refuses every frame after a lost one up to its next keyframe,
        // the 26th.
        RefusedCase{
            "ffv1", "ffv1", "clip.mov", 30, [](int n) { return n == 7; }, ExportStatus::completed,
            30, 18,
            numbered(1, 30,
                     {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25})},
        // A first frame that cannot be read is the video's fault, as always.
        RefusedCase{"first_frame",
                    "png",
                    "clip.mov",
                    20,
                    [](int n) { return n == 0; },
                    ExportStatus::bad_path,
                    0,
                    0,
                    {}},
        // Past 512 refusals in a row the rest is taken as no video.
        RefusedCase{"beyond_use", "png", "clip.mov", 530, [](int n) { return n >= 10; },
                    ExportStatus::completed, 522, 512, numbered(1, 10)}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

// Sets the frame counts of an AVI's main and stream headers to `frames`, as
// a recorder that stopped before it finished the file may leave them.
bool restate_avi_counts(const QString& path, quint32 frames) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = file.readAll();
    // dwTotalFrames of avih, dwLength of strh.
    for (const auto& [chunk, offset] : {std::pair{"avih", 8 + 16}, std::pair{"strh", 8 + 32}}) {
        const qsizetype at = bytes.indexOf(chunk);
        if (at < 0 || at + offset + 4 > bytes.size()) return false;
        std::memcpy(bytes.data() + at + offset, &frames, 4);
    }
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// The frame count a header states is an estimate: the packets end the read.
TEST(HeaderCount, DoesNotEndTheRead) {
    QTemporaryDir dir;
    encoded_video::Options options;
    options.encoder = "mpeg4";
    options.frames = 20;
    options.b_frames = 0;
    const QString clip = dir.filePath(QStringLiteral("clip.avi"));
    ASSERT_TRUE(encoded_video::write(clip, options));
    ASSERT_TRUE(restate_avi_counts(clip, 5));
    EXPECT_EQ(open_video(clip)->frame_count(), 5);

    const QString out = dir.filePath(QStringLiteral("photos"));
    const ExportOutcome outcome = export_every_frame(clip, out);
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(outcome.frames_read, 20);
    EXPECT_EQ(photo_names(out).join(u' ').toStdString(), numbered(1, 20).join(u' ').toStdString());
}

}  // namespace
