#include "video/deinterlacer.h"

#include "encoded_video.h"
#include "export_run.h"
#include "test_video.h"
#include "video/frame_source.h"
#include "video/video_index.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace frame_export;
using Fields = encoded_video::Options::Fields;

namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Fields captured a field's time apart, as a camera films them: a bright
// bar that moves 23 pixels a field over a slope, and a coloured square that
// moves down, so that every frame with both fields combs.
bool paint_fields(int n, Fields fields, int width, int height, bool ten_bit, bool chroma_422,
                  std::uint8_t* const planes[3], const int strides[3]) {
    const int shift = ten_bit ? 2 : 0;
    const auto put = [&](int plane, int x, int y, int value) {
        if (ten_bit) {
            reinterpret_cast<std::uint16_t*>(planes[plane] + y * strides[plane])[x] =
                static_cast<std::uint16_t>(value << shift);
        } else {
            planes[plane][y * strides[plane] + x] = static_cast<std::uint8_t>(value);
        }
    };
    // The field a row belongs to, and when that field was filmed.
    const auto time = [&](int row) {
        const bool bottom = row % 2 == 1;
        const bool later = fields == Fields::bottom_first ? !bottom : bottom;
        return 2 * n + (fields != Fields::progressive && later ? 1 : 0);
    };
    for (int y = 0; y < height; ++y) {
        const int t = time(y);
        const int bar = (t * 23) % width;
        for (int x = 0; x < width; ++x) {
            const bool in_bar = x >= bar && x < bar + width / 12;
            put(0, x, y, in_bar ? 225 : 30 + (x + y) * 150 / (width + height));
        }
    }
    const int chroma_width = width / 2;
    const int chroma_height = chroma_422 ? height : height / 2;
    for (int y = 0; y < chroma_height; ++y) {
        // 4:2:0 chroma rows alternate between the fields as the luma rows do.
        const int t = time(y);
        const int top = (t * 9) % chroma_height;
        for (int x = 0; x < chroma_width; ++x) {
            const bool in_square = y >= top && y < top + chroma_height / 6 &&
                                   x > chroma_width / 3 && x < chroma_width / 3 + chroma_height / 6;
            put(1, x, y, in_square ? 60 : 128);
            put(2, x, y, in_square ? 200 : 128);
        }
    }
    return true;
}

// A video of such fields.
encoded_video::Options filmed(const char* encoder, int width, int height, Fields fields,
                              bool ten_bit = false, bool chroma_422 = false) {
    encoded_video::Options options;
    options.encoder = encoder;
    options.width = width;
    options.height = height;
    options.fields = fields;
    options.ten_bit = ten_bit;
    options.chroma_422 = chroma_422;
    options.picture = "fields";
    options.moving = [=](int n, std::uint8_t* const planes[3], const int strides[3]) {
        return paint_fields(n, fields, width, height, ten_bit, chroma_422, planes, strides);
    };
    return options;
}

struct Decoded {
    std::vector<FramePtr> frames;
    std::int64_t start = 0;
    AVRational time_base{1, 1};
};

// Every frame of a one-stream video as libavcodec decodes it, the crop left
// to the conversion as the program's decoder leaves it.
Decoded decode(const QString& path) {
    Decoded decoded;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, library_path(path).c_str(), nullptr, nullptr) < 0) {
        return decoded;
    }
    const std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> closer(
        input, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(input, nullptr) < 0) return decoded;
    const AVStream* stream = input->streams[0];
    decoded.start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    decoded.time_base = stream->time_base;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> freer(
        context, [](AVCodecContext* c) { avcodec_free_context(&c); });
    context->thread_count = 1;
    context->apply_cropping = 0;
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
        avcodec_open2(context, codec, nullptr) < 0) {
        return decoded;
    }
    AVPacket* packet = av_packet_alloc();
    const auto receive = [&] {
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (avcodec_receive_frame(context, frame.get()) < 0) return;
            decoded.frames.push_back(std::move(frame));
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == 0) avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        receive();
    }
    avcodec_send_packet(context, nullptr);
    receive();
    av_packet_free(&packet);
    return decoded;
}

