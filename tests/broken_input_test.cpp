#include "export_run.h"
#include "photos/photo_file.h"
#include "probe.h"
#include "test_video.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

using namespace frame_export;

namespace {

constexpr auto path_notice = u"导出发生错误，请检查路径！";

class BrokenInput : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        out = root.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
    }

    QString file(const QString& name, const QByteArray& bytes) const {
        const QString path = root.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // The first `fraction` of a video that the tests write whole first.
    QString cut(const QString& whole, double fraction, const QString& name) const {
        QFile f(whole);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        return file(name, bytes.left(static_cast<qsizetype>(bytes.size() * fraction)));
    }

    ExportRequest all_frames(const QString& video) const {
        return {.video_path = video,
                .out_path = out,
                .is_all_frame = true,
                .interval = QStringLiteral("1"),
                .start_time = QStringLiteral("00:00:00"),
                .end_time = QStringLiteral("00:00:05")};
    }

    // Names of the files in the output folder, temporary ones included.
    QStringList names() const {
        return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Every file is a whole photo of frame n under the name n.
    void expect_whole_photos(qsizetype count) const {
        EXPECT_EQ(names().size(), count);
        for (qsizetype n = 1; n <= count; ++n) {
            EXPECT_EQ(test_video::jpeg_ordinal(out + QStringLiteral("/%1.jpg").arg(n)), n) << n;
        }
    }

    QTemporaryDir root;
    QString out;
};

TEST_F(BrokenInput, VideosThatDoNotOpen) {
    QByteArray noise(64 * 1024, '\0');
    QRandomGenerator generator(7);
    for (char& byte : noise) byte = static_cast<char>(generator.bounded(256));

    const QString mp4 = root.filePath(QStringLiteral("whole.mp4"));
    {
        cv::VideoWriter writer(library_path(mp4), cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 25,
                               cv::Size(test_video::width, test_video::height));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 1; i <= 50; ++i) writer.write(test_video::painted_frame(i));
    }
    ASSERT_TRUE(probe_rate(mp4).has_value());  // whole, it opens

    const std::map<std::string, QString> videos = {
        {"zero bytes", file(QStringLiteral("empty.mp4"), {})},
        {"random bytes", file(QStringLiteral("noise.mp4"), noise)},
        {"text", file(QStringLiteral("notes.avi"), "just some notes\n")},
        {"folder", root.path()},
        {"mp4 cut in half", cut(mp4, 0.5, QStringLiteral("half.mp4"))},
        {"missing", root.filePath(QStringLiteral("没有 这个.mp4"))},
    };
    for (const auto& [what, video] : videos) {
        const ExportOutcome outcome = video_capture(all_frames(video));
        EXPECT_EQ(outcome.status, ExportStatus::bad_path) << what;
        EXPECT_EQ(notice_text(outcome), QString::fromUtf16(path_notice)) << what;
        EXPECT_EQ(probe_rate(video), std::nullopt) << what;
    }
    EXPECT_TRUE(names().isEmpty());
}

// The frames a plain read loop of OpenCV's delivers, in order.
std::vector<cv::Mat> plain_read(const QString& video) {
    std::vector<cv::Mat> frames;
    cv::VideoCapture capture(library_path(video));
    for (cv::Mat frame; capture.read(frame);) frames.push_back(frame.clone());
    return frames;
}

