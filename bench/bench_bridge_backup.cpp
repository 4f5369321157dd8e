// Backup of a full terminal (3,000 persons, 6,000 templates, 100,000 punches) and its restore onto
// a second terminal, both simulated in-process on loopback TCP, then the same restore onto a third
// terminal that answers every request 20 ms late (a branch over a VPN). Prints wall time and peak
// resident memory of each phase (goals: backup and restore < 5 s, the 20 ms restore < 20 s, each
// < 300 MB; the peak includes the simulators' state) and, as its last line, the figures as one
// JSON object. `--quick` leaves out the 20 ms restore.
#include "bench/bench_support.h"
#include "bridge/backup.h"
#include "bridge/device_service.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace movra;
using bench::status_mb;

namespace {

// Starts a new peak: VmHWM counts from here (Linux, through clear_refs).
void reset_peak()
{
#ifdef __GLIBC__
    malloc_trim(0); // hand freed memory back first, so the next peak is the next phase's own
#endif
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

Json entry_for(const sim::TerminalSimulator &sim, const char *name)
{
    return Json{{"name", name},    {"ip", "127.0.0.1"},  {"port", sim.port()},  {"password", 0},
                {"enabled", true}, {"force_udp", false}, {"encoding", "UTF-8"}, {"serial", ""}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    constexpr int persons = 3000, templates_per_person = 2, punches = 100000;

    Json fixture = Json::object();
    fixture["user_record_size"] = 72;
    fixture["capacities"] = {{"users", 10000}, {"fingers", 10000}, {"records", 200000}, {"faces", 0}};
    Json users = Json::array(), templates = Json::array();
    for (int uid = 1; uid <= persons; ++uid) {
        users.push_back({{"uid", uid},
                         {"user_id", std::to_string(100000 + uid)},
                         {"name", "کاربر " + std::to_string(uid)},
                         {"privilege", 0},
                         {"password", std::to_string(uid % 10000)},
                         {"card", uid},
                         {"group_id", "1"}});
        for (int fid = 0; fid < templates_per_person; ++fid)
            templates.push_back({{"uid", uid}, {"fid", fid}, {"valid", 1}, {"size", 600}});
    }
    fixture["users"] = users;
    fixture["templates"] = templates;
    fixture["attendance"] = Json::array();
    sim::TerminalSimulator source(fixture);
    source.generate_attendance(punches, QDateTime(QDate(2024, 1, 1), QTime(8, 0)), 60);
    Json empty = Json::object();
    empty["user_record_size"] = 72;
    empty["capacities"] = fixture["capacities"];
    empty["users"] = Json::array();
    empty["templates"] = Json::array();
    empty["attendance"] = Json::array();
    sim::TerminalSimulator target(empty);
    Json remote = empty;
    remote["network"] = {{"rtt_ms", 20}};
    sim::TerminalSimulator far_target(remote);
    if (!source.start() || !target.start() || !far_target.start()) {
        std::fprintf(stderr, "simulators did not start\n");
        return 1;
    }
    const double base_mb = status_mb("VmRSS:");

    QElapsedTimer timer;
    reset_peak();
    timer.start();
    Json doc = DeviceService(entry_for(source, "source"), Json::object()).backup().to_json();
    const double backup_s = timer.nsecsElapsed() / 1e9;
    const double backup_peak = status_mb("VmHWM:");

    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/movra-backup.json");
    timer.restart();
    write_backup_file(path, doc);
    const Json reread = read_backup_file(path);
    const double file_s = timer.nsecsElapsed() / 1e9;
    const qint64 file_bytes = QFile(path).size();

    const bool backup_complete = doc["users"].size() == size_t(persons)
                                 && doc["templates"].size() == size_t(persons * templates_per_person)
                                 && doc["attendance"].size() == size_t(punches);
    doc = Json(); // the restore below works from the file's copy only

    reset_peak();
    timer.restart();
    const QString message = DeviceService(entry_for(target, "target"), Json::object()).restore(reread);
    const double restore_s = timer.nsecsElapsed() / 1e9;
    const double restore_peak = status_mb("VmHWM:");

    double far_s = -1, far_peak = -1;
    bool far_complete = true;
    if (!quick) {
        reset_peak();
        timer.restart();
        DeviceService(entry_for(far_target, "far"), Json::object()).restore(reread);
        far_s = timer.nsecsElapsed() / 1e9;
        far_peak = status_mb("VmHWM:");
        far_complete = far_target.users().size() == persons
                       && far_target.templates().size() == persons * templates_per_person;
    }

    // The terminals run in strict mode: a fault of the client's protocol counts as a failed run.
    QStringList anomalies = source.anomalies() + target.anomalies() + far_target.anomalies();
    const bool complete = backup_complete && target.users().size() == persons
                          && target.templates().size() == persons * templates_per_person && far_complete
                          && anomalies.isEmpty();
    QTextStream out(stdout);
    out << "bench_bridge_backup: " << persons << " persons, " << persons * templates_per_person << " templates, "
        << punches << " punches, loopback TCP\n";
    out << QString::asprintf("  resident before       %8.1f MB (the simulators loaded)\n", base_mb);
    out << QString::asprintf("  backup   %7.3f s   peak %8.1f MB   (goal < 5 s, < 300 MB)\n", backup_s, backup_peak);
    out << QString::asprintf("  file     %7.3f s   write + read back, %.1f MB on disk\n", file_s,
                             file_bytes / 1048576.0);
    out << QString::asprintf("  restore  %7.3f s   peak %8.1f MB   (goal < 5 s, < 300 MB)\n", restore_s, restore_peak);
    if (!quick)
        out << QString::asprintf("  restore  %7.3f s   peak %8.1f MB   at 20 ms round trip (goal < 20 s, < 300 MB)\n",
                                 far_s, far_peak);
    out << "  result: " << message << (complete ? "" : "  [INCOMPLETE]") << "\n";
    for (const QString &a : anomalies.mid(0, 5))
        out << "  protocol fault seen by a terminal: " << a << "\n";
    Json figures = Json::object();
    figures["backup_s"] = backup_s;
    figures["restore_s"] = restore_s;
    figures["restore_rtt20_s"] = quick ? Json() : Json(far_s);
    figures["peak_mb"] = std::max({backup_peak, restore_peak, far_peak});
    out << QString::fromStdString(figures.dump()) << "\n";
    out.flush();
    source.stop();
    target.stop();
    far_target.stop();
    return complete ? 0 : 1;
}
