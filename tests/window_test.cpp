/*
 * Drives the main window as a user would, through clicks, committed text and key presses, and
 * checks what its fields, its notices and the exported files then show. Tests that need a window
 * build their own, over a `RecordingDialogs` that hands out queued chooser answers and keeps the
 * notices for comparison. Video clips are generated into temporary folders. Rate reading and
 * export report back later, so their results are awaited with the `QTRY_` macros. Widgets are
 * looked up by object name or visible text, so changing either in the form means changing it here.
 */
#include "main_window.h"
#include "qt_texts.h"
#include "recording_dialogs.h"
#include "test_video.h"
#include "video_list.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdlib>
#endif

// Qt Test runs the private slots as tests, in declaration order, while the helpers above them stay
// plain private members. The class has no fields, so tests share only the application object. A
// failing check returns from its slot, and the locals then clean up. `dialogs` is declared before
// `win` throughout, so the window is destroyed first and never outlives the dialogs it was given.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // Returns the first descendant whose object name or shown text matches. A miss ends the whole
    // run through `qFatal`, which does not return, so callers use the pointer unchecked.
    template <typename T>
    T* widget(MainWindow& win, const QString& text_or_name) {
        for (T* w : win.findChildren<T*>()) {
            if (w->objectName() == text_or_name) return w;
            // Types without a `text()` method compile too and are matched by name alone. Line
            // edits are excluded from the text match because their text is user input: a field
            // containing "g2" must not pass for the field named g2.
            if constexpr (requires { w->text(); }) {
                if (w->text() == text_or_name && !qobject_cast<QLineEdit*>(w)) return w;
            }
        }
        qFatal("no widget %s", qPrintable(text_or_name));
    }

    // Types text as an input method commits it, which also carries the
    // characters that have no key of their own.
    static void type(QLineEdit* field, const QString& text) {
        // The event is delivered before `sendEvent` returns, so the field can be read at once. The
        // text goes in at the cursor and does not replace what is there, so a test must empty a
        // field that already has content.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(field, &commit);
    }

