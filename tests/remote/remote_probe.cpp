// Runs one remote worker cycle in its own process, for the crash tests: with a step name it kills
// itself abruptly (SIGKILL; on Windows TerminateProcess) when the worker reaches that point of a
// command's road.
//   remote_probe <config.json> <journal> <begun|finished|ack_sent|none>
// With the step "restart" it does what the window's start does first instead: put back into
// service the terminals a killed run left out of it.
#include "core/errors.h"
#include "core/json_io.h"
#include "remote/remote_worker.h"
#include "remote/service_recovery.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

using namespace movra;

namespace {

// Ends the process at once, with no clean-up, and so that QProcess reports a crash.
[[noreturn]] void die_now()
{
#ifdef Q_OS_WIN
    // The exit code QProcess::kill() uses, which QProcess reads as a crash.
    TerminateProcess(GetCurrentProcess(), 0xf291);
#else
    ::kill(::getpid(), SIGKILL);
#endif
    std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: remote_probe <config.json> <journal> <step>\n");
        return 2;
    }
    const QString kill_at = QString::fromLocal8Bit(argv[3]);
    try {
        const Json config = read_json_file(QString::fromLocal8Bit(argv[1]));
        if (kill_at == QLatin1String("restart")) {
            for (const QString &line : restore_terminals_left_out_of_service(config, QString::fromLocal8Bit(argv[2])))
                fprintf(stdout, "%s\n", line.toUtf8().constData());
            return 0;
        }
        RemoteWorker::Timing timing;
        timing.connection_timeout = 5;
        RemoteWorker worker(config, QString::fromLocal8Bit(argv[2]), timing);
        worker.set_step_hook([&](RemoteWorker::Step step, const QString &) {
            const char *name = step == RemoteWorker::Step::Begun      ? "begun"
                               : step == RemoteWorker::Step::Finished ? "finished"
                               : step == RemoteWorker::Step::AckSent  ? "ack_sent"
                                                                      : "acknowledged";
            if (kill_at == QLatin1String(name))
                die_now();
        });
        QObject::connect(&worker, &RemoteWorker::log, [](const QString &line) {
            fprintf(stdout, "%s\n", line.toUtf8().constData());
            fflush(stdout);
        });
        worker.run_cycle();
    } catch (const Failure &f) {
        fprintf(stdout, "cycle failed: %s\n", f.message().toUtf8().constData());
        return 1;
    }
    return 0;
}
