#pragma once
// A thread that runs one task and reports its value or its failure. The receivers
// live on the GUI thread, so `result`/`error` always arrive before `finished`.
#include <QDeadlineTimer>
#include <QThread>
#include <QVariant>
#include <functional>

namespace movra {

class TaskWorker : public QThread {
    Q_OBJECT
public:
    using Task = std::function<QVariant()>;
    explicit TaskWorker(Task task, QObject *parent = nullptr);

signals:
    // Exactly one of these is emitted per run, before QThread::finished.
    void result(const QVariant &value);
    void error(const QString &message);

protected:
    void run() override;

private:
    Task task_;
};

// A quit waits for its workers only within its bound; one still running then (on a terminal
// that does not answer) is left to end on its own: taken from its parent, so that no owner
// destroys it while it runs, and kept here. GUI thread only.
void abandon_running_thread(QThread *thread);
// How many abandoned threads are still running; the process ends without tearing down what
// they may still touch while any is.
int abandoned_threads_running();
// Waits for the abandoned threads until `deadline` and deletes those that have ended; true
// when none is left (for tests, which go on after a quit).
bool wait_for_abandoned_threads(QDeadlineTimer deadline);

} // namespace movra
