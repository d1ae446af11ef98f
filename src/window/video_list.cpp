/*
 * Turns a list of video paths into the text of one field and back, and collects the videos of a
 * folder. Writing and reading share one convention: bare text is a single path, while a leading
 * quote starts a list of quoted ones. The folder listing filters names by extension, then sorts
 * them so that numbers inside names count by value.
 */
#include "video_list.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QString video_field_text(const QStringList& videos) {
    // A single path stays bare, so it reads back whole even with spaces in it; an empty list falls
    // through to an empty text.
    if (videos.size() == 1) return videos.first();
    QStringList quoted;
    for (const QString& video : videos) quoted << u'"' + video + u'"';
    return quoted.join(u' ');
}

std::optional<QStringList> read_video_field(const QString& text) {
    if (!text.startsWith(u'"')) return QStringList{text};
    QStringList videos;
    qsizetype at = 0;
    while (at < text.size()) {
        if (text[at] == u' ') {
            ++at;
        } else if (text[at] == u'"') {
            const qsizetype end = text.indexOf(u'"', at + 1);
            if (end < 0) return std::nullopt;
            if (end > at + 1) videos << text.sliced(at + 1, end - at - 1);
            at = end + 1;
            // A path ends at its quote: text run on past it is no list.
            if (at < text.size() && text[at] != u' ') return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (videos.isEmpty()) videos << QString();
    return videos;
}

bool has_video_extension(const QString& path) {
    static const QStringList extensions{
        QStringLiteral("3gp"),  QStringLiteral("asf"), QStringLiteral("avi"),
        QStringLiteral("dv"),   QStringLiteral("f4v"), QStringLiteral("flv"),
        QStringLiteral("m2ts"), QStringLiteral("m4v"), QStringLiteral("mkv"),
        QStringLiteral("mov"),  QStringLiteral("mp4"), QStringLiteral("mpeg"),
        QStringLiteral("mpg"),  QStringLiteral("mts"), QStringLiteral("mxf"),
        QStringLiteral("ogv"),  QStringLiteral("rm"),  QStringLiteral("rmvb"),
        QStringLiteral("ts"),   QStringLiteral("vob"), QStringLiteral("webm"),
        QStringLiteral("wmv"),
    };
    return extensions.contains(QFileInfo(path).suffix(), Qt::CaseInsensitive);
}

namespace {

// Runs of digits compare by their value, the rest without letter case, as
// Windows' Explorer orders names.
bool shown_before(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype i_end = i;
            qsizetype j_end = j;
            while (i_end < a.size() && a[i_end].isDigit()) ++i_end;
            while (j_end < b.size() && b[j_end].isDigit()) ++j_end;
            // Leading zeros aside, the longer run is the larger number.
            QStringView x = QStringView(a).sliced(i, i_end - i);
            QStringView y = QStringView(b).sliced(j, j_end - j);
            while (x.size() > 1 && x.front() == u'0') x = x.sliced(1);
            while (y.size() > 1 && y.front() == u'0') y = y.sliced(1);
            // With zeros stripped, "2" against "10" is settled by length, 1 against 2; runs of
            // equal length compare digit by digit.
            if (x.size() != y.size()) return x.size() < y.size();
            if (const int c = x.compare(y); c != 0) return c < 0;
            // Each side skips its own run, since "007" and "7" agree in value but not in length.
            i = i_end;
            j = j_end;
        } else {
            const int c = QStringView(a).sliced(i, 1).compare(QStringView(b).sliced(j, 1),
                                                              Qt::CaseInsensitive);
            if (c != 0) return c < 0;
            ++i;
            ++j;
        }
    }
    // One name has run out here: the one with less left goes first.
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Names that differ just in case or leading zeros, such as "a01" and "a1", still need a fixed
    // order, because std::sort promises none for equal elements.
    return a < b;
}

}  // namespace

QStringList videos_in_folder(const QString& folder) {
    QStringList videos;
    // This filter leaves out subfolders and hidden files, and a folder that does not exist gives
    // an empty list.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files)) {
        if (has_video_extension(entry.fileName())) videos << entry.filePath();
    }
    std::sort(videos.begin(), videos.end(), [](const QString& a, const QString& b) {
        return shown_before(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    });
    return videos;
}
