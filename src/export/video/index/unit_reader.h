#pragma once

#include <cstdint>

struct AVBSFContext;
struct AVPacket;
struct AVStream;

namespace frame_export::index {

// libavcodec's own reading of every unit of a packet: h264_metadata and
// hevc_metadata, which change nothing with no options, parse each unit's
// header as the decoder's reader does, and fail where one does not parse.
// Enough for a slice's header: reference lists, weights and entry points.
constexpr std::int64_t kept_bytes = 1024;

class UnitReader {
public:
    bool open(const AVStream& stream, const char* name);
    ~UnitReader();
    bool accepts(const AVPacket& packet);

    // The same for the headers of a packet of length-prefixed units: each
    // slice cut to its first `kept` bytes, where its header lies. The reader
    // copies and unescapes every byte it is given, which for whole slices
    // would cost a sizeable part of decoding them; a header longer than that
    // fails, and the run reads from the first frame.
    bool accepts_headers(const AVPacket& packet, int length_size, bool (*slice)(std::uint8_t),
                         std::int64_t kept);

private:
    bool filter();

    AVBSFContext* bsf_ = nullptr;
    AVPacket* in_ = nullptr;
    AVPacket* out_ = nullptr;
};

}  // namespace frame_export::index
