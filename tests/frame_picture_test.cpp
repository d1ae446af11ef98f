/*
 * Paints synthetic YUV frames, converts them to BGR photos and checks the photos' sizes and
 * pixels. Most pixel tests follow one path: a painter allocates a tagged AVFrame and fills its
 * planes from one sample function, the frame goes through the converter, and the result is held
 * against another conversion or an OpenCV resize of it. Because painted samples depend only on
 * component, position, depth and style, frames with different layouts, tags or sizes can be
 * compared directly. The size rule is also tested alone from a table of numbers, and a last table
 * writes encoded files and reads them back, so that aspect ratio and rotation come from the video
 * itself.
 */
#include "video/frame_picture.h"
#include "encoded_video.h"
#include "test_video.h"
#include "video/frame_source.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace frame_export;

namespace {

// Lets unique_ptr own an AVFrame. av_frame_free wants a pointer to the pointer and nulls it, so it
// gets the address of the by-value parameter and clears only that local copy.
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// Colour tags put on a frame. The default leaves all three unspecified, which is what the tests
// call untagged; naming just one member's value keeps the others neutral.
struct Tags {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

constexpr Tags pq{AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084};

// Allocates a writable frame whose samples are not yet set, so the painters below must fill them.
// Returns null when the buffer cannot be allocated.
Frame blank(AVPixelFormat format, int width, int height, const Tags& tags = {}) {
    Frame frame(av_frame_alloc());
    // Format and size have to be set before av_frame_get_buffer, which works out the planes and
    // their line sizes from them. Alignment 0 lets FFmpeg choose, so a row may be longer than its
    // visible samples.
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    frame->colorspace = tags.matrix;
    frame->color_primaries = tags.primaries;
    frame->color_trc = tags.transfer;
    // Marked limited range to agree with the levels the painted samples use, luma 16 to 235 at 8
    // bits.
    frame->color_range = AVCOL_RANGE_MPEG;
    return frame;
}

// Sample (x, y) of component c of a test picture, limited range, at `depth`
// bits: slow ramps with hard edges, or (`smooth`) gentle waves, for
// pictures compared with another scaler's.
int sample(int c, int x, int y, int depth, bool smooth = false) {
    int level = 0;
    if (smooth) {
        // The waves stay clear of the range's ends: luma swings between 0.1 and 0.9 of its span,
        // about 37 to 213, and chroma between 0.25 and 0.75, 72 to 184. With no hard edges or
        // clipping, two different scalers should land close together.
        const double wave = c == 0 ? 0.5 + 0.4 * std::sin(x / 23.0) * std::cos(y / 17.0)
                                   : 0.5 + 0.25 * std::sin((c == 1 ? x : y) / 19.0);
        level = static_cast<int>(16 + (c == 0 ? 219 : 224) * wave);
    } else if (c == 0) {
        // The ramp wraps within 16 to 235, so luma reaches both limits without leaving them. The
        // next line paints 16-sample blocks at peak white along every fifth diagonal, which gives
        // the hard edges.
        level = 16 + (x * 3 + y) % 220;
        if ((x / 16 + y / 16) % 5 == 0) level = 235;
    } else {
        // Chroma climbs in steps of 5 and repeats after 40 samples, from 28 to 223. The first
        // chroma component varies across and the second down, so swapping the two planes would
        // change the picture.
        level = 128 + ((c == 1 ? x : y) * 5 % 200) - 100;
    }
    // Levels are worked out at 8 bits and shifted up, so depth must be at least 8. Peak white 235
    // becomes 940 at 10 bits.
    return level << (depth - 8);
}

// A sample's raw value at byte `offset` of row `y` of a plane: a byte, or
// a little-endian word.
void put(AVFrame& frame, int plane, int offset, int y, bool words, int value) {
    // Rows are found through linesize, not width, because of padding. The row number is widened
    // first so that the product is computed as a pointer offset.
    std::uint8_t* at =
        frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane] + offset;
    if (words) {
        // The offset is in bytes, so memcpy writes the word without relying on the alignment or
        // type of the address.
        const auto word = static_cast<std::uint16_t>(value);
        std::memcpy(at, &word, 2);
    } else {
        *at = static_cast<std::uint8_t>(value);
    }
}

// The test picture in planar 4:2:0 (yuv420p or yuv420p10le).
Frame planar(int width, int height, int depth, const Tags& tags = {}, bool smooth = false) {
    // Any depth above 8 selects the 10-bit format, so callers pass 8 or 10.
    const bool words = depth > 8;
    Frame frame = blank(words ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P, width, height, tags);
    const int step = words ? 2 : 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            put(*frame, 0, x * step, y, words, sample(0, x, y, depth, smooth));
    }
    // Chroma sizes round up so that odd pictures get their last column and row: 161 × 121 luma has
    // 81 × 61 chroma. The coordinates passed on are the chroma plane's own, not luma positions.
    for (int y = 0; y < (height + 1) / 2; ++y) {
        for (int x = 0; x < (width + 1) / 2; ++x) {
            for (int c = 1; c <= 2; ++c)
                put(*frame, c, x * step, y, words, sample(c, x, y, depth, smooth));
        }
    }
    return frame;
}

