#include "encoded_video.h"
#include "export_run.h"
#include "test_video.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

using namespace frame_export;

namespace {

// The program as a user runs it: started from its path in the build tree.
QString cli_program() {
    // CLI_PATH comes from the build as a narrow string and is taken relative to the folder of the
    // test executable, not to the current directory; cleanPath folds any ".." in it.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' +
                           QString::fromUtf8(CLI_PATH));
}

// The tables hold plain pointers to UTF-16 literals, which live as long as the program; this turns
// them into Qt strings only when a test needs them.
QStringList texts(const std::vector<const char16_t*>& list) {
    QStringList result;
    for (const char16_t* text : list) result << QString::fromUtf16(text);
    return result;
}

// Output as text, in lines ended as on Linux: Windows programs end theirs
// with "\r\n".
QString text_of(const QByteArray& bytes) {
    // Only the pair "\r\n" is replaced, so a lone "\r" survives and a table row can demand that
    // none was printed. Bytes that are not UTF-8 decode to replacement characters, so a text
    // search on wrongly encoded output fails.
    return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// What one finished run left behind, with both streams already passed through text_of.
struct Outcome {
    // Stays -1 when the program crashed or was ended by a signal, a value that none of the
    // expected statuses equals.
    int status = -1;
    QString out;
    QString err;
};

// Videos in a folder with Chinese and a space in its name, as users' are:
// 30 frames at 10 per second, painted with their ordinals.
class Cli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        ASSERT_TRUE(root->isValid());
        ASSERT_TRUE(QDir(root->path()).mkpath(QStringLiteral("视频 素材/其他")));
        for (const auto* name : {u"视频 素材/a.avi", u"视频 素材/b.avi", u"视频 素材/其他/a.avi",
                                 u"视频 素材/100%4.avi"}) {
            ASSERT_TRUE(test_video::write_avi(path(QString::fromUtf16(name)), 30, 10));
        }
        // In colour, so that a photo with its colours swapped shows it.
        ASSERT_TRUE(QDir(path(QStringLiteral("视频 素材"))).mkpath(QStringLiteral("彩色")));
        cv::VideoWriter colour(library_path(path(QStringLiteral("视频 素材/彩色/a.avi"))),
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(test_video::width, test_video::height));
        ASSERT_TRUE(colour.isOpened());
        for (int i = 1; i <= 30; ++i) {
            cv::Mat frame = test_video::painted_frame(i) / 2;
            for (int y = 0; y < frame.rows; ++y) {
                for (int x = 0; x < frame.cols; ++x) {
                    frame.at<cv::Vec3b>(y, x) += cv::Vec3b(static_cast<unsigned char>(x / 2), 0,
                                                           static_cast<unsigned char>(y));
                }
            }
            colour.write(frame);
        }
        // Still for five frames at a time: frames 1, 6, 11, ... shown five times each.
        cv::VideoWriter still(library_path(path(QStringLiteral("视频 素材/still.avi"))),
                              cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                              cv::Size(test_video::width, test_video::height));
        ASSERT_TRUE(still.isOpened());
        for (int i = 1; i <= 30; ++i) still.write(test_video::painted_frame(i - (i - 1) % 5));
        QFile broken(path(QStringLiteral("视频 素材/broken.avi")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a video");
        // Frames with holes in them: FFmpeg's decoder complains of each.
        const QString damaged = path(QStringLiteral("视频 素材/damaged.avi"));
        ASSERT_TRUE(test_video::write_avi(damaged, 30, 10));
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        for (qsizetype at = bytes.size() / 3; at < bytes.size() * 2 / 3; at += 500) {
            bytes.replace(at, 40, QByteArray(40, '\0'));
        }
        file.seek(0);
        file.write(bytes);
    }

    // Deleting the QTemporaryDir also removes the folder with everything in it. The pointer is
    // reset because the next suite's set-up uses the same static member.
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    // Removing a folder that does not exist counts as success, so the first test passes here too.
    // The folder is not made again: creating it is left to the program, and a test that needs it
    // beforehand has to make it.
    void SetUp() override { ASSERT_TRUE(QDir(path(out_name)).removeRecursively()); }

    // Gives the absolute path for the test's own file access. The program is handed the relative
    // form instead, which it resolves against the working directory set in start(). An absolute
    // argument is not accepted here.
    static QString path(const QString& relative) { return root->filePath(relative); }

    // Started in the videos' parent folder, so that the arguments read as typed.
    // Wine, with many programs starting at once, now and then refuses to
    // create a process at all; a program that cannot start fails every try.
    static QProcess* start(QProcess& process, const QStringList& arguments) {
        // Must be set before the start, since the child takes its working directory at creation.
        process.setWorkingDirectory(root->path());
        // Up to three tries. After the last one a failure is recorded without ending the test, and
        // the caller gets the process back although it never ran, so its next wait returns false
        // and reports in turn.
        for (int attempt = 1;; ++attempt) {
            process.start(cli_program(), arguments);
            if (process.waitForStarted()) break;
            // Read at once, because the next start() resets the error.
            const std::string why = process.errorString().toStdString();
            if (attempt == 3) {
                ADD_FAILURE() << cli_program().toStdString() << " did not start: " << why;
                break;
            }
            std::cerr << "did not start (" << why << "), try " << attempt + 1 << " of 3\n";
        }
        return &process;
    }

    // Runs the program to its end and collects everything. The wait also drains both pipes into
    // QProcess's buffers, so a run that prints a lot does not block on a full pipe. The two
    // minutes are a limit for a hung program, not an expected duration.
    static Outcome run(const QStringList& arguments) {
        QProcess process;
        start(process, arguments);
        EXPECT_TRUE(process.waitForFinished(120'000));
        Outcome result;
        // After a crash the exit code does not hold a status the program chose, so it is not
        // copied and the -1 stands.
        if (process.exitStatus() == QProcess::NormalExit) result.status = process.exitCode();
        result.out = text_of(process.readAllStandardOutput());
        result.err = text_of(process.readAllStandardError());
        return result;
    }

    // Every file under the output folder, by its path there.
    static QStringList written(const QString& folder = out_name) {
        // Empty both for a missing folder and for one without files, so an expected empty list
        // says that no photo was written, not that no folder was made.
        QStringList files;
        // Hidden files are listed too, so that a leftover the program hid would not escape the
        // comparison.
        QDirIterator it(path(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) files << QDir(path(folder)).relativeFilePath(it.next());
        // The order is by character code, not by number: "10.jpg" comes before "2.jpg", and
        // "10_10.jpg" before "1_1.jpg" because "0" sorts before "_". Lists compared with this one
        // must be in the same order.
        files.sort();
        return files;
    }

    // One pointer for the fixture and all suites derived from it; it is valid only between
    // SetUpTestSuite and TearDownTestSuite.
    static inline QTemporaryDir* root = nullptr;
    // Relative on purpose: it serves as the argument on the command line and, through path(), as
    // the place where the test looks.
    static inline const QString out_name = QStringLiteral("照片 输出");
};

// One command line and what it must lead to. The rows fill it by position, so a new field has to
// go at the end with a default, as not_err does, or every row must be changed.
struct CliCase {
    const char* what;
    std::vector<const char16_t*> arguments;
    int status;
    // Compared as a list without being sorted first, so a row must give its names in the order
    // written() produces, with "/" between folders.
    std::vector<const char16_t*> files;  // under 照片 输出, sorted
    std::vector<const char16_t*> err;    // texts that stderr holds
    std::vector<const char16_t*> out;    // texts that stdout holds
    // Texts that must be absent from stderr; used where a message would be wrong rather than
    // merely superfluous, such as a complaint about the missing folder when another argument
    // should be reported first.
    std::vector<const char16_t*> not_err = {};
};

// GoogleTest finds this by argument type and prints the row's title in its messages; without it
// the parameter would be shown as raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.what;
}

class CliCases : public Cli, public testing::WithParamInterface<CliCase> {};

// The checks do not stop at the first failure, so a broken row shows its status, files and
// messages together. The list of files is compared whole: an extra photo or a leftover part file
// fails the row just as a missing photo does.
TEST_P(CliCases, ExitFilesAndMessages) {
    const CliCase& c = GetParam();
    const Outcome result = run(texts(c.arguments));
    EXPECT_EQ(result.status, c.status);
    // For a refused command line the expected list is empty, which proves that the refusal came
    // before any photo was written.
    EXPECT_EQ(written(), texts(c.files));
    for (const QString& text : texts(c.err)) {
        EXPECT_TRUE(result.err.contains(text)) << text.toStdString() << " not in\n"
                                               << result.err.toStdString();
    }
    for (const QString& text : texts(c.out)) {
        EXPECT_TRUE(result.out.contains(text)) << text.toStdString() << " not in\n"
                                               << result.out.toStdString();
    }
    for (const QString& text : texts(c.not_err)) {
        EXPECT_FALSE(result.err.contains(text)) << text.toStdString() << " in\n"
                                                << result.err.toStdString();
    }
}

// The names below are reused by later tests through QString::fromUtf16, so changing one of them
// also moves those tests to another video.
constexpr auto a = u"视频 素材/a.avi";
constexpr auto b = u"视频 素材/b.avi";
constexpr auto broken = u"视频 素材/broken.avi";
constexpr auto out = u"照片 输出";
constexpr auto usage = u"运行“frame-export-cli --help”查看用法。";

INSTANTIATE_TEST_SUITE_P(
    Table, CliCases,
    testing::Values(
        CliCase{"no video", {u"-o", out}, 2, {}, {u"没有指定视频", usage}, {}},
        CliCase{"no output folder", {a}, 2, {}, {u"-o, --output", u"请选择输出照片的文件夹！"}, {}},
        CliCase{
            "unknown option", {u"-o", out, u"--every-other", u"2", a}, 2, {}, {u"every-other"}, {}},
        CliCase{"option without its value", {a, u"-o"}, 2, {}, {u"-o", usage}, {}},
        CliCase{"interval not a whole number",
                {u"-o", out, u"-n", u"1.5", a},
                2,
                {},
                {u"-n, --every “1.5”：间隔(帧)必须是整数！"},
                {}},
        CliCase{"interval 0", {u"-o", out, u"--every", u"0", a}, 2, {}, {u"间隔(帧)不能为0！"}, {}},
        CliCase{"start not a time",
                {u"-o", out, u"-s", u"1:2", a},
                2,
                {},
                {u"-s, --start “1:2”：起始时间格式错误，请按 时:分:秒 填写！"},
                {}},
        CliCase{"end not a time, in all-frames mode too",
                {u"-o", out, u"-a", u"--end", u"0:0:x", a},
                2,
                {},
                {u"-e, --end “0:0:x”：结束时间格式错误"},
                {}},
        CliCase{"one video writes into the folder itself",
                {u"-o", out, u"-n", u"10", a},
                0,
                {u"1.jpg", u"2.jpg", u"3.jpg"},
                {u"[1/1] 视频 素材/a.avi：执行完毕共耗费", u"（读取 30 帧，选中 3 帧，导出 3 张）",
                 u"共 1 个视频：完成 1 个，失败 0 个，选中 3 帧，导出照片 3 张，共耗费"},
                {},
                {u"\r"}},
        CliCase{
            "a '%' in a name is shown as it is",
            {u"-o", out, u"-n", u"10", u"视频 素材/100%4.avi"},
            0,
            {u"1.jpg", u"2.jpg", u"3.jpg"},
            {u"[1/1] 视频 素材/100%4.avi：执行完毕共耗费", u"（读取 30 帧，选中 3 帧，导出 3 张）"},
            {}},
        CliCase{"full-width digits, as the form reads them",
                {u"-o", out, u"-n", u"\uff11\uff10", u"-e", u"\uff10:\uff10:\uff11", a},
                0,
                {u"1.jpg", u"2.jpg"},
                {},
                {}},
        CliCase{"a range numbers on from its start frame",
                {u"-o", out, u"-s", u"0:0:1", u"-e", u"0:0:2", u"-n", u"5", a},
                0,
                {u"11.jpg", u"12.jpg", u"13.jpg", u"14.jpg", u"15.jpg"},
                {},
                {}},
        CliCase{"all frames",
                {u"-o", out, u"--all", u"-n", u"15", u"-e", u"0:0:0", a},
                0,
                {u"1.jpg", u"2.jpg"},
                {},
                {}},
        CliCase{"the folder is made with its parents",
                {u"-o", u"照片 输出/新/更深", u"-n", u"10", a},
                0,
                {u"新/更深/1.jpg", u"新/更深/2.jpg", u"新/更深/3.jpg"},
                {},
                {}},
        CliCase{"a missing video",
                {u"-o", out, u"视频 素材/没有.avi"},
                1,
                {},
                {u"视频 素材/没有.avi：导出发生错误，请检查路径！", u"完成 0 个，失败 1 个"},
                {}},
        CliCase{"good and bad videos: each into its own folder, the batch goes on",
                {u"-o", out, u"-n", u"10", a, broken, b},
                1,
                {u"a.avi/1.jpg", u"a.avi/2.jpg", u"a.avi/3.jpg", u"b.avi/1.jpg", u"b.avi/2.jpg",
                 u"b.avi/3.jpg"},
                {u"[2/3] 视频 素材/broken.avi：导出发生错误，请检查路径！",
                 u"[3/3] 视频 素材/b.avi：执行完毕",
                 u"共 3 个视频：完成 2 个，失败 1 个，选中 6 帧，导出照片 6 张"},
                {}},
        CliCase{"quiet: failures only",
                {u"-q", u"-o", out, u"-n", u"10", a, broken},
                1,
                {u"a.avi/1.jpg", u"a.avi/2.jpg", u"a.avi/3.jpg"},
                {u"broken.avi：导出发生错误，请检查路径！"},
                {},
                {u"a.avi：", u"共 2 个视频"}},
        CliCase{"two videos of one file name",
                {u"-o", out, a, b, u"视频 素材/其他/a.avi"},
                2,
                {},
                {u"两个视频的文件名相同，照片会放进同一个文件夹",
                 u"：视频 素材/a.avi、视频 素材/其他/a.avi"},
                {}},
        CliCase{"two file names that differ in letter case only",
                {u"-o", out, a, u"视频 素材/其他/A.AVI"},
                2,
                {},
                {u"文件名相同"},
                {}},
        CliCase{"output folder of the videos' own",
                {u"-o", u"视频 素材", a, b},
                2,
                {},
                {u"视频的照片文件夹就是视频文件本身，请换一个输出文件夹：视频 素材/a.avi"},
                {}},
        CliCase{"a format of neither kind",
                {u"-o", out, u"--format", u"gif", a},
                2,
                {},
                {u"-f, --format “gif”：照片格式只能是 jpg 或 png！", usage},
                {}},
        CliCase{"quality 0",
                {u"-o", out, u"-Q", u"0", a},
                2,
                {},
                {u"-Q, --quality “0”：JPEG 质量必须是 1 到 100 的整数！"},
                {}},
        CliCase{"quality 101",
                {u"-o", out, u"--quality", u"101", a},
                2,
                {},
                {u"-Q, --quality “101”：JPEG 质量必须是 1 到 100 的整数！"},
                {}},
        CliCase{"quality not a number",
                {u"-o", out, u"-Q", u"high", a},
                2,
                {},
                {u"-Q, --quality “high”：JPEG 质量必须是"},
                {}},
        CliCase{"a width of 0",
                {u"-o", out, u"--width", u"0", a},
                2,
                {},
                {u"--width “0”：照片的宽度必须是 1 到 16384 的整数！", usage},
                {}},
        CliCase{"a height not a number",
                {u"-o", out, u"--height", u"高", a},
                2,
                {},
                {u"--height “高”：照片的高度必须是 1 到 16384 的整数！"},
                {}},
        CliCase{"a height past the largest",
                {u"-o", out, u"--stored-size", u"--height", u"16385", a},
                2,
                {},
                {u"--height “16385”：照片的高度必须是 1 到 16384 的整数！"},
                {}},
        CliCase{"a width in decimals",
                {u"-o", out, u"--width", u"640.5", a},
                2,
                {},
                {u"--width “640.5”：照片的宽度必须是"},
                {}},
        CliCase{"a quality for PNG",
                {u"-o", out, u"-f", u"png", u"-Q", u"90", a},
                2,
                {},
                {u"-Q, --quality “90”：PNG 是无损的，没有质量可选"},
                {}},
        CliCase{"a name without {n}",
                {u"-o", out, u"--name", u"{video}_{time}", a},
                2,
                {},
                {u"-p, --name “{video}_{time}”：照片名必须含有 {n}"},
                {}},
        CliCase{"a name with a separator",
                {u"-o", out, u"-p", u"子/{n}", a},
                2,
                {},
                {u"-p, --name “子/{n}”：照片名不能含有“/”"},
                {}},
        CliCase{"a name with a backslash",
                {u"-o", out, u"-p", u"..\\{n}", a},
                2,
                {},
                {u"照片名不能含有“\\”"},
                {}},
        CliCase{"a name with ..",
                {u"-o", out, u"-p", u"..{n}", a},
                2,
                {},
                {u"照片名不能含有“..”！"},
                {}},
        CliCase{"a name with an unknown field",
                {u"-o", out, u"-p", u"{n}_{frames}", a},
                2,
                {},
                {u"未知的字段“{frames}”"},
                {}},
        CliCase{"a name with neither {n} nor {frame}",
                {u"-o", out, u"-p", u"{video}", a},
                2,
                {},
                {u"-p, --name “{video}”：照片名必须含有 {n} 或 {frame}"},
                {}},
        CliCase{"{frame} in place of {n}",
                {u"-o", out, u"-a", u"-n", u"10", u"-p", u"f{frame:03}", a},
                0,
                {u"f010.jpg", u"f020.jpg", u"f030.jpg"},
                {},
                {}},
        CliCase{"--every-seconds: the photos of each slot, named by their number",
                {u"-o", out, u"-a", u"--every-seconds", u"0.5", a},
                0,
                {u"1.jpg", u"2.jpg", u"3.jpg", u"4.jpg", u"5.jpg", u"6.jpg"},
                {u"（读取 30 帧，选中 6 帧，导出 6 张）", u"选中 6 帧，导出照片 6 张"},
                {}},
        CliCase{"--every-seconds in a range numbers on from its start frame",
                {u"-o", out, u"-s", u"0:0:1", u"-e", u"0:0:2", u"--every-seconds",
                 u"\uff10\uff0e\uff15", u"-p", u"{n}_{frame}", a},
                0,
                {u"11_10.jpg", u"12_15.jpg", u"13_20.jpg", u"14_25.jpg", u"15_30.jpg"},
                {},
                {}},
        CliCase{"--every-seconds with -n 1 is no conflict",
                {u"-o", out, u"-a", u"-n", u"1", u"--every-seconds", u"2", a},
                0,
                {u"1.jpg", u"2.jpg"},
                {},
                {}},
        CliCase{"--every-seconds with another interval",
                {u"-o", out, u"-n", u"7", u"--every-seconds", u"2", a},
                2,
                {},
                {u"-n, --every “7” 与 --every-seconds “2” "
                 u"不能同用：每隔几秒导出一张时，间隔(帧)只能是 1！",
                 usage},
                {}},
        // MJPEG: every frame a keyframe, each read and chosen.
        CliCase{"--keyframes in a range numbers on from its start frame",
                {u"-o", out, u"-s", u"0:0:2", u"-e", u"0:0:2", u"--keyframes", u"-p",
                 u"{n}_{frame}", a},
                0,
                {u"21_20.jpg", u"22_21.jpg", u"23_22.jpg", u"24_23.jpg", u"25_24.jpg", u"26_25.jpg",
                 u"27_26.jpg", u"28_27.jpg", u"29_28.jpg", u"30_29.jpg", u"31_30.jpg"},
                {u"（读取 30 帧，选中 11 帧，导出 11 张）", u"选中 11 帧，导出照片 11 张"},
                {}},
        CliCase{
            "--keyframes with another interval",
            {u"-o", out, u"-a", u"-n", u"2", u"--keyframes", a},
            2,
            {},
            {u"-n, --every “2” 与 --keyframes 不能同用：只导出关键帧时，间隔(帧)只能是 1！", usage},
            {}},
        CliCase{"--keyframes with --every-seconds",
                {u"-o", out, u"-a", u"--keyframes", u"--every-seconds", u"2", a},
                2,
                {},
                {u"--keyframes 与 --every-seconds “2” 不能同用：只导出关键帧时，"
                 u"不能再每隔几秒导出一张！",
                 usage},
                {}},
        CliCase{
            "--keyframes with --scenes",
            {u"-o", out, u"-a", u"--scenes=20", u"--keyframes", a},
            2,
            {},
            {u"--keyframes 与 --scenes=“20” 不能同用：只导出关键帧时，不能再按场景导出！", usage},
            {}},
        CliCase{"--skip-similar: one photo for each still stretch, numbered on",
                {u"-o", out, u"-a", u"--skip-similar", u"-p", u"{n}_{frame}", u"--json",
                 u"视频 素材/still.avi"},
                0,
                {u"1_1.jpg", u"2_6.jpg", u"3_11.jpg", u"4_16.jpg", u"5_21.jpg", u"6_26.jpg"},
                {u"（读取 30 帧，选中 30 帧，导出 6 张；有 24 帧与上一张照片相似，已跳过）",
                 u"选中 30 帧，导出照片 6 张，共耗费"},
                {u"\"chosen\":30", u"\"photos\":6", u"\"similar_frames\":24"}},
        CliCase{"--skip-similar with --scenes and a range",
                {u"-o", out, u"-s", u"0:0:1", u"-e", u"0:0:2", u"--scenes=0", u"--skip-similar",
                 u"-p", u"{frame}", u"视频 素材/still.avi"},
                0,
                {u"10.jpg", u"11.jpg", u"16.jpg", u"21.jpg", u"26.jpg"},
                {u"（读取 30 帧，选中 21 帧，导出 5 张；有 16 帧与上一张照片相似，已跳过）"},
                {}},
        CliCase{"--every-seconds 0",
                {u"-o", out, u"--every-seconds", u"0", a},
                2,
                {},
                {u"--every-seconds “0”：间隔(秒)必须是大于 0 的数，如 0.5、2、10，小数至多 9 位！",
                 usage},
                {}},
        CliCase{"--every-seconds negative",
                {u"-o", out, u"--every-seconds", u"-1", a},
                2,
                {},
                {u"--every-seconds “-1”：间隔(秒)必须是大于 0 的数"},
                {}},
        CliCase{"--every-seconds not a number, before a missing folder",
                {u"--every-seconds", u"半秒", a},
                2,
                {},
                {u"--every-seconds “半秒”：间隔(秒)必须是大于 0 的数"},
                {},
                {u"-o, --output"}},
        CliCase{"--every-seconds empty",
                {u"-o", out, u"--every-seconds", u"", a},
                2,
                {},
                {u"--every-seconds “”：间隔(秒)必须是大于 0 的数"},
                {}},
        CliCase{"--scenes=100: the range's first frame alone",
                {u"-o", out, u"-s", u"0:0:1", u"-e", u"0:0:2", u"--scenes=100", u"-p",
                 u"{n}_{frame}", a},
                0,
                {u"11_10.jpg"},
                {u"（读取 30 帧，选中 1 帧，导出 1 张）", u"选中 1 帧，导出照片 1 张"},
                {}},
        CliCase{"--scenes=0 in full-width digits: every frame of the range",
                {u"-o", out, u"-s", u"0:0:2", u"-e", u"0:0:2", u"--scenes=\uff10", u"-n", u"1", a},
                0,
                {u"21.jpg", u"22.jpg", u"23.jpg", u"24.jpg", u"25.jpg", u"26.jpg", u"27.jpg",
                 u"28.jpg", u"29.jpg", u"30.jpg", u"31.jpg"},
                {u"选中 11 帧，导出照片 11 张"},
                {}},
        CliCase{"--scenes with another interval",
                {u"-o", out, u"--scenes", u"-n", u"2", a},
                2,
                {},
                {u"-n, --every “2” 与 --scenes 不能同用：按场景导出时，间隔(帧)只能是 1！", usage},
                {}},
        CliCase{
            "--scenes=T with --every-seconds",
            {u"-o", out, u"-a", u"--every-seconds", u"1", u"--scenes=5", a},
            2,
            {},
            {u"--every-seconds “1” 与 --scenes=“5” 不能同用：按场景导出时不能再每隔几秒导出一张！",
             usage},
            {}},
        CliCase{"--scenes=101",
                {u"-o", out, u"-a", u"--scenes=101", a},
                2,
                {},
                {u"--scenes=“101”：场景的阈值必须是 0 到 100 的数，如 10、25.5，小数至多 3 位！",
                 usage},
                {}},
        CliCase{"--scenes= empty, the last --scenes counting",
                {u"-o", out, u"--scenes=20", u"--scenes=", a},
                2,
                {},
                {u"--scenes=“”：场景的阈值必须是 0 到 100 的数"},
                {}},
        CliCase{"--scenes not a number, before a missing folder",
                {u"--scenes=十", a},
                2,
                {},
                {u"--scenes=“十”：场景的阈值必须是 0 到 100 的数"},
                {},
                {u"-o, --output"}},
        CliCase{"--scenes after -- is a video's name",
                {u"-o", out, u"-a", u"--", u"--scenes"},
                1,
                {},
                {u"--scenes：导出发生错误，请检查路径！"},
                {}},
        CliCase{"a name with a character Windows refuses",
                {u"-o", out, u"-p", u"{n}*", a},
                2,
                {},
                {u"照片名不能含有“*”"},
                {}},
        CliCase{"a name of a Windows device",
                {u"-o", out, u"-p", u"COM{n}", a},
                2,
                {},
                {u"Windows 保留的设备名"},
                {}},
        CliCase{"a video whose photos would be a Windows device",
                {u"-o", out, u"-p", u"{video}.{n}", a, u"视频 素材/Nul.avi"},
                2,
                {},
                {u"这个视频的照片名会是 Windows 保留的设备名", u"：视频 素材/Nul.avi"},
                {}},
        CliCase{"{video}: two videos of one name without extension",
                {u"-o", out, u"-p", u"{video}_{n:06}", a, b, u"视频 素材/其他/A.mp4"},
                2,
                {},
                {u"两个视频的照片可能同名，它们都放进文件夹“照片 输出”：视频 素材/a.avi、视频 "
                 u"素材/其他/A.mp4"},
                {}},
        CliCase{"{video}: names that run into the numbers",
                {u"-o", out, u"-p", u"{video}{n}", a, u"视频 素材/a1.avi"},
                2,
                {},
                {u"两个视频的照片可能同名"},
                {}},
        CliCase{"--rate exports nothing and needs no folder",
                {u"--rate", a, broken},
                1,
                {},
                {u"视频 素材/broken.avi：读取错误！"},
                {u"10\t视频 素材/a.avi\n"}},
        // A late range is not read from the first frame.
        CliCase{"--help",
                {u"--help"},
                0,
                {},
                {},
                {u"用法：frame-export-cli", u"-o, --output <DIR>", u"从该段前面的关键帧读起",
                 u"--every-seconds <S>", u"{frame}", u"--keyframes", u"H.264、HEVC、VP9、AV1",
                 u"--scenes=T", u"从这一段的第一帧重新开始", u"--skip-similar",
                 u"与上一张照片比，不是与\n"}},
        CliCase{"--version", {u"--version"}, 0, {}, {}, {u"frame-export-cli 0.1.0\n"}}));

TEST_F(Cli, JsonGivesOneObjectPerVideo) {
    const Outcome result =
        run({QStringLiteral("--json"), QStringLiteral("-o"), out_name, QStringLiteral("-n"),
             QStringLiteral("10"), QString::fromUtf16(a), QString::fromUtf16(broken)});
    EXPECT_EQ(result.status, 1);
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    QJsonParseError error;
    const QJsonObject good = QJsonDocument::fromJson(lines[0].toUtf8(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[0].toStdString();
    EXPECT_EQ(good.value(u"video").toString(), QString::fromUtf16(a));
    EXPECT_EQ(good.value(u"folder").toString(),
              QDir::toNativeSeparators(out_name + QStringLiteral("/a.avi")));
    EXPECT_EQ(good.value(u"format").toString(), QStringLiteral("jpg"));
    EXPECT_EQ(good.value(u"status").toString(), QStringLiteral("completed"));
    EXPECT_EQ(good.value(u"photos").toInteger(), 3);
    EXPECT_EQ(good.value(u"chosen").toInteger(), 3);
    EXPECT_EQ(good.value(u"frames_read").toInteger(), 30);
    EXPECT_EQ(good.value(u"similar_frames").toInteger(-1), 0);
    EXPECT_GE(good.value(u"seconds").toDouble(-1), 0);
    EXPECT_TRUE(good.value(u"notice").toString().startsWith(QStringLiteral("执行完毕共耗费")));
    const QJsonObject bad = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(bad.value(u"status").toString(), QStringLiteral("failed"));
    EXPECT_EQ(bad.value(u"photos").toInteger(-1), 0);
    EXPECT_EQ(bad.value(u"chosen").toInteger(-1), 0);
    EXPECT_EQ(bad.value(u"notice").toString(), QStringLiteral("导出发生错误，请检查路径！"));
}

// The libraries' own log lines (FFmpeg's on a damaged frame, OpenCV's on a
// file that is no video) reach stderr only with --verbose; the program's own
// lines are there either way, and stdout holds only the results.
TEST_F(Cli, LibrariesLogOnlyWhenVerbose) {
    // The same command runs twice and differs only in --verbose, so a difference in the foreign
    // lines can only come from that option.
    for (const bool verbose : {false, true}) {
        QStringList arguments = {QStringLiteral("--json"),
                                 QStringLiteral("-o"),
                                 out_name,
                                 QStringLiteral("-a"),
                                 QStringLiteral("视频 素材/damaged.avi"),
                                 QString::fromUtf16(broken)};
        if (verbose) arguments << QStringLiteral("--verbose");
        const Outcome result = run(arguments);
        // The broken video alone makes the status 1, in both passes.
        EXPECT_EQ(result.status, 1) << result.err.toStdString();
        for (const QString& line : result.out.split(u'\n', Qt::SkipEmptyParts)) {
            // Every line of stdout must parse as an object; a library's log line straying into
            // that stream would break a script reading it.
            EXPECT_TRUE(QJsonDocument::fromJson(line.toUtf8()).isObject()) << line.toStdString();
        }
        EXPECT_TRUE(result.err.contains(QStringLiteral("[2/2] 视频 素材/broken.avi：导出发生错误")))
            << result.err.toStdString();
        QStringList foreign;
        for (const QString& line : result.err.split(u'\n', Qt::SkipEmptyParts)) {
            // The program's lines about a video start with a bracket and a digit, as in "[2/2]".
            // FFmpeg's start with a bracket and a name, as in "[mjpeg @", so the second character
            // tells them apart. The closing summary is let through by the next test.
            if (!line.startsWith(u'[') || !line.at(1).isDigit()) {
                if (!line.startsWith(QStringLiteral("共 "))) foreign << line;
            }
        }
        if (verbose) {
            // Shows that the damaged video really provokes the decoder; otherwise the quiet pass
            // would prove nothing.
            EXPECT_TRUE(result.err.contains(QStringLiteral("[mjpeg @")))
                << result.err.toStdString();
        } else {
            EXPECT_TRUE(foreign.isEmpty()) << foreign.join(u'\n').toStdString();
        }
    }
}

// Each video's photos are the very bytes the window's run writes for it.
TEST_F(Cli, BatchWritesWhatTheExportWrites) {
    // A second frame rate and a length of 57 frames, so that the same times lead to other frame
    // numbers than in the two videos at 10 per second.
    ASSERT_TRUE(test_video::write_avi(path(QStringLiteral("视频 素材/c.avi")), 57, 24));
    const QStringList videos = {QString::fromUtf16(a), QString::fromUtf16(b),
                                QStringLiteral("视频 素材/c.avi")};
    // Stands beside the output folder, not in it, so that written() lists the two trees
    // separately.
    const QString reference = QStringLiteral("窗口");
    for (const QString& video : videos) {
        // Built like the batch's own layout, one folder per file name, so that the relative paths
        // of both trees can be compared directly.
        const QString folder = path(reference + u'/' + QFileInfo(video).fileName());
        ASSERT_TRUE(QDir().mkpath(folder));
        // Runs the export inside the test process, with absolute paths and the same interval and
        // times as the command line below. The two sets of values must be changed together.
        const ExportRequest request{.video_path = path(video),
                                    .out_path = folder,
                                    .is_all_frame = false,
                                    .interval = QStringLiteral("3"),
                                    .start_time = QStringLiteral("00:00:01"),
                                    .end_time = QStringLiteral("00:00:02")};
        ASSERT_EQ(video_capture(request).status, ExportStatus::completed);
    }
    const Outcome result =
        run(QStringList{QStringLiteral("-o"), out_name, QStringLiteral("-n"), QStringLiteral("3"),
                        QStringLiteral("-s"), QStringLiteral("00:00:01"), QStringLiteral("-e"),
                        QStringLiteral("00:00:02")} +
            videos);
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    const QStringList files = written();
    EXPECT_EQ(files, written(reference));
    // Keeps the comparison from passing on too few photos. At 10 frames a second the range gives
    // frames 10, 13, 16, 19, 22, 25 and 28, so the first two videos alone contribute 14, more than
    // the 9 asked for.
    EXPECT_GT(files.size(), 3 * 3);
    for (const QString& file : files) {
        QFile ours(path(out_name + u'/' + file));
        QFile window(path(reference + u'/' + file));
        ASSERT_TRUE(ours.open(QIODevice::ReadOnly) && window.open(QIODevice::ReadOnly));
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print two whole image files on a
        // mismatch.
        EXPECT_TRUE(ours.readAll() == window.readAll()) << file.toStdString();
    }
    // The suite shares one temporary folder, so the reference is cleared away for the tests that
    // follow.
    QDir(path(reference)).removeRecursively();
}

// A file that cannot be opened reads as empty, which does not match an encoded photo; the callers
// check the list of files beforehand, so that a missing one is reported by name.
QByteArray contents(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The pictures a video's frames decode to, by ordinal: what its photos are
// encoded from.
std::vector<cv::Mat> pictures_of(const QString& video) {
    // Decodes the whole video into memory, frame by frame, until read() reports the end.
    cv::VideoCapture capture(library_path(video));
    // An empty picture fills slot 0, so that pictures[10] is the tenth frame and the one-based
    // frame numbers of the tables can be used directly. A video of 30 frames thus gives 31
    // entries.
    std::vector<cv::Mat> pictures{cv::Mat()};
    // The clone is needed because copying a cv::Mat shares its pixels, and the next read may
    // decode into the same buffer; without it the entries could all show the last frame.
    for (cv::Mat picture; capture.read(picture);) pictures.push_back(picture.clone());
    return pictures;
}

// Encodes in the test process with the same library, so that equal pictures at equal quality come
// out as equal bytes. A quality of 0 is no JPEG setting here but means that none is passed.
QByteArray jpeg_of(const cv::Mat& picture, int quality) {
    std::vector<unsigned char> bytes;
    // No parameters for the default: the window's photos.
    const bool encoded =
        quality == 0 ? cv::imencode(".jpg", picture, bytes)
                     : cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, quality});
    EXPECT_TRUE(encoded);
    // Copies the bytes, since the vector they lie in ends with this function.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// Size and type are compared first because OpenCV refuses to compare matrices that differ in them.
// The comparison gives one mask value per channel, and reshape(1) lays the channels out as one,
// the only form countNonZero takes. The parameters hide the two video names declared above.
bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           cv::countNonZero(cv::Mat(a != b).reshape(1)) == 0;
}

// One choice of format, quality and name pattern, with the frame that each photo must show.
struct PhotoCase {
    const char* what;
    std::vector<const char16_t*> arguments;               // beside -o and the video
    // Also 0, for a row that passes no quality and expects the encoder's default.
    int quality;                                          // JPEG's; -1 for PNG
    // Frames are counted from 1. The names may stand in frame order, since the test sorts them
    // itself.
    std::vector<std::pair<const char16_t*, int>> photos;  // name, frame
};

void PrintTo(const PhotoCase& c, std::ostream* os) {
    *os << c.what;
}

class CliPhotos : public Cli, public testing::WithParamInterface<PhotoCase> {};

// Every format, quality and name: the photos' names, and what each holds
// against the picture its frame decodes to: a JPEG at the default quality
// byte for byte as the window writes it, at another quality as OpenCV
// encodes at that quality, a PNG exactly that picture.
TEST_P(CliPhotos, NamesAndContents) {
    const PhotoCase& c = GetParam();
    const QString video = QStringLiteral("视频 素材/彩色/a.avi");
    // Decoded once and kept for all rows. The pictures are in memory, so they do not depend on the
    // temporary folder after the first row.
    static const std::vector<cv::Mat> pictures = pictures_of(path(video));
    // 30 frames and the empty slot at the front. Fatal, because a shorter list would be indexed
    // past its end.
    ASSERT_EQ(pictures.size(), 31u);
    const Outcome result =
        run(QStringList{QStringLiteral("-o"), out_name} + texts(c.arguments) + QStringList{video});
    ASSERT_EQ(result.status, 0) << result.err.toStdString();
    QStringList names;
    for (const auto& [name, frame] : c.photos) names << QString::fromUtf16(name);
    // Frame order and character order part at ten: "10_10.jpg" is the last photo but the first
    // name.
    names.sort();
    // Fatal, so that the loop below reads only files known to be there.
    ASSERT_EQ(written(), names);
    for (const auto& [name, frame] : c.photos) {
        SCOPED_TRACE(QString::fromUtf16(name).toStdString());
        const QString file = path(out_name + u'/' + QString::fromUtf16(name));
        const cv::Mat& picture = pictures[static_cast<std::size_t>(frame)];
        if (c.quality < 0) {
            // The eight bytes every PNG file begins with; they show that the format itself changed
            // and not just the extension.
            EXPECT_TRUE(contents(file).startsWith("\x89PNG\r\n\x1a\n"));
            // PNG loses nothing, so the decoded pixels must match. Its bytes are not compared, as
            // they depend on how the file was compressed.
            EXPECT_TRUE(same_pixels(test_video::photo_picture(file), picture));
            continue;
        }
        EXPECT_TRUE(contents(file) == jpeg_of(picture, c.quality));
        // 95 is OpenCV's own default; any other quality changes the bytes.
        if (c.quality != 0 && c.quality != 95) {
            // Makes sure that the quality has an effect on this picture. If the default gave the
            // same bytes, the check above would also pass for a program that ignored the option.
            EXPECT_FALSE(contents(file) == jpeg_of(picture, 0));
        }
    }
}

// Times count from the first frame, so at 10 per second frame f stands at (f - 1) / 10 seconds:
// frame 10 is named 00-00-00.900 and frame 15 is 00-00-01.400. With --every-seconds 0.7 the first
// frame at or after 0, 0.7, 1.4, 2.1 and 2.8 seconds is taken, which is frames 1, 8, 15, 22 and
// 29. In a range {n} begins one above the start frame, so 11 belongs to frame 10.
INSTANTIATE_TEST_SUITE_P(
    Table, CliPhotos,
    testing::Values(
        PhotoCase{
            "default", {u"-a", u"-n", u"10"}, 0, {{u"1.jpg", 10}, {u"2.jpg", 20}, {u"3.jpg", 30}}},
        PhotoCase{"the default pattern and format, named",
                  {u"-a", u"-n", u"10", u"--format", u"jpg", u"--name", u"{n}"},
                  0,
                  {{u"1.jpg", 10}, {u"2.jpg", 20}, {u"3.jpg", 30}}},
        PhotoCase{"quality 95, OpenCV's default",
                  {u"-a", u"-n", u"10", u"-Q", u"95"},
                  95,
                  {{u"1.jpg", 10}, {u"2.jpg", 20}, {u"3.jpg", 30}}},
        PhotoCase{"quality 1",
                  {u"-a", u"-n", u"15", u"--quality", u"1"},
                  1,
                  {{u"1.jpg", 15}, {u"2.jpg", 30}}},
        PhotoCase{"quality 100",
                  {u"-a", u"-n", u"15", u"-Q", u"100"},
                  100,
                  {{u"1.jpg", 15}, {u"2.jpg", 30}}},
        PhotoCase{"quality in full-width digits, as the form reads numbers",
                  {u"-a", u"-n", u"15", u"-Q", u"\uff17\uff10"},
                  70,
                  {{u"1.jpg", 15}, {u"2.jpg", 30}}},
        PhotoCase{"png",
                  {u"-a", u"-n", u"10", u"-f", u"png"},
                  -1,
                  {{u"1.png", 10}, {u"2.png", 20}, {u"3.png", 30}}},
        PhotoCase{"PNG padded to six digits",
                  {u"-a", u"-n", u"15", u"--format", u"PNG", u"-p", u"{n:06}"},
                  -1,
                  {{u"000001.png", 15}, {u"000002.png", 30}}},
        PhotoCase{"the video's name, a quality",
                  {u"-a", u"-n", u"15", u"-Q", u"50", u"-p", u"{video}_{n:03}"},
                  50,
                  {{u"a_001.jpg", 15}, {u"a_002.jpg", 30}}},
        PhotoCase{"the frame's time, at 10 frames a second",
                  {u"-a", u"-n", u"10", u"-p", u"{n}_{time}"},
                  0,
                  {{u"1_00-00-00.900.jpg", 10},
                   {u"2_00-00-01.900.jpg", 20},
                   {u"3_00-00-02.900.jpg", 30}}},
        PhotoCase{"every field, in PNG",
                  {u"-a", u"-n", u"15", u"-f", u"png", u"-p", u"帧 {video} {n:04} {time}"},
                  -1,
                  {{u"帧 a 0001 00-00-01.400.png", 15}, {u"帧 a 0002 00-00-02.900.png", 30}}},
        // {frame} is the frame each photo shows, in every mode.
        PhotoCase{"{frame}, every frame of a range",
                  {u"-n", u"1", u"-e", u"0:0:0", u"-p", u"{n}_{frame}"},
                  0,
                  {{u"1_1.jpg", 1},
                   {u"2_2.jpg", 2},
                   {u"3_3.jpg", 3},
                   {u"4_4.jpg", 4},
                   {u"5_5.jpg", 5},
                   {u"6_6.jpg", 6},
                   {u"7_7.jpg", 7},
                   {u"8_8.jpg", 8},
                   {u"9_9.jpg", 9},
                   {u"10_10.jpg", 10}}},
        PhotoCase{"{frame}, every seventh frame",
                  {u"-a", u"-n", u"7", u"-p", u"{n}_{frame}"},
                  0,
                  {{u"1_7.jpg", 7}, {u"2_14.jpg", 14}, {u"3_21.jpg", 21}, {u"4_28.jpg", 28}}},
        PhotoCase{"{frame}, a range from its start frame, in PNG",
                  {u"-s", u"0:0:1", u"-e", u"0:0:2", u"-n", u"5", u"-f", u"png", u"-p",
                   u"{n}_{frame:04}"},
                  -1,
                  {{u"11_0010.png", 10},
                   {u"12_0015.png", 15},
                   {u"13_0020.png", 20},
                   {u"14_0025.png", 25},
                   {u"15_0030.png", 30}}},
        PhotoCase{"{frame}, every 0.7 s of all frames",
                  {u"-a", u"--every-seconds", u"0.7", u"-p", u"{frame}_{time}"},
                  0,
                  {{u"1_00-00-00.000.jpg", 1},
                   {u"8_00-00-00.700.jpg", 8},
                   {u"15_00-00-01.400.jpg", 15},
                   {u"22_00-00-02.100.jpg", 22},
                   {u"29_00-00-02.800.jpg", 29}}},
        PhotoCase{
            "a range, numbered from its start frame",
            {u"-s", u"0:0:1", u"-e", u"0:0:2", u"-n", u"5", u"-f", u"png", u"-p", u"{n:03}-{time}"},
            -1,
            {{u"011-00-00-00.900.png", 10},
             {u"012-00-00-01.400.png", 15},
             {u"013-00-00-01.900.png", 20},
             {u"014-00-00-02.400.png", 25},
             {u"015-00-00-02.900.png", 30}}}));

// With {video} the photos of every video go into the output folder itself:
// the same photos, byte for byte, as each video's run of its own.
// A 16:9 PAL DVD's frames: at their display shape, or the stored grid with
// today's bytes, or the size asked, upright.
TEST_F(Cli, PhotosAtTheShapeShownOrAsked) {
    // Each stored pixel is 64/45 as wide as it is high, so 720 stored columns are shown as 720 *
    // 64 / 45 = 1024, and 1024 by 576 is 16:9.
    encoded_video::Options options;
    options.encoder = "mpeg4";
    options.frames = 3;
    options.b_frames = 0;
    options.aspect_num = 64;
    options.aspect_den = 45;
    options.width = 720;
    options.height = 576;
    options.picture = "grey ramps";
    // Fills the three planes of a 4:2:0 picture: brightness at 720 by 576, the two colour planes
    // at half that each way, 360 by 288. The ramps stay within 16 to 215 for brightness and 128 to
    // 177 for colour.
    options.paint = [](std::uint8_t* const yuv[3], const int strides[3]) {
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? 576 : 288;
            const int bytes = p == 0 ? 720 : 360;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < bytes; ++x) {
                    // Rows are found through the stride, which may be larger than the visible
                    // width; stepping by the width would slant the picture.
                    yuv[p][y * strides[p] + x] =
                        static_cast<std::uint8_t>(p == 0 ? 16 + (x + y) % 200 : 128 + x % 50);
                }
            }
        }
        return true;
    };
    const QString video = path(QStringLiteral("视频 素材/其他/dvd.avi"));
    ASSERT_TRUE(encoded_video::write(video, options));
    // Reads the stored grid without stretching it to the display shape, which makes this frame the
    // reference for --stored-size.
    cv::VideoCapture capture(library_path(video), cv::CAP_FFMPEG);
    cv::Mat stored;
    ASSERT_TRUE(capture.read(stored));

    struct SizeCase {
        QStringList arguments;
        cv::Size photo;
    };
    // A single side given keeps the shape: from 1024 by 576, a width of 640 gives 640 * 576 / 1024
    // = 360, and a height of 288 gives 512. With --stored-size the shape is that of 720 by 576, so
    // a width of 360 gives 288. Both sides given are taken as they are, even when that distorts,
    // as 224 by 224 does.
    for (const SizeCase& c :
         {SizeCase{{}, {1024, 576}}, SizeCase{{QStringLiteral("--stored-size")}, {720, 576}},
          SizeCase{{QStringLiteral("--width"), QStringLiteral("640")}, {640, 360}},
          SizeCase{{QStringLiteral("--height"), QStringLiteral("２８８")}, {512, 288}},
          SizeCase{
              {QStringLiteral("--stored-size"), QStringLiteral("--width"), QStringLiteral("360")},
              {360, 288}},
          SizeCase{{QStringLiteral("--width"), QStringLiteral("224"), QStringLiteral("--height"),
                    QStringLiteral("224")},
                   {224, 224}}}) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // SetUp clears the folder once per test, not once per size; otherwise the photos of the
        // size before could stand in for ones that were not written.
        ASSERT_TRUE(QDir(path(out_name)).removeRecursively());
        const Outcome result =
            run(QStringList{QStringLiteral("-a"), QStringLiteral("-o"), out_name} + c.arguments +
                QStringList{video});
        ASSERT_EQ(result.status, 0) << result.err.toStdString();
        ASSERT_EQ(written(), QStringList({QStringLiteral("1.jpg"), QStringLiteral("2.jpg"),
                                          QStringLiteral("3.jpg")}));
        const QString first = path(out_name + QStringLiteral("/1.jpg"));
        EXPECT_EQ(test_video::photo_picture(first).size(), c.photo);
        // Only the unscaled photo can be held against the encoded stored frame. In the other cases
        // the pixels have been resampled, so their size alone is checked.
        if (c.arguments == QStringList{QStringLiteral("--stored-size")}) {
            EXPECT_TRUE(contents(first) == jpeg_of(stored, 0)) << "not today's bytes";
        }
    }
}

