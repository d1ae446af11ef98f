#pragma once

#include "export_run.h"

#include <QObject>

#include <functional>

class QThread;

// One action on a worker thread, so that the window keeps painting while a
// video opens or an export runs. The work touches no widget; the window
// reads the monitor and, once `finished` arrives on its own thread, the
// result the work left.
class Job : public QObject {
    Q_OBJECT

public:
    using Work = std::function<void(frame_export::RunMonitor&)>;

    explicit Job(Work work, QObject* parent = nullptr);
    // Stops the work and waits for it; the photos in flight, up to two a core,
    // are written first.
    ~Job() override;

    void start();
    void cancel() { monitor_.stop = true; }
    bool cancelled() const { return monitor_.stop; }
    void wait();

    const frame_export::RunMonitor& monitor() const { return monitor_; }

signals:
    void finished();

private:
    const Work work_;
    frame_export::RunMonitor monitor_;
    QThread* thread_ = nullptr;
};
