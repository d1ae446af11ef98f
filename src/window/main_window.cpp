#include "main_window.h"

#include "dialogs.h"
#include "export_progress.h"
#include "placement.h"
#include "probe.h"
#include "video_list.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int window_width = 420;
constexpr int window_height = 200;

constexpr Qt::Alignment west = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment east = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment centred = Qt::AlignCenter;

// The videos of a drop from the file manager: one file as it is, as the
// open-file chooser would give it; of several files and of folders, those
// with a video's extension, a folder's own in the order it shows them.
// Empty for anything else.
QStringList dropped_videos(const QMimeData* data, bool& folder_without_video) {
    folder_without_video = false;
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    QStringList videos;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isDir()) {
            const QStringList inside = videos_in_folder(path);
            if (inside.isEmpty()) folder_without_video = true;
            videos << inside;
        } else if (info.isFile() && (urls.size() == 1 || has_video_extension(path))) {
            videos << path;
        }
    }
    return videos;
}

bool has_local_paths(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) {
        return url.isLocalFile() && QFileInfo::exists(url.toLocalFile());
    });
}

QStringList native(QStringList paths) {
    for (QString& path : paths) path = QDir::toNativeSeparators(path);
    return paths;
}

}  // namespace

MainWindow::MainWindow(Dialogs& dialogs, frame_export::SourceOpener open, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), open_(std::move(open)) {
    setWindowTitle(QStringLiteral("导出视频照片--byQuarvel"));
    build_form();
    place_on_screen();
    setAcceptDrops(true);

    // However the program ends (the window closed, SIGTERM, a logoff or a
    // shutdown of Windows, which ends it once this returns), an export stops
    // first, once the photos in flight are written.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::stop_job);

    connect(choose_video, &QPushButton::clicked, this, &MainWindow::se_in);
    connect(choose_folder, &QPushButton::clicked, this, &MainWindow::se_out);
    connect(read_rate, &QPushButton::clicked, this, &MainWindow::fps);
    connect(export_photos, &QPushButton::clicked, this, &MainWindow::video_capture);
}

MainWindow::~MainWindow() {
    if (job_) QGuiApplication::restoreOverrideCursor();
    delete progress_;
    delete job_;
}

void MainWindow::build_form() {
    // Small enough that every text of the form reads whole in 420 x 200.
    QFont form_font = font();
    form_font.setPixelSize(12);
    setFont(form_font);
    const int char_width = fontMetrics().averageCharWidth();

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 4, 2, 4);
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);

    auto label = [&](const QString& text, int row, int column, Qt::Alignment anchor) {
        auto* widget = new QLabel(text, this);
        grid->addWidget(widget, row, column, anchor);
        return widget;
    };
    auto field = [&](const char* name, int chars, int row, int column, int span) {
        auto* widget = new QLineEdit(this);
        widget->setObjectName(QLatin1String(name));
        if (chars > 0) widget->setFixedWidth(chars * char_width + 10);
        grid->addWidget(widget, row, column, 1, span, west);
        return widget;
    };
    auto button = [&](const QString& text, int row, int column, Qt::Alignment anchor) {
        auto* widget = new QPushButton(text, this);
        // As wide as its text: the style's minimum would hide "读帧"'s neighbour.
        widget->setFixedWidth(widget->fontMetrics().horizontalAdvance(text) + 16);
        grid->addWidget(widget, row, column, anchor);
        return widget;
    };
    auto hint = [&](const QString& text, int row, int column, Qt::Alignment anchor) {
        QLabel* widget = label(text, row, column, anchor);
        QPalette red = widget->palette();
        red.setColor(QPalette::WindowText, Qt::red);
        widget->setPalette(red);
    };

    // Created in this order; where two share a cell the later lies on top.
    QLabel* video_label = label(QStringLiteral("输入视频："), 1, 0, centred);
    g1 = field("g1", 40, 1, 1, 1);
    choose_video = button(QStringLiteral("选择视频"), 1, 2, west);
    QLabel* rate_label = label(QStringLiteral("帧率："), 6, 1, east);
    e4 = field("e4", 3, 6, 2, 1);
    e4->setEnabled(false);
    read_rate = button(QStringLiteral("读帧"), 6, 2, east);
    QLabel* folder_label = label(QStringLiteral("输出照片："), 2, 0, centred);
    g2 = field("g2", 40, 2, 1, 2);
    choose_folder = button(QStringLiteral("选择路径"), 2, 2, west);
    QLabel* start_label = label(QStringLiteral("起始时间 ："), 5, 0, centred);
    e1 = field("e1", 20, 5, 1, 1);
    QLabel* end_label = label(QStringLiteral("结束时间 ："), 6, 0, centred);
    e2 = field("e2", 20, 6, 1, 1);
    QLabel* interval_label = label(QStringLiteral("间隔(帧)："), 7, 1, east);
    e3 = field("e3", 2, 7, 2, 1);
    var = new QCheckBox(QStringLiteral("是否导出所有帧（勾选导出所有）"), this);
    grid->addWidget(var, 7, 1, west);
    export_photos = button(QStringLiteral("导出照片"), 8, 1, west);
    hint(QStringLiteral("由于全部导出数据很大，可以根据视频帧率填写间隔"), 9, 1, west);
    hint(QStringLiteral("视频文件不要放中文路径下和用中文名"), 8, 1, east);

    // Where the font is wide (Windows' Chinese fonts are), a field narrows to
    // the room its cell leaves beside the widget it shares the cell with,
    // rather than run under it or past the window's edge.
    grid->setGeometry(QRect(0, 0, window_width, window_height));
    const auto fit = [&](QLineEdit* field, int row, int column, const QWidget* beside) {
        int room = grid->cellRect(row, column).width();
        if (beside) room -= beside->maximumWidth() + grid->horizontalSpacing();
        field->setFixedWidth(std::min(field->maximumWidth(), room));
    };
    fit(g1, 1, 1, nullptr);
    fit(g2, 2, 1, nullptr);  // it spans column 2 too, but its button lies there
    fit(e4, 6, 2, read_rate);

    e1->insert(QStringLiteral("00:00:00"));
    e2->insert(QStringLiteral("00:00:05"));
    e3->insert(QStringLiteral("1"));

    // Screen readers announce each field by the label beside it.
    video_label->setBuddy(g1);
    folder_label->setBuddy(g2);
    start_label->setBuddy(e1);
    end_label->setBuddy(e2);
    interval_label->setBuddy(e3);
    rate_label->setBuddy(e4);
    g1->setAccessibleName(QStringLiteral("输入视频"));
    g2->setAccessibleName(QStringLiteral("输出照片"));
    e1->setAccessibleName(QStringLiteral("起始时间"));
    e2->setAccessibleName(QStringLiteral("结束时间"));
    e3->setAccessibleName(QStringLiteral("间隔(帧)"));
    e4->setAccessibleName(QStringLiteral("帧率"));
}

