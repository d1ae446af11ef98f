/*
 * Exports the videos of a batch one after another with the same form, and decides beforehand
 * whether their photos could collide. check_batch does the refusing and run_batch does not call
 * it, so a caller has to check first. While the first videos run, a second thread opens the later
 * ones to learn their lengths. Both threads report to BatchProgress, which combines those lengths
 * with the live counters of the monitor into a share done and a time left, and which a third
 * thread may read under its mutex.
 */
#include "batch.h"

#include "arithmetic.h"
#include "photos/photo_name.h"
#include "probe.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace frame_export {

namespace {

// A name that does not parse counts as one without {video}; check_batch has the form's fields read
// before it looks at folders.
bool one_folder(const Batch& batch) {
    if (batch.videos.size() == 1) return true;
    const auto name = PhotoName::parse(batch.form.name);
    return name && name->has_video();
}

// With {video} every photo goes into the output folder: the photos of any
// two videos must differ in name, letter case aside. Only videos whose
// names without numbers and times agree can share one, so only those are
// compared.
std::optional<BatchRefusal> check_names(const Batch& batch, const PhotoName& name) {
    const QString ending = extension(batch.form.encoding.format);
    QHash<QString, QStringList> alike;
    for (const QString& video : batch.videos) {
        const QString stem = video_stem(video);
        if (may_be_reserved(name, stem, ending)) {
            // The status is only a filler here: refusal_text reads it for the reason `request`
            // alone.
            return BatchRefusal{.reason = BatchRefusal::reserved_name,
                                .status = ExportStatus::completed,
                                .video = video,
                                .other = {},
                                .folder = batch.form.out_path};
        }
        // A new key gets an empty list, so the first video of a group is compared with nothing.
        QStringList& earlier = alike[shared_name_key(name, stem)];
        for (const QString& other : earlier) {
            if (may_share_names(name, video_stem(other), stem)) {
                return BatchRefusal{.reason = BatchRefusal::same_photo_names,
                                    .status = ExportStatus::completed,
                                    .video = video,
                                    .other = other,
                                    .folder = batch.form.out_path};
            }
        }
        earlier << video;
    }
    return std::nullopt;
}

}  // namespace

// The file name keeps its ending, so clip.mp4 and clip.avi get folders of their own under the
// output folder. The single-folder case returns out_path unchanged, which run_batch relies on when
// it compares the two.
QString video_folder(const Batch& batch, const QString& video) {
    if (one_folder(batch)) return batch.form.out_path;
    return QDir::toNativeSeparators(batch.form.out_path + u'/' + QFileInfo(video).fileName());
}

// The form comes first, because its parsed name decides which collisions are possible: of photo
// names in one shared folder, or of the folders themselves. The first problem found is the one
// returned.
std::optional<BatchRefusal> check_batch(const Batch& batch) {
    const auto read = read_request(batch.form, batch.output);
    if (const auto* refused = std::get_if<ExportStatus>(&read)) {
        BatchRefusal refusal;
        refusal.status = *refused;
        refusal.folder = batch.form.out_path;
        return refusal;
    }
    if (const PhotoName& name = std::get<CheckedRequest>(read).name; name.has_video()) {
        if (const auto refusal = check_names(batch, name)) return refusal;
        // The output folder is a video's own: it cannot be made.
        for (const QString& video : batch.videos) {
            if (const QFileInfo file(video);
                file.exists() && QFileInfo(batch.form.out_path) == file) {
                return BatchRefusal{.reason = BatchRefusal::folder_is_video,
                                    .status = ExportStatus::completed,
                                    .video = video,
                                    .other = {},
                                    .folder = batch.form.out_path};
            }
        }
        return std::nullopt;
    }
    // A single video has no other to share a folder name with.
    if (batch.videos.size() < 2) return std::nullopt;
    // Two videos of one name would write into one folder, their numbers
    // colliding; letter case aside, as on Windows' and many USB disks.
    QHash<QString, QStringList> seen;
    for (const QString& video : batch.videos) {
        const QString folder = video_folder(batch, video);
        const QString file_name = QFileInfo(video).fileName();
        // The key only narrows the search; same_file_name decides whether two names of one group
        // really clash.
        QStringList& alike = seen[file_name_key(file_name)];
        for (const QString& earlier : alike) {
            if (same_file_name(QFileInfo(earlier).fileName(), file_name)) {
                return BatchRefusal{.reason = BatchRefusal::same_name,
                                    .status = ExportStatus::completed,
                                    .video = video,
                                    .other = earlier,
                                    .folder = folder};
            }
        }
        alike << video;
        // The output folder is the videos' own: the folder cannot be made.
        // (Two paths of which neither exists compare equal.)
        if (const QFileInfo file(video); file.exists() && QFileInfo(folder) == file) {
            return BatchRefusal{.reason = BatchRefusal::folder_is_video,
                                .status = ExportStatus::completed,
                                .video = video,
                                .other = {},
                                .folder = folder};
        }
    }
    return std::nullopt;
}