TEST_F(Cli, VideoFieldPutsEveryVideoIntoOneFolder) {
    const QStringList videos = {QString::fromUtf16(a), QString::fromUtf16(b),
                                QStringLiteral("视频 素材/100%4.avi")};
    const QStringList options = {QStringLiteral("-a"),
                                 QStringLiteral("-n"),
                                 QStringLiteral("10"),
                                 QStringLiteral("-f"),
                                 QStringLiteral("png"),
                                 QStringLiteral("-p"),
                                 QStringLiteral("{video}_{n:06}")};
    // Holds the separate runs, outside the output folder that the joint run fills.
    const QString alone = QStringLiteral("单独");
    QStringList expected;
    for (const QString& video : videos) {
        // A single video writes straight into the folder it is given, so each separate run gets a
        // folder of its own, named after the video.
        const Outcome result =
            run(QStringList{QStringLiteral("-o"), alone + u'/' + QFileInfo(video).fileName()} +
                options + QStringList{video});
        ASSERT_EQ(result.status, 0) << result.err.toStdString();
        for (const QString& file : written(alone + u'/' + QFileInfo(video).fileName())) {
            expected << file;
        }
    }
    // The lists were joined video by video, while written() sorts across all of them.
    expected.sort();
    // Three photos from each of three videos; a smaller number would mean that two runs gave the
    // same names or that photos are missing.
    ASSERT_EQ(expected.size(), 9);

    // The same options as in the separate runs, now with all videos at once. Names such as
    // "a_000001.png" differ by video, so nothing is overwritten in the common folder.
    const Outcome result = run(
        QStringList{QStringLiteral("--json"), QStringLiteral("-o"), out_name} + options + videos);
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(written(), expected);
    for (const QString& video : videos) {
        const QString folder = alone + u'/' + QFileInfo(video).fileName();
        for (const QString& file : written(folder)) {
            EXPECT_TRUE(contents(path(out_name + u'/' + file)) ==
                        contents(path(folder + u'/' + file)))
                << file.toStdString();
        }
    }
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    for (const QString& line : lines) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        // The output folder itself, as typed and without a subfolder for the video, unlike the
        // batch whose names lack {video}.
        EXPECT_EQ(object.value(u"folder").toString(), out_name) << line.toStdString();
        EXPECT_EQ(object.value(u"format").toString(), QStringLiteral("png")) << line.toStdString();
        EXPECT_EQ(object.value(u"photos").toInteger(), 3) << line.toStdString();
    }
    QDir(path(alone)).removeRecursively();
}

