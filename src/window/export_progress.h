#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace frame_export {
class BatchProgress;
}
class Job;
class QLabel;
class QProgressBar;
class QProgressDialog;
class QWidget;

// The progress dialog of one export, and the timer that keeps it current.
// It comes up once the run has lasted a moment and follows the job's
// monitor until `end`: the run has finished, or the user cancelled it from
// the dialog or by closing the window. Once ended it never shows again.
// An update handles no events, so nothing can end the dialog half-way
// through one.
class ExportProgress : public QObject {
    Q_OBJECT

public:
    // With several videos the dialog also says which of them is in hand,
    // and above it, with a bar of its own, how far the whole batch has come.
    ExportProgress(Job& job, QWidget* window, QStringList videos = {},
                   const frame_export::BatchProgress* batch = nullptr);
    ~ExportProgress() override;

    void end();

private:
    void update();

    Job& job_;
    QWidget* const window_;
    const QStringList videos_;
    const frame_export::BatchProgress* const batch_;
    QTimer timer_;
    QPointer<QProgressDialog> dialog_;  // the window's child, made at the first update
    QProgressBar* bar_ = nullptr;
    QLabel* batch_label_ = nullptr;  // the whole batch's line and bar, for several videos
    QProgressBar* batch_bar_ = nullptr;
    bool ended_ = false;
};
