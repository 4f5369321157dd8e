// A cloud that answers every poll with 20 MB texts: a command whose action is 20 MB (with a line
// break and a right-to-left override in it) and a clock answer of 20 MB. Ten polls, each line
// going through the log view and the daily file as the window sends it. Prints the peak memory,
// the size of the daily file, the longest line of the view and the time of each poll.
// Both simulators run in this process on loopback, so the peak holds their copies of the answers
// too; the resident size after each poll grows with glibc's per-thread arenas (the simulator's
// threads), and stays flat with MALLOC_ARENA_MAX=1. Arguments: polls (10), text size in MB (20).
#include "bench/bench_support.h"

#include "core/activity_log_file.h"
#include "core/json_io.h"
#include "remote/remote_worker.h"
#include "shell/activity_log_view.h"
#include "sync/set_time_worker.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace movra;

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("APPDATA", dir.path().toUtf8());
    const int polls = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    const int text_mb = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20;

    const QString serial = QStringLiteral("HOSTILE1");
    sim::TerminalSimulator terminal(Json{{"options", {{"~SerialNumber", to_std(serial)}}}});
    if (!terminal.start()) {
        std::fprintf(stderr, "terminal simulator did not start\n");
        return 1;
    }
    sim::CloudSimulator cloud(QStringLiteral("bench-token"));
    cloud.start();
    const Json device{{"name", "ورودی"}, {"ip", "127.0.0.1"},  {"port", terminal.port()}, {"password", 0},
                      {"enabled", true}, {"force_udp", false}, {"encoding", "UTF-8"},     {"serial", to_std(serial)}};
    const Json config{{"devices", {device}},
                      {"server", {{"url", to_std(cloud.base_url() + "/")}, {"token", "bench-token"}}},
                      {"sync", {{"enabled", false}, {"interval_minutes", 10}}}};

    ActivityLogView view(2000);
    ActivityLogFile file(log_folder(dir.path()));
    const auto add_log = [&](const QString &message) {
        // As the window does: one masking rule, then the view and the daily file.
        const QString masked = redact_secrets(message, QStringLiteral("bench-token"), {});
        const QDateTime now = QDateTime::currentDateTime();
        view.add(now, masked, masked);
        file.append(QStringLiteral("[%1] %2").arg(now.time().toString(QStringLiteral("HH:mm:ss")), masked));
    };

    // The 20 MB texts: a forged line and an override at the start, then filler.
    const std::string filler(size_t(text_mb) * 1024 * 1024, 'x');
    const std::string forged = "restart\n[23:00:00] \u2705 \u0627\u0631\u0633\u0627\u0644 \u202Edeliaf " + filler;

    RemoteWorker::Timing timing;
    timing.connection_timeout = 5;
    RemoteWorker remote(config, QDir(dir.path()).filePath(QStringLiteral("bridge.sqlite3")), timing);
    QObject::connect(&remote, &RemoteWorker::log, &app, add_log, Qt::DirectConnection);

    std::printf("cloud texts: %d MB each, %d polls\n", text_mb, polls);
    for (int poll = 0; poll < polls; ++poll) {
        QElapsedTimer clock;
        clock.start();
        sim::ScriptedReply claim;
        claim.body = QByteArray::fromStdString(
            Json{{"commands", Json::array({Json{{"id", "cmd-" + std::to_string(poll)},
                                                {"lease_token", "lease"},
                                                {"action", forged},
                                                {"payload", Json::object()}}})}}
                .dump());
        cloud.script(QStringLiteral("claimCommands"), claim);
        sim::ScriptedReply ack;
        ack.body = R"({"status":"ok"})";
        cloud.script(QStringLiteral("ackCommand"), ack);
        sim::ScriptedReply time;
        time.body = QByteArray::fromStdString(Json{{"time", forged}}.dump());
        cloud.script(QStringLiteral("getTime"), time);
        claim.body.clear();
        time.body.clear();

        try {
            remote.run_cycle();
        } catch (const std::exception &e) {
            add_log(QStringLiteral("⚠️ ") + QString::fromUtf8(e.what()));
        }
        SetTimeWorker step(device, config, cloud.base_url(), ClockLimits{5, 30, 30});
        QObject::connect(&step, &SetTimeWorker::log_signal, &app, add_log, Qt::DirectConnection);
        step.run();
        app.processEvents();
        file.flush();
#ifdef __GLIBC__
        malloc_trim(0); // what is still held, not what the allocator keeps for later
#endif
        std::printf("poll %2d: %5lld ms, peak %.0f MB, resident after %.0f MB\n", poll + 1, clock.elapsed(),
                    bench::peak_mb(), bench::status_mb("VmRSS:"));
    }
    file.flush();
    qint64 log_bytes = 0;
    for (const QFileInfo &info : QDir(log_folder(dir.path())).entryInfoList({QStringLiteral("*.log")}, QDir::Files))
        log_bytes += info.size();
    int longest = 0;
    for (QTextBlock b = view.text_view()->document()->firstBlock(); b.isValid(); b = b.next())
        longest = std::max(longest, b.text().size());
    std::printf("peak memory: %.0f MB\n", bench::peak_mb());
    std::printf("daily log: %lld bytes\n", log_bytes);
    std::printf("view: %d blocks, longest %d characters\n", view.text_view()->document()->blockCount(), longest);
    return 0;
}
