/*
 * Turns a frame number into a picture and back, so a test can tell which video frame a written
 * photo came from. Painting and reading share one block layout, and the photo readers decode a
 * file's bytes before handing the picture to that reading step. The same painted frames fill a
 * test AVI and the file-free source. The comparison steps two readers over one video in lockstep,
 * and the image conversions let both sides be held against each other as OpenCV matrices.
 */
#include "test_video.h"

#include <QDir>
#include <QFile>

#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <vector>

namespace test_video {

namespace {

cv::Mat png_picture(const QByteArray& bytes) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
    // FFmpeg's free functions take the address of a pointer, so each deleter passes its own copy.
    // Without a decoder the context stays null and the check below returns early.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        codec ? avcodec_alloc_context3(codec) : nullptr,
        [](AVCodecContext* c) { avcodec_free_context(&c); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    // av_new_packet also allocates the zeroed padding that decoders may read past the data, which
    // the byte array itself does not promise.
    if (!context || !packet || !frame || avcodec_open2(context.get(), codec, nullptr) < 0 ||
        av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        return {};
    }
    std::copy(bytes.begin(), bytes.end(), packet->data);
    if (avcodec_send_packet(context.get(), packet.get()) < 0 ||
        avcodec_receive_frame(context.get(), frame.get()) < 0) {
        return {};
    }
    // Any other pixel format, such as one with alpha or 16-bit samples, ends in an empty picture.
    const int channels = frame->format == AV_PIX_FMT_RGB24   ? 3
                         : frame->format == AV_PIX_FMT_GRAY8 ? 1
                                                             : 0;
    if (channels == 0) return {};
    cv::Mat picture(frame->height, frame->width, CV_8UC(channels));
    for (int y = 0; y < picture.rows; ++y) {
        // Rows are stepped by linesize because FFmpeg may pad them beyond the visible width.
        const unsigned char* from =
            frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        unsigned char* to = picture.ptr<unsigned char>(y);
        for (int x = 0; x < picture.cols * channels; x += channels) {
            // RGB to OpenCV's BGR.
            for (int c = 0; c < channels; ++c) to[x + c] = from[x + channels - 1 - c];
        }
    }
    return picture;
}

// Sixteen blocks of 40 x 30 pixels hold 16 bits, so ordinals from 0 to 65535 are distinct.
constexpr int grid = 4;
constexpr int block_w = width / grid;
constexpr int block_h = height / grid;

}  // namespace

// Bit 0 is the top left block and bits run row by row: ordinal 18 sets bits 1 and 4, whitening the
// blocks at (40, 0) and (0, 30).
cv::Mat painted_frame(std::int64_t ordinal) {
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar::all(0));
    for (int bit = 0; bit < grid * grid; ++bit) {
        if ((ordinal >> bit & 1) == 0) continue;
        const cv::Rect block((bit % grid) * block_w, (bit / grid) * block_h, block_w, block_h);
        frame(block).setTo(cv::Scalar::all(255));
    }
    return frame;
}

// Only the size tells a foreign picture apart: an all-black one of the right size reads as 0.
std::optional<std::int64_t> read_ordinal(const cv::Mat& picture) {
    if (picture.cols != width || picture.rows != height) return std::nullopt;
    cv::Mat grey = picture;
    if (picture.channels() == 3) cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    std::int64_t ordinal = 0;
    for (int bit = 0; bit < grid * grid; ++bit) {
        // Sampling the block's centre keeps clear of the edges, where JPEG blurs black into white.
        // Bit 5 is read at (60, 45).
        const int x = (bit % grid) * block_w + block_w / 2;
        const int y = (bit / grid) * block_h + block_h / 2;
        if (grey.at<unsigned char>(y, x) > 128) ordinal |= std::int64_t{1} << bit;
    }
    return ordinal;
}

std::optional<std::int64_t> jpeg_ordinal(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    const cv::Mat picture = cv::imdecode(data, cv::IMREAD_COLOR);
    if (picture.empty()) return std::nullopt;
    return read_ordinal(picture);
}

cv::Mat photo_picture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // The match is case-sensitive, so any other ending goes to OpenCV.
    if (path.endsWith(QStringLiteral(".png"))) return png_picture(bytes);
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    return cv::imdecode(data, cv::IMREAD_COLOR);
}

std::optional<std::int64_t> photo_ordinal(const QString& path) {
    const cv::Mat picture = photo_picture(path);
    if (picture.empty()) return std::nullopt;
    return read_ordinal(picture);
}