// The same picture with its chroma interleaved: NV12, or P010 with each
// sample in the top bits of its word.
Frame interleaved(int width, int height, int depth, const Tags& tags = {}) {
    const bool words = depth > 8;
    Frame frame = blank(words ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12, width, height, tags);
    const int step = words ? 2 : 1;
    // P010 keeps its 10 bits at the top of a 16-bit word, hence the shift by 6: 940 is stored as
    // 60160, which still fits.
    const int shift = words ? 6 : 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            put(*frame, 0, x * step, y, words, sample(0, x, y, depth) << shift);
        }
    }
    for (int y = 0; y < (height + 1) / 2; ++y) {
        for (int x = 0; x < (width + 1) / 2; ++x) {
            for (int c = 1; c <= 2; ++c) {
                // Both chroma components share plane 1 in pairs: for column x, component 1 goes to
                // slot 2x and component 2 to slot 2x + 1, each slot being one or two bytes wide.
                put(*frame, 1, (2 * x + c - 1) * step, y, words, sample(c, x, y, depth) << shift);
            }
        }
    }
    return frame;
}

// Converts one frame with scalers created for this call, so no state carries over between photos.
// A refused frame gives an empty Mat, which the callers' size checks then catch. The clone gives
// the result its own pixels, independent of the local storage and image that end with the call.
cv::Mat photo_of(const AVFrame& frame, const PhotoShape& shape = {}, int rotation = 0) {
    Scalers scalers;
    Image storage;
    Image out;
    if (!frame_to_bgr(frame, rotation, shape, scalers, storage, out)) return {};
    return test_video::to_mat(out).clone();
}

}  // namespace

namespace {

// One row of the size table: a stored grid, its pixel aspect ratio, a rotation and a requested
// size.
struct ShapeCase {
    const char* what;
    int width;
    int height;
    // Width to height of one pixel, with a numerator of 0 when none is given. At 64:45, 720
    // columns show as 720 × 64 / 45 = 1024.
    int aspect_num;
    int aspect_den;
    int rotation;
    PhotoSize size;
    // The expected size before the turn, while the requested size is meant for the upright photo.
    // A quarter turn asked 288 wide therefore expects 512 × 288 here.
    Dimensions photo;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in failures instead of
// the struct's raw bytes, so it has to stay in the struct's namespace.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.what;
}

class Shape : public testing::TestWithParam<ShapeCase> {};

}  // namespace

TEST_P(Shape, PhotoSizeFollowsTheDisplayShapeOrTheSizeAsked) {
    const ShapeCase& c = GetParam();
    EXPECT_EQ(photo_dimensions(c.width, c.height, c.aspect_num, c.aspect_den, c.rotation, c.size),
              c.photo);
}

