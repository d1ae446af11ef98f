#include "arithmetic.h"
#include "encoded_video.h"
#include "export_run.h"
#include "test_video.h"
#include "video/video_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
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
    bool retrieve(frame_export::Image& frame) override { return real_->retrieve(frame); }
    std::optional<std::int64_t> scene_score(SceneScores& scores) override {
        return real_->scene_score(scores);
    }
    std::optional<bool> similar(SimilarFrames& frames) override { return real_->similar(frames); }

protected:
    std::unique_ptr<FrameSource> real_;
};

// Read from the first frame, as WithoutIndex, with the frames' times.
class FromTheStartWithTimes : public WithoutIndex {
public:
    using WithoutIndex::WithoutIndex;
    double position_ms() const override { return real_->position_ms(); }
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
    bool seek(std::int64_t pts) override {
        jumped_ = true;
        return real_->seek(pts);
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

// A real video, seek and all, whose index comes from elsewhere.
class IndexedAs : public WithoutIndex {
public:
    using Index = std::function<IndexResult(const std::atomic<bool>*)>;
    IndexedAs(std::unique_ptr<FrameSource> real, Index index)
        : WithoutIndex(std::move(real)), index_(std::move(index)) {}
    IndexResult index(const std::atomic<bool>* stop) override { return index_(stop); }
    double position_ms() const override { return real_->position_ms(); }
    bool seek(std::int64_t pts) override { return real_->seek(pts); }

private:
    Index index_;
};

// The bits of an H.264 unit, without the bytes that keep start codes out of it.
std::vector<bool> unit_bits(const QByteArray& unit) {
    std::vector<bool> bits;
    int zeros = 0;
    for (const char c : unit) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        for (int n = 7; n >= 0; --n) bits.push_back((byte >> n) & 1);
    }
    return bits;
}

QByteArray unit_bytes(std::vector<bool> bits) {
    while (bits.size() % 8 != 0) bits.push_back(false);
    QByteArray unit;
    int zeros = 0;
    for (std::size_t at = 0; at < bits.size(); at += 8) {
        std::uint8_t byte = 0;
        for (int n = 0; n < 8; ++n) byte = static_cast<std::uint8_t>(byte << 1 | bits[at + n]);
        if (zeros >= 2 && byte <= 3) {
            unit.append('\x03');
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        unit.append(static_cast<char>(byte));
    }
    return unit;
}

std::uint64_t read_ue(const std::vector<bool>& bits, std::size_t& at) {
    int zeros = 0;
    while (!bits.at(at++)) ++zeros;
    std::uint64_t value = 1;
    for (int n = 0; n < zeros; ++n) value = value << 1 | bits.at(at++);
    return value - 1;
}

void write_ue(std::vector<bool>& bits, std::uint64_t value) {
    int length = 0;
    while ((value + 1) >> (length + 1) != 0) ++length;
    for (int n = 0; n < length; ++n) bits.push_back(false);
    for (int n = length; n >= 0; --n) bits.push_back(((value + 1) >> n) & 1);
}

// libx264's header (its parameter sets after start codes) with its sequence
// parameter set coding log2_max_frame_num_minus4 as `change` makes it of
// the coded value, the rest as the encoder wrote it.
void frame_num_field(QByteArray& header,
                     const std::function<std::uint64_t(std::uint64_t)>& change) {
    const qsizetype begin = header.indexOf(QByteArray("\0\0\1\x67", 4)) + 3;
    ASSERT_GE(begin, 3);
    qsizetype end = header.indexOf(QByteArray("\0\0\1", 3), begin);
    if (end < 0) end = header.size();
    while (end > begin && header[end - 1] == 0) --end;  // a four-byte start code's zero
    const std::vector<bool> bits = unit_bits(header.mid(begin, end - begin));
    std::size_t at = 8;
    const auto profile = static_cast<std::uint8_t>(header[begin + 1]);
    ASSERT_TRUE(profile == 66 || profile == 100);  // Baseline (no B-frames) or High
    at += 24;                                      // profile, constraints, level
    read_ue(bits, at);                             // its id
    if (profile == 100) {
        ASSERT_EQ(read_ue(bits, at), 1u);  // 4:2:0
        read_ue(bits, at);                 // bit depths
        read_ue(bits, at);
        ++at;
        ASSERT_FALSE(bits.at(at++));  // scaling matrices
    }
    const std::size_t field = at;
    const std::uint64_t coded = read_ue(bits, at);
    std::vector<bool> changed(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(field));
    write_ue(changed, change(coded));
    changed.insert(changed.end(), bits.begin() + static_cast<std::ptrdiff_t>(at), bits.end());
    // The stop bit's trailing zeros may now spill into a byte of their own.
    while (!changed.empty() && !changed.back()) changed.pop_back();
    header.replace(begin, end - begin, unit_bytes(changed));
}

// Changes the type of every HEVC unit of one type in a packet with start
// codes, as libx265 writes them.
void hevc_units(QByteArray& data, int from, int to) {
    for (qsizetype at = data.indexOf(QByteArray("\0\0\1", 3)); at >= 0 && at + 3 < data.size();
         at = data.indexOf(QByteArray("\0\0\1", 3), at + 3)) {
        const auto header = static_cast<std::uint8_t>(data[at + 3]);
        if (((header >> 1) & 0x3f) == from) {
            data[at + 3] = static_cast<char>((header & 0x81) | (to << 1));
        }
    }
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file of a folder by name, with its bytes.
class LateRange : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }

    QString folder(const QString& name) const {
        const QString path = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }

    // Every video read as OpenCV's input read it: the same frames, rate and
    // length, and the same pictures where no packet is `changed` (the
    // decoder's threads may conceal a damaged one otherwise).
    QString video(const QString& name, const encoded_video::Options& options,
                  bool changed = false) const {
        const QString path = root.filePath(name);
        EXPECT_TRUE(encoded_video::write(path, options)) << name.toStdString();
        const test_video::Comparison c = test_video::compare_with_opencv(path);
        EXPECT_TRUE(c.opened_alike && c.rate_alike && c.length_alike) << name.toStdString();
        EXPECT_FALSE(c.frames_differ) << name.toStdString() << " after " << c.frames;
        if (!changed) {
            EXPECT_EQ(c.pictures_differ, 0) << name.toStdString() << " from " << c.first_differing;
        }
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
        bool same = false;  // the same outcome and photos
        // The late run's photos each show the frame its name says, while a
        // read from the start named some after an earlier frame: its
        // decoder dropped a damaged frame without a word, which no index
        // sees, and numbered every later frame one lower.
        bool start_misnumbered = false;
        // Two reads from the start gave other photos.
        bool start_varies = false;
    };
    // `drops_unsaid`: a read from the start misnumbered so is counted, not
    // failed.
    Pair export_both(const QString& video, const char* start, const char* end,
                     const char* interval = "1", const SourceOpener& open = open_video,
                     bool drops_unsaid = false) {
        const QString late_out = folder(QStringLiteral("late-%1").arg(++runs));
        const QString start_out = folder(QStringLiteral("start-%1").arg(runs));
        Pair pair;
        pair.late = video_capture(request(video, late_out, start, end, interval), open);
        pair.from_start = video_capture(
            request(video, start_out, start, end, interval),
            [](const QString& path) { return std::make_unique<WithoutIndex>(open_video(path)); });
        EXPECT_EQ(pair.from_start.read_path, ReadPath::from_start);
        pair.same = pair.late.status == pair.from_start.status &&
                    pair.late.written == pair.from_start.written &&
                    pair.late.frames_read == pair.from_start.frames_read &&
                    test_video::files(late_out) == test_video::files(start_out);
        const auto late_files = test_video::files(late_out);
        const auto start_files = test_video::files(start_out);
        // Frame k of a range from its first frame on at an interval of 1 is
        // named k + 1.
        const auto truthful = [](const QString& folder, const auto& photos) {
            return std::all_of(photos.begin(), photos.end(), [&](const auto& f) {
                const auto shown = test_video::photo_ordinal(folder + u'/' + f.first);
                return shown && *shown + 1 == QFileInfo(f.first).completeBaseName().toLongLong();
            });
        };
        pair.start_misnumbered = QByteArray(interval) == "1" && !late_files.empty() &&
                                 truthful(late_out, late_files) &&
                                 !truthful(start_out, start_files);
        // Frame threads conceal a damaged picture as their timing falls: where
        // the photos differ, a read from the start is made again, and one
        // that differs from itself is no measure of the jump's photos.
        for (int again = 1; again <= 2 && !pair.same && late_files != start_files; ++again) {
            const QString again_out = folder(QStringLiteral("start-%1-%2").arg(runs).arg(again));
            video_capture(request(video, again_out, start, end, interval), [](const QString& path) {
                return std::make_unique<WithoutIndex>(open_video(path));
            });
            if (test_video::files(again_out) != start_files) {
                pair.start_varies = true;
                break;
            }
        }
        if (!drops_unsaid || !pair.start_misnumbered) {
            EXPECT_EQ(pair.late.status, pair.from_start.status);
            EXPECT_EQ(pair.late.written, pair.from_start.written);
            EXPECT_EQ(pair.late.frames_read, pair.from_start.frames_read);
            if (!pair.start_varies) {
                EXPECT_TRUE(late_files == start_files) << "photos differ";
            }
        }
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
    const char* file = "clip.mp4";
    std::function<void(QByteArray&)> header = nullptr;
    bool sets_in_packets = false;
    std::string codec_params = {};
    bool ten_bit = false;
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
    options.header = c.header;
    options.parameter_sets_in_packets = c.sets_in_packets;
    options.codec_params = c.codec_params;
    options.ten_bit = c.ten_bit;
    // Hidden frames, where the row is about them: VP9's superframes, and
    // AV1's units that only show a frame decoded before.
    int hidden = 0;
    if (c.encoder == std::string("libvpx-vp9") || c.encoder == std::string("libaom-av1")) {
        const bool vp9 = c.encoder == std::string("libvpx-vp9");
        options.packet = [&hidden, vp9](int, QByteArray& data, std::int64_t&, std::int64_t&) {
            const bool superframe = !data.isEmpty() && (data.back() & 0xe0) == 0xc0;
            hidden += (vp9 ? superframe : data.size() <= 5) ? 1 : 0;
            return true;
        };
    }
    const QString clip = video(QString::fromLatin1(c.file), options);
    if (options.packet) {
        EXPECT_GT(hidden, 10) << "no hidden frames";
    }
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
                 true},
        // Four slices a picture, each read.
        [] {
            JumpCase c{"slices", "libx264", 750, 25, 2, "00:00:20", "00:00:21", "1", 501, 500, 51};
            c.codec_params = "slices=4";
            return c;
        }(),
        // The header's frame numbers are a bit wider than those of the
        // parameter sets in the packets, which the decoder reads: these count.
        [] {
            JumpCase c{"parameter_sets_in_packets",
                       "libx264",
                       750,
                       25,
                       0,
                       "00:00:20",
                       "00:00:21",
                       "1",
                       501,
                       500,
                       51};
            c.file = "clip.mkv";
            c.sets_in_packets = true;
            c.header = [](QByteArray& header) {
                frame_num_field(header, [](std::uint64_t coded) { return coded + 1; });
            };
            return c;
        }(),
        // x265's default: CRA keyframes whose leading pictures (RASL) refer
        // to the interval before, which a decoder drops where it starts.
        // Every 24 frames, B-frames come before each CRA in display order.
        JumpCase{"hevc_open_gop", "libx265", 750, 24, 3, "00:00:20", "00:00:21", "1", 501, 500, 51},
        // IDR keyframes without leading pictures (IDR_N_LP), in Matroska.
        [] {
            JumpCase c{"hevc_closed_gop", "libx265", 750, 25,  3, "00:00:20",
                       "00:00:21",        "1",       501, 500, 51};
            c.file = "clip.mkv";
            c.codec_params = "open-gop=0";
            return c;
        }(),
        // 10 bits, keyframes two seconds apart: the seek starts at the CRA
        // it aims at, its leading pictures dropped.
        [] {
            JumpCase c{"hevc_10_bit", "libx265", 750, 48,  3, "00:00:20",
                       "00:00:21",    "1",       501, 500, 51};
            c.ten_bit = true;
            return c;
        }(),
        // The parameter sets in every keyframe's packet too (hev1).
        [] {
            JumpCase c{"hevc_parameter_sets_in_packets",
                       "libx265",
                       750,
                       24,
                       3,
                       "00:00:20",
                       "00:00:21",
                       "1",
                       501,
                       500,
                       51};
            c.sets_in_packets = true;
            return c;
        }(),
        // libvpx's hidden alt-ref frames, packed with a shown frame into
        // superframes in WebM.
        [] {
            JumpCase c{"vp9_alt_ref", "libvpx-vp9", 750, 25,  0, "00:00:20",
                       "00:00:21",    "1",          501, 500, 51};
            c.file = "clip.webm";
            return c;
        }(),
        // The same superframes in MP4, whose samples keep them whole.
        JumpCase{"vp9_mp4", "libvpx-vp9", 750, 25, 0, "00:00:20", "00:00:21", "1", 501, 500, 51},
        [] {
            JumpCase c{"vp9_10_bit", "libvpx-vp9", 750, 25,  0, "00:00:20",
                       "00:00:21",   "1",          501, 500, 51};
            c.file = "clip.webm";
            c.ten_bit = true;
            return c;
        }(),
        JumpCase{"hevc_variable_rate", "libx265", 750, 24, 3, "00:00:20", "00:00:20", "1", 441, 440,
                 23, true},
        // libaom's hidden alt-ref frames, in a temporal unit with a shown
        // one and shown later by show_existing_frame.
        JumpCase{"av1_alt_ref", "libaom-av1", 750, 25, 0, "00:00:20", "00:00:21", "1", 501, 500,
                 51},
        [] {
            JumpCase c{"av1_webm", "libaom-av1", 750, 50,  0, "00:00:20",
                       "00:00:21", "1",          501, 500, 51};
            c.file = "clip.webm";
            return c;
        }(),
        [] {
            JumpCase c{"av1_mp4_10_bit", "libaom-av1", 750, 25,  0, "00:00:20",
                       "00:00:21",       "1",          501, 500, 51};
            c.ten_bit = true;
            return c;
        }()),
    [](const testing::TestParamInfo<JumpCase>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// The packet that the damaged cases change: frame 201's, in the ninth
// keyframe interval.
constexpr int damaged_packet = 200;

// A picture parameter set of the id the encoder gives every stream, from a
// video as StayCase makes them, with `params`: libx264's at another
// quantizer decodes the pictures after it otherwise.
QByteArray picture_parameter_set(const char* encoder, const char* params) {
    QTemporaryDir scratch;
    encoded_video::Options other;
    other.encoder = encoder;
    other.frames = 1;
    other.keyframe_interval = 25;
    other.b_frames = 0;
    other.codec_params = params;
    return encoded_video::picture_parameter_set(scratch.filePath(QStringLiteral("set.mp4")), other);
}

struct StayCase {
    const char* what;
    const char* file;
    const char* encoder;
    int keyframe_interval;
    // Changes a packet before the range, by its number in decoding order.
    std::function<bool(int, QByteArray&, std::int64_t&, std::int64_t&)> packet;
    Refusal refusal;
    int damaged_byte = -1;  // of that packet as stored in the file
    std::function<void(QByteArray&)> header = nullptr;
    bool sets_in_packets = false;
    int frames = 750;
    const char* start = "00:00:20";
    const char* end = "00:00:21";
    // Gets the video's index, as FrameSource::index does.
    std::function<IndexResult(const QString&, const std::atomic<bool>*)> index = nullptr;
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
    options.frames = c.frames;
    options.keyframe_interval = c.keyframe_interval;
    options.b_frames = 0;
    options.packet = c.packet;
    options.header = c.header;
    options.parameter_sets_in_packets = c.sets_in_packets;
    const QString clip = video(QString::fromLatin1(c.file), options, c.packet || c.header);
    if (c.damaged_byte >= 0) {
        ASSERT_TRUE(encoded_video::damage(clip, damaged_packet, c.damaged_byte));
    }
    SourceOpener open = open_video;
    if (c.index) {
        open = [&c](const QString& path) -> std::unique_ptr<FrameSource> {
            return std::make_unique<IndexedAs>(
                open_video(path),
                [&c, path](const std::atomic<bool>* stop) { return c.index(path, stop); });
        };
    }
    const Pair pair = export_both(clip, c.start, c.end, "1", open);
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
        StayCase{"range_near_the_start", "clip.mp4", "libx264", 200, nullptr, Refusal::none},
        // A byte of the slice header past the fields the index reads itself,
        // which libavcodec's reader refuses.
        StayCase{"damaged_header_the_parsers_refuse", "clip.mp4", "libx264", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n == 210) data[7] = static_cast<char>(~data[7]);
                     return true;
                 },
                 Refusal::damaged_packet},
        // A reference picture left out: its successors' frame numbers skip one.
        StayCase{"reference_picture_removed", "clip.mkv", "libx264", 25,
                 [](int n, QByteArray&, std::int64_t&, std::int64_t&) { return n != 210; },
                 Refusal::damaged_packet},
        // The same stream, with a header that codes the frame numbers' width
        // as 2^32 - 4 + 4 bits, while the parameter sets in the packets, which
        // the decoder uses, are sound.
        [] {
            StayCase c{"frame_num_width_that_overflows",
                       "clip.mkv",
                       "libx264",
                       25,
                       [](int n, QByteArray&, std::int64_t&, std::int64_t&) { return n != 210; },
                       Refusal::codec};
            c.sets_in_packets = true;
            c.header = [](QByteArray& header) {
                frame_num_field(header, [](std::uint64_t) { return 0xfffffffcu; });
            };
            return c;
        }(),
        // Parameter sets between keyframes, before the range: a decoder
        // started at the keyframe before the range would decode it by the
        // header's.
        StayCase{"picture_parameter_set_between_keyframes", "clip.mp4", "libx264", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n == 45) data.prepend(picture_parameter_set("libx264", "qp=30"));
                     return true;
                 },
                 Refusal::parameter_sets},
        // HEVC's own picture parameter set again between keyframes: refused
        // as any, whether or not it changes.
        StayCase{"hevc_picture_parameter_set_between_keyframes", "clip.mp4", "libx265", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n == 45) data.prepend(picture_parameter_set("libx265", ""));
                     return true;
                 },
                 Refusal::parameter_sets},
        // A picture twice in one packet: a decoder shows a frame more.
        StayCase{"two_pictures_in_a_packet", "clip.mp4", "libx264", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n == 210) data += data;
                     return true;
                 },
                 Refusal::damaged_packet},
        // Two temporal units in one packet: two frames shown.
        StayCase{"av1_two_frames_in_a_unit", "clip.mp4", "libaom-av1", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n == 210) data += data;
                     return true;
                 },
                 Refusal::damaged_packet},
        // A frame header (show_existing_frame, the unit's only OBU) whose
        // trailing bits libavcodec's reader refuses.
        StayCase{"av1_damaged_frame_header", "clip.mp4", "libaom-av1", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n >= damaged_packet && data.size() <= 5)
                         data.back() = char(data.back() ^ 1);
                     return true;
                 },
                 Refusal::damaged_packet},
        // A stream cut between keyframes, its first keyframe 12 s in and the
        // range before it: no keyframe to jump to. libavformat gives it no
        // start time (its first frames do not decode), from which the
        // frames' times are counted.
        [] {
            StayCase c{"starts_between_keyframes",
                       "clip.mkv",
                       "libx264",
                       300,
                       [](int n, QByteArray&, std::int64_t&, std::int64_t&) { return n >= 20; },
                       Refusal::missing_timestamp};
            c.frames = 1000;
            c.start = "00:00:11";
            c.end = "00:00:11";
            return c;
        }(),
        // A CRA turned into a BLA, after which a decoder drops the leading
        // pictures in a read from the start too.
        StayCase{"hevc_bla", "clip.mp4", "libx265", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n >= damaged_packet) hevc_units(data, 21, 16);
                     return true;
                 },
                 Refusal::unclean_keyframe},
        // An end of sequence, after which the next CRA drops its leading
        // pictures in a read from the start.
        StayCase{"hevc_end_of_sequence", "clip.mkv", "libx265", 25,
                 [](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
                     if (n == damaged_packet) data.append(QByteArray("\0\0\1\x48\x01", 5));
                     return true;
                 },
                 Refusal::codec},
        [] {
            StayCase c{"too_many_packets",       "clip.mp4", "libx264", 25, nullptr,
                       Refusal::too_many_packets};
            c.index = [](const QString& path, const std::atomic<bool>* stop) {
                return index_video(library_path(path), stop, {.max_packets = 749});
            };
            return c;
        }(),
        [] {
            StayCase c{"index_out_of_memory", "clip.mp4", "libx264", 25, nullptr,
                       Refusal::no_memory};
            c.index = [](const QString&, const std::atomic<bool>*) -> IndexResult {
                throw std::bad_alloc();
            };
            return c;
        }()),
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

