#include "photos/photo_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <thread>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

// A name as write_photo gives its temporary files, for the clock probe below.
std::string probe_name() {
    char name[32];
    std::snprintf(name, sizeof name, "0.jpg.%08x.part", QRandomGenerator::global()->generate());
    return name;
}

// A write takes moments; a file this much older than a file made now belongs
// to no run in progress.
constexpr std::int64_t stale_seconds = 5 * 60;

}  // namespace

// Ages are told by the folder's own clock, the time stamp of a file made
// there just now: on a network share the server stamps the files, and its
// clock may be minutes away from this machine's. Best effort: whatever fails
// leaves files in place, and nothing throws.
#ifdef _WIN32
void remove_stale_parts(const QString& folder, const PartNames& parts) {
    // The long form: the listing of the C runtime (and of std::filesystem)
    // stops at 260 characters.
    std::wstring base = long_path(folder).toStdWString();
    if (!base.ends_with(L'\\')) base += L'\\';
    const std::wstring probe = base + QString::fromStdString(probe_name()).toStdWString();
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME made{};
    const bool stamped = GetFileTime(file, nullptr, nullptr, &made) != 0;
    CloseHandle(file);
    if (!stamped) return;
    const auto ticks = [](const FILETIME& time) {  // 100 ns
        return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) |
                                         time.dwLowDateTime);
    };
    const std::int64_t stale = ticks(made) - stale_seconds * 10'000'000;

    // Name, attributes and time in one listing: no call per file, which on a
    // folder of many photos, or on a share, would be slow.
    WIN32_FIND_DATAW entry{};
    const HANDLE listing =
        FindFirstFileExW((base + L'*').c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring_view name = entry.cFileName;
        if (!parts.matches(name)) continue;
        // A link or junction may lead anywhere; a folder is nobody's photo.
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        if (ticks(entry.ftLastWriteTime) < stale) DeleteFileW((base + name.data()).c_str());
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
}
#else
void remove_stale_parts(const QString& folder, const PartNames& parts) {
    DIR* const listing = opendir(QFile::encodeName(folder).constData());
    if (!listing) return;
    const int at = dirfd(listing);
    const std::string probe = probe_name();
    const int file = openat(at, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct stat made {};
    const bool stamped = file >= 0 && fstat(file, &made) == 0;
    if (file >= 0) {
        unlinkat(at, probe.c_str(), 0);
        close(file);
    }
    if (stamped) {
        const std::int64_t stale = made.st_mtim.tv_sec - stale_seconds;
        while (const dirent* entry = readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (!parts.matches(name)) continue;
            // Not followed: a link may lead out of the folder.
            struct stat found {};
            if (fstatat(at, entry->d_name, &found, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISREG(found.st_mode) && found.st_mtim.tv_sec < stale) {
                unlinkat(at, entry->d_name, 0);
            }
        }
    }
    closedir(listing);
}
#endif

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
