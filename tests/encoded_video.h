#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

// Videos written through libavcodec and libavformat at test time, where a
// test needs what OpenCV's writer cannot make: H.264 with B-frames, chosen
// keyframe intervals and timestamps. Every frame shows its ordinal, as in
// test_video.
namespace encoded_video {

struct Options {
    std::string encoder = "libx264";  // or "mpeg4", "libx265", "libvpx-vp9", "libaom-av1"
    int frames = 300;
    int rate = 25;
    int keyframe_interval = 25;
    int b_frames = 2;
    // The presentation time of frame n (0-based), in 1/1000 s; by default n / rate.
    std::function<std::int64_t(int)> pts_ms;
    // Called on every packet before it is written, with its 0-based number
    // in decoding order, its data and its times in 1/1000 s; returns false to
    // leave the packet out.
    std::function<bool(int, QByteArray&, std::int64_t& pts, std::int64_t& dts)> packet;
    // Called with the stream's header as the encoder made it (libx264's: its
    // parameter sets after start codes, which the muxer turns into avcC)
    // before the container's header is written, to change it.
    std::function<void(QByteArray&)> header;
    // Puts the parameter sets of the encoder's header into every keyframe's
    // packet too, as some cameras write them.
    bool parameter_sets_in_packets = false;
    // More of the encoder's own options (x264-params, x265-params), as
    // "key=value:key=value".
    std::string codec_params;
    // 10 bits a sample instead of 8.
    bool ten_bit = false;
    // A display matrix that turns the picture by this many degrees
    // counter-clockwise, as a phone stores video recorded upright; 0 for none.
    int rotation = 0;
    // The encoder's constant quality (crf) where it is not 0.
    int crf = 0;
    // The pixels' aspect ratio (num:den) the encoder writes into the
    // stream; none where num is 0. The container says `container_aspect`
    // instead where its num is not 0.
    int aspect_num = 0;
    int aspect_den = 1;
    int container_aspect_num = 0;
    int container_aspect_den = 1;

    // For the colour tests: every frame is the one picture `paint` fills in
    // (YUV 4:2:0 of the stream's depth, `width` x `height`), and the stream
    // says these colours (AVColorSpace, AVColorRange, AVColorPrimaries and
    // AVColorTransferCharacteristic; by default unsaid). `picture` names the
    // picture for a handed-over stream.
    std::function<bool(std::uint8_t* const planes[3], const int strides[3])> paint;
    std::string picture;
    // Or, for a moving picture, frame n's (0-based), in the same way.
    std::function<bool(int n, std::uint8_t* const planes[3], const int strides[3])> moving;
    int width = 0;
    int height = 0;
    // YUV 4:2:2 instead of 4:2:0, for `paint` and `moving`.
    bool chroma_422 = false;
    // Interlaced: every frame coded as two fields (libx264's MBAFF,
    // mpeg2video's field DCT and motion) and flagged so, the top field
    // first or the bottom.
    enum class Fields { progressive, top_first, bottom_first };
    Fields fields = Fields::progressive;
    int matrix = 2;
    int range = 0;
    int primaries = 2;
    int transfer = 2;
};

// Whether videos of this encoder can be written: this libavcodec has it,
// or (in the Windows build, whose FFmpeg has no libx264) the streams are
// made on Linux before the Wine run and handed over. Then the same test
// run on Linux with FRAME_EXPORT_RECORD_STREAMS=folder has recorded every
// stream it encoded there, before any packet change, and write() remuxes
// them through the packet change instead of encoding.
bool has_encoder(const std::string& name);

// Flips the bits of one byte of a packet, `offset` bytes into it as the file
// stores it, by its 0-based number in decoding order: damage that no muxer
// would write.
bool damage(const QString& path, int packet, int offset);

// A copy of a video's `bytes` at `path` with one to three packets damaged as
// damage() does, each among packets 1 to `packets` and in its first 64
// bytes, as `random` picks them. False where the copy cannot be written.
bool damaged_copy(const QByteArray& bytes, const QString& path, int packets, std::mt19937& random);

// The container follows the extension (.mp4, .mkv, .webm, .ts, .avi). False on failure.
// Besides the encoders named above, "png" and FFmpeg's own ("ffv1", "mpeg4",
// "mpeg2video").
bool write(const QString& path, const Options& options);

// The picture parameter set (H.264 or HEVC), after its start code, of a
// video that `options` makes (written at `path`): one of the id libx264 and
// libx265 give every stream, to be put into another stream's packets. Empty
// on failure.
QByteArray picture_parameter_set(const QString& path, Options options);

// A copy of a one-stream video through FFmpeg's bitstream filters, such as
// "h264_metadata=crop_top=8", into the container `to`'s extension names.
bool filtered_copy(const QString& from, const QString& to, const char* filter);

}  // namespace encoded_video
