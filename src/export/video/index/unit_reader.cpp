/*
 * Runs packets through a libavcodec bitstream filter purely to learn whether it accepts them; the
 * filtered output is thrown away. After a successful open, a packet is either referenced whole or
 * rebuilt with its slices shortened, then handed to the filter in in_ and drained through out_.
 */
#include "unit_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <limits>

namespace frame_export::index {

// A failure partway leaves what was allocated in the members, for the destructor to free.
bool UnitReader::open(const AVStream& stream, const char* name) {
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
    if (!filter || av_bsf_alloc(filter, &bsf_) < 0) return false;
    if (avcodec_parameters_copy(bsf_->par_in, stream.codecpar) < 0) return false;
    bsf_->time_base_in = stream.time_base;
    return av_bsf_init(bsf_) >= 0 && (in_ = av_packet_alloc()) && (out_ = av_packet_alloc());
}

UnitReader::~UnitReader() {
    av_packet_free(&in_);
    av_packet_free(&out_);
    av_bsf_free(&bsf_);
}

bool UnitReader::accepts(const AVPacket& packet) {
    if (av_packet_ref(in_, &packet) < 0) return false;
    return filter();
}

bool UnitReader::accepts_headers(const AVPacket& packet, int length_size,
                                 bool (*slice)(std::uint8_t), std::int64_t kept) {
    // This pass checks every length and sums the output size, so the copying pass below can repeat
    // the walk without bounds checks.
    std::int64_t size = 0;
    for (std::int64_t at = 0; at + length_size <= packet.size;) {
        std::int64_t length = 0;
        for (int n = 0; n < length_size; ++n) length = (length << 8) | packet.data[at + n];
        at += length_size;
        if (length <= 0 || length > packet.size - at) return false;
        // With 4-byte lengths and kept at 1024, a 5000-byte slice adds 1028.
        size += length_size + (slice(packet.data[at]) ? std::min(length, kept) : length);
        at += length;
    }
    if (size > std::numeric_limits<int>::max() || av_new_packet(in_, static_cast<int>(size)) < 0) {
        return false;
    }
    if (av_packet_copy_props(in_, &packet) < 0) {
        av_packet_unref(in_);
        return false;
    }
    std::uint8_t* out = in_->data;
    for (std::int64_t at = 0; at + length_size <= packet.size;) {
        std::int64_t length = 0;
        for (int n = 0; n < length_size; ++n) length = (length << 8) | packet.data[at + n];
        at += length_size;
        const std::int64_t cut = slice(packet.data[at]) ? std::min(length, kept) : length;
        // The prefix must state the cut length, big-endian, or the filter would look for bytes
        // left out.
        for (int n = length_size - 1; n >= 0; --n)
            *out++ = static_cast<std::uint8_t>(cut >> (8 * n));
        std::memcpy(out, packet.data + at, static_cast<std::size_t>(cut));
        out += cut;
        at += length;
    }
    return filter();
}

bool UnitReader::filter() {
    // The filter takes over in_'s contents only on success.
    if (av_bsf_send_packet(bsf_, in_) < 0) {
        av_packet_unref(in_);
        return false;
    }
    for (;;) {
        const int got = av_bsf_receive_packet(bsf_, out_);
        // EAGAIN means drained and ready for the next packet; other errors mean rejection.
        if (got == AVERROR(EAGAIN)) return true;
        if (got < 0) return false;
        av_packet_unref(out_);
    }
}

}  // namespace frame_export::index
