#pragma once
// A thread that runs one task and reports its value or its failure. The task is a producer of
// any type T (void included); its value is kept on the worker and handed, typed, to a callback
// on the receiver's thread, so records never travel as QVariant. The receivers live on the GUI
// thread, so `succeeded`/`error` always arrive before `finished`.
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace movra {

class TaskWorker : public QThread {
    Q_OBJECT
public:
    // A worker for `producer` (a TypedTaskWorker of its value type), not yet started: its value is
    // handed on with `then`, or taken with `take_value` once `succeeded` has arrived.
    template <typename Producer> static auto create(Producer producer, QObject *parent = nullptr);

signals:
    // Exactly one of these is emitted per run, before QThread::finished.
    void succeeded();
    void error(const QString &message);

protected:
    explicit TaskWorker(QObject *parent) : QThread(parent) {}
    // Runs the task and keeps its value; a throw is reported as `error`.
    virtual void produce() = 0;

private:
    void run() final;
};

template <typename T> class TypedTaskWorker final : public TaskWorker {
public:
    using Producer = std::function<T()>;
    explicit TypedTaskWorker(Producer producer, QObject *parent = nullptr)
        : TaskWorker(parent), producer_(std::move(producer))
    {
    }

    // The value, once `succeeded` has been received; taken once.
    T take_value() { return std::move(*value_); }
    // `done` gets the value on `receiver`'s thread when the task succeeds, before `finished`.
    template <typename Done> void then(QObject *receiver, Done done)
    {
        connect(this, &TaskWorker::succeeded, receiver,
                [this, done = std::move(done)]() mutable { done(take_value()); });
    }

private:
    void produce() override { value_.emplace(producer_()); }

    Producer producer_;
    // Written on the worker thread before `succeeded` is emitted, read after it arrives.
    std::optional<T> value_;
};

template <> class TypedTaskWorker<void> final : public TaskWorker {
public:
    using Producer = std::function<void()>;
    explicit TypedTaskWorker(Producer producer, QObject *parent = nullptr)
        : TaskWorker(parent), producer_(std::move(producer))
    {
    }

    void take_value() {}
    template <typename Done> void then(QObject *receiver, Done done)
    {
        connect(this, &TaskWorker::succeeded, receiver, std::move(done));
    }

private:
    void produce() override
    {
        if (producer_)
            producer_();
    }

    Producer producer_;
};

template <typename Producer> auto TaskWorker::create(Producer producer, QObject *parent)
{
    using T = std::decay_t<std::invoke_result_t<Producer &>>;
    return new TypedTaskWorker<T>(std::move(producer), parent);
}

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
