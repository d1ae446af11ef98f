/*
 * Checks where the main window lands on the screen, first as plain arithmetic on the centring
 * offset and then with a real window on the platform's primary screen. The expected position comes
 * from the environment, so one binary serves several screen sizes.
 */
#include "main_window.h"
#include "placement.h"
#include "recording_dialogs.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

// Run once per screen size; the offscreen platform is given the screen by
// a configuration file, see CMakeLists.txt.
class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void offsetRoundsHalvesToEven_data() {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("offset");
        QTest::newRow("1920") << 1920 << 750;
        // (1365 - 420) / 2 is 472.5 and goes down to 472, while 1367 gives 473.5 and goes up to
        // 474.
        QTest::newRow("1365") << 1365 << 472;
        QTest::newRow("1367") << 1367 << 474;
        QTest::newRow("1366") << 1366 << 473;
        QTest::newRow("narrower") << 417 << -2;
        QTest::newRow("narrower odd") << 415 << -2;
        QTest::newRow("half below zero") << 419 << 0;
    }
    void offsetRoundsHalvesToEven() {
        QFETCH(int, screen);
        QFETCH(int, offset);
        QCOMPARE(centre_offset(screen, 420), offset);
    }

    void windowIsCentredOnTheScreen() {
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        // A variable that is unset or no number reads as 0.
        const QPoint expected(qEnvironmentVariableIntValue("EXPECT_LEFT"),
                              qEnvironmentVariableIntValue("EXPECT_TOP"));
        qInfo() << "screen" << screen;
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QCOMPARE(win.pos(), expected);
        QCOMPARE(win.size(), QSize(420, 200));
    }
};

QTEST_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"