// The shape changes the width and leaves the height alone, rounding to the nearest: 720 × 32 / 27
// = 853.3 gives 853, and half that size gives 426.7, so 427. In the last row the proportional
// width would be 100000, so it is capped while the height stays as asked.
INSTANTIATE_TEST_SUITE_P(
    Table, Shape,
    testing::Values(
        ShapeCase{"PAL DVD 16:9 at 64:45", 720, 576, 64, 45, 0, {}, {1024, 576}},
        ShapeCase{"PAL DVD 4:3 at 16:15", 720, 576, 16, 15, 0, {}, {768, 576}},
        ShapeCase{"NTSC DVD 16:9 at 32:27, rounded", 720, 480, 32, 27, 0, {}, {853, 480}},
        ShapeCase{"NTSC DVD 4:3 at 8:9", 720, 480, 8, 9, 0, {}, {640, 480}},
        ShapeCase{"PAL at 12:11, rounded", 720, 576, 12, 11, 0, {}, {785, 576}},
        ShapeCase{"SVCD at 8:5", 480, 576, 8, 5, 0, {}, {768, 576}},
        ShapeCase{"square pixels", 1920, 1080, 1, 1, 0, {}, {1920, 1080}},
        ShapeCase{"no aspect said", 720, 576, 0, 1, 0, {}, {720, 576}},
        ShapeCase{"an aspect no video has keeps the grid", 720, 576, 100000, 1, 0, {}, {720, 576}},
        ShapeCase{"the stored grid", 720, 576, 64, 45, 0, {.stored = true}, {720, 576}},
        ShapeCase{
            "a width, the height by the shape", 720, 576, 64, 45, 0, {.width = 640}, {640, 360}},
        ShapeCase{
            "a height, the width by the shape", 720, 480, 32, 27, 0, {.height = 240}, {427, 240}},
        ShapeCase{
            "both: that size", 720, 576, 64, 45, 0, {.width = 224, .height = 224}, {224, 224}},
        ShapeCase{"the stored grid and a width",
                  720,
                  576,
                  64,
                  45,
                  0,
                  {.stored = true, .width = 360},
                  {360, 288}},
        ShapeCase{"turned a quarter: the width is the upright photo's",
                  720,
                  576,
                  64,
                  45,
                  90,
                  {.width = 288},
                  {512, 288}},
        ShapeCase{"turned three quarters, both given upright",
                  1920,
                  1080,
                  1,
                  1,
                  270,
                  {.width = 100, .height = 300},
                  {300, 100}},
        ShapeCase{"a side past the largest is the largest",
                  100,
                  10,
                  1,
                  1,
                  0,
                  {.height = 10000},
                  {largest_photo_side, 10000}}),
    [](const testing::TestParamInfo<ShapeCase>& info) {
        // Test names may hold only letters, digits and underscores, so "SVCD at 8:5" becomes
        // "SVCD_at_8_5". Labels that differ only in punctuation would collide, and names must be
        // unique. The cast matters because isalnum is undefined for negative chars.
        std::string name;
        for (const char* c = info.param.what; *c; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    });

namespace {

// Mean absolute difference per byte over all channels. Different sizes return a huge value, so an
// upper-bound check fails instead of absdiff throwing.
double mean_difference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size()) return 1e9;
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    // cv::mean averages each channel separately; viewing the picture as a single channel first
    // makes element 0 cover blue, green and red together.
    return cv::mean(difference.reshape(1))[0];
}

// The photo at its stored grid scaled to `size` by OpenCV (bicubic up,
// by area down): a reference of what is where, not of each byte.
cv::Mat resized(const cv::Mat& photo, cv::Size size) {
    cv::Mat scaled;
    cv::resize(photo, scaled, size, 0, 0,
               size.width > photo.cols ? cv::INTER_CUBIC : cv::INTER_AREA);
    return scaled;
}

}  // namespace

