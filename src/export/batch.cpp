#include "batch.h"

#include "probe.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace frame_export {

QString video_folder(const Batch& batch, const QString& video) {
    if (batch.videos.size() == 1) return batch.form.out_path;
    return QDir::toNativeSeparators(batch.form.out_path + u'/' + QFileInfo(video).fileName());
}

std::optional<BatchRefusal> check_batch(const Batch& batch) {
    const ExportStatus status = check_request(batch.form, batch.output);
    if (status != ExportStatus::completed) {
        BatchRefusal refusal;
        refusal.status = status;
        refusal.folder = batch.form.out_path;
        return refusal;
    }
    if (batch.videos.size() < 2) return std::nullopt;
    // Two videos of one name would write into one folder, their numbers
    // colliding; letter case aside, as on Windows' and many USB disks.
    QHash<QString, QString> seen;
    for (const QString& video : batch.videos) {
        const QString folder = video_folder(batch, video);
        const QString key = QFileInfo(video).fileName().toCaseFolded();
        if (const auto earlier = seen.constFind(key); earlier != seen.cend()) {
            return BatchRefusal{.reason = BatchRefusal::same_name,
                                .status = status,
                                .video = video,
                                .other = *earlier,
                                .folder = folder};
        }
        seen.insert(key, video);
        // The output folder is the videos' own: the folder cannot be made.
        // (Two paths of which neither exists compare equal.)
        if (const QFileInfo file(video); file.exists() && QFileInfo(folder) == file) {
            return BatchRefusal{.reason = BatchRefusal::folder_is_video,
                                .status = status,
                                .video = video,
                                .other = {},
                                .folder = folder};
        }
    }
    return std::nullopt;
}

QString refusal_text(const BatchRefusal& refusal) {
    switch (refusal.reason) {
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
    }
    return {};
}

BatchSummary run_batch(const Batch& batch, RunMonitor& monitor,
                       const std::function<void(const VideoResult&)>& done,
                       const SourceOpener& open) {
    using Clock = std::chrono::steady_clock;
    const auto batch_start = Clock::now();
    BatchSummary summary;
    summary.videos = batch.videos.size();
    // Where a folder cannot be made, the run's own check says so.
    if (batch.output == OutputFolder::made_if_missing) QDir().mkpath(batch.form.out_path);
    for (qsizetype k = 0; k < batch.videos.size() && !monitor.stop; ++k) {
        VideoResult result{.index = k, .video = batch.videos[k], .folder = {}, .outcome = {}};
        result.folder = video_folder(batch, result.video);
        if (batch.videos.size() > 1) QDir().mkpath(result.folder);
        ExportRequest request = batch.form;
        request.video_path = result.video;
        request.out_path = result.folder;

        monitor.started = false;
        monitor.frames_to_read = 0;
        monitor.frames_read = 0;
        monitor.written = 0;
        monitor.video = static_cast<int>(k);
        const auto video_start = Clock::now();
        result.outcome = video_capture(request, open, &monitor);
        result.spent = Clock::now() - video_start;

        summary.photos += result.outcome.written;
        if (result.outcome.status == ExportStatus::completed) {
            ++summary.completed;
        } else if (result.outcome.status != ExportStatus::cancelled) {
            ++summary.failed;
        }
        if (done) done(result);
    }
    summary.elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - batch_start);
    return summary;
}

void probe_each(const QStringList& videos,
                const std::function<bool(const QString&, std::optional<std::int64_t>)>& each,
                const SourceOpener& open) {
    for (const QString& video : videos) {
        if (!each(video, probe_rate(video, open))) return;
    }
}

}  // namespace frame_export
