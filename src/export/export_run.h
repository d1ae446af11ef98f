#pragma once

#include "photos/photo_encoding.h"
#include "photos/photo_name.h"
#include "video/frame_source.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace frame_export {

// What the form holds when "导出照片" is pressed, as typed.
struct ExportRequest {
    QString video_path;
    QString out_path;
    bool is_all_frame = false;
    QString interval;
    QString start_time;
    QString end_time;
    // The command line's choices; the window's photos are numbered JPEGs at
    // the default quality, 95.
    PhotoEncoding encoding = {};
    QString name = QStringLiteral("{n}");  // a PhotoName pattern
    // The window's photos are at the frames' display shape.
    PhotoSize size = {};
    // The command line's --every-seconds as typed: a photo every so many
    // seconds of the frames' own times, in place of every interval-th
    // frame. None for the window.
    std::optional<QString> every_seconds = std::nullopt;
    // The command line's --keyframes: only the frames the decoder marks key.
    bool keyframes = false;
    // The command line's --scenes threshold as typed: a photo at the first
    // frame of the range and at each frame whose scene score reaches it.
    // None for the window.
    std::optional<QString> scenes = std::nullopt;
    // The command line's --skip-similar: a frame chosen is not written where
    // it is near-identical to the last photo written.
    bool skip_similar = false;
};

enum class ExportStatus {
    completed,
    bad_interval,
    zero_interval,
    no_folder,       // the output folder field is empty
    missing_folder,  // it names no folder
    bad_path,        // the video does not open, or its first frame does not read
    bad_start,
    bad_end,
    no_rate,
    write_failed,
    encode_failed,
    cancelled,
    bad_name,                 // a name pattern that cannot be used
    bad_quality,              // out of range, or given for PNG
    bad_seconds,              // every_seconds is no positive decimal
    seconds_with_interval,    // every_seconds with an interval other than 1
    keyframes_with_interval,  // keyframes with an interval other than 1
    keyframes_with_seconds,   // keyframes with every_seconds
    keyframes_with_scenes,    // keyframes with scenes
    bad_scenes,               // the scenes' threshold is no number from 0 to 100
    scenes_with_interval,     // scenes with an interval other than 1
    scenes_with_seconds,      // scenes with every_seconds
};

struct ExportOutcome {
    ExportStatus status = ExportStatus::completed;
    std::int64_t written = 0;  // files written by this run
    // Frames chosen for a photo: the photos written, the damaged frames
    // and the similar ones skipped, and any photos in flight when the run
    // failed.
    std::int64_t chosen = 0;
    // Frames chosen for a photo that the decoder refused: skipped, their
    // names left out.
    std::int64_t damaged_frames = 0;
    // Frames chosen that were near-identical to the last photo written:
    // skipped, with no number of their own.
    std::int64_t similar_frames = 0;
    std::int64_t frames_read = 0;   // ordinal of the last frame read
    QString failed_path;            // the file that could not be written, or the missing folder
    std::int64_t failed_frame = 0;  // the frame whose photo failed
    std::chrono::microseconds elapsed{0};
    ReadPath read_path = ReadPath::from_start;
    Refusal refusal = Refusal::none;  // why a late range took no jump
};

// Shared between a run and whoever watches it from another thread.
struct RunMonitor {
    std::atomic<bool> started{false};             // the checks passed; frames are being read
    std::atomic<std::int64_t> frames_to_read{0};  // where the run will stop; 0 when unknown
    std::atomic<std::int64_t> frames_read{0};
    std::atomic<std::int64_t> written{0};
    std::atomic<bool> locating{false};  // the packets are being read to find the range
    std::atomic<bool> stop{false};      // honoured once the frame in hand is done
    std::atomic<int> video{0};          // which of a batch's videos is in hand, from 0
};

// Whether the output folder must exist already or is made by the caller.
enum class OutputFolder { must_exist, made_if_missing };

// A request's fields read once, as a run takes them; read_request makes it
// only of a request whose every field passed.
struct CheckedRequest {
    QString video_path;
    QString out_path;
    bool all = false;
    std::int64_t interval = 1;  // not 0
    std::int64_t every_ns = 0;  // the slots' step; 0 where the interval chooses
    bool keyframes = false;
    // The scene score, in thousandths, that starts a scene; -1 where the
    // interval chooses.
    std::int64_t scene_threshold = -1;
    bool skip_similar = false;
    std::int64_t start_seconds = 0;
    std::int64_t end_seconds = 0;
    PhotoName name;
    PhotoEncoding encoding = {};
    PhotoSize size = {};
};

// The checks of a request's own fields, which need no video: the interval,
// the seconds and whether the interval goes with them, the scenes'
// threshold and whether the interval and the seconds go with it, the output folder,
// the photos' name and quality, the start and end times, an interval of 0,
// in that order. The request read, or the first that
// fails.
std::variant<CheckedRequest, ExportStatus> read_request(
    const ExportRequest& request, OutputFolder folder = OutputFolder::must_exist);

// read_request's first failure, or completed.
ExportStatus check_request(const ExportRequest& request,
                           OutputFolder folder = OutputFolder::must_exist);

// Reads the video from its first frame, or for a late range from a keyframe
// shortly before it where that gives the same frames, and writes every
// selected frame as "<out_path>/<name>.<jpg|png>", the name by default its
// number. Nothing here touches a widget.
ExportOutcome video_capture(const ExportRequest& request, const SourceOpener& open = open_video,
                            RunMonitor* monitor = nullptr);

// The one line the window shows for an outcome.
QString notice_text(const ExportOutcome& outcome);
// "有 3 帧损坏，已跳过": frames skipped as damaged.
QString damaged_text(std::int64_t frames);
// "有 3 帧与上一张照片相似，已跳过": frames skipped as similar.
QString similar_text(std::int64_t frames);
// The window's notice when a video's run ends: its line, and the damaged
// frames skipped, if any, on a second.
QString final_notice_text(const ExportOutcome& outcome);

// What several videos came to.
struct BatchSummary {
    qsizetype videos = 0;
    qsizetype completed = 0;
    qsizetype failed = 0;  // the rest were cancelled or never started
    std::int64_t chosen = 0;
    std::int64_t photos = 0;
    std::int64_t damaged_frames = 0;
    std::int64_t similar_frames = 0;
    std::chrono::microseconds elapsed{0};
};

// Texts both the window and the command line show. The command line's
// summary says the frames chosen too.
QString summary_text(const BatchSummary& summary, bool with_chosen = false);
QString failed_video_text(const QString& video, const QString& notice);
QString unreadable_rate_text();
QString opening_text();
QString locating_text();
QString progress_text(std::int64_t frames_read, std::int64_t written);
QString same_name_text(const QString& folder, const QString& first, const QString& second);
QString folder_is_video_text(const QString& video);
QString same_photo_names_text(const QString& folder, const QString& first, const QString& second);
QString reserved_name_text(const QString& video);

}  // namespace frame_export