void MainWindow::place_on_screen() {
    setFixedSize(window_width, window_height);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    move(centre_offset(screen.width(), window_width),
         centre_offset(screen.height(), window_height));
}

frame_export::ExportRequest MainWindow::read_request() const {
    return {
        .video_path = g1->text(),
        .out_path = g2->text(),
        .is_all_frame = var->isChecked(),
        .interval = e3->text(),
        .start_time = e1->text(),
        .end_time = e2->text(),
    };
}

// The videos as given, as long as the field still shows them as they were
// written; a field the user has edited is read from its text.
std::optional<QStringList> MainWindow::read_videos() {
    if (!given_videos_.isEmpty() && g1->text() == given_text_) return given_videos_;
    auto videos = read_video_field(g1->text());
    if (!videos) {
        dialogs_.notice(this, QStringLiteral("输入视频的格式不对：多个视频时，每个路径用英文双引号"
                                             "括起，以空格隔开！"));
    }
    return videos;
}

// The field is cleared before the chooser opens, so a cancel leaves it
// empty. Separators become the system's own: "\\" on Windows, unchanged
// where "\\" is an ordinary character of a file name.
void MainWindow::se_in() {
    if (job_) return;
    g1->clear();
    given_videos_.clear();
    show_videos(native(dialogs_.open_files(this)));
}

void MainWindow::show_videos(const QStringList& videos) {
    given_videos_ = videos;
    given_text_ = video_field_text(videos);
    g1->setText(given_text_);
}

void MainWindow::se_out() {
    if (job_) return;
    g2->clear();
    g2->setText(QDir::toNativeSeparators(dialogs_.choose_folder(this)));
}

void MainWindow::fps() {
    if (job_) return;
    const auto videos = read_videos();
    if (!videos) return;
    if (videos->size() == 1) {
        start_job(
            [this, path = videos->first()](frame_export::RunMonitor&) {
                probed_rate_ = frame_export::probe_rate(path, open_);
            },
            &MainWindow::probe_finished);
        return;
    }
    probed_rates_.clear();
    start_job(
        [this, videos = *videos](frame_export::RunMonitor& monitor) {
            frame_export::probe_each(
                videos,
                [&](const QString& video, std::optional<std::int64_t> rate) {
                    probed_rates_.emplace_back(video, rate);
                    return !monitor.stop;
                },
                open_);
        },
        &MainWindow::rates_finished);
}

void MainWindow::probe_finished() {
    if (!end_job()) return;
    if (probed_rate_) {
        e4->setText(QString::number(*probed_rate_));
    } else {
        dialogs_.notice(this, frame_export::unreadable_rate_text());
    }
}

