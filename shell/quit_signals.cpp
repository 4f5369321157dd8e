/*
 * Turns a termination signal into an ordinary Qt signal and bounds how long the quit that follows
 * may take. The handler writes a byte into one end of a socket pair; a notifier on the other end
 * drains it and emits quit_requested, so the real work runs in normal Qt code. The descriptors and
 * saved handlers are file-level state because a signal handler has no object to reach: the
 * constructor fills them and the destructor takes them down again. Elsewhere than Unix the class
 * is empty and only the deadline has an effect.
 */
#include "shell/quit_signals.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace movra {

void arm_quit_deadline(const QString &lock_file, int limit_ms)
{
    static std::atomic<bool> armed{false};
    // exchange returns the former value, so of several callers, on whatever threads, one sees
    // false and starts the timer.
    if (armed.exchange(true))
        return;
    const qint64 self = QCoreApplication::applicationPid();
    // A separate thread, because a blocked event loop would hold up a QTimer too. It is detached
    // and captures by value, as it outlives this call.
    std::thread([lock_file, limit_ms, self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(limit_ms));
        qint64 owner = 0;
        QString host, application;
        // A copy started after this one let go must keep its own lock.
        if (QLockFile(lock_file).getLockInfo(&owner, &host, &application) && owner == self)
            QFile::remove(lock_file);
        // _Exit skips destructors and exit handlers, which could wait on the same stuck work.
        std::_Exit(0);
    }).detach();
}

#ifdef Q_OS_UNIX
namespace {

int pipe_ends[2] = {-1, -1}; // [0] written by the handler, [1] read on the GUI thread
const int caught[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previous[3];
bool installed[3] = {false, false, false};

void on_signal(int)
{
    // write may change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: a full pipe already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(pipe_ends[0], &byte, 1);
    errno = saved;
}

void install_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls that can be restarted resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        ::sigaction(caught[i], nullptr, &previous[i]);
        // A signal the starter chose to ignore (nohup) stays ignored.
        installed[i] = previous[i].sa_handler != SIG_IGN;
        if (installed[i])
            ::sigaction(caught[i], &action, nullptr);
    }
}

void restore_handlers()
{
    for (int i = 0; i < 3; ++i)
        if (installed[i])
            ::sigaction(caught[i], &previous[i], nullptr);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    // While one object holds the pair, a second one stops here with a null notifier, and so does
    // one whose socketpair failed; the destructor then leaves the shared state alone.
    if (pipe_ends[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, pipe_ends) != 0)
        return;
    for (const int end : pipe_ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    notifier = new QSocketNotifier(pipe_ends[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Reads until the non-blocking end is empty: three signals that arrive before the loop
        // gets here leave three bytes and give one quit_requested.
        while (::read(pipe_ends[1], bytes, sizeof bytes) > 0) {
        }
        emit quit_requested();
    });
    // Last, so that the pair is open and watched before the first signal can be caught.
    install_handlers();
}

QuitSignals::~QuitSignals()
{
    if (!notifier)
        return;
    // Handlers go first, so none can write to a closed descriptor; the notifier goes before the
    // descriptor it watches.
    restore_handlers();
    delete notifier;
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    pipe_ends[0] = pipe_ends[1] = -1;
}

#else

QuitSignals::QuitSignals(QObject *parent) : QObject(parent) {}

QuitSignals::~QuitSignals() = default;

#endif

} // namespace movra
