#include "video/frame_source.h"

#include "video/deinterlacer.h"
#include "video/frame_picture.h"
#include "video/scene_scores.h"
#include "video/similar_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>

namespace frame_export {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct DecoderFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Every picture buffer starts black. A frame that the decoder fills only in
// part (a file cut short, a damaged packet) then shows black where it has no
// picture, not whatever an earlier frame left in the buffer, which would
// depend on how many frames the photo workers still hold. Called by the
// decoder's threads.
int black_buffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
    const int got = avcodec_default_get_buffer2(decoder, frame, flags);
    if (got < 0) return got;
    ptrdiff_t strides[4];
    for (int p = 0; p < 4; ++p) strides[p] = frame->linesize[p];
    // Formats without a black of their own are left as they come.
    av_image_fill_black(frame->data, strides, static_cast<AVPixelFormat>(frame->format),
                        frame->color_range, frame->width, frame->height);
    return 0;
}

double fraction(AVRational r) {
    return r.num == 0 || r.den == 0 ? 0.0 : static_cast<double>(r.num) / r.den;
}

// A video file read through libavformat and libavcodec: the first video
// stream, decoded in order, each frame handed out with its own time, and
// deinterlaced where it is flagged interlaced. Every frame the decoder
// gives, or refuses, is counted; the packets end the read, not the frame
// count the container's header states, which a recorder that crashed never
// finalized.
class VideoFile final : public FrameSource {
public:
    explicit VideoFile(const std::string& path, AVIOContext* bytes = nullptr) {
        // One open at a time: a batch reads the next videos' lengths while a
        // video runs, and some demuxers' probing is not safe to run twice at
        // once.
        static std::mutex opening;
        const std::lock_guard lock(opening);
        opened_ = open(path, bytes);
        if (!opened_) {
            decoder_.reset();
            input_.reset();
        }
    }

    ~VideoFile() override {
        // An index read ahead and never asked for is not waited out.
        abandoned_ = true;
    }

    bool is_opened() const override { return opened_; }

    double rate() const override {
        if (!opened_) return 0.0;
        double fps = fraction(stream_->avg_frame_rate);
        if (fps < eps_zero) fps = 1.0 / fraction(stream_->time_base);
        return fps;
    }

    double frame_count() const override {
        if (!opened_) return 0.0;
        std::int64_t frames = stream_->nb_frames;
        if (frames == 0) frames = static_cast<std::int64_t>(std::floor(duration() * rate() + 0.5));
        return static_cast<double>(frames);
    }

    bool grab() override {
        if (!opened_) return false;
        if (!started_) {
            started_ = true;
            // Kept the one opened to check the stream where this one fails.
            if (auto reading = open_decoder(first_alone_ ? slice_threads : threads_)) {
                decoder_ = std::move(reading);
            }
        }
        has_frame_ = false;
        damaged_ = false;
        // The deinterlacer gives a frame's picture a frame later: the frames
        // wait in decoding order, and go out only as the first is settled.
        for (;;) {
            if (!slots_.empty() && !slots_.front().waiting) return hand_out();
            if (decoded_all_) {
                if (slots_.empty()) return false;
                // A picture the filter never gave: the frame's own.
                for (Slot& slot : slots_) slot.waiting = false;
                continue;
            }
            decode();
        }
    }

    bool damaged() const override { return damaged_; }

    bool keyframe() const override { return has_frame_ && key_; }

    void keyframes_only(bool keys_apart) override {
        keys_only_ = true;
        // Decoders that decode every frame all the same (VP9's, dav1d's).
        keys_apart_ = keys_apart;
        if (decoder_) decoder_->skip_frame = AVDISCARD_NONKEY;
    }

    bool first_frame_alone() override {
        // Opened again for a read of every frame: only a file can be.
        if (!opened_ || started_ || path_.empty()) return false;
        first_alone_ = true;
        // The packets are read while the first frame decodes; without a
        // thread for it, once they are asked for.
        try {
            index_ahead_ = std::async(std::launch::async, [path = path_, this] {
                return index_video(path, &abandoned_);
            });
        } catch (const std::system_error&) {
        }
        return true;
    }

