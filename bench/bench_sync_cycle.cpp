// One sync cycle over 10 simulated terminals of 20,000 punches each, posted to the cloud
// simulator; compared with the bare terminal reads alone.
//
// The simulators run in a child process (this program started with --serve), so the peak
// memory printed is the sync side's own. Prints wall times, the ratio and the peak resident size.
#include "core/http_client.h"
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
#include <thread>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace movra;

namespace {

constexpr int terminals = 10;
constexpr int punches = 20000;
constexpr int users = 300;
constexpr int rounds = 3;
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
    // simulator's (which parses, logs and stores every record).
    httplib::Server sink;
    std::atomic<long long> sunk{0};
    sink.Post("/api/v2/devices/sendAtt", [&](const httplib::Request &req, httplib::Response &res) {
        sunk += static_cast<long long>(req.body.size());
        res.set_content(R"({"status":"success"})", "application/json");
    });
    sink.Post("/api/v2/devices/getTime", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"status":"success","time":"2024-03-01 08:30:00"})", "application/json");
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
    const auto cycle = [&](const QString &cloud_base, double &ms) {
        SyncWorker worker(config, true, cloud_base);
        int failures = 0;
        QString last_status;
        QElapsedTimer t;
        QObject::connect(&worker, &SyncWorker::log_signal, [&](const QString &l) {
            if (l.startsWith(QStringLiteral("❌")))
                ++failures;
            if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                std::cerr << t.elapsed() << " ms " << l.toStdString() << std::endl;
        });
        QObject::connect(&worker, &SyncWorker::status_signal, [&](const QString &s, bool) { last_status = s; });
        t.start();
        worker.sync_cycle();
        ms = double(t.nsecsElapsed()) / 1e6;
        if (failures != 0 || last_status != QStringLiteral("همگامسازی موفق")) {
            std::cerr << "sync failed: " << last_status.toStdString() << std::endl;
            return false;
        }
        return true;
    };

    std::vector<double> read_ms, sync_ms, sink_ms;
    long long read_records = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        read_records = 0;
        for (quint16 port : ports) {
            ZK zk(QStringLiteral("127.0.0.1"), port, 60);
            auto conn = zk.connect();
            conn->read_sizes();
            read_records += conn->get_attendance_strict().size();
            conn->disconnect();
        }
        read_ms.push_back(double(t.nsecsElapsed()) / 1e6);

        double ms = 0;
        if (!cycle(base, ms))
            return 1;
        sync_ms.push_back(ms);
        if (!cycle(sink_base, ms))
            return 1;
        sink_ms.push_back(ms);
    }

    // Where the time of one terminal's upload goes.
    QElapsedTimer t;
    ZK zk(QStringLiteral("127.0.0.1"), ports[0], 60);
    auto conn = zk.connect();
    t.start();
    const QList<Attendance> log = conn->get_attendance_strict();
    const double read_one = double(t.nsecsElapsed()) / 1e6;
    conn->disconnect();
    t.restart();
    std::vector<Json> records;
    records.reserve(size_t(log.size()));
    for (const Attendance &a : log)
        records.push_back(SyncWorker::sync_record(a, devices[0], QStringLiteral("BENCH0")));
    const double build_ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    Json body = Json::object();
    body["data"] = SyncWorker::group_by_user(std::move(records));
    const double group_ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const std::string text = body.dump();
    const double dump_ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const HttpResponse answer = http_post_json(base + QStringLiteral("/api/v2/devices/sendAtt"), body,
                                               {{QStringLiteral("token"), token}}, 300, 300);
    const double post_ms = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const Json reparsed = Json::parse(text); // what the cloud simulator does with every upload
    const double parse_ms = double(t.nsecsElapsed()) / 1e6;

    server.closeWriteChannel();
    server.waitForFinished(30000);
    const QString tail = QString::fromUtf8(server.readAll()).simplified();

    const double best_read = *std::min_element(read_ms.begin(), read_ms.end());
    const double best_sync = *std::min_element(sync_ms.begin(), sync_ms.end());
    const double best_sink = *std::min_element(sink_ms.begin(), sink_ms.end());
    QTextStream out(stdout);
    out << "bench_sync_cycle: " << terminals << " terminals x " << punches << " punches (" << read_records
        << " per round), " << rounds << " rounds\n";
    for (int i = 0; i < rounds; ++i)
        out << "  round " << (i + 1) << ": bare reads " << QString::number(read_ms[i], 'f', 1)
            << " ms, sync cycle to the cloud simulator " << QString::number(sync_ms[i], 'f', 1)
            << " ms, to a bare sink " << QString::number(sink_ms[i], 'f', 1) << " ms\n";
    out << "  best bare reads:  " << QString::number(best_read, 'f', 1) << " ms\n";
    out << "  best sync cycle:  " << QString::number(best_sync, 'f', 1) << " ms (upload, clock step included)\n";
    out << "  ratio sync/reads: " << QString::number(best_sync / best_read, 'f', 2) << " (goal <= 1.30)\n";
    out << "  best sync cycle to a bare sink: " << QString::number(best_sink, 'f', 1) << " ms, ratio "
        << QString::number(best_sink / best_read, 'f', 2) << "\n";
    out << "  peak memory:      " << QString::number(peak_mb(), 'f', 1) << " MB (goal < 200 MB)\n";
    out << "  cloud side:       " << tail << "\n";
    out << "  one terminal: read " << QString::number(read_one, 'f', 1) << " ms, records "
        << QString::number(build_ms, 'f', 1) << " ms, grouping " << QString::number(group_ms, 'f', 1)
        << " ms, JSON text " << QString::number(dump_ms, 'f', 1) << " ms (" << (text.size() / 1024)
        << " KiB), POST " << QString::number(post_ms, 'f', 1) << " ms (status " << answer.status
        << "), of which the simulator's own JSON parse alone takes about " << QString::number(parse_ms, 'f', 1)
        << " ms (" << reparsed.size() << ")\n";
    return 0;
}
