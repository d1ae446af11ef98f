#include "export_run.h"

#include "arithmetic.h"
#include "frame_reader.h"
#include "photos/photo_file.h"
#include "photos/photo_name.h"
#include "photos/photo_writer.h"
#include "time_slots.h"
#include "video/scene_scores.h"
#include "video/similar_frames.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <optional>

namespace frame_export {

namespace {

ExportOutcome stopped(ExportStatus status) {
    ExportOutcome outcome;
    outcome.status = status;
    return outcome;
}

enum class Pick { drop, write, past_end };

// Which frames a run writes, and where it stops.
struct Selection {
    std::int64_t interval;  // not 0
    bool all;
    std::int64_t first;
    std::int64_t last;

    Pick pick(std::int64_t i) const {
        // Frames between multiples of the interval are never compared with
        // the range, so the run ends at the first multiple past its end.
        if (i % interval != 0) return Pick::drop;
        if (all || (first <= i && i <= last)) return Pick::write;
        return i > last ? Pick::past_end : Pick::drop;
    }
};

// The ordinal of the last frame a run will read, for a progress bar; 0 when
// the video does not say how long it is and the range sets no bound.
std::int64_t frames_to_read(const Selection& s, double reported_frames) {
    std::int64_t bound = 0;
    if (!s.all) {
        // The first multiple of the interval past the last frame of the range.
        const std::uint64_t step = s.interval < 0 ? 0 - static_cast<std::uint64_t>(s.interval)
                                                  : static_cast<std::uint64_t>(s.interval);
        const std::uint64_t past = s.last < 0 ? 1 : static_cast<std::uint64_t>(s.last) / step + 1;
        constexpr auto max64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (past <= max64 / step) bound = static_cast<std::int64_t>(past * step);
    }
    if (reported_frames >= 1 && reported_frames < 9e18) {
        const auto frames = static_cast<std::int64_t>(reported_frames);
        bound = bound == 0 ? frames : std::min(bound, frames);
    }
    return bound;
}

// The fields a run reads before it opens the video: the interval (whose 0 is
// refused last), the output folder, the name and the quality.
std::variant<CheckedRequest, ExportStatus> read_fields(const ExportRequest& request,
                                                       OutputFolder folder) {
    using enum ExportStatus;
    const auto interval = parse_whole(request.interval);
    if (!interval) return bad_interval;
    std::int64_t every_ns = 0;
    if (request.every_seconds) {
        const auto ns = parse_decimal(*request.every_seconds, 9);
        if (!ns || *ns <= 0) return bad_seconds;
        // The slots choose among every frame of the range.
        if (*interval != 1) return seconds_with_interval;
        every_ns = *ns;
    }
    // Keyframes are chosen among every frame, and by no other rule.
    if (request.keyframes) {
        if (*interval != 1) return keyframes_with_interval;
        if (request.every_seconds) return keyframes_with_seconds;
        if (request.scenes) return keyframes_with_scenes;
    }
    std::int64_t scene_threshold = -1;
    if (request.scenes) {
        // Thousandths: scdet writes its scores to three decimals.
        const auto threshold = parse_decimal(*request.scenes, 3);
        if (!threshold || *threshold < 0 || *threshold > 100'000) return bad_scenes;
        // The scores are of every frame of the range, each against the one before.
        if (*interval != 1) return scenes_with_interval;
        if (request.every_seconds) return scenes_with_seconds;
        scene_threshold = *threshold;
    }
    // An empty field would otherwise name the root of the drive, and a
    // missing folder would fail only at the first selected frame.
    if (request.out_path.isEmpty()) return no_folder;
    if (folder == OutputFolder::must_exist && !QFileInfo(request.out_path).isDir()) {
        return missing_folder;
    }
    auto name = PhotoName::parse(request.name);
    if (!name) return bad_name;
    const int quality = request.encoding.quality;
    if (quality < 0 || quality > 100 ||
        (quality != 0 && request.encoding.format != PhotoFormat::jpeg)) {
        return bad_quality;
    }
    return CheckedRequest{.video_path = request.video_path,
                          .out_path = request.out_path,
                          .all = request.is_all_frame,
                          .interval = *interval,
                          .every_ns = every_ns,
                          .keyframes = request.keyframes,
                          .scene_threshold = scene_threshold,
                          .skip_similar = request.skip_similar,
                          .start_seconds = 0,
                          .end_seconds = 0,
                          .name = std::move(*name),
                          .encoding = request.encoding,
                          .size = request.size};
}

// The start and end times, which a run reads once the video has opened.
ExportStatus read_times(const ExportRequest& request, CheckedRequest& checked) {
    const auto start_seconds = t2s(request.start_time);
    if (!start_seconds) return ExportStatus::bad_start;
    const auto end_seconds = t2s(request.end_time);
    if (!end_seconds) return ExportStatus::bad_end;
    checked.start_seconds = *start_seconds;
    checked.end_seconds = *end_seconds;
    return ExportStatus::completed;
}

}  // namespace

std::variant<CheckedRequest, ExportStatus> read_request(const ExportRequest& request,
                                                        OutputFolder folder) {
    auto read = read_fields(request, folder);
    if (auto* checked = std::get_if<CheckedRequest>(&read)) {
        if (const ExportStatus times = read_times(request, *checked);
            times != ExportStatus::completed) {
            return times;
        }
        if (checked->interval == 0) return ExportStatus::zero_interval;
    }
    return read;
}

ExportStatus check_request(const ExportRequest& request, OutputFolder folder) {
    const auto read = read_request(request, folder);
    const auto* refused = std::get_if<ExportStatus>(&read);
    return refused ? *refused : ExportStatus::completed;
}

ExportOutcome video_capture(const ExportRequest& request, const SourceOpener& open,
                            RunMonitor* monitor) {
    using enum ExportStatus;
    // A wrong interval, seconds, scenes, folder, name or quality stops the run before any
    // decoding; a wrong time, or an interval of 0, once the video has
    // opened. The folder is never created.
    auto read = read_fields(request, OutputFolder::must_exist);
    if (const auto* refused = std::get_if<ExportStatus>(&read)) {
        ExportOutcome outcome = stopped(*refused);
        if (*refused == missing_folder) outcome.failed_path = request.out_path;
        return outcome;
    }
    CheckedRequest& checked = std::get<CheckedRequest>(read);
    const PhotoName& name = checked.name;
    const QString stem = video_stem(request.video_path);
    const QString ending = u'.' + extension(request.encoding.format);
    if (name.has_video() && may_be_reserved(name, stem, extension(request.encoding.format))) {
        return stopped(bad_name);
    }
    remove_stale_parts(request.out_path, PartNames(name, stem, extension(request.encoding.format)));

    // Where every frame of the video is a photo, the decoder shares the
    // cores with the photo workers. A range decodes frames before it that
    // are no photos, and there the decoder needs every core. A read again
    // from the start opens the video the same way.
    const bool every_frame = request.is_all_frame && checked.interval == 1 &&
                             checked.every_ns == 0 && !checked.keyframes &&
                             checked.scene_threshold < 0;
    const SourceOpener opener = [&open, every_frame, size = checked.size](const QString& path) {
        std::unique_ptr<FrameSource> source = open(path);
        if (source) source->set_photo_size(size);
        if (source && every_frame) source->share_cores_with_photos();
        return source;
    };

    // The first read is judged by a picture: a frame that cannot be turned
    // into one is no first frame.
    Image frame;
    std::unique_ptr<FrameSource> source = opener(request.video_path);
    // Keyframes only: the first frame comes at once, the index is read
    // meanwhile, and the keyframes come after it without a read of every frame.
    const bool first_alone = checked.keyframes && source && source->first_frame_alone();
    if (!source || !source->is_opened() || !source->grab() || !source->retrieve(frame)) {
        return stopped(bad_path);
    }

    // The times are read in both modes, as the range is.
    if (const ExportStatus times = read_times(request, checked); times != completed) {
        return stopped(times);
    }

    const auto rounded = round_rate(source->rate());
    const bool rate_known = rounded && *rounded > 0;
    if (!request.is_all_frame && !rate_known) return stopped(no_rate);
    const std::int64_t rate = rate_known ? *rounded : 0;
    const auto first = sta_frame(checked.start_seconds, rate);
    if (!first) return stopped(bad_start);
    const auto last = end_frame(checked.end_seconds, rate);
    if (!last) return stopped(bad_end);

    if (checked.interval == 0) return stopped(zero_interval);

    const Selection selection{checked.interval, checked.all, *first, *last};
    if (monitor) {
        monitor->frames_to_read = frames_to_read(selection, source->frame_count());
        monitor->started = true;
        // Cancelled while the video opened: nothing is written.
        if (monitor->stop) return stopped(cancelled);
    }

    FrameReader reader(std::move(source), opener, request.video_path,
                       monitor ? &monitor->stop : nullptr,
                       monitor ? &monitor->frames_read : nullptr);
    if (monitor) monitor->locating = checked.keyframes || !request.is_all_frame;
    if (checked.keyframes) {
        reader.plan_keyframes(request.is_all_frame ? 0 : *first, first_alone);
    } else if (!request.is_all_frame) {
        reader.plan_jump(*first, *last, rate);
    }
    if (monitor) monitor->locating = false;

    // With the range, the slots start at its first frame (its first with a
    // picture).
    std::optional<TimeSlots> by_time;
    if (checked.every_ns > 0) by_time.emplace(checked.every_ns);
    // scdet starts afresh at the range's first frame (with a picture), which
    // starts a scene whatever it scores: a late range jumped to scores as a
    // read from the start.
    std::optional<SceneScores> scenes;
    if (checked.scene_threshold >= 0) scenes.emplace();
    bool scene_begun = false;
    // mpdecimate too starts afresh in the range: it keeps the first frame
    // chosen, and compares each chosen after it with the last it kept,
    // which is the last photo written.
    std::optional<SimilarFrames> similar;
    if (checked.skip_similar) similar.emplace();

    ExportOutcome outcome;
    PhotoWriter writer(PhotoWriter::default_limits(), request.encoding);
    std::int64_t handed_over = 0;  // photos given to the writer
    const auto t1 = std::chrono::steady_clock::now();
    // The frame in hand has been grabbed; past the first, whose picture is
    // in hand already, it goes to the writer as the decoder gave it, and a
    // worker converts it to a picture and encodes it while this loop reads on.
    for (bool have_frame = true; have_frame; have_frame = reader.next()) {
        const std::int64_t i = reader.ordinal();
        Pick pick = selection.pick(i);
        if (pick == Pick::past_end) break;
        // A frame the decoder refused has no time and no score of its own:
        // the next frame that has takes its slot, or starts the scene.
        if (pick == Pick::write && (by_time || scenes) && !reader.has_picture()) {
            pick = Pick::drop;
        }
        // The frame's own time, which the reader checks against the index
        // after a jump: the same slots as a read from the start.
        if (pick == Pick::write && by_time && !by_time->choose(reader.position_ms())) {
            pick = Pick::drop;
        }
        if (pick == Pick::write && checked.keyframes && !reader.keyframe()) pick = Pick::drop;
        // Every frame of the range is scored, in order; only the scenes'
        // first frames are converted.
        if (pick == Pick::write && scenes) {
            const std::optional<std::int64_t> score = reader.scene_score(*scenes);
            const bool starts = !scene_begun || (score && *score >= checked.scene_threshold);
            scene_begun = true;
            if (!starts) pick = Pick::drop;
        }
        if (pick == Pick::write && similar && reader.similar(*similar).value_or(false)) {
            ++outcome.similar_frames;
            pick = Pick::drop;
        }
        if (pick == Pick::write) {
            std::unique_ptr<Picture> picture =
                i > 1 ? reader.picture() : std::make_unique<ReadyPicture>(std::move(frame));
            // A damaged frame keeps its number, with no photo under it: the
            // photos after it keep the names a whole video gives them.
            const std::int64_t number = (request.is_all_frame ? 0 : *first) + ++handed_over;
            if (!picture) {
                ++outcome.damaged_frames;
            } else {
                // The frame's own time: the reader checks it against the
                // index after a jump.
                const QString path =
                    request.out_path + u'/' +
                    name.format(number, stem, name.has_time() ? reader.position_ms() : 0.0, i) +
                    ending;
                if (!writer.add(std::move(picture), i, path)) break;
            }
        }
        if (monitor) {
            monitor->frames_read.store(i, std::memory_order_relaxed);
            monitor->written.store(writer.written(), std::memory_order_relaxed);
            if (monitor->stop) {
                outcome.status = cancelled;
                break;
            }
        }
    }
    outcome.chosen = handed_over + outcome.similar_frames;
    outcome.frames_read = reader.ordinal();
    // A read again from the first frame ends as any read does, unless the
    // video no longer opened or the run was stopped meanwhile.
    if (reader.ended() == FrameReader::End::video_gone) outcome.status = bad_path;
    if (reader.ended() == FrameReader::End::stopped) outcome.status = cancelled;
    outcome.read_path = reader.read_path();
    outcome.refusal = reader.refusal();
    // The photos in flight are written, in order, before the run ends.
    writer.finish();
    outcome.written = writer.written();
    if (monitor) monitor->written.store(outcome.written, std::memory_order_relaxed);
    if (const auto failure = writer.failure()) {
        outcome.status = failure->encode ? encode_failed : write_failed;
        outcome.failed_frame = failure->frame;
        outcome.failed_path = failure->path;
        return outcome;
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t1);
    return outcome;
}

QString notice_text(const ExportOutcome& outcome) {
    using enum ExportStatus;
    switch (outcome.status) {
        case completed:
            return QStringLiteral("执行完毕共耗费%1秒")
                .arg(QString::fromStdString(elapsed_text(outcome.elapsed)));
        case bad_interval:
            return QStringLiteral("间隔(帧)必须是整数！");
        case zero_interval:
            return QStringLiteral("间隔(帧)不能为0！");
        case no_folder:
            return QStringLiteral("请选择输出照片的文件夹！");
        case missing_folder:
            return QStringLiteral("找不到输出照片的文件夹：%1").arg(outcome.failed_path);
        case bad_path:
            return QStringLiteral("导出发生错误，请检查路径！");
        case bad_start:
            return QStringLiteral("起始时间格式错误，请按 时:分:秒 填写！");
        case bad_end:
            return QStringLiteral("结束时间格式错误，请按 时:分:秒 填写！");
        case no_rate:
            return QStringLiteral("无法读取视频帧率，请勾选导出所有帧！");
        case write_failed:
            return QStringLiteral("无法写入照片：%1（已导出%2张）")
                // One call: a "%1" in the folder's name stays as it is.
                .arg(outcome.failed_path, QString::number(outcome.written));
        case encode_failed:
            return QStringLiteral("无法编码第%1帧（已导出%2张）")
                .arg(outcome.failed_frame)
                .arg(outcome.written);
        case cancelled:
            return QStringLiteral("已取消导出（已导出%1张）").arg(outcome.written);
        case bad_name:
            return QStringLiteral(
                "照片名不可用：必须含有 {n} 或 {frame}，只能用 {n}、{n:06}、{frame}、"
                "{frame:06}、{video}、{time} "
                "这些字段，不能含有 / \\ .. 和 Windows 不允许的字符，"
                "也不能是 Windows 保留的设备名！");
        case bad_quality:
            return QStringLiteral("JPEG 质量必须是 1 到 100 的整数，PNG 没有质量可选！");
        case bad_seconds:
            return QStringLiteral("间隔(秒)必须是大于 0 的数，如 0.5、2、10，小数至多 9 位！");
        case seconds_with_interval:
            return QStringLiteral("每隔几秒导出一张时，间隔(帧)只能是 1！");
        case keyframes_with_interval:
            return QStringLiteral("只导出关键帧时，间隔(帧)只能是 1！");
        case keyframes_with_seconds:
            return QStringLiteral("只导出关键帧时，不能再每隔几秒导出一张！");
        case keyframes_with_scenes:
            return QStringLiteral("只导出关键帧时，不能再按场景导出！");
        case bad_scenes:
            return QStringLiteral("场景的阈值必须是 0 到 100 的数，如 10、25.5，小数至多 3 位！");
        case scenes_with_interval:
            return QStringLiteral("按场景导出时，间隔(帧)只能是 1！");
        case scenes_with_seconds:
            return QStringLiteral("按场景导出时不能再每隔几秒导出一张！");
    }
    return {};
}

QString damaged_text(std::int64_t frames) {
    return QStringLiteral("有 %1 帧损坏，已跳过").arg(frames);
}

QString similar_text(std::int64_t frames) {
    return QStringLiteral("有 %1 帧与上一张照片相似，已跳过").arg(frames);
}

QString final_notice_text(const ExportOutcome& outcome) {
    const QString text = notice_text(outcome);
    return outcome.damaged_frames > 0 ? text + u'\n' + damaged_text(outcome.damaged_frames) : text;
}

QString summary_text(const BatchSummary& summary, bool with_chosen) {
    QString text = QStringLiteral("共 %1 个视频：完成 %2 个，失败 %3 个")
                       .arg(summary.videos)
                       .arg(summary.completed)
                       .arg(summary.failed);
    const qsizetype unfinished = summary.videos - summary.completed - summary.failed;
    if (unfinished > 0) text += QStringLiteral("，未完成 %1 个").arg(unfinished);
    if (with_chosen) text += QStringLiteral("，选中 %1 帧").arg(summary.chosen);
    text += QStringLiteral("，导出照片 %1 张，共耗费%2秒")
                .arg(summary.photos)
                .arg(QString::fromStdString(elapsed_text(summary.elapsed)));
    if (summary.damaged_frames > 0) text += u'；' + damaged_text(summary.damaged_frames);
    if (summary.similar_frames > 0) text += u'；' + similar_text(summary.similar_frames);
    return text;
}

QString failed_video_text(const QString& video, const QString& notice) {
    // One call: a "%1" in the video's name stays as it is.
    return QStringLiteral("%1：%2").arg(video, notice);
}

QString unreadable_rate_text() {
    return QStringLiteral("读取错误！");
}

QString opening_text() {
    return QStringLiteral("正在打开视频……");
}

QString locating_text() {
    return QStringLiteral("正在定位……");
}

QString progress_text(std::int64_t frames_read, std::int64_t written) {
    return QStringLiteral("已读取 %1 帧，已导出 %2 张").arg(frames_read).arg(written);
}

QString same_name_text(const QString& folder, const QString& first, const QString& second) {
    return QStringLiteral("两个视频的文件名相同，照片会放进同一个文件夹“%1”：%2、%3")
        .arg(folder, first, second);
}

QString folder_is_video_text(const QString& video) {
    return QStringLiteral("视频的照片文件夹就是视频文件本身，请换一个输出文件夹：%1").arg(video);
}

QString same_photo_names_text(const QString& folder, const QString& first, const QString& second) {
    return QStringLiteral("两个视频的照片可能同名，它们都放进文件夹“%1”：%2、%3")
        .arg(folder, first, second);
}

QString reserved_name_text(const QString& video) {
    return QStringLiteral(
               "这个视频的照片名会是 Windows 保留的设备名（CON、NUL、COM1 等），"
               "请换一个照片名：%1")
        .arg(video);
}

}  // namespace frame_export
