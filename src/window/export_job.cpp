/*
 * Runs one video export on a worker thread that works directly on this object's members.
 */
#include "export_job.h"

#include <QThread>

ExportJob::ExportJob(frame_export::ExportRequest request, frame_export::SourceOpener open,
                     QObject* parent)
    : QObject(parent), request_(std::move(request)), open_(std::move(open)) {
    thread_ = QThread::create(
        [this] { outcome_ = frame_export::video_capture(request_, open_, &monitor_); });
    thread_->setParent(this);
    // Emitted on the worker, delivered on this object's thread.
    connect(thread_, &QThread::finished, this, &ExportJob::finished);
}

ExportJob::~ExportJob() {
    // Stop first, or the wait lasts the whole export; the worker uses members destroyed after this
    // body.
    cancel();
    wait();
}

void ExportJob::start() {
    thread_->start();
}

void ExportJob::wait() {
    thread_->wait();
}
