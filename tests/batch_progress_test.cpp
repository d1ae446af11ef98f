#include "batch.h"
#include "test_video.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;
using frame_export::BatchProgress;
using frame_export::BatchStatus;

// A clock that moves on only when a frame of the export is read.
struct FakeClock {
    std::atomic<std::int64_t> ticks{0};
    static constexpr auto tick = 50ms;
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point{} + ticks.load() * tick;
    }
    double seconds() const { return std::chrono::duration<double>(ticks.load() * tick).count(); }
};

// Painted frames, each taking one tick of the clock to read, of a video that
// reports its length or not; `on_grab` looks on before the frame.
class TimedSource : public test_video::FakeSource {
public:
    TimedSource(int frames, bool says_length, FakeClock& clock,
                std::function<void(int position)> on_grab)
        : FakeSource(frames, 25),
          says_length_(says_length),
          clock_(clock),
          on_grab_(std::move(on_grab)) {}
    double frame_count() const override { return says_length_ ? frames_ : 0; }
    bool grab() override {
        if (on_grab_) on_grab_(position_);
        ++clock_.ticks;
        return FakeSource::grab();
    }

private:
    bool says_length_;
    FakeClock& clock_;
    std::function<void(int)> on_grab_;
};

frame_export::Batch batch_of(const QStringList& videos, const QString& out) {
    return {.videos = videos,
            .form = {.video_path = {},
                     .out_path = out,
                     .is_all_frame = true,
                     .interval = QStringLiteral("10"),
                     .start_time = QStringLiteral("00:00:00"),
                     .end_time = QStringLiteral("00:00:00")},
            .output = frame_export::OutputFolder::must_exist};
}

struct Expected {
    double done;
    std::int64_t remaining;  // seconds
};

struct WeightCase {
    const char* name;
    bool says[3];  // whether each of the videos of 100, 300 and 600 frames says its length
    // The clock stands at 101 ticks (5.05 s) after the first video, at 251
    // before the second's frame 151, at 402 (20.1 s) after the second.
    Expected after_first, in_second, after_second;
};

void PrintTo(const WeightCase& c, std::ostream* os) {
    *os << c.name;
}

class WeightedEstimate : public testing::TestWithParam<WeightCase> {};