// A grab that notes where the run's progress stood when it was asked for.
class WatchingProgress : public WithoutIndex {
public:
    WatchingProgress(std::unique_ptr<FrameSource> real, const RunMonitor& monitor,
                     std::vector<std::int64_t>& seen)
        : WithoutIndex(std::move(real)), monitor_(monitor), seen_(seen) {}
    bool grab() override {
        seen_.push_back(monitor_.frames_read.load());
        return real_->grab();
    }

private:
    const RunMonitor& monitor_;
    std::vector<std::int64_t>& seen_;
};

// While the video is read again from its first frame, the progress counts
// its frames again as a read from the start does: at the nth grab, n - 1.
// libaom's alt-refs, shown later by show_existing_frame: with times in the
// names too, the jump gives the names and photos of a read from the start.
TEST_F(LateRange, TimesInNamesOfHiddenFramesJumpToo) {
    if (!encoded_video::has_encoder("libaom-av1")) GTEST_SKIP() << "no libaom-av1 encoder";
    encoded_video::Options options;
    options.encoder = "libaom-av1";
    options.frames = 750;
    options.b_frames = 0;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    ExportRequest late = request(clip, folder(QStringLiteral("late")), "00:00:20", "00:00:21");
    late.name = QStringLiteral("{n}_{time}");
    ExportRequest start = late;
    start.out_path = folder(QStringLiteral("start"));
    const ExportOutcome jumped = video_capture(late);
    const ExportOutcome read = video_capture(start, [](const QString& path) {
        return std::make_unique<FromTheStartWithTimes>(open_video(path));
    });
    EXPECT_EQ(jumped.read_path, ReadPath::jumped);
    EXPECT_EQ(jumped.refusal, Refusal::none);
    EXPECT_EQ(jumped.written, 51);
    const auto photos = test_video::files(late.out_path);
    EXPECT_TRUE(photos == test_video::files(start.out_path));
    ASSERT_FALSE(photos.empty());
    EXPECT_EQ(photos.begin()->first, QStringLiteral("501_00-00-19.960.jpg"));
}

