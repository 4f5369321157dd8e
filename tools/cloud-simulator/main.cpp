// movra-cloud-simulator: the cloud attendance API with state, for the demo and manual tests.
#include "tools/cloud-simulator/cloud_simulator.h"

#include "core/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

// Reads the options, prepares one CloudSimulator and then stays in the event loop. The saved state
// is loaded before the state file is attached, and both come before start, so the first request
// already meets the restored data. A bad port number ends the program with 2, a Failure while
// loading or starting with 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("movra-cloud-simulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Cloud attendance API simulator (loopback by default)."));
    parser.addHelpOption();
    const QCommandLineOption port_opt(QStringLiteral("port"), QStringLiteral("TCP port (0 picks a free one)."),
                                      QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption host_opt(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                      QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption token_opt(QStringLiteral("token"), QStringLiteral("Token the clients must send."),
                                       QStringLiteral("token"), QStringLiteral("demo-token"));
    const QCommandLineOption state_opt(QStringLiteral("state"),
                                       QStringLiteral("JSON file to load the state from and keep it in."),
                                       QStringLiteral("file"));
    parser.addOptions({port_opt, host_opt, token_opt, state_opt});
    parser.process(app);

    QTextStream err(stderr);
    bool port_ok = false;
    const uint port = parser.value(port_opt).toUInt(&port_ok);
    // Text that is no number also converts to 0, which is a valid request for a free port, so only
    // the flag tells them apart. The limit keeps the later cast from wrapping: 65536 would become
    // 0.
    if (!port_ok || port > 65535) {
        err << "invalid --port\n";
        return 2;
    }

    movra::sim::CloudSimulator sim(parser.value(token_opt));
    try {
        bool loaded = false;
        if (parser.isSet(state_opt)) {
            const QString path = parser.value(state_opt);
            // A missing file is no error: the state starts fresh and the path is still attached
            // for saving.
            if (QFileInfo::exists(path)) {
                sim.load_state(movra::read_json_file(path));
                loaded = true;
            }
            sim.set_state_file(path);
        }
        if (!loaded) {
            // A fresh cloud offers two shifts, so the import form has something to choose from.
            sim.set_shifts(movra::Json::array({{{"id", 1}, {"name", "شیفت صبح"}}, {{"id", 2}, {"name", "شیفت عصر"}}}));
        }
        sim.start(static_cast<quint16>(port), parser.value(host_opt));
    } catch (const movra::Failure &f) {
        err << f.message() << "\n";
        return 1;
    }
    // Asks the simulator for the port because the option may be 0. Qt::endl also flushes, so a
    // waiting process sees the line at once.
    QTextStream(stdout) << "cloud simulator listening on http://" << parser.value(host_opt) << ":" << sim.port()
                        << Qt::endl;
    return app.exec();
}