    bool retrieve(Image& frame) override {
        const std::unique_ptr<Picture> held = picture();
        return held && held->to_bgr(frame);
    }

    std::unique_ptr<Picture> picture() override {
        // Each frame is converted from its own picture, at its own size and
        // crop: a stream may change its size midway.
        if (!has_frame_ || !convertible(*frame_) || !shown_part(*frame_)) return nullptr;
        AVFrame* held = av_frame_clone(frame_.get());
        if (!held) return nullptr;
        return std::make_unique<DecodedPicture>(held, rotation_, shape_, scalers_);
    }

    IndexResult index(const std::atomic<bool>* stop) override {
        if (path_.empty()) return {};
        if (!index_ahead_.valid()) return index_video(path_, stop);
        // The read ahead polls a stop of its own: the caller's is passed on.
        using namespace std::chrono_literals;
        while (index_ahead_.wait_for(10ms) != std::future_status::ready) {
            if (stop && stop->load(std::memory_order_relaxed)) abandoned_ = true;
        }
        return index_ahead_.get();
    }

    double position_ms() const override {
        if (!has_frame_ || time_ == AV_NOPTS_VALUE) return 0.0;
        const std::int64_t start = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
        const auto ticks = since_start(time_, start);
        return ticks ? ticks_ms(*ticks, stream_->time_base.num, stream_->time_base.den) : 0.0;
    }

    bool seek(std::int64_t pts) override {
        if (!opened_) return false;
        started_ = true;
        has_frame_ = false;
        damaged_ = false;
        draining_ = false;
        decoded_all_ = false;
        refused_in_a_row_ = 0;
        refused_since_frame_ = 0;
        slots_.clear();
        // The filter starts afresh at the keyframe, an interval before the
        // range: by the range it has seen the frames before, as a read from
        // the start has.
        deinterlacer_->reset();
        av_packet_unref(packet_.get());
        const bool sought = av_seek_frame(input_.get(), video_, pts, AVSEEK_FLAG_BACKWARD) >= 0;
        // A decoder of its own from the keyframe on: one only flushed keeps
        // some state of the frames it decoded before, and after a damaged
        // packet among them gave other pictures than a read from the start.
        auto fresh = open_decoder(keys_only_ ? keyframe_threads() : threads_);
        if (!fresh) return false;
        decoder_ = std::move(fresh);
        return sought;
    }

    void share_cores_with_photos() override {
        if (!opened_ || started_) return;
        threads_ = threads_beside_photos();
    }

    void set_photo_size(const PhotoSize& size) override { shape_.size = size; }

    // The picture a photo of the frame is made of: deinterlaced where the
    // frame is flagged so, as the photo shows it.
    std::optional<std::int64_t> scene_score(SceneScores& scores) override {
        if (!has_frame_) return std::nullopt;
        return scores.score(*frame_);
    }
    std::optional<bool> similar(SimilarFrames& frames) override {
        if (!has_frame_) return std::nullopt;
        return frames.similar(*frame_);
    }

private:
    static constexpr double eps_zero = 0.000025;
    // Refusals in a row past which the rest of a video is taken as damaged
    // beyond use: a read that would otherwise go on through every packet
    // of a file that is no video.
    static constexpr int most_refusals = 1 << 9;

    bool refused() {
        damaged_ = true;
        return ++refused_in_a_row_ <= most_refusals;
    }

    // A frame in decoding order: refused, or waiting for its picture from
    // the deinterlacer, or settled.
    struct Slot {
        bool damaged = false;
        bool waiting = false;
        // The decoded frame's time: the filter's frames count in half its
        // time base.
        std::int64_t time = AV_NOPTS_VALUE;
        // As the decoder marked it: the deinterlacer's picture may not say.
        bool key = false;
        // The decoded frame, and once settled its picture.
        std::unique_ptr<AVFrame, FrameFree> frame = nullptr;
    };

