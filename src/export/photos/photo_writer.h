#pragma once

#include "photos/photo_encoding.h"
#include "video/frame_source.h"

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace frame_export {

// Converts frames to pictures and encodes them as photos (JPEG or PNG) on a
// worker per core, and commits them one at a time, strictly in the order
// they were handed over, each whole or not at all.
// Frames in flight are bounded by count and by bytes, so that a slow disk or
// a huge frame holds the read loop back instead of filling memory.
class PhotoWriter {
public:
    struct Limits {
        int photos;         // in flight at once, at least 1
        std::size_t bytes;  // of their frames; one photo is always let in
    };
    // Two photos a worker keep every worker busy while the loop reads on.
    static Limits default_limits();

    struct Failure {
        bool encode = false;     // the frame could not be encoded, else not written
        std::int64_t frame = 0;  // its ordinal in the video
        QString path;
    };

    explicit PhotoWriter(Limits limits = default_limits(), PhotoEncoding encoding = {});
    // Waits for the photos in flight.
    ~PhotoWriter();
    PhotoWriter(const PhotoWriter&) = delete;
    PhotoWriter& operator=(const PhotoWriter&) = delete;

    // Hands frame `ordinal` over, to be written under path after every photo
    // handed over before it. Waits while the limits are reached. False once a
    // photo has failed: from then on nothing more is written.
    bool add(std::unique_ptr<Picture> picture, std::int64_t ordinal, const QString& path);
    bool add(Image frame, std::int64_t ordinal, const QString& path);

    // Waits until every photo handed over is written, or dropped after a
    // failure. The writer may be used no more.
    void finish();

    std::int64_t written() const { return written_.load(std::memory_order_relaxed); }
    std::optional<Failure> failure() const;
    // The most frame bytes that were in flight at once.
    std::size_t peak_bytes() const;

private:
    struct Encoded {
        std::optional<std::vector<unsigned char>> bytes;  // nullopt: not encodable
        std::int64_t frame;
        QString path;
        std::size_t charge;
    };

    void encode(Picture& picture, std::int64_t sequence, std::int64_t ordinal, const QString& path,
                std::size_t charge);
    void commit_ready(std::unique_lock<std::mutex>& lock);
    void release(std::size_t charge);

    const Limits limits_;
    const PhotoEncoding encoding_;
    QThreadPool workers_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::int64_t, Encoded> ready_;  // encoded, by the order they were handed over
    std::int64_t handed_over_ = 0;
    std::int64_t next_ = 0;  // the next photo to commit
    bool committing_ = false;
    int in_flight_ = 0;
    std::size_t bytes_in_flight_ = 0;
    std::size_t peak_bytes_ = 0;
    std::optional<Failure> failure_;
    std::atomic<std::int64_t> written_{0};
};

}  // namespace frame_export
