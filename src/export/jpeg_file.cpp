#include "jpeg_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <opencv2/imgcodecs.hpp>

#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#else
#include <cstdio>
#endif

namespace frame_export {

namespace {

// Puts the file `from` in the place of `to` in one step, replacing an earlier
// file of that name. Nothing is flushed to the disk first.
bool replace_file(const QString& from, const QString& to) {
#ifdef _WIN32
    // Virus scanners, the indexer and Explorer's thumbnailer open new files
    // for a moment without sharing delete; such a moment is waited out.
    const QString native_from = long_path(from);
    const QString native_to = long_path(to);
    const auto* wide_from = reinterpret_cast<const wchar_t*>(native_from.utf16());
    const auto* wide_to = reinterpret_cast<const wchar_t*>(native_to.utf16());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        if (MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#else
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#endif
}

}  // namespace

std::optional<std::vector<unsigned char>> encode_jpeg(const cv::Mat& frame) {
    std::vector<unsigned char> bytes;
    try {
        if (!cv::imencode(".jpg", frame, bytes)) return std::nullopt;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
    return bytes;
}

bool write_photo(const std::vector<unsigned char>& bytes, const QString& path) {
    // An earlier photo marked read-only is kept, as the system would keep it
    // from being written in place; so is a folder of the photo's name.
    const QFileInfo earlier(path);
    if (earlier.isDir() || (earlier.exists() && !earlier.isWritable())) return false;

    // A new file beside the photo, never an existing one, unbuffered so that
    // the system's write errors reach this function. remove_stale_parts
    // knows this name.
    QFile file(path + QStringLiteral(".%1.part")
                          .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    const bool whole = file.write(reinterpret_cast<const char*>(bytes.data()), size) == size;
    file.close();
    if (whole && file.error() == QFileDevice::NoError && replace_file(file.fileName(), path)) {
        return true;
    }
    file.remove();
    return false;
}

void remove_stale_parts(const QString& folder) {
    static const QRegularExpression own_name(
        QStringLiteral("^-?[0-9]+\\.jpg\\.[0-9a-f]{8}\\.part$"));
    // A write takes moments; a file this old belongs to no run in progress.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-5 * 60);
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (entry.isFile() && !entry.isSymLink() && own_name.match(entry.fileName()).hasMatch() &&
            entry.lastModified() < stale) {
            QFile::remove(entry.filePath());
        }
    }
}

QString long_path(const QString& path) {
#ifdef _WIN32
    // Plain paths fail past 260 characters where the system has not switched
    // long paths on; Qt's own file calls take this form at every length.
    const QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(u"\\\\?\\") || native.startsWith(u"\\\\.\\")) return native;
    const auto* wide = reinterpret_cast<const wchar_t*>(native.utf16());
    std::wstring full(GetFullPathNameW(wide, 0, nullptr, nullptr), L'\0');
    const DWORD length =
        GetFullPathNameW(wide, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return native;
    const QString absolute = QString::fromWCharArray(full.data(), length);
    if (absolute.startsWith(u"\\\\")) return QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2);
    return QStringLiteral("\\\\?\\") + absolute;
#else
    return path;
#endif
}

}  // namespace frame_export
