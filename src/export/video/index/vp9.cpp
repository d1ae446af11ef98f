#include "pictures.h"

#include "bits.h"
#include "unit_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace frame_export::index {
namespace {

// VP9, whose packets hold one frame, or in WebM a superframe: hidden frames
// (alt-refs) packed with the one frame shown. libavcodec's reader
// (vp9_metadata) has accepted every frame's header; this counts the frames
// shown, which no public API does for a packet that is not a superframe.
class Vp9Pictures final : public Pictures {
public:
    Refusal open(const AVStream& stream) {
        return units_.open(stream, "vp9_metadata") ? Refusal::none : Refusal::codec;
    }

    Refusal packet(const AVPacket& packet, bool key, bool) override {
        if (!units_.accepts(packet)) return Refusal::damaged_packet;
        const std::uint8_t* data = packet.data;
        const int size = packet.size;
        if (size <= 0) return Refusal::damaged_packet;
        std::array<int, 8> sizes{size};
        int frames = 1;
        const std::uint8_t marker = data[size - 1];
        if ((marker & 0xe0) == 0xc0) {
            const int bytes = ((marker >> 3) & 3) + 1;
            frames = (marker & 7) + 1;
            const int index = 2 + frames * bytes;
            // Without the same byte before it, a frame's last byte.
            if (size < index || data[size - index] != marker) frames = 1;
        }
        if (frames > 1) {
            const int bytes = ((marker >> 3) & 3) + 1;
            const int index = 2 + frames * bytes;
            std::int64_t total = 0;
            for (int n = 0; n < frames; ++n) {
                sizes[n] = 0;
                for (int b = 0; b < bytes; ++b) {
                    sizes[n] |= data[size - index + 1 + n * bytes + b] << (8 * b);
                }
                if (sizes[n] <= 0) return Refusal::damaged_packet;
                total += sizes[n];
            }
            if (total != size - index) return Refusal::damaged_packet;
        }
        int shown = 0;
        bool marked_key = false;
        for (int n = 0, at = 0; n < frames; at += sizes[n++]) {
            const Frame frame = read_frame(data + at, sizes[n]);
            if (!frame.whole) return Refusal::damaged_packet;
            // A decoder starts at a packet whose first frame is a key frame,
            // which replaces every reference.
            if (key && n == 0 && !frame.key) return Refusal::unclean_keyframe;
            shown += frame.shown ? 1 : 0;
            if (frame.shown) marked_key = frame.marked_key;
        }
        // libavcodec marks the frame shown key as its picture was: a key
        // frame, or one shown again from a slot that holds one.
        if (marked_key != key) apart_ = false;
        // Each packet one frame shown, as a read from the start counts them.
        return shown == 1 ? Refusal::none : Refusal::damaged_packet;
    }

private:
    struct Frame {
        bool whole = false;
        bool key = false;
        bool shown = false;
        bool marked_key = false;  // as the decoder marks the frame it shows
    };

