#include "encoded_video.h"
#include "export_run.h"
#include "test_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace frame_export;

namespace {

constexpr int width = 176;
constexpr int height = 144;
constexpr int rate = 10;

// A stretch of frames: a background and a square, both still, or the whole
// picture a step brighter each frame (`drift`).
struct Stretch {
    int frames;
    int luma;
    int square_x;
    int drift = 0;
};

// Still stretches, each unlike the one before, one of a single frame.
const std::vector<Stretch> frozen = {
    {7, 40, 10},   {12, 120, 60}, {1, 200, 110}, {9, 80, 30},
    {20, 160, 90}, {3, 60, 140},  {8, 220, 20},
};
// One picture growing a step brighter each frame: each frame is within
// mpdecimate's `lo` of the one before, but not of a frame 6 steps away.
const std::vector<Stretch> drifting = {{40, 60, 50, 1}};

// Frame n (0-based): its stretch, and its luma.
struct Shown {
    std::size_t stretch;
    int luma;
};

Shown shown(const std::vector<Stretch>& stretches, int n) {
    std::size_t s = 0;
    while (s < stretches.size() && n >= stretches[s].frames) n -= stretches[s++].frames;
    if (s == stretches.size()) return {s, 0};
    return {s, stretches[s].luma + stretches[s].drift * n};
}

int length(const std::vector<Stretch>& stretches) {
    int frames = 0;
    for (const Stretch& stretch : stretches) frames += stretch.frames;
    return frames;
}

// Samples of 8 bits, or of 10 stored in 16, little-endian.
void put(std::uint8_t* row, int x, int value, bool ten_bit) {
    if (!ten_bit) {
        row[x] = static_cast<std::uint8_t>(value);
        return;
    }
    const int wide = value * 4;
    row[2 * x] = static_cast<std::uint8_t>(wide & 0xff);
    row[2 * x + 1] = static_cast<std::uint8_t>(wide >> 8);
}

bool paint(const std::vector<Stretch>& stretches, bool ten_bit, int n,
           std::uint8_t* const planes[3], const int strides[3]) {
    const Shown frame = shown(stretches, n);
    if (frame.stretch == stretches.size()) return false;
    const Stretch& stretch = stretches[frame.stretch];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool square =
                x >= stretch.square_x && x < stretch.square_x + 24 && y >= 50 && y < 74;
            put(planes[0] + y * strides[0], x, square ? 255 - frame.luma : frame.luma, ten_bit);
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                put(planes[plane] + y * strides[plane], x, plane == 1 ? 100 : 150, ten_bit);
            }
        }
    }
    return true;
}

// "{n}_{frame}" names: the frames by their numbers.
std::map<std::int64_t, std::int64_t> frames_by_number(const std::map<QString, QByteArray>& photos) {
    std::map<std::int64_t, std::int64_t> frames;
    for (const auto& [name, bytes] : photos) {
        const QStringList fields = QFileInfo(name).completeBaseName().split(u'_');
        if (fields.size() == 2) frames[fields[0].toLongLong()] = fields[1].toLongLong();
    }
    return frames;
}

struct SimilarCase {
    const char* what;
    const char* encoder;
    const char* file;
    const std::vector<Stretch>* stretches;
    bool ten_bit = false;
    const char* interval = "1";
    const char16_t* seconds = nullptr;  // --every-seconds
    bool keyframes = false;
    const char16_t* scenes = nullptr;  // --scenes' threshold
    const char* start = nullptr;       // with the end, a range; else -a
    const char* end = nullptr;
};

void PrintTo(const SimilarCase& c, std::ostream* os) {
    *os << c.what;
}

class Similar : public testing::TestWithParam<SimilarCase> {};

