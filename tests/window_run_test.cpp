/*
 * Drives the real main window through export runs, probes, cancels, closes, drops and batches, and
 * checks its notices, its progress dialog and the photos on disk. A test typically hands the
 * window a recording dialogs object and an opener that makes painted sources, fills the fields,
 * presses a button and then waits on the event loop for the outcome. Some sources slow the worker
 * down and others stop it at a gate, so that the window can be observed while an action is under
 * way. A gate has to be released before its window is destroyed, because the destruction waits for
 * the worker.
 */
#include "dialogs.h"
#include "export_run.h"
#include "main_window.h"
#include "recording_dialogs.h"
#include "test_video.h"
#include "video_list.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Painted frames that take a moment each, so that a run lasts long enough
// to be watched, cancelled or interrupted.
class SlowSource : public test_video::FakeSource {
public:
    using FakeSource::FakeSource;
    // The 2 ms add up to a lower bound on a run's length: 400 frames take at least 0.8 s and 2000
    // at least 4 s.
    bool grab() override {
        QThread::msleep(2);
        return FakeSource::grab();
    }
};

// The opener ignores the path it is given, so the video field may hold any text that reads as a
// path.
frame_export::SourceOpener slow(int frames) {
    return [=](const QString&) { return std::make_unique<SlowSource>(frames, 25); };
}

// Holds a worker until the test lets it go, as a video on a slow network
// share or a 4K frame on a slow disk does; it gives up after 20 s, so that a
// window that waits for it fails the test instead of hanging it.
struct Gate {
    // A promise can be fulfilled once and never taken back, so after the release later waits
    // return at once.
    std::promise<void> go;
    // Shared, so that more than one wait can be made on the same result; a plain future gives its
    // result up once.
    std::shared_future<void> open = go.get_future().share();
    // Counts the waits begun, not those finished: a test that sees 1 knows that the worker has
    // arrived, and one that still sees 1 later knows that no second action came.
    std::atomic<int> waits{0};
    std::atomic<bool> gave_up{false};
    bool released = false;

    // Runs on the worker. The count goes up before the blocking, so that the test can see the
    // arrival while the worker is still held.
    void wait() {
        ++waits;
        if (open.wait_for(std::chrono::seconds(20)) != std::future_status::ready) gave_up = true;
    }
    // Called by the test's body and again by its scope guard. The second call has to do nothing,
    // since a second set_value would throw. The flag is a plain bool because the calls come from
    // the test's own thread.
    void release() {
        if (!std::exchange(released, true)) go.set_value();
    }
};

// A video whose opening waits at the gate.
frame_export::SourceOpener held(const std::shared_ptr<Gate>& gate, int frames) {
    // The lambda holds its own share of the gate, so the gate lives as long as any copy of the
    // opener does.
    return [=](const QString&) {
        gate->wait();
        return std::make_unique<SlowSource>(frames, 25);
    };
}

// Painted frames, of which the fifth takes until the gate opens.
class SlowFifthFrame : public test_video::FakeSource {
public:
    // 50 frames, so that plenty are left after the fifth: a run that overlooked the cancel would
    // write more than five photos.
    SlowFifthFrame(std::shared_ptr<Gate> gate) : FakeSource(50, 25), gate_(std::move(gate)) {}
    bool grab() override {
        // position_ counts the frames already grabbed and goes up in the base's grab, so 4 here
        // means that the fifth is being asked for. The other frames pass without waiting.
        if (position_ == 4) gate_->wait();
        return FakeSource::grab();
    }

private:
    std::shared_ptr<Gate> gate_;
};

// Painted frames that take a moment each until the test asks the next one to
// take until the gate opens, as a slow frame does.
class HeldOnRequest : public SlowSource {
public:
    // The flag is shared with the test, which sets it on the window's thread while the worker
    // reads it here, hence the atomic.
    HeldOnRequest(std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<bool>> hold)
        : SlowSource(2000, 25), gate_(std::move(gate)), hold_(std::move(hold)) {}
    bool grab() override {
        // Looked at before each frame, so the hold takes effect at the next grab and not in the
        // middle of one. The flag stays set after the release, but the open gate then lets the
        // remaining frames through.
        if (*hold_) gate_->wait();
        return SlowSource::grab();
    }

private:
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<std::atomic<bool>> hold_;
};

// The window's event loop turns while an action waits: a timer on it fires
// again and again.
bool keeps_turning() {
    // Six ticks 20 ms apart need about 0.12 s of a live event loop; the 5 s are the limit for a
    // slow machine. Waiting through QTest::qWaitFor handles events, so the timer can fire
    // meanwhile.
    int ticks = 0;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&] { ++ticks; });
    clock.start(20);
    return QTest::qWaitFor([&] { return ticks > 5; }, 5000);
}

// Without an override the cursor pointer is null, so that is tested before its shape.
bool busy_cursor() {
    return QGuiApplication::overrideCursor() &&
           QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
}

}  // namespace

// Frames 4 and 7 have no picture, as frames the decoder refused.
class DamagedFrames : public test_video::FakeSource {
public:
    // Ten frames less the two damaged ones leave the eight photos the test expects.
    DamagedFrames() : FakeSource(10, 25) {}
    // position_ is 1 for the first frame once it is grabbed, so the numbers here are the frames'
    // own, counted from one.
    bool damaged() const override { return position_ == 4 || position_ == 7; }
    bool painted(cv::Mat& frame) override { return !damaged() && FakeSource::painted(frame); }
};

