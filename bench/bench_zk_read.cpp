// Reads 100 000 attendance records from the terminal simulator over loopback TCP and UDP and prints
// the time, records per second and the process's peak resident memory (simulator included).
#include "tools/terminal-simulator/terminal_simulator.h"
#include "zk/zk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

long peak_rss_kib() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    movra::sim::TerminalSimulator sim(movra::Json{
        {"user_record_size", 72},
        {"capacities", {{"records", count * 2}}},
        {"users", {{{"uid", 1}, {"user_id", "1001"}, {"name", "A"}}, {{"uid", 2}, {"user_id", "1002"}, {"name", "B"}}}}});
    sim.generate_attendance(count, QDateTime(QDate(2024, 1, 1), QTime(7, 0)), 37);
    if (!sim.start(0)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    std::printf("bench_zk_read: %d attendance records (40-byte layout)\n", count);
    for (bool udp : {false, true}) {
        for (int run = 0; run < 3; ++run) {
            try {
                movra::ZK zk("127.0.0.1", sim.port(), 60, 0, udp, true);
                QElapsedTimer t;
                t.start();
                auto conn = zk.connect();
                const QList<movra::Attendance> got = conn->get_attendance_strict();
                const double s = t.nsecsElapsed() / 1e9;
                conn->disconnect();
                if (got.size() != count) {
                    std::fprintf(stderr, "%s: got %d records\n", udp ? "udp" : "tcp", int(got.size()));
                    return 1;
                }
                std::printf("%s run %d: %.3f s, %.0f records/s, peak RSS %.1f MB\n", udp ? "udp" : "tcp", run + 1, s,
                            count / s, peak_rss_kib() / 1024.0);
            } catch (const movra::Failure &e) {
                std::fprintf(stderr, "%s: %s\n", udp ? "udp" : "tcp", e.message().toUtf8().constData());
                return 1;
            }
        }
    }
    return 0;
}