QByteArray jpeg_of(const cv::Mat& frame) {
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", frame, bytes));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A transport stream without the 188-byte packets at the given fractions of
// its length, none of them one that starts a frame: packets lost on the
// air, as in broadcast, DVR and IPTV recordings.
QByteArray without_packets(const QByteArray& stream, std::initializer_list<double> at) {
    constexpr qsizetype packet = 188;
    const qsizetype packets = stream.size() / packet;
    const auto starts_frame = [&](qsizetype n) {
        return (static_cast<unsigned char>(stream[n * packet + 1]) & 0x40) != 0;
    };
    QByteArray damaged = stream;
    std::vector<qsizetype> lost;
    for (const double fraction : at) {
        auto n = static_cast<qsizetype>(static_cast<double>(packets) * fraction);
        while (starts_frame(n)) ++n;
        lost.push_back(n);
    }
    std::sort(lost.rbegin(), lost.rend());
    for (const qsizetype n : lost) damaged.remove(n * packet, packet);
    return damaged;
}

// Damaged frames are written as the video holds them: none is dropped, so
// every photo keeps the number the read loop gives its frame.
TEST_F(BrokenInput, DamagedFramesKeepTheirNumbers) {
    const QString whole = root.filePath(QStringLiteral("whole.ts"));
    {
        cv::VideoWriter writer(library_path(whole), cv::VideoWriter::fourcc('M', 'P', 'G', '2'), 25,
                               cv::Size(test_video::width, test_video::height));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 1; i <= 100; ++i) writer.write(test_video::painted_frame(i));
    }
    const QString damaged =
        file(QStringLiteral("damaged.ts"), without_packets(contents(whole), {0.35, 0.7}));
    const std::vector<cv::Mat> frames = plain_read(damaged);
    ASSERT_EQ(frames.size(), 100u);  // a lost packet damages its frame but keeps it
    const std::vector<cv::Mat> intact = plain_read(whole);
    ASSERT_EQ(intact.size(), 100u);
    int damaged_pictures = 0;
    for (std::size_t n = 0; n < 100; ++n)
        damaged_pictures += jpeg_of(frames[n]) != jpeg_of(intact[n]);
    EXPECT_GT(damaged_pictures, 0);

    const ExportOutcome all = video_capture(all_frames(damaged));
    EXPECT_EQ(all.status, ExportStatus::completed);
    ASSERT_EQ(all.written, 100);
    for (int n = 1; n <= 100; ++n) {
        EXPECT_EQ(contents(out + QStringLiteral("/%1.jpg").arg(n)), jpeg_of(frames[n - 1])) << n;
    }

    // Seconds 1 to 2 at 25 frames per second, every third frame: frames 27,
    // 30, ..., 75 under the names 26, 27, ...
    ASSERT_TRUE(QDir(out).removeRecursively() && QDir().mkpath(out));
    ExportRequest range = all_frames(damaged);
    range.is_all_frame = false;
    range.interval = QStringLiteral("3");
    range.start_time = QStringLiteral("00:00:01");
    range.end_time = QStringLiteral("00:00:02");
    const ExportOutcome ranged = video_capture(range);
    EXPECT_EQ(ranged.status, ExportStatus::completed);
    ASSERT_EQ(ranged.written, 17);
    for (int j = 1; j <= 17; ++j) {
        const int frame = 27 + 3 * (j - 1);
        EXPECT_EQ(contents(out + QStringLiteral("/%1.jpg").arg(25 + j)), jpeg_of(frames[frame - 1]))
            << frame;
    }
}

// A download cut short ends where the read loop ends; its last frame, maybe
// half a picture, is written as the file holds it: the rows it has, and
// black below them. (OpenCV's input showed there what an earlier frame had
// left in the decoder's buffer.)
TEST_F(BrokenInput, AviCutInTheMiddleEndsWhereTheReadLoopEnds) {
    const QString whole = root.filePath(QStringLiteral("whole.avi"));
    ASSERT_TRUE(test_video::write_avi(whole, 100, 25));
    const QString half = cut(whole, 0.5, QStringLiteral("half.avi"));
    EXPECT_EQ(probe_rate(half), 25);
    const std::vector<cv::Mat> frames = plain_read(half);
    ASSERT_GT(frames.size(), 20u);
    ASSERT_LT(frames.size(), 100u);

    const ExportOutcome outcome = video_capture(all_frames(half));
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    ASSERT_EQ(outcome.written, static_cast<std::int64_t>(frames.size()));
    EXPECT_EQ(names().size(), frames.size());
    for (std::size_t n = 1; n < frames.size(); ++n) {
        EXPECT_EQ(contents(out + QStringLiteral("/%1.jpg").arg(n)), jpeg_of(frames[n - 1])) << n;
    }

    std::unique_ptr<FrameSource> source = open_video(half);
    cv::Mat last;
    for (std::size_t n = 1; n <= frames.size(); ++n) ASSERT_TRUE(source->grab()) << n;
    ASSERT_TRUE(test_video::retrieve(*source, last));
    EXPECT_FALSE(source->grab());
    EXPECT_EQ(contents(out + QStringLiteral("/%1.jpg").arg(frames.size())), jpeg_of(last));
    const cv::Mat& theirs = frames.back();
    ASSERT_EQ(last.size(), theirs.size());
    int rows = 0;  // the rows the file holds, where both pictures agree
    while (rows < last.rows && cv::norm(last.row(rows), theirs.row(rows), cv::NORM_INF) == 0) {
        ++rows;
    }
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, last.rows);
    // Past the row of blocks the cut falls in, which holds what the decoder
    // made of the last bytes.
    for (int y = rows + 16; y < last.rows; ++y) {
        EXPECT_LE(cv::norm(last.row(y), cv::NORM_INF), 2) << "row " << y;
    }
}

