#include "job.h"

#include <QThread>

Job::Job(Work work, QObject* parent) : QObject(parent), work_(std::move(work)) {
    thread_ = QThread::create([this] { work_(monitor_); });
    thread_->setParent(this);
    // Emitted on the worker, delivered on this object's thread.
    connect(thread_, &QThread::finished, this, &Job::finished);
}

Job::~Job() {
    cancel();
    wait();
}

void Job::start() {
    thread_->start();
}

void Job::wait() {
    thread_->wait();
}
