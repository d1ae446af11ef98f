#pragma once

#include "export_run.h"
#include "frame_source.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace frame_export {

// One export over several videos: the same fields for each, the photos of
// each in a folder of its own.
struct Batch {
    QStringList videos;
    ExportRequest form;  // every field but the video; out_path is the output folder
    OutputFolder output = OutputFolder::must_exist;
};

// Where the photos of one of the batch's videos go: the output folder itself
// for one video, or where the name holds {video}; "<output folder>/<file
// name>" for several.
QString video_folder(const Batch& batch, const QString& video);

// Why a batch is refused before anything is written.
struct BatchRefusal {
    enum Reason {
        request,
        same_name,
        folder_is_video,
        same_photo_names,  // with {video}: photos of two videos may share a name
        reserved_name,     // with {video}: a photo would be named as a Windows device
    };
    Reason reason = request;
    ExportStatus status = ExportStatus::completed;  // a field of the form
    QString video;
    QString other;  // the earlier video of the same name
    QString folder;
};

// The checks of the whole batch: the form's fields, then each video's folder.
// nullopt when it may run.
std::optional<BatchRefusal> check_batch(const Batch& batch);

// The notice of a refusal.
QString refusal_text(const BatchRefusal& refusal);

struct VideoResult {
    qsizetype index = 0;
    QString video;
    QString folder;
    ExportOutcome outcome;
    std::chrono::steady_clock::duration spent{};
};

// Runs each video in turn, making its folder first where there are several
// (and the output folder, where the batch makes it), and calls `done` on
// this thread as each ends. Once `monitor.stop` is set the video in hand
// stops after its frame and no further video starts.
BatchSummary run_batch(const Batch& batch, RunMonitor& monitor,
                       const std::function<void(const VideoResult&)>& done = {},
                       const SourceOpener& open = open_video);

// The rounded rate of each video, as "读帧" reads it, until `each` returns
// false.
void probe_each(const QStringList& videos,
                const std::function<bool(const QString&, std::optional<std::int64_t>)>& each,
                const SourceOpener& open = open_video);

}  // namespace frame_export