// A first frame that is there but gives no picture is a failed first read.
TEST_F(BrokenInput, FirstFrameWithoutAPicture) {
    class NoPicture : public test_video::FakeSource {
    public:
        using FakeSource::FakeSource;
        bool retrieve(frame_export::Image&) override { return false; }
    };
    for (const bool all : {true, false}) {
        ExportRequest request = all_frames(QStringLiteral("x"));
        request.is_all_frame = all;
        const ExportOutcome outcome = video_capture(
            request, [](const QString&) { return std::make_unique<NoPicture>(10, 25); });
        EXPECT_EQ(outcome.status, ExportStatus::bad_path) << all;
        EXPECT_EQ(notice_text(outcome), QString::fromUtf16(path_notice));
    }
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(BrokenInput, ChineseAndSpacesInBothPaths) {
    const QString video = root.filePath(QStringLiteral("我的 视频.avi"));
    ASSERT_TRUE(test_video::write_avi(video, 12, 25));
    out = root.filePath(QStringLiteral("照片 输出"));
    ASSERT_TRUE(QDir().mkpath(out));
    const ExportOutcome outcome = video_capture(all_frames(video));
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(probe_rate(video), 25);
    expect_whole_photos(12);
}

// Frames that take a moment each, so that something can happen mid-run.
class SlowSource : public test_video::FakeSource {
public:
    using FakeSource::FakeSource;
    bool grab() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return FakeSource::grab();
    }
};

TEST_F(BrokenInput, OutputFolderRemovedMidRun) {
    ExportOutcome outcome;
    std::thread run([&] {
        outcome = video_capture(all_frames(QStringLiteral("x")), [](const QString&) {
            return std::make_unique<SlowSource>(5000, 25);
        });
    });
    // Three whole photos: a temporary file is no photo yet.
    while (QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files).size() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A photo written meanwhile can keep the folder from going at once.
    while (QFileInfo::exists(out)) QDir(out).removeRecursively();
    run.join();
    EXPECT_EQ(outcome.status, ExportStatus::write_failed);
    EXPECT_GE(outcome.written, 3);
    EXPECT_LT(outcome.written, 5000);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("无法写入照片：%1/%2.jpg（已导出%3张）")
                                        .arg(out)
                                        .arg(outcome.written + 1)
                                        .arg(outcome.written));
    EXPECT_FALSE(QFileInfo::exists(out));  // never created again
}

// Sets a file's modification time an hour back.
bool make_old(const QString& path) {
#ifdef _WIN32
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(long_path(path).utf16()),
                                    FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
    time.QuadPart -= 3600ULL * 10'000'000;
    const FILETIME hour_ago{time.LowPart, time.HighPart};
    const bool set = SetFileTime(file, nullptr, nullptr, &hour_ago) != 0;
    CloseHandle(file);
    return set;
#else
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hour_ago, 0) == 0;
#endif
}

