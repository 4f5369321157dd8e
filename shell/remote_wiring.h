#pragma once
// The seam between the main window and the cloud command thread, so the window
// does not depend on how that thread is built.
#include <QString>

class QThread;

namespace movra {

class ConfigStore;
class MovraApp;

// Creates the remote worker for `journal_path` with a copy of the store's configuration,
// parented to the window, its log wired to the window's activity log and registered to
// receive the configuration after every save. Not started.
QThread *create_remote_worker(MovraApp *window, ConfigStore &store, const QString &journal_path);
// Stops handing configurations to a worker created above.
void forget_remote_worker(ConfigStore &store, QThread *worker);

} // namespace movra