// Of the frames a selection chooses, the first is written, and each after
// it where it is no near-copy of the last photo written; each photo byte for
// byte the one -n 1 writes of its frame, the photos numbered on with no gap.
TEST_P(Similar, ChosenFramesUnlikeTheLastPhotoWritten) {
    const SimilarCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = length(*c.stretches);
    options.rate = rate;
    options.keyframe_interval = 12;
    options.b_frames = 0;
    options.width = width;
    options.height = height;
    options.ten_bit = c.ten_bit;
    options.picture = c.stretches == &frozen ? "frozen" : "drifting";
    const std::vector<Stretch>* stretches = c.stretches;
    const bool ten_bit = c.ten_bit;
    options.moving = [stretches, ten_bit](int n, std::uint8_t* const planes[3],
                                          const int strides[3]) {
        return paint(*stretches, ten_bit, n, planes, strides);
    };
    const QString clip = root.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(clip, options));

    ExportRequest every{.video_path = clip,
                        .out_path = root.filePath(QStringLiteral("every")),
                        .is_all_frame = c.start == nullptr,
                        .interval = QStringLiteral("1"),
                        .start_time = QString::fromLatin1(c.start ? c.start : "0:0:0"),
                        .end_time = QString::fromLatin1(c.end ? c.end : "0:0:0"),
                        .name = QStringLiteral("{frame}")};
    ExportRequest chosen = every;
    chosen.out_path = root.filePath(QStringLiteral("chosen"));
    chosen.interval = QString::fromLatin1(c.interval);
    chosen.name = QStringLiteral("{n}_{frame}");
    if (c.seconds) chosen.every_seconds = QString::fromUtf16(c.seconds);
    chosen.keyframes = c.keyframes;
    if (c.scenes) chosen.scenes = QString::fromUtf16(c.scenes);
    ExportRequest skipping = chosen;
    skipping.out_path = root.filePath(QStringLiteral("skipping"));
    skipping.skip_similar = true;
    for (const ExportRequest* request : {&every, &chosen, &skipping}) {
        ASSERT_TRUE(QDir().mkpath(request->out_path));
    }
    ASSERT_EQ(video_capture(every).status, ExportStatus::completed);
    ASSERT_EQ(video_capture(chosen).status, ExportStatus::completed);
    const ExportOutcome outcome = video_capture(skipping);
    ASSERT_EQ(outcome.status, ExportStatus::completed);

    // The frames the selection chooses, in order, and which of them stay:
    // those unlike the last kept, by more than 5 a sample all over.
    const std::map<std::int64_t, std::int64_t> selected =
        frames_by_number(test_video::files(chosen.out_path));
    ASSERT_FALSE(selected.empty());
    std::vector<std::int64_t> expected;
    std::optional<Shown> last;
    for (const auto& [number, frame] : selected) {
        const Shown now = shown(*c.stretches, static_cast<int>(frame - 1));
        if (last && last->stretch == now.stretch && std::abs(last->luma - now.luma) <= 5) continue;
        expected.push_back(frame);
        last = now;
    }
    ASSERT_LT(expected.size(), selected.size()) << "no frame chosen is similar";

    const auto photos = test_video::files(skipping.out_path);
    const auto every_photo = test_video::files(every.out_path);
    const std::map<std::int64_t, std::int64_t> written = frames_by_number(photos);
    ASSERT_EQ(written.size(), photos.size());
    std::vector<std::int64_t> frames;
    // Numbered from the selection's first number on.
    std::int64_t number = selected.begin()->first;
    for (const auto& [n, frame] : written) {
        EXPECT_EQ(n, number++) << "photo of frame " << frame;
        frames.push_back(frame);
        const QString same = QStringLiteral("%1.jpg").arg(frame);
        ASSERT_TRUE(every_photo.contains(same)) << frame;
        EXPECT_TRUE(every_photo.at(same) ==
                    photos.at(QStringLiteral("%1_%2.jpg").arg(n).arg(frame)))
            << "frame " << frame << " differs from -n 1's";
    }
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(outcome.written, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(outcome.chosen, static_cast<std::int64_t>(selected.size()));
    EXPECT_EQ(outcome.similar_frames, outcome.chosen - outcome.written);
    EXPECT_EQ(outcome.damaged_frames, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Similar,
    testing::Values(
        SimilarCase{"frozen_ffv1", "ffv1", "frozen.mkv", &frozen},
        SimilarCase{"frozen_h264", "libx264", "frozen.mp4", &frozen},
        // More than 8 bits: compared through libavfilter's scaler.
        SimilarCase{"frozen_ffv1_10_bit", "ffv1", "frozen.mkv", &frozen, true},
        // Against the last photo written, not the frame before: a slow
        // change gives a photo every 6 steps.
        SimilarCase{"drifting_ffv1", "ffv1", "drifting.mkv", &drifting},
        SimilarCase{"every_3rd", "ffv1", "frozen.mkv", &frozen, false, "3"},
        SimilarCase{"every_0.5_seconds", "ffv1", "frozen.mkv", &frozen, false, "1", u"0.5"},
        // Keyframes 12 frames apart, read by the index alone.
        SimilarCase{"keyframes_h264", "libx264", "frozen.mp4", &frozen, false, "1", nullptr, true},
        // Every frame a scene at 0: the same frames as -n 1.
        SimilarCase{"scenes_at_0", "ffv1", "frozen.mkv", &frozen, false, "1", nullptr, false, u"0"},
        // The range's first frame, inside a still stretch, is written.
        SimilarCase{"range", "ffv1", "frozen.mkv", &frozen, false, "1", nullptr, false, nullptr,
                    "0:0:1", "0:0:5"},
        SimilarCase{"drifting_range", "ffv1", "drifting.mkv", &drifting, false, "1", nullptr, false,
                    nullptr, "0:0:1", "0:0:3"}),
    [](const auto& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

}  // namespace
