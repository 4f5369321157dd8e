#pragma once
// Progress and cancelling of the terminal data reads of one long operation. While a ReadWatch
// lives on a thread, every device connection that thread opens reports its data reads (users,
// templates, attendance) to the watch's sink as the chunks arrive, and stops a read once the
// token is cancelled: the client asks the observer at least every 250 ms while it waits, so a
// cancel ends even a slow read within about a second, and the scope then leaves the terminal in
// service and disconnected as always.
#include "core/progress.h"
#include "zk/zk.h"

#include <memory>

namespace movra {

class ReadWatch {
public:
    ReadWatch(ProgressSink sink, CancelToken cancel);
    ~ReadWatch();
    ReadWatch(const ReadWatch &) = delete;
    ReadWatch &operator=(const ReadWatch &) = delete;

    // The sink to give the operation: its values pass on, and a read's counts carry its last step.
    ProgressSink sink() const;

    // The next data read on this thread holds about `records` records, counted under `unit`; its
    // bytes are then shown as records instead of kilobytes. Nothing when no watch is installed.
    static void expect(qint64 records, const QString &unit);
    // The observer for a connection opened on this thread; empty when no watch is installed.
    static ZKConnection::ReadObserver observer();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<State> outer_;
};

// A read's bytes as the operator is shown them: approximate records when the count is known
// (`records` > 0 and the total known), otherwise kilobytes.
Progress read_progress(qint64 bytes_done, qint64 bytes_total, qint64 records, const QString &unit, const QString &step);

} // namespace movra
