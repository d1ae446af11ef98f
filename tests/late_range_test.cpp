#include "encoded_video.h"
#include "export_run.h"
#include "test_video.h"
#include "video_index.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace frame_export;

namespace {

// A real video whose index the run does not get: it reads from the first
// frame, as every run did before the jump.
class WithoutIndex : public FrameSource {
public:
    explicit WithoutIndex(std::unique_ptr<FrameSource> real) : real_(std::move(real)) {}
    bool is_opened() const override { return real_->is_opened(); }
    double rate() const override { return real_->rate(); }
    double frame_count() const override { return real_->frame_count(); }
    bool grab() override { return real_->grab(); }
    bool retrieve(cv::Mat& frame) override { return real_->retrieve(frame); }

protected:
    std::unique_ptr<FrameSource> real_;
};

// A real video whose position is misreported once, the given number of
// grabs after a jump: what a seek that lands on the wrong frame looks like.
class LyingAfterJump : public WithoutIndex {
public:
    LyingAfterJump(std::unique_ptr<FrameSource> real, int lie_at)
        : WithoutIndex(std::move(real)), lie_at_(lie_at) {}
    IndexResult index(const std::atomic<bool>* stop) override { return real_->index(stop); }
    double position_ms() const override {
        return real_->position_ms() + (grabs_after_jump_ == lie_at_ ? 1 : 0);
    }
    bool seek(double number) override {
        jumped_ = true;
        return real_->seek(number);
    }
    bool grab() override {
        if (jumped_) ++grabs_after_jump_;
        return real_->grab();
    }

private:
    int lie_at_;
    bool jumped_ = false;
    int grabs_after_jump_ = 0;
};

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file of a folder by name, with its bytes.
std::map<QString, QByteArray> files(const QString& folder) {
    std::map<QString, QByteArray> found;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        found[name] = contents(folder + u'/' + name);
    }
    return found;
}

class LateRange : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString folder(const QString& name) const {
        const QString path = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    QString video(const QString& name, const encoded_video::Options& options) const {
        const QString path = root.filePath(name);
        EXPECT_TRUE(encoded_video::write(path, options)) << name.toStdString();
        return path;
    }

    static ExportRequest request(const QString& video, const QString& out, const char* start,
                                 const char* end, const char* interval = "1") {
        return {.video_path = video,
                .out_path = out,
                .is_all_frame = false,
                .interval = QString::fromLatin1(interval),
                .start_time = QString::fromLatin1(start),
                .end_time = QString::fromLatin1(end)};
    }

    // The run as it reads every video, and as it read every video before:
    // from the first frame. Both must write the same files, byte for byte.
    struct Pair {
        ExportOutcome late;
        ExportOutcome from_start;
    };
    Pair export_both(const QString& video, const char* start, const char* end,
                     const char* interval = "1", const SourceOpener& open = open_video) {
        const QString late_out = folder(QStringLiteral("late-%1").arg(++runs));
        const QString start_out = folder(QStringLiteral("start-%1").arg(runs));
        Pair pair;
        pair.late = video_capture(request(video, late_out, start, end, interval), open);
        pair.from_start = video_capture(
            request(video, start_out, start, end, interval),
            [](const QString& path) { return std::make_unique<WithoutIndex>(open_video(path)); });
        EXPECT_EQ(pair.from_start.read_path, ReadPath::from_start);
        EXPECT_EQ(pair.late.status, pair.from_start.status);
        EXPECT_EQ(pair.late.written, pair.from_start.written);
        EXPECT_EQ(pair.late.frames_read, pair.from_start.frames_read);
        EXPECT_TRUE(files(late_out) == files(start_out)) << "photos differ";
        last_out = late_out;
        return pair;
    }

    QTemporaryDir root;
    QString last_out;
    int runs = 0;
};

struct JumpCase {
    const char* what;
    const char* encoder;
    int frames;
    int keyframe_interval;
    int b_frames;
    const char* start;
    const char* end;
    const char* interval;
    std::int64_t first_name;   // of the first photo, sta_frame + 1
    std::int64_t first_frame;  // the frame it shows
    std::int64_t photos;
    bool variable_rate = false;
};