TEST_F(LateRange, ReadAgainMovesTheProgress) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    encoded_video::Options options;
    options.frames = 750;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    RunMonitor monitor;
    std::vector<std::int64_t> seen;
    int opened = 0;
    const ExportOutcome outcome = video_capture(
        request(clip, folder(QStringLiteral("out")), "00:00:20", "00:00:21"),
        [&](const QString& path) -> std::unique_ptr<FrameSource> {
            if (++opened == 1) return std::make_unique<LyingAfterJump>(open_video(path), 40);
            return std::make_unique<WatchingProgress>(open_video(path), monitor, seen);
        },
        &monitor);
    EXPECT_EQ(outcome.read_path, ReadPath::jump_abandoned);
    EXPECT_EQ(outcome.written, 51);
    ASSERT_GT(seen.size(), 500u);
    for (std::size_t n = 1; n < seen.size(); ++n) {
        ASSERT_EQ(seen[n], static_cast<std::int64_t>(n)) << "grab " << n + 1;
    }
}

#ifndef _WIN32
// A stop reaches FFmpeg while it opens the file: from a pipe whose writer
// never writes, the index pass returns at once instead of waiting for bytes.
TEST_F(LateRange, StopReachesTheOpeningOfTheVideo) {
    const QByteArray pipe = QFile::encodeName(root.filePath(QStringLiteral("pipe.mkv")));
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    const int writer = ::open(pipe.constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    // Unblocks a read that the stop did not reach, so that the test ends.
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool unblocked = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!returned.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) {
            unblocked = true;
            ::close(writer);
        }
    });
    const std::atomic<bool> stop{true};
    const IndexResult result = index_video(pipe.toStdString(), &stop);
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
    if (!unblocked) ::close(writer);
    EXPECT_FALSE(unblocked) << "the index pass waited for the pipe";
    EXPECT_EQ(result.refusal, Refusal::unreadable);
}
#endif

