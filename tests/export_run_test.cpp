/*
 * Runs exports through video_capture and compares the outcome, the notice and the photos on disk
 * with numbers worked out separately. The test pictures carry their frame's number, so a test can
 * tell which frame a photo shows, not just that a photo exists. Real clips exercise opening and
 * decoding, while openers that return fake sources supply rates, scores, damage or stops on
 * demand. Frames count from 1, and a range runs from start × rate to (end + 1) × rate with the
 * rate rounded to a whole number; the expected frame numbers rest on that. The later tests hand in
 * a RunMonitor too, which carries the stop request in and the progress out.
 */
#include "export_run.h"
#include "arithmetic.h"
#include "encoded_video.h"
#include "test_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#endif

using namespace frame_export;

namespace {

// googletest builds a new fixture for each test, so a test starts with an empty output folder.
// Runs inside one test share that folder: a loop over several cases sees the photos of the earlier
// passes too.
class ExportRun : public testing::Test {
protected:
    // Video and output live under a folder with Chinese characters and a
    // space, as users' folders do.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        out = root.filePath(QStringLiteral("输出 照片"));
        // The run refuses an output folder that does not exist, so it has to be made here.
        ASSERT_TRUE(QDir().mkpath(out));
    }

    // Writes the clip on first use and returns the same path afterwards. The name holds the rate
    // to three decimals, so two rates that agree that far would share one file within a test.
    QString video(int frames, double rate) {
        const QString path =
            root.filePath(QStringLiteral("clip-%1-%2.avi").arg(frames).arg(rate, 0, 'f', 3));
        if (!QFile::exists(path)) {
            // EXPECT, not ASSERT: googletest's ASSERT macros return without a value and do not
            // compile in a function that returns a QString.
            EXPECT_TRUE(test_video::write_avi(path, frames, rate));
        }
        return path;
    }

    // The baseline that tests change field by field: range mode, interval 1, seconds 0 to 5. The
    // members not named here, such as the name pattern, the encoding, every_seconds and scenes,
    // keep their defaults.
    ExportRequest request(const QString& video_path) const {
        return {.video_path = video_path,
                .out_path = out,
                .is_all_frame = false,
                .interval = QStringLiteral("1"),
                .start_time = QStringLiteral("00:00:00"),
                .end_time = QStringLiteral("00:00:05")};
    }

    // Every file of the output folder, by name, with the frame it shows.
    std::map<QString, std::int64_t> written() const {
        std::map<QString, std::int64_t> files;
        // Hidden files are listed too, so a stray file with a leading dot makes a comparison fail.
        // Folders are left out, which the test with a folder named 3.jpg relies on.
        for (const QString& name : QDir(out).entryList(QDir::Files | QDir::Hidden)) {
            // A file whose frame number cannot be read is entered as -1, which matches no expected
            // frame, so a broken photo fails the comparison instead of dropping out of it.
            files[name] = test_video::jpeg_ordinal(out + u'/' + name).value_or(-1);
        }
        return files;
    }

    // Builds the map that written() should return: count photos named upwards from first_name,
    // showing frames first_frame, first_frame + step and so on. For example expected(61, 60, 5,
    // 13) runs from 61.jpg with frame 60 to 73.jpg with frame 120.
    static std::map<QString, std::int64_t> expected(std::int64_t first_name,
                                                    std::int64_t first_frame, std::int64_t step,
                                                    int count) {
        std::map<QString, std::int64_t> files;
        for (int n = 0; n < count; ++n) {
            files[QStringLiteral("%1.jpg").arg(first_name + n)] = first_frame + n * step;
        }
        return files;
    }

    // Deletes the folder and its contents when the fixture is destroyed; out lies inside it, so no
    // test has to clean up.
    QTemporaryDir root;
    QString out;
};

// The opener ignores the path, so requests that use it can name a video that does not exist. The
// lambda copies frames and rate, because it is called after this function has returned.
SourceOpener fake(int frames, double rate) {
    return [=](const QString&) { return std::make_unique<test_video::FakeSource>(frames, rate); };
}

// At 25 frames a second the end of 5 seconds gives the last frame (5 + 1) × 25 = 150: the end
// second counts in full. The reader learns that the range is over from the first selected frame
// past it, here 151.
TEST_F(ExportRun, DefaultsWriteTheFirstFiveSecondsAndOneMore) {
    const ExportOutcome outcome = video_capture(request(video(200, 25)));
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(outcome.written, 150);
    EXPECT_EQ(outcome.frames_read, 151);  // frame 151 is read, not written
    EXPECT_EQ(written(), expected(1, 1, 1, 150));
}

TEST_F(ExportRun, RangeNamesCountOnFromTheStartFrame) {
    // 29.97 is rounded to 30, so the range is frame 2 × 30 = 60 to (3 + 1) × 30 = 120. Had the
    // rate been used unrounded, these numbers would shift.
    ExportRequest r = request(video(150, 30000.0 / 1001));
    r.start_time = QStringLiteral("00:00:02");
    r.end_time = QStringLiteral("00:00:03");
    r.interval = QStringLiteral("5");
    const ExportOutcome outcome = video_capture(r);
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    // Frames are chosen as multiples of the interval, and reading goes on to the first multiple
    // past the end: 120 is the last photo and 125 ends the run.
    EXPECT_EQ(outcome.frames_read, 125);
    // Numbering starts one above the start frame, so 61.jpg shows frame 60. It then rises by one
    // for each photo, not by the interval.
    EXPECT_EQ(written(), expected(61, 60, 5, 13));
}

TEST_F(ExportRun, AllFramesModeIgnoresTheRange) {
    ExportRequest r = request(video(95, 30));
    r.is_all_frame = true;
    r.interval = QStringLiteral("10");
    // In range mode this end would stop the run after frame 30. Reading all 95 frames shows that
    // the mode sets the end aside; the photos are then frames 10 to 90, numbered from 1.
    r.end_time = QStringLiteral("00:00:00");
    const ExportOutcome outcome = video_capture(r);
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(outcome.frames_read, 95);
    EXPECT_EQ(written(), expected(1, 10, 10, 9));
}

TEST_F(ExportRun, NegativeIntervalSelectsAsItsAbsoluteValue) {
    ExportRequest r = request(video(40, 25));
    r.interval = QStringLiteral("-3");
    r.end_time = QStringLiteral("00:00:00");  // end frame 25
    EXPECT_EQ(video_capture(r).status, ExportStatus::completed);
    // The multiples of 3 up to frame 25 are 3 to 24, which makes 8 photos.
    EXPECT_EQ(written(), expected(1, 3, 3, 8));
}

// A request that is valid but selects no frame. The run has to complete without a photo, and
// frames_read shows how far it went before it knew.
struct QuietCase {
    const char* what;
    bool all;
    const char* interval;
    const char* start;
    const char* end;
    std::int64_t frames_read;
};

// googletest finds this by argument-dependent lookup and uses it to print the parameter of a
// failing case; without it the struct would be shown as raw bytes.
void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.what;
}

class ExportWritesNothing : public ExportRun, public testing::WithParamInterface<QuietCase> {};

TEST_P(ExportWritesNothing, AndCompletes) {
    const QuietCase& c = GetParam();
    ExportRequest r = request(video(40, 25));
    r.is_all_frame = c.all;
    r.interval = QString::fromUtf8(c.interval);
    r.start_time = QString::fromUtf8(c.start);
    r.end_time = QString::fromUtf8(c.end);
    const ExportOutcome outcome = video_capture(r);
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(outcome.written, 0);
    EXPECT_EQ(outcome.frames_read, c.frames_read);
    EXPECT_TRUE(written().empty());
}