// The frame's own pixel aspect ratio first, then the stream's; the picture
// is the stored one scaled, through swscale and through zimg alike, and
// turned after it is scaled.
TEST(DisplayShape, FrameAspectFirstThenTheStreams) {
    // The two tag sets send the same samples down the two scaling paths, so both must obey the
    // same shape rules.
    for (const Tags& tags : {Tags{}, pq}) {
        SCOPED_TRACE(tags.transfer == AVCOL_TRC_SMPTE2084 ? "PQ through zimg" : "swscale");
        Frame frame = planar(720, 576, 10, tags, true);
        const cv::Mat stored = photo_of(*frame, {.size = {.stored = true}});
        ASSERT_EQ(stored.size(), cv::Size(720, 576));
        // 16:15 makes 720 columns 768. The new frame carries no ratio of its own, so this one only
        // takes effect when passed in.
        const PhotoShape stream{.size = {}, .stream_aspect_num = 16, .stream_aspect_den = 15};
        EXPECT_EQ(photo_of(*frame).size(), cv::Size(720, 576)) << "square where none is said";
        const cv::Mat by_stream = photo_of(*frame, stream);
        ASSERT_EQ(by_stream.size(), cv::Size(768, 576));
        EXPECT_LT(mean_difference(by_stream, resized(stored, {768, 576})), 1.0);

        // From here the frame and the stream disagree: 1024 columns means the frame's ratio won,
        // 768 would mean the stream's did.
        frame->sample_aspect_ratio = {64, 45};
        const cv::Mat by_frame = photo_of(*frame, stream);
        ASSERT_EQ(by_frame.size(), cv::Size(1024, 576));
        EXPECT_LT(mean_difference(by_frame, resized(stored, {1024, 576})), 1.0);
        EXPECT_EQ(photo_of(*frame, {.size = {.stored = true}}).size(), cv::Size(720, 576));

        cv::Mat upright;
        // An exact match is possible because turning a finished photo only moves pixels. Scaling
        // after the turn would interpolate along other axes and could change bytes.
        cv::rotate(by_frame, upright, cv::ROTATE_90_CLOCKWISE);
        const cv::Mat turned = photo_of(*frame, stream, 90);
        ASSERT_EQ(turned.size(), cv::Size(576, 1024));
        EXPECT_EQ(cv::norm(turned, upright, cv::NORM_INF), 0);
    }
}

// A crop is cut from the picture at the photo's scale: 1920 × 1088 showing
// 1080 rows, asked 640 wide, is 640 × 360, and shows what the whole does.
TEST(DisplayShape, CroppedFrameScaledToTheSizeAsked) {
    Frame frame = planar(1920, 1088, 8, {}, true);
    // The ratio must come from the visible rows: 640 × 1080 / 1920 = 360, whereas the uncropped
    // 1088 rows would give about 363.
    frame->crop_bottom = 8;
    const cv::Mat full = photo_of(*frame);
    ASSERT_EQ(full.size(), cv::Size(1920, 1080));
    const cv::Mat small = photo_of(*frame, {.size = {.width = 640}});
    ASSERT_EQ(small.size(), cv::Size(640, 360));
    EXPECT_LT(mean_difference(small, resized(full, {640, 360})), 2.5);
}

namespace {

constexpr AVColorTransferCharacteristic sdr_curves[] = {
    AVCOL_TRC_BT709,     AVCOL_TRC_SMPTE170M,    AVCOL_TRC_GAMMA22,
    AVCOL_TRC_GAMMA28,   AVCOL_TRC_IEC61966_2_1, AVCOL_TRC_SMPTE240M,
    AVCOL_TRC_BT2020_10, AVCOL_TRC_BT2020_12,    AVCOL_TRC_IEC61966_2_4};

}  // namespace

// Every SDR curve is one display curve for a photo: tagged so, a picture
// gives the bytes of the same picture untagged (a PAL SVCD tagged BT.470
// B/G throughout among them), and with BT.2020's primaries the bytes of
// BT.709's curve. Linear light is still converted.
TEST(Transfers, SdrCurvesGiveTheUntaggedBytes) {
    const Frame untagged = planar(320, 180, 8);
    const cv::Mat before = photo_of(*untagged);
    // The BT.2020 pictures need their own reference, since their matrix and primaries change the
    // photo whatever the curve.
    const Tags wide{AVCOL_SPC_BT2020_NCL, AVCOL_PRI_BT2020, AVCOL_TRC_BT709};
    const Frame wide_frame = planar(320, 180, 8, wide);
    const cv::Mat wide_photo = photo_of(*wide_frame);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(wide_photo.empty());
    // Each curve is tried with three sets of matrix and primaries, so a curve treated specially in
    // just one combination still shows up. Any difference in a single byte fails.
    for (const AVColorTransferCharacteristic curve : sdr_curves) {
        SCOPED_TRACE(av_color_transfer_name(curve));
        Frame frame = planar(320, 180, 8, {AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, curve});
        EXPECT_EQ(cv::norm(photo_of(*frame), before, cv::NORM_INF), 0);
        frame = planar(320, 180, 8, {AVCOL_SPC_BT470BG, AVCOL_PRI_BT470BG, curve});
        EXPECT_EQ(cv::norm(photo_of(*frame), before, cv::NORM_INF), 0) << "BT.470 B/G";
        frame = planar(320, 180, 8, {wide.matrix, wide.primaries, curve});
        EXPECT_EQ(cv::norm(photo_of(*frame), wide_photo, cv::NORM_INF), 0) << "BT.2020";
    }
    // Guards the loop above: a converter that ignored the transfer tag altogether would pass it,
    // but could not make linear light differ.
    const Frame linear =
        planar(320, 180, 8, {AVCOL_SPC_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_LINEAR});
    EXPECT_GT(mean_difference(photo_of(*linear), before), 5.0);
}

