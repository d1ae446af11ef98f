#include "batch.h"

#include "photo_name.h"
#include "probe.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace frame_export {

namespace {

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
            return BatchRefusal{.reason = BatchRefusal::reserved_name,
                                .status = ExportStatus::completed,
                                .video = video,
                                .other = {},
                                .folder = batch.form.out_path};
        }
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

QString video_folder(const Batch& batch, const QString& video) {
    if (one_folder(batch)) return batch.form.out_path;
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
    if (const auto name = PhotoName::parse(batch.form.name); name->has_video()) {
        if (const auto refusal = check_names(batch, *name)) return refusal;
        // The output folder is a video's own: it cannot be made.
        for (const QString& video : batch.videos) {
            if (const QFileInfo file(video);
                file.exists() && QFileInfo(batch.form.out_path) == file) {
                return BatchRefusal{.reason = BatchRefusal::folder_is_video,
                                    .status = status,
                                    .video = video,
                                    .other = {},
                                    .folder = batch.form.out_path};
            }
        }
        return std::nullopt;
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
        case BatchRefusal::same_photo_names:
            return same_photo_names_text(refusal.folder, refusal.other, refusal.video);
        case BatchRefusal::reserved_name:
            return reserved_name_text(refusal.video);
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
        if (result.folder != batch.form.out_path) QDir().mkpath(result.folder);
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
