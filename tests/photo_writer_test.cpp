#include "photos/photo_writer.h"

#include "photos/photo_encoding.h"
#include "photos/photo_file.h"
#include "test_video.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using frame_export::PhotoWriter;

// Noise encodes many times slower than the writer takes frames in, so the
// frames handed over pile up in flight as far as the limits let them.
frame_export::Image noise(std::int64_t ordinal, int width = 1280, int height = 720) {
    cv::Mat frame(height, width, CV_8UC3);
    cv::theRNG().state = static_cast<std::uint64_t>(ordinal);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    return test_video::to_image(frame);
}

class PhotoWriterTest : public ::testing::Test {
protected:
    QString path(std::int64_t n) const { return dir.path() + QStringLiteral("/%1.jpg").arg(n); }
    QStringList names() const {
        return QDir(dir.path())
            .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    QTemporaryDir dir;
};

TEST_F(PhotoWriterTest, InFlightStaysWithinItsLimits) {
    const std::size_t frame_bytes = noise(0).bytes();
    const struct {
        const char* what;
        PhotoWriter::Limits limits;
        std::size_t most_bytes;
    } cases[] = {
        {"bytes", {100, 3 * frame_bytes}, 3 * frame_bytes},
        {"count", {2, std::size_t{1} << 40}, 2 * frame_bytes},
        {"one frame larger than the bytes", {100, 1}, frame_bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoWriter writer(c.limits);
        for (int n = 1; n <= 12; ++n) ASSERT_TRUE(writer.add(noise(n), n, path(n)));
        writer.finish();
        EXPECT_EQ(writer.written(), 12);
        EXPECT_FALSE(writer.failure());
        EXPECT_LE(writer.peak_bytes(), c.most_bytes);
        EXPECT_GE(writer.peak_bytes(), frame_bytes);
    }
}

// A picture that a worker gets only once every frame has been handed over,
// ten seconds at most.
class HeldPicture final : public frame_export::Picture {
public:
    HeldPicture(frame_export::Image picture, const std::atomic<int>& handed_over)
        : picture_(std::move(picture)), handed_over_(handed_over) {}
    bool to_bgr(frame_export::Image& out) override {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handed_over_ < 16 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        out = picture_;
        return true;
    }
    std::size_t bytes() const override { return picture_.bytes(); }

private:
    frame_export::Image picture_;
    const std::atomic<int>& handed_over_;
};

// Photo 4 cannot be written while the photos after it are encoded already:
// they are dropped, and 1 to 3 stay whole.
TEST_F(PhotoWriterTest, FailedPhotoEndsTheWritingInOrder) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("4.jpg")));
    std::vector<frame_export::Image> frames;
    for (int n = 1; n <= 16; ++n) frames.push_back(noise(n));
    PhotoWriter writer({16, std::size_t{1} << 30});
    // The first photo waits for the others, so that they are in flight
    // when photo 4 fails.
    std::atomic<int> handed_over = 0;
    std::unique_ptr<frame_export::Picture> first =
        std::make_unique<HeldPicture>(frames[0], handed_over);
    if (writer.add(std::move(first), 1, path(1))) ++handed_over;
    while (handed_over > 0 && handed_over < 16 &&
           writer.add(frames[handed_over], handed_over + 1, path(handed_over + 1))) {
        ++handed_over;
    }
    writer.finish();
    ASSERT_GT(handed_over, 4);  // there were photos in flight past the failed one
    EXPECT_EQ(writer.written(), 3);
    ASSERT_TRUE(writer.failure());
    EXPECT_FALSE(writer.failure()->encode);
    EXPECT_EQ(writer.failure()->frame, 4);
    EXPECT_EQ(writer.failure()->path, path(4));
    EXPECT_FALSE(writer.add(noise(17), 17, path(17)));
    EXPECT_EQ(names(), (QStringList{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
    for (int n = 1; n <= 3; ++n) {
        QFile photo(path(n));
        ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
        const std::vector<unsigned char> bytes = *frame_export::encode_photo(frames[n - 1]);
        EXPECT_EQ(photo.readAll(),
                  QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
}

// The same picture gives the same PNG on every system (Debian's FFmpeg and
// zlib on Linux, the Windows libraries built from their sources), and the
// PNG decodes to the picture itself. The bytes were recorded on Linux; a
// change of the encoder's settings changes them too, as it changes every
// photo.
TEST(PhotoEncoding, PngIsLosslessAndTheSameEverywhere) {
    cv::Mat picture(240, 320, CV_8UC3);
    std::uint32_t state = 2463534242u;
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Smooth areas and noise, as in photos.
            const auto noise = static_cast<unsigned char>(x < 160 ? 0 : state & 0x3f);
            picture.at<cv::Vec3b>(y, x) = {static_cast<unsigned char>(x + noise),
                                           static_cast<unsigned char>(y * 2 + noise),
                                           static_cast<unsigned char>((x ^ y) + noise)};
        }
    }
    const auto bytes = frame_export::encode_photo(test_video::to_image(picture),
                                                  {frame_export::PhotoFormat::png, 0});
    ASSERT_TRUE(bytes);
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const unsigned char byte : *bytes) hash = (hash ^ byte) * 1099511628211u;
    EXPECT_EQ(bytes->size(), 75'851u);
    EXPECT_EQ(hash, 8265111611825894579u);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("1.png"));
    ASSERT_TRUE(frame_export::write_photo(*bytes, file));
    const cv::Mat decoded = test_video::photo_picture(file);
    ASSERT_EQ(decoded.size(), picture.size());
    ASSERT_EQ(decoded.type(), picture.type());
    EXPECT_EQ(cv::norm(decoded, picture, cv::NORM_INF), 0);
}

TEST(PhotoEncoding, PngTakesEightBitPicturesOfOneOrThreeChannels) {
    const frame_export::PhotoEncoding png{frame_export::PhotoFormat::png, 0};
    EXPECT_TRUE(frame_export::encode_photo(
        test_video::to_image(cv::Mat(4, 4, CV_8UC1, cv::Scalar(7))), png));
    EXPECT_TRUE(frame_export::encode_photo(
        test_video::to_image(cv::Mat(4, 4, CV_8UC3, cv::Scalar(7, 8, 9))), png));
    EXPECT_FALSE(frame_export::encode_photo(
        test_video::to_image(cv::Mat(4, 4, CV_8UC2, cv::Scalar(7))), png));
    EXPECT_FALSE(frame_export::encode_photo(
        test_video::to_image(cv::Mat(4, 4, CV_16UC3, cv::Scalar(7))), png));
    EXPECT_FALSE(frame_export::encode_photo(test_video::to_image(cv::Mat()), png));
}

}  // namespace