// In the first case the range is frame 50 to frame 25, so reading stops at 26, the first frame
// past the end. In the others the interval exceeds the 40 frames and the video is read through.
// The smallest 64-bit interval has the magnitude 2^63, which does not fit its own signed type, so
// taking the absolute value needs care.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportWritesNothing,
    testing::Values(QuietCase{"start after end", false, "1", "00:00:02", "00:00:00", 26},
                    QuietCase{"interval beyond the video", false, "41", "0:0:0", "0:0:9", 40},
                    QuietCase{"interval beyond the video, all", true, "41", "0:0:0", "0:0:0", 40},
                    QuietCase{"smallest interval", true, "-9223372036854775808", "0:0:0", "0:0:0",
                              40}),
    [](const auto& info) {
        // googletest allows only letters, digits and underscores in a test name, so the spaces and
        // commas of the description are replaced. The results must still differ from each other,
        // or the registration fails.
        std::string name = info.param.what;
        for (char& ch : name) {
            // The cast is needed because isalnum is undefined for negative values, and char may be
            // signed.
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST_F(ExportRun, EndBeyondTheVideoStopsAtTheLastFrame) {
    ExportRequest r = request(video(40, 25));
    // One hour would end at frame (3600 + 1) × 25 = 90025. Running out of frames before that is a
    // normal completion, not an error.
    r.end_time = QStringLiteral("01:00:00");
    const ExportOutcome outcome = video_capture(r);
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(outcome.frames_read, 40);
    EXPECT_EQ(written(), expected(1, 1, 1, 40));
}

// The second run chooses frames 4, 8, 12, 16 and 20 and overwrites 1.jpg to 5.jpg. Photos 6 to 20
// of the first run stay, because a run does not clear the folder.
TEST_F(ExportRun, SecondRunOverwritesAndLeavesHigherNumbers) {
    ExportRequest r = request(video(20, 25));
    r.is_all_frame = true;
    ASSERT_EQ(video_capture(r).written, 20);
    r.interval = QStringLiteral("4");
    ASSERT_EQ(video_capture(r).written, 5);
    std::map<QString, std::int64_t> files = expected(1, 4, 4, 5);
    files.merge(expected(6, 6, 1, 15));
    EXPECT_EQ(written(), files);
}

TEST_F(ExportRun, UnknownRateStopsRangeModeWithANotice) {
    // Besides zero, 0.3 counts as unknown because it rounds to 0, and NaN and infinity because
    // they have no whole-number value. Without a rate, seconds cannot be turned into frames.
    for (double rate : {0.0, 0.3, std::nan(""), HUGE_VAL}) {
        const ExportOutcome outcome = video_capture(request(QStringLiteral("x")), fake(10, rate));
        EXPECT_EQ(outcome.status, ExportStatus::no_rate) << rate;
        EXPECT_EQ(notice_text(outcome), QStringLiteral("无法读取视频帧率，请勾选导出所有帧！"));
    }
    EXPECT_TRUE(written().empty());
}

// The counterpart of the test above: all-frames mode turns no time into a frame, so the same rates
// do not stop it. Both passes write the same names, so the folder holds five photos after each.
TEST_F(ExportRun, UnknownRateStillExportsAllFrames) {
    for (double rate : {0.0, std::nan("")}) {
        ExportRequest r = request(QStringLiteral("x"));
        r.is_all_frame = true;
        r.interval = QStringLiteral("2");
        const ExportOutcome outcome = video_capture(r, fake(10, rate));
        EXPECT_EQ(outcome.status, ExportStatus::completed) << rate;
        EXPECT_EQ(written(), expected(1, 2, 2, 5)) << rate;
    }
}

// A clip whose frames last unevenly: ten 100 ms apart, a gap of 1.1 s, a
// burst of ten 10 ms apart, then frames of 40 ms and of 33 ms. The time of
// frame n + 1, in ms.
std::int64_t uneven_ms(int n) {
    // With n counted from 0, frame 10 is at 900 ms, frame 11 at 2000, frame 21 at 2100, frame 45
    // at 3060, frame 46 at 3100 and frame 60 at 3562. The times must keep rising, as slot_frames
    // takes the first match for the earliest frame.
    if (n < 10) return std::int64_t{n} * 100;
    if (n < 20) return 2000 + std::int64_t{n - 10} * 10;
    if (n < 45) return 2100 + std::int64_t{n - 20} * 40;
    return 3100 + std::int64_t{n - 45} * 33;
}
constexpr int uneven_frames = 60;

// The frames slot by slot: each slot's first frame of the range at or after it.
std::vector<std::int64_t> slot_frames(std::int64_t first, std::int64_t last, std::int64_t step_ms) {
    // Frames count from 1 and uneven_ms from 0, hence the shift by one.
    const auto time = [](std::int64_t frame) { return uneven_ms(static_cast<int>(frame - 1)); };
    std::set<std::int64_t> frames;
    // The slots start at the first frame's own time and advance by the step alone, whatever frame
    // was taken, so a late frame does not push the later slots back. As the loop ends at the last
    // frame's time, each slot finds a frame.
    for (std::int64_t slot = time(first); slot <= time(last); slot += step_ms) {
        for (std::int64_t frame = first; frame <= last; ++frame) {
            if (time(frame) >= slot) {
                // Several slots may fall into one gap and find the same frame; the set keeps it
                // once and leaves the result in frame order.
                frames.insert(frame);
                break;
            }
        }
    }
    return {frames.begin(), frames.end()};
}

// One step and the range it is applied to. The step is given twice, as the text the run parses and
// as step_ms for slot_frames, and the two must agree. A frames list that is left empty skips the
// check against the hand count.
struct SecondsCase {
    const char* what;
    bool all;
    const char* start;
    const char* end;
    const char16_t* seconds;
    std::int64_t step_ms;
    std::vector<std::int64_t> frames;  // where the slots are counted by hand
};

void PrintTo(const SecondsCase& c, std::ostream* os) {
    *os << c.what;
}

class EverySeconds : public ExportRun, public testing::WithParamInterface<SecondsCase> {};

// Each slot's photo is the frame its own time puts first at or after it,
// never one frame twice; {n} counts the photos as the interval's do, from
// the start frame in a range, and {frame} names the frame each shows.
TEST_P(EverySeconds, ChooseEachSlotsFrameByItsOwnTime) {
    const SecondsCase& c = GetParam();
    encoded_video::Options options;
    options.encoder = "mpeg4";  // FFmpeg's own, on Windows too
    options.frames = uneven_frames;
    options.b_frames = 0;
    options.pts_ms = uneven_ms;
    // MP4's time base is no whole number of ms: the times are read a hair off.
    const QString clip = root.filePath(QStringLiteral("uneven.mp4"));
    ASSERT_TRUE(encoded_video::write(clip, options));
    // The clip is opened once just to learn the rate that the container reports. With uneven
    // frames that rate is not known beforehand, yet the range limits below depend on it.
    const auto source = open_video(clip);
    ASSERT_TRUE(source && source->is_opened());
    const std::int64_t rate = round_rate(source->rate()).value_or(0);
    ASSERT_GT(rate, 0);

    ExportRequest r = request(clip);
    r.is_all_frame = c.all;
    r.start_time = QString::fromUtf8(c.start);
    r.end_time = QString::fromUtf8(c.end);
    r.every_seconds = QString::fromUtf16(c.seconds);
    // The three fields let the test read the number, the frame and the time back from the file
    // name. The underscore must not occur in the time text, or the split below would give more
    // than three fields.
    r.name = QStringLiteral("{n}_{frame}_{time}");
    const ExportOutcome outcome = video_capture(r);
    ASSERT_EQ(outcome.status, ExportStatus::completed);

    // The range's frames are those an interval of 1 gives.
    const std::int64_t first = c.all ? 1 : std::max<std::int64_t>(*t2s(r.start_time) * rate, 1);
    const std::int64_t last =
        c.all ? uneven_frames
              : std::min<std::int64_t>((*t2s(r.end_time) + 1) * rate, uneven_frames);
    const std::vector<std::int64_t> frames = slot_frames(first, last, c.step_ms);
    // A check on slot_frames itself: where a list was counted by hand, the helper has to agree
    // with it before it is used to judge the run.
    if (!c.frames.empty()) {
        EXPECT_EQ(frames, c.frames);
    }
    // The number before the first photo. It comes from start × rate and not from the raised first
    // frame, so a range from 0 seconds starts its numbering at 1.
    const std::int64_t numbered_from = c.all ? 0 : *t2s(r.start_time) * rate;
    std::vector<std::int64_t> shown;
    std::int64_t photo = 0;
    std::map<std::int64_t, QString> by_frame;
    for (const QString& name : QDir(out).entryList(QDir::Files)) {
        const QStringList fields = QFileInfo(name).completeBaseName().split(u'_');
        ASSERT_EQ(fields.size(), 3) << name.toStdString();
        // A folder listing sorts names as text, with 10 before 2; the map restores frame order,
        // which the running photo number needs. Two photos of one frame would fall together here,
        // but the count of written photos below would then be too high.
        by_frame[fields[1].toLongLong()] = name;
    }
    for (const auto& [frame, name] : by_frame) {
        SCOPED_TRACE(name.toStdString());
        // The picture itself must show the frame that the name claims, so a right name on a wrong
        // picture fails.
        EXPECT_EQ(test_video::photo_ordinal(out + u'/' + name), frame);
        EXPECT_EQ(name,
                  QStringLiteral("%1_%2_%3.jpg")
                      .arg(numbered_from + ++photo)
                      .arg(frame)
                      .arg(time_text(static_cast<double>(uneven_ms(static_cast<int>(frame - 1))))));
        shown.push_back(frame);
    }
    EXPECT_EQ(shown, frames);
    EXPECT_EQ(outcome.written, static_cast<std::int64_t>(frames.size()));
    // No frame of this clip is damaged, so what was chosen was also written.
    EXPECT_EQ(outcome.chosen, outcome.written);
}

// Worked for half_seconds: 0 takes frame 1, 500 takes frame 6, and 1000, 1500 and 2000 all take
// frame 11 at 2000 ms. 2500 takes frame 31 exactly, 3000 takes frame 44 at 3020 ms and 3500 takes
// frame 59 at 3529 ms. The next slot, 4000, lies past the last frame at 3562 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, EverySeconds,
    testing::Values(
        // Slots at 1000 to 2000 fall into the gap: frame 11, after it, once;
        // of the burst, only its first.
        SecondsCase{"half_seconds", true, "0:0:0", "0:0:0", u"0.5", 500, {1, 6, 11, 31, 44, 59}},
        // Every frame lies on a slot or in a gap of its own.
        SecondsCase{"every_frame", true, "0:0:0", "0:0:0", u"0.01", 10,
                    [] {
                        std::vector<std::int64_t> every(uneven_frames);
                        std::iota(every.begin(), every.end(), 1);
                        return every;
                    }()},
        SecondsCase{"frames_of_40_ms", true, "0:0:0", "0:0:0", u"0.04", 40, {}},
        SecondsCase{"a_second_in_full_width", true, "0:0:0", "0:0:0", u"\uff11", 1000, {1, 11, 44}},
        SecondsCase{"longer_than_the_clip", true, "0:0:0", "0:0:0", u"10", 10000, {1}},
        // The slots start at the range's first frame.
        SecondsCase{"a_range", false, "0:0:1", "0:0:1", u"0.25", 250, {}},
        SecondsCase{"a_range_from_the_start", false, "0:0:0", "0:0:2", u"0.3", 300, {}}),
    [](const auto& info) { return std::string(info.param.what); });

// A step that is no positive decimal, or an interval beside it, stops the
// run before the video opens, after a wrong interval and before the rest.
TEST_F(ExportRun, EverySecondsIsCheckedBeforeTheVideoOpens) {
    // The rows fix an order of checks: an interval that is no integer comes first, then the
    // seconds, then the two together. So 0 seconds with interval 7 is bad_seconds, and an interval
    // of 0 beside valid seconds is reported as a conflict, not as zero_interval.
    const struct {
        const char16_t* seconds;
        const char* interval;
        ExportStatus status;
    } cases[] = {
        {u"0", "1", ExportStatus::bad_seconds},
        {u"-0.5", "1", ExportStatus::bad_seconds},
        {u"0.0000000001", "1", ExportStatus::bad_seconds},  // finer than a nanosecond
        {u"半秒", "1", ExportStatus::bad_seconds},
        {u"", "1", ExportStatus::bad_seconds},
        {u"2", "7", ExportStatus::seconds_with_interval},
        {u"2", "0", ExportStatus::seconds_with_interval},
        {u"2", "-1", ExportStatus::seconds_with_interval},
        {u"0", "7", ExportStatus::bad_seconds},
        {u"2", "1.5", ExportStatus::bad_interval},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.seconds).toStdString() + " " + c.interval);
        ExportRequest r = request(QStringLiteral("x"));
        r.out_path.clear();  // checked after them
        r.interval = QString::fromUtf8(c.interval);
        r.every_seconds = QString::fromUtf16(c.seconds);
        // check_request and video_capture must give the same answer, so that a form that asks
        // beforehand and the run itself cannot disagree.
        EXPECT_EQ(check_request(r), c.status);
        // The opener sets the flag, which proves that the refusal came before the video was
        // touched; the status alone would not show that.
        bool opened = false;
        const ExportOutcome outcome = video_capture(r, [&](const QString&) {
            opened = true;
            return std::make_unique<test_video::FakeSource>(10, 25);
        });
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(notice_text(outcome).isEmpty());
    }
    ExportOutcome refused;
    refused.status = ExportStatus::bad_seconds;
    EXPECT_EQ(notice_text(refused),
              QStringLiteral("间隔(秒)必须是大于 0 的数，如 0.5、2、10，小数至多 9 位！"));
    refused.status = ExportStatus::seconds_with_interval;
    EXPECT_EQ(notice_text(refused), QStringLiteral("每隔几秒导出一张时，间隔(帧)只能是 1！"));
}