QString refusal_text(const BatchRefusal& refusal) {
    switch (refusal.reason) {
        // A refused field is worded by notice_text, as an ended video's outcome is, so an outcome
        // is filled with the two values at hand.
        case BatchRefusal::request: {
            ExportOutcome outcome;
            outcome.status = refusal.status;
            outcome.failed_path = refusal.folder;
            return notice_text(outcome);
        }
        case BatchRefusal::same_name:
            return same_name_text(refusal.folder, refusal.other, refusal.video);
        case BatchRefusal::folder_is_video:
            return folder_is_video_text(refusal.video);
        case BatchRefusal::same_photo_names:
            return same_photo_names_text(refusal.folder, refusal.other, refusal.video);
        case BatchRefusal::reserved_name:
            return reserved_name_text(refusal.video);
    }
    return {};
}

BatchProgress::BatchProgress(qsizetype videos, Now now) : now_(std::move(now)) {
    begin(videos);
}

// Called by the constructor, so that status() works at once, and again by run_batch, which
// restarts the clock and clears all results.
void BatchProgress::begin(qsizetype videos) {
    const std::lock_guard lock(mutex_);
    start_ = now_();
    videos_.assign(static_cast<std::size_t>(videos), Video{});
    finished_ = 0;
    // With fewer than two videos no measuring thread runs, so nothing would set this later.
    all_measured_ = videos < 2;
}

void BatchProgress::measured(qsizetype k, std::int64_t frames) {
    const std::lock_guard lock(mutex_);
    // May arrive when the video has already begun or ended; it does no harm then, as status()
    // prefers the run's own counts. A negative length is kept as 0, unknown.
    videos_[static_cast<std::size_t>(k)].length = std::max<std::int64_t>(frames, 0);
}

void BatchProgress::all_measured() {
    const std::lock_guard lock(mutex_);
    all_measured_ = true;
}

void BatchProgress::finished(qsizetype k, const ExportOutcome& outcome) {
    const std::lock_guard lock(mutex_);
    Video& video = videos_[static_cast<std::size_t>(k)];
    video.finished = true;
    video.frames_read = outcome.frames_read;
    video.photos = outcome.written;
    video.status = outcome.status;
    // Videos end in order, so this is both the number ended and the index of the one in hand.
    finished_ = k + 1;
}

bool BatchProgress::waiting(qsizetype k) const {
    const std::lock_guard lock(mutex_);
    return k > finished_;
}

