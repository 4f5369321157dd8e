#include "workspace/live_feed.h"

#include "core/task_worker.h"
#include "workspace/device_views.h"
#include "workspace/workspace_values.h"

namespace movra {

LiveFeed::LiveFeed(QObject *parent) : QObject(parent)
{
    // The capture thread's names and punches reach this object queued; without the type
    // known by name, Qt drops every one of them.
    qRegisterMetaType<movra::Json>("movra::Json");
}

LiveFeed::~LiveFeed()
{
    // Destroying a QThread that is still running aborts the program, so the wait has to come
    // before the delete.
    if (worker) {
        worker->requestInterruption();
        worker->wait();
        delete worker.data();
    }
}

void LiveFeed::start(const Json &device, int timeout, int idle_seconds)
{
    if (active)
        return;
    error_text.clear();
    auto *thread = new LiveWorker(device, timeout, idle_seconds);
    worker = thread;
    connect(thread, &LiveWorker::names, this, [this](const Json &list) {
        if (!list.is_object())
            return;
        QHash<QString, QString> by_code;
        for (auto it = list.begin(); it != list.end(); ++it)
            by_code.insert(QString::fromStdString(it.key()),
                           it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString());
        emit names(by_code);
    });
    connect(thread, &LiveWorker::record, this, &LiveFeed::record);
    connect(thread, &LiveWorker::error, this, [this](const QString &message) {
        error_text = message;
        emit failed(message);
    });
    connect(thread, &QThread::finished, this, &LiveFeed::finished);
    active = true;
    thread->start();
}

void LiveFeed::stop()
{
    if (worker)
        worker->requestInterruption();
}

void LiveFeed::shutdown(QDeadlineTimer deadline)
{
    if (worker && active) {
        worker->requestInterruption();
        if (!worker->wait(deadline)) {
            disconnect(worker, nullptr, this, nullptr);
            abandon_running_thread(worker);
            worker = nullptr;
            active = false;
        }
    }
}

void LiveFeed::finished()
{
    // Queued signals arrive in the order they were sent, so an error from the run is already
    // stored here.
    active = false;
    if (worker)
        worker->deleteLater();
    emit ended(error_text);
}

} // namespace movra
