// One sync cycle over 10 simulated terminals of 20,000 punches each, posted to the cloud
// simulator, against the bare terminal reads of the same terminals; then the same terminals at
// 20 ms round-trip time with 2 of them switched on but never answering (the program's 60 s
// time-out), side by side (the default): when the last terminal that answers is done, against
// the same cycle without the dead ones and against each live terminal alone.
//
// The simulators run in a child process (this program started with --serve), on loopback, so
// the peak memory printed is the sync side's own. One warm-up round is not counted; then each
// round times the bare reads (connect, sizes, whole log, disconnect per terminal), one cycle to
// the cloud simulator and one cycle to a sink that answers at once. Prints the median and best
// of the rounds, the ratio to the bare reads, where the cycle's time goes (from the worker's own
// log lines), a one-terminal breakdown and the peak resident size of the sync side. The last line
// is one JSON object with the figures.
#include "bench/bench_support.h"
#include "core/http_client.h"
#include "core/persian_digits.h"
#include "sync/set_time_worker.h"
#include "sync/sync_worker.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "zk/zk.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace movra;
using bench::median;
using bench::peak_mb;

namespace {

constexpr int terminals = 10;
constexpr int punches = 20000;
constexpr int users = 300;
constexpr int rounds = 5;
constexpr int link_rtt_ms = 20;
// The terminals of the slow link that never answer, by position in the configuration.
const std::vector<int> silent_terminals = {3, 7};
// Connect and read time-out of the slow-link cycles: the program's own, so that the terminals that
// never answer hold a cycle as long as they would in the field.
constexpr int link_timeout_s = SyncLimits().terminal_timeout_s;
const QString token = QStringLiteral("bench-token");

double ms_since(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

double best(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

QString ms(double v)
{
    return QString::number(v, 'f', 1) + QStringLiteral(" ms");
}

int serve()
{
    std::vector<std::unique_ptr<sim::TerminalSimulator>> sims;
    Json people = Json::array();
    for (int u = 1; u <= users; ++u)
        people.push_back(
            Json{{"uid", u}, {"user_id", std::to_string(1000 + u)}, {"name", "کاربر " + std::to_string(u)}});
    QString ports;
    QString link_ports;
    for (int link = 0; link < 2; ++link) {
        for (int i = 0; i < terminals; ++i) {
            const std::string serial = (link ? "LINK" : "BENCH") + std::to_string(i);
            Json fixture{{"users", people},
                         {"attendance", Json::array()},
                         {"capacities", {{"records", 200000}}},
                         {"options", {{"~SerialNumber", serial}}}};
            auto t = std::make_unique<sim::TerminalSimulator>(fixture);
            t->generate_attendance(punches, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
            if (link) {
                t->set_network(link_rtt_ms);
                if (std::find(silent_terminals.begin(), silent_terminals.end(), i) != silent_terminals.end())
                    t->set_silent(true);
            }
            if (!t->start())
                return 2;
            (link ? link_ports : ports) += QString::number(t->port()) + QLatin1Char(' ');
            sims.push_back(std::move(t));
        }
    }
    sim::CloudSimulator cloud(token);
    cloud.start();
    // A cloud that takes the body and answers at once, to tell the program's own cost from the
    // simulator's.
    httplib::Server sink;
    sink.set_tcp_nodelay(true);
    std::atomic<long long> sunk{0};
    sink.Post("/api/v2/devices/sendAtt", [&](const httplib::Request &req, httplib::Response &res) {
        sunk += static_cast<long long>(req.body.size());
        res.set_content(R"({"status":"success"})", "application/json; charset=utf-8"); // not compressed
    });
    sink.Post("/api/v2/devices/getTime", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"status":"success","time":"2024-03-01 08:30:00"})", "application/json; charset=utf-8");
    });
    const int sink_port = sink.bind_to_any_port("127.0.0.1");
    std::thread sink_thread([&] { sink.listen_after_bind(); });
    while (!sink.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::cout << "PORTS " << ports.toStdString() << "LINK " << link_ports.toStdString() << "SINK " << sink_port
              << " CLOUD " << cloud.port() << std::endl;
    std::string line;
    std::getline(std::cin, line); // the parent closes our input when it is done
    std::cout << "RECEIVED " << cloud.request_count(QStringLiteral("sendAtt")) << " uploads by the simulator, "
              << (sunk / (1024 * 1024)) << " MiB by the sink" << std::endl;
    sink.stop();
    sink_thread.join();
    return 0;
}

// The worker's log lines with the time each arrived, so the cycle can be split into its steps.
struct Trace {
    QElapsedTimer clock;
    std::vector<std::pair<double, QString>> lines;
};

// Where a cycle's time went, from its log lines: each span ends at the line that closes it.
std::map<QString, double> cycle_steps(const Trace &trace, double total)
{
    std::map<QString, double> steps;
    double last = 0;
    for (const auto &[at, line] : trace.lines) {
        QString step;
        if (line.contains(QStringLiteral("records=")))
            step = QStringLiteral("1 connect, serial, platform, sizes");
        else if (line.startsWith(QStringLiteral("✅ ارسال موفق")) || line.startsWith(QStringLiteral("❌ خطا")))
            step = QStringLiteral("2 read log, body, upload");
        else if (line.contains(QStringLiteral("زمان با موفقیت تنظیم شد")))
            step = QStringLiteral("3 clock step");
        else if (line.contains(QStringLiteral("اتصال موفق")) || line.startsWith(QStringLiteral("✅ همگامسازی تکمیل شد")))
            step = QStringLiteral("4 enable, disconnect, next connect");
        else
            continue;
        steps[step] += at - last;
        last = at;
    }
    steps[QStringLiteral("5 rest")] += total - last;
    return steps;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--serve")))
        return serve();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!server.waitForStarted(10000))
        return 1;
    QByteArray banner;
    while (!banner.contains('\n') && server.waitForReadyRead(60000))
        banner += server.readAll();
    const QStringList words = QString::fromUtf8(banner).simplified().split(QLatin1Char(' '));
    if (words.size() != 2 * terminals + 6 || words.first() != QLatin1String("PORTS")
        || words[terminals + 1] != QLatin1String("LINK")) {
        std::cerr << "simulators did not start: " << banner.toStdString() << std::endl;
        return 1;
    }
    std::vector<quint16> ports, link_ports;
    for (int i = 1; i <= terminals; ++i) {
        ports.push_back(quint16(words[i].toUInt()));
        link_ports.push_back(quint16(words[terminals + 1 + i].toUInt()));
    }
    const QString base = QStringLiteral("http://127.0.0.1:") + words.last();
    const QString sink_base = QStringLiteral("http://127.0.0.1:") + words[2 * terminals + 3];

    const auto config_of = [&](const std::vector<quint16> &of, int parallel) {
        Json devices = Json::array();
        for (quint16 port : of)
            devices.push_back(Json{{"name", "دستگاه " + std::to_string(devices.size() + 1)},
                                   {"ip", "127.0.0.1"},
                                   {"port", port},
                                   {"password", 0},
                                   {"enabled", true}});
        Json sync{{"enabled", true}, {"interval_minutes", 10}};
        if (parallel > 0)
            sync["parallel"] = parallel;
        return Json{
            {"devices", devices}, {"server", {{"url", to_std(base)}, {"token", to_std(token)}}}, {"sync", sync}};
    };
    const Json config = config_of(ports, 0); // sync.parallel absent: the default
    const Json serial_config = config_of(ports, 1);
    const Json &devices = config["devices"];

    // One cycle on this thread, so the figure is the cycle itself; false when its outcome is not
    // the expected one (every terminal uploaded, none failed, unless told otherwise).
    // With `live_done`, the moment (from the cycle's start) the last terminal that answered ended its turn.
    const auto run_cycle = [&](const Json &cycle_config, const QString &cloud_base, double &elapsed, Trace *trace,
                               int expected_uploads, int expected_failures, SyncLimits limits,
                               double *live_done = nullptr) {
        SyncWorker worker(cycle_config, true, cloud_base, limits);
        int failures = 0;
        int uploads = 0;
        QString last_status;
        Trace local;
        Trace &t = trace ? *trace : local;
        QObject::connect(&worker, &SyncWorker::log_signal, [&](const QString &l) {
            if (l.startsWith(QStringLiteral("❌")))
                ++failures;
            if (l
                == QStringLiteral("✅ ارسال موفق %1 رکورد برای %2 کاربر")
                       .arg(persian_digits(qint64(punches)), persian_digits(qint64(users))))
                ++uploads;
            t.lines.emplace_back(ms_since(t.clock), l);
            if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                std::cerr << QString::number(ms_since(t.clock), 'f', 3).toStdString() << " ms " << l.toStdString()
                          << std::endl;
        });
        QObject::connect(&worker, &SyncWorker::status_signal, [&](const QString &s, bool) { last_status = s; });
        const QDateTime started = QDateTime::currentDateTimeUtc();
        t.clock.start();
        worker.sync_cycle();
        elapsed = ms_since(t.clock);
        if (live_done) {
            *live_done = 0;
            for (const TerminalSyncResult &r : worker.last_cycle())
                if (r.connected && r.ok)
                    *live_done = std::max(*live_done, double(started.msecsTo(r.ended)));
        }
        const QString want_status = expected_failures == 0
                                        ? QStringLiteral("همگامسازی موفق")
                                        : QStringLiteral("همگامسازی با خطا در %1 دستگاه؛ گزارش فعالیتها را ببینید")
                                              .arg(QString(QChar(0x06F0 + expected_failures)));
        if (failures != expected_failures || uploads != expected_uploads || last_status != want_status) {
            std::cerr << "sync failed: " << last_status.toStdString() << ", " << uploads << " whole uploads, "
                      << failures << " failure lines" << std::endl;
            return false;
        }
        return true;
    };
    const auto cycle = [&](const QString &cloud_base, double &elapsed, Trace *trace) {
        return run_cycle(config, cloud_base, elapsed, trace, terminals, 0, SyncLimits());
    };
    const auto serial_cycle = [&](double &elapsed, Trace *trace) {
        return run_cycle(serial_config, base, elapsed, trace, terminals, 0, SyncLimits());
    };
    const auto bare_reads = [&](double &elapsed) {
        QElapsedTimer t;
        t.start();
        long long records = 0;
        for (quint16 port : ports) {
            ZK zk(QStringLiteral("127.0.0.1"), port, 60);
            auto conn = zk.connect();
            conn->read_sizes();
            records += conn->get_attendance_log().size(); // the read the cycle makes
            conn->disconnect();
        }
        elapsed = ms_since(t);
        return records == qint64(terminals) * punches;
    };

    std::vector<double> read_ms, sync_ms, sink_ms, serial_ms;
    std::map<QString, std::vector<double>> steps;
    for (int round = 0; round <= rounds; ++round) {
        double r = 0, s = 0, k = 0, q = 0;
        Trace trace;
        if (!bare_reads(r)) {
            std::cerr << "the bare reads did not get every record" << std::endl;
            return 1;
        }
        if (!serial_cycle(q, &trace) || !cycle(base, s, nullptr) || !cycle(sink_base, k, nullptr))
            return 1;
        if (round == 0)
            continue; // warm-up: first connections, first allocations
        read_ms.push_back(r);
        sync_ms.push_back(s);
        sink_ms.push_back(k);
        serial_ms.push_back(q);
        for (const auto &[name, v] : cycle_steps(trace, q))
            steps[name].push_back(v);
    }

    // The slow link: the cycle side by side with the dead terminals, without them, and each live
    // terminal alone.
    SyncLimits link_limits;
    link_limits.terminal_timeout_s = link_timeout_s;
    const int link_answering = terminals - int(silent_terminals.size());
    const int link_silent = int(silent_terminals.size());
    const auto silent = [&](int i) {
        return std::find(silent_terminals.begin(), silent_terminals.end(), i) != silent_terminals.end();
    };
    std::vector<quint16> live_ports;
    for (int i = 0; i < terminals; ++i)
        if (!silent(i))
            live_ports.push_back(link_ports[size_t(i)]);
    double parallel_rtt20 = 0, live_done_rtt20 = 0, live_only_rtt20 = 0;
    {
        Trace unused;
        if (!run_cycle(config_of(link_ports, 0), base, parallel_rtt20, &unused, link_answering, link_silent,
                       link_limits, &live_done_rtt20))
            return 1;
    }
    {
        Trace unused;
        if (!run_cycle(config_of(live_ports, 0), base, live_only_rtt20, &unused, link_answering, 0, link_limits))
            return 1;
    }
    std::vector<double> alone_ms;
    for (quint16 port : live_ports) {
        double t = 0;
        Trace unused;
        if (!run_cycle(config_of({port}, 1), base, t, &unused, 1, 0, link_limits))
            return 1;
        alone_ms.push_back(t);
    }
    const double slowest_live = *std::max_element(alone_ms.begin(), alone_ms.end());
    const double peak = peak_mb(); // the cycles' peak, before the breakdown below

    // One terminal's turn, step by step, outside the worker.
    const Json &entry = devices[0];
    QElapsedTimer t;
    ZK zk(QStringLiteral("127.0.0.1"), ports[0], 60);
    auto conn = zk.connect();
    const QString serial = conn->get_serialnumber();
    conn->read_sizes();
    t.start();
    AttendanceLog log = conn->get_attendance_log(); // as the cycle reads it
    const double read_one = ms_since(t);
    t.restart();
    const SyncWorker::UploadBody body = SyncWorker::upload_body(log, entry, serial);
    const double body_ms = ms_since(t);
    t.restart();
    std::vector<Json> records;
    records.reserve(size_t(log.size()));
    for (const Attendance &a : log.to_list())
        records.push_back(SyncWorker::sync_record(a, entry, serial));
    const Json document{{"data", SyncWorker::group_by_user(std::move(records))}};
    const std::string document_text = document.dump();
    const double document_ms = ms_since(t);
    const bool same_body = document_text == body.text.toStdString();
    t.restart();
    log = AttendanceLog();
    const double free_ms = ms_since(t);
    const HttpHeaders headers{{QStringLiteral("token"), token}};
    t.restart();
    const HttpResponse to_sim = http_post_json_text(base + QStringLiteral("/api/v2/devices/sendAtt"), body.text,
                                                    headers, 300, 300);
    const double post_sim_ms = ms_since(t);
    const long long counted = to_sim.json().value_or(Json::object()).value("count", -1LL);
    t.restart();
    const HttpResponse to_sink = http_post_json_text(sink_base + QStringLiteral("/api/v2/devices/sendAtt"), body.text,
                                                     headers, 300, 300);
    const double post_sink_ms = ms_since(t);
    t.restart();
    SetTimeWorker clock(entry, config, base);
    clock.run();
    const double clock_ms = ms_since(t);
    t.restart();
    conn->enable_device();
    conn->disconnect();
    const double close_ms = ms_since(t);

    server.closeWriteChannel();
    server.waitForFinished(120000);
    const QString tail = QString::fromUtf8(server.readAll()).simplified();

    const double read_med = median(read_ms), sync_med = median(sync_ms), sink_med = median(sink_ms),
                 serial_med = median(serial_ms);
    QTextStream out(stdout);
    out << "bench_sync_cycle: " << terminals << " terminals x " << punches << " punches, " << users
        << " personnel codes, simulators on loopback in a child process; 1 warm-up round, then " << rounds
        << " rounds\n";
    for (int i = 0; i < rounds; ++i)
        out << "  round " << (i + 1) << ": bare reads " << ms(read_ms[size_t(i)]) << ", cycle to the cloud simulator "
            << ms(sync_ms[size_t(i)]) << ", cycle to a bare sink " << ms(sink_ms[size_t(i)]) << "\n";
    out << "  bare reads:                    median " << ms(read_med) << ", best " << ms(best(read_ms)) << "\n";
    out << "  cycle to the cloud simulator:  median " << ms(sync_med) << ", best " << ms(best(sync_ms))
        << "  (sync.parallel default " << sync_parallel_default
        << "; serial, platform, upload and clock step included)\n";
    out << "  the same, one after the other: median " << ms(serial_med) << ", best " << ms(best(serial_ms))
        << "  (sync.parallel 1)\n";
    out << "  cycle to a bare sink:          median " << ms(sink_med) << ", best " << ms(best(sink_ms)) << "\n";
    out << "  ratio cycle/reads:             " << QString::number(sync_med / read_med, 'f', 2) << " of medians, "
        << QString::number(best(sync_ms) / best(read_ms), 'f', 2) << " of bests; to the sink "
        << QString::number(sink_med / read_med, 'f', 2) << "\n";
    out << "  peak memory of the sync side:  " << QString::number(peak, 'f', 1) << " MB (goal < 200 MB)\n";
    out << "  the cycle one after the other, summed over its terminals (medians):\n";
    for (const auto &[name, v] : steps)
        out << "    " << name.mid(2).leftJustified(36) << ms(median(v)) << "\n";
    out << "  one terminal, step by step: read log " << ms(read_one) << ", body text " << ms(body_ms) << " ("
        << (body.text.size() / 1024) << " KiB, " << (same_body ? "identical to" : "DIFFERENT FROM")
        << " the document dump, which takes " << ms(document_ms) << "), freeing the log " << ms(free_ms)
        << ", POST to the simulator " << ms(post_sim_ms) << " (status " << to_sim.status << ", " << counted
        << " records counted), to the sink " << ms(post_sink_ms) << " (status " << to_sink.status << "), clock step "
        << ms(clock_ms) << " (" << (clock.succeeded() ? "set" : "FAILED") << "), enable and disconnect " << ms(close_ms)
        << "\n";
    out << "  at " << link_rtt_ms << " ms round-trip time, terminals " << (silent_terminals[0] + 1) << " and "
        << (silent_terminals[1] + 1) << " never answering, the program's time-out of " << link_timeout_s << " s:\n";
    out << "    side by side (default, " << sync_parallel_default << " at once), whole cycle: " << ms(parallel_rtt20)
        << "; the last live terminal done at " << ms(live_done_rtt20) << "\n";
    out << "    the same cycle without the dead terminals:   " << ms(live_only_rtt20) << "\n";
    out << "    each live terminal alone:                     ";
    for (double alone : alone_ms)
        out << QString::number(alone, 'f', 0) << " ";
    out << "ms; slowest " << ms(slowest_live) << "\n";
    out << "    live done / live only:                        "
        << QString::number(live_done_rtt20 / live_only_rtt20, 'f', 2)
        << " (goal <= 1.50: dead terminals never hold up the live ones)\n";
    out << "  cloud side: " << tail << "\n";
    out << QStringLiteral("{\"bare_reads_ms\": %1, \"cycle_ms\": %2, \"parallel_rtt20_ms\": %3, "
                          "\"live_done_rtt20_ms\": %4, \"live_only_rtt20_ms\": %5, "
                          "\"slowest_live_terminal_rtt20_ms\": %6, \"peak_mb\": %7}\n")
               .arg(read_med, 0, 'f', 1)
               .arg(sync_med, 0, 'f', 1)
               .arg(parallel_rtt20, 0, 'f', 1)
               .arg(live_done_rtt20, 0, 'f', 1)
               .arg(live_only_rtt20, 0, 'f', 1)
               .arg(slowest_live, 0, 'f', 1)
               .arg(peak, 0, 'f', 1);
    out.flush();
    return same_body && to_sim.status == 200 && counted == punches && clock.succeeded() ? 0 : 1;
}
