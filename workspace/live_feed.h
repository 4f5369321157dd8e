#pragma once
// The live-punch feed of the device tools page: one capture thread at a time, its
// failure text and its end, relayed as signals on the GUI thread. It knows no widget; the
// page shows what it relays in the live window.
#include "core/json_io.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace movra {

class LiveWorker;

class LiveFeed : public QObject {
    Q_OBJECT
public:
    explicit LiveFeed(QObject *parent = nullptr);
    // Stops a thread still running and waits for it.
    ~LiveFeed() override;

    // Starts capturing `device` on a new thread (connection time-out and idle step in
    // seconds). Does nothing while a capture runs.
    void start(const Json &device, int timeout, int idle_seconds);
    // From start until the thread has ended.
    bool running() const { return active; }
    // Asks the capture to end; it does within the idle step.
    void stop();
    // Stops a running capture and waits for its thread until `deadline`; a thread still running
    // then (a terminal that does not answer) is left to end on its own.
    void shutdown(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // The running or last capture thread (deleted once it has ended).
    QPointer<LiveWorker> worker;

signals:
    // The terminal's personnel codes and names, read once when the capture starts.
    void names(const QHash<QString, QString> &names);
    void record(const movra::Json &record);
    void failed(const QString &message);
    // The thread has ended; `error` is the text of its failure, empty when there was none.
    void ended(const QString &error);

private:
    void finished();

    bool active = false;
    QString error_text;
};

} // namespace movra
