/*
 * Builds the cloud command worker, ties it to the window and the configuration store, and unties
 * it from the store again.
 */
#include "shell/remote_wiring.h"

#include "shell/main.h"

#include "remote/remote_worker.h"

namespace movra {

QThread *create_remote_worker(MovraApp *window, ConfigStore &store, const QString &journal_path)
{
    auto *remote = new RemoteWorker(store.document(), journal_path, window);
    QObject::connect(remote, &RemoteWorker::log, window, &MovraApp::add_log);
    store.add_receiver(remote);
    return remote;
}

void forget_remote_worker(ConfigStore &store, QThread *worker)
{
    // A null pointer or another kind of thread gives a null cast, and nothing is removed.
    if (auto *remote = qobject_cast<RemoteWorker *>(worker))
        store.remove_receiver(remote);
}

} // namespace movra