// A video and an output folder past 300 characters: the video opens, every
// photo lands whole, and a part file left there by an earlier run goes.
// Windows stops plain paths at 260 characters unless the system has long
// paths switched on; Wine does not, so there the photos show only that the
// long forms name the same files (LongPath.TakesTheFormOfAnyLength checks
// those forms). The
// C runtime's folder listing stops at 260 characters under Wine as well.
TEST_F(BrokenInput, PathsPastThreeHundredCharacters) {
    QString deep = out;
    while (deep.size() <= 300) deep += QStringLiteral("/长路径 folder ") + QString(60, u'x');
    const QString photos = deep + QStringLiteral("/照片");
    ASSERT_TRUE(QDir().mkpath(photos));
    const QString left_behind = photos + QStringLiteral("/40.jpg.0a1b2c3d.part");
    file(left_behind.mid(root.path().size() + 1), "left behind");
    ASSERT_TRUE(make_old(left_behind));
    const QString video = deep + QStringLiteral("/视频 clip.avi");
    ASSERT_TRUE(test_video::write_avi(video, 12, 25));
    EXPECT_EQ(probe_rate(video), 25);
    ExportRequest r = all_frames(video);
    r.out_path = photos;
    const ExportOutcome outcome = video_capture(r);
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(outcome.written, 12);
    EXPECT_EQ(QDir(photos).entryList(QDir::Files | QDir::Hidden).size(), 12);
    EXPECT_FALSE(QFileInfo::exists(left_behind));
    for (int n = 1; n <= 12; ++n) {
        EXPECT_EQ(test_video::jpeg_ordinal(photos + QStringLiteral("/%1.jpg").arg(n)), n) << n;
    }
}

// A run whose fourth photo cannot be written keeps photos 1 to 3 whole,
// leaves no temporary file, and keeps the earlier 4.jpg as it was.
void expect_failed_overwrite_is_harmless(const QString& out, const ExportOutcome& outcome) {
    EXPECT_EQ(outcome.status, ExportStatus::write_failed);
    EXPECT_EQ(outcome.written, 3);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("无法写入照片：%1/4.jpg（已导出3张）").arg(out));
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(test_video::jpeg_ordinal(out + QStringLiteral("/%1.jpg").arg(n)), n);
    }
    QFile earlier(out + QStringLiteral("/4.jpg"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), QByteArray("the earlier photo"));
}

#ifdef __linux__
// Painted frames, but from `noisy_from` on each frame is noise that makes a
// JPEG many times larger than a painted one.
class GrowingSource : public test_video::FakeSource {
public:
    GrowingSource(int frames, int noisy_from) : FakeSource(frames, 25), noisy_from_(noisy_from) {}
    bool painted(cv::Mat& frame) override {
        if (position_ < noisy_from_) return FakeSource::painted(frame);
        frame.create(480, 640, CV_8UC3);
        cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
        return true;
    }

private:
    int noisy_from_;
};

