#include "encoded_video.h"
#include "photos/photo_encoding.h"
#include "test_video.h"
#include "video/frame_source.h"
#include "video/tone_curve.h"

#include <QTemporaryDir>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <zimg.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace frame_export;

namespace {

constexpr int width = 640;
constexpr int height = 360;

// The known picture, as a test card has it: broad bars of the primaries
// and secondaries at full strength, white and black, above slow sweeps of
// saturated and pale hues and a grey ramp.
cv::Mat known_picture() {
    cv::Mat hsv(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto hue = static_cast<unsigned char>(x * 180 / width);
            cv::Vec3b& p = hsv.at<cv::Vec3b>(y, x);
            if (y < 240) {
                p = {hue, 255, 255};
            } else if (y < 300) {
                p = {hue, 120, 200};
            } else {
                p = {0, 0, static_cast<unsigned char>(x * 255 / (width - 1))};
            }
        }
    }
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                               {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    for (int n = 0; n < 8; ++n) bgr(cv::Rect(n * width / 8, 0, width / 8, 180)).setTo(bars[n]);
    return bgr;
}

struct GraphFree {
    void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};

// What a case's video says of its colours, as zimg and libavcodec number
// them alike.
struct Colours {
    int matrix = AVCOL_SPC_UNSPECIFIED;
    int range = AVCOL_RANGE_MPEG;
    int primaries = AVCOL_PRI_UNSPECIFIED;
    int transfer = AVCOL_TRC_UNSPECIFIED;
};

// Planar RGB (8-bit, or float linear light with 1 at 203 cd/m²) into the
// stream's 4:2:0 by zimg, as a camera codes its picture; the unsaid is
// BT.601's matrix and BT.709's transfer.
bool to_yuv(const std::vector<cv::Mat>& rgb, bool linear, const Colours& colours, bool ten_bit,
            std::uint8_t* const planes[3], const int strides[3]) {
    zimg_image_format source;
    zimg_image_format_default(&source, ZIMG_API_VERSION);
    source.width = width;
    source.height = height;
    source.pixel_type = linear ? ZIMG_PIXEL_FLOAT : ZIMG_PIXEL_BYTE;
    source.depth = linear ? 32 : 8;
    source.color_family = ZIMG_COLOR_RGB;
    source.matrix_coefficients = ZIMG_MATRIX_RGB;
    source.transfer_characteristics = linear ? ZIMG_TRANSFER_LINEAR : ZIMG_TRANSFER_BT709;
    source.color_primaries = ZIMG_PRIMARIES_BT709;
    source.pixel_range = ZIMG_RANGE_FULL;
    zimg_image_format yuv = source;
    yuv.pixel_type = ten_bit ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    yuv.depth = ten_bit ? 10 : 8;
    yuv.subsample_w = 1;
    yuv.subsample_h = 1;
    yuv.color_family = ZIMG_COLOR_YUV;
    yuv.chroma_location = ZIMG_CHROMA_LEFT;
    const auto said = [](int tag, int unsaid, int otherwise) {
        return tag == unsaid ? otherwise : tag;
    };
    yuv.matrix_coefficients = static_cast<zimg_matrix_coefficients_e>(
        said(colours.matrix, AVCOL_SPC_UNSPECIFIED, ZIMG_MATRIX_BT470_BG));
    yuv.transfer_characteristics = static_cast<zimg_transfer_characteristics_e>(
        said(colours.transfer, AVCOL_TRC_UNSPECIFIED, ZIMG_TRANSFER_BT709));
    // BT.601's primaries are shown as BT.709's, as they always were.
    const bool wide = colours.primaries == AVCOL_PRI_BT2020;
    yuv.color_primaries = wide ? ZIMG_PRIMARIES_BT2020 : ZIMG_PRIMARIES_BT709;
    yuv.pixel_range = colours.range == AVCOL_RANGE_JPEG ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.nominal_peak_luminance = hdr_reference_white;
    params.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
    const std::unique_ptr<zimg_filter_graph, GraphFree> graph(
        zimg_filter_graph_build(&source, &yuv, &params));
    if (!graph) return false;
    std::size_t tmp_size = 0;
    if (zimg_filter_graph_get_tmp_size(graph.get(), &tmp_size) != ZIMG_ERROR_SUCCESS) return false;
    cv::Mat tmp(1, static_cast<int>(tmp_size) + 64, CV_8UC1);
    zimg_image_buffer_const in{};
    in.version = ZIMG_API_VERSION;
    zimg_image_buffer out{};
    out.version = ZIMG_API_VERSION;
    for (int p = 0; p < 3; ++p) {
        in.plane[p].data = rgb[static_cast<std::size_t>(p)].data;
        in.plane[p].stride = static_cast<std::ptrdiff_t>(rgb[static_cast<std::size_t>(p)].step);
        in.plane[p].mask = ZIMG_BUFFER_MAX;
        out.plane[p].data = planes[p];
        out.plane[p].stride = strides[p];
        out.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    return zimg_filter_graph_process(graph.get(), &in, &out, tmp.data, nullptr, nullptr, nullptr,
                                     nullptr) == ZIMG_ERROR_SUCCESS;
}

// The first frame's picture through the program's reader.
cv::Mat first_photo(const QString& path) {
    const std::unique_ptr<FrameSource> source = open_video(path);
    cv::Mat picture;
    if (!source->is_opened() || !source->grab() || !test_video::retrieve(*source, picture)) {
        return {};
    }
    return picture.clone();
}

cv::Mat first_frame_by_opencv(const QString& path) {
    cv::VideoCapture capture(library_path(path), cv::CAP_FFMPEG);
    cv::Mat picture;
    if (!capture.isOpened() || !capture.read(picture)) return {};
    return picture;
}

struct Error {
    double mean = 0;
    int p99 = 0;
};

Error error_of(const cv::Mat& photo, const cv::Mat& picture) {
    cv::Mat difference;
    cv::absdiff(photo, picture, difference);
    const cv::Mat levels = difference.reshape(1, 1);
    std::vector<int> histogram(256);
    for (int n = 0; n < levels.cols; ++n) ++histogram[levels.at<unsigned char>(0, n)];
    int p99 = 0;
    long seen = 0;
    while (p99 < 255 && (seen += histogram[static_cast<std::size_t>(p99)]) < levels.cols * 0.99) {
        ++p99;
    }
    return {cv::mean(levels)[0], p99};
}

// HSV's saturation, averaged over the pixels.
double saturation(const cv::Mat& bgr) {
    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    return cv::mean(hsv)[1];
}

cv::Mat as_jpeg(const cv::Mat& photo) {
    const auto bytes = encode_photo(test_video::to_image(photo));
    return bytes ? cv::imdecode(*bytes, cv::IMREAD_COLOR) : cv::Mat();
}

// A display matrix of 90 degrees, as av_display_rotation_set takes them,
// stands upright turned clockwise, as players and ffmpeg show it.
cv::Mat turned_clockwise(const cv::Mat& picture) {
    cv::Mat turned;
    cv::rotate(picture, turned, cv::ROTATE_90_CLOCKWISE);
    return turned;
}

struct ColourCase {
    const char* what;
    const char* encoder;
    const char* file;
    Colours colours;
    bool ten_bit;
    // The most error the photo may have against the picture: the PNG's mean
    // and 99th percentile, the JPEG's mean; the least saturation over the
    // picture's.
    double mean;
    int p99;
    double jpeg_mean;
    double saturation;
    // Today's bytes: those of OpenCV's video input, which made every photo
    // before.
    bool as_before = false;
    // Stored a quarter turned, as a phone records upright video: the photo
    // stands upright.
    bool turned = false;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.what;
}

class Colour : public testing::TestWithParam<ColourCase> {};

TEST_P(Colour, PhotoHasThePicturesColours) {
    const ColourCase& c = GetParam();
    if (!encoded_video::has_encoder(c.encoder)) GTEST_SKIP() << "no " << c.encoder << " encoder";
    const cv::Mat picture = known_picture();
    cv::Mat rgb;
    cv::cvtColor(picture, rgb, cv::COLOR_BGR2RGB);
    std::vector<cv::Mat> planes;
    cv::split(rgb, planes);

    encoded_video::Options options;
    options.encoder = c.encoder;
    options.frames = 3;
    options.b_frames = 0;
    options.crf = 10;
    options.ten_bit = c.ten_bit;
    options.width = width;
    options.height = height;
    options.picture = "known";
    options.rotation = c.turned ? 90 : 0;
    options.matrix = c.colours.matrix;
    options.range = c.colours.range;
    options.primaries = c.colours.primaries;
    options.transfer = c.colours.transfer;
    options.paint = [&](std::uint8_t* const yuv[3], const int strides[3]) {
        return to_yuv(planes, false, c.colours, c.ten_bit, yuv, strides);
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    ASSERT_TRUE(encoded_video::write(path, options));

    const cv::Mat photo = first_photo(path);
    const cv::Mat upright = c.turned ? turned_clockwise(picture) : picture;
    ASSERT_EQ(photo.size(), upright.size());
    if (c.as_before) {
        const cv::Mat before = first_frame_by_opencv(path);
        ASSERT_EQ(before.size(), photo.size());
        EXPECT_EQ(cv::norm(photo, before, cv::NORM_INF), 0) << "not today's bytes";
    }
    const Error png = error_of(photo, upright);
    const Error jpeg = error_of(as_jpeg(photo), upright);
    const double kept = saturation(photo) / saturation(picture);
    EXPECT_LE(png.mean, c.mean);
    EXPECT_LE(png.p99, c.p99);
    EXPECT_LE(jpeg.mean, c.jpeg_mean);
    EXPECT_GE(kept, c.saturation);
    std::cout << c.what << ": PNG " << png.mean << " / " << png.p99 << ", JPEG " << jpeg.mean
              << ", saturation " << kept << " x the picture's\n";
}

constexpr Colours bt709{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AVCOL_PRI_BT709, AVCOL_TRC_BT709};
constexpr Colours bt709_full{AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AVCOL_PRI_BT709, AVCOL_TRC_BT709};
constexpr Colours bt2020{AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, AVCOL_PRI_BT2020,
                         AVCOL_TRC_BT2020_10};
constexpr Colours hlg{AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, AVCOL_PRI_BT2020,
                      AVCOL_TRC_ARIB_STD_B67};
constexpr Colours pq{AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084};
constexpr Colours bt601{AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AVCOL_PRI_SMPTE170M,
                        AVCOL_TRC_SMPTE170M};

// The bounds are this picture's: its full-strength bars and sweeps lose
// more to 4:2:0 than FFmpeg's testsrc2, on which bench/colours.sh measures
// the figures (BT.709 PNG 1.0 and JPEG 2.0, BT.2020 2.5, HDR 15),
// and where today's conversion of untagged video gives 1.17 / 10 here.
INSTANTIATE_TEST_SUITE_P(
    Videos, Colour,
    testing::Values(
        ColourCase{"h264_bt709", "libx264", "clip.mp4", bt709, false, 1.35, 11, 2.0, 0.97},
        ColourCase{"h264_bt709_full", "libx264", "clip.mp4", bt709_full, false, 1.1, 10, 1.8, 0.97},
        ColourCase{"hevc_bt709", "libx265", "clip.mp4", bt709, false, 1.35, 11, 2.0, 0.97},
        ColourCase{"hevc_bt709_full", "libx265", "clip.mp4", bt709_full, false, 1.1, 10, 1.8, 0.97},
        ColourCase{"vp9_bt709", "libvpx-vp9", "clip.webm", bt709, false, 1.35, 11, 2.0, 0.97},
        ColourCase{"vp9_bt709_full", "libvpx-vp9", "clip.webm", bt709_full, false, 1.1, 10, 1.8,
                   0.97},
        ColourCase{"av1_bt709", "libaom-av1", "clip.mkv", bt709, false, 1.35, 11, 2.0, 0.97},
        ColourCase{"av1_bt709_full", "libaom-av1", "clip.mkv", bt709_full, false, 1.1, 10, 1.8,
                   0.97},
        ColourCase{"hevc_bt2020_10_bit", "libx265", "clip.mp4", bt2020, true, 2.8, 45, 3.4, 0.97},
        ColourCase{"hevc_hlg_white_203", "libx265", "clip.mp4", hlg, true, 15, 60, 15, 0.9},
        ColourCase{"hevc_pq_white_203", "libx265", "clip.mp4", pq, true, 15, 60, 15, 0.9},
        ColourCase{"h264_bt709_turned", "libx264", "clip.mp4", bt709, false, 1.35, 11, 2.0, 0.97,
                   false, true},
        ColourCase{"hevc_hlg_turned", "libx265", "clip.mp4", hlg, true, 15, 60, 15, 0.9, false,
                   true},
        ColourCase{"h264_untagged", "libx264", "clip.mp4", Colours{}, false, 1.3, 11, 2.0, 0.97,
                   true},
        ColourCase{"h264_bt601", "libx264", "clip.mp4", bt601, false, 1.3, 11, 2.0, 0.97, true}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.what); });

// A grey ramp in PQ from 50 cd/m² at the left to `top` at the right.
double ramp_nits(int x, double top) {
    return 50.0 * std::pow(top / 50.0, static_cast<double>(x) / (width - 1));
}

// One frame of x265 showing that ramp, 10 bits, tagged PQ.
encoded_video::Options pq_ramp(double top) {
    cv::Mat light(height, width, CV_32FC1);
    for (int x = 0; x < width; ++x) {
        light.col(x).setTo(static_cast<float>(ramp_nits(x, top) / hdr_reference_white));
    }
    const auto planes = std::make_shared<const std::vector<cv::Mat>>(3, light);
    encoded_video::Options options;
    options.encoder = "libx265";
    options.frames = 1;
    options.b_frames = 0;
    options.crf = 4;
    options.ten_bit = true;
    options.width = width;
    options.height = height;
    options.picture = "pq ramp 50-" + std::to_string(static_cast<int>(top));
    options.matrix = pq.matrix;
    options.range = pq.range;
    options.primaries = pq.primaries;
    options.transfer = pq.transfer;
    options.paint = [planes](std::uint8_t* const yuv[3], const int strides[3]) {
        return to_yuv(*planes, true, pq, true, yuv, strides);
    };
    return options;
}

// A grey ramp from 50 to 1000 cd/m² in PQ: the photo's levels rise with the
// light, reference white comes out near the photo's white, and the
// highlights above it keep their steps instead of running into one.
TEST(PqRamp, MonotonicWithHighlightsGraded) {
    if (!encoded_video::has_encoder("libx265")) GTEST_SKIP() << "no libx265 encoder";
    const auto nits_at = [](int x) { return ramp_nits(x, 1000); };
    encoded_video::Options options = pq_ramp(1000);
    options.frames = 3;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ramp.mp4"));
    ASSERT_TRUE(encoded_video::write(path, options));
    const cv::Mat photo = first_photo(path);
    ASSERT_EQ(photo.size(), cv::Size(width, height));

    cv::Mat grey;
    cv::cvtColor(photo, grey, cv::COLOR_BGR2GRAY);
    std::vector<double> levels;
    for (int x = 0; x < width; ++x) {
        levels.push_back(cv::mean(grey(cv::Rect(x, height / 4, 1, height / 2)))[0]);
    }
    std::set<long> highlights;
    int white = -1;
    for (int x = 0; x < width; ++x) {
        const auto at = static_cast<std::size_t>(x);
        if (x > 0) {
            EXPECT_GE(levels[at], levels[at - 1] - 1.0) << nits_at(x) << " cd/m²";
        }
        if (nits_at(x) >= hdr_reference_white) {
            if (white < 0) white = x;
            highlights.insert(std::lround(levels[at]));
        }
    }
    ASSERT_GE(white, 0);
    EXPECT_GE(levels[static_cast<std::size_t>(white)], 230);
    EXPECT_GE(highlights.size(), 16u);
    EXPECT_GT(levels.back(), levels[static_cast<std::size_t>(white)] + 16);
    std::cout << "203 cd/m² at " << levels[static_cast<std::size_t>(white)] << ", 1000 at "
              << levels.back() << ", " << highlights.size() << " levels between\n";
}

// A MaxCLL of 0, as x265 writes it when none is given, is unknown: the
// mastering display's peak is used, as a content peak would be. Once the
// tone curve then took 1000 cd/m², as for no metadata at all.
TEST(PqRamp, UnknownContentPeakFallsToTheMasteringDisplays) {
    if (!encoded_video::has_encoder("libx265")) GTEST_SKIP() << "no libx265 encoder";
    const std::string mastering =
        "hdr10=1:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
        "L(40000000,50)";
    QTemporaryDir dir;
    std::vector<cv::Mat> photos;
    for (const std::string& params :
         {std::string(), mastering + ":max-cll=0,0", mastering + ":max-cll=4000,400"}) {
        encoded_video::Options options = pq_ramp(4000);
        options.codec_params = params;
        const QString path = dir.filePath(QStringLiteral("ramp-%1.mp4").arg(photos.size()));
        ASSERT_TRUE(encoded_video::write(path, options));
        photos.push_back(first_photo(path));
        ASSERT_EQ(photos.back().size(), cv::Size(width, height));
    }
    // The 4000 cd/m² of the mastering display, as said by MaxCLL itself.
    EXPECT_EQ(cv::norm(photos[1], photos[2], cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(photos[1], photos[0], cv::NORM_INF), 8);
}

// PQ's own numbers: BT.2408's reference white, 203 cd/m², at 58 % of the
// signal and 1000 cd/m² at 75 %; the signal's top at 10000.
TEST(ToneCurve, PqAsItsTablesGiveIt) {
    EXPECT_NEAR(pq_signal(203), 0.58, 0.005);
    EXPECT_NEAR(pq_signal(1000), 0.75, 0.005);
    EXPECT_NEAR(pq_signal(100), 0.508, 0.001);
    EXPECT_DOUBLE_EQ(pq_signal(10000), 1.0);
    EXPECT_NEAR(pq_signal(0), 0.0, 1e-6);
    for (double nits : {0.01, 1.0, 203.0, 1000.0, 4000.0}) {
        EXPECT_NEAR(pq_nits(pq_signal(nits)), nits, nits * 1e-9);
    }
}

// BT.2390's EETF, 1000 cd/m² onto 203: its knee where the spline starts,
// at 1.5 maxLum - 0.5 in PQ; identity below, the source's peak on the
// display's, rising and smooth (slope 1 at the knee, 0 at the top).
TEST(ToneCurve, Bt2390EetfAsItsFormulaDefinesIt) {
    const double source = 1000;
    const double target = 203;
    const double max_lum = pq_signal(target) / pq_signal(source);
    const double knee = pq_nits((1.5 * max_lum - 0.5) * pq_signal(source));
    for (double nits : {1.0, 50.0, knee * 0.999}) {
        EXPECT_NEAR(bt2390_eetf(nits, source, target), nits, nits * 1e-9);
    }
    EXPECT_NEAR(bt2390_eetf(source, source, target), target, 1e-6);
    EXPECT_NEAR(bt2390_eetf(5000, source, target), target, 1e-6);
    const auto slope_in_pq = [&](double signal) {
        const double h = 1e-5;
        return (pq_signal(bt2390_eetf(pq_nits(signal + h), source, target)) -
                pq_signal(bt2390_eetf(pq_nits(signal - h), source, target))) /
               (2 * h);
    };
    EXPECT_NEAR(slope_in_pq(pq_signal(knee) + 2e-5), 1.0, 1e-3);
    EXPECT_NEAR(slope_in_pq(pq_signal(source) - 2e-5), 0.0, 1e-3);
    double last = 0;
    for (double nits = 1; nits <= source; nits *= 1.05) {
        const double mapped = bt2390_eetf(nits, source, target);
        EXPECT_GT(mapped, last);
        last = mapped;
    }
    // Onto a display as bright as the source, nothing changes.
    EXPECT_NEAR(bt2390_eetf(400, 1000, 1000), 400, 1e-9);

    // The factor on linear light the photos use: 1 below the knee, reference
    // white at the EETF's value, the source's peak on the photo's white.
    const ToneCurve curve(source);
    EXPECT_EQ(curve.factor(0.2f), 1.0f);
    EXPECT_NEAR(curve.factor(1.0f), bt2390_eetf(target, source, target) / target, 1e-3);
    EXPECT_NEAR(curve.factor(static_cast<float>(source / target)) * source / target, 1.0, 1e-3);
}

}  // namespace
