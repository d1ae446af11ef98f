/*
 * Carries out an export batch or a frame-rate probe for the command line and reports it: messages
 * go to stderr, JSON and rates to stdout. run_exports hands the batch to a second thread and keeps
 * its own thread in a loop that passes on an interrupt and redraws the status line. Both threads
 * use the line and the start time of the video in hand, so one mutex guards them; the batch's
 * counters reach the loop through the monitor. As a video ends, the batch thread calls back to
 * print its result over the status line. The exit status comes from the summary, read once the
 * batch thread is done.
 */
#include "printing.h"

#include "arithmetic.h"
#include "batch.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>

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
    int width = 0;
    // Counted by code point, so that a surrogate pair is one character and not two: "a中" takes 3
    // columns.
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
    // Below, the two halves lose characters from the middle outwards, the wider half first, and
    // the tail on a tie. "abcdefghij" at a limit of 6 ends as "abc…ij". The limit must be at least
    // 1, the column the ellipsis itself takes.
    if (columns(name) <= limit) return name;
    QString head = name.first(name.size() / 2);
    QString tail = name.sliced(name.size() / 2);
    while (columns(head) + columns(tail) + 1 > limit) {
        if (columns(head) > columns(tail)) {
            // A character outside the basic plane is two UTF-16 units; both go at once, so that
            // this cut leaves no half of one.
            head.chop(head.size() > 1 && head.back().isLowSurrogate() ? 2 : 1);
        } else {
            tail.remove(0, tail.size() > 1 && tail.front().isHighSurrogate() ? 2 : 1);
        }
    }
    return head + u'…' + tail;
}

// The line of the video in hand, redrawn in place on a terminal, with the
// whole batch's time left at its end where there is one. Kept short enough
// for an 80-column terminal, where a wrapped line could not be redrawn: the
// video's name gives way first, then its bar, then its own time.
QString progress_line(const QString& place, const QString& video,
                      const frame_export::RunMonitor& monitor, Clock::duration spent,
                      const QString& batch_left = {}) {
    QStringList parts;  // after the name
    QString bar;
    if (!monitor.started) {
        parts << frame_export::opening_text();
    } else if (monitor.locating) {
        parts << frame_export::locating_text();
    } else {
        const std::int64_t read = monitor.frames_read.load(std::memory_order_relaxed);
        const std::int64_t written = monitor.written.load(std::memory_order_relaxed);
        const std::int64_t to_read = monitor.frames_to_read;
        parts << frame_export::progress_text(read, written);
        if (to_read > 0) {
            constexpr int width = 8;
            // A video can hold more frames than it reported; the minimum keeps the bar at 8 cells.
            // 300 of 1000 frames give 2.4, cut to 2: [##------].
            const auto filled = static_cast<int>(static_cast<double>(std::min(read, to_read)) /
                                                 static_cast<double>(to_read) * width);
            bar = u'[' + QString(filled, u'#') + QString(width - filled, u'-') + u']';
            parts << bar;
        }
    }
    // Dividing and multiplying by a second drops the fraction, so the time shows no microseconds.
    parts << time_text(spent / 1s * 1s);
    if (!batch_left.isEmpty()) parts << batch_left;
    constexpr int least_name = 8;
    // The columns left for the name out of 79; the 3 are the space after the place and the two
    // before the parts. It is worked out anew at each call, since the lines below take parts away.
    // A place of 6 columns and parts of 50 leave 20.
    const auto room = [&] { return 79 - columns(place) - 3 - columns(parts.join(u"  ")); };
    if (!batch_left.isEmpty() && room() < least_name) parts.removeOne(bar);
    // The batch's time left is the last part and the video's own time was added just before it,
    // hence the last but one.
    if (!batch_left.isEmpty() && room() < least_name) parts.removeAt(parts.size() - 2);
    return place + u' ' +
           shortened(QFileInfo(video).fileName(), std::clamp(room(), least_name, 20)) +
           QStringLiteral("  ") + parts.join(u"  ");
}

// One line on stderr that is overwritten in place. It has no lock of its own: while the batch
// runs, callers hold the mutex of run_exports. When not live, show() writes nothing and shown_
// stays 0, so print() gives plain lines without carriage returns, fit for a file or a pipe.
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
        // The newline has moved on to an empty line, where there is nothing left to cover.
        shown_ = 0;
    }

private:
    // Spaces over whatever is left of the longer line shown before.
    QString padded(const QString& text) {
        // After a line of 60 columns, one of 45 gets 15 spaces. shown_ then becomes 45, without
        // the padding, as those columns are blank already.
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
        // Any other status is a failure of some kind; the JSON's notice field tells which.
        default:
            return QStringLiteral("failed");
    }
}

// Compact JSON holds no line breaks, so a reader of stdout can take one object per line.
void put_json(const QJsonObject& object) {
    put(Stream::out,
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + u'\n');
}

}  // namespace