void PrintTo(const JumpCase& c, std::ostream* os) {
    *os << c.what;
}

class LateRangeJumps : public LateRange, public testing::WithParamInterface<JumpCase> {};

// At 25 frames per second: 00:00:20 is frame 500, keyframes fall on frames
// 1, 1 + interval, ...
TEST_P(LateRangeJumps, WithTheSamePhotos) {
    const JumpCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = c.frames;
    // A frame lasts 40 ms, every seventh 80 ms: an average of 25 x 7 / 8.
    if (c.variable_rate) options.pts_ms = [](int n) { return std::int64_t{n} * 40 + n / 7 * 40; };
    options.keyframe_interval = c.keyframe_interval;
    options.b_frames = c.b_frames;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    const Pair pair = export_both(clip, c.start, c.end, c.interval);
    EXPECT_EQ(pair.late.read_path, ReadPath::jumped);
    EXPECT_EQ(pair.late.refusal, Refusal::none);
    EXPECT_EQ(pair.late.status, ExportStatus::completed);
    EXPECT_EQ(pair.late.written, c.photos);
    EXPECT_EQ(test_video::jpeg_ordinal(last_out + QStringLiteral("/%1.jpg").arg(c.first_name)),
              c.first_frame);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateRangeJumps,
    testing::Values(
        // Frames 500 to 550 hold keyframes 501 and 526.
        JumpCase{"h264_b_frames", "libx264", 750, 25, 2, "00:00:20", "00:00:21", "1", 501, 500, 51},
        JumpCase{"h264_every_third", "libx264", 750, 25, 3, "00:00:20", "00:00:21", "3", 501, 501,
                 17},
        // Keyframes every 8 s, 1201 and 1401 the nearest: none in the range.
        JumpCase{"keyframes_far_apart", "libx264", 1500, 200, 2, "00:00:50", "00:00:50", "1", 1251,
                 1250, 26},
        // Keyframes every 12 frames: 325 = 1 + 27 x 12 is one.
        JumpCase{"start_on_a_keyframe", "libx264", 750, 12, 2, "00:00:13", "00:00:13", "1", 326,
                 325, 26},
        // 21.875 frames per second on average, rounded to 22: frame 440 on.
        JumpCase{"variable_rate", "libx264", 750, 25, 2, "00:00:20", "00:00:20", "1", 441, 440, 23,
                 true}),
    [](const testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// The packet that the damaged cases change: frame 201's, in the ninth
// keyframe interval.
constexpr int damaged_packet = 200;

struct StayCase {
    const char* what;
    const char* file;
    const char* encoder;
    int keyframe_interval;
    // Changes a packet before the range, by its number in decoding order.
    std::function<bool(int, QByteArray&, std::int64_t&, std::int64_t&)> packet;
    Refusal refusal;
    int damaged_byte = -1;  // of that packet as stored in the file
};

void PrintTo(const StayCase& c, std::ostream* os) {
    *os << c.what;
}

class LateRangeReadsFromTheStart : public LateRange,
                                   public testing::WithParamInterface<StayCase> {};

TEST_P(LateRangeReadsFromTheStart, WithTheSamePhotos) {
    const StayCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = 750;
    options.keyframe_interval = c.keyframe_interval;
    options.b_frames = 0;
    options.packet = c.packet;
    const QString clip = video(QString::fromLatin1(c.file), options);
    if (c.damaged_byte >= 0) {
        ASSERT_TRUE(encoded_video::damage(clip, damaged_packet, c.damaged_byte));
    }
    const Pair pair = export_both(clip, "00:00:20", "00:00:21");
    EXPECT_EQ(pair.late.read_path, ReadPath::from_start);
    EXPECT_EQ(pair.late.refusal, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateRangeReadsFromTheStart,
    testing::Values(
        StayCase{"avi", "clip.avi", "mpeg4", 25, nullptr, Refusal::container},
        StayCase{"mpeg_ts", "clip.ts", "mpeg4", 25, nullptr, Refusal::container},
        StayCase{"mpeg4", "clip.mp4", "mpeg4", 25, nullptr, Refusal::codec},
        StayCase{"duplicate_timestamps", "clip.mkv", "libx264", 25,
                 [](int n, QByteArray&, std::int64_t& pts, std::int64_t& dts) {
                     if (n == damaged_packet) {
                         pts -= 40;
                         dts -= 40;
                     }
                     return true;
                 },
                 Refusal::duplicate_timestamp},
        // Without its first keyframe the decoder has nothing to show until
        // the second: a read from the start numbers every frame 25 lower.
        StayCase{"first_frames_dropped", "clip.mp4", "libx264", 25,
                 [](int n, QByteArray&, std::int64_t&, std::int64_t&) { return n != 0; },
                 Refusal::decoder_differs},
        // The first byte of the length of its first unit.
        StayCase{"damaged_packet", "clip.mp4", "libx264", 25, nullptr, Refusal::damaged_packet, 0},
        // Keyframes every 8 s: 00:00:20 is in the third interval, next to
        // the two read from the start anyway.
        StayCase{"range_near_the_start", "clip.mp4", "libx264", 200, nullptr, Refusal::none}),
    [](const testing::TestParamInfo<StayCase>& info) { return std::string(info.param.what); });

// A range that ends before it starts stops the read where it ends: frame 151.
TEST_F(LateRange, RangeThatEndsBeforeItStartsIsReadFromTheStart) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    encoded_video::Options options;
    options.frames = 750;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    const Pair pair = export_both(clip, "00:00:25", "00:00:05");
    EXPECT_EQ(pair.late.read_path, ReadPath::from_start);
    EXPECT_EQ(pair.late.frames_read, 151);
    EXPECT_EQ(pair.late.written, 0);
}

TEST_F(LateRange, AllFramesAreReadFromTheStart) {
    encoded_video::Options options;
    options.encoder = "mpeg4";
    options.frames = 750;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    const QString out = folder(QStringLiteral("all"));
    ExportRequest all = request(clip, out, "00:00:20", "00:00:21", "30");
    all.is_all_frame = true;
    const ExportOutcome outcome = video_capture(all);
    EXPECT_EQ(outcome.read_path, ReadPath::from_start);
    EXPECT_EQ(outcome.written, 25);
    EXPECT_EQ(outcome.frames_read, 750);
}

// A frame after the jump that is not where the index puts it: at once (the
// seek landed elsewhere), or in the middle of the range (a frame lost). The
// run reads again from the first frame and writes the same photos.
TEST_F(LateRange, WrongFrameAfterTheJumpReadsAgainFromTheStart) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    encoded_video::Options options;
    options.frames = 750;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    for (const int lie_at : {1, 2, 40}) {
        const Pair pair =
            export_both(clip, "00:00:20", "00:00:21", "1", [lie_at](const QString& path) {
                return std::make_unique<LyingAfterJump>(open_video(path), lie_at);
            });
        EXPECT_EQ(pair.late.read_path, ReadPath::jump_abandoned) << lie_at;
        EXPECT_EQ(pair.late.written, 51) << lie_at;
    }
}

// The video gone when the run would read it again from the first frame:
// the photos of the range cannot all be had, so the run is no success.
TEST_F(LateRange, VideoGoneWhenReadAgainIsAFailure) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    encoded_video::Options options;
    options.frames = 750;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    int opened = 0;
    const ExportOutcome outcome =
        video_capture(request(clip, folder(QStringLiteral("out")), "00:00:20", "00:00:21"),
                      [&opened](const QString& path) -> std::unique_ptr<FrameSource> {
                          if (++opened > 1) return nullptr;
                          return std::make_unique<LyingAfterJump>(open_video(path), 1);
                      });
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(outcome.read_path, ReadPath::jump_abandoned);
    EXPECT_EQ(outcome.status, ExportStatus::bad_path);
}

}  // namespace