// One object serves all the tests, so the temporary root lives until the last has run, while
// init() gives each test row an output folder of its own. The helpers find the window's widgets by
// object name or by visible text, as the window offers no other access here.
class WindowRunTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    // Where the current test's photos go and where expect_photos looks; a test may point it at a
    // batch's subfolder to have that checked.
    QString out;

    // Null when no line edit has that name. The callers use the result unchecked, so a field
    // renamed in the window has to be renamed here too.
    static QLineEdit* field(MainWindow& win, const char* name) {
        return win.findChild<QLineEdit*>(QLatin1String(name));
    }
    // A drop from the file manager; whether the window took it.
    static bool drop(MainWindow& win, QMimeData& data) {
        // The enter event comes first, as in a real drag: a window that refuses it is never sent
        // the drop. sendEvent delivers at once, so the answer can be read off the event straight
        // afterwards.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&win, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&win, &dropped);
        return dropped.isAccepted();
    }
    static QPushButton* button(MainWindow& win, const QString& text) {
        // Matches the whole text, so a changed caption gives null here and has to be changed in
        // the tests as well.
        for (auto* b : win.findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        return nullptr;
    }
    void fill(MainWindow& win, bool all, const QString& start = QStringLiteral("00:00:00"),
              const QString& end = QStringLiteral("01:00:00")) {
        // No such file is needed, since the openers used with this helper make their sources
        // without reading the path. Batch tests overwrite the field afterwards.
        field(win, "g1")->setText(QStringLiteral("slow"));
        field(win, "g2")->setText(out);
        field(win, "e1")->setText(start);
        field(win, "e2")->setText(end);
        // Finds a check box by type alone, which relies on the one for exporting all frames being
        // the first found. Without `all` it is left as the window set it.
        if (all) win.findChild<QCheckBox*>()->setChecked(true);
    }
    // Returns while the run is still going, so the caller has to wait on the event loop for what
    // it expects. A failed QVERIFY marks the test as failed but leaves this helper only.
    void start(MainWindow& win) {
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QTest::mouseClick(button(win, QStringLiteral("导出照片")), Qt::LeftButton);
    }
    // The photos on disk, checked to be whole JPEGs of the right frames.
    void expect_photos(std::int64_t first_name, std::int64_t first_frame, qsizetype count) {
        // Hidden files are listed too, so that a temporary file with a leading dot would spoil the
        // count. With a count of 0 this line checks that the folder is empty.
        const QStringList names = QDir(out).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(names.size(), count);  // nothing half-written or temporary beside them
        for (qsizetype n = 0; n < count; ++n) {
            // Names have to be consecutive: with first_name 26 and a count of 3 the files are
            // 26.jpg, 27.jpg and 28.jpg.
            const QString path = out + QStringLiteral("/%1.jpg").arg(first_name + n);
            // A file that is missing or cut short gives nullopt or a wrong ordinal, and either
            // compares unequal.
            QCOMPARE(test_video::jpeg_ordinal(path), first_frame + n);
        }
    }

private slots:
    // Qt Test calls this before each test function and again for each data row. The folder is
    // named by the clock, so that one run's photos are not counted as another's.
    void init() {
        QVERIFY(root.isValid());
        out = root.filePath(QStringLiteral("run-%1").arg(QDateTime::currentMSecsSinceEpoch()));
        QVERIFY(QDir().mkpath(out));
    }

    void windowKeepsTurningDuringARun() {
        RecordingDialogs dialogs;
        // 400 frames last at least 0.8 s, time enough for the 20 ms timer below to look at the
        // dialog many times.
        MainWindow win(dialogs, slow(400));
        fill(win, true);
        int ticks = 0;
        QStringList progress;
        // One video shows its own line and bar, and no other.
        qsizetype most_bars = 0;
        qsizetype most_labels = 0;
        QTimer clock;
        // This timer lives on the window's own event loop. It fires only while that loop turns, so
        // its ticks are the proof that the run does not block the window.
        connect(&clock, &QTimer::timeout, this, [&] {
            ++ticks;
            if (auto* dialog = win.findChild<QProgressDialog*>()) {
                // Keeps a line only when it differs from the one before, so the list's length
                // tells how often the text changed and not how often it was looked at.
                if (progress.isEmpty() || progress.last() != dialog->labelText()) {
                    progress << dialog->labelText();
                }
                // The largest number seen at any tick, so that a second bar showing for part of
                // the run is caught as well.
                most_bars = std::max(most_bars, dialog->findChildren<QProgressBar*>().size());
                most_labels = std::max(most_labels, dialog->findChildren<QLabel*>().size());
            }
        });
        clock.start(20);
        start(win);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 30000);
        QVERIFY2(dialogs.notices[0].startsWith(QStringLiteral("执行完毕共耗费")),
                 qPrintable(dialogs.notices[0]));
        // A free event loop could give about 40 ticks in 0.8 s; more than 10 leaves room for a
        // loaded machine.
        QVERIFY2(ticks > 10, qPrintable(QString::number(ticks)));
        // A machine slow to open the video shows the opening's line first.
        while (!progress.isEmpty() && progress.first() == frame_export::opening_text()) {
            progress.removeFirst();
        }
        // Two different lines at least mean that the counts moved on while the dialog was up.
        QVERIFY2(progress.size() >= 2, qPrintable(progress.join(u'|')));
        QVERIFY(progress[0].contains(QRegularExpression("^已读取 \\d+ 帧，已导出 \\d+ 张$")));
        QCOMPARE(most_bars, 1);
        QCOMPARE(most_labels, 1);
        // By the time of the notice the dialog has been deleted, not merely hidden, or findChild
        // would still return it.
        QVERIFY(!win.findChild<QProgressDialog*>());
        expect_photos(1, 1, 400);
    }

    void cancelKeepsWholePhotos_data() {
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("first_name");
        // With all frames asked for, the start time that the test fills in has no effect, and the
        // photos begin at 1.
        QTest::newRow("all frames") << true << 1;
        // At 25 frames a second, second 1 begins after 25 frames, and the first photo is named 26.
        // The picture in it carries ordinal 25, as the end of the test checks.
        QTest::newRow("range from second 1") << false << 26;
    }
    void cancelKeepsWholePhotos() {
        QFETCH(bool, all);
        QFETCH(int, first_name);
        RecordingDialogs dialogs;
        MainWindow win(dialogs, slow(2000));
        fill(win, all, QStringLiteral("00:00:01"));
        start(win);
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = win.findChild<QProgressDialog*>()) && dialog->isVisible(), 10000);
        // Modal to its window, so that the fields and buttons behind it are out of the user's
        // reach during the run.
        QVERIFY(dialog->isModal() || dialog->windowModality() == Qt::WindowModal);
        QPushButton* cancel = nullptr;
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("取消")) cancel = b;
        }
        QVERIFY(cancel);
        // Waits for photos on disk and not for a length of time, so that the cancel falls within
        // the run on slow and fast machines alike.
        QTRY_VERIFY(QDir(out).entryList(QDir::Files).size() >= 3);
        QTest::mouseClick(cancel, Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 10000);
        // The number told to the user is captured, because it has to equal the number of files
        // found afterwards.
        const auto match = QRegularExpression(QStringLiteral("^已取消导出（已导出(\\d+)张）$"))
                               .match(dialogs.notices[0]);
        QVERIFY2(match.hasMatch(), qPrintable(dialogs.notices[0]));
        const int written = match.captured(1).toInt();
        // Of 2000 frames, fewer than 1900 photos show that the cancel cut the run short and that
        // it did not simply finish.
        QVERIFY(written >= 3 && written < 1900);
        expect_photos(first_name, all ? 1 : 25, written);
    }

    void closingMidRunStopsCleanly() {
        RecordingDialogs dialogs;
        // On the heap, so that the test can destroy the window at a chosen moment and look at the
        // folder afterwards.
        auto win = std::make_unique<MainWindow>(dialogs, slow(2000));
        fill(*win, true);
        start(*win);
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = win->findChild<QProgressDialog*>()) && dialog->isVisible());
        QTRY_VERIFY(QDir(out).entryList(QDir::Files).size() >= 3);
        QVERIFY(win->close());  // the program's event loop ends here
        QVERIFY(!win->isVisible());
        // Has to come before the reset below: the dialog is a child of the window and is deleted
        // with it.
        QVERIFY(!dialog->isVisible());
        win.reset();  // as the program then does: waits for the frame in hand
        // Counted right after the destruction. The count is compared again after a pause, so that
        // a worker still writing would be noticed.
        const qsizetype written = QDir(out).entryList(QDir::Files).size();
        QVERIFY2(written >= 3 && written < 1900, qPrintable(QString::number(written)));
        QTest::qWait(50);
        QVERIFY(dialogs.notices.isEmpty());
        expect_photos(1, 1, written);  // nothing was written after that
        QVERIFY(!busy_cursor());
    }

    // A cancel that arrives while the dialog updates, as the events that a
    // modal dialog's setValue handles would: the dialog stays away while
    // the frame in hand takes its time.
    void cancelDuringAnUpdateKeepsTheDialogAway_data() {
        // The three ways a user can end a run; in each the dialog has to stay hidden.
        QTest::addColumn<QString>("how");
        QTest::newRow("取消") << QStringLiteral("button");
        QTest::newRow("dialog closed") << QStringLiteral("dialog");
        QTest::newRow("window closed") << QStringLiteral("window");
    }
    void cancelDuringAnUpdateKeepsTheDialogAway() {
        QFETCH(QString, how);
        RecordingDialogs dialogs;
        const auto gate = std::make_shared<Gate>();
        // Starts as false so that the run gets under way and the dialog has something to update.
        const auto hold = std::make_shared<std::atomic<bool>>(false);
        MainWindow win(dialogs,
                       [=](const QString&) { return std::make_unique<HeldOnRequest>(gate, hold); });
        // Declared after the window and so destroyed before it. When a check fails and the test
        // returns early, the gate opens first, and the window's destructor does not have to wait
        // out the gate's 20 s.
        const auto let_go = qScopeGuard([&] { gate->release(); });
        fill(win, true);
        start(win);
        // Turns null when the dialog is deleted, which can happen while the timer below still
        // looks at it.
        QPointer<QProgressDialog> dialog;
        QTRY_VERIFY((dialog = win.findChild<QProgressDialog*>()) && dialog->isVisible());
        auto* bar = dialog->findChild<QProgressBar*>();
        QVERIFY(bar);
        bool cancelled = false;
        // Runs on the window's thread and sleeps there without handling events, so nothing in the
        // window can move on between the worker's arrival at the gate and the cancel. The deadline
        // keeps a worker that never arrives from hanging the test.
        const auto cancel = [&] {
            // Once the worker holds its frame in hand.
            const QDeadlineTimer deadline(5000);
            while (gate->waits == 0 && !deadline.hasExpired()) QThread::msleep(1);
            if (how == QStringLiteral("button")) {
                for (auto* b : dialog->findChildren<QPushButton*>()) {
                    if (b->text() == QStringLiteral("取消")) b->click();
                }
            } else if (how == QStringLiteral("dialog")) {
                // Closing goes through the dialog's close event and not through its button, a path
                // of its own to the same cancel.
                dialog->close();
            } else {
                win.close();
            }
            cancelled = true;
        };
        bool posted = false;
        // The bar's value changes inside the dialog's own update, so a slot connected here runs in
        // the middle of it.
        connect(bar, &QProgressBar::valueChanged, this, [&] {
            // Acts on the first change only; the bar may move again before the cancel runs, and a
            // second one must not be posted.
            if (std::exchange(posted, true)) return;
            *hold = true;
            // A timer of 0 ms queues the cancel for the next time events are handled, within the
            // update if the update itself handles them.
            QTimer::singleShot(0, this, cancel);
        });
        QTRY_VERIFY(cancelled);
        int shown = 0;
        QTimer watch;
        // Counts the looks that find the dialog visible. At 10 ms apart, 700 ms give about 70
        // looks, enough to catch a dialog that flashes up briefly.
        connect(&watch, &QTimer::timeout, this, [&] { shown += dialog && dialog->isVisible(); });
        watch.start(10);
        QTest::qWait(700);  // the window's and the dialog's timers fire meanwhile
        QCOMPARE(shown, 0);
        // Still one wait: the worker has neither gone on to another frame nor been started anew.
        QCOMPARE(gate->waits.load(), 1);  // the frame in hand is still in hand
        QVERIFY(dialogs.notices.isEmpty());

        gate->release();
        // The busy cursor goes when the action has returned, which is a sign common to all three
        // ways, whether or not a notice follows.
        QTRY_VERIFY(!busy_cursor());
        // A closed window has nobody to tell, so here the pause has to pass without a notice.
        if (how == QStringLiteral("window")) {
            QTest::qWait(50);
            QVERIFY(dialogs.notices.isEmpty());
        } else {
            QTRY_COMPARE(dialogs.notices.size(), 1);
            QVERIFY2(dialogs.notices[0].startsWith(QStringLiteral("已取消导出")),
                     qPrintable(dialogs.notices[0]));
        }
        // The timer has kept looking since the release, so this covers the end of the run as well.
        QCOMPARE(shown, 0);
    }

    // The notice of a run that skipped damaged frames says so on a second
    // line, under the photos' usual one.
    void damagedFramesAreToldOnASecondLine() {
        // Ten frames with two refused, all frames asked for: the run counts as completed, and the
        // damage is told as an addition to its notice.
        RecordingDialogs dialogs;
        MainWindow win(dialogs, [](const QString&) { return std::make_unique<DamagedFrames>(); });
        fill(win, true);
        start(win);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 10000);
        const QStringList lines = dialogs.notices[0].split(u'\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("执行完毕共耗费")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("有 2 帧损坏，已跳过"));
        // Ten frames less frames 4 and 7.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 8);
        // The name of a skipped frame stays unused, so the photos after it keep the numbers of
        // their own frames.
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/4.jpg")));
    }

    void slowOpenShowsThatTheRunIsUnderWay() {
        RecordingDialogs dialogs;
        const auto gate = std::make_shared<Gate>();
        MainWindow win(dialogs, held(gate, 30));
        const auto let_go = qScopeGuard([&] { gate->release(); });
        fill(win, true);
        start(win);
        // Checked with no wait in between, so the cursor has to be set within the click itself.
        QVERIFY(busy_cursor());  // from the press on
        // From here on the worker sits in the opener. The run has no source yet and so no frame to
        // report.
        QTRY_COMPARE(gate->waits.load(), 1);
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = win.findChild<QProgressDialog*>()) && dialog->isVisible());
        QCOMPARE(dialog->labelText(), QStringLiteral("正在打开视频……"));
        QVERIFY(keeps_turning());
        // One action at a time: neither button starts another.
        QTest::mouseClick(button(win, QStringLiteral("读帧")), Qt::LeftButton);
        QTest::mouseClick(button(win, QStringLiteral("导出照片")), Qt::LeftButton);
        QTest::qWait(50);
        // A second action would have opened the video too and raised this to 2.
        QCOMPARE(gate->waits.load(), 1);

        gate->release();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 10000);
        QVERIFY2(dialogs.notices[0].startsWith(QStringLiteral("执行完毕共耗费")),
                 qPrintable(dialogs.notices[0]));
        // The presses in between left no trace: the photos are those of a single run.
        expect_photos(1, 1, 30);
        QVERIFY(!busy_cursor());
    }

    void closingWhileTheVideoOpensHidesAtOnce() {
        RecordingDialogs dialogs;
        const auto gate = std::make_shared<Gate>();
        auto win = std::make_unique<MainWindow>(dialogs, held(gate, 30));
        // Released before the window goes, as the guard is the later of the two; a second release
        // after the one below does nothing.
        const auto let_go = qScopeGuard([&] { gate->release(); });
        fill(*win, true);
        start(*win);
        QTRY_COMPARE(gate->waits.load(), 1);
        QVERIFY(win->close());  // at once, while the video is still opening
        // Had the close waited for the worker, the gate would have run into its 20 s limit and set
        // this.
        QVERIFY(!gate->gave_up);
        QVERIFY(!win->isVisible());

        // Has to precede the reset, which waits for the opening to return.
        gate->release();
        win.reset();  // the program ends when the open returns
        QVERIFY(dialogs.notices.isEmpty());
        // The opening succeeded after the close, and still no frame was exported.
        expect_photos(1, 1, 0);
        QVERIFY(!busy_cursor());
    }

    void cancelledDialogStaysAway() {
        RecordingDialogs dialogs;
        const auto gate = std::make_shared<Gate>();
        MainWindow win(dialogs,
                       [=](const QString&) { return std::make_unique<SlowFifthFrame>(gate); });
        const auto let_go = qScopeGuard([&] { gate->release(); });
        fill(win, true);
        start(win);
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = win.findChild<QProgressDialog*>()) && dialog->isVisible());
        // By now four frames have been grabbed, and the worker waits inside the grab of the fifth.
        QTRY_COMPARE(gate->waits.load(), 1);  // the run waits for its fifth frame
        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("取消")) QTest::mouseClick(b, Qt::LeftButton);
        }
        // Hidden at once, although the worker cannot yet have noticed the cancel.
        QVERIFY(!dialog->isVisible());
        QTest::qWait(700);  // the dialog's timer fires meanwhile
        QVERIFY(!dialog->isVisible());
        // No notice yet either: its count is settled only when the frame in hand is done.
        QVERIFY(dialogs.notices.isEmpty());

        gate->release();
        // The release lets the fifth grab return, and that frame is still written before the run
        // stops, so four photos become five.
        QTRY_COMPARE(dialogs.notices, QStringList{QStringLiteral("已取消导出（已导出5张）")});
        expect_photos(1, 1, 5);  // the frame in hand was the fifth
    }

    void probeRunsOffTheWindowThread() {
        RecordingDialogs dialogs;
        const auto gate = std::make_shared<Gate>();
        MainWindow win(dialogs, held(gate, 3));
        const auto let_go = qScopeGuard([&] { gate->release(); });
        fill(win, true);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QTest::mouseClick(button(win, QStringLiteral("读帧")), Qt::LeftButton);
        // Seen right after the click, which has thus returned while the opening is still held at
        // the gate.
        QVERIFY(busy_cursor());
        QTRY_COMPARE(gate->waits.load(), 1);
        QVERIFY(keeps_turning());
        // Neither the export nor a second probe may start while the first is held.
        QTest::mouseClick(button(win, QStringLiteral("导出照片")), Qt::LeftButton);
        QTest::mouseClick(button(win, QStringLiteral("读帧")), Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(gate->waits.load(), 1);  // one action at a time

        gate->release();
        // The rate of the source, 25, reaches the field only after the gate has opened.
        QTRY_COMPARE(field(win, "e4")->text(), QStringLiteral("25"));
        QVERIFY(dialogs.notices.isEmpty());
        QVERIFY(!busy_cursor());
        // A probe reads the video and writes nothing.
        expect_photos(1, 1, 0);
    }

    void secondPressDuringARunIsIgnored() {
        RecordingDialogs dialogs;
        // At least 0.2 s of run, so that both further presses fall within it.
        MainWindow win(dialogs, slow(100));
        fill(win, true);
        start(win);
        QTest::mouseClick(button(win, QStringLiteral("导出照片")), Qt::LeftButton);
        QTest::mouseClick(button(win, QStringLiteral("读帧")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 30000);
        // Time for a press that had been queued instead of ignored to start its run and bring a
        // second notice.
        QTest::qWait(300);
        QCOMPARE(dialogs.notices.size(), 1);
        expect_photos(1, 1, 100);
    }

    // The real notice box, whose nested event loop holds the action.
    void closingWhileANoticeIsOpen() {
        // The one test here with the program's own dialogs in place of the recording ones, since a
        // recorded notice opens no box and no nested loop.
        Dialogs real;
        MainWindow win(real);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        bool box_seen = false;
        QTimer poll;
        // The poll has to be set up before the press, because the press does not return until the
        // box is closed. The box's nested loop serves this timer and so lets the test act on the
        // box from within.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No modal widget, or one of another kind: look again at the next tick.
            if (!box) return;
            box_seen = true;
            QCOMPARE(box->windowTitle(), QStringLiteral("提示"));
            QCOMPARE(box->text(), QStringLiteral("请选择输出照片的文件夹！"));
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->buttons()[0]->text(), QStringLiteral("确定"));
            // The window closes under its open notice; accepting the box then ends the nested loop
            // and lets the action return into a window already hidden.
            win.close();
            box->accept();
        });
        poll.start(20);
        // Nothing has been filled in, so the press leads to the notice about the missing output
        // folder.
        QTest::mouseClick(button(win, QStringLiteral("导出照片")), Qt::LeftButton);
        QTRY_VERIFY(box_seen);
        QTRY_VERIFY(!win.isVisible());
        QTRY_VERIFY(!QApplication::activeModalWidget());
    }

    void droppedFileFillsTheVideoField() {
        const QString video = root.filePath(QStringLiteral("拖入 clip.avi"));
        QVERIFY(test_video::write_avi(video, 2, 25));
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        // Text from before the drops, so that a refused or empty drop can be seen to leave it
        // alone.
        field(win, "g1")->setText(QStringLiteral("earlier"));

        QMimeData text;
        // Even a valid path is refused when it arrives as plain text and not as a file's URL.
        text.setText(video);
        QVERIFY(!drop(win, text));
        // A folder without a video says so, and the field keeps its text.
        const QString empty = root.filePath(QStringLiteral("空"));
        QVERIFY(QDir().mkpath(empty));
        QMimeData folder;
        folder.setUrls({QUrl::fromLocalFile(empty)});
        // The drop itself is accepted, since a folder might hold videos; that it holds none is
        // found afterwards and told by the notice.
        QVERIFY(drop(win, folder));
        QTRY_COMPARE(dialogs.notices, QStringList{QStringLiteral("文件夹里没有视频文件！")});
        QCOMPARE(field(win, "g1")->text(), QStringLiteral("earlier"));

        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(video)});
        QVERIFY(drop(win, file));
        // A single video is shown as a bare native path, without the quotes that several get.
        QCOMPARE(field(win, "g1")->text(), QDir::toNativeSeparators(video));
    }

    // The videos directly inside a dropped folder, in the file manager's
    // order; of several dropped files, the videos.
    void droppedFolderGivesItsVideos() {
        const QDir folder(
            root.filePath(QStringLiteral("录像 %1").arg(QDateTime::currentMSecsSinceEpoch())));
        // Makes the folder together with its subfolder, which holds the video that must not be
        // found.
        QVERIFY(folder.mkpath(QStringLiteral("里面")));
        for (const QString& name :
             {QStringLiteral("10.avi"), QStringLiteral("2.MP4"), QStringLiteral("北门.mkv"),
              QStringLiteral("说明.txt"), QStringLiteral("里面/3.avi")}) {
            // Empty files are enough: the drop goes by names and does not look inside.
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        // Builds the text the field has to show: native paths, each in double quotes, with one
        // space between them.
        const auto quoted = [&](const QStringList& names) {
            QStringList paths;
            for (const QString& name : names) {
                paths << u'"' + QDir::toNativeSeparators(folder.filePath(name)) + u'"';
            }
            return paths.join(u' ');
        };

        QMimeData dropped_folder;
        dropped_folder.setUrls({QUrl::fromLocalFile(folder.path())});
        QVERIFY(drop(win, dropped_folder));
        // 2 comes before 10 because numbers are compared as numbers, and .MP4 counts as a video
        // whatever its case. The text file and the video in the subfolder are left out.
        QCOMPARE(field(win, "g1")->text(),
                 quoted({QStringLiteral("2.MP4"), QStringLiteral("10.avi"),
                         QStringLiteral("北门.mkv")}));

        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(folder.filePath(QStringLiteral("说明.txt"))),
                       QUrl::fromLocalFile(folder.filePath(QStringLiteral("北门.mkv"))),
                       QUrl::fromLocalFile(folder.filePath(QStringLiteral("10.avi")))});
        QVERIFY(drop(win, files));
        // Files dropped one by one keep the order of the drop and are not sorted, so 北门.mkv stays
        // ahead of 10.avi.
        QCOMPARE(field(win, "g1")->text(),
                 quoted({QStringLiteral("北门.mkv"), QStringLiteral("10.avi")}));
        QVERIFY(dialogs.notices.isEmpty());
    }

    // Two real videos and a file that is none: each video's folder holds
    // what a run of that video alone writes, byte for byte, and the one
    // notice lists the failed one.
    void batchOfThreeVideos() {
        const QString videos =
            root.filePath(QStringLiteral("批 %1").arg(QDateTime::currentMSecsSinceEpoch()));
        QVERIFY(QDir().mkpath(videos));
        const QString east = videos + QStringLiteral("/东门.avi");
        const QString notes = videos + QStringLiteral("/notes.avi");
        const QString north = videos + QStringLiteral("/北门.avi");
        // Both videos run past second 1, the start time below: at 25 frames a second they last 1.2
        // s and 1.6 s.
        QVERIFY(test_video::write_avi(east, 30, 25));
        QVERIFY(test_video::write_avi(north, 40, 25));
        QFile text(notes);
        QVERIFY(text.open(QIODevice::WriteOnly));
        // A name like a video's with contents that are none, so the failure comes at the opening
        // and not from the name.
        text.write("not a video\n");
        text.close();

        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        field(win, "g1")->setText(QStringLiteral("\"%1\" \"%2\" \"%3\"")
                                      .arg(QDir::toNativeSeparators(east),
                                           QDir::toNativeSeparators(notes),
                                           QDir::toNativeSeparators(north)));
        field(win, "g2")->setText(QDir::toNativeSeparators(out));
        field(win, "e3")->setText(QStringLiteral("4"));
        field(win, "e1")->setText(QStringLiteral("00:00:01"));
        start(win);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 30000);
        // The failed video stands between two good ones, so the two completed show that the batch
        // went on after it.
        QVERIFY2(dialogs.notices[0].startsWith(
                     QStringLiteral("共 3 个视频：完成 2 个，失败 1 个，导出照片 5 张，共耗费")),
                 qPrintable(dialogs.notices[0]));
        QCOMPARE(dialogs.details, QStringList{QStringLiteral("%1：导出发生错误，请检查路径！")
                                                  .arg(QDir::toNativeSeparators(notes))});

        for (const QString& video : {east, north}) {
            const QString alone =
                root.filePath(QStringLiteral("单独 ") + QFileInfo(video).fileName() +
                              QString::number(QDateTime::currentMSecsSinceEpoch()));
            QVERIFY(QDir().mkpath(alone));
            // The same settings as in the window, but straight through the export function,
            // without window or batch. This is the measure for the batch's photos.
            frame_export::ExportRequest request = {.video_path = video,
                                                   .out_path = alone,
                                                   .is_all_frame = false,
                                                   .interval = QStringLiteral("4"),
                                                   .start_time = QStringLiteral("00:00:01"),
                                                   .end_time = QStringLiteral("01:00:00")};
            QCOMPARE(frame_export::video_capture(request).status,
                     frame_export::ExportStatus::completed);
            // A batch puts each video's photos into a folder named after the file, extension
            // included, such as 东门.avi.
            const QDir batch_folder(out + u'/' + QFileInfo(video).fileName());
            const QStringList names = QDir(alone).entryList(QDir::Files, QDir::Name);
            // Two empty folders would agree as well, so the comparison below means something only
            // with photos present.
            QVERIFY(!names.isEmpty());
            // The same names and nothing besides, hidden leftovers included.
            QCOMPARE(batch_folder.entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
            for (const QString& name : names) {
                QFile a(alone + u'/' + name);
                QFile b(batch_folder.filePath(name));
                QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
                QVERIFY2(a.readAll() == b.readAll(), qPrintable(name));
            }
        }
        QVERIFY(QDir(out + QStringLiteral("/notes.avi")).isEmpty());
    }

    // Refused as a whole, with one notice, before any folder is made.
    void batchRefusals_data() {
        QTest::addColumn<QString>("videos");
        QTest::addColumn<bool>("into_their_folder");
        QTest::addColumn<QString>("start_time");
        QTest::addColumn<QString>("notice");
        // The paths are only put together here. The test function makes the files, in folders
        // under the root that the rows share.
        const QString a = QDir::toNativeSeparators(root.filePath(QStringLiteral("甲/东门.avi")));
        const QString b = QDir::toNativeSeparators(root.filePath(QStringLiteral("乙/东门.AVI")));
        const QString c = QDir::toNativeSeparators(root.filePath(QStringLiteral("甲/北门.avi")));
        // .avi and .AVI differ in case alone and still count as one name. <out> holds the place of
        // the output folder, which init() makes anew for each row and which is therefore filled in
        // by the test.
        QTest::newRow("same name")
            << QStringLiteral("\"%1\" \"%2\"").arg(a, b) << false << QStringLiteral("00:00:00")
            << QStringLiteral("两个视频的文件名相同，照片会放进同一个文件夹“%1”：%2、%3")
                   .arg(QStringLiteral("<out>") + QDir::separator() + QStringLiteral("东门.AVI"), a,
                        b);
        // With 甲 as the output folder, the photos of 甲/东门.avi would need a folder at the very path
        // of that video.
        QTest::newRow("the videos' own folder")
            << QStringLiteral("\"%1\" \"%2\"").arg(a, c) << true << QStringLiteral("00:00:00")
            << QStringLiteral("视频的照片文件夹就是视频文件本身，请换一个输出文件夹：%1").arg(a);
        // The time is wrong for both videos, yet the notice comes once.
        QTest::newRow("a field, once for all")
            << QStringLiteral("\"%1\" \"%2\"").arg(a, c) << false << QStringLiteral("0:0")
            << QStringLiteral("起始时间格式错误，请按 时:分:秒 填写！");
        // The second path has no closing quote, so the text cannot be split into paths.
        QTest::newRow("unbalanced quotes")
            << QStringLiteral("\"%1\" \"%2").arg(a, c) << false << QStringLiteral("00:00:00")
            << QStringLiteral(
                   "输入视频的格式不对：多个视频时，每个路径用英文双引号括起，以空格隔开！");
    }
    void batchRefusals() {
        QFETCH(QString, videos);
        QFETCH(bool, into_their_folder);
        QFETCH(QString, start_time);
        QFETCH(QString, notice);
        for (const auto* name : {u"甲/东门.avi", u"乙/东门.AVI", u"甲/北门.avi"}) {
            const QString path = root.filePath(QString::fromUtf16(name));
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            // The rows share these files, so only the first row has to write them.
            if (!QFile::exists(path)) QVERIFY(test_video::write_avi(path, 5, 25));
        }
        const QString folder = into_their_folder ? root.filePath(QStringLiteral("甲")) : out;
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        field(win, "g1")->setText(videos);
        field(win, "g2")->setText(QDir::toNativeSeparators(folder));
        field(win, "e1")->setText(start_time);
        // Taken before the press. For the row with the videos' own folder it already lists the
        // videos, so the check at the end compares lists and does not ask for an empty folder.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        start(win);
        QTRY_COMPARE(dialogs.notices.size(), 1);
        QCOMPARE(dialogs.notices[0],
                 QString(notice).replace(QStringLiteral("<out>"), QDir::toNativeSeparators(out)));
        // Refused before the run began, so no progress was ever shown for it.
        QVERIFY(!win.findChild<QProgressDialog*>());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // Names the field's text cannot tell apart (Linux allows '"' in them):
    // the export reads exactly the videos chosen or dropped, as long as the
    // field shows them as written; once the user edits it, its text is read.
    void givenVideosAreExportedAsGiven_data() {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QStringList>("names");
#ifdef Q_OS_WIN  // where '"' is no character of a name
        // Names with spaces, whose text in the field reads back as the same videos.
        const QStringList quote{QStringLiteral("say hi.avi"), QStringLiteral("c d.avi")};
        const QStringList quotes{QStringLiteral("a  b.avi"), QStringLiteral("c d.avi"),
                                 QStringLiteral("e.avi")};
#else
        // Read from the text, refused as no list, and three other videos.
        const QStringList quote{QStringLiteral("say \"hi\".avi"), QStringLiteral("c d.avi")};
        // Between the field's quotes this name reads as two paths, one ending in a and the other
        // being b.avi.
        const QStringList quotes{QStringLiteral("a\" \"b.avi"), QStringLiteral("c d.avi"),
                                 QStringLiteral("e.avi")};
#endif
        QTest::newRow("chosen, a quote") << false << quote;
        QTest::newRow("chosen, quotes round a space") << false << quotes;
        // Both awkward names together, given by a drop and not by the chooser.
        QTest::newRow("dropped") << true << QStringList{quote[0], quotes[0], quotes[1]};
    }
    void givenVideosAreExportedAsGiven() {
        QFETCH(bool, dropped);
        QFETCH(QStringList, names);
        const QString folder =
            root.filePath(QStringLiteral("选 %1").arg(QDateTime::currentMSecsSinceEpoch()));
        QVERIFY(QDir().mkpath(folder));
        QStringList chosen;  // as the chooser gives them
        QList<QUrl> urls;
        for (const QString& name : names) {
            chosen << folder + u'/' + name;
            urls << QUrl::fromLocalFile(chosen.last());
            QVERIFY(test_video::write_avi(chosen.last(), 3, 25));
        }
        // The opener runs on a worker's thread, so the list it fills is guarded.
        std::mutex lock;
        QStringList opened;
        RecordingDialogs dialogs;
        // Notes the path and then opens the real file, so the test learns which videos the export
        // asked for and still gets real photos.
        MainWindow win(dialogs, [&](const QString& path) {
            const std::lock_guard locked(lock);
            opened << path;
            return frame_export::open_video(path);
        });
        if (dropped) {
            QMimeData data;
            data.setUrls(urls);
            QVERIFY(drop(win, data));
        } else {
            // One answer of the recorded file chooser, with the chosen paths separated by line
            // breaks.
            dialogs.file_answers << chosen.join(u'\n');
            QTest::mouseClick(button(win, QStringLiteral("选择视频")), Qt::LeftButton);
        }
        QStringList native;
        QStringList quoted;
        for (const QString& path : chosen) {
            native << QDir::toNativeSeparators(path);
            quoted << u'"' + native.last() + u'"';
        }
        QLineEdit* g1 = field(win, "g1");
        QCOMPARE(g1->text(), quoted.join(u' '));  // shown as before
        field(win, "g2")->setText(QDir::toNativeSeparators(out));
        win.findChild<QCheckBox*>()->setChecked(true);
        start(win);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 20000);
        // Three frames a video, all exported: two videos give 6 photos and three give 9.
        QVERIFY2(dialogs.notices[0].startsWith(
                     QStringLiteral("共 %1 个视频：完成 %1 个，失败 0 个，导出照片 %2 张")
                         .arg(names.size())
                         .arg(3 * names.size())),
                 qPrintable(dialogs.notices[0]));
        // Compares the two lists as sets, since the order and the number of openings do not matter
        // here.
        const auto sorted = [](QStringList paths) {
            paths.removeDuplicates();  // a video's length is read before its turn
            paths.sort();
            return paths;
        };
        QCOMPARE(sorted(opened), sorted(native));
        for (const QString& name : names) {
            QCOMPARE(QDir(out + u'/' + name).entryList(QDir::Files).size(), 3);
        }

        // The user deletes the last video from the field: its text is read.
        const QString last = u' ' + quoted.takeLast();
        // The closing path together with the space before it. takeLast also shortens the expected
        // text to what has to remain.
        g1->setFocus();
        g1->end(false);
        // Real key presses, one for each character, because it is an edit by the user that makes
        // the field's text count again; text set by the program would not stand for that.
        for (qsizetype n = 0; n < last.size(); ++n) QTest::keyClick(g1, Qt::Key_Backspace);
        QCOMPARE(g1->text(), quoted.join(u' '));
        opened.clear();
        // A folder of its own, so that the second run does not meet the first run's photos.
        const QString edited = QDir::toNativeSeparators(
            root.filePath(QStringLiteral("改 %1").arg(QDateTime::currentMSecsSinceEpoch())));
        QVERIFY(QDir().mkpath(edited));
        field(win, "g2")->setText(edited);
        start(win);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 2, 20000);
        // What the edited text means depends on the names in it, so the program's own reader
        // decides which outcome to expect: its list of paths, or a refusal.
        if (const auto read = read_video_field(g1->text())) {
            // One video left is exported as one.
            const QString told = read->size() > 1
                                     ? QStringLiteral("共 %1 个视频：").arg(read->size())
                                     : QStringLiteral("执行完毕共耗费");
            QVERIFY2(dialogs.notices[1].startsWith(told), qPrintable(dialogs.notices[1]));
            QCOMPARE(sorted(opened), sorted(*read));
#ifdef Q_OS_WIN
            QCOMPARE(*read, native.first(native.size() - 1));
#endif
        } else {
            QCOMPARE(dialogs.notices[1], QStringLiteral("输入视频的格式不对：多个视频时，每个路径"
                                                        "用英文双引号括起，以空格隔开！"));
            // The refusal came before any video was opened.
            QVERIFY(opened.isEmpty());
        }
    }

    // Several videos: above the video in hand, the whole batch's line and
    // bar, which count on from video to video, and the time left once the
    // batch has run a moment. "取消" stops the batch as before.
    void batchDialogShowsTheWholeBatch() {
        RecordingDialogs dialogs;
        MainWindow win(dialogs, [](const QString& path) {
            // The first video is over after some 0.2 s and the other two take at least 4 s each,
            // which leaves time to study the dialog during the second.
            return std::make_unique<SlowSource>(
                path.endsWith(QStringLiteral("一.avi")) ? 100 : 2000, 25);
        });
        fill(win, true);
        field(win, "g1")->setText(QStringLiteral("\"一.avi\" \"二.avi\" \"三.avi\""));
        start(win);
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = win.findChild<QProgressDialog*>()) && dialog->isVisible(), 10000);
        QProgressBar* whole = nullptr;
        // The batch's bar is told from the video's own by its accessible name, which also serves
        // screen readers.
        for (auto* bar : dialog->findChildren<QProgressBar*>()) {
            if (bar->accessibleName() == QStringLiteral("全部视频的进度")) whole = bar;
        }
        QVERIFY(whole);
        QLabel* line = nullptr;
        for (auto* label : dialog->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("共 3 个视频"))) line = label;
        }
        QVERIFY(line);
        // As the bar's buddy, the line is tied to the bar it describes.
        QCOMPARE(line->buddy(), whole);
        QTRY_VERIFY_WITH_TIMEOUT(
            dialog->labelText().startsWith(QStringLiteral("第 2/3 个视频：二.avi\n已读取")), 20000);
        // The count may have thousands separators, and the time left reads like 0:00:08. The line
        // gains that part only after a moment, hence the wait.
        const QRegularExpression counted(QStringLiteral(
            "^共 3 个视频，已完成 1 个，已导出 [\\d,]+ 张，预计还需 \\d+:\\d\\d:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(counted.match(line->text()).hasMatch(), 10000);
        // The first video has 100 of the 4100 frames and the second has just begun, so the whole
        // is above zero but well below half.
        QVERIFY(whole->value() > 0 && whole->value() < whole->maximum() / 2);
        // The whole batch above the video in hand and its bar, all of it in view.
        QProgressBar* own = nullptr;
        for (auto* bar : dialog->findChildren<QProgressBar*>()) {
            if (bar != whole) own = bar;
        }
        QVERIFY(own);
        // The widgets may have different parents, so their corners are mapped into the dialog's
        // coordinates before they are compared.
        const QRect whole_at(whole->mapTo(dialog, QPoint(0, 0)), whole->size());
        const QRect line_at(line->mapTo(dialog, QPoint(0, 0)), line->size());
        const QRect own_at(own->mapTo(dialog, QPoint(0, 0)), own->size());
        QVERIFY(line->isVisible() && whole->isVisible());
        QVERIFY(line_at.bottom() < whole_at.top());
        QVERIFY(whole_at.bottom() < own_at.top());
        QVERIFY(dialog->rect().contains(line_at) && dialog->rect().contains(whole_at));
        // At least as wide as its text needs, so that the line is not cut off.
        QVERIFY(line->width() >= line->sizeHint().width());
        QVERIFY(dialog->height() >= dialog->sizeHint().height());

        for (auto* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("取消")) QTest::mouseClick(b, Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 10000);
        // The video that was stopped and the one that never began both count as unfinished, and
        // neither as failed.
        QVERIFY2(dialogs.notices[0].startsWith(
                     QStringLiteral("共 3 个视频：完成 1 个，失败 0 个，未完成 2 个")),
                 qPrintable(dialogs.notices[0]));
        // The folder of a video is not made before its turn comes.
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/三.avi")));
    }

    // "取消" in the middle of the second video: it stops after the frame in
    // hand, its photos whole and numbered without a gap, and the third
    // never starts.
    void cancelInTheSecondVideo_data() {
        QTest::addColumn<bool>("close_window");
        QTest::newRow("取消") << false;
        QTest::newRow("window closed") << true;
    }
    void cancelInTheSecondVideo() {
        QFETCH(bool, close_window);
        RecordingDialogs dialogs;
        MainWindow win(dialogs, [](const QString& path) {
            // 20 frames, so the first video is soon complete and the cancel falls into the long
            // second one.
            return std::make_unique<SlowSource>(path.endsWith(QStringLiteral("一.avi")) ? 20 : 2000,
                                                25);
        });
        fill(win, true);
        field(win, "g1")->setText(QStringLiteral("\"一.avi\" \"二.avi\" \"三.avi\""));
        start(win);
        QProgressDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = win.findChild<QProgressDialog*>()) && dialog->isVisible() &&
                dialog->labelText().startsWith(QStringLiteral("第 2/3 个视频：二.avi\n已读取")),
            20000);
        const QString second = out + QStringLiteral("/二.avi");
        QTRY_VERIFY(QDir(second).entryList(QDir::Files).size() >= 3);
        if (close_window) {
            QVERIFY(win.close());
            // With the window closed there is no notice to wait for, so the end of the busy cursor
            // marks the end of the batch.
            QTRY_VERIFY_WITH_TIMEOUT(!busy_cursor(), 10000);  // the batch has returned
            QTest::qWait(50);
            QVERIFY(dialogs.notices.isEmpty());
        } else {
            for (auto* b : dialog->findChildren<QPushButton*>()) {
                if (b->text() == QStringLiteral("取消")) QTest::mouseClick(b, Qt::LeftButton);
            }
            QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 10000);
            QVERIFY2(dialogs.notices[0].startsWith(QStringLiteral(
                         "共 3 个视频：完成 1 个，失败 0 个，未完成 2 个，导出照片 ")),
                     qPrintable(dialogs.notices[0]));
            // One notice with empty details, as no video failed.
            QCOMPARE(dialogs.details, QStringList{QString()});
        }
        QVERIFY(!QFileInfo::exists(out + QStringLiteral("/三.avi")));
        // expect_photos looks in `out`, so that is pointed at each video's folder in turn; the
        // next row gets a new one from init().
        const QString first = out;
        out = first + QStringLiteral("/一.avi");
        // The finished video keeps all its photos despite the cancel.
        expect_photos(1, 1, 20);
        out = second;
        // The exact number depends on timing, so it is read from the folder. The check after it
        // then demands names from 1 up to that number, which leaves no room for a gap or a stray
        // file.
        const qsizetype written = QDir(second).entryList(QDir::Files | QDir::Hidden).size();
        QVERIFY(written >= 3 && written < 1900);
        expect_photos(1, 1, written);
    }
};

// Widgets need a QApplication, which this main creates before it runs the private slots in the
// order of their declaration.
QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
