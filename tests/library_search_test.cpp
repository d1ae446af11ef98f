#include "library_search.h"
#include "export_run.h"
#include "probe.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <windows.h>

using namespace frame_export;

namespace {

// Names of libraries that OpenCV's video input, Qt and drivers try to load
// by bare name.
const char* const planted_names[] = {
    "opencv_videoio_msmf460_64.dll",
    "opencv_videoio_intel_mfx460_64.dll",
    "opencv_videoio_ffmpeg460_64.dll",
    "opencv_videoio_gstreamer460_64.dll",
    "opencv_videoio_ueye460_64.dll",
    "d3dcompiler_47.dll",
    "opengl32sw.dll",
    "nvcuda.dll",
    "libmfxhw64.dll",
};

QString planted_library() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const QString program = QString::fromWCharArray(path, static_cast<qsizetype>(length));
    return QFileInfo(program).dir().filePath(QStringLiteral("planted.dll"));
}

bool loaded(const QString& copy) {
    return QFile::exists(copy + QStringLiteral(".loaded"));
}

// Copies of a library that marks its loading under every planted name.
QStringList plant(const QString& folder) {
    QStringList copies;
    for (const char* name : planted_names) {
        const QString copy = QDir(folder).filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(planted_library(), copy)) << name;
        copies << copy;
    }
    return copies;
}

// Loads a library by bare name, as OpenCV looks for its plug-ins: whether
// the loader takes it from wherever it searches.
bool loads_by_name(const char* name) {
    const QString wide = QString::fromLatin1(name);
    const HMODULE module =
        LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.utf16()), nullptr, 0);
    if (module) FreeLibrary(module);
    return module != nullptr;
}

// Each layer alone keeps a planted library out: these two tests run before
// anything restricts the search in their process.

// OpenCV's optional back-ends are switched off, so that neither the probe
// nor the export of a file that no back-end reads looks for a plug-in, also
// where the loader would load one from the folder the program was started
// from, or from beside the video.
TEST(LibrarySearch, OpenCvLooksForNoPlugIn) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString start_folder = root.filePath(QStringLiteral("start 文件夹"));
    const QString video_folder = root.filePath(QStringLiteral("视频"));
    const QString out = root.filePath(QStringLiteral("out"));
    for (const QString& folder : {start_folder, video_folder, out}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    const QStringList copies = plant(start_folder) + plant(video_folder);
    ASSERT_TRUE(QDir::setCurrent(start_folder));
    const auto back = qScopeGuard([before = QDir::currentPath()] { QDir::setCurrent(before); });

    // Nothing restricts the loader here: a bare name comes from the start folder.
    const QString control = QDir(start_folder).filePath(QStringLiteral("control_plant.dll"));
    ASSERT_TRUE(QFile::copy(planted_library(), control));
    ASSERT_TRUE(loads_by_name("control_plant.dll"));
    ASSERT_TRUE(loaded(control));

    const QString video = QDir(video_folder).filePath(QStringLiteral("clip.avi"));
    QFile notes(video);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a video, so that every back-end is tried\n");
    notes.close();

    EXPECT_EQ(probe_rate(video), std::nullopt);
    const ExportOutcome outcome = video_capture({.video_path = video,
                                                 .out_path = out,
                                                 .is_all_frame = true,
                                                 .interval = QStringLiteral("1"),
                                                 .start_time = QStringLiteral("00:00:00"),
                                                 .end_time = QStringLiteral("00:00:05")});
    EXPECT_EQ(outcome.status, ExportStatus::bad_path);
    for (const QString& copy : copies) EXPECT_FALSE(loaded(copy)) << qPrintable(copy);
}

// The program's start-up takes the folder it was started from out of the
// loader's search: a library planted there under a name that is tried by
// bare name loads before it and not after.
TEST(LibrarySearch, RestrictedSearchSkipsTheStartFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString start_folder = root.filePath(QStringLiteral("start 文件夹"));
    ASSERT_TRUE(QDir().mkpath(start_folder));
    const QStringList copies = plant(start_folder);
    ASSERT_TRUE(QDir::setCurrent(start_folder));
    const auto back = qScopeGuard([before = QDir::currentPath()] { QDir::setCurrent(before); });

    ASSERT_TRUE(loads_by_name(planted_names[0]));
    ASSERT_TRUE(loaded(copies[0]));

    restrict_library_search();
    EXPECT_FALSE(loads_by_name(planted_names[1]));
    EXPECT_FALSE(loaded(copies[1]));
}

}  // namespace