// libavfilter's bwdif over the whole stream from its first frame, as
// `ffmpeg -vf bwdif=mode=send_frame:deint=interlaced` runs it.
std::vector<FramePtr> bwdif(const std::vector<FramePtr>& frames) {
    std::vector<FramePtr> out;
    if (frames.empty()) return out;
    const AVFrame& first = *frames.front();
    AVFilterGraph* graph = avfilter_graph_alloc();
    const std::unique_ptr<AVFilterGraph, void (*)(AVFilterGraph*)> freer(
        graph, [](AVFilterGraph* g) { avfilter_graph_free(&g); });
    char source_args[200];
    std::snprintf(source_args, sizeof source_args,
                  "video_size=%dx%d:pix_fmt=%d:time_base=1/1000:pixel_aspect=%d/%d", first.width,
                  first.height, first.format, std::max(first.sample_aspect_ratio.num, 1),
                  std::max(first.sample_aspect_ratio.den, 1));
    AVFilterContext* source = nullptr;
    AVFilterContext* filter = nullptr;
    AVFilterContext* sink = nullptr;
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", source_args,
                                     nullptr, graph) < 0 ||
        avfilter_graph_create_filter(&filter, avfilter_get_by_name("bwdif"), "bwdif",
                                     "mode=send_frame:parity=auto:deint=interlaced", nullptr,
                                     graph) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph) < 0 ||
        avfilter_link(source, 0, filter, 0) < 0 || avfilter_link(filter, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph, nullptr) < 0) {
        return out;
    }
    const auto drain = [&] {
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (av_buffersink_get_frame(sink, frame.get()) < 0) return;
            out.push_back(std::move(frame));
        }
    };
    for (const FramePtr& frame : frames) {
        if (av_buffersrc_add_frame_flags(source, frame.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
            return {};
        }
        drain();
    }
    if (av_buffersrc_add_frame_flags(source, nullptr, 0) < 0) return {};
    drain();
    return out;
}

