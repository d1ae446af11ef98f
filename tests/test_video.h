#pragma once

#include "video/frame_source.h"

#include <QByteArray>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <optional>

// Small videos made at test time. Every frame shows its own ordinal as a
// 4 x 4 grid of black and white blocks, so that a written JPEG can be read
// back to the frame it came from.
namespace test_video {

inline constexpr int width = 160;
inline constexpr int height = 120;

cv::Mat painted_frame(std::int64_t ordinal);

// The ordinal painted into a picture, or nullopt when it is not one of ours.
std::optional<std::int64_t> read_ordinal(const cv::Mat& picture);

// The ordinal painted into a JPEG file, or nullopt when it does not decode.
std::optional<std::int64_t> jpeg_ordinal(const QString& path);

// The BGR picture of a photo file, JPEG or PNG by its extension; empty when
// it does not decode. PNG is decoded by FFmpeg, on Windows too, where
// OpenCV is built without PNG.
cv::Mat photo_picture(const QString& path);

// The ordinal painted into a photo file, JPEG or PNG.
std::optional<std::int64_t> photo_ordinal(const QString& path);

// Every file in a folder, hidden ones too (a photo's temporary file), by
// name: its bytes, empty where it does not read.
std::map<QString, QByteArray> files(const QString& folder);

// Pictures between OpenCV's type, the references', and the program's own,
// copied: 8-bit pictures of one to four channels; empty for any other.
frame_export::Image to_image(const cv::Mat& picture);
cv::Mat to_mat(const frame_export::Image& picture);

// The picture of the frame `source` grabbed last, in OpenCV's type.
bool retrieve(frame_export::FrameSource& source, cv::Mat& picture);

// Writes a Motion-JPEG AVI of `frames` painted frames; false on failure.
bool write_avi(const QString& path, int frames, double rate);

// How a video read through the program's own reader compares with OpenCV's
// video input, which gave every photo before.
struct Comparison {
    bool opened_alike = false;
    bool rate_alike = false;
    bool length_alike = false;
    // Both gave, and were compared, up to our first damaged frame: OpenCV
    // leaves out a frame the decoder refuses, and ends at a packet it
    // refuses, where we count it and read on.
    std::int64_t frames = 0;
    // We ended first, or read on past OpenCV's end with no frame damaged.
    bool frames_differ = false;
    std::int64_t pictures_differ = 0;
    std::int64_t first_differing = 0;
    std::int64_t damaged = 0;  // frames we counted as refused by the decoder
    std::int64_t went_on = 0;  // frames we gave past OpenCV's last, or past our first damaged
};
// cores_shared: the reader's decoder on fewer threads, as for every frame a
// photo.
Comparison compare_with_opencv(const QString& path, bool cores_shared = false);

// A source that needs no file: reports any rate and yields painted frames.
class FakeSource : public frame_export::FrameSource {
public:
    FakeSource(int frames, double rate) : frames_(frames), rate_(rate) {}
    bool is_opened() const override { return true; }
    double rate() const override { return rate_; }
    double frame_count() const override { return frames_; }
    bool grab() override { return ++position_ <= frames_; }
    bool retrieve(frame_export::Image& frame) override;

protected:
    // The frame in hand's picture: the painted one, unless a test says otherwise.
    virtual bool painted(cv::Mat& frame);

    int frames_;
    double rate_;
    int position_ = 0;
};

}  // namespace test_video