Status run_exports(const Command& command) {
    const frame_export::Batch batch = batch_of(command);
    const qsizetype count = batch.videos.size();
    const auto place = [count](qsizetype k) {
        return QStringLiteral("[%1/%2]").arg(k + 1).arg(count);
    };
    StatusLine line(!command.quiet && is_terminal(Stream::err));
    std::mutex printing;  // the line is redrawn here and printed on the batch's thread
    auto video_start = Clock::now();

    // Runs on the batch's thread. The lock is held to the end, so that the loop cannot redraw the
    // line between a result's text and its JSON.
    const auto print_result = [&](const frame_export::VideoResult& result) {
        const std::lock_guard lock(printing);
        const frame_export::ExportOutcome& outcome = result.outcome;
        const QString notice = frame_export::notice_text(outcome);
        const QString about =
            place(result.index) + u' ' + frame_export::failed_video_text(result.video, notice);
        switch (outcome.status) {
            case frame_export::ExportStatus::completed:
                if (!command.quiet) {
                    QString counts = QStringLiteral("读取 %1 帧，选中 %2 帧，导出 %3 张")
                                         .arg(outcome.frames_read)
                                         .arg(outcome.chosen)
                                         .arg(outcome.written);
                    if (outcome.damaged_frames > 0) {
                        counts += u'；' + frame_export::damaged_text(outcome.damaged_frames);
                    }
                    if (outcome.similar_frames > 0) {
                        counts += u'；' + frame_export::similar_text(outcome.similar_frames);
                    }
                    line.print(about + u'（' + counts + u'）');
                }
                break;
            case frame_export::ExportStatus::cancelled:
                if (!command.quiet) line.print(about);
                break;
            // Failures are printed even with quiet, which silences only the other results, the
            // status line and the summary.
            default:
                line.print(about);
                break;
        }
        if (command.json) {
            put_json({
                {QStringLiteral("video"), result.video},
                {QStringLiteral("folder"), result.folder},
                {QStringLiteral("format"), frame_export::extension(command.encoding.format)},
                {QStringLiteral("status"), status_name(outcome.status)},
                {QStringLiteral("photos"), static_cast<qint64>(outcome.written)},
                {QStringLiteral("chosen"), static_cast<qint64>(outcome.chosen)},
                {QStringLiteral("frames_read"), static_cast<qint64>(outcome.frames_read)},
                {QStringLiteral("damaged_frames"), static_cast<qint64>(outcome.damaged_frames)},
                {QStringLiteral("similar_frames"), static_cast<qint64>(outcome.similar_frames)},
                {QStringLiteral("seconds"), std::chrono::duration<double>(result.spent).count()},
                {QStringLiteral("notice"), notice},
            });
        }
        // The status line's time for the next video counts from here; the JSON's seconds come from
        // the batch's own measure.
        video_start = Clock::now();
    };

    // The batch on a thread of its own; this one passes Ctrl+C on to it and
    // redraws its line.
    frame_export::RunMonitor monitor;
    frame_export::BatchProgress progress(count);
    // With a single video its own progress says it all, so no time left is worked out for the
    // batch.
    frame_export::BatchProgress* const measured = count > 1 ? &progress : nullptr;
    auto run = std::async(std::launch::async, [&] {
        return frame_export::run_batch(batch, monitor, print_result, frame_export::open_video,
                                       measured);
    });
    // Wakes ten times a second, or at once when the batch ends. Setting stop does not leave the
    // loop: the video in hand still has to finish what it is doing.
    while (run.wait_for(100ms) != std::future_status::ready) {
        if (interrupted()) monitor.stop = true;
        const std::lock_guard lock(printing);
        // Read once, so that the place and the name belong to the same video even if the batch
        // moves on meanwhile.
        const int k = monitor.video;
        QString left;
        if (measured) {
            if (const auto remaining = progress.status(monitor).remaining) {
                left = frame_export::remaining_text(*remaining);
            }
        }
        line.show(
            progress_line(place(k), batch.videos[k], monitor, Clock::now() - video_start, left));
    }
    // Rethrows here whatever exception ended the batch's thread. From now on only this thread
    // prints, so the mutex is no longer needed.
    const frame_export::BatchSummary summary = run.get();

    if (!command.quiet) put(Stream::err, frame_export::summary_text(summary, true) + u'\n');
    // Videos cancelled or not started count as neither completed nor failed. Of 5 videos with 2
    // completed, 1 failed and a stop in the fourth, 3 < 5 reports the interrupt, which comes
    // before the failure. An interrupt after the last video has completed changes nothing.
    if (summary.completed + summary.failed < summary.videos) return interrupted_status;
    return summary.failed > 0 ? some_failed : all_completed;
}

Status show_rates(const Command& command) {
    bool failed = false;
    frame_export::probe_each(command.videos, [&](const QString& video, const auto rate) {
        if (command.json) {
            QJsonObject object{{QStringLiteral("video"), video}};
            // An unreadable rate is written as null, so the video still has its object; without
            // JSON it appears on stderr alone.
            object.insert(QStringLiteral("rate"),
                          rate ? QJsonValue(static_cast<qint64>(*rate)) : QJsonValue());
            put_json(object);
        } else if (rate) {
            put(Stream::out, QStringLiteral("%1\t%2\n").arg(*rate).arg(video));
        }
        if (!rate) {
            failed = true;
            put(Stream::err,
                frame_export::failed_video_text(video, frame_export::unreadable_rate_text()) +
                    u'\n');
        }
        // Returning false ends the probing, so an interrupt takes effect once the video in hand
        // has been probed.
        return !interrupted();
    });
    if (interrupted()) return interrupted_status;
    return failed ? some_failed : all_completed;
}

}  // namespace cli
