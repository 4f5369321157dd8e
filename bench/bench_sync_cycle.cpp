// One sync cycle over 10 simulated terminals of 20,000 punches each, posted to the cloud
// simulator, against the bare terminal reads of the same terminals.
//
// The simulators run in a child process (this program started with --serve), on loopback, so
// the peak memory printed is the sync side's own. One warm-up round is not counted; then each
// round times the bare reads (connect, sizes, whole log, disconnect per terminal), one cycle to
// the cloud simulator and one cycle to a sink that answers at once. Prints the median and best
// of the rounds, the ratio to the bare reads, where the cycle's time goes (from the worker's own
// log lines), a one-terminal breakdown and the peak resident size of the sync side.
#include "core/http_client.h"
#include "shell/set_time_worker.h"
#include "shell/sync_worker.h"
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

namespace {

constexpr int terminals = 10;
constexpr int punches = 20000;
constexpr int users = 300;
constexpr int rounds = 5;
const QString token = QStringLiteral("bench-token");

// Peak resident set size in MB (Linux); -1 where the figure is not available.
double peak_mb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double ms_since(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

double best(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

QString ms(double v) { return QString::number(v, 'f', 1) + QStringLiteral(" ms"); }

int serve()
{
    std::vector<std::unique_ptr<sim::TerminalSimulator>> sims;
    Json people = Json::array();
    for (int u = 1; u <= users; ++u)
        people.push_back(Json{{"uid", u}, {"user_id", std::to_string(1000 + u)}, {"name", "کاربر " + std::to_string(u)}});
    QString ports;
    for (int i = 0; i < terminals; ++i) {
        Json fixture{{"users", people},
                     {"attendance", Json::array()},
                     {"capacities", {{"records", 200000}}},
                     {"options", {{"~SerialNumber", "BENCH" + std::to_string(i)}}}};
        auto t = std::make_unique<sim::TerminalSimulator>(fixture);
        t->generate_attendance(punches, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
        if (!t->start())
            return 2;
        ports += QString::number(t->port()) + QLatin1Char(' ');
        sims.push_back(std::move(t));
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
    std::cout << "PORTS " << ports.toStdString() << "SINK " << sink_port << " CLOUD " << cloud.port() << std::endl;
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
    if (words.size() != terminals + 5 || words.first() != QLatin1String("PORTS")) {
        std::cerr << "simulators did not start: " << banner.toStdString() << std::endl;
        return 1;
    }
    std::vector<quint16> ports;
    for (int i = 1; i <= terminals; ++i)
        ports.push_back(quint16(words[i].toUInt()));
    const QString base = QStringLiteral("http://127.0.0.1:") + words.last();
    const QString sink_base = QStringLiteral("http://127.0.0.1:") + words[terminals + 2];

    Json devices = Json::array();
    for (int i = 0; i < terminals; ++i)
        devices.push_back(Json{{"name", "دستگاه " + std::to_string(i + 1)}, {"ip", "127.0.0.1"}, {"port", ports[i]},
                               {"password", 0}, {"enabled", true}});
    const Json config{{"devices", devices},
                      {"server", {{"url", to_std(base)}, {"token", to_std(token)}}},
                      {"sync", {{"enabled", true}, {"interval_minutes", 10}}}};

    // One cycle on this thread, so the figure is the cycle itself; false when anything failed.
    const auto cycle = [&](const QString &cloud_base, double &elapsed, Trace *trace) {
        SyncWorker worker(config, true, cloud_base);
        int failures = 0;
        int uploads = 0;
        QString last_status;
        Trace local;
        Trace &t = trace ? *trace : local;
        QObject::connect(&worker, &SyncWorker::log_signal, [&](const QString &l) {
            if (l.startsWith(QStringLiteral("❌")))
                ++failures;
            if (l == QStringLiteral("✅ ارسال موفق %1 رکورد برای %2 کاربر").arg(punches).arg(users))
                ++uploads;
            t.lines.emplace_back(ms_since(t.clock), l);
            if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                std::cerr << QString::number(ms_since(t.clock), 'f', 3).toStdString() << " ms " << l.toStdString()
                          << std::endl;
        });
        QObject::connect(&worker, &SyncWorker::status_signal, [&](const QString &s, bool) { last_status = s; });
        t.clock.start();
        worker.sync_cycle();
        elapsed = ms_since(t.clock);
        if (failures != 0 || uploads != terminals || last_status != QStringLiteral("همگامسازی موفق")) {
            std::cerr << "sync failed: " << last_status.toStdString() << ", " << uploads << " whole uploads"
                      << std::endl;
            return false;
        }
        return true;
    };
    const auto bare_reads = [&](double &elapsed) {
        QElapsedTimer t;
        t.start();
        long long records = 0;
        for (quint16 port : ports) {
            ZK zk(QStringLiteral("127.0.0.1"), port, 60);
            auto conn = zk.connect();
            conn->read_sizes();
            records += conn->get_attendance_strict().size();
            conn->disconnect();
        }
        elapsed = ms_since(t);
        return records == qint64(terminals) * punches;
    };

    std::vector<double> read_ms, sync_ms, sink_ms;
    std::map<QString, std::vector<double>> steps;
    for (int round = 0; round <= rounds; ++round) {
        double r = 0, s = 0, k = 0;
        Trace trace;
        if (!bare_reads(r)) {
            std::cerr << "the bare reads did not get every record" << std::endl;
            return 1;
        }
        if (!cycle(base, s, &trace) || !cycle(sink_base, k, nullptr))
            return 1;
        if (round == 0)
            continue; // warm-up: first connections, first allocations
        read_ms.push_back(r);
        sync_ms.push_back(s);
        sink_ms.push_back(k);
        for (const auto &[name, v] : cycle_steps(trace, s))
            steps[name].push_back(v);
    }
    const double peak = peak_mb(); // the cycles' peak, before the breakdown below

    // One terminal's turn, step by step, outside the worker.
    const Json &entry = devices[0];
    QElapsedTimer t;
    ZK zk(QStringLiteral("127.0.0.1"), ports[0], 60);
    auto conn = zk.connect();
    const QString serial = conn->get_serialnumber();
    conn->read_sizes();
    t.start();
    QList<Attendance> log = conn->get_attendance_strict();
    const double read_one = ms_since(t);
    t.restart();
    const SyncWorker::UploadBody body = SyncWorker::upload_body(log, entry, serial);
    const double body_ms = ms_since(t);
    t.restart();
    std::vector<Json> records;
    records.reserve(size_t(log.size()));
    for (const Attendance &a : log)
        records.push_back(SyncWorker::sync_record(a, entry, serial));
    const Json document{{"data", SyncWorker::group_by_user(std::move(records))}};
    const std::string document_text = document.dump();
    const double document_ms = ms_since(t);
    const bool same_body = document_text == body.text.toStdString();
    t.restart();
    log.clear();
    const double free_ms = ms_since(t);
    const HttpHeaders headers{{QStringLiteral("token"), token}};
    t.restart();
    const HttpResponse to_sim =
        http_post_json_text(base + QStringLiteral("/api/v2/devices/sendAtt"), body.text, headers, 300, 300);
    const double post_sim_ms = ms_since(t);
    const long long counted = to_sim.json().value_or(Json::object()).value("count", -1LL);
    t.restart();
    const HttpResponse to_sink =
        http_post_json_text(sink_base + QStringLiteral("/api/v2/devices/sendAtt"), body.text, headers, 300, 300);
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

    const double read_med = median(read_ms), sync_med = median(sync_ms), sink_med = median(sink_ms);
    QTextStream out(stdout);
    out << "bench_sync_cycle: " << terminals << " terminals x " << punches << " punches, " << users
        << " personnel codes, simulators on loopback in a child process; 1 warm-up round, then " << rounds
        << " rounds\n";
    for (int i = 0; i < rounds; ++i)
        out << "  round " << (i + 1) << ": bare reads " << ms(read_ms[size_t(i)]) << ", cycle to the cloud simulator "
            << ms(sync_ms[size_t(i)]) << ", cycle to a bare sink " << ms(sink_ms[size_t(i)]) << "\n";
    out << "  bare reads:                    median " << ms(read_med) << ", best " << ms(best(read_ms)) << "\n";
    out << "  cycle to the cloud simulator:  median " << ms(sync_med) << ", best " << ms(best(sync_ms))
        << "  (serial, platform, upload and clock step included)\n";
    out << "  cycle to a bare sink:          median " << ms(sink_med) << ", best " << ms(best(sink_ms)) << "\n";
    out << "  ratio cycle/reads:             " << QString::number(sync_med / read_med, 'f', 2) << " of medians, "
        << QString::number(best(sync_ms) / best(read_ms), 'f', 2) << " of bests (goal <= 1.30); to the sink "
        << QString::number(sink_med / read_med, 'f', 2) << "\n";
    out << "  peak memory of the sync side:  " << QString::number(peak, 'f', 1) << " MB (goal < 200 MB)\n";
    out << "  the cycle to the simulator, summed over its terminals (medians):\n";
    for (const auto &[name, v] : steps)
        out << "    " << name.mid(2).leftJustified(36) << ms(median(v)) << "\n";
    out << "  one terminal, step by step: read log " << ms(read_one) << ", body text " << ms(body_ms) << " ("
        << (body.text.size() / 1024) << " KiB, " << (same_body ? "identical to" : "DIFFERENT FROM")
        << " the document dump, which takes " << ms(document_ms) << "), freeing the log " << ms(free_ms)
        << ", POST to the simulator " << ms(post_sim_ms) << " (status " << to_sim.status << ", " << counted
        << " records counted), to the sink "
        << ms(post_sink_ms) << " (status " << to_sink.status << "), clock step " << ms(clock_ms) << " ("
        << (clock.succeeded() ? "set" : "FAILED") << "), enable and disconnect " << ms(close_ms) << "\n";
    out << "  cloud side: " << tail << "\n";
    return same_body && to_sim.status == 200 && counted == punches && clock.succeeded() ? 0 : 1;
}