// The scenes' threshold, and the interval and seconds beside it, stop the
// run before the video opens, after the interval and the seconds and
// before the rest.
TEST_F(ExportRun, ScenesAreCheckedBeforeTheVideoOpens) {
    // The threshold may go from 0 to 100 with at most three decimals. It is judged alone before it
    // is judged beside the interval, so abc with interval 2 is bad_scenes. Seconds are judged
    // earlier still, which is why 0 seconds gives bad_seconds and valid seconds give
    // scenes_with_seconds.
    const struct {
        const char16_t* threshold;
        const char* interval;
        const char16_t* seconds;  // none where null
        ExportStatus status;
    } cases[] = {
        {u"101", "1", nullptr, ExportStatus::bad_scenes},
        {u"100.001", "1", nullptr, ExportStatus::bad_scenes},
        {u"-1", "1", nullptr, ExportStatus::bad_scenes},
        {u"10.0001", "1", nullptr, ExportStatus::bad_scenes},  // finer than scdet's scores
        {u"十", "1", nullptr, ExportStatus::bad_scenes},
        {u"", "1", nullptr, ExportStatus::bad_scenes},
        {u"10", "2", nullptr, ExportStatus::scenes_with_interval},
        {u"10", "0", nullptr, ExportStatus::scenes_with_interval},
        {u"abc", "2", nullptr, ExportStatus::bad_scenes},
        {u"10", "1", u"2", ExportStatus::scenes_with_seconds},
        {u"10", "1", u"0", ExportStatus::bad_seconds},
        {u"10", "1.5", nullptr, ExportStatus::bad_interval},
        // Passed: the folder, checked next, is missing.
        {u"0", "1", nullptr, ExportStatus::no_folder},
        {u"100.000", "1", nullptr, ExportStatus::no_folder},
        {u"\uff12\uff15\uff0e\uff15", "1", nullptr, ExportStatus::no_folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.threshold).toStdString() + " " + c.interval);
        ExportRequest r = request(QStringLiteral("x"));
        // With no folder, a threshold that passes still ends in no_folder, so the accepted values
        // can be tested without running an export.
        r.out_path.clear();
        r.interval = QString::fromUtf8(c.interval);
        r.scenes = QString::fromUtf16(c.threshold);
        if (c.seconds) r.every_seconds = QString::fromUtf16(c.seconds);
        EXPECT_EQ(check_request(r), c.status);
        bool opened = false;
        const ExportOutcome outcome = video_capture(r, [&](const QString&) {
            opened = true;
            return std::make_unique<test_video::FakeSource>(10, 25);
        });
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(notice_text(outcome).isEmpty());
    }
}

