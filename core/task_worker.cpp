#include "core/task_worker.h"

#include "core/errors.h"

#include <exception>
#include <vector>

namespace movra {

namespace {

std::vector<QThread *> &abandoned()
{
    static std::vector<QThread *> threads;
    return threads;
}

} // namespace

void abandon_running_thread(QThread *thread)
{
    if (!thread || thread->isFinished())
        return;
    thread->setParent(nullptr);
    abandoned().push_back(thread);
}

int abandoned_threads_running()
{
    int running = 0;
    for (QThread *thread : abandoned())
        running += thread->isFinished() ? 0 : 1;
    return running;
}

bool wait_for_abandoned_threads(QDeadlineTimer deadline)
{
    std::vector<QThread *> &threads = abandoned();
    for (auto it = threads.begin(); it != threads.end();) {
        if ((*it)->wait(deadline)) {
            delete *it;
            it = threads.erase(it);
        } else {
            ++it;
        }
    }
    return threads.empty();
}

void TaskWorker::run()
{
    // Exactly one of succeeded/error per run; nothing escapes the thread.
    try {
        produce();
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
    emit succeeded();
}

} // namespace movra