// Matroska stores a cluster's time as an unsigned number, which libavformat
// takes as signed: frames from 2^56 ms on, and a later cluster's time made
// 2^63 + 40 ms, read as -2^63 + 40, lie further from the stream's start
// than 64 bits count.
TEST_F(LateRange, TimestampsTooFarFromTheStartAreRefused) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    constexpr std::int64_t far = std::int64_t{1} << 56;
    encoded_video::Options options;
    options.frames = 100;
    options.b_frames = 0;
    options.pts_ms = [](int n) { return far + std::int64_t{n} * 40; };
    const QString clip = video(QStringLiteral("clip.mkv"), options);
    QByteArray bytes = contents(clip);
    // The second cluster's time, in 8 bytes.
    const QByteArray id("\xe7\x88\x01", 3);
    const qsizetype at = bytes.indexOf(id, bytes.indexOf(id) + 1);
    ASSERT_GE(at, 0);
    bytes[at + 2] = static_cast<char>(0x80);
    QFile file(clip);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    EXPECT_EQ(index_video(library_path(clip)).refusal, Refusal::timestamp_range);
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
    int keyframe_interval = 25;
    // AV1's decoder, and VP9's, may drop a damaged frame without a word,
    // which no index sees: a read from the start then numbers every later
    // frame one lower, while the jump keeps the numbers the packets give.
    bool drops_unsaid = false;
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
    options.keyframe_interval = d.keyframe_interval;
    const QString whole = video(QStringLiteral("whole-") + QString::fromLatin1(d.file), options);
    QFile source(whole);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    source.close();

    std::mt19937 random(26);
    std::map<std::string, int> tally;
    // A larger sample for a study: FRAME_EXPORT_DAMAGED_FILES=200.
    const int count = qEnvironmentVariableIntValue("FRAME_EXPORT_DAMAGED_FILES");
    for (int n = 0; n < (count > 0 ? count : 24); ++n) {
        const QString clip = root.filePath(QStringLiteral("damaged-%1-").arg(n) + d.file);
        // One to three bytes, in one to three packets of frames 2 to 450.
        ASSERT_TRUE(encoded_video::damaged_copy(bytes, clip, 449, random));
        const Pair pair =
            export_both(clip, "00:00:20", "00:00:21", "1", open_video, d.drops_unsaid);
        ++tally[pair.late.read_path != ReadPath::jumped ? "read from the start"
                : pair.same                             ? "jumped, same photos"
                : pair.start_misnumbered ? "jumped, a read from the start misnumbered"
                : pair.start_varies      ? "jumped, two reads from the start differ from each other"
                                         : "jumped, photos differ"];
    }
    for (const auto& [what, count] : tally) std::cout << what << ": " << count << '\n';
}