// Frames with the scene scores a test gives them (in thousandths; 0 where
// none is given), some damaged: no picture and no score. Notes the frames
// scored and those whose pictures were taken, past the first.
class Scored : public test_video::FakeSource {
public:
    // Belongs to the test and is held by reference, so it must outlive the source. It has no lock:
    // both lists are filled by calls on the source, which must come from a single thread.
    struct Log {
        std::vector<std::int64_t> scored;
        std::vector<std::int64_t> converted;
    };
    Scored(int frames, std::map<int, std::int64_t> scores, std::set<int> damaged, Log& log)
        : FakeSource(frames, 10),
          scores_(std::move(scores)),
          damaged_(std::move(damaged)),
          log_(log) {}
    bool damaged() const override { return damaged_.contains(position_); }
    // As a video's: a damaged frame has no time, and gives 0.
    double position_ms() const override { return damaged() ? 0.0 : (position_ - 1) * 100.0; }
    // A damaged frame yields no picture, so a run that chose one would fail the comparison of
    // photos.
    bool painted(cv::Mat& frame) override { return !damaged() && FakeSource::painted(frame); }
    std::unique_ptr<Picture> picture() override {
        // The first frame's picture is taken to judge the first read, whether or not the frame is
        // chosen, so logging it would say nothing about the choice.
        if (position_ > 1) log_.converted.push_back(position_);
        return FakeSource::picture();
    }
    std::optional<std::int64_t> scene_score(SceneScores&) override {
        // The absence of a score is different from a score of 0: a score of 0 would reach a
        // threshold of 0, while a missing one reaches none. The frame is not logged either, so the
        // expected list leaves it out.
        if (damaged()) return std::nullopt;
        log_.scored.push_back(position_);
        const auto score = scores_.find(position_);
        return score == scores_.end() ? 0 : score->second;
    }

private:
    std::map<int, std::int64_t> scores_;
    std::set<int> damaged_;
    Log& log_;
};

// Scores are in thousandths and the threshold is in whole units as text, so a threshold of 10 is
// reached from a score of 10000. photos lists the frames expected on disk and chosen counts the
// selected ones.
struct ScoredCase {
    const char* what;
    const char* start;  // with the end, a range; -a where null
    const char* end;
    const char16_t* threshold;
    std::map<int, std::int64_t> scores;
    std::set<int> damaged;
    std::set<std::int64_t> photos;  // by frame
    std::int64_t chosen;
};

void PrintTo(const ScoredCase& c, std::ostream* os) {
    *os << c.what;
}

class ScoredScenes : public ExportRun, public testing::WithParamInterface<ScoredCase> {};

// The first frame of the range, then each frame whose score reaches the
// threshold: scored in order from the range's first frame to its last, and
// only those photos' pictures taken; a damaged frame has no score and is
// never chosen, and where it is the range's first, the frame after it starts
// the first scene, though scdet scores that frame 0.
TEST_P(ScoredScenes, FirstFramesOfScenes) {
    const ScoredCase& c = GetParam();
    constexpr int frames = 40;
    ExportRequest r = request(QStringLiteral("x"));
    r.is_all_frame = c.start == nullptr;
    if (c.start) {
        r.start_time = QString::fromLatin1(c.start);
        r.end_time = QString::fromLatin1(c.end);
    }
    // With the frame number as the name, the set of file names is the set of chosen frames.
    r.name = QStringLiteral("{frame}");
    r.scenes = QString::fromUtf16(c.threshold);
    Scored::Log log;
    const ExportOutcome outcome = video_capture(r, [&](const QString&) {
        return std::make_unique<Scored>(frames, c.scores, c.damaged, log);
    });
    ASSERT_EQ(outcome.status, ExportStatus::completed);
    std::set<std::int64_t> photos;
    for (const auto& [name, shown] : written()) {
        const std::int64_t frame = QFileInfo(name).completeBaseName().toLongLong();
        EXPECT_EQ(shown, frame) << name.toStdString();
        photos.insert(frame);
    }
    EXPECT_EQ(photos, c.photos);
    EXPECT_EQ(outcome.chosen, c.chosen);
    EXPECT_EQ(outcome.written, static_cast<std::int64_t>(c.photos.size()));
    // A chosen frame that gives no photo is counted as damaged. In these cases chosen equals the
    // number of photos, so the count comes out as 0.
    EXPECT_EQ(outcome.damaged_frames, c.chosen - outcome.written);
    // The range cases run from second 1 to second 2. At the source's 10 frames a second that is
    // frame 1 × 10 = 10 to frame (2 + 1) × 10 = 30; other times in a case would need other limits
    // here.
    const std::int64_t first = c.start ? 10 : 1;
    const std::int64_t last = c.start ? 30 : frames;
    std::vector<std::int64_t> scored;
    for (std::int64_t i = first; i <= last; ++i) {
        if (!c.damaged.contains(static_cast<int>(i))) scored.push_back(i);
    }
    // An exact list, so a frame scored twice, out of order or outside the range fails. Scores
    // compare a frame with the one before it, which makes the order matter.
    EXPECT_EQ(log.scored, scored);
    std::vector<std::int64_t> converted;
    for (const std::int64_t frame : c.photos) {
        if (frame > 1) converted.push_back(frame);
    }
    EXPECT_EQ(log.converted, converted);
}

