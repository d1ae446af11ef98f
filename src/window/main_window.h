#pragma once

#include "frame_source.h"

#include <QTimer>
#include <QWidget>

class Dialogs;
class ExportJob;
class QCheckBox;
class QLineEdit;
class QProgressDialog;
class QPushButton;

namespace frame_export {
struct ExportRequest;
}

// The one window: a fixed-size form whose fields are all the state the
// actions share. Each button runs one action; an export runs on a worker
// thread behind a modal progress dialog, so that the window keeps painting.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(Dialogs& dialogs,
                        frame_export::SourceOpener open = frame_export::open_video,
                        QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_form();
    void place_on_screen();
    frame_export::ExportRequest read_request() const;

    void se_in();
    void se_out();
    void fps();
    void video_capture();
    void show_progress();
    void export_finished();

    Dialogs& dialogs_;
    const frame_export::SourceOpener open_;
    ExportJob* job_ = nullptr;  // the run in progress, if any
    QProgressDialog* progress_ = nullptr;
    QTimer progress_timer_;
    bool closing_ = false;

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
