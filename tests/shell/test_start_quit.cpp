// Start and quit of the whole window against terminals that never answer and a cloud that hands
// out a flood of commands: the quit ends within a few seconds, the live terminals are synced
// soon after the start, and the start-up serial read and the cloud commands never meet.
#include "core/http_client.h"
#include "core/task_worker.h"
#include "remote/remote_worker.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_main.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace movra;
using namespace movra::test;

namespace {

// The window's cloud-command thread, pointed at the simulator (the configuration's own server
// URL is the built-in one).
using RemoteFactory = std::function<QThread *(MovraApp *, const Json &, const QString &)>;

RemoteFactory remote_on(const QString &base_url)
{
    return [base_url](MovraApp *window, const Json &config, const QString &journal) -> QThread * {
        Json copy = config;
        copy["server"]["url"] = to_std(base_url + QStringLiteral("/"));
        copy["server"]["token"] = "test-token";
        auto *remote = new RemoteWorker(copy, journal, window);
        QObject::connect(remote, &RemoteWorker::log, window, &MovraApp::add_log);
        return remote;
    };
}

// Runs the window's quit from its event loop, as the tray's "خروج" does; the time it took in ms.
qint64 timed_quit(MovraApp &window)
{
    qint64 took = -1;
    QTimer::singleShot(0, &window, [&] {
        QElapsedTimer clock;
        clock.start();
        window.quit_app();
        took = clock.elapsed();
    });
    QTimer::singleShot(120000, &window, [] { QCoreApplication::exit(42); });
    if (QApplication::exec() != 0)
        return -1;
    return took;
}

struct Terminals {
    // `silent` terminals that take connections and never answer, then `live` ones.
    Terminals(int silent, int live)
    {
        for (int i = 0; i < silent + live; ++i) {
            auto terminal = std::make_unique<sim::TerminalSimulator>();
            terminal->set_option(QStringLiteral("~SerialNumber"), QStringLiteral("SQ%1").arg(i));
            terminal->set_silent(i < silent);
            terminal->start();
            devices.push_back(
                device_entry(QStringLiteral("دستگاه %1").arg(i), QStringLiteral("127.0.0.1"), terminal->port()));
            all.push_back(std::move(terminal));
        }
    }
    std::vector<std::unique_ptr<sim::TerminalSimulator>> all;
    Json devices = Json::array();
};

Json config_of(const Json &devices, const QString &cloud, bool sync)
{
    return Json{{"devices", devices},
                {"server", {{"url", to_std(cloud)}}},
                {"sync", {{"enabled", sync}, {"interval_minutes", 10}}}};
}

} // namespace

class StartQuitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resume_http_requests(); }
    void cleanup()
    {
        // What a quit left behind still on a silent terminal ends by its own time-outs.
        QVERIFY(wait_for_abandoned_threads(QDeadlineTimer(180000)));
        resume_http_requests();
    }
    void quit_ends_during_a_flood_of_commands();
    void quit_ends_with_silent_terminals();
    void live_terminal_is_synced_soon_with_silent_ones();
    void start_up_read_and_cloud_commands_do_not_meet();
    void process_quits_with_silent_terminals();
};

// The cloud hands out 300 000 commands with an unknown action, each acknowledged at once: the
// quit stops the command loop between two commands instead of acknowledging them all.
void StartQuitTest::quit_ends_during_a_flood_of_commands()
{
    DataFolder data;
    sim::CloudSimulator cloud(QStringLiteral("test-token"));
    cloud.start();
    Terminals terminals(0, 1);
    data.write_config(config_of(terminals.devices, cloud.base_url(), false));

    QByteArray body = R"({"status":"success","commands":[)";
    const int count = 300000;
    for (int i = 0; i < count; ++i) {
        if (i)
            body += ',';
        body += R"({"id":"flood-)" + QByteArray::number(i) + R"(","action":"no_such_action","lease_token":"L"})";
    }
    body += "]}";
    sim::ScriptedReply claim;
    claim.body = body;
    cloud.script(QStringLiteral("claimCommands"), claim);
    sim::ScriptedReply ack;
    ack.body = R"({"status":"success","message":"acknowledged"})";
    ack.times = -1;
    cloud.script(QStringLiteral("ackCommand"), ack);

    ShellOptions options;
    options.make_remote_worker = remote_on(cloud.base_url());
    auto window = make_window(options);
    QTRY_VERIFY_WITH_TIMEOUT(cloud.request_count(QStringLiteral("ackCommand")) >= 20, 60000);
    const qint64 took = timed_quit(*window);
    qInfo("quit during a flood of %d commands took %lld ms", count, took);
    QVERIFY2(took >= 0 && took < 5000, qPrintable(QString::number(took)));
    QCOMPARE(abandoned_threads_running(), 0); // the command loop ended, nothing was left behind
    const int acks = cloud.request_count(QStringLiteral("ackCommand"));
    QVERIFY2(acks < count, qPrintable(QString::number(acks)));
}

// Ten terminals that never answer, the periodic sync on: the start-up serial read and the first
// cycle are both waiting on them when the quit comes.
void StartQuitTest::quit_ends_with_silent_terminals()
{
    DataFolder data;
    sim::CloudSimulator cloud(QStringLiteral("test-token"));
    cloud.start();
    Terminals terminals(10, 0);
    data.write_config(config_of(terminals.devices, cloud.base_url(), true));
    ShellOptions options;
    options.cloud_base_url = cloud.base_url();
    options.make_remote_worker = remote_on(cloud.base_url());
    auto window = make_window(options);
    set_token(*window, QStringLiteral("test-token"));
    QTRY_VERIFY_WITH_TIMEOUT(window->sync_worker() && window->sync_worker()->isRunning(), 30000);
    QVERIFY(!window->background_idle()); // the serial read is still on them
    const qint64 took = timed_quit(*window);
    qInfo("quit with 10 silent terminals took %lld ms", took);
    QVERIFY2(took >= 0 && took < 5000, qPrintable(QString::number(took)));
}