// In the first case 9999 just misses the threshold, 10000 meets it and 10001 passes it. Frame 4
// follows frame 3 directly and is chosen as well: no minimum length of a scene is applied. In the
// last case frame 10 is damaged, so frame 11 is taken without any score and frame 20 by its score.
INSTANTIATE_TEST_SUITE_P(
    Scores, ScoredScenes,
    testing::Values(
        ScoredCase{"reaching_the_threshold",
                   nullptr,
                   nullptr,
                   u"10",
                   {{2, 9999}, {3, 10000}, {4, 50000}, {6, 10001}, {40, 100000}},
                   {5},
                   {1, 3, 4, 6, 40},
                   5},
        ScoredCase{"decimals", nullptr, nullptr, u"12.5", {{7, 12499}, {8, 12500}}, {}, {1, 8}, 2},
        ScoredCase{"none_reach_100", nullptr, nullptr, u"100", {{7, 99999}}, {}, {1}, 1},
        // Frame 5, before the range, and 31, past it, are never scored.
        ScoredCase{"a_range",
                   "0:0:1",
                   "0:0:2",
                   u"10",
                   {{5, 90000}, {12, 90000}, {31, 90000}},
                   {},
                   {10, 12},
                   2},
        ScoredCase{"a_range_whose_first_frame_is_damaged",
                   "0:0:1",
                   "0:0:2",
                   u"10",
                   {{20, 20000}},
                   {10, 15},
                   {11, 20},
                   2}),
    [](const auto& info) { return std::string(info.param.what); });

// A damaged frame has no time: where it is the range's first, the slots
// start at the frame after it, and a slot it would take goes to the next.
TEST_F(ExportRun, DamagedFramesTakeNoSlot) {
    ExportRequest r = request(QStringLiteral("x"));
    r.start_time = QStringLiteral("0:0:1");
    r.end_time = QStringLiteral("0:0:2");
    r.name = QStringLiteral("{frame}");
    r.every_seconds = QStringLiteral("0.7");
    Scored::Log log;
    const ExportOutcome outcome = video_capture(r, [&](const QString&) {
        return std::make_unique<Scored>(40, std::map<int, std::int64_t>{}, std::set<int>{10, 18},
                                        log);
    });
    ASSERT_EQ(outcome.status, ExportStatus::completed);
    std::set<std::int64_t> photos;
    for (const auto& [name, shown] : written()) {
        photos.insert(QFileInfo(name).completeBaseName().toLongLong());
    }
    // Slots at 1000, 1700 and 2400 ms: frames 11, 18 (damaged, so 19) and 25.
    EXPECT_EQ(photos, (std::set<std::int64_t>{11, 19, 25}));
    EXPECT_EQ(outcome.chosen, 3);
    // The damaged frames were passed over before the choice, so they do not count as chosen photos
    // that failed.
    EXPECT_EQ(outcome.damaged_frames, 0);
}

// Each check that stops a run before anything is written, in the order the
// run makes them, with the notice it asks for.
struct RefusalCase {
    const char* what;
    bool all;
    const char* interval;
    const char* start;
    const char* end;
    enum { good_video, missing_video, text_file } input;
    enum { folder, empty, missing, plain_file } output;
    bool opens;  // whether the video must be opened to decide
    ExportStatus status;
    const char16_t* notice;  // %1 stands for the output folder
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.what;
}

class ExportRefuses : public ExportRun, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ExportRefuses, WithItsNotice) {
    const RefusalCase& c = GetParam();
    QString video_path = video(30, 25);
    if (c.input == RefusalCase::missing_video) video_path = root.filePath(QStringLiteral("无.avi"));
    if (c.input == RefusalCase::text_file) {
        video_path = root.filePath(QStringLiteral("notes.avi"));
        QFile notes(video_path);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a video\n");
    }
    ExportRequest r = request(video_path);
    if (c.output == RefusalCase::empty) r.out_path.clear();
    if (c.output == RefusalCase::missing) r.out_path = root.filePath(QStringLiteral("没有"));
    // An existing file as the output folder: the path exists, so a test for existence alone would
    // let it through.
    if (c.output == RefusalCase::plain_file) r.out_path = video(30, 25);
    r.is_all_frame = c.all;
    r.interval = QString::fromUtf8(c.interval);
    r.start_time = QString::fromUtf8(c.start);
    r.end_time = QString::fromUtf8(c.end);

    bool opened = false;
    const ExportOutcome outcome = video_capture(r, [&](const QString& path) {
        opened = true;
        return open_video(path);
    });
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(notice_text(outcome),
              QString::fromUtf16(c.notice).replace(QStringLiteral("%1"), r.out_path));
    // A missing video counts as opened too: the opener is called, and its result shows that
    // nothing could be read.
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(outcome.written, 0);
    EXPECT_TRUE(written().empty());
    EXPECT_FALSE(QFile::exists(root.filePath(QStringLiteral("没有"))));  // never created
}

using R = RefusalCase;
// Shared by several rows below. They are UTF-16 literals because the notice is compared as a
// QString.
constexpr auto bad_interval = u"间隔(帧)必须是整数！";
constexpr auto bad_path = u"导出发生错误，请检查路径！";
constexpr auto no_folder = u"请选择输出照片的文件夹！";
constexpr auto missing_folder = u"找不到输出照片的文件夹：%1";
constexpr auto bad_start = u"起始时间格式错误，请按 时:分:秒 填写！";
constexpr auto bad_end = u"结束时间格式错误，请按 时:分:秒 填写！";

// Three rows overflow at different points. Twenty digits do not fit 64 bits when read.
// 99999999999999999 hours can be read, but times 3600 is about 3.6 × 10^20 and too large. The end
// of 9223372036854775806 seconds still fits after adding 1, but not after multiplying by 25. Times
// are checked in all-frames mode as well, and an interval of 0 is reported after them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportRefuses,
    testing::Values(R{"letters_interval", false, "a", "0:0:0", "0:0:5", R::good_video, R::folder,
                      false, ExportStatus::bad_interval, bad_interval},
                    R{"empty_interval_before_bad_path", false, "", "0:0:0", "0:0:5",
                      R::missing_video, R::missing, false, ExportStatus::bad_interval,
                      bad_interval},
                    R{"empty_output", false, "1", "0:0:0", "0:0:5", R::good_video, R::empty, false,
                      ExportStatus::no_folder, no_folder},
                    R{"missing_output", false, "1", "0:0:0", "0:0:5", R::good_video, R::missing,
                      false, ExportStatus::missing_folder, missing_folder},
                    R{"output_is_a_file", true, "1", "0:0:0", "0:0:5", R::good_video, R::plain_file,
                      false, ExportStatus::missing_folder, missing_folder},
                    R{"missing_output_before_missing_video", false, "1", "0:0:0", "0:0:5",
                      R::missing_video, R::missing, false, ExportStatus::missing_folder,
                      missing_folder},
                    R{"missing_video", false, "1", "0:0:0", "0:0:5", R::missing_video, R::folder,
                      true, ExportStatus::bad_path, bad_path},
                    R{"missing_video_before_bad_time", false, "1", "x", "0:0:5", R::missing_video,
                      R::folder, true, ExportStatus::bad_path, bad_path},
                    R{"text_file_as_video", true, "1", "0:0:0", "0:0:5", R::text_file, R::folder,
                      true, ExportStatus::bad_path, bad_path},
                    R{"bad_start", false, "1", "0:0", "0:0:5", R::good_video, R::folder, true,
                      ExportStatus::bad_start, bad_start},
                    R{"bad_start_in_all_frames_mode", true, "1", "1.5:0:0", "0:0:5", R::good_video,
                      R::folder, true, ExportStatus::bad_start, bad_start},
                    R{"bad_end", false, "1", "0:0:0", "0:0:0:5", R::good_video, R::folder, true,
                      ExportStatus::bad_end, bad_end},
                    R{"twenty_digit_hours", true, "1", "12345678901234567890:0:0", "0:0:5",
                      R::good_video, R::folder, true, ExportStatus::bad_start, bad_start},
                    R{"start_times_rate_does_not_fit", false, "1", "99999999999999999:0:0", "0:0:5",
                      R::good_video, R::folder, true, ExportStatus::bad_start, bad_start},
                    R{"end_times_rate_does_not_fit", true, "1", "0:0:0", "0:0:9223372036854775806",
                      R::good_video, R::folder, true, ExportStatus::bad_end, bad_end},
                    R{"zero_interval", false, "0", "0:0:0", "0:0:5", R::good_video, R::folder, true,
                      ExportStatus::zero_interval, u"间隔(帧)不能为0！"},
                    R{"bad_time_before_zero_interval", false, "0", "0:0:0", "x", R::good_video,
                      R::folder, true, ExportStatus::bad_end, bad_end}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(ExportRun, UnwritableFileStopsTheRunAndKeepsWhatWasWritten) {
    // A folder under the name of the third photo: it cannot be replaced.
    ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("3.jpg")));
    ExportRequest r = request(video(10, 25));
    r.is_all_frame = true;
    const ExportOutcome outcome = video_capture(r);
    EXPECT_EQ(outcome.status, ExportStatus::write_failed);
    // Photos 1 and 2 are counted and the failure at 3 ends the run: none of frames 4 to 10 may
    // reach the folder, though workers may already hold them.
    EXPECT_EQ(outcome.written, 2);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("无法写入照片：%1/3.jpg（已导出2张）").arg(out));
    // The two whole photos stay. That a failed write leaves no temporary
    // file is told where one was made: a write past the size limit, a photo
    // held open (broken_input_test).
    EXPECT_EQ(written(), expected(1, 1, 1, 2));
}

