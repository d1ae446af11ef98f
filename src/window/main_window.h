#pragma once

#include <QWidget>

class Dialogs;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace frame_export {
struct ExportRequest;
}

// The one window: a fixed-size form whose fields are all the state the
// actions share. Each button runs one action to its end.
class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);

private:
    void build_form();
    void place_on_screen();
    frame_export::ExportRequest read_request() const;

    void se_in();
    void se_out();
    void fps();
    void video_capture();

    Dialogs& dialogs_;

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
