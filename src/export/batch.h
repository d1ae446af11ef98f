#pragma once

#include "export_run.h"
#include "video/frame_source.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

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

// How far a batch has come, as its progress shows it.
struct BatchStatus {
    qsizetype videos = 0;
    qsizetype completed = 0;
    qsizetype failed = 0;
    std::int64_t photos = 0;    // the video in hand's too
    double done = 0;            // the share of the batch's work behind it, 0 to 1
    bool lengths_read = false;  // every video waiting its turn has been measured
    // Once it can be estimated: the lengths are read, the batch has run a
    // moment and some of its work is done.
    std::optional<std::chrono::seconds> remaining;
};

// The whole batch's progress and the time it has left. The work of a video
// is the frames it reads: as its run counts them while it is in hand, what
// it read once it has ended, and before its turn its length as the video
// reports it (frames, or its duration by its rate), up to the end of the
// range. A video that does not say weighs as the others that do on average;
// where none does yet, each video weighs one. run_batch tells it what
// happens; anyone may read it from another thread.
class BatchProgress {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;
    // Counts the videos, and the time, from here until run_batch begins.
    explicit BatchProgress(qsizetype videos, Now now = &std::chrono::steady_clock::now);

    // run_batch's side.
    void begin(qsizetype videos);
    void measured(qsizetype k, std::int64_t frames);  // 0 when the video does not say
    void all_measured();
    void finished(qsizetype k, const ExportOutcome& outcome);
    // Whether the video still waits for its turn and its length is wanted.
    bool waiting(qsizetype k) const;

    // `monitor` is the batch's, which follows the video in hand.
    BatchStatus status(const RunMonitor& monitor) const;

private:
    struct Video {
        std::int64_t length = 0;  // frames, 0 when unknown
        bool finished = false;
        std::int64_t frames_read = 0;
        std::int64_t photos = 0;
        ExportStatus status = ExportStatus::completed;
    };

    const Now now_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point start_;
    std::vector<Video> videos_;
    qsizetype finished_ = 0;  // the videos before the one in hand
    bool all_measured_ = false;
};

// "预计还需 H:MM:SS", the hours going on past a day.
QString remaining_text(std::chrono::seconds remaining);

// The whole batch's line, e.g. "共 40 个视频，已完成 12 个，已导出 3,512 张，
// 预计还需 0:41:07", with the failed videos where there are any.
QString batch_progress_text(const BatchStatus& status);

// The frames a run of this form reads of a video whose source is open, as
// far as it says before its turn; 0 when it does not say.
std::int64_t planned_frames(const ExportRequest& form, const FrameSource& source);

// Runs each video in turn, making its folder first where there are several
// (and the output folder, where the batch makes it), and calls `done` on
// this thread as each ends. Once `monitor.stop` is set the video in hand
// stops after its frame and no further video starts. With `progress`, the
// lengths of the videos after the first are read meanwhile on a thread of
// its own, which opens each with `open` (so `open` is called from two
// threads at once) and which the batch waits for at its end, one open at
// the most.
BatchSummary run_batch(const Batch& batch, RunMonitor& monitor,
                       const std::function<void(const VideoResult&)>& done = {},
                       const SourceOpener& open = open_video, BatchProgress* progress = nullptr);

// The rounded rate of each video, as "读帧" reads it, until `each` returns
// false.
void probe_each(const QStringList& videos,
                const std::function<bool(const QString&, std::optional<std::int64_t>)>& each,
                const SourceOpener& open = open_video);

}  // namespace frame_export