// Temporary files that a kill, a crash or a power cut left behind go at the
// start of a run; a fresh one, maybe another run's in flight, and the user's
// files that only look like them stay.
TEST_F(ExportRun, StaleTemporaryFilesOfItsOwnAreRemoved) {
    // The names removed are an optional minus, digits, .jpg, a dot, exactly eight lowercase hex
    // digits and .part. The other rows each break one part of that, with seven or nine digits,
    // capitals, a letter in front or another ending. The name alone is not enough: the file must
    // also be old.
    const struct {
        const char* name;
        bool old;  // an hour old, else now (or ten minutes ahead, below)
        bool removed;
    } cases[] = {
        {"7.jpg.0a1b2c3d.part", true, true},
        {"-25.jpg.ffffffff.part", true, true},
        {"123456789012.jpg.00000000.part", true, true},
        {"8.jpg.9e8d7c6b.part", false, false},  // fresh
        {"9.jpg.5a5a5a5a.part", false, false},  // ahead: a server's clock may be
        {"1.jpg.part", true, false},
        {"notes.part", true, false},
        {"1.jpg.abcdefgh.part.txt", true, false},
        {"1.jpg.abcdefgh.part", true, false},
        {"1.jpg.0a1b2c3.part", true, false},
        {"1.jpg.0a1b2c3d9.part", true, false},
        {"1.jpg.0A1B2C3D.part", true, false},
        {"x1.jpg.0a1b2c3d.part", true, false},
        {"1.png.0a1b2c3d.part", true, false},
        {"1.5.jpg.0a1b2c3d.part", true, false},
    };
    // Where the system lets a folder's time be set (not MinGW's), the folder is old too.
    const auto age = [](const QString& path) {
        std::error_code failed;
        std::filesystem::last_write_time(
            std::filesystem::path(path.toStdU16String()),
            std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), failed);
        return !failed;
    };
    QStringList kept;
    for (const auto& c : cases) {
        const QString path = out + u'/' + QString::fromUtf8(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << c.name;
        file.write("left behind");
        // Closed before the time is set, as writing out buffered data later would make the file
        // new again.
        file.close();
        if (c.old) {
            ASSERT_TRUE(age(path)) << c.name;
        }
        // The one row whose time lies ahead. Its age comes out negative, and that must not be
        // taken for old.
        if (std::string_view(c.name).starts_with("9.")) {
            std::error_code failed;
            std::filesystem::last_write_time(
                std::filesystem::path(path.toStdU16String()),
                std::filesystem::file_time_type::clock::now() + std::chrono::minutes(10), failed);
            ASSERT_FALSE(failed);
        }
        if (!c.removed) kept << QString::fromUtf8(c.name);
    }
    // A folder that bears a matching name. It has content, so the check at the end can tell that
    // neither it nor what is inside was removed.
    const QString folder = QStringLiteral("5.jpg.0a1b2c3d.part");
    ASSERT_TRUE(QDir(out).mkpath(folder + QStringLiteral("/inside")));
    age(out + u'/' + folder);
    // The run writes two photos of its own, which belong to what is left at the end.
    kept << folder << QStringLiteral("1.jpg") << QStringLiteral("2.jpg");

#ifdef __linux__
    // A link is never followed out of the folder, however old it and its
    // target are.
    const QString target = root.filePath(QStringLiteral("target.part"));
    QFile(target).open(QIODevice::WriteOnly);
    const QString link = QStringLiteral("6.jpg.0a1b2c3d.part");
    ASSERT_TRUE(QFile::link(target, out + u'/' + link));
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const QString& path : {target, out + u'/' + link}) {
        // AT_SYMLINK_NOFOLLOW sets the time of the link itself; without it the call would age the
        // target a second time and leave the link fresh, and then the link would stay for the
        // wrong reason.
        ASSERT_EQ(
            utimensat(AT_FDCWD, QFile::encodeName(path).constData(), hour_ago, AT_SYMLINK_NOFOLLOW),
            0);
    }
    kept << link;
#endif

    ExportRequest r = request(QStringLiteral("x"));
    r.is_all_frame = true;
    EXPECT_EQ(video_capture(r, fake(2, 25)).status, ExportStatus::completed);
#ifdef __linux__
    EXPECT_TRUE(QFileInfo::exists(target));
#endif
    QStringList left = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Both lists are sorted by the same function, because the order QDir returns need not match
    // it. Joined into one text, a difference shows all names at once.
    left.sort();
    kept.sort();
    EXPECT_EQ(left.join(u' ').toStdString(), kept.join(u' ').toStdString());
    EXPECT_TRUE(QFileInfo::exists(out + u'/' + folder + QStringLiteral("/inside")));
}

#ifdef __linux__
// A name that is not UTF-8, as a ZIP from an old Windows leaves: the sweep
// passes it by, and the run goes on.
TEST_F(ExportRun, StaleFilesGoBesideNamesThatAreNotUtf8) {
    const QByteArray folder = QFile::encodeName(out);
    for (const QByteArray& name :
         {QByteArray("/\xe9t\xe9.txt"), QByteArray("/3.jpg.0a1b2c3d.part")}) {
        // The name is given as raw bytes through POSIX calls: the byte E9 followed by t is not
        // valid UTF-8, and going through a QString would not keep it. O_EXCL makes sure the file
        // is new.
        const int file = open((folder + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(file, 0);
        close(file);
    }
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (folder + "/3.jpg.0a1b2c3d.part").constData(), hour_ago, 0), 0);

    ExportRequest r = request(QStringLiteral("x"));
    r.is_all_frame = true;
    const ExportOutcome outcome = video_capture(r, fake(2, 25));
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    EXPECT_EQ(outcome.written, 2);
    EXPECT_EQ(access((folder + "/\xe9t\xe9.txt").constData(), F_OK), 0);
    // The stale file must go even though the undecodable name is in the same folder; the sweep may
    // not end at the first name it cannot read.
    EXPECT_NE(access((folder + "/3.jpg.0a1b2c3d.part").constData(), F_OK), 0);
}
#endif

