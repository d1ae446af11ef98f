#include "encoded_video.h"
#include "export_run.h"
#include "test_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

using namespace frame_export;

namespace {

constexpr int width = 176;
constexpr int height = 144;
constexpr int rate = 10;

std::uint8_t clamped(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 16L, 235L));
}

// A shot: its length, colour and pattern.
struct Shot {
    int frames;
    std::uint8_t y, u, v;
    enum Pattern { flat, stripes, checks, ramp, pan } pattern;
};

// Six shots of unlike colours and patterns, each with a square moving inside it.
const std::vector<Shot> six_shots = {
    {5, 40, 100, 160, Shot::flat},    {7, 200, 60, 90, Shot::stripes},
    {4, 90, 200, 120, Shot::checks},  {6, 230, 128, 40, Shot::ramp},
    {8, 20, 170, 200, Shot::stripes}, {5, 150, 40, 220, Shot::flat},
};
// A flat shot, then a slow pan: a smooth pattern a pixel further each frame.
const std::vector<Shot> pan = {{5, 40, 100, 160, Shot::flat}, {30, 128, 128, 128, Shot::pan}};

// Frame n (0-based) of the shots.
bool paint(const std::vector<Shot>& shots, int n, std::uint8_t* const planes[3],
           const int strides[3]) {
    int k = n;  // the frame within its shot
    auto shot = shots.begin();
    while (shot != shots.end() && k >= shot->frames) k -= (shot++)->frames;
    if (shot == shots.end()) return false;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double luma = shot->y;
            switch (shot->pattern) {
                case Shot::flat:
                    break;
                case Shot::stripes:
                    luma += y / 8 % 2 ? 30 : -30;
                    break;
                case Shot::checks:
                    luma += (x / 16 + y / 16) % 2 ? 40 : -40;
                    break;
                case Shot::ramp:
                    luma += y / 4.0 - height / 8.0;
                    break;
                case Shot::pan:
                    luma += 60 * std::sin(2 * std::numbers::pi * (x + k) / 48) *
                            std::cos(2 * std::numbers::pi * y / 36);
                    break;
            }
            // Motion inside the shot: a square three pixels further each frame.
            const bool square =
                shot->pattern != Shot::pan && x >= 8 + 3 * k && x < 24 + 3 * k && y >= 40 && y < 56;
            planes[0][y * strides[0] + x] =
                square ? static_cast<std::uint8_t>(255 - luma) : clamped(luma);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        std::fill_n(planes[1] + y * strides[1], width / 2, shot->u);
        std::fill_n(planes[2] + y * strides[2], width / 2, shot->v);
    }
    return true;
}

int length(const std::vector<Shot>& shots) {
    int frames = 0;
    for (const Shot& shot : shots) frames += shot.frames;
    return frames;
}

// Each shot's first frame, by its ordinal from 1.
std::set<std::int64_t> shot_starts(const std::vector<Shot>& shots) {
    std::set<std::int64_t> starts;
    std::int64_t first = 1;
    for (const Shot& shot : shots) {
        starts.insert(first);
        first += shot.frames;
    }
    return starts;
}

struct SceneCase {
    const char* what;
    const char* encoder;
    const char* file;
    const std::vector<Shot>* shots;
    const char16_t* threshold;
    const char* start = nullptr;  // with the end, a range; else -a
    const char* end = nullptr;
    std::set<std::int64_t> frames = {};  // the photos' frames; by default the shots' first
    bool interlaced = false;             // coded as fields and flagged so, top first
};

void PrintTo(const SceneCase& c, std::ostream* os) {
    *os << c.what;
}

class Scenes : public testing::TestWithParam<SceneCase> {};