// A PNG run killed in the middle: every photo there is whole. The next run
// of that video removes its part files once they are old, and only its
// own: another video's, another format's, a user's stay.
TEST_F(Cli, KilledPngRunLeavesWholePhotosAndTheNextRunItsPartFiles) {
    // 3000 frames, so that the export is still under way when the kill comes. The video is made
    // only if no earlier test of this suite has left it.
    const QString long_video = QStringLiteral("视频 素材/长.avi");
    if (!QFile::exists(path(long_video))) {
        ASSERT_TRUE(test_video::write_avi(path(long_video), 3000, 25));
    }
    const QStringList options = {QStringLiteral("-o"), out_name,
                                 QStringLiteral("-f"), QStringLiteral("png"),
                                 QStringLiteral("-p"), QStringLiteral("{video}_{n:06}")};
    QProcess process;
    start(process, options + QStringList{QStringLiteral("-a"), long_video});
    // A limit for a run that makes no progress; the count of photos further down then fails the
    // test instead of the loop hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Whole photos only: the photo being written is a part file until it is whole.
    const auto whole_photos = [] {
        const QStringList files = written();
        return std::count_if(files.begin(), files.end(), [](const QString& name) {
            return !name.endsWith(QStringLiteral(".part"));
        });
    };
    // Waits for twenty finished photos, so that there is something to examine after the kill.
    while (whole_photos() < 20 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ends the program without giving it a chance to tidy up, unlike the interrupts tested below.
    process.kill();
    ASSERT_TRUE(process.waitForFinished(30'000));

    // Part files of this video's names, as a kill may leave them, and files
    // that only look like them.
    const QStringList ours = {QStringLiteral("长_000001.png.0a1b2c3d.part"),
                              QStringLiteral("长_1234567.png.ffffffff.part")};
    // Each misses by one feature: the number is not padded to six, the format is JPEG, the name is
    // another video's, or the hexadecimal part is absent.
    const QStringList others = {
        QStringLiteral("长_1.png.0a1b2c3d.part"), QStringLiteral("长_000001.jpg.0a1b2c3d.part"),
        QStringLiteral("a_000001.png.0a1b2c3d.part"), QStringLiteral("长_000001.png.part")};
    for (const QString& name : ours + others) {
        QFile file(path(out_name + u'/' + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    int photos = 0;
    // Goes over what the kill left together with the files planted above. Each is either aged, if
    // it is a part file, or examined as a finished photo.
    for (const QString& name : written()) {
        const QString file = path(out_name + u'/' + name);
        if (name.endsWith(QStringLiteral(".part"))) {
            // An hour old, as after a crash long ago.
            std::error_code failed;
            // The look-alikes are aged as well, so that they can only survive the next run because
            // of their names and not because they are new. The path goes in as UTF-16 to keep its
            // Chinese characters on every platform.
            std::filesystem::last_write_time(
                std::filesystem::path(file.toStdU16String()),
                std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), failed);
            ASSERT_FALSE(failed) << name.toStdString();
            continue;
        }
        ++photos;
        // The digits follow two characters, so "长_000123.png" gives 123.
        const int n = name.mid(2, 6).toInt();
        // Building the name again from the number catches wrong padding or stray characters that
        // the conversion would let pass.
        EXPECT_EQ(name, QStringLiteral("长_%1.png").arg(n, 6, 10, QLatin1Char('0')));
        // With all frames exported at an interval of one, photo n must show frame n. Reading the
        // painted ordinal needs the picture to be decoded, so a cut-off file fails here.
        EXPECT_EQ(test_video::photo_ordinal(file), n) << name.toStdString();
    }
    EXPECT_GE(photos, 20);
    // Had all 3000 been written, the kill would have come too late to test anything.
    EXPECT_LT(photos, 3000);

    // A run that writes nothing new, but sweeps.
    const Outcome result =
        run(options + QStringList{QStringLiteral("-n"), QStringLiteral("100000"), long_video});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    QStringList left;
    for (const QString& name : written()) {
        if (name.endsWith(QStringLiteral(".part"))) left << name;
    }
    // The list above is ordered by what each name misses, not by character code as written() is.
    QStringList kept = others;
    kept.sort();
    EXPECT_EQ(left, kept);
}

// Redirected output is UTF-8, also where a console would be given UTF-16.
TEST_F(Cli, RedirectedOutputIsUtf8) {
    QProcess process;
    // The streams go to real files instead of QProcess's pipes, which is what a shell's
    // redirection gives the program. The files lie outside the output folder.
    process.setStandardOutputFile(path(QStringLiteral("标准输出.txt")));
    process.setStandardErrorFile(path(QStringLiteral("标准错误.txt")));
    start(process, {QStringLiteral("--json"), QStringLiteral("-o"), out_name, QStringLiteral("-n"),
                    QStringLiteral("10"), QString::fromUtf16(a)});
    ASSERT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0);
    const auto read = [](const QString& name) {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return text_of(file.readAll());
    };
    // One video gives one object, so the whole file can be parsed at once. The Chinese path inside
    // it only comes back intact if the bytes were UTF-8.
    const QString json = read(QStringLiteral("标准输出.txt"));
    EXPECT_EQ(QJsonDocument::fromJson(json.toUtf8()).object().value(u"video").toString(),
              QString::fromUtf16(a))
        << json.toStdString();
    EXPECT_TRUE(
        read(QStringLiteral("标准错误.txt")).contains(QStringLiteral("共 1 个视频：完成 1 个")));
}

#ifdef _WIN32
TEST_F(Cli, ExpandsWildcardsAsWindowsProgramsDo) {
    // QProcess starts the program without a shell, so the pattern arrives as typed and the program
    // itself has to expand it. The upper-case extension matches files named ".avi" because Windows
    // ignores case in names.
    const Outcome result = run({QStringLiteral("-o"), out_name, QStringLiteral("-n"),
                                QStringLiteral("10"), QStringLiteral("视频 素材\\?.AVI")});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_EQ(written(), QStringList({"a.avi/1.jpg", "a.avi/2.jpg", "a.avi/3.jpg", "b.avi/1.jpg",
                                      "b.avi/2.jpg", "b.avi/3.jpg"}));
    EXPECT_TRUE(result.err.contains(QStringLiteral("[1/2] 视频 素材\\a.avi：执行完毕")))
        << result.err.toStdString();
}
#endif

#ifdef _WIN32
// A console of its own, where the test presses the keys.
void give_console(QProcess& process) {
    // Called just before the process is created. The flag that suppresses a console is cleared
    // because it contradicts asking for a new one. With a console of its own, the program can be
    // sent keys without the test runner's console receiving them.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NEW_CONSOLE;
        arguments->flags &= ~static_cast<DWORD>(CREATE_NO_WINDOW);
    });
}

// Presses Ctrl+C or Ctrl+Break in the program's console.
bool press(const QProcess& process, DWORD event) {
    // Joins the program's console for a moment, deaf to the keys itself: they
    // reach every program of a console.
    FreeConsole();
    // The order matters: join the console, stop listening to Ctrl+C, and only then send. The 0
    // addresses every process on that console, this one included.
    const bool sent = AttachConsole(static_cast<DWORD>(process.processId())) &&
                      SetConsoleCtrlHandler(nullptr, TRUE) && GenerateConsoleCtrlEvent(event, 0);
    FreeConsole();
    if (sent) return true;
    // Wine's console passes on Ctrl+C alone. The program's handlers then
    // hear Ctrl+Break as Windows hands them a key: on a thread of the
    // program started at CtrlRoutine.
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    const HANDLE program = OpenProcess(PROCESS_ALL_ACCESS, FALSE, process.processId());
    // Reports failure to the caller, which decides whether to skip or to fail the test.
    if (!routine || !program) return false;
    // The address was looked up in this process but is used in the other; that works because
    // Windows maps its system libraries at the same place in both. The event number travels as the
    // thread's argument.
    const HANDLE thread = CreateRemoteThread(
        program, nullptr, 0, routine, reinterpret_cast<void*>(std::uintptr_t{event}), 0, nullptr);
    // Closing the handle does not stop the thread; it only gives up this process's hold on it.
    if (thread) CloseHandle(thread);
    CloseHandle(program);
    // True says that the key was handed over, not that the program has dealt with it.
    return thread != nullptr;
}
#endif

// Stopped in the middle of a batch: the video in hand stops after its frame,
// every photo whole, the rest never starts, and the summary is printed.
class CliInterrupt : public Cli, public testing::WithParamInterface<int> {};

TEST_P(CliInterrupt, StopsAfterTheFrameInHand) {
    const QString long_video = QStringLiteral("视频 素材/长.avi");
    constexpr int frames = 3000;
    if (!QFile::exists(path(long_video))) {
        ASSERT_TRUE(test_video::write_avi(path(long_video), frames, 25));
    }
    QProcess process;
#ifdef _WIN32
    give_console(process);
#endif
    // The long video comes first, so that the signal finds it in progress and the two short ones
    // still waiting. With three videos each has a subfolder.
    start(process, {QStringLiteral("-o"), out_name, QStringLiteral("--all"), long_video,
                    QString::fromUtf16(a), QString::fromUtf16(b)});
    const QString folder = out_name + QStringLiteral("/长.avi");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The signal must come after the export has begun, or there would be no photos to judge; if
    // the time runs out, the count below fails.
    while (written(folder).size() < 5 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#ifdef _WIN32
    // Sending keys may be impossible where the tests run, which says nothing about the program, so
    // the test is skipped. The program is ended first, as it would otherwise go on exporting.
    if (!press(process, static_cast<DWORD>(GetParam()))) {
        process.kill();
        process.waitForFinished();
        GTEST_SKIP() << "the keys could not be sent to the program's console";
    }
#else
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), GetParam()), 0);
#endif
    ASSERT_TRUE(process.waitForFinished(120'000));
#ifdef _WIN32
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Windows has no death by signal, so the program exits by itself with the number a shell shows
    // for an interrupt, 128 + 2.
    EXPECT_EQ(process.exitCode(), 130);
#else
    // Ended by the signal itself once the summary is out, so that a shell
    // sees the interrupt (130, 143, 129) and a script's loop stops.
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    // For a process ended by a signal QProcess gives the bare signal number on Unix, 2 for SIGINT,
    // where a shell would show 128 more.
    EXPECT_EQ(process.exitCode(), GetParam());
#endif
    const QString err = text_of(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("[1/3] 视频 素材/长.avi：已取消导出（已导出")))
        << err.toStdString();
    // The three unfinished ones are the long video, cut short, and the two that never started; a
    // cancelled video counts neither as completed nor as failed.
    EXPECT_TRUE(err.contains(QStringLiteral("共 3 个视频：完成 0 个，失败 0 个，未完成 3 个")))
        << err.toStdString();

    const QStringList files = written();
    EXPECT_GE(files.size(), 5);
    EXPECT_LT(files.size(), frames);
    // If there are seven files and 1.jpg to 7.jpg are all among them, nothing else can be there:
    // no gap in the numbers, no part file and no photo of the other two videos.
    for (int n = 1; n <= files.size(); ++n) {
        const QString name = QStringLiteral("长.avi/%1.jpg").arg(n);
        EXPECT_TRUE(files.contains(name)) << name.toStdString();
        EXPECT_EQ(test_video::jpeg_ordinal(path(out_name + u'/' + name)), n) << n;
    }
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt, testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT));