INSTANTIATE_TEST_SUITE_P(Videos, DamagedBeforeTheRange,
                         testing::Values(Damaged{"clip.mp4", "libx264", 2},
                                         Damaged{"clip.mkv", "libx264", 0},
                                         Damaged{"clip.mp4", "libx265", 3, 24},
                                         Damaged{"clip.mkv", "libx265", 0},
                                         Damaged{"clip.webm", "libvpx-vp9", 0, 25, true},
                                         Damaged{"clip.mp4", "mpeg4", 2},
                                         Damaged{"clip.mp4", "libaom-av1", 0, 25, true}));

}  // namespace

namespace {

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
        const auto photos = test_video::files(late.out_path);
        EXPECT_TRUE(photos == test_video::files(start.out_path));
        // 21.875 frames per second on average, rounded to 22: frame 440 on,
        // at 439 x 40 ms and 62 frames of 80 ms before it.
        ASSERT_FALSE(photos.empty());
        EXPECT_EQ(photos.begin()->first, QStringLiteral("0441_00-00-20.040.png"));
        EXPECT_EQ(test_video::photo_ordinal(late.out_path + u'/' + photos.begin()->first), 440);
    }
}

}  // namespace

namespace {

// Frames that last unevenly: every seventh 80 ms, a gap of 640 ms before
// frame 471, and frames 474 to 483 mostly 5 ms apart. Frame n + 1's time, in ms.
std::int64_t gap_and_burst_ms(int n) {
    std::int64_t t = std::int64_t{n} * 40 + n / 7 * 40;
    if (n >= 470) t += 600;
    if (n >= 472) t -= std::int64_t{std::min(n - 472, 10)} * 35;
    return t;
}

// A photo every 0.1 s of a late range: the jump chooses by the frames' own
// times the photos of a read from the first frame, names and bytes, also
// where the jump is abandoned; and each slot's photo is its first frame at
// or after it, the gap's slots one photo, the burst's frames one a slot.
TEST_F(LateRange, EverySecondsChoosesAsAReadFromTheStart) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    encoded_video::Options options;
    options.frames = 750;
    options.pts_ms = gap_and_burst_ms;
    const QString clip = video(QStringLiteral("clip.mp4"), options);
    const auto rate = round_rate(open_video(clip)->rate());
    ASSERT_TRUE(rate && *rate > 0);
    const std::int64_t first = 20 * *rate;
    const std::int64_t last = 22 * *rate;
    const auto time = [](std::int64_t frame) {
        return gap_and_burst_ms(static_cast<int>(frame - 1));
    };
    ASSERT_TRUE(first < 471 && 483 <= last)
        << "the gap and the burst lie in the range, at " << *rate;
    // Slot by slot, each slot's first frame of the range at or after it.
    std::set<std::int64_t> frames;
    int slot_count = 0;
    for (std::int64_t slot = time(first); slot <= time(last); slot += 100, ++slot_count) {
        std::int64_t frame = first;
        while (time(frame) < slot) ++frame;
        frames.insert(frame);
    }
    ASSERT_LT(static_cast<int>(frames.size()), slot_count) << "no slots share a frame";