private slots:
    void qtOwnTextsAreChinese() {
        // The lookups below name the translation context directly, so no button or menu has to
        // exist. An untranslated text comes back as its English source and fails the comparison.
        QVERIFY(install_qt_texts(*QCoreApplication::instance()));
        // The words of Qt's standard buttons and of a field's context menu.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Paste"), QStringLiteral("粘贴(&P)"));
    }

    void titleSizeAndDefaults() {
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));

        QCOMPARE(win.windowTitle(), QStringLiteral("导出视频照片--byQuarvel"));
        QCOMPARE(win.size(), QSize(420, 200));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(win.minimumSize(), QSize(420, 200));
        QCOMPARE(win.maximumSize(), QSize(420, 200));

        QCOMPARE(widget<QLineEdit>(win, "g1")->text(), QString());
        QCOMPARE(widget<QLineEdit>(win, "g2")->text(), QString());
        QCOMPARE(widget<QLineEdit>(win, "e1")->text(), QStringLiteral("00:00:00"));
        QCOMPARE(widget<QLineEdit>(win, "e2")->text(), QStringLiteral("00:00:05"));
        QCOMPARE(widget<QLineEdit>(win, "e3")->text(), QStringLiteral("1"));
        QLineEdit* e4 = widget<QLineEdit>(win, "e4");
        QCOMPARE(e4->text(), QString());
        QVERIFY(!e4->isEnabled());
        QVERIFY(
            !widget<QCheckBox>(win, QStringLiteral("是否导出所有帧（勾选导出所有）"))->isChecked());

        for (const char16_t* text : {u"由于全部导出数据很大，可以根据视频帧率填写间隔",
                                     u"视频文件不要放中文路径下和用中文名"}) {
            QLabel* hint = widget<QLabel>(win, QString::fromUtf16(text));
            QCOMPARE(hint->palette().color(QPalette::WindowText), QColor(Qt::red));
        }
    }

    // Grid positions and alignments are set when the form is built, so the window need not be
    // shown here.
    void everyWidgetInItsCell() {
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        auto* grid = qobject_cast<QGridLayout*>(win.layout());
        QVERIFY(grid);
        const Qt::Alignment west = Qt::AlignLeft | Qt::AlignVCenter;
        const Qt::Alignment east = Qt::AlignRight | Qt::AlignVCenter;
        struct Cell {
            QWidget* widget;
            int row, column, span;
            Qt::Alignment anchor;
        };
        // Several cells hold two widgets on purpose: row 6, column 2 has e4 on the left and its
        // button on the right. The anchor therefore matters as much as the cell. The g2 field
        // spans columns 1 and 2 and so shares column 2 with the button that fills it.
        const Cell cells[] = {
            {widget<QLabel>(win, "输入视频："), 1, 0, 1, Qt::AlignCenter},
            {widget<QLineEdit>(win, "g1"), 1, 1, 1, west},
            {widget<QPushButton>(win, "选择视频"), 1, 2, 1, west},
            {widget<QLabel>(win, "帧率："), 6, 1, 1, east},
            {widget<QLineEdit>(win, "e4"), 6, 2, 1, west},
            {widget<QPushButton>(win, "读帧"), 6, 2, 1, east},
            {widget<QLabel>(win, "输出照片："), 2, 0, 1, Qt::AlignCenter},
            {widget<QLineEdit>(win, "g2"), 2, 1, 2, west},
            {widget<QPushButton>(win, "选择路径"), 2, 2, 1, west},
            {widget<QLabel>(win, "起始时间 ："), 5, 0, 1, Qt::AlignCenter},
            {widget<QLineEdit>(win, "e1"), 5, 1, 1, west},
            {widget<QLabel>(win, "结束时间 ："), 6, 0, 1, Qt::AlignCenter},
            {widget<QLineEdit>(win, "e2"), 6, 1, 1, west},
            {widget<QLabel>(win, "间隔(帧)："), 7, 1, 1, east},
            {widget<QLineEdit>(win, "e3"), 7, 2, 1, west},
            {widget<QCheckBox>(win, "是否导出所有帧（勾选导出所有）"), 7, 1, 1, west},
            {widget<QPushButton>(win, "导出照片"), 8, 1, 1, west},
            {widget<QLabel>(win, "由于全部导出数据很大，可以根据视频帧率填写间隔"), 9, 1, 1, west},
            {widget<QLabel>(win, "视频文件不要放中文路径下和用中文名"), 8, 1, 1, east},
        };
        // Together with the lookups below, the equal count proves that the grid holds nothing
        // beyond this table. A widget added to the form needs a row here.
        QCOMPARE(grid->count(), int(std::size(cells)));
        for (const Cell& cell : cells) {
            // `widget` searches the whole window, whereas `indexOf` gives -1 for anything not
            // placed directly in this grid.
            const int index = grid->indexOf(cell.widget);
            QVERIFY(index >= 0);
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(index, &row, &column, &rows, &columns);
            QCOMPARE(row, cell.row);
            QCOMPARE(column, cell.column);
            QCOMPARE(columns, cell.span);
            QCOMPARE(grid->itemAt(index)->alignment(), cell.anchor);
        }
    }

    // With the form's font, every text reads whole: nothing leaves the
    // window and no two widgets cover each other.
    void everyTextReadsWhole() {
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // Direct children only, because their geometry is in the window's own coordinates and can
        // be compared with `win.rect()` and with each other.
        const QList<QWidget*> widgets = win.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        // Names the offending widget in failure messages. The first `arg` call fills %1 and %2
        // together; each later one fills the lowest marker left, so the order x, y, width, height
        // must match the format.
        const auto where = [](QWidget* w) {
            const QRect r = w->geometry();
            return QStringLiteral("%1 %2 at %3,%4 %5x%6")
                .arg(w->metaObject()->className(), w->objectName())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height());
        };
        for (QWidget* w : widgets) {
            QVERIFY2(win.rect().contains(w->geometry()), qPrintable(where(w)));
            if (auto* label = qobject_cast<QLabel*>(w)) {
                // A label narrower than its size hint cuts its text off without any other sign.
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(where(w)));
            }
            for (QWidget* other : widgets) {
                if (other == w) continue;
                // Rectangles intersect only if they share a pixel, so widgets that merely touch
                // pass.
                QVERIFY2(!w->geometry().intersects(other->geometry()),
                         qPrintable(where(w) + QStringLiteral(" overlaps ") + where(other)));
            }
        }
    }

