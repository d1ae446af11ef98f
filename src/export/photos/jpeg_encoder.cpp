#include "photos/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it

#include <jerror.h>
#include <jpeglib.h>

namespace frame_export {

namespace {

// libjpeg reports an error by calling error_exit, which must not return:
// here it jumps back to the setjmp in compress().
struct ErrorExit {
    jpeg_error_mgr pub;  // first, so that cinfo->err points at the whole
    std::jmp_buf jump;
};

[[noreturn]] void leave(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1);
}

// Warnings would go to stderr, which is the command line's; a photo that
// libjpeg finishes is whole, warned or not.
void keep_quiet(j_common_ptr) noexcept {}

// libjpeg's output straight into the photo's vector. The callbacks run
// inside libjpeg's C code: a vector that cannot grow leaves through
// error_exit, never as an exception. Those that may jump are not noexcept:
// on Windows longjmp unwinds the frames it leaves, and unwinding through a
// noexcept frame ends the program.
struct VectorDestination {
    jpeg_destination_mgr pub;  // first, so that cinfo->dest points at the whole
    std::vector<unsigned char>* bytes;
};

VectorDestination& destination_of(j_compress_ptr cinfo) {
    return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

bool resize(std::vector<unsigned char>& bytes, std::size_t size) noexcept {
    try {
        bytes.resize(size);
        return true;
    } catch (...) {  // bad_alloc, or length_error past max_size()
        return false;
    }
}

// Room from `used` on to the vector's end.
void hand_out(VectorDestination& d, std::size_t used) {
    d.pub.next_output_byte = d.bytes->data() + used;
    d.pub.free_in_buffer = d.bytes->size() - used;
}

void start_output(j_compress_ptr cinfo) {
    VectorDestination& d = destination_of(cinfo);
    // From 64 KiB, doubled as it fills: a few times for a 1080p photo.
    if (!resize(*d.bytes, std::size_t{1} << 16)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    hand_out(d, 0);
}

// Called when the whole vector is full, whatever free_in_buffer says.
boolean grow_output(j_compress_ptr cinfo) {
    VectorDestination& d = destination_of(cinfo);
    const std::size_t used = d.bytes->size();
    if (!resize(*d.bytes, 2 * used)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    hand_out(d, used);
    return TRUE;
}

void end_output(j_compress_ptr cinfo) noexcept {
    VectorDestination& d = destination_of(cinfo);
    d.bytes->resize(d.bytes->size() - d.pub.free_in_buffer);  // smaller: never allocates
}

// All that libjpeg works on, in the caller's frame: plain C structures,
// which a jump out of the middle of libjpeg leaves as they are.
struct Compression {
    jpeg_compress_struct cinfo;
    ErrorExit error;
    VectorDestination destination;
};

// Between the setjmp and the last libjpeg call nothing has a destructor
// that a longjmp would skip, and no local is changed after the setjmp.
bool compress(Compression& c, const PixelRows& rows, int quality) {
    c.cinfo.err = jpeg_std_error(&c.error.pub);
    c.error.pub.error_exit = leave;
    c.error.pub.output_message = keep_quiet;
    if (setjmp(c.error.jump) != 0) return false;

    jpeg_create_compress(&c.cinfo);
    c.destination.pub.init_destination = start_output;
    c.destination.pub.empty_output_buffer = grow_output;
    c.destination.pub.term_destination = end_output;
    c.cinfo.dest = &c.destination.pub;

    c.cinfo.image_width = static_cast<JDIMENSION>(rows.width);
    c.cinfo.image_height = static_cast<JDIMENSION>(rows.height);
    // libjpeg-turbo reads BGR and BGRX rows itself: no copy with the bytes
    // swapped, as OpenCV makes for its RGB, and the same YCbCr.
    switch (rows.layout) {
        case PixelLayout::grey:
            c.cinfo.input_components = 1;
            c.cinfo.in_color_space = JCS_GRAYSCALE;
            break;
        case PixelLayout::bgr:
            c.cinfo.input_components = 3;
            c.cinfo.in_color_space = JCS_EXT_BGR;
            break;
        case PixelLayout::bgrx:
            c.cinfo.input_components = 4;
            c.cinfo.in_color_space = JCS_EXT_BGRX;
            break;
    }
    // OpenCV's settings: libjpeg's defaults (4:2:0 or grey, JFIF 1.01, the
    // standard Huffman tables) and its quality tables, limited to baseline.
    // The DCT and the Huffman coding are named too: the bytes depend on them.
    jpeg_set_defaults(&c.cinfo);
    c.cinfo.dct_method = JDCT_ISLOW;
    c.cinfo.optimize_coding = FALSE;
    c.cinfo.restart_interval = 0;
    jpeg_set_quality(&c.cinfo, quality, TRUE);

    jpeg_start_compress(&c.cinfo, TRUE);
    for (int y = 0; y < rows.height; ++y) {
        // libjpeg's rows are not const; it only reads them.
        JSAMPROW row = const_cast<JSAMPROW>(rows.first + static_cast<std::size_t>(y) * rows.stride);
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return true;
}

}  // namespace

std::optional<std::vector<unsigned char>> encode_jpeg(const PixelRows& rows, int quality) {
    if (rows.width < 0 || rows.height < 0) return std::nullopt;
    // 0 is OpenCV's default; OpenCV and libjpeg between them made any other
    // quality below 1 a 1, above 100 a 100.
    quality = quality == 0 ? 95 : std::clamp(quality, 1, 100);
    std::vector<unsigned char> bytes;
    Compression c{};  // zeroed: destroying it is safe however early libjpeg failed
    c.destination.bytes = &bytes;
    const bool compressed = compress(c, rows, quality);
    jpeg_destroy_compress(&c.cinfo);
    if (!compressed) return std::nullopt;
    return bytes;
}

}  // namespace frame_export
