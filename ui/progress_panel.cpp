/*
 * Carries progress reports from a worker to a small panel with a step text, a bar, a count and a
 * cancel button. The relay hands the worker a throttled callable and re-emits what passes as a
 * signal; the panel is opened by start, updated by show_progress and closed by finish.
 */
#include "ui/progress_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace movra {

ProgressRelay::ProgressRelay(QObject *parent) : QObject(parent)
{
    register_progress_type();
}

ProgressSink ProgressRelay::sink(int interval_ms)
{
    // The relay outlives the worker that calls the sink (it is deleted after the thread ends).
    auto throttled = std::make_shared<ThrottledProgress>([this](const Progress &p) { emit progressed(p); },
                                                         interval_ms);
    // The state is held by shared pointer, so copies of the returned callable share one throttle.
    return [throttled](const Progress &p) { (*throttled)(p); };
}

ProgressPanel::ProgressPanel(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    step_label = new QLabel(this);
    step_label->setTextFormat(Qt::PlainText);
    count_label = new QLabel(this);
    count_label->setTextFormat(Qt::PlainText);
    bar = new QProgressBar(this);
    bar->setTextVisible(false);
    bar->setMinimumWidth(160);
    cancel_button = new QPushButton(QStringLiteral("لغو عملیات"), this);
    row->addWidget(step_label);
    row->addWidget(bar, 1);
    row->addWidget(count_label);
    row->addWidget(cancel_button);
    connect(cancel_button, &QPushButton::clicked, this, [this] {
        if (!cancel_)
            return;
        // Cancelling is a request: the panel stays open until finish is called, and the disabled
        // button prevents a second click.
        cancel_->cancel();
        cancel_button->setEnabled(false);
        step_label->setText(QStringLiteral("در حال لغو؛ منتظر پایان گام جاری…"));
    });
    hide();
}

void ProgressPanel::start(const QString &step, const CancelToken *cancel)
{
    if (cancel)
        cancel_ = *cancel;
    else
        cancel_.reset();
    step_label->setText(step);
    count_label->clear();
    // A range of 0 to 0 makes QProgressBar show a busy indicator, used until a percentage is
    // known.
    bar->setRange(0, 0);
    cancel_button->setVisible(cancel != nullptr);
    cancel_button->setEnabled(cancel != nullptr);
    show();
}

void ProgressPanel::show_progress(const Progress &progress)
{
    // Once cancelling is requested, later reports no longer replace the waiting message, though
    // the bar and count still move.
    if (!cancel_requested() && !progress.step.isEmpty())
        step_label->setText(progress.step);
    const int percent = progress_percent(progress);
    if (percent < 0) {
        bar->setRange(0, 0);
    } else {
        bar->setRange(0, 100);
        bar->setValue(percent);
    }
    count_label->setText(progress.done > 0 || progress.total > 0
                             ? progress_count_text(progress.done, progress.total, progress.unit)
                             : QString());
}

void ProgressPanel::finish()
{
    // Dropping the token makes the click handler do nothing until the next start supplies one.
    cancel_.reset();
    hide();
}

} // namespace movra