#ifdef Q_OS_WIN
    // At the display scale Windows is set to (FRAME_EXPORT_EXPECT_DPI, 96 when
    // unset), the client area is 420 x 200 scaled, in the screen's own
    // pixels, and the window stands centred on the screen.
    void nativeSizeAtTheDisplayScale() {
        // A value that is set but not a number reads as 0 and fails the DPI comparison below.
        const int dpi = qEnvironmentVariableIsSet("FRAME_EXPORT_EXPECT_DPI")
                            ? qEnvironmentVariableIntValue("FRAME_EXPORT_EXPECT_DPI")
                            : 96;
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        const auto window = reinterpret_cast<HWND>(win.winId());
        // Checked before the sizes, so a run at another display scale fails here with the two DPI
        // values instead of with a puzzling width.
        QCOMPARE(static_cast<int>(GetDpiForWindow(window)), dpi);
        RECT client{};
        QVERIFY(GetClientRect(window, &client));
        const int width = client.right - client.left;
        const int height = client.bottom - client.top;
        QCOMPARE(width, qRound(420 * dpi / 96.0));  // 525 at 125 %, 630 at 150 %
        QCOMPARE(height, qRound(200 * dpi / 96.0));
        // The client area's own top left corner, which `ClientToScreen` turns into screen
        // coordinates in place.
        POINT origin{0, 0};
        QVERIFY(ClientToScreen(window, &origin));
        const QString where = QStringLiteral("client area at %1,%2").arg(origin.x).arg(origin.y);
        const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        // One pixel of slack covers the halving of an odd remainder. On a screen 1920 wide at 96
        // DPI, `left` is (1920 - 420) / 2 = 750, so 749 to 751 pass.
        QVERIFY2(std::abs(origin.x - left) <= 1, qPrintable(where));
        // The frame's top is centred; the client area starts a caption lower.
        const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        // On a screen 1080 high at 96 DPI, `top` is (1080 - 200) / 2 = 440, so the client area
        // must start between 441 and 469. The allowance of 30 grows with the scale.
        QVERIFY2(origin.y > top && origin.y < top + 30 * dpi / 96, qPrintable(where));
    }
