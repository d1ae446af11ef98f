#include "export_progress.h"

#include "batch.h"
#include "job.h"

#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The dialog's label, its text the video in hand's, at its foot; above the
// text it holds the whole batch's line and bar. Its size makes room for both,
// so that the dialog, which sizes itself by its label, fits them.
class BatchLabel : public QLabel {
public:
    BatchLabel() {
        setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        line = new QLabel;
        line->setAlignment(Qt::AlignCenter);
        bar = new QProgressBar;
        bar->setRange(0, steps);
        bar->setAccessibleName(QStringLiteral("全部视频的进度"));
        line->setBuddy(bar);
        layout->addWidget(line);
        layout->addWidget(bar);
        layout->addStretch();
    }

    QSize sizeHint() const override { return with_batch(QLabel::sizeHint()); }
    QSize minimumSizeHint() const override { return with_batch(QLabel::minimumSizeHint()); }

    static constexpr int steps = 1000;
    QLabel* line = nullptr;
    QProgressBar* bar = nullptr;

private:
    QSize with_batch(QSize text) const {
        const QSize batch = layout()->sizeHint();
        return {std::max(text.width(), batch.width()), text.height() + batch.height() + gap};
    }
    static constexpr int gap = 8;
};

}  // namespace

ExportProgress::ExportProgress(Job& job, QWidget* window, QStringList videos,
                               const frame_export::BatchProgress* batch)
    : QObject(window), job_(job), window_(window), videos_(std::move(videos)), batch_(batch) {
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &ExportProgress::update);
    timer_.start();
}

ExportProgress::~ExportProgress() {
    delete dialog_;
}

void ExportProgress::end() {
    ended_ = true;
    timer_.stop();
    // Cancelled, the dialog's own timer cannot show it again either.
    if (dialog_) dialog_->cancel();
}

// Shows the dialog once the run has lasted a moment, opening the video or
// past its checks, then keeps it current. A run that fails a check at once
// ends before the dialog would show.
void ExportProgress::update() {
    if (ended_) return;
    if (!dialog_) {
        dialog_ = new QProgressDialog(window_);
        dialog_->setWindowTitle(QStringLiteral("导出照片"));
        dialog_->setCancelButtonText(QStringLiteral("取消"));
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        // The bar is set directly: the dialog's own setValue, being modal,
        // would handle events in the middle of an update.
        bar_ = new QProgressBar;
        dialog_->setBar(bar_);
        if (batch_) {
            auto* label = new BatchLabel;
            batch_label_ = label->line;
            batch_bar_ = label->bar;
            dialog_->setLabel(label);
        }
        connect(dialog_, &QProgressDialog::canceled, this, [this] {
            job_.cancel();
            end();
        });
    }
    const frame_export::RunMonitor& monitor = job_.monitor();
    if (batch_) {
        // Before the video's own text, by which the dialog sizes itself.
        const frame_export::BatchStatus status = batch_->status(monitor);
        batch_label_->setText(frame_export::batch_progress_text(status));
        batch_bar_->setValue(static_cast<int>(std::lround(status.done * BatchLabel::steps)));
    }
    QString place;
    if (videos_.size() > 1) {
        const int k = std::clamp<int>(monitor.video, 0, static_cast<int>(videos_.size()) - 1);
        place = QStringLiteral("第 %1/%2 个视频：").arg(k + 1).arg(videos_.size()) +
                QFileInfo(videos_[k]).fileName() + u'\n';
    }
    if (!monitor.started) {
        dialog_->setLabelText(place + frame_export::opening_text());
        bar_->setRange(0, 0);
        dialog_->show();
        return;
    }
    if (monitor.locating) {  // the packets are read to find a late range
        dialog_->setLabelText(place + frame_export::locating_text());
        bar_->setRange(0, 0);
        dialog_->show();
        return;
    }
    const qint64 read = monitor.frames_read.load(std::memory_order_relaxed);
    const qint64 written = monitor.written.load(std::memory_order_relaxed);
    const qint64 to_read = monitor.frames_to_read;
    dialog_->setLabelText(place + frame_export::progress_text(read, written));
    // A bar when the end is known (QProgressBar counts in int), a busy one otherwise.
    if (to_read > 0 && to_read <= std::numeric_limits<int>::max()) {
        bar_->setRange(0, static_cast<int>(to_read));
        bar_->setValue(static_cast<int>(std::min(read, to_read)));
    } else {
        bar_->setRange(0, 0);
    }
    dialog_->show();
}