    bool hand_out() {
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        // A frame the decoder refused keeps its place: the frames after it
        // keep their numbers, as the packets count them.
        if (slot.damaged) return refused();
        av_frame_unref(frame_.get());
        av_frame_move_ref(frame_.get(), slot.frame.get());
        time_ = slot.time;
        key_ = slot.key;
        refused_in_a_row_ = 0;
        has_frame_ = true;
        return true;
    }

    // The decoder's next frame, or refusal, into a slot.
    void decode() {
        const int received = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (received >= 0) {
            refused_since_frame_ = 0;
            Slot slot;
            slot.frame.reset(av_frame_alloc());
            if (!slot.frame) {
                av_frame_unref(decoded_.get());
                slots_.push_back(Slot{.damaged = true});
                return;
            }
            slot.time = decoded_->best_effort_timestamp;
#ifdef AV_FRAME_FLAG_KEY
            slot.key = (decoded_->flags & AV_FRAME_FLAG_KEY) != 0;
#else
            slot.key = decoded_->key_frame != 0;
#endif
            slot.waiting = deinterlacer_->send(*decoded_);
            av_frame_move_ref(slot.frame.get(), decoded_.get());
            slots_.push_back(std::move(slot));
            settle();
            return;
        }
        if (received == AVERROR_EOF) return end();
        if (received == AVERROR(EAGAIN)) {
            const int sent = send_next_packet();
            if (sent == AVERROR_EOF) return end();
            // Refused as it was sent: the decoder has taken the packet and
            // dropped its frame.
            if (sent >= 0) return;
        }
        slots_.push_back(Slot{.damaged = true});
        // Past as many refusals in a row as end the read, no next frame is
        // to be had for the one that waits.
        if (++refused_since_frame_ == most_refusals + 1) {
            deinterlacer_->finish();
            settle();
        }
    }

    void end() {
        decoded_all_ = true;
        deinterlacer_->finish();
        settle();
    }

    // The deinterlacer's pictures to the frames that wait, in order.
    void settle() {
        auto next = slots_.begin();
        while (deinterlacer_->receive(*decoded_)) {
            next = std::find_if(next, slots_.end(), [](const Slot& slot) { return slot.waiting; });
            if (next == slots_.end()) break;
            av_frame_unref(next->frame.get());
            av_frame_move_ref(next->frame.get(), decoded_.get());
            next->waiting = false;
        }
        av_frame_unref(decoded_.get());
    }

    // The next packet of the video stream to the decoder; at the end of the
    // file, the call that has it give up the frames it still holds. What
    // avcodec_send_packet says, or AVERROR_EOF once nothing is left to send.
    int send_next_packet() {
        if (draining_) return AVERROR_EOF;
        for (;;) {
            av_packet_unref(packet_.get());
            const int read = av_read_frame(input_.get(), packet_.get());
            if (read == AVERROR(EAGAIN)) continue;
            if (read < 0) {
                // A file that cannot be read on ends here, as in ffmpeg.
                draining_ = true;
                return avcodec_send_packet(decoder_.get(), nullptr);
            }
            // Other streams' packets, however many, are no frames.
            if (packet_->stream_index != video_) continue;
            if (keys_apart_ && (packet_->flags & AV_PKT_FLAG_KEY) == 0) continue;
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            // A decoder at its end already takes no packet: a frame lost
            // all the same, not the end of the read.
            return sent == AVERROR_EOF ? AVERROR(EINVAL) : sent;
        }
    }

