#pragma once
// The progress line of a long operation: the step, "۱٬۲۰۰ از ۳٬۰۰۰ پرسنل", a bar (busy while
// the total is unknown) and, when the operation allows it, a cancel button. Values come from
// the worker thread through ProgressRelay's queued signal.
#include "core/progress.h"

#include <QObject>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace movra {

// Lives on the GUI thread; sink() may be called from any thread: each value is emitted as a
// signal, which reaches receivers on the GUI thread queued, at most every `interval_ms`.
class ProgressRelay : public QObject {
    Q_OBJECT
public:
    explicit ProgressRelay(QObject *parent = nullptr);
    ProgressSink sink(int interval_ms = 100);

signals:
    void progressed(const movra::Progress &progress);
};

class ProgressPanel : public QWidget {
    Q_OBJECT
public:
    explicit ProgressPanel(QWidget *parent = nullptr);

    // Shows the panel for a new operation; `cancel` empty means it cannot be cancelled.
    void start(const QString &step, const CancelToken *cancel = nullptr);
    void show_progress(const Progress &progress);
    // Hides the panel and forgets the token.
    void finish();
    bool cancel_requested() const { return cancel_ && cancel_->cancelled(); }

    QLabel *step_label = nullptr;
    QLabel *count_label = nullptr;
    QProgressBar *bar = nullptr;
    QPushButton *cancel_button = nullptr;

private:
    std::optional<CancelToken> cancel_;
};

} // namespace movra