// One rate for all the videos is shown as for one; otherwise each video's.
void MainWindow::rates_finished() {
    if (!end_job()) return;
    if (probed_rates_.empty()) return;
    const auto& first = probed_rates_.front().second;
    const bool one_rate =
        first && std::all_of(probed_rates_.cbegin(), probed_rates_.cend(),
                             [&](const auto& probed) { return probed.second == first; });
    if (one_rate) {
        e4->setText(QString::number(*first));
        return;
    }
    QStringList lines{QStringLiteral("各视频的帧率：")};
    for (const auto& [video, rate] : probed_rates_) {
        lines << frame_export::failed_video_text(
            QFileInfo(video).fileName(),
            rate ? QString::number(*rate) : frame_export::unreadable_rate_text());
    }
    dialogs_.notice(this, lines.join(u'\n'));
}

// The form is read once, here; the run reads nothing else of the window.
// Several videos are checked as a whole first: a mistake in a field, or two
// videos whose photos would share a folder, stop the batch before anything
// is written. One video is checked by its run, as it always was.
void MainWindow::video_capture() {
    if (job_) return;
    const auto videos = read_videos();
    if (!videos) return;
    const frame_export::Batch batch{.videos = *videos, .form = read_request()};
    if (batch.videos.size() > 1) {
        if (const auto refusal = frame_export::check_batch(batch)) {
            dialogs_.notice(this, frame_export::refusal_text(*refusal));
            return;
        }
    }
    batch_size_ = batch.videos.size();
    outcome_ = {};
    outcome_.status = frame_export::ExportStatus::cancelled;
    failures_.clear();
    batch_progress_.reset();
    if (batch.videos.size() > 1)
        batch_progress_ = std::make_unique<frame_export::BatchProgress>(batch.videos.size());
    start_job(
        [this, batch, progress = batch_progress_.get()](frame_export::RunMonitor& monitor) {
            summary_ = frame_export::run_batch(
                batch, monitor,
                [this](const frame_export::VideoResult& result) {
                    outcome_ = result.outcome;
                    const auto status = result.outcome.status;
                    if (status != frame_export::ExportStatus::completed &&
                        status != frame_export::ExportStatus::cancelled) {
                        failures_ << frame_export::failed_video_text(
                            result.video, frame_export::notice_text(result.outcome));
                    }
                },
                open_, progress);
        },
        &MainWindow::export_finished);
    progress_ = new ExportProgress(*job_, this, batch.videos, batch_progress_.get());
}

// From the press on, a busy cursor says that the action is under way, also
// while a slow video (a network share, a huge file) opens.
void MainWindow::start_job(Job::Work work, void (MainWindow::*done)()) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    job_ = new Job(std::move(work), this);
    connect(job_, &Job::finished, this, done);
    job_->start();
}

// The action has returned. False when the window was closed meanwhile,
// and shows nothing more.
bool MainWindow::end_job() {
    QGuiApplication::restoreOverrideCursor();
    job_->deleteLater();
    job_ = nullptr;
    return !closing_;
}

void MainWindow::stop_job() {
    if (!job_) return;
    job_->cancel();
    job_->wait();
}

void MainWindow::export_finished() {
    delete progress_;
    progress_ = nullptr;
    if (!end_job()) return;
    if (batch_size_ == 1) {
        dialogs_.notice(this, frame_export::final_notice_text(outcome_));
        return;
    }
    // A batch with failed videos is never told as a plain success: the
    // failures come with it, each with its own notice.
    const bool all_done = summary_.completed == summary_.videos;
    QString text = frame_export::summary_text(summary_);
    if (!failures_.isEmpty()) text += QStringLiteral("\n失败的视频及原因见详情。");
    dialogs_.report(this, text, failures_.join(u'\n'), !all_done);
}

// Closing during an action closes the window at once and stops an export
// once the photos in flight are written; the program ends when the action has returned
// (the window's destructor waits for it), so that no photo is left
// half-written and the video is released.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (job_) {
        closing_ = true;
        job_->cancel();
        if (progress_) progress_->end();
    }
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!job_ && has_local_paths(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (job_) return;
    bool folder_without_video = false;
    const QStringList videos = dropped_videos(event->mimeData(), folder_without_video);
    if (videos.isEmpty()) {
        event->acceptProposedAction();
        const QString notice = folder_without_video ? QStringLiteral("文件夹里没有视频文件！")
                                                    : QStringLiteral("拖入的文件里没有视频文件！");
        // Once the drop has ended: the file manager waits for it.
        QTimer::singleShot(0, this, [this, notice] { dialogs_.notice(this, notice); });
        return;
    }
    show_videos(native(videos));
    event->acceptProposedAction();
}