namespace {

struct Damaged {
    const char* file;
    const char* encoder;
    int b_frames;
};

void PrintTo(const Damaged& d, std::ostream* os) {
    *os << d.encoder << ' ' << d.file;
}

class DamagedBeforeTheRange : public LateRange, public testing::WithParamInterface<Damaged> {};

// Bytes changed near the start of packets before the range, where the
// headers are, and which no container flags: on this sample the late range
// either gives the photos of a read from the start, or reads from the start
// itself. Damage deeper in a header, which makes the decoder refuse the
// packet and a read from the start end there, is not seen by any index.
TEST_P(DamagedBeforeTheRange, JumpsOnlyWhereThePhotosStayTheSame) {
    const Damaged& d = GetParam();
    if (!encoded_video::has_encoder(d.encoder)) GTEST_SKIP() << "no " << d.encoder << " encoder";
    encoded_video::Options options;
    options.encoder = d.encoder;
    options.frames = 600;
    options.b_frames = d.b_frames;
    const QString whole = video(QStringLiteral("whole-") + QString::fromLatin1(d.file), options);
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    source.close();

    std::mt19937 random(26);
    std::map<std::string, int> tally;
    for (int n = 0; n < 24; ++n) {
        const QString clip = root.filePath(QStringLiteral("damaged-%1-").arg(n) + d.file);
        QFile copy(clip);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write(bytes) == bytes.size());
        copy.close();
        // One to three bytes, in one to three packets of frames 2 to 450.
        const int damages = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < damages; ++k) {
            const int packet = 1 + static_cast<int>(random() % 449);
            const int offset = static_cast<int>(random() % 64);
            if (!encoded_video::damage(clip, packet, offset)) continue;  // a shorter packet
        }
        const Pair pair = export_both(clip, "00:00:20", "00:00:21");
        ++tally[pair.late.read_path == ReadPath::jumped ? "jumped" : "read from the start"];
    }
    for (const auto& [what, count] : tally) std::cout << what << ": " << count << '\n';
}