// The reading thread only decodes: the pictures of the selected frames are
// converted on the photo workers, each the picture of its own frame, and a
// frame that is not selected is never converted. The first frame's picture
// is made where it is read, as the first read is judged by it.
TEST_F(ExportRun, ConvertsOnlySelectedFramesOnTheWorkers) {
    // Shared by the pictures, which are converted on several threads at once, so the mutex guards
    // both members. The test reads them without it after video_capture has returned, which
    // requires that the workers are done by then.
    struct Counts {
        std::mutex mutex;
        std::vector<std::int64_t> converted;
        int on_reading_thread = 0;
    };
    class Deferred : public frame_export::Picture {
    public:
        // The thread that makes the picture is passed in as reader, so to_bgr can tell whether it
        // runs there or on a worker.
        Deferred(std::int64_t ordinal, Counts& counts, std::thread::id reader)
            : ordinal_(ordinal), counts_(counts), reader_(reader) {}
        bool to_bgr(frame_export::Image& out) override {
            const std::lock_guard lock(counts_.mutex);
            counts_.converted.push_back(ordinal_);
            if (std::this_thread::get_id() == reader_) ++counts_.on_reading_thread;
            out = test_video::to_image(test_video::painted_frame(ordinal_));
            return true;
        }
        // The size of the converted picture, three bytes for each pixel, not of the few members
        // held here.
        std::size_t bytes() const override { return test_video::width * test_video::height * 3; }

    private:
        std::int64_t ordinal_;
        Counts& counts_;
        std::thread::id reader_;
    };
    class DeferringSource : public test_video::FakeSource {
    public:
        DeferringSource(int frames, Counts& counts) : FakeSource(frames, 25), counts_(counts) {}
        std::unique_ptr<frame_export::Picture> picture() override {
            // Before the first read and past the end there is no frame, so there is no picture to
            // hand out.
            if (position_ < 1 || position_ > frames_) return nullptr;
            return std::make_unique<Deferred>(position_, counts_, std::this_thread::get_id());
        }

    private:
        Counts& counts_;
    };
    constexpr int frames = 200;
    Counts counts;
    ExportRequest r = request(QStringLiteral("x"));
    r.is_all_frame = true;
    r.interval = QStringLiteral("3");
    const ExportOutcome outcome = video_capture(
        r, [&](const QString&) { return std::make_unique<DeferringSource>(frames, counts); });
    EXPECT_EQ(outcome.status, ExportStatus::completed);
    // The multiples of 3 up to 200 are 3 to 198: 200 / 3 = 66 photos. Frame 1 is not among them,
    // so its early picture may not be converted either.
    EXPECT_EQ(written(), expected(1, 3, 3, frames / 3));
    // Workers finish in no fixed order. Sorting keeps duplicates, so a frame converted twice still
    // fails.
    std::sort(counts.converted.begin(), counts.converted.end());
    std::vector<std::int64_t> selected;
    for (std::int64_t i = 3; i <= frames; i += 3) selected.push_back(i);
    EXPECT_EQ(counts.converted, selected);
    EXPECT_EQ(counts.on_reading_thread, 0);
}

TEST_F(ExportRun, FrameThatCannotBeEncodedStopsTheRun) {
    class Unencodable : public test_video::FakeSource {
    public:
        using FakeSource::FakeSource;
        bool painted(cv::Mat& frame) override {
            // The frame exists and is painted, so the failure arises in encoding and not in
            // reading.
            frame = cv::Mat(4, 4, CV_8UC2, cv::Scalar::all(0));  // no JPEG has 2 channels
            return true;
        }
    };
    ExportRequest r = request(QStringLiteral("x"));
    r.is_all_frame = true;
    const ExportOutcome outcome =
        video_capture(r, [](const QString&) { return std::make_unique<Unencodable>(5, 25); });
    EXPECT_EQ(outcome.status, ExportStatus::encode_failed);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("无法编码第1帧（已导出0张）"));
    EXPECT_TRUE(written().empty());
}

TEST(Notice, PathIsShownAsItIs) {
    ExportOutcome outcome;
    outcome.status = ExportStatus::write_failed;
    outcome.written = 2;
    // The path contains %1 and %2, which are valid in file names. Had the path been filled in
    // first and the count by a later arg call, the count would land inside the path.
    outcome.failed_path = QStringLiteral("D:/p%1 100%2/3.jpg");
    EXPECT_EQ(notice_text(outcome),
              QStringLiteral("无法写入照片：D:/p%1 100%2/3.jpg（已导出2张）"));
}

// The status is left at its default, which is the completed one. The fraction has six digits and
// is dropped altogether when the time is a whole number of seconds.
TEST(Notice, CompletionShowsTheElapsedTime) {
    ExportOutcome outcome;
    outcome.elapsed = std::chrono::microseconds(3'500'000);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("执行完毕共耗费0:00:03.500000秒"));
    outcome.elapsed = std::chrono::microseconds(0);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("执行完毕共耗费0:00:00秒"));
}

}  // namespace

namespace {

// A source that, like some streams, does not tell how many frames it has.
class Unmeasured : public test_video::FakeSource {
public:
    explicit Unmeasured(int frames) : FakeSource(frames, 25) {}
    // Stands for an unknown length; the frames themselves can still be read one after another.
    double frame_count() const override { return 0; }
};

TEST_F(ExportRun, MonitorKnowsWhereTheRunStops) {
    // The number to read is the smaller of the video's length and the first multiple of the
    // interval past the range. For interval 7 and end frame 150 that is 22 × 7 = 154. An end of -9
    // seconds gives frame -200, so the first multiple, 4, already ends the run. 0 means that no
    // number is known, as for an unmeasured video in all-frames mode.
    const struct {
        const char* what;
        bool all;
        const char* interval;
        const char* end;
        int frames;  // 0: the source does not say
        std::int64_t to_read;
    } cases[] = {
        {"range ends first", false, "1", "0:0:5", 200, 151},
        {"multiple past the range", false, "-7", "0:0:5", 200, 154},
        {"video ends first", false, "1", "0:0:5", 100, 100},
        {"all frames", true, "1", "0:0:5", 95, 95},
        {"unknown length, range", false, "1", "0:0:0", 0, 26},
        {"unknown length, all frames", true, "1", "0:0:0", 0, 0},
        {"range before the first frame", false, "4", "0:0:-9", 100, 4},
        {"smallest interval", false, "-9223372036854775808", "0:0:0", 0, 0},
    };
    for (const auto& c : cases) {
        ExportRequest r = request(QStringLiteral("x"));
        r.is_all_frame = c.all;
        r.interval = QString::fromUtf8(c.interval);
        r.end_time = QString::fromUtf8(c.end);
        RunMonitor monitor;
        // The total must therefore be worked out before the reading gets under way, not gathered
        // from it.
        monitor.stop = true;  // only the first frame is read
        const ExportOutcome outcome = video_capture(
            r,
            [&](const QString&) -> std::unique_ptr<FrameSource> {
                if (c.frames) return std::make_unique<test_video::FakeSource>(c.frames, 25);
                return std::make_unique<Unmeasured>(300);
            },
            &monitor);
        EXPECT_TRUE(monitor.started) << c.what;
        EXPECT_EQ(monitor.frames_to_read, c.to_read) << c.what;
        EXPECT_EQ(outcome.status, ExportStatus::cancelled) << c.what;
    }
}

TEST_F(ExportRun, StopFinishesTheFrameInHand) {
    ExportRequest r = request(QStringLiteral("x"));
    r.is_all_frame = true;
    RunMonitor monitor;
    // The stop arrives while the second frame is in hand.
    class StopsAtTheSecondPicture : public test_video::FakeSource {
    public:
        explicit StopsAtTheSecondPicture(RunMonitor& monitor)
            : FakeSource(30, 25), monitor_(monitor) {}
        bool painted(cv::Mat& frame) override {
            // picture two is being made when the stop is set, so the run has already accepted this
            // frame and must still write it; frame 3 must not be read.
            if (position_ == 2) monitor_.stop = true;
            return FakeSource::painted(frame);
        }

    private:
        RunMonitor& monitor_;
    };
    const ExportOutcome outcome = video_capture(
        r, [&](const QString&) { return std::make_unique<StopsAtTheSecondPicture>(monitor); },
        &monitor);
    EXPECT_EQ(outcome.status, ExportStatus::cancelled);
    // The result and the monitor must agree, so a progress display does not end on another number
    // than the notice.
    EXPECT_EQ(outcome.written, 2);
    EXPECT_EQ(monitor.frames_read, 2);
    EXPECT_EQ(monitor.written, 2);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("已取消导出（已导出2张）"));
    EXPECT_EQ(written(), expected(1, 1, 1, 2));
}