// A photo at the first frame of each scene, named by its frame, each byte
// for byte the photo -n 1 writes of that frame.
TEST_P(Scenes, PhotosAtTheScenesFirstFrames) {
    const SceneCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = length(*c.shots);
    options.rate = rate;
    options.keyframe_interval = 12;
    options.b_frames = 0;
    options.width = width;
    options.height = height;
    options.picture = c.shots == &pan ? "pan" : "shots";
    if (c.interlaced) options.fields = encoded_video::Options::Fields::top_first;
    const std::vector<Shot>* shots = c.shots;
    options.moving = [shots](int n, std::uint8_t* const planes[3], const int strides[3]) {
        return paint(*shots, n, planes, strides);
    };
    const QString clip = root.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(clip, options));

    const QString every_out = root.filePath(QStringLiteral("every"));
    const QString scenes_out = root.filePath(QStringLiteral("scenes"));
    ASSERT_TRUE(QDir().mkpath(every_out) && QDir().mkpath(scenes_out));
    ExportRequest every{.video_path = clip,
                        .out_path = every_out,
                        .is_all_frame = c.start == nullptr,
                        .interval = QStringLiteral("1"),
                        .start_time = QString::fromLatin1(c.start ? c.start : "0:0:0"),
                        .end_time = QString::fromLatin1(c.end ? c.end : "0:0:0"),
                        .name = QStringLiteral("{frame}")};
    ExportRequest scenes = every;
    scenes.out_path = scenes_out;
    scenes.scenes = QString::fromUtf16(c.threshold);
    const ExportOutcome all = video_capture(every);
    const ExportOutcome outcome = video_capture(scenes);
    ASSERT_EQ(all.status, ExportStatus::completed);
    ASSERT_EQ(outcome.status, ExportStatus::completed);

    const std::set<std::int64_t> expected = c.frames.empty() ? shot_starts(*c.shots) : c.frames;
    const auto photos = test_video::files(scenes_out);
    const auto every_photo = test_video::files(every_out);
    std::set<std::int64_t> shown;
    for (const auto& [name, bytes] : photos) {
        shown.insert(QFileInfo(name).completeBaseName().toLongLong());
        ASSERT_TRUE(every_photo.contains(name)) << name.toStdString();
        EXPECT_TRUE(every_photo.at(name) == bytes) << name.toStdString() << " differs from -n 1's";
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(outcome.written, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(outcome.chosen, outcome.written);
    EXPECT_EQ(outcome.damaged_frames, 0);
    // Every frame is read and scored, as for -n 1.
    EXPECT_EQ(outcome.frames_read, all.frames_read);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Scenes,
    testing::Values(
        SceneCase{"six_shots_mpeg4", "mpeg4", "shots.avi", &six_shots, u"10"},
        SceneCase{"six_shots_ffv1", "ffv1", "shots.mkv", &six_shots, u"10"},
        // In full-width digits, as the form's numbers are typed.
        SceneCase{"six_shots_full_width", "mpeg4", "shots.mkv", &six_shots, u"\uff13\uff10"},
        // The range's first frame, inside the second shot, starts a scene.
        SceneCase{"six_shots_range",
                  "mpeg4",
                  "shots.mp4",
                  &six_shots,
                  u"10",
                  "0:0:1",
                  "0:0:2",
                  {10, 13, 17, 23}},
        // Every frame reaches 0.
        SceneCase{"threshold_0", "ffv1", "shots.mkv", &six_shots, u"0", nullptr, nullptr,
                  [] {
                      std::set<std::int64_t> all;
                      for (int n = 1; n <= length(six_shots); ++n) all.insert(n);
                      return all;
                  }()},
        // Scored as deinterlaced, a frame after its picture is settled.
        SceneCase{"six_shots_interlaced",
                  "mpeg2video",
                  "shots.mkv",
                  &six_shots,
                  u"10",
                  nullptr,
                  nullptr,
                  {},
                  true},
        SceneCase{"slow_pan_mpeg4", "mpeg4", "pan.avi", &pan, u"10"},
        SceneCase{"slow_pan_ffv1", "ffv1", "pan.mkv", &pan, u"10"},
        // Even a low threshold sees no cut in it.
        SceneCase{"slow_pan_at_3", "mpeg4", "pan.mkv", &pan, u"3"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
