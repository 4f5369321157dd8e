// movra-terminal-simulator: serves one or more simulated terminals until killed.
//   --address A   listen address (default 127.0.0.1)
//   --port P      port of the first terminal (default: the fixture's, else 4370)
//   --fixture F   a terminal fixture, or { "terminals": [ ... ] } for several
//   --live-punch-seconds N   a punch every N s while a client watches live attendance
//   --rtt-ms N, --bandwidth-kbps N, --silent
//                 the link to every terminal (overrides the fixtures' "network" members)
#include "tools/terminal-simulator/terminal_simulator.h"

#include "core/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <memory>
#include <vector>

using movra::Json;
using movra::sim::TerminalSimulator;

// Builds a JSON list of terminals from the fixture or the built-in default, writes the
// command-line overrides into each entry, then creates and starts one simulator per entry and
// enters the event loop. The overrides go into the JSON because the constructor gets nothing but
// that entry, so they must be in place before the last loop. A bad option value or a Failure ends
// the process with 2, an address that cannot be listened on with 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("movra-terminal-simulator"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated attendance terminals (ZK protocol, TCP and UDP)."));
    parser.addHelpOption();
    // value() returns this default when the option is absent, while isSet() stays false. The
    // choice of address below relies on both.
    QCommandLineOption address_opt(QStringLiteral("address"), QStringLiteral("Listen address."),
                                   QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    QCommandLineOption port_opt(QStringLiteral("port"),
                                QStringLiteral("Port of the first terminal (0 = any free port)."),
                                QStringLiteral("port"));
    QCommandLineOption fixture_opt(QStringLiteral("fixture"), QStringLiteral("Fixture JSON file."),
                                   QStringLiteral("file"));
    QCommandLineOption rtt_opt(QStringLiteral("rtt-ms"), QStringLiteral("Round-trip time of every reply, in ms."),
                               QStringLiteral("ms"));
    QCommandLineOption bandwidth_opt(QStringLiteral("bandwidth-kbps"),
                                     QStringLiteral("Bandwidth of what the terminals send, in kbit/s (0 = unlimited)."),
                                     QStringLiteral("kbps"));
    QCommandLineOption silent_opt(QStringLiteral("silent"), QStringLiteral("Accept and receive, never answer."));
    QCommandLineOption live_opt(
        QStringLiteral("live-punch-seconds"),
        QStringLiteral("A punch every N seconds while a client watches live attendance (0 = none)."),
        QStringLiteral("seconds"));
    parser.addOption(address_opt);
    parser.addOption(port_opt);
    parser.addOption(fixture_opt);
    parser.addOption(rtt_opt);
    parser.addOption(bandwidth_opt);
    parser.addOption(silent_opt);
    parser.addOption(live_opt);
    // Prints the help or an error and exits the process itself on --help or an unknown option, so
    // the code below sees only options that parsed.
    parser.process(app);

    QTextStream out(stdout);
    // Not flushed by hand: the destructor writes the buffered message on each early return.
    QTextStream err(stderr);
    Json terminals = Json::array();
    try {
        if (parser.isSet(fixture_opt)) {
            const Json doc = movra::read_json_file(parser.value(fixture_opt));
            // An object with a "terminals" array is a list of fixtures; any other document counts
            // as the fixture of a single terminal.
            if (doc.is_object() && doc.contains("terminals") && doc["terminals"].is_array())
                terminals = doc["terminals"];
            else
                terminals.push_back(doc);
        } else {
            terminals.push_back(TerminalSimulator::default_fixture());
        }
    } catch (const movra::Failure &f) {
        err << f.message() << "\n";
        return 2;
    }

    // Both link options take the same check, a whole number of at least 0, and differ only in the
    // JSON member they set.
    for (const auto &[opt, key] : {std::pair{&rtt_opt, "rtt_ms"}, std::pair{&bandwidth_opt, "bandwidth_kbps"}}) {
        if (!parser.isSet(*opt))
            continue;
        bool ok = false;
        const qlonglong v = parser.value(*opt).toLongLong(&ok);
        if (!ok || v < 0) {
            err << "invalid --" << opt->names().first() << "\n";
            return 2;
        }
        // Indexing creates "network" in a fixture that has none and replaces this one member, so
        // the rest of a fixture's link settings stay.
        for (Json &t : terminals)
            t["network"][key] = v;
    }
    if (parser.isSet(live_opt)) {
        bool ok = false;
        const int seconds = parser.value(live_opt).toInt(&ok);
        if (!ok || seconds < 0) {
            err << "invalid --live-punch-seconds\n";
            return 2;
        }
        // Unlike the link settings, this member sits at the top level of the fixture.
        for (Json &t : terminals)
            t["live_punch_seconds"] = seconds;
    }
    // The switch can only turn silence on; without it a fixture's own "silent" value stands.
    if (parser.isSet(silent_opt))
        for (Json &t : terminals)
            t["network"]["silent"] = true;

    std::vector<std::unique_ptr<TerminalSimulator>> sims;
    for (size_t i = 0; i < terminals.size(); ++i) {
        const Json &t = terminals[i];
        // Only the first terminal falls back to 4370, as two cannot share it: three fixtures
        // without "port" ask for 4370, 0 and 0, where 0 means any free port.
        int port = t.value("port", i == 0 ? 4370 : 0);
        if (parser.isSet(port_opt)) {
            bool ok = false;
            const int base = parser.value(port_opt).toInt(&ok);
            if (!ok || base < 0 || base > 65535) {
                err << "invalid --port\n";
                return 2;
            }
            // --port overrides the ports of the fixtures: 5000 with three terminals gives 5000,
            // 5001 and 5002, while 0 lets each one take a free port.
            port = base == 0 ? 0 : base + int(i);
        }
        // An explicit --address wins, then the fixture's own address, then the option's default.
        const QString address = parser.isSet(address_opt) || !t.contains("address")
                                    ? parser.value(address_opt)
                                    : QString::fromStdString(t["address"].get<std::string>());
        try {
            auto sim = std::make_unique<TerminalSimulator>(t);
            if (!sim->start(quint16(port), address)) {
                err << "cannot listen on " << address << ":" << port << "\n";
                return 1;
            }
            const std::string transport = t.value("transport", std::string("both"));
            const QString name = QString::fromStdString(
                t.value("name", std::string("terminal-") + std::to_string(i + 1)));
            // Prints sim->port() rather than `port`, which may be 0 and would not tell a client
            // where to connect.
            out << name << ": " << address << ":" << sim->port() << " ("
                << QString::fromStdString(transport == "both" ? "tcp+udp" : transport) << ", "
                << sim->user_record_size() << "-byte users, platform " << sim->option(QStringLiteral("~Platform"))
                << ", serial " << sim->option(QStringLiteral("~SerialNumber")) << ", " << sim->users().size()
                << " users, " << sim->attendance_count() << " punches)\n";
            // exec() runs until the process is killed, so a reader on a pipe would not see the
            // line if it stayed in the buffer.
            out.flush();
            // The vector owns the simulators while the event loop runs. `sim` is empty after the
            // move, so this comes after its last use.
            sims.push_back(std::move(sim));
        } catch (const movra::Failure &f) {
            err << f.message() << "\n";
            return 2;
        }
    }
    return app.exec();
}