// A run stuck opening a video (a dead share; here a pipe that never gives a
// byte) does not hear the first Ctrl+C; the second ends the program at once,
// as Windows ends a console program.
TEST_F(Cli, SecondInterruptEndsTheProgramAtOnce) {
    // The process number in the name keeps test programs running side by side from sharing a pipe.
    const QString name =
        QStringLiteral("\\\\.\\pipe\\frame-export-cli-test-%1").arg(GetCurrentProcessId());
    // The server side may only write, so the program can open the pipe for reading, and as nothing
    // is written its read does not return. Overlapped mode lets the test wait for the connection
    // with a time limit.
    const HANDLE pipe = CreateNamedPipeW(reinterpret_cast<const wchar_t*>(name.utf16()),
                                         PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    OVERLAPPED connected{};
    // Reset by hand and not yet signalled, so the connection is noticed even if it happens before
    // the test starts to wait.
    connected.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A client that connects between the pipe's creation and this call is reported through the
    // error code and not through the event, so that case is remembered separately.
    const bool at_once =
        ConnectNamedPipe(pipe, &connected) == 0 && GetLastError() == ERROR_PIPE_CONNECTED;
    QProcess process;
    give_console(process);
    start(process, {QStringLiteral("-o"), out_name, name});
    // Opened: the program is past catching the keys, and stuck.
    EXPECT_TRUE(at_once || WaitForSingleObject(connected.hEvent, 30'000) == WAIT_OBJECT_0);
    ASSERT_TRUE(press(process, CTRL_C_EVENT));
    // After the first key the program must still be running half a second later; had it ended, the
    // second key would test nothing.
    EXPECT_FALSE(process.waitForFinished(500));
    ASSERT_TRUE(press(process, CTRL_C_EVENT));
    ASSERT_TRUE(process.waitForFinished(10'000));
    // The code Windows gives a program ended by its default Ctrl+C handling. It has its top bit
    // set and is negative as an int, hence the cast.
    EXPECT_EQ(static_cast<DWORD>(process.exitCode()), STATUS_CONTROL_C_EXIT);
    // The pipe is closed only after the program has ended, since closing it earlier would release
    // the stuck read.
    CloseHandle(connected.hEvent);
    CloseHandle(pipe);
}
#else
// The parameter is the signal to send and also the number expected back as the exit code.
INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt, testing::Values(SIGINT, SIGTERM, SIGHUP));

// Whether the program catches `signal` yet, from its entry in /proc.
bool catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // No entry to read, for instance because the process has gone, counts as not catching.
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            // The field is a hexadecimal mask in which bit n - 1 stands for signal n. With 4002,
            // shifting by 1 for SIGINT (2) or by 14 for SIGTERM (15) leaves a lowest bit of 1,
            // while SIGHUP (1) gives 0. The 7 skips the label, and trimming removes the tab after
            // it.
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
        }
    }
    return false;
}

// A signal that arrives before the program has installed its handler would end it by default, and
// the test would judge the wrong behaviour. A failed assertion here ends only this helper; the
// calling test goes on.
void wait_until_caught(const QProcess& process, int signal) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!catches(process.processId(), signal) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(catches(process.processId(), signal));
}

