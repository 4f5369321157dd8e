#include "workspace/page_tasks.h"

#include "ui/progress_panel.h"

#include <memory>

namespace movra {

PageTasks::PageTasks(ProgressPanel *progress, std::function<bool()> live_running, QObject *parent)
    : QObject(parent), progress_(progress), live_running_(std::move(live_running))
{
}

PageTasks::~PageTasks()
{
    for (TaskWorker *w : qAsConst(workers_)) {
        w->wait();
        delete w;
    }
}

bool PageTasks::busy() const
{
    return !workers_.isEmpty() || (live_running_ && live_running_());
}

void PageTasks::start(TaskWorker *worker, std::function<void()> deliver, Failed failed)
{
    workers_.insert(worker);
    emit running_changed(true);
    auto succeeded = std::make_shared<bool>(false);
    connect(worker, &TaskWorker::succeeded, this, [succeeded] { *succeeded = true; });
    connect(worker, &TaskWorker::error, this, [failed](const QString &message) { failed(message); });
    connect(worker, &QThread::finished, this, [this, worker, succeeded, deliver] {
        workers_.remove(worker);
        worker->deleteLater();
        emit running_changed(false);
        if (*succeeded && deliver)
            deliver();
    });
    worker->start();
}

void PageTasks::shutdown(QDeadlineTimer deadline)
{
    const QSet<TaskWorker *> running = workers_;
    for (TaskWorker *w : running) {
        if (!w->wait(deadline)) {
            disconnect(w, nullptr, this, nullptr);
            workers_.remove(w);
            abandon_running_thread(w);
        }
    }
}

PageTasks::Progress PageTasks::prepare_progress()
{
    Progress run;
    run.relay = new ProgressRelay(this);
    run.sink = run.relay->sink();
    return run;
}

void PageTasks::show_progress(const Progress &run, const QString &step, bool cancellable)
{
    connect(run.relay, &ProgressRelay::progressed, progress_, &ProgressPanel::show_progress);
    progress_->start(step, cancellable ? &run.cancel : nullptr);
}

void PageTasks::finish_progress(const Progress &run)
{
    progress_->finish();
    run.relay->deleteLater();
}

void PageTasks::drop_progress(const Progress &run)
{
    delete run.relay;
}

} // namespace movra
