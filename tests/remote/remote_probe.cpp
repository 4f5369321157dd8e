// Runs one remote worker cycle in its own process, for the crash tests: with a step name it kills
// itself with SIGKILL when the worker reaches that point of a command's road.
//   remote_probe <config.json> <journal> <begun|finished|ack_sent|none>
#include "core/errors.h"
#include "core/json_io.h"
#include "remote/remote_worker.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace movra;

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
        RemoteWorker::Timing timing;
        timing.connection_timeout = 5;
        RemoteWorker worker(config, QString::fromLocal8Bit(argv[2]), timing);
        worker.set_step_hook([&](RemoteWorker::Step step, const QString &) {
            const char *name = step == RemoteWorker::Step::Begun      ? "begun"
                               : step == RemoteWorker::Step::Finished ? "finished"
                               : step == RemoteWorker::Step::AckSent  ? "ack_sent"
                                                                      : "acknowledged";
            if (kill_at == QLatin1String(name))
                ::kill(::getpid(), SIGKILL);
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