#endif

    // Runs a whole export on a clip of 30 frames with an interval of 10. That gives three photos,
    // and the last one carries ordinal 30, which fits taking frames 10, 20 and 30.
    void exportThroughTheForm() {
        QTemporaryDir root;
        const QString video = root.filePath(QStringLiteral("clip.avi"));
        QVERIFY(test_video::write_avi(video, 30, 25));
        const QString out = root.filePath(QStringLiteral("照片"));
        QVERIFY(QDir().mkpath(out));

        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        // As the choosers give them: with backslashes on Windows, so that the
        // photos go to paths such as C:\...\照片/1.jpg.
        type(widget<QLineEdit>(win, "g1"), QDir::toNativeSeparators(video));
        type(widget<QLineEdit>(win, "g2"), QDir::toNativeSeparators(out));
        QLineEdit* e3 = widget<QLineEdit>(win, "e3");
        // The field starts with "1", which has to go first or the typed digits would be added to
        // it.
        e3->selectAll();
        QTest::keyClick(e3, Qt::Key_Backspace);
        // Full-width digits, as a Chinese input method may commit them, have to count as 10.
        type(e3, QStringLiteral("１０"));
        // `mouseClick` aims at the widget's centre by default; this point near the top left corner
        // is meant to hit the box itself.
        QTest::mouseClick(widget<QCheckBox>(win, "是否导出所有帧（勾选导出所有）"), Qt::LeftButton,
                          {}, QPoint(4, 4));
        QTest::mouseClick(widget<QPushButton>(win, "导出照片"), Qt::LeftButton);

        // The export ends some time after the click. The macro keeps the event loop running while
        // it waits, here for up to 20 seconds instead of the default five.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.notices.size(), 1, 20000);
        // Only the start and end of the notice are fixed, since the elapsed time between them
        // differs from run to run.
        QVERIFY2(dialogs.notices[0].startsWith(QStringLiteral("执行完毕共耗费")),
                 qPrintable(dialogs.notices[0]));
        QVERIFY(dialogs.notices[0].endsWith(QStringLiteral("秒")));
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 (QStringList{"1.jpg", "2.jpg", "3.jpg"}));
        QCOMPARE(test_video::jpeg_ordinal(out + "/3.jpg"), 30);
    }

    // Both path fields start empty, yet the first click reports only the folder, so the folder
    // check comes before the video check.
    void failureThroughTheForm() {
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        QTest::mouseClick(widget<QPushButton>(win, "导出照片"), Qt::LeftButton);
        QTRY_COMPARE(dialogs.notices, QStringList{QStringLiteral("请选择输出照片的文件夹！")});
        // With a folder, the empty video field is the one to check.
        QTemporaryDir folder;
        win.findChild<QLineEdit*>(QStringLiteral("g2"))->setText(folder.path());
        QTest::mouseClick(widget<QPushButton>(win, "导出照片"), Qt::LeftButton);
        QTRY_COMPARE(dialogs.notices.size(), 2);
        QCOMPARE(dialogs.notices[1], QStringLiteral("导出发生错误，请检查路径！"));
        // A failed export must not leave its progress window behind.
        QVERIFY(!win.findChild<QProgressDialog*>());
    }

    // Each row is one run of `choosersFillTheirFields`, which Qt Test pairs with this function by
    // the `_data` suffix. An empty answer stands for a cancelled chooser.
    void choosersFillTheirFields_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("answer");
        QTest::newRow("video") << "选择视频"
                               << "g1"
                               << "D:/videos/clip.mp4";
        QTest::newRow("folder") << "选择路径"
                                << "g2"
                                << "/home/用户/照片 输出";
        QTest::newRow("video cancelled") << "选择视频"
                                         << "g1"
                                         << "";
        QTest::newRow("folder cancelled") << "选择路径"
                                          << "g2"
                                          << "";
    }
    void choosersFillTheirFields() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, answer);
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        QLineEdit* edit = widget<QLineEdit>(win, field);
        // Gives the field a former value, so the cancelled rows show that it stays empty
        // afterwards and the old path does not return.
        type(edit, QStringLiteral("C:/earlier/path"));

        (field == "g1" ? dialogs.file_answers : dialogs.folder_answers) << answer;
        // The field is already empty while the chooser is open.
        QString text_while_open = QStringLiteral("unset");
        connect(&dialogs, &RecordingDialogs::chooser_opened, this,
                [&] { text_while_open = edit->text(); });
        QTest::mouseClick(widget<QPushButton>(win, button), Qt::LeftButton);

        // Plain comparisons suffice here, since the chooser has opened and closed by the time the
        // click returns.
        QCOMPARE(dialogs.choosers_opened, 1);
        QCOMPARE(text_while_open, QString());
        QCOMPARE(edit->text(), QDir::toNativeSeparators(answer));
#ifdef Q_OS_WIN
        QVERIFY(!edit->text().contains(u'/'));
#else
        QCOMPARE(edit->text(), answer);  // "\\" is no separator here: the path stays as chosen