// NV12 and P010 get the whole conversion, HDR included: the photo of the
// same samples laid out planar.
TEST(Fallbacks, InterleavedChromaConvertedAsPlanar) {
    // Both depths carry the PQ tags, so 8-bit NV12 goes through the HDR conversion as well as
    // P010. The layouts hold equal sample values, hence the demand for identical bytes.
    for (const int depth : {8, 10}) {
        SCOPED_TRACE(depth);
        const Frame laid_planar = planar(320, 180, depth, pq);
        const Frame nv = interleaved(320, 180, depth, pq);
        const cv::Mat expected = photo_of(*laid_planar);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(cv::norm(photo_of(*nv), expected, cv::NORM_INF), 0)
            << av_get_pix_fmt_name(static_cast<AVPixelFormat>(nv->format));
    }
}

// An odd size in 4:2:0 gets the whole conversion too, HDR and all: the
// photo of an even picture holding the same samples, cut to its size; not
// the matrix alone, which was all such frames had.
TEST(Fallbacks, OddSizeConvertedWhole) {
    // Both sizes have 81 × 61 chroma samples, and luma depends only on position, so the even
    // picture holds the odd one's samples plus one extra column and row.
    const Frame odd = planar(161, 121, 10, pq);
    const Frame even = planar(162, 122, 10, pq);
    const cv::Mat photo = photo_of(*odd);
    ASSERT_EQ(photo.size(), cv::Size(161, 121));
    const cv::Mat cut = photo_of(*even)(cv::Rect(0, 0, 161, 121));
    // Not byte-exact, as the comparison allows for small differences near the edges: a low mean
    // overall, and no single channel off by more than 8.
    EXPECT_LT(mean_difference(photo, cut), 0.5);
    EXPECT_LE(cv::norm(photo, cut, cv::NORM_INF), 8);
    // Without this check, both sizes falling back to the bare matrix would agree with each other
    // and pass the bounds above.
    const Frame matrix_only =
        planar(161, 121, 10, {pq.matrix, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED});
    EXPECT_GT(mean_difference(photo, photo_of(*matrix_only)), 5.0);
}

namespace {

// One row of the file table: what is encoded, where the aspect ratio is declared, and the photo
// expected.
struct FileShapeCase {
    const char* what;
    const char* encoder;
    const char* file;
    int width;
    int height;
    int aspect_num;  // the stream's, 0 for none
    int aspect_den;
    int container_num;  // the container's, 0 for none
    int container_den;
    int rotation;
    // Expected size after the turn, unlike the first table's: 1024 × 576 turned a quarter is
    // listed as 576 × 1024.
    cv::Size photo;
};

void PrintTo(const FileShapeCase& c, std::ostream* os) {
    *os << c.what;
}

class FileShape : public testing::TestWithParam<FileShapeCase> {};

}  // namespace