    bool open(const std::string& path, AVIOContext* bytes) {
        path_ = path;
        AVFormatContext* opened = avformat_alloc_context();
        if (!opened) return false;
        opened->pb = bytes;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "rtsp_flags", "prefer_tcp", 0);
        // On failure avformat_open_input frees the context.
        const int result =
            avformat_open_input(&opened, bytes ? nullptr : path.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (result < 0) return false;
        input_.reset(opened);
        if (avformat_find_stream_info(input_.get(), nullptr) < 0) return false;
        // The first video stream, whatever it holds; no other is tried.
        for (unsigned n = 0; n < input_->nb_streams; ++n) {
            if (input_->streams[n]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                video_ = static_cast<int>(n);
                break;
            }
        }
        if (video_ < 0) return false;
        stream_ = input_->streams[video_];
        // One thread to see that the stream decodes: threads for the read
        // are asked for before the first grab, which opens its decoder.
        decoder_ = open_decoder({1});
        if (!decoder_) return false;
        frame_.reset(av_frame_alloc());
        decoded_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !decoded_ || !packet_) return false;
        // The filter runs on the reading thread between frames, on two slice
        // threads: more only waited on each other and on the decoder's (1080i
        // on 8 cores: 2 threads 1.06 s, FFmpeg's 9 threads 1.27 s, 1 thread
        // 1.09 s, every frame a photo).
        deinterlacer_ = std::make_unique<Deinterlacer>(stream_->time_base, 2);

        // Pixels the frames give no shape of are as the container, else the
        // stream's header, says.
        AVRational aspect = stream_->sample_aspect_ratio;
        if (aspect.num <= 0 || aspect.den <= 0) aspect = stream_->codecpar->sample_aspect_ratio;
        if (aspect.num > 0 && aspect.den > 0) {
            shape_.stream_aspect_num = aspect.num;
            shape_.stream_aspect_den = aspect.den;
        }

