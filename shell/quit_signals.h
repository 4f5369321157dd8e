#pragma once
// The system asking the program to end: SIGTERM, SIGINT and SIGHUP on Unix-like systems arrive
// through a socket pair (writing one byte is all a signal handler may safely do) and come out
// as a queued Qt signal on the GUI thread. A Windows log-off or shut-down reaches the program
// through Qt itself (QGuiApplication::aboutToQuit at WM_ENDSESSION), so nothing is caught here.
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace movra {

// A system that asks a program to end gives it only seconds: Windows ends it once WM_ENDSESSION
// has been answered, service managers kill it. Once armed, a quit still waiting on a terminal
// or the cloud after `limit_ms` ends the process here with code 0, as a crash would (the
// command journal and the whole-file writes are made to survive that), and removes the lock
// file while it still names this process. Arming again does nothing.
constexpr int system_quit_limit_ms = 4000;
void arm_quit_deadline(const QString &lock_file, int limit_ms = system_quit_limit_ms);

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
