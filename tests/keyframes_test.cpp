#include "encoded_video.h"
#include "export_run.h"
#include "test_video.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace frame_export;

namespace {

// A real video without its index, so that every frame is decoded and the
// decoder's keyframes chosen; nor can it seek.
class EveryFrame : public FrameSource {
public:
    explicit EveryFrame(std::unique_ptr<FrameSource> real) : real_(std::move(real)) {}
    bool is_opened() const override { return real_->is_opened(); }
    double rate() const override { return real_->rate(); }
    double frame_count() const override { return real_->frame_count(); }
    bool grab() override { return real_->grab(); }
    bool damaged() const override { return real_->damaged(); }
    bool keyframe() const override { return real_->keyframe(); }
    bool retrieve(Image& frame) override { return real_->retrieve(frame); }
    std::unique_ptr<Picture> picture() override { return real_->picture(); }
    double position_ms() const override { return real_->position_ms(); }

protected:
    std::unique_ptr<FrameSource> real_;
};

std::unique_ptr<FrameSource> every_frame(const QString& path) {
    return std::make_unique<EveryFrame>(open_video(path));
}

// The ordinals of the frames whose packets libavformat flags key, in order
// of presentation, as a read from the start numbers them.
std::vector<std::int64_t> flagged_keyframes(const QString& path) {
    std::vector<std::pair<std::int64_t, bool>> packets;
    AVFormatContext* input = nullptr;
    const std::string name = QFile::encodeName(path).toStdString();
    if (avformat_open_input(&input, name.c_str(), nullptr, nullptr) < 0) return {};
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == video) {
                packets.emplace_back(packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    std::sort(packets.begin(), packets.end());
    std::vector<std::int64_t> keys;
    for (std::size_t n = 0; n < packets.size(); ++n) {
        if (packets[n].second) keys.push_back(static_cast<std::int64_t>(n) + 1);
    }
    return keys;
}

std::map<QString, QByteArray> files(const QString& folder) {
    std::map<QString, QByteArray> found;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + u'/' + name);
        if (f.open(QIODevice::ReadOnly)) found[name] = f.readAll();
    }
    return found;
}

struct KeyCase {
    const char* what;
    const char* encoder;
    const char* file;
    int keyframe_interval;
    int b_frames;
    std::string codec_params = {};
    bool fast = true;  // the index covers it: keyframes decoded alone
    bool late = true;  // its rate places 00:00:11 within the 400 frames
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.what;
}

// Folders of the test's own.
class InFolders {
protected:
    QString folder(const QString& name) const {
        const QString path = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    }
    QTemporaryDir root;
};

class Keyframes : public InFolders, public testing::TestWithParam<KeyCase> {};

ExportRequest keys_request(const QString& video, const QString& out, bool all) {
    return {.video_path = video,
            .out_path = out,
            .is_all_frame = all,
            .interval = QStringLiteral("1"),
            .start_time = QStringLiteral("00:00:11"),
            .end_time = QStringLiteral("00:00:13"),
            .name = QStringLiteral("{frame}_{n}"),
            .keyframes = true};
}