    const SourceOpener from_start = [](const QString& path) {
        return std::make_unique<FromTheStartWithTimes>(open_video(path));
    };
    const SourceOpener lying = [](const QString& path) {
        return std::make_unique<LyingAfterJump>(open_video(path), 30);
    };
    for (const auto& [open, read_path] : {std::pair{SourceOpener(open_video), ReadPath::jumped},
                                          std::pair{lying, ReadPath::jump_abandoned}}) {
        ExportRequest late =
            request(clip, folder(QStringLiteral("late-%1").arg(++runs)), "00:00:20", "00:00:21");
        late.every_seconds = QStringLiteral("0.1");
        late.name = QStringLiteral("{n}_{frame}_{time}");
        ExportRequest start = late;
        start.out_path = folder(QStringLiteral("start-%1").arg(runs));
        const ExportOutcome jumped = video_capture(late, open);
        const ExportOutcome read = video_capture(start, from_start);
        EXPECT_EQ(jumped.read_path, read_path);
        EXPECT_EQ(read.read_path, ReadPath::from_start);
        EXPECT_EQ(jumped.status, ExportStatus::completed);
        EXPECT_EQ(jumped.written, static_cast<std::int64_t>(frames.size()));
        EXPECT_EQ(jumped.chosen, jumped.written);
        EXPECT_EQ(jumped.frames_read, read.frames_read);
        const auto photos = test_video::files(late.out_path);
        EXPECT_TRUE(photos == test_video::files(start.out_path));
        std::set<std::int64_t> shown;
        for (const auto& [name, bytes] : photos) {
            const QStringList fields = QFileInfo(name).completeBaseName().split(u'_');
            ASSERT_EQ(fields.size(), 3) << name.toStdString();
            const std::int64_t frame = fields[1].toLongLong();
            EXPECT_EQ(test_video::photo_ordinal(late.out_path + u'/' + name), frame);
            EXPECT_EQ(fields[2], time_text(static_cast<double>(time(frame))));
            shown.insert(frame);
        }
        EXPECT_EQ(shown, frames);
        // Numbered from the start frame on, as the interval's photos are.
        EXPECT_TRUE(photos.contains(QStringLiteral("%1_%2_%3.jpg")
                                        .arg(first + 1)
                                        .arg(first)
                                        .arg(time_text(static_cast<double>(time(first))))));
    }
}