TEST_F(ExportRun, StopWhileTheVideoOpensWritesNothing) {
    ExportRequest r = request(video(30, 25));
    r.is_all_frame = true;
    RunMonitor monitor;
    // Set before the run starts, which has the effect of a user cancelling while a slow video
    // opens. Not even frame 1, which the interval of 1 selects, may be written.
    monitor.stop = true;
    const ExportOutcome outcome = video_capture(r, open_video, &monitor);
    EXPECT_EQ(outcome.status, ExportStatus::cancelled);
    EXPECT_EQ(notice_text(outcome), QStringLiteral("已取消导出（已导出0张）"));
    EXPECT_TRUE(written().empty());
}

// The fields read once, as the run takes them, or the first that fails.
TEST(ReadRequest, HoldsTheFieldsOrTheFirstFailure) {
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    // From the third row on, each row mends the field that failed in the row before, so the
    // statuses spell out the order: interval text, name, quality, start, end, and an interval of 0
    // last. The first two show what is accepted, such as full-width digits, an underscore in a
    // number and negative seconds; 1:02:03 is 3600 + 120 + 3 = 3723.
    const struct {
        const char16_t* interval;
        const char16_t* start;
        const char16_t* end;
        const char16_t* name;
        int quality;
        ExportStatus status;
        std::int64_t interval_read;
        std::int64_t start_read;
        std::int64_t end_read;
        const char16_t* seventh;  // the name of photo 7 of video "a"
    } cases[] = {
        {u"-\uff13", u"1:02:03", u"\uff12:0:0", u"{video}_{n:03}", 90, ExportStatus::completed, -3,
         3723, 7200, u"a_007"},
        {u"1_000", u"0:0:-5", u"0:0:0", u"{n}", 0, ExportStatus::completed, 1000, -5, 0, u"7"},
        {u"x", u"x", u"x", u"{time}", 200, ExportStatus::bad_interval, 0, 0, 0, u""},
        {u"0", u"x", u"x", u"{time}", 200, ExportStatus::bad_name, 0, 0, 0, u""},
        {u"0", u"x", u"x", u"{n}", 200, ExportStatus::bad_quality, 0, 0, 0, u""},
        {u"0", u"x", u"0:0:0", u"{n}", 0, ExportStatus::bad_start, 0, 0, 0, u""},
        {u"0", u"0:0:0", u"0:0", u"{n}", 0, ExportStatus::bad_end, 0, 0, 0, u""},
        {u"0", u"0:0:0", u"0:0:0", u"{n}", 0, ExportStatus::zero_interval, 0, 0, 0, u""},
    };
    for (const auto& c : cases) {
        const ExportRequest r{.video_path = QStringLiteral("录像/a.avi"),
                              .out_path = out.path(),
                              .is_all_frame = true,
                              .interval = QString::fromUtf16(c.interval),
                              .start_time = QString::fromUtf16(c.start),
                              .end_time = QString::fromUtf16(c.end),
                              .encoding = {.format = PhotoFormat::jpeg, .quality = c.quality},
                              .name = QString::fromUtf16(c.name)};
        SCOPED_TRACE(r.interval.toStdString());
        const auto read = read_request(r);
        EXPECT_EQ(check_request(r), c.status);
        if (c.status != ExportStatus::completed) {
            ASSERT_TRUE(std::holds_alternative<ExportStatus>(read));
            EXPECT_EQ(std::get<ExportStatus>(read), c.status);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CheckedRequest>(read));
        const CheckedRequest& checked = std::get<CheckedRequest>(read);
        EXPECT_EQ(checked.video_path, r.video_path);
        EXPECT_EQ(checked.out_path, r.out_path);
        EXPECT_TRUE(checked.all);
        // The sign is kept here; -3 becomes a step of 3 when frames are selected.
        EXPECT_EQ(checked.interval, c.interval_read);
        EXPECT_EQ(checked.start_seconds, c.start_read);
        EXPECT_EQ(checked.end_seconds, c.end_read);
        EXPECT_EQ(checked.name.format(7, QStringLiteral("a"), 0, 70),
                  QString::fromUtf16(c.seventh));
        EXPECT_EQ(checked.encoding.quality, c.quality);
    }
}

// What a run tells of a request read in part: the name before the video
// opens, though a time is wrong; the rate before an interval of 0.
TEST_F(ExportRun, RefusalsKeepTheirPlaceAroundTheVideo) {
    // The name and the times are parsed together, but their failures are told at different
    // moments: a name before the video opens, a time after it. CON.avi with {video}.{n} would give
    // CON.1.jpg, a device name on Windows, so the same pattern passes for a.avi. The rate is known
    // once the video is open and is judged before an interval of 0.
    const struct {
        const char* what;
        const char* video;
        const char* interval;
        const char* start;
        const char16_t* name;
        double rate;
        bool opens;
        ExportStatus status;
    } cases[] = {
        {"a device's name before a wrong time", "CON.avi", "1", "x", u"{video}.{n}", 25, false,
         ExportStatus::bad_name},
        {"a wrong time once the video opened", "a.avi", "0", "x", u"{video}.{n}", 25, true,
         ExportStatus::bad_start},
        {"no rate before an interval of 0", "a.avi", "0", "0:0:0", u"{n}", 0, true,
         ExportStatus::no_rate},
        {"an interval of 0 last", "a.avi", "0", "0:0:0", u"{n}", 25, true,
         ExportStatus::zero_interval},
    };
    for (const auto& c : cases) {
        ExportRequest r = request(QString::fromUtf8(c.video));
        r.interval = QString::fromUtf8(c.interval);
        r.start_time = QString::fromUtf8(c.start);
        r.name = QString::fromUtf16(c.name);
        bool opened = false;
        const ExportOutcome outcome = video_capture(r, [&](const QString&) {
            opened = true;
            return std::make_unique<test_video::FakeSource>(10, c.rate);
        });
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(opened, c.opens) << c.what;
    }
    EXPECT_TRUE(written().empty());
}

// The video does open here, as times are checked after that, so started must depend on the checks
// having passed and not on the opening.
TEST_F(ExportRun, MonitorIsNotStartedWhenAChecksFails) {
    ExportRequest r = request(video(30, 25));
    r.start_time = QStringLiteral("bad");
    RunMonitor monitor;
    EXPECT_EQ(video_capture(r, open_video, &monitor).status, ExportStatus::bad_start);
    EXPECT_FALSE(monitor.started);
}

}  // namespace