    // A frame's uncompressed header, to where its compressed header and
    // tiles start, whose sizes and marker bits the decoder checks before it
    // decodes anything: a frame that fails them is refused, and a read from
    // the start ends there.
    Frame read_frame(const std::uint8_t* data, int size) {
        Frame frame;
        Bits bits(data, size, 256, false);    // the uncompressed header is far shorter
        if (bits.bits(2) != 2) return frame;  // frame_marker
        const std::uint32_t low = bits.bits(1);
        const std::uint32_t profile = low | bits.bits(1) << 1;
        if (profile == 3 && bits.bits(1) != 0) return frame;
        if (bits.bits(1) != 0) {  // show_existing_frame
            const std::uint32_t slot = bits.bits(3);
            frame.marked_key = slot_key_[slot & 7];
            frame.whole = !bits.failed();
            frame.shown = true;
            return frame;
        }
        frame.key = bits.bits(1) == 0;
        frame.shown = bits.bits(1) != 0;
        const bool error_resilient = bits.bits(1) != 0;
        std::uint32_t refresh = 0;
        int width = 0;
        int height = 0;
        const auto frame_size = [&] {
            width = static_cast<int>(bits.bits(16)) + 1;
            height = static_cast<int>(bits.bits(16)) + 1;
        };
        const auto render_size = [&] {
            if (bits.bits(1) != 0) bits.bits(32);
        };
        const auto colour = [&] {
            if (profile >= 2) bits.bits(1);
            if (bits.bits(3) != 7) {  // not sRGB
                bits.bits(1);
                if (profile == 1 || profile == 3) bits.bits(3);
            } else if (profile == 1 || profile == 3) {
                bits.bits(1);
            }
        };
        if (frame.key) {
            if (bits.bits(24) != 0x498342) return frame;
            colour();
            frame_size();
            render_size();
            refresh = 0xff;
        } else {
            const bool intra_only = !frame.shown && bits.bits(1) != 0;
            if (!error_resilient) bits.bits(2);  // reset_frame_context
            if (intra_only) {
                if (bits.bits(24) != 0x498342) return frame;
                if (profile > 0) colour();
                refresh = bits.bits(8);
                frame_size();
                render_size();
            } else {
                refresh = bits.bits(8);
                std::array<std::uint32_t, 3> refs{};
                for (auto& ref : refs) {
                    ref = bits.bits(3);
                    bits.bits(1);
                }
                bool found = false;
                for (const std::uint32_t ref : refs) {
                    if (bits.bits(1) != 0) {
                        width = sizes_[ref].first;
                        height = sizes_[ref].second;
                        found = true;
                        break;
                    }
                }
                if (!found) frame_size();
                render_size();
                bits.bits(1);                         // allow_high_precision_mv
                if (bits.bits(1) == 0) bits.bits(2);  // interp_filter
            }
        }
        if (!error_resilient) bits.bits(2);
        bits.bits(2);  // frame_context_idx
        // Loop filter.
        bits.bits(9);
        if (bits.bits(1) != 0 && bits.bits(1) != 0) {
            for (int n = 0; n < 6; ++n) {
                if (bits.bits(1) != 0) bits.bits(7);
            }
        }
        // Quantisation.
        bits.bits(8);
        for (int n = 0; n < 3; ++n) {
            if (bits.bits(1) != 0) bits.bits(5);
        }
        // Segmentation.
        if (bits.bits(1) != 0) {
            if (bits.bits(1) != 0) {
                for (int n = 0; n < 7; ++n) {
                    if (bits.bits(1) != 0) bits.bits(8);
                }
                if (bits.bits(1) != 0) {
                    for (int n = 0; n < 3; ++n) {
                        if (bits.bits(1) != 0) bits.bits(8);
                    }
                }
            }
            if (bits.bits(1) != 0) {
                bits.bits(1);
                static constexpr int feature_bits[] = {8, 6, 2, 0};
                static constexpr int feature_signed[] = {1, 1, 0, 0};
                for (int segment = 0; segment < 8; ++segment) {
                    for (int f = 0; f < 4; ++f) {
                        if (bits.bits(1) != 0) bits.bits(feature_bits[f] + feature_signed[f]);
                    }
                }
            }
        }
        if (width <= 0 || height <= 0 || bits.failed()) return frame;
        // Tiles.
        const int sb64_cols = (((width + 7) >> 3) + 7) >> 3;
        int min_log2 = 0;
        while ((64 << min_log2) < sb64_cols) ++min_log2;
        int max_log2 = 1;
        while ((sb64_cols >> max_log2) >= 4) ++max_log2;
        --max_log2;
        int cols_log2 = min_log2;
        while (cols_log2 < max_log2 && bits.bits(1) != 0) ++cols_log2;
        int rows_log2 = static_cast<int>(bits.bits(1));
        if (rows_log2 != 0) rows_log2 += static_cast<int>(bits.bits(1));
        const std::int64_t compressed = bits.bits(16);
        if (bits.failed()) return frame;
        std::int64_t at = static_cast<std::int64_t>((bits.position() + 7) / 8);
        // The compressed header, then every tile but the last with its size.
        if (compressed == 0 || compressed > size - at || data[at] >= 128) return frame;
        at += compressed;
        const int tiles = (1 << cols_log2) << rows_log2;
        for (int tile = 0; tile < tiles; ++tile) {
            std::int64_t length = size - at;
            if (tile + 1 < tiles) {
                if (size - at < 4) return frame;
                length = (std::int64_t{data[at]} << 24) | (data[at + 1] << 16) |
                         (data[at + 2] << 8) | data[at + 3];
                at += 4;
            }
            if (length <= 0 || length > size - at || data[at] >= 128) return frame;
            at += length;
        }
        for (int slot = 0; slot < 8; ++slot) {
            if (refresh & (1u << slot)) {
                sizes_[slot] = {width, height};
                slot_key_[slot] = frame.key;
            }
        }
        frame.marked_key = frame.key;
        frame.whole = true;
        return frame;
    }

    bool keys_apart() const override { return apart_; }

    UnitReader units_;
    std::array<std::pair<int, int>, 8> sizes_{};  // of the frames in the reference slots
    std::array<bool, 8> slot_key_{};              // the slots that hold a key frame
    bool apart_ = true;
};

}  // namespace

std::unique_ptr<Pictures> vp9_pictures(const AVStream& stream, Refusal& opened) {
    auto vp9 = std::make_unique<Vp9Pictures>();
    opened = vp9->open(stream);
    return vp9;
}

}  // namespace frame_export::index