// Works in two passes: the first adds up the photos and finds the mean length of the videos with a
// known one, the second weighs all videos with that mean filling the gaps. Say one video ended
// after 1000 frames, the next has read 1500 of 3000 and a third is unknown. The mean is 2000, the
// total 6000 and 2500 are done; after 50 s, 50 * 3500 / 2500 leaves 70 s.
BatchStatus BatchProgress::status(const RunMonitor& monitor) const {
    using namespace std::chrono_literals;
    // The estimate waits this long: the first frames of a batch, its first
    // video still opening, tell little of its pace.
    constexpr auto settle = 2s;

    const auto now = now_();
    const std::lock_guard lock(mutex_);
    BatchStatus status;
    status.videos = static_cast<qsizetype>(videos_.size());
    status.lengths_read = all_measured_;
    // The monitor follows the video in hand only once the batch has moved
    // the monitor on to it.
    const qsizetype current = finished_;
    // Between finished() and the monitor's move, its counters still hold the video just ended;
    // without this test its photos would be counted twice.
    const bool in_hand = current < status.videos && monitor.video == current;
    const std::int64_t read = in_hand ? monitor.frames_read.load(std::memory_order_relaxed) : 0;
    const std::int64_t to_read = in_hand && monitor.started ? monitor.frames_to_read.load() : 0;
    if (in_hand) status.photos = monitor.written.load(std::memory_order_relaxed);

    double known = 0;
    qsizetype measured = 0;
    const auto count = [&](std::int64_t frames) {
        // Unknown lengths stay out of the mean instead of pulling it down.
        if (frames <= 0) return;
        known += static_cast<double>(frames);
        ++measured;
    };
    for (qsizetype k = 0; k < status.videos; ++k) {
        const Video& video = videos_[static_cast<std::size_t>(k)];
        if (video.finished) {
            status.photos += video.photos;
            if (video.status == ExportStatus::completed) ++status.completed;
            // A cancelled video counts as neither completed nor failed, as in the batch's summary.
            if (video.status != ExportStatus::completed &&
                video.status != ExportStatus::cancelled) {
                ++status.failed;
            }
            count(video.frames_read);
        } else if (k == current && to_read > 0) {
            count(std::max(to_read, read));
        } else {
            count(video.length);
        }
    }

    double total = 0;
    double done = 0;
    if (measured == 0) {
        // Nothing says how long: each video weighs one.
        total = static_cast<double>(status.videos);
        done = static_cast<double>(current);
    } else {
        const double mean = known / static_cast<double>(measured);
        for (qsizetype k = 0; k < status.videos; ++k) {
            const Video& video = videos_[static_cast<std::size_t>(k)];
            // An ended video weighs what it really read, whatever length it had reported; one that
            // failed before its first frame weighs nothing.
            if (video.finished) {
                total += static_cast<double>(video.frames_read);
                done += static_cast<double>(video.frames_read);
                continue;
            }
            // The run's own frame count, once known, replaces the length measured earlier. The
            // weight is then raised to the frames read if those are more, so that the work done
            // cannot exceed the total.
            double weight = video.length > 0 ? static_cast<double>(video.length) : mean;
            if (k == current) {
                if (to_read > 0) weight = static_cast<double>(to_read);
                weight = std::max(weight, static_cast<double>(read));
                done += static_cast<double>(read);
            }
            total += weight;
        }
    }
    status.done = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0;

    const auto elapsed = now - start_;
    // `done` above 0 also keeps the division below from dividing by zero. After the last video
    // there is nothing left to estimate.
    if (all_measured_ && done > 0 && elapsed >= settle && current < status.videos) {
        const double seconds =
            std::chrono::duration<double>(elapsed).count() * (total - done) / done;
        // The bound keeps the rounding well within its integer range; a larger estimate is left
        // out.
        if (seconds < 1e12) status.remaining = std::chrono::seconds(std::llround(seconds));
    }
    return status;
}

