#include "jpeg_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>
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

namespace {

// "<number>.jpg.<8 lower-case hex digits>.part", as write_photo names them.
bool is_own_part(QStringView name) {
    constexpr QStringView tail = u".part";
    if (!name.endsWith(tail)) return false;
    name.chop(tail.size());
    if (name.size() < 9 || name[name.size() - 9] != u'.') return false;
    for (const QChar c : name.last(8)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    name.chop(9);
    constexpr QStringView jpg = u".jpg";
    if (!name.endsWith(jpg)) return false;
    name.chop(jpg.size());
    if (name.startsWith(u'-')) name = name.sliced(1);
    if (name.isEmpty()) return false;
    for (const QChar c : name) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

}  // namespace

void remove_stale_parts(const QString& folder) {
    namespace fs = std::filesystem;
    // A write takes moments; a file this old belongs to no run in progress.
    const auto stale = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    // The standard library's own listing: under Wine, Qt's on the run's
    // thread kept the program from ending.
    std::error_code error;
    for (fs::directory_iterator it(QDir(folder).filesystemPath(), error), end; !error && it != end;
         it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::error_code entry_error;
        if (!entry.is_regular_file(entry_error) || entry.is_symlink(entry_error)) continue;
        const QString name = QString::fromStdU16String(entry.path().filename().u16string());
        if (!is_own_part(name)) continue;
        const auto modified = entry.last_write_time(entry_error);
        if (!entry_error && modified < stale) fs::remove(entry.path(), entry_error);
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
