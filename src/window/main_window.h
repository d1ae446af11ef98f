#pragma once

#include "batch.h"
#include "job.h"
#include "video/frame_source.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Dialogs;
class ExportProgress;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The one window: a fixed-size form whose fields are all the state the
// actions share. Each button runs one action, one at a time; the probe and
// the export run on a worker thread, the export behind a modal progress
// dialog, so that the window keeps painting while a video opens.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(Dialogs& dialogs,
                        frame_export::SourceOpener open = frame_export::open_video,
                        QWidget* parent = nullptr);
    // Waits for the action in progress, whose work writes into this window.
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_form();
    void place_on_screen();
    frame_export::ExportRequest read_request() const;
    // The videos of `g1`; nullopt, after a notice, when it cannot be read.
    std::optional<QStringList> read_videos();
    // Shows videos from a chooser or a drop in `g1`, and keeps them.
    void show_videos(const QStringList& videos);

    void se_in();
    void se_out();
    void fps();
    void video_capture();

    void start_job(Job::Work work, void (MainWindow::*done)());
    bool end_job();
    void stop_job();
    void probe_finished();
    void rates_finished();
    void export_finished();

    Dialogs& dialogs_;
    const frame_export::SourceOpener open_;
    Job* job_ = nullptr;  // the action in progress, if any
    // Written by the job's work, read once it has finished.
    std::optional<std::int64_t> probed_rate_;
    std::vector<std::pair<QString, std::optional<std::int64_t>>> probed_rates_;
    qsizetype batch_size_ = 0;
    frame_export::ExportOutcome outcome_;  // of the last video
    frame_export::BatchSummary summary_;
    std::unique_ptr<frame_export::BatchProgress> batch_progress_;  // of several videos
    QStringList failures_;                // each failed video with its notice
    ExportProgress* progress_ = nullptr;  // while an export runs
    bool closing_ = false;
    // The videos the chooser or a drop gave, and the text they were shown
    // as: a name may hold what the text cannot tell apart (a '"' on Linux).
    QStringList given_videos_;
    QString given_text_;

    QLineEdit* g1 = nullptr;   // input video
    QLineEdit* g2 = nullptr;   // output folder
    QLineEdit* e1 = nullptr;   // start time
    QLineEdit* e2 = nullptr;   // end time
    QLineEdit* e3 = nullptr;   // interval in frames
    QLineEdit* e4 = nullptr;   // rounded frame rate, shown only
    QCheckBox* var = nullptr;  // all frames instead of the range
    QPushButton* choose_video = nullptr;
    QPushButton* choose_folder = nullptr;
    QPushButton* read_rate = nullptr;
    QPushButton* export_photos = nullptr;
};