        // Video recorded upright on a phone is stored turned, with a display
        // matrix that says so. The matrix turns counter-clockwise by the
        // angle it gives; players turn the picture back clockwise by it, as
        // ffmpeg does. (OpenCV 4.6 turned it the other way, so that video
        // turned a quarter came out upside down.)
        if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
                av_stream_get_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
            const double turn = -av_display_rotation_get(matrix);
            if (std::isfinite(turn)) {
                rotation_ = static_cast<int>(((std::lrint(turn) % 360) + 360) % 360);
            }
        }
        return true;
    }

    // How many threads a decoder has (0: FFmpeg's choice), and of which kind.
    struct Threads {
        int count = 0;
        int type = FF_THREAD_FRAME | FF_THREAD_SLICE;  // frame threads where the decoder has them
    };
    // Slice threads give each frame as soon as it is decoded; frame threads
    // take in a packet for each thread first (the first frame of 20 s of
    // 1080p H.264 on 8 cores: 13 ms against 27 ms on 9 frame threads).
    static constexpr Threads slice_threads{0, FF_THREAD_SLICE};

    // For a decoder whose every frame is a photo. FFmpeg's own count is a
    // thread per core and one more. The workers that convert and encode the
    // photos need as much time as decoding, and each decoding thread holds
    // frames of its own: at half the cores the run is as fast, or faster, in
    // less memory (measured on 2 and 8 cores, 1080p H.264 and 4K HEVC, every
    // frame a photo). Photos of less than half a frame's pixels (a
    // thumbnail) take far less: then the decoder keeps every core.
    Threads threads_beside_photos() const {
        const AVCodecParameters& stored = *stream_->codecpar;
        const Dimensions photo =
            photo_dimensions(stored.width, stored.height, shape_.stream_aspect_num,
                             shape_.stream_aspect_den, rotation_, shape_.size);
        if (2 * std::int64_t{photo.width} * photo.height <
            std::int64_t{stored.width} * stored.height) {
            return {};
        }
        return {std::max(2, av_cpu_count() / 2)};
    }

    // Keyframes sent alone decode side by side on frame threads, each a
    // photo. Among the other packets, each skipped on a frame thread of its
    // own, a keyframe waits for its thread's turn: slice threads then (the
    // 9 keyframes after the first of the same video: 71 ms on 9 frame threads
    // with every packet, 39 ms on one thread; 19 ms alone on 4).
    Threads keyframe_threads() const {
        return keys_apart_ ? threads_beside_photos() : slice_threads;
    }

    // A decoder for the stream with `threads`.
    std::unique_ptr<AVCodecContext, DecoderFree> open_decoder(Threads threads) const {
        const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
        if (!codec) return nullptr;
        std::unique_ptr<AVCodecContext, DecoderFree> decoder(avcodec_alloc_context3(codec));
        if (!decoder) return nullptr;
        decoder->thread_count = threads.count;
        decoder->thread_type = threads.type;
        decoder->get_buffer2 = black_buffer;
        // The crop is left to the conversion, which reads the whole picture:
        // cropped here, a picture cropped at the top would start part-way
        // down its buffer, and the rows read past its end.
        decoder->apply_cropping = 0;
        if (keys_only_) decoder->skip_frame = AVDISCARD_NONKEY;
#if LIBAVCODEC_VERSION_MAJOR < 60
            // black_buffer may be called by any decoding thread. Unsaid, the
            // decoder's threads hand every buffer request to the reading thread,
            // which under Wine ended in a deadlock.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
        if (avcodec_parameters_to_context(decoder.get(), stream_->codecpar) < 0) return nullptr;
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
        return decoder;
    }

    // Seconds, from the container or else from the stream.
    double duration() const {
        double seconds = static_cast<double>(input_->duration) / AV_TIME_BASE;
        if (seconds < eps_zero) {
            seconds = static_cast<double>(stream_->duration) * fraction(stream_->time_base);
        }
        return seconds;
    }

    std::string path_;
    bool opened_ = false;
    bool started_ = false;  // grabbed or sought: the decoder has had packets
    std::unique_ptr<AVFormatContext, InputCloser> input_;
    std::unique_ptr<AVCodecContext, DecoderFree> decoder_;
    std::unique_ptr<AVFrame, FrameFree> frame_;    // the frame handed out
    std::unique_ptr<AVFrame, FrameFree> decoded_;  // the decoder's next
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<Deinterlacer> deinterlacer_;
    std::deque<Slot> slots_;
    std::int64_t time_ = AV_NOPTS_VALUE;  // the frame handed out's
    int video_ = -1;
    AVStream* stream_ = nullptr;
    bool has_frame_ = false;
    bool damaged_ = false;      // the frame last grabbed was refused: it has no picture
    bool key_ = false;          // the decoder marked the frame handed out a keyframe
    bool keys_only_ = false;    // the decoder skips all but keyframes
    bool keys_apart_ = false;   // and is sent no other packets
    bool draining_ = false;     // the end of the file was reached
    bool decoded_all_ = false;  // and the decoder has given every frame
    int refused_in_a_row_ = 0;
    int refused_since_frame_ = 0;  // as the decoder refuses them, ahead of those handed out
    // A decoder's for a read of every frame: as FFmpeg's own tools have
    // them, as many as it finds best, unless the photos share the cores.
    Threads threads_;
    bool first_alone_ = false;  // the first grab's decoder is on slice threads
    int rotation_ = 0;          // degrees clockwise that turn the picture upright
    PhotoShape shape_;
    std::shared_ptr<Scalers> scalers_ = std::make_shared<Scalers>();
    std::atomic<bool> abandoned_{false};  // the index read ahead is to stop
    std::future<IndexResult> index_ahead_;
};

}  // namespace

std::string library_path(const QString& path) {
#ifdef _WIN32
    // FFmpeg's file input reads its file names as UTF-8 on Windows.
    return path.toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

void show_library_logs(bool shown) {
    // Shown, FFmpeg's errors, as they have always been shown.
    av_log_set_level(shown ? AV_LOG_ERROR : AV_LOG_QUIET);
}

std::unique_ptr<FrameSource> open_video(const QString& path) {
    return std::make_unique<VideoFile>(library_path(path));
}

std::unique_ptr<FrameSource> open_video_bytes(AVIOContext* input) {
    return std::make_unique<VideoFile>(std::string(), input);
}

}  // namespace frame_export
