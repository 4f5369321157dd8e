#pragma once
// The system asking the program to end: SIGTERM, SIGINT and SIGHUP on Unix-like systems arrive
// through a socket pair (writing one byte is all a signal handler may safely do) and come out
// as a queued Qt signal on the GUI thread. A Windows log-off or shut-down reaches the program
// through Qt itself (QGuiApplication::aboutToQuit at WM_ENDSESSION), so nothing is caught here.
#include <QObject>

class QSocketNotifier;

namespace movra {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // One at a time per process; the previous handlers come back when it is destroyed.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

signals:
    void quit_requested();

private:
    QSocketNotifier *notifier = nullptr;
};

} // namespace movra