// Six silent terminals before a live one: the live one's punches reach the cloud within a few
// seconds of the start, not after the serial read has given up on the others.
void StartQuitTest::live_terminal_is_synced_soon_with_silent_ones()
{
    QElapsedTimer launch;
    launch.start();
    DataFolder data;
    sim::CloudSimulator cloud(QStringLiteral("test-token"));
    cloud.start();
    Terminals terminals(6, 1);
    sim::TerminalSimulator &live = *terminals.all.back();
    QVERIFY(!live.attendance().isEmpty());
    data.write_config(config_of(terminals.devices, cloud.base_url(), true));
    ShellOptions options;
    options.cloud_base_url = cloud.base_url();
    options.make_remote_worker = [](MovraApp *, const Json &, const QString &) -> QThread * { return nullptr; };
    auto window = make_window(options);
    set_token(*window, QStringLiteral("test-token"));
    window->show();
    const QString serial = live.option(QStringLiteral("~SerialNumber"));
    QTRY_VERIFY_WITH_TIMEOUT(!cloud.attendance(serial).isEmpty(), 30000);
    const qint64 first_upload = launch.elapsed();
    qInfo("first upload with 6 silent terminals %lld ms after launch", first_upload);
    QVERIFY2(first_upload < 5000, qPrintable(QString::number(first_upload)));
    QCOMPARE(cloud.attendance(serial).size(), live.attendance().size());
    QTRY_VERIFY_WITH_TIMEOUT(window->background_idle(), 120000); // the read gives up on them
    wait_for_threads(*window);
}

// On a normal start the cloud-command thread's first cycle follows the serial read: no serial
// cell shows the busy failure, even with a slow link to each terminal.
void StartQuitTest::start_up_read_and_cloud_commands_do_not_meet()
{
    DataFolder data;
    sim::CloudSimulator cloud(QStringLiteral("test-token"));
    cloud.start();
    Terminals terminals(0, 3);
    for (auto &terminal : terminals.all)
        terminal->set_reply_delay_ms(60);
    data.write_config(config_of(terminals.devices, cloud.base_url(), false));
    ShellOptions options;
    options.make_remote_worker = remote_on(cloud.base_url());
    auto window = make_window(options);
    QTRY_COMPARE_WITH_TIMEOUT(cloud.request_count(QStringLiteral("sendInformation")), 3, 60000);
    QStringList cells;
    for (int row = 0; row < window->devices()->table()->rowCount(); ++row)
        cells << window->devices()->table()->item(row, 3)->text();
    QCOMPARE(cells, (QStringList{"SQ0", "SQ1", "SQ2"}));
    QVERIFY(!window->activity_log()->text_view()->document()->toPlainText().contains(QStringLiteral("مشغول")));
    wait_for_threads(*window);
}

// The whole process, from its start to its exit code: quit while the serial read and the first
// sync cycle are on ten silent terminals. The process ends within the quit's bound, with exit
// code 0 and the single-instance lock released. The child runs the program; the terminals and the
// cloud are here.
void StartQuitTest::process_quits_with_silent_terminals()
{
    if (qEnvironmentVariableIsSet("MOVRA_QUIT_CHILD")) {
        ShellOptions options;
        options.tokens = scratch_token_store();
        options.cloud_base_url = qEnvironmentVariable("MOVRA_QUIT_CLOUD");
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *window = qobject_cast<MovraApp *>(widget);
                if (!window)
                    continue;
                set_token(*window, QStringLiteral("test-token"));
                if (!window->sync_worker() || !window->sync_worker()->isRunning())
                    return;
                poll.stop();
                std::printf("quitting\n");
                std::fflush(stdout);
                window->quit_app();
                return;
            }
        });
        poll.start(50);
        const int code = run_program(*qApp, options, [](const QString &, const QString &text) {
            std::printf("warning: %s\n", text.toUtf8().constData());
        });
        std::exit(code); // as main returns
    }

    DataFolder data;
    sim::CloudSimulator cloud(QStringLiteral("test-token"));
    cloud.start();
    Terminals terminals(10, 0);
    data.write_config(config_of(terminals.devices, cloud.base_url(), true));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MOVRA_QUIT_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("MOVRA_QUIT_CLOUD"), cloud.base_url());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer since_quit;
    QObject::connect(&child, &QProcess::readyRead, [&] {
        output += child.readAll();
        if (since_quit.isValid())
            return;
        // Only whole lines count, and a line may end in \r\n (Windows' text mode); the output
        // also carries the platform's own warnings.
        QList<QByteArray> lines = output.split('\n');
        lines.removeLast();
        for (const QByteArray &line : lines)
            if (line.trimmed() == "quitting") {
                since_quit.start();
                break;
            }
    });
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("process_quits_with_silent_terminals")});
    QVERIFY(child.waitForStarted(30000));
    QTRY_VERIFY2_WITH_TIMEOUT(since_quit.isValid(), output.constData(), 60000);
    QVERIFY2(child.waitForFinished(30000), output.constData());
    const qint64 took = since_quit.elapsed();
    qInfo("the process ended %lld ms after the quit began (10 silent terminals)", took);
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY(!QFileInfo::exists(QDir(data.app_dir()).filePath(QStringLiteral("application.lock"))));
}

MOVRA_TEST_MAIN(StartQuitTest)
#include "test_start_quit.moc"
