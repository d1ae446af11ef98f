/*
 * Checks the whole-number rate that probe_rate gives for a video. Real AVI files and unusable
 * paths go through its default way of opening, while a fake source handed in by an opener supplies
 * rates of zero, NaN and infinity without a file.
 */
#include "probe.h"
#include "test_video.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace frame_export;

namespace {

TEST(ProbeRate, RoundsWhatTheVideoReports) {
    QTemporaryDir root;
    // 30000/1001 is about 29.97 and 24000/1001 about 23.98, so cutting off the fraction would give
    // 29 and 23 and fail.
    const struct {
        double rate;
        std::int64_t shown;
    } cases[] = {{25, 25}, {30000.0 / 1001, 30}, {24000.0 / 1001, 24}};
    for (const auto& c : cases) {
        const QString path = root.filePath(QStringLiteral("视频 %1.avi").arg(c.shown));
        ASSERT_TRUE(test_video::write_avi(path, 3, c.rate));
        EXPECT_EQ(probe_rate(path), c.shown) << c.rate;
    }
}

TEST(ProbeRate, FailsWhenTheVideoDoesNotOpen) {
    QTemporaryDir root;
    const QString text_file = root.filePath(QStringLiteral("notes.mp4"));
    QFile notes(text_file);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a video\n");
    // Closing flushes the text to disk before probe_rate reads it.
    notes.close();
    for (const QString& path :
         {QString(), root.filePath(QStringLiteral("missing.avi")), text_file, root.path()}) {
        EXPECT_EQ(probe_rate(path), std::nullopt) << path.toStdString();
    }
}

TEST(ProbeRate, UnknownRateShowsZeroAndNanFails) {
    // The inner lambda copies the rate, since it outlives this call's parameter.
    const auto opener = [](double rate) -> SourceOpener {
        return [=](const QString&) { return std::make_unique<test_video::FakeSource>(1, rate); };
    };
    EXPECT_EQ(probe_rate(QStringLiteral("x"), opener(0.0)), 0);
    EXPECT_EQ(probe_rate(QStringLiteral("x"), opener(std::nan(""))), std::nullopt);
    EXPECT_EQ(probe_rate(QStringLiteral("x"), opener(INFINITY)), std::nullopt);
}

}  // namespace