// The shown part of an untagged frame as the program converts it: swscale's
// bicubic to BGR over the whole picture, into rows laid out as the
// program's (a multiple of 32 bytes, so that swscale runs the same code),
// then the crop.
cv::Mat shown_bgr(const AVFrame& frame) {
    int row_bytes = frame.width * 3;
    for (int align = 1; align <= 32 && row_bytes % 32 != 0; align += align) {
        row_bytes = FFALIGN(frame.width, align) * 3;
    }
    cv::Mat whole(frame.height + 1, row_bytes, CV_8UC1);
    SwsContext* scaler = sws_getContext(
        frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
        frame.height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    std::uint8_t* planes[4] = {whole.data, nullptr, nullptr, nullptr};
    const int strides[4] = {row_bytes, 0, 0, 0};
    const int scaled =
        sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    sws_freeContext(scaler);
    if (scaled <= 0) return {};
    const cv::Mat bgr(frame.height, frame.width, CV_8UC3, whole.data, row_bytes);
    const cv::Rect shown(static_cast<int>(frame.crop_left), static_cast<int>(frame.crop_top),
                         frame.width - static_cast<int>(frame.crop_left + frame.crop_right),
                         frame.height - static_cast<int>(frame.crop_top + frame.crop_bottom));
    return bgr(shown).clone();
}

bool same_picture(const cv::Mat& a, const cv::Mat& b) {
    return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
           cv::norm(a, b, cv::NORM_INF) == 0;
}

// How much each row stands out from the mean of the rows above and below
// it: high where the two fields of a moving picture interleave.
double combing(const cv::Mat& bgr) {
    double sum = 0;
    std::int64_t samples = 0;
    for (int y = 1; y + 1 < bgr.rows; ++y) {
        const std::uint8_t* above = bgr.ptr(y - 1);
        const std::uint8_t* row = bgr.ptr(y);
        const std::uint8_t* below = bgr.ptr(y + 1);
        for (int x = 0; x < bgr.cols * 3; ++x) {
            sum += std::abs(row[x] - (above[x] + below[x]) / 2.0);
            ++samples;
        }
    }
    return samples ? sum / static_cast<double>(samples) : 0;
}

struct Read {
    bool damaged = false;
    cv::Mat picture;
    double ms = 0;
};

// Every frame as the program reads it: the frame source's picture, converted
// as a photo worker converts it.
std::vector<Read> read_through_source(const QString& path) {
    std::vector<Read> read;
    const std::unique_ptr<FrameSource> source = open_video(path);
    while (source->is_opened() && source->grab()) {
        Read frame;
        frame.damaged = source->damaged();
        frame.ms = source->position_ms();
        if (const std::unique_ptr<Picture> picture = source->picture()) {
            Image image;
            if (picture->to_bgr(image)) frame.picture = test_video::to_mat(image);
        }
        read.push_back(frame);
    }
    return read;
}

double time_ms(const Decoded& decoded, const AVFrame& frame) {
    const auto ticks = since_start(frame.best_effort_timestamp, decoded.start);
    return ticks ? ticks_ms(*ticks, decoded.time_base.num, decoded.time_base.den) : 0.0;
}

struct InterlacedCase {
    const char* what;
    const char* file;
    const char* encoder;
    int width;
    int height;
    Fields fields;
    int frames = 8;
    bool ten_bit = false;
    bool chroma_422 = false;
    int coded_height = 0;  // the decoder's whole picture, where rows of it are cropped
    // MPEG-2 frames whose picture header is changed to say progressive, and
    // of those the ones that also repeat a field (soft telecine).
    std::function<bool(int)> flagged_progressive = nullptr;
    std::function<bool(int)> repeats_field = nullptr;
};

void PrintTo(const InterlacedCase& c, std::ostream* os) {
    *os << c.what;
}

// Marks an MPEG-2 picture progressive (progressive_frame in its picture
// coding extension), its fields coded as before; `repeat` sets
// repeat_first_field too.
void flag_progressive(QByteArray& data, bool repeat) {
    const QByteArray extension("\0\0\1\xb5", 4);
    for (qsizetype at = data.indexOf(extension); at >= 0 && at + 8 < data.size();
         at = data.indexOf(extension, at + 4)) {
        if ((static_cast<std::uint8_t>(data[at + 4]) >> 4) == 8) {
            if (repeat) data[at + 7] = static_cast<char>(data[at + 7] | 0x02);
            data[at + 8] = static_cast<char>(data[at + 8] | 0x80);
        }
    }
}

class InterlacedVideo : public testing::TestWithParam<InterlacedCase> {};

// Each photo is libavfilter's bwdif of its own frame over the whole stream,
// first and last frames included, at the frame's own time; a frame flagged
// progressive is the picture it always was, and so is one that bwdif leaves
// as it is: an interlaced frame beside a progressive one that repeats a
// field, also where that one came before the filter was needed.
TEST_P(InterlacedVideo, EachPhotoIsItsFrameDeinterlaced) {
    const InterlacedCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    QTemporaryDir dir;
    encoded_video::Options options =
        filmed(c.encoder, c.width, c.height, c.fields, c.ten_bit, c.chroma_422);
    options.frames = c.frames;
    if (c.flagged_progressive) {
        options.b_frames = 0;  // packet n is frame n
        options.packet = [&c](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
            if (c.flagged_progressive(n)) {
                flag_progressive(data, c.repeats_field && c.repeats_field(n));
            }
            return true;
        };
    }
    const QString clip = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(clip, options));

    const Decoded decoded = decode(clip);
    const std::vector<FramePtr> filtered = bwdif(decoded.frames);
    const std::vector<Read> read = read_through_source(clip);
    ASSERT_EQ(decoded.frames.size(), static_cast<std::size_t>(c.frames));
    ASSERT_EQ(filtered.size(), decoded.frames.size());
    ASSERT_EQ(read.size(), decoded.frames.size());
    if (c.coded_height) {
        EXPECT_EQ(decoded.frames[0]->height, c.coded_height);
        EXPECT_EQ(decoded.frames[0]->crop_bottom,
                  static_cast<std::size_t>(c.coded_height - c.height));
    }
    const auto flagged_interlaced = [&c](int n) {
        return c.fields != Fields::progressive &&
               !(c.flagged_progressive && c.flagged_progressive(n));
    };
    const auto repeats = [&](int n) {
        return n >= 0 && n < c.frames && !flagged_interlaced(n) && c.repeats_field &&
               c.repeats_field(n);
    };
    for (int n = 0; n < c.frames; ++n) {
        SCOPED_TRACE(n);
        const AVFrame& frame = *decoded.frames[static_cast<std::size_t>(n)];
        EXPECT_EQ(frame.interlaced_frame != 0, flagged_interlaced(n));
        EXPECT_EQ(frame.repeat_pict != 0, repeats(n));
        const bool interlaced = flagged_interlaced(n) && !repeats(n - 1) && !repeats(n + 1);
        const Read& photo = read[static_cast<std::size_t>(n)];
        EXPECT_FALSE(photo.damaged);
        EXPECT_EQ(photo.ms, time_ms(decoded, frame));
        ASSERT_EQ(photo.picture.size(), cv::Size(c.width, c.height));
        EXPECT_TRUE(same_picture(photo.picture, shown_bgr(*filtered[static_cast<std::size_t>(n)])));
        const cv::Mat as_decoded = shown_bgr(frame);
        if (interlaced) {
            const double before = combing(as_decoded);
            const double after = combing(photo.picture);
            // Some twenty times less on these pictures.
            EXPECT_LT(after, before / 4) << "combing " << before << " -> " << after;
        } else {
            EXPECT_TRUE(same_picture(photo.picture, as_decoded));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, InterlacedVideo,
                         testing::Values(
                             // AVCHD: 1080i H.264 in MPEG-TS, coded 1088 rows high.
                             InterlacedCase{"h264_1080i_top_first", "clip.mts", "libx264", 1920,
                                            1080, Fields::top_first, 8, false, false, 1088},
                             // 10-bit 4:2:2, as broadcast cameras record.
                             InterlacedCase{"h264_1080i_10_bit_422", "clip.mkv", "libx264", 1920,
                                            1080, Fields::top_first, 6, true, true, 1088},
                             // PAL DV and DVDs: 576i, the bottom field first.
                             InterlacedCase{"mpeg2_576i_bottom_first", "clip.mpg", "mpeg2video",
                                            720, 576, Fields::bottom_first, 10},
                             // Television that switches between progressive and interlaced: the
                             // filter is needed from the fourth frame on, and goes on through
                             // progressive ones. The third repeats a field: the fourth is left
                             // as it is.
                             InterlacedCase{"mpeg2_interlaced_in_some_frames", "clip.mkv",
                                            "mpeg2video", 720, 576, Fields::top_first, 12, false,
                                            false, 0,
                                            [](int n) { return n < 3 || n == 6 || n == 7; },
                                            [](int n) { return n == 2; }},
                             InterlacedCase{"h264_progressive", "clip.mp4", "libx264", 640, 360,
                                            Fields::progressive, 8}),
                         [](const testing::TestParamInfo<InterlacedCase>& info) {
                             return std::string(info.param.what);
                         });

// Frames the decoder refuses keep their places among the frames that wait
// for the filter: the first, two in a row, the last. The others are bwdif's
// over the frames that decoded, as a filter that never saw the refused ones.
// FFV1, as tapes are archived, whose decoder refuses what it cannot read
// (H.264's drops it without a word).
TEST(InterlacedVideo, RefusedFramesKeepTheirPlaces) {
    QTemporaryDir dir;
    encoded_video::Options options = filmed("ffv1", 720, 576, Fields::bottom_first);
    options.frames = 12;
    // Every frame a keyframe: the frames around a refused one decode as
    // they would without it.
    options.keyframe_interval = 1;
    options.b_frames = 0;
    const QString whole = dir.filePath(QStringLiteral("whole.mov"));
    ASSERT_TRUE(encoded_video::write(whole, options));
    const std::vector<int> refused{0, 4, 5, 11};
    const auto is_refused = [&refused](int n) {
        return std::find(refused.begin(), refused.end(), n) != refused.end();
    };
    options.packet = [&](int n, QByteArray& data, std::int64_t&, std::int64_t&) {
        // A PNG signature keeps it a packet of its own; nothing a decoder takes.
        if (is_refused(n)) data = QByteArray("\x89PNG\r\n\x1a\nno frame", 16);
        return true;
    };
    const QString damaged = dir.filePath(QStringLiteral("damaged.mov"));
    ASSERT_TRUE(encoded_video::write(damaged, options));

    Decoded decoded = decode(whole);
    ASSERT_EQ(decoded.frames.size(), 12u);
    std::vector<FramePtr> kept;
    for (int n = 0; n < 12; ++n) {
        if (!is_refused(n)) kept.push_back(std::move(decoded.frames[static_cast<std::size_t>(n)]));
    }
    const std::vector<FramePtr> filtered = bwdif(kept);
    ASSERT_EQ(filtered.size(), kept.size());
    const std::vector<Read> read = read_through_source(damaged);
    ASSERT_EQ(read.size(), 12u);
    std::size_t next = 0;
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const Read& photo = read[static_cast<std::size_t>(n)];
        EXPECT_EQ(photo.damaged, is_refused(n));
        if (is_refused(n)) {
            EXPECT_TRUE(photo.picture.empty());
            continue;
        }
        EXPECT_TRUE(kept[next]->interlaced_frame);
        EXPECT_EQ(photo.ms, time_ms(decoded, *kept[next]));
        EXPECT_TRUE(same_picture(photo.picture, shown_bgr(*filtered[next])));
        ++next;
    }
}

}  // namespace