QString remaining_text(std::chrono::seconds remaining) {
    // A negative time shows as zero. 2467 s give 0:41:07, and 90000 s give 25:00:00.
    const std::int64_t s = std::max<std::int64_t>(remaining.count(), 0);
    return QStringLiteral("预计还需 %1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString batch_progress_text(const BatchStatus& status) {
    // Grouped by thousands, as a long batch's photos soon are.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QString text = QStringLiteral("共 %1 个视频，已完成 %2 个")
                       .arg(chinese.toString(static_cast<qint64>(status.videos)),
                            chinese.toString(static_cast<qint64>(status.completed)));
    if (status.failed > 0) {
        text += QStringLiteral("，失败 %1 个")
                    .arg(chinese.toString(static_cast<qint64>(status.failed)));
    }
    text +=
        QStringLiteral("，已导出 %1 张").arg(chinese.toString(static_cast<qint64>(status.photos)));
    if (status.remaining) text += u'，' + remaining_text(*status.remaining);
    return text;
}

std::int64_t planned_frames(const ExportRequest& form, const FrameSource& source) {
    const double reported = source.frame_count();
    // Written as a negation so that NaN is refused too. The upper bound lies just under the
    // largest 64-bit integer, which keeps the cast defined.
    if (!(reported >= 1 && reported < 9e18)) return 0;
    auto frames = static_cast<std::int64_t>(reported);
    if (!form.is_all_frame) {
        // The run stops at the range's end.
        const auto rate = round_rate(source.rate());
        const auto end = t2s(form.end_time);
        if (rate && *rate > 0 && end) {
            // Ordinals start at 0, so a last ordinal of 250 means 251 frames. Only the end
            // shortens the count; the range's start is not deducted. Where the rate or the time
            // cannot be read, or the end lies past the video, the full length stands.
            if (const auto last = end_frame(*end, *rate); last && *last >= 0 && *last < frames) {
                frames = *last + 1;
            }
        }
    }
    return frames;
}

BatchSummary run_batch(const Batch& batch, RunMonitor& monitor,
                       const std::function<void(const VideoResult&)>& done,
                       const SourceOpener& open, BatchProgress* progress) {
    using Clock = std::chrono::steady_clock;
    const auto batch_start = Clock::now();
    BatchSummary summary;
    summary.videos = batch.videos.size();
    // Has to come before the measuring thread starts, since measured() writes into the list that
    // begin() sizes.
    if (progress) progress->begin(batch.videos.size());
    // The lengths of the videos after the first, read while the first runs,
    // so that it starts at once; a video in hand already is measured by its run.
    std::atomic<bool> over{false};
    std::thread measuring;
    if (progress && batch.videos.size() > 1) {
        measuring = std::thread([&] {
            for (qsizetype k = 1; k < batch.videos.size(); ++k) {
                // Looked at between videos, so an open under way is finished first. Leaving here
                // skips all_measured(), and with it any estimate of the time left.
                if (over || monitor.stop) return;
                if (!progress->waiting(k)) continue;
                const std::unique_ptr<FrameSource> source = open(batch.videos[k]);
                // A video that does not open is reported as 0, unknown, and weighs as the average;
                // its failure is left for its own run to report.
                progress->measured(
                    k, source && source->is_opened() ? planned_frames(batch.form, *source) : 0);
            }
            progress->all_measured();
        });
    }
    // Where a folder cannot be made, the run's own check says so.
    if (batch.output == OutputFolder::made_if_missing) QDir().mkpath(batch.form.out_path);
    for (qsizetype k = 0; k < batch.videos.size() && !monitor.stop; ++k) {
        VideoResult result{.index = k, .video = batch.videos[k], .folder = {}, .outcome = {}};
        result.folder = video_folder(batch, result.video);
        if (result.folder != batch.form.out_path) QDir().mkpath(result.folder);
        // A fresh copy for each video, as the batch's form holds neither the video nor its folder.
        ExportRequest request = batch.form;
        request.video_path = result.video;
        request.out_path = result.folder;

        // The counters are cleared before monitor.video moves on: status() trusts them once the
        // index matches, and in the other order could take the last video's counts for this one's.
        monitor.started = false;
        monitor.frames_to_read = 0;
        monitor.frames_read = 0;
        monitor.written = 0;
        monitor.video = static_cast<int>(k);
        const auto video_start = Clock::now();
        result.outcome = video_capture(request, open, &monitor);
        result.spent = Clock::now() - video_start;

        summary.chosen += result.outcome.chosen;
        summary.photos += result.outcome.written;
        summary.damaged_frames += result.outcome.damaged_frames;
        summary.similar_frames += result.outcome.similar_frames;
        // Cancelled videos enter neither count. As summary.videos is the size of the whole batch,
        // a caller can tell a stopped run by completed + failed falling short of it.
        if (result.outcome.status == ExportStatus::completed) {
            ++summary.completed;
        } else if (result.outcome.status != ExportStatus::cancelled) {
            ++summary.failed;
        }
        // Before `done`, so that a status read inside the callback already includes this video.
        if (progress) progress->finished(k, result.outcome);
        if (done) done(result);
    }
    // Set before the join, so that the measuring thread gives up after the open it is in instead
    // of going through the remaining videos. The elapsed time below includes this wait.
    over = true;
    if (measuring.joinable()) measuring.join();
    summary.elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - batch_start);
    return summary;
}

void probe_each(const QStringList& videos,
                const std::function<bool(const QString&, std::optional<std::int64_t>)>& each,
                const SourceOpener& open) {
    for (const QString& video : videos) {
        // A video whose rate cannot be read is passed on as nullopt and does not end the loop;
        // only `each` does.
        if (!each(video, probe_rate(video, open))) return;
    }
}

}  // namespace frame_export