// At 25 frames a second, 400 frames: the whole video, and a range from
// 00:00:11 (frame 275), late enough to start at a keyframe before it. The
// photos are those of the keyframes libavformat flags, named by their
// ordinals, the bytes -n 1 writes for them, and the same where every frame
// is decoded.
TEST_P(Keyframes, AreThoseOfEveryFrameRead) {
    const KeyCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = 400;
    options.keyframe_interval = c.keyframe_interval;
    options.b_frames = c.b_frames;
    options.codec_params = c.codec_params;
    const QString clip = root.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(clip, options));
    const std::vector<std::int64_t> keys = flagged_keyframes(clip);
    ASSERT_GE(keys.size(), 4u);
    ASSERT_LT(keys.size(), 100u) << "every frame a keyframe";

    ExportRequest every = keys_request(clip, folder(QStringLiteral("every")), true);
    every.keyframes = false;
    ASSERT_EQ(video_capture(every).status, ExportStatus::completed);
    const auto all_photos = files(every.out_path);

    for (const bool all : {true, false}) {
        if (!all && !c.late) continue;
        SCOPED_TRACE(all ? "-a" : "late range");
        const ExportRequest fast =
            keys_request(clip, folder(QStringLiteral("fast-%1").arg(all)), all);
        ExportRequest slow = fast;
        slow.out_path = folder(QStringLiteral("slow-%1").arg(all));
        const ExportOutcome quick = video_capture(fast);
        const ExportOutcome whole = video_capture(slow, every_frame);
        ASSERT_EQ(quick.status, ExportStatus::completed);
        ASSERT_EQ(whole.status, ExportStatus::completed);
        EXPECT_EQ(whole.read_path, ReadPath::from_start);
        EXPECT_EQ(quick.read_path, c.fast && !all ? ReadPath::jumped : ReadPath::from_start);

        // 00:00:11 to the end of 00:00:13 at 25 a second: frames 275 to 350.
        std::vector<std::int64_t> chosen;
        for (const std::int64_t key : keys) {
            if (all || (275 <= key && key <= 350)) chosen.push_back(key);
        }
        ASSERT_FALSE(chosen.empty());
        std::map<QString, QByteArray> expected;
        std::int64_t n = all ? 0 : 275;
        for (const std::int64_t key : chosen) {
            const QString name = QStringLiteral("%1_%2.jpg");
            const auto photo = all_photos.find(name.arg(key).arg(key));
            ASSERT_NE(photo, all_photos.end()) << key;
            expected[name.arg(key).arg(++n)] = photo->second;
        }
        const auto photos = files(fast.out_path);
        EXPECT_TRUE(photos == expected) << "photos differ from -n 1's";
        EXPECT_TRUE(files(slow.out_path) == expected) << "every frame decoded differs";
        EXPECT_EQ(quick.written, static_cast<std::int64_t>(chosen.size()));
        EXPECT_EQ(quick.chosen, quick.written);
        EXPECT_EQ(whole.chosen, quick.chosen);
        if (all) {
            EXPECT_EQ(quick.frames_read, 400);
        }
        for (const std::int64_t key : {chosen.front(), chosen.back()}) {
            const auto at = std::find(chosen.begin(), chosen.end(), key) - chosen.begin();
            EXPECT_EQ(test_video::jpeg_ordinal(
                          fast.out_path +
                          QStringLiteral("/%1_%2.jpg").arg(key).arg((all ? 1 : 276) + at)),
                      key);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, Keyframes,
    testing::Values(KeyCase{"h264_b_frames", "libx264", "clip.mp4", 30, 2},
                    // Picture timing SEI in every packet, which the decoder
                    // needs for its own picture only: keyframes still sent alone.
                    KeyCase{"h264_sei_in_every_packet", "libx264", "timing.mp4", 30, 2,
                            "pic-struct=1"},
                    // Matroska's cues, to seek by.
                    KeyCase{"h264_mkv", "libx264", "clip.mkv", 37, 3},
                    // Non-IDR keyframes with recovery points: the index refuses them.
                    KeyCase{"h264_open_gop", "libx264", "open.mp4", 30, 2, "open-gop=1", false},
                    // CRA keyframes whose leading pictures come after them.
                    KeyCase{"hevc_open_gop", "libx265", "clip.mp4", 30, 3, "open-gop=1"},
                    KeyCase{"hevc_closed_gop", "libx265", "closed.mp4", 30, 2, "open-gop=0"},
                    // Hidden alt-refs in superframes.
                    KeyCase{"vp9", "libvpx-vp9", "clip.webm", 30, 0},
                    // Hidden frames shown later.
                    KeyCase{"av1", "libaom-av1", "clip.mkv", 30, 0},
                    KeyCase{"av1_mp4", "libaom-av1", "clip.mp4", 40, 0},
                    // No index for AVI: every frame decoded, the decoder's keyframes.
                    // Its AVI reports no rate of 25 a second: the whole video only.
                    KeyCase{"mpeg4_avi", "mpeg4", "clip.avi", 30, 0, {}, false, false}));

// A real video whose keyframes reach its decoder alone, without the packets
// between them, whatever its index says of them (VideoIndex::keys_apart).
// EveryFrame's calls, with its index and seeks too.
class KeysAlone final : public EveryFrame {
public:
    using EveryFrame::EveryFrame;
    void keyframes_only(bool) override { real_->keyframes_only(true); }
    bool first_frame_alone() override { return real_->first_frame_alone(); }
    IndexResult index(const std::atomic<bool>* stop) override { return real_->index(stop); }
    bool seek(std::int64_t pts) override { return real_->seek(pts); }
};

std::unique_ptr<FrameSource> keys_alone(const QString& path) {
    return std::make_unique<KeysAlone>(open_video(path));
}

class KeyframesAlone : public InFolders, public testing::Test {};

// A picture parameter set in a packet between keyframes, of the same id as
// the header's but from a video coded at another quantizer: libavcodec
// decodes every picture after it by it, keyframes too. The photos of
// --keyframes are those of a read of every frame, and a read that sends the
// decoder its keyframes alone writes other ones.
TEST_F(KeyframesAlone, FollowParameterSetsBetweenThem) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    encoded_video::Options options;
    options.frames = 150;
    options.keyframe_interval = 30;
    encoded_video::Options other = options;
    other.frames = 1;
    other.codec_params = "qp=30";
    const QByteArray other_set =
        encoded_video::picture_parameter_set(root.filePath(QStringLiteral("other.mp4")), other);
    ASSERT_FALSE(other_set.isEmpty());
    options.packet = [&](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
        if (n == 45) data.prepend(other_set);
        return true;
    };
    const QString clip = root.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(encoded_video::write(clip, options));

    std::map<QString, std::map<QString, QByteArray>> photos;
    for (const auto& [name, open] : {std::pair{"every", SourceOpener(every_frame)},
                                     std::pair{"fast", SourceOpener(open_video)},
                                     std::pair{"alone", SourceOpener(keys_alone)}}) {
        const ExportRequest request = keys_request(clip, folder(QString::fromLatin1(name)), true);
        ASSERT_EQ(video_capture(request, open).status, ExportStatus::completed) << name;
        photos[name] = files(request.out_path);
    }
    EXPECT_EQ(photos["every"].size(), 5u);
    EXPECT_TRUE(photos["fast"] == photos["every"]) << "photos differ from every frame read's";
    EXPECT_FALSE(photos["alone"] == photos["every"]) << "keyframes alone give them too";

    // A range whose keyframe before it lies past the parameter set: a seek
    // there would decode it by the header's.
    for (const auto& [name, open] : {std::pair{"every late", SourceOpener(every_frame)},
                                     std::pair{"fast late", SourceOpener(open_video)}}) {
        ExportRequest request = keys_request(clip, folder(QString::fromLatin1(name)), false);
        request.start_time = QStringLiteral("00:00:04");
        request.end_time = QStringLiteral("00:00:05");
        ASSERT_EQ(video_capture(request, open).status, ExportStatus::completed) << name;
        photos[name] = files(request.out_path);
    }
    EXPECT_EQ(photos["every late"].size(), 1u);
    EXPECT_TRUE(photos["fast late"] == photos["every late"]) << "a late range's photos differ";
}

}  // namespace