namespace {

// A real video whose index the run does not get: read from the first frame.
class WithoutIndex : public FrameSource {
public:
    explicit WithoutIndex(std::unique_ptr<FrameSource> real) : real_(std::move(real)) {}
    bool is_opened() const override { return real_->is_opened(); }
    double rate() const override { return real_->rate(); }
    double frame_count() const override { return real_->frame_count(); }
    bool grab() override { return real_->grab(); }
    bool damaged() const override { return real_->damaged(); }
    bool retrieve(Image& frame) override { return real_->retrieve(frame); }
    std::unique_ptr<Picture> picture() override { return real_->picture(); }

protected:
    std::unique_ptr<FrameSource> real_;
};

// A real video, seek and all, with the index of another file.
class IndexedAs : public WithoutIndex {
public:
    IndexedAs(std::unique_ptr<FrameSource> real, QString indexed)
        : WithoutIndex(std::move(real)), indexed_(std::move(indexed)) {}
    IndexResult index(const std::atomic<bool>* stop) override {
        return index_video(library_path(indexed_), stop);
    }
    double position_ms() const override { return real_->position_ms(); }
    bool seek(std::int64_t pts) override { return real_->seek(pts); }

private:
    QString indexed_;
};

// The index refuses interlaced H.264 (its pictures may be fields), so the
// run jumps here on the index of the same stream encoded progressive, with
// the same frames, times and keyframes. After the jump the filter starts
// afresh a keyframe interval before the range: the photos are those of a
// read from the first frame, byte for byte.
TEST(InterlacedLateRange, SamePhotosAsAReadFromTheStart) {
    if (!encoded_video::has_encoder("libx264")) GTEST_SKIP() << "no libx264 encoder";
    QTemporaryDir dir;
    // 5 frames a second, a keyframe a second: the range 12 s in is late.
    encoded_video::Options options = filmed("libx264", 1920, 1080, Fields::top_first);
    options.frames = 80;
    options.rate = 5;
    options.keyframe_interval = 5;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(encoded_video::write(clip, options));
    encoded_video::Options twin = filmed("libx264", 1920, 1080, Fields::progressive);
    twin.frames = options.frames;
    twin.rate = options.rate;
    twin.keyframe_interval = options.keyframe_interval;
    const QString progressive = dir.filePath(QStringLiteral("progressive.mp4"));
    ASSERT_TRUE(encoded_video::write(progressive, twin));
    ASSERT_EQ(index_video(library_path(clip)).refusal, Refusal::interlaced);
    ASSERT_EQ(index_video(library_path(progressive)).refusal, Refusal::none);

    const auto run = [&](const QString& out, const SourceOpener& open) {
        EXPECT_TRUE(QDir().mkpath(out));
        return video_capture({.video_path = clip,
                              .out_path = out,
                              .is_all_frame = false,
                              .interval = QStringLiteral("1"),
                              .start_time = QStringLiteral("00:00:12"),
                              .end_time = QStringLiteral("00:00:13")},
                             open);
    };
    const QString late_out = dir.filePath(QStringLiteral("late"));
    const QString start_out = dir.filePath(QStringLiteral("start"));
    const ExportOutcome late = run(late_out, [&](const QString& path) {
        return std::make_unique<IndexedAs>(open_video(path), progressive);
    });
    const ExportOutcome start = run(start_out, [](const QString& path) {
        return std::make_unique<WithoutIndex>(open_video(path));
    });
    EXPECT_EQ(late.read_path, ReadPath::jumped);
    EXPECT_EQ(start.read_path, ReadPath::from_start);
    EXPECT_EQ(late.status, ExportStatus::completed);
    EXPECT_EQ(start.status, ExportStatus::completed);
    // Frames 61 to 71, 00:00:12.000 to 00:00:14.000.
    EXPECT_EQ(late.written, 11);
    EXPECT_EQ(late.written, start.written);
    EXPECT_EQ(late.frames_read, start.frames_read);
    const auto photos = test_video::files(late_out);
    EXPECT_EQ(photos.size(), 11u);
    EXPECT_TRUE(photos == test_video::files(start_out)) << "photos differ";
}

}  // namespace

