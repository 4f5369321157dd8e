// Long operations on the page: the progress line and cancelling.
#include "workspace/management.h"

#include "bridge/read_watch.h"
#include "ui/progress_panel.h"

#include <QPlainTextEdit>

namespace movra {

bool ManagementTab::progress_task(const QString &step, ProgressTask method, Done done, Failed failed,
                                  bool cancellable)
{
    auto *relay = new ProgressRelay(this);
    const CancelToken cancel;
    const ProgressSink sink = relay->sink();
    auto finish = [this, relay] {
        progress->finish();
        relay->deleteLater();
    };
    const bool started = task(
        [method, sink, cancel]() {
            // Every terminal read of the task reports its counts and stops on the cancel.
            const ReadWatch watch(sink, cancel);
            return method(watch.sink(), cancel);
        },
        [this, finish, done](const QVariant &value) {
            finish();
            if (done)
                done(value);
            else
                show_result(value);
        },
        [this, finish, failed, cancel](const QString &message) {
            finish();
            // Only the cancel itself: a failure to put the terminal back into service after it
            // must reach the operator as the failure it is.
            if (cancel.cancelled() && message == OperationCancelled().message()) {
                // The scoped connection has left the terminal enabled and disconnected.
                kept_result = QStringLiteral("عملیات لغو شد؛ دستگاه در دسترس است.");
                output->setPlainText(kept_result);
                log(QStringLiteral("⚠️ ") + kept_result);
                return;
            }
            if (failed)
                failed(message);
            else
                error(message);
        });
    if (!started) {
        delete relay;
        return false;
    }
    connect(relay, &ProgressRelay::progressed, progress, &ProgressPanel::show_progress);
    progress->start(step, cancellable ? &cancel : nullptr);
    return true;
}

} // namespace movra
