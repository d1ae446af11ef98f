/*
 * Encodes frames on a thread pool and writes the results in hand-over order. add() blocks until
 * the frame fits the limits, gives it a sequence number and queues encode(); a worker that finds
 * nobody committing then writes the run of finished photos starting at next_. One mutex guards the
 * counters, the map and the failure, and is let go during encoding and disk writes. The first
 * failure stops all later writes, and release() wakes add() and finish() as photos leave.
 */
#include "photos/photo_writer.h"

#include "photos/photo_file.h"

#include <QThread>

#include <algorithm>

namespace frame_export {

PhotoWriter::Limits PhotoWriter::default_limits() {
    // 128 MiB holds 21 frames of 1080p, 5 of 4K, and lets one 8K frame in.
    return {2 * std::max(1, QThread::idealThreadCount()), std::size_t{128} << 20};
}

PhotoWriter::PhotoWriter(Limits limits, PhotoEncoding encoding)
    : limits_(limits), encoding_(encoding) {
    workers_.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

PhotoWriter::~PhotoWriter() {
    finish();
}

bool PhotoWriter::add(Image frame, std::int64_t ordinal, const QString& path) {
    return add(std::make_unique<ReadyPicture>(std::move(frame)), ordinal, path);
}

bool PhotoWriter::add(std::unique_ptr<Picture> picture, std::int64_t ordinal, const QString& path) {
    const std::size_t charge = picture->bytes();
    std::int64_t sequence = 0;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            // With nothing in flight a photo of any size is let in, or one larger than
            // limits_.bytes would wait for ever. Otherwise, at a limit of 128 MiB with 100 in
            // flight, 30 more must wait.
            const bool fits = in_flight_ == 0 || (in_flight_ < limits_.photos &&
                                                  bytes_in_flight_ + charge <= limits_.bytes);
            return fits || failure_;
        });
        if (failure_) return false;
        ++in_flight_;
        bytes_in_flight_ += charge;
        peak_bytes_ = std::max(peak_bytes_, bytes_in_flight_);
        // Numbered under the same lock that admits it, so the numbers have no gaps; commit_ready()
        // would stop at a gap for good.
        sequence = handed_over_++;
    }
    // QThreadPool takes a copyable function: the picture goes in shared.
    workers_.start([this, picture = std::shared_ptr<Picture>(std::move(picture)), sequence, ordinal,
                    path, charge] { encode(*picture, sequence, ordinal, path, charge); });
    return true;
}

void PhotoWriter::encode(Picture& picture, std::int64_t sequence, std::int64_t ordinal,
                         const QString& path, std::size_t charge) {
    std::optional<std::vector<unsigned char>> bytes;
    {
        Image frame;
        if (picture.to_bgr(frame)) bytes = encode_photo(frame, encoding_);
        picture.recycle(frame);
    }
    Encoded photo{std::move(bytes), ordinal, path, charge};
    std::unique_lock lock(mutex_);
    if (failure_) {
        release(charge);
        return;
    }
    // If sequence 2 is encoded before 1, it stays here until 1 arrives, and one worker then writes
    // both.
    ready_.emplace(sequence, std::move(photo));
    // One worker at a time writes; the others leave their photos for it.
    if (!committing_) commit_ready(lock);
}

// Writes the ready photos that come next in order, with the lock released
// during each write.
void PhotoWriter::commit_ready(std::unique_lock<std::mutex>& lock) {
    committing_ = true;
    for (auto next = ready_.find(next_); next != ready_.end() && !failure_;
         next = ready_.find(next_)) {
        Encoded photo = std::move(next->second);
        ready_.erase(next);
        lock.unlock();
        const bool written = photo.bytes && write_photo(*photo.bytes, photo.path);
        lock.lock();
        if (written) {
            written_.fetch_add(1, std::memory_order_relaxed);
        } else {
            failure_ = Failure{!photo.bytes, photo.frame, photo.path};
        }
        ++next_;
        release(photo.charge);
    }
    if (failure_) {
        // Photos after the failed one are dropped, never written.
        for (const auto& [sequence, photo] : ready_) release(photo.charge);
        ready_.clear();
    }
    committing_ = false;
}

void PhotoWriter::release(std::size_t charge) {
    // Needs mutex_ held. Wakes all waiters, since add() and finish() wait on one variable for
    // different conditions.
    --in_flight_;
    bytes_in_flight_ -= charge;
    changed_.notify_all();
}

void PhotoWriter::finish() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return in_flight_ == 0; });
    }
    // The count reaches zero while the last worker is still inside encode(), and the members must
    // outlive it.
    workers_.waitForDone();
}

std::optional<PhotoWriter::Failure> PhotoWriter::failure() const {
    const std::lock_guard lock(mutex_);
    return failure_;
}

std::size_t PhotoWriter::peak_bytes() const {
    const std::lock_guard lock(mutex_);
    return peak_bytes_;
}

}  // namespace frame_export