bool write_avi(const QString& path, int frames, double rate) {
    cv::VideoWriter writer(frame_export::library_path(path),
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), rate,
                           cv::Size(width, height));
    if (!writer.isOpened()) return false;
    // Counting from 1 makes the painted ordinal equal the frame's place in the video, as in
    // FakeSource.
    for (int i = 1; i <= frames; ++i) writer.write(painted_frame(i));
    return true;
}

Comparison compare_with_opencv(const QString& path, bool cores_shared) {
    Comparison c;
    cv::VideoCapture reference(frame_export::library_path(path), cv::CAP_FFMPEG);
    const std::unique_ptr<frame_export::FrameSource> ours = frame_export::open_video(path);
    if (cores_shared) ours->share_cores_with_photos();
    c.opened_alike = ours->is_opened() == reference.isOpened();
    // When neither opens, opened_alike is true while the other flags keep their false defaults.
    if (!reference.isOpened() || !ours->is_opened()) return c;
    c.rate_alike = ours->rate() == reference.get(cv::CAP_PROP_FPS);
    c.length_alike = ours->frame_count() == reference.get(cv::CAP_PROP_FRAME_COUNT);
    bool theirs_ended = false;
    for (;;) {
        // Once the reference has ended or been given up, the latch stops it from being grabbed
        // again.
        const bool theirs = !theirs_ended && reference.grab();
        theirs_ended = !theirs;
        const bool mine = ours->grab();
        if (!mine) {
            if (theirs && c.damaged == 0) c.frames_differ = true;
            break;
        }
        if (ours->damaged()) ++c.damaged;
        // The first damaged frame ends the pairing for good. With ten frames and the fourth
        // damaged, frames is 3, damaged 1 and went_on 7, and frames_differ stays false.
        if (!theirs || c.damaged > 0) {
            // From here on the numbers differ, or OpenCV has none.
            theirs_ended = true;
            ++c.went_on;
            continue;
        }
        ++c.frames;
        cv::Mat expected;
        cv::Mat got;
        const bool retrieved = reference.retrieve(expected) && !expected.empty();
        const bool converted = retrieve(*ours, got);
        // Two failed retrievals count as the same. Size and type are checked before cv::norm,
        // which throws on mismatched matrices.
        const bool same =
            converted == retrieved &&
            (!retrieved || (got.size() == expected.size() && got.type() == expected.type() &&
                            cv::norm(got, expected, cv::NORM_INF) == 0));
        // The post-increment records only the first mismatch, numbered from 1; first_differing
        // stays 0 if there is none.
        if (!same && c.pictures_differ++ == 0) c.first_differing = c.frames;
    }
    if (c.went_on > 0 && c.damaged == 0) c.frames_differ = true;
    return c;
}

frame_export::Image to_image(const cv::Mat& picture) {
    if (picture.empty() || picture.dims != 2 || picture.depth() != CV_8U) return {};
    frame_export::Image image =
        frame_export::Image::allocate(picture.cols, picture.rows, picture.channels());
    if (image.empty()) return image;
    const std::size_t row = static_cast<std::size_t>(picture.cols) * picture.elemSize();
    // Copied row by row because either side's rows may lie further apart than their pixels need.
    for (int y = 0; y < picture.rows; ++y) std::memcpy(image.row(y), picture.ptr(y), row);
    return image;
}

cv::Mat to_mat(const frame_export::Image& picture) {
    if (picture.empty()) return {};
    // The matrix first only borrows the image's memory; clone() gives it its own, which retrieve()
    // relies on as its image dies on return.
    return cv::Mat(picture.height(), picture.width(), CV_8UC(picture.channels()), picture.data(),
                   picture.stride())
        .clone();
}

bool retrieve(frame_export::FrameSource& source, cv::Mat& picture) {
    frame_export::Image image;
    if (!source.retrieve(image)) return false;
    picture = to_mat(image);
    return true;
}

bool FakeSource::retrieve(frame_export::Image& frame) {
    cv::Mat picture;
    if (!painted(picture)) return false;
    frame = to_image(picture);
    return true;
}

bool FakeSource::painted(cv::Mat& frame) {
    // Position is 0 before the first grab and passes frames_ after the last, so neither yields a
    // picture.
    if (position_ < 1 || position_ > frames_) return false;
    frame = painted_frame(position_);
    return true;
}

std::map<QString, QByteArray> files(const QString& folder) {
    std::map<QString, QByteArray> found;
    // Subfolders are not listed, and names come without their folder, hence the joined path below.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        QFile file(folder + u'/' + name);
        found[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return found;
}

}  // namespace test_video