namespace {

constexpr int synthetic_width = 64;
constexpr int synthetic_height = 48;

int plane_rows(AVPixelFormat format, int plane) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool chroma = (plane == 1 || plane == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    return chroma ? AV_CEIL_RSHIFT(synthetic_height, d->log2_chroma_h) : synthetic_height;
}

// Frame n of a picture whose fields differ, in any format, as a decoder
// tags one: a crop, wide colours, an aspect ratio and HDR metadata.
FramePtr synthetic_frame(AVPixelFormat format, int n, bool interlaced) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = synthetic_width;
    frame->height = synthetic_height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const int depth = d->comp[0].depth;
    for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
        const int bytes = av_image_get_linesize(format, synthetic_width, p);
        for (int y = 0; y < plane_rows(format, p); ++y) {
            std::uint8_t* row = frame->data[p] + y * frame->linesize[p];
            for (int i = 0; i < (depth > 8 ? bytes / 2 : bytes); ++i) {
                const int value = (y % 2 ? 200 - 3 * i : 20 + 2 * i) + 17 * n + 5 * y;
                if (depth > 8) {
                    reinterpret_cast<std::uint16_t*>(row)[i] =
                        static_cast<std::uint16_t>(value & ((1 << depth) - 1));
                } else {
                    row[i] = static_cast<std::uint8_t>(value);
                }
            }
        }
    }
    frame->interlaced_frame = interlaced;
    frame->top_field_first = 1;
    frame->pts = frame->best_effort_timestamp = std::int64_t{n} * 3600;
    frame->crop_left = 2;
    frame->crop_top = 4;
    frame->crop_right = 6;
    frame->crop_bottom = 8;
    frame->colorspace = AVCOL_SPC_BT2020_NCL;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->color_primaries = AVCOL_PRI_BT2020;
    frame->color_trc = AVCOL_TRC_SMPTE2084;
    frame->chroma_location = AVCHROMA_LOC_TOPLEFT;
    frame->sample_aspect_ratio = AVRational{16, 11};
    AVMasteringDisplayMetadata* display =
        av_mastering_display_metadata_create_side_data(frame.get());
    AVContentLightMetadata* light = av_content_light_metadata_create_side_data(frame.get());
    if (!display || !light) return nullptr;
    display->max_luminance = AVRational{1000, 1};
    display->min_luminance = AVRational{1, 10000};
    display->has_luminance = 1;
    light->MaxCLL = 1000;
    light->MaxFALL = 400;
    return frame;
}

