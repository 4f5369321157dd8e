// Long operations on the page: how a cancelled run is reported.
#include "workspace/management.h"

#include <QPlainTextEdit>

namespace movra {

void ManagementTab::progress_failed(const CancelToken &cancel, const Failed &failed, const QString &message)
{
    // Only the cancel itself: a failure to put the terminal back into service after it must
    // reach the operator as the failure it is.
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
}

} // namespace movra
