#include "task_worker.h"

#include "errors.h"

#include <exception>

namespace movra {

TaskWorker::TaskWorker(Task task, QObject *parent) : QThread(parent), task_(std::move(task)) {}

void TaskWorker::run()
{
    // Exactly one of result/error per run; nothing escapes the thread.
    QVariant value;
    try {
        if (task_)
            value = task_();
    } catch (const Failure &f) {
        emit error(f.message());
        return;
    } catch (const std::exception &e) {
        emit error(QStringLiteral("خطای پیشبینینشده: %1").arg(QString::fromLocal8Bit(e.what())));
        return;
    } catch (...) {
        emit error(QStringLiteral("خطای پیشبینینشده در اجرای عملیات"));
        return;
    }
    emit result(value);
}

} // namespace movra