TEST_F(BrokenInput, FullDiskKeepsEveryPhotoWhole) {
    if (geteuid() != 0 ||
        mount("tmpfs", QFile::encodeName(out).constData(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here; the file-size limit test covers this";
    }
    const struct Unmount {
        QByteArray path;
        ~Unmount() { umount(path.constData()); }
    } unmount{QFile::encodeName(out)};
    file(QStringLiteral("out/4.jpg"), "the earlier photo");
    const ExportOutcome outcome =
        video_capture(all_frames(QStringLiteral("x")),
                      [](const QString&) { return std::make_unique<GrowingSource>(10, 4); });
    expect_failed_overwrite_is_harmless(out, outcome);
}

TEST_F(BrokenInput, FileSizeLimitKeepsEveryPhotoWhole) {
    file(QStringLiteral("out/4.jpg"), "the earlier photo");
    int status_pipe[2];
    ASSERT_EQ(pipe(status_pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes past 32 KiB fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{32 * 1024, 32 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        const ExportOutcome outcome =
            video_capture(all_frames(QStringLiteral("x")),
                          [](const QString&) { return std::make_unique<GrowingSource>(10, 4); });
        const std::int64_t report[] = {static_cast<std::int64_t>(outcome.status), outcome.written};
        const bool sent = write(status_pipe[1], report, sizeof report) == sizeof report;
        _exit(sent ? 0 : 1);
    }
    close(status_pipe[1]);
    std::int64_t report[2] = {-1, -1};
    ASSERT_EQ(read(status_pipe[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    close(status_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ExportOutcome outcome;
    outcome.status = static_cast<ExportStatus>(report[0]);
    outcome.written = report[1];
    outcome.failed_path = out + QStringLiteral("/4.jpg");
    expect_failed_overwrite_is_harmless(out, outcome);
}

#endif  // __linux__

#ifdef _WIN32
TEST(LongPath, TakesTheFormOfAnyLength) {
    const QString long_name = QString(300, u'x') + QStringLiteral(".jpg");
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {QStringLiteral("C:\\照片\\1.jpg"), QStringLiteral("\\\\?\\C:\\照片\\1.jpg")},
        {QStringLiteral("C:/Users/张三/照片/1.jpg"),
         QStringLiteral("\\\\?\\C:\\Users\\张三\\照片\\1.jpg")},
        {QStringLiteral("C:/out/") + long_name, QStringLiteral("\\\\?\\C:\\out\\") + long_name},
        {QStringLiteral("\\\\server\\share\\照片\\1.jpg"),
         QStringLiteral("\\\\?\\UNC\\server\\share\\照片\\1.jpg")},
        {QStringLiteral("//server/share/out/1.jpg"),
         QStringLiteral("\\\\?\\UNC\\server\\share\\out\\1.jpg")},
        {QStringLiteral("\\\\?\\C:\\out\\1.jpg"), QStringLiteral("\\\\?\\C:\\out\\1.jpg")},
        {QStringLiteral("\\\\?\\UNC\\server\\share\\1.jpg"),
         QStringLiteral("\\\\?\\UNC\\server\\share\\1.jpg")},
        // The long form is taken as written: "." and ".." are resolved first.
        {QStringLiteral("C:\\out\\.\\sub\\..\\1.jpg"), QStringLiteral("\\\\?\\C:\\out\\1.jpg")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(long_path(c.path), c.expected) << qPrintable(c.path);
    }
}

// On Windows a photo open in a viewer, or marked read-only, cannot be
// replaced: the run stops there and the earlier photo stays as it was.
TEST_F(BrokenInput, PhotoInUseOrReadOnlyIsKept) {
    for (const bool read_only : {false, true}) {
        SCOPED_TRACE(read_only ? "read-only" : "open in a viewer");
        for (const QString& name : QDir(out).entryList(QDir::Files)) {
            QFile::setPermissions(out + u'/' + name, QFile::ReadOwner | QFile::WriteOwner);
            ASSERT_TRUE(QFile::remove(out + u'/' + name));
        }
        const QString earlier = file(QStringLiteral("out/4.jpg"), "the earlier photo");
        HANDLE viewer = INVALID_HANDLE_VALUE;
        if (read_only) {
            ASSERT_TRUE(QFile::setPermissions(earlier, QFile::ReadOwner));
        } else {
            // A viewer shares reading only: no writing, renaming or deleting.
            viewer = CreateFileW(reinterpret_cast<const wchar_t*>(earlier.utf16()), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
            ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
        }
        const ExportOutcome outcome = video_capture(
            all_frames(QStringLiteral("x")),
            [](const QString&) { return std::make_unique<test_video::FakeSource>(10, 25); });
        if (viewer != INVALID_HANDLE_VALUE) CloseHandle(viewer);
        expect_failed_overwrite_is_harmless(out, outcome);
    }
}

// Virus scanners, the indexer and Explorer's thumbnailer open new and changed
// files for a moment without sharing delete. Here such a "scanner" holds
// each earlier photo for 100 ms just as the run replaces it: every photo
// still lands whole.
TEST_F(BrokenInput, PhotoHeldForAMomentIsReplaced) {
    for (int n = 1; n <= 30; ++n) file(QStringLiteral("out/%1.jpg").arg(n), "the earlier photo");
    struct Scanner {
        std::vector<std::thread> holds;
        std::atomic<int> held{0};
        void hold(const QString& path) {
            const HANDLE handle = CreateFileW(
                reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return;
            ++held;
            holds.emplace_back([handle] {
                Sleep(100);
                CloseHandle(handle);
            });
        }
        ~Scanner() {
            for (std::thread& t : holds) t.join();
        }
    } scanner;
    class Scanned : public test_video::FakeSource {
    public:
        Scanned(Scanner& scanner, QString out)
            : FakeSource(30, 25), scanner_(scanner), out_(std::move(out)) {}
        bool painted(cv::Mat& frame) override {
            scanner_.hold(out_ + QStringLiteral("/%1.jpg").arg(position_));
            return FakeSource::painted(frame);
        }

    private:
        Scanner& scanner_;
        QString out_;
    };
    const ExportOutcome outcome =
        video_capture(all_frames(QStringLiteral("x")),
                      [&](const QString&) { return std::make_unique<Scanned>(scanner, out); });
    EXPECT_EQ(scanner.held, 30);
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    expect_whole_photos(30);
}
#endif  // _WIN32

}  // namespace
