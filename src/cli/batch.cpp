/*
 * Runs the videos of a parsed command one after another, exporting photos or printing frame rates,
 * and turns the outcomes into one status. An export works on a thread of its own while the calling
 * thread polls it, hands an interrupt over through the shared RunMonitor and redraws a progress
 * line. Once the run is over, its outcome becomes a lasting line, a JSON object if asked for, and
 * a count in the closing summary. Progress, notices and the summary go to standard error, JSON and
 * rates to standard output, so that the results can be piped.
 */
#include "batch.h"

#include "arithmetic.h"
#include "export_run.h"
#include "probe.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>

namespace cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

QString time_text(Clock::duration span) {
    return QString::fromStdString(
        frame_export::elapsed_text(std::chrono::duration_cast<std::chrono::microseconds>(span)));
}

// Columns a text takes on a terminal, where Chinese characters take two.
int columns(const QString& text) {
    // toUcs4 joins surrogate pairs, so a character beyond U+FFFF is counted once. `a.mp4` takes 5
    // columns and `照片` takes 4.
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// A name cut in the middle to at most `limit` columns.
QString shortened(const QString& name, int limit) {
    // The name is halved, and the wider half then loses its character nearest the cut until both
    // fit with the one column of the `…`. With a limit of 6, `abcdefghij` goes from `abcde` and
    // `fghij` to `abc…ij`. The limit must be at least 1, or the loop would not end.
    if (columns(name) <= limit) return name;
    QString head = name.first(name.size() / 2);
    QString tail = name.sliced(name.size() / 2);
    while (columns(head) + columns(tail) + 1 > limit) {
        if (columns(head) > columns(tail)) {
            // A surrogate pair goes as a whole, since half of one is no character.
            head.chop(head.size() > 1 && head.back().isLowSurrogate() ? 2 : 1);
        } else {
            tail.remove(0, tail.size() > 1 && tail.front().isHighSurrogate() ? 2 : 1);
        }
    }
    return head + u'…' + tail;
}

// The line of the video in hand, redrawn in place on a terminal. Kept short
// enough for an 80-column terminal, where a wrapped line could not be redrawn.
QString progress_text(const QString& place, const QString& video,
                      const frame_export::RunMonitor& monitor, Clock::duration spent) {
    QString text = place + u' ' + shortened(QFileInfo(video).fileName(), 24) + QStringLiteral("  ");
    if (!monitor.started)
        return text + QStringLiteral("正在打开视频……  ") + time_text(spent / 1s * 1s);
    if (monitor.locating) return text + QStringLiteral("正在定位……  ") + time_text(spent / 1s * 1s);
    const std::int64_t read = monitor.frames_read.load(std::memory_order_relaxed);
    const std::int64_t written = monitor.written.load(std::memory_order_relaxed);
    const std::int64_t to_read = monitor.frames_to_read;
    text += to_read > 0 ? QStringLiteral("%1/%2 帧").arg(read).arg(to_read)
                        : QStringLiteral("%1 帧").arg(read);
    text += QStringLiteral("  %1 张  ").arg(written);
    if (to_read > 0) {
        constexpr int bar = 10;
        // min() keeps the bar at ten marks should more frames be read than were reckoned with. 37
        // of 100 gives 3.7, so 3 `#` and 7 `-`.
        const auto filled = static_cast<int>(static_cast<double>(std::min(read, to_read)) /
                                             static_cast<double>(to_read) * bar);
        text += u'[' + QString(filled, u'#') + QString(bar - filled, u'-') + QStringLiteral("]  ");
    }
    return text + time_text(spent / 1s * 1s);
}

// Keeps one line of standard error up to date. shown_ holds the columns of the line the cursor is
// on, and 0 where that line is fresh, so a new text can cover the last one. Without a live
// terminal show() writes nothing, shown_ stays 0 and print() puts out plain lines with no carriage
// return.
class StatusLine {
public:
    explicit StatusLine(bool live) : live_(live) {}

    void show(const QString& text) {
        if (!live_) return;
        put(Stream::err, u'\r' + padded(text));
    }

    // A line that stays, in the place of the one shown.
    void print(const QString& text) {
        put(Stream::err, (shown_ > 0 ? u'\r' + padded(text) : text) + u'\n');
        shown_ = 0;
    }

private:
    // Spaces over whatever is left of the longer line shown before.
    QString padded(const QString& text) {
        // After a line of 30 columns a text of 25 gets 5 spaces. The width kept is that of the
        // text without its padding, which is blank already.
        const int width = columns(text);
        const QString pad(std::max(0, shown_ - width), u' ');
        shown_ = width;
        return text + pad;
    }

    bool live_;
    int shown_ = 0;
};

QString status_name(frame_export::ExportStatus status) {
    switch (status) {
        case frame_export::ExportStatus::completed:
            return QStringLiteral("completed");
        case frame_export::ExportStatus::cancelled:
            return QStringLiteral("cancelled");
        default:
            return QStringLiteral("failed");
    }
}

void put_json(const QJsonObject& object) {
    put(Stream::out,
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n');
}

}  // namespace

Status run_exports(const Command& command) {
    const auto batch_start = Clock::now();
    const qsizetype count = command.videos.size();
    StatusLine line(!command.quiet && is_terminal(Stream::err));
    // Where the folder cannot be made, the export's own check says so.
    QDir().mkpath(command.output);

    qsizetype completed = 0;
    qsizetype failed = 0;
    std::int64_t photos = 0;
    for (qsizetype k = 0; k < count && !interrupted(); ++k) {
        const QString& video = command.videos[k];
        const QString place = QStringLiteral("[%1/%2]").arg(k + 1).arg(count);
        const QString folder = count == 1 ? command.output : video_folder(command.output, video);
        if (count > 1) QDir().mkpath(folder);
        const frame_export::ExportRequest request{
            .video_path = video,
            .out_path = folder,
            .is_all_frame = command.all_frames,
            .interval = command.interval,
            .start_time = command.start_time,
            .end_time = command.end_time,
        };

        // The run on a thread of its own; this one passes Ctrl+C on to it and
        // redraws its line.
        frame_export::RunMonitor monitor;
        const auto video_start = Clock::now();
        // request and monitor are captured by reference. They are declared before `run` and so
        // outlive it: a future from std::async waits for its thread when destroyed.
        auto run = std::async(std::launch::async, [&request, &monitor] {
            return frame_export::video_capture(request, frame_export::open_video, &monitor);
        });
        // The 100 ms wait sets both how often the line is redrawn and how late an interrupt is
        // passed on. After a stop the loop goes on until the run has ended by itself.
        while (run.wait_for(100ms) != std::future_status::ready) {
            if (interrupted()) monitor.stop = true;
            line.show(progress_text(place, video, monitor, Clock::now() - video_start));
        }
        const frame_export::ExportOutcome outcome = run.get();
        const auto spent = Clock::now() - video_start;

        // Counted whatever the status, as a run that was cancelled or failed may have written
        // photos.
        photos += outcome.written;
        const QString notice = frame_export::notice_text(outcome);
        switch (outcome.status) {
            case frame_export::ExportStatus::completed:
                ++completed;
                if (!command.quiet) {
                    // One arg() call: a '%4' in a file name stays as it is.
                    line.print(QStringLiteral("%1 %2：%3（读取 %4 帧，导出 %5 张）")
                                   .arg(place, video, notice, QString::number(outcome.frames_read),
                                        QString::number(outcome.written)));
                }
                break;
            case frame_export::ExportStatus::cancelled:
                if (!command.quiet)
                    line.print(QStringLiteral("%1 %2：%3").arg(place, video, notice));
                break;
            default:
                ++failed;
                line.print(QStringLiteral("%1 %2：%3").arg(place, video, notice));
                break;
        }
        // A cancelled video gets its object too; one never started gets none.
        if (command.json) {
            put_json({
                {QStringLiteral("video"), video},
                {QStringLiteral("folder"), folder},
                {QStringLiteral("status"), status_name(outcome.status)},
                {QStringLiteral("photos"), static_cast<qint64>(outcome.written)},
                {QStringLiteral("frames_read"), static_cast<qint64>(outcome.frames_read)},
                {QStringLiteral("seconds"), std::chrono::duration<double>(spent).count()},
                {QStringLiteral("notice"), notice},
            });
        }
    }

    // Cancelled, or never started.
    const qsizetype unfinished = count - completed - failed;
    if (!command.quiet) {
        QString summary = QStringLiteral("共 %1 个视频：完成 %2 个，失败 %3 个")
                              .arg(count)
                              .arg(completed)
                              .arg(failed);
        if (unfinished > 0) summary += QStringLiteral("，未完成 %1 个").arg(unfinished);
        summary += QStringLiteral("，导出照片 %1 张，共耗费%2秒\n")
                       .arg(photos)
                       .arg(time_text(Clock::now() - batch_start));
        put(Stream::err, summary);
    }
    // An interrupt outranks a failure: with 5 videos, 2 completed, 1 failed and the fourth
    // cancelled, 2 are unfinished. An interrupt that comes after the last video has finished
    // changes nothing here.
    if (unfinished > 0) return interrupted_status;
    return failed > 0 ? some_failed : all_completed;
}

Status show_rates(const Command& command) {
    bool failed = false;
    for (const QString& video : command.videos) {
        if (interrupted()) return interrupted_status;
        const auto rate = frame_export::probe_rate(video);
        if (command.json) {
            QJsonObject object{{QStringLiteral("video"), video}};
            // A rate that cannot be read is null in the JSON, and the notice still goes to
            // standard error.
            object.insert(QStringLiteral("rate"),
                          rate ? QJsonValue(static_cast<qint64>(*rate)) : QJsonValue());
            put_json(object);
        } else if (rate) {
            // The name goes in last, so a `%1` in it is not taken for a place to fill.
            put(Stream::out, QStringLiteral("%1\t%2\n").arg(*rate).arg(video));
        }
        if (!rate) {
            failed = true;
            // The window's notice for a video it cannot read the rate of.
            put(Stream::err, QStringLiteral("%1：读取错误！\n").arg(video));
        }
    }
    return failed ? some_failed : all_completed;
}

}  // namespace cli