// Read from files as the run reads them: the pixels' shape the stream says,
// or where it says none the container's; turned after.
TEST_P(FileShape, PhotoAtTheShapeTheVideoSays) {
    const FileShapeCase& c = GetParam();
    // Encoders depend on how FFmpeg was built, so a missing one skips the case and does not fail
    // it.
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = 2;
    options.b_frames = 0;
    options.width = c.width;
    options.height = c.height;
    options.picture = "waves";
    options.aspect_num = c.aspect_num;
    options.aspect_den = c.aspect_den;
    options.container_aspect_num = c.container_num;
    options.container_aspect_den = c.container_den;
    options.rotation = c.rotation;
    const Frame waves = planar(c.width, c.height, 8, {}, true);
    // Rows are copied one at a time because the encoder's strides and the painted frame's line
    // sizes may differ. Halving without rounding is exact here, as the table's sizes are all even.
    // The lambda captures by reference, so the painted frame must live until the write has
    // finished.
    options.paint = [&](std::uint8_t* const yuv[3], const int strides[3]) {
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? c.height : c.height / 2;
            const int bytes = p == 0 ? c.width : c.width / 2;
            for (int y = 0; y < rows; ++y) {
                std::memcpy(yuv[p] + static_cast<std::ptrdiff_t>(y) * strides[p],
                            waves->data[p] + static_cast<std::ptrdiff_t>(y) * waves->linesize[p],
                            static_cast<std::size_t>(bytes));
            }
        }
        return true;
    };
    // The directory is deleted when this object goes out of scope, so it has to outlast every
    // reading of the file below.
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(path, options));

    // Opens the file afresh for each size, so each photo shows the first frame and no earlier
    // request lingers. The size is set before the grab, and retrieving is tried only if the grab
    // worked. A failure is recorded and returns an empty picture, because a fatal assertion cannot
    // be used in a lambda that returns a value.
    const auto photo = [&](const PhotoSize& size) {
        const std::unique_ptr<FrameSource> source = open_video(path);
        source->set_photo_size(size);
        cv::Mat picture;
        EXPECT_TRUE(source->grab() && test_video::retrieve(*source, picture));
        return picture;
    };
    const cv::Mat shown = photo({});
    ASSERT_EQ(shown.size(), c.photo);
    // The stored grid ignores the pixel shape but is still turned, so at 90 degrees 720 × 576
    // comes out as 576 × 720.
    const bool across = c.rotation == 90 || c.rotation == 270;
    EXPECT_EQ(photo({.stored = true}).size(),
              across ? cv::Size(c.height, c.width) : cv::Size(c.width, c.height));
    // Asked 320 wide, upright: the height by the shape shown.
    const cv::Mat thumbnail = photo({.width = 320});
    ASSERT_EQ(thumbnail.cols, 320);
    // Half a row is the allowance for rounding: for the turned case, 320 × 1024 / 576 = 568.9, so
    // 569 passes.
    EXPECT_NEAR(thumbnail.rows, 320.0 * c.photo.height / c.photo.width, 0.5);
    EXPECT_LT(mean_difference(thumbnail, resized(shown, thumbnail.size())), 2.5);
}

// Two rows separate the sources of the ratio: with only the container's 16:15 the photo is 768
// wide, and with the stream's 64:45 beside it, 1024. The labels are already valid test names and
// are used unchanged, so new ones must keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FileShape,
    testing::Values(
        FileShapeCase{"mpeg4_pal_16_9", "mpeg4", "dvd.avi", 720, 576, 64, 45, 0, 1, 0, {1024, 576}},
        FileShapeCase{
            "mpeg4_ntsc_16_9_in_mp4", "mpeg4", "dvd.mp4", 720, 480, 32, 27, 0, 1, 0, {853, 480}},
        FileShapeCase{
            "mpeg4_pal_16_9_turned", "mpeg4", "dvd.mp4", 720, 576, 64, 45, 0, 1, 90, {576, 1024}},
        FileShapeCase{"h264_said_by_the_container_only",
                      "libx264",
                      "clip.mp4",
                      720,
                      576,
                      0,
                      1,
                      16,
                      15,
                      0,
                      {768, 576}},
        FileShapeCase{"h264_the_streams_own_first",
                      "libx264",
                      "clip.mp4",
                      720,
                      576,
                      64,
                      45,
                      16,
                      15,
                      0,
                      {1024, 576}},
        FileShapeCase{"h264_square", "libx264", "clip.mp4", 640, 360, 1, 1, 0, 1, 0, {640, 360}}),
    [](const testing::TestParamInfo<FileShapeCase>& info) { return std::string(info.param.what); });
