#include "bridge/read_watch.h"

#include <algorithm>
#include <mutex>

namespace movra {

struct ReadWatch::State {
    ProgressSink sink;
    CancelToken cancel;
    std::mutex guard; // the step is set by the operation's sink and read by the observer
    QString step;
    qint64 records = 0;
    QString unit;
};

namespace {
thread_local std::shared_ptr<ReadWatch::State> current;
} // namespace

ReadWatch::ReadWatch(ProgressSink sink, CancelToken cancel) : state_(std::make_shared<State>()), outer_(current)
{
    state_->sink = std::move(sink);
    state_->cancel = std::move(cancel);
    current = state_;
}

ReadWatch::~ReadWatch()
{
    current = outer_;
}

ProgressSink ReadWatch::sink() const
{
    const std::shared_ptr<State> state = state_;
    return [state](const Progress &progress) {
        {
            std::lock_guard<std::mutex> held(state->guard);
            if (!progress.step.isEmpty())
                state->step = progress.step;
        }
        if (state->sink)
            state->sink(progress);
    };
}

void ReadWatch::expect(qint64 records, const QString &unit)
{
    if (!current)
        return;
    std::lock_guard<std::mutex> held(current->guard);
    current->records = std::max<qint64>(0, records);
    current->unit = unit;
}

ZKConnection::ReadObserver ReadWatch::observer()
{
    const std::shared_ptr<State> state = current;
    if (!state)
        return {};
    return [state](qint64 done, qint64 total) {
        state->cancel.check();
        if (!state->sink || (done <= 0 && total <= 0))
            return;
        Progress progress;
        {
            std::lock_guard<std::mutex> held(state->guard);
            progress = read_progress(done, total, state->records, state->unit, state->step);
            // The count was this read's; a read that follows (the personnel list a short
            // record format needs) is shown in kilobytes.
            if (total > 0 && done >= total)
                state->records = 0;
        }
        state->sink(progress);
    };
}

Progress read_progress(qint64 bytes_done, qint64 bytes_total, qint64 records, const QString &unit, const QString &step)
{
    Progress progress;
    progress.step = step;
    if (records > 0 && bytes_total > 0) {
        // The log may grow during the read: the bytes give the share, the count the scale.
        progress.total = records;
        progress.done = std::min(records, qint64(double(bytes_done) / double(bytes_total) * double(records)));
        progress.unit = unit;
    } else {
        progress.total = bytes_total > 0 ? std::max<qint64>(1, (bytes_total + 1023) / 1024) : 0;
        progress.done = std::min(bytes_done / 1024, progress.total > 0 ? progress.total : bytes_done / 1024);
        if (bytes_total > 0 && bytes_done >= bytes_total)
            progress.done = progress.total;
        progress.unit = QStringLiteral("کیلوبایت");
    }
    return progress;
}

} // namespace movra