#endif
        QVERIFY(dialogs.notices.isEmpty());
    }

    // The video field's text: one path as typed, or several as Windows'
    // file dialog writes them.
    void videoFieldText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("videos");
        QTest::addColumn<bool>("readable");
        // The blank inside the path matters: text that does not begin with a quote is one path and
        // is not split at blanks.
        const QString one = QStringLiteral("D:\\录像 2024\\东门 1.mp4");
        QTest::newRow("one path") << one << QStringList{one} << true;
        QTest::newRow("one path, a quote inside")
            << QStringLiteral("a \"b\".mp4") << QStringList{QStringLiteral("a \"b\".mp4")} << true;
        // Only a quote as the very first character starts a list. With a blank before it, the
        // whole text, quotes included, is a single path.
        QTest::newRow("blank first")
            << QStringLiteral(" \"a.mp4\"") << QStringList{QStringLiteral(" \"a.mp4\"")} << true;
        QTest::newRow("empty") << QString() << QStringList{QString()} << true;
        QTest::newRow("one quoted") << u'"' + one + u'"' << QStringList{one} << true;
        // Extra blanks between the quoted paths and after the last one are accepted, as are blanks
        // inside the quotes.
        QTest::newRow("several")
            << QStringLiteral("\"D:\\录像\\东门.mp4\" \"D:\\录像\\北门.mp4\"  \"西 门.avi\" ")
            << QStringList{QStringLiteral("D:\\录像\\东门.mp4"),
                           QStringLiteral("D:\\录像\\北门.mp4"), QStringLiteral("西 门.avi")}
            << true;
        QTest::newRow("empty quotes") << QStringLiteral("\"\"") << QStringList{QString()} << true;
        // Empty entries drop out of a longer list, whereas a lone pair of quotes, as in the row
        // above, still yields one empty path.
        QTest::newRow("empty quotes among paths")
            << QStringLiteral("\"a.mp4\" \"\" \"b.mp4\"")
            << QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4")} << true;
        // From here on the text opens with a quote but breaks the list form, and the reader must
        // return no value instead of a partial list.
        QTest::newRow("unbalanced") << QStringLiteral("\"a.mp4") << QStringList{} << false;
        QTest::newRow("unbalanced last")
            << QStringLiteral("\"a.mp4\" \"b.mp4") << QStringList{} << false;
        QTest::newRow("text after a quote")
            << QStringLiteral("\"a.mp4\"b.mp4") << QStringList{} << false;
        QTest::newRow("unquoted among quoted")
            << QStringLiteral("\"a.mp4\" b.mp4") << QStringList{} << false;
    }
    void videoFieldText() {
        QFETCH(QString, text);
        QFETCH(QStringList, videos);
        QFETCH(bool, readable);
        const auto read = read_video_field(text);
        QCOMPARE(read.has_value(), readable);
        // Unreadable rows end here, because dereferencing an empty optional is undefined.
        if (!read) return;
        QCOMPARE(*read, videos);
        // Writing a list of several paths and reading it back must give the same list, so
        // `video_field_text` and `read_video_field` have to change together.
        if (videos.size() > 1) QCOMPARE(read_video_field(video_field_text(videos)), videos);
    }

    void chooserTakesSeveralVideos() {
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        // One answer with a line break between the paths stands for a chooser in which two files
        // were picked.
        dialogs.file_answers << QStringLiteral("D:/录像/东门.mp4\nD:/录像/北门.mp4");
        QTest::mouseClick(widget<QPushButton>(win, "选择视频"), Qt::LeftButton);
        const QString east = QDir::toNativeSeparators(QStringLiteral("D:/录像/东门.mp4"));
        const QString north = QDir::toNativeSeparators(QStringLiteral("D:/录像/北门.mp4"));
        QCOMPARE(widget<QLineEdit>(win, "g1")->text(),
                 QStringLiteral("\"%1\" \"%2\"").arg(east, north));
    }

    // With several videos, one rate for all is shown; different rates, or a
    // video that cannot be read, are listed.
    void readRateOfSeveralVideos() {
        QTemporaryDir root;
        const QString a = root.filePath(QStringLiteral("东门.avi"));
        const QString b = root.filePath(QStringLiteral("北门.avi"));
        const QString c = root.filePath(QStringLiteral("西门.avi"));
        QVERIFY(test_video::write_avi(a, 3, 25));
        QVERIFY(test_video::write_avi(b, 3, 25.2));
        QVERIFY(test_video::write_avi(c, 3, 30));
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        QLineEdit* g1 = widget<QLineEdit>(win, "g1");
        QLineEdit* e4 = widget<QLineEdit>(win, "e4");
        // The clips run at 25 and 25.2, and both round to 25. Rates are thus compared after
        // rounding, and the pair counts as having one rate.
        g1->setText(video_field_text({a, b}));
        QTest::mouseClick(widget<QPushButton>(win, "读帧"), Qt::LeftButton);
        QTRY_COMPARE(e4->text(), QStringLiteral("25"));

        // Now 25, 30 and a file that does not exist. The notice lists them in field order by file
        // name without folder, and the unreadable one does not stop the others from being
        // reported.
        g1->setText(video_field_text({a, c, root.filePath(QStringLiteral("没有.avi"))}));
        QTest::mouseClick(widget<QPushButton>(win, "读帧"), Qt::LeftButton);
        QTRY_COMPARE(dialogs.notices,
                     QStringList{QStringLiteral("各视频的帧率：\n东门.avi：25\n西门.avi：30\n"
                                                "没有.avi：读取错误！")});
        // With no common rate to show, the field keeps the 25 from the first read.
        QCOMPARE(e4->text(), QStringLiteral("25"));
    }

    void readRateShowsTheRoundedRate() {
        QTemporaryDir root;
        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        QLineEdit* e4 = widget<QLineEdit>(win, "e4");
        QPushButton* read_rate = widget<QPushButton>(win, "读帧");
        const QString video = root.filePath(QStringLiteral("clip.avi"));
        // 24000 / 1001 is about 23.976, so cutting off the decimals would show 23 where rounding
        // shows 24.
        QVERIFY(test_video::write_avi(video, 3, 24000.0 / 1001));
        type(widget<QLineEdit>(win, "g1"), video);
        QTest::mouseClick(read_rate, Qt::LeftButton);
        QTRY_COMPARE(e4->text(), QStringLiteral("24"));
        QVERIFY(dialogs.notices.isEmpty());

        // The user cannot type into it: a click does not give it the focus,
        // so typed keys land elsewhere.
        win.show();
        // A widget can have the keyboard focus only in an active window, so without this wait the
        // focus check would pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(&win));
        QTest::mouseClick(e4, Qt::LeftButton);
        QVERIFY(!e4->hasFocus());
        QWidget* focused = QApplication::focusWidget();
        // With nothing focused, the keys go to the window itself, since `keyClicks` needs a widget
        // to send to.
        QTest::keyClicks(focused ? focused : &win, "99");
        QCOMPARE(e4->text(), QStringLiteral("24"));
    }

    void readRateFailureKeepsTheShownRate_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("missing") << "missing.avi";
        QTest::newRow("not a video") << "notes.avi";
    }
    void readRateFailureKeepsTheShownRate() {
        QFETCH(QString, path);
        QTemporaryDir root;
        // Exists and has a video's extension but holds plain text, so opening the file works and
        // only reading it as a video can fail.
        QFile notes(root.filePath(QStringLiteral("notes.avi")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("not a video\n");
        notes.close();
        const QString video = root.filePath(QStringLiteral("clip.avi"));
        QVERIFY(test_video::write_avi(video, 3, 25));

        RecordingDialogs dialogs;
        MainWindow win(dialogs);
        QLineEdit* g1 = widget<QLineEdit>(win, "g1");
        // A successful read comes first, so that the field has a rate which a later failure could
        // wrongly clear.
        type(g1, video);
        QTest::mouseClick(widget<QPushButton>(win, "读帧"), Qt::LeftButton);
        QTRY_COMPARE(widget<QLineEdit>(win, "e4")->text(), QStringLiteral("25"));

        g1->clear();
        // The empty row leaves the field blank; passing it through `filePath` would give the
        // temporary folder's path instead.
        if (!path.isEmpty()) type(g1, root.filePath(path));
        QTest::mouseClick(widget<QPushButton>(win, "读帧"), Qt::LeftButton);
        // Comparing the whole list also shows that the successful read before it raised no notice.
        QTRY_COMPARE(dialogs.notices, QStringList{QStringLiteral("读取错误！")});
        QCOMPARE(widget<QLineEdit>(win, "e4")->text(), QStringLiteral("25"));
    }
};

// Supplies `main` with one application object for all tests. The class carries `Q_OBJECT` inside a
// .cpp file, so its generated moc code has to be included below, after the class is complete.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