// Shots of 13 frames, each of another colour, with a square moving inside:
// frame n's (0-based).
bool shots_of_13(int n, std::uint8_t* const planes[3], const int strides[3]) {
    constexpr int width = 176;
    constexpr int height = 144;
    const int shot = n / 13;
    const int k = n % 13;
    const auto luma = static_cast<std::uint8_t>(30 + shot * 67 % 200);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool square = x >= 8 + 4 * k && x < 24 + 4 * k && y >= 60 && y < 76;
            planes[0][y * strides[0] + x] = square ? static_cast<std::uint8_t>(255 - luma) : luma;
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        std::fill_n(planes[1] + y * strides[1], width / 2,
                    static_cast<std::uint8_t>(60 + shot * 53 % 140));
        std::fill_n(planes[2] + y * strides[2], width / 2,
                    static_cast<std::uint8_t>(60 + shot * 97 % 140));
    }
    return true;
}

// 30 s at 25 frames a second of 176x144 pictures that `paint` paints,
// handed over under the name `picture`.
encoded_video::Options painted_30_seconds(const char* picture,
                                          bool (*paint)(int n, std::uint8_t* const planes[3],
                                                        const int strides[3])) {
    encoded_video::Options options;
    options.frames = 750;
    options.width = 176;
    options.height = 144;
    options.picture = picture;
    options.moving = paint;
    return options;
}

