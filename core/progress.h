#pragma once
// Progress and cancellation for long operations (backup, restore, transfer, exports, cloud import,
// a manual sync). An operation takes a CancelToken and a ProgressSink; the worker thread forwards
// the Progress values through a queued signal, and the page draws them.
#include "core/errors.h"

#include <QMetaType>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace movra {

struct Progress {
    qint64 done = 0;
    qint64 total = 0; // 0: not known (yet)
    QString step;     // the step in progress, for the operator
    QString unit;     // what is counted ("پرسنل", "تردد"); may be empty
};

using ProgressSink = std::function<void(const Progress &)>;

// Makes Progress usable in queued signals; call once before connecting (idempotent).
void register_progress_type();

// A number in Persian digits with the Persian thousands separator (U+066C): "۱٬۲۰۰".
QString persian_count(qint64 number);
// "۱٬۲۰۰ از ۳٬۰۰۰ پرسنل"; with an unknown total "۱٬۲۰۰ پرسنل". `unit` may be empty.
QString progress_count_text(qint64 done, qint64 total, const QString &unit);
// 0 to 100, rounded down; -1 when the total is not known (a busy bar).
int progress_percent(const Progress &progress);

// The failure of an operation the operator cancelled. It is an operational failure, so every
// caller that handles those already handles it; those that care can tell it apart.
class OperationCancelled : public OperationalError {
public:
    OperationCancelled() : OperationalError(QStringLiteral("عملیات لغو شد")) {}
    explicit OperationCancelled(const QString &message) : OperationalError(message) {}
};

// Shared by copy between the thread that asks and the thread that works; copies see one flag.
class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic_bool>(false)) {}

    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
    // Throws OperationCancelled once cancel() has been called.
    void check() const
    {
        if (cancelled())
            throw OperationCancelled();
    }

private:
    std::shared_ptr<std::atomic_bool> flag_;
};

// Passes progress on at most every `interval_ms` (and always the first value, the last and the first
// of each new step), so a loop over 20,000 punches does not flood the GUI thread's event queue.
class ThrottledProgress {
public:
    explicit ThrottledProgress(ProgressSink sink, int interval_ms = 100, std::function<qint64()> clock_ms = {});
    void operator()(const Progress &progress);

private:
    ProgressSink sink_;
    int interval_ms_;
    std::function<qint64()> clock_ms_;
    qint64 last_ms_ = 0;
    bool sent_ = false;
    QString last_step_;
};

} // namespace movra

Q_DECLARE_METATYPE(movra::Progress)
