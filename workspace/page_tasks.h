#pragma once
// The task state of one workspace page: the running task thread (never more than one), the
// progress line of long operations and the busy rule, which a live capture also holds. GUI
// thread only.
#include "core/progress.h"
#include "core/task_worker.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSet>

#include <functional>

namespace movra {

class ProgressPanel;
class ProgressRelay;

class PageTasks : public QObject {
    Q_OBJECT
public:
    using Failed = std::function<void(const QString &)>;

    PageTasks(ProgressPanel *progress, std::function<bool()> live_running, QObject *parent = nullptr);
    // Only keeps a stray thread from outliving the objects it reports to: the page shuts down first.
    ~PageTasks() override;

    // A task runs or a live capture holds the terminal.
    bool busy() const;
    bool running() const { return !workers_.isEmpty(); }
    const QSet<TaskWorker *> &workers() const { return workers_; }
    ProgressPanel *progress() const { return progress_; }

    // Starts `worker`. `failed` hears a failure while the page is still busy; `deliver` runs once
    // the page is free again, after `running_changed(false)`.
    void start(TaskWorker *worker, std::function<void()> deliver, Failed failed);
    // Waits for the running task until `deadline`; one still running then is left to end on its own.
    void shutdown(QDeadlineTimer deadline);

    // A long operation's progress: the relay its worker reports to and the cancel it offers.
    struct Progress {
        ProgressRelay *relay = nullptr;
        ProgressSink sink;
        CancelToken cancel;
    };
    Progress prepare_progress();
    // The panel shows `step` and what the worker reports; with `cancellable` it offers a cancel.
    void show_progress(const Progress &run, const QString &step, bool cancellable);
    void finish_progress(const Progress &run);
    void drop_progress(const Progress &run);

signals:
    void running_changed(bool running);

private:
    ProgressPanel *progress_;
    std::function<bool()> live_running_;
    QSet<TaskWorker *> workers_;
};

} // namespace movra