// Frames 500 to 550 of `clip` (00:00:20 to 00:00:21 at 25 frames a
// second), chosen as `choose` sets the request, named by their frames:
// whether the run jumps, gives the jump up or reads from the first frame,
// the same photos, of `frames`.
void expect_as_from_the_start(const QString& clip,
                              const std::function<void(ExportRequest&)>& choose,
                              const std::set<std::int64_t>& frames, const QString& out, int& runs) {
    const SourceOpener from_start = [](const QString& path) {
        return std::make_unique<WithoutIndex>(open_video(path));
    };
    const SourceOpener lying = [](const QString& path) {
        return std::make_unique<LyingAfterJump>(open_video(path), 30);
    };
    for (const auto& [open, read_path] : {std::pair{SourceOpener(open_video), ReadPath::jumped},
                                          std::pair{lying, ReadPath::jump_abandoned}}) {
        ++runs;
        ExportRequest late{.video_path = clip,
                           .out_path = QStringLiteral("%1/late-%2").arg(out).arg(runs),
                           .is_all_frame = false,
                           .interval = QStringLiteral("1"),
                           .start_time = QStringLiteral("00:00:20"),
                           .end_time = QStringLiteral("00:00:21"),
                           .name = QStringLiteral("{frame}")};
        choose(late);
        ExportRequest start = late;
        start.out_path = QStringLiteral("%1/start-%2").arg(out).arg(runs);
        ASSERT_TRUE(QDir().mkpath(late.out_path) && QDir().mkpath(start.out_path));
        const ExportOutcome jumped = video_capture(late, open);
        const ExportOutcome read = video_capture(start, from_start);
        EXPECT_EQ(jumped.read_path, read_path);
        EXPECT_EQ(read.read_path, ReadPath::from_start);
        EXPECT_EQ(jumped.status, ExportStatus::completed);
        EXPECT_EQ(jumped.frames_read, read.frames_read);
        EXPECT_EQ(jumped.chosen, read.chosen);
        const auto photos = test_video::files(late.out_path);
        EXPECT_TRUE(photos == test_video::files(start.out_path)) << "photos differ";
        std::set<std::int64_t> shown;
        for (const auto& [name, bytes] : photos) {
            shown.insert(QFileInfo(name).completeBaseName().toLongLong());
        }
        EXPECT_EQ(shown, frames);
        EXPECT_EQ(jumped.written, static_cast<std::int64_t>(frames.size()));
        EXPECT_EQ(jumped.chosen, jumped.written + jumped.similar_frames);
    }
}

// The scenes of a late range: scdet starts at the range's first frame, in
// the middle of a shot: photos at it and at each cut after it.
TEST_F(LateRange, ScenesAreThoseOfAReadFromTheStart) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    const QString clip =
        video(QStringLiteral("shots.mp4"), painted_30_seconds("shots of 13", shots_of_13));
    // Cuts at 13k + 1.
    expect_as_from_the_start(
        clip, [](ExportRequest& r) { r.scenes = QStringLiteral("10"); }, {500, 508, 521, 534, 547},
        root.path(), runs);
}

// Still stretches of 9 frames, each of another colour and with its square
// elsewhere: frame n's (0-based).
bool stretches_of_9(int n, std::uint8_t* const planes[3], const int strides[3]) {
    constexpr int width = 176;
    constexpr int height = 144;
    const int stretch = n / 9;
    const auto luma = static_cast<std::uint8_t>(30 + stretch * 67 % 200);
    const int square_x = 8 + stretch * 13 % 140;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool square = x >= square_x && x < square_x + 16 && y >= 60 && y < 76;
            planes[0][y * strides[0] + x] = square ? static_cast<std::uint8_t>(255 - luma) : luma;
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        std::fill_n(planes[1] + y * strides[1], width / 2, std::uint8_t{110});
        std::fill_n(planes[2] + y * strides[2], width / 2, std::uint8_t{140});
    }
    return true;
}

// The similar frames of a late range: mpdecimate starts at the range's
// first frame, in the middle of a stretch: photos at it and at each
// stretch's first after it.
TEST_F(LateRange, SimilarFramesAreThoseOfAReadFromTheStart) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    const QString clip = video(QStringLiteral("stretches.mp4"),
                               painted_30_seconds("stretches of 9", stretches_of_9));
    // Stretches from 9k + 1.
    expect_as_from_the_start(
        clip, [](ExportRequest& r) { r.skip_similar = true; }, {500, 505, 514, 523, 532, 541, 550},
        root.path(), runs);
}

}  // namespace