// A batch of three videos of 100, 300 and 600 frames, read at one tick a
// frame: the whole batch's line counts on as each video ends, and the time
// left is the time so far scaled by the work left, each video weighing its
// length where it says it.
TEST_P(WeightedEstimate, FollowsTheVideosLengths) {
    const WeightCase& c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    FakeClock clock;
    BatchProgress progress(3, [&] { return clock.now(); });
    frame_export::RunMonitor monitor;
    const std::map<QString, std::pair<int, bool>> videos{
        {QStringLiteral("a.avi"), {100, c.says[0]}},
        {QStringLiteral("b.avi"), {300, c.says[1]}},
        {QStringLiteral("c.avi"), {600, c.says[2]}},
    };
    std::optional<BatchStatus> in_second;
    const auto open = [&](const QString& path) {
        const auto [frames, says] = videos.at(path);
        std::function<void(int)> on_grab;
        if (path == QStringLiteral("a.avi")) {
            // The first video waits for the lengths of the others, read meanwhile.
            on_grab = [&](int position) {
                if (position > 0) return;
                for (int i = 0; i < 5000 && !progress.status(monitor).lengths_read; ++i) {
                    QThread::msleep(1);
                }
            };
        } else if (path == QStringLiteral("b.avi")) {
            on_grab = [&](int position) {
                if (position == 150) in_second = progress.status(monitor);
            };
        }
        return std::make_unique<TimedSource>(frames, says, clock, on_grab);
    };

    std::vector<BatchStatus> after;
    std::vector<QString> lines;
    const auto batch = batch_of(
        {QStringLiteral("a.avi"), QStringLiteral("b.avi"), QStringLiteral("c.avi")}, root.path());
    const auto summary = frame_export::run_batch(
        batch, monitor,
        [&](const frame_export::VideoResult&) {
            after.push_back(progress.status(monitor));
            lines.push_back(frame_export::batch_progress_text(after.back()));
        },
        open, &progress);
    ASSERT_EQ(summary.completed, 3);
    ASSERT_EQ(after.size(), 3u);
    ASSERT_TRUE(in_second);

    const auto expect = [&](const BatchStatus& status, const Expected& e, double seconds,
                            const char* where) {
        SCOPED_TRACE(where);
        EXPECT_TRUE(status.lengths_read);
        EXPECT_NEAR(status.done, e.done, 1e-9);
        ASSERT_TRUE(status.remaining);
        EXPECT_EQ(status.remaining->count(), e.remaining);
        // As the time so far, scaled by the work left.
        EXPECT_NEAR(static_cast<double>(e.remaining), seconds * (1 - e.done) / e.done, 0.5);
    };
    expect(after[0], c.after_first, 5.05, "after the first");
    expect(*in_second, c.in_second, 251 * 0.05, "in the second");
    expect(after[1], c.after_second, 20.1, "after the second");
    EXPECT_FALSE(after[2].remaining);  // nothing is left
    EXPECT_EQ(after[2].done, 1.0);

    const QString left_first = frame_export::remaining_text(*after[0].remaining);
    const QString left_second = frame_export::remaining_text(*after[1].remaining);
    EXPECT_EQ(lines[0], QStringLiteral("共 3 个视频，已完成 1 个，已导出 10 张，") + left_first);
    EXPECT_EQ(lines[1], QStringLiteral("共 3 个视频，已完成 2 个，已导出 40 张，") + left_second);
    EXPECT_EQ(lines[2], QStringLiteral("共 3 个视频，已完成 3 个，已导出 100 张"));
    EXPECT_EQ(in_second->completed, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, WeightedEstimate,
    testing::Values(
        // 100 + 300 + 600 frames: 10 % of the work after 5.05 s.
        WeightCase{"AllSayTheirLength", {true, true, true}, {0.1, 45}, {0.25, 38}, {0.4, 30}},
        // None says: each weighs as the videos read so far did, which at
        // first is as one video each; the second's frames count on past it.
        WeightCase{
            "NoneSays", {false, false, false}, {1.0 / 3, 10}, {250.0 / 350, 5}, {400.0 / 600, 10}},
        // The last weighs as the average of the other two, 200 frames.
        WeightCase{"TheLastDoesNotSay",
                   {true, true, false},
                   {100.0 / 600, 25},
                   {250.0 / 600, 18},
                   {400.0 / 600, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchProgressText, CountsAndTime) {
    BatchStatus status{.videos = 40,
                       .completed = 12,
                       .failed = 0,
                       .photos = 3512,
                       .done = 0.3,
                       .lengths_read = true,
                       .remaining = 41min + 7s};
    EXPECT_EQ(frame_export::batch_progress_text(status),
              QStringLiteral("共 40 个视频，已完成 12 个，已导出 3,512 张，预计还需 0:41:07"));
    status.failed = 2;
    status.photos = 1234567;
    status.remaining = 30h + 5s;  // hours go on past a day
    EXPECT_EQ(frame_export::batch_progress_text(status),
              QStringLiteral(
                  "共 40 个视频，已完成 12 个，失败 2 个，已导出 1,234,567 张，预计还需 30:00:05"));
    status.remaining.reset();
    EXPECT_EQ(frame_export::batch_progress_text(status),
              QStringLiteral("共 40 个视频，已完成 12 个，失败 2 个，已导出 1,234,567 张"));
}

// No estimate until the batch has run a moment.
TEST(BatchProgressEstimate, WaitsAMoment) {
    FakeClock clock;
    BatchProgress progress(2, [&] { return clock.now(); });
    progress.measured(1, 100);
    progress.all_measured();
    frame_export::RunMonitor monitor;
    monitor.started = true;
    monitor.frames_to_read = 100;
    monitor.frames_read = 50;
    clock.ticks = 39;  // 1.95 s
    EXPECT_FALSE(progress.status(monitor).remaining);
    clock.ticks = 40;
    const auto status = progress.status(monitor);
    ASSERT_TRUE(status.remaining);
    EXPECT_EQ(status.remaining->count(), 6);  // a quarter done in 2 s
}

// Reading the lengths waits for no video: the first runs to its end while
// the second's length is still being read.
TEST(BatchProgressEstimate, TheFirstVideoDoesNotWaitForTheLengths) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<bool> held{false};
    std::atomic<bool> holding{false};
    const auto open = [&](const QString& path) {
        // The first video starts once b's length is being read: on a busy
        // machine the measuring thread may start only after a short video.
        if (path == QStringLiteral("a.avi")) {
            for (int ms = 0; !holding && ms < 10'000; ++ms) std::this_thread::sleep_for(1ms);
        }
        if (path == QStringLiteral("b.avi") && !held.exchange(true)) {
            // The first open of b is the measuring one.
            holding = true;
            released.wait_for(10s);
            holding = false;
        }
        return std::make_unique<test_video::FakeSource>(20, 25);
    };
    BatchProgress progress(2);
    frame_export::RunMonitor monitor;
    bool first_ended_while_held = false;
    frame_export::run_batch(
        batch_of({QStringLiteral("a.avi"), QStringLiteral("b.avi")}, root.path()), monitor,
        [&](const frame_export::VideoResult& result) {
            if (result.index != 0) return;
            first_ended_while_held =
                holding && result.outcome.status == frame_export::ExportStatus::completed;
            go.set_value();
        },
        open, &progress);
    EXPECT_TRUE(first_ended_while_held);
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("b.avi"))).entryList(QDir::Files).size(), 2);
}

}  // namespace
