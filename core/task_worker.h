#pragma once
// A thread that runs one task and reports its value or its failure. The receivers
// live on the GUI thread, so `result`/`error` always arrive before `finished`.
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

} // namespace movra