INSTANTIATE_TEST_SUITE_P(Videos, DamagedBeforeTheRange,
                         testing::Values(Damaged{"clip.mp4", "libx264", 2},
                                         Damaged{"clip.mkv", "libx264", 0},
                                         Damaged{"clip.mp4", "mpeg4", 2}));

}  // namespace

namespace {

// Read from the first frame, as WithoutIndex, with the times OpenCV gives.
class FromTheStartWithTimes : public WithoutIndex {
public:
    using WithoutIndex::WithoutIndex;
    double position_ms() const override { return real_->position_ms(); }
};

// Names with the frame's time: the jump gives every photo the name, and the
// picture, of a read from the first frame, also where the frames last
// unevenly and where the jump is abandoned.
TEST_F(LateRange, TimesInNamesAreThoseOfAReadFromTheStart) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    encoded_video::Options options;
    options.frames = 750;
    options.pts_ms = [](int n) { return std::int64_t{n} * 40 + n / 7 * 40; };
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    const SourceOpener from_start = [](const QString& path) {
        return std::make_unique<FromTheStartWithTimes>(open_video(path));
    };
    const SourceOpener lying = [](const QString& path) {
        return std::make_unique<LyingAfterJump>(open_video(path), 30);
    };
    for (const auto& [open, read_path] : {std::pair{SourceOpener(open_video), ReadPath::jumped},
                                          std::pair{lying, ReadPath::jump_abandoned}}) {
        ExportRequest late = request(clip, folder(QStringLiteral("late-%1").arg(++runs)),
                                     "00:00:20", "00:00:21", "2");
        late.encoding.format = PhotoFormat::png;
        late.name = QStringLiteral("{n:04}_{time}");
        ExportRequest start = late;
        start.out_path = folder(QStringLiteral("start-%1").arg(runs));
        const ExportOutcome jumped = video_capture(late, open);
        const ExportOutcome read = video_capture(start, from_start);
        EXPECT_EQ(jumped.read_path, read_path);
        EXPECT_EQ(read.read_path, ReadPath::from_start);
        EXPECT_EQ(jumped.written, 23);
        const auto photos = files(late.out_path);
        EXPECT_TRUE(photos == files(start.out_path));
        // 21.875 frames per second on average, rounded to 22: frame 440 on,
        // at 439 x 40 ms and 62 frames of 80 ms before it.
        ASSERT_FALSE(photos.empty());
        EXPECT_EQ(photos.begin()->first, QStringLiteral("0441_00-00-20.040.png"));
        EXPECT_EQ(test_video::photo_ordinal(late.out_path + u'/' + photos.begin()->first), 440);
    }
}

}  // namespace