struct FormatCase {
    const char* what;
    AVPixelFormat format;
    bool deinterlaced;  // bwdif takes it
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.what;
}

class DeinterlacerFormats : public testing::TestWithParam<FormatCase> {};

// After a progressive frame, which makes no graph, interlaced frames each
// come out once, in order, as their own frame deinterlaced: its top field
// kept, the other made anew, and everything the conversion reads of it
// kept. A format bwdif does not take is left as it is, never converted to
// one it takes.
TEST_P(DeinterlacerFormats, EachFrameOnceWithItsTags) {
    const FormatCase& c = GetParam();
    std::vector<FramePtr> frames;
    for (int n = 0; n < 5; ++n) {
        frames.push_back(synthetic_frame(c.format, n, n > 0));
        ASSERT_TRUE(frames.back());
    }
    Deinterlacer deinterlacer(AVRational{1, 90000}, 2);
    EXPECT_FALSE(deinterlacer.send(*frames[0]));
    for (int n = 1; n < 5; ++n) EXPECT_EQ(deinterlacer.send(*frames[n]), c.deinterlaced);
    deinterlacer.finish();
    std::vector<FramePtr> out;
    for (FramePtr got(av_frame_alloc()); deinterlacer.receive(*got); got.reset(av_frame_alloc())) {
        out.push_back(std::move(got));
    }
    if (!c.deinterlaced) {
        EXPECT_TRUE(out.empty());
        return;
    }
    ASSERT_EQ(out.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const AVFrame& source = *frames[static_cast<std::size_t>(k + 1)];
        const AVFrame& got = *out[static_cast<std::size_t>(k)];
        EXPECT_EQ(got.format, source.format);
        EXPECT_EQ(got.width, source.width);
        EXPECT_EQ(got.height, source.height);
        EXPECT_EQ(
            std::tie(got.crop_left, got.crop_top, got.crop_right, got.crop_bottom),
            std::tie(source.crop_left, source.crop_top, source.crop_right, source.crop_bottom));
        EXPECT_EQ(got.colorspace, source.colorspace);
        EXPECT_EQ(got.color_range, source.color_range);
        EXPECT_EQ(got.color_primaries, source.color_primaries);
        EXPECT_EQ(got.color_trc, source.color_trc);
        EXPECT_EQ(got.chroma_location, source.chroma_location);
        EXPECT_EQ(av_cmp_q(got.sample_aspect_ratio, source.sample_aspect_ratio), 0);
        for (const AVFrameSideDataType type :
             {AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL}) {
            const AVFrameSideData* kept = av_frame_get_side_data(&got, type);
            const AVFrameSideData* given = av_frame_get_side_data(&source, type);
            ASSERT_TRUE(kept && given) << av_frame_side_data_name(type);
            EXPECT_EQ(kept->size, given->size);
            EXPECT_EQ(std::memcmp(kept->data, given->data, std::min(kept->size, given->size)), 0);
        }
        int made_anew = 0;
        for (int p = 0; p < av_pix_fmt_count_planes(c.format); ++p) {
            const auto bytes =
                static_cast<std::size_t>(av_image_get_linesize(c.format, got.width, p));
            for (int y = 0; y < plane_rows(c.format, p); ++y) {
                const bool same = std::memcmp(got.data[p] + y * got.linesize[p],
                                              source.data[p] + y * source.linesize[p], bytes) == 0;
                if (y % 2 == 0) {
                    EXPECT_TRUE(same) << "plane " << p << " row " << y;
                } else if (!same) {
                    ++made_anew;
                }
            }
        }
        EXPECT_GT(made_anew, synthetic_height / 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DeinterlacerFormats,
                         testing::Values(
                             // What FFmpeg's software decoders give interlaced video in: H.264,
                             // MPEG-2, DV, ProRes, FFV1, Motion JPEG, monochrome.
                             FormatCase{"yuv420p", AV_PIX_FMT_YUV420P, true},
                             FormatCase{"yuv422p", AV_PIX_FMT_YUV422P, true},
                             FormatCase{"yuv444p", AV_PIX_FMT_YUV444P, true},
                             FormatCase{"yuv411p", AV_PIX_FMT_YUV411P, true},
                             FormatCase{"yuvj420p", AV_PIX_FMT_YUVJ420P, true},
                             FormatCase{"yuv420p10", AV_PIX_FMT_YUV420P10LE, true},
                             FormatCase{"yuv422p10", AV_PIX_FMT_YUV422P10LE, true},
                             FormatCase{"gray", AV_PIX_FMT_GRAY8, true},
                             // bwdif takes none of these.
                             FormatCase{"nv12", AV_PIX_FMT_NV12, false},
                             FormatCase{"rgb24", AV_PIX_FMT_RGB24, false},
                             FormatCase{"gray10", AV_PIX_FMT_GRAY10LE, false}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.what);
                         });

}  // namespace