// A run stuck opening a video (a dead share; here a pipe nobody writes to)
// does not hear the first Ctrl+C; the second ends the program at once.
TEST_F(Cli, SecondInterruptEndsTheProgramAtOnce) {
    const QString pipe = path(QStringLiteral("视频 素材/管道.avi"));
    // A named pipe looks like a file by its path, but opening it for reading waits for a writer,
    // and reading then waits for data.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QProcess process;
    start(process, {QStringLiteral("-o"), out_name, pipe});
    wait_until_caught(process, SIGINT);
    // Until the program has the pipe open, opening its other end fails: then
    // the run is surely stuck in the video, and stays so, since nothing is
    // ever written.
    int writer = -1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Without O_NONBLOCK this call would itself wait for a reader; with it, it fails until there
    // is one.
    while ((writer = open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK)) < 0 &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    // The first signal is only noted while the program is stuck, so it must still be running after
    // half a second.
    EXPECT_FALSE(process.waitForFinished(500));
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(10'000));
    // Ended by the signal itself and not by a regular exit, so the status looks the same to a
    // shell as an ordinary Ctrl+C.
    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(process.exitCode(), SIGINT);
    // Held open until now: closing the last writer gives the reader an end of file, which would
    // free the run from the stuck read.
    close(writer);
    QFile::remove(pipe);
}

// Under nohup a hang-up stays ignored: the run goes on to its end.
TEST_F(Cli, IgnoredHangUpStaysIgnored) {
    const QString long_video = QStringLiteral("视频 素材/长.avi");
    if (!QFile::exists(path(long_video))) {
        ASSERT_TRUE(test_video::write_avi(path(long_video), 3000, 25));
    }
    QProcess process;
    // Runs in the child between fork and exec. An ignored signal stays ignored across exec,
    // whereas a handler would be reset, and this is how nohup passes its setting on.
    process.setChildProcessModifier([] { std::signal(SIGHUP, SIG_IGN); });
    start(process, {QStringLiteral("-o"), out_name, QStringLiteral("-a"), long_video});
    // SIGINT stands in as the sign that the handlers are installed; SIGHUP cannot be waited for,
    // since a signal that stays ignored never appears among the caught ones.
    wait_until_caught(process, SIGINT);
    ASSERT_EQ(kill(static_cast<pid_t>(process.processId()), SIGHUP), 0);
    // The long video has to be exported to its end, so this waits for a complete run and not for a
    // reaction to the signal.
    ASSERT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// Part files are aged by the folder's clock: where this machine's clock is
// ten minutes ahead of the file server's, another run's part file, written
// just now, stays. The program runs with its clock moved by libfaketime;
// the file system stamps files by its own.
TEST_F(Cli, PartFilesAreAgedByTheFoldersClock) {
    // The place where Debian and Ubuntu install the library on x86-64; on other systems the test
    // is skipped.
    const QString library = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
    if (!QFile::exists(library)) GTEST_SKIP() << "libfaketime is not installed";
    // SetUp has removed the folder, and the part file has to be there before the program starts.
    ASSERT_TRUE(QDir().mkpath(path(out_name)));
    // Named as a JPEG run with the default pattern would name it, so that its age is the only
    // reason left to keep it.
    const QString in_flight = QStringLiteral("7.jpg.0a1b2c3d.part");
    QFile part(path(out_name + u'/' + in_flight));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.close();
    QProcess process;
    // Setting an environment replaces the inherited one, so the additions are made to a copy of
    // it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), library);
    environment.insert(QStringLiteral("FAKETIME"), QStringLiteral("+10m"));
    // Leaves the times of files as the file system gives them. If they were shifted along with the
    // clock, the ten minutes would cancel out and the part file would look new in any case.
    environment.insert(QStringLiteral("NO_FAKE_STAT"), QStringLiteral("1"));
    // Intervals are still measured in real time; only the calendar clock is ahead.
    environment.insert(QStringLiteral("DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // Under AddressSanitizer, which wants to be loaded first.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":verify_asan_link_order=0"));
    process.setProcessEnvironment(environment);
    start(process, {QStringLiteral("-o"), out_name, QStringLiteral("-n"), QStringLiteral("10"),
                    QString::fromUtf16(a)});
    ASSERT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // By the shifted clock the part file would seem ten minutes old, by the folder's it is seconds
    // old. It sorts last because its name begins with 7.
    EXPECT_EQ(written(), QStringList({"1.jpg", "2.jpg", "3.jpg", in_flight}));
}
#endif

}  // namespace

// GoogleTest goes first and takes its own options out of the arguments. The application object
// must exist before any test runs, since cli_program() asks it for its folder, and it lives until
// the last test is done.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
