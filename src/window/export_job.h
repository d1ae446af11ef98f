#pragma once

#include "export_run.h"

#include <QObject>

class QThread;

// One export run on a worker thread, so that the window keeps painting.
// The run touches no widget; the window reads the monitor and, once
// `finished` arrives on its own thread, the outcome.
class ExportJob : public QObject {
    Q_OBJECT

public:
    ExportJob(frame_export::ExportRequest request, frame_export::SourceOpener open,
              QObject* parent = nullptr);
    // Stops the run after the frame in hand and waits for it.
    ~ExportJob() override;

    void start();
    void cancel() { monitor_.stop = true; }
    void wait();

    const frame_export::RunMonitor& monitor() const { return monitor_; }
    // Valid once `finished` has been emitted.
    const frame_export::ExportOutcome& outcome() const { return outcome_; }

signals:
    void finished();

private:
    const frame_export::ExportRequest request_;
    const frame_export::SourceOpener open_;
    frame_export::RunMonitor monitor_;
    frame_export::ExportOutcome outcome_;
    QThread* thread_ = nullptr;
};
